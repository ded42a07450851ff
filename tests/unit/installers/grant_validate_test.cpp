// Judging a download grant: every field at and past its limits, the rule
// order, the download address, and when two grants name the same file.
#include <gtest/gtest.h>

#include <functional>

#include "installers/grant.hpp"

namespace {

using installers::InstallerGrant;

// kOk is empty, so it equals a passing grant once the loop below turns success into an empty
// string. Each other constant is the exact error text one family of rules returns.
constexpr std::string_view kOk = "";
// Returned for an unknown product or an unknown architecture, in any letter case that differs from
// the expected one. It is checked before any field, so it wins even over an empty grant.
constexpr std::string_view kUnsupported = "不支持该客户端或架构";
// Shared by all the field rules, so the table tells them apart only by which field a row changes.
// A disk image on another platform fails here. So does a type other than lower-case dmg or pkg, or
// a file name that is empty, over 120 bytes, holding a slash, colon, tab or non-ASCII byte, or
// lacking the type's suffix in any letter case. A digest not of 64 hex digits fails, as does a
// size outside 1 to 2147483648, a token outside 1 to 4096 characters or holding a space, plus or
// line break, and a version outside 1 to 64 characters or holding a space or slash.
constexpr std::string_view kUnsafe = "安装包授权信息不符合安全要求";
// Signer rule, judged after the field rules. Going by the 9, 11, lower-case and empty rows, a
// signer passes only at exactly 10 characters of upper-case letters and digits.
constexpr std::string_view kSigner = "安装包缺少受信任的厂商签名标识";
// Only disk images need a bundle id: present, non-empty, at most 128 characters and accepted by
// valid_bundle_id. Packages skip the rule.
constexpr std::string_view kBundle = "DMG 缺少受信任的应用标识";
// The address does not parse: empty, relative, a port above 65535 or a space in the host.
constexpr std::string_view kBadUrl = "下载地址格式不正确";
// The address parses but does not name the granted file. It needs an https scheme in any case, a
// port that is empty or 443, and no user information beyond an empty @. It needs no query or
// fragment, even empty ones, and a normalized path equal to the expected one with no trailing
// slash. IPv4 and bracketed IPv6 hosts pass, so these rows pin no particular host.
constexpr std::string_view kMismatch = "下载地址与授权的安装包不匹配";

// 64 lower-case hex digits, the only length the digest rule accepts. It is also the last path
// segment, so changing one without the other ends in kMismatch.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The path a valid grant must point at: /v1/installers/<product>/<platform>/<arch>/<digest>, built
// for the default request in Case.
const std::string kPath = "/v1/installers/codex/macos/x64/" + kDigest;

// Baseline that passes every rule for the default request. Each row changes only what it tests, so
// the first failing rule shows in the result.
InstallerGrant valid_dmg() {
  InstallerGrant g;
  g.download_url = "https://downloads.example.com" + kPath;
  g.download_token = "eyJhbGciOi.J9_x-y";
  g.filename = "Codex Installer.dmg";
  g.sha256 = kDigest;
  g.size_bytes = 123456;
  g.installer_type = "dmg";
  g.signer = "2DC432GLL2";
  g.version = "1.2.3";
  g.bundle_id = "com.openai.codex";
  return g;
}

// One row: a change to the baseline, the expected text, and the request. The request defaults
// agree with kPath, so a row that changes only the request tests the path comparison.
struct Case {
  std::string name;
  std::function<void(InstallerGrant&)> change;
  std::string_view want;
  std::string_view product = "codex";
  std::string_view platform = "macos";
  std::string_view arch = "x64";
};

// Replaces only the address, so the address rules are judged with every other field valid.
void url(InstallerGrant& g, std::string u) { g.download_url = std::move(u); }

TEST(GrantValidate, Table) {
  // Rows are grouped by rule in the order validate applies them. Each row named "judged before"
  // breaks two fields to pin that order: the rule listed first must win.
  const std::vector<Case> cases = {
      {"valid disk image", [](InstallerGrant&) {}, kOk},
      // Product and architecture come first.
      {"unknown product", [](InstallerGrant&) {}, kUnsupported, "cursor"},
      {"product in upper case", [](InstallerGrant&) {}, kUnsupported, "Codex"},
      {"unknown architecture", [](InstallerGrant&) {}, kUnsupported, "codex", "macos", "x86"},
      {"bad product beats every later rule", [](InstallerGrant& g) { g = InstallerGrant{}; }, kUnsupported,
       "x"},
      {"arm64 served, but the path names x64", [](InstallerGrant&) {}, kMismatch, "codex", "macos", "arm64"},
      {"grant for claude, request for codex",
       [](InstallerGrant& g) {
         // Every field passes, but the path names a product other than the requested one, so only
         // the final path comparison fails.
         url(g, "https://downloads.example.com/v1/installers/claude/macos/x64/" + kDigest);
       },
       kMismatch},
      {"claude request, codex path", [](InstallerGrant&) {}, kMismatch, "claude"},
      // Platform and package type.
      {"other platform", [](InstallerGrant&) {}, kUnsafe, "codex", "windows"},
      {"type in upper case", [](InstallerGrant& g) { g.installer_type = "DMG"; }, kUnsafe},
      {"type zip", [](InstallerGrant& g) { g.installer_type = "zip"; }, kUnsafe},
      {"type with space", [](InstallerGrant& g) { g.installer_type = "dmg "; }, kUnsafe},
      {"type empty", [](InstallerGrant& g) { g.installer_type = ""; }, kUnsafe},
      // File name.
      {"name of 120 bytes", [](InstallerGrant& g) { g.filename = std::string(116, 'a') + ".dmg"; }, kOk},
      {"name of 121 bytes", [](InstallerGrant& g) { g.filename = std::string(117, 'a') + ".dmg"; }, kUnsafe},
      {"name empty", [](InstallerGrant& g) { g.filename = ""; }, kUnsafe},
      {"name only the suffix", [](InstallerGrant& g) { g.filename = ".dmg"; }, kOk},
      {"name with slash", [](InstallerGrant& g) { g.filename = "a/Codex.dmg"; }, kUnsafe},
      {"name with colon", [](InstallerGrant& g) { g.filename = "a:Codex.dmg"; }, kUnsafe},
      {"name with non-ASCII letter", [](InstallerGrant& g) { g.filename = "Cödex.dmg"; }, kUnsafe},
      {"name with tab", [](InstallerGrant& g) { g.filename = "Codex\t.dmg"; }, kUnsafe},
      {"name ending .DMG", [](InstallerGrant& g) { g.filename = "Codex.DMG"; }, kOk},
      {"name ending .Dmg", [](InstallerGrant& g) { g.filename = "Codex-1_2.Dmg"; }, kOk},
      {"name ending .dmg.zip", [](InstallerGrant& g) { g.filename = "Codex.dmg.zip"; }, kUnsafe},
      {"name ending dmg without point", [](InstallerGrant& g) { g.filename = "Codexdmg"; }, kUnsafe},
      {"name of the other type", [](InstallerGrant& g) { g.filename = "Codex.pkg"; }, kUnsafe},
      // Digest.
      {"digest of 63", [](InstallerGrant& g) { g.sha256 = kDigest.substr(1); }, kUnsafe},
      {"digest of 65", [](InstallerGrant& g) { g.sha256 = kDigest + "0"; }, kUnsafe},
      {"digest with g", [](InstallerGrant& g) { g.sha256[10] = 'g'; }, kUnsafe},
      {"digest in upper case, path too",
       [](InstallerGrant& g) {
         // Upper-case hex passes the digest rule. The path carries the same text, so the path
         // comparison still matches.
         g.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
         url(g, "https://downloads.example.com/v1/installers/codex/macos/x64/" + g.sha256);
       },
       kOk},
      {"digest in upper case, path in lower case",
       [](InstallerGrant& g) {
         // Only the digest changes case. The path segment no longer equals it, because the path is
         // compared as text, not as a hex value.
         g.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
       },
       kMismatch},
      {"digest in lower case, path in upper case",
       [](InstallerGrant& g) {
         // The reverse: the digest stays lower case while the path segment is upper case, which
         // again fails the text comparison.
         url(g,
             "https://downloads.example.com/v1/installers/codex/macos/x64/"
             "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
       },
       kMismatch},
      // Size.
      {"size 0", [](InstallerGrant& g) { g.size_bytes = 0; }, kUnsafe},
      {"size 1", [](InstallerGrant& g) { g.size_bytes = 1; }, kOk},
      {"size 2^31", [](InstallerGrant& g) { g.size_bytes = 2147483648u; }, kOk},
      {"size 2^31+1", [](InstallerGrant& g) { g.size_bytes = 2147483649u; }, kUnsafe},
      {"size max", [](InstallerGrant& g) { g.size_bytes = UINT64_MAX; }, kUnsafe},
      // Token.
      {"token empty", [](InstallerGrant& g) { g.download_token = ""; }, kUnsafe},
      {"token of 4096", [](InstallerGrant& g) { g.download_token = std::string(4096, 'T'); }, kOk},
      {"token of 4097", [](InstallerGrant& g) { g.download_token = std::string(4097, 'T'); }, kUnsafe},
      {"token with space", [](InstallerGrant& g) { g.download_token = "a b"; }, kUnsafe},
      {"token with plus", [](InstallerGrant& g) { g.download_token = "a+b"; }, kUnsafe},
      {"token with line feed", [](InstallerGrant& g) { g.download_token = "a\r\nX-Evil: 1"; }, kUnsafe},
      // Version.
      {"version with build", [](InstallerGrant& g) { g.version = "1.2.3+build.7"; }, kOk},
      {"version with space", [](InstallerGrant& g) { g.version = "1.2.3 beta"; }, kUnsafe},
      {"version with slash", [](InstallerGrant& g) { g.version = "../1"; }, kUnsafe},
      {"version empty", [](InstallerGrant& g) { g.version = ""; }, kUnsafe},
      {"version of 64", [](InstallerGrant& g) { g.version = std::string(64, '1'); }, kOk},
      {"version of 65", [](InstallerGrant& g) { g.version = std::string(65, '1'); }, kUnsafe},
      // Signer.
      {"signer of 9", [](InstallerGrant& g) { g.signer = "2DC432GLL"; }, kSigner},
      {"signer of 11", [](InstallerGrant& g) { g.signer = "2DC432GLL22"; }, kSigner},
      {"signer with lower case", [](InstallerGrant& g) { g.signer = "2DC432GlL2"; }, kSigner},
      {"signer empty", [](InstallerGrant& g) { g.signer = ""; }, kSigner},
      {"metadata is judged before the signer",
       [](InstallerGrant& g) {
         // The signer and the version are both broken, and the field result kUnsafe wins, so the
         // signer is judged afterwards.
         g.signer = "";
         g.version = "";
       },
       kUnsafe},
      // Bundle identifier.
      {"disk image without bundle id", [](InstallerGrant& g) { g.bundle_id.reset(); }, kBundle},
      {"disk image with empty bundle id", [](InstallerGrant& g) { g.bundle_id = ""; }, kBundle},
      {"bundle id of 128", [](InstallerGrant& g) { g.bundle_id = std::string(128, 'a'); }, kOk},
      {"bundle id of 129", [](InstallerGrant& g) { g.bundle_id = std::string(129, 'a'); }, kBundle},
      {"bundle id with space", [](InstallerGrant& g) { g.bundle_id = "com.openai codex"; }, kBundle},
      {"bundle id with underscore", [](InstallerGrant& g) { g.bundle_id = "com.openai_codex"; }, kBundle},
      {"signer is judged before the bundle id",
       [](InstallerGrant& g) {
         // A broken signer and a missing bundle id give kSigner, so the bundle id is judged after
         // the signer.
         g.signer = "x";
         g.bundle_id.reset();
       },
       kSigner},
      {"package without bundle id",
       [](InstallerGrant& g) {
         // A package takes the .pkg suffix and needs no bundle id, so dropping it still passes.
         g.installer_type = "pkg";
         g.filename = "Codex.pkg";
         g.bundle_id.reset();
       },
       kOk},
      {"package with a bundle id holding a space",
       [](InstallerGrant& g) {
         // For a package the bundle id is not read at all, even one valid_bundle_id would reject,
         // and .PKG matches the type in any case.
         g.installer_type = "pkg";
         g.filename = "Codex.PKG";
         g.bundle_id = "not checked here";
       },
       kOk},
      // Address: parsing.
      {"address not a URL", [](InstallerGrant& g) { url(g, "not a url"); }, kBadUrl},
      {"address empty", [](InstallerGrant& g) { url(g, ""); }, kBadUrl},
      {"address relative", [](InstallerGrant& g) { url(g, kPath); }, kBadUrl},
      {"address with bad port",
       [](InstallerGrant& g) { url(g, "https://downloads.example.com:99999" + kPath); }, kBadUrl},
      {"address with space in host",
       [](InstallerGrant& g) { url(g, "https://down loads.example.com" + kPath); }, kBadUrl},
      {"bundle id is judged before the address",
       [](InstallerGrant& g) {
         // An empty address alone would give kBadUrl, but the missing bundle id is reported first.
         url(g, "");
         g.bundle_id.reset();
       },
       kBundle},
      // Address: pointing at the granted file.
      {"port 443 written out", [](InstallerGrant& g) { url(g, "https://downloads.example.com:443" + kPath); },
       kOk},
      {"another port", [](InstallerGrant& g) { url(g, "https://downloads.example.com:8443" + kPath); },
       kMismatch},
      {"port 80 on https", [](InstallerGrant& g) { url(g, "https://downloads.example.com:80" + kPath); },
       kMismatch},
      {"http", [](InstallerGrant& g) { url(g, "http://downloads.example.com" + kPath); }, kMismatch},
      {"http on 443", [](InstallerGrant& g) { url(g, "http://downloads.example.com:443" + kPath); },
       kMismatch},
      {"another scheme", [](InstallerGrant& g) { url(g, "ftp://downloads.example.com" + kPath); }, kMismatch},
      {"scheme in upper case", [](InstallerGrant& g) { url(g, "HTTPS://Downloads.Example.COM" + kPath); },
       kOk},
      {"IPv4 host", [](InstallerGrant& g) { url(g, "https://127.0.0.2" + kPath); }, kOk},
      {"IPv6 host", [](InstallerGrant& g) { url(g, "https://[::1]:443" + kPath); }, kOk},
      {"user name", [](InstallerGrant& g) { url(g, "https://user@downloads.example.com" + kPath); },
       kMismatch},
      {"password only", [](InstallerGrant& g) { url(g, "https://:pw@downloads.example.com" + kPath); },
       kMismatch},
      {"empty user information", [](InstallerGrant& g) { url(g, "https://@downloads.example.com" + kPath); },
       kOk},
      {"query", [](InstallerGrant& g) { url(g, "https://downloads.example.com" + kPath + "?a=1"); },
       kMismatch},
      {"empty query", [](InstallerGrant& g) { url(g, "https://downloads.example.com" + kPath + "?"); },
       kMismatch},
      {"fragment", [](InstallerGrant& g) { url(g, "https://downloads.example.com" + kPath + "#x"); },
       kMismatch},
      {"empty fragment", [](InstallerGrant& g) { url(g, "https://downloads.example.com" + kPath + "#"); },
       kMismatch},
      {"trailing slash", [](InstallerGrant& g) { url(g, "https://downloads.example.com" + kPath + "/"); },
       kMismatch},
      {"dot segments resolve to the path",
       [](InstallerGrant& g) {
         // The .. segment cancels x before comparison, leaving exactly kPath.
         url(g, "https://downloads.example.com/v1/x/../installers/codex/macos/x64/" + kDigest);
       },
       kOk},
      {"encoded slash stays encoded",
       [](InstallerGrant& g) {
         // %2F is not decoded into a slash, so the path keeps one segment fewer than expected and
         // does not match.
         url(g, "https://downloads.example.com/v1/installers%2Fcodex/macos/x64/" + kDigest);
       },
       kMismatch},
      {"path prefix", [](InstallerGrant& g) { url(g, "https://downloads.example.com/dl" + kPath); },
       kMismatch},
      {"path without digest",
       [](InstallerGrant& g) { url(g, "https://downloads.example.com/v1/installers/codex/macos/x64/"); },
       kMismatch},
  };
  // Every row starts from a fresh baseline, so no change leaks into the next row.
  for (const Case& c : cases) {
    InstallerGrant g = valid_dmg();
    c.change(g);
    auto got = g.validate(c.product, c.platform, c.arch);
    // Success becomes an empty string equal to kOk, so one comparison checks both outcomes; the
    // row name labels any failure.
    EXPECT_EQ(got ? std::string() : got.error(), c.want) << c.name;
  }
}

// validate_metadata runs only the field rules that give kUnsafe.
TEST(GrantValidate, MetadataAlone) {
  InstallerGrant g = valid_dmg();
  EXPECT_TRUE(g.validate_metadata());
  g.signer = "";  // not a metadata rule
  // A disk image without a bundle id still passes here, because that rule belongs to validate
  // alone.
  g.bundle_id.reset();
  EXPECT_TRUE(g.validate_metadata());
  g.version = "1 2";
  EXPECT_EQ(g.validate_metadata().error(), kUnsafe);
}

// Accepts 1 to 128 ASCII letters, digits, dots and hyphens in any mix. Underscore, as the table
// shows, and space, slash and non-ASCII are refused.
TEST(ValidBundleId, Limits) {
  EXPECT_TRUE(installers::valid_bundle_id("a"));
  EXPECT_TRUE(installers::valid_bundle_id("com.Open-AI.Codex9"));
  // Only the characters and the length are checked, not the shape of the labels, so 128 dots pass.
  EXPECT_TRUE(installers::valid_bundle_id(std::string(128, '.')));
  EXPECT_FALSE(installers::valid_bundle_id(""));
  EXPECT_FALSE(installers::valid_bundle_id(std::string(129, 'a')));
  EXPECT_FALSE(installers::valid_bundle_id("com.openai.codex "));
  EXPECT_FALSE(installers::valid_bundle_id("com/openai"));
  EXPECT_FALSE(installers::valid_bundle_id("com.öpenai"));
}

// same_artifact compares what identifies the file itself. Digest and signer are compared without
// regard to case; size, type, version and bundle id must match exactly. Address, token and file
// name are ignored.
TEST(SameArtifact, Table) {
  const InstallerGrant a = valid_dmg();
  struct ArtifactCase {
    std::string name;
    std::function<void(InstallerGrant&)> change;
    bool same;
  };
  const std::vector<ArtifactCase> cases = {
      {"identical", [](InstallerGrant&) {}, true},
      {"moved, new token and name, other letter case",
       [](InstallerGrant& g) {
         // Address, token and file name may all differ for the same file.
         g.download_url = "https://mirror.example.net/x";
         g.download_token = "other";
         g.filename = "Renamed.dmg";
         g.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
         g.signer = "2dc432gll2";
       },
       true},
      {"other digest", [](InstallerGrant& g) { g.sha256[0] = '1'; }, false},
      {"other size", [](InstallerGrant& g) { g.size_bytes += 1; }, false},
      {"other type", [](InstallerGrant& g) { g.installer_type = "pkg"; }, false},
      {"type case differs", [](InstallerGrant& g) { g.installer_type = "DMG"; }, false},
      {"other signer", [](InstallerGrant& g) { g.signer = "2DC432GLL3"; }, false},
      {"other version", [](InstallerGrant& g) { g.version = "1.2.4"; }, false},
      {"version case differs", [](InstallerGrant& g) { g.version = "1.2.3-RC"; }, false},
      {"bundle id gone", [](InstallerGrant& g) { g.bundle_id.reset(); }, false},
      {"bundle id case differs", [](InstallerGrant& g) { g.bundle_id = "com.OpenAI.codex"; }, false},
  };
  // Each changed copy is compared in both directions, so the relation must be symmetric.
  for (const ArtifactCase& c : cases) {
    InstallerGrant b = a;
    c.change(b);
    EXPECT_EQ(a.same_artifact(b), c.same) << c.name;
    EXPECT_EQ(b.same_artifact(a), c.same) << c.name;
  }
  // Two grants that both lack a bundle id still match; only absence against a present value
  // differs.
  InstallerGrant none1 = a, none2 = a;
  none1.bundle_id.reset();
  none2.bundle_id.reset();
  EXPECT_TRUE(none1.same_artifact(none2));
}

}  // namespace
