#include "bundle_fixture.hpp"

#include <sys/stat.h>

#include <vector>

namespace bundle_fixture {

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777);
    const std::string name = it->path().lexically_relative(root).string();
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

Applications::Applications() {
  std::filesystem::create_directories(executable().parent_path());
  support::write_file(executable(), "#!/bin/sh\necho old\n", 0755);
  support::write_file(bundle() / "Contents" / "Info.plist", "<plist>old</plist>");
  std::filesystem::create_directory_symlink("MacOS", bundle() / "Contents" / "Current");
}

std::vector<std::string> Applications::strays() const {
  std::vector<std::string> out;
  for (const auto& item : std::filesystem::directory_iterator(folder()))
    if (item.path() != bundle()) out.push_back(item.path().filename().string());
  return out;
}

}  // namespace bundle_fixture
