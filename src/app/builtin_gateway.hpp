#pragma once
// The gateway settings compiled into the program: its base URL (the GATEWAY_BASE_URL build
// setting) and its trust anchors (the public root certificates of the ca-certificates package,
// embedded at build time). The core takes these as explicit values; only the app passes these.
#include <string_view>

#include "gateway/endpoint.hpp"

namespace builtin_gateway {

// The gateway's HTTPS origin, without path or trailing slash.
std::string_view base_url();

// The PEM bundle of trusted root certificates.
std::string_view trust_anchors_pem();

// Both, with the product's time limits.
gateway::Endpoint endpoint();

}  // namespace builtin_gateway
