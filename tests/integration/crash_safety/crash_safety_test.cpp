// Crash safety of the Codex transactions and the lifecycle transaction around
// them: a child process runs apply, a second apply (key and model change) and
// restore, and is killed with SIGKILL at every durable step of one of them (a
// temporary file written, a rename, a removal, a keychain write). After each
// kill the model query and the recovery must succeed, the transaction must be
// repeatable, and the whole flow must end with the user's file as the user
// left it, no journal, no keys and no file but the ".tmp" leftovers that an
// interrupted durable write may leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "desktop/credentials.hpp"
#include "desktop/lifecycle_record.hpp"
#include "support/child_process.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

namespace fs = std::filesystem;
using desktop::Client;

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
  std::size_t passed() const {
    const auto at = result.standard_output.find("passed=");
    return at == std::string::npos ? 0 : std::stoul(result.standard_output.substr(at + 7));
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
    for (bool backup : {false, true})
      EXPECT_TRUE(desktop::credentials::set_key(Client::codex, backup, std::nullopt));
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
    EXPECT_TRUE(out.ok()) << describe(step) << ": " << out.result.standard_output;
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
    for (std::size_t i = 0; i < victim; ++i) ASSERT_TRUE(run(home.path(), 0, kFlow[i]).ok());

    const ChildRun killed = run(home.path(), kill_at, kFlow[victim]);
    ASSERT_TRUE(killed.killed()) << killed.result.standard_output;

    // The user edits the file outside the tool's keys before the tool runs again.
    support::write_file(home.config(), support::read_file(home.config()) + std::string(kUserEdit), 0600);
    if (home.expect_only_known_files() > 0) ++kills_leaving_tmp;

    const ChildRun model = run(home.path(), 0, {"model"});
    EXPECT_TRUE(model.ok()) << model.result.standard_output;
    const ChildRun recovered = run(home.path(), 0, {"recover"});
    ASSERT_TRUE(recovered.ok()) << recovered.result.standard_output;
    EXPECT_EQ(home.record().phase.kind, desktop::Phase::Kind::idle);
    EXPECT_NE(support::read_file(home.config()).find(kUserEdit), std::string::npos);

    // The interrupted step can be run again, and the flow completes.
    for (std::size_t i = victim; i < kFlow.size(); ++i) {
      const ChildRun out = run(home.path(), 0, kFlow[i]);
      ASSERT_TRUE(out.ok()) << describe(kFlow[i]) << ": " << out.result.standard_output;
    }
    EXPECT_EQ(support::read_file(home.config()), std::string(kUserConfig) + std::string(kUserEdit));
    EXPECT_FALSE(fs::exists(home.codex() / ".plumaset-desktop.json"));
    EXPECT_EQ(desktop::credentials::read_key(Client::codex, false), Result<std::optional<std::string>>());
    EXPECT_EQ(desktop::credentials::read_key(Client::codex, true), Result<std::optional<std::string>>());
    EXPECT_EQ(home.record(), desktop::Record{});
    home.expect_only_known_files();
  }
  std::cout << "[ crash    ] " << describe(kFlow[victim]) << ": " << points << " kill points, "
            << kills_leaving_tmp << " of them left a .tmp file\n";
}

INSTANTIATE_TEST_SUITE_P(Flow, CrashSafetyTest, ::testing::Values(0u, 1u, 2u));
