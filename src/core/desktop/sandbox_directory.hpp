#pragma once
// The temporary directory of a sandbox Desktop: created fresh in the user's
// private runtime folder ($XDG_RUNTIME_DIR, when it is a 0700 directory of this
// user) or else in the system's temporary directory, and removed, with
// everything in it, when its owner is destroyed. Move-only; a moved-from owner
// removes nothing.
#include <filesystem>

#include "util/result.hpp"

namespace desktop {

class SandboxDirectory {
 public:
  // "plumaset-desktop-test-" and six random letters or digits, mode 0700.
  static Result<SandboxDirectory> create();

  SandboxDirectory(SandboxDirectory&& other) noexcept;
  SandboxDirectory& operator=(SandboxDirectory&& other) noexcept;
  SandboxDirectory(const SandboxDirectory&) = delete;
  SandboxDirectory& operator=(const SandboxDirectory&) = delete;
  ~SandboxDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SandboxDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace desktop
