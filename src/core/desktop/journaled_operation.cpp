// The pieces every journaled client operation shares: the operation lock
// and the recovery that follows a failed step.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "util/message_pattern.hpp"

namespace desktop {

Result<configuration::OperationLock> Desktop::operation_lock() const {
  return configuration::operation_lock(data_dir(), kOperationLockFileName);
}

std::string Desktop::recover_after_failed_step(Client client, std::string step_message) const {
  // The journal says how far the step got; recovery rolls it back or forward
  // now rather than leaving it to the next operation.
  const auto recovered = recover(client);
  if (recovered) return step_message;
  return util::fill_message(msg::kRecoveryKept, {step_message, recovered.error()});
}

}  // namespace desktop
