#pragma once
// The command table behind the page's command bridge, independent of the
// window toolkit: a command name and its JSON arguments in, the command's JSON
// value or its one ready-to-show message out. The window shell carries calls
// and replies between the page and this function and runs it off the main
// thread; the test harnesses call it directly.
//
// `status`, `operate` and `prepare_installer` block their caller for a whole
// Desktop call (seconds: gateway checks, client restarts, a download), waiting
// for the service mutex first, and `install_update` for a whole download and
// installation; callers run every command on a worker thread, never on
// the thread of a window's event loop. Calls may overlap: the busy flag lets
// one long operation run at a time and refuses the others at once.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/page_call.hpp"
#include "util/result.hpp"

namespace commands {

// Each command of the table takes the shared state and the call's
// arguments, reads its arguments first (a refusal runs nothing), and answers
// its JSON value or its one message. They are declared by group:
// client_commands.hpp, page_commands.hpp, install_commands.hpp and
// update_commands.hpp.
using Reply = Result<ReplyValue>;

// What the shell lends a call besides its arguments.
struct CallContext {
  // Sends one message to a progress channel the page made; false when it
  // could not be delivered. Callable from any thread.
  std::function<bool(std::uint64_t channel, const ReplyValue& message)> send_to_channel;
};

// Runs command `name` with `args` (the members of one JSON object). A name
// outside the table is refused with "Command {name} not found".
Result<ReplyValue> dispatch_command(AppState& state, std::string_view name, const nlohmann::json& args,
                                    const CallContext& context = {});

}  // namespace commands
