/*
 * Decodes and classifies UTF-8, taking sequence boundaries from utf8_sequence_at. utf8_lossy
 * copies each well-formed sequence and writes U+FFFD for each maximal ill-formed one.
 * trim_white_space and is_white_space_only decode code points with a local helper and test them
 * against the Unicode White_Space code points. trim_white_space works inward from both ends and
 * returns a view into its argument.
 */
#include "util/utf8_lossy.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Expects a well-formed sequence at `at`: is_white_space_only checks this first, and
// trim_white_space requires valid text. The length comes from the lead byte, and the mask keeps
// the lead's payload bits. For E3 80 80, 0xE3 & 0x0F = 3, and two 6-bit shifts then give U+3000.
std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length && at + k < text.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
  }
  return code;
}

bool is_white_space(std::uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    out.append(sequence.valid ? bytes.substr(at, sequence.length) : kReplacement);
    at += sequence.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_white_space_only(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    std::size_t length = 0;
    if (!sequence.valid || !is_white_space(decode_at(bytes, at, length))) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace util
