#pragma once
// Helpers for tests that drive real GTK windows and WebKit views in-process:
// the main loop pumped until a condition holds, script run in a page with its
// outcome as JSON, and a web context serving a given asset table.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/embedded_asset.hpp"

namespace shell_test {

// The test pages of tests/shell/pages (generated code).
shell::AssetTable test_pages();

// Initialises GTK once; false without a display.
bool init_gui();

// Runs the default main loop until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds duration);

// A web context (ephemeral) with the application's scheme serving `table`.
WebKitWebContext* context_serving(shell::AssetTable table);

// Waits until `view` has finished loading a page.
bool wait_loaded(WebKitWebView* view);

// Runs `body` as the body of an async function in the page and gives its
// outcome: {"ok": value} when it returns, {"err": text} when it throws
// (a promise rejected with a string gives that string). Null when the script
// could not run at all.
nlohmann::json run_in_page(WebKitWebView* view, const std::string& body);

// A GtkApplication for windows, registered but not running.
GtkApplication* test_application();

}  // namespace shell_test
