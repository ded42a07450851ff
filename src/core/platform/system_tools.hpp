#pragma once
// The one table of system tools the program starts. The product uses the
// fixed system paths; tests and test harnesses build the table from a folder
// of stand-in tools with the same names. On Linux the macOS tools are simply
// absent, so a step that needs one fails the way a failed start fails.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform {

enum class SystemTool : std::size_t { osascript, open, hdiutil, codesign, spctl, pkgutil, xdg_open };
inline constexpr std::size_t kSystemToolCount = 7;

// The tool's file name ("osascript", "xdg-open" ...).
std::string_view tool_name(SystemTool tool);

class SystemTools {
 public:
  // The product's table: each tool at its fixed system path, never looked up
  // in PATH, so that what the program starts cannot be swapped by the
  // environment.
  SystemTools();
  // Every tool taken from `folder` under its own name.
  explicit SystemTools(const std::filesystem::path& folder);

  const std::filesystem::path& path(SystemTool tool) const { return paths_[static_cast<std::size_t>(tool)]; }
  const std::filesystem::path& osascript() const { return path(SystemTool::osascript); }
  const std::filesystem::path& open() const { return path(SystemTool::open); }
  const std::filesystem::path& hdiutil() const { return path(SystemTool::hdiutil); }
  const std::filesystem::path& codesign() const { return path(SystemTool::codesign); }
  const std::filesystem::path& spctl() const { return path(SystemTool::spctl); }
  const std::filesystem::path& pkgutil() const { return path(SystemTool::pkgutil); }
  const std::filesystem::path& xdg_open() const { return path(SystemTool::xdg_open); }

 private:
  std::array<std::filesystem::path, kSystemToolCount> paths_;
};

}  // namespace platform
