#pragma once
// The client manager's service object. Exactly one is made at start-up, in
// installed mode (the real keychain, the user's home, the application data
// directory) or in sandbox mode (a private temporary directory, keys in
// memory, simulated probes and restarts), and it lives for the whole run
// behind the service mutex (bridge/service_mutex.hpp). It does no locking of
// its own: the service mutex keeps its calls apart within the process, the
// operation lock in the data directory keeps processes apart.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "desktop/action.hpp"
#include "desktop/client.hpp"
#include "desktop/configuration_queries.hpp"
#include "desktop/lifecycle_record.hpp"
#include "desktop/sandbox_directory.hpp"
#include "desktop/sandbox_vault.hpp"
#include "desktop/status.hpp"
#include "desktop/surroundings.hpp"
#include "util/result.hpp"

namespace desktop {

inline constexpr std::string_view kDataDirFailedMessage = "无法创建应用数据目录";
inline constexpr std::string_view kSandboxDirFailedMessage = "无法创建隔离开发目录";

class Desktop {
 public:
  // Installed mode. Creates `data_dir` with its missing parents (an existing
  // directory is accepted); the three paths are kept as given.
  static Result<Desktop> installed(std::filesystem::path home_dir, std::filesystem::path data_dir,
                                   std::filesystem::path helper_path, Surroundings surroundings = {});
  // Sandbox mode: a fresh "plumaset-desktop-test-XXXXXX" directory in the
  // system's temporary directory, removed when this Desktop is destroyed.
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

 private:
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
