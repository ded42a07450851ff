#pragma once
// One saved installer folder in the product folder of the Downloads folder,
// with the version of the installer it holds.
#include <filesystem>
#include <string>

namespace installers::downloads {

struct SavedInstaller {
  std::filesystem::path path;  // the saved installer folder
  std::string version;

  friend bool operator==(const SavedInstaller&, const SavedInstaller&) = default;
};

}  // namespace installers::downloads
