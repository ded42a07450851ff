// Every document the reader accepts prints back byte for byte; nothing crashes
// and no sanitizer complains on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configuration/toml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = configuration::toml::Document::parse(text);
  if (!document) return 0;
  if (document->print() != text) std::abort();
  return 0;
}
