#pragma once
// The client manager's one way into the keychain (keychain/): the items of
// the clients' Gateway API keys, read, written and deleted over the Secret
// Service. The protocol and its encrypted transfer stay behind this header.
#include "keychain/credentials.hpp"

namespace desktop::credentials {

using keychain::entry;
using keychain::Entry;
using keychain::kAccessFailedMessage;
using keychain::kReadBackMismatchMessage;
using keychain::kReadFailedMessage;
using keychain::kService;
using keychain::kUpdateFailedMessage;
using keychain::read_key;
using keychain::set_key;

}  // namespace desktop::credentials
