#pragma once
// Readers for the three property-list forms an application bundle's
// Info.plist may use: XML, binary ("bplist00") and the older text (OpenStep)
// form. Each gives the value, or nothing when the bytes are not a well-formed
// property list of that form. The caller only needs "readable or not"; why a
// list is unreadable is never shown to anyone.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/plist_value.hpp"

namespace util::plist {

// Nesting deeper than this is refused by every reader (real Info.plist files
// nest a handful of levels).
inline constexpr std::size_t kMaxDepth = 128;
// A file larger than this is not read at all.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Upper bound on the number of values one list may expand to (a binary list
// can reference one object from many places).
inline constexpr std::size_t kMaxValues = 1 << 17;

std::optional<Value> read_xml(std::string_view bytes);
std::optional<Value> read_binary(std::string_view bytes);
std::optional<Value> read_text(std::string_view bytes);

// Chooses the form by content: the binary signature, else XML markup at the
// start (after an optional byte-order mark and white space), else text.
std::optional<Value> read(std::string_view bytes);

// Reads a file with `read`. Missing, unreadable, oversized or malformed: nothing.
std::optional<Value> read_file(const std::filesystem::path& path);

}  // namespace util::plist
