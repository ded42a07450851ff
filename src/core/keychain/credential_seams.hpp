#pragma once
// Test-only faults of the keychain layer (compiled with PLUMASET_TEST_SEAMS).
#ifdef PLUMASET_TEST_SEAMS
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace keychain::seams {

// The next keychain::set_key that stores a value stores `value` instead,
// as a keychain would that silently kept something else.
void store_instead_next_time(std::optional<std::string> value);

// Consumed by set_key: the replacement for this write, if one is armed.
std::optional<std::string> take_replacement();

// Faults of single keychain writes, counted from 1 at the next
// keychain::set_key after arming (stores and deletes alike).
enum class WriteFault {
  fail,     // the keyring refuses the write: "无法更新系统凭据库中的 Gateway Key"
  misstore  // the write "succeeds" but the item then holds kMisstoredValue
};
inline constexpr std::string_view kMisstoredValue = "seam-misstored-value";

// Arms `fault` for the `ordinal`-th write from now on; several may be armed.
void fault_write(std::size_t ordinal, WriteFault fault);
// Disarms every write fault and restarts the count.
void clear_write_faults();
// Keychain writes since the last clear_write_faults() (or the start).
std::size_t writes_seen();

// Consumed by set_key: counts this write and gives its fault, if one is armed.
std::optional<WriteFault> take_write_fault();

// The longest wait for the keyring's prompts in one read_key or set_key, in
// place of the product's minutes; none restores the product's limit.
void limit_prompt_wait(std::optional<std::chrono::milliseconds> limit);
std::optional<std::chrono::milliseconds> prompt_wait_limit();

// What went wrong with the keyring in this process: the failed protocol calls
// with the service's error texts, prompts that ended without an answer, and
// the write's own reasons to stop. A crash-test child prints it with a failed
// step, so that a keyring that refuses on a loaded machine says why. No secret
// ever reaches it: the service's errors name methods and objects only.
void note_keyring_fault(std::string_view what);
std::string keyring_faults();

// Points inside a keychain call at which a test acts as another program
// would act meanwhile (deleting the item, say).
enum class Moment {
  before_fetch,  // read_key: the item was found, its secret not yet fetched
  before_delete  // a delete: the item was found, its Delete not yet sent
};
// Runs `action` once, the next time a keychain call reaches `moment`.
void at_moment(Moment moment, std::function<void()> action);
// Called by the keychain at `moment`: runs the armed action, if any, and disarms it.
void reach(Moment moment);

}  // namespace keychain::seams
#endif
