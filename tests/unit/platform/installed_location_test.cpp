#include "platform/installed_location.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using platform::installed_executable;

namespace {

// A file system laid out like a machine: a system Applications folder and a
// home folder, each candidate passed in explicitly.
class InstalledLocationTest : public ::testing::Test {
 protected:
  // Both candidate folders exist before every test; a test that needs one missing removes it
  // itself.
  void SetUp() override {
    fs::create_directories(system_apps());
    fs::create_directories(home() / "Applications");
  }

  fs::path system_apps() const { return tmp_ / "Applications"; }
  fs::path home() const { return tmp_ / "home"; }

  // Creates the executable `relative` below `base` and gives its path.
  fs::path install(const fs::path& base, const fs::path& relative) const {
    const fs::path exe = base / relative;
    fs::create_directories(exe.parent_path());
    // Mode 0755 makes the script executable.
    support::write_file(exe, "#!/bin/sh\n", 0755);
    return exe;
  }

  // The system folder is always the one fixed candidate. home_value stands for the HOME variable,
  // with nullopt meaning unset.
  std::optional<fs::path> check(const fs::path& exe, std::optional<std::string> home_value) const {
    const fs::path fixed[] = {system_apps()};
    return installed_executable(exe, home_value, fixed);
  }
  // The usual case: HOME is set to the fixture's home folder.
  std::optional<fs::path> check(const fs::path& exe) const { return check(exe, home().string()); }

  support::TempDir tmp_;
};

const fs::path kBundleExe = "Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop";

}  // namespace

TEST_F(InstalledLocationTest, BundlesDirectlyInACandidateAreInstalled) {
  for (const auto& base : {system_apps(), home() / "Applications"}) {
    const fs::path exe = install(base, kBundleExe);
    // The expected value is canonical because the function returns the resolved path, which can
    // differ from exe when the temporary folder's own path passes through a link.
    EXPECT_EQ(check(exe), fs::canonical(exe)) << base;
  }
}

TEST_F(InstalledLocationTest, OtherPlacesAreNot) {
  // Each entry breaks the shape in exactly one way: a nested folder, "APP" in upper case,
  // Resources instead of MacOS, lower-case contents or macos, an empty bundle name, a suffix after
  // ".app", no suffix at all, or a bundle placed in the temp root or directly in home rather than
  // in an Applications folder.
  const fs::path cases[] = {
      install(system_apps(), "Sub/Plumaset Gateway.app/Contents/MacOS/exe"),
      install(system_apps(), "Plumaset Gateway.APP/Contents/MacOS/exe"),
      install(system_apps(), "Plumaset Gateway.app/Contents/Resources/exe"),
      install(system_apps(), "Plumaset Gateway.app/contents/MacOS/exe"),
      install(system_apps(), "Plumaset Gateway.app/Contents/macos/exe"),
      install(system_apps(), ".app/Contents/MacOS/exe"),
      install(system_apps(), "Plumaset Gateway.app.bak/Contents/MacOS/exe"),
      install(system_apps(), "Plumaset Gateway/Contents/MacOS/exe"),
      install(tmp_.path(), kBundleExe),
      install(home(), kBundleExe),
  };
  for (const auto& exe : cases) EXPECT_EQ(check(exe), std::nullopt) << exe;
  // A path that does not exist gives nullopt rather than an error. The root folder and a system
  // binary outside every candidate also give nullopt.
  EXPECT_EQ(check(tmp_ / "missing" / kBundleExe), std::nullopt);
  EXPECT_EQ(check("/"), std::nullopt);
  EXPECT_EQ(check("/bin/sh"), std::nullopt);
}

TEST_F(InstalledLocationTest, ExtensionRule) {
  // The folder name must end in ".app" with at least one character before it. "A.b.app" and
  // "..app" pass; "A.app.zip" and "A.app." do not end in ".app".
  EXPECT_TRUE(check(install(system_apps(), "A.b.app/Contents/MacOS/exe")).has_value());
  EXPECT_TRUE(check(install(system_apps(), "..app/Contents/MacOS/exe")).has_value());
  EXPECT_FALSE(check(install(system_apps(), "A.app.zip/Contents/MacOS/exe")).has_value());
  EXPECT_FALSE(check(install(system_apps(), "A.app./Contents/MacOS/exe")).has_value());
}

TEST_F(InstalledLocationTest, HomeUnsetMeansNotInstalledEverywhere) {
  const fs::path in_system = install(system_apps(), kBundleExe);
  // With HOME unset, even a bundle in the system folder is refused, not only one in the home
  // candidate.
  EXPECT_EQ(check(in_system, std::nullopt), std::nullopt);
  const fs::path in_home = install(home() / "Applications", kBundleExe);
  EXPECT_EQ(check(in_home, std::nullopt), std::nullopt);
}

TEST_F(InstalledLocationTest, NonAbsoluteHomeGivesNoHomeCandidate) {
  const fs::path in_home = install(home() / "Applications", kBundleExe);
  const fs::path cwd = fs::current_path();
  // With the working directory set to home, "" or "." would point at home if they were taken as
  // relative paths. The two checks below show that they are not.
  fs::current_path(home());
  EXPECT_EQ(check(in_home, ""), std::nullopt);
  EXPECT_EQ(check(in_home, "."), std::nullopt);
  // Restores the working directory so that later tests do not run from inside this temporary tree.
  fs::current_path(cwd);
  // The system candidate still counts with such a HOME.
  EXPECT_TRUE(check(install(system_apps(), kBundleExe), "").has_value());
}

TEST_F(InstalledLocationTest, WithoutHomeApplicationsOnlyTheSystemFolderCounts) {
  // The home candidate no longer exists, yet a bundle in the system folder still counts.
  fs::remove(home() / "Applications");
  EXPECT_TRUE(check(install(system_apps(), kBundleExe)).has_value());
}

TEST_F(InstalledLocationTest, CanonicalPathDecides) {
  // A link that points into an installed bundle: installed, giving the real path.
  const fs::path exe = install(home() / "Applications", kBundleExe);
  // The launcher link lies outside both candidates; only its resolved target decides the answer.
  fs::create_symlink(exe, tmp_ / "launcher");
  EXPECT_EQ(check(tmp_ / "launcher"), fs::canonical(exe));

  // A bundle elsewhere, reached through a link placed in the Applications folder: not installed.
  const fs::path elsewhere = install(tmp_ / "elsewhere", "Other.app/Contents/MacOS/exe");
  // Links the whole bundle folder into the system Applications folder. Its canonical path lies
  // under tmp_/elsewhere, so the check refuses it.
  fs::create_symlink(tmp_ / "elsewhere" / "Other.app", system_apps() / "Other.app");
  EXPECT_EQ(check(system_apps() / "Other.app/Contents/MacOS/exe"), std::nullopt);
  (void)elsewhere;

  // An Applications folder that is itself a link counts by its target.
  fs::remove(home() / "Applications" / "Plumaset Gateway.app/Contents/MacOS/plumaset-gateway-desktop");
  // The real home Applications folder is replaced by a link to tmp_/real-apps. Because the
  // candidate is resolved too, a bundle installed in the link's target is accepted.
  fs::remove_all(home() / "Applications");
  fs::create_directories(tmp_ / "real-apps");
  fs::create_symlink(tmp_ / "real-apps", home() / "Applications");
  const fs::path via_link = install(tmp_ / "real-apps", kBundleExe);
  EXPECT_EQ(check(via_link), fs::canonical(via_link));
}

TEST_F(InstalledLocationTest, MissingCandidatesAreLeftOut) {
  const fs::path exe = install(home() / "Applications", kBundleExe);
  // A fixed candidate that does not exist is skipped instead of failing the whole check, so the
  // home candidate can still match.
  const fs::path fixed[] = {tmp_ / "no-such-folder"};
  EXPECT_EQ(installed_executable(exe, home().string(), fixed), fs::canonical(exe));
}

TEST(BundledExecutableTest, TestBinaryIsNotInstalled) {
  // The test binary is not run from a bundle inside an Applications folder, so nothing is
  // reported.
  EXPECT_EQ(platform::bundled_executable(), std::nullopt);
}
