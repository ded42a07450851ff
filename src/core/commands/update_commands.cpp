#include "commands/update_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "commands/command_arguments.hpp"
#include "run_state/version.hpp"
#include "self_update/download.hpp"
#include "self_update/offer_check.hpp"
#include "transfer/sleep_interruptible.hpp"
#include "util/semver.hpp"

namespace update_commands {
namespace {

constexpr std::string_view kUnavailableMessage = "此版本或安装方式暂未启用在线更新";
constexpr std::string_view kCurrentMessage = "当前暂无可用更新";
constexpr std::string_view kOfferChangedMessage = "可用版本已变化，请重新检查更新";
constexpr std::string_view kSignatureMessage = "更新包签名校验失败，已停止更新";
constexpr std::string_view kVerifyFailedMessage = "更新包校验失败，已停止更新";
// The downloads' cancel text, which the page recognises.
constexpr std::string_view kCancelledMessage = transfer::kCancelled;

// The running version in its usual form.
std::string current_version() {
  std::optional<util::SemVer> version = util::parse_semver(run_state::kAppVersion);
  return version ? version->to_string() : std::string(run_state::kAppVersion);
}

std::span<const std::uint8_t> as_bytes(const std::string& package) {
  return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
}

}  // namespace

run_state::ReplyValue UpdateStatus::to_json() const {
  run_state::ReplyValue reply;
  reply["state"] = state;
  reply["version"] = version;
  reply["message"] = message;
  return reply;
}

// Whether a newer version can be installed. It takes no flag and changes
// nothing; its updater and offer are dropped before the reply.
Result<UpdateStatus> check_update(const commands::AppState& state) {
  const std::string current = current_version();
  std::optional<self_update::live::ChannelUpdater> updater = TRY(live::updater(state));
  if (!updater) return UpdateStatus{"unavailable", current, std::string(kUnavailableMessage)};
  std::optional<self_update::Offer> offer = TRY(self_update::checked_offer(*updater));
  if (!offer) return UpdateStatus{"current", current, std::string(kCurrentMessage)};
  return UpdateStatus{"available", offer->version, "可更新到 " + offer->version};
}

// One long operation under the busy flag, from the claim to the restart
// request.
//
//   claim: updater → busy flag → no installer download → no client transaction
//   → clear the cancel flag → check again (the same version must be offered)
//   → download into memory ("downloading" events) → verify the signature
//   → last cancel point → "installing" event → install on a worker → restart.
//
// A failure before the install step leaves the installed program as it was;
// the busy flag, the updater and the package bytes go on every way out.
Outcome install_update(commands::AppState& state, std::string_view version,
                       const self_update::ProgressSink& progress) {
  std::optional<self_update::live::ChannelUpdater> updater = TRY(live::updater(state));
  if (!updater) return fail(std::string(kUnavailableMessage));
  run_state::ActivityGuard busy = TRY(state.activity.try_begin());
  TRYV(state.installers.ensure_update_safe());
  {
    // The service mutex only for this check, never past it.
    std::shared_ptr<run_state::ServiceMutex> desktop = state.desktop();
    if (!desktop) return fail(std::string(run_state::kDesktopUnavailableMessage));
    TRYV(desktop->with_desktop([](desktop::Desktop& d) { return d.ensure_update_safe(); }));
  }
  state.update_cancel.clear();

  std::optional<self_update::Offer> offer = TRY(self_update::checked_offer(*updater));
  if (!offer || offer->version != version) return fail(std::string(kOfferChangedMessage));
  const self_update::Update update = updater->update_for(std::move(*offer));

  const std::string package = TRY(self_update::live::download_resumable(
      {state.surroundings.update.trust_anchors_pem}, update.offer().url, state.update_cancel, progress,
      state.surroundings.update.download_timing));
  if (auto verified = update.verify(as_bytes(package)); !verified) {
    const bool signature = verified.error().kind == self_update::VerifyError::Kind::signature;
    return fail(std::string(signature ? kSignatureMessage : kVerifyFailedMessage));
  }
  if (state.update_cancel.is_requested()) return fail(std::string(kCancelledMessage));
  if (progress)
    progress(self_update::UpdateProgress{self_update::kInstallingPhase, package.size(), package.size()});
  return live::install(state, update, package);
}

commands::Reply check_update(commands::AppState& state, const nlohmann::json&, const commands::CallContext&) {
  const UpdateStatus status = TRY(check_update(state));
  return status.to_json();
}

commands::Reply install_update(commands::AppState& state, const nlohmann::json& args,
                               const commands::CallContext& context) {
  const commands::CommandArguments read("install_update", args);
  const std::string version = TRY(read.text("version"));
  const commands::ChannelRef progress = TRY(read.channel("progress"));
  // A page that has gone away misses its events; the installation goes on.
  const self_update::ProgressSink sink = [&context,
                                          id = progress.id](const self_update::UpdateProgress& event) {
    if (context.send_to_channel) (void)context.send_to_channel(id, event.to_json());
  };
  TRYV(install_update(state, version, sink));
  return nlohmann::json(nullptr);
}

// Does not look whether an update runs: the installation clears the flag
// after its safety checks, so an earlier cancel does not stop it.
commands::Reply cancel_update(commands::AppState& state, const nlohmann::json&,
                              const commands::CallContext&) {
  state.update_cancel.request();
  return nlohmann::json(nullptr);
}

}  // namespace update_commands
