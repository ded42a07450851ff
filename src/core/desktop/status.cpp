// Desktop::status and Desktop::read_status: the state of both clients for
// the page. Reading a client's state first finishes its interrupted
// transaction; a problem of one client goes into that client's `error` and
// never fails the whole status. At most one error is reported per client,
// in this order of precedence: the recovery's, a profile or configuration
// error, the keychain's.
#include <optional>
#include <string>

#include "desktop/desktop.hpp"
#include "util/utf8_lossy.hpp"

namespace desktop {

namespace {

constexpr std::string_view kMaskBullets = "\u2022\u2022\u2022\u2022";

// Four bullets, then the last four characters of a longer ASCII key. The
// full key never reaches the page.
std::string key_mask(const std::string& key) {
  bool ascii = true;
  for (const char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string mask(kMaskBullets);
  if (key.size() > 8 && ascii) mask += key.substr(key.size() - 4);
  return mask;
}

ConfigurationState state_of_phase(Phase::Kind kind) {
  using Kind = Phase::Kind;
  switch (kind) {
    case Kind::idle:
    case Kind::cleaning_backup:
      return ConfigurationState::unconfigured;
    case Kind::saving_backup:
    case Kind::applying:
    case Kind::publishing:
      return ConfigurationState::configuration_pending;
    case Kind::restore_configuration:
    case Kind::restore_restart:
    case Kind::restore_credential:
      return ConfigurationState::restore_pending;
    case Kind::manual_restore:
    case Kind::manual_restore_confirmed:
      return ConfigurationState::restore_confirmation;
  }
  return ConfigurationState::configuration_pending;
}

// The first error met is the one reported.
class PendingError {
 public:
  void offer(const std::string& message) {
    if (!message_) message_ = message;
  }
  Outcome outcome() const {
    if (message_) return fail(*message_);
    return {};
  }

 private:
  std::optional<std::string> message_;
};

}  // namespace

Status Desktop::status() const {
  // One try for both clients: their states come from the same moment.
  auto lock = operation_lock();
  Status status;
  status.sandbox = is_sandbox();
  for (const Client client : all_clients) {
    ClientState state;
    state.client = client;
    if (is_sandbox()) {
      state.installed = true;
    } else if (auto version = platform::installed_version(client_apps(), client)) {
      // Why a version is missing is not shown: the client counts as not installed.
      state.installed = true;
      state.version = std::move(*version);
    }
    state.automatic = client == Client::codex;
    if (lock) {
      if (auto read = read_status(client, state); !read) state.error = read.error();
    } else {
      state.configuration_state = ConfigurationState::configuration_pending;
      state.error = lock.error();
    }
    status.clients.push_back(std::move(state));
  }
  return status;
}

Outcome Desktop::read_status(Client client, ClientState& state) const {
  using Kind = Phase::Kind;
  PendingError pending;

  Record record;
  if (auto recovered = recover(client)) {
    record = std::move(*recovered);
  } else {
    state.configuration_state = ConfigurationState::configuration_pending;
    record = TRY(read_record(client));
    pending.offer(recovered.error());
  }

  state.restart_state = record.restart;
  state.configuration_state = state_of_phase(record.phase.kind);
  const bool settled = record.phase.kind == Kind::idle || record.phase.kind == Kind::cleaning_backup;

  bool profile_readable = true;
  if (client == Client::claude) {
    auto source = profile_source();
    if (!source) {
      pending.offer(source.error());
      profile_readable = false;
    } else if (source->has_value()) {
      if (auto path = profile_path()) {
        state.profile_path = util::utf8_lossy(path->native());
      } else {
        pending.offer(path.error());
        profile_readable = false;
      }
    }
  }

  if (profile_readable && settled) {
    Result<bool> in_force = [&]() -> Result<bool> {
      if (client == Client::codex) return TRY(configured_model(client)).has_value();
      return TRY(profile_uses_auto()) != ProfileKind::absent;
    }();
    if (!in_force) {
      state.configuration_state = ConfigurationState::conflict;
      pending.offer(in_force.error());
    } else if (*in_force) {
      if (client == Client::claude && !record.manual_import_confirmed) {
        state.configuration_state = ConfigurationState::import_pending;
      } else {
        state.configuration_state = ConfigurationState::configured;
        state.configured = true;
        if (auto model = configured_model(client)) {
          state.model = std::move(*model);
        } else {
          pending.offer(model.error());
        }
      }
    }
  }

  const auto key = read_key(client);
  if (key && key->has_value()) state.key_mask = key_mask(**key);

  if (record.verification && state.key_mask && record.phase.kind != Kind::publishing) {
    const gateway::KeyCheck& check = record.verification->result;
    state.key_validation = check.state;
    state.key_verified_at = record.verification->at;
    state.authentication = check.authentication;
    state.validation_message = check.message;
    if (!state.model) state.model = check.model;
  }

  if (!key) {
    state.key_validation = "error";
    state.authentication = gateway::auth::kUnknown;
    state.validation_message = key.error();
    pending.offer(key.error());
  }
  return pending.outcome();
}

}  // namespace desktop
