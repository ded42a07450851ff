/*
 * Tests the one-pass check of an installer's bytes against the granted size and SHA-256 digest, on
 * files written to a temporary folder. verify_bytes reads at most size + 1 bytes, so a longer file
 * is caught without reading it all. It accepts the digest in any letter case and reports any size
 * or digest fault with kInstallerMismatchMessage. The file offset left after each call shows how
 * far the read went. verify_installer_bytes takes ownership of the descriptor and closes it on
 * success, mismatch and read error alike; a read error has its own message.
 */
#include "installers/installer_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/temp_dir.hpp"

namespace {

// Digests computed outside this project (Python's hashlib) for the pattern below.
constexpr const char* k64KiBDigest = "ef4636928161808e87035fa51983821677527ccd9661991c5d0126a778b2268a";
constexpr const char* kTwoBuffersAndOneDigest =
    "6f9244c4018eeb50e08d057865b9ac4c3df58fbd9362e8cbb74546f3501fa660";
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Every size or digest failure below expects this one message.
const std::string kMismatch(installers::kInstallerMismatchMessage);

// Byte i is (i * 31 + 7) mod 256, so bytes 0, 1 and 2 are 7, 38 and 69. The contents are fixed, so
// the digests above stay valid.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return bytes;
}

// Upper-cases only a to f, which is all a hex digest needs; digits pass through.
std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// Only the size and the digest are set; every other field keeps its default.
installers::InstallerGrant grant(std::uint64_t size, std::string sha256) {
  installers::InstallerGrant grant;
  grant.size_bytes = size;
  grant.sha256 = std::move(sha256);
  return grant;
}

}  // namespace

TEST(InstallerBytes, SizeAndDigestInOnePass) {
  struct Case {
    const char* name;
    std::string contents;
    std::uint64_t size;
    std::string sha256;
    bool passes;
    std::uint64_t bytes_read;  // where the file position stands afterwards
  };
  std::string last_changed = pattern(65536);
  // Same length as the one-buffer pattern, with the last byte's low bit flipped, so only the
  // digest can catch it.
  last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
  std::string mixed = k64KiBDigest;
  // Upper-cases every even index, so the digest starting ef46 starts Ef46.
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper(mixed.substr(i, 1))[0];
  // A long file stops at size + 1 bytes: 65537 even for a file of five times 65536. A short file
  // is read to its end, so bytes_read also shows the read never runs past what proves the fault.
  const Case cases[] = {
      {"exactly one buffer", pattern(65536), 65536, k64KiBDigest, true, 65536},
      {"digest in upper case", pattern(65536), 65536, upper(k64KiBDigest), true, 65536},
      {"digest in mixed case", pattern(65536), 65536, mixed, true, 65536},
      {"two buffers and one byte", pattern(131073), 131073, kTwoBuffersAndOneDigest, true, 131073},
      {"empty", "", 0, kEmptyDigest, true, 0},
      {"one byte longer", pattern(65537), 65536, k64KiBDigest, false, 65537},
      {"much longer: read no further than size + 1", pattern(5 * 65536), 65536, k64KiBDigest, false, 65537},
      {"one byte shorter", pattern(65535), 65536, k64KiBDigest, false, 65535},
      {"last byte changed", last_changed, 65536, k64KiBDigest, false, 65536},
      {"right bytes, size granted one less", pattern(65536), 65535, k64KiBDigest, false, 65536},
      {"digest one digit short", pattern(65536), 65536, std::string(k64KiBDigest).substr(1), false, 65536},
      {"digest with a digit more", pattern(65536), 65536, std::string(k64KiBDigest) + "0", false, 65536},
      {"no digest", pattern(65536), 65536, "", false, 65536},
  };
  support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "Codex.dmg";
    support::write_file(path, c.contents);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // verify_bytes only reads through the descriptor, so the test can still query its offset and
    // close it.
    const auto outcome = installers::verify_bytes(fd, c.size, c.sha256);
    // The offset is the number of bytes the check consumed.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.bytes_read));
    ::close(fd);
    if (c.passes) {
      EXPECT_TRUE(outcome) << outcome.error();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), kMismatch);
    }
  }
}

TEST(InstallerBytes, ReadErrorHasItsOwnMessage) {
  support::TempDir dir;
  // A folder opens for reading but cannot be read.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Reading a directory fails, and that must give the unreadable message rather than the mismatch
  // one.
  const auto outcome = installers::verify_installer_bytes(util::UniqueFd(fd), grant(65536, k64KiBDigest));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), installers::kInstallerUnreadableMessage);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // taken over and closed
  // errno is read straight after fcntl, before another call can change it.
  EXPECT_EQ(errno, EBADF);
}

TEST(InstallerBytes, TheFileIsClosedWhateverTheOutcome) {
  support::TempDir dir;
  support::write_file(dir / "Codex.dmg", pattern(65536));
  // One digest matches the file and one does not; the descriptor must be closed either way.
  for (const char* digest : {k64KiBDigest, kEmptyDigest}) {
    const int fd = ::open((dir / "Codex.dmg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto outcome = installers::verify_installer_bytes(util::UniqueFd(fd), grant(65536, digest));
    EXPECT_EQ(outcome.has_value(), std::string_view(digest) == k64KiBDigest);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  }
}
