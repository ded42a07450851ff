#pragma once
// bridge-harness as a live process, for calls that overlap: the test writes
// call lines while earlier calls still run and reads reply lines as they
// come. Standard error goes to a file, read at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace bridge_harness_test {

class HarnessSession {
 public:
  explicit HarnessSession(const std::vector<std::string>& options) : dir_("plumaset-harness-session-") {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string errors = (dir_ / "stderr").string();
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_strings{PLUMASET_BRIDGE_HARNESS};
    argv_strings.insert(argv_strings.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, PLUMASET_BRIDGE_HARNESS, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    input_ = in_pipe[1];
    output_ = out_pipe[0];
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  HarnessSession(const HarnessSession&) = delete;
  HarnessSession& operator=(const HarnessSession&) = delete;
  ~HarnessSession() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // Writes one call line.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("harness input closed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next reply line, parsed; none when none came within `limit` or the output ended.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        lines_.push_back(line);
        return nlohmann::json::parse(line);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[8192];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends a call and waits for the reply that carries `id` (other replies
  // that come first are kept for `take`).
  nlohmann::json call(const nlohmann::json& id, std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    send(nlohmann::json{{"id", id}, {"cmd", name}, {"args", args}}.dump());
    return reply_for(id);
  }

  // The reply carrying `id`, waiting for it when it has not come yet.
  nlohmann::json reply_for(const nlohmann::json& id,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)["id"] == id) {
        nlohmann::json found = *it;
        pending_.erase(it);
        return found;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto reply = next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!reply) break;
      if (reply->contains("id") && (*reply)["id"] == id) return *reply;
      pending_.push_back(*reply);
    }
    throw std::runtime_error("no reply for id " + id.dump() + "; stderr: " + standard_error());
  }

  // Ends the input and waits for the harness to exit; its exit code.
  std::optional<int> finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    ::close(input_);
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto reply = next(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
      pending_.push_back(*reply);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
      exit_code_ = WEXITSTATUS(status);
    else
      exit_code_ = -1;
    return exit_code_;
  }

  // Replies read but not yet taken by `reply_for`, in arrival order.
  std::vector<nlohmann::json>& pending() { return pending_; }
  // Every reply line read so far, as written.
  const std::vector<std::string>& lines() const { return lines_; }

  std::string standard_error() const {
    std::ifstream in(dir_ / "stderr");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  support::TempDir dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::vector<nlohmann::json> pending_;
  std::optional<int> exit_code_;
};

}  // namespace bridge_harness_test
