#pragma once
// The update manifest served at the update endpoint: one JSON object
//
//   {"version": "0.2.0",
//    "url": "https://updates.example/v1/desktop-updates/artifacts/0.2.0/plumaset-gateway-desktop-0.2.0-macos-x86_64.app.tar.gz",
//    "signature": "untrusted comment: ...\n<base64>\ntrusted comment: ...\n<base64>\n",
//    "notes": "...", "pub_date": "2026-12-01T00:00:00Z"}
//
// `version` is a semantic version, `signature` the whole text of the minisign
// signature file of the package; `notes` and `pub_date` may be missing or
// null. The text is read with the strict reader (one value, no duplicate
// members, exact types); unknown members are ignored.
//
// An offer is made only for a version that ranks above the running one by
// semantic-version precedence; the same or an older version offers nothing,
// whatever the settings say (downgrades are never installed).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/semver.hpp"

namespace self_update {

// A manifest larger than this is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct Manifest {
  std::string version;  // as the manifest wrote it
  util::SemVer semver;  // the same, read
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// What the check offers: the three things the update commands rely on.
struct Offer {
  std::string version;
  std::string url;
  std::string signature;
};

// Error texts are English diagnostics, never shown.
Result<Manifest> parse_manifest(std::string_view text);

// None when the manifest's version does not rank above `current`.
std::optional<Offer> offer_for(const Manifest& manifest, const util::SemVer& current);

// Both steps over the text of a reply: a failure when it cannot be read.
Result<std::optional<Offer>> evaluate_manifest(std::string_view text, const util::SemVer& current);

}  // namespace self_update
