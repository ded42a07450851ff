/*
 * Tests the self-update install. unpack_bundle stages a new bundle from a tar package beside the
 * installed one. replace_bundle swaps it in, either by exchanging the two folders or, when
 * exchange is reported unsupported, by moving the old bundle aside and the new one in. Update
 * combines this with a minisign check of the package and its trusted comment. The tests prove
 * three things: a failed swap puts back or names the previous version, a refused package leaves
 * the Applications folder unchanged, and a later install removes only the real leftovers of
 * earlier updates. Faults come from seams that are reset around each test.
 */
#include "self_update/install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bundle_fixture.hpp"
#include "self_update/update.hpp"
#include "support/deep_tree.hpp"
#include "support/minisign_key.hpp"
#include "support/tar_builder.hpp"

namespace {

using bundle_fixture::Applications;
using bundle_fixture::describe;
using bundle_fixture::kExecutable;
using bundle_fixture::snapshot;
using bundle_fixture::Stranger;
using self_update::InstallError;
using support::TarBuilder;
#ifdef PLUMASET_TEST_SEAMS
namespace seam = self_update::install_seam;
#endif

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Built once for all tests: its bundle's executable holds "new", unlike the fixture's "echo old"
// script.
const std::string kNewPackage = TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new").build();

class Install : public testing::Test {
 protected:
#ifdef PLUMASET_TEST_SEAMS
  // Resetting before and after each test keeps an injected fault from reaching the next test.
  void SetUp() override { seam::reset(); }
  void TearDown() override { seam::reset(); }
#endif

  self_update::StagedBundle stage() {
    // Stages beside apps_.bundle(); a failure throws and fails the test with its message.
    auto staged = self_update::unpack_bundle(bytes_of(kNewPackage), apps_.bundle(), kExecutable);
    if (!staged) throw std::runtime_error(staged.error());
    return std::move(*staged);
  }

  std::string installed_executable() const { return support::read_file(apps_.executable()); }

  Applications apps_;
};

// The swap's faults are injected through the test seams, which a release build leaves out.
#ifdef PLUMASET_TEST_SEAMS
TEST_F(Install, SwapsTheBundleByExchangeOrByRename) {
  // Runs both swap paths, each with a fresh Applications folder; the seam decides whether exchange
  // is reported as unsupported.
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    Applications apps;
    seam::set_exchange_unsupported(!exchange);
    {
      // The braces end staged before strays() is read.
      auto staged = *self_update::unpack_bundle(bytes_of(kNewPackage), apps.bundle(), kExecutable);
      ASSERT_TRUE(self_update::replace_bundle(apps.bundle(), staged));
    }
    EXPECT_EQ(support::read_file(apps.executable()), "new");
    // The whole new bundle and nothing of the old one (the old had Contents/Current).
    EXPECT_EQ(snapshot(apps.bundle()).size(), 4u);
    EXPECT_TRUE(apps.strays().empty());
  }
}

TEST_F(Install, AFailedMoveInPutsThePreviousVersionBack) {
  const auto before = snapshot(apps_.folder());
  // Forces the rename path and makes moving the new bundle in fail after the old one has been
  // moved aside.
  seam::set_exchange_unsupported(true);
  seam::set_move_in_fails(true);
  {
    auto staged = stage();
    const auto result = self_update::replace_bundle(apps_.bundle(), staged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, InstallError::Kind::failed);
    EXPECT_EQ(result.error().message(), "无法安装桌面工具更新，请关闭其他实例后重试");
  }
  // Comparing the whole folder shows that the old bundle is back byte for byte and that no staging
  // folder remains.
  EXPECT_EQ(snapshot(apps_.folder()), before);
}

TEST_F(Install, APreviousVersionThatCannotBePutBackIsNamed) {
  const auto old_bundle = snapshot(apps_.bundle());
  seam::set_exchange_unsupported(true);
  seam::set_move_in_fails(true);
  // Putting the old bundle back now fails as well, so it stays inside the staging folder.
  seam::set_put_back_fails(true);
  std::filesystem::path left;
  {
    auto staged = stage();
    const auto result = self_update::replace_bundle(apps_.bundle(), staged);
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind, InstallError::Kind::previous_left);
    left = result.error().previous;
    EXPECT_EQ(result.error().message(), "更新未完成，上一版本保存在 " + left.string());
    // The previous version keeps the bundle's own name and sits one folder below the staging
    // folder.
    EXPECT_EQ(left.filename(), "Plumaset Gateway.app");
    EXPECT_EQ(left.parent_path().parent_path(), staged.folder());
  }
  // The staging folder stays with the previous version, complete.
  EXPECT_FALSE(std::filesystem::exists(apps_.bundle()));
  EXPECT_EQ(snapshot(left), old_bundle);
}

#endif  // PLUMASET_TEST_SEAMS

TEST_F(Install, RefusesAnInstalledBundleThatIsNotAFolder) {
  auto staged = stage();
  const auto link = apps_.folder() / "Link.app";
  // A link to the real bundle is refused even though its target is a proper bundle folder, and so
  // is a path with nothing at it. Neither call touches the installed executable.
  std::filesystem::create_directory_symlink(apps_.bundle(), link);
  EXPECT_FALSE(self_update::replace_bundle(link, staged));
  EXPECT_FALSE(self_update::replace_bundle(apps_.folder() / "Missing.app", staged));
  EXPECT_EQ(installed_executable(), "#!/bin/sh\necho old\n");
}

TEST(InstalledBundle, IsTheAppFolderThreeLevelsUp) {
  EXPECT_EQ(*self_update::installed_bundle_of("/Applications/P G.app/Contents/MacOS/exe"),
            "/Applications/P G.app");
  for (const char* path : {"/Applications/P.app/Contents/exe", "/Applications/P/Contents/MacOS/exe",
                           "/Applications/P.app/Other/MacOS/exe", "/Applications/.app/Contents/MacOS/exe",
                           "/Applications/P.app/Contents/MacOS/", "exe", ""}) {
    EXPECT_FALSE(self_update::installed_bundle_of(path)) << path;
  }
}

// The update object end to end: verification with a real minisign key, then the swap.
class UpdateObject : public testing::Test {
 protected:
  // One key pair serves every test of the suite; it is made once and dropped at the end.
  static void SetUpTestSuite() { key_ = std::make_unique<support::MinisignKey>(); }
  static void TearDownTestSuite() { key_.reset(); }

  self_update::Update update_for(const std::string& package,
                                 const std::string& trusted = "version:0.2.0") const {
    return update_of(apps_.executable(), package, trusted);
  }
  // The update as the copy of the tool running from `executable` makes it.
  static self_update::Update update_of(const std::filesystem::path& executable, const std::string& package,
                                       const std::string& trusted = "version:0.2.0") {
    // The trusted comment is signed together with the package and has to match the offered
    // version. The default matches 0.2.0; other values test a mismatch.
    self_update::Offer offer{"0.2.0", "https://u.example/p.tar.gz", key_->sign(package, trusted)};
    // The executable path picks the bundle to replace; when the executable sits outside a bundle,
    // install refuses.
    return self_update::Update(offer, key_->public_key_file(), true, executable);
  }

  static inline std::unique_ptr<support::MinisignKey> key_;
  Applications apps_;
};

TEST_F(UpdateObject, InstallsASignedPackage) {
  const auto update = update_for(kNewPackage);
  EXPECT_TRUE(update.verify(bytes_of(kNewPackage)));
  ASSERT_TRUE(update.install(bytes_of(kNewPackage)));
  EXPECT_EQ(support::read_file(apps_.executable()), "new");
  EXPECT_TRUE(apps_.strays().empty());
}

TEST_F(UpdateObject, RefusesWithTheInstalledProgramUnchanged) {
  const auto before = snapshot(apps_.folder());
  // Flipping one bit in the middle breaks the signature.
  std::string tampered = kNewPackage;
  tampered[tampered.size() / 2] ^= 0x40;
  // This package is properly signed, but one entry climbs out of the bundle with "..". Its
  // signature verifies, so the refusal has to come from unpacking.
  const std::string traversal = TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new")
                                    .file("Plumaset Gateway.app/../../x", "x")
                                    .build();
  // A signed package with a link whose target leads three levels up, out of the bundle.
  const std::string outside_link = TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new")
                                       .symlink("Plumaset Gateway.app/Contents/l", "../../..")
                                       .build();
  struct Case {
    const char* name;
    self_update::Update update;
    std::string package;
  } cases[] = {
      {"tampered", update_for(kNewPackage), tampered},
      {"another version", update_for(kNewPackage, "version:0.3.0"), kNewPackage},
      {"signed traversal", update_for(traversal), traversal},
      {"signed outside link", update_for(outside_link), outside_link},
      {"not an archive", update_for("plain bytes"), "plain bytes"},
  };
  for (const Case& c : cases) {
    const auto result = c.update.install(bytes_of(c.package));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, InstallError::Kind::failed) << c.name;
    // The whole folder is compared, so a refusal may not leave a half-unpacked stage behind.
    EXPECT_EQ(snapshot(apps_.folder()), before) << c.name;
  }
  // Only the first two fail the signature itself.
  EXPECT_EQ(cases[0].update.verify(bytes_of(tampered)).error().kind,
            self_update::VerifyError::Kind::signature);
  EXPECT_EQ(cases[1].update.verify(bytes_of(kNewPackage)).error().kind,
            self_update::VerifyError::Kind::signature);
  EXPECT_TRUE(cases[2].update.verify(bytes_of(traversal)));
}

// Updates killed half-way leave staging folders beside the bundle; the next update removes those,
// and nothing else: not what a link points at, not other names, not the folder of a running update.
TEST_F(UpdateObject, RemovesLeftoversOfEarlierUpdatesAndNothingElse) {
  namespace fs = std::filesystem;
  const fs::path apps = apps_.folder();
  support::TempDir outside("plumaset-outside-");
  support::write_file(outside / "keep.txt", "not the update's");

  // Leftovers: a cut unpacking, and a finished exchange holding the old bundle with links inside.
  fs::create_directories(apps / ".plumaset-update-Ab3xZ9" / "Plumaset Gateway.app" / "Contents");
  support::write_file(apps / ".plumaset-update-Ab3xZ9" / "Plumaset Gateway.app" / "Contents" / "half", "h");
  fs::create_directories(apps / ".plumaset-update-000000" / "Plumaset Gateway.app");
  fs::create_directory_symlink(outside.path(),
                               apps / ".plumaset-update-000000" / "Plumaset Gateway.app" / "out");
  fs::create_symlink(outside / "keep.txt", apps / ".plumaset-update-000000" / "file-link");

  // Not leftovers.
  fs::create_directory_symlink(outside.path(), apps / ".plumaset-update-LnK001");
  fs::create_directory_symlink(outside.path(), apps / ".plumaset-update-x");
  support::write_file(apps / ".plumaset-update-F1le00", "a file");
  for (const char* name : {".plumaset-update-abc", ".plumaset-update-abcdefg", ".plumaset-update-ab-def",
                           ".plumaset-update-ab.def", "plumaset-update-abcdef", ".plumaset-update--abcdef",
                           ".downloading-abcdef", "Other.app"}) {
    fs::create_directories(apps / name / "inside");
    support::write_file(apps / name / "inside" / "f", name);
  }
  // Another update running meanwhile (in this process or another) holds its staging folder.
  auto running = self_update::unpack_bundle(bytes_of(kNewPackage), apps_.bundle(), kExecutable);
  ASSERT_TRUE(running) << running.error();
  const auto running_before = snapshot(running->folder());

  // kept is everything present now except the two leftovers and the bundle; after the install the
  // strays must be exactly this set.
  std::set<std::string> kept;
  for (const auto& item : fs::directory_iterator(apps)) kept.insert(item.path().filename().string());
  kept.erase(".plumaset-update-Ab3xZ9");
  kept.erase(".plumaset-update-000000");
  kept.erase("Plumaset Gateway.app");
  std::map<std::string, std::map<std::string, std::string>> kept_before;
  for (const std::string& name : kept)
    if (fs::is_directory(fs::symlink_status(apps / name))) kept_before[name] = snapshot(apps / name);
  const auto outside_before = snapshot(outside.path());

  const auto update = update_for(kNewPackage);
  ASSERT_TRUE(update.install(bytes_of(kNewPackage)));
  EXPECT_EQ(support::read_file(apps_.executable()), "new");

  const auto strays = apps_.strays();
  EXPECT_EQ(std::set<std::string>(strays.begin(), strays.end()), kept);
  for (const auto& [name, tree] : kept_before) EXPECT_EQ(snapshot(apps / name), tree) << name;
  // The links inside the removed leftovers pointed here, so their removal must not have gone
  // through them.
  EXPECT_EQ(snapshot(outside.path()), outside_before);
  EXPECT_EQ(fs::read_symlink(apps / ".plumaset-update-LnK001"), outside.path());
  EXPECT_EQ(support::read_file(apps / ".plumaset-update-F1le00"), "a file");
  EXPECT_EQ(snapshot(running->folder()), running_before);
}

// With nothing at the installed path a leftover may hold the only copy of the previous version.
TEST_F(UpdateObject, KeepsLeftoversWhileNoBundleIsInPlace) {
  namespace fs = std::filesystem;
  const fs::path leftover = apps_.folder() / ".plumaset-update-Prev01";
  fs::create_directories(leftover / "previous");
  // Moves the installed bundle into a leftover's previous/, as a stopped swap leaves it, so
  // nothing stands at the installed path.
  fs::rename(apps_.bundle(), leftover / "previous" / "Plumaset Gateway.app");
  const auto before = snapshot(apps_.folder());
  // The install is refused, and the snapshot shows the leftover survived and nothing new was left
  // behind.
  EXPECT_FALSE(update_for(kNewPackage).install(bytes_of(kNewPackage)));
  EXPECT_EQ(snapshot(apps_.folder()), before);
}

// A second copy of the tool beside this one keeps its previous version under previous/ of its own
// leftover when its fallback swap stopped after the backup; that may be the only copy left of it.
TEST_F(UpdateObject, RemovesALeftoverOnlyWhenItHoldsNoOtherBundlesPreviousVersion) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::string> previous;  // the bundles under the leftover's previous/
    bool removed;
  };
  // A leftover goes only when previous/ is empty or holds nothing but this bundle's own name. Any
  // other bundle name there keeps the whole leftover, its half-unpacked file included.
  for (const Case& c : {
           Case{"another copy's previous version", {"Plumaset Gateway Beta.app"}, false},
           Case{"this bundle's and another copy's",
                {"Plumaset Gateway.app", "Plumaset Gateway Beta.app"},
                false},
           Case{"this bundle's own previous version", {"Plumaset Gateway.app"}, true},
           Case{"an empty previous folder", {}, true},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so one case's install does not change the next one's starting
    // state.
    Applications apps;
    const fs::path leftover = apps.folder() / ".plumaset-update-Prev01";
    fs::create_directories(leftover / "previous");
    support::write_file(leftover / "half-unpacked", "h");
    for (const std::string& bundle : c.previous)
      fs::copy(apps.bundle(), leftover / "previous" / bundle,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto before = describe(leftover);

    // Uses this case's executable, because the fixture's apps_ is a different folder.
    ASSERT_TRUE(update_of(apps.executable(), kNewPackage).install(bytes_of(kNewPackage)));
    EXPECT_EQ(support::read_file(apps.executable()), "new");
    const std::map<std::string, std::string> missing{{"", "missing"}};
    EXPECT_EQ(describe(leftover), c.removed ? missing : before);
  }
}

#ifdef PLUMASET_TEST_SEAMS
struct SeamsReset {
  // Resets both the install seams and the leftover seam on creation and on destruction, also when
  // an assertion ends the test early.
  SeamsReset() { reset(); }
  ~SeamsReset() { reset(); }
  static void reset() {
    seam::reset();
    self_update::leftover_seam::reset();
  }
};

// As it happens: the second copy's update tells the user where it kept the previous version, and the
// next update of the main copy leaves it there.
TEST_F(UpdateObject, KeepsThePreviousVersionAnotherCopysUpdateLeftBehind) {
  namespace fs = std::filesystem;
  SeamsReset seams;
  // Places a second bundle beside the main one; the link target is not used for this kind.
  const fs::path beta = plant(apps_, Stranger::other_copy, {});
  const auto beta_before = snapshot(beta);
  seam::set_exchange_unsupported(true);
  seam::set_move_in_fails(true);
  // The forced faults make the second copy's swap stop after its backup, so its previous version
  // stays in that update's staging folder.
  seam::set_put_back_fails(true);
  const auto left =
      update_of(beta / "Contents" / "MacOS" / kExecutable, kNewPackage).install(bytes_of(kNewPackage));
  ASSERT_FALSE(left);
  ASSERT_EQ(left.error().kind, InstallError::Kind::previous_left);
  const fs::path kept = left.error().previous;
  EXPECT_EQ(left.error().message(), "更新未完成，上一版本保存在 " + kept.string());
  EXPECT_EQ(kept.filename(), "Plumaset Gateway Beta.app");
  // Clears the faults so the main copy's update can swap normally.
  seam::reset();

  ASSERT_TRUE(update_for(kNewPackage).install(bytes_of(kNewPackage)));
  EXPECT_EQ(support::read_file(apps_.executable()), "new");
  // The main update ran while the other copy's stage was already a leftover, and it left the other
  // copy's kept version intact.
  EXPECT_EQ(snapshot(kept), beta_before);
}

// Someone who may write the Applications folder swaps another thing of this user in under a leftover's
// name once the checks are made: what goes is the folder that was checked, never what bears its name now.
TEST_F(UpdateObject, RemovesTheLeftoverThatWasCheckedNotWhatTookItsName) {
  namespace fs = std::filesystem;
  // The three kinds of stranger: a folder of documents, a second copy of the bundle, and a link to
  // a folder elsewhere.
  for (const Stranger kind : {Stranger::documents, Stranger::other_copy, Stranger::link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SeamsReset seams;
    Applications apps;
    support::TempDir elsewhere("plumaset-elsewhere-");
    support::write_file(elsewhere / "keep.txt", "not the update's");
    const fs::path leftover = apps.folder() / ".plumaset-update-Old001";
    fs::create_directories(leftover / "Plumaset Gateway.app" / "Contents");
    support::write_file(leftover / "Plumaset Gateway.app" / "Contents" / "half", "h");
    const fs::path stranger = plant(apps, kind, elsewhere.path());
    const auto stranger_before = describe(stranger);
    const fs::path moved = apps.folder() / "moved-away";

    int swaps = 0;
    // The hook runs after the leftover has passed its checks and before it is removed. It moves
    // the checked folder aside and puts the stranger under its name.
    self_update::leftover_seam::set_before_removal([&](const fs::path& checked) {
      ++swaps;
      fs::rename(checked, moved);
      fs::rename(stranger, checked);
    });
    ASSERT_TRUE(update_of(apps.executable(), kNewPackage).install(bytes_of(kNewPackage)));
    EXPECT_EQ(support::read_file(apps.executable()), "new");
    // Only the one leftover reached removal, so the hook ran exactly once.
    ASSERT_EQ(swaps, 1);
    // The stranger now under the leftover's name is untouched, its link target included.
    EXPECT_EQ(describe(leftover), stranger_before);
    // The checked folder was emptied where it went; only its name could not be removed.
    EXPECT_EQ(describe(moved), (std::map<std::string, std::string>{{"", "folder"}}));
    // The file the link points at survived, so removal never followed the link.
    EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "not the update's");
  }
}
#endif  // PLUMASET_TEST_SEAMS

TEST_F(UpdateObject, RefusesAnExecutableOutsideABundle) {
  // The executable sits directly in the Applications folder rather than in a bundle, so install
  // refuses and nothing changes.
  self_update::Update update({"0.2.0", "u", key_->sign(kNewPackage, "version:0.2.0")},
                             key_->public_key_file(), true, apps_.folder() / "plumaset-gateway-desktop");
  const auto before = snapshot(apps_.folder());
  EXPECT_FALSE(update.install(bytes_of(kNewPackage)));
  EXPECT_EQ(snapshot(apps_.folder()), before);
}

// Folders of any depth go with the update: a leftover of an earlier update, and the previous version
// that the swap put in the staging folder.
TEST_F(UpdateObject, RemovesItsFoldersAtAnyDepth) {
  namespace fs = std::filesystem;
  support::TempDir outside("plumaset-outside-");
  support::write_file(outside / "keep.txt", "not the update's");
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to this function pointer.
    fs::path (*deep_below)(const Applications&);  // where the 300 levels go
  };
  for (const Case& c :
       {Case{"a leftover",
             [](const Applications& apps) {
               // The leftover holds a bundle folder, so the 300 levels sit inside what the install
               // must remove.
               const fs::path leftover = apps.folder() / ".plumaset-update-Deep01";
               fs::create_directories(leftover / "Plumaset Gateway.app");
               return leftover / "Plumaset Gateway.app";
             }},
        Case{"the previous version", [](const Applications& apps) { return apps.bundle(); }}}) {
    SCOPED_TRACE(c.name);
    Applications apps;
    // Builds 300 nested folders and calls back with each folder's descriptor and level; every
    // folder gets a file holding its level.
    support::make_nested_folders(c.deep_below(apps), 300, [&](int folder, std::size_t level) {
      support::write_file_at(folder, "f", std::to_string(level));
      if (level == 200) {
        // At level 200 a link to outside is made relative to that folder's descriptor; removal
        // must drop the link without entering it.
        ASSERT_EQ(::symlinkat(outside.path().c_str(), folder, "outside"), 0);
      }
    });
    ASSERT_TRUE(update_of(apps.executable(), kNewPackage).install(bytes_of(kNewPackage)));
    EXPECT_EQ(support::read_file(apps.executable()), "new");
    EXPECT_TRUE(apps.strays().empty());
    // The file outside is intact, so the link at depth 200 was removed and not followed.
    EXPECT_EQ(support::read_file(outside / "keep.txt"), "not the update's");
  }
}

}  // namespace
