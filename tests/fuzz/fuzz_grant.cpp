// libFuzzer target: the download grant reader and its judges. None may crash,
// hang or throw on any input. A grant that reads must read the same from its
// array form, be the same artifact as itself, judge the same way twice, and,
// when it passes, encode a receipt that reads back with its version and size.
// The input is also tried as a download address and a bundle identifier.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "installers/downloads/receipt.hpp"
#include "installers/grant.hpp"

namespace {

using installers::InstallerGrant;

nlohmann::json array_form(const InstallerGrant& g) {
  return nlohmann::json::array({g.download_url, g.download_token, g.filename, g.sha256, g.size_bytes,
                                g.installer_type, g.signer, g.version,
                                g.bundle_id ? nlohmann::json(*g.bundle_id) : nlohmann::json(nullptr)});
}

void judge(const InstallerGrant& grant) {
  for (std::string_view product : {"codex", "claude"}) {
    for (std::string_view arch : {"x64", "arm64"}) {
      const auto first = grant.validate(product, "macos", arch);
      const auto second = grant.validate(product, "macos", arch);
      if (first.has_value() != second.has_value()) __builtin_trap();
      if (!first) continue;
      if (!grant.validate_metadata()) __builtin_trap();
      if (grant.installer_type == "dmg" &&
          !(grant.bundle_id && installers::valid_bundle_id(*grant.bundle_id)))
        __builtin_trap();
      const auto receipt = installers::downloads::encode_receipt(product, "macos", arch, grant);
      if (!receipt) __builtin_trap();
      const auto back = installers::downloads::read_receipt(*receipt);
      if (!back || back->product != product || back->version != grant.version ||
          back->source_size_bytes != grant.size_bytes)
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto grant = InstallerGrant::read_text(text)) {
    if (!grant->same_artifact(*grant)) __builtin_trap();
    auto again = InstallerGrant::read(array_form(*grant));
    if (!again || !(*again == *grant)) __builtin_trap();
    judge(*grant);
  }

  (void)installers::valid_bundle_id(text);
  InstallerGrant probe;
  probe.download_url = std::string(text);
  probe.download_token = "t";
  probe.filename = "Codex.dmg";
  probe.sha256 = std::string(64, 'a');
  probe.size_bytes = 1;
  probe.installer_type = "dmg";
  probe.signer = "ABCDE12345";
  probe.version = "1";
  probe.bundle_id = "com.example";
  judge(probe);
  return 0;
}
