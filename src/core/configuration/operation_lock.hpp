#pragma once
// Operation locks: an exclusive advisory lock (flock) on a lock file, taken
// without waiting. Owning the OperationLock means owning the lock; destroying
// it closes the file and releases the lock, on every way out of the holder.
// The lock belongs to the open file, so two handles on the same lock file
// conflict even inside one process: a holder never asks twice. The lock file
// is created empty on first use and never written, truncated or deleted.
//
// Lock order across the system: `desktop-operation.lock` in the data
// directory before `.plumaset-desktop.lock` in the Codex directory.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace configuration {

class OperationLock {
 public:
  OperationLock(OperationLock&&) noexcept = default;
  OperationLock& operator=(OperationLock&&) noexcept = default;

 private:
  friend Result<OperationLock> operation_lock(const std::filesystem::path& directory,
                                              std::string_view file_name);
  explicit OperationLock(util::UniqueFd fd) : fd_(std::move(fd)) {}

  util::UniqueFd fd_;
};

// The lock on `directory`/`file_name` (a checked path), or
// "另一个配置操作正在运行" at once when it is held elsewhere or cannot be taken.
Result<OperationLock> operation_lock(const std::filesystem::path& directory, std::string_view file_name);

}  // namespace configuration
