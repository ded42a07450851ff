#include "desktop/emit_credential.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/credentials.hpp"
#include "desktop/secret_transfer.hpp"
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

// Overwrites the text's bytes when it goes out of scope.
struct Wiped {
  explicit Wiped(std::optional<std::string>& t) : text(t) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (text) secret_transfer::wipe(text->data(), text->capacity());
  }
  std::optional<std::string>& text;
};

}  // namespace

Outcome emit_credential(Client client) {
  std::optional<std::string> key = TRY(credentials::read_key(client, false));
  const Wiped key_wiped{key};
  if (!key) return fail(std::string(kNoKeyMessage));
  // The stored value is checked as it is, without trimming.
  TRYV(gateway::validate_key(*key));
  // The line is built in room reserved up front: appending to the key itself
  // could move it and free the old buffer with the key still in it.
  std::optional<std::string> line(std::in_place);
  const Wiped line_wiped{line};
  line->reserve(key->size() + 1);
  line->append(*key).push_back('\n');
  // A client that gets no key line must see a failure, not a success.
  if (!write_all(STDOUT_FILENO, *line)) return fail("无法输出 Gateway API Key");
  return {};
}

}  // namespace desktop
