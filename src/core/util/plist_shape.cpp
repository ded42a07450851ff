#include "util/plist_shape.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "util/plist_read.hpp"

namespace util::plist {
namespace {

constexpr std::size_t kHeaderSize = 8;  // "bplist00"
constexpr std::size_t kTrailerSize = 32;

std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Walks the object graph from the top object, remembering each object's
// expanded size so that shared objects are weighed once.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

  bool check() {
    if (bytes_.size() < kHeaderSize + kTrailerSize || !bytes_.starts_with("bplist00")) return false;
    const std::size_t trailer = bytes_.size() - kTrailerSize;
    offset_size_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    ref_size_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    const std::uint64_t count = read_be(bytes_, trailer + 8, 8);
    const std::uint64_t top = read_be(bytes_, trailer + 16, 8);
    const std::uint64_t table = read_be(bytes_, trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    if (count == 0 || count > bytes_.size() || top >= count) return false;
    if (table < kHeaderSize || table > trailer || (trailer - table) / offset_size_ < count) return false;
    table_ = static_cast<std::size_t>(table);
    count_ = static_cast<std::size_t>(count);
    end_of_objects_ = table_;
    weight_.assign(count_, 0);
    state_.assign(count_, State::fresh);
    return weigh(static_cast<std::size_t>(top), 0) <= kMaxValues;
  }

 private:
  enum class State : unsigned char { fresh, open, done };
  static constexpr std::uint64_t kTooMuch = kMaxValues + 1;

  // The expanded value count of one object, or kTooMuch when it is malformed,
  // cyclic, too deep or too large.
  std::uint64_t weigh(std::size_t index, std::size_t depth) {
    if (depth > kMaxDepth) return kTooMuch;
    if (state_[index] == State::done) return weight_[index];
    if (state_[index] == State::open) return kTooMuch;  // a cycle
    state_[index] = State::open;
    const std::uint64_t weight = weigh_object(index, depth);
    state_[index] = State::done;
    weight_[index] = weight;
    return weight;
  }

  // The position of an object's marker, or nothing when out of range.
  std::optional<std::size_t> object_at(std::size_t index) const {
    const std::uint64_t offset = read_be(bytes_, table_ + index * offset_size_, offset_size_);
    if (offset < kHeaderSize || offset >= end_of_objects_) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  // The element count of the object whose marker is at `at - 1`; `at` moves
  // past an extended count (0x?F, then an integer object: 0x1n and 2^n
  // big-endian bytes).
  std::optional<std::uint64_t> element_count(unsigned char marker, std::size_t& at) const {
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    if (at >= end_of_objects_) return std::nullopt;
    const auto int_marker = static_cast<unsigned char>(bytes_[at++]);
    if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) return std::nullopt;
    const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
    if (end_of_objects_ - at < width) return std::nullopt;
    const std::uint64_t count = read_be(bytes_, at, width);
    at += width;
    return count;
  }

  // A string object (ASCII or UTF-16) whose text has no NUL character.
  // libplist cuts such a text short, and aborts when the text is a dictionary
  // key, so a list holding one cannot be read faithfully.
  bool text_ok(std::size_t at) const {
    const auto marker = static_cast<unsigned char>(bytes_[at++]);
    const unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) return false;
    const auto length = element_count(marker, at);
    if (!length || *length > bytes_.size()) return false;
    const std::size_t unit = kind == 0x5 ? 1 : 2;
    const std::size_t size = static_cast<std::size_t>(*length) * unit;
    if (end_of_objects_ - at < size) return false;
    for (std::size_t i = 0; i < size; i += unit) {
      if (bytes_[at + i] == '\0' && (unit == 1 || bytes_[at + i + 1] == '\0')) return false;
    }
    return true;
  }

  bool key_ok(std::size_t index) const {
    const auto start = object_at(index);
    return start && text_ok(*start);
  }

  std::uint64_t weigh_object(std::size_t index, std::size_t depth) {
    const auto start = object_at(index);
    if (!start) return kTooMuch;
    std::size_t at = *start;
    const auto marker = static_cast<unsigned char>(bytes_[at++]);
    const unsigned kind = marker >> 4;
    if (kind == 0x5 || kind == 0x6) return text_ok(*start) ? 1 : kTooMuch;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return 1;  // other scalars: libplist checks them
    const auto count = element_count(marker, at);
    if (!count) return kTooMuch;
    const std::uint64_t items = *count;
    const std::uint64_t refs = kind == 0xD ? items * 2 : items;
    if (items > bytes_.size() || (end_of_objects_ - at) / ref_size_ < refs) return kTooMuch;
    std::uint64_t total = 1;
    for (std::uint64_t i = 0; i < refs; ++i) {
      const std::uint64_t child = read_be(bytes_, at + static_cast<std::size_t>(i) * ref_size_, ref_size_);
      if (child >= count_) return kTooMuch;
      if (kind == 0xD && i < items && !key_ok(static_cast<std::size_t>(child))) return kTooMuch;
      total += weigh(static_cast<std::size_t>(child), depth + 1);
      if (total > kMaxValues) return kTooMuch;
    }
    return total;
  }

  std::string_view bytes_;
  std::size_t offset_size_ = 0;
  std::size_t ref_size_ = 0;
  std::size_t table_ = 0;
  std::size_t count_ = 0;
  std::size_t end_of_objects_ = 0;
  std::vector<std::uint64_t> weight_;
  std::vector<State> state_;
};

std::size_t count_of(std::string_view bytes, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = bytes.find(needle); at != std::string_view::npos; at = bytes.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

bool binary_shape_ok(std::string_view bytes) { return BinaryShape(bytes).check(); }

bool xml_shape_ok(std::string_view bytes) {
  return count_of(bytes, "<array") + count_of(bytes, "<dict") <= kMaxXmlContainers;
}

}  // namespace util::plist
