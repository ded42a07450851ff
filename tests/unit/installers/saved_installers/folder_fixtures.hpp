#pragma once
// Small builders for product folders in tests: saved folders with a receipt
// and an installer, staging folders, and modification times set exactly.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "installers/grant.hpp"
#include "support/temp_dir.hpp"

namespace fixtures {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Sets the modification time of `path` itself (a link is not followed).
inline void set_mtime(const fs::path& path, Clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = secs.count();
  times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + path.string());
}

// Sets the modification time to a raw second count, beyond what a clock
// time point can hold.
inline void set_mtime_seconds(const fs::path& path, std::int64_t seconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + path.string());
}

inline std::string receipt_json(std::string_view product, std::string_view version, std::uint64_t size) {
  return "{\"arch\": \"x64\", \"platform\": \"macos\", \"product\": \"" + std::string(product) +
         "\", \"sourceSha256\": \"00\", \"sourceSizeBytes\": " + std::to_string(size) + ", \"version\": \"" +
         std::string(version) + "\"}";
}

// A saved folder `name` with `receipt` as download.json and an installer of
// `size` bytes; the receipt's time is set to `when`.
inline fs::path make_saved(const fs::path& product_folder, std::string_view name, const std::string& receipt,
                           std::size_t size, Clock::time_point when) {
  const fs::path folder = product_folder / name;
  fs::create_directories(folder);
  support::write_file(folder / "Codex.dmg", std::string(size, 'x'));
  support::write_file(folder / "download.json", receipt);
  set_mtime(folder / "download.json", when);
  return folder;
}

inline installers::InstallerGrant codex_grant() {
  installers::InstallerGrant grant;
  grant.download_url = "https://downloads.example.com/v1/installers/codex/macos/x64/" + std::string(64, 'a');
  grant.download_token = "tok-123";
  grant.filename = "Codex.dmg";
  grant.sha256 = std::string(32, 'A') + std::string(32, 'b');
  grant.size_bytes = 5;
  grant.installer_type = "dmg";
  grant.signer = "ABCDE12345";
  grant.version = "1.2.3+build.7";
  grant.bundle_id = "com.openai.codex";
  return grant;
}

}  // namespace fixtures
