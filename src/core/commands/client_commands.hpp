#pragma once
// The client manager commands. Both block their caller for the whole Desktop
// call; the shell runs them on worker threads.
#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"

namespace commands {

Reply status(AppState& state, const nlohmann::json& args, const CallContext& context);
Reply operate(AppState& state, const nlohmann::json& args, const CallContext& context);

}  // namespace commands
