#include "installers/job_table.hpp"

#include <algorithm>

namespace installers {

Outcome InstallerState::ensure_update_safe() const {
  std::optional<bool> active = with_jobs([](const Jobs& jobs) {
    return std::ranges::any_of(jobs, [](const auto& entry) { return entry.second.progress.is_active(); });
  });
  if (!active) return fail(std::string(kProgressUnreadableMessage));
  if (*active) return fail(std::string(kDownloadActiveMessage));
  return {};
}

ProgressCallback InstallerState::progress_callback(std::string client, CancelFlag cancel) const {
  return [table = table_, client = std::move(client), cancel = std::move(cancel)](
             std::string_view phase_text, std::uint64_t received, std::optional<std::uint64_t> total) {
    try {
      // A poisoned table skips the update: the download itself goes on.
      (void)with_table(*table, [&](Jobs& jobs) {
        // Read under the lock: cancel_installer sets the flag and the job's
        // message under it, so no older update can write over "正在取消下载".
        std::string_view message = kAuthorizingMessage;
        if (cancel && cancel->load())
          message = kCancellingMessage;
        else if (phase_text == phase::kVerifying)
          message = kVerifyingMessage;
        else if (phase_text == phase::kDownloading)
          message = kDownloadingMessage;
        if (auto job = jobs.find(client); job != jobs.end())
          job->second.progress = InstallProgress(phase_text, message, received, total);
        return true;
      });
    } catch (...) {
      // The table is poisoned now; the download does not fail for a report.
    }
  };
}

}  // namespace installers
