// The four installer commands through bridge-harness with an installed
// Desktop: the test gateway's download authorisation and its file server on
// port 443 of a loopback address, one CA for both, fake package tools that
// attach the served disk image. Calls carry ids, so progress is polled and a
// cancel sent while prepare_installer runs, as the page does; what the test
// reads in between is held by the file server and the harness's cancel gate.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../client_apps/codex_disk_image.hpp"
#include "../client_apps/fake_bundles.hpp"
#include "fifo_gate.hpp"
#include "harness.hpp"
#include "harness_session.hpp"
#include "support/download_servers.hpp"
#include "support/fake_system_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bridge_harness_test;
using client_apps_test::codex_disk_image;
using nlohmann::json;

constexpr const char* kKey = "sk-plumaset-0123456789";

class InstallerHarness : public ::testing::Test {
 protected:
  InstallerHarness() : servers_(support::ServedFile::from_bytes(codex_disk_image())) {
    tools_.set_signature_description("Identifier=com.openai.codex\nTeamIdentifier=ABCDE12345\n");
    support::write_file(home_ / "ca.pem", servers_.ca_pem());
    fs::create_directories(downloads());
  }

  fs::path downloads() const { return home_ / "Downloads"; }
  fs::path product_folder() const { return downloads() / "Plumaset"; }

  std::vector<std::string> options() const {
    return {"--home",
            home_.path().string(),
            "--data-dir",
            (home_ / "data").string(),
            "--helper",
            (home_ / "Applications/Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop").string(),
            "--gateway",
            servers_.gateway.base_url(),
            "--ca",
            (home_ / "ca.pem").string(),
            "--tools",
            tools_.folder().string(),
            "--downloads",
            downloads().string()};
  }

  std::vector<std::string> product_folder_entries() const {
    std::vector<std::string> names;
    if (fs::exists(product_folder()))
      for (const auto& entry : fs::directory_iterator(product_folder()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static json prepare_args(const char* client = "codex") { return {{"client", client}, {"key", kKey}}; }

  // Polls installer_progress (with ids) until `done` holds for its record; the last record.
  static json poll_until(HarnessSession& harness, const std::function<bool(const json&)>& done) {
    json record;
    for (int n = 0; n < 500; ++n) {
      record = harness.call("poll-" + std::to_string(n), "installer_progress", {{"client", "codex"}})["ok"];
      if (done(record)) return record;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "last progress: " << record.dump();
    return record;
  }

  support::TempDir home_;
  support::DownloadServers servers_;
  support::FakeSystemTools tools_;
};

TEST_F(InstallerHarness, PreparePolledAndCancelledWhileItRunsThenDownloadedForReal) {
  // The first answer stops after 4 KiB and sends nothing more: the job stays "downloading" until
  // the cancel (or, long after the test has looked, the client's 30 s read limit). The cancelled
  // download then waits at the gate, its job "正在取消下载", until the test has looked at it.
  servers_.files.enqueue_fault(servers_.file_path(), {.pauses = {{4096, support::Reply::kForever}}});
  FifoGate cancelled_end;
  std::vector<std::string> held = options();
  held.insert(held.end(), {"--cancel-gate", cancelled_end.path().string()});
  HarnessSession harness(held);
  harness.send(json{{"id", "p"}, {"cmd", "prepare_installer"}, {"args", prepare_args()}}.dump());

  const json running = poll_until(harness, [](const json& r) { return r.is_object() && r["received"] > 0; });
  EXPECT_EQ(running["phase"], "downloading");
  EXPECT_EQ(running["message"], "正在下载官方安装文件");
  EXPECT_EQ(running["total"], servers_.file->size());
  // The busy flag keeps every other long operation out meanwhile.
  EXPECT_EQ(harness.call("o", "operate", {{"client", "codex"}, {"action", "apply"}, {"key", kKey}}),
            (json{{"id", "o"}, {"err", "请等待当前操作完成"}}));
  EXPECT_EQ(harness.call("c2", "prepare_installer", prepare_args("claude")),
            (json{{"id", "c2"}, {"err", "请等待当前操作完成"}}));
  EXPECT_EQ(harness.call("x0", "cancel_installer", {{"client", "claude"}}),
            (json{{"id", "x0"}, {"ok", false}}));

  EXPECT_EQ(harness.call("x", "cancel_installer", {{"client", "codex"}}), (json{{"id", "x"}, {"ok", true}}));
  const json cancelling = harness.call("q", "installer_progress", {{"client", "codex"}})["ok"];
  EXPECT_EQ(cancelling["phase"], "downloading");
  EXPECT_EQ(cancelling["message"], "正在取消下载");
  cancelled_end.open();
  const json cancelled = harness.reply_for("p");
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  EXPECT_EQ(cancelled["ok"]["phase"], "cancelled");
  EXPECT_EQ(cancelled["ok"]["message"], "已取消本次下载。");
  EXPECT_GT(cancelled["ok"]["received"], 0);
  EXPECT_EQ(cancelled["ok"]["total"], servers_.file->size());
  EXPECT_TRUE(product_folder_entries().empty()) << "the staging folder is gone";
  EXPECT_EQ(harness.call("x1", "cancel_installer", {{"client", "codex"}}),
            (json{{"id", "x1"}, {"ok", false}}));

  // The next download replaces the cancelled job and runs to a saved installer.
  const json ready = harness.call("p2", "prepare_installer", prepare_args());
  ASSERT_TRUE(ready.contains("ok")) << ready.dump();
  const std::vector<std::string> saved = product_folder_entries();
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_TRUE(saved[0].starts_with("codex-1.2.3-")) << saved[0];
  EXPECT_EQ(ready["ok"], (json{{"phase", "ready"},
                               {"message", "版本 1.2.3 已保存到 " + (product_folder() / saved[0]).string() +
                                               "。打开文件夹后手动安装。"},
                               {"received", 0},
                               {"total", nullptr}}));
  EXPECT_EQ(harness.call("q2", "installer_progress", {{"client", "codex"}})["ok"], ready["ok"]);
  EXPECT_EQ(harness.call("u", "operate", {{"client", "codex"}, {"action", "update_key"}})["err"],
            "请输入新的 Gateway API Key")
      << "the busy flag is free again";
  EXPECT_EQ(harness.finish(), 0) << harness.standard_error();
  for (const std::string& line : harness.lines()) EXPECT_EQ(line.find(kKey), std::string::npos);
}

TEST_F(InstallerHarness, SavedInstallersOutliveTheHarnessAndAFailedKeyLookupKeepsTheJob) {
  std::string first_folder;
  {
    HarnessSession harness(options());
    ASSERT_TRUE(harness.call(1, "prepare_installer", prepare_args()).contains("ok"));
    first_folder = product_folder_entries().at(0);
    EXPECT_EQ(harness.finish(), 0);
  }
  // Backdated, so that the next download is the newer one.
  fs::last_write_time(product_folder() / first_folder / "download.json",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  const json older = {{"phase", "ready"},
                      {"message", "版本 1.2.3 已保存到 " + (product_folder() / first_folder).string() +
                                      "。打开文件夹后手动安装。"},
                      {"received", 0},
                      {"total", nullptr}};

  HarnessSession harness(options());
  // A new run knows no job and finds the saved installer; the page's hydration.
  EXPECT_EQ(harness.call(1, "installer_progress", {{"client", "codex"}})["ok"], older);
  EXPECT_EQ(harness.call(2, "installer_progress", {{"client", "claude"}})["ok"], nullptr);
  // No key typed and none saved: the key lookup's message, and the job stays.
  const json no_key = harness.call(3, "prepare_installer", {{"client", "codex"}});
  ASSERT_TRUE(no_key.contains("err")) << no_key.dump();
  EXPECT_EQ(harness.call(4, "installer_progress", {{"client", "codex"}})["ok"], older);

  // A second download; then its folder is deleted and open_installer falls back to the first.
  const json newer = harness.call(5, "prepare_installer", prepare_args())["ok"];
  ASSERT_EQ(newer["phase"], "ready") << newer.dump();
  ASSERT_EQ(product_folder_entries().size(), 2U);
  EXPECT_EQ(harness.call(6, "open_installer", {{"client", "codex"}})["ok"], newer);
  for (const std::string& name : product_folder_entries())
    if (name != first_folder) fs::remove_all(product_folder() / name);
  EXPECT_EQ(harness.call(7, "open_installer", {{"client", "codex"}})["ok"], older);
  EXPECT_EQ(harness.call(8, "installer_progress", {{"client", "codex"}})["ok"], older);
  // Both folders gone: the message, and the job is left as it was.
  fs::remove_all(product_folder() / first_folder);
  EXPECT_EQ(harness.call(9, "open_installer", {{"client", "codex"}})["err"],
            "下载文件夹已被移动，请从系统下载目录查找，或重新下载");
  EXPECT_EQ(harness.finish(), 0) << harness.standard_error();

  std::vector<std::string> opened;
  for (const auto& call : tools_.calls())
    if (call.tool == "xdg-open") opened.insert(opened.end(), call.arguments.begin(), call.arguments.end());
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[1], (product_folder() / first_folder).string());
  EXPECT_NE(opened[0], opened[1]);
}

// The TLS layer under the HTTP client writes every session's secrets (and with them the Bearer
// header's key) to the file that SSLKEYLOGFILE names, unless the program keeps it from doing so.
TEST_F(InstallerHarness, NoSessionSecretsGoToAKeyLogFile) {
  client_apps_test::write_bundle(home_ / "Applications", "Claude.app", client_apps_test::Form::xml,
                                 "com.anthropic.claudefordesktop", "1.2.3");
  servers_.gateway.on("GET", "/v1/models", support::Reply::json(401, "{}"));
  const fs::path key_log = home_ / "tls-keys.log";
  const HarnessRun run =
      run_harness(options(),
                  {call("operate", {{"client", "claude"}, {"action", "apply"}, {"key", kKey}}),
                   call("prepare_installer", prepare_args())},
                  {.set = {{"SSLKEYLOGFILE", key_log.string()}}, .unset = {}});
  ASSERT_EQ(run.replies.size(), 2U) << run.standard_error;
  // The key check reached the gateway, which refused the key.
  EXPECT_EQ(servers_.gateway.requests_for("/v1/models").size(), 1U);
  EXPECT_EQ(run.replies[0], err("Gateway API Key 无效或已撤销"));
  EXPECT_EQ(run.replies[1]["ok"]["phase"], "ready") << run.replies[1].dump();
  EXPECT_EQ(servers_.files.requests_for(servers_.file_path()).size(), 1U);
  EXPECT_FALSE(fs::exists(key_log));
}

}  // namespace
