#include "util/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using util::UniqueFd;

// The three ways in: by path, by a held folder and its path, by a held folder and its name in a held
// parent.
enum class Entry { path, held_by_path, held_by_name };

const char* entry_name(Entry entry) {
  switch (entry) {
    case Entry::path:
      return "remove_tree";
    case Entry::held_by_path:
      return "remove_held_folder(path)";
    case Entry::held_by_name:
      return "remove_held_folder(parent, name)";
  }
  return "";
}

bool remove_by(Entry entry, const fs::path& top) {
  if (entry == Entry::path) return util::remove_tree(top);
  const UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (entry == Entry::held_by_path) return util::remove_held_folder(top, folder.get());
  const UniqueFd parent(::open(top.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return util::remove_held_folder(parent.get(), top.filename().c_str(), folder.get());
}

// A folder elsewhere that links inside the tree point at; none of it may go.
class Outside {
 public:
  Outside() {
    fs::create_directories(dir_ / "inner");
    support::write_file(dir_ / "keep.txt", "not the tree's");
    support::write_file(dir_ / "inner" / "also.txt", "nor this");
  }
  const fs::path& path() const { return dir_.path(); }
  void expect_untouched() const {
    EXPECT_EQ(support::read_file(dir_ / "keep.txt"), "not the tree's");
    EXPECT_EQ(support::read_file(dir_ / "inner" / "also.txt"), "nor this");
  }

 private:
  support::TempDir dir_{"plumaset-outside-"};
};

// `levels` nested folders in `top`, each with a file; a link to the outside folder at `link_levels`
// and, in the deepest level, a link to a file outside and one that leads nowhere.
void make_tree(const fs::path& top, std::size_t levels, const Outside& outside,
               std::initializer_list<std::size_t> link_levels) {
  fs::create_directory(top);
  support::make_nested_folders(top, levels, [&](int folder, std::size_t level) {
    support::write_file_at(folder, "f", std::to_string(level));
    if (std::find(link_levels.begin(), link_levels.end(), level) != link_levels.end()) {
      ASSERT_EQ(::symlinkat(outside.path().c_str(), folder, "out"), 0);
    }
    if (level == levels) {
      ASSERT_EQ(::symlinkat((outside.path() / "keep.txt").c_str(), folder, "file-link"), 0);
      ASSERT_EQ(::symlinkat("../../../nowhere", folder, "dangling"), 0);
    }
  });
}

// Any depth goes, through every way in, and no link inside is followed.
TEST(RemoveTree, RemovesEveryDepthWithoutFollowingLinks) {
  struct Case {
    std::size_t levels;
    Entry entry;
  };
  const Outside outside;
  for (const Case& c :
       {Case{1, Entry::path}, Case{64, Entry::path}, Case{65, Entry::held_by_path}, Case{300, Entry::path},
        Case{300, Entry::held_by_path}, Case{300, Entry::held_by_name}}) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, " + entry_name(c.entry));
    support::TempDir tmp;
    const fs::path top = tmp / "top";
    make_tree(top, c.levels, outside, {1, 200});
    EXPECT_TRUE(remove_by(c.entry, top));
    EXPECT_FALSE(support::stands(top));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    outside.expect_untouched();
  }
}

TEST(RemoveTree, RemovesASingleEntryOfAnyOtherKind) {
  support::TempDir tmp;
  const Outside outside;
  support::write_file(tmp / "file", "x");
  fs::create_directory_symlink(outside.path(), tmp / "link");
  for (const char* name : {"file", "link"}) {
    EXPECT_TRUE(util::remove_tree(tmp / name)) << name;
    EXPECT_FALSE(support::stands(tmp / name)) << name;
  }
  EXPECT_TRUE(util::remove_tree(tmp / "missing"));
  EXPECT_FALSE(util::remove_tree(tmp / "."));
  outside.expect_untouched();
}

// The highest descriptor in use.
int highest_open_fd() {
  int highest = 2;
  for (const auto& item : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(item.path().filename().string()));
  return highest;
}

// A tree far deeper than a process may hold descriptors, removed by a child whose descriptor limit
// leaves room for little more than the removal's own budget.
TEST(RemoveTree, HoldsABoundedNumberOfDescriptorsAtAnyDepth) {
  constexpr std::size_t kLevels = 3000;
  constexpr int kRoom = 64 + 16;
  const Outside outside;
  for (Entry entry : {Entry::path, Entry::held_by_name}) {
    SCOPED_TRACE(entry_name(entry));
    support::TempDir tmp;
    const fs::path top = tmp / "top";
    make_tree(top, kLevels, outside, {200, 2500});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto limit = static_cast<rlim_t>(highest_open_fd() + 1 + kRoom);
      const rlimit low{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
      ::_exit(remove_by(entry, top) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(support::stands(top));
    outside.expect_untouched();
  }
}

#ifdef PLUMASET_TEST_SEAMS
// Deeper than the descriptor budget, the removal opens levels it closed again by name. When a name
// on the way no longer stands for the folder first opened there, what stands there now is never
// entered, even when it has the same names inside: it stays as it is.
TEST(RemoveTree, NeverEntersWhatWasSwappedInForALevelItOpensAgain) {
  constexpr std::size_t kLevels = 150;
  constexpr std::size_t kSwapped = 10;
  const Outside outside;
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder elsewhere" : "a folder of this user");
    support::TempDir tmp;
    const fs::path top = tmp / "top";
    make_tree(top, kLevels, outside, {});
    fs::path swapped = top;
    for (std::size_t i = 0; i < kSwapped; ++i) swapped /= "d";
    // A folder holding an empty one under the name the walk goes down by next.
    const fs::path stranger_inner = swapped / "d";
    int reopened = 0;
    util::remove_tree_seam::set_before_reopen([&] {
      if (reopened++ > 0) return;
      fs::rename(swapped, tmp / "moved-away");
      if (link) {
        fs::create_directory_symlink(outside.path(), swapped);
      } else {
        fs::create_directories(stranger_inner);
        support::write_file(swapped / "plan.txt", "the user's own");
      }
    });
    EXPECT_FALSE(util::remove_tree(top));
    util::remove_tree_seam::reset();
    EXPECT_GT(reopened, 0);
    if (link) {
      EXPECT_EQ(fs::read_symlink(swapped), outside.path());
    } else {
      EXPECT_EQ(support::read_file(swapped / "plan.txt"), "the user's own");
      EXPECT_TRUE(fs::is_directory(stranger_inner));
    }
    outside.expect_untouched();
  }
}
#endif

}  // namespace
