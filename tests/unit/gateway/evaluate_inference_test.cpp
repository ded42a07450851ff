/*
 * Table-driven checks of gateway::evaluate_inference, plus direct checks of has_text and
 * has_codex_auto_catalog. evaluate_inference takes the claude flag, an HTTP status and a reply
 * body, and returns either success or one error message. Every Case row passes through the single
 * parameterised test GivesTheVerdict, which compares the error text exactly, so a changed message
 * string must also be changed here. The rows fix the order of verdicts. A status other than 200
 * gives the status message before the body is read. A body that does not parse as exactly one JSON
 * value gives kInvalid. A parsed body without usable text gives kIncomplete.
 */
#include <gtest/gtest.h>

#include "gateway/evaluate.hpp"

namespace {

// kIncomplete is expected for any body that parses but lacks a finished reply with non-blank text
// of the right kind. kInvalid is for bodies that do not parse at all, which by these rows includes
// duplicate members, trailing text and an empty body.
const std::string kIncomplete = "Gateway 未返回完整的模型文本，请检查模型与余额";
const std::string kInvalid = "Gateway 推理响应无效";

// The status and output are spliced in as raw JSON text, so output must already be valid JSON and
// status must need no escaping. For example, codex("completed", "[]") gives
// {"id":"r1","object":"response","status":"completed","output":[]}.
std::string codex(const std::string& status, const std::string& output) {
  return R"({"id":"r1","object":"response","status":")" + status + R"(","output":)" + output + "}";
}
// A reasoning item comes before the message. The passing row therefore shows that items without
// text are skipped rather than ending the search.
const std::string kCodexOutput =
    R"([{"type":"reasoning","summary":[]},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"OK"}]}])";

// The claude flag picks which reply shape is judged. error holds the exact expected message, or is
// empty when the call must succeed.
struct Case {
  const char* name;
  bool claude;
  std::uint16_t status;
  std::string body;
  std::optional<std::string> error;  // none: success
};

class InferenceTable : public testing::TestWithParam<Case> {};

TEST_P(InferenceTable, GivesTheVerdict) {
  const Case& c = GetParam();
  auto result = gateway::evaluate_inference(c.claude, c.status, c.body);
  if (c.error) {
    // ASSERT stops the test here, so error() is never read from a value that holds a success.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
  } else {
    // If the call fails when it should succeed, its message is streamed into the failure log.
    EXPECT_TRUE(result.has_value()) << result.error();
  }
}

// With claude false, a reply passes only when object is "response", status is the string
// "completed", and output is a list holding a message item whose content has a non-blank
// output_text. White space counts as blank even when it is Unicode white space such as U+3000,
// U+00A0 or U+2028. One empty message does not end the search: in second_item_completes the next
// item's " x " passes. A top-level list parses, so it gives kIncomplete, not kInvalid.
INSTANTIATE_TEST_SUITE_P(
    Codex, InferenceTable,
    testing::Values(
        Case{"completed", false, 200, codex("completed", kCodexOutput), std::nullopt},
        Case{"status_500", false, 500, codex("completed", kCodexOutput), "Gateway 推理测试返回 HTTP 500"},
        Case{"status_302", false, 302, "", "Gateway 推理测试返回 HTTP 302"},
        Case{"incomplete", false, 200, codex("incomplete", kCodexOutput), kIncomplete},
        Case{"in_progress", false, 200, codex("in_progress", kCodexOutput), kIncomplete},
        Case{"wrong_object", false, 200,
             R"({"object":"chat.completion","status":"completed","output":)" + kCodexOutput + "}",
             kIncomplete},
        Case{
            "text_of_spaces", false, 200,
            codex("completed", R"([{"type":"message","content":[{"type":"output_text","text":"  \t\n "}]}])"),
            kIncomplete},
        Case{"text_of_ideographic_spaces", false, 200,
             codex("completed",
                   R"([{"type":"message","content":[{"type":"output_text","text":"\u3000\u00a0\u2028"}]}])"),
             kIncomplete},
        Case{"empty_text", false, 200,
             codex("completed", R"([{"type":"message","content":[{"type":"output_text","text":""}]}])"),
             kIncomplete},
        Case{"text_kind_wrong", false, 200,
             codex("completed", R"([{"type":"message","content":[{"type":"text","text":"OK"}]}])"),
             kIncomplete},
        Case{"item_not_message", false, 200,
             codex("completed", R"([{"type":"reasoning","content":[{"type":"output_text","text":"OK"}]}])"),
             kIncomplete},
        Case{"output_not_list", false, 200, codex("completed", R"({"type":"message"})"), kIncomplete},
        Case{"output_missing", false, 200, R"({"object":"response","status":"completed"})", kIncomplete},
        Case{"output_items_not_objects", false, 200, codex("completed", R"(["message",1,null])"),
             kIncomplete},
        Case{"status_not_string", false, 200,
             R"({"object":"response","status":true,"output":)" + kCodexOutput + "}", kIncomplete},
        Case{
            "second_item_completes", false, 200,
            codex(
                "completed",
                R"([{"type":"message","content":[]},{"type":"message","content":[{"type":"output_text","text":" x "}]}])"),
            std::nullopt},
        Case{"top_level_list", false, 200, "[]", kIncomplete},
        Case{"malformed", false, 200, R"({"object":"response")", kInvalid},
        Case{"trailing_text", false, 200, codex("completed", kCodexOutput) + "}", kInvalid},
        Case{"duplicate_member", false, 200,
             R"({"object":"response","status":"failed","status":"completed","output":)" + kCodexOutput + "}",
             kInvalid},
        Case{"empty_body", false, 200, "", kInvalid}),
    [](const auto& p) { return std::string(p.param.name); });

// With claude true, the reply needs type "message" and a content list holding a non-blank item of
// kind "text". The other shape's kind output_text is refused, and so is its whole reply shape. A
// 429 status gives the status message without reading the empty body. Plain "OK" is not JSON and
// gives kInvalid.
INSTANTIATE_TEST_SUITE_P(
    Claude, InferenceTable,
    testing::Values(Case{"message", true, 200,
                         R"({"type":"message","role":"assistant","content":[{"type":"text","text":"OK"}]})",
                         std::nullopt},
                    Case{"status_429", true, 429, "", "Gateway 推理测试返回 HTTP 429"},
                    Case{"error_type", true, 200,
                         R"({"type":"error","content":[{"type":"text","text":"OK"}]})", kIncomplete},
                    Case{"blank_text", true, 200,
                         R"({"type":"message","content":[{"type":"text","text":" \r\n"}]})", kIncomplete},
                    Case{"text_not_string", true, 200,
                         R"({"type":"message","content":[{"type":"text","text":5}]})", kIncomplete},
                    Case{"codex_shape", true, 200, codex("completed", kCodexOutput), kIncomplete},
                    Case{"codex_kind", true, 200,
                         R"({"type":"message","content":[{"type":"output_text","text":"OK"}]})", kIncomplete},
                    Case{"content_missing", true, 200, R"({"type":"message"})", kIncomplete},
                    Case{"wrong_types", true, 200, R"({"type":["message"],"content":"OK"})", kIncomplete},
                    Case{"not_json", true, 200, "OK", kInvalid}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HasText, NeedsAListWithANonBlankTextOfTheKind) {
  using nlohmann::json;
  EXPECT_TRUE(gateway::has_text(json::parse(R"([{"type":"text","text":"a"}])"), "text"));
  EXPECT_TRUE(gateway::has_text(json::parse(R"([{"type":"x"},{"type":"text","text":"\u3000a"}])"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"({"type":"text","text":"a"})"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"([{"type":"Text","text":"a"}])"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"([{"text":"a"}])"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"([{"type":"text"}])"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"([{"type":"text","text":null}])"), "text"));
  EXPECT_FALSE(
      gateway::has_text(json::parse(R"([{"type":"text","text":"\u2003\u205f\u0085\u000b"}])"), "text"));
  EXPECT_FALSE(gateway::has_text(json::parse(R"(["text"])"), "text"));
  // A default-constructed json is null, not an array, so it gives false.
  EXPECT_FALSE(gateway::has_text(json(), "text"));
  // Zero-width space is no white space.
  EXPECT_TRUE(gateway::has_text(json::parse(R"([{"type":"text","text":"\u200b"}])"), "text"));
}

// has_codex_auto_catalog reads raw text. It is true only when the text parses as one object whose
// single "models" array holds an entry with the automatic slug, display_name exactly "Auto",
// supported_in_api as the boolean true, and visibility exactly "list". All comparisons are
// case-sensitive.
TEST(CodexAutoCatalog, JudgesTheAutomaticEntryExactly) {
  auto entry = [](const char* slug, const char* name, const char* supported, const char* visibility) {
    return std::string(R"({"slug":")") + slug + R"(","display_name":")" + name + R"(","supported_in_api":)" +
           supported + R"(,"visibility":")" + visibility + R"(","priority":1})";
  };
  // The entries are joined into a models array. With an empty argument this gives {"models":[]},
  // which has no matching entry.
  auto catalog = [](const std::string& entries) { return R"({"models":[)" + entries + "]}"; };
  const std::string good = entry("plumaset/auto", "Auto", "true", "list");

  EXPECT_TRUE(gateway::has_codex_auto_catalog(catalog(good)));
  // A matching entry counts anywhere in the list, not only first.
  EXPECT_TRUE(gateway::has_codex_auto_catalog(catalog(entry("gpt-5.4", "GPT", "true", "list") + "," + good)));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "auto", "true", "list"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "AUTO", "true", "list"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "Auto", "false", "list"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "Auto", "true", "hide"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "Auto", "true", "List"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("Plumaset/auto", "Auto", "true", "list"))));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog("")));
  // A catalogue that does not read as a whole gives false, even with a good entry in it.
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(good + R"(,{"slug":"x"})")));
  // The number 1 is not the boolean true, so this entry is refused.
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(entry("plumaset/auto", "Auto", "1", "list"))));
  // Text after the closing brace stops the whole catalogue from reading.
  EXPECT_FALSE(gateway::has_codex_auto_catalog(catalog(good) + " x"));
  // A repeated models member refuses the catalogue even though the later copy holds a good entry.
  EXPECT_FALSE(gateway::has_codex_auto_catalog(R"({"models":[],"models":[)" + good + "]}"));
  // Entries only count under "models"; the same entry under "data" is ignored.
  EXPECT_FALSE(gateway::has_codex_auto_catalog(R"({"data":[)" + good + "]}"));
  EXPECT_FALSE(gateway::has_codex_auto_catalog(""));
}

}  // namespace
