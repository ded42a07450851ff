// Preparing the product folder, the sweep of stale staging folders, the
// staging guard and the plain-directory test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "folder_fixtures.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace installers::downloads;
using fixtures::Clock;
using fixtures::set_mtime;

// Message for a path that exists but is not a real directory; several tests below compare against
// it exactly.
constexpr std::string_view kNotPlain = "下载目录不是普通文件夹";

// Missing parents of the downloads path are created too, and a second call on the same path
// returns the same folder instead of failing.
TEST(PrepareDownloadRoot, CreatesDownloadsAndProductFolder) {
  support::TempDir tmp;
  const fs::path downloads = tmp / "home/user/Downloads";
  auto root = prepare_download_root(downloads);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, downloads / "Plumaset");
  EXPECT_TRUE(fs::is_directory(*root));
  // A second run finds everything in place.
  auto again = prepare_download_root(downloads);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *root);
}

// A link to a real directory is refused just as a regular file in the same spot is; the link is
// removed between checks so the file can take its name.
TEST(PrepareDownloadRoot, RefusesProductFolderThatIsNotAPlainDirectory) {
  support::TempDir tmp;
  const fs::path downloads = tmp / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(tmp / "elsewhere");

  fs::create_directory_symlink(tmp / "elsewhere", downloads / "Plumaset");
  EXPECT_EQ(prepare_download_root(downloads).error(), kNotPlain);
  fs::remove(downloads / "Plumaset");

  support::write_file(downloads / "Plumaset", "not a folder");
  EXPECT_EQ(prepare_download_root(downloads).error(), kNotPlain);
}

// A regular file in the downloads path's place, or in its parent chain, gives the creation-failure
// message rather than the not-plain one.
TEST(PrepareDownloadRoot, DownloadsFolderThatCannotBeMade) {
  support::TempDir tmp;
  support::write_file(tmp / "file", "x");
  EXPECT_EQ(prepare_download_root(tmp / "file/Downloads").error(), "无法创建下载目录");
  EXPECT_EQ(prepare_download_root(tmp / "file").error(), "无法创建下载目录");
}

// Only entries named with the staging prefix that are real directories and whose own modification
// time is at least 7,200 seconds before `now` are removed, contents and all; every other entry
// here exercises one reason to keep something.
TEST(PrepareDownloadRoot, SweepsStagingFoldersTwoHoursOld) {
  support::TempDir tmp;
  const fs::path downloads = tmp / "Downloads";
  const fs::path root = downloads / "Plumaset";
  fs::create_directories(root);
  // Whole seconds count: 7,199.999 s is still 7,199.
  const Clock::time_point now = Clock::now();
  auto staging = [&](std::string_view name, Clock::time_point when) {
    fs::create_directories(root / name / "nested");
    support::write_file(root / name / "Codex.dmg", "partial");
    set_mtime(root / name, when);
  };
  staging(".downloading-young1", now - std::chrono::seconds(7199) - std::chrono::milliseconds(999));
  // Exactly 7,200 seconds is removed, so the threshold is inclusive.
  staging(".downloading-stale1", now - std::chrono::seconds(7200));
  staging(".downloading-stale2", now - std::chrono::hours(48));
  // A future time gives a negative age and is kept.
  staging(".downloading-future", now + std::chrono::hours(1));
  staging(".downloading-farfut", now);
  // 2^40 seconds is beyond a clock time point's range, hence the raw setter; the far-future folder
  // must still be kept and the far-past one below removed, so extreme times must not wrap to the
  // wrong side.
  fixtures::set_mtime_seconds(root / ".downloading-farfut", std::int64_t{1} << 40);
  staging(".downloading-farold", now);
  fixtures::set_mtime_seconds(root / ".downloading-farold", -(std::int64_t{1} << 40));
  staging("codex-1.0-abcdef", now - std::chrono::hours(48));  // a saved folder is never swept
  // Bytes that are not valid UTF-8 in the name keep an old folder in place.
  staging(".downloading-\xff\xfe", now - std::chrono::hours(48));

  // A link named like a staging folder is not followed nor removed.
  fs::create_directories(tmp / "precious");
  support::write_file(tmp / "precious/keep.txt", "keep");
  fs::create_directory_symlink(tmp / "precious", root / ".downloading-link00");
  set_mtime(tmp / "precious", now - std::chrono::hours(48));
  set_mtime(root / ".downloading-link00", now - std::chrono::hours(48));
  // Nor is a plain file of that name.
  support::write_file(root / ".downloading-file00", "x");
  set_mtime(root / ".downloading-file00", now - std::chrono::hours(48));

  // Passing the same `now` used for setup keeps the 7,199.999-second case from drifting past the
  // threshold before the sweep runs.
  ASSERT_TRUE(prepare_download_root(downloads, now));

  EXPECT_TRUE(fs::exists(root / ".downloading-young1/Codex.dmg"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".downloading-stale1")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".downloading-stale2")));
  EXPECT_TRUE(fs::exists(root / ".downloading-future"));
  EXPECT_TRUE(fs::exists(root / ".downloading-farfut"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".downloading-farold")));
  EXPECT_TRUE(fs::exists(root / "codex-1.0-abcdef"));
  EXPECT_TRUE(fs::exists(root / ".downloading-\xff\xfe"));
  EXPECT_TRUE(fs::is_symlink(root / ".downloading-link00"));
  EXPECT_EQ(support::read_file(tmp / "precious/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_regular_file(root / ".downloading-file00"));
}

// Links inside a stale staging folder are removed as links, so the folder outside that they point
// into keeps its file.
TEST(PrepareDownloadRoot, SweepRemovesLinksInsideWithoutFollowingThem) {
  support::TempDir tmp;
  const fs::path downloads = tmp / "Downloads";
  const fs::path stale = downloads / "Plumaset/.downloading-stale9";
  fs::create_directories(stale);
  fs::create_directories(tmp / "precious/inner");
  support::write_file(tmp / "precious/inner/keep.txt", "keep");
  fs::create_directory_symlink(tmp / "precious", stale / "dir-link");
  fs::create_symlink(tmp / "precious/inner/keep.txt", stale / "file-link");
  set_mtime(stale, Clock::now() - std::chrono::hours(3));

  ASSERT_TRUE(prepare_download_root(downloads));
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_EQ(support::read_file(tmp / "precious/inner/keep.txt"), "keep");
}

// True for a real directory, false for a missing path, the not-plain message for anything else
// that exists, links and dangling links included, and a separate read-failure message when a
// parent is a file or a link loop.
TEST(IsPlainDirectory, EveryKindOfPath) {
  support::TempDir tmp;
  fs::create_directories(tmp / "dir");
  support::write_file(tmp / "file", "x");
  fs::create_directory_symlink(tmp / "dir", tmp / "dir-link");
  fs::create_symlink(tmp / "missing", tmp / "dangling");
  fs::create_symlink(tmp / "loop", tmp / "loop");

  EXPECT_EQ(is_plain_directory(tmp / "dir"), true);
  EXPECT_EQ(is_plain_directory(tmp / "missing"), false);
  EXPECT_EQ(is_plain_directory(tmp / "file").error(), kNotPlain);
  EXPECT_EQ(is_plain_directory(tmp / "dir-link").error(), kNotPlain);
  EXPECT_EQ(is_plain_directory(tmp / "dangling").error(), kNotPlain);
  EXPECT_EQ(is_plain_directory(tmp / "file/below").error(), "无法读取下载目录");
  EXPECT_EQ(is_plain_directory(tmp / "loop/below").error(), "无法读取下载目录");
}

// Destroying the guard removes its folder and contents without following the link inside; moving
// hands the folder over, keep() leaves it on disk, and release() removes it at once.
TEST(StagingDir, NewFolderRemovedWithContentsUnlessKept) {
  support::TempDir tmp;
  fs::create_directories(tmp / "precious");
  support::write_file(tmp / "precious/keep.txt", "keep");
  fs::path path;
  {
    auto staging = create_staging_dir(tmp.path());
    ASSERT_TRUE(staging) << staging.error();
    path = staging->path();
    EXPECT_EQ(path.parent_path(), tmp.path());
    // The staging prefix followed by six ASCII letters or digits, directly under the given parent.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\.downloading-[A-Za-z0-9]{6})")));
    EXPECT_TRUE(fs::is_directory(path));
    fs::create_directories(path / "sub");
    support::write_file(path / "Codex.dmg", "bytes");
    fs::create_directory_symlink(tmp / "precious", path / "link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(support::read_file(tmp / "precious/keep.txt"), "keep");

  {
    auto staging = create_staging_dir(tmp.path());
    ASSERT_TRUE(staging);
    path = staging->path();
    StagingDir moved = std::move(*staging);
    // The moved-from guard holds an empty path, so its destructor removes nothing.
    EXPECT_TRUE(staging->path().empty());
    moved.keep();
  }
  EXPECT_TRUE(fs::is_directory(path));

  {
    auto staging = create_staging_dir(tmp.path());
    ASSERT_TRUE(staging);
    path = staging->path();
    staging->release();
    EXPECT_FALSE(fs::exists(path));
  }
}

// All twenty guards stay alive so their folders coexist, and a repeated name would leave the set
// short of twenty; a missing parent gives the staging-creation message.
TEST(StagingDir, NamesAreFreshAndFailureHasItsMessage) {
  support::TempDir tmp;
  std::vector<StagingDir> guards;
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    auto staging = create_staging_dir(tmp.path());
    ASSERT_TRUE(staging);
    names.insert(staging->path());
    guards.push_back(std::move(*staging));
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(create_staging_dir(tmp / "missing").error(), "无法创建下载暂存目录");
}

}  // namespace
