#pragma once
// What an installed Desktop takes from its surroundings besides its three
// paths (gateway address, trust anchors, system-tool paths …). The product
// passes the built-in values, tests their own. Members come with the modules
// that need them, each with a default, so existing callers keep compiling.
namespace desktop {

struct Surroundings {};

}  // namespace desktop
