// A sandbox Desktop driven through bridge-harness, one call at a time, as
// the page would drive it: the refusals, the action table, and that every
// refused or finished operate leaves the next one free to run.
#include "harness.hpp"
#include "run_state/version.hpp"

namespace {

using namespace bridge_harness_test;
using nlohmann::json;

constexpr const char* kKey = "sk-plumaset-0123456789";

TEST(SandboxHarness, OneReplyPerCallInOrder) {
  support::TempDir downloads;
  const std::vector<std::string> calls = {
      call("app_version"),
      call("restart"),
      call("operate", {{"client", "Codex"}, {"action", "apply"}}),
      call("operate", {{"client", "codex"}}),
      call("operate", {{"client", "codex"}, {"action", "update_key"}}),
      call("operate", {{"client", "codex"}, {"action", "Apply"}, {"key", kKey}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}, {"key", nullptr}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}, {"key", ""}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}, {"key", std::string(5000, 'a')}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}, {"key", kKey}}),
      call("operate", {{"client", "codex"}, {"action", "apply"}}),
      call("status"),
      call("check_update"),
      call("prepare_installer", {{"client", "codex"}, {"key", kKey}}),
      call("installer_progress", {{"client", "codex"}}),
      call("cancel_installer", {{"client", "claude"}}),
      call("cancel_update"),
      "not json",
      R"({"cmd":"operate","args":{"client":"codex","client":"claude","action":"apply"}})",
  };
  HarnessRun run = run_harness({"--sandbox", "--downloads", downloads.path().string()}, calls);
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  ASSERT_EQ(run.replies.size(), calls.size()) << run.standard_error;

  EXPECT_EQ(run.replies[0], ok(run_state::kAppVersion));
  EXPECT_EQ(run.replies[1], err("Command restart not found"));
  EXPECT_EQ(run.replies[2],
            err("invalid args `client` for command `operate`: unknown variant \"Codex\", expected "
                "`codex` or `claude`"));
  EXPECT_EQ(run.replies[3],
            err("invalid args `action` for command `operate`: command operate missing required key action"));
  EXPECT_EQ(run.replies[4], err("请输入新的 Gateway API Key"));
  EXPECT_EQ(run.replies[5], err("不支持的操作"));
  // Null and missing: the saved key, none yet; an empty key is typed and checked.
  ASSERT_TRUE(run.replies[6].contains("err"));
  EXPECT_EQ(run.replies[7], run.replies[6]);
  ASSERT_TRUE(run.replies[8].contains("err"));
  EXPECT_NE(run.replies[8], run.replies[6]);
  EXPECT_EQ(run.replies[9], err("请输入有效的 Gateway API Key"));
  // A real key applies (every refusal before left the flag free), and then
  // the saved key serves a call without one.
  ASSERT_TRUE(run.replies[10].contains("ok")) << run.replies[10].dump();
  EXPECT_EQ(run.replies[10]["ok"]["state"], "simulated");
  ASSERT_TRUE(run.replies[11].contains("ok")) << run.replies[11].dump();
  const json& status = run.replies[12]["ok"];
  EXPECT_EQ(status["sandbox"], true);
  EXPECT_EQ(status["clients"][0]["configuration_state"], "configured");
  EXPECT_EQ(status["clients"][0]["key_mask"], "••••6789");
  EXPECT_EQ(status["clients"][1]["configuration_state"], "unconfigured");
  EXPECT_EQ(run.replies[13], ok(json{{"state", "unavailable"},
                                     {"version", run_state::kAppVersion},
                                     {"message", "此版本或安装方式暂未启用在线更新"}}));
  EXPECT_EQ(run.replies[14], err("隔离开发模式不执行实际下载"));
  EXPECT_EQ(run.replies[15], ok(nullptr));
  EXPECT_EQ(run.replies[16], ok(false));
  EXPECT_EQ(run.replies[17], ok(nullptr));
  EXPECT_EQ(run.replies[18], err("malformed call: not JSON"));
  EXPECT_EQ(run.replies[19], err("malformed call: not JSON"));
  // The key never appears in what the harness writes.
  for (const json& reply : run.replies) EXPECT_EQ(reply.dump().find(kKey), std::string::npos);
}

// The page receives an Action and a Status with their members in their fixed
// order, not re-sorted on the way through the bridge.
TEST(SandboxHarness, RepliesKeepTheRecordsMemberOrder) {
  HarnessRun run = run_harness(
      {"--sandbox"},
      {call("status"), call("operate", {{"client", "codex"}, {"action", "apply"}, {"key", kKey}})});
  ASSERT_EQ(run.reply_lines.size(), 2u) << run.standard_error;
  EXPECT_TRUE(run.reply_lines[0].starts_with(
      R"({"ok":{"sandbox":true,"clients":[{"client":"codex","installed":true,"configured":false,"automatic":true,)"
      R"("profile_path":null,"error":null,"version":null,"configuration_state":"unconfigured",)"
      R"("restart_state":"not_required","key_mask":null,"key_validation":"unchecked","key_verified_at":null,)"
      R"("model":null,"authentication":"unchecked","validation_message":null},{"client":"claude",)"))
      << run.reply_lines[0];
  EXPECT_TRUE(run.reply_lines[1].starts_with(R"({"ok":{"state":")")) << run.reply_lines[1];
  EXPECT_NE(run.reply_lines[1].find(R"(","message":")"), std::string::npos) << run.reply_lines[1];
  EXPECT_TRUE(run.reply_lines[1].ends_with(R"("profile_path":null}})")) << run.reply_lines[1];
}

TEST(SandboxHarness, BadCommandLinesAreRefused) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{},
                                             {"--sandbox", "--home", "/tmp"},
                                             {"--home"},
                                             {"--bogus"},
                                             {"--home", "/tmp", "--tools", "/tmp"}}) {
    HarnessRun run = run_harness(options, {call("app_version")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.replies.empty());
  }
}

}  // namespace
