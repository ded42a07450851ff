#pragma once
// A minisign key pair made with Debian's `minisign` for one test (no
// password), and signatures of byte strings made with it.
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace support {

class MinisignKey {
 public:
  MinisignKey();  // runs `minisign -G -W`; fails the test when it cannot

  // The whole `.pub` file text, and its key line alone.
  const std::string& public_key_file() const { return public_file_; }
  std::string public_key_line() const;

  // The whole signature file text for `bytes`: `minisign -S` (prehashed) or,
  // with `legacy`, `minisign -S -l`; with the trusted comment when given
  // (`-t`), else minisign's default one.
  std::string sign(std::string_view bytes, std::optional<std::string> trusted_comment = std::nullopt,
                   bool legacy = false) const;

 private:
  TempDir dir_{"plumaset-minisign-"};
  std::string public_file_;
};

}  // namespace support
