#pragma once
// The state the application keeps for its whole run and hands to the
// commands: the busy flag, the update cancel flag, the installer jobs, the
// one Desktop behind the service mutex, the self-update's registration, and
// the surroundings the commands work in (the pages they open, the system
// tools, the Downloads folder, the installer download, and what the
// self-update needs). The flags and the surroundings exist from the start;
// the Desktop is set once by the setup hook, before the page can make its
// first call. The flags and the service mutex themselves live below the
// commands (run_state/), so the modules the commands call can share them.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "installers/download_function.hpp"
#include "installers/job_table.hpp"
#include "platform/system_tools.hpp"
#include "run_state/app_activity.hpp"
#include "run_state/reply_value.hpp"
#include "run_state/service_mutex.hpp"
#include "run_state/update_cancel.hpp"
#include "self_update/download.hpp"
#include "self_update/update_channel.hpp"
#include "util/result.hpp"

namespace commands {

using run_state::ActivityGuard;
using run_state::AppActivity;
using run_state::ReplyValue;
using run_state::ServiceMutex;
using run_state::UpdateCancel;

// The three web addresses the page can open. Build settings in the product;
// an empty address cannot be opened.
struct WebPages {
  std::string website;          // the maker's web site, path "/"
  std::string codex_download;   // the official Codex download page, path "/download/"
  std::string claude_download;  // the official Claude Desktop download page, path "/download"
};

// What the self-update takes from its surroundings.
struct UpdateSurroundings {
  // PEM trust anchors of the manifest and package requests.
  std::string trust_anchors_pem;
  // The installed executable, whose bundle an update replaces; none when the
  // program does not run from its installed location.
  std::function<std::optional<std::filesystem::path>()> installed_executable;
  // Asks the shell to end the program with the exit code and start the
  // installed executable anew. Callable from any thread.
  std::function<void(int exit_code)> request_restart;
  // The waits of the package download; the product's unless a test shortens them.
  self_update::live::DownloadTiming download_timing;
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
  UpdateSurroundings update;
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

  // The self-update, registered once during setup when its settings pass the
  // update policy; a second registration is refused.
  Outcome register_update(std::shared_ptr<const self_update::UpdateRegistration> registration) {
    std::lock_guard lock(mutex_);
    if (update_) return fail(std::string("the self-update is already registered"));
    update_ = std::move(registration);
    return {};
  }
  // None while the self-update is disabled.
  std::shared_ptr<const self_update::UpdateRegistration> update_registration() const {
    std::lock_guard lock(mutex_);
    return update_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ServiceMutex> desktop_;
  std::shared_ptr<const self_update::UpdateRegistration> update_;
};

}  // namespace commands
