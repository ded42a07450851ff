#include "platform/installed_location.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// The parent of a canonical path; none for the root.
std::optional<fs::path> parent(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

// The part of the last component after its last dot; a name whose only dot is
// its first character has none.
bool has_app_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "app") == 0;
}

}  // namespace

std::optional<fs::path> installed_executable(const fs::path& executable,
                                             const std::optional<std::string>& home,
                                             std::span<const fs::path> fixed_folders) {
  const auto exe = canonical_or_none(executable);
  if (!exe) return std::nullopt;
  const auto macos = parent(*exe);
  if (!macos) return std::nullopt;
  const auto contents = parent(*macos);
  if (!contents) return std::nullopt;
  const auto bundle = parent(*contents);
  if (!bundle) return std::nullopt;
  const auto folder = parent(*bundle);
  if (!folder) return std::nullopt;

  std::vector<fs::path> candidates;
  for (const auto& fixed : fixed_folders)
    if (auto c = canonical_or_none(fixed)) candidates.push_back(std::move(*c));
  if (!home) return std::nullopt;
  // A HOME that is not absolute would make the candidate depend on the
  // working directory of whoever started the program; it is left out.
  if (fs::path(*home).is_absolute())
    if (auto c = canonical_or_none(fs::path(*home) / "Applications")) candidates.push_back(std::move(*c));

  bool in_candidate = false;
  for (const auto& c : candidates) in_candidate = in_candidate || *folder == c;
  if (!in_candidate) return std::nullopt;
  if (macos->filename().native() != "MacOS") return std::nullopt;
  if (contents->filename().native() != "Contents") return std::nullopt;
  if (!has_app_extension(*bundle)) return std::nullopt;
  return exe;
}

std::optional<fs::path> bundled_executable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME")) home = value;
  static const fs::path kSystemFolders[] = {"/Applications"};
  return installed_executable(exe, home, kSystemFolders);
}

}  // namespace platform
