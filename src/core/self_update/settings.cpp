/*
 * Reads the updater block through the strict JSON object view, so each member is fetched by a
 * typed accessor that refuses a wrong type instead of converting it. read_settings_text parses the
 * text strictly and hands the value to read_settings, and flag gives every boolean its
 * absent-means-false rule.
 */
#include "self_update/settings.hpp"

#include <utility>

#include "util/strict_json.hpp"

namespace self_update {
namespace {

using util::strict_json::ObjectView;

// An absent member reads as false; a present member goes through boolean, so a non-boolean value
// fails the whole read.
Result<bool> flag(const ObjectView& block, std::string_view name) {
  if (block.find(name) == nullptr) return false;
  return block.boolean(name);
}

}  // namespace

Result<Settings> read_settings(const nlohmann::json& block) {
  const ObjectView view = TRY(ObjectView::of(block));
  Settings settings;
  settings.pubkey = TRY(view.string("pubkey"));
  if (view.find("endpoints") != nullptr) {
    for (const nlohmann::json& endpoint : TRY(view.array("endpoints"))) {
      // One element that is not text refuses the whole block instead of being skipped.
      if (!endpoint.is_string()) return fail("`endpoints` holds a value that is not text");
      settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  settings.dangerous_insecure_transport_protocol = TRY(flag(view, "dangerousInsecureTransportProtocol"));
  settings.dangerous_accept_invalid_certs = TRY(flag(view, "dangerousAcceptInvalidCerts"));
  settings.dangerous_accept_invalid_hostnames = TRY(flag(view, "dangerousAcceptInvalidHostnames"));
  settings.require_signed_version = TRY(flag(view, "requireSignedVersion"));
  settings.allow_downgrades = TRY(flag(view, "allowDowngrades"));
  return settings;
}

Result<Settings> read_settings_text(std::string_view text) {
  const nlohmann::json block = TRY(util::strict_json::parse(text));
  return read_settings(block);
}

}  // namespace self_update
