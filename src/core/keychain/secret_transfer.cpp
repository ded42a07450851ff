/*
 * Implements the client half of the transfer session that the header describes. A SecretTransfer
 * keeps the group prime and a private exponent with its public value, and generate must run before
 * public_bytes or derive_key, because both read what it sets. derive_key raises the peer's value
 * to private_, pads the result to the prime's width and passes it to derive_aes_key. encrypt and
 * decrypt then apply that key with a caller's iv. Every intermediate secret (random bytes, the
 * shared value, cipher and HMAC contexts, padded text) is wiped before the function returns.
 */
#include "keychain/secret_transfer.hpp"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cstring>

#include "util/wipe.hpp"

namespace keychain::secret_transfer {

namespace {

// RFC 2409, section 6.2: the second Oakley group, 2^1024 - 2^960 - 1 + 2^64 * [2^894 pi + 129093].
constexpr const char* kPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";
// 32 bytes gives the 256-bit private exponent that generate draws.
constexpr std::size_t kExponentBytes = 32;

// Writes the value big-endian and right-aligned, keeping leading zeros; for example, 0x0102 with
// size 4 needs (9 + 7) / 8 = 2 bytes and gives 00 00 01 02. A zero value, or one wider than
// `size`, leaves the buffer all zeros.
std::vector<std::uint8_t> export_padded(const mpz_t value, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  std::size_t written = 0;
  const std::size_t needed = (mpz_sizeinbase(value, 2) + 7) / 8;
  if (mpz_sgn(value) == 0 || needed > size) return out;
  mpz_export(out.data() + (size - needed), &written, 1, 1, 1, 0, value);
  return out;
}

// Clears an mpz's limbs before it is released. Best effort only: GMP's
// arithmetic also uses scratch memory of its own (and the limbs a value had
// before it was resized), which it frees without clearing and which this
// cannot reach.
void clear_secret(mpz_t value) {
  const std::size_t limbs = mpz_size(value);
  // mpz_limbs_modify gives writable access to the current limbs, so they can be overwritten before
  // mpz_clear releases them.
  if (limbs > 0)
    util::wipe(mpz_limbs_modify(value, static_cast<mp_size_t>(limbs)), limbs * sizeof(mp_limb_t));
  mpz_clear(value);
}

}  // namespace

std::vector<std::uint8_t> prime_bytes() {
  mpz_t prime;
  mpz_init_set_str(prime, kPrimeHex, 16);
  auto out = export_padded(prime, kPrimeBytes);
  mpz_clear(prime);
  return out;
}

std::vector<std::uint8_t> derive_aes_key(std::span<const std::uint8_t> shared_secret) {
  hmac_sha256_ctx mac;
  std::uint8_t salt[SHA256_DIGEST_SIZE] = {};  // no salt: HashLen zeros
  std::uint8_t pseudo_random_key[SHA256_DIGEST_SIZE];
  hmac_sha256_set_key(&mac, sizeof salt, salt);
  // Extract step: HMAC keyed with the salt over the shared secret yields the pseudo-random key.
  hkdf_extract(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
               reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
               shared_secret.size(), shared_secret.data(), pseudo_random_key);
  std::vector<std::uint8_t> key(kKeyBytes);
  // Expand step: the same context is rekeyed with that key; with empty info, the 16 bytes asked
  // for fit within one SHA-256 output.
  hmac_sha256_set_key(&mac, sizeof pseudo_random_key, pseudo_random_key);
  hkdf_expand(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
              reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE, 0, nullptr,
              key.size(), key.data());
  util::wipe(pseudo_random_key, sizeof pseudo_random_key);
  util::wipe(&mac, sizeof mac);
  return key;
}

std::optional<std::string> decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> ciphertext) {
  if (key.size() != kKeyBytes || iv.size() != kBlockBytes) return std::nullopt;
  // Rejecting empty input is what makes plain.back() below valid, and whole blocks are what CBC
  // needs.
  if (ciphertext.empty() || ciphertext.size() % kBlockBytes != 0) return std::nullopt;
  aes128_ctx aes;
  aes128_set_decrypt_key(&aes, key.data());
  std::uint8_t chain[kBlockBytes];
  std::memcpy(chain, iv.data(), kBlockBytes);
  std::vector<std::uint8_t> plain(ciphertext.size());
  cbc_decrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), kBlockBytes, chain,
              ciphertext.size(), plain.data(), ciphertext.data());
  util::wipe(&aes, sizeof aes);
  const std::uint8_t pad = plain.back();
  bool valid = pad >= 1 && pad <= kBlockBytes;
  // Every one of the last `pad` bytes must equal `pad`; for example, a text ending 03 03 03 loses
  // three bytes. Because plain holds at least one block, `pad` never exceeds its size.
  for (std::size_t i = 0; valid && i < pad; ++i) valid = plain[plain.size() - 1 - i] == pad;
  std::optional<std::string> result;
  if (valid) result.emplace(reinterpret_cast<const char*>(plain.data()), plain.size() - pad);
  util::wipe(plain.data(), plain.size());
  return result;
}

std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> iv, std::string_view plain) {
  if (key.size() != kKeyBytes || iv.size() != kBlockBytes) return std::nullopt;
  // Always at least one byte of padding, a whole block when the text fills its last one.
  const std::size_t pad = kBlockBytes - plain.size() % kBlockBytes;
  // The buffer starts filled with the pad value and the text is then copied over its front; for
  // example, 20 bytes get pad 16 - 4 = 12, giving 32 bytes.
  std::vector<std::uint8_t> padded(plain.size() + pad, static_cast<std::uint8_t>(pad));
  if (!plain.empty()) std::memcpy(padded.data(), plain.data(), plain.size());
  aes128_ctx aes;
  aes128_set_encrypt_key(&aes, key.data());
  std::uint8_t chain[kBlockBytes];
  std::memcpy(chain, iv.data(), kBlockBytes);
  std::vector<std::uint8_t> ciphertext(padded.size());
  cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), kBlockBytes, chain, padded.size(),
              ciphertext.data(), padded.data());
  util::wipe(&aes, sizeof aes);
  util::wipe(padded.data(), padded.size());
  return ciphertext;
}

bool fill_random(std::span<std::uint8_t> out) {
  // Flags 0 make getrandom wait until the kernel pool is ready; a short read and an error of -1
  // both give false.
  return ::getrandom(out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
}

SecretTransfer::SecretTransfer() {
  // private_ and public_ are zero until generate runs.
  mpz_init_set_str(prime_, kPrimeHex, 16);
  mpz_init(private_);
  mpz_init(public_);
}

SecretTransfer::~SecretTransfer() {
  // Only the private exponent is wiped, because the prime and the public value are sent in the
  // clear anyway.
  clear_secret(private_);
  mpz_clear(public_);
  mpz_clear(prime_);
}

bool SecretTransfer::generate() {
  std::uint8_t random[kExponentBytes];
  if (!fill_random(random)) return false;
  random[0] |= 0x80;  // exactly 256 bits: never zero, always far below p
  mpz_import(private_, sizeof random, 1, 1, 1, 0, random);
  util::wipe(random, sizeof random);
  mpz_t generator;
  mpz_init_set_ui(generator, 2);
  // mpz_powm_sec needs an odd modulus and a positive exponent, and both hold here; the set top bit
  // rules out a zero exponent.
  mpz_powm_sec(public_, generator, private_, prime_);
  mpz_clear(generator);
  return true;
}

std::vector<std::uint8_t> SecretTransfer::public_bytes() const {
  // Before generate, public_ is zero, so nothing is exported and written is 0; the vector is then
  // resized to empty.
  std::vector<std::uint8_t> out((mpz_sizeinbase(public_, 2) + 7) / 8);
  std::size_t written = 0;
  mpz_export(out.data(), &written, 1, 1, 1, 0, public_);
  out.resize(written);
  return out;
}

std::optional<std::vector<std::uint8_t>> SecretTransfer::derive_key(
    std::span<const std::uint8_t> peer_bytes) const {
  // A value wider than the prime is refused before it is imported.
  if (peer_bytes.empty() || peer_bytes.size() > kPrimeBytes) return std::nullopt;
  mpz_t peer;
  mpz_t upper;
  mpz_init(peer);
  mpz_import(peer, peer_bytes.size(), 1, 1, 1, 0, peer_bytes.data());
  mpz_init_set(upper, prime_);
  mpz_sub_ui(upper, upper, 1);
  // Refuses 0, 1 and p - 1, whose powers take only the values 0, 1 or p - 1 and so would give a
  // predictable shared value.
  const bool in_range = mpz_cmp_ui(peer, 1) > 0 && mpz_cmp(peer, upper) < 0;
  mpz_clear(upper);
  if (!in_range) {
    mpz_clear(peer);
    return std::nullopt;
  }
  mpz_t shared;
  mpz_init(shared);
  mpz_powm_sec(shared, peer, private_, prime_);
  mpz_clear(peer);
  // Padded to 128 bytes, so a shared value with leading zero bytes still gives the key the service
  // derives.
  std::vector<std::uint8_t> secret = export_padded(shared, kPrimeBytes);
  clear_secret(shared);
  std::vector<std::uint8_t> key = derive_aes_key(secret);
  util::wipe(secret.data(), secret.size());
  return key;
}

}  // namespace keychain::secret_transfer
