#pragma once
// The gateway calls. Each is blocking, builds its own HTTPS client for one request, sends the key
// only as a bearer token, and bounds every wait by the endpoint's time limit for that call.
#include <optional>
#include <string>
#include <string_view>

#include "gateway/endpoint.hpp"
#include "gateway/key_check.hpp"
#include "util/result.hpp"

namespace gateway {

// Checks the key against the model list and picks (model absent, or an automatic id) or confirms
// (any other model) the model the client will use. Never fails: every outcome is a KeyCheck. A
// key that breaks the key rule is not sent.
KeyCheck probe(const Endpoint& endpoint, bool claude, std::string_view key,
               const std::optional<std::string>& model);

// Sends one tiny real inference request for the model. A key that breaks the key rule is not sent.
Outcome test_inference(const Endpoint& endpoint, bool claude, std::string_view key, std::string_view model);

// Whether the gateway's Codex model catalogue publishes the automatic model. Never fails: any
// problem gives false.
bool supports_codex_auto_catalog(const Endpoint& endpoint, std::string_view key);

}  // namespace gateway
