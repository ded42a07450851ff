/*
 * Tests the journal that records one configuration transaction: its JSON encoding, its strict
 * decoding, the digests taken over the binding items of a parsed configuration, and
 * applied_binding, which uses those digests to decide which provider binding is in force. Helpers
 * build Provider values, 32-byte digests of consecutive bytes and parsed documents from literals.
 * kBound and kOriginal are the reference TOML texts. Most cases derive a variant by replacing one
 * substring, so each expectation can be tied to a single edit.
 */
#include "configuration/codex_journal.hpp"

#include <gtest/gtest.h>

using namespace configuration;

namespace {

// The defaults give kBound's base_url, model and auth command; the catalogue URL stays empty
// unless it is passed.
Provider binding(std::string model = "plumaset/auto", std::optional<std::string> catalog = std::nullopt) {
  return Provider{"https://gw.example/v1", std::move(model), "/opt/helper", std::move(catalog)};
}

// Byte i is first + i, so filled(0) is 0 through 31 and filled(200) is 200 through 231; different
// starts give digests that differ at every byte.
Digest filled(std::uint8_t first) {
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + i);
  return digest;
}

// Produces the JSON array form of filled(first) with no spaces, which is how encode_journal writes
// digests. It adds without a cast, so the two agree only while first + 31 stays below 256, as it
// does for 0, 1 and 200.
std::string digest_text(std::uint8_t first) {
  std::string out = "[";
  for (std::size_t i = 0; i < 32; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(first + i);
  }
  return out + "]";
}

// A fixture that does not parse is reported with its own text, so the failing literal is named in
// the output.
toml::Document document(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return std::move(*parsed);
}

// A user's file that carries the binding() above, with comments and spacing of its own.
constexpr std::string_view kBound = R"(# my settings
model = "plumaset/auto" # chosen by the tool
model_provider = "plumaset"
approval_policy = "never"

[model_providers.plumaset]
name = "Plumaset"
base_url =  "https://gw.example/v1"
wire_api = "responses"
model_catalog_url = "https://gw.example/v1/codex-models"

[model_providers.plumaset.auth]
command = "/opt/helper"
args = ["--credential", "codex"]
)";

// The user's own file before the tool touched it.
constexpr std::string_view kOriginal = R"(# my settings
model = 'gpt-5' # mine
approval_policy = "never"
)";

// Replaces only the first occurrence; a missing pattern is reported with the pattern as the
// message.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  out.replace(at, from.size(), to);
  return out;
}

}  // namespace

TEST(CodexJournalTest, FileForm) {
  Journal journal;
  journal.had_file = false;
  journal.had_providers = false;
  journal.applied = binding();
  // With no originals and nothing pending, the originals are written as null, while pending,
  // pending_model and catalog_url are left out entirely, and the members keep a fixed order.
  EXPECT_EQ(
      *encode_journal(journal),
      R"({"original_model":null,"original_provider":null,"had_file":false,"had_providers":false,)"
      R"("applied":{"base_url":"https://gw.example/v1","model":"plumaset/auto","helper":"/opt/helper"}})");

  // Originals are stored as the raw text after the equals sign, with leading space and trailing
  // comment kept, so the encoder has to escape the inner quotes.
  journal.original_model = R"( "gpt-5" # mine)";
  journal.original_provider = " 'openai'";
  journal.had_file = true;
  journal.had_providers = true;
  journal.applied = binding("m1", "https://gw.example/v1/codex-models");
  // A pending step holds the before digest, an optional before_catalog digest and the requested
  // binding; the digests are encoded as arrays of byte values.
  journal.pending = PendingBinding{filled(0), filled(200), binding("m2")};
  journal.pending_model = "m3";
  EXPECT_EQ(
      *encode_journal(journal),
      R"({"original_model":" \"gpt-5\" # mine","original_provider":" 'openai'","had_file":true,)"
      R"("had_providers":true,"applied":{"base_url":"https://gw.example/v1","model":"m1",)"
      R"("helper":"/opt/helper","catalog_url":"https://gw.example/v1/codex-models"},"pending":{"before":)" +
          digest_text(0) + R"(,"before_catalog":)" + digest_text(200) +
          R"(,"requested":{"base_url":"https://gw.example/v1","model":"m2","helper":"/opt/helper"}},)"
          R"("pending_model":"m3"})");
  // Decoding the encoded text gives back an equal journal, so every member set above survives the
  // round trip.
  EXPECT_EQ(*parse_journal(*encode_journal(journal)), journal);

  // A helper path that is not valid UTF-8 makes encoding fail with an error instead of producing
  // JSON.
  journal.applied.helper = "/opt/\xff";
  EXPECT_EQ(encode_journal(journal).error(), "无法记录配置事务");
}

TEST(CodexJournalTest, ReadingRules) {
  const std::string provider = R"({"base_url":"b","model":"m","helper":"h"})";
  const std::string head = R"("had_file":true,"had_providers":false,"applied":)" + provider;
  Journal minimal;
  minimal.had_file = true;
  minimal.applied = Provider{"b", "m", "h", std::nullopt};
  Journal with_pending = minimal;
  // before_catalog stays empty, matching the explicit null in the third accepted text.
  with_pending.pending = PendingBinding{filled(1), std::nullopt, minimal.applied};

  struct Accepted {
    std::string text;
    Journal expected;
  } accepted[] = {
      {"{" + head + "}", minimal},
      // Any order, whitespace, unknown members, optional members null.
      {"\n{ \"applied\" : " + provider +
           R"(, "x": {"y": [1]}, "had_providers": false, "original_model": null, "pending": null,)"
           R"( "pending_model": null, "had_file": true }  )",
       minimal},
      {"{" + head + R"(,"pending":{"requested":)" + provider + R"(,"before_catalog":null,"before":)" +
           digest_text(1) + "}}",
       with_pending},
  };
  // Explicit null and absence decode to the same journal, and unknown members are skipped whatever
  // their JSON shape.
  for (const auto& c : accepted) {
    auto journal = parse_journal(c.text);
    ASSERT_TRUE(journal.has_value()) << c.text;
    EXPECT_EQ(*journal, c.expected) << c.text;
  }

  // Dropping the last comma and everything after it leaves 31 values, to show that a digest of the
  // wrong length is refused rather than padded.
  std::string bytes31 = digest_text(0);
  bytes31.erase(bytes31.rfind(','));
  bytes31 += "]";
  // Each refused text breaks one rule: a duplicate member, a missing required member, a wrong JSON
  // type, a byte outside 0 to 255 or not written as an integer, a short or empty digest, trailing
  // text, or a top level that is not an object.
  const std::string refused[] = {
      "",
      "{" + head,                                                            // truncated
      "{" + head + "} {}",                                                   // trailing text
      "{" + head + ",\"had_file\":true}",                                    // given twice
      R"({"had_file":true,"had_providers":false})",                          // applied missing
      R"({"had_providers":false,"applied":)" + provider + "}",               // had_file missing
      R"({"had_file":1,"had_providers":false,"applied":)" + provider + "}",  // wrong type
      R"({"had_file":true,"had_providers":false,"applied":{"base_url":"b","model":"m"}})",
      R"({"had_file":true,"had_providers":false,"applied":{"base_url":"b","model":"m","helper":"h","helper":"h"}})",
      R"({"had_file":true,"had_providers":false,"applied":{"base_url":"b","model":"m","helper":7}})",
      "{" + head + R"(,"original_model":5})",
      "{" + head + R"(,"pending_model":false})",
      "{" + head + R"(,"pending":{"before":)" + digest_text(0) + "}}",  // requested missing
      "{" + head + R"(,"pending":{"requested":)" + provider + "}}",     // before missing
      "{" + head + R"(,"pending":{"before":)" + bytes31 + R"(,"requested":)" + provider + "}}",
      "{" + head + R"(,"pending":{"before":)" + replaced(digest_text(0), "[0,", "[256,") +
          R"(,"requested":)" + provider + "}}",
      "{" + head + R"(,"pending":{"before":)" + replaced(digest_text(0), "[0,", "[-1,") + R"(,"requested":)" +
          provider + "}}",
      "{" + head + R"(,"pending":{"before":)" + replaced(digest_text(0), "[0,", "[0.0,") +
          R"(,"requested":)" + provider + "}}",
      "{" + head + R"(,"pending":{"before":)" + replaced(digest_text(0), "[0,", "[\"0\",") +
          R"(,"requested":)" + provider + "}}",
      "{" + head + R"(,"pending":{"before":)" + digest_text(0) + R"(,"before_catalog":[],"requested":)" +
          provider + "}}",
      "[" + provider + "]",
  };
  // Every refusal yields the same single error, whatever rule was broken.
  for (const auto& text : refused) {
    EXPECT_EQ(parse_journal(text).error(), "配置记录无法解析") << text;
  }
}

TEST(CodexJournalTest, DigestInputsAreTheBindingItemsAsWritten) {
  const auto bound = document(kBound);
  // The input is a JSON array of two flags followed by six item texts taken raw after the equals
  // sign: model, model_provider, base_url, wire_api, auth command and auth args. Comments and
  // extra spaces are kept, and name is not included.
  EXPECT_EQ(
      *binding_digest_input(bound),
      R"([true,true,[" \"plumaset/auto\" # chosen by the tool"," \"plumaset\"","  \"https://gw.example/v1\"",)"
      R"(" \"responses\""," \"/opt/helper\""," [\"--credential\", \"codex\"]"]])");
  // The catalogue input is only the raw model_catalog_url text as a JSON string, and null when
  // that key is absent.
  EXPECT_EQ(*catalog_digest_input(bound), R"(" \"https://gw.example/v1/codex-models\"")");

  const auto original = document(kOriginal);
  // With no provider entry both flags are false and every item except model is null.
  EXPECT_EQ(*binding_digest_input(original), R"([false,false,[" 'gpt-5' # mine",null,null,null,null,null]])");
  EXPECT_EQ(*catalog_digest_input(original), "null");

  // An entry whose auth is not table-like.
  const auto odd = document("[model_providers.plumaset]\nauth = \"x\"\n");
  // Auth that is not table-like does not fail the digest: the second flag turns false and the auth
  // items become null. The other four items are null here only because the file lacks them.
  EXPECT_EQ(*binding_digest_input(odd), R"([true,false,[null,null,null,null,null,null]])");
  // The entry's own refusals are the digests' errors.
  EXPECT_EQ(binding_digest(document("model_providers = 1\n")).error(), "Codex model_providers 格式不受支持");
  EXPECT_EQ(catalog_digest(document("model_providers = { plumaset = 1 }\n")).error(),
            "现有 Plumaset provider 格式不受支持");
}

TEST(CodexJournalTest, DigestIsSha256OfTheInput) {
  // SHA-256("abc"), the standard test vector, through the same path.
  EXPECT_EQ(util::sha256("abc"), (Digest{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                         0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                         0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
  const auto bound = document(kBound);
  // binding_digest is the SHA-256 of exactly this input string, so the input tests above fix the
  // digest completely.
  EXPECT_EQ(*binding_digest(bound), *util::sha256(*binding_digest_input(bound)));
}

// Each case edits one substring of kBound. The binding digest must change for any byte change
// inside a binding item, trailing comment and spacing included. The catalogue digest follows only
// model_catalog_url. Name, other root keys and comments on their own lines leave both digests
// alone.
TEST(CodexJournalTest, FingerprintsFollowTheirItemsOnly) {
  const auto bound = document(kBound);
  const Digest binding0 = *binding_digest(bound);
  const Digest catalog0 = *catalog_digest(bound);
  struct Case {
    const char* from;
    const char* to;
    bool binding_changes;
    bool catalog_changes;
  } cases[] = {
      {"# chosen by the tool", "# chosen by me", true, false},
      {"base_url =  \"", "base_url = \"", true, false},
      {"wire_api = \"responses\"", "wire_api = \"chat\"", true, false},
      {"args = [\"--credential\", \"codex\"]", "args = [\"--credential\",\"codex\"]", true, false},
      {"model_catalog_url = \"https://gw.example/v1/codex-models\"", "model_catalog_url = \"https://x/\"",
       false, true},
      {"approval_policy = \"never\"", "approval_policy = \"always\"", false, false},
      {"name = \"Plumaset\"", "name = \"Mine\"", false, false},
      {"# my settings", "# my edited settings", false, false},
  };
  for (const Case& c : cases) {
    const auto changed = document(replaced(kBound, c.from, c.to));
    EXPECT_EQ(*binding_digest(changed) != binding0, c.binding_changes) << c.to;
    EXPECT_EQ(*catalog_digest(changed) != catalog0, c.catalog_changes) << c.to;
  }
}

TEST(CodexJournalTest, BindingInForce) {
  const Provider old_binding = binding("gpt-old");
  const Provider requested = binding("plumaset/auto", "https://gw.example/v1/codex-models");
  const auto original = document(kOriginal);
  const auto bound = document(kBound);
  // The file as it looks while old_binding is in force: the old model, and no catalogue line,
  // because old_binding has no catalogue.
  const auto bound_old =
      document(replaced(replaced(kBound, "\"plumaset/auto\"", "\"gpt-old\""),
                        "model_catalog_url = \"https://gw.example/v1/codex-models\"\n", ""));

  Journal journal;
  journal.original_model = " 'gpt-5' # mine";
  journal.had_file = true;
  journal.applied = old_binding;
  // Announced from the original state.
  Journal announced = journal;
  // The step is announced with the digests of kOriginal, as if it was requested while the file was
  // still the user's own.
  announced.pending = PendingBinding{*binding_digest(original), *catalog_digest(original), requested};

  // The approval_policy line becomes a new table with an odd base_url, and the rest of that line
  // is commented out. No binding item changes, so the binding digest still equals kOriginal's
  // although the text differs.
  const auto edited_base =
      document(replaced(kOriginal, "approval_policy", "[model_providers.x]\nbase_url = 1\n#"));
  const auto edited_model = document(replaced(kOriginal, "'gpt-5'", "'gpt-6'"));
  Journal announced_from_bound = journal;
  announced_from_bound.pending =
      PendingBinding{*binding_digest(bound_old), *catalog_digest(bound_old), requested};
  // The binding items are those of bound_old, but the catalogue line keeps a different URL where
  // bound_old has none, so only the catalogue digest departs from the announced state.
  const auto catalog_edited = document(replaced(replaced(kBound, "\"plumaset/auto\"", "\"gpt-old\""),
                                                "https://gw.example/v1/codex-models", "https://elsewhere/"));

  // No pending binding is set, only a pending model, which stands for a request to change just the
  // model.
  Journal model_change = journal;
  model_change.pending_model = "gpt-new";
  const auto bound_new =
      document(replaced(replaced(kBound, "\"plumaset/auto\"", "\"gpt-new\""),
                        "model_catalog_url = \"https://gw.example/v1/codex-models\"\n", ""));

  // A file that carries the requested state gives requested. One whose digests still equal the
  // announced before state gives the old applied binding, whatever else changed. A binding or
  // catalogue that matches neither is a conflict, and binding, catalogue and model each have their
  // own error. Without a pending step the applied binding is returned for any file.
  struct Case {
    const char* name;
    const Journal& journal;
    const toml::Document& document;
    Result<Provider> expected;
  } cases[] = {
      {"written: the file carries the requested binding", announced, bound, requested},
      {"not written: fingerprints as before", announced, original, old_binding},
      {"edited while announced", announced, edited_model,
       fail("Codex 的待恢复配置与当前内容冲突，已保留现有文件")},
      {"edited elsewhere while announced", announced, edited_base, old_binding},
      {"catalogue edited while announced", announced_from_bound, catalog_edited,
       fail("Codex 的待恢复模型目录与当前内容冲突，已保留现有文件")},
      {"pending model written", model_change, bound_new, Provider{binding("gpt-new")}},
      {"pending model not written", model_change, bound_old, old_binding},
      {"pending model, back at the original", model_change, original, old_binding},
      {"pending model, something else", model_change, edited_model,
       fail("Codex 的待恢复模型与当前内容冲突，已保留现有文件")},
      {"nothing pending", journal, edited_model, old_binding},
  };
  for (const Case& c : cases) {
    // applied_binding decides from the journal and the parsed document alone; no file is involved.
    EXPECT_EQ(c.journal.applied_binding(c.document), c.expected) << c.name;
  }
}
