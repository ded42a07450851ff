/*
 * Drives the live installer download against fake servers serving a chosen byte string and records
 * what the transfer does. The constructor's verify hook compares the staged file with the served
 * bytes before publishing, and its wait hook only logs each requested back-off. download() appends
 * each progress callback to reports under the shared mutex, then calls on_progress. Tests may
 * replace cancel, hooks, on_verify and on_progress before calling download(), and none of the
 * recorded state is cleared between calls.
 */
#pragma once
// A download against the test gateway and its file server on port 443, into a temporary Downloads
// folder, with a verification stage that checks the staged bytes against the served file and
// publishes the folder for real. Waits go through a recorder unless a test asks for real ones.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installers/live/transfer.hpp"
#include "support/download_servers.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sleep_interruptible.hpp"

namespace fixtures {

using namespace std::chrono_literals;

// One progress callback: the phase name, the bytes received so far, and the total when the
// transfer reports one.
struct Report {
  std::string phase;
  std::uint64_t received;
  std::optional<std::uint64_t> total;
  bool operator==(const Report&) const = default;
};

class TransferTest : public testing::Test {
 protected:
  explicit TransferTest(std::string content = std::string(100000, 'i'))
      : servers(support::ServedFile::from_bytes(std::move(content))) {
    // Counts the call and runs on_verify first, so a test can cancel or throw at the verification
    // stage before any comparison is made.
    hooks.verify = [this](const std::filesystem::path& staged, const installers::InstallerGrant& grant,
                          installers::downloads::StagingDir staging, const std::filesystem::path& root,
                          std::string_view product, std::string_view arch,
                          std::string_view platform) -> Result<installers::downloads::SavedInstaller> {
      ++verifications;
      if (on_verify) on_verify();
      // Any byte difference fails here, so the staging folder is not published.
      if (support::read_file(staged) != servers.file->bytes()) return fail("staged bytes differ");
      return installers::downloads::publish_staging(std::move(staging), root, product, platform, arch, grant);
    };
    hooks.wait = [this](std::chrono::milliseconds d, const installers::CancelFlag& flag) {
      {
        std::lock_guard lock(mutex);
        waits.push_back(d);
      }
      // Zero duration, so recorded back-offs cost no real time; the cancel flag is still handed to
      // the sleep.
      return transfer::sleep_interruptible(0ns, *flag);
    };
  }

  installers::live::Source source() const {
    return {servers.gateway.base_url(), servers.ca_pem(), {.connect = 2s, .read = 2s, .authorization = 5s}};
  }

  Result<installers::downloads::SavedInstaller> download() {
    return installers::live::download_installer(
        source(), clients::Client::codex, "sk-test-key", downloads.path(), cancel,
        [this](std::string_view phase, std::uint64_t n, std::optional<std::uint64_t> total) {
          std::lock_guard lock(mutex);
          reports.push_back({std::string(phase), n, total});
          // std::mutex is not recursive, so on_progress must not call recorded_waits() or anything
          // else that takes this lock.
          if (on_progress) on_progress(reports.back());
        },
        hooks);
  }

  // The entries of the product folder (names), staging folders included.
  std::vector<std::string> product_folder_entries() const {
    std::vector<std::string> out;
    const auto root = downloads.path() / "Plumaset";
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::directory_iterator(root))
      out.push_back(e.path().filename().string());
    return out;
  }

  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : servers.files.requests_for(servers.file_path()))
      out.push_back(r.header("Range").value_or("-"));
    return out;
  }

  std::vector<std::chrono::milliseconds> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }

  support::DownloadServers servers;
  support::TempDir downloads;
  // Shared with the transfer; it stays set across download() calls until a test stores false.
  installers::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  installers::live::TransferHooks hooks;
  std::function<void()> on_verify;
  std::function<void(const Report&)> on_progress;  // called with the mutex held
  std::atomic<int> verifications{0};

  std::mutex mutex;
  std::vector<Report> reports;
  std::vector<std::chrono::milliseconds> waits;
};

}  // namespace fixtures
