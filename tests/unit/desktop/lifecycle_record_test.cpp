/*
 * Tests the JSON file form of a lifecycle Record. encode_record writes phase, restart,
 * manual_import_confirmed and verification in that order. A phase without fields is written as a
 * string, and a phase with fields as a one-member object. parse_record reads that form back, and
 * it also accepts extra whitespace, any member order, unknown members, unit values written as
 * {"name":null}, and a missing verification or model. Anything else is refused with one fixed
 * error text. verification() stamps the time, and record_file_name names the file for each client.
 */
#include "desktop/lifecycle_record.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace desktop;
using Kind = Phase::Kind;

namespace {

// Only the model varies here. Two checks built with the same model therefore compare equal, which
// the round-trip and stamping tests rely on.
gateway::KeyCheck check(std::optional<std::string> model) {
  return gateway::KeyCheck("accepted", "verified", std::move(model), "Gateway 连接可用");
}

// Only phase and restart are set. manual_import_confirmed and verification keep their defaults,
// which encode as false and null.
Record with_phase(Phase phase, Restart restart = Restart::not_required) {
  Record record;
  record.phase = phase;
  record.restart = restart;
  return record;
}

}  // namespace

// Each case must encode to exactly this text and parse back equal. Both applying values and two
// publishing combinations check the fields and their order.
TEST(LifecycleRecordTest, FileFormOfEveryPhase) {
  struct Case {
    Phase phase;
    const char* json;
  } cases[] = {
      {Phase::of(Kind::idle), R"("idle")"},
      {Phase::of(Kind::saving_backup), R"("saving_backup")"},
      {Phase::applying(true), R"({"applying":{"revert_configuration":true}})"},
      {Phase::applying(false), R"({"applying":{"revert_configuration":false}})"},
      {Phase::publishing(true, false), R"({"publishing":{"revert_configuration":true,"had_key":false}})"},
      {Phase::publishing(false, true), R"({"publishing":{"revert_configuration":false,"had_key":true}})"},
      {Phase::of(Kind::cleaning_backup), R"("cleaning_backup")"},
      {Phase::of(Kind::restore_configuration), R"("restore_configuration")"},
      {Phase::of(Kind::restore_restart), R"("restore_restart")"},
      {Phase::of(Kind::restore_credential), R"("restore_credential")"},
      {Phase::of(Kind::manual_restore), R"("manual_restore")"},
      {Phase::of(Kind::manual_restore_confirmed), R"("manual_restore_confirmed")"},
  };
  for (const Case& c : cases) {
    // Restart::pending is used throughout, so the restart text is checked too and is not only the
    // default.
    const Record record = with_phase(c.phase, Restart::pending);
    // encode_record returns an expected-like result, and dereferencing it assumes that encoding
    // succeeded.
    const std::string text = *encode_record(record);
    EXPECT_EQ(text, std::string(R"({"phase":)") + c.json +
                        R"(,"restart":"pending","manual_import_confirmed":false,"verification":null})");
    EXPECT_EQ(*parse_record(text), record) << text;
  }
}

// A verification is written as {"at":seconds,"result":{...}}. The result's members go in the order
// authentication, state, model, message, and the Chinese text goes out as raw UTF-8, not escaped.
TEST(LifecycleRecordTest, VerificationFormAndRoundTrip) {
  Record record = with_phase(Phase::of(Kind::idle), Restart::completed);
  record.manual_import_confirmed = true;
  record.verification = Verification{1700000000, check("plumaset/auto")};
  const std::string text = *encode_record(record);
  EXPECT_EQ(
      text,
      R"({"phase":"idle","restart":"completed","manual_import_confirmed":true,"verification":{"at":1700000000,)"
      R"("result":{"authentication":"accepted","state":"verified","model":"plumaset/auto","message":"Gateway 连接可用"}}})");
  EXPECT_EQ(*parse_record(text), record);

  // A check without a model is written with null and reads back equal.
  record.verification = Verification{0, gateway::KeyCheck("rejected", "rejected", std::nullopt, "x")};
  EXPECT_EQ(*parse_record(*encode_record(record)), record);
}

TEST(LifecycleRecordTest, TextThatIsNotUtf8CannotBeEncoded) {
  Record record;
  // The byte \xff in the message is not valid UTF-8, so encoding fails with the fixed error text
  // and no output is produced.
  record.verification = Verification{1, gateway::KeyCheck("unknown", "error", std::nullopt, "\xff")};
  EXPECT_EQ(encode_record(record).error(), "无法编码客户端事务状态");
}

TEST(LifecycleRecordTest, ReadingAcceptsTheToleratedForms) {
  const auto idle = with_phase(Phase::of(Kind::idle));
  Record verified = idle;
  verified.verification = Verification{5, check(std::nullopt)};
  struct Case {
    const char* text;
    Record expected;
  } cases[] = {
      {R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":null})",
       idle},
      // Whitespace around values, members in any order.
      {" \n{ \"verification\" : null , "
       "\"manual_import_confirmed\":false,\"restart\":\"not_required\",\"phase\":"
       "\"idle\" }\n\t",
       idle},
      // verification left out; unknown members ignored, at any depth.
      {R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"extra":[1,{"a":2}]})",
       idle},
      // Unit values as an object with the single member set to null.
      {R"({"phase":{"idle":null},"restart":{"not_required":null},"manual_import_confirmed":false})", idle},
      {R"({"phase":{"manual_restore":null},"restart":{"pending":null},"manual_import_confirmed":true})",
       [] {
         // The expected record is built in place because with_phase has no parameter for
         // manual_import_confirmed.
         Record r = with_phase(Phase::of(Kind::manual_restore), Restart::pending);
         r.manual_import_confirmed = true;
         return r;
       }()},
      // Struct phases with their fields in any order and unknown fields ignored.
      {R"({"phase":{"publishing":{"had_key":true,"x":0,"revert_configuration":false}},"restart":"completed","manual_import_confirmed":false})",
       with_phase(Phase::publishing(false, true), Restart::completed)},
      // The key check's model may be left out.
      {R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"result":{"message":"Gateway 连接可用","state":"verified","authentication":"accepted"},"at":5}})",
       verified},
  };
  for (const Case& c : cases) {
    auto record = parse_record(c.text);
    ASSERT_TRUE(record.has_value()) << c.text;
    EXPECT_EQ(*record, c.expected) << c.text;
  }
}

// Each text breaks one rule and must fail with the same error text. The rules cover truncated or
// trailing input, duplicate members at any level, missing required members, unknown or wrongly
// shaped phase names, wrong value types, an `at` that is negative or fractional, an incomplete
// result, and a top-level array.
TEST(LifecycleRecordTest, ReadingRefusesEverythingElse) {
  const char* texts[] = {
      "",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false)",     // truncated
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false} x)",  // trailing text
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false}{})",
      R"({"phase":"idle","phase":"idle","restart":"not_required","manual_import_confirmed":false})",  // twice
      R"({"restart":"not_required","manual_import_confirmed":false})",  // no phase
      R"({"phase":"idle","manual_import_confirmed":false})",            // no restart
      R"({"phase":"idle","restart":"not_required"})",                   // no manual_import_confirmed
      R"({"phase":"Idle","restart":"not_required","manual_import_confirmed":false})",  // unknown name
      R"({"phase":"idle","restart":"later","manual_import_confirmed":false})",
      R"({"phase":"applying","restart":"not_required","manual_import_confirmed":false})",  // struct as string
      R"({"phase":{"applying":null},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{"applying":{}},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{"publishing":{"revert_configuration":true}},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{"applying":{"revert_configuration":1}},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{"idle":{}},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{"idle":null,"applying":null},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":{},"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":1,"restart":"not_required","manual_import_confirmed":false})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":"false"})",  // wrong types
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":null})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":-1,"result":{"authentication":"a","state":"s","message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":1.5,"result":{"authentication":"a","state":"s","message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"result":{"authentication":"a","state":"s","message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":1}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":1,"result":{"state":"s","message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":1,"result":{"authentication":"a","state":"s","model":3,"message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":{"at":1,"at":2,"result":{"authentication":"a","state":"s","message":"m"}}})",
      R"({"phase":"idle","restart":"not_required","manual_import_confirmed":false,"verification":"none"})",
      R"(["idle","not_required",false,null])",
  };
  for (const char* text : texts) {
    EXPECT_EQ(parse_record(text).error(), "客户端事务记录无法解析") << text;
  }
}

// The stamp is whole seconds since the epoch from system_clock. It is checked against readings
// taken just before and just after, so crossing a second boundary still passes. The key check is
// stored unchanged.
TEST(LifecycleRecordTest, VerificationIsStampedNow) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const Verification v = verification(check("m"));
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_GE(v.at, static_cast<std::uint64_t>(before));
  EXPECT_LE(v.at, static_cast<std::uint64_t>(after));
  EXPECT_EQ(v.result, check("m"));
}

// The file name is the client's name followed by "-lifecycle.json".
TEST(LifecycleRecordTest, FileNames) {
  EXPECT_EQ(record_file_name(Client::codex), "codex-lifecycle.json");
  EXPECT_EQ(record_file_name(Client::claude), "claude-lifecycle.json");
}
