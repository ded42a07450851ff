/*
 * Checks UTF-8 well-formedness one sequence at a time. utf8_sequence_at sorts the sequence at an
 * offset by its lead byte and by the allowed range of each following byte. is_valid_utf8 walks the
 * text by the lengths it returns and stops at the first ill-formed sequence.
 */
#include "util/utf8.hpp"

namespace util {

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char low = 0x80;  // bounds of the second byte (rules out overlongs, surrogates, > U+10FFFF)
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const bool in_range = at + k < bytes.size() && byte(at + k) >= (k == 1 ? low : 0x80) &&
                          byte(at + k) <= (k == 1 ? high : 0xBF);
    // The returned length counts the lead and every good continuation before the bad byte, so E2
    // 82 41 gives {2, false} and 41 is read next; a sequence cut off by the end of the text fails
    // the same way.
    if (!in_range) return {k, false};
  }
  return {need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace util
