#include "desktop/emit_credential.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/credentials.hpp"
#include "gateway/key_rule.hpp"
#include "util/wipe.hpp"
#include "util/write_all.hpp"

namespace desktop {

namespace {

// Overwrites the text's bytes when it goes out of scope.
struct Wiped {
  explicit Wiped(std::optional<std::string>& t) : text(t) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (text) util::wipe(text->data(), text->capacity());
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
  // One write of the whole line where possible, so a reader never sees half a key.
  if (!util::write_all(STDOUT_FILENO, *line)) return fail("无法输出 Gateway API Key");
  return {};
}

}  // namespace desktop
