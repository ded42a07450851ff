/*
 * Turns property-list bytes or a file into the program's own Value tree by way of libplist. The
 * bytes are first screened by the shape checks (size cap, NUL bytes, container count or binary
 * graph bounds). libplist then parses them into a tree held by a unique_ptr, and Converter copies
 * that tree node by node while bounding depth and value count again. read picks the form from the
 * leading bytes, and read_file loads a regular file in 64 KiB chunks, giving up once it passes
 * kMaxFileBytes.
 */
#include "util/plist_read.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/plist_shape.hpp"

namespace util::plist {
namespace {

// Frees a whole libplist tree through its root, so convert_root releases the parsed tree on every
// return path, including the early nullopt ones.
struct NodeFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// Releases memory that libplist hands back for the caller to free: the dictionary iterator and
// each key string.
struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

// Copies a libplist tree into our own value, refusing trees that nest too
// deeply or expand to too many values.
class Converter {
 public:
  // A null node, a depth past kMaxDepth or a count past kMaxValues fails the whole conversion.
  // count_ grows for every node visited, scalars included, so one Converter counts across the
  // entire tree. Types other than string, array and dictionary become Value::other, and their
  // contents are dropped.
  std::optional<Value> convert(plist_t node, std::size_t depth) {
    if (node == nullptr || depth > kMaxDepth || ++count_ > kMaxValues) return std::nullopt;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text == nullptr) return std::nullopt;
        // Copies exactly `length` bytes instead of stopping at the first NUL.
        return Value::string(std::string(text, static_cast<std::size_t>(length)));
      }
      case PLIST_ARRAY: {
        std::vector<Value> items;
        const std::uint32_t size = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < size; ++i) {
          auto item = convert(plist_array_get_item(node, i), depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return Value::array(std::move(items));
      }
      case PLIST_DICT:
        return convert_dictionary(node, depth);
      case PLIST_NONE:
        return std::nullopt;
      default:
        return Value::other();
    }
  }

 private:
  // Walks entries with libplist's iterator: a null item ends the walk, while a null key beside a
  // non-null item fails. The key is wrapped before the end check, so the key from the final call
  // is freed as well.
  std::optional<Value> convert_dictionary(plist_t node, std::size_t depth) {
    Value dictionary = Value::dictionary();
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (iter == nullptr) return std::nullopt;
    std::unique_ptr<void, MallocFree> iter_guard(iter);
    for (;;) {
      char* raw_key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, iter, &raw_key, &item);
      std::unique_ptr<char, MallocFree> key(raw_key);
      if (item == nullptr) break;
      if (key == nullptr) return std::nullopt;
      auto value = convert(item, depth + 1);
      if (!value) return std::nullopt;
      dictionary.set(std::string(key.get()), std::move(*value));
    }
    return dictionary;
  }

  // Values visited so far, shared by convert and convert_dictionary through recursion.
  std::size_t count_ = 0;
};

// Takes ownership of the root at once, so the tree is freed whether or not conversion succeeds; a
// null root gives nothing.
std::optional<Value> convert_root(plist_t raw) {
  Node root(raw);
  if (!root) return std::nullopt;
  return Converter().convert(root.get(), 0);
}

// The UTF-8 byte-order mark, skipped before sniffing the form and before parsing XML.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// True when the bytes open with XML markup: "<?", "<!" or "<plist".
bool looks_like_xml(std::string_view bytes) {
  // Example: a mark followed by "\n  <?xml" trims to "<?xml" and counts as XML, while "{ a = b; }"
  // does not and falls through to the text reader.
  if (starts_with(bytes, kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  bytes.remove_prefix(first);
  return starts_with(bytes, "<?") || starts_with(bytes, "<!") || starts_with(bytes, "<plist");
}

}  // namespace

// The size cap is applied to the bytes after the mark has been removed.
std::optional<Value> read_xml(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  // XML has no NUL character; libplist would cut text at one and then abort on
  // the length mismatch.
  if (bytes.empty() || bytes.size() > kMaxFileBytes || bytes.find('\0') != std::string_view::npos ||
      !xml_shape_ok(bytes)) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  // The size fits uint32_t because it is at most kMaxFileBytes. root starts out null, so if the
  // parse does not set it, convert_root returns nothing.
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return convert_root(root);
}

// There is no mark or NUL handling here; binary_shape_ok checks the trailer, offsets, references
// and string contents before libplist sees the bytes.
std::optional<Value> read_binary(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes || !binary_shape_ok(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return convert_root(root);
}

// The "bplist" prefix is tested first, so a binary list is never taken for XML. Anything that
// matches neither form goes to the text reader, which applies its own size and UTF-8 checks.
std::optional<Value> read(std::string_view bytes) {
  if (starts_with(bytes, "bplist")) return read_binary(bytes);
  if (looks_like_xml(bytes)) return read_xml(bytes);
  return read_text(bytes);
}

std::optional<Value> read_file(const std::filesystem::path& path) {
  std::error_code error;
  // Missing paths, directories and status errors (reported through `error`, not thrown) all give
  // nothing.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  // The loop also runs on the final short read, when read fails but gcount is positive, so the
  // tail is kept. Because the size is checked after each append, a file of exactly 16 MiB passes,
  // while one more byte fails on the last chunk.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  // bad() separates a real read error from the normal failbit that the last read sets at end of
  // file.
  if (in.bad()) return std::nullopt;
  return read(bytes);
}

}  // namespace util::plist
