#pragma once
#include <string>
#include <string_view>

namespace util {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD (the
// usual "lossy" decoding of a tool's output or of a path shown as text).
std::string utf8_lossy(std::string_view bytes);

// Valid UTF-8 text without the Unicode white space (White_Space property) at
// either end.
std::string_view trim_white_space(std::string_view text);

// Whether the bytes are UTF-8 made of Unicode white space alone (empty
// included); an ill-formed sequence is not white space.
bool is_white_space_only(std::string_view bytes);

}  // namespace util
