#pragma once
// The self-update as the page's commands see it.
//
// Start-up (`configure`) reads the `updater` settings block once and enables
// the self-update only when the block passes a strict policy: a key, one
// HTTPS endpoint at exactly /v1/desktop-updates/latest.json without user,
// query or fragment, signed versions required and every "dangerous" switch
// and downgrades off. A block that fails is no error: the update simply
// stays disabled. Each command call then builds its own updater
// (channel_updater.hpp), which exists only while enabled and installed.
//
// `check_update` tells the page whether a newer version can be installed;
// `install_update` claims the busy flag, makes sure no installer download
// and no client transaction is open, checks again, downloads the package
// into memory, has its signature verified, installs it on a worker thread
// and asks the shell for a restart. `cancel_update` (the command table) sets
// the cancel flag, which the installation clears after its safety checks and
// watches until the installation proper begins.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_state.hpp"
#include "bridge/page_call.hpp"
#include "update/update_channel.hpp"
#include "update/update_progress.hpp"
#include "util/result.hpp"

namespace update_commands {

// The reply of `check_update`: {"state", "version", "message"} in that order.
struct UpdateStatus {
  std::string state;  // "available", "unavailable" or "current"
  std::string version;
  std::string message;

  bridge::ReplyValue to_json() const;
};

// The settings step of start-up: registers the self-update in `state` when
// the block passes the policy; an error only when registering fails.
Outcome configure(const nlohmann::json& updater_settings, bridge::AppState& state);

Result<UpdateStatus> check_update(const bridge::AppState& state);

// Success means the new version is installed and a restart was requested.
Outcome install_update(bridge::AppState& state, std::string_view version, const ProgressSink& progress);

namespace live {

// The policy over the block, step by step; the registration when it passes.
std::optional<UpdateRegistration> accepted_settings(const nlohmann::json& updater_settings);

// The work of `configure`.
Outcome configure(const nlohmann::json& updater_settings, bridge::AppState& state);

}  // namespace live

}  // namespace update_commands
