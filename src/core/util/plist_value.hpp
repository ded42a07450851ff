#pragma once
// The small value model that every property-list reader produces. The tool only
// ever asks "is the top level a dictionary" and "is this key a text", so
// numbers, booleans, dates and data all collapse into `other`.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace util::plist {

class Value {
 public:
  enum class Kind { dictionary, array, string, other };

  static Value string(std::string text);
  static Value other();
  static Value array(std::vector<Value> items);
  // A dictionary keeps its entries in reading order; a repeated key replaces the
  // earlier value in place (the last one wins, as with the system's own readers).
  static Value dictionary();

  Kind kind() const { return kind_; }
  bool is_dictionary() const { return kind_ == Kind::dictionary; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_string() const { return kind_ == Kind::string; }

  // The text of a string value; empty for every other kind.
  const std::string& text() const { return text_; }

  // Array items, or dictionary values in the order of `keys()`.
  const std::vector<Value>& items() const { return items_; }
  // Dictionary keys (empty for every other kind).
  const std::vector<std::string>& keys() const { return keys_; }
  std::size_t size() const { return items_.size(); }

  // Dictionary lookup; null when this is no dictionary or has no such key.
  const Value* find(std::string_view key) const;
  // The text under `key` when this is a dictionary and that entry is a string.
  const std::string* string_at(std::string_view key) const;

  // Adds or replaces one dictionary entry (only on a dictionary).
  void set(std::string key, Value value);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::vector<std::string> keys_;
  std::vector<Value> items_;
  // Key -> position in keys_/items_, so large dictionaries stay linear to build.
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace util::plist
