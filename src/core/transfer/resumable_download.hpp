#pragma once
// The resumable download loop under the installer transfer and the self-update download: when an
// attempt starts, what it does with a reply, when the next one follows and after which wait, and
// when the download ends. Where the bytes go, which replies fit and what the user reads stay with
// the caller.
//
// Before each attempt the cancel flag and the deadline are looked at. One attempt:
//   request    the caller's request, plus "Range: bytes=<offset>-" once bytes are held and
//              "If-Range: <validator>" when the caller resumes with a validator and one is known;
//              it may run only until the deadline, so a reply that trickles in cannot outlive it
//   no reply   a cancel ends the download, so does the deadline; else one more failure
//   502/3/4    one more failure
//   any other  the caller's judge refuses it with its message, or asks for a renewal (the reply is
//              hung up, the caller renews, the next attempt follows at once, no failure counted),
//              or accepts it, as the continuation at the offset or as a restart from the first
//              byte (the offset goes back to 0; the validator becomes the reply's)
//   body       piece by piece to the caller's sink, the cancel flag looked at before the first
//              read and after every piece; a failed read ends the body
//   after it   complete by the caller's measure: done; else the deadline ends the download; a body
//              that brought bytes clears the failure count and is followed by the resume pause, one
//              that brought none is one more failure
// One more failure waits the back-off list's next entry; the failure after the last entry ends
// the download with the caller's message for that failure.
//
// The caller supplies the client, its request, judge, sink and completion test, the deadline and
// clock, the back-off list and resume pause, its messages, its cancellable wait (each download's
// own sleep_interruptible) and the two points on which the downloads differ: whether a reply is
// hung up before a wait, and what makes a failed body read a cancel.
//
//   transfer::ResumableDownload plan;
//   plan.request = [&] { return request_for(grant); };
//   plan.judge = [&](const net::Response& reply, std::uint64_t offset) { ... };
//   plan.take = [&](std::string_view piece, std::uint64_t offset) { return write(piece); };
//   plan.complete = [&](std::uint64_t offset, bool) { return offset == size; };
//   ...
//   TRYV(transfer::download_resumable(client, plan));
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "util/result.hpp"

namespace transfer {

using Millis = std::chrono::milliseconds;

// The judge's answer on a reply it does not refuse.
enum class Verdict {
  resume,   // the body continues the bytes held
  restart,  // the body is the file from its first byte; the bytes held are dropped
  renew,    // hang up, renew the caller's authorization and ask again at once
};

// What makes a failed body read a cancel rather than a broken body.
enum class CancelledRead {
  by_failure,  // the read's own failure says cancelled
  by_flag,     // the cancel flag is set when the read has failed
};

struct DownloadMessages {
  std::string_view timed_out;    // the deadline passed
  std::string_view no_response;  // too many failures, the last without a reply
  std::string_view interrupted;  // too many failures, the last a 502/503/504 or a body without bytes
};

struct ResumableDownload {
  using Clock = std::chrono::steady_clock;

  // The next attempt's request, without Range and If-Range.
  std::function<net::Request()> request;
  // A reply that is not 502/503/504, at `offset`: its verdict, or the message that ends the download.
  std::function<Result<Verdict>(const net::Response& reply, std::uint64_t offset)> judge;
  // After a renew verdict, the reply hung up: the message that ends the download, or go on.
  std::function<Outcome()> renew;
  // One piece of the body, which starts at `offset`: the message that ends the download, or go on.
  std::function<Outcome(std::string_view piece, std::uint64_t offset)> take;
  // Whether `offset` bytes make the whole file, the last body having ended by its end (not by a
  // failed read) or not.
  std::function<bool(std::uint64_t offset, bool body_ended)> complete;

  // Shared, so that a wait on a worker thread may outlive a caller that unwinds.
  std::shared_ptr<const std::atomic<bool>> cancel;
  Clock::time_point deadline;
  std::function<Clock::time_point()> now;  // none: steady_clock
  // The wait after the n-th failure in a row; the list's length is the number of retries.
  std::vector<Millis> back_off;
  // The wait before resuming after a body that brought bytes but did not finish the file.
  Millis resume_pause{};
  // The cancellable wait of every pause; required.
  std::function<Outcome(Millis)> wait;
  DownloadMessages messages;

  // The reply header whose value the download resumes with in If-Range; none: no If-Range.
  std::optional<std::string> validator_header;
  bool hang_up_before_waiting = false;
  CancelledRead cancelled_read = CancelledRead::by_failure;
};

// Runs attempts until the caller's completion test holds; one message otherwise, kCancelled
// ("下载已取消") for a cancel.
Outcome download_resumable(const net::Client& client, const ResumableDownload& download);

}  // namespace transfer
