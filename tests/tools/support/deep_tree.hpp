#pragma once
// Folder trees deeper than a path can name: each level is made and entered
// relative to the one above, since the path to the deepest level outgrows
// PATH_MAX long before the depth does.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace support {

// Makes `levels` folders named `name` below the existing folder `top`, each inside the one before.
// `at_level` is called with each new folder, held open, and its level (1 is the one in `top`), to put
// more in it. Throws when something cannot be made.
void make_nested_folders(const std::filesystem::path& top, std::size_t levels,
                         const std::function<void(int folder, std::size_t level)>& at_level = {},
                         const std::string& name = "d");

// Writes `bytes` to a new file `name` in the open folder `folder`.
void write_file_at(int folder, const std::string& name, const std::string& bytes);

// Whether anything, a dangling link included, stands at `path`.
bool stands(const std::filesystem::path& path);

}  // namespace support
