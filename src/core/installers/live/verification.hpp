#pragma once
// The verification stage of a download: once every byte of an installer is
// written and flushed into its staging folder, prove it is the granted file
// (exact size and SHA-256), let the operating system check its signature and
// assessment, and only then publish the staging folder as a saved installer
// folder.
//
//   reopen read-only -> size + digest -> package checks -> publish_staging
//
// A failing step ends the stage with its message. Up to the publication a
// failure releases the staging guard, which removes the folder and the file;
// a failed publication removes the folder itself. So a failed stage leaves
// nothing in the product folder. The stage blocks (it reads the whole file
// and waits for the tools); run it on a worker thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "installers/downloads/saved_folders.hpp"
#include "installers/grant.hpp"
#include "installers/live/package_checks/package_checks.hpp"
#include "util/result.hpp"

namespace installers::live {

inline constexpr std::string_view kStagedFileUnopenableMessage = "无法锁定已下载文件";

// What the transfer hands over when the file is complete; the stage owns it
// from then on.
struct StagedDownload {
  std::filesystem::path staged_file;     // the installer inside the staging folder
  InstallerGrant grant;                  // the grant in force when the transfer finished
  std::string product;                   // "codex" or "claude"
  std::filesystem::path product_folder;  // from downloads::prepare_download_root
  downloads::StagingDir staging;         // removes the staging folder unless published
};

Result<downloads::SavedInstaller> verify_and_publish(StagedDownload download,
                                                     const package_checks::PackageChecks& checks);

}  // namespace installers::live
