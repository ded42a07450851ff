#pragma once
// The client half of the Secret Service's encrypted transfer session,
// algorithm "dh-ietf1024-sha256-aes128-cbc-pkcs7": Diffie-Hellman in the
// 1024-bit MODP group of RFC 2409 (generator 2), the shared value written as
// the prime's 128 bytes and turned by HKDF-SHA256 (no salt, no info) into an
// AES-128 key, with which the service encrypts a secret in CBC mode with
// PKCS#7 padding. Built on nettle and GMP, which load far faster than the
// larger crypto libraries; this matters for credential mode.
//
//   SecretTransfer t; t.generate();  → send t.public_bytes() with OpenSession
//   t.derive_key(service's public bytes) → key
//   decrypt(key, iv, ciphertext) → the secret
//   encrypt(key, fresh random iv, secret) → the ciphertext the service takes
#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keychain::secret_transfer {

inline constexpr std::size_t kPrimeBytes = 128;
inline constexpr std::size_t kKeyBytes = 16;
inline constexpr std::size_t kBlockBytes = 16;

// The group's prime, big-endian.
std::vector<std::uint8_t> prime_bytes();

// HKDF-SHA256 with neither salt nor info, 16 bytes of output.
std::vector<std::uint8_t> derive_aes_key(std::span<const std::uint8_t> shared_secret);

// AES-128-CBC decryption and PKCS#7 unpadding; none when the input or its
// padding is malformed.
std::optional<std::string> decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> ciphertext);

// PKCS#7 padding and AES-128-CBC encryption; none for a key or iv of the
// wrong size.
std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> iv, std::string_view plain);

// Fills `out` from the kernel's random source; false when it cannot.
bool fill_random(std::span<std::uint8_t> out);

class SecretTransfer {
 public:
  SecretTransfer();
  SecretTransfer(const SecretTransfer&) = delete;
  SecretTransfer& operator=(const SecretTransfer&) = delete;
  ~SecretTransfer();

  // A fresh private exponent of 256 bits from the kernel's random source
  // (against a short exponent the best attack costs about 2^128 steps, more
  // than the 1024-bit group offers) and its public value.
  bool generate();
  // Our public value, big-endian without leading zeros.
  std::vector<std::uint8_t> public_bytes() const;
  // The AES key agreed with the service's public value; none for a value
  // outside 2 .. p - 2.
  std::optional<std::vector<std::uint8_t>> derive_key(std::span<const std::uint8_t> peer) const;

 private:
  mpz_t prime_;
  mpz_t private_;
  mpz_t public_;
};

}  // namespace keychain::secret_transfer
