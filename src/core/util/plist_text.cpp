// The older text property-list form (OpenStep):
//   dictionary  { key = value; ... }      every entry ends with ';'
//   array       ( value, value, ... )     a trailing ',' is allowed
//   data        < 0fbd 7a >               pairs of hex digits, spaces between pairs
//   string      "quoted" or 'quoted' with backslash escapes, or unquoted [A-Za-z0-9_$/:.-]+
//   comments    // to the end of the line, /* ... */
// The reader is strict: the whole input must be valid UTF-8 and hold exactly one
// value; octal escapes above 0177 (legacy NeXTSTEP characters) and unpaired
// UTF-16 surrogates are refused rather than guessed at.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/plist_read.hpp"
#include "util/utf8.hpp"

namespace util::plist {
namespace {

// Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 gives C3 A9 and 0x1F600 gives
// F0 9F 98 80. The only caller is unicode_escape, which passes no lone surrogate and nothing above
// 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Returns -1 for a non-digit, including the '\0' that peek returns past the end, so callers need
// no separate bounds check.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters allowed in an unquoted string; any other character ends the string.
bool unquoted_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '/' || c == ':' || c == '.' || c == '-';
}

// The same six characters that isspace accepts in the C locale, but without depending on the
// current locale.
bool space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Recursive-descent reader with pos_ as its only cursor. Each parse_* starts on the character it
// was chosen by and leaves pos_ just past what it consumed.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Blanks and comments may surround the single value, but anything else after it fails, so both
  // "a b" and "{} ()" are refused.
  std::optional<Value> document() {
    if (!skip_blank()) return std::nullopt;
    auto value = parse_value(0);
    if (!value || !skip_blank() || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this returns '\0', which matches no punctuation or string character and so makes
  // the pending check fail.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // Skips white space and comments; false on an unterminated block comment.
  bool skip_blank() {
    while (!at_end()) {
      const char c = peek();
      if (space_char(c)) {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        pos_ += 2;
        while (!at_end() && peek() != '\n' && peek() != '\r') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        const auto end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::optional<Value> parse_value(std::size_t depth) {
    // The top value is at depth 0, so a value inside 129 containers is refused. Dictionary keys
    // are read by parse_string directly and do not count toward kMaxValues.
    if (depth > kMaxDepth || at_end() || ++count_ > kMaxValues) return std::nullopt;
    switch (peek()) {
      case '{':
        return parse_dictionary(depth);
      case '(':
        return parse_array(depth);
      case '<':
        return parse_data();
      // A quote or an unquoted character starts a string. Any other character gives an empty
      // unquoted run, which fails.
      default: {
        auto text = parse_string();
        if (!text) return std::nullopt;
        return Value::string(std::move(*text));
      }
    }
  }

  // Every entry, including the last one, needs its ';', so "{a=b}" fails while "{a=b;}" is read.
  // Blanks and comments may appear between any two tokens.
  std::optional<Value> parse_dictionary(std::size_t depth) {
    ++pos_;  // '{'
    Value dictionary = Value::dictionary();
    for (;;) {
      if (!skip_blank() || at_end()) return std::nullopt;
      if (peek() == '}') {
        ++pos_;
        return dictionary;
      }
      auto key = parse_string();
      if (!key || !skip_blank() || peek() != '=') return std::nullopt;
      ++pos_;
      if (!skip_blank()) return std::nullopt;
      auto value = parse_value(depth + 1);
      if (!value || !skip_blank() || peek() != ';') return std::nullopt;
      ++pos_;
      // A repeated key is not refused here; it is simply passed to set again.
      dictionary.set(std::move(*key), std::move(*value));
    }
  }

  // A trailing ',' is allowed, so "(a,b,)" gives two items. "(,)" fails because parse_value finds
  // no value at the ',', and "(a b)" fails because 'b' is neither ',' nor ')'.
  std::optional<Value> parse_array(std::size_t depth) {
    ++pos_;  // '('
    std::vector<Value> items;
    for (;;) {
      if (!skip_blank() || at_end()) return std::nullopt;
      if (peek() == ')') {
        ++pos_;
        return Value::array(std::move(items));
      }
      auto item = parse_value(depth + 1);
      if (!item || !skip_blank()) return std::nullopt;
      items.push_back(std::move(*item));
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != ')') {
        return std::nullopt;
      }
    }
  }

  // Data is checked but not kept and becomes Value::other. Only pairs of hex digits with white
  // space between pairs are accepted, and no comments: "<0fbd 7a>" passes, while "<0f b>" fails
  // because 'b' has no second digit.
  std::optional<Value> parse_data() {
    ++pos_;  // '<'
    for (;;) {
      while (!at_end() && space_char(peek())) ++pos_;
      if (at_end()) return std::nullopt;
      if (peek() == '>') {
        ++pos_;
        return Value::other();
      }
      if (hex_digit(peek()) < 0 || hex_digit(peek(1)) < 0) return std::nullopt;
      pos_ += 2;
    }
  }

  // Unquoted text is taken as it stands, with no escapes. An empty run, as at '=' or ';', is not a
  // string.
  std::optional<std::string> parse_string() {
    const char c = peek();
    if (c == '"' || c == '\'') return parse_quoted(c);
    const std::size_t start = pos_;
    while (!at_end() && unquoted_char(peek())) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  // The other kind of quote may appear unescaped inside. Reaching the end first, even right after
  // a backslash, fails.
  std::optional<std::string> parse_quoted(char quote) {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return std::nullopt;
      const char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case 'U':
          if (!unicode_escape(out)) return std::nullopt;
          break;
        default:
          // At most three octal digits are read. Values above 0177 are refused: "\101" gives 'A'
          // and "\0" gives a NUL byte, but "\200" fails.
          if (e >= '0' && e <= '7') {
            unsigned code = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) {
              code = code * 8 + static_cast<unsigned>(text_[pos_++] - '0');
            }
            if (code > 0x7F) return std::nullopt;
            out.push_back(static_cast<char>(code));
          } else {
            // Any other escaped character stands for itself (quotes, backslash ...).
            out.push_back(e);
          }
      }
    }
  }

  // After "\U": four hex digits of a UTF-16 unit; a high surrogate must be
  // followed at once by "\U" and its low surrogate.
  bool unicode_escape(std::string& out) {
    auto unit = read_unit();
    if (!unit) return false;
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (peek() != '\\' || peek(1) != 'U') return false;
      pos_ += 2;
      auto low = read_unit();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      // Example: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // Exactly four hex digits are required; each is consumed only after it has been checked, so
  // "\U41" followed by a quote fails.
  std::optional<std::uint32_t> read_unit() {
    std::uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_digit(peek());
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return unit;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

// The mark is stripped after the size check. Because the whole input must be valid UTF-8, the
// unescaped bytes that parse_quoted copies are already valid UTF-8.
std::optional<Value> read_text(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) return std::nullopt;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!util::is_valid_utf8(bytes)) return std::nullopt;
  return TextReader(bytes).document();
}

}  // namespace util::plist
