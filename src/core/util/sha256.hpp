#pragma once
// SHA-256 through OpenSSL's EVP interface.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`; none only when the crypto library itself fails
// (no memory), which each caller turns into its own message.
std::optional<Sha256Digest> sha256(std::string_view bytes);

}  // namespace util
