/*
 * Builds the Applications folder that the update tests install into, and records folder trees so a
 * test can compare them before and after. snapshot walks a tree without following links and fills
 * a map from relative name to description. describe adds a top entry telling whether a path is
 * missing, a folder or a link. plant puts something of the user's beside the bundle, for tests
 * that swap it in under a leftover's name.
 */
#include "bundle_fixture.hpp"

#include <sys/stat.h>

#include <vector>

namespace bundle_fixture {

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // lstat describes a link itself, so a link is recorded by its target text and is never
    // entered.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    const std::string mode = std::to_string(st.st_mode & 07777);
    const std::string name = it->path().lexically_relative(root).string();
    // The map is ordered by relative name, so two snapshots are equal only when names, kinds,
    // modes, contents and link targets all match.
    if (S_ISLNK(st.st_mode)) {
      out[name] = "link " + std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[name] = "folder " + mode;
    } else {
      out[name] = "file " + mode + " " + support::read_file(it->path());
    }
  }
  return out;
}

std::filesystem::path plant(const Applications& apps, Stranger kind, const std::filesystem::path& elsewhere) {
  namespace fs = std::filesystem;
  switch (kind) {
    case Stranger::documents: {
      const fs::path folder = apps.folder() / "Notes";
      fs::create_directories(folder / "drafts");
      support::write_file(folder / "drafts" / "plan.txt", "the user's own");
      return folder;
    }
    case Stranger::other_copy: {
      const fs::path copy = apps.folder() / "Plumaset Gateway Beta.app";
      // copy_symlinks copies the bundle's Contents/Current as a link, so the copy has the same
      // tree as the original.
      fs::copy(apps.bundle(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      return copy;
    }
    case Stranger::link:
      // Goes on to make the link below.
      break;
  }
  const fs::path link = apps.folder() / "Shortcut";
  fs::create_directory_symlink(elsewhere, link);
  return link;
}

std::map<std::string, std::string> describe(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status)) return {{"", "missing"}};
  std::map<std::string, std::string> out = snapshot(path);  // through a link at the top
  // The "" key cannot clash with a name from snapshot, because a relative name inside the tree is
  // never empty.
  out[""] = fs::is_symlink(status) ? "link " + fs::read_symlink(path).string() : "folder";
  return out;
}

Applications::Applications() {
  std::filesystem::create_directories(executable().parent_path());
  support::write_file(executable(), "#!/bin/sh\necho old\n", 0755);
  support::write_file(bundle() / "Contents" / "Info.plist", "<plist>old</plist>");
  // Current is a relative link to MacOS. A new bundle without it therefore has one entry fewer
  // than the old one.
  std::filesystem::create_directory_symlink("MacOS", bundle() / "Contents" / "Current");
}

std::vector<std::string> Applications::strays() const {
  std::vector<std::string> out;
  for (const auto& item : std::filesystem::directory_iterator(folder()))
    if (item.path() != bundle()) out.push_back(item.path().filename().string());
  return out;
}

}  // namespace bundle_fixture
