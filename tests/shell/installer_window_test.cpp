// The installer download in the real window: the page in window "main", its
// script, the command table and an installed Desktop, against the test
// gateway's download authorisation, its file server on port 443 of a
// loopback address and fake package tools. The Codex card's download button
// runs through the key editor and the progress polling to the saved-installer
// note, 打开文件夹 opens its folder, and a new run shows that note again at
// load. Snapshots of the window are kept beside the test (in screenshots/ of
// its folder: installer-download-card.png, installer-download-ready.png).
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../integration/client_apps/codex_disk_image.hpp"
#include "commands/app_state.hpp"
#include "desktop/desktop.hpp"
#include "gui_support.hpp"
#include "installers/live/real_downloader.hpp"
#include "shell/main_window.hpp"
#include "support/download_servers.hpp"
#include "support/fake_system_tools.hpp"
#include "support/private_namespaces.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using client_apps_test::codex_disk_image;
using nlohmann::json;
using shell_test::run_in_page;

// Writes what the view shows to `path` as PNG; false when no snapshot came.
bool snapshot(WebKitWebView* view, const fs::path& path) {
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &outcome);
  if (!shell_test::pump_until([&] { return outcome.done; }) || !outcome.surface) return false;
  fs::create_directories(path.parent_path());
  const bool written = cairo_surface_write_to_png(outcome.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(outcome.surface);
  return written;
}

TEST(InstallerWindow, TheCodexDownloadButtonRunsToTheSavedInstallerNote) {
  if (const auto why = support::why_no_private_namespaces()) GTEST_SKIP() << *why;
  ASSERT_TRUE(shell_test::init_gui());
  support::TempDir home("plumaset-window-home-");
  support::DownloadServers servers(support::ServedFile::from_bytes(codex_disk_image()));
  support::FakeSystemTools tools;
  tools.set_signature_description("Identifier=com.openai.codex\nTeamIdentifier=ABCDE12345\n");
  fs::create_directories(home / "Applications");
  client_apps_test::write_bundle(home / "Applications", "Codex.app", client_apps_test::Form::xml,
                                 "com.openai.codex", "1.0.0");

  commands::CommandSurroundings surroundings;
  surroundings.downloads = home / "Downloads";
  surroundings.tools = platform::SystemTools(tools.folder());
  surroundings.download_installer = installers::live::real_downloader(
      {servers.gateway.base_url(), servers.ca_pem(), {}}, surroundings.tools);
  auto state = std::make_shared<commands::AppState>(std::move(surroundings));
  platform::ClientApps apps{{home / "Applications"}, platform::SystemTools(tools.folder()), {}};
  auto desktop = desktop::Desktop::installed(
      home.path(), home / "data",
      home / "Applications/Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop",
      desktop::Surroundings(gateway::Endpoint{servers.gateway.base_url(), servers.ca_pem(), {}}, apps));
  ASSERT_TRUE(desktop) << desktop.error();
  state->set_desktop(std::make_shared<run_state::ServiceMutex>(std::move(*desktop)));

  GtkApplication* app = shell_test::test_application();
  WebKitWebContext* context = shell_test::context_serving(shell::page_assets());
  shell::MainWindow* window =
      shell::MainWindow::create(app, context, builtin_config::config().windows.front(), state, {});
  WebKitWebView* view = window->view();
  ASSERT_TRUE(shell_test::wait_loaded(view));

  // Polls `script` (the body of an async function) until it answers `expected`.
  auto wait_for = [&](const std::string& script, const json& expected) {
    json seen;
    for (int attempt = 0; attempt < 300 && seen != json{{"ok", expected}}; ++attempt) {
      shell_test::pump_for(std::chrono::milliseconds(100));
      seen = run_in_page(view, script);
    }
    EXPECT_EQ(seen, (json{{"ok", expected}})) << script;
  };
  const std::string codex = "document.querySelector('.client-card[data-client=codex]')";
  wait_for("return " + codex + ".querySelector('.badge').textContent;", "未配置");

  // No saved key: the download asks for one in the key editor.
  ASSERT_EQ(run_in_page(view, codex + ".querySelector('[data-action=prepare_installer]').click();"
                                      "return document.getElementById('key-editor').open;"),
            (json{{"ok", true}}));
  ASSERT_EQ(run_in_page(view,
                        "const field = document.getElementById('client-key');"
                        "field.value = ' sk-plumaset-0123456789 ';"
                        "field.dispatchEvent(new Event('input', { bubbles: true }));"
                        "document.getElementById('key-submit').click();"
                        "return document.getElementById('key-editor-title').textContent;"),
            (json{{"ok", "下载 Codex"}}));

  // The download runs to its end; the card shows the saved installer.
  const std::string read_card = "const card = " + codex +
                                ";"
                                "const note = card.querySelector('[data-action=show_status]');"
                                "return [note.hidden, note.textContent,"
                                " card.querySelector('[data-action=open_installer]').hidden,"
                                " card.querySelector('[data-action=cancel_installer]').hidden,"
                                " document.getElementById('key-editor').open];";
  wait_for(read_card, json::array({false, "下载完成", false, true, false}));

  shell_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(snapshot(view, fs::current_path() / "screenshots/installer-download-card.png"));

  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(home / "Downloads/Plumaset")) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(
      run_in_page(view, codex + ".querySelector('[data-action=show_status]').click();"
                                "return [document.getElementById('client-status').open,"
                                " document.getElementById('client-status-title').textContent,"
                                " document.getElementById('client-status-detail').textContent];"),
      (json{{"ok", json::array({true, "下载完成",
                                "版本 1.2.3 已保存到 " + saved[0].string() + "。打开文件夹后手动安装。"})}}));
  shell_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(snapshot(view, fs::current_path() / "screenshots/installer-download-ready.png"));

  // 打开文件夹 opens the saved folder with the default handler.
  ASSERT_EQ(
      run_in_page(view, "document.querySelector('#client-status [data-action=close_status]').click();" +
                            codex + ".querySelector('[data-action=open_installer]').click(); return true;"),
      (json{{"ok", true}}));
  const support::FakeSystemTools::Call opened{"xdg-open", {saved[0].string()}};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto calls = tools.calls();
    if (std::find(calls.begin(), calls.end(), opened) != calls.end()) break;
    shell_test::pump_for(std::chrono::milliseconds(100));
  }
  const auto calls = tools.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), opened), calls.end());
  gtk_widget_destroy(GTK_WIDGET(window->window()));

  // A new run (an empty job table) shows the saved installer at load.
  commands::CommandSurroundings again;
  again.downloads = home / "Downloads";
  again.tools = platform::SystemTools(tools.folder());
  auto restarted = std::make_shared<commands::AppState>(std::move(again));
  restarted->set_desktop(state->desktop());
  window = shell::MainWindow::create(app, context, builtin_config::config().windows.front(), restarted, {});
  view = window->view();
  ASSERT_TRUE(shell_test::wait_loaded(view));
  wait_for(read_card, json::array({false, "下载完成", false, true, false}));
  gtk_widget_destroy(GTK_WIDGET(window->window()));
  g_object_unref(context);
  g_object_unref(app);
}

}  // namespace
