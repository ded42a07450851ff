// Key change: replaces the saved key of a client that is already configured,
// without touching its configuration. It walks the phases of an apply with
// `revert_configuration` false and no configuration step.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "gateway/key_rule.hpp"
#include "util/utf8_lossy.hpp"

namespace desktop {

Result<Action> Desktop::update_key(Client client, std::string_view key) const {
  const std::string trimmed(util::trim_white_space(key));
  TRYV(gateway::validate_key(trimmed));
  const auto lock = TRY(operation_lock());
  const Record record = TRY(idle_record(client));
  if (!TRY(read_key(client))) return fail(std::string(msg::kNoKeyForKeyChange));
  const std::optional<std::string> model = TRY(configured_model(client));
  gateway::KeyCheck check = probe(client, trimmed, model);
  if (!check.model) return fail(check.message);

  Record final_record = record;
  final_record.verification = verification(std::move(check));
  // A client that already reads the tool's configuration must be restarted
  // to pick up the new key through its credential helper.
  bool restart = record.manual_import_confirmed;
  if (!restart && client == Client::codex) restart = TRY(configuration_written(client));
  if (restart) final_record.restart = Restart::pending;

  TRYV(change_key(client, record, std::move(final_record), trimmed));
  return Action(ActionState::key_updated, std::string(restart ? msg::kKeyUpdatedRestart : msg::kKeyUpdated));
}

Outcome Desktop::change_key(Client client, const Record& record, Record final_record,
                            const std::string& key) const {
  const std::optional<std::string> previous = TRY(read_key(client));
  return publish_key(client, record, std::move(final_record), previous, key, false, nullptr);
}

Outcome Desktop::publish_key(Client client, Record record, Record final_record,
                             const std::optional<std::string>& previous, const std::string& key, bool revert,
                             const std::function<Outcome()>& configure) const {
  // The key slot changes only after publishing is journaled, the backup slot
  // only after saving_backup, the configuration only after applying: every
  // interruption is one that recovery knows how to finish.
  const Outcome transaction = [&]() -> Outcome {
    record.phase = Phase::of(Phase::Kind::saving_backup);
    TRYV(write_record(client, record));
    TRYV(write_key(client, true, previous));
    record.phase = Phase::applying(revert);
    TRYV(write_record(client, record));
    if (configure) TRYV(configure());
    record.phase = Phase::publishing(revert, previous.has_value());
    TRYV(write_record(client, record));
    TRYV(write_key(client, false, key));
    final_record.phase = Phase::of(Phase::Kind::cleaning_backup);
    TRYV(write_record(client, final_record));
    return {};
  }();
  if (!transaction) return fail(recover_after_failed_step(client, transaction.error()));
  // Only the backup slot is left to clear; should that fail, the record still
  // says cleaning_backup and the next operation or status read finishes it.
  static_cast<void>(recover(client));
  return {};
}

}  // namespace desktop
