#pragma once
// The in-memory keychain of sandbox mode: a saved key and a transaction
// backup per client, all empty when the Desktop is made.
#include <array>
#include <optional>
#include <string>

#include "desktop/client.hpp"

namespace desktop {

struct SandboxVault {
  std::array<std::optional<std::string>, 2> keys;
  std::array<std::optional<std::string>, 2> backups;

  std::optional<std::string>& slot(Client client, bool backup) {
    return backup ? backups[client.index()] : keys[client.index()];
  }
};

}  // namespace desktop
