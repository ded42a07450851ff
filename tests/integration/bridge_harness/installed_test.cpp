// An installed Desktop behind the bridge: the private keyring of this test
// process, the test gateway on real TLS, fake application bundles and system
// tools. In-process where calls must overlap (a gateway reply held back keeps
// an operate inside its Desktop call), through bridge-harness otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "../client_apps/fake_bundles.hpp"
#include "commands/command_table.hpp"
#include "harness.hpp"
#include "harness_session.hpp"
#include "run_state/version.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_system_tools.hpp"
#include "support/private_keyring.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

namespace {

namespace fs = std::filesystem;
using namespace bridge_harness_test;
using nlohmann::json;

constexpr const char* kKey = "sk-plumaset-0123456789";
constexpr const char* kModels =
    R"({"object":"list","data":[{"id":"plumaset/auto","object":"model"},{"id":"plumaset/claude-auto","object":"model"}]})";

// A gate the gateway's handler waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_for_arrival() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

class InstalledBridge : public ::testing::Test {
 protected:
  InstalledBridge() {
    fs::create_directories(home_ / "Applications");
    client_apps_test::write_bundle(home_ / "Applications", "Claude.app", client_apps_test::Form::xml,
                                   "com.anthropic.claudefordesktop", "1.2.3");
    support::write_file(home_ / "ca.pem", gateway_.ca_pem());
  }

  fs::path data_dir() const { return home_ / "data"; }
  fs::path helper() const {
    return home_ / "Applications/Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop";
  }

  std::vector<std::string> harness_options() const {
    return {"--home",   home_.path().string(),       "--data-dir", data_dir().string(),
            "--helper", helper().string(),           "--gateway",  gateway_.base_url(),
            "--ca",     (home_ / "ca.pem").string(), "--tools",    tools_.folder().string()};
  }

  std::unique_ptr<commands::AppState> in_process_state() {
    platform::ClientApps apps{{home_ / "Applications"}, platform::SystemTools(tools_.folder()), {}};
    gateway::Endpoint endpoint{gateway_.base_url(), gateway_.ca_pem(), {}};
    auto desktop = desktop::Desktop::installed(home_.path(), data_dir(), helper(),
                                               desktop::Surroundings(endpoint, apps));
    EXPECT_TRUE(desktop) << desktop.error();
    auto state = std::make_unique<commands::AppState>();
    state->set_desktop(std::make_shared<run_state::ServiceMutex>(std::move(*desktop)));
    return state;
  }

  support::TempDir home_;
  support::FakeGateway gateway_;
  support::FakeSystemTools tools_;
};

TEST_F(InstalledBridge, StatusWaitsForARunningOperateAndASecondOperateIsRefused) {
  Gate gate;
  gateway_.on("GET", "/v1/models", [&](const support::RecordedRequest&) {
    gate.wait();
    return support::Reply::json(200, kModels);
  });
  auto state = in_process_state();
  const json apply = {{"client", "claude"}, {"action", "apply"}, {"key", kKey}};

  auto first =
      std::async(std::launch::async, [&] { return commands::dispatch_command(*state, "operate", apply); });
  gate.wait_for_arrival();  // the first operate is inside its Desktop call
  EXPECT_TRUE(state->activity.is_busy());

  // Refused without waiting for the first.
  auto second = commands::dispatch_command(*state, "operate", apply);
  EXPECT_EQ(second.error(), "请等待当前操作完成");
  EXPECT_EQ(
      commands::dispatch_command(*state, "operate", {{"client", "codex"}, {"action", "restart"}}).error(),
      "请等待当前操作完成");

  // status waits for the service mutex instead.
  auto status =
      std::async(std::launch::async, [&] { return commands::dispatch_command(*state, "status", {}); });
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(state->activity.is_busy());

  gate.open();
  auto applied = first.get();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["state"], "import");
  EXPECT_FALSE(state->activity.is_busy());

  // The status read after the operate's Desktop call: the profile to import.
  auto read = status.get();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["sandbox"], false);
  EXPECT_EQ((*read)["clients"][1]["configuration_state"], "import_pending");
  EXPECT_EQ(gateway_.request_count(), 1U);
}

TEST_F(InstalledBridge, ThroughTheHarness) {
  gateway_.on("GET", "/v1/models", support::Reply::json(200, kModels));
  support::TempDir downloads;
  std::vector<std::string> options = harness_options();
  options.insert(options.end(), {"--downloads", downloads.path().string()});
  HarnessRun run =
      run_harness(options, {
                               call("status"),
                               call("operate", {{"client", "claude"}, {"action", "apply"}, {"key", kKey}}),
                               call("operate", {{"client", "claude"}, {"action", "confirm_import"}}),
                               call("operate", {{"client", "claude"}, {"action", "update_key"}}),
                               call("prepare_installer", {{"client", "codex"}}),
                               call("open_website"),
                           });
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  ASSERT_EQ(run.replies.size(), 6U) << run.standard_error;
  EXPECT_EQ(run.replies[0]["ok"]["sandbox"], false);
  EXPECT_EQ(run.replies[0]["ok"]["clients"][1]["configuration_state"], "unconfigured");
  EXPECT_EQ(run.replies[1]["ok"]["state"], "import");
  EXPECT_EQ(run.replies[1]["ok"]["profile_path"], (data_dir() / "Plumaset-Claude-3P.json").string());
  EXPECT_EQ(run.replies[2]["ok"]["state"], "configured");
  EXPECT_EQ(run.replies[3], err("请输入新的 Gateway API Key"));
  // No key saved for Codex: the key lookup's own message.
  ASSERT_TRUE(run.replies[4].contains("err"));
  EXPECT_NE(run.replies[4], err("隔离开发模式不执行实际下载"));
  // The harness has no web pages: nothing to open.
  EXPECT_EQ(run.replies[5], err("无法打开 Plumaset 官网"));

  // A second run finds what the first left: the key in the keyring, the profile in force.
  HarnessRun again = run_harness(harness_options(), {call("status")});
  ASSERT_EQ(again.replies.size(), 1U) << again.standard_error;
  const json& claude = again.replies[0]["ok"]["clients"][1];
  EXPECT_EQ(claude["configuration_state"], "configured");
  EXPECT_EQ(claude["key_mask"], "••••6789");
  EXPECT_EQ(claude["installed"], true);
}

// Calls with an id overlap: each starts at once and its reply, tagged with
// the id, comes when it finishes; calls without one keep their order.
TEST_F(InstalledBridge, CallsWithAnIdOverlap) {
  Gate gate;
  gateway_.on("GET", "/v1/models", [&](const support::RecordedRequest&) {
    gate.wait();
    return support::Reply::json(200, kModels);
  });
  HarnessSession harness(harness_options());
  harness.send(R"({"id":1,"cmd":"operate","args":{"client":"claude","action":"apply","key":")" +
               std::string(kKey) + R"("}})");
  gate.wait_for_arrival();  // the operate waits inside its Desktop call

  // Others run meanwhile: refused by the busy flag, or answered at once.
  EXPECT_EQ(harness.call("two", "operate", {{"client", "codex"}, {"action", "restart"}}),
            (json{{"id", "two"}, {"err", "请等待当前操作完成"}}));
  EXPECT_EQ(harness.call(2.5, "app_version"), (json{{"id", 2.5}, {"ok", run_state::kAppVersion}}));
  // Without an id: in order, without an id in the reply.
  harness.send(call("app_version"));
  EXPECT_EQ(harness.next(), ok(run_state::kAppVersion));
  // An id of another type refuses the call, in order.
  harness.send(R"({"id":true,"cmd":"app_version"})");
  EXPECT_EQ(harness.next(), err("malformed call: the id is not a JSON number or string"));
  // A status waits for the operate's Desktop call and then answers.
  harness.send(R"({"id":"s","cmd":"status"})");
  EXPECT_FALSE(harness.next(std::chrono::milliseconds(300)));

  gate.open();
  const json applied = harness.reply_for(1);
  EXPECT_EQ(applied["ok"]["state"], "import") << applied.dump();
  EXPECT_EQ(harness.reply_for("s")["ok"]["clients"][1]["configuration_state"], "import_pending");
  EXPECT_EQ(harness.finish(), 0) << harness.standard_error();
  // The id comes first, then the reply as without one.
  EXPECT_TRUE(harness.lines()[0].starts_with(R"({"id":"two","err":)")) << harness.lines()[0];
  for (const std::string& line : harness.lines()) EXPECT_EQ(line.find(kKey), std::string::npos);
}

// At the end of input the harness answers every call still running before it exits.
TEST_F(InstalledBridge, EndOfInputWaitsForOverlappingCalls) {
  gateway_.on("GET", "/v1/models", support::Reply::json(200, kModels));
  HarnessRun run = run_harness(
      harness_options(), {R"({"id":7,"cmd":"operate","args":{"client":"claude","action":"apply","key":")" +
                              std::string(kKey) + R"("}})",
                          call("app_version")});
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  ASSERT_EQ(run.replies.size(), 2U) << run.standard_error;
  const bool tagged_first = run.replies[0].contains("id");
  EXPECT_EQ(run.replies[tagged_first ? 1 : 0], ok(run_state::kAppVersion));
  const json& applied = run.replies[tagged_first ? 0 : 1];
  EXPECT_EQ(applied["id"], 7);
  EXPECT_EQ(applied["ok"]["state"], "import");
}

}  // namespace
