#include "desktop/sandbox_directory.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "desktop/desktop.hpp"
#include "util/random_name.hpp"

namespace desktop {

namespace {
constexpr int kNameAttempts = 64;
}

Result<SandboxDirectory> SandboxDirectory::create() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(std::string(kSandboxDirFailedMessage));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path dir = base / ("plumaset-desktop-test-" + util::random_alphanumeric(6));
    // mkdir fails on an existing name, so the directory is ours alone.
    if (::mkdir(dir.c_str(), 0700) == 0) return SandboxDirectory(std::move(dir));
    if (errno != EEXIST) break;
  }
  return fail(std::string(kSandboxDirFailedMessage));
}

SandboxDirectory::SandboxDirectory(SandboxDirectory&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

SandboxDirectory& SandboxDirectory::operator=(SandboxDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

SandboxDirectory::~SandboxDirectory() { remove(); }

void SandboxDirectory::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  // remove_all does not follow symbolic links below the directory.
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace desktop
