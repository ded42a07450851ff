#include "bridge/page_call.hpp"

#include <string>

namespace bridge {
namespace {

struct TooDeep {};

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) {
    return fail("call too large: " + std::to_string(text.size()) + " bytes, at most " +
                std::to_string(kMaxCallBytes));
  }
  // The parser itself keeps no recursion, but later readers of the arguments
  // may; a bound on nesting keeps them safe.
  const nlohmann::json::parser_callback_t depth_bound = [](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxCallDepth)
      throw TooDeep{};
    return true;
  };
  nlohmann::json call;
  try {
    call = nlohmann::json::parse(text, depth_bound, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return fail("malformed call: nested deeper than " + std::to_string(kMaxCallDepth) + " levels");
  }
  if (call.is_discarded()) return fail(std::string("malformed call: not JSON"));
  if (!call.is_object()) return fail(std::string("malformed call: not a JSON object"));

  auto name = call.find("cmd");
  if (name == call.end() || !name->is_string()) return fail(std::string("malformed call: no command name"));

  PageCall result;
  result.name = name->get<std::string>();
  if (auto args = call.find("args"); args != call.end()) {
    if (!args->is_object())
      return fail("invalid args for command `" + result.name + "`: the arguments are not a JSON object");
    result.args = std::move(*args);
  }
  return result;
}

std::string reply_text(const Result<nlohmann::json>& reply) {
  nlohmann::json body = nlohmann::json::object();
  if (reply)
    body["ok"] = *reply;
  else
    body["err"] = reply.error();
  // Messages are ours and valid UTF-8; replacing keeps a stray byte from
  // turning a reply into an exception.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bridge
