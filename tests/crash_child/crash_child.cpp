// plumaset_crash_child HOME KILL_AT STEP [ARGS…]
//
// Runs one step of a Codex client transaction in an installed Desktop whose
// home is HOME (data directory HOME/data, Codex directory HOME/.codex), with
// the kill-point seam armed at KILL_AT (0: unarmed), the way the operations
// of the tool walk the lifecycle record:
//
//   apply MODEL KEY   idle → saving_backup → applying → (Codex apply) →
//                     publishing → (key) → cleaning_backup → recover → idle
//   restore           idle → restore_configuration → recover → idle
//   recover           recover; a restore waiting for its restart is finished
//                     the way the restart operation does it
//   model             the Codex model query
//   update VERSION [exchange|rename|rename-move-in-fails]
//                     installs the update HOME/package.tar.gz, signed for
//                     VERSION by HOME/package.minisig with the key
//                     HOME/key.pub, over HOME/Applications/Plumaset Gateway.app;
//                     by exchange (the default), or by the rename fallback
//                     (where moving the new bundle in may be made to fail)
//
// Output (one line): "ok passed=N" with the number of kill points passed,
// followed by " model=M" or " model=-" for the model query and by
// " trace=P1,P2,…" with the names of the points for an update; or
// "error MESSAGE" ("error passed=N trace=… MESSAGE" for an update), the
// keyring's complaints in brackets after a failed client step. Exit
// status 0 on success, 1 on an error, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>

#include "configuration/codex_transactions.hpp"
#include "configuration/operation_lock.hpp"
#include "desktop/desktop.hpp"
#include "keychain/credential_seams.hpp"
#include "self_update/update.hpp"
#include "util/crash_point.hpp"

namespace {

using clients::Client;
using desktop::Desktop;
using desktop::Phase;
using desktop::Record;
using Kind = Phase::Kind;

constexpr std::string_view kBase = "https://gw.example";

Outcome apply(const Desktop& desk, const std::string& model, const std::string& key) {
  Record record = TRY(desk.idle_record(Client::codex));
  const std::optional<std::string> old_key = TRY(desk.read_key(Client::codex));
  const bool had_key = old_key.has_value();
  const bool revert = !TRY(desk.configuration_written(Client::codex));
  record.phase = Phase::of(Kind::saving_backup);
  TRYV(desk.write_record(Client::codex, record));
  TRYV(desk.write_key(Client::codex, true, old_key));
  record.phase = Phase::applying(revert);
  TRYV(desk.write_record(Client::codex, record));
  std::filesystem::create_directories(desk.codex_dir());
  TRYV(configuration::apply_codex_with_catalog(desk.codex_dir(), desk.gateway_base_url(), model,
                                               desk.helper_path(), false));
  record.phase = Phase::publishing(revert, had_key);
  TRYV(desk.write_record(Client::codex, record));
  TRYV(desk.write_key(Client::codex, false, key));
  record.phase = Phase::of(Kind::cleaning_backup);
  TRYV(desk.write_record(Client::codex, record));
  TRYV(desk.idle_record(Client::codex));
  return {};
}

Outcome restore(const Desktop& desk) {
  Record record = TRY(desk.idle_record(Client::codex));
  record.phase = Phase::of(Kind::restore_configuration);
  record.restart = desktop::Restart::not_required;
  TRYV(desk.write_record(Client::codex, record));
  TRYV(desk.idle_record(Client::codex));
  return {};
}

Outcome recover(const Desktop& desk) {
  Record record = TRY(desk.recover(Client::codex));
  if (record.phase.kind == Kind::restore_restart) {
    // The restart operation reopens Codex, then lets recovery finish.
    record.phase = Phase::of(Kind::restore_credential);
    record.restart = desktop::Restart::completed;
    TRYV(desk.write_record(Client::codex, record));
    TRYV(desk.idle_record(Client::codex));
  }
  return {};
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run_update(const std::filesystem::path& home, std::size_t kill_at, const std::string& version,
               const std::string& mode) {
  if (mode == "rename" || mode == "rename-move-in-fails") {
    self_update::install_seam::set_exchange_unsupported(true);
    self_update::install_seam::set_move_in_fails(mode == "rename-move-in-fails");
  } else if (mode != "exchange") {
    return 2;
  }
  const std::string package = read_all(home / "package.tar.gz");
  const self_update::Update update(
      self_update::Offer{version, "https://updates.example/package.tar.gz",
                         read_all(home / "package.minisig")},
      read_all(home / "key.pub"), true,
      home / "Applications" / "Plumaset Gateway.app" / "Contents" / "MacOS" / "plumaset-gateway-desktop");

  util::crash_seam::arm(kill_at);
  const auto installed =
      update.install(std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
  std::string trace;
  for (const std::string& point : util::crash_seam::trace()) trace += (trace.empty() ? "" : ",") + point;
  const std::string points = "passed=" + std::to_string(util::crash_seam::passed()) + " trace=" + trace;
  if (!installed) {
    std::cout << "error " << points << " " << installed.error().detail << std::endl;
    return 1;
  }
  std::cout << "ok " << points << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::filesystem::path home = argv[1];
  const std::size_t kill_at = std::strtoul(argv[2], nullptr, 10);
  const std::string step = argv[3];
  if (step == "update" && (argc == 5 || argc == 6))
    return run_update(home, kill_at, argv[4], argc == 6 ? argv[5] : "exchange");

  auto made = Desktop::installed(home, home / "data", home / "bin" / "plumaset-helper",
                                 desktop::Surroundings{gateway::Endpoint{std::string(kBase), {}, {}}});
  if (!made) {
    std::cout << "error " << made.error() << std::endl;
    return 1;
  }
  const Desktop& desk = *made;
  // Every client operation holds the operation lock for its whole run.
  auto lock = configuration::operation_lock(desk.data_dir(), "desktop-operation.lock");
  if (!lock) {
    std::cout << "error " << lock.error() << std::endl;
    return 1;
  }

  util::crash_seam::arm(kill_at);
  Outcome outcome;
  std::string extra;
  if (step == "apply" && argc == 6) {
    outcome = apply(desk, argv[4], argv[5]);
  } else if (step == "restore") {
    outcome = restore(desk);
  } else if (step == "recover") {
    outcome = recover(desk);
  } else if (step == "model") {
    auto model = desk.configured_model(Client::codex);
    if (model) extra = " model=" + model->value_or("-");
    outcome = model ? Outcome() : Outcome(fail(model.error()));
  } else {
    return 2;
  }
  if (!outcome) {
    // What the keyring said, if anything: a refusal on a loaded machine must say why.
    const std::string keyring = keychain::seams::keyring_faults();
    std::cout << "error " << outcome.error() << (keyring.empty() ? "" : " [keyring: " + keyring + "]")
              << std::endl;
    return 1;
  }
  std::cout << "ok passed=" << util::crash_seam::passed() << extra << std::endl;
  return 0;
}
