#include "util/wipe.hpp"

#include <cstring>

namespace util {

void wipe(void* data, std::size_t size) {
  // Unlike a plain memset, never dropped as a store to memory about to die.
  ::explicit_bzero(data, size);
}

}  // namespace util
