// `install_update`: one long operation under the busy flag, from the claim
// to the restart request.
//
//   claim: updater → busy flag → no installer download → no client transaction
//   → clear the cancel flag → check again (the same version must be offered)
//   → download into memory ("downloading" events) → verify the signature
//   → last cancel point → "installing" event → install on a worker → restart.
//
// A failure before the install step leaves the installed program as it was;
// the busy flag, the updater and the package bytes go on every way out.
#include <span>

#include "commands/install_step.hpp"
#include "commands/update_commands.hpp"
#include "transfer/sleep_interruptible.hpp"
#include "update/channel_updater.hpp"
#include "update/download.hpp"
#include "update/offer_check.hpp"

namespace update_commands {
namespace {

constexpr std::string_view kUnavailableMessage = "此版本或安装方式暂未启用在线更新";
constexpr std::string_view kOfferChangedMessage = "可用版本已变化，请重新检查更新";
constexpr std::string_view kSignatureMessage = "更新包签名校验失败，已停止更新";
constexpr std::string_view kVerifyFailedMessage = "更新包校验失败，已停止更新";
// The downloads' cancel text, which the page recognises.
constexpr std::string_view kCancelledMessage = transfer::kCancelled;

std::span<const std::uint8_t> as_bytes(const std::string& package) {
  return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
}

}  // namespace

Outcome install_update(commands::AppState& state, std::string_view version, const ProgressSink& progress) {
  std::optional<live::ChannelUpdater> updater = TRY(live::updater(state));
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

  std::optional<self_update::Offer> offer = TRY(checked_offer(*updater));
  if (!offer || offer->version != version) return fail(std::string(kOfferChangedMessage));
  const self_update::Update update = updater->update_for(std::move(*offer));

  const std::string package =
      TRY(live::download_resumable({state.surroundings.update.trust_anchors_pem}, update.offer().url,
                                   state.update_cancel, progress, state.surroundings.update.download_timing));
  if (auto verified = update.verify(as_bytes(package)); !verified) {
    const bool signature = verified.error().kind == self_update::VerifyError::Kind::signature;
    return fail(std::string(signature ? kSignatureMessage : kVerifyFailedMessage));
  }
  if (state.update_cancel.is_requested()) return fail(std::string(kCancelledMessage));
  if (progress) progress(UpdateProgress{kInstallingPhase, package.size(), package.size()});
  return live::install(state, update, package);
}

}  // namespace update_commands
