#pragma once
// Window "main": an undecorated, fixed-size GTK window holding the web view
// that shows the embedded page, with the page's command bridge. The object
// lives as long as its GTK window and is freed with it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "builtin_config.hpp"
#include "commands/app_state.hpp"
#include "shell/command_bridge.hpp"

namespace shell {

class MainWindow {
 public:
  // Makes the window described by `config` in `app`, loads its start page
  // under the application's scheme (registered on `context`) and shows it
  // focused. `refuse_close` is asked on every close request.
  static MainWindow* create(GtkApplication* app, WebKitWebContext* context,
                            const builtin_config::WindowConfig& config,
                            std::shared_ptr<commands::AppState> state, std::function<bool()> refuse_close);

  // The window of `label` among the application's windows, or null.
  static MainWindow* find(GtkApplication* app, std::string_view label);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  CommandBridge& bridge() { return *bridge_; }
  const builtin_config::WindowConfig& config() const { return config_; }

  // Asked on every close request.
  bool refuses_close() const { return !config_.closable || (refuse_close_ && refuse_close_()); }

  // The three operations the page may be granted.
  Outcome minimize();
  Outcome close();
  Outcome start_dragging();

 private:
  MainWindow(const builtin_config::WindowConfig& config, std::function<bool()> refuse_close)
      : config_(config), refuse_close_(std::move(refuse_close)) {}

  const builtin_config::WindowConfig& config_;
  std::function<bool()> refuse_close_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<CommandBridge> bridge_;
};

}  // namespace shell
