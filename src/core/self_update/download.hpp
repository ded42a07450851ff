#pragma once
// The resumable download of an update package into memory.
//
// One call fetches the package at `url` with an HTTPS client of its own and
// keeps it in a buffer capped at policy::kPackageLimit; the tool never writes
// it to a file. It runs on the resumable download (transfer/resumable_download.hpp):
// a response that ends early is resumed with a Range request guarded by the
// server's entity tag (If-Range); every response is judged by
// policy::validate_update_response; transport failures and 502/503/504 are
// retried after the waits of DownloadTiming::back_off, and the failure after
// the last of them ends the download, so does a third time the server answers
// a resumed request with the whole package; no attempt starts once the
// deadline has passed, and each request may run only until then, so a reply
// that trickles in ends the download with the time-out message too. The
// connection stays open during a wait. The buffer takes the package's length
// at once when a response declares it and otherwise doubles, never past the
// cap.
// Progress goes out as "downloading" events at most every event_spacing, and
// always for the piece that completes a package of known length. The cancel
// flag is looked at before each request, around each body piece and
// throughout every wait.
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "run_state/update_cancel.hpp"
#include "self_update/update_progress.hpp"
#include "util/result.hpp"

namespace self_update::live {

using Millis = std::chrono::milliseconds;

// The waits and limits of a download. The defaults are the product's; tests
// shorten them.
struct DownloadTiming {
  // The wait after the n-th consecutive failure; the list's length is the
  // number of retries.
  std::array<Millis, 5> back_off{Millis(1000), Millis(2000), Millis(4000), Millis(8000), Millis(10000)};
  // Before resuming after a response that added bytes but did not finish.
  Millis resume_pause{250};
  // No attempt starts this long after the client was built.
  Millis deadline{600'000};
  // Least time between two "downloading" events.
  Millis event_spacing{125};
  // The cancellable wait; sleep_interruptible unless a test replaces it.
  std::function<Outcome(const run_state::UpdateCancel&, Millis)> wait;
  // The monotonic clock; steady_clock unless a test replaces it.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// What the download's HTTPS client trusts: the PEM trust anchors.
struct DownloadClientSettings {
  std::string trust_anchors_pem;
};

// The whole package, or one ready-to-show message.
Result<std::string> download_resumable(const DownloadClientSettings& client, std::string_view url,
                                       const run_state::UpdateCancel& cancel, const ProgressSink& progress,
                                       const DownloadTiming& timing = {});

// Waits `duration` on a worker thread in slices of at most 100 ms; a cancel
// seen, also after the last slice, gives "下载已取消", a worker that ends
// abnormally "更新等待异常中断".
Outcome sleep_interruptible(const run_state::UpdateCancel& cancel, Millis duration);

}  // namespace self_update::live
