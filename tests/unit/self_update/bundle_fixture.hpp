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

class Applications;

// Something of this user's beside the bundle that someone who may write the Applications folder can
// swap in under the name of one of the update's folders: a folder of documents, another copy of the
// tool, or a link to a folder elsewhere.
enum class Stranger { documents, other_copy, link };
// Makes it in `apps` (a link points at `elsewhere`) and gives its path.
std::filesystem::path plant(const Applications& apps, Stranger kind, const std::filesystem::path& elsewhere);
// What stands at `path`: its tree, and for a link also its target; {"": "missing"} when nothing does.
std::map<std::string, std::string> describe(const std::filesystem::path& path);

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
