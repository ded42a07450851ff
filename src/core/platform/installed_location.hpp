#pragma once
// The installed-location test: the program counts as installed when the
// canonical path of its executable lies in `Contents/MacOS` of a `.app`
// bundle directly inside one of the application folders ("/Applications",
// then `Applications` in the home folder). It decides credential mode, the
// Desktop's mode and whether an updater is built.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The rule itself, over explicit inputs. `executable` is made canonical
// (every symbolic link resolved); `fixed_folders` are the candidates tried
// first (the product passes "/Applications"); `home` is the value of HOME,
// none when unset — then nothing is installed. The home candidate is
// `home`/Applications. A candidate that cannot be made canonical is left
// out. Gives the canonical executable path when installed, else none; never
// fails.
std::optional<std::filesystem::path> installed_executable(
    const std::filesystem::path& executable, const std::optional<std::string>& home,
    std::span<const std::filesystem::path> fixed_folders);

// The product's test: the running executable (/proc/self/exe), HOME and the
// fixed candidate "/Applications".
std::optional<std::filesystem::path> bundled_executable();

}  // namespace platform
