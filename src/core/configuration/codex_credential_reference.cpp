// Whether the Codex configuration on disk still runs the credential helper:
// a saved key may only be deleted when it does not. Reads through the managed
// file primitives (checked path, UTF-8 read) and takes no lock of its own.
#include "configuration/codex_document.hpp"

#include "configuration/checked_path.hpp"
#include "configuration/durable_file.hpp"

namespace configuration {

Result<bool> codex_credential_referenced(const std::filesystem::path& codex_dir) {
  std::filesystem::path path = TRY(checked_path(codex_dir, "config.toml"));
  std::optional<std::string> text = TRY(read(path));
  toml::Document document = TRY(parse(text ? std::optional<std::string_view>(*text) : std::nullopt));
  return codex_credential_referenced(document);
}

}  // namespace configuration
