#include "gateway/http_call.hpp"

#include <utility>

namespace gateway {

std::expected<net::Client, net::Error> client_for(const Endpoint& endpoint, std::chrono::milliseconds limit) {
  net::Settings settings;
  settings.trust_anchors_pem = endpoint.trust_anchors_pem;
  settings.head_timeout = limit;
  settings.read_timeout = limit;
  // Each read waiting at most T is not enough: a gateway that drips its body a
  // byte at a time would hold the operation for as long as it liked.
  settings.body_timeout = limit;
  return net::Client::build(std::move(settings));
}

net::Request bearer_request(std::string method, const Endpoint& endpoint, std::string_view path,
                            std::string_view key) {
  net::Request request;
  request.method = std::move(method);
  request.url = endpoint.base_url + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + std::string(key)});
  return request;
}

void add_claude_headers(net::Request& request) {
  request.headers.push_back({"anthropic-version", "2023-06-01"});
  request.headers.push_back({"X-Plumaset-Protocol", "anthropic"});
}

}  // namespace gateway
