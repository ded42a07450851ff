#include "gateway/calls.hpp"
#include "gateway/evaluate.hpp"
#include "gateway/http_call.hpp"

namespace gateway {

bool supports_codex_auto_catalog(const Endpoint& endpoint, std::string_view key) {
  // The key is not checked here: the callers have just probed it. A key that could break the
  // request's header is refused by the HTTP layer, which gives false like any other failure.
  auto client = client_for(endpoint, endpoint.limits.catalog);
  if (!client) return false;
  auto reply = client->send(bearer_request("GET", endpoint, kCodexModelsPath, key));
  if (!reply || reply->status() != 200) return false;
  auto body = reply->read_all(kCatalogBodyCap);
  if (!body) return false;
  return has_codex_auto_catalog(*body);
}

}  // namespace gateway
