#pragma once
// What an installed Desktop takes from its surroundings besides its three
// paths: the gateway it talks to, and where it finds the client applications
// and the system tools that quit and reopen them. The product passes the
// built-in values, tests their own; every member has a default, so a test
// gives only what it exercises.
#include <optional>
#include <utility>

#include "gateway/endpoint.hpp"
#include "platform/client_apps.hpp"

namespace desktop {

struct Surroundings {
  Surroundings() = default;
  explicit Surroundings(gateway::Endpoint gateway_endpoint,
                        std::optional<platform::ClientApps> apps = std::nullopt)
      : gateway(std::move(gateway_endpoint)), client_apps(std::move(apps)) {}

  // The gateway: its HTTPS origin (the built-in GATEWAY_BASE_URL setting),
  // which the clients' configurations point at, and how to reach it.
  gateway::Endpoint gateway;
  // Where the client applications are looked for and the system tools that
  // quit and reopen them. None: the product's own, that is /Applications,
  // then Applications in the home folder, the fixed system-tool paths and the
  // standard time limits. A sandbox Desktop never looks for applications.
  std::optional<platform::ClientApps> client_apps;
};

}  // namespace desktop
