#pragma once
// Some tests do what only root may do in the system's own namespaces: mount
// (the fake hdiutil mounts every disk image it attaches; the FUSE volume of
// the package checks) and listen on port 443 (the installer file server).
// ctest starts their programs through
// tests/tools/private_namespaces/run-in-private-namespaces, in a user, mount
// and network namespace of their own, for an ordinary user as for root.
#include <optional>
#include <string>

namespace support {

// Why this process may neither mount nor listen on port 443, for GTEST_SKIP;
// none in private namespaces, and none for root (a program started by hand
// then uses the system's own mount table and network). Used as
//   if (const auto why = support::why_no_private_namespaces()) GTEST_SKIP() << *why;
std::optional<std::string> why_no_private_namespaces();

}  // namespace support
