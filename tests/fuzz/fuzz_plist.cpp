// Feeds arbitrary bytes to the three property-list readers and to the reader
// that picks the form by content. Besides crashes and sanitizer reports it
// checks that every value it gets back is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "util/plist_read.hpp"

namespace {

void check(const util::plist::Value& value, std::size_t depth) {
  using Kind = util::plist::Value::Kind;
  if (depth > util::plist::kMaxDepth) std::abort();
  switch (value.kind()) {
    case Kind::dictionary:
      if (value.keys().size() != value.items().size()) std::abort();
      for (std::size_t i = 0; i < value.keys().size(); ++i) {
        if (value.find(value.keys()[i]) != &value.items()[i]) std::abort();  // keys are unique
      }
      break;
    case Kind::array:
      if (!value.keys().empty()) std::abort();
      break;
    case Kind::string:
    case Kind::other:
      if (!value.items().empty() || !value.keys().empty()) std::abort();
      break;
  }
  for (const auto& item : value.items()) check(item, depth + 1);
}

void check(const std::optional<util::plist::Value>& value) {
  if (value) check(*value, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(util::plist::read_xml(bytes));
  check(util::plist::read_binary(bytes));
  check(util::plist::read_text(bytes));
  check(util::plist::read(bytes));
  return 0;
}
