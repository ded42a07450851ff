#pragma once
// Saved installer folders under the user's Downloads folder.
//
//   Downloads/Plumaset/                      the product folder
//     .downloading-XXXXXX/<filename>         a download in progress (staging folder)
//     codex-1.2.3-XXXXXX/<filename>          a saved installer folder, with
//     codex-1.2.3-XXXXXX/download.json       its receipt
//
// A download goes into a fresh staging folder, owned by a `StagingDir` guard
// that removes it with its contents on every way out, and becomes a saved
// folder only by one rename after it was verified and its receipt written and
// flushed. Discovery never matches staging names, so it sees a saved folder
// either complete or not at all; no lock is needed. Staging folders left by a
// crash are swept by the next download once they are two hours old.
//
//   auto root = TRY(prepare_download_root(downloads));    // creates, checks, sweeps
//   auto staging = TRY(create_staging_dir(root));
//   ... write staging.path() / grant.filename, verify it ...
//   auto saved = TRY(publish_staging(std::move(staging), root, "codex", "macos", "x64", grant));
//   ...
//   std::optional<SavedInstaller> found = latest_saved_installer(downloads, "codex");
//
// Every folder relied on must be a real directory; symbolic links are never
// followed to one. Folders are made with mode 0777 and files with 0666, both
// reduced by the process's umask.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installers/downloads/rename_retry.hpp"
#include "installers/grant.hpp"
#include "util/result.hpp"

namespace installers::downloads {

inline constexpr std::string_view kProductFolderName = "Plumaset";
inline constexpr std::string_view kStagingPrefix = ".downloading-";
inline constexpr std::string_view kReceiptName = "download.json";
// A staging folder unchanged for this long belongs to no running download.
inline constexpr std::chrono::seconds kStaleStagingAge{7200};

// One saved installer: its folder and the installer's version.
struct SavedInstaller {
  std::filesystem::path path;
  std::string version;
  bool operator==(const SavedInstaller&) const = default;
};

// Owns one staging folder: removes it with all its contents when destroyed
// (failures ignored), unless `keep()` was called after the publishing rename.
// Move-only; a moved-from guard owns nothing.
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&& other) noexcept;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir();

  const std::filesystem::path& path() const { return path_; }
  // The folder was published: nothing is removed any more.
  void keep() { kept_ = true; }
  // Removes the folder now (unless kept); the guard then owns nothing.
  void release();

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// True for a real directory, false when nothing is there; a file or any
// symbolic link gives "下载目录不是普通文件夹", any other failure of the
// look-up "无法读取下载目录". A final symbolic link is not followed.
Result<bool> is_plain_directory(const std::filesystem::path& path);

// Creates the Downloads folder (with parents) and `Plumaset` in it, checks
// that `Plumaset` is a real directory, and removes staging folders whose last
// change lies at least kStaleStagingAge before `now` (links and unreadable
// entries left alone). Returns the product folder.
Result<std::filesystem::path> prepare_download_root(
    const std::filesystem::path& downloads,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A new ".downloading-" + 6 random letters/digits folder in the product folder,
// or "无法创建下载暂存目录".
Result<StagingDir> create_staging_dir(const std::filesystem::path& product_folder);

// Creates a new file (nothing may exist at `path`) with exactly these bytes,
// flushed to the storage device: "无法保存下载说明" when it cannot be created,
// "无法完整保存下载说明" when writing or flushing fails.
Outcome write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the receipt into the staging folder and renames the folder to
// "<product>-<version>-<random part>" in the product folder, retrying a rename
// refused for permission or temporary unavailability. On failure the staging
// folder is removed with its contents.
Result<SavedInstaller> publish_staging(StagingDir staging, const std::filesystem::path& product_folder,
                                       std::string_view product, std::string_view platform,
                                       std::string_view arch, const InstallerGrant& grant);
// The same with the rename and the wait between attempts supplied by the caller.
Result<SavedInstaller> publish_staging(StagingDir staging, const std::filesystem::path& product_folder,
                                       std::string_view product, std::string_view platform,
                                       std::string_view arch, const InstallerGrant& grant,
                                       const RenameFunction& rename, const SleepFunction& sleep);

// True when the folder holds an installer of exactly `expected_size` bytes
// (a regular file other than the receipt, links not followed), or the three
// files of an offline package.
bool has_valid_payload(const std::filesystem::path& folder, std::uint64_t expected_size);

// The newest saved installer of `client` ("codex" or "claude") under the
// Downloads folder, or none. Never fails, never writes.
std::optional<SavedInstaller> latest_saved_installer(const std::filesystem::path& downloads,
                                                     std::string_view client);

}  // namespace installers::downloads
