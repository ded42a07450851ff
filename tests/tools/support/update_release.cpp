/*
 * Builds fixtures for update tests. They are a release bundle archive as a TarBuilder, and the
 * same bundle laid out on disk under a home folder. A sorted snapshot of a folder tree supports
 * before-and-after comparison. The manifest JSON and package path come from the values the update
 * endpoint serves.
 */
#include "support/update_release.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace support {
TarBuilder release_bundle(std::string_view executable, std::string_view version) {
  const std::string bundle(kBundleName);
  TarBuilder builder = TarBuilder::bundle(bundle, std::string(kExecutableName), std::string(executable));
  builder.folder(bundle + "/Contents/Resources")
      .file(bundle + "/Contents/Resources/version", std::string(version));
  return builder;
}

std::filesystem::path install_bundle(const std::filesystem::path& home, std::string_view executable,
                                     std::string_view version) {
  const std::filesystem::path bundle = home / "Applications" / std::string(kBundleName);
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  std::filesystem::create_directories(bundle / "Contents" / "Resources");
  const std::filesystem::path exe = bundle / "Contents" / "MacOS" / std::string(kExecutableName);
  // Only the executable gets 0755; the version file takes write_file's default of 0644.
  write_file(exe, executable, 0755);
  write_file(bundle / "Contents" / "Resources" / "version", version);
  return exe;
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // lstat describes a symlink itself rather than the file it points to.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The mode is written as a decimal number, so a regular file with mode 0644 starts with "33188
    // ", followed by its bytes.
    std::string description = std::to_string(info.st_mode) + " ";
    if (S_ISREG(info.st_mode)) description += read_file(entry.path());
    if (S_ISLNK(info.st_mode)) description += std::filesystem::read_symlink(entry.path()).string();
    // Keys are relative to root, so snapshots of two different roots compare equal when their
    // contents match; std::map keeps them sorted.
    tree[std::filesystem::relative(entry.path(), root).string()] = description;
  }
  return tree;
}

std::string update_manifest(std::string_view version, std::string_view url, std::string_view signature) {
  // ordered_json keeps the keys in insertion order, so the text is identical on every run.
  return nlohmann::ordered_json{{"version", version},
                                {"url", url},
                                {"signature", signature},
                                {"notes", "test release"},
                                {"pub_date", "2026-12-01T00:00:00Z"}}
      .dump();
}

std::string update_package_path(std::string_view version) {
  const std::string v(version);
  return "/v1/desktop-updates/artifacts/" + v + "/plumaset-gateway-desktop-" + v + "-macos-x86_64.app.tar.gz";
}

}  // namespace support
