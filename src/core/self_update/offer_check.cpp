/*
 * Screens the updater's offer before either update command acts on it. The component's own failure
 * and an unusable offer each collapse into one fixed user-facing message, so callers see only
 * nothing, a checked offer, or one of two texts.
 */
#include "self_update/offer_check.hpp"

#include "self_update/policy.hpp"
#include "util/utf8_lossy.hpp"

namespace self_update {
namespace {

constexpr std::string_view kCheckFailedMessage = "无法检查桌面工具更新，请检查网络或代理设置后重试";
constexpr std::string_view kBadOfferMessage = "更新清单中的安装包地址或签名无效";

}  // namespace

Result<std::optional<self_update::Offer>> checked_offer(const live::ChannelUpdater& updater) {
  // The component's own reason for a failed check is not shown.
  Result<std::optional<self_update::Offer>> offer = updater.check();
  if (!offer) return fail(std::string(kCheckFailedMessage));
  if (!*offer) return std::nullopt;
  const self_update::Offer& o = **offer;
  // A signature made only of white space counts as blank, so it is trimmed before the empty test.
  if (util::trim_white_space(o.signature).empty()) return fail(std::string(kBadOfferMessage));
  std::optional<util::Url> package = util::parse_url(o.url);
  if (!package || !policy::artifact_matches(updater.endpoint(), *package, o.version, policy::kArtifactName))
    return fail(std::string(kBadOfferMessage));
  return offer;
}

}  // namespace self_update
