#pragma once
#include <cstddef>
#include <string>

namespace util {

// `count` characters drawn uniformly from the 62 ASCII letters and digits,
// from the system's random source; used for temporary file and folder names.
std::string random_alphanumeric(std::size_t count);

}  // namespace util
