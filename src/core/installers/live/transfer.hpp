#pragma once
// The installer download: grant, staged file, resumable transfer, hand-off to verification.
//
//   authorizing   ask the gateway for a grant; make a fresh staging folder and the staged file
//   downloading   GET the grant's address with its token, chunk by chunk into the staged file,
//                 through the resumable download (transfer/resumable_download.hpp) with the deadline
//                 counted from the start of the streaming, no validator, the reply hung up before
//                 every wait; 401/403 renews the grant (up to kMaxRenewals times) if it still
//                 names the same file; 429 ends the transfer
//   verifying     flush the file to disk, then hand it with the staging folder to the verification
//                 stage on a worker thread; from then on the cancel flag is not looked at
//
// The staging folder's guard removes everything on every way out before the hand-off: a transfer
// is never resumed across two calls. Memory stays at one chunk whatever the file's size.
//
//   auto saved = download_installer(source, clients::Client::codex, key, downloads, cancel,
//                                   [&](std::string_view phase, std::uint64_t n, auto total) { ... },
//                                   hooks);
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "clients/client.hpp"
#include "installers/download_function.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "installers/grant.hpp"
#include "installers/live/http.hpp"
#include "net/http_message.hpp"
#include "util/result.hpp"

namespace installers::live {

// The verification and publication of a staged file: staged file, grant, its staging folder,
// product folder, product name, architecture, platform. Runs on a worker thread.
using VerifyStage = std::function<Result<downloads::SavedInstaller>(
    const std::filesystem::path& staged_file, const InstallerGrant& grant, downloads::StagingDir staging,
    const std::filesystem::path& product_folder, std::string_view product, std::string_view arch,
    std::string_view platform)>;

// Every pause of the transfer (back-off and the pause after a partial response).
using WaitFn = std::function<Outcome(std::chrono::milliseconds, const CancelFlag&)>;

namespace package_checks {
struct PackageChecks;
}
// The product's stage: verify_and_publish (size, digest, package checks, publication) with these
// package checks.
VerifyStage verification_stage(package_checks::PackageChecks checks);

struct TransferHooks {
  VerifyStage verify;  // required
  WaitFn wait{};       // none: sleep_interruptible below
  // The monotonic clock of the deadline; none: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// How long a transfer may stream, counted from its first request; no request outlives it.
inline constexpr std::chrono::seconds kTransferDeadline{3600};
// The pause before asking for the rest of a reply that was cut short.
inline constexpr std::chrono::milliseconds kPartialPause{250};
// How often one transfer may renew its grant.
inline constexpr unsigned kMaxRenewals = 12;
// The wait after the n-th transient failure in a row (no response, 502/503/504, a response without
// data); the list's length is the number of retries.
inline constexpr std::array kBackoff = {
    std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(4), std::chrono::seconds(8),
    std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10)};

// transfer::sleep_interruptible on a thread of its own, waited for; "下载等待异常中断" when that
// thread ends abnormally.
Outcome sleep_interruptible(std::chrono::nanoseconds duration, const CancelFlag& cancel);

// Whether a file response fits the transfer at `offset` of `total`: 200 with the whole length on a
// first request, 206 with exactly "bytes offset-(total-1)/total" and the rest's length on a
// resumed one.
Outcome response_matches(std::uint16_t status, const net::Headers& headers, std::uint64_t offset,
                         std::uint64_t total);

Result<downloads::SavedInstaller> download_installer(const Source& source, clients::Client client,
                                                     std::string_view key,
                                                     const std::filesystem::path& downloads_folder,
                                                     const CancelFlag& cancel,
                                                     const ProgressCallback& progress,
                                                     const TransferHooks& hooks);

}  // namespace installers::live
