// Reading a keychain item straight over the Secret Service D-Bus protocol.
//
// Credential mode runs once per request of a client, so the read is kept to
// the protocol's minimum: search the item by its attributes, unlock it when
// the keyring asks for that (a prompt the user answers), open an encrypted
// transfer session and fetch the secret. The session is the protocol's
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" algorithm (keychain/secret_transfer.hpp);
// the protocol's pieces, with the bounded wait for the unlock prompt, are
// shared with the write (keychain/keyring_bus.hpp). Reading this way keeps
// libsecret, libgcrypt and OpenSSL out of the credential process, whose
// start-up they would dominate.
//
// Only an item that does not exist reads as "no key"; no service on the bus,
// a refused, failed or unanswered unlock and any protocol fault are read
// errors.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keychain/credential_seams.hpp"
#include "keychain/credentials.hpp"
#include "keychain/keyring_bus.hpp"
#include "keychain/secret_transfer.hpp"

namespace keychain {

namespace {

Result<std::optional<std::string>> read_failed() { return fail(std::string(kReadFailedMessage)); }

}  // namespace

Result<std::optional<std::string>> read_key(Client client, bool backup) {
  const Entry address = TRY(entry(client, backup));

  // The search for the item is the call's first request (keychain/keyring_bus.hpp).
  std::optional<keyring::Introduction> known = keyring::introduce(address);
  if (!known) return read_failed();
  GDBusConnection* bus = known->bus.get();

  keyring::VariantPtr unlocked(g_variant_get_child_value(known->found.get(), 0));
  keyring::VariantPtr locked(g_variant_get_child_value(known->found.get(), 1));
  std::string path;
  if (g_variant_n_children(unlocked.get()) > 0) {
    path = keyring::paths_of(unlocked.get()).front();
  } else if (g_variant_n_children(locked.get()) > 0) {
    path = keyring::paths_of(locked.get()).front();
    keyring::PromptClock clock;
    if (!keyring::unlock(bus, {path}, clock)) return read_failed();
  } else {
    return std::optional<std::string>();
  }

  std::unique_ptr<keyring::Session> session = keyring::Session::open(bus);
  if (!session) return read_failed();
#ifdef PLUMASET_TEST_SEAMS
  seams::reach(seams::Moment::before_fetch);
#endif
  keyring::ErrorSlot error;
  keyring::VariantPtr secret = keyring::call(bus, path.c_str(), keyring::kItemInterface, "GetSecret",
                                             g_variant_new("(o)", session->path().c_str()),
                                             G_VARIANT_TYPE("((oayays))"), &error.error);
  if (!secret) {
    // Deleted between the search and the fetch: no key, as a new search
    // tells. Another item in its place is left to the next read.
    const std::optional<std::vector<std::string>> now = keyring::items_now(bus, address);
    if (now && now->empty()) return std::optional<std::string>();
    return read_failed();
  }
  keyring::VariantPtr fields(g_variant_get_child_value(secret.get(), 0));
  keyring::VariantPtr parameters(g_variant_get_child_value(fields.get(), 1));
  keyring::VariantPtr value(g_variant_get_child_value(fields.get(), 2));
  std::optional<std::string> plain = secret_transfer::decrypt(
      session->key(), keyring::byte_array(parameters.get()), keyring::byte_array(value.get()));
  if (!plain) return read_failed();
  return plain;
}

}  // namespace keychain
