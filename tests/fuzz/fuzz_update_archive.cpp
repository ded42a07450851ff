// libFuzzer target: unpacking an update package. The input is the package;
// it is unpacked beside a bundle in a private temporary folder with small
// limits. Nothing may crash, and nothing may be written outside the staging
// folder, which is gone again once its guard is dropped.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "update/unpack.hpp"

namespace {

const std::filesystem::path& applications() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "plumaset-fuzz-apps-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

bool is_empty(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& apps = applications();
  {
    auto staged =
        self_update::unpack_bundle({data, size}, apps / "Plumaset Gateway.app", "plumaset-gateway-desktop",
                                   {.max_bytes = 4 << 20, .max_entries = 500});
    if (staged) {
      if (staged->bundle().parent_path() != staged->folder() || staged->folder().parent_path() != apps)
        __builtin_trap();
      struct stat st {};
      if (::lstat((staged->bundle() / "Contents/MacOS/plumaset-gateway-desktop").c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode))
        __builtin_trap();
    } else if (!is_empty(apps)) {
      __builtin_trap();  // a refused package left something behind
    }
  }
  if (!is_empty(apps)) __builtin_trap();
  return 0;
}
