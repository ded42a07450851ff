#include "configuration/claude_profile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using configuration::claude_profile;
using configuration::claude_profile_settings;

namespace {

std::string expected_text(std::string_view base, std::string_view helper_json) {
  return std::string(R"({"inferenceCredentialHelper":)") + std::string(helper_json) +
         R"(,"inferenceCredentialHelperArgs":["--credential","claude"],"inferenceCredentialKind":"helper-script",)"
         R"("inferenceCustomHeaders":{"X-Plumaset-Protocol":"anthropic"},"inferenceGatewayAuthScheme":"bearer",)"
         R"("inferenceGatewayBaseUrl":")" +
         std::string(base) +
         R"(","inferenceModels":[{"labelOverride":"Auto","name":"plumaset/claude-auto"}],)"
         R"("inferenceProvider":"gateway"})";
}

}  // namespace

TEST(ClaudeProfileTest, TextIsSortedCompactJson) {
  struct Case {
    const char* base;
    const char* helper;
    const char* helper_json;
    const char* base_out;
  } cases[] = {
      {"https://gw.example", "/opt/Plumaset/bin/helper", R"("/opt/Plumaset/bin/helper")",
       "https://gw.example"},
      // Trailing slashes, one or several, are dropped; no "/v1" is added.
      {"https://gw.example/", "/h", R"("/h")", "https://gw.example"},
      {"https://gw.example///", "/h", R"("/h")", "https://gw.example"},
      {"", "/h", R"("/h")", ""},
      // Spaces, "/" and non-ASCII stay as they are; '"' and '\' are escaped.
      {"https://gw.example", "/Applications/Plumaset Gateway.app/Contents/MacOS/网关",
       R"("/Applications/Plumaset Gateway.app/Contents/MacOS/网关")", "https://gw.example"},
      {"https://gw.example", "/a\"b\\c", R"("/a\"b\\c")", "https://gw.example"},
      // Control characters are the only other escapes.
      {"https://gw.example", "/a\tb\x01", R"("/a\tb\u0001")", "https://gw.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helper);
    auto text = claude_profile(c.base, c.helper);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, expected_text(c.base_out, c.helper_json));
    // The text parses back to the settings object, which is how a file is
    // recognised as current; and a second call gives the same bytes.
    auto settings = claude_profile_settings(c.base, c.helper);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(nlohmann::json::parse(*text), *settings);
    EXPECT_EQ(*claude_profile(c.base, c.helper), *text);
  }
}

TEST(ClaudeProfileTest, HelperPathThatIsNotUtf8IsRefused) {
  const std::filesystem::path helper(std::string("/opt/\xff\xfe/helper"));
  EXPECT_EQ(claude_profile("https://gw.example", helper).error(), "凭据助手路径无法编码");
  EXPECT_EQ(claude_profile_settings("https://gw.example", helper).error(), "凭据助手路径无法编码");
}
