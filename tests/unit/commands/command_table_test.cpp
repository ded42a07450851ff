// The command table as the bridge and the harnesses call it.
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include "run_state/version.hpp"

namespace {

using nlohmann::json;

TEST(CommandTable, AppVersion) {
  commands::AppState state;
  // Only the command name picks the handler; the arguments here are an empty object.
  EXPECT_EQ(commands::dispatch_command(state, "app_version", json::object()), json(run_state::kAppVersion));
  // Members no command reads are ignored.
  EXPECT_EQ(commands::dispatch_command(state, "app_version", json{{"client", 1}}),
            json(run_state::kAppVersion));
}

TEST(CommandTable, CancelUpdateSetsTheFlagAndAnswersNull) {
  commands::AppState state;
  EXPECT_FALSE(state.update_cancel.is_requested());
  EXPECT_EQ(commands::dispatch_command(state, "cancel_update", json::object()), json(nullptr));
  EXPECT_TRUE(state.update_cancel.is_requested());
  // Again, with nothing running: still null.
  EXPECT_EQ(commands::dispatch_command(state, "cancel_update", json::object()), json(nullptr));
  // The flag stays set after dispatch; only clear resets it.
  state.update_cancel.clear();
  EXPECT_FALSE(state.update_cancel.is_requested());
}

TEST(CommandTable, UnknownNamesAreRefused) {
  commands::AppState state;
  // Names are matched exactly. A change of case, a trailing space or a newline makes an unknown
  // name, and the error quotes it as given.
  for (const char* name : {"restart", "", "App_Version", "app_version ", "shell:window.close", "status\n"}) {
    auto reply = commands::dispatch_command(state, name, json::object());
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), "Command " + std::string(name) + " not found");
  }
  // A refused name changes no state: the cancel flag and the busy flag both stay clear.
  EXPECT_FALSE(state.update_cancel.is_requested());
  EXPECT_FALSE(state.activity.is_busy());
}

TEST(AppState, TheDesktopIsSetOnce) {
  commands::AppState state;
  // desktop() is null until set_desktop is called; afterwards it returns the same pointer each
  // time.
  EXPECT_EQ(state.desktop(), nullptr);
  auto desktop = desktop::Desktop::sandbox();
  ASSERT_TRUE(desktop) << desktop.error();
  // The sandbox Desktop is moved into a ServiceMutex, which AppState holds through a shared
  // pointer.
  state.set_desktop(std::make_shared<run_state::ServiceMutex>(std::move(*desktop)));
  ASSERT_NE(state.desktop(), nullptr);
  EXPECT_EQ(state.desktop(), state.desktop());
}

}  // namespace
