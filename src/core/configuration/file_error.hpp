#pragma once
// The one message into which every operating-system failure of the file
// primitives is turned: "配置文件访问失败（{kind}）". Only the kind's word goes
// into it — never a path, a number or a detail text. Error numbers are
// matched by name, so the words are the same on every platform.
#include <string>
#include <string_view>

namespace configuration {

inline constexpr std::string_view kNotADirectoryMessage = "配置目录不是普通目录";
inline constexpr std::string_view kNotARegularFileMessage = "配置路径不是普通文件";
inline constexpr std::string_view kNoParentMessage = "配置路径缺少目录";
inline constexpr std::string_view kLockBusyMessage = "另一个配置操作正在运行";

// Failures that carry no error number.
enum class FileFailure { invalid_data, write_zero, unexpected_eof, other };

// The kind word of an error number ("entity not found" …, "uncategorized error").
std::string_view error_kind_word(int error_number);
std::string_view error_kind_word(FileFailure failure);

// "配置文件访问失败（{}）" with the kind word.
std::string io_error(int error_number);
std::string io_error(FileFailure failure);

}  // namespace configuration
