#pragma once
// The wait that the downloads use for their pauses: it looks at a cancel flag at least every
// 100 ms, so a cancel is seen quickly, and a flag set during the last slice still counts.
//
//   TRYV(transfer::sleep_interruptible(std::chrono::seconds(2), cancel));  // "下载已取消" when set
//
// `sleep_on_worker` runs it on a thread of its own, so that a fault in the wait ends only the wait;
// the installer download and the update download each bind it to their own message for that fault.
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "util/result.hpp"

namespace transfer {

inline constexpr std::string_view kCancelled = "下载已取消";
inline constexpr std::chrono::milliseconds kSlice{100};

// Blocks for `duration` in slices of at most 100 ms; "下载已取消" when the flag is seen set, also
// right after the last slice. A zero duration looks at the flag once.
Outcome sleep_interruptible(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel);

// sleep_interruptible on a worker thread of its own, waited for; `broken_message` when the worker
// cannot run or ends abnormally. `cancel` is shared, so the worker may outlive a caller that unwinds.
Outcome sleep_on_worker(std::chrono::nanoseconds duration, std::shared_ptr<const std::atomic<bool>> cancel,
                        std::string_view broken_message);

}  // namespace transfer
