#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "plumaset-test-");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path` (creating or truncating it) with the given mode.
void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
// The whole file; fails the current test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace support
