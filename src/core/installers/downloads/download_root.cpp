#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "installers/downloads/saved_folders.hpp"
#include "util/remove_tree.hpp"
#include "util/utf8.hpp"

namespace installers::downloads {
namespace {

constexpr std::string_view kNoDownloadsMessage = "无法创建下载目录";
constexpr std::string_view kNoProductFolderMessage = "无法创建 Plumaset 下载目录";
constexpr std::string_view kNotPlainMessage = "下载目录不是普通文件夹";
constexpr std::string_view kUnreadableMessage = "无法读取下载目录";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whole seconds from `then` to `now`, or none when `then` lies in the future.
// Worked out on the seconds and nanoseconds as stored, so that any time a
// file system can hold (far past or far future) stays in range.
std::optional<std::int64_t> whole_seconds_since(const timespec& then,
                                                std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const auto now_secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::int64_t now_sec = now_secs.count();
  const std::int64_t now_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - now_secs).count();
  if (then.tv_sec > now_sec || (then.tv_sec == now_sec && then.tv_nsec > now_nsec)) return std::nullopt;
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_sec, static_cast<std::int64_t>(then.tv_sec), &elapsed))
    return std::numeric_limits<std::int64_t>::max();
  return now_nsec < then.tv_nsec ? elapsed - 1 : elapsed;
}

// Removes staging folders left behind by a crash or a killed process. Only
// this program's own staging names are touched, only real directories (a link
// named like one is left alone) and only after kStaleStagingAge without a
// change, counted in whole seconds; anything unreadable is passed over.
void sweep_stale_staging(const std::filesystem::path& product_folder,
                         std::chrono::system_clock::time_point now) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(product_folder.c_str()));
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!util::is_valid_utf8(name) || !name.starts_with(kStagingPrefix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    const std::optional<std::int64_t> age = whole_seconds_since(st.st_mtim, now);
    if (age && *age >= kStaleStagingAge.count()) stale.emplace_back(name);
  }
  for (const std::string& name : stale) (void)util::remove_tree(product_folder / name);
}

}  // namespace

Result<bool> is_plain_directory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(std::string(kUnreadableMessage));
  }
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kNotPlainMessage));
  return true;
}

Result<std::filesystem::path> prepare_download_root(const std::filesystem::path& downloads,
                                                    std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::create_directories(downloads, ec);
  if (ec) return fail(std::string(kNoDownloadsMessage));

  std::filesystem::path product_folder = downloads / kProductFolderName;
  if (::mkdir(product_folder.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(std::string(kNoProductFolderMessage));
  if (!TRY(is_plain_directory(product_folder))) return fail(std::string(kNotPlainMessage));

  sweep_stale_staging(product_folder, now);
  return product_folder;
}

}  // namespace installers::downloads
