#include "configuration/claude_profile.hpp"

#include "configuration/helper_text.hpp"
#include "gateway/model_ids.hpp"

namespace configuration {

Result<nlohmann::json> claude_profile_settings(std::string_view gateway_base_url,
                                               const std::filesystem::path& helper_path) {
  const std::string base = trim_trailing_slashes(gateway_base_url);
  std::string helper = TRY(helper_text(helper_path));
  // nlohmann::json keeps object members sorted by name, byte for byte.
  nlohmann::json model = nlohmann::json::object();
  model["labelOverride"] = "Auto";
  model["name"] = std::string(gateway::kClaudeAutoModel);
  nlohmann::json profile = nlohmann::json::object();
  profile["inferenceCredentialHelper"] = std::move(helper);
  profile["inferenceCredentialHelperArgs"] = nlohmann::json::array({"--credential", "claude"});
  profile["inferenceCredentialKind"] = "helper-script";
  profile["inferenceCustomHeaders"] = nlohmann::json::object({{"X-Plumaset-Protocol", "anthropic"}});
  profile["inferenceGatewayAuthScheme"] = "bearer";
  profile["inferenceGatewayBaseUrl"] = base;
  profile["inferenceModels"] = nlohmann::json::array({std::move(model)});
  profile["inferenceProvider"] = "gateway";
  return profile;
}

Result<std::string> claude_profile(std::string_view gateway_base_url,
                                   const std::filesystem::path& helper_path) {
  const nlohmann::json profile = TRY(claude_profile_settings(gateway_base_url, helper_path));
  // Compact; only '"', '\' and control characters escaped, everything else
  // as UTF-8 (every string here was checked to be UTF-8 above or is the
  // caller's base URL, which the replace handler keeps from throwing).
  return profile.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace configuration
