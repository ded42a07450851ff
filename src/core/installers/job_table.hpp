#pragma once
// The application-wide table of installer downloads: at most one job per
// client ("codex", "claude"), held in memory only. A job is made by
// prepare_installer (or, for a saved installer found on disk, by
// installer_progress and open_installer), follows the phases its download
// reports and ends ready, failed or cancelled; it is never removed, only
// replaced.
//
// The jobs mutex is poisoned when an exception escapes work done under it:
// from then on every user gets no table and answers its own message (the
// progress callback skips its update). Lock order: the busy flag (never
// waits), then the jobs mutex; the jobs mutex is never held together with
// the service mutex.
//
//   installers::InstallerState installers;
//   auto found = installers.with_jobs([&](installers::Jobs& jobs) { return jobs.contains("codex"); });
//   if (!found) ...  // poisoned
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "installers/download_function.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "installers/install_progress.hpp"
#include "util/result.hpp"

namespace installers {

struct Job {
  InstallProgress progress;
  // The saved installer folder this job produced or found.
  std::optional<downloads::SavedInstaller> saved;
  // Present only while a download started by prepare_installer runs.
  CancelFlag cancel;
};

using Jobs = std::map<std::string, Job, std::less<>>;

inline constexpr std::string_view kDownloadActiveMessage = "请先等待客户端下载完成";
inline constexpr std::string_view kProgressUnreadableMessage = "无法读取下载进度";

class InstallerState {
 public:
  InstallerState() : table_(std::make_shared<Table>()) {}
  InstallerState(const InstallerState&) = delete;
  InstallerState& operator=(const InstallerState&) = delete;

  // Runs `work(Jobs&)` with the jobs mutex held and gives its value; none,
  // without running it, when the table is poisoned. An exception escaping
  // `work` poisons the table for the rest of the run and goes on to the caller.
  template <class F>
  auto with_jobs(F&& work) const -> std::optional<std::invoke_result_t<F, Jobs&>> {
    return with_table(*table_, std::forward<F>(work));
  }

  bool is_poisoned() const { return table_->poisoned.load(); }

  // Refuses while any client's job is authorizing, downloading or verifying:
  // "请先等待客户端下载完成"; a poisoned table: "无法读取下载进度".
  Outcome ensure_update_safe() const;

  // The callback a running download of `client` reports through: it writes
  // the reported phase and counts into the client's job, with "正在取消下载"
  // while `cancel` is set. It shares the table and the flag, so it may
  // outlive this object's owner.
  ProgressCallback progress_callback(std::string client, CancelFlag cancel) const;

 private:
  struct Table {
    std::mutex mutex;
    std::atomic<bool> poisoned = false;
    Jobs jobs;
  };

  template <class F>
  static auto with_table(Table& table, F&& work) -> std::optional<std::invoke_result_t<F, Jobs&>> {
    std::lock_guard lock(table.mutex);
    if (table.poisoned.load()) return std::nullopt;
    try {
      return std::forward<F>(work)(table.jobs);
    } catch (...) {
      table.poisoned.store(true);
      throw;
    }
  }

  std::shared_ptr<Table> table_;
};

}  // namespace installers
