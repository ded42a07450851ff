/*
 * Tests for read_settings, which checks a parsed JSON settings block, and read_settings_text,
 * which parses text first. Each returns either a settings record or an error string. Absent flags
 * and endpoints default to false and empty, members the record does not read are ignored, and a
 * missing or non-text pubkey, or any member of the wrong type, makes the whole block fail.
 */
#include "self_update/settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using self_update::read_settings;
using self_update::read_settings_text;

// The "windows" and "somethingElse" members are passed in to show that members the reader does not
// know are skipped rather than refused.
TEST(UpdateSettings, ReadsEveryKeyAndTakesAbsentFlagsAsFalse) {
  const auto all = read_settings_text(R"({
    "pubkey": "RWS6xI22cb73lJoQ5zt5H7TH1zwWdgEZEhbRKT6F3u5EePvQ7CS0DNC5",
    "endpoints": ["https://u.example/v1/desktop-updates/latest.json", "https://other.example/"],
    "dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": true,
    "dangerousAcceptInvalidHostnames": true, "requireSignedVersion": true, "allowDowngrades": true,
    "windows": {"installMode": "passive"}, "somethingElse": [1, 2]})");
  // The streamed error() text shows why the block was refused if this assertion fails.
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->pubkey, "RWS6xI22cb73lJoQ5zt5H7TH1zwWdgEZEhbRKT6F3u5EePvQ7CS0DNC5");
  EXPECT_EQ(all->endpoints.size(), 2u);
  EXPECT_EQ(all->endpoints[0], "https://u.example/v1/desktop-updates/latest.json");
  EXPECT_TRUE(all->dangerous_insecure_transport_protocol && all->dangerous_accept_invalid_certs &&
              all->dangerous_accept_invalid_hostnames && all->require_signed_version &&
              all->allow_downgrades);

  // Only the shape is checked, so an empty pubkey is still accepted and every flag left out reads
  // as false.
  const auto bare = read_settings(nlohmann::json{{"pubkey", ""}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->pubkey, "");
  EXPECT_TRUE(bare->endpoints.empty());
  EXPECT_FALSE(bare->dangerous_insecure_transport_protocol || bare->dangerous_accept_invalid_certs ||
               bare->dangerous_accept_invalid_hostnames || bare->require_signed_version ||
               bare->allow_downgrades);
}

// The same members as a built-in settings block, with no endpoints and a nested "windows" object.
// requireSignedVersion comes through while allowDowngrades stays at its default of false.
TEST(UpdateSettings, TheBuiltInShapeReadsWithSignedVersionsRequired) {
  const auto block = read_settings(nlohmann::json{{"endpoints", nlohmann::json::array()},
                                                  {"pubkey", ""},
                                                  {"requireSignedVersion", true},
                                                  {"windows", {{"installMode", "passive"}}}});
  ASSERT_TRUE(block) << block.error();
  EXPECT_TRUE(block->require_signed_version);
  EXPECT_FALSE(block->allow_downgrades);
}

// Every text here must be refused. This covers a duplicate member and anything after the object,
// which only the text reader can see.
TEST(UpdateSettings, RefusesBlocksOfTheWrongShape) {
  for (const char* text : {
           R"({})",                                               // no pubkey
           R"({"endpoints": []})",                                // no pubkey
           R"({"pubkey": null})",                                 // pubkey not text
           R"({"pubkey": 1})",                                    //
           R"({"pubkey": "k", "endpoints": "https://a/"})",       // endpoints not a list
           R"({"pubkey": "k", "endpoints": [1]})",                // endpoint not text
           R"({"pubkey": "k", "requireSignedVersion": "true"})",  // flag not a boolean
           R"({"pubkey": "k", "allowDowngrades": 0})",            //
           R"({"pubkey": "k", "allowDowngrades": null})",         //
           R"({"pubkey": "k", "pubkey": "k"})",                   // duplicate member
           R"({"pubkey": "k"} {})",                               // trailing text
           R"(["pubkey"])",                                       // not an object
           R"(null)",
       }) {
    EXPECT_FALSE(read_settings_text(text)) << text;
  }
  // A default-constructed nlohmann::json is null, which is not an object, so it is refused like
  // the "null" text above.
  EXPECT_FALSE(read_settings(nlohmann::json()));
}

}  // namespace
