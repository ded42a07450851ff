// `open_website` and `open_download`: one of the built-in addresses opened
// with the user's default handler. Why an opener failed is not shown.
#include "commands/page_commands.hpp"

#include <string>
#include <string_view>

#include "commands/command_arguments.hpp"
#include "platform/opener.hpp"

namespace commands {
namespace {

constexpr std::string_view kWebsiteFailedMessage = "无法打开 Plumaset 官网";
constexpr std::string_view kDownloadFailedMessage = "无法打开官方下载页面";

Reply open_page(const AppState& state, const std::string& address, std::string_view failure) {
  if (!platform::open_with_default_handler(state.surroundings.tools, address))
    return fail(std::string(failure));
  return nlohmann::json(nullptr);
}

}  // namespace

Reply open_website(AppState& state, const nlohmann::json&, const CallContext&) {
  return open_page(state, state.surroundings.pages.website, kWebsiteFailedMessage);
}

Reply open_download(AppState& state, const nlohmann::json& args, const CallContext&) {
  const clients::Client client = TRY(CommandArguments("open_download", args).client());
  const WebPages& pages = state.surroundings.pages;
  return open_page(state, client == clients::Client::codex ? pages.codex_download : pages.claude_download,
                   kDownloadFailedMessage);
}

}  // namespace commands
