// The credential question asked of the Codex directory on disk, through the
// managed-file primitives: missing file, helper present or not, a file that is
// no TOML, and a path that is not a regular file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "configuration/codex_document.hpp"

#if __has_include("configuration/checked_path.hpp")
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory from mkdtemp, which fills in the XXXXXX in place through
// data(). TearDown removes it recursively. write truncates config.toml on every call, so each step
// sees only its own text.
class CodexDirectory : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "codex-reference-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(std::string_view text) { std::ofstream(dir_ / "config.toml", std::ios::binary) << text; }
  fs::path dir_;
};

// Given a directory, the check reads its config.toml. A missing file means false, not an error,
// while a file that does not parse or has the wrong shape is refused.
TEST_F(CodexDirectory, AnswersFromTheFileOnDisk) {
  EXPECT_EQ(configuration::codex_credential_referenced(dir_), false);  // no config.toml
  write("model = \"x\"\n[model_providers.plumaset.auth]\ncommand = \"/h\"\n");
  EXPECT_EQ(configuration::codex_credential_referenced(dir_), true);
  write("[model_providers.plumaset]\nname = \"Plumaset\"\n");
  EXPECT_EQ(configuration::codex_credential_referenced(dir_), false);
  write("[model_providers.plumaset\n");
  auto unparsable = configuration::codex_credential_referenced(dir_);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "Codex 配置 TOML 无法解析");
  write("model_providers = 1\n");
  auto unsupported = configuration::codex_credential_referenced(dir_);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Codex model_providers 格式不受支持");
}

// A symbolic link is refused even though its target would answer true. A directory that does not
// exist gives an access error carrying the system's reason.
TEST_F(CodexDirectory, RefusesWhatIsNotAPlainFile) {
  std::ofstream(dir_ / "elsewhere.toml") << "[model_providers.plumaset.auth]\n";
  fs::create_symlink(dir_ / "elsewhere.toml", dir_ / "config.toml");
  auto linked = configuration::codex_credential_referenced(dir_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "配置路径不是普通文件");
  auto missing = configuration::codex_credential_referenced(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "配置文件访问失败（entity not found）");
}

}  // namespace
#endif
