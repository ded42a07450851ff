#pragma once
// Removal of a folder with everything in it, without ever following a
// symbolic link: each level is opened relative to its parent with
// O_NOFOLLOW, so a link planted anywhere in the tree (or swapped in while the
// removal runs) is removed as a link and what it points at stays untouched.
// Any depth goes, with a bounded number of descriptors held at once.
#include <filesystem>
#include <functional>

namespace util {

// Removes `path` (a folder with its contents, or a single entry of any other
// kind). False when anything could not be removed; what could be is gone.
bool remove_tree(const std::filesystem::path& path);

// Removes a folder of ours that is held open as `folder` and named `name` in
// the open folder `parent` (or named by `path`): empties it through the
// descriptor, so what goes is the folder held whatever its name stands for
// now, then removes the name only while it still stands for that folder.
// False when anything stays; something put in its place is never touched.
bool remove_held_folder(int parent, const char* name, int folder);
bool remove_held_folder(const std::filesystem::path& path, int folder);

#ifdef PLUMASET_TEST_SEAMS
// Test-only: a hook called each time a removal is about to open again, by name, levels it closed to
// stay within its descriptor budget (to swap something in under one of those names meanwhile).
namespace remove_tree_seam {
void set_before_reopen(std::function<void()> hook);
void reset();
}  // namespace remove_tree_seam
#endif

}  // namespace util
