#include "util/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace util {
namespace {

// Deeper trees are left standing rather than risking the descriptor limit.
constexpr int kMaxDepth = 64;

bool remove_at(int parent, const char* name, int depth);

// Removes everything inside the open folder `folder`, which stays open.
bool empty_folder(int folder, int depth) {
  // Names first, removal after: unlinking while reading may skip entries. The listing is closed
  // before going down, so each level holds one descriptor.
  std::vector<std::string> names;
  {
    const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
    if (!listing) {
      ::close(listing_fd);
      return false;
    }
    // The duplicate shares the read position with `folder`, which may have been read before.
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  bool ok = true;
  for (const std::string& name : names) ok = remove_at(folder, name.c_str(), depth + 1) && ok;
  return ok;
}

bool remove_at(int parent, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  if (depth >= kMaxDepth) return false;
  const UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // Replaced by something that is not a directory since the look-up.
    if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent, name, 0) == 0;
    return errno == ENOENT;
  }
  const bool emptied = empty_folder(folder.get(), depth);
  return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
}

// The folder holding `path`, opened, and the name `path` has in it; none for
// a path that names no entry of its own ("", ".", "..") or a holder that
// cannot be opened.
struct Named {
  UniqueFd parent;
  std::string name;
};
std::optional<Named> open_holder(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return std::nullopt;
  return Named{std::move(parent_fd), name.string()};
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) {
  const std::optional<Named> named = open_holder(path);
  return named && remove_at(named->parent.get(), named->name.c_str(), 0);
}

bool remove_held_folder(int parent, const char* name, int folder) {
  const bool emptied = empty_folder(folder, 0);
  // Only while the name still stands for the folder held, and then only if empty: something put in
  // its place meanwhile is not ours to remove.
  struct stat held {
  }, named{};
  if (::fstat(folder, &held) != 0 || ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return false;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && emptied;
}

bool remove_held_folder(const std::filesystem::path& path, int folder) {
  const std::optional<Named> named = open_holder(path);
  return named && remove_held_folder(named->parent.get(), named->name.c_str(), folder);
}

}  // namespace util
