#include "util/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace util {
namespace {

// -1 with errno when refused, like the system calls it stands for.
using SyncStep = int (*)(int fd);

#ifdef F_FULLFSYNC
int fcntl_full_sync(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
constexpr SyncStep kPlatformFullSync = fcntl_full_sync;
#else
constexpr SyncStep kPlatformFullSync = nullptr;
#endif

#ifdef PLUMASET_TEST_SEAMS
std::atomic<SyncStep> seam_full_sync{nullptr};
#endif

SyncStep full_sync_step() {
#ifdef PLUMASET_TEST_SEAMS
  if (const SyncStep step = seam_full_sync.load()) return step;
#endif
  return kPlatformFullSync;
}

int plain_sync(int fd) { return ::fsync(fd); }

// The answers of a file system that has no device flush at all.
bool device_flush_unsupported(int error) {
#if ENOTSUP != EOPNOTSUPP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOTSUP || error == EINVAL || error == ENOTTY || error == ENOSYS;
}

// 0, or the errno of a failure other than an interruption.
int run_step(SyncStep step, int fd) {
  for (;;) {
    if (step(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

#ifdef PLUMASET_TEST_SEAMS
namespace flush_seam {
void set_full_sync(FullSync full_sync) { seam_full_sync = full_sync; }
void reset() { seam_full_sync = nullptr; }
}  // namespace flush_seam
#endif

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int full_flush(int fd) {
  const SyncStep full = full_sync_step();
  if (full == nullptr) return run_step(plain_sync, fd);
  const int failed = run_step(full, fd);
  // F_FULLFSYNC is refused by file systems that cannot do it, where fsync
  // still works; such a file is flushed as far as its disk allows. Any other
  // error (EIO, ENOSPC ...) is the device's answer about our data, and a
  // following fsync would usually not report it again, so it stands.
  if (failed == 0 || !device_flush_unsupported(failed)) return failed;
  return run_step(plain_sync, fd);
}

}  // namespace util
