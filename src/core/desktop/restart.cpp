// Restart: quit the client and open it again so that it reads its new
// configuration. `restart` goes pending in the record before the client is
// quit and completed once the new process was seen (at once in sandbox mode,
// which quits and opens nothing). A restore that waits for its restart is
// finished here: after the reopen, recovery clears the key.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "platform/client_apps.hpp"
#include "util/message_pattern.hpp"

namespace desktop {

Result<Action> Desktop::restart_locked(Client client, std::string_view prefix) const {
  using Kind = Phase::Kind;
  const Kind found = TRY(read_record(client)).phase.kind;
  Record record = TRY(recover(client));
  if (found == Kind::restore_credential) {
    // Recovery has just finished a restore: nothing is left to restart for.
    return Action(ActionState::restored, std::string(msg::kRestoreFinishedKeyCleared));
  }
  if (record.phase.kind == Kind::manual_restore) {
    return Action(ActionState::restore_confirmation, std::string(msg::kClaudeRestoreThenConfirm));
  }
  if (client == Client::claude && TRY(profile_uses_auto()) != ProfileKind::absent &&
      !record.manual_import_confirmed) {
    // Claude Desktop reads the profile only once the user has imported it.
    return Action(ActionState::import, std::string(msg::kClaudeImportThenRestart));
  }

  bool finishes_restore = false;
  switch (record.phase.kind) {
    case Kind::idle:
    case Kind::cleaning_backup:
      break;
    case Kind::restore_restart:
      // Restarting must not hand the client the key that the restore is
      // about to clear.
      if (TRY(credential_referenced(client))) return fail(std::string(msg::kCredentialReferencedAgain));
      finishes_restore = true;
      break;
    default:
      return fail(std::string(msg::kTransactionWaiting));
  }

  record.restart = Restart::pending;
  TRYV(write_record(client, record));
  if (!is_sandbox()) {
    if (auto reopened = platform::reopen(client_apps(), client); !reopened) {
      return Action(ActionState::restart_pending, std::string(prefix) + "。" + reopened.error());
    }
  }
  record.restart = Restart::completed;
  if (finishes_restore) record.phase = Phase::of(Kind::restore_credential);
  TRYV(write_record(client, record));

  if (finishes_restore) {
    TRYV(recover(client));
    return Action(ActionState::restored, std::string(msg::kRestoreRestartedKeyCleared));
  }
  if (is_sandbox())
    return Action(ActionState::simulated, util::fill_message(msg::kRestartSimulated, {prefix}));
  return Action(ActionState::restarted, util::fill_message(msg::kRestartConfirmed, {prefix}));
}

Action Desktop::restart(Client client) const {
  auto lock = operation_lock();
  if (!lock) return Action(ActionState::restart_pending, lock.error());
  auto restarted = restart_locked(client, msg::kPrefixRestart);
  if (!restarted) return Action(ActionState::restart_pending, restarted.error());
  return std::move(*restarted);
}

}  // namespace desktop
