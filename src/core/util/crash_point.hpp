#pragma once
// Kill points for crash tests.
//
// CRASH_POINT("name") marks a moment right after a durable step (a file
// created, renamed or removed, a keychain item written). In the product build
// the macro is empty and costs nothing. In a build with PLUMASET_TEST_SEAMS a
// test child arms the seam with the number of the point at which it wants to
// die; when that point is reached the process sends itself SIGKILL, so that no
// destructor, flush or handler runs — exactly what a power cut or a forced
// quit leaves behind. Unarmed, the seam only counts (and may record) the
// points passed, which tells a test how many kill points a flow has.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#ifdef PLUMASET_TEST_SEAMS

namespace util::crash_seam {

// Dies at the `ordinal`-th point passed from now on (1 is the next one);
// 0 disarms.
void arm(std::size_t ordinal);
// Points passed since the last arm() or reset().
std::size_t passed();
// Names of the points passed since the last arm() or reset(), in order.
const std::vector<std::string>& trace();
void reset();

// The body of CRASH_POINT.
void reached(std::string_view name);

}  // namespace util::crash_seam

#define CRASH_POINT(name) ::util::crash_seam::reached(name)

#else

#define CRASH_POINT(name) static_cast<void>(0)

#endif
