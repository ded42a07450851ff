#include "desktop/emit_credential.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/credentials.hpp"
#include "gateway/key_rule.hpp"

namespace desktop {

namespace {

// One write of the whole line where possible, so a reader never sees half a
// key; continued after short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Outcome emit_credential(Client client) {
  std::optional<std::string> key = TRY(credentials::read_key(client, false));
  if (!key) return fail(std::string(kNoKeyMessage));
  // The stored value is checked as it is, without trimming.
  TRYV(gateway::validate_key(*key));
  key->push_back('\n');
  // A client that gets no key line must see a failure, not a success.
  if (!write_all(STDOUT_FILENO, *key)) return fail("无法输出 Gateway API Key");
  return {};
}

}  // namespace desktop
