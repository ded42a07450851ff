// libFuzzer target: unpacking an update package. The input is the package,
// or, when it does not start like gzip, a tar stream that is compressed here
// first, so that mutations reach the tar reader and the entry rules. It is
// unpacked beside a bundle in a private temporary folder with small limits. Nothing may crash, and nothing
// may be written outside the staging folder, which is gone again once its guard is dropped.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "self_update/unpack.hpp"

namespace {

const std::filesystem::path& applications() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "plumaset-fuzz-apps-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

bool holds_nothing(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

std::string gzip(const std::uint8_t* data, std::size_t size) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  auto write = [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_open(a, &out, nullptr, write, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, data, size);
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& apps = applications();
  std::string compressed;
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    compressed = gzip(data, size);
    data = reinterpret_cast<const std::uint8_t*>(compressed.data());
    size = compressed.size();
  }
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
    } else if (!holds_nothing(apps)) {
      __builtin_trap();  // a refused package left something behind
    }
  }
  if (!holds_nothing(apps)) __builtin_trap();
  return 0;
}
