// libFuzzer target: the update manifest reader, the offer decision, the
// update settings reader and semantic versions. None may crash, hang or
// throw; a version that reads must write back to the same text and rank
// equal to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "self_update/manifest.hpp"
#include "self_update/settings.hpp"
#include "util/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const util::SemVer running = *util::parse_semver("0.1.12");

  if (auto manifest = self_update::parse_manifest(text)) {
    if (manifest->semver.to_string() != manifest->version) __builtin_trap();
    const auto offer = self_update::offer_for(*manifest, running);
    if (offer.has_value() != util::newer_than(manifest->semver, running)) __builtin_trap();
  }
  (void)self_update::read_settings_text(text);

  if (auto version = util::parse_semver(text)) {
    if (version->to_string() != text) __builtin_trap();
    if (util::precedence(*version, *version) != 0) __builtin_trap();
    const auto other = util::parse_semver("1.0.0-rc.1");
    if (util::precedence(*version, *other) != (0 <=> util::precedence(*other, *version))) __builtin_trap();
  }
  return 0;
}
