#pragma once
// The surroundings the window's commands work in: the built-in web pages, the
// product's system tools, the user's Downloads folder and the installer
// download through the built-in gateway.
#include "bridge/app_state.hpp"

namespace shell {

bridge::CommandSurroundings builtin_command_surroundings();

}  // namespace shell
