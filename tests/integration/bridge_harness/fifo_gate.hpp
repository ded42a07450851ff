#pragma once
// A gate another process waits at: a named pipe in a folder of its own. The
// waiting side opens it for reading and reads one byte (bridge-harness's
// --cancel-gate); `open` puts that byte in the pipe. The test keeps its end
// open until the gate is destroyed, so that the byte stays there for a
// waiter that comes later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace bridge_harness_test {

class FifoGate {
 public:
  FifoGate() : dir_("plumaset-gate-") {
    if (::mkfifo(path().c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path().string());
  }

  std::filesystem::path path() const { return dir_ / "gate"; }

  // Lets the waiter go on, now or when it comes. Linux opens a pipe for
  // reading and writing without waiting for the other side.
  void open() {
    if (end_) return;
    end_.reset(::open(path().c_str(), O_RDWR | O_CLOEXEC));
    const char byte = 1;
    if (!end_ || ::write(end_.get(), &byte, 1) != 1) throw std::runtime_error("cannot open the gate");
  }

 private:
  support::TempDir dir_;
  util::UniqueFd end_;
};

}  // namespace bridge_harness_test
