#include "desktop/sandbox_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "desktop/desktop.hpp"
#include "util/random_name.hpp"
#include "util/remove_tree.hpp"

namespace desktop {

namespace {
constexpr int kNameAttempts = 64;

// The user's own runtime folder when the session has one that is really
// private (a directory of this user that nobody else may enter); otherwise
// nothing. A shared temporary folder would let another account take the
// sandbox's name after it is gone and plant files there.
std::optional<std::filesystem::path> private_runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat info {};
  if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path base_folder(std::error_code& ec) {
  ec.clear();
  if (auto runtime = private_runtime_folder()) return *runtime;
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace

Result<SandboxDirectory> SandboxDirectory::create() {
  std::error_code ec;
  const std::filesystem::path base = base_folder(ec);
  if (ec) return fail(std::string(kSandboxDirFailedMessage));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path dir = base / ("plumaset-desktop-test-" + util::random_alphanumeric(6));
    // mkdir fails on an existing name, so the directory is ours alone.
    if (::mkdir(dir.c_str(), 0700) == 0) {
      util::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) {
        ::rmdir(dir.c_str());
        break;
      }
      return SandboxDirectory(std::move(dir), std::move(folder));
    }
    if (errno != EEXIST) break;
  }
  return fail(std::string(kSandboxDirFailedMessage));
}

SandboxDirectory::SandboxDirectory(SandboxDirectory&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::move(other.folder_)) {
  other.path_.clear();
}

SandboxDirectory& SandboxDirectory::operator=(SandboxDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    folder_ = std::move(other.folder_);
    other.path_.clear();
  }
  return *this;
}

SandboxDirectory::~SandboxDirectory() { remove(); }

void SandboxDirectory::remove() noexcept {
  if (path_.empty()) return;
  // Through the descriptor, never following a link; whatever stands at the name now, if not this
  // folder, stays.
  if (folder_) (void)util::remove_held_folder(path_, folder_.get());
  folder_.reset();
  path_.clear();
}

}  // namespace desktop
