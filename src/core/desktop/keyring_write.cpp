// Writing and deleting keychain items, through libsecret's synchronous API.
// Every failure of the keyring (no service on the bus, a locked collection
// that stays locked, a refused prompt) is an error of its own.
//
// A key is only ever sent inside the encrypted transfer session. libsecret
// quietly falls back to the clear-text "plain" transfer when a service
// refuses the encrypted one, so the session is opened here first and a write
// is refused unless it is the encrypted kind.
#include <libsecret/secret.h>

#include <memory>

#include "desktop/credential_seams.hpp"
#include "desktop/credentials.hpp"

namespace desktop::credentials {

namespace {

// Lookups match the two string attributes and not the schema's name, so that
// items stored by `secret-tool store` are found too.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.plumaset.gateway-desktop",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Owns a GError filled in through `out()`.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

constexpr const char* kEncryptedTransfer = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

ServicePtr connect(ErrorSlot& error) {
  return ServicePtr(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
}

// Whether the service's transfer session is open and encrypted.
bool encrypted_session(SecretService* service) {
  ErrorSlot error;
  if (!secret_service_ensure_session_sync(service, nullptr, error.out()) || error) return false;
  const gchar* algorithm = secret_service_get_session_algorithms(service);
  return algorithm != nullptr && g_str_equal(algorithm, kEncryptedTransfer);
}

AttributesPtr attributes_of(const Entry& address) {
  return AttributesPtr(secret_attributes_build(schema(), "service", address.service.c_str(), "account",
                                               address.account.c_str(), nullptr));
}

}  // namespace

Outcome set_key(Client client, bool backup, const std::optional<std::string>& wanted) {
  const Entry address = TRY(entry(client, backup));
  const std::optional<std::string>* chosen = &wanted;
#ifdef PLUMASET_TEST_SEAMS
  const std::optional<std::string> misstored(seams::kMisstoredValue);
  if (const auto fault = seams::take_write_fault()) {
    if (*fault == seams::WriteFault::fail) return fail(std::string(kUpdateFailedMessage));
    // A keyring that reports success but holds something else afterwards.
    chosen = &misstored;
  }
#endif
  const std::optional<std::string>& value = *chosen;
  ErrorSlot error;
  ServicePtr service = connect(error);
  if (!service || error) return fail(std::string(kUpdateFailedMessage));
  AttributesPtr attributes = attributes_of(address);
  if (!attributes) return fail(std::string(kAccessFailedMessage));

  if (!value) {
    // Every matching item is deleted; one that stays locked is a failure
    // rather than a silent "nothing to delete".
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    ItemList items(
        secret_service_search_sync(service.get(), schema(), attributes.get(), flags, nullptr, error.out()));
    if (error) return fail(std::string(kUpdateFailedMessage));
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) return fail(std::string(kUpdateFailedMessage));
      if (!secret_item_delete_sync(item, nullptr, error.out()) || error)
        return fail(std::string(kUpdateFailedMessage));
    }
    return {};
  }

  const std::string* to_store = &*value;
#ifdef PLUMASET_TEST_SEAMS
  const std::optional<std::string> replacement = seams::take_replacement();
  if (replacement) to_store = &*replacement;
#endif
  if (!encrypted_session(service.get())) return fail(std::string(kUpdateFailedMessage));
  ValuePtr secret(secret_value_new(to_store->data(), static_cast<gssize>(to_store->size()), "text/plain"));
  const std::string label = "Plumaset Gateway (" + address.account + ")";
  // Stored without the schema's name among its attributes: the keyring then
  // replaces an item that `secret-tool store` made instead of adding a second
  // one beside it.
  const gboolean stored =
      secret_service_store_sync(service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), secret.get(), nullptr, error.out());
  if (!stored || error) return fail(std::string(kUpdateFailedMessage));
  return {};
}

}  // namespace desktop::credentials
