/*
 * Reads minisign public keys and signature files and checks a package against them with libsodium.
 * The readers split the text into lines, take fixed-size binary fields out of strict base64, and
 * fill PublicKey and Signature. verify calls both readers and compares key ids. It then checks the
 * Ed25519 signature over either the BLAKE2b hash or the raw bytes, then the global signature over
 * the signature and trusted comment, and finally matches each signed version against the expected
 * one. Every failure to read or match is a signature error; only a library start or hashing
 * failure is reported as other.
 */
#include "self_update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace self_update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Lines split at "\n", each without a final "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
  // A trailing newline yields a final empty line: "a\r\nb\n" gives "a", "b" and "". This is why
  // callers trim the text first. An empty text gives one empty line.
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Standard base64 with padding, exactly `N` bytes, nothing else on the line.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text, std::string_view what) {
  // sodium_init reports failure only with a negative result, so calling it again after an earlier
  // start is harmless.
  if (sodium_init() < 0) return fail("the cryptography library cannot start");
  // A value of N+1 to N+3 bytes decodes into this buffer and is refused by the length check; a
  // longer one makes the decode itself fail for lack of room.
  std::array<std::uint8_t, N + 3> buffer{};  // room to notice a longer value
  std::size_t length = 0;
  const char* end = nullptr;
  // With no characters to ignore, whitespace inside the value fails the decode. `end` must reach
  // the end of the text, so any trailing bytes are refused.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != N)
    return fail(std::string(what) + " is not valid base64 of the expected length");
  std::array<std::uint8_t, N> out{};
  std::copy_n(buffer.begin(), N, out.begin());
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string_view key_line = text;
  // A single line is taken as the key line itself. Otherwise, exactly two lines are required after
  // trimming.
  if (text.find('\n') != std::string_view::npos) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
      return fail("public key file is not an untrusted comment followed by one key line");
    key_line = lines[1];
  }
  // The 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, copied out at
  // offsets 2 and 10.
  const auto raw = TRY(decode_exact<42>(key_line, "public key"));
  if (raw[0] != 'E' || raw[1] != 'd') return fail("public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  // NUL bytes are refused before any line is split.
  if (text.find('\0') != std::string_view::npos) return fail("signature holds a NUL byte");
  const auto lines = lines_of(trim(text));
  // Trimming removes a final newline, so a file ending in "\n" still has exactly four lines.
  if (lines.size() != 4) return fail("signature does not have four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("signature lacks its untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("signature lacks its trusted comment");
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
  const auto raw = TRY(decode_exact<74>(lines[1], "signature"));
  Signature signature;
  if (raw[0] == 'E' && raw[1] == 'D') {
    signature.prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    signature.prehashed = false;
  } else {
    return fail("signature algorithm unknown");
  }
  std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, signature.signature.begin());
  // The trusted comment is the rest of the third line after its prefix; lines_of has already
  // removed any "\r".
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  signature.global_signature = TRY(decode_exact<64>(lines[3], "global signature"));
  return signature;
}

std::vector<std::string> signed_versions(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::vector<std::string> versions;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    // min turns npos into the size, so the last field runs to the end, and `at` then passes the
    // size and stops the loop. For example, "timestamp:1 version:0.2.0\tfile:x" yields ["0.2.0"].
    // Empty fields between repeated separators match nothing.
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) versions.emplace_back(field.substr(kField.size()));
    at = end + 1;
  }
  return versions;
}

}  // namespace self_update::minisign

namespace self_update {
namespace {

std::unexpected<VerifyError> signature_failure(std::string detail) {
  return std::unexpected(VerifyError{VerifyError::Kind::signature, std::move(detail)});
}

}  // namespace

std::expected<void, VerifyError> verify(std::span<const std::uint8_t> package,
                                        std::string_view signature_text, std::string_view public_key_text,
                                        const VerifyOptions& options) {
  // libsodium is started here too, because verify may be the first call that uses it.
  if (sodium_init() < 0)
    return std::unexpected(VerifyError{VerifyError::Kind::other, "the cryptography library cannot start"});
  const auto key = minisign::parse_public_key(public_key_text);
  if (!key) return signature_failure(key.error());
  const auto signature = minisign::parse_signature(signature_text);
  if (!signature) return signature_failure(signature.error());
  // Key ids are compared before any cryptography, so a signature made with another key fails
  // without a check.
  if (signature->key_id != key->key_id) return signature_failure("signed with another key");

  int checked = -1;
  if (signature->prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is the BLAKE2b-512 digest that "ED" signatures
    // sign.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0) != 0)
      return std::unexpected(VerifyError{VerifyError::Kind::other, "hashing the package failed"});
    checked = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(),
                                          key->key.data());
  } else {
    checked = crypto_sign_verify_detached(signature->signature.data(), package.data(), package.size(),
                                          key->key.data());
  }
  if (checked != 0) return signature_failure("the signature does not match the package");

  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0)
    return signature_failure("the global signature does not cover the trusted comment");

  const auto versions = minisign::signed_versions(signature->trusted_comment);
  // A comment without a version passes only when require_signed_version is false.
  if (versions.empty() && options.require_signed_version) return signature_failure("no version is signed");
  // Every version field must equal the expected text exactly, so "version:0.2.0 version:0.3.0"
  // fails, and "v0.2.0" does not match "0.2.0".
  for (const std::string& version : versions)
    if (version != options.expected_version) return signature_failure("another version is signed");
  return {};
}

}  // namespace self_update
