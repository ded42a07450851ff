#pragma once
// The surroundings the window's commands work in: the built-in web pages, the
// product's system tools and the user's Downloads folder.
#include "bridge/app_state.hpp"

namespace shell {

bridge::CommandSurroundings builtin_command_surroundings();

}  // namespace shell
