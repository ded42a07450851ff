#include "self_update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/crash_point.hpp"
#include "util/random_name.hpp"
#include "util/remove_tree.hpp"
#include "util/unique_fd.hpp"

namespace self_update {

StagedBundle::StagedBundle(StagedBundle&& other) noexcept
    : folder_(std::move(other.folder_)),
      bundle_(std::move(other.bundle_)),
      lock_(std::move(other.lock_)),
      kept_(other.kept_) {
  other.folder_.clear();
  other.kept_ = true;
}

StagedBundle::~StagedBundle() {
  if (kept_ || folder_.empty() || !lock_) return;
  // Through the descriptor held since the folder was made: whatever stands at its name now stays.
  (void)util::remove_held_folder(folder_, lock_.get());
}

namespace {

using util::UniqueFd;

constexpr std::string_view kStagingPrefix = ".plumaset-update-";
constexpr std::size_t kStagingNameLength = 6;

// Room for the tar headers beside the file content when bounding the
// decompressed stream.
constexpr std::uint64_t kHeaderAllowance = 64ull << 20;
constexpr std::size_t kMaxDepth = 256;
constexpr mode_t kPermissionBits = 0777;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::string why(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable";
}

// A path of the archive as its components, with empty and "." components
// dropped; none when it is absolute or climbs with "..".
std::optional<std::vector<std::string>> components_of(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (out.size() > kMaxDepth) return std::nullopt;
  return out;
}

// A link target stays inside the bundle when, after its leading "..", it
// never climbs again, and those leading ".." do not climb above the bundle's
// folder from `depth` (the link's folder below the bundle's folder). The
// climb goes through real folders only, since no entry is written through a
// link, so the place it reaches is inside the bundle, and every link followed
// after it is held to the same rule.
bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t climbs = 0;
  bool descended = false;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return climbs <= depth;
}

class Unpacker {
 public:
  Unpacker(int root, std::uint64_t max_bytes) : root_(root), remaining_(max_bytes) {}

  Outcome entry(archive* a, archive_entry* e);
  const std::string& top() const { return top_; }
  bool saw_top() const { return !top_.empty(); }

 private:
  // Opens the folder `parts[0..count)` below the root, never through a link;
  // creates missing folders when `create` is set.
  Result<UniqueFd> open_folder(const std::vector<std::string>& parts, std::size_t count, bool create);
  Outcome check_top(const std::vector<std::string>& parts);
  Outcome write_file(archive* a, int folder, const std::string& name, mode_t mode);
  Outcome make_folder(int folder, const std::string& name, mode_t mode);
  Outcome make_hard_link(int folder, const std::string& name, const char* target);

  int root_;
  std::uint64_t remaining_;
  std::string top_;
};

Outcome Unpacker::check_top(const std::vector<std::string>& parts) {
  const std::string& first = parts.front();
  if (top_.empty()) {
    if (first.size() <= 4 || !first.ends_with(".app"))
      return fail("the top-level folder is not a .app folder");
    top_ = first;
  } else if (first != top_) {
    return fail("more than one top-level entry");
  }
  return {};
}

Result<UniqueFd> Unpacker::open_folder(const std::vector<std::string>& parts, std::size_t count,
                                       bool create) {
  UniqueFd current(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail(errno_text("staging folder"));
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.get(), name, kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) return fail(errno_text("folder"));
      next = ::openat(current.get(), name, kFlags);
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fail("an entry lies below a link or a file");
      return fail(errno_text("folder"));
    }
    current.reset(next);
  }
  return current;
}

Outcome Unpacker::write_file(archive* a, int folder, const std::string& name, mode_t mode) {
  UniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(errno == EEXIST ? "an entry is given twice" : errno_text("file"));
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) return fail(std::string("archive data: ") + why(a));
    const auto count = static_cast<std::uint64_t>(n);
    if (count > remaining_) return fail("the unpacked content exceeds the size cap");
    remaining_ -= count;
    for (const char* p = buffer.data(); p < buffer.data() + n;) {
      const ssize_t written = ::write(out.get(), p, static_cast<std::size_t>(buffer.data() + n - p));
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text("writing"));
      }
      p += written;
    }
  }
  if (::fchmod(out.get(), mode & kPermissionBits) != 0) return fail(errno_text("file mode"));
  if (::fsync(out.get()) != 0) return fail(errno_text("syncing"));
  CRASH_POINT("update.file_unpacked");
  return {};
}

Outcome Unpacker::make_folder(int folder, const std::string& name, mode_t mode) {
  if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("folder"));
  UniqueFd made(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return fail("a folder entry names an earlier entry that is not a folder");
  // The owner keeps full rights, so the staging folder can always be removed.
  if (::fchmod(made.get(), (mode & kPermissionBits) | S_IRWXU) != 0) return fail(errno_text("folder mode"));
  return {};
}

Outcome Unpacker::make_hard_link(int folder, const std::string& name, const char* target) {
  const auto parts = components_of(target);
  if (!parts || parts->size() < 2) return fail("a hard link leaves the bundle");
  TRYV(check_top(*parts));
  const UniqueFd target_folder = TRY(open_folder(*parts, parts->size() - 1, false));
  struct stat st {};
  if (::fstatat(target_folder.get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return fail("a hard link does not name an earlier file of the bundle");
  if (::linkat(target_folder.get(), parts->back().c_str(), folder, name.c_str(), 0) != 0)
    return fail(errno == EEXIST ? "an entry is given twice" : errno_text("hard link"));
  return {};
}

Outcome Unpacker::entry(archive* a, archive_entry* e) {
  const char* raw_path = archive_entry_pathname(e);
  if (raw_path == nullptr) return fail("an entry has no name");
  const auto parts = components_of(raw_path);
  if (!parts) return fail("an entry has an absolute path or climbs with ..");
  const mode_t type = archive_entry_filetype(e);
  const char* hard_target = archive_entry_hardlink(e);
  const bool has_data = archive_entry_size_is_set(e) && archive_entry_size(e) > 0;

  if (parts->empty()) {
    // The archive's own root ("./"), as `tar -C folder .` writes it.
    if (type != AE_IFDIR || hard_target != nullptr) return fail("the archive's root is not a folder");
    return {};
  }
  TRYV(check_top(*parts));
  if (hard_target == nullptr && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
    return fail("device files, FIFOs and sockets are refused");
  if (parts->size() == 1 && (type != AE_IFDIR || hard_target != nullptr))
    return fail("the top-level entry is not a folder");
  if (hard_target == nullptr && type == AE_IFREG) {
    if (has_data && static_cast<std::uint64_t>(archive_entry_size(e)) > remaining_)
      return fail("the unpacked content exceeds the size cap");
  } else if (has_data) {
    return fail("an entry that is not a file carries content");
  }

  const UniqueFd folder = TRY(open_folder(*parts, parts->size() - 1, true));
  const std::string& name = parts->back();
  const mode_t mode = archive_entry_perm(e);
  if (hard_target != nullptr) return make_hard_link(folder.get(), name, hard_target);
  switch (type) {
    case AE_IFDIR:
      return make_folder(folder.get(), name, mode);
    case AE_IFREG:
      return write_file(a, folder.get(), name, mode);
    default: {
      const char* target = archive_entry_symlink(e);
      // parts: the top folder, the folders below it, the link's name.
      if (target == nullptr || !link_target_stays_inside(target, parts->size() - 2))
        return fail("a link leaves the bundle");
      if (::symlinkat(target, folder.get(), name.c_str()) != 0)
        return fail(errno == EEXIST ? "an entry is given twice" : errno_text("link"));
      return {};
    }
  }
}

// Syncs every folder below `folder` (files were synced as they were written).
Outcome sync_folders(int folder, std::size_t depth) {
  if (depth > kMaxDepth + 1) return fail("folders nested too deep");
  const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return fail(errno_text("listing"));
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return fail(errno_text("listing"));
  }
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == ".." || item->d_type != DT_DIR) continue;
    UniqueFd child(::openat(folder, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return fail(errno_text("listing"));
    TRYV(sync_folders(child.get(), depth + 1));
  }
  if (::fsync(folder) != 0) return fail(errno_text("syncing a folder"));
  return {};
}

Outcome check_executable(int root, const std::string& top, std::string_view executable_name) {
  if (executable_name.empty() || executable_name.find('/') != std::string_view::npos ||
      executable_name == "." || executable_name == "..")
    return fail("the executable name is not a file name");
  UniqueFd current(::openat(root, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (const char* name : {"Contents", "MacOS"}) {
    if (!current) break;
    current.reset(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st {};
  if (!current ||
      ::fstatat(current.get(), std::string(executable_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("the bundle lacks its executable at Contents/MacOS/" + std::string(executable_name));
  return {};
}

// Opens a staging folder just made and takes its lock. Empty when the
// folder was taken by the leftover removal of another process in the moment
// between its creation and the lock (it is gone or going; take another name).
Result<UniqueFd> claim_staging(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return UniqueFd();
    return fail(errno_text("staging folder"));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return UniqueFd();
    return fail(errno_text("locking the staging folder"));
  }
  struct stat held {
  }, named{};
  if (::fstat(fd.get(), &held) != 0) return fail(errno_text("staging folder"));
  if (::lstat(folder.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return UniqueFd();
  return fd;
}

// Whether the leftover held open as `folder` keeps under previous/ nothing but the previous version
// of `bundle_name`. A second copy of the tool beside this one backs its own previous version up
// there, and when its swap stopped half-way that is the only copy the user has of it.
bool holds_no_other_previous(int folder, const std::string& bundle_name) {
  UniqueFd previous(::openat(folder, "previous", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!previous) return errno == ENOENT;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(previous.get()), ::closedir);
  if (!listing) return false;
  (void)previous.release();  // closed with the listing
  errno = 0;
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != ".." && name != bundle_name) return false;
  }
  return errno == 0;
}

// Whether `name` is one that unpack_bundle gives its staging folders.
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  name.remove_prefix(kStagingPrefix.size());
  if (name.size() != kStagingNameLength) return false;
  for (const char c : name) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

#ifdef PLUMASET_TEST_SEAMS
std::function<void(const std::filesystem::path&)>& before_removal() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}
#endif

}  // namespace

#ifdef PLUMASET_TEST_SEAMS
namespace leftover_seam {
void set_before_removal(std::function<void(const std::filesystem::path&)> hook) {
  before_removal() = std::move(hook);
}
void reset() { before_removal() = nullptr; }
}  // namespace leftover_seam
#endif

void remove_leftover_staging(const std::filesystem::path& installed_bundle) {
  struct stat st {};
  // No bundle in place: a kill between backing up and moving in may have left the previous version in one.
  if (::lstat(installed_bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const std::filesystem::path parent = installed_bundle.parent_path();
  const std::string bundle_name = installed_bundle.filename().string();
  if (parent.empty()) return;
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return;

  // Names first, removal after: unlinking while reading may skip entries.
  std::vector<std::string> names;
  {
    const int listing_fd = ::fcntl(parent_fd.get(), F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
    if (!listing) {
      ::close(listing_fd);
      return;
    }
    while (const dirent* item = ::readdir(listing.get()))
      if (is_staging_name(item->d_name)) names.emplace_back(item->d_name);
  }

  for (const std::string& name : names) {
    // O_NOFOLLOW: a link with a staging name is not a leftover, and what it points at is not ours.
    UniqueFd folder(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    struct stat held {
    }, named{};
    if (::fstat(folder.get(), &held) != 0 || held.st_uid != ::geteuid()) continue;
    // A running update, here or in another process, holds its folder locked.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the folder that was checked and locked, not something put in its place meanwhile.
    if (::fstatat(parent_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      continue;
    if (!holds_no_other_previous(folder.get(), bundle_name)) continue;
#ifdef PLUMASET_TEST_SEAMS
    if (before_removal()) before_removal()(parent / name);
#endif
    // What goes is the folder checked, emptied through its descriptor, never whatever has taken its
    // name since; no link inside is followed, and the lock is held until the folder is gone.
    (void)util::remove_held_folder(parent_fd.get(), name.c_str(), folder.get());
  }
}

Result<StagedBundle> unpack_bundle(std::span<const std::uint8_t> package,
                                   const std::filesystem::path& installed_bundle,
                                   std::string_view executable_name, UnpackLimits limits) {
  const std::filesystem::path parent = installed_bundle.parent_path();
  std::filesystem::path folder;
  UniqueFd root;
  for (int attempt = 0;; ++attempt) {
    folder = parent / (std::string(kStagingPrefix) + util::random_alphanumeric(kStagingNameLength));
    if (::mkdir(folder.c_str(), 0700) == 0) {
      auto claimed = claim_staging(folder);
      if (!claimed) {
        ::rmdir(folder.c_str());
        return fail(claimed.error());
      }
      root = std::move(*claimed);
      if (root) break;
    } else if (errno != EEXIST) {
      return fail(errno_text("staging folder"));
    }
    if (attempt == 16) return fail("staging folder: no free name");
  }
  UniqueFd lock(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock) {
    const std::string why_not = errno_text("staging folder");
    ::rmdir(folder.c_str());
    return fail(why_not);
  }
  // From here the guard removes the folder on every failure.
  StagedBundle staged(folder, {}, std::move(lock));

  ArchivePtr a(archive_read_new());
  if (!a) return fail("the archive reader cannot start");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(std::string("archive: ") + why(a.get()));

  Unpacker unpacker(root.get(), limits.max_bytes);
  std::size_t entries = 0;
  while (true) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(std::string("archive: ") + why(a.get()));
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fail("the archive is not gzip-compressed");
    if (++entries > limits.max_entries) return fail("the archive has too many entries");
    if (static_cast<std::uint64_t>(archive_filter_bytes(a.get(), 0)) > limits.max_bytes + kHeaderAllowance)
      return fail("the unpacked content exceeds the size cap");
    TRYV(unpacker.entry(a.get(), e));
  }
  if (!unpacker.saw_top()) return fail("the archive holds no .app folder");
  TRYV(check_executable(root.get(), unpacker.top(), executable_name));
  TRYV(sync_folders(root.get(), 0));
  staged.set_bundle(folder / unpacker.top());
  return staged;
}

}  // namespace self_update
