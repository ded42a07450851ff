#pragma once
// The client manager's service object. Exactly one is made at start-up, in
// installed mode (the real keychain, the user's home, the application data
// directory) or in sandbox mode (a private temporary directory, keys in
// memory, simulated probes and restarts), and it lives for the whole run
// behind the service mutex (run_state/service_mutex.hpp). It does no locking of
// its own: the service mutex keeps its calls apart within the process, the
// operation lock in the data directory keeps processes apart.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "configuration/operation_lock.hpp"
#include "desktop/action.hpp"
#include "desktop/client.hpp"
#include "desktop/configuration_queries.hpp"
#include "desktop/lifecycle_record.hpp"
#include "desktop/sandbox_directory.hpp"
#include "desktop/sandbox_vault.hpp"
#include "desktop/status.hpp"
#include "desktop/surroundings.hpp"
#include "gateway/key_check.hpp"
#include "util/result.hpp"

namespace desktop {

inline constexpr std::string_view kDataDirFailedMessage = "无法创建应用数据目录";
inline constexpr std::string_view kSandboxDirFailedMessage = "无法创建隔离开发目录";
// Held by every client operation and status read for its whole run.
inline constexpr std::string_view kOperationLockFileName = "desktop-operation.lock";

class Desktop {
 public:
  // Installed mode. Creates `data_dir` with its missing parents (an existing
  // directory is accepted); the three paths are kept as given.
  static Result<Desktop> installed(std::filesystem::path home_dir, std::filesystem::path data_dir,
                                   std::filesystem::path helper_path, Surroundings surroundings = {});
  // Sandbox mode: a fresh "plumaset-desktop-test-XXXXXX" directory in the
  // user's private runtime folder ($XDG_RUNTIME_DIR) when it is usable, else in
  // the system's temporary directory (sandbox_directory.hpp), removed when this
  // Desktop is destroyed.
  static Result<Desktop> sandbox(Surroundings surroundings = {});

  Desktop(Desktop&&) noexcept = default;
  Desktop& operator=(Desktop&&) noexcept = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() = default;

  bool is_sandbox() const { return std::holds_alternative<SandboxDirectory>(mode_); }

  // Lifecycle records, the operation lock and the Claude Desktop profile live
  // here: the application data directory, or the sandbox directory.
  const std::filesystem::path& data_dir() const;
  // `.codex` in the home folder, or `codex` in the sandbox directory.
  std::filesystem::path codex_dir() const;
  // The program the clients run as their credential helper; in sandbox mode
  // a `credential-helper` path in the sandbox directory that never exists.
  const std::filesystem::path& helper_path() const { return helper_path_; }
  // The user's home folder; none in sandbox mode, which never touches it.
  std::optional<std::filesystem::path> home_dir() const;
  const Surroundings& surroundings() const { return surroundings_; }
  // Where client applications are found and how they are restarted (only
  // used in installed mode).
  const platform::ClientApps& client_apps() const;

  // --- Keys (keychain in installed mode, the vault in sandbox mode) ---

  // The client's key slot; none when no key is stored.
  Result<std::optional<std::string>> read_key(Client client) const;
  // Sets the key slot (backup false) or the transaction-backup slot (backup
  // true) to `value`, or clears it, then reads the slot back and compares.
  Outcome write_key(Client client, bool backup, const std::optional<std::string>& value) const;

  // --- Operations of the other modules are declared below this line, one
  // group per module (status, lifecycle records and recovery, configuration
  // queries, apply and key change, key tests, restart and restore). ---

  // --- Lifecycle records and recovery (lifecycle_record.cpp, recover.cpp) ---

  // `<client>-lifecycle.json` in the data directory, as a checked path.
  Result<std::filesystem::path> record_path(Client client) const;
  // The client's record; the default record (idle) when no file exists.
  Result<Record> read_record(Client client) const;
  // Replaces the record durably, reads it back and compares.
  Outcome write_record(Client client, const Record& record) const;
  // Rolls an interrupted transaction back or forward; afterwards the phase is
  // idle, restore_restart or manual_restore.
  Result<Record> recover(Client client) const;
  // recover(), but only an idle record is accepted.
  Result<Record> idle_record(Client client) const;
  // The client's transaction-backup slot (keychain or vault).
  Result<std::optional<std::string>> read_backup(Client client) const;

  // --- Configuration queries (configuration_queries.cpp) ---

  // The gateway base URL the clients' configurations point at.
  const std::string& gateway_base_url() const { return surroundings_.gateway.base_url; }
  Result<std::optional<std::string>> configured_model(Client client) const;
  Result<bool> configuration_written(Client client) const;
  Result<bool> credential_referenced(Client client) const;
  Result<bool> configuration_record_exists(Client client) const;
  Outcome restore_configuration(Client client) const;
  // The Claude Desktop profile `Plumaset-Claude-3P.json` in the data directory.
  Result<std::filesystem::path> profile_path() const;
  Result<std::optional<std::string>> profile_source() const;
  Result<ProfileKind> profile_uses_auto() const;
  // Removes a current or legacy profile and proves it is gone; a profile
  // changed outside the tool is kept and reported.
  Outcome remove_profile() const;

  // --- Status (status.cpp) ---

  // Both clients' states, codex then claude; never fails as a whole. Takes
  // the operation lock once for both; while another process holds it, both
  // report "configuration_pending" and nothing is read or recovered.
  Status status() const;
  // Fills one client's state (recovering it first); the error, if any, is
  // the one message the caller shows in the state's `error`.
  Outcome read_status(Client client, ClientState& state) const;

  // --- Apply and key change (apply.cpp, key_change.cpp, probe.cpp,
  //     restart.cpp, download_key.cpp) ---

  // Checks the typed key (trimmed) against the gateway, writes the client's
  // configuration, stores the key and restarts Codex or asks for the Claude
  // Desktop import.
  Result<Action> apply(Client client, std::string_view key) const;
  // The same with the key already saved for the client.
  Result<Action> apply_using_saved_key(Client client) const;
  // The journaled apply; the caller holds the operation lock and passes the
  // idle record it got from idle_record().
  Result<Action> apply_locked(Client client, const std::string& key, Record record) const;
  // Replaces the saved key of a configured client; the configuration stays.
  Result<Action> update_key(Client client, std::string_view key) const;
  // The journaled key rotation: `record` is the idle record, `final_record`
  // what the record holds once the new key is published.
  Outcome change_key(Client client, const Record& record, Record final_record, const std::string& key) const;
  // The gateway's verdict on the key for the model (none: the automatic
  // choice). A sandbox Desktop answers from a fixed model list and sends
  // nothing.
  gateway::KeyCheck probe(Client client, std::string_view key, const std::optional<std::string>& model) const;
  // Quits and reopens the client (simulated in sandbox mode), finishing a
  // restore that waits for its restart; the caller holds the operation lock.
  Result<Action> restart_locked(Client client, std::string_view prefix) const;
  // The key an installer download uses: the typed one when given, else the
  // saved one.
  Result<std::string> download_key(Client client, const std::optional<std::string>& typed_key) const;

  // --- Key checks, restart, restore, confirmations (key_checks.cpp,
  //     restart.cpp, restore.cpp, confirmations.cpp) ---

  // The saved key against the model list; the verdict is kept in the record.
  Result<Action> test_key(Client client) const;
  // The saved key against a real inference request.
  Result<Action> test_inference(Client client) const;
  // Every failure becomes a "restart_pending" Action with its message.
  Action restart(Client client) const;
  Result<Action> restore(Client client) const;
  // The user's word that the Claude Desktop profile was imported.
  Result<Action> confirm_manual_import(Client client) const;
  // The user's word that Claude Desktop was switched back; then the profile
  // and the key are removed.
  Result<Action> confirm_manual_restore(Client client) const;
  // Refuses while either client's record is not idle (read, not recovered).
  Outcome ensure_update_safe() const;

 private:
  // What every journaled operation shares (journaled_operation.cpp): the
  // operation lock (kOperationLockFileName in the data directory), and the
  // recovery after a failed step.
  Result<configuration::OperationLock> operation_lock() const;
  // After step E of a journaled transaction failed: recovery at once; E when
  // it succeeds, else E and the recovery's message in one text.
  std::string recover_after_failed_step(Client client, std::string step_message) const;
  // The journaled transaction of apply and key change: saving_backup (the
  // previous key into the backup slot), applying{revert} (then `configure`,
  // if given), publishing{revert, had_key} (the new key into the key slot),
  // `final_record` at cleaning_backup, and the recovery that clears the
  // backup. A failing step is recovered at once.
  Outcome publish_key(Client client, Record record, Record final_record,
                      const std::optional<std::string>& previous, const std::string& key, bool revert,
                      const std::function<Outcome()>& configure) const;
  // Writes the client's configuration for the chosen model (a step of apply).
  Outcome write_client_configuration(Client client, const std::string& model, bool catalog_supported) const;

  struct InstalledPaths {
    std::filesystem::path home_dir;
    std::filesystem::path data_dir;
  };

  Desktop(std::filesystem::path helper_path, std::variant<InstalledPaths, SandboxDirectory> mode,
          Surroundings surroundings)
      : helper_path_(std::move(helper_path)),
        mode_(std::move(mode)),
        surroundings_(std::move(surroundings)) {}

  std::filesystem::path helper_path_;
  std::variant<InstalledPaths, SandboxDirectory> mode_;
  // Changed by otherwise read-only calls; the service mutex keeps them apart.
  mutable SandboxVault vault_;
  Surroundings surroundings_;
};

}  // namespace desktop
