#pragma once
#include <cstdint>

namespace support {

// A TCP port on 127.0.0.1 that nothing listens on (it was bound and released), so connecting to
// it is refused at once.
std::uint16_t dead_port();

}  // namespace support
