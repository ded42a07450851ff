#pragma once
// Structural pre-checks run before a list is handed to libplist. libplist
// recurses once per nesting level when it parses a binary list and when it frees
// any tree, and it expands a binary object referenced from several places once
// per reference; a small crafted file can therefore exhaust the stack or run for
// ever. These checks bound depth and size from the bytes alone.
#include <cstddef>
#include <string_view>

namespace util::plist {

// A binary list whose trailer, offset table and container references are in
// range, whose object graph has no cycle, nests at most kMaxDepth levels and
// expands to at most kMaxValues values, whose dictionary keys are strings,
// and whose strings hold no NUL character.
bool binary_shape_ok(std::string_view bytes);

// An XML list that opens at most kMaxXmlContainers arrays and dictionaries.
// Counting every "<array" and "<dict" in the bytes bounds the nesting depth
// libplist can build, whatever comments or other markup surround them.
bool xml_shape_ok(std::string_view bytes);

inline constexpr std::size_t kMaxXmlContainers = 10000;

}  // namespace util::plist
