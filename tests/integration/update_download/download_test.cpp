// The resumable update download against a real HTTPS test server: resuming
// with If-Range, restarts, retries with their back-off, the size cap, empty
// bodies, cancelling and the progress events. Waits go through a seam that
// records them (and waits only briefly), except in the one test that runs
// the real back-off against an unreachable server.
#include "self_update/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "self_update/policy.hpp"
#include "support/dead_port.hpp"
#include "support/fake_gateway.hpp"

namespace {

using namespace std::chrono_literals;
using self_update::UpdateProgress;
using self_update::live::DownloadClientSettings;
using self_update::live::DownloadTiming;
using self_update::live::Millis;

constexpr std::string_view kPath = "/v1/desktop-updates/artifacts/0.2.0/package.tar.gz";
constexpr std::string_view kEntityTag = "\"pkg-0.2.0\"";
constexpr std::uint64_t kCutAt = 1'048'576;

std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

struct Event {
  std::string phase;
  std::uint64_t downloaded;
  std::optional<std::uint64_t> total;
  bool operator==(const Event&) const = default;
};

// Runs downloads against the test server and keeps what they did.
class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() {
    // Waits are recorded and kept short; the cancel flag still ends them.
    timing.wait = [this](const run_state::UpdateCancel& flag, Millis duration) -> Outcome {
      {
        std::lock_guard lock(mutex);
        waits.push_back(duration);
      }
      return self_update::live::sleep_interruptible(flag, std::min<Millis>(duration, 1ms));
    };
  }

  std::string url() const { return gateway.base_url() + std::string(kPath); }

  Result<std::string> download() { return download_from(url()); }

  Result<std::string> download_from(const std::string& address) {
    return self_update::live::download_resumable(
        DownloadClientSettings{gateway.ca_pem()}, address, cancel,
        [this](const UpdateProgress& p) {
          std::lock_guard lock(mutex);
          events.push_back({std::string(p.phase), p.downloaded, p.total});
        },
        timing);
  }

  std::vector<Millis> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }

  support::FakeGateway gateway;
  run_state::UpdateCancel cancel;
  DownloadTiming timing;
  std::mutex mutex;
  std::vector<Millis> waits;
  std::vector<Event> events;
};

// A package server: a Range request answered with 206 from that byte on when
// its If-Range (if any) names the current entity tag, else the whole package
// with 200 and the tag.
support::Reply serve_package(const std::string& package, const support::RecordedRequest& request) {
  std::optional<std::string> range = request.header("Range");
  std::optional<std::string> if_range = request.header("If-Range");
  if (range && range->starts_with("bytes=") && (!if_range || *if_range == kEntityTag)) {
    const std::uint64_t from = std::stoull(range->substr(6));
    support::Reply reply{.status = 206, .body = package.substr(from)};
    reply.headers = {
        {"ETag", std::string(kEntityTag)},
        {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(package.size() - 1) + "/" +
                              std::to_string(package.size())}};
    return reply;
  }
  return support::Reply{.status = 200, .headers = {{"ETag", std::string(kEntityTag)}}, .body = package};
}

TEST_F(UpdateDownload, WholePackageInOneResponseWithAFirstAndALastEvent) {
  const std::string package = package_bytes(300'000);
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200, .body = package});
  // No event between the first and the one that completes the package.
  timing.event_spacing = Millis(std::chrono::hours(1));
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(events,
            (std::vector<Event>{{"downloading", 0, std::nullopt}, {"downloading", 300'000, 300'000}}));
  ASSERT_EQ(gateway.request_count(), 1U);
  const support::RecordedRequest request = gateway.requests().at(0);
  EXPECT_EQ(request.header("Accept"), "application/octet-stream");
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.header("Range"), std::nullopt);
  EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(UpdateDownload, ACutAfterOneMebibyteResumesWithIfRange) {
  const std::string package = package_bytes(3 * kCutAt);
  std::atomic<int> served = 0;
  // The first answer breaks off after 1 MiB; five transient failures follow,
  // which are allowed only because the counter started again at the cut.
  gateway.on("GET", std::string(kPath), [&](const support::RecordedRequest& request) {
    const int n = served++;
    if (n >= 1 && n <= 5) return support::Reply{.status = 503};
    support::Reply reply = serve_package(package, request);
    if (n == 0) reply.cut_at = kCutAt;
    return reply;
  });
  timing.event_spacing = Millis(0);  // an event for every piece
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);

  const std::vector<support::RecordedRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 7U);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Range"), "bytes=1048576-") << i;
    EXPECT_EQ(requests[i].header("If-Range"), kEntityTag) << i;
  }
  EXPECT_EQ(recorded_waits(), (std::vector<Millis>{250ms, 1000ms, 2000ms, 4000ms, 8000ms, 10000ms}));

  // Events climb to the cut, go on from there and end at the total.
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front(), (Event{"downloading", 0, std::nullopt}));
  EXPECT_EQ(events.back(), (Event{"downloading", package.size(), package.size()}));
  bool reached_cut = false;
  for (std::size_t i = 1; i < events.size(); ++i) {
    // Never back to an earlier count: the transfer went on from the cut.
    EXPECT_GT(events[i].downloaded, events[i - 1].downloaded) << i;
    EXPECT_EQ(events[i].total, package.size()) << i;
    if (events[i].downloaded == kCutAt) reached_cut = true;
  }
  EXPECT_TRUE(reached_cut);
}

TEST_F(UpdateDownload, AnEntityTagThatChangedGetsTheWholePackageAgain) {
  const std::string package = package_bytes(200'000);
  std::atomic<int> served = 0;
  gateway.on("GET", std::string(kPath), [&](const support::RecordedRequest&) {
    // Never a range: each answer is the whole package, the first one cut.
    support::Reply reply{
        .status = 200, .headers = {{"ETag", "\"v" + std::to_string(served.load()) + "\""}}, .body = package};
    if (served++ == 0) reply.cut_at = 50'000;
    return reply;
  });
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  ASSERT_EQ(gateway.request_count(), 2U);
  EXPECT_EQ(gateway.requests()[1].header("Range"), "bytes=50000-");
  EXPECT_EQ(gateway.requests()[1].header("If-Range"), "\"v0\"");
}

TEST_F(UpdateDownload, TheThirdRestartEndsTheDownload) {
  const std::string package = package_bytes(100'000);
  // Every answer is the whole package and breaks off half-way.
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200, .body = package, .cut_at = 50'000});
  auto bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "更新包下载多次重置，请稍后重试");
  const std::vector<support::RecordedRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  // The bytes were dropped each time: every resume asks from the same offset.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].header("Range"), "bytes=50000-") << i;
}

TEST_F(UpdateDownload, TransientStatusesAreRetriedFiveTimes) {
  const std::string package = package_bytes(10'000);
  for (int status : {503, 502, 504, 503, 503})
    gateway.enqueue("GET", std::string(kPath), {.status = static_cast<std::uint16_t>(status)});
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200, .body = package});
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(gateway.request_count(), 6U);
  EXPECT_EQ(recorded_waits(), (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 10000ms}));

  // A sixth ends it.
  gateway.clear_requests();
  waits.clear();
  gateway.on("GET", std::string(kPath), support::Reply{.status = 503});
  bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "无法下载桌面工具更新包，请稍后重试");
  EXPECT_EQ(gateway.request_count(), 6U);
  EXPECT_EQ(recorded_waits(), (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 10000ms}));
}

TEST_F(UpdateDownload, OtherStatusesEndTheDownloadAtOnce) {
  struct Case {
    std::uint16_t status;
    std::string_view message;
  };
  for (const Case& c : {Case{404, "更新服务未返回完整的安装包"}, Case{206, "更新服务未返回完整的安装包"},
                        Case{500, "更新服务未返回完整的安装包"}, Case{301, "更新服务未返回完整的安装包"}}) {
    gateway.clear_requests();
    waits.clear();
    gateway.on("GET", std::string(kPath), support::Reply{.status = c.status, .body = "no"});
    auto bytes = download();
    ASSERT_FALSE(bytes) << c.status;
    EXPECT_EQ(bytes.error(), c.message) << c.status;
    EXPECT_EQ(gateway.request_count(), 1U) << c.status;
    EXPECT_TRUE(recorded_waits().empty()) << c.status;
  }
}

TEST_F(UpdateDownload, ResumedRequestsMustContinueTheBytesHeld) {
  const std::string package = package_bytes(10'000);
  struct Case {
    support::Reply resumed;
    std::string_view message;
  };
  const Case cases[] = {
      {{.status = 206, .headers = {{"Content-Range", "bytes 4000-9999/10000"}}, .body = package.substr(4000)},
       "更新断点续传返回的范围与当前文件不一致"},
      {{.status = 206, .headers = {{"Content-Range", "bytes 5000-9999/*"}}, .body = package.substr(5000)},
       "更新断点续传范围格式无效"},
      {{.status = 206, .body = package.substr(5000)}, "更新断点续传缺少范围信息"},
      // Not visible ASCII: as good as absent.
      {{.status = 206,
        .headers = {{"Content-Range", "bytes 5000-9999/10000\x7f"}},
        .body = package.substr(5000)},
       "更新断点续传缺少范围信息"},
      {{.status = 416, .headers = {{"Content-Range", "bytes */10000"}}}, "更新断点续传响应状态无效"},
  };
  for (const Case& c : cases) {
    gateway.clear_requests();
    gateway.enqueue("GET", std::string(kPath), {.status = 200, .body = package, .cut_at = 5000});
    gateway.enqueue("GET", std::string(kPath), c.resumed);
    auto bytes = download();
    ASSERT_FALSE(bytes) << c.message;
    EXPECT_EQ(bytes.error(), c.message);
    EXPECT_EQ(gateway.request_count(), 2U) << c.message;
  }
}

TEST_F(UpdateDownload, TheSizeCapHoldsBeforeAndDuringTheBody) {
  // Declared too long: refused before a body byte is taken.
  gateway.on("GET", std::string(kPath),
             support::Reply{.status = 200, .headers = {{"Content-Length", "268435457"}}, .body = "abc"});
  auto bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "更新包长度超出安全上限");
  EXPECT_EQ(events, (std::vector<Event>{{"downloading", 0, std::nullopt}}));

  // No length, a body that grows past the cap: refused at the piece that crosses it. An event for
  // every piece, so the last one shows how far the body got whatever the loopback's speed.
  events.clear();
  timing.event_spacing = Millis(0);
  gateway.on("GET", std::string(kPath),
             support::Reply{.status = 200,
                            .filler = self_update::policy::kPackageLimit + 100'000,
                            .framing = support::Reply::Framing::close_delimited});
  bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "更新包长度超出安全上限");
  ASSERT_FALSE(events.empty());
  EXPECT_LE(events.back().downloaded, self_update::policy::kPackageLimit);
  EXPECT_GT(events.back().downloaded, 200'000'000U);
}

TEST_F(UpdateDownload, EmptyBodiesCountAsFailures) {
  gateway.on("GET", std::string(kPath),
             support::Reply{.status = 200, .framing = support::Reply::Framing::close_delimited});
  auto bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "无法下载桌面工具更新包，请稍后重试");
  EXPECT_EQ(gateway.request_count(), 6U);
  EXPECT_EQ(recorded_waits(), (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 10000ms}));

  // A declared length of 0 is refused outright.
  gateway.clear_requests();
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200});
  bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "更新包长度超出安全上限");
  EXPECT_EQ(gateway.request_count(), 1U);
}

TEST_F(UpdateDownload, NoAttemptStartsAfterTheDeadline) {
  // A clock that only the waits move.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  timing.now = [clock] { return *clock; };
  timing.wait = [this, clock](const run_state::UpdateCancel&, Millis duration) -> Outcome {
    waits.push_back(duration);
    *clock += duration;
    return {};
  };
  timing.deadline = 3000ms;
  gateway.on("GET", std::string(kPath), support::Reply{.status = 503});
  auto bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "下载桌面工具更新超时，请稍后重试");
  // 503, 1 s, 503, 2 s: the deadline is reached before the third attempt.
  EXPECT_EQ(gateway.request_count(), 2U);
}

TEST_F(UpdateDownload, NoResponseOutlivesTheDeadline) {
  timing.deadline = 1000ms;
  const std::string package = package_bytes(40);
  struct Case {
    const char* what;
    support::Reply reply;
  };
  // Each would deliver the whole package well after the deadline, never breaking the read limit.
  const Case cases[] = {
      {"a byte every 250 ms", {.status = 200, .body = package, .drip = 250ms}},
      {"a head 3 s late", {.status = 200, .body = package, .head_delay = 3s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway.clear_requests();
    gateway.on("GET", std::string(kPath), c.reply);
    auto bytes = download();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "下载桌面工具更新超时，请稍后重试");
    EXPECT_EQ(gateway.request_count(), 1U);
    EXPECT_TRUE(recorded_waits().empty());
  }
}

TEST_F(UpdateDownload, TheBufferTakesAKnownLengthAtOnce) {
  // Odd sizes, which no doubling of the first pieces reaches exactly.
  const std::string package = package_bytes(300'001);
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200, .body = package});
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(*bytes == package) << bytes->size();
  EXPECT_EQ(bytes->capacity(), package.size());

  // The length that a resumed answer's range states counts as well.
  gateway.clear_requests();
  const std::string longer = package_bytes(3 * kCutAt + 7);
  gateway.enqueue(
      "GET", std::string(kPath),
      {.status = 200, .body = longer, .framing = support::Reply::Framing::chunked, .cut_at = 100'003});
  gateway.on("GET", std::string(kPath),
             [&](const support::RecordedRequest& request) { return serve_package(longer, request); });
  bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(*bytes == longer) << bytes->size();
  EXPECT_EQ(bytes->capacity(), longer.size());
  ASSERT_EQ(gateway.request_count(), 2U);
  EXPECT_EQ(gateway.requests()[1].header("Range"), "bytes=100003-");
}

TEST_F(UpdateDownload, TheBufferNeverGrowsPastTheCap) {
  // A package of exactly the cap without a declared length; its first piece is small, so that
  // doubling from there would overshoot the cap.
  gateway.on("GET", std::string(kPath),
             support::Reply{.status = 200,
                            .filler = self_update::policy::kPackageLimit,
                            .framing = support::Reply::Framing::close_delimited,
                            .pauses = {{1000, 50ms}}});
  auto bytes = download();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), self_update::policy::kPackageLimit);
  EXPECT_LE(bytes->capacity(), self_update::policy::kPackageLimit);
}

TEST_F(UpdateDownload, CancelEndsTheDownloadAtItsCancelPoints) {
  // Before the first request.
  gateway.on("GET", std::string(kPath), support::Reply{.status = 200, .body = "abc"});
  cancel.request();
  auto bytes = download();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "下载已取消");
  EXPECT_EQ(gateway.request_count(), 0U);
  cancel.clear();

  // While the body arrives: at the next piece.
  const std::string package = package_bytes(400'000);
  gateway.on(
      "GET", std::string(kPath),
      support::Reply{.status = 200, .body = package, .pauses = {{100'000, Millis(std::chrono::hours(1))}}});
  std::thread canceller([&] {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!events.empty() && events.back().downloaded > 0) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    cancel.request();
  });
  timing.event_spacing = Millis(0);
  bytes = download();
  canceller.join();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "下载已取消");
}

TEST_F(UpdateDownload, CancelCutsABackOffShort) {
  // The real wait, with a ten-second back-off after the first failure.
  timing.wait = {};
  timing.back_off = {10000ms, 10000ms, 10000ms, 10000ms, 10000ms};
  gateway.on("GET", std::string(kPath), support::Reply{.status = 503});
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    while (gateway.request_count() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel.request();
  });
  auto bytes = download();
  const auto ended_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "下载已取消");
  EXPECT_EQ(gateway.request_count(), 1U);
  // Far sooner than the back-off would have ended (the figure itself is a benchmark's).
  EXPECT_LT(ended_at - cancelled_at, 2000ms);
}

TEST_F(UpdateDownload, AnUnreachableServerIsTriedSixTimesWithTheRealBackOff) {
  timing.wait = {};
  const std::string address =
      "https://127.0.0.1:" + std::to_string(support::dead_port()) + std::string(kPath);
  const auto started = std::chrono::steady_clock::now();
  auto bytes = download_from(address);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "无法下载桌面工具更新包，请检查网络或代理设置后重试");
  // 1 + 2 + 4 + 8 + 10 s of waiting, nothing after the sixth failure.
  EXPECT_GE(took, 25s);
  EXPECT_LT(took, 40s);
}

TEST(UpdateDownloadClient, AClientWithoutTrustAnchorsCannotBeBuilt) {
  run_state::UpdateCancel cancel;
  auto bytes =
      self_update::live::download_resumable(DownloadClientSettings{""}, "https://127.0.0.1/x", cancel, {});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "无法建立安全更新连接");
}

TEST(UpdateWait, SleepInterruptible) {
  run_state::UpdateCancel cancel;
  EXPECT_TRUE(self_update::live::sleep_interruptible(cancel, 20ms));
  cancel.request();
  auto waited = self_update::live::sleep_interruptible(cancel, 0ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "下载已取消");
}

}  // namespace
