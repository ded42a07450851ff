/*
 * Checks the minisign verifier applied to downloaded update packages. Two keys generated once per
 * suite sign test packages with chosen trusted comments. check feeds a package and signature to
 * self_update::verify, together with an expected version and whether a signed version is required.
 * expect_signature_failure asserts that a refusal is reported with the signature kind. The cases
 * cover prehashed and legacy signatures, finding version fields inside the trusted comment,
 * tampered data, foreign or forged keys, and malformed signature and key texts.
 */
#include "self_update/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <span>
#include <string>

#include "support/minisign_key.hpp"

namespace {

using self_update::VerifyError;
using self_update::VerifyOptions;
using support::MinisignKey;

// Views the string's bytes without copying, so the span is only valid while s lives. That holds
// for every caller, because each one passes a string that outlives the verify call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public testing::Test {
 protected:
  // The keys are created once and shared by every test in the suite; TearDownTestSuite releases
  // them.
  static void SetUpTestSuite() {
    key_ = std::make_unique<MinisignKey>();
    other_key_ = std::make_unique<MinisignKey>();
  }
  static void TearDownTestSuite() {
    key_.reset();
    other_key_.reset();
  }

  // Verifies against the suite's key, signed versions required, offer 0.2.0.
  static std::expected<void, VerifyError> check(const std::string& package, const std::string& signature,
                                                bool require = true, std::string_view version = "0.2.0") {
    return self_update::verify(bytes_of(package), signature, key_->public_key_file(),
                               VerifyOptions{.expected_version = version, .require_signed_version = require});
  }

  // ASSERT_FALSE returns from this helper when verification unexpectedly succeeds, so error() is
  // never read from a value-holding result.
  static void expect_signature_failure(const std::expected<void, VerifyError>& result,
                                       const std::string& what) {
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().kind, VerifyError::Kind::signature) << what << ": " << result.error().detail;
  }

  static inline std::unique_ptr<MinisignKey> key_;
  static inline std::unique_ptr<MinisignKey> other_key_;
  // The embedded NUL and control bytes prove the package is handled by length rather than as a C
  // string. sizeof counts the terminating NUL, hence the minus one.
  static constexpr char kPackage[] = "package bytes \0\x01\x02 of 0.2.0";
  const std::string package_ = std::string(kPackage, sizeof kPackage - 1);
};

TEST_F(Minisign, AcceptsAGoodPackageSignedEitherWay) {
  // The third argument true asks for a legacy, non-prehashed signature, as the parse_signature
  // assertions below confirm.
  const std::string prehashed = key_->sign(package_, "version:0.2.0");
  const std::string legacy = key_->sign(package_, "version:0.2.0", true);
  ASSERT_TRUE(self_update::minisign::parse_signature(prehashed)->prehashed);
  ASSERT_FALSE(self_update::minisign::parse_signature(legacy)->prehashed);
  for (const std::string& signature : {prehashed, legacy}) {
    EXPECT_TRUE(check(package_, signature));
    // The public key given as its key line alone.
    EXPECT_TRUE(self_update::verify(bytes_of(package_), signature, key_->public_key_line(),
                                    VerifyOptions{.expected_version = "0.2.0"}));
  }
  // Line ends written by another system, and white space around the whole text.
  std::string crlf;
  // Rewrites every line feed as a carriage return plus line feed.
  for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(check(package_, "\n " + crlf + "  \n"));
  // The empty package can be signed too.
  EXPECT_TRUE(check("", key_->sign("", "version:0.2.0")));
}

TEST_F(Minisign, TheVersionFieldIsFoundAmongOtherFields) {
  // The version field is found whether the other trusted-comment fields are separated by tabs or
  // by spaces.
  EXPECT_TRUE(check(package_, key_->sign(package_, "timestamp:1\tversion:0.2.0\tfile:p.tar.gz")));
  EXPECT_TRUE(check(package_, key_->sign(package_, "build:7 version:0.2.0 channel:stable")));
  using self_update::minisign::signed_versions;
  // signed_versions returns the value of each token that starts with "version:". A token like
  // "xversion:" does not count, an empty value is kept, and repeats are all returned so that two
  // signed versions can be refused.
  EXPECT_EQ(signed_versions("version:1.0.0"), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(signed_versions("a:1 \tversion:1.0.0  b"), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(signed_versions("xversion:1.0.0 version:"), std::vector<std::string>{""});
  EXPECT_TRUE(signed_versions("timestamp:1\tfile:x\thashed").empty());
  EXPECT_EQ(signed_versions("version:1 version:2"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(Minisign, RefusesTamperingOtherVersionsAndOtherKeys) {
  const std::string good = key_->sign(package_, "version:0.2.0");
  std::string tampered = package_;
  // Flips the lowest bit of one package byte; appending a byte must fail just the same.
  tampered[3] ^= 1;
  expect_signature_failure(check(tampered, good), "tampered package");
  expect_signature_failure(check(package_ + "x", good), "longer package");
  expect_signature_failure(check(tampered, key_->sign(package_, "version:0.2.0", true)), "tampered, legacy");
  expect_signature_failure(check(package_, key_->sign(package_, "version:0.2.1")), "another version");
  expect_signature_failure(check(package_, key_->sign(package_, "version:0.2.0 version:0.3.0")),
                           "two versions");
  // The signature names 0.2.0 but the offer claims 0.2.1, so the signed version must equal the
  // expected one, not merely exist.
  expect_signature_failure(check(package_, good, true, "0.2.1"), "offered another version");
  // The comparison is on exact text, so a v prefix is a different version.
  expect_signature_failure(check(package_, key_->sign(package_, "version:v0.2.0")), "spelled otherwise");
  expect_signature_failure(check(package_, other_key_->sign(package_, "version:0.2.0")), "another key");

  // No version: refused only when signed versions are required; another version always.
  const std::string unversioned = key_->sign(package_);
  expect_signature_failure(check(package_, unversioned), "no version");
  expect_signature_failure(check(package_, key_->sign(package_, "release 0.2.0")), "no version field");
  // With require_signed_version false an unversioned signature passes. A signature naming a
  // different version still fails, as the next case shows.
  EXPECT_TRUE(check(package_, unversioned, false));
  expect_signature_failure(check(package_, key_->sign(package_, "version:0.2.1"), false),
                           "another version, not required");
}

TEST_F(Minisign, AKeyWithTheRightIdButOtherKeyBytesFails) {
  // Same key id, the other key's Ed25519 bytes: the id matches, the signature must not.
  auto mine = self_update::minisign::parse_public_key(key_->public_key_file());
  auto theirs = self_update::minisign::parse_public_key(other_key_->public_key_file());
  ASSERT_TRUE(mine && theirs);
  // Builds a 42-byte public key: the two algorithm bytes, our 8-byte key id at offset 2, and the
  // other key's 32 Ed25519 bytes at offset 10 (2 + 8 + 32 = 42).
  std::uint8_t raw[42] = {'E', 'd'};
  std::copy(mine->key_id.begin(), mine->key_id.end(), raw + 2);
  std::copy(theirs->key.begin(), theirs->key.end(), raw + 10);
  // 42 bytes encode to 56 base64 characters plus the terminating NUL, which fits in 64.
  char text[64];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  const auto result = self_update::verify(bytes_of(package_), key_->sign(package_, "version:0.2.0"), text,
                                          VerifyOptions{.expected_version = "0.2.0"});
  expect_signature_failure(result, "forged key");
}

TEST_F(Minisign, RefusesMalformedSignatures) {
  const std::string good = key_->sign(package_, "version:0.2.0");
  // A signature text has four lines: untrusted comment, signature, trusted comment and global
  // signature. These offsets split it into those four lines.
  const std::size_t l1 = good.find('\n');
  const std::size_t l2 = good.find('\n', l1 + 1);
  const std::size_t l3 = good.find('\n', l2 + 1);
  const std::string line0 = good.substr(0, l1);
  const std::string line1 = good.substr(l1 + 1, l2 - l1 - 1);
  const std::string line2 = good.substr(l2 + 1, l3 - l2 - 1);
  // This works whether or not the last line ends in a newline, since substr clamps a count derived
  // from npos.
  const std::string line3 = good.substr(l3 + 1, good.find('\n', l3 + 1) - l3 - 1);
  auto join = [](std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  std::string other_algorithm = line1;
  other_algorithm[2] = 'Y';  // "RUS..." decodes to "ED"; change the algorithm bytes
  std::string flipped = line1;
  // Swaps the character at index 20 for another valid base64 character, changing the signature
  // bytes but neither the length nor the encoding.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';

  // Each case must be refused with the signature kind. They include structural damage (line count,
  // prefixes, base64 length and spacing), edits the signatures should catch (one trailing space in
  // the trusted comment, swapped or reused lines), a trailing NUL, and a public key passed in
  // place of a signature.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"blank", " \n\t\r\n"},
      {"only the untrusted comment", line0},
      {"three lines", join({line0, line1, line2})},
      {"five lines", join({line0, line1, line2, line3, "extra"})},
      {"no untrusted comment prefix", join({"comment: x", line1, line2, line3})},
      {"no trusted comment prefix", join({line0, line1, "comment: version:0.2.0", line3})},
      {"trusted comment changed", join({line0, line1, "trusted comment: version:0.2.0 ", line3})},
      {"trusted comment names another version",
       join({line0, line1, "trusted comment: version:0.3.0", line3})},
      {"signature not base64", join({line0, "!!!!", line2, line3})},
      {"signature too short", join({line0, line1.substr(0, line1.size() - 4), line2, line3})},
      {"signature too long", join({line0, line1 + "AAAA", line2, line3})},
      {"signature with spaces", join({line0, line1 + " ", line2, line3})},
      {"unknown algorithm", join({line0, other_algorithm, line2, line3})},
      {"signature bytes changed", join({line0, flipped, line2, line3})},
      {"global signature missing", join({line0, line1, line2, ""})},
      {"global signature of another line", join({line0, line1, line2, line1})},
      {"lines swapped", join({line0, line2, line1, line3})},
      {"NUL byte", join({line0, line1, line2, line3}) + std::string(1, '\0')},
      {"the public key instead", key_->public_key_file()},
  };
  for (const auto& c : cases) expect_signature_failure(check(package_, c.text), c.name);
  // The same four lines rejoined still verify, so each failure above comes from that case's change
  // alone.
  EXPECT_TRUE(check(package_, join({line0, line1, line2, line3})));
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
  const std::string line = key_->public_key_line();
  const std::string signature = key_->sign(package_, "version:0.2.0");
  // Each key text must be refused twice: by parse_public_key directly and by verify when used with
  // a good signature. The texts include empty or blank input, a truncated or lengthened line, an
  // extra line, a wrong comment prefix, other algorithm bytes and a signature in place of a key.
  for (const std::string& key :
       {std::string(""), std::string("  \n "), line.substr(0, line.size() - 4), line + "AAAA",
        "untrusted comment: x\n" + line + "\nextra", "comment: x\n" + line,
        std::string("RU") + line.substr(2) /* "ED" */, signature}) {
    EXPECT_FALSE(self_update::minisign::parse_public_key(key)) << key;
    expect_signature_failure(
        self_update::verify(bytes_of(package_), signature, key, VerifyOptions{.expected_version = "0.2.0"}),
        "key: " + key);
  }
}

}  // namespace
