#pragma once
// The pure judges of the gateway's replies: given a status and a body they give the verdict the
// calls in gateway/calls.hpp return. They read bodies with the strict JSON reader and never throw.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/key_check.hpp"
#include "util/result.hpp"

namespace gateway {

// The verdict on a reply of the model list. `model` is the model to confirm, or none for the
// automatic choice. `claude` is true for Claude Desktop, false for Codex.
KeyCheck evaluate_model_catalog(bool claude, const std::optional<std::string>& model, std::uint16_t status,
                                std::string_view body);

// The automatic model id for the client when the list offers the gateway's automatic model.
Result<std::string> choose_model(bool claude, const std::vector<std::string>& ids);

// Success when a reply of the inference test holds a complete model text.
Outcome evaluate_inference(bool claude, std::uint16_t status, std::string_view body);

// True when `value` is a list with an element whose `type` is the string `kind` and whose `text`
// is a string that is not blank once Unicode white space is trimmed from both ends.
bool has_text(const nlohmann::json& value, std::string_view kind);

// True when the Codex model catalogue lists the automatic model as a listed "Auto" usable in the API.
bool has_codex_auto_catalog(std::string_view body);

}  // namespace gateway
