#pragma once
// What an installer download needs from its surroundings, as plain values:
// the download itself (bound by the application to the gateway, its trust
// anchors and the package tools; by tests to their own), the Downloads folder
// and the tools that open a saved folder. The page's installer commands
// (commands/install_commands.hpp) run on these.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/client.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "platform/system_tools.hpp"
#include "util/result.hpp"

namespace installers {

// The cancel flag of one running download, shared by its job, the download,
// its waits and its progress callback. Set once, never cleared.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What a download reports: the phase text ("authorizing", "downloading",
// "verifying"), bytes received, the expected size when known.
using ProgressCallback =
    std::function<void(std::string_view phase, std::uint64_t received, std::optional<std::uint64_t> total)>;

// The download of one installer into the Downloads folder: the saved
// installer it published, or a message ("下载已取消" when the cancel flag
// stopped it). It reports through `progress` and watches `cancel`.
using Downloader = std::function<Result<downloads::SavedInstaller>(
    clients::Client client, const std::string& key, const std::filesystem::path& downloads, CancelFlag cancel,
    ProgressCallback progress)>;

// What the installer commands take from the application.
struct InstallerSurroundings {
  // The user's Downloads folder; none when it cannot be determined.
  std::optional<std::filesystem::path> downloads;
  // The opener (xdg-open) for the saved folder.
  platform::SystemTools tools;
  Downloader download;
};

}  // namespace installers
