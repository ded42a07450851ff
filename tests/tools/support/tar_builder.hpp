#pragma once
// Builds gzip-compressed tar archives in memory, entry by entry, with
// whatever names, types and link targets a test wants (including the ones
// an unpacker must refuse).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class TarBuilder {
 public:
  TarBuilder& file(std::string path, std::string content, unsigned mode = 0644);
  TarBuilder& folder(std::string path, unsigned mode = 0755);
  TarBuilder& symlink(std::string path, std::string target);
  TarBuilder& hardlink(std::string path, std::string target);
  TarBuilder& device(std::string path);  // a character device 1,3
  TarBuilder& fifo(std::string path);
  // A regular file whose header declares `size` bytes and whose content is
  // `size` zero bytes (compresses to little).
  TarBuilder& zeros(std::string path, std::uint64_t size);

  // The archive, gzip-compressed unless `gzip` is false.
  std::string build(bool gzip = true) const;

  // A minimal well-formed bundle: `<top>/Contents/MacOS/<executable>` (mode
  // 0755, content `executable_content`) and `<top>/Contents/Info.plist`.
  static TarBuilder bundle(std::string top, std::string executable, std::string executable_content);

 private:
  struct Entry {
    enum class Kind { file, folder, symlink, hardlink, device, fifo, zeros } kind;
    std::string path;
    std::string data;  // content or link target
    unsigned mode = 0644;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace support
