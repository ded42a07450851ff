// The Claude Desktop cycle of an installed Desktop: apply writes the profile
// the user imports, the user confirms the import, a restore waits for the
// user to switch back, and the confirmation removes the profile and the key.
#include "installed_desktop.hpp"
#include "support/private_keyring.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

using namespace operations_test;
using desktop::ConfigurationState;
using desktop::RestartState;

namespace {

const desktop::ClientState& claude_state(const desktop::Status& status) { return status.clients.at(1); }

}  // namespace

using ClaudeCycle = InstalledDesktop;

TEST_F(ClaudeCycle, ImportConfirmRestoreConfirmRestore) {
  run(Client::claude, 900);

  // Apply: the profile to import, nothing restarted.
  const auto applied = desk().apply(Client::claude, kKey);
  ASSERT_TRUE(applied) << applied.error();
  Action import = action(ActionState::import,
                         "在 Claude Desktop 启用开发者模式，打开「配置第三方推理」，从右上角导入 "
                         "JSON，然后应用更改并重新启动。");
  import.profile_path = profile().string();
  EXPECT_EQ(*applied, import);
  EXPECT_EQ(text_of(profile()), current_profile());
  EXPECT_EQ(key(Client::claude), Key(kKey));
  Record r = record(Client::claude);
  EXPECT_EQ(r.phase, Phase::of(Kind::idle));
  EXPECT_EQ(r.restart, Restart::not_required);
  EXPECT_FALSE(r.manual_import_confirmed);
  EXPECT_EQ(r.verification->result.model, "plumaset/claude-auto");
  EXPECT_TRUE(tools_->calls().empty());

  auto state = claude_state(desk().status());
  EXPECT_EQ(state.configuration_state, ConfigurationState::import_pending);
  EXPECT_FALSE(state.configured);
  EXPECT_EQ(state.profile_path, profile().string());
  EXPECT_EQ(state.version, "1.2.3");
  EXPECT_FALSE(state.automatic);

  // A restart before the import only asks for the import.
  EXPECT_EQ(desk().restart(Client::claude),
            action(ActionState::import, "请在 Claude Desktop 导入配置，应用更改并重新启动。"));
  EXPECT_TRUE(tools_->calls().empty());

  // The user confirms the import.
  EXPECT_EQ(*desk().confirm_manual_import(Client::claude),
            action(ActionState::configured, "已记录 Claude 导入和重启确认。"));
  state = claude_state(desk().status());
  EXPECT_EQ(state.configuration_state, ConfigurationState::configured);
  EXPECT_TRUE(state.configured);
  EXPECT_EQ(state.model, "plumaset/claude-auto");
  EXPECT_EQ(state.restart_state, RestartState::completed);

  // Applying again with the profile in force leaves the file alone.
  const auto profile_inode = inode(profile());
  EXPECT_EQ(*desk().apply(Client::claude, kNewKey),
            action(ActionState::key_updated, "配置已保存，请重启 Claude Desktop。"));
  EXPECT_EQ(inode(profile()), profile_inode);
  EXPECT_EQ(record(Client::claude).restart, Restart::pending);
  EXPECT_TRUE(record(Client::claude).manual_import_confirmed);
  EXPECT_EQ(key(Client::claude), Key(kNewKey));

  // A restart now quits and reopens Claude Desktop.
  EXPECT_EQ(desk().restart(Client::claude),
            action(ActionState::restarted, "客户端。已确认客户端重启，请开启新会话验证运行效果。"));
  EXPECT_EQ(tools_used(), (std::vector<std::string>{"osascript quit", "open", "osascript wait"}));
  EXPECT_EQ(record(Client::claude).restart, Restart::completed);

  // Restore: nothing is removed until the user confirms.
  EXPECT_EQ(*desk().restore(Client::claude),
            action(ActionState::restore_confirmation,
                   "请在 Claude Desktop 的第三方推理配置中切回此前使用的配置或 Claude 登录，应用更改并重启。"
                   "确认后会清理本工具生成的文件及保存在系统中的 Gateway Key。"));
  EXPECT_TRUE(text_of(profile()));
  EXPECT_EQ(key(Client::claude), Key(kNewKey));
  state = claude_state(desk().status());
  EXPECT_EQ(state.configuration_state, ConfigurationState::restore_confirmation);
  EXPECT_EQ(desk().restart(Client::claude), action(ActionState::restore_confirmation,
                                                   "请在 Claude Desktop 恢复原配置并重启，然后确认清理。"));
  EXPECT_EQ(desk().confirm_manual_import(Client::claude).error(), "客户端配置恢复仍在进行，请先完成恢复");
  EXPECT_EQ(desk().ensure_update_safe().error(),
            "有尚未完成的客户端配置或恢复事务，请先处理后再升级桌面工具");

  // The user confirms the restore.
  EXPECT_EQ(*desk().confirm_manual_restore(Client::claude),
            action(ActionState::restored, "已清理 Claude 导入文件和对应的 Gateway Key。"));
  EXPECT_FALSE(fs::exists(profile()));
  EXPECT_EQ(key(Client::claude), std::nullopt);
  EXPECT_EQ(backup(Client::claude), std::nullopt);
  r = record(Client::claude);
  EXPECT_EQ(r.phase, Phase::of(Kind::idle));
  EXPECT_FALSE(r.manual_import_confirmed);
  EXPECT_EQ(r.verification, std::nullopt);
  EXPECT_EQ(desk().confirm_manual_restore(Client::claude).error(), "没有等待确认的 Claude 手动恢复");
  EXPECT_TRUE(desk().ensure_update_safe());

  // With nothing left, a restore has nothing to do.
  EXPECT_EQ(*desk().restore(Client::claude), action(ActionState::restored, "Claude Desktop 恢复已完成。"));
  EXPECT_EQ(record(Client::claude).phase, Phase::of(Kind::idle));
  state = claude_state(desk().status());
  EXPECT_EQ(state.configuration_state, ConfigurationState::unconfigured);
  EXPECT_EQ(state.profile_path, std::nullopt);
}

TEST_F(ClaudeCycle, ConfirmationsThatDoNotApply) {
  EXPECT_EQ(desk().confirm_manual_import(Client::codex).error(), "没有可确认的 Claude 手动导入");
  EXPECT_EQ(desk().confirm_manual_import(Client::claude).error(), "没有可确认的 Claude 手动导入");
  EXPECT_EQ(desk().confirm_manual_restore(Client::codex).error(), "没有等待确认的 Claude 手动恢复");
  EXPECT_EQ(desk().confirm_manual_restore(Client::claude).error(), "没有等待确认的 Claude 手动恢复");
  // A profile without a saved key cannot be confirmed.
  support::write_file(profile(), current_profile());
  EXPECT_EQ(desk().confirm_manual_import(Client::claude).error(), "未保存 Gateway API Key，请先重新应用配置");
  EXPECT_FALSE(fs::exists(record_file(Client::claude)));
}

TEST_F(ClaudeCycle, ChangingTheKeyBeforeTheImportKeepsTheRestartAsItWas) {
  ASSERT_TRUE(desk().apply(Client::claude, kKey));
  EXPECT_EQ(*desk().update_key(Client::claude, kNewKey),
            action(ActionState::key_updated, "Gateway Key 已验证并更新。"));
  EXPECT_EQ(record(Client::claude).restart, Restart::not_required);
  EXPECT_EQ(key(Client::claude), Key(kNewKey));
  // The Claude probe of the automatic model sends no Claude protocol headers.
  for (const auto& request : gateway_.requests())
    EXPECT_EQ(request.header("X-Plumaset-Protocol"), std::nullopt);
}

TEST_F(ClaudeCycle, LegacyProfileWithConfirmedImportShowsTheModelOfTheLastCheck) {
  nlohmann::json legacy = *configuration::claude_profile_settings(gateway_.base_url(), helper_path());
  legacy.erase("inferenceModels");
  support::write_file(profile(), legacy.dump());
  store(Client::claude, std::string(kKey));
  Record confirmed = at(Phase::of(Kind::idle), Restart::completed);
  confirmed.manual_import_confirmed = true;
  write_record(Client::claude, confirmed);

  auto state = claude_state(desk().status());
  EXPECT_EQ(state.configuration_state, ConfigurationState::configured);
  EXPECT_EQ(state.model, std::nullopt);

  ASSERT_EQ(desk().test_key(Client::claude)->state, ActionState::verified);
  state = claude_state(desk().status());
  EXPECT_EQ(state.model, "plumaset/claude-auto");
  EXPECT_EQ(state.key_validation, "verified");

  // A new apply replaces the legacy file and asks for a fresh import.
  const auto applied = desk().apply(Client::claude, kKey);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->state, ActionState::import);
  EXPECT_EQ(text_of(profile()), current_profile());
  EXPECT_FALSE(record(Client::claude).manual_import_confirmed);
  EXPECT_EQ(record(Client::claude).restart, Restart::not_required);
}
