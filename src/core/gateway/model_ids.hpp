#pragma once
#include <string_view>

namespace gateway {

// The gateway's automatic model; Codex uses this id as it is.
inline constexpr std::string_view kGatewayAutoModel = "plumaset/auto";
// Claude Desktop's id for the automatic model.
inline constexpr std::string_view kClaudeAutoModel = "plumaset/claude-auto";
// The gateway may list an explicit model under this prefix.
inline constexpr std::string_view kGatewayModelPrefix = "plumaset/";

}  // namespace gateway
