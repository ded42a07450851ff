#pragma once
// The credential-helper path as it is written into a client's configuration:
// UTF-8 text, or the one message both clients give when it is not.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace configuration {

inline constexpr std::string_view kHelperNotUtf8Message = "凭据助手路径无法编码";

// The path's bytes as text; a path that is not valid UTF-8 is refused.
Result<std::string> helper_text(const std::filesystem::path& helper_path);

// The gateway base URL with every trailing "/" removed (an empty text stays empty).
std::string trim_trailing_slashes(std::string_view base_url);

}  // namespace configuration
