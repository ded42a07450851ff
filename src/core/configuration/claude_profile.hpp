#pragma once
// The Claude Desktop profile: the file the user imports in Claude Desktop's
// settings for outside inference providers. It sends inference to the
// gateway with a bearer key that Claude Desktop gets by running this program
// as its credential helper (`--credential claude`).
//
// The text form is compact JSON with the members of every object in ascending
// byte order of their names; strings escape only the quotation mark, the
// backslash and control characters, so "/" and non-ASCII text appear as they
// are. Both functions are pure: equal arguments give equal results, and the
// text parses back to a value equal to the settings object, which is how an
// existing profile file is recognised as current.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace configuration {

inline constexpr std::string_view kClaudeProfileFileName = "Plumaset-Claude-3P.json";

// The profile object for this gateway (trailing "/" removed, no "/v1") and
// helper; "凭据助手路径无法编码" when the helper path is not UTF-8.
Result<nlohmann::json> claude_profile_settings(std::string_view gateway_base_url,
                                               const std::filesystem::path& helper_path);

// The profile as the text written to the file.
Result<std::string> claude_profile(std::string_view gateway_base_url,
                                   const std::filesystem::path& helper_path);

}  // namespace configuration
