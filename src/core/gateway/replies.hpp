#pragma once
// Readers of the gateway's reply records. Every listed member is required, unknown members are
// ignored, and the body must be exactly one JSON value (util::strict_json).
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gateway {

// `Models` {data: [{id}]}: the ids in reply order.
Result<std::vector<std::string>> read_model_ids(std::string_view body);

// One entry of `Catalog` {models: [...]}.
struct CatalogModel {
  std::string slug;
  std::string display_name;
  bool supported_in_api = false;
  std::string visibility;
};
Result<std::vector<CatalogModel>> read_catalog(std::string_view body);

}  // namespace gateway
