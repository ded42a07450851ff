#pragma once
// The kind of an operating-system failure in words ("entity not found",
// "permission denied" …), chosen by the error number's name so the words are
// the same on every platform; an unknown number is "uncategorized error".
#include <string_view>

namespace util {

std::string_view error_kind_word(int error_number);

}  // namespace util
