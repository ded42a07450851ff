#pragma once
// A disk image, in the fake hdiutil's form, holding Codex.app 1.2.3 with the
// identifier the grants name: what the installer tests serve as a download.
#include <string>

#include "fake_bundles.hpp"
#include "support/fake_system_tools.hpp"
#include "support/temp_dir.hpp"

namespace client_apps_test {

inline std::string codex_disk_image() {
  support::TempDir tree("plumaset-image-tree-");
  write_bundle(tree.path(), "Codex.app", Form::xml, "com.openai.codex", "1.2.3");
  support::TempDir out("plumaset-image-");
  support::FakeSystemTools::pack_disk_image(tree.path(), out / "Codex.dmg");
  return support::read_file(out / "Codex.dmg");
}

}  // namespace client_apps_test
