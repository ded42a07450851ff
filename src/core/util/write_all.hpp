#pragma once
// Writing bytes to a descriptor in full, and flushing them to the storage
// device: the primitives of every file the tool writes (durable files, saved
// installers, the transfer's staged file, the credential line).
#include <string_view>

namespace util {

// Writes every byte, continuing after short writes and interruptions. False
// on a failed write, with errno telling why, or 0 when a write wrote nothing.
bool write_all(int fd, std::string_view bytes);

// Flushes the file to the storage device itself where the platform can
// (F_FULLFSYNC), else with fsync; each continued while interrupted. A file
// system that does not support F_FULLFSYNC (network volumes, some external
// disks: ENOTSUP, EINVAL, ENOTTY ...) is flushed with fsync instead; any other
// error of the device flush is the flush's error. 0 on success, otherwise the
// errno of the failed step.
int full_flush(int fd);

#ifdef PLUMASET_TEST_SEAMS
// Test-only stand-in for the platform's flush to the device (F_FULLFSYNC,
// which Linux lacks): `full_sync` is called as fcntl(fd, F_FULLFSYNC) would
// be, answering 0 or -1 with errno. It applies to every later flush, on every
// thread, until reset; null restores the platform's own (none on Linux).
namespace flush_seam {
using FullSync = int (*)(int fd);
void set_full_sync(FullSync full_sync);
void reset();
}  // namespace flush_seam
#endif

}  // namespace util
