// Reading and printing: every byte of a valid document comes back, every
// invalid one is refused with its place, and values decode as TOML says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "configuration/toml/document.hpp"

namespace {

namespace toml = configuration::toml;

TEST(TomlRoundTrip, PrintsBackEveryByte) {
  const char* documents[] = {
      "",
      "\n\n  \t\n",
      "# only a comment",
      "\xEF\xBB\xBF"
      "a = 1\n",
      "a=1",
      "a = 1 # no newline at the end",
      "a = 1\r\nb = 2\r\n[t]\r\nc = 3\r\n",
      "  indented   =   \"x\"   #  spaced\n\n\n# before a header\n  [ t . 'u' ]  # header comment\n",
      "a.b.c = 1\nx = 2\na.b.d = 3\na . e = 4\n",
      "[b]\nz = 1\n[a.x]\ny = 1\n[a]\nw = 1\n[b.c]\n",
      "[[aot]]\nn = 1\n[aot.sub]\nm = 2\n[[aot]]\n\n[other]\n[[aot.inner]]\n",
      "arr = [ 1 , 2 ,\n  # comment\n  3, ]\nempty = [ ]\nnested = [[1, [2]], {a = 1}]\n",
      "t = { a = 1, b.c = { d = [1, 2] }, 'e f' = \"g\" }\nempty = {}\nspaced = {  }\n",
      "s1 = \"\"\"\nline\\\n   continued\"\"\"\"\ns2 = '''\n'raw'\n'''\ns3 = 'C:\\path'\n",
      "d1 = 1979-05-27T07:32:00Z\nd2 = 1979-05-27 07:32:00.999-07:00\nd3 = 1979-05-27\nd4 = 07:32:00\n",
      "f = [+1.0, -0.0, 6.02e+23, 1e-7, inf, -nan, 9_224_617.445_991]\ni = [0xDEAD_beef, 0o755, 0b1101, "
      "-17]\n",
      "[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\nsmooth = true\n",
      "\"quoted key\" = 1\n'' = 2\n\"\\u00e9\" = 3\n",
  };
  for (const char* text : documents) {
    auto document = toml::Document::parse(text);
    ASSERT_TRUE(document) << text << ": " << document.error().reason;
    EXPECT_EQ(document->print(), text);
    toml::Document copy = *document;
    EXPECT_EQ(copy.print(), text);
  }
}

TEST(TomlRoundTrip, RefusesInvalidDocumentsWithTheirPlace) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"a = 1\na = 2\n", 2, 1},                   // duplicate key
      {"[t]\nx = 1\n[t]\n", 3, 1},                // table defined twice
      {"a.b = 1\n[a]\n", 2, 1},                   // header on a table made by dotted keys
      {"a = {x = 1}\na.y = 2\n", 2, 1},           // inline tables are closed
      {"[[a]]\n[a]\n", 2, 1},                     // array of tables as a table
      {"a = [1]\n[[a]]\n", 2, 1},                 // static array extended
      {"[a.b]\n[a]\nb.c = 1\n", 3, 1},            // dotted key into a header table
      {"s = \"\\x41\"\n", 1, 5},                  // not a TOML 1.0 escape
      {"s = \"\\uD800\"\n", 1, 5},                // surrogate
      {"d = 2021-02-29\n", 1, 5},                 // not a leap year
      {"t = 24:00:00\n", 1, 5},                   // hour out of range
      {"x = \"a\xC3\"\n", 1, 7},                  // truncated UTF-8
      {"x = 1 # \x7F\n", 1, 9},                   // control character in a comment
      {"x = 1\ry = 2\n", 1, 6},                   // bare carriage return
      {"x = 01\n", 1, 5},                         // leading zero
      {"x = 9223372036854775808\n", 1, 5},        // out of range
      {"x = 1__0\n", 1, 5},                       // double underscore
      {"x = { a = 1, }\n", 1, 14},                // trailing comma in an inline table
      {"x = { a = 1,\n b = 2 }\n", 1, 13},        // newline in an inline table
      {"x = [1 2]\n", 1, 8},                      // missing comma
      {"x = 1 y = 2\n", 1, 7},                    // two values on one line
      {"x = \"\"\"a\"\"\"\"\"\"\n", 1, 9},        // six quotes
      {"\xEF\xBB\xBF\xEF\xBB\xBFx = 1\n", 1, 4},  // a second byte order mark
  };
  for (const Case& c : cases) {
    auto document = toml::Document::parse(c.text);
    ASSERT_FALSE(document) << c.text;
    EXPECT_EQ(document.error().line, c.line) << c.text << ": " << document.error().reason;
    EXPECT_EQ(document.error().column, c.column) << c.text << ": " << document.error().reason;
  }
  // Nesting is bounded rather than left to the stack.
  std::string deep = "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_FALSE(toml::Document::parse(deep));
}

TEST(TomlRoundTrip, DecodesValues) {
  auto document = toml::Document::parse(
      "s = \"tab\\there \\u00e9 \\U0001F600\"\nml = \"\"\"\n  a \\\n    b\"\"\"\nlit = '''\nx\\y'''\n"
      "i = 0x_1\nj = -9_223_372_036_854_775_808\nf = 1_0.5e-1_0\ninf = -inf\nb = false\n"
      "dt = 1979-05-27t07:32:00.5+05:30\nld = 2000-02-29\n");
  ASSERT_FALSE(document) << "0x_1 has a leading underscore";
  document = toml::Document::parse(
      "s = \"tab\\there \\u00e9 \\U0001F600\"\nml = \"\"\"\n  a \\\n    b\"\"\"\nlit = '''\nx\\y'''\n"
      "i = 0x1F\nj = -9_223_372_036_854_775_808\nf = 1_0.5e-1_0\nninf = -inf\nb = false\n"
      "dt = 1979-05-27t07:32:00.5+05:30\nld = 2000-02-29\n");
  ASSERT_TRUE(document) << document.error().reason;
  const toml::Table& root = document->root();
  auto value = [&](const char* key) { return root.get(key)->as_value(); };
  EXPECT_EQ(value("s")->as_string(), "tab\there \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(value("ml")->as_string(), "  a b");
  EXPECT_EQ(value("lit")->as_string(), "x\\y");
  EXPECT_EQ(value("i")->as_integer(), 31);
  EXPECT_EQ(value("j")->as_integer(), INT64_MIN);
  EXPECT_DOUBLE_EQ(*value("f")->as_float(), 10.5e-10);
  EXPECT_TRUE(std::isinf(*value("ninf")->as_float()) && *value("ninf")->as_float() < 0);
  EXPECT_EQ(value("b")->as_bool(), false);
  EXPECT_EQ(value("s")->as_integer(), std::nullopt);
  toml::Datetime dt = *value("dt")->as_datetime();
  EXPECT_EQ(dt.kind, toml::Datetime::Kind::offset_datetime);
  EXPECT_EQ(dt.hour, 7);
  EXPECT_EQ(dt.fraction, "5");
  EXPECT_EQ(dt.offset_minutes, 330);
  EXPECT_EQ(value("ld")->as_datetime()->kind, toml::Datetime::Kind::local_date);
  EXPECT_EQ(value("s")->repr(), "\"tab\\there \\u00e9 \\U0001F600\"");
  EXPECT_EQ(value("lit")->text(), " '''\nx\\y'''");
}

}  // namespace
