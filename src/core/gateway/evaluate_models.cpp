/*
 * Turns a reply of the model list into a KeyCheck. The status is judged first, and only a 200 has
 * its body read as model ids. Then either the automatic model is chosen through choose_model or a
 * named model is confirmed against the listed ids.
 */
#include <algorithm>

#include "gateway/evaluate.hpp"
#include "gateway/messages.hpp"
#include "gateway/model_ids.hpp"
#include "gateway/replies.hpp"
#include "util/message_pattern.hpp"

namespace gateway {

KeyCheck evaluate_model_catalog(bool claude, const std::optional<std::string>& model, std::uint16_t status,
                                std::string_view body) {
  switch (status) {
    case 200:
      break;
    // Only 401 marks the key itself rejected; 403 rejects the check with authentication unknown,
    // while 429 and any other status are errors.
    case 401:
      return KeyCheck(auth::kRejected, check::kRejected, std::nullopt, msg::kKeyInvalidOrRevoked);
    case 403:
      return KeyCheck(auth::kUnknown, check::kRejected, std::nullopt, msg::kModelsForbidden);
    case 429:
      return KeyCheck(auth::kUnknown, check::kError, std::nullopt, msg::kTooManyRequests);
    default:
      return KeyCheck(auth::kUnknown, check::kError, std::nullopt,
                      util::fill_message(msg::kModelsHttpStatus, {std::to_string(status)}));
  }

  auto ids = read_model_ids(body);
  if (!ids) return KeyCheck(auth::kUnknown, check::kError, std::nullopt, msg::kModelsInvalid);

  // "plumaset/claude-auto" is Claude Desktop's automatic id; for Codex it is just another model.
  const bool claude_auto = model && *model == kClaudeAutoModel;
  const bool automatic = !model || *model == kGatewayAutoModel || (claude && claude_auto);
  if (automatic) {
    auto chosen = choose_model(claude || claude_auto, *ids);
    if (!chosen) return KeyCheck(auth::kAccepted, check::kModelUnavailable, std::nullopt, chosen.error());
    return KeyCheck(auth::kAccepted, check::kVerified, std::move(*chosen), msg::kConnectionUsable);
  }

  // A named model counts as listed under its bare id or with the gateway prefix: model m matches
  // id m or prefix+m, and the confirmed model stays the bare m.
  const std::string prefixed = std::string(kGatewayModelPrefix) + *model;
  const bool listed = std::any_of(ids->begin(), ids->end(),
                                  [&](const std::string& id) { return id == *model || id == prefixed; });
  if (!listed) return KeyCheck(auth::kAccepted, check::kModelUnavailable, std::nullopt, msg::kModelNotOpened);
  return KeyCheck(auth::kAccepted, check::kVerified, *model, msg::kConnectionUsable);
}

Result<std::string> choose_model(bool claude, const std::vector<std::string>& ids) {
  // Claude Desktop gets its own automatic id, but only when the gateway's automatic id is in the
  // list.
  if (std::find(ids.begin(), ids.end(), kGatewayAutoModel) == ids.end())
    return fail(std::string(msg::kNoAutomaticModel));
  return std::string(claude ? kClaudeAutoModel : kGatewayAutoModel);
}

}  // namespace gateway
