/*
 * Replaces an installed application folder with a staged one. replace_bundle first confirms with
 * lstat that the installed path is a real folder, then tries an atomic exchange of the two paths.
 * When that fails, it falls back to renames through a "previous" folder inside the staging folder,
 * and it tries to restore the backup when the move-in fails. After a successful swap the affected
 * parent folders are fsynced so the renames survive a crash. Under PLUMASET_TEST_SEAMS, atomic
 * flags let tests make the exchange, the move-in or the put-back fail with a chosen errno.
 */
#include "self_update/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/crash_point.hpp"
#include "util/unique_fd.hpp"

namespace self_update {
namespace {

#ifdef PLUMASET_TEST_SEAMS
// The flags are atomic, so a test may set them from another thread; each swap reads them afresh.
std::atomic<bool> exchange_unsupported{false};
std::atomic<bool> move_in_fails{false};
std::atomic<bool> put_back_fails{false};
#endif

int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef PLUMASET_TEST_SEAMS
  if (exchange_unsupported) {
    errno = EINVAL;
    return -1;
  }
#endif
  // Any nonzero result, whatever the errno, sends replace_bundle to the rename fallback. AT_FDCWD
  // resolves relative paths against the current directory.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

enum class Step { back_up, move_in, put_back };

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                [[maybe_unused]] Step step) {
#ifdef PLUMASET_TEST_SEAMS
  // The step selects which fault applies; backing up is never faulted by a seam.
  if ((step == Step::move_in && move_in_fails) || (step == Step::put_back && put_back_fails)) {
    errno = EIO;
    return -1;
  }
#endif
  return ::rename(from.c_str(), to.c_str());
}

// errno is read at the call, so this must come before any other call that can change it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Makes the renames in `folder` durable; a failure here does not undo them.
void sync_folder(const std::filesystem::path& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is skipped silently, and the fsync result is ignored.
  if (fd) ::fsync(fd.get());
}

std::unexpected<InstallError> failed(std::string detail) {
  return std::unexpected(InstallError{InstallError::Kind::failed, {}, std::move(detail)});
}

}  // namespace

#ifdef PLUMASET_TEST_SEAMS
namespace install_seam {
void set_exchange_unsupported(bool on) { exchange_unsupported = on; }
void set_move_in_fails(bool on) { move_in_fails = on; }
void set_put_back_fails(bool on) { put_back_fails = on; }
void reset() {
  exchange_unsupported = false;
  move_in_fails = false;
  put_back_fails = false;
}
}  // namespace install_seam
#endif

std::string InstallError::message() const {
  if (kind == Kind::previous_left) return "更新未完成，上一版本保存在 " + previous.string();
  return "无法安装桌面工具更新，请关闭其他实例后重试";
}

// Only the path's names are checked; nothing is read from disk. For example,
// /Applications/X.app/Contents/MacOS/x gives /Applications/X.app, while a bundle named just ".app"
// is refused.
Result<std::filesystem::path> installed_bundle_of(const std::filesystem::path& executable) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  if (executable.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app" || bundle.filename() == ".app")
    return fail("the executable is not inside an application bundle");
  return bundle;
}

std::expected<void, InstallError> replace_bundle(const std::filesystem::path& installed_bundle,
                                                 StagedBundle& staged) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the installed path fails the folder check
  // below.
  if (::lstat(installed_bundle.c_str(), &st) != 0) return failed(errno_text("installed bundle"));
  if (!S_ISDIR(st.st_mode)) return failed("the installed bundle is not a folder");
  const std::filesystem::path parent = installed_bundle.parent_path();

  // After the exchange, the staged path holds the old version. Both the parent and the staging
  // folder changed, so both are synced.
  if (exchange(staged.bundle(), installed_bundle) == 0) {
    CRASH_POINT("update.exchanged");
    sync_folder(parent);
    sync_folder(staged.folder());
    return {};
  }

  // No atomic exchange here: back up, move in, and put the backup back when the move fails.
  const std::filesystem::path backup_folder = staged.folder() / "previous";
  const std::filesystem::path backup = backup_folder / installed_bundle.filename();
  // An existing "previous" folder makes mkdir fail, and the call ends before anything has moved.
  if (::mkdir(backup_folder.c_str(), 0700) != 0) return failed(errno_text("backup folder"));
  // Between these two renames nothing stands at the installed path: no sync or other work goes
  // between them, and a kill there leaves both versions complete in the staging folder.
  if (rename_path(installed_bundle, backup, Step::back_up) != 0) return failed(errno_text("backing up"));
  CRASH_POINT("update.backed_up");
  if (rename_path(staged.bundle(), installed_bundle, Step::move_in) != 0) {
    // The move-in errno is captured now, before the put-back rename can overwrite it.
    const std::string why = errno_text("moving in");
    // When the put-back succeeds, the installed path again holds the previous version, so the
    // plain failed kind is returned.
    if (rename_path(backup, installed_bundle, Step::put_back) == 0) {
      CRASH_POINT("update.put_back");
      sync_folder(parent);
      return failed(why);
    }
    // The backup lives in the staging folder, so that folder is kept, and the error carries the
    // backup path for message().
    staged.keep();
    return std::unexpected(
        InstallError{InstallError::Kind::previous_left, backup, why + "; " + errno_text("putting back")});
  }
  CRASH_POINT("update.moved_in");
  sync_folder(parent);
  // The backup goes with the staging folder.
  return {};
}

}  // namespace self_update
