// The job table shared by the installer commands: the page's record of a
// download, the progress a running download writes into its job, the
// update's safety check, and a table that an escaping failure made unusable.
#include <gtest/gtest.h>

#include <stdexcept>

#include "installers/job_table.hpp"

namespace {

using installers::InstallerState;
using installers::InstallProgress;
using installers::Job;
using installers::Jobs;

// Fresh shared cancel flag, clear at first.
installers::CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Installs or replaces a client's job with no saved installer. with_jobs gives no value on a
// poisoned table, and ASSERT_TRUE then fails.
void put(const InstallerState& state, const std::string& client, InstallProgress progress,
         installers::CancelFlag cancel = nullptr) {
  ASSERT_TRUE(state.with_jobs([&](Jobs& jobs) {
    jobs.insert_or_assign(client, Job{std::move(progress), std::nullopt, std::move(cancel)});
    return true;
  }));
}

// Copies one client's progress out of the table; jobs.at throws if the client has no job.
InstallProgress progress_of(const InstallerState& state, const std::string& client) {
  return *state.with_jobs([&](Jobs& jobs) { return jobs.at(client).progress; });
}

// An exception thrown inside the locked callback still reaches the caller and leaves the table
// poisoned.
void poison(const InstallerState& state) {
  EXPECT_THROW(
      (void)state.with_jobs([](Jobs&) -> bool { throw std::runtime_error("failed under the lock"); }),
      std::runtime_error);
  EXPECT_TRUE(state.is_poisoned());
}

// to_json emits phase, message, received and total in that order. A missing total becomes null,
// and the full 64-bit range is kept without loss.
TEST(InstallProgressTest, PageRecordKeepsItsMemberOrder) {
  EXPECT_EQ(InstallProgress("downloading", "正在下载官方安装文件", 10, 200).to_json().dump(),
            R"({"phase":"downloading","message":"正在下载官方安装文件","received":10,"total":200})");
  EXPECT_EQ(InstallProgress("failed", "x", 0, std::nullopt).to_json().dump(),
            R"({"phase":"failed","message":"x","received":0,"total":null})");
  EXPECT_EQ(
      InstallProgress("downloading", "", UINT64_MAX, UINT64_MAX).to_json().dump(),
      R"({"phase":"downloading","message":"","received":18446744073709551615,"total":18446744073709551615})");

  // ready_progress builds a ready record from the saved folder and version, with nothing received
  // and no total.
  const auto ready = installers::ready_progress({"/home/u/Downloads/Plumaset/codex-1.2.3-aB3dE9", "1.2.3"});
  EXPECT_EQ(ready, InstallProgress("ready",
                                   "版本 1.2.3 已保存到 /home/u/Downloads/Plumaset/codex-1.2.3-aB3dE9。"
                                   "打开文件夹后手动安装。",
                                   0, std::nullopt));
  // A folder name that is not UTF-8 is shown with a replacement character.
  EXPECT_EQ(installers::ready_progress({"/d/codex-1-\xff", "1"}).message,
            "版本 1 已保存到 /d/codex-1-\uFFFD。打开文件夹后手动安装。");
}

// Only these three exact lower-case phases count as active; a change of case or a trailing space
// does not.
TEST(InstallProgressTest, OnlyTheFirstThreePhasesAreActive) {
  for (const char* phase : {"authorizing", "downloading", "verifying"})
    EXPECT_TRUE(InstallProgress(phase, "", 0, std::nullopt).is_active()) << phase;
  for (const char* phase : {"ready", "failed", "cancelled", "Downloading", "", "downloading "})
    EXPECT_FALSE(InstallProgress(phase, "", 0, std::nullopt).is_active()) << phase;
}

// ensure_update_safe fails while any job of either client is in an active phase. Ready, failed and
// cancelled jobs do not block it.
TEST(InstallerStateTest, UpdateIsRefusedWhileEitherClientDownloads) {
  InstallerState state;
  EXPECT_TRUE(state.ensure_update_safe());
  put(state, "codex", InstallProgress("ready", "done", 0, std::nullopt));
  put(state, "claude", InstallProgress("failed", "boom", 5, 9));
  EXPECT_TRUE(state.ensure_update_safe());
  for (const char* client : {"codex", "claude"}) {
    for (const char* phase : {"authorizing", "downloading", "verifying"}) {
      InstallerState busy;
      put(busy, "codex", InstallProgress("cancelled", "", 0, std::nullopt));
      put(busy, client, InstallProgress(phase, "", 0, std::nullopt));
      EXPECT_EQ(busy.ensure_update_safe().error(), "请先等待客户端下载完成") << client << " " << phase;
    }
  }
  // A poisoned table gives a different error from the busy one.
  poison(state);
  EXPECT_EQ(state.ensure_update_safe().error(), "无法读取下载进度");
}

TEST(InstallerStateTest, ProgressCallbackWritesIntoTheClientsJob) {
  InstallerState state;
  auto cancel = new_flag();
  put(state, "codex", InstallProgress("authorizing", "正在准备下载", 0, std::nullopt), cancel);
  ASSERT_TRUE(state.with_jobs([](Jobs& jobs) {
    jobs.at("codex").saved = installers::downloads::SavedInstaller{"/old", "0.9"};
    return true;
  }));
  // The callback is bound to one client and one flag. Each call replaces that client's progress
  // with the phase, the counts and a message chosen from the phase.
  auto report = state.progress_callback("codex", cancel);

  struct Case {
    const char* phase;
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    const char* message;
  };
  // An unknown phase gets the same message as authorizing.
  for (const Case& c : {Case{"authorizing", 0, std::nullopt, "正在准备下载"},
                        Case{"downloading", 0, 100, "正在下载官方安装文件"},
                        Case{"downloading", 64, 100, "正在下载官方安装文件"},
                        Case{"verifying", 100, 100, "正在校验并保存文件"},
                        Case{"something else", 3, std::nullopt, "正在准备下载"}}) {
    report(c.phase, c.received, c.total);
    EXPECT_EQ(progress_of(state, "codex"), InstallProgress(c.phase, c.message, c.received, c.total));
  }
  // The saved installer and the flag stay with the job.
  ASSERT_TRUE(state.with_jobs([&](Jobs& jobs) {
    EXPECT_EQ(jobs.at("codex").saved->version, "0.9");
    EXPECT_EQ(jobs.at("codex").cancel, cancel);
    return true;
  }));

  // While the flag is set every phase shows the cancelling message; the phase itself goes on.
  cancel->store(true);
  report("downloading", 80, 100);
  EXPECT_EQ(progress_of(state, "codex"), InstallProgress("downloading", "正在取消下载", 80, 100));
  report("verifying", 100, 100);
  EXPECT_EQ(progress_of(state, "codex"), InstallProgress("verifying", "正在取消下载", 100, 100));

  // Another client's job is not touched; a client without a job gets none.
  put(state, "claude", InstallProgress("ready", "kept", 0, std::nullopt));
  // A callback made with another flag still writes to that client's job and leaves the other
  // client's job alone.
  state.progress_callback("codex", new_flag())("downloading", 1, 2);
  EXPECT_EQ(progress_of(state, "claude").message, "kept");
  InstallerState empty;
  // Calling it for a client without a job adds nothing, so the table stays empty.
  empty.progress_callback("codex", new_flag())("downloading", 1, 2);
  EXPECT_EQ(*empty.with_jobs([](Jobs& jobs) { return jobs.size(); }), 0U);
}

TEST(InstallerStateTest, APoisonedTableIsUnusableAndTheCallbackSkipsSilently) {
  InstallerState state;
  put(state, "codex", InstallProgress("downloading", "", 1, 2));
  auto report = state.progress_callback("codex", new_flag());
  poison(state);
  // A poisoned table runs no callback and returns no value.
  EXPECT_FALSE(state.with_jobs([](Jobs&) { return true; }));
  // The callback skips the poisoned table instead of throwing.
  EXPECT_NO_THROW(report("downloading", 2, 2));
}

TEST(InstallerStateTest, TheCallbackOutlivesTheStateItCameFrom) {
  installers::ProgressCallback report;
  {
    InstallerState state;
    put(state, "codex", InstallProgress("downloading", "", 1, 2));
    report = state.progress_callback("codex", new_flag());
  }
  // A callback kept after its state is destroyed can still be called without throwing.
  EXPECT_NO_THROW(report("downloading", 2, 2));
}

}  // namespace
