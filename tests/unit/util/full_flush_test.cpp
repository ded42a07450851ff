// The flush to the storage device, where the device flush (F_FULLFSYNC) is
// refused by the file system: a stand-in answers as fcntl would, since Linux
// has no F_FULLFSYNC; the files, pipes and fsync are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "configuration/durable_file.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"
#include "util/write_all.hpp"

#ifdef PLUMASET_TEST_SEAMS

namespace {

namespace fs = std::filesystem;

int full_sync_calls = 0;

// What F_FULLFSYNC does where the file system has it: the data reach the device.
int working(int fd) {
  ++full_sync_calls;
  return ::fsync(fd);
}

// The device flush fails with `refusal`: network volumes and some external
// disks refuse it as unsupported (the answer varies), while a device that
// fails to write answers EIO or ENOSPC.
int refusal = 0;
int refuses(int) {
  ++full_sync_calls;
  errno = refusal;
  return -1;
}

// A signal arrives during the first call.
int interrupted_once(int fd) {
  if (++full_sync_calls == 1) {
    errno = EINTR;
    return -1;
  }
  return ::fsync(fd);
}

// Installs the stand-in for one test and takes it away again.
class FullSyncStandIn {
 public:
  explicit FullSyncStandIn(util::flush_seam::FullSync full_sync) {
    full_sync_calls = 0;
    util::flush_seam::set_full_sync(full_sync);
  }
  FullSyncStandIn(const FullSyncStandIn&) = delete;
  FullSyncStandIn& operator=(const FullSyncStandIn&) = delete;
  ~FullSyncStandIn() { util::flush_seam::reset(); }
};

enum class Target { file, pipe };  // fsync works on a file and fails on a pipe

struct FlushCase {
  const char* name;
  util::flush_seam::FullSync full_sync;  // null: the platform's own (none on Linux)
  int refusal;                           // the errno of `refuses`
  Target target;
  int result;  // 0 or the errno full_flush answers
  int full_sync_calls;
};

TEST(FullFlushTest, FallsBackToFsyncOnlyWhereTheDeviceFlushIsUnsupported) {
  const FlushCase cases[] = {
      {"device flush works", working, 0, Target::file, 0, 1},
      {"device flush interrupted, then works", interrupted_once, 0, Target::file, 0, 2},
      {"refused as unsupported: fsync instead", refuses, ENOTSUP, Target::file, 0, 1},
      {"refused as invalid: fsync instead", refuses, EINVAL, Target::file, 0, 1},
      {"refused as no such operation: fsync instead", refuses, ENOTTY, Target::file, 0, 1},
      {"refused as not implemented: fsync instead", refuses, ENOSYS, Target::file, 0, 1},
      {"refused, and fsync fails too", refuses, ENOTSUP, Target::pipe, EINVAL, 1},
      // A write error the device reports once: fsync would pass over it.
      {"device fails to write: the flush fails", refuses, EIO, Target::file, EIO, 1},
      {"device is full: the flush fails", refuses, ENOSPC, Target::file, ENOSPC, 1},
      {"any other error of the device flush stands", refuses, EBADF, Target::file, EBADF, 1},
      {"no device flush here: fsync", nullptr, 0, Target::file, 0, 0},
      {"no device flush here: fsync fails", nullptr, 0, Target::pipe, EINVAL, 0},
  };
  support::TempDir tmp;
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    util::UniqueFd fd;
    util::UniqueFd other_end;
    if (c.target == Target::file) {
      fd = util::UniqueFd(::open((tmp / "file").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    } else {
      int ends[2] = {-1, -1};
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      other_end = util::UniqueFd(ends[0]);
      fd = util::UniqueFd(ends[1]);
    }
    ASSERT_TRUE(fd);
    ASSERT_TRUE(util::write_all(fd.get(), "bytes"));

    refusal = c.refusal;
    const FullSyncStandIn stand_in(c.full_sync);
    EXPECT_EQ(util::full_flush(fd.get()), c.result);
    EXPECT_EQ(full_sync_calls, c.full_sync_calls);
  }
}

// The durable files (configuration, directories) and the saved installer's
// files are all written through the same flush.
TEST(FullFlushTest, FilesAreSavedOnAVolumeThatRefusesTheDeviceFlush) {
  support::TempDir tmp;
  refusal = ENOTSUP;
  const FullSyncStandIn stand_in(refuses);

  ASSERT_TRUE(configuration::atomic_write(tmp / "config.toml", "model = \"x\"\n"));
  EXPECT_EQ(support::read_file(tmp / "config.toml"), "model = \"x\"\n");
  ASSERT_TRUE(configuration::durable_remove(tmp / "config.toml"));
  EXPECT_FALSE(fs::exists(tmp / "config.toml"));
  ASSERT_TRUE(installers::downloads::write_file(tmp / "receipt.json", "{}\n"));
  EXPECT_EQ(support::read_file(tmp / "receipt.json"), "{}\n");
  EXPECT_GE(full_sync_calls, 3);
}

}  // namespace

#endif  // PLUMASET_TEST_SEAMS
