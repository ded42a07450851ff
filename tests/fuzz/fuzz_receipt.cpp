// libFuzzer target: the reader of a saved folder's receipt (download.json).
// It may not crash, hang or throw on any input. The input, when it is UTF-8,
// is also written as a receipt's version and must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installers/downloads/receipt.hpp"
#include "installers/grant.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using installers::downloads::encode_receipt;
  using installers::downloads::read_receipt;

  if (auto receipt = read_receipt(text)) {
    // What reads is UTF-8 text throughout.
    if (!util::is_valid_utf8(receipt->product) || !util::is_valid_utf8(receipt->version)) __builtin_trap();
  }

  installers::InstallerGrant grant;
  grant.sha256 = std::string(64, 'f');
  grant.size_bytes = size;
  grant.version = std::string(text);
  const auto encoded = encode_receipt("claude", "macos", "x64", grant);
  if (encoded.has_value() != util::is_valid_utf8(text)) __builtin_trap();
  if (encoded) {
    const auto back = read_receipt(*encoded);
    if (!back || back->product != "claude" || back->version != grant.version ||
        back->source_size_bytes != size)
      __builtin_trap();
  }
  return 0;
}
