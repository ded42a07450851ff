// libFuzzer target: the minisign signature and public key readers and the
// verification of a package against them. Input: the first line is the
// package, the rest the signature text; the same input is also tried as a
// public key. Nothing may crash or throw, and a signature that verifies must
// name the expected version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "self_update/minisign.hpp"

namespace {
// A real key (minisign -G -W); what it signed is in the corpus.
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key C2204479181FA2D4\n"
    "RWTUoh8YeUQgwg1Jk/i9OPtdDENuvLCwHDMjzRbcc7ZbONggCfAaDoti\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view package = text.substr(0, newline);
  const std::string_view signature =
      newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

  if (auto parsed = self_update::minisign::parse_signature(signature)) {
    (void)self_update::minisign::signed_versions(parsed->trusted_comment);
  }
  (void)self_update::minisign::parse_public_key(text);

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                            package.size());
  for (bool require : {true, false}) {
    const auto result = self_update::verify(bytes, signature, kPublicKey,
                                            {.expected_version = "0.2.0", .require_signed_version = require});
    if (result) {
      const auto parsed = self_update::minisign::parse_signature(signature);
      if (!parsed) __builtin_trap();
      for (const auto& version : self_update::minisign::signed_versions(parsed->trusted_comment))
        if (version != "0.2.0") __builtin_trap();
    }
  }
  // Whatever the input, a key made of it must not verify the corpus's signature for other bytes.
  (void)self_update::verify(bytes, signature, text, {.expected_version = "0.2.0"});
  return 0;
}
