#pragma once
// Test-only faults of the keychain layer (compiled with PLUMASET_TEST_SEAMS).
#ifdef PLUMASET_TEST_SEAMS
#include <optional>
#include <string>

namespace desktop::credentials::seams {

// The next credentials::set_key that stores a value stores `value` instead,
// as a keychain would that silently kept something else.
void store_instead_next_time(std::optional<std::string> value);

// Consumed by set_key: the replacement for this write, if one is armed.
std::optional<std::string> take_replacement();

}  // namespace desktop::credentials::seams
#endif
