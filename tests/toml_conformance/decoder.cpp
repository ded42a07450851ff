// toml-test-decoder: reads TOML on standard input and writes the conformance
// suite's tagged JSON on standard output, or exits with status 1 when the
// document is refused. With `--print` it writes the parsed document printed
// back instead, which must equal the input byte for byte.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "configuration/toml/document.hpp"
#include "configuration/toml/scalars.hpp"

namespace toml = configuration::toml;
using nlohmann::json;

namespace {

json tagged(const char* type, std::string value) { return json{{"type", type}, {"value", std::move(value)}}; }

std::string datetime_text(const toml::Datetime& dt) {
  using Kind = toml::Datetime::Kind;
  char buffer[64];
  std::string out;
  if (dt.kind != Kind::local_time) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
    out += buffer;
    if (dt.kind == Kind::local_date) return out;
    out += 'T';
  }
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
  out += buffer;
  if (!dt.fraction.empty()) out.append(".").append(dt.fraction);
  if (dt.kind == Kind::offset_datetime) {
    if (dt.offset_z) {
      out += 'Z';
    } else {
      int minutes = dt.offset_minutes < 0 ? -dt.offset_minutes : dt.offset_minutes;
      std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", dt.offset_minutes < 0 ? '-' : '+', minutes / 60,
                    minutes % 60);
      out += buffer;
    }
  }
  return out;
}

json value_json(const toml::Value& value);

json table_json(const toml::Table& table) {
  json out = json::object();
  for (const auto& boxed : table.entries()) {
    const toml::Entry& entry = *boxed;
    if (const toml::Value* value = entry.item.as_value()) {
      out[entry.key] = value_json(*value);
    } else if (const toml::Table* child = entry.item.as_table()) {
      out[entry.key] = table_json(*child);
    } else if (const toml::ArrayOfTables* tables = entry.item.as_array_of_tables()) {
      json array = json::array();
      for (std::size_t i = 0; i < tables->size(); ++i) array.push_back(table_json((*tables)[i]));
      out[entry.key] = std::move(array);
    }
  }
  return out;
}

json value_json(const toml::Value& value) {
  using Type = toml::Value::Type;
  switch (value.type()) {
    case Type::string:
      return tagged("string", *value.as_string());
    case Type::integer:
      return tagged("integer", std::to_string(*value.as_integer()));
    case Type::floating:
      return tagged("float", toml::detail::format_float(*value.as_float()));
    case Type::boolean:
      return tagged("bool", *value.as_bool() ? "true" : "false");
    case Type::datetime: {
      toml::Datetime dt = *value.as_datetime();
      static constexpr const char* names[] = {"datetime", "datetime-local", "date-local", "time-local"};
      return tagged(names[static_cast<int>(dt.kind)], datetime_text(dt));
    }
    case Type::array: {
      json array = json::array();
      for (const toml::Value& item : *value.as_array()) array.push_back(value_json(item));
      return array;
    }
    case Type::inline_table:
      return table_json(*value.as_inline_table());
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  bool print = argc == 2 && std::string(argv[1]) == "--print";
  if (argc > 2 || (argc == 2 && !print)) {
    std::cerr << "usage: toml-test-decoder [--print] < file.toml\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto document = toml::Document::parse(input);
  if (!document) {
    std::cerr << "line " << document.error().line << ", column " << document.error().column << ": "
              << document.error().reason << "\n";
    return 1;
  }
  if (print) {
    std::string text = document->print();
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    std::cout << table_json(document->root()).dump() << "\n";
  }
  return 0;
}
