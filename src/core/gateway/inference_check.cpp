/*
 * Runs the one real inference test. The key is checked against the key rule before anything is
 * sent. A minimal POST then goes to the messages path (with Anthropic headers) for Claude Desktop
 * or to the responses path for Codex. The reply is judged by evaluate_inference.
 */
#include <nlohmann/json.hpp>

#include "gateway/calls.hpp"
#include "gateway/evaluate.hpp"
#include "gateway/http_call.hpp"
#include "gateway/key_rule.hpp"
#include "gateway/messages.hpp"

namespace gateway {
namespace {

// The request body: a compact object whose members come out sorted (nlohmann::json keeps them so).
std::string inference_body(bool claude, std::string_view model) {
  nlohmann::json body;
  if (claude) {
    body["max_tokens"] = 32;
    body["messages"] = nlohmann::json::array({{{"content", "Reply with OK."}, {"role", "user"}}});
    body["model"] = std::string(model);
  } else {
    body["input"] = "Reply with OK.";
    body["max_output_tokens"] = 64;
    body["model"] = std::string(model);
    body["store"] = false;
  }
  // Compact output; invalid UTF-8 in the model name is replaced instead of making dump throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Outcome test_inference(const Endpoint& endpoint, bool claude, std::string_view key, std::string_view model) {
  TRYV(validate_key(key));

  auto client = client_for(endpoint, endpoint.limits.inference);
  if (!client) return fail(std::string(msg::kCannotInitialise));

  net::Request request = bearer_request("POST", endpoint, claude ? kMessagesPath : kResponsesPath, key);
  request.headers.push_back({"Content-Type", "application/json"});
  if (claude) add_claude_headers(request);
  request.body = inference_body(claude, model);

  auto reply = client->send(request);
  if (!reply) return fail(std::string(msg::kInferenceFailed));

  // Only a 200 reply's body is read; for any other status the empty body goes on, and
  // evaluate_inference fails on the status alone.
  std::string body;
  if (reply->status() == 200) {
    auto read = reply->read_all(kInferenceBodyCap);
    // A body over the cap gets its own message; every other read failure shares one.
    if (!read)
      return fail(std::string(read.error().kind == net::Failure::too_long ? msg::kInferenceTooLong
                                                                          : msg::kCannotReadInference));
    body = std::move(*read);
  }
  return evaluate_inference(claude, reply->status(), body);
}

}  // namespace gateway
