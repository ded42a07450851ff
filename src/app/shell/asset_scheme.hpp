#pragma once
// Serves the embedded assets to the web view under the application's own
// scheme: plumaset://localhost/<path>. The path is looked up as it is in the
// asset table and the stored bytes are decompressed; every response carries
// the built-in content security policy.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/embedded_asset.hpp"

namespace shell {

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer for one request, without the web view (kept apart to be tested).
AssetResponse asset_response(AssetTable table, std::string_view host, std::string_view path,
                             std::string_view content_security_policy);

// Registers the scheme on `context` (once per context) and marks it secure, so
// that the page is a secure context like an https page.
void register_asset_scheme(WebKitWebContext* context, AssetTable table, std::string content_security_policy);

}  // namespace shell
