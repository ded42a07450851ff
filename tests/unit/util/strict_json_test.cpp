/*
 * Tests strict_json::parse, which accepts exactly one JSON value and refuses what lenient parsers
 * let through. That includes duplicate member names at any depth, a byte order mark, comments, bad
 * UTF-8, number overflow and any trailing bytes, even after a NUL. The result carries either the
 * value or an error() message. Nesting is capped at 128 by default and can be lowered through
 * Limits. ObjectView then reads members only when each holds exactly the requested type.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using util::strict_json::Limits;
using util::strict_json::ObjectView;
using util::strict_json::parse;

// name becomes part of the generated test name, so it must stay a valid identifier. accepted is
// whether parse must succeed.
struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, AcceptsOrRefusesTheWholeText) {
  const ParseCase& c = GetParam();
  auto value = parse(c.text);
  // On a mismatch the message shows the parsed value or the parser's error, whichever exists.
  EXPECT_EQ(value.has_value(), c.accepted) << (value ? value->dump() : value.error());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTable,
    testing::Values(ParseCase{"object", R"({"a":1,"b":[true,null,"x"]})", true},
                    ParseCase{"scalar", "42", true},
                    ParseCase{"whitespace_around", " \n\t{\"a\":1}\r\n ", true},
                    ParseCase{"same_name_in_different_objects", R"({"a":{"x":1},"b":{"x":2}})", true},
                    ParseCase{"empty_name_once", R"({"":1})", true},
                    ParseCase{"unicode_escape", R"({"a":"\u4e2d\u6587"})", true},
                    ParseCase{"empty", "", false}, ParseCase{"only_whitespace", "  \n", false},
                    ParseCase{"trailing_text", R"({"a":1} x)", false},
                    ParseCase{"second_value", R"({"a":1}{"a":1})", false},
                    ParseCase{"trailing_comma", R"({"a":1,})", false},
                    ParseCase{"duplicate_member", R"({"a":1,"a":1})", false},
                    ParseCase{"duplicate_member_nested", R"({"a":[{"b":1,"c":2,"b":3}]})", false},
                    ParseCase{"duplicate_empty_name", R"({"":1,"":2})", false},
                    ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
                    ParseCase{"comment", "{} // note", false}, ParseCase{"single_quotes", "{'a':1}", false},
                    ParseCase{"invalid_utf8", "{\"a\":\"\xC3\x28\"}", false},
                    ParseCase{"overlong_utf8", "{\"a\":\"\xC0\xA0\"}", false},
                    ParseCase{"raw_control_character", "{\"a\":\"x\ny\"}", false},
                    ParseCase{"number_overflow", "1e400", false}, ParseCase{"nan_literal", "NaN", false},
                    ParseCase{"unterminated", R"({"a":[1,2)", false},
                    ParseCase{"nul_after_value", std::string("{}\0", 3), false},
                    ParseCase{"nul_then_garbage", std::string("{\"a\":1}\0{\"a\":", 12), false},
                    ParseCase{"escaped_nul_in_string", R"({"a":"\u0000"})", true}),
    [](const auto& p) { return std::string(p.param.name); });

// The default limit accepts 128 nested arrays and refuses 129.
TEST(StrictJsonParse, RefusesNestingPastTheLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)).has_value());
  EXPECT_FALSE(parse(nested(129)).has_value());
  // Limits{.max_depth = 3} lowers the bound, so 3 levels pass and 4 fail.
  EXPECT_TRUE(parse(nested(3), Limits{.max_depth = 3}).has_value());
  EXPECT_FALSE(parse(nested(4), Limits{.max_depth = 3}).has_value());
  // Far past the limit: refused without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
}

TEST(StrictJsonParse, KeepsValuesExactly) {
  auto value = parse(R"({"n":-5,"u":18446744073709551615,"f":1.5,"s":"a\u0000b","t":true})");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_TRUE((*value)["n"].is_number_integer());
  EXPECT_EQ((*value)["u"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*value)["f"].is_number_float());
  EXPECT_EQ((*value)["s"].get<std::string>(), std::string("a\0b", 3));
}

// Each accessor returns a value only when the member is present and of exactly that type and in
// range. int64("u") works because 7 fits both signed and unsigned.
TEST(StrictJsonObjectView, GivesMembersOfExactTypes) {
  auto value = parse(
      R"({"s":"text","b":false,"i":-7,"u":7,"big":18446744073709551615,"f":1.0,"a":[1,2],"o":{"x":"y"},"n":null})");
  ASSERT_TRUE(value.has_value());
  auto view = ObjectView::of(*value);
  ASSERT_TRUE(view.has_value());

  EXPECT_EQ(view->string("s"), "text");
  EXPECT_EQ(view->boolean("b"), false);
  EXPECT_EQ(view->int64("i"), -7);
  EXPECT_EQ(view->int64("u"), 7);
  EXPECT_EQ(view->uint64("u"), 7u);
  EXPECT_EQ(view->array("a")->size(), 2u);
  EXPECT_EQ(view->object("o")->string("x"), "y");
  EXPECT_EQ(view->optional_string("s").value(), std::optional<std::string>("text"));
  // optional_string treats null and a missing member alike as nullopt, but any other type makes it
  // fail.
  EXPECT_EQ(view->optional_string("n").value(), std::nullopt);
  EXPECT_EQ(view->optional_string("missing").value(), std::nullopt);
  EXPECT_EQ(view->find("missing"), nullptr);

  // No conversions: each of these is the wrong type or out of range.
  EXPECT_FALSE(view->string("i").has_value());
  EXPECT_FALSE(view->string("n").has_value());
  EXPECT_FALSE(view->boolean("s").has_value());
  EXPECT_FALSE(view->int64("f").has_value());
  // 2^64-1 does not fit in int64, so int64 refuses it rather than wrapping.
  EXPECT_FALSE(view->int64("big").has_value());
  EXPECT_FALSE(view->uint64("i").has_value());
  EXPECT_FALSE(view->uint64("f").has_value());
  EXPECT_FALSE(view->array("o").has_value());
  EXPECT_FALSE(view->object("a").has_value());
  // A boolean is neither a string nor null, so even the optional reader fails.
  EXPECT_FALSE(view->optional_string("b").has_value());
  EXPECT_FALSE(view->string("missing").has_value());
}

TEST(StrictJsonObjectView, RefusesANonObject) {
  for (const char* text : {"[]", "\"x\"", "1", "null"}) {
    auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    // ObjectView::of refuses each of these valid non-object values.
    EXPECT_FALSE(ObjectView::of(*value).has_value()) << text;
  }
}

}  // namespace
