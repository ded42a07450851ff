#pragma once
// What the self-update trusts, as three pure functions: which addresses count
// as plain HTTPS resources (the manifest endpoint), whether an offered
// package address is exactly this build's package on the endpoint's origin,
// and whether one response of the resumable package download continues the
// bytes already held. No state, no input or output; any doubt is a refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/url.hpp"

namespace self_update::policy {

// The package this build installs: the x86-64 application bundle as a
// gzip-compressed tar archive.
inline constexpr std::string_view kArtifactName = "macos-x86_64.app.tar.gz";
// Size cap of the update package, which is held in memory only, and of the
// file content unpacked from it.
inline constexpr std::uint64_t kPackageLimit = 268'435'456;
// A package, declared or received, longer than kPackageLimit.
inline constexpr std::string_view kTooLongMessage = "更新包长度超出安全上限";

// https, a host, no user name or password, no query and no fragment (an empty
// "?" or "#" counts). Port and path are not looked at.
bool is_https_resource(const util::Url& url);

// "/v1/desktop-updates/artifacts/{V}/plumaset-gateway-desktop-{V}-{A}", the
// version inserted as it is, twice.
std::string package_path(std::string_view version, std::string_view artifact);

// `url` is a plain HTTPS resource on the origin of `endpoint` (an absent port
// is the scheme's default) whose path is exactly the package path of
// `version` and `artifact`.
bool artifact_matches(const util::Url& endpoint, const util::Url& url, std::string_view version,
                      std::string_view artifact);

// The verdict on one download response that fits the bytes held.
struct ResponseVerdict {
  // The server answered a resumed request with the whole package: the bytes
  // held so far must be dropped.
  bool restart = false;
  // The package length, when the response tells it.
  std::optional<std::uint64_t> expected_total;

  friend bool operator==(const ResponseVerdict&, const ResponseVerdict&) = default;
};

// Judges a response to a request that resumed at `offset` (0: from the
// start). `expected_total` is the length earlier responses established;
// `content_range` and `content_length` are the response's headers when
// usable. On a mismatch: the one message for it.
Result<ResponseVerdict> validate_update_response(std::uint16_t status, std::uint64_t offset,
                                                 std::optional<std::uint64_t> expected_total,
                                                 std::optional<std::string_view> content_range,
                                                 std::optional<std::uint64_t> content_length,
                                                 std::uint64_t limit);

}  // namespace self_update::policy
