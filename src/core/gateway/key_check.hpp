#pragma once
// KeyCheck: the gateway's verdict on a key, as the probe makes it, the lifecycle record keeps it
// and the status shows it.
//
// JSON form (the lifecycle record embeds it): a compact object with the members
// `authentication`, `state`, `model`, `message` in this order, an absent model written as null.
// Reading is strict: members in any order, unknown members ignored, a missing or null `model`
// taken as absent; a missing `authentication`, `state` or `message`, a member given twice or a
// member of the wrong type refuse the record.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace gateway {

// Values of `KeyCheck::authentication`.
namespace auth {
inline constexpr std::string_view kUnchecked = "unchecked";  // the key was not sent
inline constexpr std::string_view kAccepted = "accepted";    // the gateway took the key
inline constexpr std::string_view kRejected = "rejected";    // the gateway refused the key
inline constexpr std::string_view kUnknown = "unknown";      // no verdict on the key
}  // namespace auth

// Values of `KeyCheck::state`.
namespace check {
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kModelUnavailable = "model_unavailable";
inline constexpr std::string_view kError = "error";
}  // namespace check

struct KeyCheck {
  std::string authentication;
  std::string state;
  std::optional<std::string> model;
  std::string message;

  KeyCheck(std::string_view authentication_, std::string_view state_, std::optional<std::string> model_,
           std::string_view message_)
      : authentication(authentication_), state(state_), model(std::move(model_)), message(message_) {}

  // Equal when all four fields are equal byte for byte (an absent model equals only an absent one).
  bool operator==(const KeyCheck&) const = default;

  // The JSON form with its member order, as a value to embed in a larger ordered record.
  nlohmann::ordered_json to_json_value() const;
  // The same, written compactly.
  std::string to_json() const;

  // Reads the strict JSON form from a value already parsed (by util::strict_json) ...
  static Result<KeyCheck> from_json_value(const nlohmann::json& value);
  // ... or from text.
  static Result<KeyCheck> from_json(std::string_view text);
};

}  // namespace gateway
