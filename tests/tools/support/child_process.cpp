/*
 * Runs a program with standard input on /dev/null and standard output and error on two pipes. It
 * reads both pipes through poll until both reach end of file or the deadline passes, then reaps
 * the child. The child's environment is this process's environment minus the names in set and
 * unset, plus every set pair. On timeout the child is killed and reaped, then an exception is
 * thrown.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace support {

namespace {

std::vector<std::string> environment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view item(*e);
    // The name is the text before the first '='; an entry with no '=' is taken whole as its name.
    const std::string name(item.substr(0, item.find('=')));
    // Names being set are dropped here too, so each appears once, with its new value.
    bool drop = options.set.contains(name);
    for (const auto& u : options.unset) drop = drop || u == name;
    if (!drop) env.emplace_back(item);
  }
  for (const auto& [name, value] : options.set) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into `strings`, which must stay alive and unresized while they are used; the
// trailing null ends the list as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Every end gets close-on-exec; dup2 onto 1 and 2 clears that flag on the copies, so the child
  // keeps only those two.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_strings = environment(options);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // posix_spawn returns the error number itself rather than setting errno.
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  bool timed_out = false;
  while (open_count > 0) {
    // The time left is recomputed on each pass: with a 30 s timeout and 12 s gone, poll waits at
    // most 18000 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // A failed poll, e.g. one cut short by a signal, just loops; the deadline check above still
    // ends the loop.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error closes that stream; a fd of -1 makes poll ignore the entry.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.standard_output : result.standard_error).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // The kill comes before waitpid so a hung child cannot block the reap; the throw waits until the
  // child is reaped.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw std::runtime_error("child timed out: " + program.string());
  // exit_code stays empty when a signal ended the child.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace support
