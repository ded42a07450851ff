#pragma once
// The repository's source tree, for tests that use files kept beside them
// (scripts of stand-in services and the like).
#include <filesystem>

namespace support {

// PLUMASET_SOURCE_DIR when set; otherwise found from this file's compiled-in
// path, which a compiler cache may have made relative to the build directory
// (PLUMASET_BUILD_DIR) the compiler ran in.
std::filesystem::path source_tree();

}  // namespace support
