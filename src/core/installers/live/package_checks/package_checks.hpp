#pragma once
// The operating system's own checks of a verified download, before it is
// published: signed by the granted developer team and accepted by the
// system's security assessment.
//
//   disk image ("dmg")   attach read-only at a private mount point, find the
//                        one top-level application with the granted bundle
//                        identifier, verify its signature deeply and strictly,
//                        read its team from the signature description (one
//                        cut at the capture limit is refused), assess it for
//                        execution; on every way out once the attach has
//                        started, detach what is mounted at the mount point
//                        (nothing else) and remove the mount point;
//   package ("pkg")      read the installer signature's team, assess the
//                        package for installation.
//
// Every tool runs through the bounded runner with LC_ALL=C (the detach alone
// without it), each stream cut at 65,536 bytes. Why a tool failed is never
// shown: one message stands for every failed run.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installers/grant.hpp"
#include "platform/system_tools.hpp"
#include "process_output/bounded_output.hpp"
#include "util/result.hpp"

namespace installers::live::package_checks {

inline constexpr std::string_view kUnsupportedPackageMessage = "不支持该 macOS 安装包格式";
inline constexpr std::string_view kMountPointMessage = "无法准备 DMG 检查目录";
inline constexpr std::string_view kToolFailedMessage = "macOS 无法验证安装包的签名或安全策略";
inline constexpr std::string_view kNoBundleIdMessage = "DMG 缺少受信任的应用标识";
inline constexpr std::string_view kListingMessage = "无法读取 DMG 内容";
inline constexpr std::string_view kNoAppMessage = "DMG 中没有匹配的官方应用";
inline constexpr std::string_view kSeveralAppsMessage = "DMG 中有多个同名应用，已取消安装";
inline constexpr std::string_view kAppTeamMessage = "macOS 应用的厂商签名不匹配";
inline constexpr std::string_view kPackageTeamMessage = "macOS 安装包的厂商签名不匹配";

struct CheckLimits {
  std::chrono::milliseconds tool{60000};
  std::chrono::milliseconds detach{15000};
};

// Where the tools are and how long each may run. The product uses the system
// paths and the standard limits; tests point `tools` at stand-ins.
struct PackageChecks {
  ::platform::SystemTools tools;
  CheckLimits limits;
};

struct Captured {
  std::string standard_output;
  std::string standard_error;
  bool standard_output_cut = false;  // the tool wrote more than was captured
  bool standard_error_cut = false;
};

// Runs `command` with LC_ALL=C for at most `limit`; its captures when it ran
// and exited with status 0, else kToolFailedMessage.
Result<Captured> checked(process_output::Command command, std::chrono::milliseconds limit);

// Chooses the check by the grant's package type; uses its signer and, for a
// disk image, its bundle identifier.
Outcome verify_staged(const PackageChecks& checks, const std::filesystem::path& staged,
                      const InstallerGrant& grant);

Outcome verify_disk_image(const PackageChecks& checks, const std::filesystem::path& image,
                          std::string_view signer, std::optional<std::string_view> bundle_id);

Outcome verify_package(const PackageChecks& checks, const std::filesystem::path& package,
                       std::string_view signer);

}  // namespace installers::live::package_checks
