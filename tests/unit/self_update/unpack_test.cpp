/*
 * Tests for unpack_bundle, which unpacks a gzip-compressed tar package into a staging folder
 * created next to the installed bundle. On success it returns a guard object: folder() names the
 * staging folder, bundle() names the unpacked .app inside it, and destroying the guard removes
 * that staging folder. Each refusal case checks that the error names the broken rule, that the
 * Applications folder is left as it was, and that nothing was written outside it. The last tests
 * swap a foreign entry in under the staging folder's name and build very deep trees, to check that
 * the guard removes only what it made, at any depth.
 */
#include "self_update/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "bundle_fixture.hpp"
#include "support/deep_tree.hpp"
#include "support/tar_builder.hpp"

namespace {

using bundle_fixture::Applications;
using bundle_fixture::describe;
using bundle_fixture::kExecutable;
using bundle_fixture::snapshot;
using bundle_fixture::Stranger;
using support::TarBuilder;

// The span points into the string's own storage, so the string must stay alive while the unpacker
// reads it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A minimal package that unpacks: one top-level .app holding its executable with the content
// "new". Most refusal cases add one bad entry to it, so that entry alone is what makes the
// unpacker refuse.
TarBuilder good_bundle() { return TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new"); }

// The package spells paths with "./", "//" and "/./", relies on folders being created implicitly,
// and includes hard links and symlinks that stay inside the bundle. For example, the link
// deep/root -> "../../.." climbs from deep to Resources, then Contents, then the bundle root, so
// it never leaves the bundle.
TEST(Unpack, UnpacksABundleBesideTheInstalledOne) {
  Applications apps;
  const std::string package =
      TarBuilder()
          .folder("./")
          .folder("./Plumaset Gateway 0.2.0.app/")
          .folder("./Plumaset Gateway 0.2.0.app/Contents/", 0750)
          .folder("Plumaset Gateway 0.2.0.app/Contents/MacOS/")
          .file("Plumaset Gateway 0.2.0.app/Contents/MacOS/" + std::string(kExecutable), "new", 04755)
          .file("Plumaset Gateway 0.2.0.app//Contents/./Resources/deep/a.txt",
                "a")  // folders made on the way
          .hardlink("Plumaset Gateway 0.2.0.app/Contents/Resources/b.txt",
                    "Plumaset Gateway 0.2.0.app/Contents/Resources/deep/a.txt")
          .folder("Plumaset Gateway 0.2.0.app/Contents/Frameworks/F.framework/Versions/A/")
          .symlink("Plumaset Gateway 0.2.0.app/Contents/Frameworks/F.framework/Versions/Current", "A")
          .symlink("Plumaset Gateway 0.2.0.app/Contents/Resources/up", "../MacOS/" + std::string(kExecutable))
          .symlink("Plumaset Gateway 0.2.0.app/Contents/Resources/deep/root", "../../..")
          .symlink("Plumaset Gateway 0.2.0.app/Contents/Resources/same", "./deep/./a.txt")
          .build();
  // This snapshot is taken before unpacking so the test can later prove the guard took its staging
  // folder away completely.
  const auto before = snapshot(apps.folder());
  {
    // No limits are passed, so the unpacker's default caps apply.
    auto staged = self_update::unpack_bundle(bytes_of(package), apps.bundle(), kExecutable);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->folder().parent_path(), apps.folder());
    EXPECT_TRUE(staged->folder().filename().string().starts_with(".plumaset-update-"));
    EXPECT_EQ(staged->bundle(), staged->folder() / "Plumaset Gateway 0.2.0.app");
    const auto unpacked = snapshot(staged->bundle());
    // Modes are printed in decimal: 0750 is 488, 0755 is 493, and 0644 is 420. The entry's 04755
    // comes out as 493, so the set-user-id bit is dropped.
    EXPECT_EQ(unpacked.at("Contents"), "folder 488");  // 0750
    EXPECT_EQ(unpacked.at("Contents/MacOS/" + std::string(kExecutable)),
              "file 493 new");  // 0755, no set-user-id
    EXPECT_EQ(unpacked.at("Contents/Resources/deep/a.txt"), "file 420 a");
    EXPECT_EQ(unpacked.at("Contents/Resources/b.txt"), "file 420 a");
    EXPECT_EQ(unpacked.at("Contents/Frameworks/F.framework/Versions/Current"), "link A");
    EXPECT_EQ(unpacked.at("Contents/Resources/deep/root"), "link ../../..");
    // Equal inode numbers show that b.txt was made as a hard link to a.txt, not as a copy.
    struct stat a {
    }, b{};
    ::stat((staged->bundle() / "Contents/Resources/deep/a.txt").c_str(), &a);
    ::stat((staged->bundle() / "Contents/Resources/b.txt").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    // Reading through "up" follows the relative link ../MacOS/<executable> and yields the
    // executable's content.
    EXPECT_EQ(support::read_file(staged->bundle() / "Contents/Resources/up"), "new");
  }
  // The staging folder goes with its guard; the installed bundle was not touched.
  EXPECT_EQ(snapshot(apps.folder()), before);
}

// name becomes the test's suffix, why must appear in the error text, and package builds the bytes
// only when the case runs.
struct RefusedCase {
  const char* name;
  const char* why;  // part of the refusal's diagnostic
  std::function<std::string()> package;
};

class UnpackRefuses : public testing::TestWithParam<RefusedCase> {};

// The small caps of 1 MiB and 50 entries let the size and entry-count cases stay small. Each
// refusal must leave the Applications folder unchanged and the fixture's strays() empty.
TEST_P(UnpackRefuses, LeavesNothingBehind) {
  Applications apps;
  const auto before = snapshot(apps.folder());
  const std::string package = GetParam().package();
  const auto staged = self_update::unpack_bundle(bytes_of(package), apps.bundle(), kExecutable,
                                                 {.max_bytes = 1 << 20, .max_entries = 50});
  ASSERT_FALSE(staged) << GetParam().name;
  EXPECT_NE(staged.error().find(GetParam().why), std::string::npos) << staged.error();
  EXPECT_EQ(snapshot(apps.folder()), before);
  EXPECT_TRUE(apps.strays().empty());
  // Nothing was written outside the Applications folder either.
  EXPECT_FALSE(std::filesystem::exists(apps.folder().parent_path() / "escaped"));
}

// The bundle's top-level folder name, and the folder that holds its executable.
const std::string kApp = "Plumaset Gateway.app";
const std::string kMacOS = kApp + "/Contents/MacOS/";

// The last argument turns each case's name into its test's name.
INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackRefuses,
    testing::Values(
        RefusedCase{"climbs_out", "climbs",
                    [] { return good_bundle().file(kApp + "/../escaped", "x").build(); }},
        RefusedCase{"climbs_out_first", "climbs",
                    [] { return TarBuilder().file("../escaped", "x").build(); }},
        RefusedCase{"climbs_inside", "climbs",
                    [] { return good_bundle().file(kApp + "/Contents/../x", "x").build(); }},
        RefusedCase{"absolute", "climbs", [] { return good_bundle().file("/tmp/escaped", "x").build(); }},
        RefusedCase{"link_out", "a link leaves",
                    [] { return good_bundle().symlink(kApp + "/Contents/l", "../../escaped").build(); }},
        RefusedCase{"link_to_the_bundles_folder", "a link leaves",
                    [] { return good_bundle().symlink(kApp + "/l", "..").build(); }},
        RefusedCase{"link_absolute", "a link leaves",
                    [] { return good_bundle().symlink(kApp + "/l", "/etc/passwd").build(); }},
        RefusedCase{"link_empty", "a link leaves",
                    [] { return good_bundle().symlink(kApp + "/l", "").build(); }},
        RefusedCase{"link_climbs_after_descending", "a link leaves the bundle",
                    [] {
                      // Read as text only, "../../up/.." would collapse to the bundle root. But
                      // "up" is a link to the bundle itself, so up/.. is the bundle's parent.
                      // Refusing this shows that links are followed while checking, not just
                      // tidied as text.
                      return good_bundle()
                          .symlink(kApp + "/up", ".")
                          .symlink(kApp + "/Contents/MacOS/l", "../../up/..")
                          .build();
                    }},
        RefusedCase{"write_through_link", "an entry lies below a link or a file",
                    [] {
                      // The link points inside the bundle, yet writing a file below it is still
                      // refused.
                      return good_bundle()
                          .symlink(kApp + "/Contents/link", "MacOS")
                          .file(kApp + "/Contents/link/extra", "x")
                          .build();
                    }},
        RefusedCase{"write_through_link_out", "a link leaves the bundle",
                    [] {
                      // Contents is a link that leads out of the bundle, so the executable written
                      // beneath it must be refused before it lands outside.
                      return TarBuilder()
                          .folder(kApp + "/")
                          .symlink(kApp + "/Contents", "../..")
                          .file(kMacOS + kExecutable, "x", 0755)
                          .build();
                    }},
        RefusedCase{"hard_link_out", "hard link leaves",
                    [] { return good_bundle().hardlink(kApp + "/h", "/etc/passwd").build(); }},
        RefusedCase{"hard_link_climbs", "hard link leaves",
                    [] { return good_bundle().hardlink(kApp + "/h", "../escaped").build(); }},
        RefusedCase{"hard_link_other_top", "more than one top-level",
                    [] { return good_bundle().hardlink(kApp + "/h", "Other.app/x").build(); }},
        RefusedCase{"hard_link_to_a_link", "a hard link does not name an earlier file of the bundle",
                    [] {
                      // A hard link's target must be an earlier regular file of the bundle; a
                      // symlink does not count.
                      return good_bundle()
                          .symlink(kApp + "/Contents/MacOS/l", "..")
                          .hardlink(kApp + "/l2", kApp + "/Contents/MacOS/l")
                          .build();
                    }},
        RefusedCase{"hard_link_to_nothing", "does not name an earlier file",
                    [] { return good_bundle().hardlink(kApp + "/h", kApp + "/none").build(); }},
        RefusedCase{"device", "device files",
                    [] { return good_bundle().device(kApp + "/Contents/null").build(); }},
        RefusedCase{"fifo", "device files",
                    [] { return good_bundle().fifo(kApp + "/Contents/pipe").build(); }},
        RefusedCase{"over_the_cap", "size cap",
                    [] { return good_bundle().zeros(kApp + "/big", (1 << 20) + 1).build(); }},
        RefusedCase{"over_the_cap_together", "the unpacked content exceeds the size cap",
                    [] {
                      // Each 400 KiB file is under the 1 MiB cap, but together they come to 1200
                      // KiB. This shows the cap applies to the running total, not to each file.
                      return good_bundle()
                          .zeros(kApp + "/a", 400 << 10)
                          .zeros(kApp + "/b", 400 << 10)
                          .zeros(kApp + "/c", 400 << 10)
                          .build();
                    }},
        RefusedCase{"too_many_entries", "the archive has too many entries",
                    [] {
                      // Sixty files on top of the good bundle's own entries go past the cap of 50
                      // entries.
                      TarBuilder b = good_bundle();
                      for (int i = 0; i < 60; ++i) b.file(kApp + "/f" + std::to_string(i), "");
                      return b.build();
                    }},
        RefusedCase{"two_top_level_folders", "more than one top-level",
                    [] { return good_bundle().folder("Other.app/").build(); }},
        RefusedCase{"top_level_file", "more than one top-level",
                    [] { return good_bundle().file("README", "x").build(); }},
        RefusedCase{"top_not_app", "not a .app folder",
                    [] { return TarBuilder::bundle("Plumaset", kExecutable, "x").build(); }},
        RefusedCase{"top_only_suffix", "not a .app folder",
                    [] { return TarBuilder::bundle(".app", kExecutable, "x").build(); }},
        RefusedCase{"top_is_a_file", "top-level entry is not a folder",
                    [] { return TarBuilder().file(kApp, "x").build(); }},
        RefusedCase{"top_is_a_link", "top-level entry is not a folder",
                    [] { return TarBuilder().symlink(kApp, "/").build(); }},
        RefusedCase{"no_executable", "lacks its executable",
                    [] { return TarBuilder::bundle(kApp, "other-name", "x").build(); }},
        RefusedCase{"executable_not_executable",
                    "the bundle lacks its executable at Contents/MacOS/plumaset-gateway-desktop",
                    [] { return TarBuilder().file(kMacOS + kExecutable, "x", 0644).build(); }},
        RefusedCase{"executable_is_a_link",
                    "the bundle lacks its executable at Contents/MacOS/plumaset-gateway-desktop",
                    [] {
                      return TarBuilder()
                          .file(kApp + "/Contents/real", "x", 0755)
                          .symlink(kMacOS + kExecutable, "../real")
                          .build();
                    }},
        RefusedCase{"executable_is_a_folder",
                    "the bundle lacks its executable at Contents/MacOS/plumaset-gateway-desktop",
                    [] { return TarBuilder().folder(kMacOS + kExecutable + "/").build(); }},
        RefusedCase{"entry_twice", "given twice",
                    [] { return good_bundle().file(kMacOS + kExecutable, "again", 0755).build(); }},
        RefusedCase{"folder_over_file", "not a folder",
                    [] { return good_bundle().folder(kMacOS + kExecutable + "/").build(); }},
        RefusedCase{"not_compressed", "not gzip", [] { return good_bundle().build(false); }},
        RefusedCase{"empty_archive", "no .app folder", [] { return TarBuilder().build(); }},
        RefusedCase{"empty_input", "archive:", [] { return std::string(); }},
        RefusedCase{"garbage",
                    "archive:", [] { return std::string("this is not an archive at all, not even close"); }},
        RefusedCase{"truncated", "archive: truncated gzip input",
                    [] {
                      // Content that does not compress, so the cut falls inside it.
                      std::string noise(20000, '\0');
                      // A fixed seed and a linear step give the same pseudo-random bytes on every
                      // run. Taking the top byte of each step gives content gzip cannot shrink.
                      std::uint32_t x = 12345;
                      for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
                      const std::string whole = good_bundle().file(kApp + "/pad", noise).build();
                      // Cutting the package in half puts the end of the input inside the
                      // compressed noise, so the gzip stream ends early.
                      return whole.substr(0, whole.size() / 2);
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& case_info) { return std::string(case_info.param.name); });

// Zeros compress so well that the package stays under 1 MiB. The refusal must therefore come from
// the default kPackageLimit applied to the unpacked content, and nothing may be left behind.
TEST(Unpack, RefusesContentOverTheRealCapBeforeWritingIt) {
  Applications apps;
  const std::string package =
      good_bundle().zeros(kApp + "/big", self_update::policy::kPackageLimit + 1).build();
  EXPECT_LT(package.size(), 1u << 20);  // a small package that unpacks past the cap
  EXPECT_FALSE(self_update::unpack_bundle(bytes_of(package), apps.bundle(), kExecutable));
  EXPECT_TRUE(apps.strays().empty());
}

// Someone who may write the Applications folder swaps another thing of this user in under the staging
// folder's name while the update runs: the staged bundle empties and removes only the folder it made.
TEST(Unpack, RemovesOnlyItsOwnStagingFolder) {
  namespace fs = std::filesystem;
  // For each kind of stranger, the test moves the staging folder aside and renames the stranger
  // into its place before the guard is destroyed.
  for (const Stranger kind : {Stranger::documents, Stranger::other_copy, Stranger::link}) {
    // The kind's number tells which loop pass failed.
    SCOPED_TRACE(static_cast<int>(kind));
    Applications apps;
    support::TempDir elsewhere("plumaset-elsewhere-");
    support::write_file(elsewhere / "keep.txt", "not the update's");
    const fs::path stranger = plant(apps, kind, elsewhere.path());
    const auto stranger_before = describe(stranger);
    const fs::path moved = apps.folder() / "moved-away";
    fs::path staging;
    {
      auto staged = self_update::unpack_bundle(bytes_of(good_bundle().build()), apps.bundle(), kExecutable);
      ASSERT_TRUE(staged) << staged.error();
      staging = staged->folder();
      // Move first, so the staging name is free for the stranger.
      fs::rename(staging, moved);
      fs::rename(stranger, staging);
    }
    // The stranger must come through unchanged.
    EXPECT_EQ(describe(staging), stranger_before);
    // The folder the unpacker made is emptied but left where it was moved, since its name now
    // belongs to the stranger.
    EXPECT_EQ(describe(moved), (std::map<std::string, std::string>{{"", "folder"}}));
    // The file behind the link is untouched, so the removal did not follow the link.
    EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "not the update's");
  }
}

// A package may nest as deep as the unpacker allows, and more may be put in the staging folder while
// it is staged: all of it goes with the staged bundle, whether the unpacking was refused or the bundle
// was not used.
TEST(Unpack, RemovesItsStagingFolderAtAnyDepth) {
  namespace fs = std::filesystem;
  // The deepest path the unpacker accepts: 256 components, the bundle's folder the first.
  std::string deep_folder = kApp + "/Contents/Resources";
  // The loop runs from 3 to 254 and adds 252 "d" levels to the 3 components already there, giving
  // 255. Adding "leaf" makes 256.
  for (int level = 3; level < 255; ++level) deep_folder += "/d";
  const std::string deep_package = good_bundle().file(deep_folder + "/leaf", "x").build();
  support::TempDir elsewhere("plumaset-elsewhere-");
  support::write_file(elsewhere / "keep.txt", "not the update's");

  // unpacks says whether unpack_bundle is expected to succeed for this package.
  struct Case {
    const char* name;
    std::string package;
    bool unpacks;
  };
  // The second package has the same deep part, then a fifo that makes the unpacker refuse after
  // the deep folders are already written.
  for (const Case& c :
       {Case{"staged, then 300 levels deep", deep_package, true},
        Case{"refused after the deep part",
             good_bundle().file(deep_folder + "/leaf", "x").fifo(kApp + "/pipe").build(), false}}) {
    SCOPED_TRACE(c.name);
    Applications apps;
    {
      auto staged = self_update::unpack_bundle(bytes_of(c.package), apps.bundle(), kExecutable);
      // This checks success or refusal as expected before anything is added to the staging folder.
      ASSERT_EQ(staged.has_value(), c.unpacks);
      if (staged) {
        ASSERT_EQ(support::read_file(staged->folder() / deep_folder / "leaf"), "x");
        // Adds 45 more levels below the deepest unpacked folder, reaching 300. At the last level
        // it plants a link to elsewhere, which removal must delete without following it.
        support::make_nested_folders(
            staged->folder() / deep_folder, 300 - 255, [&](int folder, std::size_t level) {
              if (level == 300 - 255) {
                ASSERT_EQ(::symlinkat(elsewhere.path().c_str(), folder, "elsewhere"), 0);
              }
            });
      }
    }
    // Whether the package was refused or the staged bundle was simply dropped, nothing may remain
    // in the Applications folder.
    EXPECT_TRUE(apps.strays().empty());
    EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "not the update's");
  }
}

}  // namespace
