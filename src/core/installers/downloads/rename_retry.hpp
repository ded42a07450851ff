#pragma once
// The publishing rename, retried while the system refuses it for a moment
// (a scanner or indexer holding the folder shows up as EPERM, EACCES or EAGAIN).
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>

namespace installers::downloads {

// Waits between attempts: at most 8 attempts, 3,350 ms of waiting in all.
inline constexpr std::array<std::chrono::milliseconds, 7> kRenameWaits{
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(300),
    std::chrono::milliseconds(500), std::chrono::milliseconds(500), std::chrono::milliseconds(750),
    std::chrono::milliseconds(1000)};

// rename(2)-like: 0 on success, else the errno value.
using RenameFunction = std::function<int(const std::filesystem::path&, const std::filesystem::path&)>;
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// Renames `from` to `to`; 0 on success, else the errno of the last attempt.
int rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                    const RenameFunction& rename, const SleepFunction& sleep);
// The same with rename(2) and a real sleep.
int rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace installers::downloads
