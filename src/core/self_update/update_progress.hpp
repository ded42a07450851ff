#pragma once
// One progress event of an update installation, sent on the page's progress
// channel as {"phase", "downloaded", "total"} in that order.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace self_update {

struct UpdateProgress {
  std::string_view phase;  // "downloading" or "installing"
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // null while unknown

  nlohmann::ordered_json to_json() const {
    nlohmann::ordered_json event;
    event["phase"] = phase;
    event["downloaded"] = downloaded;
    event["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    return event;
  }
};

inline constexpr std::string_view kDownloadingPhase = "downloading";
inline constexpr std::string_view kInstallingPhase = "installing";

// Where the events go. A send that fails is ignored by the sender.
using ProgressSink = std::function<void(const UpdateProgress&)>;

}  // namespace self_update
