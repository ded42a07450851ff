// bench_verify <file> <size> <sha256>: the size and digest check that the
// verification stage runs on a staged installer, as a whole process, so that
// it can be timed and its peak memory measured beside `sha256sum <file>`.
#include <fcntl.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "installers/installer_bytes.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_verify <file> <size> <sha256>\n");
    return 2;
  }
  installers::InstallerGrant grant;
  const std::string_view size(argv[2]);
  if (std::from_chars(size.data(), size.data() + size.size(), grant.size_bytes).ec != std::errc()) return 2;
  grant.sha256 = argv[3];
  util::UniqueFd file(::open(argv[1], O_RDONLY | O_CLOEXEC));
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const auto outcome = installers::verify_installer_bytes(std::move(file), grant);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}
