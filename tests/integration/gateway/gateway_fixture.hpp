#pragma once
// A test gateway and an endpoint that trusts it, with time limits short enough for stall tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "gateway/endpoint.hpp"
#include "support/fake_gateway.hpp"

namespace gateway_test {

using namespace std::chrono_literals;

inline const std::string kKey = "sk-plumaset-test-0123456789";

class GatewayTest : public testing::Test {
 protected:
  GatewayTest() {
    endpoint.base_url = gw.base_url();
    endpoint.trust_anchors_pem = gw.ca_pem();
    // Long enough for a TLS handshake on a busy machine, short enough that a stall test is quick.
    endpoint.limits = {.probe = 3s, .inference = 3s, .catalog = 3s};
  }

  // Limits for the tests in which the gateway stalls: still room for the handshake and the head
  // on a loaded machine, so only the stall runs into them.
  void use_short_limits() { endpoint.limits = {.probe = 1s, .inference = 1s, .catalog = 1s}; }

  // A reply that sends `body` one byte at a time, each read well inside the short limit, the
  // whole body about four times longer than it.
  static support::Reply drip(std::string body) {
    support::Reply reply{.body = std::move(body)};
    const auto interval = std::chrono::milliseconds(4000 / reply.body.size() + 1);
    for (std::uint64_t at = 1; at < reply.body.size(); ++at) reply.pauses.push_back({at, interval});
    return reply;
  }

  // A JSON body of exactly `size` bytes: `json` with spaces after it.
  static std::string padded(std::string json, std::size_t size) {
    if (json.size() < size) json.append(size - json.size(), ' ');
    return json;
  }

  support::FakeGateway gw;
  gateway::Endpoint endpoint;
};

}  // namespace gateway_test
