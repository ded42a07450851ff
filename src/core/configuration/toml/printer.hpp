#pragma once
// Prints a document or a value: parsed parts from the text they were parsed
// from, new parts in the default form of the place they stand in.
#include <deque>
#include <string>

#include "configuration/toml/document.hpp"

namespace configuration::toml::detail {

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void document(const Document& document);
  // The value without its decor.
  void value_repr(const Value& value);
  // A table's key lines followed by its sub-tables (headers as in the document).
  void table(const Table& table);

 private:
  enum class Place : std::uint8_t { key_line, inline_entry, array_first, array_next };
  struct Leaf;
  struct Section;

  void value(const Value& value, Place place);
  void array(const Array& array);
  void inline_table(const Table& table);
  void body(const Table& section);
  void header(const Section& section);
  void line_end(LineEnd eol);
  void start_line();
  static void collect_leaves(const Table& table, bool in_inline, std::vector<const std::string*>& path,
                             std::vector<Leaf>& leaves);
  // A deque: built from small blocks that the allocator has at hand, where one
  // growing array would touch fresh pages for every large document.
  using Sections = std::deque<Section>;
  static std::int64_t collect_sections(const Table& table, std::vector<const std::string*>& path,
                                       std::int64_t last, Sections& sections);
  static void add_section(const Table& table, const std::vector<const std::string*>& path, bool array_element,
                          std::int64_t position, Sections& sections);

  std::string& out_;
  std::size_t start_ = 0;       // where the document's own text begins (after a byte order mark)
  const char* newline_ = "\n";  // the document's usual line end
  bool open_line_ = false;      // the last line printed had no line end
};

}  // namespace configuration::toml::detail
