/*
 * Writes a document tree back out as TOML text, reusing each parsed piece's stored text and decor
 * and giving new pieces a default form. document writes the byte order mark, then the root's key
 * lines through body, then every table that needs a header, each as header plus body, then the
 * document's trailing text. collect_sections gathers those tables with a sort position.
 * collect_leaves gathers key lines, including those reached through dotted tables, and they print
 * in parse order. open_line_ carries state between lines: a line printed without a line end makes
 * the next line begin with the usual newline.
 */
#include "configuration/toml/printer.hpp"

#include <algorithm>

#include "configuration/toml/scalars.hpp"

namespace configuration::toml::detail {

// One key line of a section or an inline table; `key_text` is made only for a
// line that has no text of its own.
struct Printer::Leaf {
  const Entry* entry;
  // Only for a new entry: the formatted path keys and the entry's key joined by dots, plus the
  // space before '='.
  std::string key_text;
};

// A table printed with a header line. New tables sort right after the last
// parsed table that precedes them in the tree.
struct Printer::Section {
  const Table* table;
  std::vector<const std::string*> path;  // only when the header is made anew
  bool array_element;
  // The parsed header's position, or for a new table the last parsed position before it.
  std::int64_t position;
  // Collection index; it breaks ties between equal positions, so new tables keep tree order.
  std::size_t visit;
};

namespace {

// True when a value entry is found directly or through dotted sub-tables. An implicit table
// without one gets no header, like the a made by [a.b].
bool has_value_leaf(const Table& table) {
  for (const Box<Entry>& boxed : table.entries()) {
    const Entry& entry = *boxed;
    if (entry.item.is_value()) return true;
    const Table* child = entry.item.as_table();
    if (child && child->kind() == Table::Kind::dotted && has_value_leaf(*child)) return true;
  }
  return false;
}

void append_key_path(std::string& out, const std::vector<const std::string*>& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += format_key(*path[i]);
  }
}

bool by_order(const auto& a, const auto& b) { return a.entry->line.order < b.entry->line.order; }

}  // namespace

void Printer::collect_leaves(const Table& table, bool in_inline, std::vector<const std::string*>& path,
                             std::vector<Leaf>& leaves) {
  for (const Box<Entry>& boxed : table.entries()) {
    const Entry& entry = *boxed;
    const Table* dotted = nullptr;
    if (const Value* value = entry.item.as_value()) {
      const Table* inner = value->as_inline_table();
      // Dotted tables, inline_dotted inside braces and dotted outside them, are flattened into
      // dotted key lines. Other tables and arrays of tables are left to collect_sections.
      if (in_inline && inner && inner->kind() == Table::Kind::inline_dotted) {
        dotted = inner;
      } else {
        Leaf& leaf = leaves.emplace_back(Leaf{&entry, {}});
        // A parsed entry prints its own key text, so only a new one gets a key built here.
        if (!entry.line.key_text) {
          for (const std::string* key : path) {
            leaf.key_text += format_key(*key);
            leaf.key_text += '.';
          }
          leaf.key_text += format_key(entry.key);
          leaf.key_text += ' ';
        }
        continue;
      }
    } else if (const Table* child = entry.item.as_table();
               !in_inline && child && child->kind() == Table::Kind::dotted) {
      dotted = child;
    }
    if (dotted) {
      path.push_back(&entry.key);
      collect_leaves(*dotted, in_inline, path, leaves);
      path.pop_back();
    }
  }
}

void Printer::add_section(const Table& table, const std::vector<const std::string*>& path, bool array_element,
                          std::int64_t position, Sections& sections) {
  // visit is read before the element is added, so it is this section's collection index.
  Section& section = sections.emplace_back(Section{&table, {}, array_element, position, sections.size()});
  // A parsed header prints from its raw text and needs no path.
  if (!table.header_raw_) section.path = path;
}

// A new table sorts right after the last parsed table of the part of the tree
// before it: its parent and the sub-trees of its earlier siblings. Staying
// inside its own sub-tree keeps a table under an array-of-tables element ahead
// of the next element's header. Returns the last position in `table`'s sub-tree.
std::int64_t Printer::collect_sections(const Table& table, std::vector<const std::string*>& path,
                                       std::int64_t last, Sections& sections) {
  for (const Box<Entry>& boxed : table.entries()) {
    const Entry& entry = *boxed;
    if (const Table* child = entry.item.as_table()) {
      path.push_back(&entry.key);
      // If sibling x is at 3 and its sub-tree ends at 5, a new sibling y after it takes 5 and,
      // being visited later, prints right after the table at 5.
      std::int64_t at = child->position_ >= 0 ? child->position_ : last;
      // Dotted tables get no header but are still walked, since headers can name tables below
      // them.
      if (child->kind() == Table::Kind::header ||
          (child->kind() == Table::Kind::implicit && has_value_leaf(*child)))
        add_section(*child, path, false, at, sections);
      last = std::max(last, collect_sections(*child, path, at, sections));
      path.pop_back();
    } else if (const ArrayOfTables* tables = entry.item.as_array_of_tables()) {
      path.push_back(&entry.key);
      for (const Box<Table>& element : tables->tables_) {
        std::int64_t at = element->position_ >= 0 ? element->position_ : last;
        add_section(*element, path, true, at, sections);
        // The element's position is passed as last for its own sub-tree.
        last = std::max(last, collect_sections(*element, path, at, sections));
      }
      path.pop_back();
    }
  }
  return last;
}

void Printer::document(const Document& document) {
  if (document.bom_) out_ += "\xEF\xBB\xBF";
  // Stays "\n" unless the parsed text's first newline was CR LF.
  if (document.usual_eol_ == LineEnd::crlf) newline_ = "\r\n";
  // Lets header() tell a header that opens the document, even one after a byte order mark.
  start_ = out_.size();
  table(document.root_);
  out_ += document.trailing_;
}

void Printer::table(const Table& root) {
  // Root key lines come before every header.
  body(root);
  Sections sections;
  std::vector<const std::string*> path;
  collect_sections(root, path, 0, sections);
  auto before = [](const Section& a, const Section& b) {
    return a.position != b.position ? a.position < b.position : a.visit < b.visit;
  };
  // An unchanged document is already in order and skips the sort; visit makes the order total, so
  // an unstable sort is enough.
  if (!std::is_sorted(sections.begin(), sections.end(), before))
    std::sort(sections.begin(), sections.end(), before);
  for (const Section& section : sections) {
    header(section);
    body(*section.table);
  }
}

void Printer::start_line() {
  // After a parsed last line without a line end, the newline is written only if another line
  // follows, so an unchanged document still ends without one.
  if (open_line_) out_ += newline_;
  open_line_ = false;
}

void Printer::line_end(LineEnd eol) {
  switch (eol) {
    case LineEnd::lf:
      out_ += '\n';
      break;
    case LineEnd::crlf:
      out_ += "\r\n";
      break;
    case LineEnd::usual:
      out_ += newline_;
      break;
    case LineEnd::none:
      open_line_ = true;
      break;
  }
}

void Printer::header(const Section& section) {
  const Table& table = *section.table;
  start_line();
  if (table.decor_.prefix) {
    out_ += *table.decor_.prefix;
  } else if (out_.size() != start_) {
    out_ += newline_;  // a blank line before a new header, unless it opens the document
  }
  if (table.header_raw_) {
    out_ += *table.header_raw_;
  } else {
    out_ += section.array_element ? "[[" : "[";
    append_key_path(out_, section.path);
    out_ += section.array_element ? "]]" : "]";
  }
  if (table.decor_.suffix) out_ += *table.decor_.suffix;
  line_end(table.header_eol_);
}

void Printer::body(const Table& section) {
  std::vector<Leaf> leaves;
  leaves.reserve(section.entries().size());
  std::vector<const std::string*> path;
  collect_leaves(section, false, path, leaves);
  if (!std::is_sorted(leaves.begin(), leaves.end(), by_order<Leaf, Leaf>))
    std::stable_sort(leaves.begin(), leaves.end(), by_order<Leaf, Leaf>);
  for (const Leaf& leaf : leaves) {
    const Entry& entry = *leaf.entry;
    start_line();
    if (entry.line.prefix) out_ += *entry.line.prefix;
    // A new key ends in a space, and the value adds its default space, giving "key = 1".
    out_ += entry.line.key_text ? *entry.line.key_text : leaf.key_text;
    out_ += '=';
    // Leaves only hold value entries, so as_value is not null here.
    value(*entry.item.as_value(), Place::key_line);
    line_end(entry.line.eol);
  }
}

void Printer::value(const Value& value, Place place) {
  if (value.decor_.prefix) {
    out_ += *value.decor_.prefix;
  } else if (place != Place::array_first) {
    // The first array item gets no default space, so a new array prints as "[1, 2]".
    out_ += ' ';
  }
  value_repr(value);
  if (value.decor_.suffix) out_ += *value.decor_.suffix;
}

void Printer::value_repr(const Value& value) {
  switch (value.type_) {
    case Value::Type::array:
      array(*value.array_);
      break;
    case Value::Type::inline_table:
      inline_table(*value.table_);
      break;
    default:
      // Scalars print their stored source text.
      out_ += value.raw_;
      break;
  }
}

void Printer::array(const Array& array) {
  out_ += '[';
  for (std::size_t i = 0; i < array.items_.size(); ++i) {
    value(array.items_[i], i == 0 ? Place::array_first : Place::array_next);
    // Commas go between items, and after the last one only when the parsed array had one there.
    if (i + 1 < array.items_.size() || array.trailing_comma_) out_ += ',';
  }
  if (array.trailing_) out_ += *array.trailing_;
  out_ += ']';
}

void Printer::inline_table(const Table& table) {
  std::vector<Leaf> leaves;
  std::vector<const std::string*> path;
  collect_leaves(table, true, path, leaves);
  if (!std::is_sorted(leaves.begin(), leaves.end(), by_order<Leaf, Leaf>))
    std::stable_sort(leaves.begin(), leaves.end(), by_order<Leaf, Leaf>);
  out_ += '{';
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Entry& entry = *leaves[i].entry;
    if (i) out_ += ',';
    // A new inline table prints as "{ a = 1, b = 2 }"; an empty new one prints as "{}".
    out_ += entry.line.prefix ? *entry.line.prefix : std::string(" ");
    out_ += entry.line.key_text ? *entry.line.key_text : leaves[i].key_text;
    out_ += '=';
    value(*entry.item.as_value(), Place::inline_entry);
  }
  out_ += table.trailing_ ? *table.trailing_ : std::string(leaves.empty() ? "" : " ");
  out_ += '}';
}

}  // namespace configuration::toml::detail
