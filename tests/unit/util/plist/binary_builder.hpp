/*
 * Builds binary property-list bytes one object at a time, so tests can craft shared objects,
 * cycles and references a normal writer would never emit. Each adding call encodes one object,
 * appends it, and returns its index; containers store those indexes as 4-byte big-endian
 * references without checking them. build writes "bplist00", the objects in order, a table of
 * 4-byte offsets, and the 32-byte trailer: object count, top object index and table position.
 * reserve followed by set_array lets an array refer to itself or to later objects.
 */
#pragma once
// Hand-built binary property lists for the cases a well-behaved writer never
// produces: shared objects, cycles, references out of range.
#include <cstdint>
#include <string>
#include <vector>

namespace plist_test {

class BinaryBuilder {
 public:
  // Returns the new object's index.
  std::size_t string(const std::string& ascii) {
    std::string object;
    // The low nibble holds a length below 15. For 15 or more it is set to 15 and the length
    // follows as an integer object. "abc" encodes as 0x53 followed by abc; a 20-character string
    // encodes as 0x5F, then 0x13 and 8 length bytes.
    object.push_back(static_cast<char>(0x50 | (ascii.size() < 15 ? ascii.size() : 15)));
    if (ascii.size() >= 15) append_int(object, ascii.size());
    object += ascii;
    return add(object);
  }
  std::size_t utf16(const std::u16string& units) {
    std::string object;
    object.push_back(static_cast<char>(0x60 | (units.size() < 15 ? units.size() : 15)));
    if (units.size() >= 15) append_int(object, units.size());
    // Each UTF-16 code unit is written as two big-endian bytes.
    for (char16_t unit : units) put(object, unit, 2);
    return add(object);
  }
  std::size_t array(const std::vector<std::size_t>& refs) { return add(container(0xA0, refs, {})); }
  // The count nibble comes from keys alone, so the caller must pass as many values as keys.
  std::size_t dict(const std::vector<std::size_t>& keys, const std::vector<std::size_t>& values) {
    return add(container(0xD0, keys, values));
  }
  // Reserves an index whose object is set later (to build cycles).
  std::size_t reserve() { return add(std::string()); }
  void set_array(std::size_t index, const std::vector<std::size_t>& refs) {
    objects_[index] = container(0xA0, refs, {});
  }

  std::string build(std::size_t top) const {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects_) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      out += object;
    }
    // The table starts where the last object ends. With one 4-byte object, that is offset 12.
    const auto table = out.size();
    for (auto offset : offsets) put(out, offset, 4);
    // Six unused trailer bytes come before the two size bytes.
    out.append(6, '\0');
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    put(out, objects_.size(), 8);
    put(out, top, 8);
    put(out, table, 8);
    return out;
  }

 private:
  // Writes value big-endian in width bytes, dropping any higher bytes.
  static void put(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  static void append_int(std::string& out, std::uint64_t value) {
    // The 0x13 marker is an integer object with an 8-byte value.
    out.push_back(static_cast<char>(0x13));
    put(out, value, 8);
  }
  static std::string container(unsigned marker, const std::vector<std::size_t>& first,
                               const std::vector<std::size_t>& second) {
    std::string object;
    const auto count = first.size();
    object.push_back(static_cast<char>(marker | (count < 15 ? count : 15)));
    if (count >= 15) append_int(object, count);
    for (auto ref : first) put(object, ref, 4);
    for (auto ref : second) put(object, ref, 4);
    return object;
  }
  std::size_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }

  std::vector<std::string> objects_;
};

}  // namespace plist_test
