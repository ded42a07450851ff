// Finding the newest saved installer of a client again, and the payload check.
#include <gtest/gtest.h>

#include "folder_fixtures.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace installers::downloads;
using fixtures::Clock;
using fixtures::make_saved;
using fixtures::receipt_json;

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }

  fs::path saved(std::string_view name, std::string_view product, std::string_view version,
                 std::chrono::seconds age) {
    return make_saved(root, name, receipt_json(product, version, 5), 5, now - age);
  }

  support::TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  fs::path root = downloads / "Plumaset";
  Clock::time_point now = Clock::now();
};

TEST_F(Discovery, NothingSaved) {
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), std::nullopt);
  EXPECT_EQ(latest_saved_installer(tmp / "no-such-folder", "codex"), std::nullopt);
}

TEST_F(Discovery, NewestReceiptWins) {
  const fs::path older = saved("codex-1.0-aaaaaa", "codex", "1.0", std::chrono::hours(2));
  const fs::path newer = saved("codex-2.0-bbbbbb", "codex", "2.0", std::chrono::hours(1));
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{newer, "2.0"}));
  // The receipt's time counts, not the name or the listing order.
  fixtures::set_mtime(older / "download.json", now);
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{older, "1.0"}));
}

TEST_F(Discovery, EachClientFindsOnlyItsOwn) {
  const fs::path codex = saved("codex-1.0-aaaaaa", "codex", "1.0", std::chrono::hours(2));
  const fs::path claude = saved("claude-0.9-bbbbbb", "claude", "0.9", std::chrono::hours(1));
  // A claude-… folder is never Codex's, even with a receipt that says so, and
  // a codex-… folder whose receipt names Claude is nobody's.
  saved("claude-3.0-cccccc", "codex", "3.0", std::chrono::seconds(1));
  saved("codex-4.0-dddddd", "claude", "4.0", std::chrono::seconds(1));
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{codex, "1.0"}));
  EXPECT_EQ(latest_saved_installer(downloads, "claude"), (SavedInstaller{claude, "0.9"}));
}

TEST_F(Discovery, BrokenCandidatesAreSkippedAndNeverShadowAnOlderGoodOne) {
  const fs::path good = saved("codex-1.0-good00", "codex", "1.0", std::chrono::hours(5));
  const auto fresh = now;

  // Receipt one byte over the limit (valid JSON, padded with white space).
  std::string big = receipt_json("codex", "9.0", 5);
  big.append(32769 - big.size(), ' ');
  make_saved(root, "codex-9.0-big000", big, 5, fresh);
  // Receipt that is a link to a good receipt elsewhere.
  make_saved(root, "codex-9.0-link00", receipt_json("codex", "9.0", 5), 5, fresh);
  support::write_file(tmp / "outside.json", receipt_json("codex", "9.0", 5));
  fs::remove(root / "codex-9.0-link00/download.json");
  fs::create_symlink(tmp / "outside.json", root / "codex-9.0-link00/download.json");
  // Empty version, other size, unreadable text, not UTF-8, receipt a folder.
  make_saved(root, "codex-9.0-empty0", receipt_json("codex", "", 5), 5, fresh);
  make_saved(root, "codex-9.0-size00", receipt_json("codex", "9.0", 6), 5, fresh);
  make_saved(root, "codex-9.0-junk00", "{\"product\":\"codex\"", 5, fresh);
  make_saved(root, "codex-9.0-utf800", receipt_json("codex", "9.0\xff", 5), 5, fresh);
  fs::create_directories(root / "codex-9.0-dir000/download.json");
  support::write_file(root / "codex-9.0-dir000/Codex.dmg", "12345");
  // Installer deleted; folder itself a link to a good folder; no receipt.
  const fs::path gone = make_saved(root, "codex-9.0-gone00", receipt_json("codex", "9.0", 5), 5, fresh);
  fs::remove(gone / "Codex.dmg");
  fs::create_directory_symlink(good, root / "codex-9.0-dlink0");
  fs::create_directories(root / "codex-9.0-none00");
  support::write_file(root / "codex-9.0-none00/Codex.dmg", "12345");
  // Names that are not codex-…: a staging folder, "codexx-", "codex" alone.
  make_saved(root, ".downloading-abcdef", receipt_json("codex", "9.0", 5), 5, fresh);
  make_saved(root, "codexx-9.0-abcdef", receipt_json("codex", "9.0", 5), 5, fresh);
  make_saved(root, "codex", receipt_json("codex", "9.0", 5), 5, fresh);

  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{good, "1.0"}));
}

TEST_F(Discovery, ReceiptAtTheSizeLimitIsRead) {
  std::string text = receipt_json("codex", "1.0", 5);
  text.append(32768 - text.size(), '\n');
  const fs::path folder = make_saved(root, "codex-1.0-edge00", text, 5, now);
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{folder, "1.0"}));
}

TEST_F(Discovery, ArrayReceiptAndInstallerReplacedBySameSize) {
  const fs::path folder = make_saved(root, "codex-1.0-arr000", R"(["codex","1.0",5])", 5, now);
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), (SavedInstaller{folder, "1.0"}));
  // Discovery checks presence and size only, not the digest.
  support::write_file(folder / "Codex.dmg", "other");
  EXPECT_TRUE(latest_saved_installer(downloads, "codex"));
  support::write_file(folder / "Codex.dmg", "longer");
  EXPECT_FALSE(latest_saved_installer(downloads, "codex"));
}

TEST_F(Discovery, ProductFolderThatIsALinkIsNotSearched) {
  saved("codex-1.0-aaaaaa", "codex", "1.0", std::chrono::hours(1));
  fs::rename(root, tmp / "real");
  fs::create_directory_symlink(tmp / "real", root);
  EXPECT_EQ(latest_saved_installer(downloads, "codex"), std::nullopt);
}

TEST(HasValidPayload, Cases) {
  support::TempDir tmp;
  const fs::path f = tmp.path();
  EXPECT_FALSE(has_valid_payload(f / "missing", 0));
  support::write_file(f / "download.json", "12345");
  EXPECT_FALSE(has_valid_payload(f, 5));  // the receipt is not the installer
  fs::create_directories(f / "Codex.dmg.d");
  EXPECT_FALSE(has_valid_payload(f, 4096));  // nor a folder of any size
  fs::create_symlink(f / "download.json", f / "link.dmg");
  EXPECT_FALSE(has_valid_payload(f, 5));  // nor a link to a file of the size
  support::write_file(f / "Codex.dmg", "1234");
  EXPECT_TRUE(has_valid_payload(f, 4));
  EXPECT_FALSE(has_valid_payload(f, 3));

  // The three files of an offline package count whatever their sizes, links followed.
  support::TempDir pkg;
  support::write_file(pkg / "application.msix", "a");
  support::write_file(pkg / "license.xml", "b");
  EXPECT_FALSE(has_valid_payload(pkg.path(), 999));
  support::write_file(pkg / "real.cmd", "c");
  fs::create_symlink(pkg / "real.cmd", pkg / "Install-Codex.cmd");
  EXPECT_TRUE(has_valid_payload(pkg.path(), 999));
}

}  // namespace
