// Desktop::probe: the gateway's verdict on a key. A sandbox Desktop never
// goes on the network: it judges the key against a fixed model list, as if
// the gateway had answered 200 with it, and the key itself is not looked at.
#include "desktop/desktop.hpp"
#include "gateway/calls.hpp"
#include "gateway/evaluate.hpp"
#include "gateway/model_ids.hpp"

namespace desktop {

namespace {

// The model list a sandbox gateway "answers", written compactly.
const std::string& sandbox_models() {
  static const std::string kModels = R"({"data":[{"id":")" + std::string(gateway::kGatewayAutoModel) +
                                     R"("},{"id":"gpt-5.4"},{"id":"claude-sonnet-4-6"}]})";
  return kModels;
}

}  // namespace

gateway::KeyCheck Desktop::probe(Client client, std::string_view key,
                                 const std::optional<std::string>& model) const {
  const bool claude = client == Client::claude;
  if (is_sandbox()) return gateway::evaluate_model_catalog(claude, model, 200, sandbox_models());
  return gateway::probe(surroundings_.gateway, claude, key, model);
}

}  // namespace desktop
