// libFuzzer target: the download authorisation record. It must not crash, hang or throw on any
// body; a grant it yields must be judged without trouble too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installers/live/authorization.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = installers::live::read_authorization(text); record && record->data) {
    (void)record->data->validate("codex", "macos", "x64");
    (void)record->data->same_artifact(*record->data);
  }
  return 0;
}
