// Reading a keychain item straight over the Secret Service D-Bus protocol.
//
// Credential mode runs once per request of a client, so the read is kept to
// the protocol's minimum: search the item by its attributes, unlock it when
// the keyring asks for that (a prompt the user answers), open an encrypted
// transfer session and fetch the secret. The session is the protocol's
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" algorithm (desktop/secret_transfer.hpp).
// Reading this way keeps libsecret, libgcrypt and OpenSSL out of the
// credential process, whose start-up they would dominate.
//
// Only an item that does not exist reads as "no key"; no service on the bus,
// a refused, failed or unanswered unlock and any protocol fault are read
// errors.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "desktop/credential_seams.hpp"
#include "desktop/credentials.hpp"
#include "desktop/secret_transfer.hpp"

namespace desktop::credentials {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr guint kPromptCheckMs = 250;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// One synchronous method call; none (and `error` set) on failure.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters, const GVariantType* reply_type, GError** error) {
  return VariantPtr(g_dbus_connection_call_sync(bus, kBusName, path, interface, method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error));
}

struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  bool is(const char* remote_name) const {
    if (!error || !g_dbus_error_is_remote_error(error)) return false;
    gchar* name = g_dbus_error_get_remote_error(error);
    const bool same = name && g_str_equal(name, remote_name);
    g_free(name);
    return same;
  }
};

std::span<const std::uint8_t> byte_array(GVariant* value) {
  gsize n = 0;
  const void* data = g_variant_get_fixed_array(value, &n, 1);
  return {static_cast<const std::uint8_t*>(data), n};
}

// Whether `path` is among the object paths of an `ao` value.
bool contains_path(GVariant* paths, const char* path) {
  GVariantIter iter;
  g_variant_iter_init(&iter, paths);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&o", &item))
    if (g_str_equal(item, path)) return true;
  return false;
}

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

// How long an unlock prompt may stay unanswered. Generous for a user who
// reads the dialog; it bounds a keyring that lost the prompt on an error path
// and never answers, while the window's worker waits holding the service.
constexpr std::chrono::milliseconds kPromptLimit = std::chrono::minutes(3);
// The answer to our Dismiss is not worth a long wait.
constexpr gint kDismissTimeoutMs = 2000;

std::chrono::milliseconds prompt_limit() {
#ifdef PLUMASET_TEST_SEAMS
  if (const auto shorter = seams::prompt_wait_limit()) return *shorter;
#endif
  return kPromptLimit;
}

// Runs an unlock prompt to its end: the keyring asks the user; a dismissed
// prompt is a failure. Gives the prompt's result (`ao` of unlocked objects).
// The wait also ends, as a failure, when the keyring leaves the bus (it exits
// or restarts: its prompt is gone and Completed will never come), when our
// connection closes, and at kPromptLimit, when the prompt is dismissed.
VariantPtr run_prompt(GDBusConnection* bus, const char* prompt_path) {
  struct PromptState {
    bool done = false;
    bool dismissed = true;
    bool service_gone = false;
    bool too_long = false;
    VariantPtr result;
  } state;

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, kPromptInterface, "Completed", prompt_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* s = static_cast<PromptState*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
        gboolean dismissed = TRUE;
        GVariant* result = nullptr;
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        s->dismissed = dismissed;
        s->result.reset(result);
        s->done = true;
      },
      &state, nullptr);
  // Watched before the prompt starts, so that an owner that leaves at any
  // point afterwards is noticed (one already gone is reported at once).
  const guint watch = g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<PromptState*>(data)->service_gone = true;
      },
      &state, nullptr);

  ErrorSlot error;
  VariantPtr started =
      call(bus, prompt_path, kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr, &error.error);
  if (started) {
    GSource* limit = g_timeout_source_new(static_cast<guint>(prompt_limit().count()));
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
          static_cast<PromptState*>(data)->too_long = true;
          return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(limit, context);
    // A closed connection is signalled in the context the connection was
    // made in, which nobody may be running: look at it now and then.
    GSource* tick = g_timeout_source_new(kPromptCheckMs);
    g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!state.done && !state.service_gone && !state.too_long && !g_dbus_connection_is_closed(bus))
      g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    g_source_destroy(limit);
    g_source_unref(limit);
    if (!state.done && !state.service_gone && !g_dbus_connection_is_closed(bus)) {
      // Take the dialog off the user's screen; its answer no longer counts.
      GError* ignored = nullptr;
      VariantPtr(g_dbus_connection_call_sync(bus, kBusName, prompt_path, kPromptInterface, "Dismiss", nullptr,
                                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kDismissTimeoutMs,
                                             nullptr, &ignored));
      if (ignored) g_error_free(ignored);
    }
  }
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // Callbacks already queued run here, while `state` still exists.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!started || !state.done || state.dismissed || !state.result) return nullptr;
  return std::move(state.result);
}

// Unlocks the locked item at `path`; false when it stays locked.
bool unlock(GDBusConnection* bus, const char* path) {
  const gchar* objects[] = {path, nullptr};
  ErrorSlot error;
  VariantPtr reply = call(bus, kServicePath, kServiceInterface, "Unlock", g_variant_new("(^ao)", objects),
                          G_VARIANT_TYPE("(aoo)"), &error.error);
  if (!reply) return false;
  VariantPtr unlocked(g_variant_get_child_value(reply.get(), 0));
  if (contains_path(unlocked.get(), path)) return true;
  const gchar* prompt = nullptr;
  g_variant_get_child(reply.get(), 1, "&o", &prompt);
  if (prompt == nullptr || g_str_equal(prompt, "/")) return false;
  VariantPtr result = run_prompt(bus, prompt);
  return result && g_variant_is_of_type(result.get(), G_VARIANT_TYPE("ao")) &&
         contains_path(result.get(), path);
}

Result<std::optional<std::string>> read_failed() { return fail(std::string(kReadFailedMessage)); }

}  // namespace

Result<std::optional<std::string>> read_key(Client client, bool backup) {
  const Entry address = TRY(entry(client, backup));

  ErrorSlot error;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error));
  if (!bus) return read_failed();

  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", address.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", address.account.c_str());
  VariantPtr found = call(bus.get(), kServicePath, kServiceInterface, "SearchItems",
                          g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), &error.error);
  if (!found) return read_failed();

  const gchar* path = nullptr;
  VariantPtr unlocked(g_variant_get_child_value(found.get(), 0));
  VariantPtr locked(g_variant_get_child_value(found.get(), 1));
  if (g_variant_n_children(unlocked.get()) > 0) {
    g_variant_get_child(unlocked.get(), 0, "&o", &path);
  } else if (g_variant_n_children(locked.get()) > 0) {
    g_variant_get_child(locked.get(), 0, "&o", &path);
    if (!unlock(bus.get(), path)) return read_failed();
  } else {
    return std::optional<std::string>();
  }

  secret_transfer::SecretTransfer transfer;
  if (!transfer.generate()) return read_failed();
  const std::vector<std::uint8_t> ours = transfer.public_bytes();
  GVariant* input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ours.data(), ours.size(), 1);
  VariantPtr opened = call(bus.get(), kServicePath, kServiceInterface, "OpenSession",
                           g_variant_new("(sv)", kAlgorithm, input), G_VARIANT_TYPE("(vo)"), &error.error);
  if (!opened) return read_failed();
  VariantPtr output_box(g_variant_get_child_value(opened.get(), 0));
  VariantPtr output(g_variant_get_variant(output_box.get()));
  const gchar* session = nullptr;
  g_variant_get_child(opened.get(), 1, "&o", &session);
  if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING)) return read_failed();

  // Closed on every way out; the service would otherwise keep it until we disconnect.
  struct SessionCloser {
    GDBusConnection* bus;
    std::string path;
    ~SessionCloser() {
      GError* ignored = nullptr;
      VariantPtr(call(bus, path.c_str(), kSessionInterface, "Close", nullptr, nullptr, &ignored));
      if (ignored) g_error_free(ignored);
    }
  } closer{bus.get(), session};

  std::optional<std::vector<std::uint8_t>> key = transfer.derive_key(byte_array(output.get()));
  if (!key) return read_failed();
  struct KeyWiper {
    std::vector<std::uint8_t>& key;
    ~KeyWiper() { secret_transfer::wipe(key.data(), key.size()); }
  } wiper{*key};

  VariantPtr secret = call(bus.get(), path, kItemInterface, "GetSecret", g_variant_new("(o)", session),
                           G_VARIANT_TYPE("((oayays))"), &error.error);
  if (!secret) {
    // Deleted between the search and the fetch.
    if (error.is("org.freedesktop.Secret.Error.NoSuchObject")) return std::optional<std::string>();
    return read_failed();
  }
  VariantPtr fields(g_variant_get_child_value(secret.get(), 0));
  VariantPtr parameters(g_variant_get_child_value(fields.get(), 1));
  VariantPtr value(g_variant_get_child_value(fields.get(), 2));
  std::optional<std::string> plain =
      secret_transfer::decrypt(*key, byte_array(parameters.get()), byte_array(value.get()));
  if (!plain) return read_failed();
  return plain;
}

}  // namespace desktop::credentials
