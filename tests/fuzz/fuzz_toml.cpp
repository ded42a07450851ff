// Every document the reader accepts prints back byte for byte; nothing crashes
// and no sanitizer complains on any input. Documents the tool can bind are
// merged and taken out again, and whatever is printed on the way must read
// back as TOML that carries (then no longer carries) the binding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configuration/codex_document.hpp"
#include "configuration/toml/document.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const configuration::Provider kBinding{"https://gateway.test/v1", "plumaset/auto", "/opt/pg \"helper\"",
                                       "https://gateway.test/v1/codex-models"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = configuration::toml::Document::parse(text);
  if (!document) return 0;
  check(document->print() == text);

  auto model = configuration::capture(*document, "model");
  auto provider = configuration::capture(*document, "model_provider");
  configuration::toml::Document merged = *document;
  if (!model || !provider || !configuration::merge_codex_configuration(merged, kBinding)) return 0;
  auto reread = configuration::parse(merged.print());
  check(reread.has_value());
  check(reread->print() == merged.print());
  check(configuration::matches_applied(*reread, kBinding));

  check(configuration::restore_item(*reread, "model", *model).has_value());
  check(configuration::restore_item(*reread, "model_provider", *provider).has_value());
  if (!configuration::restore_managed_provider(*reread, kBinding,
                                               document->root().contains("model_providers")))
    return 0;
  auto restored = configuration::parse(reread->print());
  check(restored.has_value());
  check(!configuration::matches_applied(*restored, kBinding));
  return 0;
}
