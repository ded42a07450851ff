#pragma once
// The questions the Desktop asks each client's configuration, answered the
// same way for both clients (the methods are declared in desktop.hpp):
//
//   configured_model           the model in force (none: not configured)
//   configuration_written      this tool's configuration is written
//   credential_referenced      the configuration still runs the credential helper
//   configuration_record_exists  a Codex transaction journal exists (never for claude)
//   restore_configuration      undo this tool's configuration
//
// Codex: the Codex directory of the current mode is handed to the Codex
// transactions; a missing directory is never an error (nothing configured,
// nothing referenced, nothing to restore). Claude Desktop: the profile file
// `Plumaset-Claude-3P.json` in the data directory is classified against the
// profile that would be written now; a file that is neither that nor one of
// the two older layouts is "changed outside" and is never touched.
#include <cstdint>
#include <string_view>

namespace desktop {

inline constexpr std::string_view kCodexDirUnreadableMessage = "无法读取 Codex 配置目录";
inline constexpr std::string_view kProfileChangedOutsideMessage =
    "Claude 导入文件存在外部改动，当前文件已保留";
inline constexpr std::string_view kProfileRemoveReadBackMessage = "Claude 导入文件清理后读回不一致";

// What the profile file is ("changed outside" is an error, not a value).
enum class ProfileKind : std::uint8_t {
  absent,   // no profile file
  current,  // the profile that would be written now
  legacy,   // an older layout: the tool's configuration, but not the automatic model
};

}  // namespace desktop
