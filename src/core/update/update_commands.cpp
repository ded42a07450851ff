/*
 * Implements configure by returning an empty Outcome without reading the settings or changing the
 * state.
 */
#include "update/update_commands.hpp"

namespace update_commands {

Outcome configure(const nlohmann::json&, bridge::AppState&) { return {}; }

}  // namespace update_commands
