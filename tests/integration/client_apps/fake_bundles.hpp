#pragma once
// Application bundles for tests: a folder <name>.app with Contents/Info.plist
// written in one of the three property-list forms.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.hpp"

namespace client_apps_test {

enum class Form { xml, binary, text };

// A dictionary entry: a text, or an integer (a value that is no text).
struct Entry {
  std::string key;
  std::variant<std::string, std::int64_t> value;
};

inline std::string info_plist(Form form, const std::vector<Entry>& entries) {
  if (form == Form::text) {
    std::string out = "// written by hand\n{\n";
    for (const auto& [key, value] : entries) {
      out += "  \"" + key + "\" = ";
      out += std::holds_alternative<std::string>(value)
                 ? "\"" + std::get<std::string>(value) + "\""
                 : std::string("<0102>");  // no numbers in this form: data
      out += ";\n";
    }
    return out + "}\n";
  }
  plist_t root = plist_new_dict();
  for (const auto& [key, value] : entries) {
    plist_dict_set_item(root, key.c_str(),
                        std::holds_alternative<std::string>(value)
                            ? plist_new_string(std::get<std::string>(value).c_str())
                            : plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(value))));
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (form == Form::xml) {
    plist_to_xml(root, &bytes, &length);
  } else {
    plist_to_bin(root, &bytes, &length);
  }
  std::string out(bytes, length);
  std::free(bytes);
  plist_free(root);
  return out;
}

// Writes folder/<name>/Contents/Info.plist with the given bytes; gives the bundle path.
inline std::filesystem::path write_bundle(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& info) {
  const auto bundle = folder / name;
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  support::write_file(bundle / "Contents" / "Info.plist", info);
  return bundle;
}

inline std::filesystem::path write_bundle(const std::filesystem::path& folder, const std::string& name,
                                          Form form, const std::string& identifier,
                                          const std::string& version = "1.0.0") {
  return write_bundle(folder, name,
                      info_plist(form, {{"CFBundleIdentifier", identifier},
                                        {"CFBundleShortVersionString", version},
                                        {"CFBundleName", name}}));
}

}  // namespace client_apps_test
