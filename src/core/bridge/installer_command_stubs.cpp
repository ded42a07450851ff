// The installer-download commands as far as they stand without the download
// itself: arguments read in full, the busy flag, the Downloads folder, the
// sandbox refusal and the key lookup are real. No job is ever made yet, so
// `installer_progress` has nothing to show and `cancel_installer` nothing to
// stop; the transfer and the search for saved installers come with the
// installer module.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_arguments.hpp"
#include "bridge/command_bodies.hpp"

namespace bridge::bodies {
namespace {

constexpr std::string_view kNoDownloadsFolderMessage = "无法定位系统下载文件夹";
constexpr std::string_view kSandboxMessage = "隔离开发模式不执行实际下载";
constexpr std::string_view kKeyLookupFailedMessage = "下载任务异常结束";
constexpr std::string_view kSavedFolderGoneMessage = "下载文件夹已被移动，请从系统下载目录查找，或重新下载";
// Until the transfer exists: the page then offers the official download page.
constexpr std::string_view kDownloadUnavailableMessage =
    "此版本暂不支持下载官方安装文件，请从官方下载页面获取";

}  // namespace

Reply prepare_installer(AppState& state, const nlohmann::json& args, const CallContext&) {
  std::shared_ptr<ServiceMutex> desktop = state.desktop();
  if (!desktop) return fail(std::string(kDesktopUnavailableMessage));
  const CommandArguments read("prepare_installer", args);
  const desktop::Client client = TRY(read.client());
  const std::optional<std::string> key = TRY(read.optional_text("key"));

  ActivityGuard busy = TRY(state.activity.try_begin());
  if (!state.surroundings.downloads) return fail(std::string(kNoDownloadsFolderMessage));
  (void)TRY(desktop->with_desktop(
      [&](desktop::Desktop& d) -> Result<std::string> {
        if (d.is_sandbox()) return fail(std::string(kSandboxMessage));
        return d.download_key(client, key);
      },
      kKeyLookupFailedMessage));
  return fail(std::string(kDownloadUnavailableMessage));
}

Reply installer_progress(AppState&, const nlohmann::json& args, const CallContext&) {
  (void)TRY(CommandArguments("installer_progress", args).client());
  // No job, and no saved installer is looked for yet.
  return nlohmann::json(nullptr);
}

Reply open_installer(AppState& state, const nlohmann::json& args, const CallContext&) {
  (void)TRY(CommandArguments("open_installer", args).client());
  if (!state.surroundings.downloads) return fail(std::string(kNoDownloadsFolderMessage));
  // No job, and no saved installer is looked for yet: nothing to open.
  return fail(std::string(kSavedFolderGoneMessage));
}

Reply cancel_installer(AppState&, const nlohmann::json& args, const CallContext&) {
  (void)TRY(CommandArguments("cancel_installer", args).client());
  // No download is ever running yet: nothing was signalled.
  return nlohmann::json(false);
}

}  // namespace bridge::bodies
