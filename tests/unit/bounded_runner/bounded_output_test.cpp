/*
 * Runs real programs through bounded_output and checks each part of its result. The tests cover
 * capped captures, standard input at end of file, exit code or signal, and start errors. They also
 * cover environment additions, descriptor inheritance, and killing and reaping at the deadline.
 * Commands run /bin/sh or other system tools directly, and no_children_left confirms that no child
 * process is left behind.
 */
#include "process/bounded_output.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace process_output;
using namespace std::chrono_literals;

namespace {

Command shell(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, {}}; }

// No child of this process is left, running or as a zombie.
bool no_children_left() {
  int status = 0;
  // waitpid with -1 and WNOHANG fails with ECHILD only when there is no child at all; a running
  // child gives 0 and a zombie gives its pid.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(BoundedOutputTest, LargeOutputIsCappedAtTheFirst64KiB) {
  const auto result = bounded_output(shell("yes abcdefg | head -c 1048576; echo tail >&2"), 20s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->standard_output.size(), kCaptureLimit);
  // The expected text is eight-byte lines repeated, then cut to the limit, as head -c leaves them.
  std::string expected;
  while (expected.size() < kCaptureLimit) expected += "abcdefg\n";
  expected.resize(kCaptureLimit);
  EXPECT_EQ(result->standard_output, expected);
  // Standard error is still captured after standard output has passed the limit.
  EXPECT_EQ(result->standard_error, "tail\n");
  EXPECT_EQ(result->status.code, 0);
}

TEST(BoundedOutputTest, StandardInputIsAtEndOfFile) {
  // cat ends at once, and read fails with status 1, only if standard input is already at end of
  // file; otherwise the call would run until its 20 s limit.
  const auto result = bounded_output(shell("cat; read line; echo \"read=$?\""), 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output, "read=1\n");
}

TEST(BoundedOutputTest, SleeperIsKilledAtTheLimitAndReaped) {
  const auto started = std::chrono::steady_clock::now();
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
  // The shell kills itself, so there is no exit code, only the signal.
  const auto result = bounded_output(shell("kill -TERM $$"), 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status.code, std::nullopt);
  EXPECT_EQ(result->status.signal, SIGTERM);
}

TEST(BoundedOutputTest, MissingProgramIsAStartError) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = bounded_output(Command{"/nonexistent/tool", {}, {}}, 5s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, "entity not found");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  char name[] = "/tmp/plumaset-not-executable-XXXXXX";
  const int fd = ::mkstemp(name);  // mode 0600: no execute bit for anyone
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The file exists but has no execute bit, so starting it fails with a different kind than the
  // missing path above.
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
  // getenv may return null, so an unset HOME is expected as an empty string.
  EXPECT_EQ(result->standard_output,
            "C|" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "\n");
}

TEST(BoundedOutputTest, OnlyTheStandardDescriptorsAreInherited) {
  // dup gives the lowest free descriptor, 3 or above, with close-on-exec off, so a child would see
  // it unless the runner closes it.
  const int leaked = ::dup(STDOUT_FILENO);  // no close-on-exec
  const auto result = bounded_output(shell("ls /proc/self/fd | sort -n | tr '\\n' ' '"), 20s);
  ::close(leaked);
  ASSERT_TRUE(result.has_value());
  // 0-2 and the descriptor ls opens to read the directory.
  EXPECT_EQ(result->standard_output, "0 1 2 3 ");
}
