// Restore: put back the configuration that was in place before the tool
// configured the client.
//
//   Codex           idle → restore_configuration{restart decided} → (recovery
//                   restores config.toml) → restore_restart → (restart) →
//                   restore_credential → (recovery clears key) → idle
//   Claude Desktop  idle → manual_restore; the user switches back in Claude
//                   Desktop and confirms (confirmations.cpp)
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"

namespace desktop {

Result<Action> Desktop::restore(Client client) const {
  using Kind = Phase::Kind;
  const auto lock = TRY(operation_lock());
  Record record = TRY(recover(client));

  if (client == Client::claude) {
    if (record.phase.kind != Kind::manual_restore && !TRY(profile_source()) && !TRY(read_key(client))) {
      return Action(ActionState::restored, std::string(msg::kClaudeRestoreDone));
    }
    // Nothing is deleted before the user has switched Claude Desktop back.
    record.phase = Phase::of(Kind::manual_restore);
    TRYV(write_record(client, record));
    return Action(ActionState::restore_confirmation, std::string(msg::kClaudeRestoreConfirm));
  }

  if (record.phase.kind == Kind::restore_restart) return restart_locked(client, msg::kPrefixRestored);

  // Codex must be restarted when it may still run with the tool's provider
  // or key in memory.
  bool must_restart = record.restart == Restart::pending;
  if (!must_restart) {
    const auto model = configured_model(client);
    must_restart = !model || model->has_value();
  }
  if (!must_restart) must_restart = TRY(read_key(client)).has_value();
  if (!must_restart && !TRY(configuration_record_exists(client))) {
    return Action(ActionState::restored, std::string(msg::kCodexRestored));
  }

  record.phase = Phase::of(Kind::restore_configuration);
  record.restart = must_restart ? Restart::pending : Restart::not_required;
  TRYV(write_record(client, record));
  record = TRY(recover(client));
  if (record.phase.kind == Kind::restore_restart) return restart_locked(client, msg::kPrefixRestored);
  return Action(ActionState::restored, std::string(msg::kCodexRestored));
}

}  // namespace desktop
