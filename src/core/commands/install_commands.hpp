#pragma once
// The four page commands of installer downloads, over the job table of
// InstallerState:
//
//   prepare_installer   claims the busy flag, looks up the client's key under
//                       the service mutex, opens a job and runs the download
//                       into it; answers the job's final progress (ready,
//                       failed or cancelled). Blocks for the whole download.
//   installer_progress  the client's job, or a ready job made from the newest
//                       saved installer on disk, or null.
//   cancel_installer    sets the running download's cancel flag; whether a
//                       download was signalled.
//   open_installer      opens the folder of the client's saved installer (or
//                       of the newest one still on disk) with the default handler.
//
// Every failure is one message for the page. A download that started never
// fails the command: its failure or cancellation is the job's final phase.
//
// Each command comes twice: the page's (the command table's signature),
// which reads its arguments and passes the application's surroundings and
// job table, and the work itself over surroundings and a job table of the
// caller's.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "clients/client.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "installers/download_function.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "installers/install_progress.hpp"
#include "installers/job_table.hpp"
#include "run_state/app_activity.hpp"
#include "run_state/service_mutex.hpp"
#include "util/result.hpp"

namespace install_commands {

Result<installers::InstallProgress> prepare_installer(const installers::InstallerSurroundings& app,
                                                      run_state::ServiceMutex& desktop,
                                                      const installers::InstallerState& installers,
                                                      const run_state::AppActivity& activity,
                                                      clients::Client client,
                                                      const std::optional<std::string>& key);

// None when there is nothing to show (also when the Downloads folder is unknown).
Result<std::optional<installers::InstallProgress>> installer_progress(
    const installers::InstallerSurroundings& app, const installers::InstallerState& installers,
    clients::Client client);

Result<installers::InstallProgress> open_installer(const installers::InstallerSurroundings& app,
                                                   const installers::InstallerState& installers,
                                                   clients::Client client);

Result<bool> cancel_installer(const installers::InstallerState& installers, clients::Client client);

// The page's commands (the command table's signature).
commands::Reply prepare_installer(commands::AppState& state, const nlohmann::json& args,
                                  const commands::CallContext& context);
commands::Reply installer_progress(commands::AppState& state, const nlohmann::json& args,
                                   const commands::CallContext& context);
commands::Reply open_installer(commands::AppState& state, const nlohmann::json& args,
                               const commands::CallContext& context);
commands::Reply cancel_installer(commands::AppState& state, const nlohmann::json& args,
                                 const commands::CallContext& context);

}  // namespace install_commands
