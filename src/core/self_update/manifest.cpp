/*
 * Reads the manifest with the strict JSON reader into a Manifest. The version, url and signature
 * must be strings, and the version must parse as a semantic version. The manifest becomes an offer
 * only when its version ranks above the running one.
 */
#include "self_update/manifest.hpp"

#include <utility>

#include "util/strict_json.hpp"

namespace self_update {

Result<Manifest> parse_manifest(std::string_view text) {
  // The size is checked before parsing, so an oversized text is never parsed; a text of exactly
  // kMaxManifestBytes is still read.
  if (text.size() > kMaxManifestBytes) return fail("manifest too large");
  const nlohmann::json value = TRY(util::strict_json::parse(text));
  const auto object = TRY(util::strict_json::ObjectView::of(value));
  Manifest manifest;
  manifest.version = TRY(object.string("version"));
  const auto semver = util::parse_semver(manifest.version);
  if (!semver) return fail("`version` is not a semantic version");
  manifest.semver = *semver;
  manifest.url = TRY(object.string("url"));
  manifest.signature = TRY(object.string("signature"));
  manifest.notes = TRY(object.optional_string("notes"));
  manifest.pub_date = TRY(object.optional_string("pub_date"));
  return manifest;
}

std::optional<Offer> offer_for(const Manifest& manifest, const util::SemVer& current) {
  // An equal version gives no offer, just as an older one does.
  if (!util::newer_than(manifest.semver, current)) return std::nullopt;
  return Offer{manifest.version, manifest.url, manifest.signature};
}

Result<std::optional<Offer>> evaluate_manifest(std::string_view text, const util::SemVer& current) {
  const Manifest manifest = TRY(parse_manifest(text));
  return offer_for(manifest, current);
}

}  // namespace self_update
