#pragma once
// The command bridge of one web view. It injects the global script interface
// (shell/page_interface_script.hpp) into the view's own pages and receives every call
// the page makes. Each call is checked first: the view must show a page of
// the application's own scheme and belong to a window of the permission
// table. Shell operations (minimise, close, start dragging) run at once on
// the main thread, where the window lives; commands go to the command table
// on a worker thread, and the reply is posted back to the main loop. Every
// call gets exactly one reply, a refusal included.
//
//   CommandBridge bridge("main", state, operations);
//   WebKitWebView* view = /* made with */ bridge.content_manager();
//   bridge.bind(view);
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "builtin_config.hpp"
#include "commands/app_state.hpp"
#include "util/result.hpp"

namespace shell {

// The three window operations a page may be granted, done on its own window.
struct WindowOperations {
  std::function<Outcome()> minimize;
  std::function<Outcome()> close;
  std::function<Outcome()> start_dragging;
};

class CommandBridge {
 public:
  CommandBridge(std::string window_label, std::shared_ptr<commands::AppState> state,
                WindowOperations operations, const builtin_config::Config& config = builtin_config::config());
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // The content manager to create the web view with.
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  // The view whose page every call is checked against; once, after the view is made.
  void bind(WebKitWebView* view);

  // Hands `message` to the page's progress channel `channel`; callable from
  // any thread. False when the view is gone.
  bool send_to_channel(std::uint64_t channel, const run_state::ReplyValue& message) const;

  // The view's handle, shared with workers that outlive a call.
  struct ViewHandle;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  Result<run_state::ReplyValue> run_shell_operation(std::string_view operation);

  std::string window_label_;
  std::shared_ptr<commands::AppState> state_;
  WindowOperations operations_;
  const builtin_config::Config& config_;
  WebKitUserContentManager* content_manager_;
  gulong handler_id_ = 0;
  std::shared_ptr<ViewHandle> view_;
};

}  // namespace shell
