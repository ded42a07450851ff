/*
 * Checks gateway::evaluate_model_catalog, which turns the reply to a model-catalogue request into
 * a KeyCheck of authentication, state, model and message. Also checks gateway::choose_model, which
 * picks the client's automatic id from a list of ids. Each Case row passes through
 * GivesTheVerdict, which compares the whole KeyCheck, so every field, including an absent model,
 * must match. The suites follow the order of judgement: the status code decides first, then a 200
 * body must read as an object whose data list holds objects each with a string id, and only then
 * is the automatic id or the configured model looked up.
 */
#include <gtest/gtest.h>

#include "gateway/evaluate.hpp"

namespace {

using gateway::KeyCheck;
using std::nullopt;

// These messages are expected verbatim in the message field. kOk goes with state verified.
// kNotOpened is used when a named model is not listed. kNoAuto is used when the automatic id is
// not listed. kInvalid goes with state error for any 200 body that cannot be read.
const std::string kOk = "Gateway 连接可用";
const std::string kNotOpened = "Key 未开放客户端当前配置的模型";
const std::string kNoAuto = "当前 Key 无法使用自动选型，请检查 Gateway 中的可用模型";
const std::string kInvalid = "Gateway 模型目录响应无效";

// Builds a catalogue shaped like {"object":"list","data":[...]} with one
// {"id":...,"owned_by":"gw"} object per id. For example, list({"a","b"}) gives two entries, and
// list({}) gives "data":[]. Ids are pasted in without escaping.
std::string list(std::initializer_list<const char*> ids) {
  std::string out = R"({"object":"list","data":[)";
  bool first = true;
  for (const char* id : ids) {
    out += std::string(first ? "" : ",") + R"({"id":")" + id + R"(","owned_by":"gw"})";
    first = false;
  }
  return out + "]}";
}

// An empty model means no model is configured, so the automatic id is looked for. expected is the
// full KeyCheck the call must return.
struct Case {
  const char* name;
  bool claude;
  std::optional<std::string> model;
  std::uint16_t status;
  std::string body;
  KeyCheck expected;
};

class ModelCatalogTable : public testing::TestWithParam<Case> {};

// Equality of KeyCheck covers all four fields, so a row can fail on the message alone.
TEST_P(ModelCatalogTable, GivesTheVerdict) {
  const Case& c = GetParam();
  EXPECT_EQ(gateway::evaluate_model_catalog(c.claude, c.model, c.status, c.body), c.expected);
}

// Statuses decide before the body is read, as the 500 and 201 rows with a good catalogue show. A
// 401 alone sets authentication "rejected". A 403 leaves authentication "unknown" with state
// "rejected". 429, 302, 500 and even 201 give state "error" with model absent. Only 200 goes on to
// the body.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ModelCatalogTable,
    testing::Values(
        Case{"unauthorized",
             false,
             nullopt,
             401,
             "",
             {"rejected", "rejected", nullopt, "Gateway API Key 无效或已撤销"}},
        Case{"forbidden", true, "m", 403, "", {"unknown", "rejected", nullopt, "Gateway 拒绝访问模型目录"}},
        Case{"too_many",
             false,
             nullopt,
             429,
             "",
             {"unknown", "error", nullopt, "Gateway 请求过多，请稍后重试"}},
        Case{"redirect",
             false,
             nullopt,
             302,
             "",
             {"unknown", "error", nullopt, "Gateway 模型目录返回 HTTP 302"}},
        Case{"server_error",
             false,
             nullopt,
             500,
             list({"plumaset/auto"}),
             {"unknown", "error", nullopt, "Gateway 模型目录返回 HTTP 500"}},
        Case{"created_is_not_ok",
             false,
             nullopt,
             201,
             list({"plumaset/auto"}),
             {"unknown", "error", nullopt, "Gateway 模型目录返回 HTTP 201"}}),
    [](const auto& p) { return std::string(p.param.name); });

// With no model, or a model equal to an automatic id, the claude flag decides what is reported.
// With false, the automatic id must be listed and is reported. With true, the same listed id is
// needed but the claude-auto id is reported, and listing claude-auto alone does not count. A named
// model is verified when it is listed exactly or with the automatic id's prefix before it. For
// example, "gpt-5.4" matches the prefixed entry but not "other/gpt-5.4" or "GPT-5.4". For claude
// false, the claude-auto id is an ordinary named model, so its prefixed form counts too.
// {"data":[]} reads without an "object" member and gives kNoAuto.
INSTANTIATE_TEST_SUITE_P(AutomaticAndExplicit, ModelCatalogTable,
                         testing::Values(Case{"codex_auto",
                                              false,
                                              nullopt,
                                              200,
                                              list({"gpt-5.4", "plumaset/auto"}),
                                              {"accepted", "verified", "plumaset/auto", kOk}},
                                         Case{"claude_auto",
                                              true,
                                              nullopt,
                                              200,
                                              list({"plumaset/auto"}),
                                              {"accepted", "verified", "plumaset/claude-auto", kOk}},
                                         Case{"codex_auto_id",
                                              false,
                                              "plumaset/auto",
                                              200,
                                              list({"plumaset/auto"}),
                                              {"accepted", "verified", "plumaset/auto", kOk}},
                                         Case{"claude_auto_id_codex",
                                              true,
                                              "plumaset/auto",
                                              200,
                                              list({"plumaset/auto"}),
                                              {"accepted", "verified", "plumaset/claude-auto", kOk}},
                                         Case{"claude_auto_id",
                                              true,
                                              "plumaset/claude-auto",
                                              200,
                                              list({"plumaset/auto"}),
                                              {"accepted", "verified", "plumaset/claude-auto", kOk}},
                                         Case{"auto_missing",
                                              false,
                                              nullopt,
                                              200,
                                              list({"gpt-5.4"}),
                                              {"accepted", "model_unavailable", nullopt, kNoAuto}},
                                         Case{"auto_missing_claude",
                                              true,
                                              "plumaset/claude-auto",
                                              200,
                                              list({"plumaset/claude-auto"}),
                                              {"accepted", "model_unavailable", nullopt, kNoAuto}},
                                         Case{"auto_empty_list",
                                              false,
                                              nullopt,
                                              200,
                                              R"({"data":[]})",
                                              {"accepted", "model_unavailable", nullopt, kNoAuto}},
                                         Case{"auto_case_sensitive",
                                              false,
                                              nullopt,
                                              200,
                                              list({"Plumaset/Auto"}),
                                              {"accepted", "model_unavailable", nullopt, kNoAuto}},
                                         Case{"explicit_listed",
                                              false,
                                              "gpt-5.4",
                                              200,
                                              list({"gpt-5.4"}),
                                              {"accepted", "verified", "gpt-5.4", kOk}},
                                         Case{"explicit_prefixed",
                                              false,
                                              "gpt-5.4",
                                              200,
                                              list({"plumaset/gpt-5.4"}),
                                              {"accepted", "verified", "gpt-5.4", kOk}},
                                         Case{"explicit_claude",
                                              true,
                                              "claude-sonnet",
                                              200,
                                              list({"plumaset/claude-sonnet"}),
                                              {"accepted", "verified", "claude-sonnet", kOk}},
                                         Case{"explicit_not_listed",
                                              false,
                                              "gpt-5.4",
                                              200,
                                              list({"plumaset/auto", "gpt-5"}),
                                              {"accepted", "model_unavailable", nullopt, kNotOpened}},
                                         Case{"explicit_case_sensitive",
                                              false,
                                              "gpt-5.4",
                                              200,
                                              list({"GPT-5.4"}),
                                              {"accepted", "model_unavailable", nullopt, kNotOpened}},
                                         Case{"explicit_suffix_only",
                                              false,
                                              "gpt-5.4",
                                              200,
                                              list({"other/gpt-5.4"}),
                                              {"accepted", "model_unavailable", nullopt, kNotOpened}},
                                         Case{"claude_auto_is_explicit_for_codex",
                                              false,
                                              "plumaset/claude-auto",
                                              200,
                                              list({"plumaset/auto"}),
                                              {"accepted", "model_unavailable", nullopt, kNotOpened}},
                                         Case{"claude_auto_listed_for_codex",
                                              false,
                                              "plumaset/claude-auto",
                                              200,
                                              list({"plumaset/claude-auto"}),
                                              {"accepted", "verified", "plumaset/claude-auto", kOk}},
                                         Case{"claude_auto_double_prefix_for_codex",
                                              false,
                                              "plumaset/claude-auto",
                                              200,
                                              list({"plumaset/plumaset/claude-auto"}),
                                              {"accepted", "verified", "plumaset/claude-auto", kOk}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every unreadable 200 body gives authentication "unknown", state "error" and kInvalid. Duplicate
// members are refused at any depth, even inside an entry. One entry without a string id, or one
// that is not an object, spoils the whole list even when another entry holds the automatic id.
// Trailing white space is allowed, but any other trailing text is not.
INSTANTIATE_TEST_SUITE_P(
    BadBodies, ModelCatalogTable,
    testing::Values(
        Case{"empty", false, nullopt, 200, "", {"unknown", "error", nullopt, kInvalid}},
        Case{"malformed",
             false,
             nullopt,
             200,
             R"({"data":[{"id":"plumaset/auto"})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"trailing_text",
             false,
             nullopt,
             200,
             list({"plumaset/auto"}) + "x",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"trailing_whitespace",
             false,
             nullopt,
             200,
             list({"plumaset/auto"}) + " \n",
             {"accepted", "verified", "plumaset/auto", kOk}},
        Case{"duplicate_data",
             false,
             nullopt,
             200,
             R"({"data":[],"data":[{"id":"plumaset/auto"}]})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"duplicate_id",
             false,
             nullopt,
             200,
             R"({"data":[{"id":"a","id":"plumaset/auto"}]})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{
            "missing_data", false, nullopt, 200, R"({"models":[]})", {"unknown", "error", nullopt, kInvalid}},
        Case{"data_not_list",
             false,
             nullopt,
             200,
             R"({"data":{"id":"plumaset/auto"}})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"id_not_text",
             false,
             nullopt,
             200,
             R"({"data":[{"id":1}]})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"entry_without_id",
             false,
             nullopt,
             200,
             R"({"data":[{"id":"plumaset/auto"},{"name":"x"}]})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"entry_not_object",
             false,
             nullopt,
             200,
             R"({"data":["plumaset/auto"]})",
             {"unknown", "error", nullopt, kInvalid}},
        Case{"top_level_list",
             false,
             nullopt,
             200,
             R"([{"id":"plumaset/auto"}])",
             {"unknown", "error", nullopt, kInvalid}}),
    [](const auto& p) { return std::string(p.param.name); });

// choose_model compares ids exactly, with no trimming or case folding. With false, it returns the
// automatic id when listed. With true, it needs that same id but returns the claude-auto id. Every
// miss gives kNoAuto.
TEST(ChooseModel, PicksTheClientsAutomaticId) {
  EXPECT_EQ(gateway::choose_model(false, {"a", "plumaset/auto"}), "plumaset/auto");
  EXPECT_EQ(gateway::choose_model(true, {"plumaset/auto"}), "plumaset/claude-auto");
  EXPECT_EQ(gateway::choose_model(true, {"plumaset/claude-auto"}).error(), kNoAuto);
  EXPECT_EQ(gateway::choose_model(false, {}).error(), kNoAuto);
  // The trailing space makes this id differ from the automatic id, so it is not found.
  EXPECT_EQ(gateway::choose_model(false, {"plumaset/auto "}).error(), kNoAuto);
}

}  // namespace
