// `check_update` and `install_update` while no self-update component is
// registered: with the built-in update settings (no endpoint, no key) online
// update is unavailable, which is the whole answer of both. The check and the
// installation proper come with the self-update module.
#include <string>
#include <string_view>

#include "bridge/command_arguments.hpp"
#include "bridge/command_bodies.hpp"

namespace bridge::bodies {
namespace {

constexpr std::string_view kUpdateUnavailableMessage = "此版本或安装方式暂未启用在线更新";

}  // namespace

Reply check_update(AppState&, const nlohmann::json&, const CallContext&) {
  return nlohmann::json{
      {"state", "unavailable"},
      {"version", std::string(kAppVersion)},
      {"message", std::string(kUpdateUnavailableMessage)},
  };
}

Reply install_update(AppState& state, const nlohmann::json& args, const CallContext&) {
  if (!state.desktop()) return fail(std::string(kDesktopUnavailableMessage));
  const CommandArguments read("install_update", args);
  (void)TRY(read.text("version"));
  (void)TRY(read.channel("progress"));
  // No updater can be built: refused before the busy flag is claimed.
  return fail(std::string(kUpdateUnavailableMessage));
}

}  // namespace bridge::bodies
