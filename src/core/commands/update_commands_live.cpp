// The part of the self-update commands that reaches out: the settings step
// of start-up, the updater of one call and the install step.
#include <cstdint>
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "commands/update_commands.hpp"
#include "self_update/policy.hpp"
#include "self_update/settings.hpp"
#include "self_update/update_channel.hpp"
#include "util/utf8_lossy.hpp"

namespace update_commands {
namespace {

constexpr std::string_view kEndpointPath = "/v1/desktop-updates/latest.json";
constexpr std::string_view kWorkerFailedMessage = "更新任务异常结束";

// The exit code the restart request carries: the running program ended normally.
constexpr int kRestartExitCode = 0;

// The policy over the block, step by step; the registration when it passes.
std::optional<self_update::UpdateRegistration> accepted_settings(const nlohmann::json& block) {
  if (block.is_null()) return std::nullopt;
  // The reader's reason for refusing a block is not reported.
  Result<self_update::Settings> settings = self_update::read_settings(block);
  if (!settings) return std::nullopt;
  if (util::trim_white_space(settings->pubkey).empty()) return std::nullopt;
  if (settings->dangerous_insecure_transport_protocol || settings->dangerous_accept_invalid_certs ||
      settings->dangerous_accept_invalid_hostnames || settings->allow_downgrades ||
      !settings->require_signed_version)
    return std::nullopt;
  if (settings->endpoints.size() != 1) return std::nullopt;
  std::optional<util::Url> endpoint = util::parse_url(settings->endpoints.front());
  if (!endpoint || !self_update::policy::is_https_resource(*endpoint)) return std::nullopt;
  if (endpoint->path != kEndpointPath) return std::nullopt;
  return self_update::UpdateRegistration{self_update::UpdateChannel{std::move(*endpoint)},
                                         std::move(*settings)};
}

}  // namespace

namespace live {

// The work of `configure`; the registration's own error when it fails.
Outcome configure(const nlohmann::json& updater_settings, commands::AppState& state) {
  std::optional<self_update::UpdateRegistration> accepted = accepted_settings(updater_settings);
  if (!accepted) return {};
  return state.register_update(std::make_shared<const self_update::UpdateRegistration>(std::move(*accepted)));
}

Result<std::optional<self_update::live::ChannelUpdater>> updater(const commands::AppState& state) {
  const commands::UpdateSurroundings& update = state.surroundings.update;
  return self_update::live::updater(state.update_registration(), update.installed_executable,
                                    update.trust_anchors_pem);
}

Outcome install(const commands::AppState& state, const self_update::Update& update,
                const std::string& package) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                            package.size());
  std::expected<void, self_update::InstallError> installed;
  try {
    // Unpacking and swapping take seconds and block: a worker of their own.
    std::future<std::expected<void, self_update::InstallError>> work =
        std::async(std::launch::async, [&update, bytes] { return update.install(bytes); });
    installed = work.get();
  } catch (...) {
    return fail(std::string(kWorkerFailedMessage));
  }
  if (!installed) return fail(installed.error().message());
  if (const auto& restart = state.surroundings.update.request_restart) restart(kRestartExitCode);
  return {};
}

}  // namespace live

Outcome configure(const nlohmann::json& updater_settings, commands::AppState& state) {
  Outcome configured = live::configure(updater_settings, state);
  if (!configured) return fail("failed to register the self-update: " + configured.error());
  return {};
}

}  // namespace update_commands
