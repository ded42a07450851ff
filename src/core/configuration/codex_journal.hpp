#pragma once
// The journal of the Codex transactions: `.plumaset-desktop.json` beside
// `config.toml`. It exists from the first apply (from the journal write
// before the first change of `config.toml`) until a restore succeeds, and
// always holds the binding the tool believes to be in force (`applied`) and
// the user's original root values.
//
// An apply announces itself before `config.toml` changes and confirms
// afterwards:
//
//   journal{pending: before-digests, requested} → config.toml → journal{applied: requested}
//
// A crash between the two leaves a `pending` that `Journal::applied_binding`
// resolves by looking at the file: it carries the requested binding (the
// write happened), or its fingerprints equal those taken before (it did not),
// or someone else changed it and the tool refuses to go on.
//
// File form: compact JSON, members in this order, the optional ones only when
// present:
//   {"original_model":…|null,"original_provider":…|null,"had_file":…,
//    "had_providers":…,"applied":{Provider},"pending":{PendingBinding},
//    "pending_model":"…"}
//   Provider:       {"base_url":…,"model":…,"helper":…,"catalog_url":…}
//   PendingBinding: {"before":[32 × 0-255],"before_catalog":[…],"requested":{Provider}}
// Reading takes members in any order, ignores unknown ones, takes a missing
// or null optional member as absent, and refuses a member given twice, a
// wrong type, a digest that is not exactly 32 integers 0-255 and any text
// after the object.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/codex_document.hpp"
#include "util/result.hpp"
#include "util/sha256.hpp"

namespace configuration {

inline constexpr std::string_view kJournalFileName = ".plumaset-desktop.json";
inline constexpr std::string_view kJournalUnreadableMessage = "配置记录无法解析";
inline constexpr std::string_view kJournalEncodeFailedMessage = "无法记录配置事务";
inline constexpr std::string_view kBindingDigestFailedMessage = "无法记录 Codex 连接状态";
inline constexpr std::string_view kCatalogDigestFailedMessage = "无法记录 Codex 模型目录状态";
inline constexpr std::string_view kPendingBindingConflictMessage =
    "Codex 的待恢复配置与当前内容冲突，已保留现有文件";
inline constexpr std::string_view kPendingCatalogConflictMessage =
    "Codex 的待恢复模型目录与当前内容冲突，已保留现有文件";
inline constexpr std::string_view kPendingModelConflictMessage =
    "Codex 的待恢复模型与当前内容冲突，已保留现有文件";

using Digest = util::Sha256Digest;

// An apply that has been journaled but whose write of `config.toml` is not
// yet known to have happened.
struct PendingBinding {
  Digest before{};                       // binding digest of the document before the write
  std::optional<Digest> before_catalog;  // its catalogue digest, when `requested` has a catalogue URL
  Provider requested;

  bool operator==(const PendingBinding&) const = default;
};

struct Journal {
  std::optional<std::string> original_model;     // captured root `model` before the first write
  std::optional<std::string> original_provider;  // captured root `model_provider`
  bool had_file = false;                         // `config.toml` existed before the first write
  bool had_providers = false;                    // the root `model_providers` existed then
  Provider applied;                              // the binding in force as far as the tool knows
  std::optional<PendingBinding> pending;         // an unfinished apply
  // A model change whose write is unconfirmed (a binding equal to `applied`
  // with this model). Read, honoured and cleared; never written by this tool.
  std::optional<std::string> pending_model;

  // The binding in force in `document`, or a conflict.
  Result<Provider> applied_binding(const toml::Document& document) const;

  bool operator==(const Journal&) const = default;
};

// The file's text; "无法记录配置事务" when a text is not UTF-8.
Result<std::string> encode_journal(const Journal& journal);
// The strict reading above; "配置记录无法解析" for anything else.
Result<Journal> parse_journal(std::string_view text);

// The journal at `path` (a checked path); none when the file does not exist.
Result<std::optional<Journal>> read_journal(const std::filesystem::path& path);
// Replaces the journal durably.
Outcome write_journal(const std::filesystem::path& path, const Journal& journal);

// The fingerprint of the binding items (root `model` and `model_provider`,
// the entry's `base_url` and `wire_api`, its auth's `command` and `args`),
// each with its decor and representation as written. It changes when anything
// in those items changes, spacing and comments included, and only then.
Result<Digest> binding_digest(const toml::Document& document);
// The fingerprint of the entry's `model_catalog_url` the same way.
Result<Digest> catalog_digest(const toml::Document& document);

// The exact texts that are hashed, for tests.
Result<std::string> binding_digest_input(const toml::Document& document);
Result<std::string> catalog_digest_input(const toml::Document& document);

}  // namespace configuration
