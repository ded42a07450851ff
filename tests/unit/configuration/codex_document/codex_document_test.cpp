/*
 * Merges a managed model-provider binding into a TOML configuration document, then takes it out
 * again, checking the printed text at each step. merged_text merges into a copy. restored_text
 * does the removal in the same order as the transactions: first the root "model" and
 * "model_provider" keys, restored only where they still hold the binding's values, then the
 * provider entry. The parameterised fixtures check that comments, spacing, quoting and the user's
 * own keys survive the round trip, and they list every document shape that merging refuses.
 * Further tests cover matches_applied, capture and restore of single keys, matches_original, the
 * credential-reference question, parse refusals and set_value.
 */
#include "configuration/codex_document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using configuration::Provider;
namespace toml = configuration::toml;

// kBinding has no catalogue URL and its helper path contains spaces. kCatalogBinding differs in
// both helper and catalogue, so a document merged for one never matches the other.
const Provider kBinding{"https://gateway.test/v1", "plumaset/auto",
                        "/Applications/Plumaset Gateway.app/Contents/MacOS/pg", std::nullopt};
const Provider kCatalogBinding{"https://gateway.test/v1", "plumaset/auto", "/opt/pg/helper",
                               "https://gateway.test/v1/codex-models"};

// On a parse failure the EXPECT records which text failed, and an empty Document is returned so
// the calling test can go on.
toml::Document parsed(std::string_view text) {
  auto document = configuration::parse(text);
  EXPECT_TRUE(document) << text;
  return document ? std::move(*document) : toml::Document();
}

// Merges into a copy and gives the printed result or the refusal.
std::string merged_text(const toml::Document& document, const Provider& binding) {
  // Merging changes the document it is given, so it works on a copy. That lets a caller merge the
  // same parsed document more than once, as the first test does with the empty document.
  toml::Document copy = document;
  auto merged = configuration::merge_codex_configuration(copy, binding);
  return merged ? copy.print() : "refused: " + merged.error();
}

// What the transactions do to take a binding out again: the root values first
// (only where they still carry the binding), then the provider entry.
std::string restored_text(toml::Document document, const Provider& binding,
                          const std::optional<std::string>& model, const std::optional<std::string>& provider,
                          bool had_providers) {
  // string_at gives nullopt when the key is absent or is not a plain value, for example a table.
  const toml::Table& root = document.root();
  auto string_at = [&](std::string_view key) -> std::optional<std::string> {
    const toml::Item* item = root.get(key);
    return item && item->as_value() ? item->as_value()->as_string() : std::nullopt;
  };
  // Comparing the optional with a string is false for nullopt, so a missing key or a key the user
  // has since changed is left alone. "model" is compared with the binding's model, while
  // "model_provider" is compared with the fixed entry name the merge writes.
  if (string_at("model") == binding.model) {
    auto restored = configuration::restore_item(document, "model", model);
    if (!restored) return "refused: " + restored.error();
  }
  if (string_at("model_provider") == "plumaset") {
    auto restored = configuration::restore_item(document, "model_provider", provider);
    if (!restored) return "refused: " + restored.error();
  }
  // had_providers records whether "model_providers" existed before the merge. It decides whether a
  // table left empty by the removal is deleted or kept.
  auto removed = configuration::restore_managed_provider(document, binding, had_providers);
  return removed ? document.print() : "refused: " + removed.error();
}

// parse(nullopt) stands for a missing file. The merged layout is the two root keys, a blank line,
// the provider table, a blank line, and the "auth" subtable. Restoring with nothing captured and
// had_providers false removes everything, leaving empty text.
TEST(CodexDocument, EmptyDocumentMergesIntoTheFixedLayout) {
  auto empty = configuration::parse(std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(merged_text(*empty, kCatalogBinding),
            "model = \"plumaset/auto\"\n"
            "model_provider = \"plumaset\"\n"
            "\n"
            "[model_providers.plumaset]\n"
            "name = \"Plumaset\"\n"
            "base_url = \"https://gateway.test/v1\"\n"
            "wire_api = \"responses\"\n"
            "model_catalog_url = \"https://gateway.test/v1/codex-models\"\n"
            "\n"
            "[model_providers.plumaset.auth]\n"
            "command = \"/opt/pg/helper\"\n"
            "args = [\"--credential\", \"codex\"]\n");
  // Without a catalogue the eighth line is left out.
  std::string without = merged_text(*empty, kBinding);
  // Without a catalogue, the "wire_api" line runs straight into the blank line before the "auth"
  // header, with no empty gap where the URL would be.
  EXPECT_EQ(without.find("model_catalog_url"), std::string::npos);
  EXPECT_NE(without.find("wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"), std::string::npos);

  // The merged output is parsed again, so the checks run against what a file would actually hold
  // rather than against the in-memory result.
  toml::Document document = parsed(merged_text(*empty, kCatalogBinding));
  EXPECT_TRUE(configuration::matches_applied(document, kCatalogBinding));
  EXPECT_EQ(restored_text(document, kCatalogBinding, std::nullopt, std::nullopt, false), "");
}

// `binding` defaults to kBinding, so only fixtures that need the catalogue variant name one.
struct Fixture {
  const char* name;
  const char* before;
  const char* merged;    // the whole merged text, or "refused: <message>"
  const char* restored;  // null: back to `before` exactly
  Provider binding = kBinding;
};

class MergeAndRestore : public testing::TestWithParam<Fixture> {};

// Each fixture merges and compares the whole printed text, and a refusal ends the case there.
// Otherwise it checks the re-parsed result against the binding, captures the original model and
// provider from `before`, removes the binding again and compares the restored text.
TEST_P(MergeAndRestore, KeepsEverythingButTheToolsOwnLines) {
  const Fixture& f = GetParam();
  toml::Document before = parsed(f.before);
  std::string merged = merged_text(before, f.binding);
  EXPECT_EQ(merged, f.merged);
  if (merged.starts_with("refused: ")) return;

  toml::Document after = parsed(merged);
  EXPECT_TRUE(configuration::matches_applied(after, f.binding));
  auto model = configuration::capture(before, "model");
  auto provider = configuration::capture(before, "model_provider");
  ASSERT_TRUE(model && provider);
  // Taken from the unmerged document, because the merge itself always creates "model_providers".
  bool had_providers = before.root().contains("model_providers");
  std::string restored = restored_text(after, f.binding, *model, *provider, had_providers);
  EXPECT_EQ(restored, f.restored ? f.restored : f.before);
  if (!restored.starts_with("refused: ")) {
    // Back at the original unless the user's own keys keep the entry alive.
    toml::Document back = parsed(restored);
    // The returned expected is dereferenced without a check, so this relies on the restored
    // document having a well-formed provider section. A non-null entry means user keys kept the
    // managed entry alive.
    bool entry_left = *configuration::configured_provider(back) != nullptr;
    // The original counts as matched exactly when no managed entry is left over.
    EXPECT_EQ(configuration::matches_original(back, *model, *provider), !entry_left);
  }
}

// Points worth noting in the cases. A literal model string is restored as a basic string, but its
// spacing and comment are kept. An inline "model_providers" gets an inline entry, and the root
// keys are written after it. When a provider table already exists, the root keys go at the top
// without a blank line. The user's own name and catalogue URL are never overwritten. A false
// "requires_openai_auth" keeps the entry alive after removal, with "name" written back. A missing
// final newline comes back as a newline.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MergeAndRestore,
    testing::Values(
        Fixture{"comment_and_spacing_on_model",
                "model   =   \"gpt-5\"   # my favourite\nmodel_provider = \"openai\"\n",
                "model   =   \"plumaset/auto\"   # my favourite\nmodel_provider = \"plumaset\"\n\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
                "wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                nullptr},
        Fixture{"literal_model_comes_back_as_basic_string", "model = 'gpt-5' # pinned\n",
                "model = \"plumaset/auto\" # pinned\nmodel_provider = \"plumaset\"\n\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
                "wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                "model = \"gpt-5\" # pinned\n"},
        Fixture{"integer_model_refused", "model = 5\n", "refused: Codex 配置项 model 必须是字符串", nullptr},
        Fixture{"table_model_provider_refused", "[model_provider]\nx = 1\n",
                "refused: Codex 配置项 model_provider 必须是字符串", nullptr},
        Fixture{"inline_model_providers_gets_inline_entry",
                "model_providers = { openai = { name = \"OpenAI\" } }\n",
                "model_providers = { openai = { name = \"OpenAI\" }, plumaset = { name = \"Plumaset\", "
                "base_url = \"https://gateway.test/v1\", wire_api = \"responses\", auth = { command = "
                "\"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\", args = [\"--credential\", "
                "\"codex\"] } } }\n"
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n",
                nullptr},
        Fixture{"string_model_providers_refused", "model_providers = \"none\"\n",
                "refused: Codex model_providers 格式不受支持", nullptr},
        Fixture{"array_of_tables_model_providers_refused", "[[model_providers]]\nname = \"x\"\n",
                "refused: Codex model_providers 格式不受支持", nullptr},
        Fixture{"plumaset_not_a_table_refused", "[model_providers]\nplumaset = \"x\"\n",
                "refused: Codex 配置项 plumaset 必须是 TOML 表", nullptr},
        Fixture{"auth_not_a_table_refused", "[model_providers.plumaset]\nauth = \"x\"\n",
                "refused: Codex 配置项 auth 必须是 TOML 表", nullptr},
        Fixture{"requires_openai_auth_false_accepted",
                "[model_providers.plumaset]\nrequires_openai_auth = false\n",
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n"
                "[model_providers.plumaset]\nrequires_openai_auth = false\nname = \"Plumaset\"\n"
                "base_url = \"https://gateway.test/v1\"\nwire_api = "
                "\"responses\"\n\n[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                "[model_providers.plumaset]\nrequires_openai_auth = false\nname = \"Plumaset\"\n"},
        Fixture{"requires_openai_auth_true_refused",
                "[model_providers.plumaset]\nrequires_openai_auth = true\n",
                "refused: Codex 的 Plumaset provider 已有不兼容的认证设置，当前内容已保留", nullptr},
        Fixture{"requires_openai_auth_string_refused",
                "[model_providers.plumaset]\nrequires_openai_auth = \"no\"\n",
                "refused: Codex 的 Plumaset provider 已有不兼容的认证设置，当前内容已保留", nullptr},
        Fixture{"env_key_refused", "[model_providers.plumaset]\nenv_key = \"\"\n",
                "refused: Codex 的 Plumaset provider 已有不兼容的认证设置，当前内容已保留", nullptr},
        Fixture{"bearer_token_refused", "[model_providers.plumaset]\nexperimental_bearer_token = 1\n",
                "refused: Codex 的 Plumaset provider 已有不兼容的认证设置，当前内容已保留", nullptr},
        Fixture{"non_string_base_url_refused", "[model_providers.plumaset]\nbase_url = 1\n",
                "refused: Codex 配置项 base_url 必须是字符串", nullptr},
        Fixture{"non_string_command_refused", "[model_providers.plumaset.auth]\ncommand = [\"x\"]\n",
                "refused: Codex 配置项 command 必须是字符串", nullptr},
        Fixture{"non_string_args_refused", "[model_providers.plumaset.auth]\nargs = [\"--credential\", 1]\n",
                "refused: Codex auth.args 必须是字符串数组", nullptr},
        Fixture{
            "users_own_name_kept", "[model_providers.plumaset]\nname = \"Gateway (work)\"\n",
            "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n"
            "[model_providers.plumaset]\nname = \"Gateway (work)\"\nbase_url = \"https://gateway.test/v1\"\n"
            "wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"
            "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
            "args = [\"--credential\", \"codex\"]\n",
            nullptr},
        Fixture{"users_catalog_url_left_alone",
                "[model_providers.plumaset]\nname = \"Plumaset\"\nmodel_catalog_url = "
                "\"https://mine.test/models\"\n",
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nmodel_catalog_url = "
                "\"https://mine.test/models\"\n"
                "base_url = \"https://gateway.test/v1\"\nwire_api = \"responses\"\n\n"
                "[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                nullptr},
        Fixture{"existing_empty_model_providers_stays", "[model_providers]\n",
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n[model_providers]\n\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
                "wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                nullptr},
        Fixture{"catalog_url_written_and_taken_out", "model = \"gpt-5\"\n",
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
                "wire_api = \"responses\"\nmodel_catalog_url = \"https://gateway.test/v1/codex-models\"\n\n"
                "[model_providers.plumaset.auth]\ncommand = \"/opt/pg/helper\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                nullptr, kCatalogBinding},
        Fixture{"no_final_newline", "model = \"gpt-5\"",
                "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n\n"
                "[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
                "wire_api = \"responses\"\n\n[model_providers.plumaset.auth]\n"
                "command = \"/Applications/Plumaset Gateway.app/Contents/MacOS/pg\"\n"
                "args = [\"--credential\", \"codex\"]\n",
                "model = \"gpt-5\"\n"}),
    [](const testing::TestParamInfo<Fixture>& param) { return std::string(param.param.name); });

// A key the user added to "auth" makes removal refuse, and the document prints exactly as before,
// so nothing is half-removed.
TEST(CodexDocument, RemovalRefusesAnAuthTheUserChanged) {
  toml::Document document = parsed(merged_text(parsed(""), kBinding));
  // The chain dereferences each lookup unchecked, relying on the merge having created both the
  // entry and its "auth" table.
  toml::Table& auth = *document.root()
                           .get_mut("model_providers")
                           ->as_table_like()
                           ->get_mut("plumaset")
                           ->as_table_like()
                           ->get_mut("auth")
                           ->as_table_like();
  auth.insert("env", toml::Value::string("x"));
  std::string before = document.print();
  auto removed = configuration::restore_managed_provider(document, kBinding, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Codex 的凭据助手设置已被修改，当前内容已保留");
  EXPECT_EQ(document.print(), before);

  // Another helper path, or other arguments, are refused the same way.
  for (const char* text :
       {"[model_providers.plumaset.auth]\ncommand = \"/other\"\nargs = [\"--credential\", \"codex\"]\n",
        "[model_providers.plumaset.auth]\ncommand = \"/opt/pg/helper\"\nargs = [\"--credential\", "
        "\"claude\"]\n",
        "[model_providers.plumaset]\nauth = 1\n"}) {
    // These texts are checked against kCatalogBinding, whose helper is "/opt/pg/helper". The first
    // therefore differs in command, the second only in its arguments, and the third has a
    // non-table "auth"; all get the same refusal.
    toml::Document changed = parsed(text);
    auto result = configuration::restore_managed_provider(changed, kCatalogBinding, false);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "Codex 的凭据助手设置已被修改，当前内容已保留");
  }
}

// With had_providers false, removal deletes "model_providers" entirely. With true, it leaves the
// table present but empty.
TEST(CodexDocument, ModelProvidersGoesOnlyWhenTheToolMadeIt) {
  toml::Document merged = parsed(merged_text(parsed(""), kBinding));
  toml::Document kept = merged;
  ASSERT_TRUE(configuration::restore_managed_provider(merged, kBinding, false));
  EXPECT_FALSE(merged.root().contains("model_providers"));
  ASSERT_TRUE(configuration::restore_managed_provider(kept, kBinding, true));
  ASSERT_TRUE(kept.root().contains("model_providers"));
  EXPECT_TRUE(kept.root().get("model_providers")->as_table_like()->empty());

  // An entry the user added keys to stays, with a name.
  toml::Document extended = parsed(merged_text(parsed(""), kBinding));
  // After a user key is added and "name" is deleted, removal takes out the managed keys and "auth"
  // but keeps the entry. It writes "name" back after the user's key, which is why "name" follows
  // "request_max_retries" in the expected text.
  toml::Table& entry =
      *extended.root().get_mut("model_providers")->as_table_like()->get_mut("plumaset")->as_table_like();
  entry.insert("request_max_retries", toml::Value::integer(4));
  entry.remove("name");
  ASSERT_TRUE(configuration::restore_managed_provider(extended, kBinding, false));
  EXPECT_EQ(extended.print(),
            "model = \"plumaset/auto\"\nmodel_provider = \"plumaset\"\n\n"
            "[model_providers.plumaset]\nrequest_max_retries = 4\nname = \"Plumaset\"\n");
}

// matches_applied compares values, not text. A trailing comment or literal quoting still matches,
// while a different URL or a missing "base_url" does not. A binding that differs in model, helper
// or catalogue does not match either, and a non-table "model_providers" gives false.
TEST(CodexDocument, CarriesTheBindingDespiteDecorButNotOtherContents) {
  const std::string merged = merged_text(parsed(""), kBinding);
  const std::string line = "base_url = \"https://gateway.test/v1\"\n";
  ASSERT_NE(merged.find(line), std::string::npos);
  auto with_line = [&](const std::string& replacement) {
    std::string text = merged;
    text.replace(text.find(line), line.size(), replacement);
    return parsed(text);
  };
  EXPECT_TRUE(configuration::matches_applied(with_line("base_url = \"https://gateway.test/v1\" # edited\n"),
                                             kBinding));
  EXPECT_TRUE(configuration::matches_applied(with_line("base_url='https://gateway.test/v1'\n"), kBinding));
  EXPECT_FALSE(configuration::matches_applied(with_line("base_url = \"https://other.test/v1\"\n"), kBinding));
  EXPECT_FALSE(configuration::matches_applied(with_line(""), kBinding));

  toml::Document document = parsed(merged);
  EXPECT_FALSE(
      configuration::matches_applied(document, Provider{kBinding.base_url, "other", kBinding.helper, {}}));
  EXPECT_FALSE(
      configuration::matches_applied(document, Provider{kBinding.base_url, kBinding.model, "/x", {}}));
  EXPECT_FALSE(configuration::matches_applied(document, kCatalogBinding));
  EXPECT_FALSE(configuration::matches_applied(parsed("model_providers = 1\n"), kBinding));
}

// capture keeps the raw text after "=", including the leading space, the trailing comment and
// escapes left unprocessed. A missing key succeeds with nullopt, and a non-string value is
// refused.
TEST(CodexDocument, CaptureKeepsTheTextAndRestoresTheContents) {
  toml::Document document = parsed("model = 'o3'   # old\nmodel_provider = \"a\\u0062\"\n");
  EXPECT_EQ(*configuration::capture(document, "model"), std::optional<std::string>(" 'o3'   # old"));
  EXPECT_EQ(*configuration::capture(document, "model_provider"), std::optional<std::string>(" \"a\\u0062\""));
  EXPECT_EQ(*configuration::capture(parsed(""), "model"), std::nullopt);
  auto refused = configuration::capture(parsed("model = 1\n"), "model");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Codex 模型或 provider 字段格式不受支持");

  // captured_item parses the kept text back, so the literal ' o3 ' text yields the plain string
  // "o3".
  auto item = configuration::captured_item("model", " 'o3'   # old");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->as_string(), "o3");

  struct Bad {
    const char* text;
    const char* message;
  };
  // Text that does not parse gets the TOML message. A non-string value, or anything after the
  // value such as another key or a table header, gets the record-format message. restore_item
  // reports the same error for the same text.
  for (const Bad& bad :
       {Bad{" \"x", "Codex 配置 TOML 无法解析"}, Bad{" 1", "配置记录格式无效"},
        Bad{" \"x\"\nother = 1", "配置记录格式无效"}, Bad{" \"x\"\n[t]", "配置记录格式无效"}}) {
    auto result = configuration::captured_item("model", bad.text);
    ASSERT_FALSE(result) << bad.text;
    EXPECT_EQ(result.error(), bad.message);
    toml::Document target = parsed("model = \"y\"\n");
    auto restored = configuration::restore_item(target, "model", std::string(bad.text));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), bad.message);
  }

  // No captured text removes the key, whatever it holds.
  toml::Document table_model = parsed("a = 1\n[model]\nx = 1\n");
  // Nothing captured means the key was absent originally, so it is removed even when it is now a
  // table, and its contents go with it.
  ASSERT_TRUE(configuration::restore_item(table_model, "model", std::nullopt));
  EXPECT_EQ(table_model.print(), "a = 1\n");
}

// matches_original compares values. A literal or commented "gpt-5" matches, but a different value,
// a missing key, a "model_provider" where none was captured, or a leftover managed entry does not.
// An empty document matches two nullopt captures. A captured text that is not a string, and a
// "model_providers" of the wrong shape, are errors rather than false.
TEST(CodexDocument, MatchesOriginal) {
  const std::optional<std::string> model = " \"gpt-5\"";
  EXPECT_EQ(configuration::matches_original(parsed("model = 'gpt-5' # x\n"), model, std::nullopt), true);
  EXPECT_EQ(configuration::matches_original(parsed("model = \"gpt-4\"\n"), model, std::nullopt), false);
  EXPECT_EQ(configuration::matches_original(parsed(""), model, std::nullopt), false);
  EXPECT_EQ(configuration::matches_original(parsed("model = \"gpt-5\"\nmodel_provider = \"x\"\n"), model,
                                            std::nullopt),
            false);
  EXPECT_EQ(configuration::matches_original(parsed("model = \"gpt-5\"\n[model_providers.plumaset]\n"), model,
                                            std::nullopt),
            false);
  EXPECT_EQ(configuration::matches_original(parsed(""), std::nullopt, std::nullopt), true);
  auto broken = configuration::matches_original(parsed(""), std::string(" 5"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "配置记录格式无效");
  auto unsupported =
      configuration::matches_original(parsed("model_providers = []\n"), std::nullopt, std::nullopt);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Codex model_providers 格式不受支持");
}

// The credential counts as referenced exactly when the managed entry has an "auth" key, of any
// type, so "= 1" counts. An entry without "auth", or only other providers, gives false. A wrongly
// shaped "model_providers" or managed entry is an error.
TEST(CodexDocument, ConfiguredProviderAndCredentialReference) {
  struct Case {
    const char* text;
    std::optional<bool> referenced;  // none: the error below
    const char* error;
  };
  for (const Case& c :
       {Case{"", false, ""}, Case{"[model_providers.openai]\nname = \"x\"\n", false, ""},
        Case{"[model_providers.plumaset]\nname = \"x\"\n", false, ""},
        Case{"[model_providers.plumaset.auth]\n", true, ""},
        Case{"model_providers.plumaset.auth = 1\n", true, ""},
        Case{"model_providers = 3\n", std::nullopt, "Codex model_providers 格式不受支持"},
        Case{"model_providers.plumaset = 3\n", std::nullopt, "现有 Plumaset provider 格式不受支持"}}) {
    auto referenced = configuration::codex_credential_referenced(parsed(c.text));
    if (c.referenced) {
      ASSERT_TRUE(referenced) << c.text;
      EXPECT_EQ(*referenced, *c.referenced) << c.text;
    } else {
      ASSERT_FALSE(referenced) << c.text;
      EXPECT_EQ(referenced.error(), c.error);
    }
  }
}

// Duplicate keys or tables, a bad escape, an impossible date, invalid UTF-8, a control character
// in a comment, or a missing key all collapse into the one parse message. A missing file (nullopt)
// gives an empty root that prints as "".
TEST(CodexDocument, ParseRefusesInvalidTomlWithOneMessage) {
  for (const char* text : {"a = 1\na = 2\n", "[a]\n[a]\n", "s = \"\\q\"\n", "d = 2023-02-29\n",
                           "x = \"\xff\"\n", "c = 1 # \x01\n", "= 1\n"}) {
    auto document = configuration::parse(std::string_view(text));
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(document.error(), "Codex 配置 TOML 无法解析");
  }
  auto empty = configuration::parse(std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->root().empty());
  EXPECT_EQ(empty->print(), "");
}

// Replacing a value keeps its spacing and comment but reprints the quoting. Replacing a table puts
// a plain "key = value" in its place and drops the table's contents. A new key is appended at the
// end.
TEST(CodexDocument, SetValueKeepsDecorAndReplacesTablesPlainly) {
  toml::Document document = parsed("a =   'x'  # note\n[b]\nc = 1\n");
  configuration::set_value(document.root(), "a", toml::Value::string("y"));
  configuration::set_value(document.root(), "b", toml::Value::string("z"));
  configuration::set_value(document.root(), "d", toml::Value::boolean(true));
  EXPECT_EQ(document.print(), "a =   \"y\"  # note\nb = \"z\"\nd = true\n");
}

}  // namespace
