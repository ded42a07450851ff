#pragma once
// The self-update as the page's commands see it.
//
// Start-up (`configure`) reads the `updater` settings block once and enables
// the self-update only when the block passes a strict policy: a key, one
// HTTPS endpoint at exactly /v1/desktop-updates/latest.json without user,
// query or fragment, signed versions required and every "dangerous" switch
// and downgrades off. A block that fails is no error: the update simply
// stays disabled. Each command call then builds its own updater
// (self_update/channel_updater.hpp), which exists only while enabled and installed.
//
// The work itself is the self-update module's (self_update/, namespace
// self_update); the commands bring it the run's registration, flags and
// surroundings. The part that reaches out (`live`: the settings step, the
// updater of one call and the install step) is update_commands_live.cpp.
//
// `check_update` tells the page whether a newer version can be installed;
// `install_update` claims the busy flag, makes sure no installer download
// and no client transaction is open, checks again, downloads the package
// into memory, has its signature verified, installs it on a worker thread
// and asks the shell for a restart. `cancel_update` sets the cancel flag,
// which the installation clears after its safety checks and watches until
// the installation proper begins.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "self_update/channel_updater.hpp"
#include "self_update/update.hpp"
#include "self_update/update_progress.hpp"
#include "util/result.hpp"

namespace update_commands {

// The reply of `check_update`: {"state", "version", "message"} in that order.
struct UpdateStatus {
  std::string state;  // "available", "unavailable" or "current"
  std::string version;
  std::string message;

  run_state::ReplyValue to_json() const;
};

// The settings step of start-up: registers the self-update in `state` when
// the block passes the policy; an error only when registering fails.
Outcome configure(const nlohmann::json& updater_settings, commands::AppState& state);

Result<UpdateStatus> check_update(const commands::AppState& state);

// Success means the new version is installed and a restart was requested.
Outcome install_update(commands::AppState& state, std::string_view version,
                       const self_update::ProgressSink& progress);

// The page's commands (the command table's signature): arguments read, then
// the work above.
commands::Reply check_update(commands::AppState& state, const nlohmann::json& args,
                             const commands::CallContext& context);
commands::Reply install_update(commands::AppState& state, const nlohmann::json& args,
                               const commands::CallContext& context);
commands::Reply cancel_update(commands::AppState& state, const nlohmann::json& args,
                              const commands::CallContext& context);

namespace live {

// The updater for one call (self_update::live::updater) with the run's
// registration and surroundings.
Result<std::optional<self_update::live::ChannelUpdater>> updater(const commands::AppState& state);

// The last step of an installation: the update object puts the verified
// package in place of the installed bundle on a worker thread, then the
// shell is asked to restart the program.
//
// "更新任务异常结束" when the worker ends abnormally, "更新未完成，上一版本保存在
// {}" when the previous version could not be put back, otherwise
// "无法安装桌面工具更新，请关闭其他实例后重试". On success the restart has been requested.
Outcome install(const commands::AppState& state, const self_update::Update& update,
                const std::string& package);

}  // namespace live

}  // namespace update_commands
