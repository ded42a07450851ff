#pragma once
// The check both update commands run: the updater's manifest check, then the
// offer's signature must not be blank and its package address must be this
// build's artifact on the endpoint's origin.
#include <optional>

#include "self_update/channel_updater.hpp"
#include "self_update/manifest.hpp"
#include "util/result.hpp"

namespace self_update {

// Nothing offered, or an offer that passed; a failed check gives
// "无法检查桌面工具更新，请检查网络或代理设置后重试", a bad offer
// "更新清单中的安装包地址或签名无效".
Result<std::optional<self_update::Offer>> checked_offer(const live::ChannelUpdater& updater);

}  // namespace self_update
