/*
 * Exercises the update-manifest parser and the check that decides whether a manifest offers
 * something newer than the running build. parse_manifest turns JSON text into a manifest or an
 * error. The manifest has required version, url and signature strings, plus optional notes and
 * pub_date. evaluate_manifest layers the version comparison on top and yields one of three
 * results: an error, an empty offer, or the manifest when its version outranks the running one.
 * kRunning and manifest_with_version supply the shared inputs for the offer cases.
 */
#include "self_update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using self_update::evaluate_manifest;
using self_update::parse_manifest;

// The version every offer is compared against. The optional is dereferenced unchecked, so this
// literal must parse or the whole suite misbehaves at static initialisation.
const util::SemVer kRunning = *util::parse_semver("0.1.12");

// Builds manifests that differ only in version, so each offer case isolates the comparison. The
// fixed url and signature are checked again when an offer is returned.
std::string manifest_with_version(const std::string& version) {
  return R"({"version":")" + version + R"(","url":"https://u.example/p.tar.gz","signature":"sig"})";
}

TEST(UpdateManifest, ReadsTheMembers) {
  // Unknown members such as an empty platforms object are accepted. Non-ASCII notes and a
  // multi-line signature come back byte for byte.
  const auto manifest = parse_manifest(R"({
    "version": "0.2.0", "url": "https://u.example/v1/desktop-updates/0.2.0/macos-x86_64.app.tar.gz",
    "signature": "untrusted comment: x\nAAAA\ntrusted comment: version:0.2.0\nBBBB\n",
    "notes": "修复", "pub_date": "2026-12-01T00:00:00Z", "platforms": {}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.2.0");
  EXPECT_EQ(manifest->url, "https://u.example/v1/desktop-updates/0.2.0/macos-x86_64.app.tar.gz");
  EXPECT_EQ(manifest->signature, "untrusted comment: x\nAAAA\ntrusted comment: version:0.2.0\nBBBB\n");
  EXPECT_EQ(manifest->notes, "修复");
  EXPECT_EQ(manifest->pub_date, "2026-12-01T00:00:00Z");

  // A notes member set to null reads the same as an absent one, just like the missing pub_date.
  const auto minimal = parse_manifest(R"({"version":"0.2.0","url":"u","signature":"s","notes":null})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->notes);
  EXPECT_FALSE(minimal->pub_date);
}

TEST(UpdateManifest, RefusesMalformedManifests) {
  // An otherwise valid manifest whose notes hold 1 << 20 = 1048576 bytes must still be refused, so
  // the parser rejects input of this size.
  const std::string huge =
      R"({"version":"0.2.0","url":"u","signature":"s","notes":")" + std::string(1 << 20, 'x') + "\"}";
  // Every text here must be refused: empty input, a non-object, each missing or mistyped member,
  // versions that are not plain three-part semantic versions, duplicate keys, trailing text after
  // the object, and a leading byte-order mark.
  for (const std::string& text : {
           std::string(""),
           std::string("[]"),
           std::string(R"({"url":"u","signature":"s"})"),                     // no version
           std::string(R"({"version":"0.2.0","signature":"s"})"),             // no url
           std::string(R"({"version":"0.2.0","url":"u"})"),                   // no signature
           std::string(R"({"version":"v0.2.0","url":"u","signature":"s"})"),  // not a semantic version
           std::string(R"({"version":"0.2","url":"u","signature":"s"})"),
           std::string(R"({"version":0.2,"url":"u","signature":"s"})"),  // wrong types
           std::string(R"({"version":"0.2.0","url":["u"],"signature":"s"})"),
           std::string(R"({"version":"0.2.0","url":"u","signature":null})"),
           std::string(R"({"version":"0.2.0","url":"u","signature":"s","notes":1})"),
           std::string(R"({"version":"0.2.0","url":"u","signature":"s","pub_date":false})"),
           std::string(R"({"version":"0.2.0","version":"0.3.0","url":"u","signature":"s"})"),  // duplicate
           std::string(R"({"version":"0.2.0","url":"u","signature":"s"} x)"),  // trailing text
           std::string("\xEF\xBB\xBF") + manifest_with_version("0.2.0"),       // byte-order mark
           huge,
       }) {
    // Only the first 80 characters go into the failure message, so the huge case cannot flood the
    // log.
    EXPECT_FALSE(parse_manifest(text)) << text.substr(0, 80);
  }
}

TEST(UpdateManifest, OffersOnlyVersionsAboveTheRunningOne) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Precedence follows semantic versioning. A pre-release ranks below its release, so 1.0.0-rc.1
  // beats 0.1.12 but 0.1.12-rc.9 does not. Build metadata is ignored, so 0.1.12+rebuild ties with
  // the running version and is not offered.
  for (const Case& c : {Case{"0.2.0", true}, Case{"0.1.13", true}, Case{"1.0.0-rc.1", true},
                        Case{"0.1.12", false}, Case{"0.1.12+rebuild", false}, Case{"0.1.12-rc.9", false},
                        Case{"0.1.11", false}, Case{"0.0.99", false}}) {
    // The outer expected holds parse failures. The inner optional is empty when the manifest is
    // valid but not newer.
    const auto offer = evaluate_manifest(manifest_with_version(c.version), kRunning);
    ASSERT_TRUE(offer) << c.version << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.version;
    if (*offer) {
      EXPECT_EQ((*offer)->version, c.version);
      EXPECT_EQ((*offer)->url, "https://u.example/p.tar.gz");
      EXPECT_EQ((*offer)->signature, "sig");
    }
  }
  // A manifest lacking its required members is an error, not merely "no offer".
  EXPECT_FALSE(evaluate_manifest("{}", kRunning));
}

}  // namespace
