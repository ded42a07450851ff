/*
 * Decides whether a reply to the inference test holds real model text. Only a 200 reply is parsed,
 * with the strict reader. A Claude Desktop reply needs type "message" and a content item of type
 * "text" with non-blank text. A Codex reply needs object "response", status "completed" and an
 * output message whose content has non-blank "output_text".
 */
#include <cstdint>

#include "gateway/evaluate.hpp"
#include "gateway/messages.hpp"
#include "util/message_pattern.hpp"
#include "util/strict_json.hpp"
#include "util/utf8_lossy.hpp"

namespace gateway {
namespace {

using nlohmann::json;

// A member of an object; a missing member, or any member of a non-object, reads as null.
const json& member(const json& value, std::string_view name) {
  // Static, so the returned reference stays valid after the call; missing members and members of
  // non-objects resolve here instead of throwing.
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(name);
  return it == value.end() ? null_value : *it;
}

bool is_string(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

bool has_text(const json& value, std::string_view kind) {
  if (!value.is_array()) return false;
  for (const json& item : value) {
    const json& text = member(item, "text");
    if (is_string(member(item, "type"), kind) && text.is_string() &&
        !util::is_white_space_only(text.get_ref<const std::string&>()))
      return true;
  }
  return false;
}

Outcome evaluate_inference(bool claude, std::uint16_t status, std::string_view body) {
  // Any other status fails with its number filled into the message, for example "500", before the
  // body is looked at.
  if (status != 200) return fail(util::fill_message(msg::kInferenceHttpStatus, {std::to_string(status)}));
  auto reply = util::strict_json::parse(body);
  if (!reply) return fail(std::string(msg::kInferenceInvalid));

  bool complete = false;
  if (claude) {
    complete = is_string(member(*reply, "type"), "message") && has_text(member(*reply, "content"), "text");
  } else if (is_string(member(*reply, "object"), "response") &&
             is_string(member(*reply, "status"), "completed")) {
    const json& output = member(*reply, "output");
    // A missing or non-array output leaves complete false, so the reply fails as incomplete.
    if (output.is_array())
      for (const json& item : output)
        if (item.is_object() && is_string(member(item, "type"), "message") &&
            has_text(member(item, "content"), "output_text")) {
          complete = true;
          break;
        }
  }
  if (!complete) return fail(std::string(msg::kIncompleteModelText));
  return {};
}

}  // namespace gateway
