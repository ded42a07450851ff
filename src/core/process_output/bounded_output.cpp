#include "process_output/bounded_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "util/error_kind.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace process_output {

namespace {

using Clock = std::chrono::steady_clock;

RunError os_error(int error_number) {
  return RunError{std::string(util::error_kind_word(error_number)), std::strerror(error_number)};
}

// An anonymous file in the system's temporary directory, unlinked from the
// start where the file system allows it.
std::expected<util::UniqueFd, RunError> anonymous_file() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  util::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(os_error(errno));
  std::string name = (dir / "plumaset-capture-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(errno));
  ::unlink(name.c_str());
  return fd;
}

// The child's environment: ours, with the command's variables set on top.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view item(*entry);
    bool overridden = false;
    for (const auto& [name, value] : command.environment)
      overridden =
          overridden || (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=');
    if (!overridden) env.emplace_back(item);
  }
  for (const auto& [name, value] : command.environment) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// The tool leads a process group of its own, so that everything it starts can
// be ended with it, and starts with every signal at its default action and
// none blocked, whatever this process (or the thread that runs it) ignores or
// blocks.
int prepare_attributes(SpawnAttributes& attributes) {
  if (!attributes.ok()) return ENOMEM;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = ::posix_spawnattr_setpgroup(attributes.get(), 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return rc;
}

// Whether a capture file has grown past what any tool of ours writes.
bool overgrown(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kCaptureFileBound;
}

// Ends the tool's whole group and reaps the tool. The tool is not reaped
// before the group is killed, so its id cannot have passed to another group.
int end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);  // a failure (the group already empty) is fine
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return wait_status;
}

ExitStatus exit_status(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) status.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

}  // namespace

namespace bounded_output_detail {

std::expected<std::string, RunError> read_capture(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(os_error(errno));
  std::string bytes(kCaptureLimit, '\0');
  std::size_t filled = 0;
  while (filled < kCaptureLimit) {
    const ssize_t n = ::read(fd, bytes.data() + filled, kCaptureLimit - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<bool, RunError> capture_cut(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error(errno));
  return static_cast<std::uint64_t>(info.st_size) > kCaptureLimit;
}

}  // namespace bounded_output_detail

std::expected<Output, RunError> bounded_output(const Command& command, std::chrono::milliseconds time_limit) {
  auto out = anonymous_file();
  if (!out) return std::unexpected(out.error());
  auto err = anonymous_file();
  if (!err) return std::unexpected(err.error());

  FileActions actions;
  if (!actions.ok()) return std::unexpected(os_error(ENOMEM));
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->get(), STDERR_FILENO);
  // The tool gets its three standard descriptors and nothing else of ours.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return std::unexpected(os_error(rc));

  std::vector<std::string> argv_strings;
  argv_strings.push_back(command.program.string());
  argv_strings.insert(argv_strings.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> env_strings = child_environment(command);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  SpawnAttributes attributes;
  rc = prepare_attributes(attributes);
  if (rc != 0) return std::unexpected(os_error(rc));

  pid_t pid = -1;
  rc =
      ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));

  const auto deadline = Clock::now() + time_limit;
  for (;;) {
    // Asked without reaping: the tool stays a zombie, and its id stays its
    // group's, until end_group has killed whatever it left running.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      // No longer ours to wait for (reaped elsewhere): its id may be
      // another's by now, so nothing is killed.
      return std::unexpected(os_error(errno));
    }
    if (info.si_pid == pid) {
      const int wait_status = end_group(pid);
      auto standard_output = bounded_output_detail::read_capture(out->get());
      if (!standard_output) return std::unexpected(standard_output.error());
      auto standard_error = bounded_output_detail::read_capture(err->get());
      if (!standard_error) return std::unexpected(standard_error.error());
      // Sized after the read: anything written meanwhile counts as cut too.
      const auto output_cut = bounded_output_detail::capture_cut(out->get());
      if (!output_cut) return std::unexpected(output_cut.error());
      const auto error_cut = bounded_output_detail::capture_cut(err->get());
      if (!error_cut) return std::unexpected(error_cut.error());
      return Output{std::move(*standard_output), std::move(*standard_error), exit_status(wait_status),
                    *output_cut, *error_cut};
    }
    if (overgrown(out->get()) || overgrown(err->get())) {
      end_group(pid);
      return std::unexpected(RunError{kOutputBoundKind, kOutputBoundMessage});
    }
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    end_group(pid);
    return std::unexpected(RunError{kTimedOutKind, kDeadlineMessage});
  }
}

}  // namespace process_output
