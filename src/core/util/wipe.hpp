#pragma once
#include <cstddef>

namespace util {

// Overwrites memory that held key material.
void wipe(void* data, std::size_t size);

}  // namespace util
