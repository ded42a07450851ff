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
//
// An update killed half-way leaves its staging folder behind; the next update
// removes such leftovers first (remove_leftover_staging).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "self_update/policy.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace self_update {

struct UnpackLimits {
  // The cap on unpacked file content, the same as the cap on the package itself.
  std::uint64_t max_bytes = policy::kPackageLimit;
  std::size_t max_entries = 100'000;
};

// A hidden folder beside the installed bundle ("." + "plumaset-update-" and
// six random characters) that holds the unpacked bundle and, during a swap,
// the previous one. Destroying it removes the folder and everything in it,
// unless keep() was called because the previous version was left inside.
// While it lives, the folder is held open under an exclusive flock(), which
// tells the leftover removal of another process that an update is using it.
class StagedBundle {
 public:
  StagedBundle(std::filesystem::path folder, std::filesystem::path bundle, util::UniqueFd lock)
      : folder_(std::move(folder)), bundle_(std::move(bundle)), lock_(std::move(lock)) {}
  StagedBundle(StagedBundle&& other) noexcept;
  StagedBundle& operator=(StagedBundle&&) = delete;
  StagedBundle(const StagedBundle&) = delete;
  StagedBundle& operator=(const StagedBundle&) = delete;
  ~StagedBundle();

  const std::filesystem::path& folder() const { return folder_; }
  // The unpacked `.app` folder inside folder().
  const std::filesystem::path& bundle() const { return bundle_; }
  void keep() { kept_ = true; }
  // Names the unpacked bundle once it is complete.
  void set_bundle(std::filesystem::path bundle) { bundle_ = std::move(bundle); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path bundle_;
  util::UniqueFd lock_;  // released after the removal, when the object is gone
  bool kept_ = false;
};

// Removes the staging folders that earlier updates, killed half-way, left
// beside `installed_bundle`: only real folders with a staging name, owned by
// this user and not held by a running update; links are never followed and
// nothing else is touched. Each is removed through the descriptor it was
// checked on, so nothing put in its place meanwhile goes. Does nothing while
// no real folder stands at `installed_bundle`, since a leftover may then hold
// the only copy of the previous version; and keeps every leftover holding
// under previous/ anything but this bundle's own previous version (another
// copy of the tool in the same folder keeps its previous version there). What
// cannot be removed stays; the update goes on.
void remove_leftover_staging(const std::filesystem::path& installed_bundle);

#ifdef PLUMASET_TEST_SEAMS
// Test-only: a hook called with each leftover's path once it has passed the checks, right before it
// is removed (to swap something else in under its name meanwhile).
namespace leftover_seam {
void set_before_removal(std::function<void(const std::filesystem::path&)> hook);
void reset();
}  // namespace leftover_seam
#endif

// Unpacks `package` into a new staging folder in the folder that holds
// `installed_bundle`. Error texts are English diagnostics, never shown.
Result<StagedBundle> unpack_bundle(std::span<const std::uint8_t> package,
                                   const std::filesystem::path& installed_bundle,
                                   std::string_view executable_name, UnpackLimits limits = {});

}  // namespace self_update
