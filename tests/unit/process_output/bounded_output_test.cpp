/*
 * Tests process_output::bounded_output. It runs a Command (program, arguments, environment
 * additions) under a time limit and returns either the exit status plus the first kCaptureLimit
 * bytes of standard output and standard error, or an error with a kind and a message. The cases
 * cover truncation and the cut flags, an empty standard input, killing at the deadline, start
 * errors, environment overrides, which descriptors the child inherits, and the child's signal
 * state. Several tests then look at waitpid and /proc to prove that nothing the tool started
 * outlives the call, including background writers that keep the output pipes open.
 */
#include "process_output/bounded_output.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

using namespace process_output;
using namespace std::chrono_literals;

namespace {

// The third member holds the environment additions; it is left empty here, so the child sees the
// inherited environment.
Command shell(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, {}}; }

// No child of this process is left, running or as a zombie.
bool no_children_left() {
  int status = 0;
  // waitpid(-1, WNOHANG) returns 0 while a child still runs and returns a pid while a zombie waits
  // to be reaped. Only -1 with ECHILD means no child exists at all.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Whether the process has stopped running (gone, or a zombie waiting for its
// new parent), waiting up to a few seconds for a kill to take effect.
bool stopped_running(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    // Polls up to 100 times at 50 ms, about five seconds in all.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A stat file that cannot be read means the pid no longer exists.
    if (!std::getline(stat, line)) return true;
    // The name inside the parentheses may itself contain spaces or ')', so the state letter is
    // taken two characters after the last ')'. In "123 (sh) Z ...", ')' is at index 7 and 'Z' at
    // index 9.
    const auto name_end = line.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < line.size() &&
        (line[name_end + 2] == 'Z' || line[name_end + 2] == 'X'))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

pid_t pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A shell that leaves a writer running in the background (its pid in `pid_file`) and then `rest`.
Command shell_with_writer(const std::filesystem::path& pid_file, const std::string& writer,
                          const std::string& rest) {
  // $! is the background subshell's pid. It is written before `rest` runs, so the file holds it
  // even when the call is later killed at the deadline.
  return shell("(" + writer + ") & echo $! > '" + pid_file.string() + "'; " + rest);
}

}  // namespace

TEST(BoundedOutputTest, LargeOutputIsCappedAtTheFirst64KiB) {
  // One MiB is sixteen times the limit, yet the run still succeeds with exit 0 and with its short
  // standard error complete.
  const auto result = bounded_output(shell("yes abcdefg | head -c 1048576; echo tail >&2"), 20s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->standard_output.size(), kCaptureLimit);
  std::string expected;
  while (expected.size() < kCaptureLimit) expected += "abcdefg\n";
  expected.resize(kCaptureLimit);
  EXPECT_EQ(result->standard_output, expected);
  EXPECT_EQ(result->standard_error, "tail\n");
  EXPECT_EQ(result->status.code, 0);
}

// A capture is cut when the tool wrote more than the limit into it, on either
// stream, and only then.
TEST(BoundedOutputTest, ACaptureBeyondTheLimitIsMarkedCut) {
  struct Case {
    std::size_t output_bytes;
    std::size_t error_bytes;
    bool output_cut;
    bool error_cut;
  };
  // The boundary cases: one byte under the limit and exactly at it are not cut; one byte over is
  // cut; both streams far over are both cut.
  const Case cases[] = {
      {0, 0, false, false},
      {kCaptureLimit - 1, kCaptureLimit, false, false},
      {kCaptureLimit + 1, 10, true, false},
      {10, kCaptureLimit + 1, false, true},
      {4 * kCaptureLimit, 4 * kCaptureLimit, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.output_bytes) + " / " + std::to_string(c.error_bytes));
    // `head -c N /dev/zero` writes exactly N zero bytes, so the size of each stream is set on its
    // own.
    const auto result =
        bounded_output(shell("head -c " + std::to_string(c.output_bytes) + " /dev/zero; head -c " +
                             std::to_string(c.error_bytes) + " /dev/zero >&2"),
                       20s);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->standard_output.size(), std::min(c.output_bytes, kCaptureLimit));
    EXPECT_EQ(result->standard_error.size(), std::min(c.error_bytes, kCaptureLimit));
    EXPECT_EQ(result->standard_output_cut, c.output_cut);
    EXPECT_EQ(result->standard_error_cut, c.error_cut);
  }
}

TEST(BoundedOutputTest, StandardInputIsAtEndOfFile) {
  // cat copies standard input until end of file. read then meets end of file at once and returns
  // 1, so the output is only "read=1".
  const auto result = bounded_output(shell("cat; read line; echo \"read=$?\""), 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output, "read=1\n");
}

TEST(BoundedOutputTest, SleeperIsKilledAtTheLimitAndReaped) {
  const auto started = std::chrono::steady_clock::now();
  // sleep 30 would outlast the 300 ms limit by far. The checks require the error to come after the
  // limit but long before the sleep would end.
  const auto result = bounded_output(Command{"/bin/sleep", {"30"}, {}}, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, "timed out");
  EXPECT_EQ(result.error().message, "system command deadline");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 10s);  // killed, not waited for
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedOutputTest, ExitCodeAndCapturesAreReported) {
  const auto result = bounded_output(shell("printf out; printf err >&2; exit 3"), 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status.code, 3);
  EXPECT_EQ(result->status.signal, std::nullopt);
  EXPECT_FALSE(result->status.success());
  EXPECT_EQ(result->standard_output, "out");
  EXPECT_EQ(result->standard_error, "err");
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedOutputTest, SignalEndIsReported) {
  // $$ is the shell itself, so the shell dies of SIGTERM; the status then carries the signal and
  // no exit code.
  const auto result = bounded_output(shell("kill -TERM $$"), 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status.code, std::nullopt);
  EXPECT_EQ(result->status.signal, SIGTERM);
}

TEST(BoundedOutputTest, MissingProgramIsAStartError) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = bounded_output(Command{"/nonexistent/tool", {}, {}}, 5s);
  ASSERT_FALSE(result.has_value());
  // The time check shows that a missing program is reported as soon as the start fails, not at the
  // 5 s limit.
  EXPECT_EQ(result.error().kind, "entity not found");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  char name[] = "/tmp/plumaset-not-executable-XXXXXX";
  const int fd = ::mkstemp(name);  // mode 0600: no execute bit for anyone
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A regular file without any execute bit is refused with its own kind of start error.
  const auto not_executable = bounded_output(Command{name, {}, {}}, 5s);
  ::unlink(name);
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error().kind, "permission denied");
}

TEST(BoundedOutputTest, EnvironmentAdditionsOverrideInheritedValues) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  const auto result =
      bounded_output(Command{"/bin/sh", {"-c", "echo \"$LC_ALL|$HOME\""}, {{"LC_ALL", "C"}}}, 20s);
  ::unsetenv("LC_ALL");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output,
            "C|" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "\n");
}

TEST(BoundedOutputTest, OnlyTheStandardDescriptorsAreInherited) {
  // dup returns a descriptor without FD_CLOEXEC. The listing below shows it still does not reach
  // the child.
  const int leaked = ::dup(STDOUT_FILENO);  // no close-on-exec
  const auto result = bounded_output(shell("ls /proc/self/fd | sort -n | tr '\\n' ' '"), 20s);
  ::close(leaked);
  ASSERT_TRUE(result.has_value());
  // 0-2 and the descriptor ls opens to read the directory.
  EXPECT_EQ(result->standard_output, "0 1 2 3 ");
}

// What a tool leaves running in the background ends with the call: when the
// tool itself ends, and when the time limit passes.
TEST(BoundedOutputTest, BackgroundWritersDoNotOutliveTheCall) {
  support::TempDir tmp;
  // An endless writer that outlives the shell unless the call ends it.
  const std::string writer = "while :; do echo tick; sleep 0.05; done";

  // The shell exits at once and leaves the writer holding the output pipe; the call must still
  // return, and the writer must stop.
  const auto finished = bounded_output(shell_with_writer(tmp / "finished", writer, "exit 0"), 20s);
  ASSERT_TRUE(finished.has_value()) << finished.error().message;
  EXPECT_EQ(finished->status.code, 0);
  const pid_t left_at_exit = pid_in(tmp / "finished");
  ASSERT_GT(left_at_exit, 0);
  EXPECT_TRUE(stopped_running(left_at_exit));

  // Here the shell sleeps past the 1 s limit, so the writer has to end together with the timed-out
  // shell.
  const auto timed_out = bounded_output(shell_with_writer(tmp / "timed-out", writer, "sleep 30"), 1s);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, "timed out");
  const pid_t left_at_limit = pid_in(tmp / "timed-out");
  ASSERT_GT(left_at_limit, 0);
  EXPECT_TRUE(stopped_running(left_at_limit));
  EXPECT_TRUE(no_children_left());
}

// A capture that grows without end stops the run as a failure, long before
// the time limit, whether the tool or something it started is writing.
TEST(BoundedOutputTest, EndlessOutputEndsTheRunAsAFailure) {
  support::TempDir tmp;
  // Every pairing is tried: the shell either waits for the writer or sleeps, and `yes` floods
  // either standard output or standard error. Each run must fail with the output-limit error in
  // under 30 s, while its time limit is 60 s.
  for (const char* rest : {"wait", "sleep 60"}) {
    for (const char* writer : {"yes", "yes >&2"}) {
      const auto started = std::chrono::steady_clock::now();
      const auto result = bounded_output(shell_with_writer(tmp / "writer", writer, rest), 60s);
      ASSERT_FALSE(result.has_value()) << writer << "; " << rest;
      EXPECT_EQ(result.error().kind, "file too large");
      EXPECT_EQ(result.error().message, "system command output limit");
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
      EXPECT_TRUE(stopped_running(pid_in(tmp / "writer")));
    }
  }
  EXPECT_TRUE(no_children_left());
}

// The tool starts in a process group of its own, with default signal actions
// and nothing blocked, whatever the calling thread blocks or ignores.
TEST(BoundedOutputTest, ToolStartsInItsOwnGroupWithDefaultSignals) {
  // Blocks SIGUSR1 and SIGTERM in this thread and ignores SIGUSR2 and SIGINT process-wide. A mask
  // and ignored actions that were inherited would show up in the tool's status.
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore {};
  struct sigaction previous_usr2 {};
  struct sigaction previous_int {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &previous_usr2);
  ::sigaction(SIGINT, &ignore, &previous_int);

  // grep prints the SigBlk and SigIgn lines of its own /proc status. SigBlk comes first in that
  // file, so the blocked line is read before the ignored one.
  const auto masks =
      bounded_output(Command{"/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {}}, 20s);
  // read splits the shell's /proc/self/stat into pid, name, state, parent and group. cut runs as a
  // child of the shell, so the fifth field it prints is that child's group.
  const auto group = bounded_output(shell("read -r pid name state parent group rest < /proc/self/stat; "
                                          "echo \"$pid $group $(cut -d' ' -f5 /proc/self/stat)\""),
                                    20s);
  // SIGINT must be back at its default action, so the shell dies of it before it reaches exit 0.
  const auto interrupted = bounded_output(shell("kill -INT $$; exit 0"), 20s);

  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  ASSERT_TRUE(masks.has_value());
  // The classic signals 1 to 31 (the C library keeps a few real-time ones for itself).
  std::istringstream lines(masks->standard_output);
  std::string blocked_line;
  std::string ignored_line;
  ASSERT_TRUE(std::getline(lines, blocked_line) && std::getline(lines, ignored_line))
      << masks->standard_output;
  const auto classic = [](const std::string& line) {
    // The mask is hex after a tab. 0x7fffffff keeps bits 0 to 30, which are signals 1 to 31.
    return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffULL;
  };
  EXPECT_EQ(classic(blocked_line), 0u) << blocked_line;
  EXPECT_EQ(classic(ignored_line), 0u) << ignored_line;
  ASSERT_TRUE(group.has_value());
  std::istringstream fields(group->standard_output);
  pid_t shell_pid = 0;
  pid_t shell_group = 0;
  pid_t child_group = 0;
  fields >> shell_pid >> shell_group >> child_group;
  EXPECT_GT(shell_pid, 0);
  EXPECT_EQ(shell_group, shell_pid) << "the tool leads its own group";
  EXPECT_EQ(child_group, shell_pid) << "what it starts stays in that group";
  // The tool's group differs from the test's own group, so a kill sent to that group cannot reach
  // the test process.
  EXPECT_NE(shell_group, ::getpgrp());
  ASSERT_TRUE(interrupted.has_value());
  EXPECT_EQ(interrupted->status.signal, SIGINT);
}
