#pragma once
// What an installed Desktop takes from its surroundings besides its three
// paths (gateway address, trust anchors, system-tool paths …). The product
// passes the built-in values, tests their own. Members come with the modules
// that need them, each with a default, so existing callers keep compiling.
#include <string>

namespace desktop {

struct Surroundings {
  // The gateway's HTTPS origin (the built-in GATEWAY_BASE_URL setting), as the
  // clients' configurations are to point at it.
  std::string gateway_base_url;
};

}  // namespace desktop
