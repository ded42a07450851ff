// Keyring faults that a real gnome-keyring cannot be made to show at will,
// against a stand-in Secret Service on a private bus: a keyring that exits
// while its unlock prompt is open, one that never answers the prompt, one
// that offers only the clear-text transfer, one that handles a caller's first
// requests as gnome-keyring now and then does before it has recorded the
// caller, and a keyring or a bus that restarts between two calls.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

#include "desktop/desktop.hpp"
#include "keychain/credential_seams.hpp"
#include "keychain/credentials.hpp"
#include "keychain/keyring_bus.hpp"
#include "support/child_process.hpp"
#include "support/private_bus.hpp"
#include "support/source_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using clients::Client;
namespace credentials = keychain;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr std::string_view kReadFailed = "无法读取系统凭据库中的 Gateway Key";
constexpr std::string_view kUpdateFailed = "无法更新系统凭据库中的 Gateway Key";

std::unique_ptr<support::PrivateBus> g_bus;

class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_bus = std::make_unique<support::PrivateBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->address().c_str(), 1);
  }
  void TearDown() override { g_bus.reset(); }
};
[[maybe_unused]] ::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

fs::path standin_script() { return support::source_tree() / "tests/tools/secret_service_standin/standin.py"; }

// Starts the stand-in in `mode`, logging to `log`; `held`: the secret of its
// item, for the modes that take one. Gives its pid once it owns the name, -1
// when it does not start.
pid_t spawn_standin(const std::string& mode, const fs::path& log, const std::optional<std::string>& held) {
  std::vector<std::string> command{"/usr/bin/python3", standin_script().string(), mode, log.string()};
  if (held) command.push_back(*held);
  const pid_t standin =
      support::spawn_quiet(command, {"DBUS_SESSION_BUS_ADDRESS=" + g_bus->address(), "PATH=/usr/bin:/bin"});
  if (g_bus->wait_for_name(kSecrets)) return standin;
  support::stop_child(standin);
  return -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many lines of `text` begin with `prefix`.
std::size_t lines_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix);
  return count;
}

fs::path built_executable() {
  const char* build = std::getenv("PLUMASET_BUILD_DIR");
  if (!build) throw std::runtime_error("PLUMASET_BUILD_DIR not set");
  return fs::path(build) / "src/app/plumaset-gateway-desktop";
}

class KeychainFaultsTest : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef PLUMASET_TEST_SEAMS
    credentials::seams::limit_prompt_wait(std::nullopt);
#endif
    stop();
  }

  void stop() {
    support::stop_child(std::exchange(standin_, -1));
    // The next stand-in must not meet this one's name on the bus.
    for (int i = 0; i < 500 && g_bus->name_owned(kSecrets); ++i) std::this_thread::sleep_for(10ms);
  }

  // `held`: the secret of the stand-in's item, for the modes that take one.
  void start(const std::string& mode, std::optional<std::string> held = std::nullopt) {
    standin_ = spawn_standin(mode, log_path(), held);
    ASSERT_GT(standin_, 0) << "stand-in did not start";
  }

  fs::path log_path() const { return tmp_ / "calls.log"; }
  std::string calls() const { return read_text(log_path()); }
  bool called(const std::string& line) const {
    return std::string("\n").append(calls()).find("\n" + line + "\n") != std::string::npos;
  }
  // How many of the stand-in's log lines begin with `prefix`.
  std::size_t lines_starting(const std::string& prefix) const { return ::lines_starting(calls(), prefix); }

  // Waits until the stand-in has seen `line`; false after 20 s.
  bool wait_for_call(const std::string& line) const {
    for (int i = 0; i < 2000; ++i) {
      if (called(line)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  support::TempDir tmp_;
  pid_t standin_ = -1;
};

// A keychain call on another thread, so that a wait that never ends fails the
// test instead of hanging it.
template <typename Call>
auto within_a_minute(Call call) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "keychain call still waiting after a minute";
    std::_Exit(1);
  }
  return running.get();
}

Result<std::optional<std::string>> read_within_a_minute() {
  return within_a_minute([] { return credentials::read_key(Client::codex, false); });
}

}  // namespace

TEST_F(KeychainFaultsTest, KeyringThatExitsDuringTheUnlockPromptIsAReadError) {
  start("prompt-exit");
  const auto read = read_within_a_minute();  // the product's limit of minutes is left in place
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), kReadFailed);
  EXPECT_TRUE(called("Prompt"));
}

// The short limit comes through a test seam, which a release build leaves out.
#ifdef PLUMASET_TEST_SEAMS
TEST_F(KeychainFaultsTest, UnansweredUnlockPromptIsDismissedAtTheLimit) {
  start("prompt-silent");
  credentials::seams::limit_prompt_wait(300ms);
  const auto read = read_within_a_minute();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), kReadFailed);
  EXPECT_TRUE(called("Prompt"));
  EXPECT_TRUE(called("Dismiss"));
}

// Writes and deletes wait for a prompt like the read does: one that never
// ends is dismissed at the limit, a keyring that exits mid-prompt ends the
// wait, and either way nothing was changed; an answered prompt lets the
// change through.
TEST_F(KeychainFaultsTest, WritesAndDeletesWaitForPromptsWithinBounds) {
  struct Case {
    const char* mode;
    std::optional<std::string> value;  // none: delete
    bool short_limit;                  // the product's minutes stay for a keyring that exits
    bool succeeds;
    bool dismissed_by_us;
  };
  const Case cases[] = {
      {"prompt-silent", "sk-new", true, false, true},  // unlock of the locked collection
      {"prompt-silent", std::nullopt, true, false, true},
      {"confirm-silent", "sk-new", true, false, true},  // the keyring asks before it stores
      {"confirm-silent", std::nullopt, true, false, true},
      {"prompt-exit", "sk-new", false, false, false},
      {"prompt-exit", std::nullopt, false, false, false},
      {"confirm-exit", "sk-new", false, false, false},
      {"confirm-exit", std::nullopt, false, false, false},
      {"prompt-dismissed", "sk-new", false, false, false},
      {"prompt-dismissed", std::nullopt, false, false, false},
      {"prompt-answered", "sk-new", false, true, false},
      {"prompt-answered", std::nullopt, false, true, false},
      {"confirm-answered", "sk-new", false, true, false},
      {"confirm-answered", std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.value ? " store" : " delete"));
    fs::remove(log_path());
    start(c.mode);
    credentials::seams::limit_prompt_wait(c.short_limit ? std::optional(300ms) : std::nullopt);
    const Outcome set = within_a_minute([&] { return credentials::set_key(Client::codex, false, c.value); });
    EXPECT_TRUE(called("Prompt")) << calls();
    const char* change = c.value ? "Stored" : "Deleted";
    if (c.succeeds) {
      EXPECT_TRUE(set.has_value()) << set.error();
      EXPECT_TRUE(called(change)) << calls();
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), kUpdateFailed);
      EXPECT_FALSE(called(change)) << calls();
    }
    EXPECT_EQ(called("Dismiss"), c.dismissed_by_us) << calls();
    stop();
  }
}

// The user confirms a change just as our wait ends and we dismiss the prompt:
// the keyring makes the change, yet the call reports its failure. A read then
// tells the change as it is, and the step made again, as recovery makes it,
// finds it made and ends, read back, in the state it wanted.
TEST_F(KeychainFaultsTest, AChangeConfirmedAsWeDismissedIsFoundByTheNextTry) {
  const std::optional<std::string> values[] = {"sk-new", std::nullopt};
  support::TempDir home;
  auto d = desktop::Desktop::installed(home.path(), home / "data", "/opt/helper");
  ASSERT_TRUE(d.has_value());
  for (const std::optional<std::string>& value : values) {
    SCOPED_TRACE(value ? "store" : "delete");
    fs::remove(log_path());
    start("confirm-late", "sk-held");
    credentials::seams::limit_prompt_wait(300ms);
    const Outcome first = within_a_minute([&] { return d->write_key(Client::codex, false, value); });
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), kUpdateFailed);
    EXPECT_TRUE(called("Dismiss")) << calls();
    EXPECT_TRUE(called(value ? "Stored" : "Deleted")) << calls();
    const auto now = read_within_a_minute();
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_EQ(*now, value);
    const Outcome again = within_a_minute([&] { return d->write_key(Client::codex, false, value); });
    EXPECT_TRUE(again.has_value()) << again.error() << "\n" << calls();
    stop();
  }
}

#endif  // PLUMASET_TEST_SEAMS

TEST_F(KeychainFaultsTest, DismissedUnlockPromptIsAReadErrorWithoutOurDismiss) {
  start("prompt-dismissed");
  const auto read = read_within_a_minute();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), kReadFailed);
  EXPECT_FALSE(called("Dismiss"));
}

// gnome-keyring records a new caller from an idle callback and now and then
// answers the caller's first requests with UnknownMethod before it has. Every
// call starts with a search, which is made again while so refused, so reads,
// stores and deletes still go through; a keyring that keeps answering so ends
// the call with its usual failure after a bounded number of tries, before
// anything else was asked.
TEST_F(KeychainFaultsTest, RequestsTheKeyringRefusedAsFromAnUnknownCallerAreMadeAgain) {
  enum class Op { read, store, remove };
  struct Case {
    const char* mode;
    Op op;
    std::optional<std::string> held;      // the item's secret before the call
    std::optional<std::string> expected;  // the item's secret after it (none: no item)
  };
  const Case cases[] = {
      {"refuse-1", Op::read, "sk-held", "sk-held"},      {"refuse-3", Op::read, "sk-held", "sk-held"},
      {"refuse-1", Op::store, std::nullopt, "sk-new"},   {"refuse-3", Op::store, "sk-held", "sk-new"},
      {"refuse-1", Op::remove, "sk-held", std::nullopt}, {"refuse-3", Op::remove, "sk-held", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " op " + std::to_string(static_cast<int>(c.op)));
    fs::remove(log_path());
    start(c.mode, c.held);
    if (c.op == Op::read) {
      const auto read = read_within_a_minute();
      ASSERT_TRUE(read.has_value()) << read.error() << "\n" << calls();
      EXPECT_EQ(*read, c.expected);
    } else {
      const std::optional<std::string> value =
          c.op == Op::store ? std::optional<std::string>("sk-new") : std::nullopt;
      const Outcome set = within_a_minute([&] { return credentials::set_key(Client::codex, false, value); });
      ASSERT_TRUE(set.has_value()) << set.error() << "\n" << calls();
      EXPECT_TRUE(called(c.op == Op::store ? "Stored" : "Deleted")) << calls();
      const auto read = read_within_a_minute();
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.expected);
    }
    EXPECT_GE(lines_starting("Refused "), 1u) << calls();
    stop();
  }
}

// The keyring meets the process as one caller: once it knows us, no later
// call of the process starts out unknown again.
TEST_F(KeychainFaultsTest, OneConnectionServesEveryKeychainCallOfTheProcess) {
  start("refuse-1", "sk-held");
  for (int i = 0; i < 3; ++i) {
    const auto read = read_within_a_minute();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("sk-held"));
  }
  EXPECT_TRUE(credentials::set_key(Client::codex, false, "sk-new").has_value());
  EXPECT_EQ(lines_starting("Refused "), 1u) << calls();
}

// A keyring that restarts meets us as a new caller, and a bus that restarts
// closes our connection. Either way the next call goes through without a
// restart of the tool (after the bus's restart on a new connection), and its
// first requests meet a keyring that has not recorded us yet; the call is a
// store, so that a request with effects would be among them.
TEST_F(KeychainFaultsTest, TheNextCallAfterTheKeyringOrTheBusRestartedGoesThrough) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->lasting_address().c_str(), 1);
  for (const bool bus_too : {false, true}) {
    SCOPED_TRACE(bus_too ? "bus restarted" : "keyring restarted");
    fs::remove(log_path());
    start("race-1", "sk-held");
    const auto before = read_within_a_minute();
    ASSERT_TRUE(before.has_value()) << before.error() << "\n" << calls();
    EXPECT_EQ(*before, std::optional<std::string>("sk-held"));
    stop();
    if (bus_too) g_bus->restart();
    fs::remove(log_path());
    start("race-2", "sk-held");
    const Outcome set = within_a_minute([] { return credentials::set_key(Client::codex, false, "sk-new"); });
    ASSERT_TRUE(set.has_value()) << set.error() << "\n" << calls();
    const auto after = read_within_a_minute();
    ASSERT_TRUE(after.has_value()) << after.error() << "\n" << calls();
    EXPECT_EQ(*after, std::optional<std::string>("sk-new"));
    EXPECT_EQ(lines_starting("Unrecorded "), 2u) << calls();
    EXPECT_EQ(lines_starting("Unrecorded SearchItems"), 2u) << calls();
    stop();
  }
}

TEST_F(KeychainFaultsTest, AKeyringThatKeepsRefusingEndsTheCallWithItsFailure) {
  struct Case {
    std::optional<std::string> value;  // set_key's value; read when `read`
    bool read;
    std::string_view message;
  };
  const Case cases[] = {
      {std::nullopt, true, kReadFailed},
      {"sk-new", false, kUpdateFailed},
      {std::nullopt, false, kUpdateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read ? "read" : (c.value ? "store" : "delete"));
    fs::remove(log_path());
    start("refuse-all", "sk-held");
    std::optional<std::string> failure;
    if (c.read) {
      const auto read = read_within_a_minute();
      if (!read) failure = read.error();
    } else {
      const Outcome set =
          within_a_minute([&] { return credentials::set_key(Client::codex, false, c.value); });
      if (!set) failure = set.error();
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, c.message);
    // The search tried the bounded number of times, and nothing after it.
    EXPECT_EQ(lines_starting("Refused SearchItems"), keychain::keyring::kTriesWhileNotKnown) << calls();
    EXPECT_EQ(lines_starting("Refused "), keychain::keyring::kTriesWhileNotKnown) << calls();
    EXPECT_FALSE(called("Stored") || called("Deleted")) << calls();
    stop();
  }
}

TEST_F(KeychainFaultsTest, NoWriteWithoutTheEncryptedTransfer) {
  start("plain-only");
  const auto set = credentials::set_key(Client::codex, false, "sk-never-in-clear");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), kUpdateFailed);
  support::TempDir home;
  auto d = desktop::Desktop::installed(home.path(), home / "data", "/opt/helper");
  ASSERT_TRUE(d.has_value());
  const auto written = d->write_key(Client::claude, true, "sk-never-in-clear");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kUpdateFailed);
  // The encrypted session was asked for and refused; nothing was stored.
  EXPECT_TRUE(called("OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7"));
  EXPECT_EQ(calls().find("CreateItem"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("sk-never-in-clear"), std::string::npos);
}

// The credential helper as a client runs it, against the same faults.
class CredentialHelperFaultsTest : public KeychainFaultsTest {
 protected:
  void SetUp() override {
    installed_ = tmp_ / "home/Applications/Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop";
    fs::create_directories(installed_.parent_path());
    fs::copy_file(built_executable(), installed_);
  }
  std::vector<std::string> environment() const {
    return {"HOME=" + (tmp_ / "home").string(), "DBUS_SESSION_BUS_ADDRESS=" + g_bus->address(),
            "PATH=/usr/bin:/bin"};
  }
  fs::path installed_;
};

TEST_F(CredentialHelperFaultsTest, KeyringThatExitsMidPromptEndsTheHelperWithStatus1) {
  start("prompt-exit");
  support::ChildOptions options;
  options.set["HOME"] = (tmp_ / "home").string();
  options.timeout = 60s;
  const auto r = support::run_child(installed_, {"--credential", "codex"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.standard_output, "");
  EXPECT_EQ(r.standard_error, "");
}

// Every run of the helper is a new caller to the keyring, which may refuse
// its first requests; the client still gets its key.
TEST_F(CredentialHelperFaultsTest, AnswersThoughTheKeyringDoesNotKnowItYet) {
  start("refuse-3", "sk-helper-key");
  support::ChildOptions options;
  options.set["HOME"] = (tmp_ / "home").string();
  options.timeout = 60s;
  const auto r = support::run_child(installed_, {"--credential", "codex"}, options);
  EXPECT_EQ(r.exit_code, 0) << calls();
  EXPECT_EQ(r.standard_output, "sk-helper-key\n");
  EXPECT_EQ(r.standard_error, "");
  EXPECT_EQ(lines_starting("Refused "), 3u) << calls();
}

TEST_F(CredentialHelperFaultsTest, HelperWaitingForThePromptCannotLeaveACoreFile) {
  start("prompt-silent");
  const pid_t helper = support::spawn_quiet({installed_.string(), "--credential", "codex"}, environment());
  struct Ender {
    pid_t pid;
    ~Ender() { support::stop_child(pid); }
  } ender{helper};
  ASSERT_TRUE(wait_for_call("Prompt"));  // it now waits inside the read
  std::ifstream in("/proc/" + std::to_string(helper) + "/limits");
  constexpr std::string_view kCore = "Max core file size";
  std::string line;
  bool seen = false;
  while (std::getline(in, line)) {
    if (!line.starts_with(kCore)) continue;
    seen = true;
    std::istringstream limits(line.substr(kCore.size()));
    std::string soft, hard;
    limits >> soft >> hard;
    EXPECT_EQ(soft, "0") << line;
    EXPECT_EQ(hard, "0") << line;
  }
  EXPECT_TRUE(seen);
}

namespace {

enum class FirstOp { read, store, remove };

// One keychain call as the first of this process, against a stand-in that
// handles the process's first requests as gnome-keyring handles those of a
// caller it has not recorded yet; then a read of what the call left. Prints
// what went wrong; gives the number of faults.
int first_call_of_the_process(const char* mode, FirstOp op) {
  int faults = 0;
  const auto fault = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++faults;
  };
  support::TempDir tmp;
  const fs::path log = tmp / "calls.log";
  const pid_t standin = spawn_standin(mode, log, "sk-held");
  if (standin < 0) return 1;
  std::optional<std::string> expected;
  if (op == FirstOp::read) {
    const auto read = credentials::read_key(Client::codex, false);
    if (!read || *read != std::optional<std::string>("sk-held"))
      fault("read: " + (read ? read->value_or("(none)") : read.error()));
    expected = "sk-held";
  } else {
    if (op == FirstOp::store) expected = "sk-new";
    const Outcome set = credentials::set_key(Client::codex, false, expected);
    if (!set) fault("set_key: " + set.error());
  }
  const auto now = credentials::read_key(Client::codex, false);
  if (!now || *now != expected) fault("read back: " + (now ? now->value_or("(none)") : now.error()));
  const std::string calls = read_text(log);
  // Only the harmless search met the keyring before it knew us.
  if (lines_starting(calls, "Unrecorded ") == 0) fault("the keyring knew us at once");
  if (lines_starting(calls, "Unrecorded ") != lines_starting(calls, "Unrecorded SearchItems"))
    fault("a request with effects went out before the keyring knew us");
  support::stop_child(standin);
  if (faults > 0) std::fprintf(stderr, "%s\n", calls.c_str());
#ifdef PLUMASET_TEST_SEAMS
  if (faults > 0) std::fprintf(stderr, "%s\n", credentials::seams::keyring_faults().c_str());
#endif
  return faults;
}

}  // namespace

// Each call of the credential helper, and the window's first, is the first of
// its process; the keyring has then not recorded the process as a caller and
// may handle its first requests wrongly: a read-only one is refused, an
// OpenSession answers with a session the process cannot use, an Unlock with a
// prompt that does not exist. Every kind of call still goes through. A child
// process, so that the call really is its process's first.
TEST(KeychainFirstCallTest, EveryKindOfCallGoesThroughAsItsProcesssFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* mode;
    FirstOp op;
  };
  const Case cases[] = {
      {"race-1", FirstOp::store}, {"race-3", FirstOp::store},  {"race-1", FirstOp::read},
      {"race-3", FirstOp::read},  {"race-1", FirstOp::remove}, {"race-3", FirstOp::remove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " op " + std::to_string(static_cast<int>(c.op)));
    EXPECT_EXIT(std::exit(first_call_of_the_process(c.mode, c.op)), ::testing::ExitedWithCode(0), "");
  }
}
