#pragma once
// The settings of the self-update component: the `updater` block of the
// built-in configuration (or, for the test harness, a JSON file holding the
// same block). The update policy and the component read the block through
// this one reader, so it means the same to both.
//
// Read: `pubkey` (text, required; a block without it is refused), `endpoints`
// (list of URL texts; absent reads as empty), and five booleans, each false
// when absent. A member of the wrong type refuses the block. Other members
// (`windows` and anything unknown) are ignored. The reader judges no value:
// whether the key is usable and the endpoint acceptable is the policy's call.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace self_update {

struct Settings {
  std::string pubkey;                  // minisign public key: whole `.pub` text or its key line
  std::vector<std::string> endpoints;  // manifest addresses as written
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// The block as a JSON value. Error texts are English diagnostics, never shown.
Result<Settings> read_settings(const nlohmann::json& block);

// The block as JSON text, read with the strict reader (duplicate members,
// trailing text and the like refuse it).
Result<Settings> read_settings_text(std::string_view text);

}  // namespace self_update
