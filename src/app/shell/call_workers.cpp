#include "shell/call_workers.hpp"

#include <string>
#include <system_error>
#include <thread>

namespace shell {

Outcome CallWorkers::spawn(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ >= kMaxInFlight) return fail(std::string("too many calls in progress"));
    ++in_flight_;
  }
  auto finished = [this] {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
  };
  try {
    std::thread([work = std::move(work), finished]() mutable {
      try {
        work();
      } catch (...) {
        // A command body reports its failures as values; anything escaping
        // here must not take the program down with it.
      }
      finished();
    }).detach();
  } catch (const std::system_error&) {
    finished();
    return fail(std::string("too many calls in progress"));
  }
  return {};
}

bool CallWorkers::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return in_flight_ == 0; });
}

std::size_t CallWorkers::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

CallWorkers& call_workers() {
  static CallWorkers* workers = new CallWorkers;  // never destroyed: detached threads may outlive main
  return *workers;
}

}  // namespace shell
