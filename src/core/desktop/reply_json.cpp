// The JSON reply bodies of Action and Status. Member order is part of the
// format, so the objects are built in order; absent values are null, never
// left out.
#include <nlohmann/json.hpp>

#include "desktop/action.hpp"
#include "desktop/status.hpp"

namespace desktop {

namespace {

using Ordered = nlohmann::ordered_json;

// Copies the string when present. An empty string stays "" and does not become null.
Ordered optional_text(const std::optional<std::string>& text) {
  return text ? Ordered(*text) : Ordered(nullptr);
}

// Compact; a byte sequence that is not UTF-8 (a path can be one) becomes
// U+FFFD instead of failing the whole reply.
std::string compact(const Ordered& value) {
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Keys are inserted in field order, and that insertion order is the member order of the reply.
Ordered client_state_json(const ClientState& s) {
  Ordered o = Ordered::object();
  o["client"] = s.client.as_str();
  o["installed"] = s.installed;
  o["configured"] = s.configured;
  o["automatic"] = s.automatic;
  o["profile_path"] = optional_text(s.profile_path);
  o["error"] = optional_text(s.error);
  o["version"] = optional_text(s.version);
  o["configuration_state"] = as_str(s.configuration_state);
  o["restart_state"] = as_str(s.restart_state);
  o["key_mask"] = optional_text(s.key_mask);
  o["key_validation"] = s.key_validation;
  // key_verified_at is a number when present and null otherwise, unlike the text members.
  o["key_verified_at"] = s.key_verified_at ? Ordered(*s.key_verified_at) : Ordered(nullptr);
  o["model"] = optional_text(s.model);
  o["authentication"] = s.authentication;
  o["validation_message"] = optional_text(s.validation_message);
  return o;
}

}  // namespace

// Each enumerator has a case. The trailing return runs only for a value outside the enum, such as
// one made by a cast, and maps it to "error".
std::string_view as_str(ActionState state) {
  switch (state) {
    case ActionState::key_updated:
      return "key_updated";
    case ActionState::import:
      return "import";
    case ActionState::configured:
      return "configured";
    case ActionState::restarted:
      return "restarted";
    case ActionState::simulated:
      return "simulated";
    case ActionState::restart_pending:
      return "restart_pending";
    case ActionState::restored:
      return "restored";
    case ActionState::restore_confirmation:
      return "restore_confirmation";
    case ActionState::verified:
      return "verified";
    case ActionState::rejected:
      return "rejected";
    case ActionState::model_unavailable:
      return "model_unavailable";
    case ActionState::error:
      return "error";
    case ActionState::inference_verified:
      return "inference_verified";
  }
  return "error";
}

// As with ActionState, a value outside the enum falls back to "unconfigured".
std::string_view as_str(ConfigurationState state) {
  switch (state) {
    case ConfigurationState::unconfigured:
      return "unconfigured";
    case ConfigurationState::configuration_pending:
      return "configuration_pending";
    case ConfigurationState::import_pending:
      return "import_pending";
    case ConfigurationState::configured:
      return "configured";
    case ConfigurationState::conflict:
      return "conflict";
    case ConfigurationState::restore_pending:
      return "restore_pending";
    case ConfigurationState::restore_confirmation:
      return "restore_confirmation";
  }
  return "unconfigured";
}

// This is also the name table that lifecycle_record uses for Restart. Renaming a value here
// changes the record file format too.
std::string_view as_str(RestartState state) {
  switch (state) {
    case RestartState::not_required:
      return "not_required";
    case RestartState::pending:
      return "pending";
    case RestartState::completed:
      return "completed";
  }
  return "not_required";
}

// Produces {"state":…,"message":…,"profile_path":…|null}.
std::string Action::reply_body() const {
  Ordered o = Ordered::object();
  o["state"] = as_str(state);
  o["message"] = message;
  o["profile_path"] = optional_text(profile_path);
  return compact(o);
}

std::string Status::reply_body() const {
  Ordered o = Ordered::object();
  o["sandbox"] = sandbox;
  Ordered list = Ordered::array();
  // Clients keep their vector order, and an empty list is written as [].
  for (const auto& c : clients) list.push_back(client_state_json(c));
  o["clients"] = std::move(list);
  return compact(o);
}

}  // namespace desktop
