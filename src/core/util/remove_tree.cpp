#include "util/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace util {
namespace {

// A walk holds at most this many folder descriptors, whatever the depth: the descriptor limit is
// often 1024, and the process holding it has descriptors of its own. Going deeper closes the held
// level nearest the root; coming back up to it opens it again by name.
constexpr std::size_t kHeldLevels = 64;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

#ifdef PLUMASET_TEST_SEAMS
std::function<void()>& before_reopen() {
  static std::function<void()> hook;
  return hook;
}
#endif

// The names in the open folder `folder`, which stays open; none when it cannot be read.
std::optional<std::vector<std::string>> list_names(int folder) {
  const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return std::nullopt;
  }
  // The duplicate shares the read position with `folder`, which may have been read before.
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

enum class Found { gone, stays, folder };

// Removes `name` in `parent` unless it is a folder, which is opened into `folder` instead (never
// through a link).
Found remove_or_open(int parent, const char* name, UniqueFd& folder) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Found::gone : Found::stays;
  if (!S_ISDIR(st.st_mode))
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? Found::gone : Found::stays;
  folder.reset(::openat(parent, name, kOpenFolder));
  if (folder) return Found::folder;
  // Replaced by something that is not a directory since the look-up.
  if (errno == ENOTDIR || errno == ELOOP)
    return ::unlinkat(parent, name, 0) == 0 ? Found::gone : Found::stays;
  return errno == ENOENT ? Found::gone : Found::stays;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One folder of the walk: its names, listed when it was opened and before anything in it was
// removed, and the ones still to go.
struct Level {
  std::string name;         // in the level above
  struct stat identity {};  // as first opened; a re-opened name must still stand for this folder
  UniqueFd fd;              // closed while deeper levels use the budget
  std::vector<std::string> names;
  std::size_t next = 0;
  bool ok = true;  // nothing that was to go has stayed
};

// Removes the given names of the open folder `root` (held by the caller) with everything below them,
// depth first. The levels below are a stack on the heap, not calls, so any depth can go.
class Walk {
 public:
  Walk(int root, std::vector<std::string> names) : root_(root) {
    levels_.emplace_back();
    levels_.front().names = std::move(names);
  }

  bool run() {
    while (true) {
      Level& top = levels_.back();
      if (top.next == top.names.size()) {
        if (levels_.size() == 1) return top.ok;
        climb();
        continue;
      }
      const std::string name = top.names[top.next++];
      UniqueFd folder;
      switch (remove_or_open(fd_of(levels_.size() - 1), name.c_str(), folder)) {
        case Found::gone:
          break;
        case Found::stays:
          top.ok = false;
          break;
        case Found::folder:
          descend(name, std::move(folder));
          break;
      }
    }
  }

 private:
  // Descriptors are held for levels_[0] (the root) and levels_[first_held_] to the deepest level;
  // the levels in between are closed.
  int fd_of(std::size_t level) const { return level == 0 ? root_ : levels_[level].fd.get(); }
  bool held(std::size_t level) const { return level == 0 || level >= first_held_; }

  void descend(const std::string& name, UniqueFd folder) {
    Level below;
    below.name = name;
    std::optional<std::vector<std::string>> names;
    if (::fstat(folder.get(), &below.identity) != 0 || !(names = list_names(folder.get()))) {
      // What cannot be told apart or read is not gone; the removal of its name is still tried.
      below.ok = false;
    } else {
      below.names = std::move(*names);
    }
    below.fd = std::move(folder);
    levels_.push_back(std::move(below));
    while (levels_.size() - first_held_ + 1 > kHeldLevels) levels_[first_held_++].fd.reset();
  }

  // The deepest level is empty as far as it goes: it is closed and its name removed in the level
  // above, which is opened again first if it was closed.
  void climb() {
    const Level done = std::move(levels_.back());
    levels_.pop_back();
    const std::size_t top = levels_.size() - 1;
    if (!held(top) && !reopen(top)) return;
    const bool removed = ::unlinkat(fd_of(top), done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    levels_[top].ok = removed && done.ok && levels_[top].ok;
  }

  // Opens the levels from the root down to `top` again, one name at a time relative to the one
  // above, keeping the deepest ones up to the budget: the next climbs use those without opening
  // anything, so a tree D levels deep costs about D * D / (2 * kHeldLevels) openings, not a walk
  // per level. A name that no longer stands for the folder first opened there is never followed: that
  // level and those below it stay, and the walk goes on in the level above.
  bool reopen(std::size_t top) {
#ifdef PLUMASET_TEST_SEAMS
    if (before_reopen()) before_reopen()();
#endif
    const std::size_t keep_from = top + 2 > kHeldLevels ? top + 2 - kHeldLevels : 1;
    for (std::size_t level = 1; level <= top; ++level) {
      UniqueFd fd(::openat(fd_of(level - 1), levels_[level].name.c_str(), kOpenFolder));
      struct stat now {};
      if (!fd || ::fstat(fd.get(), &now) != 0 || !same_file(now, levels_[level].identity)) {
        levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(level), levels_.end());
        levels_[level - 1].ok = false;
        first_held_ = std::max<std::size_t>(1, std::min(keep_from, level - 1));
        return false;
      }
      levels_[level].fd = std::move(fd);
      if (level - 1 >= 1 && level - 1 < keep_from) levels_[level - 1].fd.reset();
    }
    first_held_ = keep_from;
    return true;
  }

  int root_;
  std::vector<Level> levels_;
  std::size_t first_held_ = 1;
};

// Removes everything inside the open folder `folder`, which stays open.
bool empty_folder(int folder) {
  std::optional<std::vector<std::string>> names = list_names(folder);
  return names && Walk(folder, std::move(*names)).run();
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

#ifdef PLUMASET_TEST_SEAMS
namespace remove_tree_seam {
void set_before_reopen(std::function<void()> hook) { before_reopen() = std::move(hook); }
void reset() { before_reopen() = nullptr; }
}  // namespace remove_tree_seam
#endif

bool remove_tree(const std::filesystem::path& path) {
  const std::optional<Named> named = open_holder(path);
  return named && Walk(named->parent.get(), {named->name}).run();
}

bool remove_held_folder(int parent, const char* name, int folder) {
  const bool emptied = empty_folder(folder);
  // Only while the name still stands for the folder held, and then only if empty: something put in
  // its place meanwhile is not ours to remove.
  struct stat held {
  }, named{};
  if (::fstat(folder, &held) != 0 || ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(named, held))
    return false;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && emptied;
}

bool remove_held_folder(const std::filesystem::path& path, int folder) {
  const std::optional<Named> named = open_holder(path);
  return named && remove_held_folder(named->parent.get(), named->name.c_str(), folder);
}

}  // namespace util
