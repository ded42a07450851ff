/*
 * Maps an operating-system error number to a fixed English phrase by scanning a table of errno
 * constants in order and returning the word of the first matching row. Numbers absent from the
 * table give "uncategorized error". Because rows are keyed by the platform's errno macros rather
 * than by literal numbers, the same failure gets the same phrase wherever the numeric values
 * differ.
 */
#include "util/error_kind.hpp"

#include <cerrno>

namespace util {

namespace {

// One table row: an errno value and the phrase returned for it. Several rows may share a phrase;
// EPERM and EACCES both give "permission denied", and ENFILE and EMFILE both give "too many open
// files".
struct Kind {
  int error_number;
  std::string_view word;
};

// Searched in order; aliases that share a number on this platform
// (EAGAIN/EWOULDBLOCK, ENOTSUP/EOPNOTSUPP) simply match twice.
constexpr Kind kKinds[] = {
    {ENOENT, "entity not found"},
    {EPERM, "permission denied"},
    {EACCES, "permission denied"},
    {ECONNREFUSED, "connection refused"},
    {ECONNRESET, "connection reset"},
    {EHOSTUNREACH, "host unreachable"},
    {ENETUNREACH, "network unreachable"},
    {ECONNABORTED, "connection aborted"},
    {ENOTCONN, "not connected"},
    {EADDRINUSE, "address in use"},
    {EADDRNOTAVAIL, "address not available"},
    {ENETDOWN, "network down"},
    {EPIPE, "broken pipe"},
    {EEXIST, "entity already exists"},
    {EAGAIN, "operation would block"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {ENOTEMPTY, "directory not empty"},
    {EROFS, "read-only filesystem or storage medium"},
    {ELOOP, "filesystem loop or indirection limit (e.g. symlink loop)"},
    {ESTALE, "stale network file handle"},
    {EINVAL, "invalid input parameter"},
    {ETIMEDOUT, "timed out"},
    {ENOSPC, "no storage space"},
    {ESPIPE, "seek on unseekable file"},
    {EDQUOT, "quota exceeded"},
    {EFBIG, "file too large"},
    {EBUSY, "resource busy"},
    {ETXTBSY, "executable file busy"},
    {EDEADLK, "deadlock"},
    {EXDEV, "cross-device link or rename"},
    {EMLINK, "too many links"},
    {ENAMETOOLONG, "invalid filename"},
    {E2BIG, "argument list too long"},
    {EINTR, "operation interrupted"},
    {ENOTSUP, "unsupported"},
    {ENOSYS, "unsupported"},
    {EOPNOTSUPP, "unsupported"},
    {ENOMEM, "out of memory"},
    {EINPROGRESS, "in progress"},
    {ENFILE, "too many open files"},
    {EMFILE, "too many open files"},
    {EIO, "input/output error"},
};

}  // namespace

// Linear scan that returns the first matching row, so when two macros share a value the earlier
// row wins. The returned view points at a string literal and stays valid for the whole program.
std::string_view error_kind_word(int error_number) {
  for (const auto& kind : kKinds)
    if (kind.error_number == error_number) return kind.word;
  // Zero, negative and unlisted numbers all end up here.
  return "uncategorized error";
}

}  // namespace util
