#pragma once
// A lossless TOML 1.0.0 document.
//
// The document is a tree of items that also keeps every byte it was parsed
// from: each value carries its representation exactly as written and its
// decor (the raw text before and after it), each key line the text before the
// key (blank lines, comment lines, indentation) and the key as written, each
// table header its own text, and the document the text after its last line.
// Printing an unchanged document therefore gives back the input byte for byte.
//
// Changes are made through the tables: get / get_mut / contains / insert /
// remove / count / empty work alike on standard and inline tables. A replaced
// value keeps its place; a new key is appended to its table (a new root key
// before the first header), a new standard table is printed after the last
// table that precedes it, with a blank line before its header. Anything new is
// printed in the default form: `key = "value"`, arrays on one line with ", ",
// new lines ending like the document's first line.
//
// A document is a plain value: copy it to try a change that may be refused.
// It is not safe for concurrent use, not even for lookups (large tables build
// their key index on first use).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "configuration/toml/box.hpp"

namespace configuration::toml {

class Array;
class Table;
class ArrayOfTables;
class Item;

namespace detail {
class Parser;
class Printer;
}  // namespace detail

// How a line ends; `none` only for the last line of a file without a final newline,
// `usual` for new lines: they end like the document's first line.
enum class LineEnd : std::uint8_t { none, lf, crlf, usual };

// The raw text printed before and after a value (or a table header). An unset
// side is printed in the default form of the place the value stands in.
struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  bool operator==(const Decor&) const = default;
};

struct Datetime {
  enum class Kind : std::uint8_t { offset_datetime, local_datetime, local_date, local_time };
  Kind kind = Kind::local_date;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;    // the digits after the decimal point, as written; empty when none
  int offset_minutes = 0;  // offset date-times only
  bool offset_z = false;   // written as "Z" (or "z")
};

class Value {
 public:
  enum class Type : std::uint8_t { string, integer, floating, boolean, datetime, array, inline_table };

  // New values in the default form (strings as basic strings).
  static Value string(std::string_view contents);
  static Value integer(std::int64_t number);
  static Value floating(double number);
  static Value boolean(bool flag);
  static Value array(std::vector<Value> items = {});
  static Value inline_table();

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Type type() const { return type_; }
  bool is_string() const { return type_ == Type::string; }
  bool is_integer() const { return type_ == Type::integer; }
  bool is_float() const { return type_ == Type::floating; }
  bool is_bool() const { return type_ == Type::boolean; }
  bool is_datetime() const { return type_ == Type::datetime; }
  bool is_array() const { return type_ == Type::array; }
  bool is_inline_table() const { return type_ == Type::inline_table; }

  // Decoded contents; none when the value is of another type.
  std::optional<std::string> as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_bool() const;
  std::optional<Datetime> as_datetime() const;
  const Array* as_array() const { return array_.get(); }
  Array* as_array() { return array_.get(); }
  const Table* as_inline_table() const { return table_.get(); }
  Table* as_inline_table() { return table_.get(); }

  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

  // The value as written, quotes and escapes included, without its decor.
  std::string repr() const;
  // Decor before, representation and decor after: the value printed on its own
  // as it stands after the equals sign of a key line.
  std::string text() const;

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  Value(Type type, std::string raw);

  Type type_;
  Decor decor_;
  std::string raw_;  // scalars: the representation as written
  Box<Array> array_;
  Box<Table> table_;
};

class Array {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Value& operator[](std::size_t i) const { return items_[i]; }
  Value& operator[](std::size_t i) { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  void push_back(Value value) { items_.push_back(std::move(value)); }
  void erase(std::size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  friend class Value;
  std::vector<Value> items_;
  bool trailing_comma_ = false;
  std::optional<std::string> trailing_;  // text after the last item (and its comma) before ']'
};

class Item {
 public:
  Item();
  Item(Value value);          // NOLINT: an item is naturally made from any of its kinds
  Item(Table table);          // NOLINT
  Item(ArrayOfTables array);  // NOLINT
  Item(const Item&);
  Item(Item&&) noexcept;
  Item& operator=(const Item&);
  Item& operator=(Item&&) noexcept;
  ~Item();

  bool is_none() const { return v_.index() == 0; }
  bool is_value() const { return v_.index() == 1; }
  // A standard table (with or without a header line of its own).
  bool is_table() const { return v_.index() == 2; }
  bool is_array_of_tables() const { return v_.index() == 3; }

  const Value* as_value() const { return std::get_if<Value>(&v_); }
  Value* as_value() { return std::get_if<Value>(&v_); }
  const Table* as_table() const;
  Table* as_table();
  const ArrayOfTables* as_array_of_tables() const;
  ArrayOfTables* as_array_of_tables();
  // A standard table or an inline table.
  const Table* as_table_like() const;
  Table* as_table_like();

  // The item printed on its own: a value with its decor, a table as its key lines
  // and sub-tables; empty for none.
  std::string text() const;

 private:
  std::variant<std::monostate, Value, Box<Table>, Box<ArrayOfTables>> v_;
};

// The place of one key line: what precedes the key, the key as written and the line's end.
struct KeyLine {
  std::optional<std::string> prefix;    // standard: blank/comment lines and indentation; inline: spaces
  std::optional<std::string> key_text;  // the (dotted) key as written up to '=', spaces included
  LineEnd eol = LineEnd::usual;
  std::uint64_t order = 0;  // place among the key lines of its section or inline table
};

struct Entry {
  std::string key;
  Item item;
  KeyLine line;  // used when the item is a value
};

namespace detail {
// Finds entries by key in large tables without copying the keys.
class KeyIndex {
 public:
  void clear() { slots_.clear(); }
  bool built() const { return !slots_.empty(); }
  void build(const std::vector<Box<Entry>>& entries);
  void add(std::uint32_t position, const std::vector<Box<Entry>>& entries);
  std::optional<std::size_t> find(std::string_view key, const std::vector<Box<Entry>>& entries) const;

 private:
  void place(std::uint32_t position, std::size_t hash);
  std::vector<std::uint32_t> slots_;  // 0 empty, else entry position + 1
  std::size_t used_ = 0;
};
}  // namespace detail

class Table {
 public:
  // root: the document's top level; header: a standard table with its own header line;
  // implicit: a standard table without one (only a prefix of its sub-tables' headers);
  // dotted: a standard table made by dotted keys; inline_table and inline_dotted: the same
  // inside braces.
  enum class Kind : std::uint8_t { root, header, implicit, dotted, inline_table, inline_dotted };

  Table() = default;
  explicit Table(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  bool is_inline() const { return kind_ == Kind::inline_table || kind_ == Kind::inline_dotted; }
  bool is_implicit() const { return kind_ == Kind::implicit; }
  bool is_dotted() const { return kind_ == Kind::dotted || kind_ == Kind::inline_dotted; }
  // Marks a standard table implicit (no header line of its own) or gives it one.
  void set_implicit(bool implicit);

  const Item* get(std::string_view key) const;
  Item* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Inserts or replaces. A replaced value keeps the key line it stood on; a new key is
  // appended. Inside an inline table a standard table becomes an inline table. Inserting
  // nothing removes the key. Returns the item as stored.
  Item* insert(std::string_view key, Item item);
  bool remove(std::string_view key);
  std::size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entries in the order they were added (parsed ones in document order).
  const std::vector<Box<Entry>>& entries() const { return entries_; }

  // For a table with a header: the text before the header line and after its closing bracket.
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  friend class ArrayOfTables;
  static Item inline_item(Item item);
  std::optional<std::size_t> find(std::string_view key) const;
  Entry& append(std::string_view key, Item item);

  Kind kind_ = Kind::header;
  // Each entry on its own: the list stays small even for large tables, so no
  // single allocation grows with the document.
  std::vector<Box<Entry>> entries_;
  mutable detail::KeyIndex index_;
  Decor decor_;
  std::optional<std::string> header_raw_;  // "[a.b]" or "[[a.b]]" as written
  LineEnd header_eol_ = LineEnd::usual;
  std::int64_t position_ = -1;           // order of its header in the parsed text; -1 when new
  std::optional<std::string> trailing_;  // inline tables: text after the last entry before '}'
};

class ArrayOfTables {
 public:
  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  const Table& operator[](std::size_t i) const { return *tables_[i]; }
  Table& operator[](std::size_t i) { return *tables_[i]; }
  Table& push_back(Table table = Table(Table::Kind::header));
  void erase(std::size_t i) { tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i)); }

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  friend class Table;
  std::vector<Box<Table>> tables_;
};

struct ParseError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string reason;
};

class Document {
 public:
  // Refuses every text that is not a valid TOML 1.0.0 document.
  static std::expected<Document, ParseError> parse(std::string_view text);

  Table& root() { return root_; }
  const Table& root() const { return root_; }
  // The document as text: unchanged parts exactly as parsed.
  std::string print() const;

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  Table root_{Table::Kind::root};
  bool bom_ = false;
  LineEnd usual_eol_ = LineEnd::lf;  // how the first line ends
  std::size_t parsed_size_ = 0;      // length of the parsed text, to size the printed one
  std::string trailing_;             // text after the last key line or header
};

}  // namespace configuration::toml
