// `status` and `operate`: the page's way into the client manager. Both hold
// the service mutex for the whole Desktop call; `operate` first claims the
// busy flag, so only one client operation (or installer download, or update)
// runs at a time, while `status` waits for the mutex instead of failing.
#include "commands/client_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_arguments.hpp"

namespace commands {
namespace {

constexpr std::string_view kStatusFailedMessage = "无法读取客户端状态";
constexpr std::string_view kOperationFailedMessage = "桌面操作未完成";
constexpr std::string_view kKeyRequiredMessage = "请输入新的 Gateway API Key";
constexpr std::string_view kUnsupportedActionMessage = "不支持的操作";

// The page's JSON of an Action or a Status, member order kept by the Desktop.
ReplyValue as_json(const std::string& body) { return ReplyValue::parse(body); }

Reply reply(Result<desktop::Action> action) {
  if (!action) return fail(std::move(action.error()));
  return as_json(action->reply_body());
}

// The action table: an exact, case-sensitive match on the action name. Only
// "apply" and "update_key" look at the key.
Reply run_action(const desktop::Desktop& desktop, clients::Client client, std::string_view action,
                 const std::optional<std::string>& key) {
  if (action == "apply")
    return reply(key ? desktop.apply(client, *key) : desktop.apply_using_saved_key(client));
  if (action == "update_key") {
    if (!key) return fail(std::string(kKeyRequiredMessage));
    return reply(desktop.update_key(client, *key));
  }
  if (action == "restore") return reply(desktop.restore(client));
  if (action == "restart") return reply(desktop.restart(client));
  if (action == "test_key") return reply(desktop.test_key(client));
  if (action == "test_inference") return reply(desktop.test_inference(client));
  if (action == "confirm_import") return reply(desktop.confirm_manual_import(client));
  if (action == "confirm_restore") return reply(desktop.confirm_manual_restore(client));
  return fail(std::string(kUnsupportedActionMessage));
}

// The service mutex; none only before the setup hook has made the Desktop,
// when no page can call yet.
Result<std::shared_ptr<ServiceMutex>> service(const AppState& state) {
  std::shared_ptr<ServiceMutex> desktop = state.desktop();
  if (!desktop) return fail(std::string(run_state::kDesktopUnavailableMessage));
  return desktop;
}

}  // namespace

Reply status(AppState& state, const nlohmann::json&, const CallContext&) {
  std::shared_ptr<ServiceMutex> desktop = TRY(service(state));
  return desktop->with_desktop([](desktop::Desktop& d) { return as_json(d.status().reply_body()); },
                               kStatusFailedMessage);
}

Reply operate(AppState& state, const nlohmann::json& args, const CallContext&) {
  std::shared_ptr<ServiceMutex> desktop = TRY(service(state));
  const CommandArguments read("operate", args);
  const clients::Client client = TRY(read.client());
  const std::string action = TRY(read.text("action"));
  const std::optional<std::string> key = TRY(read.optional_text("key"));

  // Claimed only once every argument has been read; released (after the
  // service mutex) before the reply leaves, on every way out.
  ActivityGuard busy = TRY(state.activity.try_begin());
  return desktop->with_desktop([&](desktop::Desktop& d) { return run_action(d, client, action, key); },
                               kOperationFailedMessage);
}

}  // namespace commands
