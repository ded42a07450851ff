// The command bridge in a real WebKit view: a page of the application's own
// scheme calls commands and window operations through the injected script
// interface; refused calls, bad input and pages of other origins are answered
// with a refusal and the shell keeps serving.
#include "shell/command_bridge.hpp"

#include <gtest/gtest.h>

#include "commands/page_call.hpp"
#include "gui_support.hpp"
#include "run_state/version.hpp"
#include "shell/main_window.hpp"

namespace {

using nlohmann::json;
using shell_test::run_in_page;

// Runs the command bridge inside a real WebKit view: a fixture window loads the test page
// bridge.html from the application's scheme, and each test runs a script in that page through
// run_in_page and compares the ok/err JSON it returns. The shared AppState shows the effect of
// commands such as cancel_update. The close guard passed to MainWindow::create is driven by
// may_close_, and the destroy signal sets destroyed_, so TearDown destroys the window only if a
// test has not closed it already. Two standalone tests build a CommandBridge by hand, to check
// refusals for pages outside the scheme and for a window label missing from the permission table.
json ok(json value) { return {{"ok", std::move(value)}}; }
json err(std::string message) { return {{"err", std::move(message)}}; }

class CommandBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A display is required; without one, init_gui fails and so does every test.
    ASSERT_TRUE(shell_test::init_gui()) << "needs a display: run inside scripts/test-session.sh";
    app_ = shell_test::test_application();
    context_ = shell_test::context_serving(shell_test::test_pages());
    state_ = std::make_shared<commands::AppState>();
    // A static local that is built once for all tests of this fixture; its only change from the
    // defaults is the test start page.
    static builtin_config::WindowConfig config = [] {
      builtin_config::WindowConfig c;
      c.start_page = "bridge.html";
      return c;
    }();
    // The callback returns true when a close must be blocked, so the default may_close_ (true)
    // lets the window close.
    window_ = shell::MainWindow::create(app_, context_, config, state_, [this] { return !may_close_(); });
    // The flag lets TearDown skip destroying a window that a test has already closed.
    g_signal_connect(window_->window(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { *static_cast<bool*>(data) = true; }),
                     &destroyed_);
    ASSERT_TRUE(shell_test::wait_loaded(window_->view()));
  }
  void TearDown() override {
    if (!destroyed_ && window_) gtk_widget_destroy(GTK_WIDGET(window_->window()));
    if (context_) g_object_unref(context_);
    if (app_) g_object_unref(app_);
  }

  // Returns the script's result as JSON: ok with the returned value, or err with the message.
  json call(const std::string& body) { return run_in_page(window_->view(), body); }

  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<commands::AppState> state_;
  shell::MainWindow* window_ = nullptr;
  bool destroyed_ = false;
  std::function<bool()> may_close_ = [] { return true; };
};

// externalScriptRan shows that the test page's external script loaded under the policy.
// Object.keys lists exactly four members, and the object is frozen.
TEST_F(CommandBridgeTest, TheInterfaceIsOneObjectWithExactlyThreeWindowOperations) {
  EXPECT_EQ(
      call(
          "const b = window.__PLUMASET__; return [Object.keys(b).sort(), Object.keys(b.currentWindow).sort(),"
          " Object.isFrozen(b), typeof b.invoke, typeof b.Channel, window.externalScriptRan === true];"),
      ok(json::array({json::array({"Channel", "currentWindow", "deliver", "invoke"}),
                      json::array({"close", "minimize", "startDragging"}), true, "function", "function",
                      true})));
  // The page cannot replace it.
  EXPECT_EQ(call("window.__PLUMASET__ = 1; return typeof window.__PLUMASET__;"), ok("object"));
}

// cancel_update only sets the shared cancel flag and answers null.
TEST_F(CommandBridgeTest, CommandsOfTheTableAnswerWithTheirValue) {
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version');"), ok(run_state::kAppVersion));
  EXPECT_FALSE(state_->update_cancel.is_requested());
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('cancel_update', {});"), ok(nullptr));
  EXPECT_TRUE(state_->update_cancel.is_requested());
  // Members no command reads are ignored.
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version', { extra: [1, 2] });"),
            ok(run_state::kAppVersion));
}

// Names are matched exactly and case-sensitively; an empty name leaves two spaces in the message.
TEST_F(CommandBridgeTest, AnUnknownCommandIsRefusedByName) {
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('restart');"), err("Command restart not found"));
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('');"), err("Command  not found"));
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('App_Version');"),
            err("Command App_Version not found"));
}

TEST_F(CommandBridgeTest, GrantedWindowOperationsWork) {
  EXPECT_EQ(call("return await window.__PLUMASET__.currentWindow.minimize();"), ok(nullptr));
  EXPECT_EQ(call("return await window.__PLUMASET__.currentWindow.startDragging();"), ok(nullptr));
  EXPECT_FALSE(destroyed_);
  // The page goes with its window, so the close is sent only after this
  // call's own result has left the page (a closing page would drop it).
  EXPECT_EQ(call("setTimeout(() => window.__PLUMASET__.currentWindow.close(), 0); return true;"), ok(true));
  // The window is destroyed asynchronously, so the main loop is pumped until the destroy signal
  // has set the flag.
  EXPECT_TRUE(shell_test::pump_until([&] { return destroyed_; }));
}

TEST_F(CommandBridgeTest, CloseIsRefusedWhileTheGuardSaysSo) {
  bool busy = true;
  may_close_ = [&] { return !busy; };
  // While the guard blocks, the close call still answers ok null, but the window stays alive and
  // visible.
  EXPECT_EQ(call("return await window.__PLUMASET__.currentWindow.close();"), ok(nullptr));
  shell_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(destroyed_);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
  busy = false;
  EXPECT_EQ(call("setTimeout(() => window.__PLUMASET__.currentWindow.close(), 0); return true;"), ok(true));
  EXPECT_TRUE(shell_test::pump_until([&] { return destroyed_; }));
}

// Any operation outside the three granted ones is refused by name, including names no handler
// knows.
TEST_F(CommandBridgeTest, OtherShellOperationsAreRefused) {
  for (const char* op :
       {"window.maximize", "window.toggle_maximize", "window.set_size", "window.start_resize_dragging",
        "updater.check", "event.listen", "app.version", "path.resolve", "webview.create"}) {
    EXPECT_EQ(call(std::string("return await window.__PLUMASET__.invoke('shell:") + op + "');"),
              err(std::string("shell operation ") + op + " not allowed"))
        << op;
  }
  EXPECT_FALSE(destroyed_);
}

TEST_F(CommandBridgeTest, MalformedCallsAreRefusedAndTheShellKeepsServing) {
  // Posting by hand skips invoke. The reply arrives as JSON text that the page parses, so a
  // refusal comes back as ok wrapping an err object.
  const std::string post = "const post = (m) => window.webkit.messageHandlers.plumaset.postMessage(m);";
  struct Case {
    const char* message;  // what the page posts, as a script expression
    const char* refusal;
  };
  for (const Case& c : {
           // Duplicate keys and a lone surrogate escape count as not JSON. Values that are not
           // strings (a number, an object, null) are refused as not JSON text.
           Case{"'{'", "malformed call: not JSON"},
           Case{"'not json at all'", "malformed call: not JSON"},
           Case{"'{\"cmd\": \"app_version\"} trailing'", "malformed call: not JSON"},
           Case{"'[\"app_version\"]'", "malformed call: not a JSON object"},
           Case{"'{\"args\": {}}'", "malformed call: no command name"},
           Case{"'{\"cmd\": 5}'", "malformed call: no command name"},
           Case{"'\"\\\\ud800\"'", "malformed call: not JSON"},
           Case{"'{\"cmd\": \"app_version\", \"cmd\": \"cancel_update\"}'", "malformed call: not JSON"},
           Case{"42", "malformed call: not JSON text"},
           Case{"({ cmd: 'app_version', args: {} })", "malformed call: not JSON text"},
           Case{"null", "malformed call: not JSON text"},
       }) {
    EXPECT_EQ(call(post + "return JSON.parse(await post(" + c.message + "));"), ok(err(c.refusal)))
        << c.message;
  }
  // Arguments that are not one object.
  for (const char* args : {"5", "'text'", "[1, 2]", "null", "true"}) {
    // Arguments must be a single JSON object; numbers, strings, arrays, null and booleans are all
    // refused.
    EXPECT_EQ(call(std::string("return await window.__PLUMASET__.invoke('app_version', ") + args + ");"),
              err("invalid args for command `app_version`: the arguments are not a JSON object"))
        << args;
  }
  // Nested too deep to be read safely later.
  EXPECT_EQ(call("let v = {}; for (let i = 0; i < 200; i++) v = { v }; "
                 "return await window.__PLUMASET__.invoke('app_version', v);"),
            err("malformed call: not JSON"));
  // A value JSON cannot carry never leaves the page.
  EXPECT_EQ(call("const v = {}; v.self = v; return await window.__PLUMASET__.invoke('app_version', v);")
                .at("err")
                .get<std::string>()
                .empty(),
            false);
  // After all these refusals, a well-formed call is still answered.
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version');"), ok(run_state::kAppVersion));
}

TEST_F(CommandBridgeTest, AHugeArgumentIsRefused) {
  // 16777255 is the 16777216 padding bytes plus 39 bytes of surrounding JSON, over the limit of
  // 1048576 (1 MiB); one million bytes of padding still fits.
  EXPECT_EQ(
      call("return await window.__PLUMASET__.invoke('app_version', { pad: 'x'.repeat(16 * 1024 * 1024) });"),
      err("call too large: 16777255 bytes, at most 1048576"));
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version', { pad: 'x'.repeat(1000000) });"),
            ok(run_state::kAppVersion));
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version');"), ok(run_state::kAppVersion));
}

// The 300 calls alternate between an unknown name and app_version. Some may be refused by the
// limit on calls in flight, but each promise settles exactly once. Promise.all keeps the order, so
// index i tells which reply is expected.
TEST_F(CommandBridgeTest, ManyCallsAtOnceEachGetOneReply) {
  const json replies = call(
      "const calls = []; for (let i = 0; i < 300; i++) calls.push(window.__PLUMASET__.invoke(i % 2 ? "
      "'app_version' : "
      "'nope').then(v => 'ok:' + v, e => 'err:' + e)); return await Promise.all(calls);");
  ASSERT_TRUE(replies.contains("ok")) << replies;
  ASSERT_EQ(replies["ok"].size(), 300u);
  int answered = 0;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string reply = replies["ok"][i];
    if (reply == "err:too many calls in progress") continue;  // the bound on calls in flight
    EXPECT_EQ(reply, i % 2 ? "ok:" + std::string(run_state::kAppVersion) : "err:Command nope not found") << i;
    ++answered;
  }
  EXPECT_GT(answered, 0);
}

// A Channel serializes to an object carrying its id. send_to_channel returns true even for an id
// no page channel holds, so a true return does not mean the message was delivered. The page must
// receive only the two messages for its own channel, in the order they were sent.
TEST_F(CommandBridgeTest, ProgressChannelsReceiveMessagesFromTheNativeSide) {
  const json id = call(
      "const channel = new window.__PLUMASET__.Channel(); window.received = [];"
      " channel.onmessage = (m) => window.received.push(m); window.keep = channel;"
      " return [channel.id, JSON.parse(JSON.stringify({ progress: channel }))];");
  ASSERT_TRUE(id.contains("ok")) << id;
  const std::uint64_t channel = id["ok"][0];
  EXPECT_EQ(id["ok"][1], (json{{"progress", {{"__plumaset_channel__", channel}}}}));
  EXPECT_TRUE(window_->bridge().send_to_channel(channel, {{"phase", "downloading"}, {"downloaded", 5}}));
  EXPECT_TRUE(window_->bridge().send_to_channel(channel + 1000, {{"phase", "lost"}}));
  EXPECT_TRUE(window_->bridge().send_to_channel(channel, {{"phase", "installing"}}));
  ASSERT_TRUE(shell_test::pump_until([&] { return call("return window.received.length;") == ok(2); }));
  EXPECT_EQ(call("return window.received;"),
            ok(json::array({{{"phase", "downloading"}, {"downloaded", 5}}, {{"phase", "installing"}}})));
}

// A data: URL, an http URL and window.open are all kept from taking the view elsewhere; after
// pumping the loop, the view still shows bridge.html and the bridge still answers.
TEST_F(CommandBridgeTest, ThePageCannotLeaveTheApplicationsScheme) {
  EXPECT_EQ(call("location.href = 'data:text/html,<p>elsewhere</p>'; return true;"), ok(true));
  EXPECT_EQ(call("location.href = 'http://127.0.0.1:9/'; return true;"), ok(true));
  EXPECT_EQ(call("return window.open('plumaset://localhost/bridge.html') === null;"), ok(true));
  shell_test::pump_for(std::chrono::milliseconds(500));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "plumaset://localhost/bridge.html");
  EXPECT_EQ(call("return await window.__PLUMASET__.invoke('app_version');"), ok(run_state::kAppVersion));
}

// A view whose page is not of the application's scheme: the interface is not
// injected, and a call posted by hand is refused before it is read.
TEST(BridgeOutsideTheScheme, CallsFromOtherPagesAreRefused) {
  // Only close has a handler, so minimize is later answered as not available instead of being run.
  ASSERT_TRUE(shell_test::init_gui());
  auto state = std::make_shared<commands::AppState>();
  bool closed = false;
  shell::CommandBridge bridge("main", state,
                              {.minimize = {},
                               .close =
                                   [&] {
                                     closed = true;
                                     return Outcome{};
                                   },
                               .start_dragging = {}});
  WebKitWebContext* context = shell_test::context_serving(shell_test::test_pages());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", bridge.content_manager(), nullptr));
  // This takes ownership of the view's floating reference; the g_object_unref at the end releases
  // it.
  g_object_ref_sink(view);
  bridge.bind(view);

  // On both an http base and about:blank, the interface is not injected, and each hand-posted call
  // is refused before any handler runs.
  for (const char* base : {"http://127.0.0.1:9/", "about:blank"}) {
    webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", base);
    ASSERT_TRUE(shell_test::wait_loaded(view)) << base;
    EXPECT_EQ(run_in_page(view, "return typeof window.__PLUMASET__;"), ok("undefined")) << base;
    for (const char* cmd : {"app_version", "shell:window.close", "cancel_update"}) {
      EXPECT_EQ(run_in_page(view, std::string("return JSON.parse(await window.webkit.messageHandlers.plumaset"
                                              ".postMessage(JSON.stringify({ cmd: '") +
                                      cmd + "', args: {} })));"),
                ok(err("calls are accepted only from the application's own pages")))
          << base << ' ' << cmd;
    }
  }
  // No refused call reached the close handler or the shared state.
  EXPECT_FALSE(closed);
  EXPECT_FALSE(state->update_cancel.is_requested());

  // The same bridge answers once the view shows a page of the scheme.
  webkit_web_view_load_uri(view, "plumaset://localhost/bridge.html");
  ASSERT_TRUE(shell_test::wait_loaded(view));
  EXPECT_EQ(run_in_page(view, "return await window.__PLUMASET__.invoke('app_version');"),
            ok(run_state::kAppVersion));
  EXPECT_EQ(run_in_page(view, "return await window.__PLUMASET__.currentWindow.close();"), ok(nullptr));
  EXPECT_TRUE(closed);
  // A granted operation without a handler is answered as not available.
  EXPECT_EQ(run_in_page(view, "return await window.__PLUMASET__.currentWindow.minimize();"),
            err("shell operation window.minimize not available"));
  g_object_unref(view);
  g_object_unref(context);
}

TEST(BridgeOutsideTheScheme, AWindowOutsideThePermissionTableMayNotCall) {
  ASSERT_TRUE(shell_test::init_gui());
  // The label "other" is not in the permission table, which lists only "main", so even a page of
  // the scheme is refused.
  shell::CommandBridge bridge("other", std::make_shared<commands::AppState>(), {});
  WebKitWebContext* context = shell_test::context_serving(shell_test::test_pages());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", bridge.content_manager(), nullptr));
  g_object_ref_sink(view);
  bridge.bind(view);
  webkit_web_view_load_uri(view, "plumaset://localhost/bridge.html");
  ASSERT_TRUE(shell_test::wait_loaded(view));
  EXPECT_EQ(run_in_page(view, "return await window.__PLUMASET__.invoke('app_version');"),
            err("calls are accepted only from the application's own pages"));
  g_object_unref(view);
  g_object_unref(context);
}

}  // namespace
