// The self-update's trust decisions: HTTPS resources, the exact package
// address, and the judgement of each download response.
#include "self_update/policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using self_update::policy::artifact_matches;
using self_update::policy::is_https_resource;
using self_update::policy::kArtifactName;
using self_update::policy::kPackageLimit;
using self_update::policy::ResponseVerdict;
using self_update::policy::validate_update_response;

// Parses a test URL and records a failure for unparseable text. A default Url is returned instead,
// so the remaining cases still run.
util::Url url(std::string_view text) {
  auto parsed = util::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(util::Url{});
}

// An HTTPS resource needs the https scheme and must carry no user info, query or fragment; even a
// bare "?" or "#" disqualifies it. Explicit ports and IP-address hosts are allowed.
TEST(UpdatePolicy, HttpsResources) {
  struct Case {
    std::string_view url;
    bool https_resource;
  };
  const Case cases[] = {
      {"https://updates.example.com/v1/desktop-updates/latest.json", true},
      {"https://updates.example.com:8443/v1/desktop-updates/latest.json", true},
      {"https://127.0.0.1/anything", true},
      {"https://user@updates.example.com/latest.json", false},
      {"https://:secret@updates.example.com/latest.json", false},
      {"https://updates.example.com/latest.json?", false},
      {"https://updates.example.com/latest.json?a=b", false},
      {"https://updates.example.com/latest.json#", false},
      {"https://updates.example.com/latest.json#top", false},
      {"http://updates.example.com/latest.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_https_resource(url(c.url)), c.https_resource) << c.url;
}

TEST(UpdatePolicy, ArtifactMatchesOnlyThisBuildsPackageOnTheEndpointsOrigin) {
  const std::string path =
      "/v1/desktop-updates/artifacts/1.2.3/plumaset-gateway-desktop-1.2.3-macos-x86_64.app.tar.gz";
  // package_path puts the version twice: once as the directory under artifacts, and once inside
  // the file name taken from kArtifactName.
  EXPECT_EQ(self_update::policy::package_path("1.2.3", kArtifactName), path);
  struct Case {
    std::string_view endpoint;
    std::string url;
    bool matches;
  };
  const std::string_view endpoint = "https://updates.example.com/v1/desktop-updates/latest.json";
  // A match needs the endpoint's origin and exactly the expected path. The host is compared
  // case-insensitively, and 443 equals the default HTTPS port on either side, but any other port
  // difference fails. A different version, trailing slash, empty query or fragment, user info,
  // upper-case extension or percent-encoded version character each fails.
  const Case cases[] = {
      {endpoint, "https://updates.example.com" + path, true},
      {endpoint, "https://UPDATES.example.com" + path, true},
      {endpoint, "https://updates.example.com:443" + path, true},
      {"https://updates.example.com:443/v1/desktop-updates/latest.json", "https://updates.example.com" + path,
       true},
      {"https://127.0.0.2:8443/v1/desktop-updates/latest.json", "https://127.0.0.2:8443" + path, true},
      {endpoint, "https://other.example.com" + path, false},
      {endpoint, "https://updates.example.com:8443" + path, false},
      {"https://127.0.0.2:8443/v1/desktop-updates/latest.json", "https://127.0.0.2" + path, false},
      {endpoint, "http://updates.example.com" + path, false},
      {endpoint,
       "https://updates.example.com/v1/desktop-updates/artifacts/1.2.4/"
       "plumaset-gateway-desktop-1.2.4-macos-x86_64.app.tar.gz",
       false},
      {endpoint, "https://updates.example.com" + path + "/", false},
      {endpoint, "https://updates.example.com" + path + "?", false},
      {endpoint, "https://updates.example.com" + path + "?x=1", false},
      {endpoint, "https://updates.example.com" + path + "#", false},
      {endpoint, "https://user@updates.example.com" + path, false},
      {endpoint,
       "https://updates.example.com/v1/desktop-updates/artifacts/1.2.3/"
       "plumaset-gateway-desktop-1.2.3-macos-x86_64.app.TAR.GZ",
       false},
      {endpoint,
       "https://updates.example.com/v1/desktop-updates/artifacts/1%2E2.3/"
       "plumaset-gateway-desktop-1.2.3-macos-x86_64.app.tar.gz",
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(artifact_matches(url(c.endpoint), url(c.url), "1.2.3", kArtifactName), c.matches)
        << c.endpoint << " / " << c.url;
}

TEST(UpdatePolicy, ResponsesToRequestsFromTheStart) {
  using V = ResponseVerdict;
  // On a fresh request (offset 0) a 200 is accepted. The first verdict member stays false, and the
  // second carries the Content-Length, or nullopt when the header is absent. The limit itself is
  // allowed.
  EXPECT_EQ(validate_update_response(200, 0, std::nullopt, std::nullopt, std::nullopt, kPackageLimit),
            (V{false, std::nullopt}));
  EXPECT_EQ(validate_update_response(200, 0, std::nullopt, std::nullopt, 5000, kPackageLimit),
            (V{false, 5000}));
  EXPECT_EQ(validate_update_response(200, 0, std::nullopt, std::nullopt, kPackageLimit, kPackageLimit),
            (V{false, kPackageLimit}));
  // A Content-Range on a 200 plays no part.
  EXPECT_EQ(validate_update_response(200, 0, std::nullopt, "junk", 7, kPackageLimit), (V{false, 7}));

  struct Refusal {
    std::uint16_t status;
    std::optional<std::uint64_t> content_length;
    std::string_view message;
  };
  // A fresh request refuses a Content-Length of zero or above the limit, and refuses every status
  // but 200, including 206.
  const Refusal refusals[] = {
      {200, 0, "更新包长度超出安全上限"},
      {200, kPackageLimit + 1, "更新包长度超出安全上限"},
      {206, 5000, "更新服务未返回完整的安装包"},
      {404, std::nullopt, "更新服务未返回完整的安装包"},
      {503, std::nullopt, "更新服务未返回完整的安装包"},
      {204, std::nullopt, "更新服务未返回完整的安装包"},
  };
  for (const Refusal& r : refusals) {
    auto verdict =
        validate_update_response(r.status, 0, std::nullopt, std::nullopt, r.content_length, kPackageLimit);
    ASSERT_FALSE(verdict) << r.status;
    EXPECT_EQ(verdict.error(), r.message) << r.status;
  }
}

// Here 1000 bytes are already held. A 206 needs a Content-Range of the form "bytes
// first-last/total". first must equal 1000, last must be total minus one, and total must match
// expected_total when known. Any Content-Length must equal last - first + 1 (4999 - 1000 + 1 =
// 4000).
TEST(UpdatePolicy, ResponsesToResumedRequests) {
  using V = ResponseVerdict;
  struct Case {
    std::uint16_t status;
    std::optional<std::uint64_t> expected_total;
    std::optional<std::string_view> content_range;
    std::optional<std::uint64_t> content_length;
    Result<V> verdict;
  };
  // no wraps a message as the failed Result that a case expects.
  auto no = [](std::string_view message) -> Result<V> { return fail(std::string(message)); };
  const std::optional<std::uint64_t> known = 5000;
  const std::optional<std::uint64_t> none;
  const std::optional<std::string_view> no_range;
  // A 200 to a resumed request means the server sent the whole file: the first verdict member
  // turns true and the length is checked as on a fresh request. Plus signs before numbers are
  // accepted. A total of 2^64 overflows and is treated as a format error, as are "*", a last byte
  // below first, spacing or capitalisation changes, and a missing part.
  const Case cases[] = {
      {206, known, "bytes 1000-4999/5000", 4000, V{false, 5000}},
      {206, known, "bytes 1000-4999/5000", none, V{false, 5000}},
      {206, none, "bytes 1000-4999/5000", none, V{false, 5000}},
      {206, known, "bytes +1000-+4999/+5000", 4000, V{false, 5000}},
      {200, known, no_range, 5000, V{true, 5000}},
      {200, known, no_range, none, V{true, none}},
      {200, known, no_range, 0, no("更新包长度超出安全上限")},
      {200, known, no_range, kPackageLimit + 1, no("更新包长度超出安全上限")},
      {206, known, "bytes 1000-4999/5000", 3999, no("更新断点续传长度与范围不匹配")},
      {206, known, "bytes 1000-4999/5000", 5000, no("更新断点续传长度与范围不匹配")},
      {206, known, "bytes 1000-4998/5000", 3999, no("更新断点续传返回的范围与当前文件不一致")},
      {206, known, "bytes 999-4999/5000", 4001, no("更新断点续传返回的范围与当前文件不一致")},
      {206, known, "bytes 1000-5999/6000", 5000, no("更新断点续传返回的范围与当前文件不一致")},
      {206, known, "bytes 1000-4999/6000", none, no("更新断点续传返回的范围与当前文件不一致")},
      {206, none, "bytes 1000-268435456/268435457", none, no("更新断点续传返回的范围与当前文件不一致")},
      {206, none, "bytes 1000-999/1000", none, no("更新断点续传返回的范围与当前文件不一致")},
      {206, none, "bytes 1000-0/1", none, no("更新断点续传返回的范围与当前文件不一致")},
      {206, known, "bytes 1000-4999/*", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes=1000-4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "Bytes 1000-4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes  1000-4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes 1000-4999/5000 ", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes 1000-4999", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes 1000/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes -4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes 1000--4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes 1000-4999/18446744073709551616", none, no("更新断点续传范围格式无效")},
      {206, known, "bytes +-4999/5000", none, no("更新断点续传范围格式无效")},
      {206, known, "", none, no("更新断点续传范围格式无效")},
      {206, known, no_range, 4000, no("更新断点续传缺少范围信息")},
      {416, known, "bytes */5000", none, no("更新断点续传响应状态无效")},
      {404, known, no_range, none, no("更新断点续传响应状态无效")},
      {503, known, no_range, none, no("更新断点续传响应状态无效")},
  };
  for (const Case& c : cases) {
    // Every case resumes at offset 1000. The Result is compared as a whole, so both the verdict
    // and the exact error message must match.
    EXPECT_EQ(validate_update_response(c.status, 1000, c.expected_total, c.content_range, c.content_length,
                                       kPackageLimit),
              c.verdict)
        << c.status << " " << c.content_range.value_or("(none)");
  }
}

}  // namespace
