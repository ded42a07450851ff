#pragma once
// Messages with values in them are written as patterns: "{}" marks where a
// value goes.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace util {

// The pattern with each "{}" replaced by the next value, in order; a "{}"
// beyond the last value stays as it is.
inline std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at, 2) == "{}" && value != values.end()) {
      out += *value++;
      at += 2;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

}  // namespace util
