#pragma once
// Locating a managed file. The directory must be a real directory (a symbolic
// link to one is refused) and the target, when it exists, a regular file (a
// symbolic link is refused). Every managed file's path comes from here within
// the same operation that reads, writes or removes it.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace configuration {

// The directory joined with the file name; the file need not exist.
// An absent directory gives "配置文件访问失败（entity not found）".
Result<std::filesystem::path> checked_path(const std::filesystem::path& directory,
                                           std::string_view file_name);

}  // namespace configuration
