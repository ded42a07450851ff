// libFuzzer target: the URL reader. It must not crash on any input, and what
// it accepts must read back to the same address from its own serialisation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = util::parse_url(text)) {
    const auto href = url->href();
    auto again = util::parse_url(href);
    if (!again || again->href() != href) __builtin_trap();
    (void)url->effective_port();
  }
  return 0;
}
