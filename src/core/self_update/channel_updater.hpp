#pragma once
// The updater of one command call: built anew by `updater` for each check
// and installation, only while the self-update is enabled and the program
// runs from its installed location, and dropped at the end of the call.
//
//   auto updater = TRY(self_update::live::updater(registration, installed_executable,
//                                                 trust_anchors_pem));  // "无法初始化桌面工具更新"
//   if (!updater) ... not available to this run ...
//   auto offer = updater->check();  // nothing, an offer, or a failure (any)
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "self_update/manifest.hpp"
#include "self_update/settings.hpp"
#include "self_update/update.hpp"
#include "self_update/update_channel.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace self_update::live {

class ChannelUpdater {
 public:
  ChannelUpdater(net::Client client, self_update::Settings settings, util::Url endpoint,
                 std::filesystem::path executable)
      : client_(std::move(client)),
        settings_(std::move(settings)),
        endpoint_(std::move(endpoint)),
        executable_(std::move(executable)) {}

  // The accepted manifest address; offered packages must lie on its origin.
  const util::Url& endpoint() const { return endpoint_; }
  // The installed executable, whose bundle an installation replaces.
  const std::filesystem::path& executable() const { return executable_; }

  // Fetches the manifest: an offer when it names a version above the running
  // one, nothing otherwise. The error text is a diagnostic, never shown.
  Result<std::optional<self_update::Offer>> check() const;

  // The update object of an offer: verifies and installs package bytes with
  // the settings' key.
  self_update::Update update_for(self_update::Offer offer) const;

 private:
  net::Client client_;
  self_update::Settings settings_;
  util::Url endpoint_;
  std::filesystem::path executable_;
};

// The updater for one call: none when the self-update is disabled (no
// registration) or the program is not installed (no executable); "无法初始化桌面工具更新" when it cannot be
// built.
Result<std::optional<ChannelUpdater>> updater(
    const std::shared_ptr<const UpdateRegistration>& registration,
    const std::function<std::optional<std::filesystem::path>()>& installed_executable,
    const std::string& trust_anchors_pem);

}  // namespace self_update::live
