/*
 * Builds nested folders using only descriptor-relative calls (mkdirat, openat), so no full path is
 * ever formed, however deep. It also writes files into an open folder and checks whether a path
 * exists without following links.
 */
#include "support/deep_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "util/unique_fd.hpp"

namespace support {

void make_nested_folders(const std::filesystem::path& top, std::size_t levels,
                         const std::function<void(int folder, std::size_t level)>& at_level,
                         const std::string& name) {
  util::UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw std::runtime_error("cannot open " + top.string());
  for (std::size_t level = 1; level <= levels; ++level) {
    if (::mkdirat(folder.get(), name.c_str(), 0700) != 0)
      throw std::runtime_error("cannot make level " + std::to_string(level));
    util::UniqueFd below(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below) throw std::runtime_error("cannot open level " + std::to_string(level));
    // Replacing the descriptor closes the level above, so at most two descriptors are open at any
    // depth.
    folder = std::move(below);
    if (at_level) at_level(folder.get(), level);
  }
}

void write_file_at(int folder, const std::string& name, const std::string& bytes) {
  // O_EXCL fails if `name` already exists; a short write also throws.
  util::UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file || ::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + name);
}

bool stands(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as standing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace support
