// The twelve commands in-process against a sandbox Desktop: how arguments
// are read and refused, the action table, the busy flag around operate, the
// broken service mutex, and the bodies that stand without the installer and
// self-update modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "gateway/key_rule.hpp"
#include "run_state/version.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// Wraps a fresh sandbox Desktop in a ServiceMutex; each call gives an independent sandbox, so a
// test can build a second one as a reference.
std::shared_ptr<run_state::ServiceMutex> sandbox_service() {
  auto desktop = desktop::Desktop::sandbox();
  EXPECT_TRUE(desktop) << desktop.error();
  return std::make_shared<run_state::ServiceMutex>(std::move(*desktop));
}

class Commands : public ::testing::Test {
 protected:
  // Derived fixtures pass their own surroundings; the default is empty, and every test starts with
  // a sandbox Desktop already set.
  explicit Commands(commands::CommandSurroundings surroundings = {})
      : state_(std::make_unique<commands::AppState>(std::move(surroundings))) {
    state_->set_desktop(sandbox_service());
  }

  // Dispatches by name through commands::dispatch_command; the arguments default to an empty
  // object.
  Result<json> call(std::string_view name, const json& args = json::object()) {
    return commands::dispatch_command(*state_, name, args);
  }
  // The message of a call that must fail.
  std::string refusal(std::string_view name, const json& args) {
    auto reply = call(name, args);
    // An unexpected success is logged with its reply, and the empty string returned makes the
    // caller's message comparison fail as well.
    EXPECT_FALSE(reply) << name << " " << args.dump() << " answered " << (reply ? reply->dump() : "");
    return reply ? std::string() : reply.error();
  }
  bool busy() const { return state_->activity.is_busy(); }

  std::unique_ptr<commands::AppState> state_;
};

// One set of arguments that must be refused, with the exact message expected.
struct RefusalCase {
  const char* command;
  json args;
  const char* message;
};

// Each message has the form "invalid args `<key>` for command `<name>`: <reason>", naming the
// first key that could not be read.
TEST_F(Commands, ArgumentsThatCannotBeReadAreRefusedBeforeTheBody) {
  const RefusalCase cases[] = {
      {"operate",
       {{"action", "apply"}},
       "invalid args `client` for command `operate`: command operate missing required key client"},
      {"operate",
       {{"client", "Codex"}, {"action", "apply"}},
       "invalid args `client` for command `operate`: unknown variant \"Codex\", expected `codex` or "
       "`claude`"},
      {"operate",
       {{"client", nullptr}, {"action", "apply"}},
       "invalid args `client` for command `operate`: invalid type: null, expected `codex` or `claude`"},
      {"operate",
       {{"client", 0}, {"action", "apply"}},
       "invalid args `client` for command `operate`: invalid type: number, expected `codex` or `claude`"},
      {"operate",
       {{"client", "codex"}},
       "invalid args `action` for command `operate`: command operate missing required key action"},
      {"operate",
       {{"client", "codex"}, {"action", nullptr}},
       "invalid args `action` for command `operate`: invalid type: null, expected a string"},
      {"operate",
       {{"client", "codex"}, {"action", json::array({"apply"})}},
       "invalid args `action` for command `operate`: invalid type: array, expected a string"},
      {"operate",
       {{"client", "codex"}, {"action", "apply"}, {"key", 12345}},
       "invalid args `key` for command `operate`: invalid type: number, expected a string or null"},
      {"operate",
       {{"client", "codex"}, {"action", "apply"}, {"key", {{"k", "v"}}}},
       "invalid args `key` for command `operate`: invalid type: object, expected a string or null"},
      // The client is read before the action: the first unreadable one names the refusal.
      {"operate",
       {{"client", "claude "}, {"key", true}},
       "invalid args `client` for command `operate`: unknown variant \"claude \", expected `codex` or "
       "`claude`"},
      {"open_download", json::object(),
       "invalid args `client` for command `open_download`: command open_download missing required key "
       "client"},
      {"prepare_installer",
       {{"client", "codex"}, {"key", false}},
       "invalid args `key` for command `prepare_installer`: invalid type: boolean, expected a string or "
       "null"},
      {"installer_progress",
       {{"client", "CLAUDE"}},
       "invalid args `client` for command `installer_progress`: unknown variant \"CLAUDE\", expected `codex` "
       "or "
       "`claude`"},
      {"open_installer", json::object(),
       "invalid args `client` for command `open_installer`: command open_installer missing required key "
       "client"},
      {"cancel_installer",
       {{"client", 1}},
       "invalid args `client` for command `cancel_installer`: invalid type: number, expected `codex` or "
       "`claude`"},
      {"install_update",
       {{"progress", {{"__plumaset_channel__", 1}}}},
       "invalid args `version` for command `install_update`: command install_update missing required key "
       "version"},
      {"install_update",
       {{"version", "0.2.0"}},
       "invalid args `progress` for command `install_update`: command install_update missing required key "
       "progress"},
      {"install_update",
       {{"version", "0.2.0"}, {"progress", 7}},
       "invalid args `progress` for command `install_update`: invalid type: number, expected a channel"},
      {"install_update",
       {{"version", "0.2.0"}, {"progress", {{"__plumaset_channel__", -1}}}},
       "invalid args `progress` for command `install_update`: invalid type: object, expected a channel"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusal(c.command, c.args), c.message) << c.command << " " << c.args.dump();
    // The flag stays clear after every refusal, so arguments are read before the busy flag is
    // taken.
    EXPECT_FALSE(busy());
  }
  // Read before the busy flag is looked at: the same refusals while another
  // operation holds it, and the flag stays with its holder.
  auto other = state_->activity.try_begin();
  ASSERT_TRUE(other);
  for (const RefusalCase& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.message);
  EXPECT_TRUE(busy());
}

TEST_F(Commands, OperateWhileBusyIsRefusedAtOnceAndLeavesTheFlagToItsHolder) {
  // A well-formed apply with a key, reused after the flag is freed.
  const json apply = {{"client", "codex"}, {"action", "apply"}, {"key", "sk-plumaset-0123456789"}};
  {
    // The guard is held only inside this block; leaving the block frees the flag, as the check
    // after it shows.
    auto other = state_->activity.try_begin();
    ASSERT_TRUE(other);
    // operate and prepare_installer both take the flag, so both get the busy refusal without
    // running.
    EXPECT_EQ(refusal("operate", apply), "请等待当前操作完成");
    EXPECT_EQ(refusal("prepare_installer", {{"client", "codex"}}), "请等待当前操作完成");
    EXPECT_TRUE(busy());
    // Commands without the flag still run.
    EXPECT_TRUE(call("status"));
    EXPECT_EQ(call("cancel_installer", {{"client", "claude"}}), json(false));
  }
  EXPECT_FALSE(busy());
  // With the flag free, the same call succeeds and gives the flag back when done.
  auto applied = call("operate", apply);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(busy());
}

TEST_F(Commands, TheKeyOfApplyIsPassedOnAsSent) {
  // A second sandbox answers the same calls directly, as the reference.
  auto reference_service = sandbox_service();
  // Runs work on the reference Desktop and shapes its answer the way the bridge does: the parsed
  // reply body on success, or the error text as a JSON string otherwise.
  auto direct = [&](auto&& work) {
    auto result = reference_service->with_desktop(work);
    return result ? json::parse(result->reply_body()) : json(result.error());
  };
  // A refusal becomes a JSON string too, so both sides can be compared with EXPECT_EQ.
  auto via_bridge = [&](const json& args) {
    auto reply = call("operate", args);
    return reply ? *reply : json(reply.error());
  };
  using clients::Client;
  const json codex = {{"client", "codex"}, {"action", "apply"}};
  // Copies the codex apply arguments and sets key to the given JSON value.
  auto with_key = [&](const json& key) {
    json args = codex;
    args["key"] = key;
    return args;
  };

  // Null and a missing key: the saved key, of which there is none yet.
  const json no_saved_key =
      direct([](desktop::Desktop& d) { return d.apply_using_saved_key(Client::codex); });
  // A fresh sandbox has no saved key, so the reference answer is an error string.
  EXPECT_TRUE(no_saved_key.is_string());
  EXPECT_EQ(via_bridge(codex), no_saved_key);
  EXPECT_EQ(via_bridge(with_key(nullptr)), no_saved_key);
  // An empty string is a key of length zero, not a missing key.
  const json empty = direct([](desktop::Desktop& d) { return d.apply(Client::codex, ""); });
  EXPECT_EQ(via_bridge(with_key("")), empty);
  EXPECT_NE(empty, no_saved_key);
  // An oversized key reaches the key rule unchanged.
  const std::string oversized(4097, 'k');
  // The key is 4097 characters; the bridge does not shorten it, so the refusal is the key rule's
  // own message.
  EXPECT_EQ(via_bridge(with_key(oversized)), json(gateway::kInvalidKeyMessage));
  // Untrimmed: the Desktop trims, and the two answers agree.
  const std::string padded = "  sk-plumaset-0123456789\n";
  // This apply succeeds and saves the key in the reference sandbox. The bridge call after it saves
  // the same key in the fixture's sandbox, and the saved-key comparison below relies on both.
  const json applied = direct([&](desktop::Desktop& d) { return d.apply(Client::codex, padded); });
  EXPECT_TRUE(applied.is_object()) << applied.dump();
  EXPECT_EQ(via_bridge(with_key(padded)), applied);
  // Now a key is saved: null applies with it.
  EXPECT_EQ(via_bridge(codex),
            direct([](desktop::Desktop& d) { return d.apply_using_saved_key(Client::codex); }));
  EXPECT_FALSE(busy());
}

TEST_F(Commands, TheActionTable) {
  // update_key needs a key: with none, or with null, it is refused with its own message.
  EXPECT_EQ(refusal("operate", {{"client", "codex"}, {"action", "update_key"}}),
            "请输入新的 Gateway API Key");
  EXPECT_EQ(refusal("operate", {{"client", "codex"}, {"action", "update_key"}, {"key", nullptr}}),
            "请输入新的 Gateway API Key");
  EXPECT_FALSE(busy());
  // Action names match exactly. A change of case, an empty name, a trailing space, another
  // command's name or a hyphen in place of the underscore all give the unsupported-action refusal.
  for (const char* action : {"Apply", "", "apply ", "status", "confirm-import"}) {
    EXPECT_EQ(refusal("operate", {{"client", "claude"}, {"action", action}, {"key", "sk-x"}}), "不支持的操作")
        << action;
    EXPECT_FALSE(busy());
  }
  // Every named action reaches the Desktop: none answers "不支持的操作".
  for (const char* action : {"apply", "update_key", "restore", "restart", "test_key", "test_inference",
                             "confirm_import", "confirm_restore"}) {
    // A reply here either carries a state member or fails with some message other than the
    // unsupported-action one; either way the action was found.
    auto reply =
        call("operate", {{"client", "codex"}, {"action", action}, {"key", "sk-plumaset-0123456789"}});
    if (reply) {
      EXPECT_TRUE(reply->contains("state")) << action << " " << reply->dump();
    } else {
      EXPECT_NE(reply.error(), "不支持的操作") << action;
    }
    EXPECT_FALSE(busy());
  }
}

TEST_F(Commands, StatusOfAFreshSandbox) {
  auto status = call("status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["sandbox"], true);
  // There is one entry per client, codex then claude, and each is unconfigured.
  ASSERT_EQ((*status)["clients"].size(), 2U);
  EXPECT_EQ((*status)["clients"][0]["client"], "codex");
  EXPECT_EQ((*status)["clients"][1]["client"], "claude");
  for (const json& client : (*status)["clients"]) EXPECT_EQ(client["configuration_state"], "unconfigured");
}

TEST_F(Commands, ABrokenServiceMutexAnswersDesktopUnavailable) {
  auto service = state_->desktop();
  // Work that throws makes with_desktop return the given fallback message and leaves the mutex
  // marked broken.
  auto broken = service->with_desktop([](desktop::Desktop&) -> Outcome { throw std::runtime_error("fault"); },
                                      "桌面操作未完成");
  EXPECT_EQ(broken.error(), "桌面操作未完成");
  // After the failure, status is refused with the unavailable message instead of running.
  EXPECT_EQ(refusal("status", json::object()), "桌面服务不可用");
  // operate takes the flag, then finds the mark before it looks at the action.
  EXPECT_EQ(refusal("operate", {{"client", "codex"}, {"action", "apply"}, {"key", "sk-plumaset-0123456789"}}),
            "桌面服务不可用");
  EXPECT_EQ(refusal("operate", {{"client", "codex"}, {"action", "Apply"}}), "桌面服务不可用");
  // The flag is given back after the refusals.
  EXPECT_FALSE(busy());
}

TEST_F(Commands, WithoutADesktopNothingRuns) {
  // set_desktop is never called here, so desktop() stays null; both commands refuse, and the flag
  // is clear afterwards.
  commands::AppState bare;
  EXPECT_EQ(commands::dispatch_command(bare, "status", json::object()).error(), "桌面服务不可用");
  EXPECT_EQ(commands::dispatch_command(bare, "operate", {{"client", "codex"}, {"action", "restart"}}).error(),
            "桌面服务不可用");
  EXPECT_FALSE(bare.activity.is_busy());
}

TEST_F(Commands, UpdateCommandsWithTheBuiltInSettings) {
  // With the built-in settings online update is off. check_update answers the state unavailable
  // with the running version, and install_update is refused with the same message text.
  EXPECT_EQ(call("check_update"), (json{{"state", "unavailable"},
                                        {"version", run_state::kAppVersion},
                                        {"message", "此版本或安装方式暂未启用在线更新"}}));
  EXPECT_EQ(refusal("install_update", {{"version", "0.2.0"}, {"progress", {{"__plumaset_channel__", 3}}}}),
            "此版本或安装方式暂未启用在线更新");
  EXPECT_FALSE(busy());
  // The refusal leaves the cancel flag untouched.
  EXPECT_FALSE(state_->update_cancel.is_requested());
}

// The default surroundings name no downloads folder. The commands that need one refuse, while
// installer_progress answers null and cancel_installer answers false.
TEST_F(Commands, InstallerCommandsWithoutDownloadsFolder) {
  EXPECT_EQ(refusal("prepare_installer", {{"client", "codex"}}), "无法定位系统下载文件夹");
  EXPECT_FALSE(busy());
  EXPECT_EQ(call("installer_progress", {{"client", "codex"}}), json(nullptr));
  EXPECT_EQ(refusal("open_installer", {{"client", "claude"}}), "无法定位系统下载文件夹");
  EXPECT_EQ(call("cancel_installer", {{"client", "codex"}}), json(false));
}

class CommandsWithDownloads : public Commands {
 protected:
  CommandsWithDownloads() : Commands(surroundings()) {}
  // Static, so it can build the argument in the member initializer before the base fixture exists;
  // it uses the system temporary directory as the downloads folder.
  static commands::CommandSurroundings surroundings() {
    commands::CommandSurroundings s;
    s.downloads = std::filesystem::temp_directory_path();
    return s;
  }
};

TEST_F(CommandsWithDownloads, TheSandboxDownloadsNothing) {
  // With and without a key, the sandbox refuses to download, and nothing is left in progress.
  for (const json& key : {json(nullptr), json("sk-plumaset-0123456789")}) {
    EXPECT_EQ(refusal("prepare_installer", {{"client", "claude"}, {"key", key}}),
              "隔离开发模式不执行实际下载");
    EXPECT_FALSE(busy());
  }
  EXPECT_EQ(call("installer_progress", {{"client", "claude"}}), json(nullptr));
  EXPECT_EQ(call("cancel_installer", {{"client", "claude"}}), json(false));
}

// Pages open through the opener of the tool table: a stand-in xdg-open that
// records its arguments and fails on request.
class OpenCommands : public ::testing::Test {
 protected:
  // The script appends a line "<argument count>:<first argument>" to a file named opened next to
  // itself, and exits with 4 while a file named fail exists there.
  OpenCommands() {
    support::write_file(tools_ / "xdg-open",
                        "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> \"$(dirname \"$0\")/opened\"\n"
                        "[ -e \"$(dirname \"$0\")/fail\" ] && exit 4\nexit 0\n",
                        0755);
    commands::CommandSurroundings s;
    // The tool table is rooted at the temporary directory, so the xdg-open script written above is
    // the one the commands run.
    s.tools = platform::SystemTools(tools_.path());
    s.pages = {.website = "https://www.example.test/",
               .codex_download = "https://codex.example.test/download/",
               .claude_download = "https://claude.example.test/download"};
    // tools_ is declared before state_, so it exists when this body writes into it and outlives
    // the AppState.
    state_ = std::make_unique<commands::AppState>(std::move(s));
  }
  // Gives an empty string when no page has been opened yet.
  std::string opened() const {
    return std::filesystem::exists(tools_ / "opened") ? support::read_file(tools_ / "opened") : "";
  }

  support::TempDir tools_;
  std::unique_ptr<commands::AppState> state_;
};

TEST_F(OpenCommands, OpensTheBuiltInAddresses) {
  EXPECT_EQ(commands::dispatch_command(*state_, "open_website", json::object()), json(nullptr));
  EXPECT_EQ(commands::dispatch_command(*state_, "open_download", {{"client", "codex"}}), json(nullptr));
  EXPECT_EQ(commands::dispatch_command(*state_, "open_download", {{"client", "claude"}}), json(nullptr));
  // Each address is passed as the only argument, unchanged, with any trailing slash kept.
  EXPECT_EQ(opened(),
            "1:https://www.example.test/\n1:https://codex.example.test/download/\n"
            "1:https://claude.example.test/download\n");
}

TEST_F(OpenCommands, AFailedOpenerGivesTheCommandsMessage) {
  // An empty fail file makes the script exit with 4, and each command answers with its own
  // message.
  support::write_file(tools_ / "fail", "");
  EXPECT_EQ(commands::dispatch_command(*state_, "open_website", json::object()).error(),
            "无法打开 Plumaset 官网");
  EXPECT_EQ(commands::dispatch_command(*state_, "open_download", {{"client", "claude"}}).error(),
            "无法打开官方下载页面");
  // An opener that cannot be started at all.
  std::filesystem::remove(tools_ / "xdg-open");
  // A missing opener gives the same message as a failing one.
  EXPECT_EQ(commands::dispatch_command(*state_, "open_download", {{"client", "codex"}}).error(),
            "无法打开官方下载页面");
  // No address configured: nothing is started.
  commands::AppState unset;
  // An AppState with default surroundings has no website address, so the call fails with the
  // website message.
  EXPECT_EQ(commands::dispatch_command(unset, "open_website", json::object()).error(),
            "无法打开 Plumaset 官网");
}

}  // namespace
