/*
 * Downloads an update package into memory by handing a plan of callbacks to
 * transfer::download_resumable, which drives the requests, waits, retries and resumes. Download
 * keeps the bytes received so far, the package length once a response tells it, and the number of
 * restarts. For each response, judge decides whether it continues the held bytes or starts over.
 * take appends each body piece within the size cap and the known length, and complete accepts a
 * body only when it ended holding every expected byte. download_resumable builds a dedicated HTTPS
 * client with fixed time-outs and returns the buffer or a ready-to-show message.
 */
#include "self_update/download.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "net/http_client.hpp"
#include "self_update/policy.hpp"
#include "transfer/resumable_download.hpp"
#include "transfer/sleep_interruptible.hpp"

namespace self_update::live {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kClientMessage = "无法建立安全更新连接";
constexpr std::string_view kDeadlineMessage = "下载桌面工具更新超时，请稍后重试";
constexpr std::string_view kNetworkMessage = "无法下载桌面工具更新包，请检查网络或代理设置后重试";
constexpr std::string_view kRetryLaterMessage = "无法下载桌面工具更新包，请稍后重试";
constexpr std::string_view kResetsMessage = "更新包下载多次重置，请稍后重试";
constexpr std::string_view kLengthMismatchMessage = "更新包长度与清单响应不一致";
constexpr std::string_view kWaitBrokenMessage = "更新等待异常中断";

// restarts_ is incremented before this limit is compared, so the first and second restarts pass (1
// > 2 and 2 > 2 are false) and the third gives 3 > 2, which ends the download.
constexpr unsigned kRestartLimit = 2;  // the 3rd restart ends it
constexpr Millis kConnectTimeout{10'000};
constexpr Millis kReadTimeout{30'000};

// Room for `length` bytes in the package buffer, whose capacity never passes the size cap: the
// expected total at once when it is known, else twice the capacity, bounded by the cap.
// std::string's own growth (reserve() included) may double a capacity past any cap, so a larger
// buffer is made afresh and the bytes moved over.
void make_room(std::string& held, std::uint64_t length, std::optional<std::uint64_t> expected_total) {
  if (length <= held.capacity()) return;
  const std::uint64_t target =
      expected_total ? std::min(*expected_total, policy::kPackageLimit)
                     : std::min<std::uint64_t>(policy::kPackageLimit, 2 * std::uint64_t{held.capacity()});
  std::string grown;
  // take refuses any length above policy::kPackageLimit before calling this, and target is also
  // bounded by it, so the reservation never passes the cap. The max covers a piece that more than
  // doubles the buffer: a capacity of 15 with a length of 100 reserves 100.
  grown.reserve(static_cast<std::size_t>(std::max(target, length)));
  grown.append(held);
  // The held bytes are copied into the larger buffer first and then swapped in, so the old buffer
  // is released when `grown` goes out of scope.
  held.swap(grown);
}

class Download {
 public:
  Download(net::Client client, std::string_view url, const run_state::UpdateCancel& cancel,
           const ProgressSink& progress, const DownloadTiming& timing)
      : client_(std::move(client)), url_(url), cancel_(cancel), progress_(progress), timing_(timing) {
    // The deadline starts when the Download is built, right after its client, and uses the same
    // clock as now(). A test clock therefore moves both the deadline and the event spacing.
    deadline_ = now() + timing_.deadline;
    last_event_ = now();
  }

  Result<std::string> run() {
    // An opening event with zero bytes and no total goes out before any request is made.
    send_event(0);
    TRYV(transfer::download_resumable(client_, plan()));
    // The buffer is moved out, so one Download yields one package.
    return std::move(held_);
  }

 private:
  Clock::time_point now() const { return timing_.now ? timing_.now() : Clock::now(); }

  void send_event(std::uint64_t downloaded) {
    // expected_total_ may still be empty here, and the event then carries no total.
    if (progress_) progress_(UpdateProgress{kDownloadingPhase, downloaded, expected_total_});
    // The spacing timer restarts even when no sink is set.
    last_event_ = now();
  }

  // A response that fits the bytes held: a restart drops them (the third time ends the download),
  // and the package length is learnt from the first response that tells it.
  Result<transfer::Verdict> judge(const net::Response& response, std::uint64_t offset) {
    const std::optional<std::string_view> content_range =
        net::printable_header(response.headers(), "Content-Range");
    const policy::ResponseVerdict verdict =
        TRY(policy::validate_update_response(response.status(), offset, expected_total_, content_range,
                                             response.content_length(), policy::kPackageLimit));
    // A restart means this body begins the package again. The held bytes are dropped, and the
    // total becomes whatever this response declares, which may be none.
    if (verdict.restart) {
      if (++restarts_ > kRestartLimit) return fail(std::string(kResetsMessage));
      held_.clear();
      expected_total_ = verdict.expected_total;
      return transfer::Verdict::restart;
    }
    // On a resume, the first known total is kept, and later responses never replace it.
    if (!expected_total_) expected_total_ = verdict.expected_total;
    return transfer::Verdict::resume;
  }

  Outcome take(std::string_view piece) {
    const std::uint64_t length = held_.size() + piece.size();
    // The cap is checked before the known length. For example, with a total of 1000, 900 bytes
    // held and a 200-byte piece, 1100 exceeds the total and fails with the mismatch message.
    if (length > policy::kPackageLimit) return fail(std::string(policy::kTooLongMessage));
    if (expected_total_ && length > *expected_total_) return fail(std::string(kLengthMismatchMessage));
    make_room(held_, length, expected_total_);
    held_ += piece;
    // An event goes out when event_spacing has passed since the last one, or when this piece makes
    // the held length equal the known total. The final event is therefore never skipped.
    if (now() - last_event_ >= timing_.event_spacing || (expected_total_ && *expected_total_ == length))
      send_event(length);
    return {};
  }

  transfer::ResumableDownload plan() {
    transfer::ResumableDownload plan;
    // The callbacks capture `this`, so the plan is only valid while the Download lives; run uses
    // it within its own call.
    plan.request = [this] {
      net::Request request;
      request.url = url_;
      // Identity encoding keeps the received bytes equal to the package bytes, so the held length
      // can serve as the resume offset.
      request.headers = {{"Accept", "application/octet-stream"}, {"Accept-Encoding", "identity"}};
      return request;
    };
    plan.judge = [this](const net::Response& response, std::uint64_t offset) {
      return judge(response, offset);
    };
    plan.take = [this](std::string_view piece, std::uint64_t) { return take(piece); };
    plan.complete = [this](std::uint64_t, bool body_ended) {
      // An empty body never counts as complete. When the total is unknown, a body that ended with
      // at least one byte is accepted.
      return body_ended && !held_.empty() && (!expected_total_ || held_.size() == *expected_total_);
    };
    plan.cancel = cancel_.flag();
    plan.deadline = deadline_;
    plan.now = timing_.now;
    plan.back_off.assign(timing_.back_off.begin(), timing_.back_off.end());
    plan.resume_pause = timing_.resume_pause;
    plan.wait = [this](Millis duration) {
      // The test's wait is used when one is set, else sleep_interruptible. Both watch the same
      // cancel object.
      return timing_.wait ? timing_.wait(cancel_, duration) : sleep_interruptible(cancel_, duration);
    };
    plan.messages = {
        .timed_out = kDeadlineMessage, .no_response = kNetworkMessage, .interrupted = kRetryLaterMessage};
    plan.validator_header = "ETag";
    // The connection stays open while the plan waits between attempts.
    plan.hang_up_before_waiting = false;
    // A read cut short by the cancel flag is a cancel, not a broken transfer.
    plan.cancelled_read = transfer::CancelledRead::by_flag;
    return plan;
  }

  net::Client client_;
  std::string url_;
  // The cancel object, sink and timing are held by reference, so the caller's objects must outlive
  // run. download_resumable's parameters do.
  const run_state::UpdateCancel& cancel_;
  const ProgressSink& progress_;
  const DownloadTiming& timing_;

  std::string held_;
  std::optional<std::uint64_t> expected_total_;
  unsigned restarts_ = 0;
  Clock::time_point deadline_;
  Clock::time_point last_event_;
};

}  // namespace

Result<std::string> download_resumable(const DownloadClientSettings& client_settings, std::string_view url,
                                       const run_state::UpdateCancel& cancel, const ProgressSink& progress,
                                       const DownloadTiming& timing) {
  net::Settings settings;
  settings.trust_anchors_pem = client_settings.trust_anchors_pem;
  settings.connect_timeout = kConnectTimeout;
  settings.read_timeout = kReadTimeout;
  // Idle connections are kept alive for 30 seconds.
  settings.keepalive = std::chrono::seconds(30);
  std::expected<net::Client, net::Error> client = net::Client::build(std::move(settings));
  // Any failure to build the client, whatever its net::Error, gives the single connection message.
  if (!client) return fail(std::string(kClientMessage));
  return Download(std::move(*client), url, cancel, progress, timing).run();
}

Outcome sleep_interruptible(const run_state::UpdateCancel& cancel, Millis duration) {
  // The wait runs on a worker thread via the transport layer, with the cancel flag and the message
  // for an abnormal end.
  return transfer::sleep_on_worker(duration, cancel.flag(), kWaitBrokenMessage);
}

}  // namespace self_update::live
