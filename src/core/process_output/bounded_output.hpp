#pragma once
// The bounded runner: every system tool the program starts runs through
// `bounded_output`. The tool gets no input (/dev/null), writes into two
// already-unlinked temporary files (never pipes, so much output can never
// block it), and is polled every 100 ms; when the time limit passes it is
// killed and reaped. Only the first 65,536 bytes of each capture are read
// back; a capture the tool wrote more into is marked as cut. The caller
// blocks for at most the limit plus one polling interval and the time to kill
// and reap, so callers run it on worker threads.
//
// Nothing the tool starts outlives the call: the tool leads a process group of
// its own (default signal actions, nothing blocked), and the whole group is
// killed when the tool ends, at the time limit, and when a capture file grows
// past kCaptureFileBound (a failed run: the tool or something it left behind
// is writing without end).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process_output {

inline constexpr std::size_t kCaptureLimit = 65536;
inline constexpr std::chrono::milliseconds kPollInterval{100};
// A capture file larger than this ends the run: far more than any tool of
// ours writes, and far less than a full disk.
inline constexpr std::uint64_t kCaptureFileBound = 16 * kCaptureLimit;

// A fully prepared command. `program` is run as given (no PATH search); the
// child inherits this process's environment with `environment` set on top
// (for example LC_ALL=C).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

// How the process ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }
};

// A finished run. Callers decide whether the status counts as success, and
// whether a cut capture (the tool wrote more than kCaptureLimit bytes to the
// stream, so what it wrote last is missing) can still be read.
struct Output {
  std::string standard_output;  // at most kCaptureLimit bytes
  std::string standard_error;   // at most kCaptureLimit bytes
  ExitStatus status;
  bool standard_output_cut = false;
  bool standard_error_cut = false;
};

// A system I/O error: its kind in words ("entity not found", "timed out" …)
// and a message. Callers show their own message instead.
struct RunError {
  std::string kind;
  std::string message;
};

inline constexpr const char* kTimedOutKind = "timed out";
inline constexpr const char* kDeadlineMessage = "system command deadline";
inline constexpr const char* kOutputBoundKind = "file too large";
inline constexpr const char* kOutputBoundMessage = "system command output limit";

std::expected<Output, RunError> bounded_output(const Command& command, std::chrono::milliseconds time_limit);

namespace bounded_output_detail {
// The first kCaptureLimit bytes of a capture file, read from its start.
std::expected<std::string, RunError> read_capture(int fd);
// Whether a capture file holds more than kCaptureLimit bytes.
std::expected<bool, RunError> capture_cut(int fd);
}  // namespace bounded_output_detail

}  // namespace process_output
