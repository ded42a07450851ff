// The self-update through bridge-harness, as the page drives it: an update
// block that passes the policy, a test server with the manifest and the
// package, minisign keys and signatures made for the test, and an installed
// bundle in a temporary Applications folder that the update replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../bridge_harness/harness.hpp"
#include "desktop/lifecycle_record.hpp"
#include "run_state/version.hpp"
#include "support/dead_port.hpp"
#include "support/fake_gateway.hpp"
#include "support/minisign_key.hpp"
#include "support/update_release.hpp"

namespace {

namespace fs = std::filesystem;
using bridge_harness_test::call;
using bridge_harness_test::err;
using bridge_harness_test::ok;
using nlohmann::json;

// Drives the self-update end to end through the bridge harness: each test publishes a manifest and
// a package on a fake gateway, runs the harness with a scripted list of page calls, and checks the
// reply lines, the progress events sent on channel kChannel and the state of the installed bundle
// afterwards. Every test starts from a fresh temporary tree: a home with a bundle installed at the
// current app version, data and tools folders, the gateway's CA file and an updater.json that
// demands signed versions. options() turns that tree into the harness command line. Refusal cases
// compare a snapshot of home taken before the runs with one taken after, so a refused update is
// shown to leave the bundle untouched. The two executables are tiny shell scripts, and their
// contents alone tell which bundle is installed.
constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";
constexpr std::string_view kNewExecutable = "#!/bin/sh\necho new\n";
// The channel id a page would have created; install_call passes it as the progress argument, and
// every progress event must come back tagged with "channel":7.
constexpr std::uint64_t kChannel = 7;

class HarnessUpdate : public ::testing::Test {
 protected:
  // Runs before each test. The bundle is installed at run_state::kAppVersion, so a published 0.2.0
  // counts as newer. The default updater block names the test key, the fake gateway's manifest
  // path and requireSignedVersion, which together pass the policy. Tests that need another block
  // overwrite updater.json through write_updater.
  HarnessUpdate() {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "tools");
    // executable_ is the path the tests later read to see whether the old or the new script is in
    // place.
    executable_ = support::install_bundle(home(), kOldExecutable, run_state::kAppVersion);
    // The harness gets this file through --ca, so it can accept the fake gateway's certificate.
    support::write_file(dir_ / "ca.pem", server_.ca_pem());
    write_updater({{"pubkey", key_.public_key_file()},
                   {"endpoints", {server_.base_url() + "/v1/desktop-updates/latest.json"}},
                   {"requireSignedVersion", true}});
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path applications() const { return home() / "Applications"; }
  // The bundle's name is the only entry the Applications folder may hold after a successful
  // install.
  fs::path bundle() const { return applications() / std::string(support::kBundleName); }

  void write_updater(const json& block) { support::write_file(dir_ / "updater.json", block.dump()); }

  // With with_updater false, --updater is left out entirely; the unavailable test uses this to
  // show check_update works without any settings file.
  std::vector<std::string> options(bool with_updater = true) const {
    std::vector<std::string> o = {"--home",     home().string(),
                                  "--data-dir", (dir_ / "data").string(),
                                  "--helper",   executable_.string(),
                                  "--gateway",  server_.base_url(),
                                  "--ca",       (dir_ / "ca.pem").string(),
                                  "--tools",    (dir_ / "tools").string()};
    if (with_updater) {
      o.push_back("--updater");
      o.push_back((dir_ / "updater.json").string());
    }
    return o;
  }

  // For example, base_url() plus update_package_path("0.2.0"). publish uses this by default, so
  // the offered address shares the endpoint's origin unless a case passes another url.
  std::string package_url(std::string_view version) const {
    return server_.base_url() + support::update_package_path(version);
  }

  // The manifest offers `version` at `url` with `signature`; the package is served at its own path.
  void publish(std::string_view version, const std::string& package, const std::string& signature,
               std::optional<std::string> url = std::nullopt) {
    // Both routes are registered again on each call, and the tests rely on a later publish taking
    // effect on the same server. The url argument lets a case advertise an address that differs
    // from where the package is actually served.
    server_.on("GET", "/v1/desktop-updates/latest.json",
               support::Reply::json(
                   200, support::update_manifest(version, url.value_or(package_url(version)), signature)));
    server_.on("GET", support::update_package_path(version), support::Reply{.status = 200, .body = package});
  }

  // A release archive holding the new script and a version file of 0.2.0; the success test reads
  // that version file back from the installed bundle.
  std::string new_package() const { return support::release_bundle(kNewExecutable, "0.2.0").build(); }

  // The progress argument has the object form that a page Channel serializes to, as the bridge
  // test shows, so the harness can route events to kChannel.
  static std::string install_call(std::string_view version) {
    return call("install_update", {{"version", version}, {"progress", {{"__plumaset_channel__", kChannel}}}});
  }

  // Only paths under the artifacts prefix are counted, so manifest fetches do not count; a result
  // of 0 means no package download was attempted.
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& request : server_.requests())
      if (request.path.starts_with("/v1/desktop-updates/artifacts/")) ++n;
    return n;
  }

  // Members are constructed before the constructor body runs, so server_ already has its URL and
  // CA, and key_ its public key, when ca.pem and updater.json are written.
  support::TempDir dir_{"plumaset-update-harness-"};
  support::FakeGateway server_;
  support::MinisignKey key_;
  fs::path executable_;
};

// One run makes three calls. The reply lines are expected in this order: the check reply, the
// progress events, the restart request, install's ok null, then app_version's reply.
TEST_F(HarnessUpdate, InstallsTheNewBundleAndAsksForARestart) {
  const std::string package = new_package();
  publish("0.2.0", package, key_.sign(package, "version:0.2.0"));

  const auto run = bridge_harness_test::run_harness(
      options(), {call("check_update"), install_call("0.2.0"), call("app_version")});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  // This is only a lower bound that guards the indexing below; how many downloading events appear
  // depends on how the download is chunked.
  ASSERT_GE(run.reply_lines.size(), 6U);
  EXPECT_EQ(run.reply_lines.front(),
            R"({"ok":{"state":"available","version":"0.2.0","message":"可更新到 0.2.0"}})");

  // The events from "downloading" 0 up to the package's length, then one "installing".
  const std::string length = std::to_string(package.size());
  // The check reply is dropped, so index 0 is the first progress event.
  std::vector<std::string> lines(run.reply_lines.begin() + 1, run.reply_lines.end());
  EXPECT_EQ(lines.front(), R"({"channel":7,"message":{"phase":"downloading","downloaded":0,"total":null}})");
  // This finds the first line that mentions "installing". If there is none, the ASSERT_LT below
  // stops the test, which also keeps lines[installing] in range.
  std::size_t installing = 0;
  while (installing < lines.size() && lines[installing].find("\"installing\"") == std::string::npos)
    ++installing;
  ASSERT_LT(installing, lines.size());
  EXPECT_EQ(lines[installing - 1], R"({"channel":7,"message":{"phase":"downloading","downloaded":)" + length +
                                       R"(,"total":)" + length + "}}");
  EXPECT_EQ(lines[installing], R"({"channel":7,"message":{"phase":"installing","downloaded":)" + length +
                                   R"(,"total":)" + length + "}}");
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i < installing; ++i) {
    const json event = json::parse(lines[i]).at("message");
    EXPECT_EQ(event.at("phase"), "downloading");
    EXPECT_GE(event.at("downloaded").get<std::uint64_t>(), previous);
    previous = event.at("downloaded").get<std::uint64_t>();
  }
  // The restart request follows; the harness goes on with the next call.
  ASSERT_EQ(lines.size(), installing + 4);
  EXPECT_EQ(lines[installing + 1], R"({"restart":0})");
  EXPECT_EQ(lines[installing + 2], R"({"ok":null})");
  // app_version still answers the compiled-in kAppVersion, not 0.2.0.
  EXPECT_EQ(lines[installing + 3], R"({"ok":")" + std::string(run_state::kAppVersion) + R"("})");

  // The bundle was swapped, and nothing else is left in the Applications folder.
  EXPECT_EQ(support::read_file(executable_), kNewExecutable);
  EXPECT_EQ(support::read_file(bundle() / "Contents" / "Resources" / "version"), "0.2.0");
  // The swapped executable must keep its owner execute bit.
  EXPECT_EQ(fs::status(executable_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  std::vector<std::string> left;
  // The listing order does not matter, because exactly one entry is expected.
  for (const auto& entry : fs::directory_iterator(applications())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{std::string(support::kBundleName)});
}

// Each case adds one bad entry to an otherwise valid package that is correctly signed for 0.2.0,
// so the refusal has to come from the archive checks and not from the signature.
TEST_F(HarnessUpdate, ArchivesThatReachOutOfTheBundleAreRefused) {
  // From inside Contents, "../../escaped" resolves to Applications/escaped, and the symlink
  // "../../.." points at home; both lie outside the bundle.
  const std::string contents = std::string(support::kBundleName) + "/Contents/";
  struct Case {
    std::string name;
    std::function<void(support::TarBuilder&)> extra;
  };
  const Case cases[] = {
      {"parent path", [&](auto& b) { b.file(std::string(support::kBundleName) + "/../escaped", "x"); }},
      {"parent path inside", [&](auto& b) { b.file(contents + "../../escaped", "x"); }},
      {"absolute link", [&](auto& b) { b.symlink(contents + "passwd", "/etc/passwd"); }},
      {"link out of the bundle", [&](auto& b) { b.symlink(contents + "out", "../../.."); }},
      {"hard link out of the bundle", [&](auto& b) { b.hardlink(contents + "hosts", "/etc/hosts"); }},
      {"device", [&](auto& b) { b.device(contents + "null"); }},
  };
  // The snapshot is taken once, so each case also proves that the cases before it left nothing
  // behind.
  const auto before = support::tree_snapshot(home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TarBuilder builder = support::release_bundle(kNewExecutable, "0.2.0");
    c.extra(builder);
    const std::string package = builder.build();
    // Each case publishes its own archive under the same version and path.
    publish("0.2.0", package, key_.sign(package, "version:0.2.0"));
    const auto run = bridge_harness_test::run_harness(options(), {install_call("0.2.0")});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    ASSERT_FALSE(run.replies.empty());
    // Every kind of bad entry ends in the same fixed error reply.
    EXPECT_EQ(run.replies.back(), err("无法安装桌面工具更新，请关闭其他实例后重试"));
    for (const json& line : run.replies) EXPECT_FALSE(line.contains("restart"));
    EXPECT_EQ(support::tree_snapshot(home()), before);
    // Neither place an escaping path could reach holds a file named escaped.
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
    EXPECT_FALSE(fs::exists(applications() / "escaped"));
  }
}

// Pairs what check_update reports with how install_update ends. Faults in the signature (flipped
// bytes, signed text naming another version or none, another key) still show the offer as
// available and fail only at install. Faults in the offer itself (a blank signature, or a package
// address off the endpoint's origin or on another version's path) already fail the check.
TEST_F(HarnessUpdate, SignaturesAndOffersThatDoNotFitAreRefused) {
  const std::string package = new_package();
  support::MinisignKey other_key;
  std::string tampered = package;
  // This flips the lowest bit of the middle byte, while the signature still covers the original
  // package; for example, 0x61 becomes 0x60.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
  struct Case {
    std::string name;
    std::string served;  // the package bytes served
    std::string signature;
    std::optional<std::string> url;
    std::string check;    // the reply line of check_update
    std::string install;  // the last reply line of install_update
  };
  const std::string signature_failed = R"({"err":"更新包签名校验失败，已停止更新"})";
  const std::string bad_offer = R"({"err":"更新清单中的安装包地址或签名无效"})";
  const std::string available =
      R"({"ok":{"state":"available","version":"0.2.0","message":"可更新到 0.2.0"}})";
  // The second argument of sign is the text signed with the package; only "version:0.2.0" matches
  // the offered version here. A case with an empty url falls back to package_url("0.2.0").
  const Case cases[] = {
      {"tampered package", tampered, key_.sign(package, "version:0.2.0"), {}, available, signature_failed},
      {"another version signed",
       package,
       key_.sign(package, "version:0.2.1"),
       {},
       available,
       signature_failed},
      {"no version signed", package, key_.sign(package, "release 0.2.0"), {}, available, signature_failed},
      {"another key", package, other_key.sign(package, "version:0.2.0"), {}, available, signature_failed},
      {"blank signature", package, " \n\t ", {}, bad_offer, bad_offer},
      {"another port", package, key_.sign(package, "version:0.2.0"),
       "https://127.0.0.1:1" + support::update_package_path("0.2.0"), bad_offer, bad_offer},
      {"another host", package, key_.sign(package, "version:0.2.0"),
       server_.localhost_url() + support::update_package_path("0.2.0"), bad_offer, bad_offer},
      {"another version's package", package, key_.sign(package, "version:0.2.0"), package_url("0.2.1"),
       bad_offer, bad_offer},
  };
  const auto before = support::tree_snapshot(home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.2.0", c.served, c.signature, c.url);
    const auto run =
        bridge_harness_test::run_harness(options(), {call("check_update"), install_call("0.2.0")});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    // Only the first line (the check reply) and the last line (install's final reply) are
    // compared; any progress lines in between are ignored.
    ASSERT_GE(run.reply_lines.size(), 2U);
    EXPECT_EQ(run.reply_lines.front(), c.check);
    EXPECT_EQ(run.reply_lines.back(), c.install);
    // No case may change anything under home, whether it fails at the check or at install.
    EXPECT_EQ(support::tree_snapshot(home()), before);
  }
}

// An offered package is fetched from the address the offer check read. Each text below reads as
// the endpoint's origin and the package path, or fails that check; another reader would take some
// of them to a second server (a certificate from the same CA, the same package), which must never
// see a connection.
TEST_F(HarnessUpdate, ThePackageIsFetchedFromTheAddressTheOfferCheckRead) {
  // The second server's certificate is issued by the same CA as the first, and it serves the same
  // package. A client that read an address differently would therefore succeed against it, and
  // only connection_count reveals that it was reached.
  support::FakeGateway other(support::FakeGateway::Options{.ca = server_.ca()});
  const std::string package = new_package();
  const std::string path = support::update_package_path("0.2.0");
  other.on("GET", path, support::Reply{.status = 200, .body = package});
  const std::string port = std::to_string(server_.port());
  // here is the endpoint's own origin and there is the second server; the cases splice both into
  // one address text.
  const std::string here = "127.0.0.1:" + port;
  const std::string there = "127.0.0.1:" + std::to_string(other.port());
  struct Case {
    std::string name;
    std::string url;
    bool installed;  // or refused as a bad offer
  };
  // Every installed case must end in exactly one request for path on this server. For example, the
  // backslash case has to be read with host here, and its "/.." must drop the "/@" segment naming
  // there. substr(19) drops the 19-character "/v1/desktop-updates" prefix, which the tab case
  // spells out with a tab after "/v1/".
  const Case cases[] = {
      {"backslash before an at sign", "https://" + here + "\\@" + there + "/.." + path, true},
      {"tab inside", "https://" + here + "/v1/\tdesktop-updates" + path.substr(19), true},
      {"line feed inside the host", "https://127.0.\n0.1:" + port + path, true},
      {"percent-encoded dot segment", "https://" + here + "/x/%2e%2E" + path, true},
      {"percent-encoded dots in the host", "https://127%2E0.0%2e1:" + port + path, true},
      {"leading space", " https://" + here + path, true},
      {"user information behind a tab", "https://" + there + "\t@" + here + path, false},
  };
  const std::string available =
      R"({"ok":{"state":"available","version":"0.2.0","message":"可更新到 0.2.0"}})";
  const std::string bad_offer = R"({"err":"更新清单中的安装包地址或签名无效"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case replaces the bundle, so the old one is reinstalled and every case starts
    // from the old script.
    support::install_bundle(home(), kOldExecutable, run_state::kAppVersion);
    // Requests are cleared so that fetched lists only this case's requests.
    server_.clear_requests();
    publish("0.2.0", package, key_.sign(package, "version:0.2.0"), c.url);
    const auto run =
        bridge_harness_test::run_harness(options(), {call("check_update"), install_call("0.2.0")});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    ASSERT_GE(run.reply_lines.size(), 2U);
    if (c.installed) {
      EXPECT_EQ(run.reply_lines.front(), available);
      EXPECT_EQ(run.reply_lines.back(), R"({"ok":null})");
      EXPECT_EQ(support::read_file(executable_), kNewExecutable);
      std::vector<std::string> fetched;
      for (const auto& request : server_.requests())
        if (request.path != "/v1/desktop-updates/latest.json") fetched.push_back(request.target);
      EXPECT_EQ(fetched, std::vector<std::string>{path});
    } else {
      EXPECT_EQ(run.reply_lines.front(), bad_offer);
      EXPECT_EQ(run.reply_lines.back(), bad_offer);
      // A refused offer must not lead to any package download.
      EXPECT_EQ(package_requests(), 0U);
    }
  }
  // Across all cases, the second server must never have seen a connection.
  EXPECT_EQ(other.connection_count(), 0U);
}

// sign with legacy=true produces a signature of the package bytes themselves; install must still
// accept it and swap the bundle.
TEST_F(HarnessUpdate, ALegacySignatureOfTheBytesThemselvesIsAccepted) {
  const std::string package = new_package();
  publish("0.2.0", package, key_.sign(package, "version:0.2.0", /*legacy=*/true));
  const auto run = bridge_harness_test::run_harness(options(), {install_call("0.2.0")});
  ASSERT_FALSE(run.reply_lines.empty()) << run.standard_error;
  EXPECT_EQ(run.reply_lines.back(), R"({"ok":null})");
  EXPECT_EQ(support::read_file(executable_), kNewExecutable);
}

TEST_F(HarnessUpdate, TheOfferMustStillBeTheOneThePageWasShown) {
  const std::string package = new_package();
  publish("0.2.1", package, key_.sign(package, "version:0.2.1"));
  auto run = bridge_harness_test::run_harness(options(), {install_call("0.2.0")});
  EXPECT_EQ(run.replies, std::vector<json>{err("可用版本已变化，请重新检查更新")});
  // Nothing newer on offer any more.
  publish(run_state::kAppVersion, package,
          key_.sign(package, "version:" + std::string(run_state::kAppVersion)));
  run = bridge_harness_test::run_harness(options(), {call("check_update"), install_call("0.2.0")});
  EXPECT_EQ(run.reply_lines, (std::vector<std::string>{R"({"ok":{"state":"current","version":")" +
                                                           std::string(run_state::kAppVersion) +
                                                           R"(","message":"当前暂无可用更新"}})",
                                                       R"({"err":"可用版本已变化，请重新检查更新"})"}));
  EXPECT_EQ(package_requests(), 0U);
  EXPECT_EQ(support::read_file(executable_), kOldExecutable);
}

TEST_F(HarnessUpdate, AnUnfinishedClientTransactionStopsTheUpdateBeforeAnyRequest) {
  const std::string package = new_package();
  publish("0.2.0", package, key_.sign(package, "version:0.2.0"));
  desktop::Record record;
  record.phase = desktop::Phase::of(desktop::Phase::Kind::manual_restore);
  // The record marks a manual restore in progress and is written under the data folder, in the
  // file name used for the claude client. value() throws if encoding fails, which would stop the
  // test.
  support::write_file(dir_ / "data" / desktop::record_file_name(clients::Client::claude),
                      desktop::encode_record(record).value());
  const auto run =
      bridge_harness_test::run_harness(options(), {install_call("0.2.0"), call("cancel_update")});
  EXPECT_EQ(run.replies, (std::vector<json>{err("有尚未完成的客户端配置或恢复事务，请先处理后再升级桌面工具"),
                                            ok(nullptr)}));
  // Not even the manifest is requested, so this check runs before any network access.
  EXPECT_EQ(server_.request_count(), 0U);
}

// Covers two cases: no --updater at all, and a block without requireSignedVersion. Both report
// unavailable with the installed version, and install is refused with the same message.
TEST_F(HarnessUpdate, WithoutUsableSettingsOnlineUpdateIsUnavailable) {
  const std::string unavailable = R"({"ok":{"state":"unavailable","version":")" +
                                  std::string(run_state::kAppVersion) +
                                  R"(","message":"此版本或安装方式暂未启用在线更新"}})";
  const std::string refused = R"({"err":"此版本或安装方式暂未启用在线更新"})";
  // No --updater at all.
  auto run = bridge_harness_test::run_harness(options(false), {call("check_update"), install_call("0.2.0")});
  EXPECT_EQ(run.reply_lines, (std::vector<std::string>{unavailable, refused}));
  // A block the policy refuses (no signed versions required).
  write_updater({{"pubkey", key_.public_key_file()},
                 {"endpoints", {server_.base_url() + "/v1/desktop-updates/latest.json"}}});
  run = bridge_harness_test::run_harness(options(), {call("check_update")});
  EXPECT_EQ(run.reply_lines, std::vector<std::string>{unavailable});
  // The policy refusal happens before the endpoint is contacted.
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(HarnessUpdate, AnUnreachableEndpointFailsTheCheck) {
  // pubkey is given here as public_key_line() rather than as the file form. The check still gets
  // as far as the network, so the policy accepts this form too.
  write_updater(
      {{"pubkey", key_.public_key_line()},
       {"endpoints",
        {"https://127.0.0.1:" + std::to_string(support::dead_port()) + "/v1/desktop-updates/latest.json"}},
       {"requireSignedVersion", true}});
  // Only check_update runs; the dead port makes it fail with the network error instead of
  // reporting unavailable.
  const auto run = bridge_harness_test::run_harness(options(), {call("check_update")});
  EXPECT_EQ(run.reply_lines,
            std::vector<std::string>{R"({"err":"无法检查桌面工具更新，请检查网络或代理设置后重试"})"});
}

}  // namespace
