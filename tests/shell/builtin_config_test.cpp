// The built-in configuration as the rest of the program reads it.
#include "builtin_config.hpp"

#include <gtest/gtest.h>

#include "run_state/version.hpp"

namespace {

// Pins the compiled-in configuration as the rest of the program reads it: the updater settings
// block returned by plugin_settings, the product identity, the single main window and its start
// address, the content security policy, the window operations the main window may call, and the
// list of bundle icons. Each value is compared exactly, so any change to the built-in config has
// to be made here as well.
TEST(BuiltinConfig, UpdaterBlockIsEmptyAndStrict) {
  const nlohmann::json updater = builtin_config::plugin_settings("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array());
  EXPECT_EQ(updater.at("pubkey"), "");
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
  // Absent switches read as false.
  for (const char* key : {"allowDowngrades", "dangerousInsecureTransportProtocol",
                          "dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames"})
    EXPECT_FALSE(updater.value(key, false)) << key;
  // With exactly four keys (endpoints, pubkey, requireSignedVersion and windows), none of the
  // dangerous switches checked above can be present.
  EXPECT_EQ(updater.size(), 4u);
  // A plugin with no settings block yields a JSON null.
  EXPECT_TRUE(builtin_config::plugin_settings("shell").is_null());
}

TEST(BuiltinConfig, IdentityWindowAndPolicy) {
  const builtin_config::Config& config = builtin_config::config();
  EXPECT_EQ(config.identity.product_name, "Plumaset Gateway");
  EXPECT_EQ(config.identity.executable_name, "plumaset-gateway-desktop");
  EXPECT_EQ(config.identity.version, run_state::kAppVersion);
  EXPECT_EQ(config.identity.identifier, "com.plumaset.gateway-desktop");

  ASSERT_EQ(config.windows.size(), 1u);
  const builtin_config::WindowConfig& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  // The start address joins the application's scheme, the host localhost and the window's start
  // page.
  EXPECT_EQ(builtin_config::start_address(main), "plumaset://localhost/index.html");
  EXPECT_EQ(main.title, "Plumaset Gateway");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(760, 500));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(560, 500));
  // The window is fixed in size and has no system frame; closing, minimizing and dragging go
  // through the three granted operations below.
  EXPECT_FALSE(main.resizable || main.maximizable || main.decorations || main.shadow);
  EXPECT_TRUE(main.minimizable && main.closable && main.visible && main.focused);

  // The connect-src entries are the two IPC origins; the page may reach nothing else.
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; "
            "img-src 'self' data:");
  EXPECT_TRUE(config.global_script_interface);
  ASSERT_EQ(config.permissions.size(), 1u);
  EXPECT_EQ(config.permissions[0].window, "main");
  EXPECT_EQ(std::vector<std::string_view>(config.permissions[0].operations.begin(),
                                          config.permissions[0].operations.end()),
            (std::vector<std::string_view>{"window.close", "window.minimize", "window.start_dragging"}));
  EXPECT_EQ(std::vector<std::string_view>(config.bundle_icons.begin(), config.bundle_icons.end()),
            (std::vector<std::string_view>{"ui/assets/gateway-logo.png", "icons/gateway-logo.ico",
                                           "icons/gateway-logo.icns"}));
  // The configuration turns the tray icon off.
  EXPECT_FALSE(config.tray_icon);
}

}  // namespace
