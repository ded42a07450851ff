// Reading one call from the page, and the reply text that goes back.
#include "commands/page_call.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A call with only "cmd" and "args" is accepted, and a null inside the arguments is kept as null
// rather than dropped. A name with the "shell:" prefix counts as a shell operation, and
// shell_operation() gives the rest of the name, "window.close".
TEST(PageCall, ReadsCommandsAndShellOperations) {
  auto call = commands::parse_page_call(R"({"cmd": "operate", "args": {"client": "codex", "key": null}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "operate");
  EXPECT_EQ(call->args, (json{{"client", "codex"}, {"key", nullptr}}));
  EXPECT_FALSE(call->is_shell_operation());

  call = commands::parse_page_call(R"({"cmd": "shell:window.close"})");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->is_shell_operation());
  EXPECT_EQ(call->shell_operation(), "window.close");
  EXPECT_EQ(call->args, json::object());  // absent arguments are an empty object

  // Other members of the call are ignored.
  call = commands::parse_page_call(R"({"cmd": "status", "args": {}, "id": 7})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "status");
}

// Every text that is not exactly one JSON value gets the same "not JSON" refusal. That covers
// empty input, trailing text, invalid UTF-8, a lone surrogate escape, a leading byte-order mark
// and duplicate keys at any depth. After that come the type checks in order: the object itself,
// then a string "cmd", then object "args", whose refusal quotes the command name in backticks.
TEST(PageCall, RefusesWhatIsNotOneWellFormedCall) {
  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"", "malformed call: not JSON"},
      {"{", "malformed call: not JSON"},
      {R"({"cmd": "a"} {})", "malformed call: not JSON"},
      {"{\"cmd\": \"\xff\"}", "malformed call: not JSON"},
      {R"("\ud800")", "malformed call: not JSON"},
      {R"({"cmd": "a", "cmd": "b"})", "malformed call: not JSON"},
      {R"({"cmd": "a", "args": {"key": "x", "key": "y"}})", "malformed call: not JSON"},
      {"\xEF\xBB\xBF{\"cmd\": \"a\"}", "malformed call: not JSON"},
      {"[]", "malformed call: not a JSON object"},
      {"\"app_version\"", "malformed call: not a JSON object"},
      {"null", "malformed call: not a JSON object"},
      {"{}", "malformed call: no command name"},
      {R"({"cmd": null})", "malformed call: no command name"},
      {R"({"cmd": ["a"]})", "malformed call: no command name"},
      {R"({"cmd": "a", "args": null})", "invalid args for command `a`: the arguments are not a JSON object"},
      {R"({"cmd": "a", "args": [1]})", "invalid args for command `a`: the arguments are not a JSON object"},
      {R"({"cmd": "a", "args": "x"})", "invalid args for command `a`: the arguments are not a JSON object"},
  };
  // ASSERT_FALSE stops on the first text that parses by mistake, and `<< c.text` puts the
  // offending input in the failure message.
  for (const Case& c : cases) {
    auto call = commands::parse_page_call(c.text);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error(), c.refusal) << c.text;
  }
}

// The padding is sized so that "fits" is exactly kMaxCallBytes long and "over" is one byte longer.
// The expected message, 1048577 against 1048576, shows that the limit is inclusive and that the
// size is checked before parsing.
TEST(PageCall, BoundsSizeAndNesting) {
  const std::string head = R"({"cmd": "a", "args": {"pad": ")";
  const std::string tail = R"("}})";
  std::string fits = head + std::string(commands::kMaxCallBytes - head.size() - tail.size(), 'x') + tail;
  EXPECT_TRUE(commands::parse_page_call(fits));
  std::string over = head + std::string(commands::kMaxCallBytes - head.size() - tail.size() + 1, 'x') + tail;
  EXPECT_EQ(commands::parse_page_call(over).error(), "call too large: 1048577 bytes, at most 1048576");

  // The helper nests `levels` arrays inside the call object and its "args" object, so the total
  // depth is levels + 2. Passing kMaxCallDepth - 2 therefore reaches the limit exactly.
  auto nested = [](std::size_t levels) {
    std::string args;
    for (std::size_t i = 0; i < levels; ++i) args += "[";
    for (std::size_t i = 0; i < levels; ++i) args += "]";
    return R"({"cmd": "a", "args": {"v": )" + args + "}}";
  };
  // The call object and its arguments take two levels.
  EXPECT_TRUE(commands::parse_page_call(nested(commands::kMaxCallDepth - 2)));
  // One level past the limit gets the generic "not JSON" refusal, not a depth-specific message.
  EXPECT_EQ(commands::parse_page_call(nested(commands::kMaxCallDepth - 1)).error(),
            "malformed call: not JSON");
  // Far deeper still fits in size, and is refused without trouble.
  EXPECT_FALSE(commands::parse_page_call(nested(200000)));
}

// reply_text prints compact JSON with a single member: "ok" for a value and "err" for a failure
// built with fail. Non-ASCII text goes out unescaped, and an invalid byte in a message becomes
// U+FFFD, so the reply still parses.
TEST(ReplyText, OkOrErr) {
  EXPECT_EQ(commands::reply_text(json("0.1.12")), R"({"ok":"0.1.12"})");
  EXPECT_EQ(commands::reply_text(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(commands::reply_text(fail("请等待当前操作完成")), R"({"err":"请等待当前操作完成"})");
  // A stray byte in a message does not break the reply.
  EXPECT_EQ(json::parse(commands::reply_text(fail("bad \xff byte")))["err"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
