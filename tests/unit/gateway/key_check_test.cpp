/*
 * Checks validate_key's length and byte limits and the KeyCheck value type. It covers to_json's
 * fixed member order, from_json's strict reading, and equality across all four fields. to_json and
 * from_json are exercised as a pair in RoundTrips, so a change to either must keep the other able
 * to read or write the same text.
 */
#include "gateway/key_check.hpp"

#include <gtest/gtest.h>

#include "gateway/key_rule.hpp"

namespace {

using gateway::KeyCheck;

// validate_key accepts 1 to 4096 bytes. The shown accepted bytes run from '!' to '~'. Space, tab,
// newline, DEL (0x7F), NUL and any non-ASCII UTF-8 byte are refused. Every refusal gives the same
// message, checked below.
TEST(KeyRule, BoundsAndCharacters) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The 4096 and 4097 rows pin the upper bound exactly. The explicit length 5 keeps the embedded
  // NUL that a plain literal would stop at.
  const Case cases[] = {
      {std::string(4096, '!'), true},
      {std::string(4097, '!'), false},
      {"", false},
      {"a", true},
      {"sk-live abc", false},
      {"sk-live-abc\n", false},
      {" sk-live-abc", false},
      {"sk\tabc", false},
      {"sk-\x7F", false},
      {"sk-\xC3\xA9", false},
      {std::string("sk-\0x", 5), false},
      {"!~azAZ09-_.", true},
  };
  for (const Case& c : cases) {
    auto result = gateway::validate_key(c.key);
    // Only the size is streamed, so a failure log does not print the key itself.
    EXPECT_EQ(result.has_value(), c.valid) << "key of " << c.key.size() << " bytes";
    if (!result) {
      EXPECT_EQ(result.error(), "请输入有效的 Gateway API Key");
    }
  }
}

// to_json writes authentication, state, model and message in that order, with no spaces and null
// for an absent model. The comparison is byte-exact.
TEST(KeyCheckJson, WritesMembersInOrderWithNullModel) {
  KeyCheck without("accepted", "model_unavailable", std::nullopt, "Key 未开放客户端当前配置的模型");
  EXPECT_EQ(without.to_json(), R"({"authentication":"accepted","state":"model_unavailable","model":null,)"
                               R"("message":"Key 未开放客户端当前配置的模型"})");
  KeyCheck with("accepted", "verified", "plumaset/auto", "Gateway 连接可用");
  EXPECT_EQ(
      with.to_json(),
      R"({"authentication":"accepted","state":"verified","model":"plumaset/auto","message":"Gateway 连接可用"})");
}

// The third value holds an empty model, plus a quote, backslash and newline in its message. It
// shows that escaping survives the round trip and that "" stays distinct from null.
TEST(KeyCheckJson, RoundTrips) {
  for (const KeyCheck& check : {KeyCheck("unknown", "error", std::nullopt, "无法连接 Gateway"),
                                KeyCheck("accepted", "verified", "gpt-5.4", "Gateway 连接可用"),
                                KeyCheck("accepted", "verified", "", "quote \" and \\ and \n")}) {
    auto back = KeyCheck::from_json(check.to_json());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, check);
  }
}

// from_json matches members by name in any order and skips unknown members, even nested ones. It
// reads null and a missing model both as absent.
TEST(KeyCheckJson, ReadsAnyOrderIgnoresUnknownAndTakesNullOrMissingModelAsAbsent) {
  auto reordered = KeyCheck::from_json(
      R"({"message":"m","extra":{"x":[1]},"model":"x","state":"verified","authentication":"accepted"})");
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(*reordered, KeyCheck("accepted", "verified", "x", "m"));

  auto null_model = KeyCheck::from_json(R"({"authentication":"a","state":"s","model":null,"message":"m"})");
  auto no_model = KeyCheck::from_json(R"({"authentication":"a","state":"s","message":"m"})");
  ASSERT_TRUE(null_model.has_value());
  ASSERT_TRUE(no_model.has_value());
  EXPECT_EQ(null_model->model, std::nullopt);
  EXPECT_EQ(*null_model, *no_model);
}

// authentication, state and message must each appear once as strings. model, if present, must be a
// string or null and appear once. Trailing text, a top-level array and empty text are refused.
TEST(KeyCheckJson, RefusesMissingDuplicateAndMistypedMembers) {
  const char* refused[] = {
      R"({"state":"s","model":null,"message":"m"})",
      R"({"authentication":"a","model":null,"message":"m"})",
      R"({"authentication":"a","state":"s","model":null})",
      R"({"authentication":"a","authentication":"a","state":"s","message":"m"})",
      R"({"authentication":"a","state":"s","model":"x","model":"x","message":"m"})",
      R"({"authentication":1,"state":"s","message":"m"})",
      R"({"authentication":"a","state":null,"message":"m"})",
      R"({"authentication":"a","state":"s","model":5,"message":"m"})",
      R"({"authentication":"a","state":"s","model":{},"message":"m"})",
      R"({"authentication":"a","state":"s","message":["m"]})",
      R"({"authentication":"a","state":"s","message":"m"} trailing)",
      R"(["a","s",null,"m"])",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(KeyCheck::from_json(text).has_value()) << text;
}

// Equality covers model presence, so "" and nullopt differ. It also covers exact text, so a
// trailing space in message differs.
TEST(KeyCheckEquality, ComparesEveryFieldAndModelPresence) {
  KeyCheck base("accepted", "verified", "m", "msg");
  EXPECT_EQ(base, KeyCheck("accepted", "verified", "m", "msg"));
  EXPECT_NE(base, KeyCheck("unknown", "verified", "m", "msg"));
  EXPECT_NE(base, KeyCheck("accepted", "error", "m", "msg"));
  EXPECT_NE(base, KeyCheck("accepted", "verified", "M", "msg"));
  EXPECT_NE(base, KeyCheck("accepted", "verified", std::nullopt, "msg"));
  EXPECT_NE(base, KeyCheck("accepted", "verified", "m", "msg "));
  EXPECT_NE(KeyCheck("a", "s", "", "m"), KeyCheck("a", "s", std::nullopt, "m"));
}

}  // namespace
