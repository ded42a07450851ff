// What only the user can do for Claude Desktop, whose profile is imported and
// removed by hand in Claude Desktop's own settings, and the check before a
// self-update.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"

namespace desktop {

Result<Action> Desktop::confirm_manual_import(Client client) const {
  const auto lock = TRY(operation_lock());
  Record record = TRY(idle_record(client));
  if (client == Client::codex || TRY(profile_uses_auto()) == ProfileKind::absent) {
    return fail(std::string(msg::kNoImportToConfirm));
  }
  if (!TRY(read_key(client))) return fail(std::string(msg::kNoSavedKeyReapply));
  record.manual_import_confirmed = true;
  record.restart = Restart::completed;
  TRYV(write_record(client, record));
  return Action(ActionState::configured, std::string(msg::kImportConfirmed));
}

Result<Action> Desktop::confirm_manual_restore(Client client) const {
  using Kind = Phase::Kind;
  const auto lock = TRY(operation_lock());
  // The confirmation is recorded first, then recovery acts on it.
  Record record = TRY(read_record(client));
  const Kind kind = record.phase.kind;
  if (client != Client::claude || (kind != Kind::manual_restore && kind != Kind::manual_restore_confirmed)) {
    return fail(std::string(msg::kNoRestoreToConfirm));
  }
  if (kind == Kind::manual_restore) {
    record.phase = Phase::of(Kind::manual_restore_confirmed);
    TRYV(write_record(client, record));
  }
  TRYV(recover(client));
  return Action(ActionState::restored, std::string(msg::kClaudeCleaned));
}

Outcome Desktop::ensure_update_safe() const {
  const auto lock = TRY(operation_lock());
  bool idle = true;
  for (const Client client : all_clients) {
    idle = TRY(read_record(client)).phase.kind == Phase::Kind::idle && idle;
  }
  if (!idle) return fail(std::string(msg::kUpdateUnsafe));
  return {};
}

}  // namespace desktop
