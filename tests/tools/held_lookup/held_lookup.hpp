#pragma once
// A name server that does not answer, for tests: a program linked with this library resolves every
// name ending in ".hang.test" through a lookup that is held, while every other name goes to the
// system's resolver as usual.
//
// The library defines getaddrinfo itself. The program's own definition comes before the C
// library's for every caller in the process (the HTTP client's own lookup thread, and libcurl,
// should it ever look a name up itself); other names are passed on to the next definition (the C
// library's, or the sanitizer's wrapper of it).
//
//   held_lookup::wait_started(1, 10s);   // a lookup of a held name is now waiting
//   ...
//   held_lookup::release();              // every held lookup answers "no such name"
//   held_lookup::wait_none_held(10s);
//
// A held lookup waits until release() or until the hold (set_hold, 60 s unless set) has passed,
// then fails with EAI_NONAME. Its state is never destroyed, so a lookup may still be held while
// the process exits.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace held_lookup {

inline constexpr std::string_view kSuffix = ".hang.test";
inline constexpr std::chrono::milliseconds kDefaultHold{60000};

// How long a lookup started from now on is held when nothing releases it.
void set_hold(std::chrono::milliseconds hold);

// Lookups of held names started in this process so far.
std::size_t started();

// Whether `count` lookups of held names have started, waiting at most `timeout` for them.
bool wait_started(std::size_t count, std::chrono::milliseconds timeout);

// Ends every lookup held now; later ones are held again.
void release();

// Whether every held lookup has ended (returned to its caller), waiting at most `timeout`.
bool wait_none_held(std::chrono::milliseconds timeout);

}  // namespace held_lookup
