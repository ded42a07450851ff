#pragma once
// The state the application keeps for its whole run and hands to the
// commands: the busy flag, the update cancel flag, the installer jobs, the
// one Desktop behind the service mutex, and the surroundings the commands
// work in (the pages they open, the system tools, the Downloads folder). The flags and the
// surroundings exist from the start; the Desktop is set once by the setup
// hook, before the page can make its first call.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bridge/app_activity.hpp"
#include "bridge/service_mutex.hpp"
#include "bridge/update_cancel.hpp"
#include "installers/install_commands.hpp"
#include "installers/installer_state.hpp"
#include "platform/system_tools.hpp"

namespace bridge {

// The three web addresses the page can open. Build settings in the product;
// an empty address cannot be opened.
struct WebPages {
  std::string website;          // the maker's web site, path "/"
  std::string codex_download;   // the official Codex download page, path "/download/"
  std::string claude_download;  // the official Claude Desktop download page, path "/download"
};

// What the commands take from their surroundings. The product passes its
// built-in values, tests and the harness their own.
struct CommandSurroundings {
  WebPages pages;
  // The opener (xdg-open) and the package tools of the installer checks.
  platform::SystemTools tools;
  // The user's Downloads folder; none when it cannot be determined.
  std::optional<std::filesystem::path> downloads;
  // The installer download, bound to the gateway, its trust anchors and the
  // package tools.
  installers::Downloader download_installer;
};

class AppState {
 public:
  AppState() = default;
  explicit AppState(CommandSurroundings command_surroundings)
      : surroundings(std::move(command_surroundings)) {}

  AppActivity activity;
  UpdateCancel update_cancel;
  // The installer downloads of both clients, empty at start.
  installers::InstallerState installers;
  const CommandSurroundings surroundings;

  void set_desktop(std::shared_ptr<ServiceMutex> service) {
    std::lock_guard lock(mutex_);
    desktop_ = std::move(service);
  }
  // None until setup has run.
  std::shared_ptr<ServiceMutex> desktop() const {
    std::lock_guard lock(mutex_);
    return desktop_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ServiceMutex> desktop_;
};

}  // namespace bridge
