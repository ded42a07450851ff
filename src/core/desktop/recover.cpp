// Desktop::recover: rolls an interrupted transaction of one client back or
// forward until the client is idle or waiting for the user (restore_restart,
// manual_restore). Each step that fails ends recovery at once with its
// message; the record then still holds the last phase written and the next
// call starts again from there. Recovery never starts a transaction itself.
#include "desktop/credentials.hpp"
#include "desktop/desktop.hpp"
#include "desktop/lifecycle_record.hpp"

namespace desktop {

namespace {

inline constexpr std::string_view kBackupMismatchMessage = "系统凭据库中的事务备份无法核对";
inline constexpr std::string_view kStillReferencedMessage =
    "客户端配置仍引用 Gateway 凭据，暂时保留已保存的 Key";

// The end of a restore: nothing of the client's key or last check remains.
void finish_restore(Record& record) {
  record.phase = Phase::of(Phase::Kind::idle);
  record.manual_import_confirmed = false;
  record.verification.reset();
}

}  // namespace

Result<std::optional<std::string>> Desktop::read_backup(Client client) const {
  if (is_sandbox()) return vault_.slot(client, true);
  return credentials::read_key(client, true);
}

Result<Record> Desktop::recover(Client client) const {
  using Kind = Phase::Kind;
  Record record = TRY(read_record(client));
  for (;;) {
    switch (record.phase.kind) {
      case Kind::idle:
      case Kind::restore_restart:  // the restart operation finishes it
      case Kind::manual_restore:   // the user's confirmation finishes it
        return record;

      case Kind::saving_backup:
        record.phase = Phase::of(Kind::cleaning_backup);
        TRYV(write_record(client, record));
        continue;

      case Kind::applying:
        if (record.phase.revert_configuration) TRYV(restore_configuration(client));
        record.phase = Phase::of(Kind::cleaning_backup);
        TRYV(write_record(client, record));
        continue;

      case Kind::publishing: {
        const bool revert = record.phase.revert_configuration;
        const bool had_key = record.phase.had_key;
        const std::optional<std::string> backup = TRY(read_backup(client));
        if (backup.has_value() != had_key) return fail(std::string(kBackupMismatchMessage));
        if (revert && !had_key && TRY(read_key(client)).has_value()) {
          // The new key of a first configuration is already published: finish
          // by undoing it the way a restore would.
          if (client == Client::codex) {
            TRYV(restore_configuration(client));
            record.phase = Phase::of(Kind::restore_restart);
            record.restart = Restart::pending;
          } else {
            record.phase = Phase::of(Kind::manual_restore);
          }
          TRYV(write_record(client, record));
          return record;
        }
        TRYV(write_key(client, false, backup));
        if (revert) TRYV(restore_configuration(client));
        record.phase = Phase::of(Kind::cleaning_backup);
        TRYV(write_record(client, record));
        continue;
      }

      case Kind::cleaning_backup:
        TRYV(write_key(client, true, std::nullopt));
        record.phase = Phase::of(Kind::idle);
        TRYV(write_record(client, record));
        return record;

      case Kind::restore_configuration:
        TRYV(restore_configuration(client));
        record.phase =
            Phase::of(record.restart == Restart::pending ? Kind::restore_restart : Kind::restore_credential);
        TRYV(write_record(client, record));
        if (record.phase.kind == Kind::restore_restart) return record;
        continue;

      case Kind::restore_credential:
        if (TRY(credential_referenced(client))) return fail(std::string(kStillReferencedMessage));
        TRYV(write_key(client, false, std::nullopt));
        TRYV(write_key(client, true, std::nullopt));
        finish_restore(record);
        TRYV(write_record(client, record));
        return record;

      case Kind::manual_restore_confirmed:
        TRYV(remove_profile());
        TRYV(write_key(client, false, std::nullopt));
        TRYV(write_key(client, true, std::nullopt));
        finish_restore(record);
        TRYV(write_record(client, record));
        return record;
    }
    return record;
  }
}

}  // namespace desktop
