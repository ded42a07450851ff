#pragma once
// Who may call what over the bridge. Only pages of the application's own
// scheme, in a window of the permission table, may call at all; of the
// shell's own operations they may call exactly those granted to their
// window; the application's commands need no grant.
#include <string_view>

#include "builtin_config.hpp"
#include "util/result.hpp"

namespace shell {

// plumaset://localhost/… and nothing else.
bool is_own_page(std::string_view uri);

// Any call at all from the page at `page_uri` in window `window_label`.
Outcome authorize_caller(const builtin_config::Config& config, std::string_view window_label,
                         std::string_view page_uri);

// A shell operation ("window.close") from a caller that passed the check above.
Outcome authorize_shell_operation(const builtin_config::Config& config, std::string_view window_label,
                                  std::string_view operation);

}  // namespace shell
