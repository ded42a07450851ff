/*
 * Takes over getaddrinfo for the whole process. Names ending in kSuffix go to hold_lookup, which
 * blocks on one shared State until release() raises the generation or the hold time runs out, then
 * answers EAI_NONAME. Every other name goes to the next definition, found with dlsym(RTLD_NEXT).
 * Tests call wait_started to learn that held lookups have begun, then release(), then
 * wait_none_held to learn that they have returned. All of these use one mutex and one condition
 * variable, and each change notifies every waiter.
 */
#include "held_lookup/held_lookup.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace held_lookup {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  // Read when a lookup starts, so set_hold only changes lookups that start later.
  std::chrono::milliseconds hold{kDefaultHold};
  std::uint64_t generation = 0;  // one more at each release()
  // A running total that never goes down, unlike held.
  std::size_t started = 0;
  std::size_t held = 0;
};

// Never destroyed: a resolver thread may still wait on it while the process exits.
State& state() {
  static State* const s = new State;
  return *s;
}

bool is_held(const char* name) {
  if (name == nullptr) return false;
  return std::string_view(name).ends_with(kSuffix);
}

int hold_lookup() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // Taken before waiting, so only a release() after this lookup started can end it; an earlier
  // release leaves the generation as seen here.
  const std::uint64_t generation = s.generation;
  const Clock::time_point until = Clock::now() + s.hold;
  ++s.started;
  ++s.held;
  // Wakes wait_started callers, which check started against their count.
  s.changed.notify_all();
  // The predicate guards against spurious wakeups; with no release the wait ends at the deadline,
  // e.g. 60 s after start with the default hold.
  s.changed.wait_until(lock, until, [&] { return s.generation != generation; });
  --s.held;
  // Wakes wait_none_held callers once this lookup is about to return.
  s.changed.notify_all();
  return EAI_NONAME;
}

}  // namespace

void set_hold(std::chrono::milliseconds hold) {
  std::lock_guard lock(state().mutex);
  state().hold = hold;
}

std::size_t started() {
  std::lock_guard lock(state().mutex);
  return state().started;
}

bool wait_started(std::size_t count, std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return s.started >= count; });
}

void release() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.generation;
  s.changed.notify_all();
}

bool wait_none_held(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return s.held == 0; });
}

}  // namespace held_lookup

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* name, const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** result) {
  if (held_lookup::is_held(name)) return held_lookup::hold_lookup();
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  // Looked up once, on the first name that is not held; a function-local static is initialised
  // only once even when several threads arrive together.
  static const Lookup next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  // Without a next definition nothing can resolve the name, so the call reports a system error.
  if (next == nullptr) return EAI_SYSTEM;
  return next(name, service, hints, result);
}
