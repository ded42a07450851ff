#pragma once
// An Applications folder with an installed bundle, and a snapshot of a
// folder tree (names, types, modes, contents, link targets) to prove that a
// refused update left the installed program byte for byte unchanged.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace bundle_fixture {

inline constexpr const char* kExecutable = "plumaset-gateway-desktop";

// "<kind> <mode> <content or target>" per relative path.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

class Applications {
 public:
  Applications();
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path bundle() const { return dir_ / "Plumaset Gateway.app"; }
  std::filesystem::path executable() const { return bundle() / "Contents" / "MacOS" / kExecutable; }
  // Names in the folder other than the installed bundle (leftover staging folders).
  std::vector<std::string> strays() const;

 private:
  support::TempDir dir_{"plumaset-apps-"};
};

}  // namespace bundle_fixture
