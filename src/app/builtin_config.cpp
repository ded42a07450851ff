#include "builtin_config.hpp"

#include <string>

#include "builtin_update_settings.hpp"

namespace builtin_config {
namespace {

constexpr WindowConfig kWindows[] = {WindowConfig{}};

constexpr std::string_view kMainWindowOperations[] = {kCloseWindow, kMinimizeWindow, kStartDragging};
constexpr Permission kPermissions[] = {{"main", kMainWindowOperations}};

constexpr std::string_view kBundleIcons[] = {"ui/assets/gateway-logo.png", "icons/gateway-logo.ico",
                                             "icons/gateway-logo.icns"};

// Assets, scripts and styles only from the application's own scheme, no
// inline script or style. connect-src keeps the two sources through which a
// shell carries command calls (the host name is the shell's own); this shell
// carries them as script messages of the web view.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; "
    "img-src 'self' data:";

}  // namespace

const Config& config() {
  static const Config kConfig{
      .identity = {},
      .windows = kWindows,
      .content_security_policy = kContentSecurityPolicy,
      .global_script_interface = true,
      .permissions = kPermissions,
      .bundle_icons = kBundleIcons,
      .window_icon = "ui/assets/gateway-logo.png",
      .tray_icon = false,
  };
  return kConfig;
}

nlohmann::json plugin_settings(std::string_view plugin) {
  if (plugin != "updater") return nullptr;
  // allowDowngrades and the three "dangerous" switches are left out: absent reads as false.
  nlohmann::json endpoints = nlohmann::json::array();
  if (!deployment::kUpdateEndpoint.empty()) endpoints.push_back(std::string(deployment::kUpdateEndpoint));
  return {
      {"endpoints", std::move(endpoints)},
      {"pubkey", std::string(deployment::kUpdatePubkey)},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
}

std::string start_address(const WindowConfig& window) {
  return std::string(kScheme) + "://" + std::string(kHost) + "/" + std::string(window.start_page);
}

}  // namespace builtin_config
