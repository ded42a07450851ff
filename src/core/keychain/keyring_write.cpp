// Writing and deleting keychain items over the Secret Service D-Bus protocol,
// with the read's bounded wait for prompts (keychain/keyring_bus.hpp): a
// keyring that asks the user to unlock a collection or to confirm a change and
// never gets an answer ends the call with an error rather than holding the
// window. Every failure of the keyring (no service on the bus, a locked
// collection that stays locked, a refused or unanswered prompt) is an error of
// its own.
//
// What a failed call may have changed: a stored value is one CreateItem that
// replaces the old item, so a store either happened or did not. The items to
// delete are all unlocked before the first goes, but a keyring that asks the
// user to confirm each deletion asks once per item, after the Delete of that
// item: with several matching items, a later confirmation refused or left
// unanswered ends the call with the earlier items already deleted. And a user
// may confirm just as the wait ends and the prompt is dismissed, so the change
// is made although the call failed. Callers therefore never take a failure to
// mean "unchanged": every keychain step of a transaction is one that recovery
// repeats, and each write is read back.
//
// A key is only ever sent inside the encrypted transfer session; a keyring
// that offers only the clear-text one gets no write.
#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keychain/credential_seams.hpp"
#include "keychain/credentials.hpp"
#include "keychain/keyring_bus.hpp"
#include "keychain/secret_transfer.hpp"

namespace keychain {

namespace {

using keyring::ErrorSlot;
using keyring::PromptClock;
using keyring::VariantPtr;

constexpr const char* kDefaultAlias = "default";
constexpr const char* kDefaultLabel = "Default keyring";

// A write or delete that stops here for a reason of its own (a failed call
// notes itself); test builds keep the reason for the crash tests' report.
bool stop(std::string_view why) {
  keyring::note_fault(why);
  return false;
}

// Deletes every item with the address's attributes, `found` by the call's
// search; one that does not exist (or vanishes meanwhile) counts as deleted.
bool delete_items(GDBusConnection* bus, const Entry& address, GVariant* found, PromptClock& clock) {
  ErrorSlot error;
  VariantPtr unlocked(g_variant_get_child_value(found, 0));
  VariantPtr locked(g_variant_get_child_value(found, 1));
  std::vector<std::string> items = keyring::paths_of(unlocked.get());
  const std::vector<std::string> to_unlock = keyring::paths_of(locked.get());
  if (!to_unlock.empty()) {
    if (!keyring::unlock(bus, to_unlock, clock)) return stop("delete: items stay locked");
    items.insert(items.end(), to_unlock.begin(), to_unlock.end());
  }
  for (const std::string& item : items) {
#ifdef PLUMASET_TEST_SEAMS
    seams::reach(seams::Moment::before_delete);
#endif
    VariantPtr reply = keyring::call(bus, item.c_str(), keyring::kItemInterface, "Delete", nullptr,
                                     G_VARIANT_TYPE("(o)"), &error.error);
    if (!reply) {
      // Gone meanwhile, as a new search tells: deleted all the same.
      const std::optional<std::vector<std::string>> now = keyring::items_now(bus, address);
      if (now && std::ranges::find(*now, item) == now->end()) {
        error.clear();
        continue;
      }
      return false;
    }
    const gchar* prompt = nullptr;
    g_variant_get_child(reply.get(), 0, "&o", &prompt);
    // A keyring may ask the user to confirm the deletion.
    if (!keyring::is_none(prompt) && !keyring::run_prompt(bus, prompt, clock))
      return stop("delete: confirmation prompt");
  }
  return true;
}

// The path of the default collection, made (through the keyring's prompt for
// its password) when there is none yet; empty on failure.
std::string default_collection(GDBusConnection* bus, PromptClock& clock) {
  ErrorSlot error;
  VariantPtr alias = keyring::call(bus, keyring::kServicePath, keyring::kServiceInterface, "ReadAlias",
                                   g_variant_new("(s)", kDefaultAlias), G_VARIANT_TYPE("(o)"), &error.error);
  if (!alias) return {};
  const gchar* path = nullptr;
  g_variant_get_child(alias.get(), 0, "&o", &path);
  if (!keyring::is_none(path)) return path;

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(kDefaultLabel));
  VariantPtr created = keyring::call(
      bus, keyring::kServicePath, keyring::kServiceInterface, "CreateCollection",
      g_variant_new("(a{sv}s)", &properties, kDefaultAlias), G_VARIANT_TYPE("(oo)"), &error.error);
  if (!created) return {};
  const gchar* prompt = nullptr;
  g_variant_get_child(created.get(), 0, "&o", &path);
  g_variant_get_child(created.get(), 1, "&o", &prompt);
  if (keyring::is_none(prompt)) return keyring::is_none(path) ? std::string() : std::string(path);
  VariantPtr result = keyring::run_prompt(bus, prompt, clock);
  if (!result || !g_variant_is_of_type(result.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    stop("CreateCollection: prompt without a collection");
    return {};
  }
  const gchar* made = g_variant_get_string(result.get(), nullptr);
  return keyring::is_none(made) ? std::string() : std::string(made);
}

// Stores `value` as the secret of the address's item in the default
// collection, replacing the item that has the same attributes.
bool store_item(GDBusConnection* bus, const Entry& address, const std::string& value, PromptClock& clock) {
  std::unique_ptr<keyring::Session> session = keyring::Session::open(bus);
  if (!session) return stop("store: no transfer session");
  std::vector<std::uint8_t> iv(secret_transfer::kBlockBytes);
  if (!secret_transfer::fill_random(iv)) return stop("store: no random iv");
  const std::optional<std::vector<std::uint8_t>> sealed = secret_transfer::encrypt(session->key(), iv, value);
  if (!sealed) return stop("store: not encrypted");

  const std::string collection = default_collection(bus, clock);
  if (collection.empty()) return stop("store: no default collection");
  const std::string label = "Plumaset Gateway (" + address.account + ")";
  // Without a schema name among the attributes, the keyring replaces an item
  // that `secret-tool store` made instead of adding one beside it.
  const auto create_item = [&](GError** error) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          keyring::attributes_of(address));
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session->path().c_str(),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, iv.data(), iv.size(), 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, sealed->data(), sealed->size(), 1), "text/plain");
    return keyring::call(bus, collection.c_str(), keyring::kCollectionInterface, "CreateItem",
                         g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE),
                         G_VARIANT_TYPE("(oo)"), error);
  };

  ErrorSlot error;
  VariantPtr created = create_item(&error.error);
  // A locked collection is unlocked (the keyring asks the user) and the
  // item made once more.
  if (!created && error.is(keyring::kIsLocked)) {
    error.clear();
    if (!keyring::unlock(bus, {collection}, clock)) return stop("store: collection stays locked");
    created = create_item(&error.error);
  }
  if (!created) return stop("store: no item");
  const gchar* prompt = nullptr;
  g_variant_get_child(created.get(), 1, "&o", &prompt);
  if (keyring::is_none(prompt)) return true;
  // A keyring may ask the user to confirm the change; it is made when the prompt completes.
  VariantPtr result = keyring::run_prompt(bus, prompt, clock);
  if (result && g_variant_is_of_type(result.get(), G_VARIANT_TYPE_OBJECT_PATH) &&
      !keyring::is_none(g_variant_get_string(result.get(), nullptr)))
    return true;
  return stop("store: confirmation prompt without an item");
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
  // The search for the item is the call's first request, for a store too,
  // which needs no search: nothing with effects may come first
  // (keychain/keyring_bus.hpp).
  const std::optional<keyring::Introduction> known = keyring::introduce(address);
  if (!known) return fail(std::string(kUpdateFailedMessage));
  GDBusConnection* bus = known->bus.get();
  PromptClock clock;

  if (!value) {
    if (!delete_items(bus, address, known->found.get(), clock))
      return fail(std::string(kUpdateFailedMessage));
    return {};
  }

  const std::string* to_store = &*value;
#ifdef PLUMASET_TEST_SEAMS
  const std::optional<std::string> replacement = seams::take_replacement();
  if (replacement) to_store = &*replacement;
#endif
  if (!store_item(bus, address, *to_store, clock)) return fail(std::string(kUpdateFailedMessage));
  return {};
}

}  // namespace keychain
