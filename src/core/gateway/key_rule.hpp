#pragma once
#include <string_view>

#include "util/result.hpp"

namespace gateway {

inline constexpr std::string_view kInvalidKeyMessage = "请输入有效的 Gateway API Key";

// The key rule: 1 to 4,096 bytes, each printable ASCII other than space
// (0x21..0x7E). No trimming: the caller decides whether to trim first.
Outcome validate_key(std::string_view key);

}  // namespace gateway
