/*
 * Tests the JSON reply bodies of Action and Status. Members always appear in a fixed order, and an
 * optional member without a value is written as null. Strings are escaped, and a byte that is not
 * UTF-8 is replaced. Each listed enum value's as_str text equals its enumerator name.
 */
#include <gtest/gtest.h>

#include "desktop/action.hpp"
#include "desktop/status.hpp"

using namespace desktop;

// profile_path is left unset, so it is written as null. The Chinese message is copied as raw
// bytes.
TEST(ReplyBodyTest, ActionWithoutProfilePath) {
  const Action action(ActionState::configured, "已配置");
  EXPECT_EQ(action.reply_body(), R"({"state":"configured","message":"已配置","profile_path":null})");
}

// The newline and the quotes in the message come out as \n and \" escapes.
TEST(ReplyBodyTest, ActionWithProfilePathAndEscapes) {
  Action action(ActionState::import, "line\n\"quoted\"");
  action.profile_path = "/tmp/Plumaset-Claude-3P.json";
  EXPECT_EQ(
      action.reply_body(),
      R"({"state":"import","message":"line\n\"quoted\"","profile_path":"/tmp/Plumaset-Claude-3P.json"})");
}

TEST(ReplyBodyTest, EveryActionStateHasItsText) {
  const std::pair<ActionState, const char*> states[] = {
      {ActionState::key_updated, "key_updated"},
      {ActionState::import, "import"},
      {ActionState::configured, "configured"},
      {ActionState::restarted, "restarted"},
      {ActionState::simulated, "simulated"},
      {ActionState::restart_pending, "restart_pending"},
      {ActionState::restored, "restored"},
      {ActionState::restore_confirmation, "restore_confirmation"},
      {ActionState::verified, "verified"},
      {ActionState::rejected, "rejected"},
      {ActionState::model_unavailable, "model_unavailable"},
      {ActionState::error, "error"},
      {ActionState::inference_verified, "inference_verified"},
  };
  for (const auto& [state, text] : states) EXPECT_EQ(as_str(state), text);
}

// Optional texts are emplaced: assigning them makes g++ 12 at -O2 warn, wrongly, that the empty
// optional's string may be read.
TEST(ReplyBodyTest, StatusMembersInOrderWithNulls) {
  // Fields left unset show their defaults in the expected text: configured and automatic are
  // false, key_validation is "unchecked", and the optional members, including key_verified_at, are
  // null.
  ClientState codex;
  codex.client = Client::codex;
  codex.installed = true;
  codex.automatic = true;
  codex.configuration_state = ConfigurationState::configured;
  codex.restart_state = RestartState::completed;
  codex.configured = true;
  codex.key_mask.emplace("••••abcd");
  codex.key_validation = "verified";
  codex.key_verified_at = 1700000000;
  codex.model.emplace("plumaset/auto");
  codex.authentication = "accepted";
  codex.validation_message.emplace("ok");
  ClientState claude;
  claude.client = Client::claude;
  claude.installed = true;
  claude.error.emplace("x");
  claude.configuration_state = ConfigurationState::restore_confirmation;
  claude.restart_state = RestartState::pending;
  claude.authentication = "unknown";
  // Status takes the sandbox flag and then the clients. The clients come out in the order given.
  const Status status{true, {codex, claude}};
  EXPECT_EQ(
      status.reply_body(),
      R"({"sandbox":true,"clients":[)"
      R"({"client":"codex","installed":true,"configured":true,"automatic":true,"profile_path":null,)"
      R"("error":null,"version":null,"configuration_state":"configured","restart_state":"completed",)"
      R"("key_mask":"••••abcd","key_validation":"verified","key_verified_at":1700000000,)"
      R"("model":"plumaset/auto","authentication":"accepted","validation_message":"ok"},)"
      R"({"client":"claude","installed":true,"configured":false,"automatic":false,"profile_path":null,)"
      R"("error":"x","version":null,"configuration_state":"restore_confirmation","restart_state":"pending",)"
      R"("key_mask":null,"key_validation":"unchecked","key_verified_at":null,)"
      R"("model":null,"authentication":"unknown","validation_message":null}]})");
}

// The byte \xff in the path is replaced by a fixed three-byte sequence and not copied as it is.
// The rest of the path is kept.
TEST(ReplyBodyTest, NonUtf8PathDoesNotBreakTheReply) {
  Action action(ActionState::import, "m");
  action.profile_path = std::string("/tmp/\xff.json");
  EXPECT_EQ(action.reply_body(),
            "{\"state\":\"import\",\"message\":\"m\",\"profile_path\":\"/tmp/\xEF\xBF\xBD.json\"}");
}

// Only some values of each enum are checked here. The other states appear in the Status test
// above.
TEST(ReplyBodyTest, ConfigurationAndRestartStateTexts) {
  EXPECT_EQ(as_str(ConfigurationState::unconfigured), "unconfigured");
  EXPECT_EQ(as_str(ConfigurationState::configuration_pending), "configuration_pending");
  EXPECT_EQ(as_str(ConfigurationState::import_pending), "import_pending");
  EXPECT_EQ(as_str(ConfigurationState::conflict), "conflict");
  EXPECT_EQ(as_str(ConfigurationState::restore_pending), "restore_pending");
  EXPECT_EQ(as_str(RestartState::not_required), "not_required");
}
