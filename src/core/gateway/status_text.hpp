#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace gateway {

// A message pattern with its "{}" filled by an HTTP status number.
inline std::string with_status(std::string_view pattern, std::uint16_t status) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != out.npos) out.replace(at, 2, std::to_string(status));
  return out;
}

}  // namespace gateway
