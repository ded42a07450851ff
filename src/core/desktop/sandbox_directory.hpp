#pragma once
// The temporary directory of a sandbox Desktop: created fresh in the user's
// private runtime folder ($XDG_RUNTIME_DIR, when it is a 0700 directory of this
// user) or else in the system's temporary directory, and removed, with
// everything in it, when its owner is destroyed. Move-only; a moved-from owner
// removes nothing.
#include <filesystem>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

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
  SandboxDirectory(std::filesystem::path path, util::UniqueFd folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}
  void remove() noexcept;

  std::filesystem::path path_;
  util::UniqueFd folder_;  // held from creation on, so the removal takes this folder and no other
};

}  // namespace desktop
