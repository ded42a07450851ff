// The transfer session's crypto against OpenSSL and the RFC test vectors.
#include "keychain/secret_transfer.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

using namespace keychain::secret_transfer;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Turns pairs of hex digits into bytes, in order.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Lets unique_ptr free OpenSSL big numbers with BN_free.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Big-endian bytes of the number, left-padded with zero bytes to exactly `size`.
Bytes bn_bytes(const BIGNUM* b, int size) {
  Bytes out(static_cast<std::size_t>(size));
  BN_bn2binpad(b, out.data(), size);
  return out;
}

// AES-128-CBC with PKCS#7 padding, as the service encrypts.
Bytes service_encrypt(const Bytes& key, const Bytes& iv, std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // PKCS#7 adds one to sixteen bytes, so the plain length plus one block is always enough room.
  Bytes out(plain.size() + 16);
  int n = 0;
  int last = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + last));
  return out;
}

}  // namespace

// The group prime must equal OpenSSL's 1024-bit value written as 128 big-endian bytes.
TEST(SecretTransferTest, PrimeIsTheSecondOakleyGroup) {
  Bn reference(BN_get_rfc2409_prime_1024(nullptr));
  EXPECT_EQ(prime_bytes(), bn_bytes(reference.get(), 128));
}

TEST(SecretTransferTest, KeyDerivationMatchesRfc5869WithoutSaltOrInfo) {
  // RFC 5869, test case 3: SHA-256, IKM = 22 bytes of 0x0b, no salt, no info.
  const Bytes ikm(22, 0x0b);
  EXPECT_EQ(derive_aes_key(ikm), from_hex("8d1c9ddb00041a44e04a0325c612a203"));
}

TEST(SecretTransferTest, DecryptsWhatTheServiceEncrypts) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes iv = from_hex("f0e0d0c0b0a090807060504030201000");
  // The empty string and the exact 16-byte block each get a whole block of padding; the last case
  // holds multibyte UTF-8 and control characters.
  for (const std::string& plain : {std::string(), std::string("sk-0123456789abcdef"), std::string(16, 'x'),
                                   std::string(4096, 'k'), std::string("值\n\t ")}) {
    SCOPED_TRACE(plain.size());
    EXPECT_EQ(decrypt(key, iv, service_encrypt(key, iv, plain)), plain);
  }
}

// Rejected: empty input, a length that is not a multiple of 16, a 15-byte IV, and a 32-byte key,
// since AES-128 takes exactly 16.
TEST(SecretTransferTest, RefusesMalformedCiphertext) {
  const Bytes key(16, 1);
  const Bytes iv(16, 2);
  const Bytes good = service_encrypt(key, iv, "secret");
  EXPECT_EQ(decrypt(key, iv, Bytes{}), std::nullopt);
  EXPECT_EQ(decrypt(key, iv, Bytes(good.begin(), good.end() - 1)), std::nullopt);
  EXPECT_EQ(decrypt(key, Bytes(15, 2), good), std::nullopt);
  EXPECT_EQ(decrypt(Bytes(32, 1), iv, good), std::nullopt);
  // A wrong key leaves garbage whose padding almost never checks out; this one does not.
  EXPECT_EQ(decrypt(Bytes(16, 3), iv, good), std::nullopt);
}

TEST(SecretTransferTest, EncryptsAsTheServiceDoes) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes iv = from_hex("f0e0d0c0b0a090807060504030201000");
  // Lengths 15 and 16 sit on either side of a block boundary, so the padding must match OpenSSL's
  // on both.
  for (const std::string& plain : {std::string(), std::string("sk-0123456789abcdef"), std::string(15, 'x'),
                                   std::string(16, 'x'), std::string(4096, 'k'), std::string("值\n\t ")}) {
    SCOPED_TRACE(plain.size());
    const auto sealed = encrypt(key, iv, plain);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(*sealed, service_encrypt(key, iv, plain));
    EXPECT_EQ(decrypt(key, iv, *sealed), plain);
  }
  // Wrong key or IV sizes give no result rather than an exception.
  EXPECT_EQ(encrypt(Bytes(32, 1), iv, "secret"), std::nullopt);
  EXPECT_EQ(encrypt(key, Bytes(15, 2), "secret"), std::nullopt);
}

// Twenty rounds of the exchange with generator 2: the peer picks b, sends 2^b mod p, and raises
// our public value to b; our key from the peer's value must match the key derived from that shared
// value padded to 128 bytes.
TEST(SecretTransferTest, AgreesWithAPeerComputedByOpenSsl) {
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  BN_CTX* ctx = BN_CTX_new();
  for (int round = 0; round < 20; ++round) {
    SecretTransfer ours;
    ASSERT_TRUE(ours.generate());
    const Bytes our_public = ours.public_bytes();
    EXPECT_LE(our_public.size(), 128u);

    // The service's side: its own exponent, its public value, and the shared value it derives.
    Bn peer_private(BN_new());
    BN_priv_rand_range(peer_private.get(), prime.get());
    Bn two(BN_new());
    BN_set_word(two.get(), 2);
    Bn peer_public(BN_new());
    BN_mod_exp(peer_public.get(), two.get(), peer_private.get(), prime.get(), ctx);
    Bn ours_bn(BN_bin2bn(our_public.data(), static_cast<int>(our_public.size()), nullptr));
    Bn shared(BN_new());
    BN_mod_exp(shared.get(), ours_bn.get(), peer_private.get(), prime.get(), ctx);
    const Bytes expected = derive_aes_key(bn_bytes(shared.get(), 128));

    // The peer's value is passed at its minimal length, so derive_key must accept inputs shorter
    // than the prime.
    const auto key = ours.derive_key(bn_bytes(peer_public.get(), BN_num_bytes(peer_public.get())));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, expected);
  }
  BN_CTX_free(ctx);
}

// Rejected: empty, 0, 1, p − 1, p itself, and a value longer than the prime; 2 is accepted.
TEST(SecretTransferTest, RefusesPeerValuesOutsideTheGroup) {
  SecretTransfer ours;
  ASSERT_TRUE(ours.generate());
  Bytes p_minus_1 = prime_bytes();
  // Subtracting one from the last byte gives p − 1 because that byte of the prime is not zero.
  p_minus_1.back() -= 1;
  for (const Bytes& bad : {Bytes{}, Bytes{0}, Bytes{1}, p_minus_1, prime_bytes(), Bytes(129, 0xff)})
    EXPECT_EQ(ours.derive_key(bad), std::nullopt);
  EXPECT_TRUE(ours.derive_key(Bytes{2}).has_value());
}

// The shared value must be padded to the prime's 128 bytes before key derivation; this searches
// random peer exponents for one whose shared value has a leading zero byte, then checks the key
// equals the padded derivation and differs from the unpadded one.
TEST(SecretTransferTest, SharedValueWithLeadingZeroBytesIsPaddedToThePrimeLength) {
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  BN_CTX* ctx = BN_CTX_new();
  SecretTransfer ours;
  ASSERT_TRUE(ours.generate());
  const Bytes our_public = ours.public_bytes();
  Bn ours_bn(BN_bin2bn(our_public.data(), static_cast<int>(our_public.size()), nullptr));
  Bn two(BN_new());
  BN_set_word(two.get(), 2);
  // About one peer exponent in 256 gives a shared value shorter than 128 bytes.
  bool found = false;
  for (int attempt = 0; attempt < 20000 && !found; ++attempt) {
    Bn peer_private(BN_new());
    // Top bit set, so the exponent is exactly 256 bits.
    BN_rand(peer_private.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    Bn shared(BN_new());
    BN_mod_exp(shared.get(), ours_bn.get(), peer_private.get(), prime.get(), ctx);
    // Exponents giving a full-length shared value are skipped.
    if (BN_num_bytes(shared.get()) >= 128) continue;
    found = true;
    Bn peer_public(BN_new());
    BN_mod_exp(peer_public.get(), two.get(), peer_private.get(), prime.get(), ctx);
    const auto key = ours.derive_key(bn_bytes(peer_public.get(), BN_num_bytes(peer_public.get())));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, derive_aes_key(bn_bytes(shared.get(), 128)));
    EXPECT_NE(*key, derive_aes_key(bn_bytes(shared.get(), BN_num_bytes(shared.get()))));
  }
  EXPECT_TRUE(found);
  BN_CTX_free(ctx);
}
