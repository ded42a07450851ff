#pragma once
// The wait that the downloads use for their pauses: it looks at a cancel flag at least every
// 100 ms, so a cancel is seen quickly, and a flag set during the last slice still counts.
//
//   TRYV(transfer::sleep_interruptible(std::chrono::seconds(2), cancel));  // "下载已取消" when set
#include <atomic>
#include <chrono>
#include <string_view>

#include "util/result.hpp"

namespace transfer {

inline constexpr std::string_view kCancelled = "下载已取消";
inline constexpr std::chrono::milliseconds kSlice{100};

// Blocks for `duration` in slices of at most 100 ms; "下载已取消" when the flag is seen set, also
// right after the last slice. A zero duration looks at the flag once.
Outcome sleep_interruptible(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel);

}  // namespace transfer
