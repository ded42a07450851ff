// The resumable installer transfer against the test gateway and its file server on port 443.
#include <gtest/gtest.h>

#include <thread>

#include "installers/live/package_checks/package_checks.hpp"
#include "transfer_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::Report;
using fixtures::TransferTest;
using support::FileFault;
using support::Reply;

// The fixture serves 100000 bytes by default, so the totals and offsets below are measured against
// this size.
constexpr std::uint64_t kSize = 100000;
const std::string kInterrupted = "安装包下载多次中断，请检查网络后重新下载";
const std::string kNoResponse = "安装包下载多次中断，请检查网络或代理设置后重新下载";
// Seven waits for eight failed attempts, doubling from 1 s and capped at 10 s; they add up to 45
// s, which RealBackOffEndToEnd times for real.
const std::vector<std::chrono::milliseconds> kBackoff = {1s, 2s, 4s, 8s, 10s, 10s, 10s};

// A reply whose head libcurl refuses (over its header size limit): no response at all.
Reply oversized_head() {
  Reply r;
  r.headers.push_back({"X-Padding", std::string(300 * 1024, 'h')});
  return r;
}

TEST_F(TransferTest, FetchesTheWholeFileAndHandsItToVerification) {
  auto saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(support::read_file(saved->path / "Codex.dmg"), servers.file->bytes());
  EXPECT_EQ(saved->version, "1.2.3");
  EXPECT_EQ(product_folder_entries(), std::vector<std::string>{saved->path.filename().string()});

  const auto requests = servers.files.requests_for(servers.file_path());
  ASSERT_EQ(requests.size(), 1u);
  // tok-1 is the first grant's token, as the tok-1 to tok-13 sequence in the renewal test shows; a
  // fresh start sends no Range.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  // At least the authorizing report, the first and last downloading reports, and the verifying
  // report.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front(), (Report{"authorizing", 0, std::nullopt}));
  EXPECT_EQ(reports[1], (Report{"downloading", 0, kSize}));
  EXPECT_EQ(reports[reports.size() - 2], (Report{"downloading", kSize, kSize}));
  EXPECT_EQ(reports.back(), (Report{"verifying", kSize, kSize}));
  // From the third report up to the last downloading one, received must strictly grow; verifying
  // repeats kSize, so it is left out.
  for (std::size_t i = 2; i + 1 < reports.size(); ++i)
    EXPECT_GT(reports[i].received, reports[i - 1].received);
  EXPECT_TRUE(recorded_waits().empty());
}

class OneByteGrant : public TransferTest {
 protected:
  OneByteGrant() : TransferTest("x") {}
};

TEST_F(OneByteGrant, IsFetchedWithOneRequest) {
  auto saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(servers.files.requests_for(servers.file_path()).size(), 1u);
  // With one byte there is no intermediate chunk, so exactly these four reports arrive, in this
  // order.
  EXPECT_EQ(reports, (std::vector<Report>{{"authorizing", 0, std::nullopt},
                                          {"downloading", 0, 1},
                                          {"downloading", 1, 1},
                                          {"verifying", 1, 1}}));
}

TEST_F(TransferTest, CutMidFileIsResumedAfter250msAndResetsTheRetries) {
  const auto path = servers.file_path();
  // Faults are used one per request, in order. Trace: 503 with no Range, then wait 1 s; cut at
  // 30000 on a full request, then wait 250 ms; 503 on bytes=30000-, then wait 1 s; cut after 20000
  // more bytes, giving offset 50000, then wait 250 ms; finally the rest.
  servers.files.enqueue_fault(path, {.status = 503});
  servers.files.enqueue_fault(path, {.cut_at = 30000});
  servers.files.enqueue_fault(path, {.status = 503});
  servers.files.enqueue_fault(path, {.cut_at = 20000});
  auto saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(support::read_file(saved->path / "Codex.dmg"), servers.file->bytes());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "-", "bytes=30000-", "bytes=30000-", "bytes=50000-"}));
  // The second 503 waits 1 s again: the partial response set the counter back to 0.
  EXPECT_EQ(recorded_waits(), (std::vector<std::chrono::milliseconds>{1s, 250ms, 1s, 250ms}));
}

TEST_F(TransferTest, AnswersThatDoNotFitEndTheTransferAndLeaveNothing) {
  const std::string wrong_range = "断点续传返回的范围不正确";
  const std::string not_whole = "下载服务未返回完整安装包";
  const std::string wrong_length = "下载长度与安装包授权不匹配";
  struct Case {
    const char* what;
    std::vector<FileFault> faults;
    std::string message;
  };
  // Each resume case first cuts at 1000, so the resumed request asks for bytes=1000- and must get
  // 99000 bytes of a 100000 total. Any mismatch, such as a length of 98999 or a start of 999, ends
  // the transfer instead of retrying.
  const Case cases[] = {
      {"ignores Range", {{.cut_at = 1000}, {.ignore_range = true}}, wrong_range},
      {"206 of another total", {{.cut_at = 1000}, {.content_range = "bytes 1000-99999/100001"}}, wrong_range},
      {"206 of another start", {{.cut_at = 1000}, {.content_range = "bytes 999-99999/100000"}}, wrong_range},
      {"206 without range", {{.cut_at = 1000}, {.content_range = ""}}, wrong_range},
      {"range with a stray byte",
       {{.cut_at = 1000}, {.content_range = "bytes 1000-99999/100000\x01"}},
       wrong_range},
      {"resumed length wrong", {{.cut_at = 1000}, {.content_length = "98999"}}, wrong_length},
      {"first answer 206", {{.content_range = "bytes 0-99999/100000", .status = 206}}, not_whole},
      {"first answer 302", {{.status = 302}}, not_whole},
      {"first answer 500", {{.status = 500}}, not_whole},
      {"first answer 204", {{.status = 204}}, not_whole},
      {"no Content-Length", {{.content_length = ""}}, wrong_length},
      {"endless body", {{.content_length = "", .extra_bytes = 1ull << 40}}, wrong_length},
      {"shorter length", {{.content_length = "99999"}}, wrong_length},
      {"longer body", {{.extra_bytes = 5}}, wrong_length},
      {"length not a number", {{.content_length = "1e5"}}, wrong_length},
      {"429", {{.status = 429}}, "安装包下载达到限额，请稍后重试"},
      {"429 after a cut", {{.cut_at = 1000}, {.status = 429}}, "安装包下载达到限额，请稍后重试"},
  };
  // All cases share one fixture, so verifications must still be 0 after every case, and the first
  // failing ASSERT stops the cases that remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const FileFault& f : c.faults) servers.files.enqueue_fault(servers.file_path(), f);
    auto saved = download();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_TRUE(product_folder_entries().empty());
    EXPECT_EQ(verifications, 0);
  }
}

TEST_F(TransferTest, TwelveRenewalsAreAcceptedTheThirteenthIsRefused) {
  const auto path = servers.file_path();
  // Twelve file replies alternate 401 (even i) and 403 (odd i). Each one forces a renewal, so
  // together with the first grant there are 13 authorizations.
  for (int i = 0; i < 12; ++i)
    servers.files.script("GET", path, {static_cast<std::uint16_t>(i % 2 ? 403 : 401)});
  servers.files.enqueue_fault(path, {.cut_at = 10});  // renewals do not count as retries or reset the offset
  servers.files.script("GET", path, {});
  auto saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(servers.authorizations(), 13u);
  const auto requests = servers.files.requests_for(path);
  ASSERT_EQ(requests.size(), 14u);
  // Each renewal brings the next token. The cut request is the thirteenth and carries tok-13, and
  // so does the resume, because a cut does not renew.
  for (unsigned i = 0; i < 13; ++i)
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer tok-" + std::to_string(i + 1));
  EXPECT_EQ(requests[13].header("Authorization"), "Bearer tok-13");
  EXPECT_EQ(requests[13].header("Range"), "bytes=10-");
  // Renewals add no wait; only the resume after the cut does.
  EXPECT_EQ(recorded_waits(), (std::vector<std::chrono::milliseconds>{250ms}));

  // Thirteen 403s against a second download: the first grant plus twelve renewals makes 13 more
  // authorizations, and the thirteenth refusal ends the download.
  for (int i = 0; i < 13; ++i) servers.files.script("GET", path, {403});
  auto refused = download();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "下载授权续期次数已达上限，请重新下载");
  EXPECT_EQ(servers.authorizations(), 13u + 13u);
  // The refused download leaves nothing behind, so only the first saved folder remains.
  EXPECT_EQ(product_folder_entries(), std::vector<std::string>{saved->path.filename().string()});
}

TEST_F(TransferTest, RenewedGrantForAnotherFileStopsAndKeepsNothing) {
  const std::string other_sha(64, 'c');
  // Grants with n below 2 are left alone; later grants swap the last 64 URL characters and sha256
  // for another value.
  servers.grant_for([&](installers::InstallerGrant& g, unsigned n) {
    if (n < 2) return;
    g.download_url = g.download_url.substr(0, g.download_url.size() - 64) + other_sha;
    g.sha256 = other_sha;
  });
  // 50000 bytes are staged under the first grant, then a 401 forces a renewal that names another
  // file; the partial bytes are dropped as well.
  servers.files.enqueue_fault(servers.file_path(), {.cut_at = 50000});
  servers.files.enqueue_fault(servers.file_path(), {.status = 401});
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "下载目录已更新，已停止混用文件，请重新下载");
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, RenewalThatFailsEndsWithTheAuthorisationMessage) {
  servers.files.script("GET", servers.file_path(), {401});
  // The gateway turns to 503 only once downloading is reported, so the first grant succeeds and
  // only the renewal after the 401 fails.
  on_progress = [&](const Report& r) {
    if (r.phase == "downloading")
      servers.gateway.on("POST", "/v1/desktop/download-authorizations", Reply::json(503, "{}"));
  };
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Gateway 下载服务尚未就绪，请联系管理员完成接入；暂时可使用官方下载。");
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, TransientFailuresShareOneCounterAndBackOff) {
  const auto path = servers.file_path();
  // A full-file reply cut at 0: a response arrives but carries no body bytes.
  const Reply empty = support::file_reply(*servers.file, servers.file, {}, {.cut_at = 0});
  // Eight failures of several kinds: 5xx statuses, no response, and an empty body. All advance the
  // same counter, giving the seven kBackoff waits and then the interrupted message.
  for (const Reply& r : {Reply{.status = 503}, oversized_head(), empty, Reply{.status = 502},
                         oversized_head(), empty, Reply{.status = 504}, Reply{.status = 503}})
    servers.files.enqueue("GET", path, r);
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kInterrupted);
  EXPECT_EQ(recorded_waits(), kBackoff);
  EXPECT_EQ(servers.files.requests_for(path).size(), 8u);

  // Eight without any response: the message names the proxy settings too.
  waits.clear();
  for (int i = 0; i < 8; ++i) servers.files.enqueue("GET", path, oversized_head());
  saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kNoResponse);
  EXPECT_EQ(recorded_waits(), kBackoff);

  // Seven, then the file: it arrives.
  waits.clear();
  for (int i = 0; i < 7; ++i) servers.files.enqueue("GET", path, Reply{.status = 503});
  saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The two failed runs left nothing behind, so the one success is the only entry.
  EXPECT_TRUE(product_folder_entries().size() == 1);
}

TEST_F(TransferTest, RealBackOffEndToEnd) {
  hooks.wait = {};  // the product's own interruptible waits
  for (int i = 0; i < 8; ++i) servers.files.script("GET", servers.file_path(), {503});
  const auto start = std::chrono::steady_clock::now();
  auto saved = download();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kInterrupted);
  // The real waits must add up to at least kBackoff's 45 s, with 15 s of slack for the requests
  // themselves.
  EXPECT_GE(elapsed, 45s);
  EXPECT_LT(elapsed, 60s);
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, CancelDuringABackOffEndsItAtOnce) {
  std::atomic<std::chrono::steady_clock::time_point> set_at{};
  std::thread canceller;
  hooks.wait = [&](std::chrono::milliseconds d, const installers::CancelFlag& flag) {
    // Waits of 1, 2, 4 and 8 s pass at once. The first 10 s wait comes after the fifth request; it
    // starts a thread that cancels 300 ms later while the product's own sleep runs.
    if (d < 10s) return transfer::sleep_interruptible(0ns, *flag);
    canceller = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    return installers::live::sleep_interruptible(d, flag);
  };
  for (int i = 0; i < 8; ++i) servers.files.script("GET", servers.file_path(), {503});
  auto saved = download();
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "下载已取消");
  EXPECT_LT(ended - set_at.load(), 1s);  // the flag is looked at every 100 ms
  // Five requests: the first four are each followed by a 1 to 8 s wait, and the fifth by the
  // cancelled 10 s wait.
  EXPECT_EQ(servers.files.requests_for(servers.file_path()).size(), 5u);
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, CancelAtEachPoint) {
  // Already set: nothing is asked.
  cancel->store(true);
  EXPECT_EQ(download().error(), "下载已取消");
  EXPECT_EQ(servers.authorizations(), 0u);

  // After the last chunk, before the flush.
  cancel->store(false);
  on_progress = [&](const Report& r) {
    if (r.phase == "downloading" && r.received == kSize) cancel->store(true);
  };
  EXPECT_EQ(download().error(), "下载已取消");
  EXPECT_EQ(verifications, 0);
  EXPECT_TRUE(product_folder_entries().empty());

  // In the middle of a stalled body: the wait for data ends too.
  // Timed from the cancel, not from the start: connecting may take long on a loaded machine. The
  // read limit, had it ended the wait, would give its own message.
  cancel->store(false);
  std::chrono::steady_clock::time_point cancelled_at{};
  on_progress = [&](const Report& r) {
    // The check on cancel means the time is stored only once, at the first report with bytes
    // received.
    if (r.phase == "downloading" && r.received > 0 && !cancel->load()) {
      cancelled_at = std::chrono::steady_clock::now();
      cancel->store(true);
    }
  };
  // The body stops for good after 20000 bytes, so only the cancel can end this wait before the
  // read limit does.
  servers.files.enqueue_fault(servers.file_path(), {.pauses = {{20000, Reply::kForever}}});
  EXPECT_EQ(download().error(), "下载已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1500ms);  // well before the 2 s read limit
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, CancelDuringVerificationChangesNothing) {
  // Cancelling once verification has begun does not undo it: the download still succeeds and the
  // file is published.
  on_verify = [&] { cancel->store(true); };
  auto saved = download();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(std::filesystem::exists(saved->path / "Codex.dmg"));
}

TEST_F(TransferTest, VerificationThatThrowsEndsWithItsOwnMessage) {
  // The thrown exception comes back as the verification-task message, and nothing is published.
  on_verify = [] { throw std::runtime_error("boom"); };
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "安装包校验与保存任务异常结束");
  EXPECT_TRUE(product_folder_entries().empty());
}

TEST_F(TransferTest, NoNewRequestAfterTheDeadline) {
  // hooks.now reads this value. It jumps an hour ahead once 1000 bytes have arrived, right at the
  // cut, so the resume is never requested.
  std::atomic<std::chrono::steady_clock::time_point> clock{std::chrono::steady_clock::now()};
  hooks.now = [&] { return clock.load(); };
  on_progress = [&](const Report& r) {
    if (r.received == 1000) clock = clock.load() + 3600s;
  };
  servers.files.enqueue_fault(servers.file_path(), {.cut_at = 1000});
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "安装包下载超时，请检查网络后重新下载");
  EXPECT_EQ(servers.files.requests_for(servers.file_path()).size(), 1u);
  EXPECT_TRUE(product_folder_entries().empty());
}

// A small file, so that a server trickling it byte by byte takes seconds.
class TricklingServer : public TransferTest {
 protected:
  // With 40 bytes, dripping one byte every 250 ms takes about 10 s.
  TricklingServer() : TransferTest(std::string(40, 't')) {}
};

TEST_F(TricklingServer, NoResponseOutlivesTheDeadline) {
  // The clock runs in real time but jumps, once streaming begins, to one second before the deadline.
  std::atomic<std::chrono::steady_clock::duration> ahead{};
  hooks.now = [&] { return std::chrono::steady_clock::now() + ahead.load(); };
  on_progress = [&](const Report& r) {
    // Real time plus the jump leaves one second of deadline once streaming begins. The drip needs
    // about 10 s and the late head 3 s, so both end with the timeout.
    if (r.phase == "downloading" && r.received == 0) ahead = installers::live::kTransferDeadline - 1s;
  };
  struct Case {
    const char* what;
    FileFault fault;
  };
  // Each would deliver the whole file well after the deadline, never breaking a per-read limit.
  const Case cases[] = {
      {"a byte every 250 ms", {.drip = 250ms}},
      {"a head 3 s late", {.head_delay = 3s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case so the clock starts real again; requests are cleared so the count
    // applies to this case alone.
    ahead = std::chrono::steady_clock::duration::zero();
    servers.files.clear_requests();
    servers.files.enqueue_fault(servers.file_path(), c.fault);
    auto saved = download();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "安装包下载超时，请检查网络后重新下载");
    EXPECT_EQ(servers.files.requests_for(servers.file_path()).size(), 1u);
    EXPECT_TRUE(product_folder_entries().empty());
    EXPECT_EQ(verifications, 0);
  }
}

TEST_F(TransferTest, HostileButRecoverableServers) {
  struct Case {
    const char* what;
    FileFault fault;
    std::vector<std::chrono::milliseconds> waits;
  };
  // Expected waits: a mid-body stall past the 2 s read limit resumes after 250 ms; a head that
  // never comes counts as a failed attempt with a 1 s wait; a 1 ms drip of 8 KiB chunks breaks no
  // limit and needs no wait.
  const Case cases[] = {
      {"stall past the read time-out mid-body", {.pauses = {{40000, Reply::kForever}}}, {250ms}},
      {"head that never comes", {.head_delay = Reply::kForever}, {1s}},
      {"drip", {.drip = 1ms, .drip_bytes = 8192}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waits.clear();
    servers.files.enqueue_fault(servers.file_path(), c.fault);
    auto saved = download();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(support::read_file(saved->path / "Codex.dmg"), servers.file->bytes());
    EXPECT_EQ(recorded_waits(), c.waits);
    // Removed so that saved folders do not pile up in the product folder across cases.
    std::filesystem::remove_all(saved->path);
  }
}

// A grant's address is fetched as the grant check read it. Each text below reads as the file
// server's port 443 and the granted path, or is refused by that check; another reader would take
// some of them to a second server (with a certificate from the same CA, on another port, serving
// the same file), which must never see a connection.
TEST_F(TransferTest, TheFileIsFetchedFromTheAddressTheGrantCheckRead) {
  // A second server, trusted through the same CA and serving the same file; any connection to it
  // fails the test.
  support::FakeGateway other(support::FakeGateway::Options{.ca = servers.gateway.ca()});
  other.serve_file(servers.file_path(), servers.file);
  const std::string files = servers.files.address();
  const std::string there = "127.0.0.1:" + std::to_string(other.port());
  const std::string path = servers.file_path();
  std::string spelled_host = files;  // the file server's address with its dots percent-encoded
  // Replaces every dot with %2e, so a.b:443 becomes a%2eb:443. The search restarts at the inserted
  // percent sign, which holds no dot.
  for (std::size_t dot = spelled_host.find('.'); dot != std::string::npos; dot = spelled_host.find('.', dot))
    spelled_host.replace(dot, 1, "%2e");
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> refused;  // the grant check's message, or none: fetched
  };
  const Case cases[] = {
      {"backslash before an at sign, another port", "https://" + files + "\\@" + there + "/.." + path, {}},
      {"tab inside", "https://" + files + "/v1/\tinstallers" + path.substr(14), {}},
      {"line feed inside the host", "https://" + files.substr(0, 4) + "\n" + files.substr(4) + path, {}},
      {"percent-encoded dot segment", "https://" + files + "/x/%2E%2e" + path, {}},
      {"percent-encoded dots in the host", "https://" + spelled_host + path, {}},
      {"leading space", " https://" + files + path, {}},
      {"user information behind a tab", "https://" + there + "\t@" + files + path,
       "下载地址与授权的安装包不匹配"},
      {"percent-encoded at sign", "https://" + files + "%40" + there + path, "下载地址格式不正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers.files.clear_requests();
    // Every grant in this case, renewals included, carries this case's URL.
    servers.grant_for([&](installers::InstallerGrant& g, unsigned) { g.download_url = c.url; });
    auto saved = download();
    if (c.refused) {
      EXPECT_FALSE(saved.has_value());
      if (!saved) {
        EXPECT_EQ(saved.error(), *c.refused);
      }
      // A refused address must not reach the file server at all.
      EXPECT_EQ(servers.files.request_count(), 0u);
    } else {
      EXPECT_TRUE(saved.has_value()) << saved.error();
      std::vector<std::string> targets;
      for (const auto& r : servers.files.requests()) targets.push_back(r.target);
      // Exactly one request, for the granted path, however the URL was spelled.
      EXPECT_EQ(targets, std::vector<std::string>{path});
    }
    if (saved) {
      EXPECT_EQ(support::read_file(saved->path / "Codex.dmg"), servers.file->bytes());
      std::filesystem::remove_all(saved->path);
    }
  }
  // Checked once after all cases: no case may have connected to the second server.
  EXPECT_EQ(other.connection_count(), 0u);
}

}  // namespace

namespace {

TEST_F(TransferTest, ProductStageChecksTheFileAndLeavesNothingWhenTheToolsAreMissing) {
  installers::live::package_checks::PackageChecks checks;
  // Points the tools at a folder that does not exist under the temporary Downloads folder.
  checks.tools = ::platform::SystemTools(downloads.path() / "no-tools");
  // Replaces the fixture's comparing hook with the product's own stage, so verifications is not
  // counted here.
  hooks.verify = installers::live::verification_stage(checks);
  auto saved = download();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), installers::live::package_checks::kToolFailedMessage);
  EXPECT_TRUE(product_folder_entries().empty());
  // The whole file arrived and verification started before the tool failure ended it.
  EXPECT_EQ(reports.back(), (Report{"verifying", kSize, kSize}));
}

}  // namespace
