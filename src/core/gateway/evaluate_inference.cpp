#include <cstdint>

#include "gateway/evaluate.hpp"
#include "gateway/messages.hpp"
#include "gateway/status_text.hpp"
#include "util/strict_json.hpp"

namespace gateway {
namespace {

using nlohmann::json;

// A member of an object; a missing member, or any member of a non-object, reads as null.
const json& member(const json& value, std::string_view name) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(name);
  return it == value.end() ? null_value : *it;
}

bool is_string(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Unicode White_Space, the set that trimming removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 character at `at`; a malformed sequence yields one byte as a non-space.
char32_t next_char(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // An overlong form of a space is no space.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len]) {
    ++at;
    return 0xFFFD;
  }
  at += len;
  return c;
}

bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (!is_white_space(next_char(text, at))) return false;
  return true;
}

}  // namespace

bool has_text(const json& value, std::string_view kind) {
  if (!value.is_array()) return false;
  for (const json& item : value) {
    const json& text = member(item, "text");
    if (is_string(member(item, "type"), kind) && text.is_string() &&
        !is_blank(text.get_ref<const std::string&>()))
      return true;
  }
  return false;
}

Outcome evaluate_inference(bool claude, std::uint16_t status, std::string_view body) {
  if (status != 200) return fail(with_status(msg::kInferenceHttpStatus, status));
  auto reply = util::strict_json::parse(body);
  if (!reply) return fail(std::string(msg::kInferenceInvalid));

  bool complete = false;
  if (claude) {
    complete = is_string(member(*reply, "type"), "message") && has_text(member(*reply, "content"), "text");
  } else if (is_string(member(*reply, "object"), "response") &&
             is_string(member(*reply, "status"), "completed")) {
    const json& output = member(*reply, "output");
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
