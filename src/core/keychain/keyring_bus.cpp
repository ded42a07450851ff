#include "keychain/keyring_bus.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "keychain/credential_seams.hpp"
#include "keychain/secret_transfer.hpp"
#include "util/wipe.hpp"

namespace keychain::keyring {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr guint kPromptCheckMs = 250;

// How long the prompts of one call may stay unanswered. Generous for a user
// who reads the dialog; it bounds a keyring that lost the prompt on an error
// path and never answers.
constexpr std::chrono::milliseconds kPromptLimit = std::chrono::minutes(3);
// The answer to our Dismiss is not worth a long wait.
constexpr gint kDismissTimeoutMs = 2000;

std::chrono::milliseconds prompt_limit() {
#ifdef PLUMASET_TEST_SEAMS
  if (const auto shorter = seams::prompt_wait_limit()) return *shorter;
#endif
  return kPromptLimit;
}

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

// Whether `path` is among `paths`.
bool contains(const std::vector<std::string>& paths, const std::string& path) {
  for (const std::string& p : paths)
    if (p == path) return true;
  return false;
}

// Whether `error` is the service's answer `remote_name`.
bool answered(const GError* error, const char* remote_name) {
  if (!error || !g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const bool same = name && g_str_equal(name, remote_name);
  g_free(name);
  return same;
}

// Whether the keyring refused a request because it has not recorded the
// caller yet (keyring_bus.hpp); only this answer is worth a second try.
bool refused_as_unknown(const GError* error) {
  return answered(error, kUnknownMethod) &&
         std::string_view(error->message).find(kNotKnownYetAnswer) != std::string_view::npos;
}

struct CharsFree {
  void operator()(gchar* p) const { g_free(p); }
};

// A new connection to the session bus of its own, which does not end the
// process when it closes; none (the failure noted) when the bus cannot be reached.
GDBusConnection* connect_session_bus() {
  ErrorSlot error;
  const std::unique_ptr<gchar, CharsFree> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error));
  if (!address) {
    note_fault(std::string("no session bus: ") + (error.error ? error.error->message : ""));
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error.error);
  if (!bus) {
    note_fault(std::string("no session bus: ") + (error.error ? error.error->message : ""));
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// One method call, made again after the pauses while the keyring refuses it
// as from a caller it does not know yet (when `repeat_while_unknown`).
VariantPtr exchange(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                    GVariant* parameters, const GVariantType* reply_type, bool repeat_while_unknown,
                    GError** error) {
  // Ours from here on, so that every attempt can send the same parameters
  // (a call takes a reference of its own of a value that is not floating).
  if (parameters) g_variant_ref_sink(parameters);
  VariantPtr reply;
  GError* failure = nullptr;
  std::size_t attempt = 0;
  for (;; ++attempt) {
    g_clear_error(&failure);
    reply.reset(g_dbus_connection_call_sync(bus, kBusName, path, interface, method, parameters, reply_type,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure));
    if (reply || !repeat_while_unknown || attempt == kNotYetKnownPauses.size() ||
        !refused_as_unknown(failure))
      break;
    std::this_thread::sleep_for(kNotYetKnownPauses[attempt]);
  }
  if (parameters) g_variant_unref(parameters);
  if (!reply && failure)
    note_fault(std::string(method) + ": " + failure->message +
               (attempt > 0 ? " (after " + std::to_string(attempt + 1) + " tries)" : std::string()));
  if (failure) {
    if (error)
      *error = failure;
    else
      g_error_free(failure);
  }
  return reply;
}

}  // namespace

bool ErrorSlot::is(const char* remote_name) const { return answered(error, remote_name); }

ConnectionPtr session_bus(GDBusConnection* failed) {
  // Held for the life of the process and never freed, so that nothing runs
  // at exit while the connection's worker thread may still be busy. GIO's
  // shared connection would not do: once closed, it is handed out again
  // until its closed notice has been dispatched in a main context that
  // nobody here runs, and by default its closing ends the process.
  struct Kept {
    std::mutex mutex;
    GDBusConnection* bus = nullptr;
  };
  static Kept* const kept = new Kept;
  std::lock_guard lock(kept->mutex);
  if (kept->bus && (kept->bus == failed || g_dbus_connection_is_closed(kept->bus)))
    g_clear_object(&kept->bus);
  if (!kept->bus) kept->bus = connect_session_bus();
  if (!kept->bus) return nullptr;
  return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(kept->bus)));
}

std::optional<Introduction> introduce(const Entry& address) {
  ConnectionPtr bus = session_bus();
  // A second connection only for one that turned out to be closed (its bus
  // went away since the last call).
  for (int connection = 0; bus; ++connection) {
    ErrorSlot error;
    VariantPtr found = search(bus.get(), address, &error.error);
    if (found) return Introduction{std::move(bus), std::move(found)};
    const bool closed =
        g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CLOSED) || g_dbus_connection_is_closed(bus.get());
    if (!closed || connection > 0) return std::nullopt;
    bus = session_bus(bus.get());
  }
  return std::nullopt;
}

void note_fault([[maybe_unused]] std::string_view what) {
#ifdef PLUMASET_TEST_SEAMS
  seams::note_keyring_fault(what);
#endif
}

VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters, const GVariantType* reply_type, GError** error) {
  return exchange(bus, path, interface, method, parameters, reply_type, false, error);
}

bool is_none(const char* path) { return path == nullptr || g_str_equal(path, "/"); }

std::span<const std::uint8_t> byte_array(GVariant* value) {
  gsize n = 0;
  const void* data = g_variant_get_fixed_array(value, &n, 1);
  return {static_cast<const std::uint8_t*>(data), n};
}

std::vector<std::string> paths_of(GVariant* paths) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, paths);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&o", &item)) out.emplace_back(item);
  return out;
}

GVariant* attributes_of(const Entry& address) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", address.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", address.account.c_str());
  return g_variant_builder_end(&attributes);
}

VariantPtr search(GDBusConnection* bus, const Entry& address, GError** error) {
  return exchange(bus, kServicePath, kServiceInterface, "SearchItems",
                  g_variant_new("(@a{ss})", attributes_of(address)), G_VARIANT_TYPE("(aoao)"), true, error);
}

std::optional<std::vector<std::string>> items_now(GDBusConnection* bus, const Entry& address) {
  ErrorSlot error;
  VariantPtr found = search(bus, address, &error.error);
  if (!found) return std::nullopt;
  VariantPtr unlocked(g_variant_get_child_value(found.get(), 0));
  VariantPtr locked(g_variant_get_child_value(found.get(), 1));
  std::vector<std::string> items = paths_of(unlocked.get());
  for (std::string& path : paths_of(locked.get())) items.push_back(std::move(path));
  return items;
}

std::chrono::milliseconds PromptClock::remaining() {
  const auto now = std::chrono::steady_clock::now();
  if (!end_) end_ = now + prompt_limit();
  if (*end_ <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(*end_ - now);
}

VariantPtr run_prompt(GDBusConnection* bus, const char* prompt_path, PromptClock& clock) {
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

  // An earlier prompt of the same call may have used up the time: this one is
  // then not shown at all, only dismissed.
  const std::chrono::milliseconds left = clock.remaining();
  ErrorSlot error;
  VariantPtr started;
  if (left.count() > 0)
    started =
        call(bus, prompt_path, kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr, &error.error);
  else
    state.too_long = true;
  if (started) {
    GSource* limit = g_timeout_source_new(static_cast<guint>(left.count()));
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
  }
  if ((started || state.too_long) && !state.done && !state.service_gone &&
      !g_dbus_connection_is_closed(bus)) {
    // Take the dialog off the user's screen; its answer no longer counts.
    GError* ignored = nullptr;
    VariantPtr(g_dbus_connection_call_sync(bus, kBusName, prompt_path, kPromptInterface, "Dismiss", nullptr,
                                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kDismissTimeoutMs,
                                           nullptr, &ignored));
    if (ignored) g_error_free(ignored);
  }
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // Callbacks already queued run here, while `state` still exists.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!started || !state.done || state.dismissed || !state.result) {
    note_fault("prompt: started=" + std::to_string(bool(started)) + " done=" + std::to_string(state.done) +
               " dismissed=" + std::to_string(state.dismissed) +
               " gone=" + std::to_string(state.service_gone) + " too_long=" + std::to_string(state.too_long));
    return nullptr;
  }
  return std::move(state.result);
}

bool unlock(GDBusConnection* bus, const std::vector<std::string>& paths, PromptClock& clock) {
  std::vector<const gchar*> objects;
  for (const std::string& path : paths) objects.push_back(path.c_str());
  objects.push_back(nullptr);
  ErrorSlot error;
  VariantPtr reply = call(bus, kServicePath, kServiceInterface, "Unlock",
                          g_variant_new("(^ao)", objects.data()), G_VARIANT_TYPE("(aoo)"), &error.error);
  if (!reply) return false;
  VariantPtr unlocked_now(g_variant_get_child_value(reply.get(), 0));
  std::vector<std::string> unlocked = paths_of(unlocked_now.get());
  const gchar* prompt = nullptr;
  g_variant_get_child(reply.get(), 1, "&o", &prompt);
  if (!is_none(prompt)) {
    VariantPtr result = run_prompt(bus, prompt, clock);
    if (!result || !g_variant_is_of_type(result.get(), G_VARIANT_TYPE("ao"))) return false;
    for (std::string& path : paths_of(result.get())) unlocked.push_back(std::move(path));
  }
  for (const std::string& path : paths)
    if (!contains(unlocked, path)) return false;
  return true;
}

std::unique_ptr<Session> Session::open(GDBusConnection* bus) {
  secret_transfer::SecretTransfer transfer;
  if (!transfer.generate()) return nullptr;
  const std::vector<std::uint8_t> ours = transfer.public_bytes();
  GVariant* input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ours.data(), ours.size(), 1);
  ErrorSlot error;
  VariantPtr opened = call(bus, kServicePath, kServiceInterface, "OpenSession",
                           g_variant_new("(sv)", kAlgorithm, input), G_VARIANT_TYPE("(vo)"), &error.error);
  if (!opened) return nullptr;
  VariantPtr output_box(g_variant_get_child_value(opened.get(), 0));
  VariantPtr output(g_variant_get_variant(output_box.get()));
  const gchar* path = nullptr;
  g_variant_get_child(opened.get(), 1, "&o", &path);
  // Made before the checks, so that a session the service opened is closed on every way out.
  std::unique_ptr<Session> session(new Session(bus, path, {}));
  if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING)) return nullptr;
  std::optional<std::vector<std::uint8_t>> key = transfer.derive_key(byte_array(output.get()));
  if (!key) {
    note_fault("OpenSession: the service's public value is unusable");
    return nullptr;
  }
  session->key_ = std::move(*key);
  return session;
}

Session::Session(GDBusConnection* bus, std::string path, std::vector<std::uint8_t> key)
    : bus_(bus), path_(std::move(path)), key_(std::move(key)) {}

Session::~Session() {
  util::wipe(key_.data(), key_.size());
  // The service would otherwise keep the session until we disconnect.
  ErrorSlot ignored;
  VariantPtr(call(bus_, path_.c_str(), kSessionInterface, "Close", nullptr, nullptr, &ignored.error));
}

}  // namespace keychain::keyring
