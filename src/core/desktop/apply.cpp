// Apply: puts a Gateway API key into service for one client. The key is
// checked against the gateway first (nothing is written for a key the
// gateway does not accept); then one journaled transaction
//
//   saving_backup → (old key to the backup slot) → applying{revert} →
//   (configuration written) → publishing{revert, had_key} → (new key) →
//   cleaning_backup → idle (by recovery)
//
// after which Codex is restarted and Claude Desktop waits for the user's
// import. A step that fails is rolled back or forward by recovery at once.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "configuration/claude_profile.hpp"
#include "configuration/codex_transactions.hpp"
#include "configuration/durable_file.hpp"
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "gateway/calls.hpp"
#include "gateway/key_rule.hpp"
#include "gateway/model_ids.hpp"
#include "platform/client_apps.hpp"
#include "util/utf8_lossy.hpp"

namespace desktop {

namespace {

// The Codex directory, one level, mode 0777 before the umask; one that
// already exists is fine, anything else there is not.
Outcome make_codex_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  std::error_code ec;
  if (errno == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
  return fail(std::string(msg::kCodexDirFailed));
}

}  // namespace

Result<Action> Desktop::apply(Client client, std::string_view key) const {
  // A bad key is refused before anything else, the lock included.
  const std::string trimmed(util::trim_white_space(key));
  TRYV(gateway::validate_key(trimmed));
  const auto lock = TRY(operation_lock());
  Record record = TRY(idle_record(client));
  return apply_locked(client, trimmed, std::move(record));
}

Result<Action> Desktop::apply_using_saved_key(Client client) const {
  const auto lock = TRY(operation_lock());
  Record record = TRY(idle_record(client));
  const std::optional<std::string> saved = TRY(read_key(client));
  if (!saved) return fail(std::string(msg::kEnterKey));
  TRYV(gateway::validate_key(*saved));
  return apply_locked(client, *saved, std::move(record));
}

Result<Action> Desktop::apply_locked(Client client, const std::string& key, Record record) const {
  const bool claude = client == Client::claude;
  // The client must be installed; its version itself is not needed.
  if (!is_sandbox()) {
    const auto version = platform::installed_version(client_apps(), client);
    if (!version) return fail(version.error());
  }
  const bool had_record = TRY(configuration_record_exists(client));

  // The configuration before the change.
  std::optional<std::string> current_model;
  bool configured = had_record;
  if (claude) {
    const ProfileKind kind = TRY(profile_uses_auto());
    if (kind == ProfileKind::current) current_model = std::string(gateway::kClaudeAutoModel);
    configured = kind != ProfileKind::absent;
  } else if (auto model = configured_model(client)) {
    current_model = std::move(*model);
  }

  gateway::KeyCheck check = probe(client, key, std::string(gateway::kGatewayAutoModel));
  if (!check.model) return fail(check.message);
  const std::string chosen = *check.model;
  const bool catalog_supported =
      !claude && (is_sandbox() || gateway::supports_codex_auto_catalog(surroundings_.gateway, key));

  if (configured && current_model != chosen) {
    // The client reads another model from now on: it must be restarted, and
    // Claude Desktop must import the new profile.
    record.restart = Restart::pending;
    if (claude) record.manual_import_confirmed = false;
  }
  Record final_record = record;
  final_record.verification = verification(std::move(check));
  if (!claude || final_record.manual_import_confirmed) {
    final_record.restart = Restart::pending;
  } else {
    final_record.manual_import_confirmed = false;
    final_record.restart = Restart::not_required;
  }

  const std::optional<std::string> previous = TRY(read_key(client));
  const bool revert = !(configured || had_record);
  const auto configure = [&]() -> Outcome {
    TRYV(write_client_configuration(client, chosen, catalog_supported));
    if (!TRY(configuration_written(client))) return fail(std::string(msg::kConfigurationReadBack));
    return {};
  };
  TRYV(publish_key(client, std::move(record), final_record, previous, key, revert, configure));

  if (!claude) return restart_locked(client, msg::kPrefixApplied);
  if (final_record.manual_import_confirmed)
    return Action(ActionState::key_updated, std::string(msg::kClaudeSavedRestart));
  Action action(ActionState::import, std::string(msg::kClaudeImport));
  action.profile_path = util::utf8_lossy(TRY(profile_path()).native());
  return action;
}

Outcome Desktop::write_client_configuration(Client client, const std::string& model,
                                            bool catalog_supported) const {
  if (client == Client::codex) {
    TRYV(make_codex_dir(codex_dir()));
    return configuration::apply_codex_with_catalog(codex_dir(), gateway_base_url(), model, helper_path(),
                                                   catalog_supported);
  }
  // A current profile stays as it is; a legacy or absent one is replaced.
  if (TRY(profile_uses_auto()) == ProfileKind::current) return {};
  const std::string text = TRY(configuration::claude_profile(gateway_base_url(), helper_path()));
  const std::filesystem::path path = TRY(profile_path());
  return configuration::atomic_write(path, text);
}

}  // namespace desktop
