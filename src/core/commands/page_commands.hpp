#pragma once
// The commands that open a page with the default handler.
#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"

namespace commands {

Reply open_website(AppState& state, const nlohmann::json& args, const CallContext& context);
Reply open_download(AppState& state, const nlohmann::json& args, const CallContext& context);

}  // namespace commands
