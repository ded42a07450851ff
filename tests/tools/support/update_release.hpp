#pragma once
// Update releases for tests: minisign keys and signatures made with Debian's
// minisign, gzip-compressed tar packages built entry by entry (so that bad
// ones, with "../" names or links out of the bundle, can be made too), an
// installed application bundle in a temporary Applications folder, and a
// snapshot of a folder tree to prove it unchanged byte for byte.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace support {

// A key pair without a password, made in a folder of its own.
class MinisignKey {
 public:
  MinisignKey();
  // The whole `.pub` file and its key line alone.
  std::string public_key_text() const;
  std::string public_key_line() const;
  // The signature file text for `bytes` with the trusted comment; `legacy`
  // signs the bytes themselves ("Ed") rather than their hash.
  std::string sign(std::string_view bytes, std::string_view trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_{"plumaset-minisign-"};
};

struct ArchiveEntry {
  enum class Kind { file, directory, symlink, hardlink, fifo };
  std::string path;
  Kind kind = Kind::file;
  std::string data;  // file content, or the target of a link
  unsigned mode = 0644;
};

// A .tar.gz holding the entries in order.
std::string tar_gz(const std::vector<ArchiveEntry>& entries);

inline constexpr std::string_view kBundleName = "Plumaset Gateway.app";
inline constexpr std::string_view kExecutableName = "plumaset-gateway-desktop";

// The entries of a bundle `kBundleName` whose executable holds `executable`
// and whose Contents/Resources/version holds `version`.
std::vector<ArchiveEntry> bundle_entries(std::string_view executable, std::string_view version);

// `home`/Applications/Plumaset Gateway.app with the executable (mode 0755)
// and the version file; gives the executable's path.
std::filesystem::path install_bundle(const std::filesystem::path& home, std::string_view executable,
                                     std::string_view version);

// Every entry under `root`: relative path → type, mode and content (or link target).
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// The manifest the update endpoint serves.
std::string update_manifest(std::string_view version, std::string_view url, std::string_view signature);

// The package path of a version:
// /v1/desktop-updates/artifacts/V/plumaset-gateway-desktop-V-macos-x86_64.app.tar.gz
std::string update_package_path(std::string_view version);

}  // namespace support
