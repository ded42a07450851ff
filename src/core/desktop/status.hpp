#pragma once
// The state of both clients for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/client.hpp"

namespace desktop {

enum class ConfigurationState {
  unconfigured,
  configuration_pending,
  import_pending,
  configured,
  conflict,
  restore_pending,
  restore_confirmation,
};
std::string_view as_str(ConfigurationState state);

enum class RestartState { not_required, pending, completed };
std::string_view as_str(RestartState state);

// One client's state. Members in the order of its JSON form.
struct ClientState {
  Client client = Client::codex;
  bool installed = false;
  bool configured = false;
  bool automatic = false;
  std::optional<std::string> profile_path;
  std::optional<std::string> error;
  std::optional<std::string> version;
  ConfigurationState configuration_state = ConfigurationState::unconfigured;
  RestartState restart_state = RestartState::not_required;
  std::optional<std::string> key_mask;
  std::string key_validation = "unchecked";      // a key check's state, "unchecked" or "error"
  std::optional<std::uint64_t> key_verified_at;  // Unix seconds
  std::optional<std::string> model;
  std::string authentication = "unchecked";  // a key check's authentication, "unchecked" or "unknown"
  std::optional<std::string> validation_message;
};

struct Status {
  bool sandbox = false;
  std::vector<ClientState> clients;  // codex, then claude

  // Compact JSON: {"sandbox":…,"clients":[{…},{…}]}, absent values as null.
  std::string reply_body() const;
};

}  // namespace desktop
