#include "gateway/calls.hpp"
#include "gateway/evaluate.hpp"
#include "gateway/http_call.hpp"
#include "gateway/key_rule.hpp"
#include "gateway/messages.hpp"
#include "gateway/model_ids.hpp"

namespace gateway {

KeyCheck probe(const Endpoint& endpoint, bool claude, std::string_view key,
               const std::optional<std::string>& model) {
  if (!validate_key(key))
    return KeyCheck(auth::kUnchecked, check::kRejected, std::nullopt, kInvalidKeyMessage);

  auto client = client_for(endpoint, endpoint.limits.probe);
  if (!client) return KeyCheck(auth::kUnknown, check::kError, std::nullopt, msg::kCannotInitialise);

  net::Request request = bearer_request("GET", endpoint, kModelsPath, key);
  // An explicit Claude model is confirmed in the gateway's Anthropic mode; the automatic ids are
  // the gateway's own and need no protocol hint.
  if (claude && model && *model != kClaudeAutoModel && *model != kGatewayAutoModel)
    add_claude_headers(request);

  auto reply = client->send(request);
  if (!reply) return KeyCheck(auth::kUnknown, check::kError, std::nullopt, msg::kCannotConnect);

  std::string body;
  if (reply->status() == 200) {
    auto read = reply->read_all(kModelsBodyCap);
    if (!read) return KeyCheck(auth::kUnknown, check::kError, std::nullopt, msg::kCannotReadModels);
    body = std::move(*read);
  }

  KeyCheck result = evaluate_model_catalog(claude, model, reply->status(), body);
  // A gateway that echoes the key back as a model id must not get the key written into a
  // client's configuration as its model.
  if (result.model && *result.model == key)
    return KeyCheck(auth::kAccepted, check::kModelUnavailable, std::nullopt, msg::kNoCompatibleModelId);
  return result;
}

}  // namespace gateway
