#pragma once
#include <cstddef>
#include <string_view>

namespace util {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// What starts at `at` (< bytes.size()): a well-formed sequence of `length`
// bytes, or (not `valid`) the maximal ill-formed prefix of `length` bytes
// there, the part a lossy decoding replaces with one U+FFFD.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

}  // namespace util
