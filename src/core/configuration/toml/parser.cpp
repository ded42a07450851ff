// The TOML 1.0.0 reader. It builds the document tree while it checks every
// rule of the language, and hands each piece of text to the node it belongs
// to, so that the printer can give the input back byte for byte.
//
// A refusal unwinds the recursive descent with a private exception that never
// leaves this file: Document::parse turns it into its error value.
#include <string>
#include <vector>

#include "configuration/toml/document.hpp"
#include "configuration/toml/scalars.hpp"

namespace configuration::toml::detail {
namespace {

// Thrown by refuse and refuse_at with the byte offset of the fault; run catches it and turns the
// offset into a line and a column.
struct Refusal {
  std::size_t offset;
  const char* reason;
};

// Checked in parse_value: a value lying inside more than this many open arrays and inline tables
// is refused, which bounds the recursion.
constexpr std::size_t kMaxNesting = 256;  // arrays and inline tables inside each other

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Adds '+', '.' and ':' to the bare key characters, so that bare_value scans a number, date or
// time as one token.
bool is_value_char(unsigned char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Document, ParseError> run() {
    try {
      parse_document();
    } catch (const Refusal& refusal) {
      ParseError error;
      error.reason = refusal.reason;
      error.line = 1;
      std::size_t line_start = 0;
      for (std::size_t i = 0; i < refusal.offset && i < s_.size(); ++i) {
        if (s_[i] == '\n') {
          ++error.line;
          line_start = i + 1;
        }
      }
      // Columns count bytes, not characters, so a multi-byte UTF-8 character earlier on the line
      // moves the column by its byte length.
      error.column = refusal.offset - line_start + 1;
      return std::unexpected(std::move(error));
    }
    // Only reached when parse_document returned normally; the finished tree is moved out of the
    // parser.
    return std::move(doc_);
  }

 private:
  [[noreturn]] void refuse(const char* reason) const { throw Refusal{p_, reason}; }
  [[noreturn]] void refuse_at(std::size_t offset, const char* reason) const { throw Refusal{offset, reason}; }

  bool eof() const { return p_ >= s_.size(); }
  // -1 marks the end of the text; the cast keeps bytes of 0x80 and above positive, so they never
  // equal -1.
  int cur() const { return p_ < s_.size() ? static_cast<unsigned char>(s_[p_]) : -1; }
  int at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1; }
  std::string_view since(std::size_t start) const { return s_.substr(start, p_ - start); }

  // Only spaces and tabs; newlines are left for newline or line_end, so callers still see the line
  // structure.
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }

  // Consumes one newline; a carriage return counts only before a line feed.
  bool newline() {
    if (cur() == '\n') {
      ++p_;
      return true;
    }
    // A lone carriage return is not consumed: newline returns false and leaves it in place, where
    // it fails whatever the caller expects next.
    if (cur() == '\r' && at(p_ + 1) == '\n') {
      p_ += 2;
      return true;
    }
    return false;
  }

  // From '#' to the end of the line (the newline stays).
  void comment() {
    // Skips the '#'. The loop stops before a line feed or a CR LF pair, leaving the line end to
    // the caller, or at the end of the text.
    ++p_;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '\n') return;
      if (c == '\r') {
        if (at(p_ + 1) == '\n') return;
        refuse("carriage return without line feed in a comment");
      }
      // Tab is the only control character a comment may hold; DEL is refused along with 0x00 to
      // 0x1F.
      if ((c < 0x20 && c != '\t') || c == 0x7F) refuse("control character in a comment");
      ++p_;
    }
  }

  // Spaces, comments and newlines, as allowed between array items.
  void skip_ws_comments_newlines() {
    // Each round removes spaces, at most one comment and one newline, so any number of blank and
    // comment lines between array items is skipped.
    while (true) {
      skip_ws();
      if (cur() == '#') comment();
      if (!newline()) return;
    }
  }

  // A line end after a key line or a header: spaces, an optional comment, then a newline or the end.
  LineEnd line_end() {
    // Runs after line_suffix has taken the spaces and comment, so only a line feed, CR LF or the
    // end of the text may follow; the kind is stored so the printer repeats the same line end.
    if (cur() == '\n') {
      ++p_;
      return LineEnd::lf;
    }
    if (cur() == '\r' && at(p_ + 1) == '\n') {
      p_ += 2;
      return LineEnd::crlf;
    }
    if (eof()) return LineEnd::none;
    refuse("expected the end of the line");
  }

  // The spaces and comment closing a key line or header become that node's suffix decor; this is
  // empty when the line end follows at once.
  std::string_view line_suffix() {
    std::size_t start = p_;
    skip_ws();
    if (cur() == '#') comment();
    return since(start);
  }

  // Checks the whole input before parsing starts, so bad UTF-8 is reported at its first bad
  // sequence before any other error.
  void check_encoding() {
    for (std::size_t i = 0; i < s_.size();) {
      if (static_cast<unsigned char>(s_[i]) < 0x80) {
        ++i;
        continue;
      }
      std::size_t n = utf8_sequence_length(s_, i);
      if (n == 0) refuse_at(i, "invalid UTF-8");
      i += n;
    }
  }

  void parse_document() {
    check_encoding();
    // The size of the whole input, byte order mark included.
    doc_.parsed_size_ = s_.size();
    // The mark is skipped and only flagged, so the printer can write it back ahead of the
    // document's text.
    if (s_.starts_with("\xEF\xBB\xBF")) {
      doc_.bom_ = true;
      p_ = 3;
    }
    // Key lines before the first header go to the root; header() moves section_ later.
    section_ = &doc_.root_;
    // Blank lines, comment lines and the next line's indentation build up from prefix_start and
    // become the prefix decor of the next key line or header.
    std::size_t prefix_start = p_;
    while (true) {
      skip_ws();
      if (eof()) break;
      if (cur() == '#') {
        comment();
        // A comment on the last line with no line end closes the document and ends up in trailing_
        // below.
        if (eof()) break;
        // comment stopped before a line feed or CR LF, so this call consumes it.
        newline();
        continue;
      }
      if (newline()) continue;
      std::string_view prefix = since(prefix_start);
      if (cur() == '[') {
        header(prefix);
      } else {
        key_line(prefix);
      }
      prefix_start = p_;
    }
    // Blank lines and comments after the last key line or header are claimed by no node, so they
    // are kept here to print after everything else.
    doc_.trailing_.assign(since(prefix_start));
    // The usual line end is judged from the first newline only: a CR before the first line feed
    // makes new lines print as CR LF.
    std::size_t first = s_.find('\n');
    if (first != std::string_view::npos && first > 0 && s_[first - 1] == '\r')
      doc_.usual_eol_ = LineEnd::crlf;
  }

  // ------------------------------------------------------------------ keys

  std::string simple_key() {
    std::size_t start = p_;
    int c = cur();
    // Basic quoted key: the scan only looks for the closing quote, skipping the byte after each
    // backslash so an escaped quote does not end it. decode_basic then checks the escapes and
    // decodes them into the key.
    if (c == '"') {
      ++p_;
      while (true) {
        int d = cur();
        if (d == '"') break;
        if (d == -1 || d == '\n' || d == '\r') refuse("unterminated quoted key");
        p_ += d == '\\' ? 2 : 1;
      }
      std::string key;
      if (!decode_basic(s_.substr(start + 1, p_ - start - 1), false, &key))
        refuse_at(start, "invalid quoted key");
      ++p_;
      return key;
    }
    // Literal key: no escapes, taken as is between the quotes once check_literal accepts the body.
    if (c == '\'') {
      std::size_t end = s_.find('\'', p_ + 1);
      if (end == std::string_view::npos) refuse("unterminated quoted key");
      std::string_view body = s_.substr(p_ + 1, end - p_ - 1);
      if (!check_literal(body, false)) refuse("invalid quoted key");
      p_ = end + 1;
      return std::string(body);
    }
    while (p_ < s_.size() && is_bare_key_char(static_cast<unsigned char>(s_[p_]))) ++p_;
    if (p_ == start) refuse("expected a key");
    return std::string(since(start));
  }

  // A dotted key with the spaces around its parts; stops before what follows it.
  void key_path(std::vector<std::string>& keys) {
    // For a . "b.c" = 1 it leaves the keys a and b.c, with p_ on '='; the spaces before '=' are
    // consumed here.
    keys.clear();
    while (true) {
      skip_ws();
      keys.push_back(simple_key());
      skip_ws();
      if (cur() != '.') return;
      ++p_;
    }
  }

  // The table that holds the last part of a dotted key, made on the way where absent.
  Table* dotted_parent(Table* table, const std::vector<std::string>& keys, bool in_inline,
                       std::size_t key_at) {
    // Walks every key but the last; for a.b.c it ends at the table for b, making a and b when
    // missing.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      auto found = table->find(keys[i]);
      if (!found) {
        // Tables made here are inline table values marked inline_dotted inside braces, and dotted
        // Table entries outside them; only these kinds let a later dotted key extend them.
        if (in_inline) {
          Value value = Value::inline_table();
          value.table_->kind_ = Table::Kind::inline_dotted;
          table = table->append(keys[i], Item(std::move(value))).item.as_value()->as_inline_table();
        } else {
          table = table->append(keys[i], Item(Table(Table::Kind::dotted))).item.as_table();
        }
        continue;
      }
      Item& item = table->entries_[*found]->item;
      Table* next = in_inline ? item.as_table_like() : item.as_table();
      // So a.b = 1 after the header [a], or after a = {}, is refused here.
      if (!next || next->kind_ != (in_inline ? Table::Kind::inline_dotted : Table::Kind::dotted))
        refuse_at(key_at, "a dotted key cannot extend this key");
      table = next;
    }
    // Duplicates are found before the value is parsed, so the error points at the key's start.
    if (table->find(keys.back())) refuse_at(key_at, "duplicate key");
    return table;
  }

  // ------------------------------------------------------------------ lines

  void key_line(std::string_view prefix) {
    // key_text keeps the key as written, spaces before '=' included, for the printer.
    std::size_t key_start = p_;
    // keys_ is a member shared by key lines and headers, so its buffers are kept between lines.
    key_path(keys_);
    if (cur() != '=') refuse("expected '=' after a key");
    std::string_view key_text = since(key_start);
    ++p_;
    Table* table = dotted_parent(section_, keys_, false, key_start);
    std::string key = std::move(keys_.back());
    // The spaces after '=' become the value's prefix decor.
    Value value = decorated_value(0);
    value.decor_.suffix.emplace(line_suffix());
    LineEnd eol = line_end();
    // The entry is added only once its whole line, line end included, is accepted.
    Entry& entry = table->append(key, Item(std::move(value)));
    entry.line.prefix.emplace(prefix);
    entry.line.key_text.emplace(key_text);
    entry.line.eol = eol;
    // order_ counts key entries across the whole document, inline ones too, so the printer can
    // restore the input order of lines that dotted keys spread over several tables.
    entry.line.order = order_++;
  }

  void header(std::string_view prefix) {
    std::size_t start = p_;
    // "[[" opens an array-of-tables header; "[ [" is read as a plain header and then fails in
    // simple_key.
    bool array = at(p_ + 1) == '[';
    p_ += array ? 2 : 1;
    key_path(keys_);
    if (cur() != ']') refuse("expected ']' to close the table header");
    ++p_;
    if (array) {
      if (cur() != ']') refuse("expected ']]' to close the array header");
      ++p_;
    }
    // The header exactly as written, brackets included.
    std::string_view raw = since(start);
    std::string_view suffix = line_suffix();
    LineEnd eol = line_end();

    // Headers always resolve from the root, never from the current section.
    Table* table = &doc_.root_;
    // Missing intermediate keys become implicit tables, and any existing table is entered. An
    // array of tables is entered through its last element, so [[a]] then [a.b] puts b into the
    // latest a.
    for (std::size_t i = 0; i + 1 < keys_.size(); ++i) {
      auto found = table->find(keys_[i]);
      if (!found) {
        table = table->append(keys_[i], Item(Table(Table::Kind::implicit))).item.as_table();
        continue;
      }
      Item& item = table->entries_[*found]->item;
      if (Table* next = item.as_table()) {
        table = next;
      } else if (ArrayOfTables* tables = item.as_array_of_tables()) {
        table = tables->tables_.back().get();
      } else {
        // For example a key holding a value or an inline table.
        refuse_at(start, "a table header goes through a key that is not a table");
      }
    }
    const std::string& last = keys_.back();
    auto found = table->find(last);
    Table* target;
    if (array) {
      ArrayOfTables* tables;
      if (!found) {
        tables = table->append(last, Item(ArrayOfTables())).item.as_array_of_tables();
      } else {
        tables = table->entries_[*found]->item.as_array_of_tables();
        if (!tables) refuse_at(start, "an array of tables cannot extend this key");
      }
      // Each [[x]] header adds one element to x's array, making the array on first use.
      tables->tables_.emplace_back(Table(Table::Kind::header));
      target = tables->tables_.back().get();
    } else if (!found) {
      target = table->append(last, Item(Table(Table::Kind::header))).item.as_table();
    } else {
      target = table->entries_[*found]->item.as_table();
      if (!target || target->kind_ != Table::Kind::implicit) refuse_at(start, "the table is already defined");
      target->kind_ = Table::Kind::header;
    }
    target->decor_.prefix.emplace(prefix);
    target->decor_.suffix.emplace(suffix);
    target->header_raw_.emplace(raw);
    target->header_eol_ = eol;
    // Header tables get positions 1, 2, 3 and so on in header order; the printer places tables by
    // these.
    target->position_ = ++position_;
    // Key lines up to the next header go into this table.
    section_ = target;
  }

  // ------------------------------------------------------------------ values

  // Spaces, then a value; the spaces become the value's decor before it.
  Value decorated_value(std::size_t depth) {
    std::size_t start = p_;
    skip_ws();
    std::size_t value_start = p_;
    Value value = parse_value(depth);
    value.decor_.prefix.emplace(s_.substr(start, value_start - start));
    return value;
  }

  Value parse_value(std::size_t depth) {
    // Top-level values start at 0, and array and inline_table pass depth + 1 to their items, so a
    // value inside 257 nested arrays is refused.
    if (depth > kMaxNesting) refuse("values nested too deeply");
    switch (cur()) {
      case '"':
        return basic_string();
      case '\'':
        return literal_string();
      case '[':
        return array(depth + 1);
      case '{':
        return inline_table(depth + 1);
      // refuse does not return, so there is no fall-through.
      case -1:
        refuse("expected a value");
      default:
        return bare_value();
    }
  }

  // Past a closing run of quotes: up to two of them belong to a multi-line string.
  std::size_t close_multiline(char quote) {
    // Called on a run of at least three quotes. The first n - 3 quotes are content, so a closing
    // run of four leaves one quote in the string; six or more are refused.
    std::size_t n = 0;
    while (at(p_ + n) == quote) ++n;
    if (n > 5) refuse("too many quotes at the end of a multi-line string");
    std::size_t content_end = p_ + n - 3;
    p_ += n;
    return content_end;
  }

  Value basic_string() {
    std::size_t start = p_;
    // "" is an empty single-line string, since a multi-line one needs a third quote.
    bool multiline = at(p_ + 1) == '"' && at(p_ + 2) == '"';
    std::string_view body;
    if (multiline) {
      p_ += 3;
      while (true) {
        int c = cur();
        if (c == -1) refuse_at(start, "unterminated multi-line string");
        if (c == '\\') {
          // An escape skips its next byte, so an escaped quote never counts toward the closing
          // run.
          p_ += 2;
        } else if (c == '"' && at(p_ + 1) == '"' && at(p_ + 2) == '"') {
          std::size_t content_end = close_multiline('"');
          body = s_.substr(start + 3, content_end - start - 3);
          break;
        } else {
          ++p_;
        }
      }
    } else {
      ++p_;
      while (true) {
        int c = cur();
        if (c == '"') break;
        // Only the end of the text or a line feed ends the scan early; every other byte goes to
        // decode_basic below.
        if (c == -1 || c == '\n') refuse_at(start, "unterminated string");
        p_ += c == '\\' ? 2 : 1;
      }
      body = s_.substr(start + 1, p_ - start - 1);
      ++p_;
    }
    if (p_ > s_.size()) refuse_at(start, "unterminated string");
    // With a null output decode_basic only checks. The value keeps its source text, quotes and
    // escapes included, so it prints back unchanged.
    if (!decode_basic(body, multiline, nullptr)) refuse_at(start, "invalid escape or character in a string");
    return Value(Value::Type::string, std::string(since(start)));
  }

  Value literal_string() {
    std::size_t start = p_;
    bool multiline = at(p_ + 1) == '\'' && at(p_ + 2) == '\'';
    std::string_view body;
    if (multiline) {
      // Without escapes, the first run of three quotes closes the string; close_multiline then
      // gives up to two more quotes to the content.
      std::size_t end = s_.find("'''", p_ + 3);
      if (end == std::string_view::npos) refuse_at(start, "unterminated multi-line string");
      p_ = end;
      std::size_t content_end = close_multiline('\'');
      body = s_.substr(start + 3, content_end - start - 3);
    } else {
      std::size_t end = s_.find('\'', p_ + 1);
      if (end == std::string_view::npos) refuse_at(start, "unterminated string");
      body = s_.substr(p_ + 1, end - p_ - 1);
      // find does not stop at line ends, so a quote found on a later line means this string was
      // never closed.
      if (body.find('\n') != std::string_view::npos) refuse_at(start, "unterminated string");
      p_ = end + 1;
    }
    if (!check_literal(body, multiline)) refuse_at(start, "control character in a string");
    return Value(Value::Type::string, std::string(since(start)));
  }

  Value bare_value() {
    std::size_t start = p_;
    while (p_ < s_.size() && is_value_char(static_cast<unsigned char>(s_[p_]))) ++p_;
    if (p_ == start) refuse("expected a value");
    std::string_view token = since(start);
    // A date and a time may be separated by one space.
    if (token.size() == 10 && token[4] == '-' && token[7] == '-' && cur() == ' ' && is_digit(at(p_ + 1)) &&
        is_digit(at(p_ + 2)) && at(p_ + 3) == ':') {
      ++p_;
      while (p_ < s_.size() && is_value_char(static_cast<unsigned char>(s_[p_]))) ++p_;
      token = since(start);
    }
    Value::Type type;
    // The type is picked by shape and then checked by the matching parse_* function. "07:32:00" or
    // "1979-05-27" is a date or time. inf, nan, or a token with '.', 'e' or 'E' after an optional
    // sign is a float, except after "0x", where e and E are digits. Anything else must pass
    // parse_integer, so "abc" is refused there.
    if (token == "true" || token == "false") {
      type = Value::Type::boolean;
    } else if ((token.size() >= 3 && token[2] == ':') ||
               (token.size() >= 5 && is_digit(token[0]) && is_digit(token[1]) && is_digit(token[2]) &&
                is_digit(token[3]) && token[4] == '-')) {
      if (!parse_datetime(token)) refuse_at(start, "invalid date or time");
      type = Value::Type::datetime;
    } else if (std::string_view body = token.substr(token[0] == '+' || token[0] == '-' ? 1 : 0);
               body == "inf" || body == "nan" ||
               (!body.starts_with("0x") && body.find_first_of(".eE") != std::string_view::npos)) {
      if (!parse_float(token)) refuse_at(start, "invalid float");
      type = Value::Type::floating;
    } else {
      if (!parse_integer(token)) refuse_at(start, "invalid integer or value");
      type = Value::Type::integer;
    }
    // The token text is kept exactly as written.
    return Value(type, std::string(token));
  }

  // For "[1, 2 ,]", item 1 gets prefix "" and suffix "", item 2 prefix " " and suffix " ", and
  // trailing_ is "" with trailing_comma_ set. The printer's commas then give the input back.
  Value array(std::size_t depth) {
    Value value = Value::array();
    Array& array = *value.array_;
    ++p_;
    while (true) {
      std::size_t start = p_;
      skip_ws_comments_newlines();
      if (cur() == ']') {
        array.trailing_.emplace(since(start));
        // An empty array "[ ]" keeps " " as trailing_ and has no trailing comma.
        array.trailing_comma_ = !array.items_.empty();
        ++p_;
        return value;
      }
      std::size_t item_start = p_;
      Value item = parse_value(depth);
      item.decor_.prefix.emplace(s_.substr(start, item_start - start));
      std::size_t after = p_;
      skip_ws_comments_newlines();
      if (cur() == ',') {
        item.decor_.suffix.emplace(since(after));
        array.items_.push_back(std::move(item));
        ++p_;
        continue;
      }
      // With no comma after the last item, the gap before ']' goes to trailing_ and the item's
      // suffix is set empty.
      if (cur() == ']') {
        item.decor_.suffix.emplace();
        array.items_.push_back(std::move(item));
        array.trailing_.emplace(since(after));
        ++p_;
        return value;
      }
      refuse("expected ',' or ']' in an array");
    }
  }

  Value inline_table(std::size_t depth) {
    Value value = Value::inline_table();
    Table& table = *value.table_;
    ++p_;
    std::size_t start = p_;
    // Only spaces and tabs are skipped inside braces, so a line break there fails the next key or
    // separator check.
    skip_ws();
    if (cur() == '}') {
      table.trailing_.emplace(since(start));
      ++p_;
      return value;
    }
    std::vector<std::string> keys;
    while (true) {
      // The spaces after '{' or after a comma.
      std::string_view prefix = since(start);
      std::size_t key_start = p_;
      key_path(keys);
      if (cur() != '=') refuse("expected '=' after a key");
      std::string_view key_text = since(key_start);
      ++p_;
      Table* parent = dotted_parent(&table, keys, true, key_start);
      // depth already counts this inline table, so its values are checked one level deeper.
      Value item = decorated_value(depth);
      std::size_t after = p_;
      skip_ws();
      bool last = cur() == '}';
      if (!last && cur() != ',') refuse("expected ',' or '}' in an inline table");
      // The spaces before '}' go to the table's trailing_, and those before a comma go to the
      // value's suffix.
      if (last) {
        item.decor_.suffix.emplace();
        table.trailing_.emplace(since(after));
      } else {
        item.decor_.suffix.emplace(since(after));
      }
      Entry& entry = parent->append(keys.back(), Item(std::move(item)));
      entry.line.prefix.emplace(prefix);
      entry.line.key_text.emplace(key_text);
      // Inline entries have no line end of their own.
      entry.line.eol = LineEnd::none;
      entry.line.order = order_++;
      ++p_;
      if (last) return value;
      start = p_;
      skip_ws();
      if (cur() == '}') refuse("trailing comma in an inline table");
    }
  }

  // The text being parsed; p_ and every offset index into it.
  std::string_view s_;
  std::size_t p_ = 0;
  Document doc_;
  // The table that key lines go into: the root, then the table of the latest header.
  Table* section_ = nullptr;
  std::uint64_t order_ = 0;
  std::int64_t position_ = 0;
  std::vector<std::string> keys_;
};

}  // namespace configuration::toml::detail

namespace configuration::toml {

// Each call builds a fresh Parser, so nothing carries over between parses.
std::expected<Document, ParseError> Document::parse(std::string_view text) {
  return detail::Parser(text).run();
}

}  // namespace configuration::toml
