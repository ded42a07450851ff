// Restarting clients through the fake system tools, and every operation
// while another process holds the operation lock.
#include "installed_desktop.hpp"
#include "support/private_keyring.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

using namespace operations_test;

using RestartAndLock = InstalledDesktop;

TEST_F(RestartAndLock, FailedReopensLeaveTheRestartPending) {
  const std::string quit_failed = "客户端。客户端仍在运行或检测到其他安装，无法确认已退出";
  const struct {
    const char* name;
    std::vector<support::FakeSystemTools::Process> running;
    const char* behaviour;
    std::string message;
    std::vector<std::string> steps;
  } cases[] = {
      {"client will not quit", {{10, {}}}, "refuse-quit", quit_failed, {"osascript quit"}},
      {"two running copies", {{10, {}}, {11, {}}}, nullptr, quit_failed, {"osascript quit"}},
      {"a copy running from elsewhere",
       {{10, "/elsewhere/Codex.app"}},
       nullptr,
       quit_failed,
       {"osascript quit"}},
      {"open fails", {}, "open-fails", "客户端。系统未能重新启动客户端", {"osascript quit", "open"}},
      {"no new process",
       {{10, {}}},
       "no-new-process",
       "客户端。已请求打开客户端，暂未检测到新的客户端进程",
       {"osascript quit", "open", "osascript wait"}},
      {"quit hangs past its limit", {}, "hang-quit", quit_failed, {"osascript quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_tools();  // each case with its own fake state
    // Only the hanging quit needs a short limit; the others keep the product's,
    // so a slow machine cannot turn a working fake into a time-out.
    platform::RestartLimits limits;
    if (c.behaviour != nullptr && std::string_view(c.behaviour) == "hang-quit")
      limits.quit = std::chrono::milliseconds(2000);
    remake(std::nullopt, limits);
    std::vector<support::FakeSystemTools::Process> running = c.running;
    for (auto& [pid, path] : running) {
      if (path.empty()) path = fs::canonical(codex_bundle_);
    }
    tools_->set_running(running);
    if (c.behaviour != nullptr) tools_->turn_on(c.behaviour);

    EXPECT_EQ(desk().restart(Client::codex), action(ActionState::restart_pending, c.message));
    EXPECT_EQ(tools_used(), c.steps);
    EXPECT_EQ(record(Client::codex).restart, Restart::pending);
    EXPECT_EQ(desk().status().clients.at(0).restart_state, desktop::RestartState::pending);
  }
}

TEST_F(RestartAndLock, ApplyReportsAFailedRestartAsPending) {
  run(Client::codex, 10);
  tools_->turn_on("refuse-quit");
  const auto applied = desk().apply(Client::codex, kKey);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, action(ActionState::restart_pending,
                             "客户端配置已应用。客户端仍在运行或检测到其他安装，无法确认已退出"));
  EXPECT_EQ(key(Client::codex), Key(kKey));
  EXPECT_EQ(record(Client::codex).restart, Restart::pending);
}

TEST_F(RestartAndLock, ClientApplicationsThatCannotBeUsed) {
  // Codex.app with a property list that cannot be read: not installed.
  support::write_file(codex_bundle_ / "Contents" / "Info.plist",
                      "<?xml version=\"1.0\"?><plist><dict><key>CF");
  auto status = desk().status();
  EXPECT_FALSE(status.clients.at(0).installed);
  EXPECT_EQ(status.clients.at(0).version, std::nullopt);
  EXPECT_EQ(status.clients.at(0).error, std::nullopt);
  EXPECT_EQ(desk().apply(Client::codex, kKey).error(), "未找到支持的官方客户端安装");
  EXPECT_FALSE(fs::exists(record_file(Client::codex)));
  // The restart is still owed when the client cannot be found.
  EXPECT_EQ(desk().restart(Client::codex),
            action(ActionState::restart_pending, "客户端。未找到支持的官方客户端安装"));
  EXPECT_EQ(record(Client::codex).restart, Restart::pending);

  // A bundle in the older text form with an empty version.
  fs::remove_all(codex_bundle_);
  client_apps_test::write_bundle(home_ / "Applications", "ChatGPT.app", client_apps_test::Form::text,
                                 "com.openai.chat", "");
  status = desk().status();
  EXPECT_FALSE(status.clients.at(0).installed);
  EXPECT_EQ(desk().apply(Client::codex, kKey).error(), "无法读取已安装客户端版本");
  EXPECT_EQ(gateway_.request_count(), 0u);
  EXPECT_EQ(record(Client::codex), at(Phase::of(Kind::idle), Restart::pending));
  EXPECT_EQ(key(Client::codex), std::nullopt);
}

TEST_F(RestartAndLock, AnotherProcessHoldsTheOperationLock) {
  configure_codex("plumaset/auto");
  store(Client::codex, std::string(kKey));
  run(Client::codex, 10);
  LockHolder holder(data_dir() / "desktop-operation.lock");
  const std::string busy = "另一个配置操作正在运行";

  EXPECT_EQ(desk().restart(Client::codex), action(ActionState::restart_pending, busy));
  // A bad key is refused before the lock is even tried.
  EXPECT_EQ(desk().apply(Client::codex, "    ").error(), "请输入有效的 Gateway API Key");
  EXPECT_EQ(desk().update_key(Client::codex, "").error(), "请输入有效的 Gateway API Key");
  EXPECT_EQ(desk().apply(Client::codex, kKey).error(), busy);
  EXPECT_EQ(desk().apply_using_saved_key(Client::codex).error(), busy);
  EXPECT_EQ(desk().update_key(Client::codex, kNewKey).error(), busy);
  EXPECT_EQ(desk().test_key(Client::codex).error(), busy);
  EXPECT_EQ(desk().test_inference(Client::codex).error(), busy);
  EXPECT_EQ(desk().restore(Client::codex).error(), busy);
  EXPECT_EQ(desk().confirm_manual_import(Client::claude).error(), busy);
  EXPECT_EQ(desk().confirm_manual_restore(Client::claude).error(), busy);
  EXPECT_EQ(desk().ensure_update_safe().error(), busy);
  EXPECT_EQ(desk().download_key(Client::codex, std::nullopt).error(), busy);
  // A typed key for a download takes no lock.
  EXPECT_EQ(desk().download_key(Client::codex, "  " + std::string(kNewKey) + " "),
            Result<std::string>(kNewKey));

  const auto status = desk().status();
  for (const auto& state : status.clients) {
    EXPECT_EQ(state.configuration_state, desktop::ConfigurationState::configuration_pending);
    EXPECT_EQ(state.error, busy);
    EXPECT_TRUE(state.installed);
    EXPECT_EQ(state.key_mask, std::nullopt);  // the keychain is not read
  }
  EXPECT_TRUE(tools_->calls().empty());
  EXPECT_EQ(gateway_.request_count(), 0u);
}

TEST_F(RestartAndLock, RestartOfARestoreWhileTheHelperIsReferencedAgain) {
  // A restore waits for its restart, but the user configured the helper again.
  configure_codex("plumaset/auto");
  store(Client::codex, std::string(kKey));
  write_record(Client::codex, at(Phase::of(Kind::restore_restart), Restart::pending));
  EXPECT_EQ(desk().restart(Client::codex),
            action(ActionState::restart_pending, "客户端重新引用了 Gateway 凭据，请核对当前设置"));
  EXPECT_EQ(desk().restore(Client::codex).error(), "客户端重新引用了 Gateway 凭据，请核对当前设置");
  EXPECT_EQ(record(Client::codex), at(Phase::of(Kind::restore_restart), Restart::pending));
  EXPECT_TRUE(tools_->calls().empty());

  // Once the configuration is restored, the restart finishes the restore.
  ASSERT_TRUE(configuration::restore_codex(codex_dir()));
  run(Client::codex, 10);
  EXPECT_EQ(desk().restart(Client::codex),
            action(ActionState::restored, "客户端原配置已恢复，重启已确认，Gateway Key 已清理。"));
  EXPECT_EQ(key(Client::codex), std::nullopt);
  EXPECT_EQ(record(Client::codex).phase, Phase::of(Kind::idle));
}
