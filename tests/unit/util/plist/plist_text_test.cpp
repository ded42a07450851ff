/*
 * Tests read_text, the parser for the old plist text form built from braces, parentheses, quoted
 * and unquoted strings, comments and hex data. The tests check the values it produces, how it
 * decodes escapes, a long list of inputs it must refuse, and that nesting stops at 128 levels.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/plist_read.hpp"

using util::plist::Value;

namespace {

// Builds deep nesting, for example repeat("(", 3) gives "(((".
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// Trailing commas in arrays are allowed, so Extensions has two items. '' is the empty string. Hex
// data, with spaces allowed between byte pairs, becomes Kind::other. Unquoted strings may hold $ /
// : . - and _.
TEST(PlistText, ReadsAnInfoDictionary) {
  const auto value = util::plist::read_text(R"(// Info.plist in the old form
{
  CFBundleIdentifier = com.openai.chat; /* unquoted */
  "CFBundleShortVersionString" = "1.2.3";
  CFBundleIconFile = '';
  Types = ( { Name = "a b"; Extensions = (txt, md, ); }, <0fbd 7A>, $x/y:z.w-_ );
  Empty = {};
  Nothing = ();
}
)");
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->is_dictionary());
  EXPECT_EQ(*value->string_at("CFBundleIdentifier"), "com.openai.chat");
  EXPECT_EQ(*value->string_at("CFBundleShortVersionString"), "1.2.3");
  EXPECT_EQ(*value->string_at("CFBundleIconFile"), "");
  const Value* types = value->find("Types");
  ASSERT_TRUE(types && types->is_array());
  ASSERT_EQ(types->size(), 3u);
  EXPECT_EQ(*types->items()[0].string_at("Name"), "a b");
  EXPECT_EQ(types->items()[0].find("Extensions")->size(), 2u);
  EXPECT_EQ(types->items()[1].kind(), Value::Kind::other);
  EXPECT_EQ(types->items()[2].text(), "$x/y:z.w-_");
  EXPECT_TRUE(value->find("Empty")->is_dictionary());
  EXPECT_TRUE(value->find("Nothing")->is_array());
}

TEST(PlistText, DecodesEscapes) {
  struct Case {
    std::string source;
    std::string text;
  };
  // "\101" is octal for 'A' and "\061" for '1'; octal takes at most three digits, so the final '9'
  // is literal. \U takes four hex digits, a surrogate pair joins into one four-byte UTF-8
  // character, and an unknown escape such as \q yields the letter itself.
  const Case cases[] = {
      {R"("a\"b\\c\'d")", "a\"b\\c'd"},
      {R"('it''s')", ""},  // refused below: two strings
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\101\0619")", "A19"},
      {R"("\U00e9\U4E2D")", "é中"},
      {R"("\Ud83d\Ude00")", "\xF0\x9F\x98\x80"},
      {R"("\q")", "q"},
      {"\"raw é 中\"", "raw é 中"},
      {"\xEF\xBB\xBF\"bom\"", "bom"},
  };
  for (const auto& [source, text] : cases) {
    const auto value = util::plist::read_text(source);
    // Two adjacent single-quoted strings form two values, not a doubled-quote escape, so the whole
    // text is refused.
    if (source == R"('it''s')") {
      EXPECT_FALSE(value);
      continue;
    }
    ASSERT_TRUE(value) << source;
    ASSERT_TRUE(value->is_string()) << source;
    EXPECT_EQ(value->text(), text) << source;
  }
}

TEST(PlistText, RefusesMalformedText) {
  const std::string broken[] = {
      "",
      "   // only a comment\n",
      "{ a = b }",        // entry without ';'
      "{ a = b; ",        // no closing brace
      "{ a b; }",         // no '='
      "{ (a) = b; }",     // key that is no string
      "{ a = ; }",        // no value
      "( a b )",          // no comma
      "( a, , b )",       // empty item
      "(",                //
      "\"unterminated",   //
      "'unterminated\"",  //
      "\"bad escape at end\\",
      "<0fb>",            // odd number of hex digits
      "<0 fb7>",          // space inside a pair
      "<0g>",             //
      "<0f",              //
      "{} {}",            // two values
      "a = b;",           // strings-file form without braces
      "{ a = b; } junk",  //
      "/* open comment { a = b; }",
      "{ a = \"\\200\"; }",         // octal above 0177
      "{ a = \"\\Ud800\"; }",       // lone high surrogate
      "{ a = \"\\Udc00\"; }",       // lone low surrogate
      "{ a = \"\\U12\"; }",         // short unicode escape
      "{ a = \"\xC3\"; }",          // broken UTF-8
      "{ a = \"\xC0\xAF\"; }",      // overlong UTF-8
      "{ a = \"\xED\xA0\x80\"; }",  // encoded surrogate
      "{ a = b@c; }",               // '@' is not an unquoted character
  };
  // Each source names its input in the failure message, so the refused case that slipped through
  // can be found.
  for (const auto& source : broken) EXPECT_FALSE(util::plist::read_text(source)) << source;
}

TEST(PlistText, NestingIsBounded) {
  // 128 nested arrays are accepted and 129 refused.
  EXPECT_TRUE(util::plist::read_text(repeat("(", 128) + "x" + repeat(")", 128)));
  EXPECT_FALSE(util::plist::read_text(repeat("(", 129) + "x" + repeat(")", 129)));
  // A chain of 100000 dictionaries that is never closed must also be refused.
  EXPECT_FALSE(util::plist::read_text(repeat("{a=", 100000)));
}
