/*
 * Tests the two ways to make a Desktop. Desktop::installed takes a home folder, a data folder and
 * a helper path, and creates only the data folder. Desktop::sandbox makes a fresh mode-0700 folder
 * under XDG_RUNTIME_DIR or TMPDIR, and the folder goes when the last Desktop owning it is
 * destroyed. Further cases cover ownership passing through moves, key slots kept per client, and
 * removal that follows no link and leaves alone any folder swapped in under the sandbox's name.
 * Files and environment variables are set up through the support helpers.
 */
#include "desktop/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "support/deep_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using clients::Client;
using desktop::Desktop;
namespace fs = std::filesystem;

// The data folder is made with every missing parent ("a" and "b" here). codex_dir comes from the
// home path as home/.codex, and the home folder itself is never created.
TEST(DesktopTest, InstalledCreatesDataDirWithParents) {
  support::TempDir tmp;
  const fs::path data = tmp / "a" / "b" / "com.plumaset.gateway-desktop";
  auto d = Desktop::installed(tmp / "home", data, "/opt/helper");
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(d->is_sandbox());
  EXPECT_EQ(d->data_dir(), data);
  EXPECT_EQ(d->codex_dir(), tmp / "home" / ".codex");
  EXPECT_EQ(d->home_dir(), tmp / "home");
  EXPECT_EQ(d->helper_path(), "/opt/helper");
  EXPECT_FALSE(fs::exists(tmp / "home"));  // the home folder is not created
}

// An existing data folder is taken as it is. Its 0750 mode is not reset, its one file keeps its
// content, and no other entry is added, so the directory count stays 1.
TEST(DesktopTest, InstalledAcceptsExistingDataDirUnchanged) {
  support::TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directory(data);
  ::chmod(data.c_str(), 0750);
  support::write_file(data / "codex-lifecycle.json", "{}");
  auto d = Desktop::installed(tmp.path(), data, "/x");
  ASSERT_TRUE(d.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(support::read_file(data / "codex-lifecycle.json"), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

// Both a path below a regular file and the regular file itself give the same fixed error text. The
// loop checks both cases against one message.
TEST(DesktopTest, InstalledFailsBelowARegularFile) {
  support::TempDir tmp;
  support::write_file(tmp / "file", "x");
  for (const fs::path& data : {tmp / "file" / "data", tmp / "file"}) {
    auto d = Desktop::installed(tmp.path(), data, "/x");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "无法创建应用数据目录");
  }
}

// Two sandboxes made one after the other get different folders. Both are removed at the closing
// brace of the inner block, together with the nested file written into one of them.
TEST(DesktopTest, SandboxDirectoriesAreDistinctAndRemoved) {
  fs::path first_dir;
  fs::path second_dir;
  {
    auto first = Desktop::sandbox();
    auto second = Desktop::sandbox();
    ASSERT_TRUE(first.has_value() && second.has_value());
    first_dir = first->data_dir();
    second_dir = second->data_dir();
    EXPECT_NE(first_dir, second_dir);
    // regex_match must match the whole file name, so the suffix after the fixed prefix is exactly
    // six letters or digits.
    const std::regex name("plumaset-desktop-test-[A-Za-z0-9]{6}");
    for (const auto& dir : {first_dir, second_dir}) {
      EXPECT_TRUE(std::regex_match(dir.filename().string(), name)) << dir;
      EXPECT_TRUE(fs::is_directory(dir));
    }
    EXPECT_TRUE(first->is_sandbox());
    // A sandbox has no home folder. Its codex folder and helper path both sit inside the data
    // folder, and making the sandbox does not create the helper file.
    EXPECT_EQ(first->home_dir(), std::nullopt);
    EXPECT_EQ(first->codex_dir(), first_dir / "codex");
    EXPECT_EQ(first->helper_path(), first_dir / "credential-helper");
    EXPECT_FALSE(fs::exists(first->helper_path()));
    support::write_file(first_dir / "inside", "x");
    fs::create_directory(first_dir / "codex");
    support::write_file(first_dir / "codex" / "config.toml", "x");
  }
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_FALSE(fs::exists(second_dir));
}

// The sandbox folder belongs to whichever Desktop holds it now. A moved-from object removes
// nothing, and a Desktop that is overwritten by move assignment removes its own folder at once.
TEST(DesktopTest, MovingKeepsTheSandboxUntilTheLastOwnerGoes) {
  fs::path dir;
  {
    auto made = Desktop::sandbox();
    ASSERT_TRUE(made.has_value());
    dir = made->data_dir();
    Desktop moved = std::move(*made);
    { auto temporary = std::move(made); }  // destroying the moved-from object removes nothing
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(moved.data_dir(), dir);

    auto other = Desktop::sandbox();
    ASSERT_TRUE(other.has_value());
    const fs::path other_dir = other->data_dir();
    *other = std::move(moved);  // the overwritten sandbox goes at once
    EXPECT_FALSE(fs::exists(other_dir));
    EXPECT_TRUE(fs::is_directory(dir));
  }
  // Only when `other`, the last owner, goes out of scope is the first folder removed.
  EXPECT_FALSE(fs::exists(dir));
}

// Keys are stored per client and per slot, and the bool argument picks the slot. Writing into the
// true slot leaves what read_key returns unchanged. nullopt clears a slot, and clearing an empty
// slot still succeeds.
TEST(DesktopTest, SandboxVaultKeepsClientsAndSlotsApart) {
  auto d = Desktop::sandbox();
  ASSERT_TRUE(d.has_value());
  // read_key has two layers: `.value()` takes the successful result, and an empty optional inside
  // it means that no key is stored.
  EXPECT_EQ(d->read_key(Client::codex).value(), std::optional<std::string>());
  ASSERT_TRUE(d->write_key(Client::codex, false, "key-codex-1"));
  EXPECT_EQ(d->read_key(Client::codex).value(), std::optional<std::string>("key-codex-1"));
  EXPECT_EQ(d->read_key(Client::claude).value(), std::optional<std::string>());
  ASSERT_TRUE(d->write_key(Client::codex, true, "backup"));
  EXPECT_EQ(d->read_key(Client::codex).value(), std::optional<std::string>("key-codex-1"));
  ASSERT_TRUE(d->write_key(Client::codex, false, std::nullopt));
  EXPECT_EQ(d->read_key(Client::codex).value(), std::optional<std::string>());
  ASSERT_TRUE(d->write_key(Client::claude, false, std::nullopt));  // clearing an empty slot
}

// The sandbox goes into the user's private runtime folder when the session has
// one; any other value of XDG_RUNTIME_DIR falls back to the temporary folder.
TEST(DesktopTest, SandboxDirectoryIsMadeInThePrivateRuntimeFolder) {
  // Three candidate parents are set up: a 0700 folder, a 0755 folder, and a link to the 0700
  // folder. TMPDIR points at its own folder, so every fallback lands in a known place.
  support::TempDir tmp;
  const fs::path runtime = tmp / "runtime";
  const fs::path temporary = tmp / "tmp";
  const fs::path open_folder = tmp / "open";
  for (const fs::path& dir : {runtime, temporary, open_folder}) fs::create_directory(dir);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
  fs::create_directory_symlink(runtime, tmp / "runtime-link");
  support::ScopedEnv env;
  env.set("TMPDIR", temporary.string());

  struct Case {
    std::optional<std::string> runtime_dir;
    fs::path expected_parent;
  };
  // Only the real 0700 folder is used as the parent. An unset, empty, relative or missing value, a
  // 0755 folder and a link all fall back to TMPDIR, even though the link leads to the accepted
  // folder.
  for (const Case& c : {
           Case{runtime.string(), runtime},
           Case{std::nullopt, temporary},
           Case{"", temporary},
           Case{"relative/runtime", temporary},
           Case{(tmp / "missing").string(), temporary},
           Case{open_folder.string(), temporary},
           Case{(tmp / "runtime-link").string(), temporary},
       }) {
    if (c.runtime_dir)
      env.set("XDG_RUNTIME_DIR", *c.runtime_dir);
    else
      env.unset("XDG_RUNTIME_DIR");
    auto made = Desktop::sandbox();
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->data_dir().parent_path(), c.expected_parent) << c.runtime_dir.value_or("(unset)");
    struct stat info {};
    ASSERT_EQ(::stat(made->data_dir().c_str(), &info), 0);
    // Whichever parent is chosen, the sandbox folder itself has mode 0700 exactly.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// A private runtime folder for the sandbox, and beside it a folder of the user's that a link in the
// sandbox may point at.
struct SandboxSurroundings {
  // The runtime folder gets owner-only permissions so that sandbox() picks it. keep.txt marks the
  // outside folder, so later checks can show that no link into it was followed.
  SandboxSurroundings() {
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(elsewhere);
    support::write_file(elsewhere / "keep.txt", "not the sandbox's");
    env.set("XDG_RUNTIME_DIR", runtime.string());
  }
  // tmp is declared before the paths built from it, because members are initialised in declaration
  // order. env is declared last, so it is destroyed first.
  support::TempDir tmp;
  const fs::path runtime = tmp / "runtime";
  const fs::path elsewhere = tmp / "elsewhere";
  support::ScopedEnv env;
};

// Someone swaps another thing of this user in under the sandbox folder's name: closing the sandbox
// empties and removes only the folder it made.
TEST(DesktopTest, SandboxRemovesOnlyItsOwnFolder) {
  const SandboxSurroundings around;
  const fs::path& runtime = around.runtime;
  const fs::path& elsewhere = around.elsewhere;

  struct Case {
    const char* name;
    bool link;  // a link to a folder elsewhere, or a folder of this user
  };
  for (const Case& c : {Case{"a folder of this user", false}, Case{"a link to a folder elsewhere", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path stranger = runtime / "stranger";
    if (c.link) {
      fs::create_directory_symlink(elsewhere, stranger);
    } else {
      fs::create_directories(stranger / "drafts");
      support::write_file(stranger / "drafts" / "plan.txt", "the user's own");
    }
    // The two renames run while the Desktop is still alive. When its destructor runs, the
    // sandbox's name therefore points at the stranger and its real folder sits at `moved`.
    const fs::path moved = runtime / "moved-away";
    fs::path sandbox;
    {
      auto made = Desktop::sandbox();
      ASSERT_TRUE(made.has_value()) << made.error();
      sandbox = made->data_dir();
      fs::create_directories(sandbox / "codex");
      support::write_file(sandbox / "codex" / "config.toml", "model = \"x\"\n");
      fs::rename(sandbox, moved);
      fs::rename(stranger, sandbox);
    }
    if (c.link)
      EXPECT_EQ(fs::read_symlink(sandbox), elsewhere);
    else
      EXPECT_EQ(support::read_file(sandbox / "drafts" / "plan.txt"), "the user's own");
    EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "not the sandbox's");
    // The sandbox's own folder was emptied where it went; only its name could not be removed.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(moved)) && fs::is_empty(moved));
    // Both paths are cleared because the next case makes `stranger` and `moved` again under the
    // same names.
    fs::remove_all(sandbox);
    fs::remove_all(moved);
  }
}

// Whatever the sandbox's user put in it goes with it, however deep, and what a link in it points at
// stays.
TEST(DesktopTest, SandboxRemovesATreeOfAnyDepth) {
  // Builds a 300-level tree in the sandbox with a link out at level 200. Removal must reach every
  // level and leave keep.txt, behind the link, untouched.
  const SandboxSurroundings around;
  const fs::path& elsewhere = around.elsewhere;

  fs::path sandbox;
  {
    auto made = Desktop::sandbox();
    ASSERT_TRUE(made.has_value()) << made.error();
    sandbox = made->data_dir();
    fs::create_directory(sandbox / "codex");
    support::make_nested_folders(sandbox / "codex", 300, [&](int folder, std::size_t level) {
      support::write_file_at(folder, "config.toml", "level = " + std::to_string(level) + "\n");
      if (level == 200) {
        // `folder` is used as a directory descriptor, so the link is made relative to that open
        // folder through symlinkat.
        ASSERT_EQ(::symlinkat(elsewhere.c_str(), folder, "elsewhere"), 0);
      }
    });
  }
  EXPECT_FALSE(support::stands(sandbox));
  EXPECT_EQ(support::read_file(elsewhere / "keep.txt"), "not the sandbox's");
}
