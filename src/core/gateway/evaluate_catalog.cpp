/*
 * Judges a Codex model catalogue body: true only when an entry is the automatic model, named
 * "Auto", usable in the API and listed.
 */
#include <algorithm>

#include "gateway/evaluate.hpp"
#include "gateway/model_ids.hpp"
#include "gateway/replies.hpp"

namespace gateway {

bool has_codex_auto_catalog(std::string_view body) {
  auto entries = read_catalog(body);
  // An unreadable catalogue counts as no support.
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [](const CatalogModel& m) {
    return m.slug == kGatewayAutoModel && m.display_name == "Auto" && m.supported_in_api &&
           m.visibility == "list";
  });
}

}  // namespace gateway
