// Writing the receipt and publishing a staging folder as a saved installer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "folder_fixtures.hpp"
#include "installers/downloads/receipt.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace installers::downloads;
using std::chrono::milliseconds;

// Permission, setuid, setgid and sticky bits of the path itself via lstat; 0 if it cannot be
// examined.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted entry names, so comparisons ignore directory read order.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Pinning the umask to 022 makes the expected 0644 independent of the runner's setting.
TEST(WriteFile, NewFileOnlyWithItsBytes) {
  support::TempDir tmp;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_file(tmp / "a.json", "{}\n"));
  ::umask(mask);
  EXPECT_EQ(support::read_file(tmp / "a.json"), "{}\n");
  EXPECT_EQ(mode_of(tmp / "a.json"), 0644u);

  // An existing file is not overwritten, a link in the final spot is not followed so its target
  // does not appear, and a missing parent is not made; all give the same save-failure message.
  EXPECT_EQ(write_file(tmp / "a.json", "other").error(), "无法保存下载说明");
  EXPECT_EQ(support::read_file(tmp / "a.json"), "{}\n");
  fs::create_symlink(tmp / "target.json", tmp / "link.json");
  EXPECT_EQ(write_file(tmp / "link.json", "x").error(), "无法保存下载说明");
  EXPECT_FALSE(fs::exists(tmp / "target.json"));
  EXPECT_EQ(write_file(tmp / "missing/a.json", "x").error(), "无法保存下载说明");
}

TEST(WriteFile, ShortWriteIsIncomplete) {
  support::TempDir tmp;
  // A file-size limit makes the write stop part way, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ turns crossing the size limit into a write error instead of ending the test
  // process.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  // Four of the ten bytes fit, which must be reported with the incomplete-save message.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file(tmp / "big.json", "0123456789");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(written.error(), "无法完整保存下载说明");
}

// Keys in alphabetical order, two-space indent, one per line, no trailing newline, hash copied as
// given.
TEST(Receipt, ExactBytes) {
  auto grant = fixtures::codex_grant();
  // 2^31, one past the largest 32-bit signed value, so the size must print without narrowing.
  grant.size_bytes = 2147483648u;
  auto bytes = encode_receipt("codex", "macos", "x64", grant);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"arch\": \"x64\",\n"
            "  \"platform\": \"macos\",\n"
            "  \"product\": \"codex\",\n"
            "  \"sourceSha256\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n"
            "  \"sourceSizeBytes\": 2147483648,\n"
            "  \"version\": \"1.2.3+build.7\"\n"
            "}");
  grant.version = "quote\" back\\ tab\t nl\n ctl\x01 é";
  EXPECT_NE(
      encode_receipt("codex", "macos", "x64", grant)->find(R"("quote\" back\\ tab\t nl\n ctl\u0001 é")"),
      std::string::npos);
  // A lone 0xFF byte is never valid UTF-8, so encoding fails rather than writing it.
  grant.version = "\xff";
  EXPECT_FALSE(encode_receipt("codex", "macos", "x64", grant));
}

TEST(ReceiptReader, Table) {
  struct Case {
    std::string text;
    std::optional<installers::downloads::DownloadReceipt> want;
  };
  using R = installers::downloads::DownloadReceipt;
  // Accepted: an object with product, version and sourceSizeBytes, other keys of any JSON type
  // ignored, or a three-element array in that order; surrounding whitespace is fine and the size
  // may reach 2^64 − 1.
  const std::vector<Case> cases = {
      {fixtures::receipt_json("codex", "1.2.3", 5), R{"codex", "1.2.3", 5}},
      {R"({"product":"claude","version":"","sourceSizeBytes":0,"extra":[1,{"a":null}]})", R{"claude", "", 0}},
      {R"(["codex","2.0",18446744073709551615])", R{"codex", "2.0", 18446744073709551615u}},
      {" \n{\"product\":\"codex\",\"version\":\"1\",\"sourceSizeBytes\":7}\r\n\t ", R{"codex", "1", 7}},
      {R"({"product":"codex","version":"1"})", std::nullopt},
      {R"({"product":"codex","sourceSizeBytes":1})", std::nullopt},
      {R"({"version":"1","sourceSizeBytes":1})", std::nullopt},
      {R"({"product":"codex","product":"codex","version":"1","sourceSizeBytes":1})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":1,"arch":"x64","arch":"x64"})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":"1"})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":-1})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":1.0})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":1e3})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":18446744073709551616})", std::nullopt},
      {R"({"product":"codex","version":1,"sourceSizeBytes":1})", std::nullopt},
      {R"({"product":null,"version":"1","sourceSizeBytes":1})", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":1} x)", std::nullopt},
      {R"({"product":"codex","version":"1","sourceSizeBytes":1}{})", std::nullopt},
      {"\xEF\xBB\xBF{\"product\":\"codex\",\"version\":\"1\",\"sourceSizeBytes\":1}", std::nullopt},
      {R"(["codex","1"])", std::nullopt},
      {R"(["codex","1",1,null])", std::nullopt},
      {R"("codex")", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_receipt(c.text);
    // Rejected: a missing field, any repeated key even an ignored one, a wrong type, a negative,
    // fractional, exponent or too-large size, anything after the value, a byte-order mark, an
    // array of another length, a bare string, and empty or truncated input.
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

// Each test starts with a prepared product folder holding one staging folder with a five-byte
// installer, matching the grant's size; the guard sits in an optional so a test can move it away
// or reset it.
class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *prepare_download_root(tmp / "Downloads");
    auto made = create_staging_dir(root);
    ASSERT_TRUE(made);
    staging_path = made->path();
    // The six characters after the prefix, which end the saved folder's name.
    random_part = staging_path.filename().string().substr(std::string(kStagingPrefix).size());
    support::write_file(staging_path / "Codex.dmg", "hello");
    staging.emplace(std::move(*made));
  }

  support::TempDir tmp;
  fs::path root;
  fs::path staging_path;
  std::string random_part;
  std::optional<StagingDir> staging;
  installers::InstallerGrant grant = fixtures::codex_grant();
};

TEST_F(Publish, RenamesToSavedFolderWithReceipt) {
  auto saved = publish_staging(std::move(*staging), root, "codex", "macos", "x64", grant);
  ASSERT_TRUE(saved) << saved.error();
  // Product, version and that random part joined by hyphens, with the version's '+' kept.
  const fs::path target = root / ("codex-1.2.3+build.7-" + random_part);
  EXPECT_EQ(*saved, (SavedInstaller{target, "1.2.3+build.7"}));
  EXPECT_FALSE(fs::exists(staging_path));
  EXPECT_EQ(entries(target), (std::vector<fs::path>{"Codex.dmg", "download.json"}));
  EXPECT_EQ(support::read_file(target / "Codex.dmg"), "hello");
  EXPECT_EQ(*read_receipt(support::read_file(target / "download.json")),
            (DownloadReceipt{"codex", "1.2.3+build.7", 5}));
  EXPECT_EQ(support::read_file(target / "download.json"), *encode_receipt("codex", "macos", "x64", grant));
  // The guard was handed over and kept: nothing is removed later.
  staging.reset();
  EXPECT_TRUE(fs::exists(target / "Codex.dmg"));
  // And discovery finds it.
  EXPECT_EQ(latest_saved_installer(tmp / "Downloads", "codex"), *saved);
}

// Eight attempts with seven waits between them totalling 3,350 ms and none after the last; on
// giving up the staging folder is removed, leaving the product folder empty.
TEST_F(Publish, PermissionRefusedEveryTimeGivesUpAfterAllWaits) {
  std::vector<milliseconds> waits;
  int attempts = 0;
  auto refuse = [&](const fs::path&, const fs::path&) {
    ++attempts;
    return EACCES;
  };
  auto saved = publish_staging(std::move(*staging), root, "codex", "macos", "x64", grant, refuse,
                               [&](milliseconds w) { waits.push_back(w); });
  EXPECT_EQ(saved.error(), "无法完成安装文件保存");
  EXPECT_EQ(attempts, 8);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(300),
                                              milliseconds(500), milliseconds(500), milliseconds(750),
                                              milliseconds(1000)}));
  milliseconds total{0};
  for (auto w : waits) total += w;
  EXPECT_EQ(total, milliseconds(3350));
  EXPECT_TRUE(entries(root).empty());
}

// The rename function returns 0 or an errno value. EPERM, EACCES and EAGAIN are retried, here
// succeeding on the third attempt after the schedule's first two waits; other errors return after
// one attempt with no wait.
TEST(RenameRetrying, OnlyTransientErrorsAreRetried) {
  for (int transient : {EPERM, EACCES, EAGAIN}) {
    std::vector<milliseconds> waits;
    int attempts = 0;
    const int got = rename_retrying(
        "a", "b", [&](const fs::path&, const fs::path&) { return ++attempts < 3 ? transient : 0; },
        [&](milliseconds w) { waits.push_back(w); });
    EXPECT_EQ(got, 0);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200)}));
  }
  for (int other : {EXDEV, ENOTEMPTY, ENOENT, EBUSY}) {
    int attempts = 0;
    const int got = rename_retrying(
        "a", "b", [&](const fs::path&, const fs::path&) { return ++attempts, other; },
        [](milliseconds) { ADD_FAILURE() << "no wait expected"; });
    EXPECT_EQ(got, other);
    EXPECT_EQ(attempts, 1);
  }
}

// A non-empty folder already at the target is not replaced: publishing fails, the staging folder
// goes, and the other folder's file stays.
TEST_F(Publish, TargetTakenFailsAtOnceAndRemovesStaging) {
  const fs::path target = root / ("codex-1.2.3+build.7-" + random_part);
  fs::create_directories(target);
  support::write_file(target / "other", "x");
  auto saved = publish_staging(std::move(*staging), root, "codex", "macos", "x64", grant);
  EXPECT_EQ(saved.error(), "无法完成安装文件保存");
  EXPECT_FALSE(fs::exists(staging_path));
  EXPECT_EQ(support::read_file(target / "other"), "x");
}

// The receipt is written into the staging folder before the move and an existing one is not
// overwritten; the failure removes the staging folder with its contents.
TEST_F(Publish, ReceiptAlreadyThereRemovesStaging) {
  support::write_file(staging_path / "download.json", "{}");
  EXPECT_EQ(publish_staging(std::move(*staging), root, "codex", "macos", "x64", grant).error(),
            "无法保存下载说明");
  EXPECT_TRUE(entries(root).empty());
}

// The encoding failure has its own message and also removes the staging folder.
TEST_F(Publish, UnencodableReceiptRemovesStaging) {
  grant.version = "1.\xff";
  EXPECT_EQ(publish_staging(std::move(*staging), root, "codex", "macos", "x64", grant).error(),
            "无法记录下载信息");
  EXPECT_TRUE(entries(root).empty());
}

TEST_F(Publish, StagingNameNotUtf8RemovesStaging) {
  // Removing the fixture's staging folder first makes the empty check below concern only the odd
  // one.
  staging.reset();
  const fs::path odd = root / ".downloading-\xff\xfe";
  fs::create_directories(odd);
  support::write_file(odd / "Codex.dmg", "hello");
  // A guard built from a path adopts that folder; with a non-UTF-8 name no saved name can be
  // formed, and the folder is still removed.
  EXPECT_EQ(publish_staging(StagingDir(odd), root, "codex", "macos", "x64", grant).error(),
            "无法命名下载目录");
  EXPECT_TRUE(entries(root).empty());
}

}  // namespace
