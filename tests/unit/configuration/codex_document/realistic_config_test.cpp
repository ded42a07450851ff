// A configuration as people keep it: comments, several tables, profiles, MCP
// servers with inline tables, arrays of tables, dotted keys, quoted keys and
// Windows line ends in one place. Merge and restore touch only the tool's lines.
#include <gtest/gtest.h>

#include <string>

#include "configuration/codex_document.hpp"

namespace {

namespace toml = configuration::toml;

constexpr std::string_view kConfig = R"(# ~/.codex/config.toml
#   managed by hand

model = "gpt-5-codex"  # default model
model_provider = "openai"
approval_policy = "on-request"
sandbox_mode    = "workspace-write"
tui.notifications = true
file_opener = 'vscode'

[model_providers.azure]
name = "Azure OpenAI"
base_url = "https://example.openai.azure.com/openai"
env_key = "AZURE_OPENAI_API_KEY"
query_params = { api-version = "2025-04-01-preview" }
wire_api = "responses"

[model_providers.local]   # ollama
name = "Ollama"
base_url = "http://localhost:11434/v1"

[profiles.deep]
model = "o3"
model_reasoning_effort = "high"
approval_policy = "never"

[profiles.fast]
model = "gpt-5-mini"

[mcp_servers.docs]
command = "npx"
args = [
  "-y",
  "@example/docs-mcp",   # pinned below
]
env = { "API_TOKEN" = "redacted", LEVEL = 3 }
startup_timeout_sec = 20.5

[mcp_servers."search engine"]
url = "http://127.0.0.1:8808/mcp"

[[hooks.on_finish]]
program = "notify-send"
args = ["Codex", "done"]

[[hooks.on_finish]]
program = """
/usr/local/bin/log-run"""

[projects."/home/dev/src/app"]
trust_level = "trusted"

[shell_environment_policy]
inherit = "core"
exclude = ["AWS_*", "AZURE_*"]
set.PATH = "/usr/bin"
# end of file
)";

const configuration::Provider kBinding{"https://gateway.test/v1", "plumaset/auto",
                                       "/home/dev/Applications/pg", "https://gateway.test/v1/codex-models"};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RealisticConfig, MergeAndRestoreChangeOnlyTheToolsLines) {
  for (bool crlf : {false, true}) {
    std::string original(kConfig);
    if (crlf) {
      std::string converted;
      for (char c : original) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
      original = converted;
    }
    auto document = configuration::parse(original);
    ASSERT_TRUE(document) << document.error();
    ASSERT_EQ(document->print(), original);
    auto model = configuration::capture(*document, "model");
    auto provider = configuration::capture(*document, "model_provider");
    ASSERT_TRUE(model && provider);

    toml::Document merged = *document;
    ASSERT_TRUE(configuration::merge_codex_configuration(merged, kBinding));
    std::string merged_text = merged.print();

    // The provider block lands after the last existing provider table.
    const std::string block =
        "\n[model_providers.plumaset]\nname = \"Plumaset\"\nbase_url = \"https://gateway.test/v1\"\n"
        "wire_api = \"responses\"\nmodel_catalog_url = \"https://gateway.test/v1/codex-models\"\n\n"
        "[model_providers.plumaset.auth]\ncommand = \"/home/dev/Applications/pg\"\n"
        "args = [\"--credential\", \"codex\"]\n";
    std::string eol = crlf ? "\r\n" : "\n";
    std::string block_here;  // new lines end like the document's own
    for (char c : block) block_here += c == '\n' ? eol : std::string(1, c);
    std::size_t at = merged_text.find(block_here);
    ASSERT_NE(at, std::string::npos) << merged_text;
    EXPECT_EQ(merged_text.substr(at + block_here.size(), eol.size() + 14), eol + "[profiles.deep");
    std::string without_block = merged_text;
    without_block.erase(at, block_here.size());
    std::string expected = replaced(original, "model = \"gpt-5-codex\"", "model = \"plumaset/auto\"");
    expected = replaced(expected, "model_provider = \"openai\"", "model_provider = \"plumaset\"");
    EXPECT_EQ(without_block, expected);

    auto reread = configuration::parse(merged_text);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(configuration::matches_applied(*reread, kBinding));
    EXPECT_EQ(*configuration::codex_credential_referenced(*reread), true);

    ASSERT_TRUE(configuration::restore_item(*reread, "model", *model));
    ASSERT_TRUE(configuration::restore_item(*reread, "model_provider", *provider));
    ASSERT_TRUE(configuration::restore_managed_provider(*reread, kBinding, true));
    std::string restored = reread->print();
    EXPECT_EQ(restored, original);
    EXPECT_EQ(configuration::matches_original(*reread, *model, *provider), true);
  }
}

}  // namespace
