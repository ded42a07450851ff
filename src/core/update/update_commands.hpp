#pragma once
// The update settings step of start-up: reads the `updater` block of the
// built-in configuration and registers the self-update component only when
// the settings pass the update policy. Until the self-update component
// exists nothing is registered, and the update check answers that online
// update is unavailable.
#include <nlohmann/json.hpp>

#include "bridge/app_state.hpp"
#include "util/result.hpp"

namespace update_commands {

Outcome configure(const nlohmann::json& updater_settings, bridge::AppState& state);

}  // namespace update_commands
