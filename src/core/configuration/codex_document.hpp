#pragma once
// The rules of the Codex configuration document (`config.toml`).
//
// The tool binds Codex to the gateway with a provider entry `plumaset` in
// `model_providers`, whose `auth` runs this program as credential helper, and
// points the root `model` and `model_provider` at it. The user's file is
// edited as a lossless TOML document: only the managed keys are added or
// changed, everything else prints back as it was, a shape the tool does not
// understand is refused rather than rewritten, and the tool can later take out
// exactly what it put in.
//
// The life of a binding, as the Codex transactions use these functions:
//
//   parse → capture original root values → merge into a copy → print
//   ... later: parse → matches_applied? → restore_item (model, model_provider)
//           → restore_managed_provider → print
//
// Everything here works on an in-memory document; reading and writing the
// file, its lock and the journal belong to the transactions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/toml/document.hpp"
#include "util/result.hpp"

namespace configuration {

// A binding: what the tool writes into `config.toml`.
struct Provider {
  std::string base_url;                    // the gateway base URL followed by "/v1"
  std::string model;                       // the root `model`
  std::string helper;                      // the credential-helper executable (`auth.command`)
  std::optional<std::string> catalog_url;  // `model_catalog_url`, when the tool sets one
  bool operator==(const Provider&) const = default;
};

// No text (the file does not exist) is the empty document.
Result<toml::Document> parse(std::optional<std::string_view> text);

// The table-like entry `model_providers.plumaset`, or null when there is none.
Result<const toml::Table*> configured_provider(const toml::Document& document);
Result<toml::Table*> configured_provider(toml::Document& document);

// The table-like child under `key`, inserted first as an empty standard table
// (an inline table inside an inline parent) when the key is absent.
Result<toml::Table*> table_entry(toml::Table& parent, std::string_view key);

// Sets `key`: a replaced value lends its decor to the new one; a replaced table
// or array of tables gives way to the value in the default form.
void set_value(toml::Table& table, std::string_view key, toml::Value value);

// `command`, when present, must be a string.
Outcome require_strings(const toml::Table& auth);

// No `env_key`, no `experimental_bearer_token`, and `requires_openai_auth` absent or false.
bool supports_helper_auth(const toml::Table& entry);

// `command` is the helper path and `args` exactly ["--credential", "codex"].
bool matches_helper(const toml::Table& auth, std::string_view helper);

// Writes the binding into the document; on a refusal the document may be partly
// changed, so callers merge into a copy.
Outcome merge_codex_configuration(toml::Document& document, const Provider& binding);

// The document carries exactly this binding.
bool matches_applied(const toml::Document& document, const Provider& binding);

// The root `model` and `model_provider` are back at the captured values and there is
// no provider entry.
Result<bool> matches_original(const toml::Document& document, const std::optional<std::string>& model,
                              const std::optional<std::string>& provider);

// The text of a root string value (its decor included), for the journal; none when absent.
Result<std::optional<std::string>> capture(const toml::Document& document, std::string_view key);

// The string value that a captured text stands for.
Result<toml::Value> captured_item(std::string_view key, std::string_view text);

// Puts a root value back: removed without a captured text, else the captured
// contents as a basic string in the current value's decor.
Outcome restore_item(toml::Document& document, std::string_view key, const std::optional<std::string>& text);

// Takes the tool's provider entry out again, leaving whatever the user added.
Outcome restore_managed_provider(toml::Document& document, const Provider& binding, bool had_providers);

// Whether the Codex configuration in `codex_dir` still runs the credential helper.
Result<bool> codex_credential_referenced(const std::filesystem::path& codex_dir);
// The same question for a parsed document.
Result<bool> codex_credential_referenced(const toml::Document& document);

}  // namespace configuration
