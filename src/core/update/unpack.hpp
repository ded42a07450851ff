#pragma once
// Unpacking an update package into a staging folder beside the installed
// bundle, so that the swap that follows is a rename within one file system.
//
// The package is a gzip-compressed tar archive holding exactly one top-level
// folder whose name ends in ".app" (an entry "./" for the archive's root is
// allowed), with the executable at `Contents/MacOS/<executable name>` as a
// regular file with its owner's execute bit. Refused, leaving nothing behind:
//   * absolute paths and ".." components;
//   * entries that would be written through a link or over an earlier entry;
//   * symbolic links whose target is absolute or leaves the bundle (a target
//     may climb with leading ".." only as far as the bundle's folder and may
//     not climb again later in its path), and hard links to anything but a
//     regular file of the bundle;
//   * device files, FIFOs and sockets;
//   * more than `max_bytes` of file content, or more than `max_entries` entries.
// Modes keep their permission bits without set-user-id, set-group-id and
// sticky bits; owners and times are not restored. Files and folders are
// synced before the staging folder is handed over.
//
//   auto staged = TRY(unpack_bundle(package, installed_bundle, "plumaset-gateway-desktop"));
//   ... replace_bundle(installed_bundle, *staged) ...
//   // the staging folder, with whatever it still holds, goes when `staged` is destroyed
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "util/result.hpp"

namespace self_update {

// The cap on unpacked file content, the same as the cap on the package itself.
inline constexpr std::uint64_t kMaxUnpackedBytes = 268'435'456;

struct UnpackLimits {
  std::uint64_t max_bytes = kMaxUnpackedBytes;
  std::size_t max_entries = 100'000;
};

// A hidden folder beside the installed bundle ("." + "plumaset-update-" and
// six random characters) that holds the unpacked bundle and, during a swap,
// the previous one. Destroying it removes the folder and everything in it,
// unless keep() was called because the previous version was left inside.
class StagedBundle {
 public:
  StagedBundle(std::filesystem::path folder, std::filesystem::path bundle)
      : folder_(std::move(folder)), bundle_(std::move(bundle)) {}
  StagedBundle(StagedBundle&& other) noexcept;
  StagedBundle& operator=(StagedBundle&&) = delete;
  StagedBundle(const StagedBundle&) = delete;
  StagedBundle& operator=(const StagedBundle&) = delete;
  ~StagedBundle();

  const std::filesystem::path& folder() const { return folder_; }
  // The unpacked `.app` folder inside folder().
  const std::filesystem::path& bundle() const { return bundle_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path bundle_;
  bool kept_ = false;
};

// Unpacks `package` into a new staging folder in the folder that holds
// `installed_bundle`. Error texts are English diagnostics, never shown.
Result<StagedBundle> unpack_bundle(std::span<const std::uint8_t> package,
                                   const std::filesystem::path& installed_bundle,
                                   std::string_view executable_name, UnpackLimits limits = {});

}  // namespace self_update
