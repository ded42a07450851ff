// Changing a document: the same key operations on standard and inline tables,
// replaced values keep their decor and place, new keys and tables go where a
// person would put them, and whatever is printed reads back as TOML again.
#include <gtest/gtest.h>

#include <string>

#include "configuration/toml/document.hpp"

namespace {

namespace toml = configuration::toml;

toml::Document parsed(std::string_view text) {
  auto document = toml::Document::parse(text);
  EXPECT_TRUE(document) << text;
  return document ? std::move(*document) : toml::Document();
}

// Prints and checks that the printed text is a document again.
std::string printed(const toml::Document& document) {
  std::string text = document.print();
  auto again = toml::Document::parse(text);
  EXPECT_TRUE(again) << text << ": " << (again ? "" : again.error().reason);
  if (again) {
    EXPECT_EQ(again->print(), text);
  }
  return text;
}

toml::Table& table_at(toml::Table& parent, std::string_view key) {
  return *parent.get_mut(key)->as_table_like();
}

TEST(TomlEditing, KeyOperationsOnStandardAndInlineTables) {
  toml::Document document = parsed("[std]\na = 1\nb = 2\n[holder]\ninl = { a = 1, b = 2 }\n");
  for (toml::Table* table :
       {&table_at(document.root(), "std"), &table_at(table_at(document.root(), "holder"), "inl")}) {
    EXPECT_EQ(table->count(), 2u);
    EXPECT_TRUE(table->contains("a"));
    EXPECT_FALSE(table->contains("c"));
    EXPECT_EQ(table->get("b")->as_value()->as_integer(), 2);
    EXPECT_TRUE(table->remove("a"));
    EXPECT_FALSE(table->remove("a"));
    table->insert("c", toml::Value::string("new"));
    EXPECT_EQ(table->count(), 2u);
    table->remove("b");
    table->remove("c");
    EXPECT_TRUE(table->empty());
    table->insert("d", toml::Value::boolean(true));
  }
  EXPECT_EQ(printed(document), "[std]\nd = true\n[holder]\ninl = { d = true }\n");
}

TEST(TomlEditing, ReplacedValuesKeepTheirLine) {
  toml::Document document =
      parsed("# head\n  key =   'old'   # why\nnext = 1\n[t]\nx = { a = 'in' , b = 2 }\n");
  toml::Value replacement = toml::Value::string("new \"quoted\"");
  replacement.decor() = document.root().get("key")->as_value()->decor();
  document.root().insert("key", replacement);
  toml::Table& inline_table = table_at(table_at(document.root(), "t"), "x");
  toml::Value inner = toml::Value::integer(7);
  inner.decor() = inline_table.get("a")->as_value()->decor();
  inline_table.insert("a", inner);
  EXPECT_EQ(printed(document),
            "# head\n  key =   \"new \\\"quoted\\\"\"   # why\nnext = 1\n[t]\nx = { a = 7 , b = 2 }\n");
}

TEST(TomlEditing, NewKeysAndTablesGoWhereAPersonWouldPutThem) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // a new root key goes before the first header
      {"a = 1\n\n[t]\nx = 1\n", "a = 1\nnew = \"v\"\n\n[t]\nx = 1\n\n[added]\nk = [\"a\", \"b\"]\n"},
      // a file without a final newline gets one before the new line
      {"a = 1", "a = 1\nnew = \"v\"\n\n[added]\nk = [\"a\", \"b\"]\n"},
      // nothing before the new header: no blank line at the top
      {"", "new = \"v\"\n\n[added]\nk = [\"a\", \"b\"]\n"},
      // comments at the end stay at the end
      {"[t]\n# trailing\n", "new = \"v\"\n[t]\n\n[added]\nk = [\"a\", \"b\"]\n# trailing\n"},
  };
  for (const Case& c : cases) {
    toml::Document document = parsed(c.before);
    document.root().insert("new", toml::Value::string("v"));
    toml::Table added(toml::Table::Kind::header);
    added.insert("k", toml::Value::array({toml::Value::string("a"), toml::Value::string("b")}));
    document.root().insert("added", added);
    EXPECT_EQ(printed(document), c.after) << c.before;
  }
}

TEST(TomlEditing, NewSubTablesFollowTheTableBeforeThem) {
  toml::Document document = parsed("[p.a]\nx = 1\n[q]\ny = 2\n");
  toml::Table child(toml::Table::Kind::header);
  child.insert("z", toml::Value::integer(3));
  table_at(document.root(), "p").insert("b", child);
  EXPECT_EQ(printed(document), "[p.a]\nx = 1\n\n[p.b]\nz = 3\n[q]\ny = 2\n");

  // Out of order in the file: the new table follows the last table printed before it.
  toml::Document shuffled = parsed("[p.a]\n[q]\n[p]\nv = 1\n");
  table_at(shuffled.root(), "p").insert("c", toml::Table(toml::Table::Kind::header));
  EXPECT_EQ(printed(shuffled), "[p.a]\n[q]\n[p]\nv = 1\n\n[p.c]\n");
}

TEST(TomlEditing, ImplicitTables) {
  // An implicit table has no header of its own ...
  toml::Document document = parsed("");
  toml::Table implicit(toml::Table::Kind::implicit);
  implicit.insert("child", toml::Table(toml::Table::Kind::header));
  document.root().insert("parent", implicit);
  EXPECT_EQ(printed(document), "[parent.child]\n");
  // ... until it holds a value of its own; its header then comes before its sub-tables.
  table_at(document.root(), "parent").insert("v", toml::Value::integer(1));
  EXPECT_FALSE(table_at(document.root(), "parent").is_implicit());
  EXPECT_EQ(printed(document), "[parent]\nv = 1\n\n[parent.child]\n");

  toml::Document headers = parsed("[a.b]\nx = 1\n");
  EXPECT_TRUE(table_at(headers.root(), "a").is_implicit());
  table_at(headers.root(), "a").set_implicit(false);
  EXPECT_EQ(printed(headers), "[a]\n[a.b]\nx = 1\n");
}

TEST(TomlEditing, DottedAndInlineTables) {
  toml::Document document = parsed("a.b = 1\nother = 2\n[t]\nx = { y.z = 1 }\n");
  table_at(document.root(), "a").insert("c", toml::Value::integer(2));
  toml::Table& x = table_at(table_at(document.root(), "t"), "x");
  table_at(x, "y").insert("w", toml::Value::integer(2));
  // A standard table put into an inline table becomes inline, and so does everything in it.
  toml::Table nested(toml::Table::Kind::header);
  nested.insert("k", toml::Value::string("v"));
  nested.insert("deeper", toml::Table(toml::Table::Kind::header));
  x.insert("n", nested);
  EXPECT_TRUE(x.get("n")->is_value());
  EXPECT_EQ(printed(document),
            "a.b = 1\nother = 2\na.c = 2\n[t]\nx = { y.z = 1, y.w = 2, n = { k = \"v\", deeper = {} } }\n");
}

TEST(TomlEditing, ValuesReplaceTablesAndTablesGoWithTheirLines) {
  toml::Document document = parsed("a = 1\n\n# about t\n[t]\nx = 1\n\n[t.u]\ny = 2\n[[arr]]\n[keep]\n");
  document.root().insert("t", toml::Value::string("flat"));
  document.root().remove("arr");
  EXPECT_EQ(printed(document), "a = 1\nt = \"flat\"\n[keep]\n");
}

TEST(TomlEditing, CopiesAreIndependent) {
  toml::Document original = parsed("[t]\nx = [1]\ny = { z = 1 }\n");
  toml::Document copy = original;
  table_at(copy.root(), "t").get_mut("x")->as_value()->as_array()->push_back(toml::Value::integer(2));
  table_at(table_at(copy.root(), "t"), "y").insert("w", toml::Value::floating(0.5));
  EXPECT_EQ(original.print(), "[t]\nx = [1]\ny = { z = 1 }\n");
  EXPECT_EQ(printed(copy), "[t]\nx = [1, 2]\ny = { z = 1, w = 0.5 }\n");
}

TEST(TomlEditing, LargeTablesFindTheirKeys) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::string number = std::to_string(i);
    text.append("k").append(number).append(" = ").append(number).append("\n");
  }
  toml::Document document = parsed(text);
  toml::Table& root = document.root();
  EXPECT_EQ(root.count(), 500u);
  EXPECT_EQ(root.get("k499")->as_value()->as_integer(), 499);
  EXPECT_TRUE(root.remove("k0"));
  EXPECT_FALSE(root.contains("k0"));
  EXPECT_EQ(root.get("k250")->as_value()->as_integer(), 250);
  root.insert("k0", toml::Value::integer(-1));
  EXPECT_EQ(root.get("k0")->as_value()->as_integer(), -1);
  EXPECT_FALSE(toml::Document::parse(text + "k321 = 0\n"));
}

TEST(TomlEditing, NewStringsAreEscaped) {
  toml::Document document = parsed("");
  document.root().insert("s", toml::Value::string("q\" b\\ \n\t\x01 \x7F é"));
  document.root().insert("weird key", toml::Value::floating(1e300));
  EXPECT_EQ(printed(document), "s = \"q\\\" b\\\\ \\n\\t\\u0001 \\u007F é\"\n\"weird key\" = 1e+300\n");
  auto again = toml::Document::parse(document.print());
  EXPECT_EQ(again->root().get("s")->as_value()->as_string(), "q\" b\\ \n\t\x01 \x7F é");
}

}  // namespace

namespace {

TEST(TomlEditing, NewTablesStayWithTheirArrayElement) {
  // `b` comes first in the tree but last in the file; a table added to the
  // first element must still be printed before the second element's header.
  toml::Document document = parsed("[[arr]]\nn = 1\n[[arr]]\nn = 2\n[b]\n");
  toml::Document moved = parsed("[b.x]\n[[arr]]\nn = 1\n[[arr]]\nn = 2\n[b]\n");
  for (toml::Document* doc : {&document, &moved}) {
    toml::Table added(toml::Table::Kind::header);
    added.insert("k", toml::Value::integer(7));
    (*doc->root().get_mut("arr")->as_array_of_tables())[0].insert("sub", added);
    auto again = toml::Document::parse(printed(*doc));
    ASSERT_TRUE(again);
    const toml::ArrayOfTables& arr = *again->root().get("arr")->as_array_of_tables();
    EXPECT_TRUE(arr[0].contains("sub")) << doc->print();
    EXPECT_FALSE(arr[1].contains("sub")) << doc->print();
  }
  EXPECT_EQ(document.print(), "[[arr]]\nn = 1\n\n[arr.sub]\nk = 7\n[[arr]]\nn = 2\n[b]\n");
}

}  // namespace
