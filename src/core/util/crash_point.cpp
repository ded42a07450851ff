#include "util/crash_point.hpp"

#ifdef PLUMASET_TEST_SEAMS

#include <signal.h>
#include <unistd.h>

namespace util::crash_seam {

namespace {

// Only test children arm the seam, and they run one flow on one thread.
struct State {
  std::size_t armed = 0;
  std::size_t passed = 0;
  std::vector<std::string> trace;
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

void arm(std::size_t ordinal) {
  reset();
  state().armed = ordinal;
}

std::size_t passed() { return state().passed; }

const std::vector<std::string>& trace() { return state().trace; }

void reset() { state() = State{}; }

void reached(std::string_view name) {
  State& s = state();
  ++s.passed;
  s.trace.emplace_back(name);
  if (s.armed != 0 && s.passed == s.armed) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();  // SIGKILL cannot be caught; never returns
  }
}

}  // namespace util::crash_seam

#endif
