#pragma once
// Strict JSON reading: the one way this tool reads a JSON record, whether it comes from the
// gateway, from a download grant or from one of its own files (journal, lifecycle records).
//
// nlohmann-json on its own is too forgiving for records: a member given twice silently keeps the
// last value, a byte-order mark is skipped, and its conversions (`get<std::string>()` on a number)
// throw instead of refusing. This layer reads on nlohmann's SAX interface and refuses, for the
// whole text:
//   * anything but exactly one JSON value (whitespace may follow it; any other text is refused);
//   * a member name given twice in one object, at any depth;
//   * nesting of arrays and objects deeper than `Limits::max_depth`;
//   * a leading byte-order mark, a raw NUL byte anywhere, invalid UTF-8, comments, and numbers
//     too large for a double.
// What it accepts is an ordinary `nlohmann::json` value (objects sorted by member name, as the
// library keeps them), so writers and readers share one value type.
//
// Typed access without conversions goes through `ObjectView`: each accessor asks for one member of
// one exact JSON type; unknown members are simply never asked for, so they are ignored.
//
//   auto value = TRY(util::strict_json::parse(text));
//   auto record = TRY(util::strict_json::ObjectView::of(value));
//   std::string state = TRY(record.string("state"));                  // required, a string
//   std::optional<std::string> model = TRY(record.optional_string("model"));  // missing or null: none
//   for (const nlohmann::json& item : TRY(record.array("data"))) { ... }
//
// Error texts are short English diagnostics meant for tests and debugging; every caller maps a
// failure to its own ready-to-show message and never shows these.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util::strict_json {

struct Limits {
  // Arrays and objects nested deeper than this refuse the text (a guard for the stack and for
  // the time spent on a hostile reply).
  std::size_t max_depth = 128;
};

// Reads exactly one JSON value from `text` under the rules above.
Result<nlohmann::json> parse(std::string_view text, Limits limits = {});

// Read-only typed view of one JSON object. It refers to the value it was made from, which must
// outlive the view.
class ObjectView {
 public:
  // Fails unless `value` is an object.
  static Result<ObjectView> of(const nlohmann::json& value);

  // The member, or nullptr when it is missing.
  const nlohmann::json* find(std::string_view name) const;

  // Required members of one exact type. Integers must be JSON integers (no fraction or exponent)
  // that fit the asked type.
  Result<std::string> string(std::string_view name) const;
  Result<bool> boolean(std::string_view name) const;
  Result<std::int64_t> int64(std::string_view name) const;
  Result<std::uint64_t> uint64(std::string_view name) const;
  Result<std::span<const nlohmann::json>> array(std::string_view name) const;
  Result<ObjectView> object(std::string_view name) const;

  // A member that may be missing or null (both give none); any other type than the asked one fails.
  Result<std::optional<std::string>> optional_string(std::string_view name) const;

  const nlohmann::json& value() const { return *value_; }

 private:
  explicit ObjectView(const nlohmann::json& value) : value_(&value) {}
  Result<const nlohmann::json*> require(std::string_view name) const;

  const nlohmann::json* value_;
};

}  // namespace util::strict_json
