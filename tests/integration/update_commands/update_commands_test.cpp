// The update commands in-process: the enablement policy over the settings
// block, the per-call updater, and the claims of install_update (busy flag,
// broken service mutex, the cancel flag's life) against a real HTTPS test
// server and a bundle in a temporary Applications folder.
#include "commands/update_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "run_state/version.hpp"
#include "self_update/install.hpp"
#include "support/fake_gateway.hpp"
#include "support/minisign_key.hpp"
#include "support/update_release.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kEndpoint = "https://updates.example.com/v1/desktop-updates/latest.json";
constexpr std::string_view kKey = "RWQ/bQVvyji/0pPm55lcb5k20zvsA+j7nc5LCjMDFh3iA/jdjGVKJg43";

// Builds the smallest block that enables updates: the key, the given endpoints and
// `requireSignedVersion` true. Members in `extra` overwrite or add. For example, `{"pubkey":1}`
// replaces the key, and `{"allowDowngrades":true}` adds a switch.
json block(std::vector<std::string> endpoints, json extra = json::object()) {
  json b = {{"pubkey", kKey}, {"endpoints", endpoints}, {"requireSignedVersion", true}};
  for (const auto& [name, value] : extra.items()) b[name] = value;
  return b;
}

// Each row is one rule of the policy. The row name shows in any failure through `SCOPED_TRACE`.
TEST(UpdateEnablement, ThePolicyInOrder) {
  struct Case {
    std::string name;
    json settings;
    bool enabled;
  };
  const std::string e(kEndpoint);
  // As the rows show, updates are enabled only when all of these hold: there is exactly one https
  // endpoint; its path matches case for case, with no percent-encoding, query, fragment, user info
  // or trailing slash; a port is allowed; the key is a string that is not blank after trimming;
  // `requireSignedVersion` is true; and none of the four dangerous switches is true.
  const Case cases[] = {
      {"the built-in block",
       {{"endpoints", json::array()},
        {"pubkey", ""},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}}},
       false},
      {"no block", nullptr, false},
      {"not an object", json::array(), false},
      {"no key member", {{"endpoints", {e}}, {"requireSignedVersion", true}}, false},
      {"a key of the wrong type", {{"pubkey", 1}, {"endpoints", {e}}, {"requireSignedVersion", true}}, false},
      {"a key of spaces and line breaks", block({e}, {{"pubkey", " \n\t\r\n \u3000"}}), false},
      {"one endpoint, key set, flags right", block({e}), true},
      {"an explicit port", block({"https://updates.example.com:8443/v1/desktop-updates/latest.json"}), true},
      {"a key with white space around it",
       block({e}, {{"pubkey", std::string("\n ") + std::string(kKey) + "\n"}}), true},
      {"the windows settings are not looked at", block({e}, {{"windows", {{"installMode", "quiet"}}}}), true},
      {"two valid endpoints", block({e, e}), false},
      {"no endpoint", block({}), false},
      {"endpoints absent", {{"pubkey", kKey}, {"requireSignedVersion", true}}, false},
      {"an empty query", block({e + "?"}), false},
      {"a query", block({e + "?channel=beta"}), false},
      {"an empty fragment", block({e + "#"}), false},
      {"a fragment", block({e + "#x"}), false},
      {"a user name", block({"https://user@updates.example.com/v1/desktop-updates/latest.json"}), false},
      {"a password", block({"https://:pw@updates.example.com/v1/desktop-updates/latest.json"}), false},
      {"a trailing slash", block({e + "/"}), false},
      {"another case", block({"https://updates.example.com/v1/desktop-updates/Latest.json"}), false},
      {"percent-encoding", block({"https://updates.example.com/v1/desktop-updates/latest%2Ejson"}), false},
      {"another path", block({"https://updates.example.com/latest.json"}), false},
      {"http", block({"http://updates.example.com/v1/desktop-updates/latest.json"}), false},
      {"http with insecure transport allowed",
       block({"http://updates.example.com/v1/desktop-updates/latest.json"},
             {{"dangerousInsecureTransportProtocol", true}}),
       false},
      {"not a URL", block({"updates.example.com/v1/desktop-updates/latest.json"}), false},
      {"insecure transport", block({e}, {{"dangerousInsecureTransportProtocol", true}}), false},
      {"invalid certificates", block({e}, {{"dangerousAcceptInvalidCerts", true}}), false},
      {"invalid host names", block({e}, {{"dangerousAcceptInvalidHostnames", true}}), false},
      {"downgrades", block({e}, {{"allowDowngrades", true}}), false},
      {"the four switches false",
       block({e}, {{"dangerousInsecureTransportProtocol", false},
                   {"dangerousAcceptInvalidCerts", false},
                   {"dangerousAcceptInvalidHostnames", false},
                   {"allowDowngrades", false}}),
       true},
      {"signed versions not required", block({e}, {{"requireSignedVersion", false}}), false},
      {"signed versions absent", {{"pubkey", kKey}, {"endpoints", {e}}}, false},
  };
  // A fresh `AppState` per row, so the registration from an enabled row cannot leak into the next
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands::AppState state;
    // `configure` succeeds for every row, including the disabled ones. Enablement shows only in
    // whether a registration exists afterwards.
    ASSERT_TRUE(update_commands::configure(c.settings, state));
    EXPECT_EQ(state.update_registration() != nullptr, c.enabled);
    if (c.enabled) {
      // The explicit-port row registers the same path, so the port is kept apart from the path.
      EXPECT_EQ(state.update_registration()->channel.endpoint.path, "/v1/desktop-updates/latest.json");
      // Registered once for the run.
      EXPECT_FALSE(update_commands::configure(c.settings, state));
    }
  }
}

// A state whose update settings point at the test server, with a bundle
// installed in a temporary Applications folder.
class UpdateCommands : public ::testing::Test {
 protected:
  // `state_` is declared last, so the members that `surroundings()` touches already exist when it
  // runs here. These are `dir_`, `server_`, `key_`, `executable_`, `installed_`, `restarts_` and
  // `events_`.
  UpdateCommands() : state_(surroundings()) {
    // The sandboxed desktop is wrapped in a `ServiceMutex`. A later test breaks that mutex on
    // purpose.
    auto sandbox = desktop::Desktop::sandbox();
    EXPECT_TRUE(sandbox) << sandbox.error();
    state_.set_desktop(std::make_shared<run_state::ServiceMutex>(std::move(*sandbox)));
    // The endpoint points at the test server with the one accepted path, so updates are enabled
    // for every test in this fixture.
    EXPECT_TRUE(
        update_commands::configure({{"pubkey", key_.public_key_file()},
                                    {"endpoints", {server_.base_url() + "/v1/desktop-updates/latest.json"}},
                                    {"requireSignedVersion", true}},
                                   state_));
  }

  // The bundle is installed before `state_` exists. The lambdas capture `this`, so tests can flip
  // `installed_` or read `restarts_` afterwards.
  commands::CommandSurroundings surroundings() {
    executable_ = support::install_bundle(dir_.path(), "old", run_state::kAppVersion);
    commands::CommandSurroundings s;
    s.update.trust_anchors_pem = server_.ca_pem();
    // Reports the bundle only while `installed_` is true. Clearing it makes the updater
    // unavailable without any network request.
    s.update.installed_executable = [this] { return installed_ ? std::optional(executable_) : std::nullopt; };
    // Restarts are recorded, not performed, so tests can assert on the exit code.
    s.update.request_restart = [this](int code) { restarts_.push_back(code); };
    // Every wait shrinks to 1 ms, but it still goes through `sleep_interruptible`, so a cancel
    // request still ends it.
    s.update.download_timing.wait = [](const run_state::UpdateCancel& cancel, std::chrono::milliseconds) {
      return self_update::live::sleep_interruptible(cancel, 1ms);
    };
    return s;
  }

  // Signs the package body with the trusted comment `"version:<version>"`. It then serves a
  // manifest naming that version, and the package at its path on the same server.
  void publish(std::string_view version, support::Reply package) {
    const std::string signature = key_.sign(package.body, "version:" + std::string(version));
    server_.on("GET", "/v1/desktop-updates/latest.json",
               support::Reply::json(
                   200, support::update_manifest(
                            version, server_.base_url() + support::update_package_path(version), signature)));
    server_.on("GET", support::update_package_path(version), std::move(package));
  }

  // A release bundle whose executable holds `"new"`. After a successful install, `executable_`
  // reads `"new"` instead of `"old"`.
  std::string package() const { return support::release_bundle("new", "0.2.0").build(); }

  // Each progress event is kept as its JSON text, so tests compare exact field order and values.
  Outcome install(std::string_view version) {
    return update_commands::install_update(state_, version, [this](const self_update::UpdateProgress& p) {
      events_.push_back(p.to_json().dump());
    });
  }

  support::TempDir dir_{"plumaset-update-commands-"};
  support::FakeGateway server_;
  support::MinisignKey key_;
  fs::path executable_;
  bool installed_ = true;
  std::vector<int> restarts_;
  std::vector<std::string> events_;
  // Must stay after the members above; see the constructor.
  commands::AppState state_;
};

TEST_F(UpdateCommands, CheckAnswersInMemberOrder) {
  publish("0.2.0", {.body = package()});
  auto status = update_commands::check_update(state_);
  ASSERT_TRUE(status) << status.error();
  // The JSON members come in the order state, version, message, and the dump is compared byte for
  // byte.
  EXPECT_EQ(status->to_json().dump(),
            R"({"state":"available","version":"0.2.0","message":"可更新到 0.2.0"})");
  // Through the command table too.
  EXPECT_EQ(commands::dispatch_command(state_, "check_update", json::object())->dump(),
            R"({"state":"available","version":"0.2.0","message":"可更新到 0.2.0"})");

  // Enabled, but not running from the installed location: no request at all.
  installed_ = false;
  server_.clear_requests();
  status = update_commands::check_update(state_);
  ASSERT_TRUE(status);
  // When unavailable, the status reports the running version, `kAppVersion`, not a published one.
  EXPECT_EQ(status->to_json().dump(), R"({"state":"unavailable","version":")" +
                                          std::string(run_state::kAppVersion) +
                                          R"(","message":"此版本或安装方式暂未启用在线更新"})");
  EXPECT_EQ(server_.request_count(), 0U);
  // `install_update` refuses with the same message as the unavailable check.
  EXPECT_EQ(install("0.2.0").error(), "此版本或安装方式暂未启用在线更新");
}

// A 404, a manifest missing fields, a body that is not JSON and a 302 redirect all fail the check
// with one network message.
TEST_F(UpdateCommands, FailedChecksAndUnbuildableUpdaters) {
  for (const support::Reply& reply :
       {support::Reply{.status = 404}, support::Reply::json(200, "{\"version\":\"0.2.0\"}"),
        support::Reply::json(200, "not json"),
        support::Reply{.status = 302, .headers = {{"Location", "/x"}}}}) {
    server_.on("GET", "/v1/desktop-updates/latest.json", reply);
    auto status = update_commands::check_update(state_);
    ASSERT_FALSE(status) << reply.status;
    EXPECT_EQ(status.error(), "无法检查桌面工具更新，请检查网络或代理设置后重试");
  }
  // No trust anchors: the updater cannot be built.
  commands::CommandSurroundings s;
  s.update.installed_executable = [this] { return std::optional(executable_); };
  // The state has no `trust_anchors_pem`. `configure` still succeeds, so the failure shows only
  // when `check_update` tries to build the updater.
  commands::AppState without_anchors(std::move(s));
  ASSERT_TRUE(
      update_commands::configure({{"pubkey", key_.public_key_line()},
                                  {"endpoints", {server_.base_url() + "/v1/desktop-updates/latest.json"}},
                                  {"requireSignedVersion", true}},
                                 without_anchors));
  EXPECT_EQ(update_commands::check_update(without_anchors).error(), "无法初始化桌面工具更新");
}

TEST_F(UpdateCommands, ABusyFlagRefusesWithoutTouchingTheCancelFlag) {
  publish("0.2.0", {.body = package()});
  // `busy` holds the activity flag for the whole test, so `install` finds it taken.
  auto busy = state_.activity.try_begin();
  ASSERT_TRUE(busy);
  state_.update_cancel.request();
  EXPECT_EQ(install("0.2.0").error(), "请等待当前操作完成");
  EXPECT_TRUE(state_.update_cancel.is_requested());
  EXPECT_EQ(server_.request_count(), 0U);
}

// A downloading job for either client blocks the update. The jobs are cleared after each client,
// so each one is tested alone.
TEST_F(UpdateCommands, AnInstallerDownloadStopsTheUpdate) {
  publish("0.2.0", {.body = package()});
  for (const char* client : {"codex", "claude"}) {
    SCOPED_TRACE(client);
    ASSERT_TRUE(state_.installers.with_jobs([&](installers::Jobs& jobs) {
      jobs.insert_or_assign(client,
                            installers::Job{installers::InstallProgress("downloading", "", 10, 100), {}, {}});
      return true;
    }));
    EXPECT_EQ(install("0.2.0").error(), "请先等待客户端下载完成");
    // The refusal leaves the activity flag free.
    EXPECT_FALSE(state_.activity.is_busy());
    ASSERT_TRUE(state_.installers.with_jobs([&](installers::Jobs& jobs) {
      jobs.clear();
      return true;
    }));
  }
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(UpdateCommands, ABrokenServiceMutexRefusesAndReleasesTheBusyFlag) {
  publish("0.2.0", {.body = package()});
  (void)state_.desktop()->with_desktop(
      [](desktop::Desktop&) -> Outcome { throw std::runtime_error("fault"); });
  ASSERT_TRUE(state_.desktop()->is_broken());
  EXPECT_EQ(install("0.2.0").error(), "桌面服务不可用");
  // The busy flag taken for the install is released again on this refusal.
  EXPECT_FALSE(state_.activity.is_busy());
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(UpdateCommands, ACancelBeforeTheSafetyChecksDoesNotStopTheUpdate) {
  const std::string bytes = package();
  publish("0.2.0", {.body = bytes});
  // The request is made before `install` is called, yet the update below runs to the end.
  state_.update_cancel.request();
  ASSERT_TRUE(install("0.2.0"));
  // One restart requested, with exit code 0.
  EXPECT_EQ(restarts_, std::vector<int>{0});
  EXPECT_EQ(support::read_file(executable_), "new");
  EXPECT_FALSE(state_.activity.is_busy());
  ASSERT_GE(events_.size(), 2U);
  EXPECT_EQ(events_.front(), R"({"phase":"downloading","downloaded":0,"total":null})");
  const std::string n = std::to_string(bytes.size());
  // The last event is the installing phase, with `downloaded` and `total` both equal to the
  // package length `n`.
  EXPECT_EQ(events_.back(), R"({"phase":"installing","downloaded":)" + n + R"(,"total":)" + n + "}");
}

TEST_F(UpdateCommands, ACancelDuringTheDownloadEndsItAndLeavesTheFlagSet) {
  // Padding keeps the pause at byte 1000 inside the body, so the download is really under way when
  // the cancel arrives.
  const std::string bytes = package() + std::string(200'000, 'x');
  // The body stops half-way until the test ends.
  publish("0.2.0", {.body = bytes, .pauses = {{1000, support::Reply::kForever}}});
  std::thread canceller([this] {
    // Waits for the second request, at most about 5 s, then 50 ms more so the cancel lands during
    // the paused body.
    for (int i = 0; i < 1000 && server_.request_count() < 2; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    state_.update_cancel.request();
  });
  EXPECT_EQ(install("0.2.0").error(), "下载已取消");
  canceller.join();
  EXPECT_TRUE(state_.update_cancel.is_requested());
  EXPECT_FALSE(state_.activity.is_busy());
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(support::read_file(executable_), "old");
}

#ifdef PLUMASET_TEST_SEAMS
TEST_F(UpdateCommands, ASwapThatFailsHalfWayLeavesThePreviousVersionInPlace) {
  publish("0.2.0", {.body = package()});
  // No atomic exchange, and moving the new bundle in fails after the backup.
  self_update::install_seam::set_exchange_unsupported(true);
  self_update::install_seam::set_move_in_fails(true);
  const auto before = support::tree_snapshot(dir_ / "Applications");
  const Outcome installed = install("0.2.0");
  // Reset right after `install`, so later tests start with the seams cleared.
  self_update::install_seam::reset();
  EXPECT_EQ(installed.error(), "无法安装桌面工具更新，请关闭其他实例后重试");
  // An identical snapshot means the backup was put back and nothing new was left behind.
  EXPECT_EQ(support::tree_snapshot(dir_ / "Applications"), before);
  EXPECT_TRUE(restarts_.empty());
}
#endif

}  // namespace
