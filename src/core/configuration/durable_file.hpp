#pragma once
// Durable files: the only ways a managed file is read or changed.
//
// A managed file is never edited in place. A write goes to a fresh temporary
// file beside the target (".tmp" and six random letters or digits, created
// exclusively with mode 0600), is flushed to the storage device, renamed over
// the target, and then the directory itself is flushed:
//
//   create temp → write all → flush file → [check] → rename → flush directory
//
// Until the rename the target is untouched, and every failure before it
// deletes the temporary file. Readers therefore only ever see the old or the
// new content. Every file written this way has mode 0600 afterwards. A
// failure of the final directory flush is reported although the new content
// is in place; callers that care read the file back.
//
// Paths are absolute, with the file's directory as their parent. The durable
// write does not lock: callers serialise writers with the operation locks.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace configuration {

// The largest managed file read; the real ones are a few KiB.
inline constexpr std::size_t kReadLimit = 16 * 1024 * 1024;

// The whole file as UTF-8 text, exactly as stored; none when it does not
// exist. Content that is not UTF-8 is "配置文件访问失败（invalid data）". Only
// a regular file is read, never through a symbolic link ("filesystem loop …"),
// never a FIFO or device ("other error"), and never more than kReadLimit bytes
// ("file too large").
Result<std::optional<std::string>> read(const std::filesystem::path& path);

// Replaces the file durably with exactly these bytes.
Outcome atomic_write(const std::filesystem::path& path, std::string_view bytes);

// As atomic_write, but `check` runs after the new content is flushed and just
// before the rename; its error cancels the write (the target stays as it was)
// and is returned unchanged. Used for compare-and-swap writes.
Outcome atomic_write_when(const std::filesystem::path& path, std::string_view bytes,
                          const std::function<Outcome()>& check);

// Deletes the file and flushes its directory; an absent file counts as
// deleted (and the directory is left alone).
Outcome durable_remove(const std::filesystem::path& path);

// Flushes a directory's entries to the storage device.
Outcome sync_directory(const std::filesystem::path& directory);

}  // namespace configuration
