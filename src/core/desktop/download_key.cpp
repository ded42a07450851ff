// The key an installer download authorises with: a typed key is used as it
// is (trimmed) without lock, recovery or gateway call; otherwise the saved
// key of the client.
#include "desktop/desktop.hpp"
#include "desktop/operation_messages.hpp"
#include "gateway/key_rule.hpp"
#include "util/utf8_lossy.hpp"

namespace desktop {

Result<std::string> Desktop::download_key(Client client, const std::optional<std::string>& typed_key) const {
  if (typed_key) {
    const std::string trimmed(util::trim_white_space(*typed_key));
    if (!trimmed.empty()) {
      TRYV(gateway::validate_key(trimmed));
      return trimmed;
    }
  }
  const auto lock = TRY(operation_lock());
  TRYV(recover(client));
  std::optional<std::string> saved = TRY(read_key(client));
  if (!saved) return fail(std::string(msg::kEnterKey));
  TRYV(gateway::validate_key(*saved));
  return std::move(*saved);
}

}  // namespace desktop
