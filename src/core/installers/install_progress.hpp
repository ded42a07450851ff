#pragma once
// The state of one client's installer download as the page sees it. A
// download passes through the active phases "authorizing", "downloading" and
// "verifying" and ends in exactly one of "ready", "failed" or "cancelled".
// The page gets it as {"phase", "message", "received", "total"} in this
// order, an unknown total as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installers/downloads/saved_folders.hpp"
#include "run_state/reply_value.hpp"
#include "transfer/sleep_interruptible.hpp"

namespace installers {

namespace phase {
inline constexpr std::string_view kAuthorizing = "authorizing";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace phase

// The messages the progress updates give the active phases, and the one a
// job shows while its cancel flag is set.
inline constexpr std::string_view kAuthorizingMessage = "正在准备下载";
inline constexpr std::string_view kDownloadingMessage = "正在下载官方安装文件";
inline constexpr std::string_view kVerifyingMessage = "正在校验并保存文件";
inline constexpr std::string_view kCancellingMessage = "正在取消下载";
inline constexpr std::string_view kCancelledMessage = "已取消本次下载。";
// The one message of a lower layer the program compares: the cancel flag stopped the download.
// The same constant as the one the transfer's waits and steps return, so the two cannot drift.
inline constexpr std::string_view kDownloadCancelled = transfer::kCancelled;

struct InstallProgress {
  std::string phase;
  std::string message;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;

  InstallProgress(std::string_view phase_text, std::string_view message_text, std::uint64_t received_bytes,
                  std::optional<std::uint64_t> total_bytes)
      : phase(phase_text), message(message_text), received(received_bytes), total(total_bytes) {}

  // One of the first three phases, compared exactly.
  bool is_active() const;

  run_state::ReplyValue to_json() const;

  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// A saved installer shown as a finished download: phase "ready", nothing
// received, no total, and where it lies.
InstallProgress ready_progress(const downloads::SavedInstaller& saved);

}  // namespace installers
