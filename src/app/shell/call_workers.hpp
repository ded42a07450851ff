#pragma once
// Worker threads for command calls, so that no command body, and no Desktop
// work, runs on the main thread. Each call gets a thread of its own (a status
// read may wait for the service mutex while an operation holds it, and must
// not hold up other calls); the number in flight is bounded, and the shell
// waits a short while for the last ones when it ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "util/result.hpp"

namespace shell {

class CallWorkers {
 public:
  static constexpr std::size_t kMaxInFlight = 64;

  // Runs `work` on a new thread; refused when too many calls are in flight
  // or no thread can be started.
  Outcome spawn(std::function<void()> work);

  // Waits until no call is in flight or `limit` has passed; true when idle.
  bool drain(std::chrono::milliseconds limit);

  std::size_t in_flight() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

// The process's workers.
CallWorkers& call_workers();

}  // namespace shell
