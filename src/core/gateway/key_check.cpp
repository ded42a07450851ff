#include "gateway/key_check.hpp"

#include "util/strict_json.hpp"

namespace gateway {

nlohmann::ordered_json KeyCheck::to_json_value() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["authentication"] = authentication;
  out["state"] = state;
  out["model"] = model ? nlohmann::ordered_json(*model) : nlohmann::ordered_json(nullptr);
  out["message"] = message;
  return out;
}

std::string KeyCheck::to_json() const {
  // Every text here is ours or was read as valid UTF-8; replacing rather than throwing keeps a
  // stray byte from ending the program.
  return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<KeyCheck> KeyCheck::from_json_value(const nlohmann::json& value) {
  auto record = TRY(util::strict_json::ObjectView::of(value));
  std::string authentication = TRY(record.string("authentication"));
  std::string state = TRY(record.string("state"));
  std::optional<std::string> model = TRY(record.optional_string("model"));
  std::string message = TRY(record.string("message"));
  return KeyCheck(authentication, state, std::move(model), message);
}

Result<KeyCheck> KeyCheck::from_json(std::string_view text) {
  nlohmann::json value = TRY(util::strict_json::parse(text));
  return from_json_value(value);
}

}  // namespace gateway
