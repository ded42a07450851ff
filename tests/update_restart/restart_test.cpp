// The restart into an installed update, with the real program under the
// session's X display: started from a bundle in a temporary Applications
// folder, its page (driven by a script, as a user would click) offers the
// update of a local HTTPS test server, installs it and asks for the restart;
// the old process ends with status 0 and a new process of the new bundle
// opens its window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_state/version.hpp"
#include "support/child_process.hpp"
#include "support/fake_gateway.hpp"
#include "support/minisign_key.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_release.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clicks "更新" once it is offered, then the confirmation, as a user would.
constexpr std::string_view kPageScript = R"(
(function () {
  let tries = 0;
  function confirmSoon() {
    const confirm = document.querySelector('#client-status [data-action="confirm_action"]');
    if (confirm && !confirm.hidden && !confirm.disabled) return confirm.click();
    if (++tries < 600) setTimeout(confirmSoon, 100);
  }
  function offerSoon() {
    const update = document.querySelector('[data-action="install_update"]');
    if (update && !update.hidden && !update.disabled) {
      update.click();
      return confirmSoon();
    }
    if (++tries < 600) setTimeout(offerSoon, 100);
  }
  offerSoon();
})();
)";

std::vector<std::string> environment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!set.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

pid_t spawn(const fs::path& program, const std::vector<std::string>& env, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of `pid` once it has ended within `limit`.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// Process ids of the visible windows titled "Plumaset Gateway".
std::vector<pid_t> window_owners() {
  std::vector<pid_t> owners;
  const support::ChildResult search =
      support::run_child("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Plumaset Gateway$"});
  std::istringstream windows(search.standard_output);
  for (std::string window; std::getline(windows, window);) {
    const support::ChildResult pid = support::run_child("/usr/bin/xdotool", {"getwindowpid", window});
    if (pid.exit_code == 0 && !pid.standard_output.empty()) owners.push_back(std::stoi(pid.standard_output));
  }
  return owners;
}

TEST(UpdateRestart, TheWindowRestartsIntoTheInstalledUpdate) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/test-session.sh";
  support::TempDir root("plumaset-update-restart-");
  const fs::path home = root / "home";
  const std::string program = support::read_file(PLUMASET_PROGRAM);
  const std::string module = support::read_file(PLUMASET_WINDOW_MODULE);
  const fs::path module_name = fs::path(PLUMASET_WINDOW_MODULE).filename();

  // The installed version: the program as built.
  const fs::path executable = support::install_bundle(home, program, run_state::kAppVersion);
  support::write_file(executable.parent_path() / module_name, module, 0755);

  // The update: the same program in a bundle that says it is 0.2.0.
  support::TarBuilder release = support::release_bundle(program, "0.2.0");
  release.file(std::string(support::kBundleName) + "/Contents/MacOS/" + module_name.string(), module, 0755);
  const std::string package = release.build();

  support::FakeGateway server;
  support::MinisignKey key;
  const std::string signature = key.sign(package, "version:0.2.0");
  // Once the package has gone out, nothing newer is offered: the new
  // process finds itself current and its page clicks nothing.
  std::atomic<bool> delivered = false;
  server.on("GET", "/v1/desktop-updates/latest.json", [&](const support::RecordedRequest&) {
    const std::string version = delivered ? std::string(run_state::kAppVersion) : "0.2.0";
    return support::Reply::json(
        200, support::update_manifest(version, server.base_url() + support::update_package_path(version),
                                      signature));
  });
  server.on("GET", support::update_package_path("0.2.0"), [&](const support::RecordedRequest&) {
    delivered = true;
    return support::Reply{.status = 200, .body = package};
  });

  support::write_file(root / "updater.json",
                      nlohmann::json{{"pubkey", key.public_key_file()},
                                     {"endpoints", {server.base_url() + "/v1/desktop-updates/latest.json"}},
                                     {"requireSignedVersion", true}}
                          .dump());
  support::write_file(root / "ca.pem", server.ca_pem());
  support::write_file(root / "page.js", kPageScript);
  fs::create_directories(root / "tmp");
  const std::vector<std::string> env = environment({
      {"HOME", home.string()},
      {"TMPDIR", (root / "tmp").string()},
      {"NO_AT_BRIDGE", "1"},
      {"PLUMASET_TEST_UPDATER_SETTINGS", (root / "updater.json").string()},
      {"PLUMASET_TEST_UPDATE_CA", (root / "ca.pem").string()},
      {"PLUMASET_TEST_PAGE_SCRIPT", (root / "page.js").string()},
      // The TLS layer would write the sessions' secrets there; the program never lets it.
      {"SSLKEYLOGFILE", (root / "tls-keys.log").string()},
  });
  ASSERT_TRUE(window_owners().empty()) << "another window of the program is open";

  const pid_t first = spawn(executable, env, root / "first.log");
  ASSERT_GT(first, 0);
  const std::optional<int> first_status = wait_for_exit(first, 120s);
  if (!first_status) kill(first, SIGKILL), waitpid(first, nullptr, 0);
  ASSERT_EQ(first_status, 0) << support::read_file(root / "first.log");
  EXPECT_TRUE(delivered);

  EXPECT_FALSE(fs::exists(root / "tls-keys.log"));

  // The bundle is the new one.
  EXPECT_EQ(support::read_file(executable.parent_path().parent_path() / "Resources" / "version"), "0.2.0");

  // A new process of the installed executable shows its window.
  pid_t second = 0;
  for (int i = 0; i < 300 && second == 0; ++i) {
    for (pid_t owner : window_owners())
      if (owner != first) second = owner;
    if (second == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(second, 0) << support::read_file(root / "first.log");
  EXPECT_NE(second, first);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/exe", ec), fs::canonical(executable));

  kill(second, SIGTERM);
  for (int i = 0; i < 100 && kill(second, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (kill(second, 0) == 0) kill(second, SIGKILL);
}

}  // namespace
