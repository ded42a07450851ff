#pragma once
// The body of credential mode: reads the client's key from the keychain and
// writes it with one line feed to standard output. Nothing else is ever
// written to standard output or standard error.
#include <string_view>

#include "desktop/client.hpp"
#include "util/result.hpp"

namespace desktop {

inline constexpr std::string_view kNoKeyMessage = "未配置 Gateway API Key";

// Success after the key line is written; otherwise one message (no key, a
// stored key that breaks the key rule, a keychain error, a failed write).
Outcome emit_credential(Client client);

}  // namespace desktop
