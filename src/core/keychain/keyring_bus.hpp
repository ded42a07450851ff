#pragma once
// The Secret Service's D-Bus protocol as the keychain read (keyring_read.cpp)
// and the write and delete (keyring_write.cpp) share it: method calls, the
// encrypted transfer session and the wait for a prompt.
//
// A prompt is the keyring asking the user something (to unlock a collection,
// to confirm a change). The window's worker waits for it while holding the
// service, so every wait is bounded: it ends when the prompt completes, when
// the keyring leaves the bus (it exited or restarted: its prompt is gone and
// the answer will never come), when our connection closes, and at the limit,
// where the prompt is dismissed.
#include <gio/gio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keychain/credentials.hpp"

namespace keychain::keyring {

inline constexpr const char* kServicePath = "/org/freedesktop/secrets";
inline constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
inline constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
inline constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
inline constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
inline constexpr const char* kIsLocked = "org.freedesktop.Secret.Error.IsLocked";
inline constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// gnome-keyring records a new caller from an idle callback, after a round
// trip to the bus, and now and then handles the caller's first requests
// before that record exists. A read-only request is then refused with
// UnknownMethod and this text, although the method is there. A request with
// effects is worse off: an OpenSession opens a session that the caller cannot
// use (the CreateItem that follows fails), an Unlock answers with a prompt
// that was never published. Any other UnknownMethod (gnome-keyring answers
// "Object does not exist at path …" for an item that has gone) is an answer
// of its own and is never made again.
inline constexpr std::string_view kNotKnownYetAnswer =
    " is not implemented on interface org.freedesktop.Secret.";

// So every keychain call starts with introduce() below: a SearchItems, which
// only reads and needs the caller's record, made again after these pauses, a
// fraction of a second in all, while the keyring refuses it as above. Once it
// is answered the keyring knows the connection for good, and only then does
// anything with effects go out.
inline constexpr std::array<std::chrono::milliseconds, 5> kNotYetKnownPauses{
    std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(40),
    std::chrono::milliseconds(80), std::chrono::milliseconds(160)};
// How often the search is made at most.
inline constexpr std::size_t kTriesWhileNotKnown = kNotYetKnownPauses.size() + 1;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Owns the error of a failed call.
struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }
  void clear() { g_clear_error(&error); }
  // Whether the service answered with the D-Bus error `remote_name`.
  bool is(const char* remote_name) const;
};

// A connection to the session bus of its own (not GIO's shared one), kept
// for the keychain calls of the process, so that the keyring meets the
// process as one caller; none when the bus cannot be reached. A connection
// that has closed (the bus restarted), or `failed`, is replaced by a new one.
// Closing never ends the process.
ConnectionPtr session_bus(GDBusConnection* failed = nullptr);

// The start of every keychain call: the connection, and on it the search for
// the item's attributes, the one request that is made again while the
// keyring does not know the caller yet (above). A connection that turns out
// to be closed is replaced once. None (the failure noted) when the keyring
// cannot be reached or keeps refusing.
struct Introduction {
  ConnectionPtr bus;
  VariantPtr found;  // `(aoao)`: the unlocked matches and the locked ones
};
std::optional<Introduction> introduce(const Entry& address);

// Keeps why a keychain call failed, for the crash tests' report; only test
// builds keep it. A failed call() notes itself.
void note_fault(std::string_view what);

// One synchronous method call on the service, within D-Bus's default reply
// time, made once; none (and `error` set) on failure.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters, const GVariantType* reply_type, GError** error);

// The protocol's "no object" path.
bool is_none(const char* path);

std::span<const std::uint8_t> byte_array(GVariant* value);

// The object paths of an `ao` value.
std::vector<std::string> paths_of(GVariant* paths);

// The item's attributes `service` and `account` as an `a{ss}` value (floating,
// for one call's parameters). Items carry no more than these, so that what
// `secret-tool` stores and finds is the same item.
GVariant* attributes_of(const Entry& address);

// SearchItems for the item's attributes: `(aoao)`, the unlocked matches and
// the locked ones. Made again while the keyring refuses it as from a caller
// it does not know yet.
VariantPtr search(GDBusConnection* bus, const Entry& address, GError** error);

// Every item with the address's attributes, locked or not, as a new search
// finds it; none when the search fails. After a request on an item failed, it
// tells whether the item has gone meanwhile: the keyring's answer for a
// vanished object is a translated text, no sign to rely on.
std::optional<std::vector<std::string>> items_now(GDBusConnection* bus, const Entry& address);

// The time the prompts of one keychain call may take together. It starts at
// the first prompt, so that only the user's answer is timed, and a call that
// meets several prompts cannot wait longer than one.
class PromptClock {
 public:
  // Time left, started by the first call.
  std::chrono::milliseconds remaining();

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// Runs the prompt at `prompt_path` to its end and gives its result; none when
// it was dismissed or its wait ended otherwise (see above). A prompt cut off
// at the limit is dismissed, unless the keyring has left the bus.
VariantPtr run_prompt(GDBusConnection* bus, const char* prompt_path, PromptClock& clock);

// Unlocks the objects at `paths`, through a prompt when the keyring asks for
// one; false when any of them stays locked.
bool unlock(GDBusConnection* bus, const std::vector<std::string>& paths, PromptClock& clock);

// An open transfer session of the encrypted kind
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7", keychain/secret_transfer.hpp);
// closed, and its key wiped, when destroyed.
class Session {
 public:
  // None when the service refuses the algorithm or the exchange fails. The
  // clear-text "plain" session is never asked for instead.
  static std::unique_ptr<Session> open(GDBusConnection* bus);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::string& path() const { return path_; }
  std::span<const std::uint8_t> key() const { return key_; }

 private:
  Session(GDBusConnection* bus, std::string path, std::vector<std::uint8_t> key);
  GDBusConnection* bus_;
  std::string path_;
  std::vector<std::uint8_t> key_;
};

}  // namespace keychain::keyring
