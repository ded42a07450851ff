#pragma once
// minisign public keys and signatures, and the check of a package against them.
//
// A public key is the whole `.pub` file ("untrusted comment: ..." and the key
// line) or its key line alone: base64 of "Ed", an 8-byte key id and the
// 32-byte Ed25519 key. A signature file has four lines: an untrusted comment,
// base64 of the algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the
// file, what `minisign -S` writes; "Ed": over the file itself, `minisign -S
// -l`), the key id and the 64-byte signature; "trusted comment: " and the
// comment; base64 of the global signature, Ed25519 over the signature bytes
// followed by the trusted comment.
//
// A package is accepted only when the key ids agree, the signature matches
// the bytes, the global signature covers the trusted comment, and the version
// named in the trusted comment (a field "version:V" among fields separated by
// tabs or spaces) is the offered one. Releases are signed with
//   minisign -S -s KEY -m PACKAGE -t "version:0.2.0"
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace self_update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Error texts of the readers are English diagnostics, never shown.
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// The values of every "version:" field of a trusted comment, in order.
std::vector<std::string> signed_versions(std::string_view trusted_comment);

}  // namespace self_update::minisign

namespace self_update {

struct VerifyError {
  enum class Kind {
    signature,  // the key or signature cannot be read, does not match, or names the wrong version
    other,      // the check itself could not run
  };
  Kind kind;
  std::string detail;  // English diagnostic, never shown
};

struct VerifyOptions {
  std::string_view expected_version;   // the offered version text; a signed version must equal it
  bool require_signed_version = true;  // a trusted comment without a version fails
};

// Checks `package` against the signature file text with the public key text.
std::expected<void, VerifyError> verify(std::span<const std::uint8_t> package,
                                        std::string_view signature_text, std::string_view public_key_text,
                                        const VerifyOptions& options);

}  // namespace self_update
