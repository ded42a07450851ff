#pragma once
// The result of one client operation, as the page receives it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace desktop {

enum class ActionState {
  key_updated,
  import,
  configured,
  restarted,
  simulated,
  restart_pending,
  restored,
  restore_confirmation,
  verified,
  rejected,
  model_unavailable,
  error,
  inference_verified,
};

// The state's JSON text ("key_updated" …).
std::string_view as_str(ActionState state);

struct Action {
  ActionState state;
  std::string message;                      // shown to the user unchanged
  std::optional<std::string> profile_path;  // the profile the user has to import

  // A state and a message, no profile path.
  Action(ActionState action_state, std::string action_message)
      : state(action_state), message(std::move(action_message)) {}

  bool operator==(const Action&) const = default;

  // Compact JSON: {"state":…,"message":…,"profile_path":…|null}.
  std::string reply_body() const;
};

}  // namespace desktop
