// Checks of the saved key: against the model list (test_key) and with a
// real inference request (test_inference). Both change only the record's
// `verification`, whatever the outcome.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "gateway/calls.hpp"

namespace desktop {

namespace {

ActionState action_state_of(const gateway::KeyCheck& check) {
  if (check.state == gateway::check::kVerified) return ActionState::verified;
  if (check.state == gateway::check::kRejected) return ActionState::rejected;
  if (check.state == gateway::check::kModelUnavailable) return ActionState::model_unavailable;
  return ActionState::error;
}

}  // namespace

Result<Action> Desktop::test_key(Client client) const {
  const auto lock = TRY(operation_lock());
  Record record = TRY(idle_record(client));
  const std::optional<std::string> key = TRY(read_key(client));
  if (!key) return fail(std::string(msg::kNoSavedKey));
  // A configuration that cannot be read is tested like the automatic choice.
  const std::optional<std::string> model = configured_model(client).value_or(std::nullopt);
  // The gateway client refuses a key that breaks the key rule without sending it.
  gateway::KeyCheck check = probe(client, *key, model);
  Action action(action_state_of(check), check.message);
  record.verification = verification(std::move(check));
  TRYV(write_record(client, record));
  return action;
}

Result<Action> Desktop::test_inference(Client client) const {
  const auto lock = TRY(operation_lock());
  Record record = TRY(idle_record(client));
  const std::optional<std::string> key = TRY(read_key(client));
  if (!key) return fail(std::string(msg::kNoSavedKey));
  const std::optional<std::string> model = TRY(configured_model(client));
  gateway::KeyCheck check = probe(client, *key, model);

  Result<Action> outcome = fail(check.message);
  if (check.model && is_sandbox()) {
    // No inference request leaves a sandbox.
    outcome = Action(ActionState::simulated, std::string(msg::kTestSimulated));
  } else if (check.model) {
    const Outcome answered =
        gateway::test_inference(surroundings_.gateway, client == Client::claude, *key, *check.model);
    if (answered) {
      outcome = Action(ActionState::inference_verified, std::string(msg::kInferenceVerified));
    } else {
      outcome = fail(answered.error());
      // The model list took the key but the model did not answer: the stored
      // check must not go on saying "verified".
      if (check.state == gateway::check::kVerified) {
        check.state = std::string(gateway::check::kError);
        check.message = answered.error();
      }
    }
  }
  record.verification = verification(std::move(check));
  TRYV(write_record(client, record));
  return outcome;
}

}  // namespace desktop
