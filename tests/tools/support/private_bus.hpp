#pragma once
// A private D-Bus session bus for one test process: its own dbus-daemon with
// no service activation, so nothing gets started on it behind a test's back.
// Also starts programs against it (the keyring daemon, stand-in services).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace support {

class PrivateBus {
 public:
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  const std::string& address() const { return address_; }
  // The address without the bus's GUID: the same across restart(), as a
  // session's address stays the same when its bus restarts.
  std::string lasting_address() const;
  const TempDir& dir() const { return dir_; }

  // Whether `name` has an owner on the bus now.
  bool name_owned(const std::string& name) const;
  // Waits until `name` has an owner; false when it has none after `seconds`.
  bool wait_for_name(const std::string& name, int seconds = 20) const;

  // Ends the bus, which closes every connection to it, and starts a new one
  // at the same socket. Its address changes (a new GUID).
  void restart();

 private:
  void launch();

  TempDir dir_{"plumaset-bus-"};
  pid_t pid_ = -1;
  std::string address_;
};

// Starts `argv` with exactly `env`; stdin from `stdin_fd` (or /dev/null),
// stdout into `stdout_fd` and stderr into `stderr_fd` (or /dev/null). The
// child is ended with this process, even when a test crashes.
pid_t spawn_quiet(std::vector<std::string> argv, std::vector<std::string> env, int stdin_fd = -1,
                  int stdout_fd = -1, int stderr_fd = -1);
// Ends a child of spawn_quiet with SIGTERM and reaps it; nothing for pid <= 0.
void stop_child(pid_t pid);

}  // namespace support
