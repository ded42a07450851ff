#pragma once
// What the three gateway calls share: the client settings and the bearer request.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "gateway/endpoint.hpp"
#include "net/http_client.hpp"

namespace gateway {

// A client that trusts the endpoint's anchors and waits at most `limit` for the reply's head, and
// at most `limit` again for the whole body.
std::expected<net::Client, net::Error> client_for(const Endpoint& endpoint, std::chrono::milliseconds limit);

// A request to base URL + path that carries the key as a bearer token.
net::Request bearer_request(std::string method, const Endpoint& endpoint, std::string_view path,
                            std::string_view key);

// The two headers that tell the gateway to speak Anthropic's protocol.
void add_claude_headers(net::Request& request);

}  // namespace gateway
