// Crash safety of the Codex transactions and the lifecycle transaction around
// them: a child process runs apply, a second apply (key and model change) and
// restore, and is killed with SIGKILL at every durable step of one of them (a
// temporary file written, a rename, a removal, a keychain write). After each
// kill the model query and the recovery must succeed, the transaction must be
// repeatable, and the whole flow must end with the user's file as the user
// left it, no journal, no keys and no file but the ".tmp" leftovers that an
// interrupted durable write may leave.
//
// The same for the self-update: a child installs a signed update over a
// bundle in a temporary Applications folder and is killed at every kill point
// of the unpacking and the swap, by exchange and by the rename fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "desktop/lifecycle_record.hpp"
#include "keychain/credentials.hpp"
#include "run_state/version.hpp"
#include "support/child_process.hpp"
#include "support/minisign_key.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "support/update_release.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

namespace fs = std::filesystem;
using clients::Client;

namespace {

constexpr std::string_view kUserConfig = R"(# my Codex settings
model = "o3-mini" # my usual
approval_policy = "on-request"

[model_providers.local]
name = "Local"
base_url = "http://localhost:8080/v1"
)";

// What the user adds while the tool lies dead.
constexpr std::string_view kUserEdit = "\n[mcp_servers.after_crash]\ncommand = \"docs\"\n";

const std::vector<std::vector<std::string>> kFlow = {
    {"apply", "plumaset/auto", "first-key-0001"},
    {"apply", "gpt-5", "second-key-0002"},
    {"restore"},
};

fs::path child_program() {
  const char* build = std::getenv("PLUMASET_BUILD_DIR");
  return fs::path(build ? build : ".") / "tests" / "plumaset_crash_child";
}

struct ChildRun {
  support::ChildResult result;
  bool ok() const { return result.exit_code == 0 && result.standard_output.starts_with("ok "); }
  bool killed() const { return !result.exit_code.has_value(); }
  // The child's line and, when it failed, what the keyring daemon printed.
  std::string report() const {
    if (ok() || killed()) return result.standard_output;
    const std::string log = support::PrivateKeyring::current().log();
    return result.standard_output + (log.empty() ? "" : "keyring daemon:\n" + log);
  }
  std::size_t passed() const {
    const auto at = result.standard_output.find("passed=");
    return at == std::string::npos ? 0 : std::stoul(result.standard_output.substr(at + 7));
  }
  // The names of the kill points passed, in order (an update only).
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    const auto at = result.standard_output.find("trace=");
    if (at == std::string::npos) return out;
    const std::string list =
        result.standard_output.substr(at + 6, result.standard_output.find_first_of(" \n", at) - at - 6);
    for (std::size_t from = 0; from < list.size();) {
      const std::size_t comma = std::min(list.find(',', from), list.size());
      out.push_back(list.substr(from, comma - from));
      from = comma + 1;
    }
    return out;
  }
};

ChildRun run(const fs::path& home, std::size_t kill_at, std::vector<std::string> step) {
  std::vector<std::string> args{home.string(), std::to_string(kill_at)};
  args.insert(args.end(), step.begin(), step.end());
  support::ChildOptions options;
  options.timeout = std::chrono::seconds(60);
  return ChildRun{support::run_child(child_program(), args, options)};
}

std::string describe(const std::vector<std::string>& step) {
  std::string out;
  for (const auto& part : step) out += (out.empty() ? "" : " ") + part;
  return out;
}

class Home {
 public:
  Home() {
    fs::create_directories(dir_ / ".codex");
    fs::create_directories(dir_ / "data");
    support::write_file(config(), kUserConfig, 0600);
    // The keyring lives as long as the test process: start every home without keys.
    for (bool backup : {false, true}) EXPECT_TRUE(keychain::set_key(Client::codex, backup, std::nullopt));
  }

  const fs::path& path() const { return dir_.path(); }
  fs::path codex() const { return dir_ / ".codex"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path config() const { return codex() / "config.toml"; }

  // Names in a directory that are not among `allowed`; ".tmp" and six
  // letters or digits are counted in `leftovers` instead.
  static std::vector<std::string> strangers(const fs::path& dir, const std::set<std::string>& allowed,
                                            std::size_t& leftovers) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (allowed.contains(name)) continue;
      if (name.size() == 10 && name.starts_with(".tmp")) {
        ++leftovers;
        continue;
      }
      out.push_back(name);
    }
    return out;
  }

  // Expects nothing but the tool's own files; gives the number of ".tmp" leftovers.
  std::size_t expect_only_known_files() const {
    std::size_t leftovers = 0;
    EXPECT_EQ(
        strangers(codex(), {"config.toml", ".plumaset-desktop.json", ".plumaset-desktop.lock"}, leftovers),
        std::vector<std::string>{});
    EXPECT_EQ(strangers(data(), {"codex-lifecycle.json", "desktop-operation.lock"}, leftovers),
              std::vector<std::string>{});
    return leftovers;
  }

  desktop::Record record() const {
    const fs::path file = data() / "codex-lifecycle.json";
    if (!fs::exists(file)) return {};
    auto parsed = desktop::parse_record(support::read_file(file));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(desktop::Record{});
  }

 private:
  support::TempDir dir_{"plumaset-crash-"};
};

// Kill points passed by each step of the flow, run without a kill.
std::vector<std::size_t> kill_points_per_step() {
  Home home;
  std::vector<std::size_t> counts;
  for (const auto& step : kFlow) {
    const ChildRun out = run(home.path(), 0, step);
    EXPECT_TRUE(out.ok()) << describe(step) << ": " << out.report();
    counts.push_back(out.passed());
  }
  return counts;
}

}  // namespace

class CrashSafetyTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashSafetyTest, KilledAtEveryDurableStep) {
#ifndef PLUMASET_TEST_SEAMS
  GTEST_SKIP() << "the kill points exist only in builds with test seams";
#endif
  const std::size_t victim = GetParam();
  const std::size_t points = kill_points_per_step()[victim];
  ASSERT_GT(points, 0u);
  std::size_t kills_leaving_tmp = 0;
  for (std::size_t kill_at = 1; kill_at <= points; ++kill_at) {
    SCOPED_TRACE("kill point " + std::to_string(kill_at) + " of " + describe(kFlow[victim]));
    Home home;
    for (std::size_t i = 0; i < victim; ++i) {
      const ChildRun before = run(home.path(), 0, kFlow[i]);
      ASSERT_TRUE(before.ok()) << describe(kFlow[i]) << ": " << before.report();
    }

    const ChildRun killed = run(home.path(), kill_at, kFlow[victim]);
    ASSERT_TRUE(killed.killed()) << killed.result.standard_output;

    // The user edits the file outside the tool's keys before the tool runs again.
    support::write_file(home.config(), support::read_file(home.config()) + std::string(kUserEdit), 0600);
    if (home.expect_only_known_files() > 0) ++kills_leaving_tmp;

    const ChildRun model = run(home.path(), 0, {"model"});
    EXPECT_TRUE(model.ok()) << model.report();
    const ChildRun recovered = run(home.path(), 0, {"recover"});
    ASSERT_TRUE(recovered.ok()) << recovered.report();
    EXPECT_EQ(home.record().phase.kind, desktop::Phase::Kind::idle);
    EXPECT_NE(support::read_file(home.config()).find(kUserEdit), std::string::npos);

    // The interrupted step can be run again, and the flow completes.
    for (std::size_t i = victim; i < kFlow.size(); ++i) {
      const ChildRun out = run(home.path(), 0, kFlow[i]);
      ASSERT_TRUE(out.ok()) << describe(kFlow[i]) << ": " << out.report();
    }
    EXPECT_EQ(support::read_file(home.config()), std::string(kUserConfig) + std::string(kUserEdit));
    EXPECT_FALSE(fs::exists(home.codex() / ".plumaset-desktop.json"));
    EXPECT_EQ(keychain::read_key(Client::codex, false), Result<std::optional<std::string>>());
    EXPECT_EQ(keychain::read_key(Client::codex, true), Result<std::optional<std::string>>());
    EXPECT_EQ(home.record(), desktop::Record{});
    home.expect_only_known_files();
  }
  std::cout << "[ crash    ] " << describe(kFlow[victim]) << ": " << points << " kill points, "
            << kills_leaving_tmp << " of them left a .tmp file\n";
}

INSTANTIATE_TEST_SUITE_P(Flow, CrashSafetyTest, ::testing::Values(0u, 1u, 2u));

namespace {

namespace update_crash {

constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";
const fs::path kBundle = "Plumaset Gateway.app";

using Tree = std::map<std::string, std::string>;

// A home with the installed bundle, and the signed package the child installs.
class AppsHome {
 public:
  explicit AppsHome(const support::MinisignKey& key) : key_(key) {
    support::install_bundle(dir_.path(), kOldExecutable, run_state::kAppVersion);
  }

  const fs::path& path() const { return dir_.path(); }
  fs::path applications() const { return dir_ / "Applications"; }
  fs::path bundle() const { return applications() / kBundle; }

  // The package of `version`: a bundle with a few files, folders and a link.
  void offer(const std::string& version) const {
    const std::string package =
        support::release_bundle("#!/bin/sh\necho " + version + "\n", version)
            .file(std::string(kBundle) + "/Contents/PkgInfo", "APPL" + version)
            .folder(std::string(kBundle) + "/Contents/Resources/deep")
            .file(std::string(kBundle) + "/Contents/Resources/deep/notes.txt", version)
            .symlink(std::string(kBundle) + "/Contents/Current", "MacOS")
            .build();
    support::write_file(dir_ / "package.tar.gz", package);
    support::write_file(dir_ / "package.minisig", key_.sign(package, "version:" + version));
    support::write_file(dir_ / "key.pub", key_.public_key_file());
  }

  // Names in the Applications folder other than the installed bundle.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(applications()))
      if (item.path().filename() != kBundle) out.push_back(item.path().filename().string());
    return out;
  }

  std::optional<Tree> installed() const {
    if (!fs::is_directory(fs::symlink_status(bundle()))) return std::nullopt;
    return support::tree_snapshot(bundle());
  }

 private:
  const support::MinisignKey& key_;
  support::TempDir dir_{"plumaset-update-crash-"};
};

ChildRun update(const AppsHome& home, std::size_t kill_at, const std::string& version,
                const std::string& mode) {
  return run(home.path(), kill_at, {"update", version, mode});
}

// The bundle a successful update to `version` installs.
Tree installed_by(const support::MinisignKey& key, const std::string& version) {
  AppsHome home(key);
  home.offer(version);
  const ChildRun out = update(home, 0, version, "exchange");
  EXPECT_TRUE(out.ok()) << out.result.standard_output;
  return home.installed().value_or(Tree{});
}

struct Mode {
  const char* name;
  std::set<std::string> points;  // the kill points the install passes
  friend void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }
};

}  // namespace update_crash

}  // namespace

class UpdateCrashSafetyTest : public ::testing::TestWithParam<update_crash::Mode> {
 protected:
  static void SetUpTestSuite() { key_ = std::make_unique<support::MinisignKey>(); }
  static void TearDownTestSuite() { key_.reset(); }
  static inline std::unique_ptr<support::MinisignKey> key_;
};

TEST_P(UpdateCrashSafetyTest, KilledAtEveryKillPoint) {
#ifndef PLUMASET_TEST_SEAMS
  GTEST_SKIP() << "the kill points exist only in builds with test seams";
#endif
  using namespace update_crash;
  const Mode& mode = GetParam();
  const Tree old_bundle = AppsHome(*key_).installed().value_or(Tree{});
  const Tree new_bundle = installed_by(*key_, "0.2.0");
  const Tree next_bundle = installed_by(*key_, "0.3.0");
  ASSERT_NE(new_bundle, Tree{});

  std::vector<std::string> trace;
  {
    AppsHome home(*key_);
    home.offer("0.2.0");
    const ChildRun out = update(home, 0, "0.2.0", mode.name);
    trace = out.trace();
    EXPECT_EQ(out.passed(), trace.size());
  }
  EXPECT_EQ(std::set<std::string>(trace.begin(), trace.end()), mode.points);
  ASSERT_FALSE(trace.empty());

  for (std::size_t kill_at = 1; kill_at <= trace.size(); ++kill_at) {
    const std::string& point = trace[kill_at - 1];
    SCOPED_TRACE("kill point " + std::to_string(kill_at) + " (" + point + ")");
    AppsHome home(*key_);
    home.offer("0.2.0");
    const ChildRun killed = update(home, kill_at, "0.2.0", mode.name);
    ASSERT_TRUE(killed.killed()) << killed.result.standard_output;

    // One hidden staging folder beside the bundle, and a complete version in place, or (only between the
    // two renames of the fallback) none, with both complete in the staging folder.
    const std::vector<std::string> strays = home.strays();
    ASSERT_EQ(strays.size(), 1u);
    ASSERT_TRUE(strays[0].starts_with(".plumaset-update-")) << strays[0];
    const fs::path staging = home.applications() / strays[0];
    if (point == "update.backed_up") {
      EXPECT_EQ(home.installed(), std::nullopt);
      EXPECT_EQ(support::tree_snapshot(staging / "previous" / kBundle), old_bundle);
      EXPECT_EQ(support::tree_snapshot(staging / kBundle), new_bundle);
    } else {
      const bool swapped = point == "update.exchanged" || point == "update.moved_in";
      EXPECT_EQ(home.installed(), swapped ? new_bundle : old_bundle);
    }

    // The next update removes the leftover, except while it holds the only copy of the previous version:
    // then the update fails and the user puts that version back by hand.
    home.offer("0.3.0");
    if (point == "update.backed_up") {
      const Tree before = support::tree_snapshot(home.applications());
      const ChildRun refused = update(home, 0, "0.3.0", "exchange");
      EXPECT_FALSE(refused.ok()) << refused.result.standard_output;
      EXPECT_EQ(support::tree_snapshot(home.applications()), before);
      fs::rename(staging / "previous" / kBundle, home.bundle());
    }
    const ChildRun next = update(home, 0, "0.3.0", "exchange");
    ASSERT_TRUE(next.ok()) << next.result.standard_output;
    EXPECT_EQ(home.installed(), next_bundle);
    EXPECT_EQ(home.strays(), std::vector<std::string>{});
  }
  std::cout << "[ crash    ] update by " << mode.name << ": " << trace.size() << " kill points\n";
}

INSTANTIATE_TEST_SUITE_P(
    Swap, UpdateCrashSafetyTest,
    ::testing::Values(update_crash::Mode{"exchange", {"update.file_unpacked", "update.exchanged"}},
                      update_crash::Mode{"rename",
                                         {"update.file_unpacked", "update.backed_up", "update.moved_in"}},
                      update_crash::Mode{"rename-move-in-fails",
                                         {"update.file_unpacked", "update.backed_up", "update.put_back"}}),
    [](const ::testing::TestParamInfo<update_crash::Mode>& mode) {
      std::string name = mode.param.name;
      std::erase(name, '-');
      return name;
    });
