// libFuzzer target: the strict JSON reader and every judge of a gateway reply built on it. None
// may crash, hang or throw on any input; what the reader accepts must print and read back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/evaluate.hpp"
#include "gateway/key_check.hpp"
#include "util/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = util::strict_json::parse(text)) {
    // Strings the reader accepted are valid UTF-8, so printing must not throw.
    const std::string printed = value->dump();
    auto again = util::strict_json::parse(printed);
    if (!again || *again != *value) __builtin_trap();
    if (auto object = util::strict_json::ObjectView::of(*value)) {
      (void)object->string("id");
      (void)object->optional_string("model");
      (void)object->boolean("supported_in_api");
      (void)object->int64("code");
      (void)object->uint64("sizeBytes");
      (void)object->array("data");
      (void)object->object("data");
    }
    (void)gateway::has_text(*value, "text");
  }

  if (auto check = gateway::KeyCheck::from_json(text)) {
    auto back = gateway::KeyCheck::from_json(check->to_json());
    if (!back || !(*back == *check)) __builtin_trap();
  }

  for (bool claude : {false, true}) {
    (void)gateway::evaluate_model_catalog(claude, std::nullopt, 200, text);
    (void)gateway::evaluate_model_catalog(claude, std::string("gpt-5.4"), 200, text);
    (void)gateway::evaluate_inference(claude, 200, text);
  }
  (void)gateway::has_codex_auto_catalog(text);
  return 0;
}
