// Every operation that goes to the network while the name of the host it asks for is looked up by
// a name server that never answers (held_lookup: the lookup is held for a minute). Each operation
// ends within its own limit, and a cancel ends it at once, long before the lookup would answer.
// Then the process goes on: the held lookups end, their resolver threads clean up after
// themselves, and a request to a local server goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "clients/client.hpp"
#include "commands/update_commands.hpp"
#include "gateway/calls.hpp"
#include "held_lookup/held_lookup.hpp"
#include "installers/live/authorization.hpp"
#include "installers/live/transfer.hpp"
#include "net/http_client.hpp"
#include "self_update/download.hpp"
#include "support/download_servers.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sleep_interruptible.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Room for a slow machine and the sanitizers; far below the hold of the lookup.
constexpr Millis kMargin = 10s;

const std::string kKey = "sk-plumaset-test-0123456789";
const std::string kHeldGateway = "https://gateway.hang.test";
const std::string kHeldManifest = "https://updates.hang.test/v1/desktop-updates/latest.json";
const std::string kHeldPackage =
    "https://updates.hang.test/v1/desktop-updates/artifacts/0.2.0/"
    "plumaset-gateway-desktop-0.2.0-macos-x86_64.app.tar.gz";
constexpr std::string_view kUpdateKey = "RWQ/bQVvyji/0pPm55lcb5k20zvsA+j7nc5LCjMDFh3iA/jdjGVKJg43";

// A local gateway whose download authorisation grants a file on a host whose name is held.
class Servers {
 public:
  Servers() {
    gateway.on("POST", std::string(installers::live::kAuthorizationPath),
               support::Reply::json(200, R"({"code":0,"data":)" + support::grant_json(held_grant()) + "}"));
    gateway.on("GET", "/ping", support::Reply{.status = 204});
  }

  static installers::InstallerGrant held_grant() {
    installers::InstallerGrant g;
    g.sha256 = std::string(64, 'a');
    g.download_url = "https://files.hang.test/v1/installers/codex/macos/x64/" + g.sha256;
    g.download_token = "tok-1";
    g.filename = "Codex.dmg";
    g.size_bytes = 1000;
    g.installer_type = "dmg";
    g.signer = "ABCDE12345";
    g.version = "1.2.3";
    g.bundle_id = "com.openai.codex";
    return g;
  }

  support::FakeGateway gateway;
};

struct Surroundings {
  Servers& servers;
  std::shared_ptr<std::atomic<bool>> cancel;  // set once the first lookup is held, in cancel cases
};

struct Case {
  std::string name;
  // The operation's own limit while no name is answered (its retries included); a cancel case's is 0.
  Millis limit;
  bool cancel_during_lookup;
  std::string expected;
  std::function<std::string(const Surroundings&)> run;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string failure_name(const std::expected<net::Response, net::Error>& reply) {
  if (reply) return "a reply";
  switch (reply.error().kind) {
    case net::Failure::timed_out:
      return "timed out";
    case net::Failure::cancelled:
      return "cancelled";
    default:
      return "another failure: " + reply.error().detail;
  }
}

std::string plain_send(const Surroundings& run, std::optional<Millis> whole_request) {
  net::Settings settings;
  settings.trust_anchors_pem = run.servers.gateway.ca_pem();
  settings.total_timeout = whole_request;
  auto client = net::Client::build(settings);
  if (!client) return "no client";
  net::Request request;
  request.url = kHeldGateway + "/ping";
  request.cancel = run.cancel.get();
  return failure_name(client->send(request));
}

gateway::Endpoint held_endpoint(const Surroundings& run) {
  return {kHeldGateway, run.servers.gateway.ca_pem(), {.probe = 1s, .inference = 1s, .catalog = 1s}};
}

installers::live::Source held_source(const Surroundings& run) {
  return {kHeldGateway, run.servers.gateway.ca_pem(), {.authorization = 1s}};
}

// The installer download: authorised by the local gateway, the file on a held name; each request
// may wait 2 s to connect (the local gateway's too), and the waits between attempts take no time.
std::string installer_download(const Surroundings& run) {
  support::TempDir downloads;
  installers::live::Source source{run.servers.gateway.base_url(),
                                  run.servers.gateway.ca_pem(),
                                  {.connect = 2s, .read = 2s, .authorization = 5s}};
  installers::live::TransferHooks hooks;
  hooks.verify = [](auto&&...) -> Result<installers::downloads::SavedInstaller> { return fail("verified"); };
  hooks.wait = [](Millis, const installers::CancelFlag& flag) {
    return transfer::sleep_interruptible(0ns, *flag);
  };
  auto saved = installers::live::download_installer(source, clients::Client::codex, kKey, downloads.path(),
                                                    run.cancel, {}, hooks);
  return saved ? "saved" : saved.error();
}

// The update package download: each request may run until the download's deadline, and the waits
// between attempts take no time.
std::string update_download(const Surroundings& run, Millis deadline) {
  run_state::UpdateCancel cancel;
  std::jthread forward([&, flag = run.cancel](std::stop_token stop) {
    while (!stop.stop_requested() && !flag->load()) std::this_thread::sleep_for(5ms);
    if (flag->load()) cancel.request();
  });
  self_update::live::DownloadTiming timing;
  timing.deadline = deadline;
  timing.wait = [](const run_state::UpdateCancel& c, Millis) {
    return self_update::live::sleep_interruptible(c, 0ms);
  };
  auto package =
      self_update::live::download_resumable({run.servers.gateway.ca_pem()}, kHeldPackage, cancel, {}, timing);
  return package ? "downloaded" : package.error();
}

// The update check as the page's command runs it, with the product's limits (10 s to connect, 20 s
// in all).
std::string update_check(const Surroundings& run) {
  commands::CommandSurroundings surroundings;
  surroundings.update.trust_anchors_pem = run.servers.gateway.ca_pem();
  surroundings.update.installed_executable = [] {
    return std::optional<std::filesystem::path>("/nowhere/app");
  };
  commands::AppState state(std::move(surroundings));
  if (!update_commands::configure(
          {{"pubkey", kUpdateKey}, {"endpoints", {kHeldManifest}}, {"requireSignedVersion", true}}, state) ||
      state.update_registration() == nullptr)
    return "not configured";
  auto status = update_commands::check_update(state);
  return status ? status->state : status.error();
}

const Case kCases[] = {
    {"PlainSendWithAWholeRequestLimit", 1s, false, "timed out",
     [](const Surroundings& r) { return plain_send(r, 1s); }},
    {"PlainSendCancelled", 0s, true, "cancelled",
     [](const Surroundings& r) { return plain_send(r, std::nullopt); }},
    {"KeyProbe", 1s, false, "无法连接 Gateway",
     [](const Surroundings& r) {
       return gateway::probe(held_endpoint(r), false, kKey, std::nullopt).message;
     }},
    {"InferenceCheck", 1s, false, "Gateway 推理测试超时或连接失败",
     [](const Surroundings& r) -> std::string {
       auto answered = gateway::test_inference(held_endpoint(r), true, kKey, "claude-sonnet-4-6");
       return answered ? "answered" : answered.error();
     }},
    {"CodexCatalogQuestion", 1s, false, "no",
     [](const Surroundings& r) -> std::string {
       return gateway::supports_codex_auto_catalog(held_endpoint(r), kKey) ? "yes" : "no";
     }},
    {"InstallerAuthorization", 1s, false, std::string(installers::live::kAuthorizationUnreachable),
     [](const Surroundings& r) -> std::string {
       auto grant = installers::live::authorization(held_source(r), kKey, clients::Client::codex);
       return grant ? "granted" : grant.error();
     }},
    // Eight attempts (the first and seven retries), each ended by the 2 s connect limit.
    {"InstallerTransfer", 8 * 2s, false, "安装包下载多次中断，请检查网络或代理设置后重新下载",
     installer_download},
    {"InstallerTransferCancelled", 0s, true, "下载已取消", installer_download},
    {"UpdateCheck", 20s, false, "无法检查桌面工具更新，请检查网络或代理设置后重试", update_check},
    {"UpdateDownload", 1s, false, "下载桌面工具更新超时，请稍后重试",
     [](const Surroundings& r) { return update_download(r, 1s); }},
    {"UpdateDownloadCancelled", 0s, true, "下载已取消",
     [](const Surroundings& r) { return update_download(r, 600s); }},
};

class SilentNameServer : public testing::TestWithParam<Case> {
 protected:
  // The process goes on after the operation: once answered, the held lookups end on their own
  // threads, and a request to a local server goes through.
  void TearDown() override {
    held_lookup::release();
    ASSERT_TRUE(held_lookup::wait_none_held(10s));
    net::Settings settings;
    settings.trust_anchors_pem = servers.gateway.ca_pem();
    settings.total_timeout = 10s;
    auto client = net::Client::build(settings);
    ASSERT_TRUE(client);
    net::Request request;
    request.url = servers.gateway.base_url() + "/ping";
    auto reply = client->send(request);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status(), 204);
  }

  Servers servers;
};

TEST_P(SilentNameServer, EndsWithinItsLimitLongBeforeTheLookupWould) {
  const Case& c = GetParam();
  ASSERT_LE(c.limit + kMargin, held_lookup::kDefaultHold / 2);
  const std::size_t before = held_lookup::started();
  Surroundings run{servers, std::make_shared<std::atomic<bool>>(false)};

  std::jthread canceller;
  if (c.cancel_during_lookup)
    canceller = std::jthread([&] {
      if (held_lookup::wait_started(before + 1, 30s)) run.cancel->store(true);
    });

  const Clock::time_point start = Clock::now();
  const std::string outcome = c.run(run);
  const Millis took = std::chrono::duration_cast<Millis>(Clock::now() - start);

  EXPECT_EQ(outcome, c.expected);
  // The operation asked for the held name (its resolver thread may reach the lookup only now).
  EXPECT_TRUE(held_lookup::wait_started(before + 1, 30s)) << "no lookup of a held name was made";
  EXPECT_LT(took, c.limit + kMargin) << "the lookup held the operation for " << took.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Operations, SilentNameServer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// A process may end while a lookup is still held: the resolver thread is not waited for, and
// nothing it holds counts as leaked.
TEST(SilentNameServerAtExit, TheProcessEndsWhileALookupIsHeld) {
  Servers servers;
  Surroundings run{servers, std::make_shared<std::atomic<bool>>(false)};
  const std::size_t before = held_lookup::started();
  EXPECT_EQ(plain_send(run, 200ms), "timed out");
  EXPECT_TRUE(held_lookup::wait_started(before + 1, 30s));
}

}  // namespace
