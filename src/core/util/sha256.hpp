#pragma once
// SHA-256 through OpenSSL's EVP interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace util {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`; none only when the crypto library itself fails
// (no memory), which each caller turns into its own message.
std::optional<Sha256Digest> sha256(std::string_view bytes);

// A running digest for input that arrives in pieces (a file read through a
// fixed buffer). Once a step fails the stream stays failed and `finish`
// gives none.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(const void* bytes, std::size_t size);
  std::optional<Sha256Digest> finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool ok_ = false;
};

// The digest as 64 lower-case hexadecimal digits, high half-byte first.
std::string to_hex(const Sha256Digest& digest);

}  // namespace util
