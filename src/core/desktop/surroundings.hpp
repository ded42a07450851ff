#pragma once
// What an installed Desktop takes from its surroundings besides its three
// paths (gateway address, trust anchors, system-tool paths …). The product
// passes the built-in values, tests their own. Members come with the modules
// that need them, each with a default, so existing callers keep compiling.
#include "gateway/endpoint.hpp"

namespace desktop {

struct Surroundings {
  // The gateway: its HTTPS origin (the built-in GATEWAY_BASE_URL setting),
  // which the clients' configurations point at, and how to reach it.
  gateway::Endpoint gateway;
};

}  // namespace desktop
