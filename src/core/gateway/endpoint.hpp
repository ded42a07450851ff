#pragma once
// Where the gateway is and how long each call may wait for it. The app passes its built-in
// values; tests pass a local test gateway, its own trust anchors and shorter time limits.
#include <chrono>
#include <cstddef>
#include <string>

namespace gateway {

// The time limit T of each call: it bounds the wait for the reply's status and headers
// (connecting and sending included) and, separately, the whole read of the reply's body.
struct TimeLimits {
  std::chrono::milliseconds probe{12000};
  std::chrono::milliseconds inference{30000};
  std::chrono::milliseconds catalog{5000};
};

struct Endpoint {
  std::string base_url;           // the gateway's HTTPS origin: scheme and host, no path, no trailing "/"
  std::string trust_anchors_pem;  // the certificates that may vouch for the gateway
  TimeLimits limits{};
};

// Request paths, appended to the base URL as they are.
inline constexpr const char* kModelsPath = "/v1/models";
inline constexpr const char* kResponsesPath = "/v1/responses";
inline constexpr const char* kMessagesPath = "/v1/messages";
inline constexpr const char* kCodexModelsPath = "/v1/codex-models";

// The largest reply bodies read; one byte more counts as too long.
inline constexpr std::size_t kModelsBodyCap = 1048576;
inline constexpr std::size_t kInferenceBodyCap = 1048576;
inline constexpr std::size_t kCatalogBodyCap = 262144;

}  // namespace gateway
