#pragma once
// Update releases for tests (keys and archives: minisign_key.hpp,
// tar_builder.hpp): the bundle a package holds, an installed application
// bundle in a temporary Applications folder, a snapshot of a folder tree to
// prove it unchanged byte for byte, and the manifest of an offer.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

namespace support {

inline constexpr std::string_view kBundleName = "Plumaset Gateway.app";
inline constexpr std::string_view kExecutableName = "plumaset-gateway-desktop";

// A bundle `kBundleName` whose executable holds `executable` and whose
// Contents/Resources/version holds `version`; more entries may follow.
TarBuilder release_bundle(std::string_view executable, std::string_view version);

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
