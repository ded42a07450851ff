#pragma once
// Replacing the installed application bundle with an unpacked one so that at
// every instant one complete version is in place.
//
// Where the file system allows it the two folders are exchanged atomically
// (renameat2 with RENAME_EXCHANGE); the previous version then lies in the
// staging folder and goes with it. Otherwise the installed bundle is renamed
// to a backup inside the staging folder, the new one is moved in, and the
// backup is removed; when the move fails the backup is put back, and when even
// that fails the staging folder is kept and the error names where the
// previous version was left.
#include <expected>
#include <filesystem>
#include <string>

#include "self_update/unpack.hpp"
#include "util/result.hpp"

namespace self_update {

struct InstallError {
  enum class Kind {
    failed,         // nothing installed; the previous version is in place
    previous_left,  // nothing installed and the previous version could not be put back
  };
  Kind kind = Kind::failed;
  std::filesystem::path previous;  // where the previous version was left (previous_left only)
  std::string detail;              // English diagnostic, never shown

  // The ready-to-show text: "更新未完成，上一版本保存在 {}" with the place of the previous
  // version, or "无法安装桌面工具更新，请关闭其他实例后重试".
  std::string message() const;
};

// The `.app` folder that holds an installed executable at
// `<bundle>.app/Contents/MacOS/<name>`.
Result<std::filesystem::path> installed_bundle_of(const std::filesystem::path& executable);

// Puts `staged.bundle()` in place of `installed_bundle` (a folder beside the
// staging folder).
std::expected<void, InstallError> replace_bundle(const std::filesystem::path& installed_bundle,
                                                 StagedBundle& staged);

#ifdef PLUMASET_TEST_SEAMS
// Test-only faults in the swap. Each applies to every later swap until reset.
namespace install_seam {
void set_exchange_unsupported(bool on);  // renameat2 answers EINVAL, as on a file system without it
void set_move_in_fails(bool on);         // moving the new bundle into place fails
void set_put_back_fails(bool on);        // putting the backup back fails
void reset();
}  // namespace install_seam
#endif

}  // namespace self_update
