#include "update/install.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bundle_fixture.hpp"
#include "support/minisign_key.hpp"
#include "support/tar_builder.hpp"
#include "update/update.hpp"

namespace {

using bundle_fixture::Applications;
using bundle_fixture::kExecutable;
using bundle_fixture::snapshot;
using self_update::InstallError;
using support::TarBuilder;
#ifdef PLUMASET_TEST_SEAMS
namespace seam = self_update::install_seam;
#endif

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kNewPackage = TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new").build();

class Install : public testing::Test {
 protected:
#ifdef PLUMASET_TEST_SEAMS
  void SetUp() override { seam::reset(); }
  void TearDown() override { seam::reset(); }
#endif

  self_update::StagedBundle stage() {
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
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    Applications apps;
    seam::set_exchange_unsupported(!exchange);
    {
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
  seam::set_exchange_unsupported(true);
  seam::set_move_in_fails(true);
  {
    auto staged = stage();
    const auto result = self_update::replace_bundle(apps_.bundle(), staged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, InstallError::Kind::failed);
    EXPECT_EQ(result.error().message(), "无法安装桌面工具更新，请关闭其他实例后重试");
  }
  EXPECT_EQ(snapshot(apps_.folder()), before);
}

TEST_F(Install, APreviousVersionThatCannotBePutBackIsNamed) {
  const auto old_bundle = snapshot(apps_.bundle());
  seam::set_exchange_unsupported(true);
  seam::set_move_in_fails(true);
  seam::set_put_back_fails(true);
  std::filesystem::path left;
  {
    auto staged = stage();
    const auto result = self_update::replace_bundle(apps_.bundle(), staged);
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind, InstallError::Kind::previous_left);
    left = result.error().previous;
    EXPECT_EQ(result.error().message(), "更新未完成，上一版本保存在 " + left.string());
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
  static void SetUpTestSuite() { key_ = std::make_unique<support::MinisignKey>(); }
  static void TearDownTestSuite() { key_.reset(); }

  self_update::Update update_for(const std::string& package,
                                 const std::string& trusted = "version:0.2.0") const {
    self_update::Offer offer{"0.2.0", "https://u.example/p.tar.gz", key_->sign(package, trusted)};
    return self_update::Update(offer, key_->public_key_file(), true, apps_.executable());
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
  std::string tampered = kNewPackage;
  tampered[tampered.size() / 2] ^= 0x40;
  const std::string traversal = TarBuilder::bundle("Plumaset Gateway.app", kExecutable, "new")
                                    .file("Plumaset Gateway.app/../../x", "x")
                                    .build();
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
    EXPECT_EQ(snapshot(apps_.folder()), before) << c.name;
  }
  // Only the first two fail the signature itself.
  EXPECT_EQ(cases[0].update.verify(bytes_of(tampered)).error().kind,
            self_update::VerifyError::Kind::signature);
  EXPECT_EQ(cases[1].update.verify(bytes_of(kNewPackage)).error().kind,
            self_update::VerifyError::Kind::signature);
  EXPECT_TRUE(cases[2].update.verify(bytes_of(traversal)));
}

TEST_F(UpdateObject, RefusesAnExecutableOutsideABundle) {
  self_update::Update update({"0.2.0", "u", key_->sign(kNewPackage, "version:0.2.0")},
                             key_->public_key_file(), true, apps_.folder() / "plumaset-gateway-desktop");
  const auto before = snapshot(apps_.folder());
  EXPECT_FALSE(update.install(bytes_of(kNewPackage)));
  EXPECT_EQ(snapshot(apps_.folder()), before);
}

}  // namespace
