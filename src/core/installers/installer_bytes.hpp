#pragma once
// The size and digest check of a staged installer: one pass over the file
// through a fixed 65,536-byte buffer, feeding a running SHA-256. Reading stops
// after the expected size plus one byte, so a longer file is caught without
// being read to its end, and memory use never depends on the file's size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installers/grant.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace installers {

inline constexpr std::size_t kDigestBufferBytes = 65536;

inline constexpr std::string_view kInstallerUnreadableMessage = "无法读取安装包以进行完整性检查";
inline constexpr std::string_view kInstallerMismatchMessage = "安装包的长度或 SHA-256 不匹配";

// Reads `fd` from its current position: passes when exactly `size_bytes`
// bytes follow and their SHA-256 equals `sha256` (64 hexadecimal digits,
// letter case ignored). The descriptor stays open.
Outcome verify_bytes(int fd, std::uint64_t size_bytes, std::string_view sha256);

// The same check of a file it takes over against the grant's `sizeBytes` and
// `sha256`; the file is closed when the check ends, whatever its outcome.
Outcome verify_installer_bytes(util::UniqueFd file, const InstallerGrant& grant);

}  // namespace installers
