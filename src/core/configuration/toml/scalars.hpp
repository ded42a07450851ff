#pragma once
// The lexical rules of TOML scalars and keys: one function decides both
// whether a representation is valid and what it means, so the parser and the
// accessors of a parsed value can never disagree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/toml/document.hpp"

namespace configuration::toml::detail {

inline bool is_bare_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The body of a basic string (between its delimiters). Multi-line bodies may hold
// newlines and line-ending backslashes, and lose a newline right at their start.
// Returns false for a bad escape or a control character; `out` may be null.
bool decode_basic(std::string_view body, bool multiline, std::string* out);
// The body of a literal string: no control character but tab (and newlines when multi-line).
bool check_literal(std::string_view body, bool multiline);

// The contents of a string representation as written (delimiters included); the
// representation must be valid.
std::string decode_string(std::string_view repr);

std::optional<std::int64_t> parse_integer(std::string_view token);
std::optional<double> parse_float(std::string_view token);
std::optional<Datetime> parse_datetime(std::string_view token);

// Default forms of new scalars and keys.
std::string quote_basic(std::string_view contents);
std::string format_key(std::string_view key);
std::string format_float(double number);

// Length of a valid UTF-8 sequence starting at `s[i]`, or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

}  // namespace configuration::toml::detail
