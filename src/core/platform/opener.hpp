#pragma once
// Opening an address or a folder with the user's default handler: xdg-open
// from the system-tool table, run through the bounded runner, waited for, and
// counted as opened only when it exits successfully. Why it failed is not
// reported; callers show their own message.
#include <chrono>
#include <string_view>

#include "platform/system_tools.hpp"
#include "util/result.hpp"

namespace platform {

// xdg-open hands the address to the desktop's handler and returns; a handler
// that keeps it waiting longer than this counts as a failure.
inline constexpr std::chrono::milliseconds kOpenerTimeLimit{15000};

// The opener: runs `xdg-open target`. A target that begins with "-" is refused
// without running anything, since xdg-open has no "--" to end its options.
// The error text is for tests only.
Outcome open_with_default_handler(const SystemTools& tools, std::string_view target,
                                  std::chrono::milliseconds time_limit = kOpenerTimeLimit);

}  // namespace platform
