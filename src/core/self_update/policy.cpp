#include "self_update/policy.hpp"

#include <limits>

#include "net/http_message.hpp"

namespace self_update::policy {
namespace {

constexpr std::string_view kIncompleteMessage = "更新服务未返回完整的安装包";
constexpr std::string_view kResumeStatusMessage = "更新断点续传响应状态无效";
constexpr std::string_view kNoRangeMessage = "更新断点续传缺少范围信息";
constexpr std::string_view kRangeFormatMessage = "更新断点续传范围格式无效";
constexpr std::string_view kRangeMismatchMessage = "更新断点续传返回的范围与当前文件不一致";
constexpr std::string_view kLengthMismatchMessage = "更新断点续传长度与范围不匹配";

// Digits only, one leading "+" allowed, not empty, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return net::decimal(text);
}

struct ContentRange {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t total;
};

// "bytes START-END/TOTAL", split at the first "/" and then at the first "-".
std::optional<ContentRange> parse_content_range(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = text.substr(0, slash);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = decimal(range.substr(0, dash));
  auto end = decimal(range.substr(dash + 1));
  auto total = decimal(text.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

Outcome check_declared_length(std::optional<std::uint64_t> content_length, std::uint64_t limit) {
  if (content_length && (*content_length < 1 || *content_length > limit))
    return fail(std::string(kTooLongMessage));
  return {};
}

}  // namespace

bool is_https_resource(const util::Url& url) {
  return url.scheme == "https" && !url.host.empty() && url.username.empty() && url.password.empty() &&
         !url.query.has_value() && !url.fragment.has_value();
}

std::string package_path(std::string_view version, std::string_view artifact) {
  std::string path = "/v1/desktop-updates/artifacts/";
  path += version;
  path += "/plumaset-gateway-desktop-";
  path += version;
  path += '-';
  path += artifact;
  return path;
}

bool artifact_matches(const util::Url& endpoint, const util::Url& url, std::string_view version,
                      std::string_view artifact) {
  if (!is_https_resource(url)) return false;
  // The reader leaves the port out when it is the scheme's default, so an
  // explicit :443 and no port compare equal.
  if (url.scheme != endpoint.scheme || url.host != endpoint.host || url.port != endpoint.port) return false;
  return url.path == package_path(version, artifact);
}

Result<ResponseVerdict> validate_update_response(std::uint16_t status, std::uint64_t offset,
                                                 std::optional<std::uint64_t> expected_total,
                                                 std::optional<std::string_view> content_range,
                                                 std::optional<std::uint64_t> content_length,
                                                 std::uint64_t limit) {
  if (offset == 0) {
    if (status != 200) return fail(std::string(kIncompleteMessage));
    TRYV(check_declared_length(content_length, limit));
    return ResponseVerdict{.restart = false, .expected_total = content_length};
  }
  if (status == 200) {
    // The server ignored the range and sends the whole package again.
    TRYV(check_declared_length(content_length, limit));
    return ResponseVerdict{.restart = true, .expected_total = content_length};
  }
  if (status != 206) return fail(std::string(kResumeStatusMessage));
  if (!content_range) return fail(std::string(kNoRangeMessage));
  const std::optional<ContentRange> range = parse_content_range(*content_range);
  if (!range) return fail(std::string(kRangeFormatMessage));
  // The range must run from the bytes held to the end of a package of an
  // allowed (and, once known, the same) length. START after END would put
  // the bytes held beyond the package's end.
  const bool continues = range->total >= 1 && range->total <= limit &&
                         (!expected_total || range->total == *expected_total) && range->start == offset &&
                         range->end == range->total - 1 && range->start <= range->end;
  if (!continues) return fail(std::string(kRangeMismatchMessage));
  if (content_length && *content_length != range->total - offset)
    return fail(std::string(kLengthMismatchMessage));
  return ResponseVerdict{.restart = false, .expected_total = range->total};
}

}  // namespace self_update::policy
