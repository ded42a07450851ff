// Reading a download grant: both forms, exact types, duplicates, unknown members.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installers/grant.hpp"

namespace {

using installers::InstallerGrant;
using nlohmann::json;

// 64 hex characters, the length of a sha256 digest in hex. The same value also ends the download
// URL.
const std::string kDigest = std::string(64, 'a');

// The object form with all nine members set. Per the table below, bundleId is the only member that
// may be null or absent.
json object_form() {
  return json{{"downloadUrl", "https://dl.example.com/v1/installers/codex/macos/x64/" + kDigest},
              {"downloadToken", "tok.en_1-2"},
              {"filename", "Codex.dmg"},
              {"sha256", kDigest},
              {"sizeBytes", 123},
              {"installerType", "dmg"},
              {"signer", "ABCDE12345"},
              {"version", "1.2.3"},
              {"bundleId", "com.openai.codex"}};
}

// Fixes the array form's positions: index i holds kMembers[i], so index 0 is downloadUrl, 4 is
// sizeBytes and 8 is bundleId, as the array_with rows use.
const char* const kMembers[] = {"downloadUrl",   "downloadToken", "filename", "sha256",  "sizeBytes",
                                "installerType", "signer",        "version",  "bundleId"};

// Copies the object form's values in kMembers order, so both forms carry identical values.
json array_form() {
  json o = object_form();
  json a = json::array();
  for (const char* m : kMembers) a.push_back(o[m]);
  return a;
}

// The grant that every readable form of object_form must equal. It is compared through
// InstallerGrant's operator==.
InstallerGrant expected() {
  InstallerGrant g;
  g.download_url = "https://dl.example.com/v1/installers/codex/macos/x64/" + kDigest;
  g.download_token = "tok.en_1-2";
  g.filename = "Codex.dmg";
  g.sha256 = kDigest;
  g.size_bytes = 123;
  g.installer_type = "dmg";
  g.signer = "ABCDE12345";
  g.version = "1.2.3";
  g.bundle_id = "com.openai.codex";
  return g;
}

// read_text starts from text, while read starts from an already parsed json value. Both forms must
// give the same grant through both entry points.
TEST(GrantRead, ObjectAndArrayFormsGiveTheSameGrant) {
  auto from_object = InstallerGrant::read_text(object_form().dump());
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, expected());
  auto from_array = InstallerGrant::read_text(array_form().dump());
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, expected());
  // The value form, as the authorisation reply hands it over.
  auto from_value = InstallerGrant::read(object_form());
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, expected());
  EXPECT_EQ(*InstallerGrant::read(array_form()), expected());
}

// Each row gives the text and whether read_text must accept it. Member names are case-sensitive,
// so "SizeBytes" is just an unknown member. sizeBytes must be a JSON integer from 0 to 2^64-1; -0
// counts as zero, while floats are refused even when whole. Duplicates are refused anywhere, even
// inside ignored members. A byte-order mark is refused, and the array form must have exactly nine
// elements.
TEST(GrantRead, Table) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // with adds or replaces one member in the object form, and without erases one. Both return
  // dumped text.
  auto with = [](const char* member, json value) {
    json o = object_form();
    o[member] = std::move(value);
    return o.dump();
  };
  auto without = [](const char* member) {
    json o = object_form();
    o.erase(member);
    return o.dump();
  };
  // array_with replaces the element at index i in the array form.
  auto array_with = [](std::size_t i, json value) {
    json a = array_form();
    a[i] = std::move(value);
    return a.dump();
  };
  // dump() adds no trailing white space, so size()-1 is the closing brace. Inserting there appends
  // a member after all the others.
  std::string dup = object_form().dump();
  dup.insert(dup.size() - 1, R"(,"signer":"ABCDE12345")");
  std::string dup_unknown = object_form().dump();
  dup_unknown.insert(dup_unknown.size() - 1, R"(,"x":1,"x":2)");
  std::string dup_nested = object_form().dump();
  dup_nested.insert(dup_nested.size() - 1, R"(,"x":{"a":1,"a":1})");

  std::vector<Case> cases = {
      {"unknown members ignored", with("extra", json{{"nested", {1, 2}}}), true},
      {"member names are case-sensitive", with("SizeBytes", "x"), true},
      {"bundleId null", with("bundleId", nullptr), true},
      {"bundleId absent", without("bundleId"), true},
      {"sizeBytes 0", with("sizeBytes", 0), true},
      {"sizeBytes max u64", with("sizeBytes", 18446744073709551615u), true},
      {"trailing white space", object_form().dump() + " \n\t\r", true},
      {"array bundleId null", array_with(8, nullptr), true},
      {"sizeBytes 2^64", R"({"sizeBytes":18446744073709551616})", false},
      {"sizeBytes negative", with("sizeBytes", -1), false},
      {"sizeBytes -0 is zero",
       [] {
         std::string t = object_form().dump();
         // dump() writes no space after a colon, and ":123" occurs only at sizeBytes, so this
         // turns the value into -0.
         t.replace(t.find(":123"), 4, ":-0");
         return t;
       }(),
       true},
      {"sizeBytes fraction", with("sizeBytes", 1.5), false},
      {"sizeBytes whole float", with("sizeBytes", 1.0), false},
      {"sizeBytes string", with("sizeBytes", "123"), false},
      {"sizeBytes null", with("sizeBytes", nullptr), false},
      {"bundleId number", with("bundleId", 5), false},
      {"bundleId array", with("bundleId", json::array()), false},
      {"duplicate member", dup, false},
      {"duplicate unknown member", dup_unknown, false},
      {"duplicate in a nested unknown member", dup_nested, false},
      {"trailing text", object_form().dump() + "x", false},
      {"second value", object_form().dump() + "{}", false},
      {"array of eight",
       [] {
         json a = array_form();
         // Erasing index 8 drops bundleId. Even though bundleId is optional, the array form then
         // has too few elements.
         a.erase(8);
         return a.dump();
       }(),
       false},
      {"array of ten",
       [] {
         json a = array_form();
         // A tenth element is refused even though it is null.
         a.push_back(nullptr);
         return a.dump();
       }(),
       false},
      {"array sizeBytes string", array_with(4, "123"), false},
      {"array url number", array_with(0, 1), false},
      {"not an object", R"("grant")", false},
      {"null", "null", false},
      {"empty", "", false},
      {"byte-order mark", "\xEF\xBB\xBF" + object_form().dump(), false},
  };
  // For each required member, adds rows for the member missing or null. Members other than
  // sizeBytes also refuse a number, a bool and an object. That gives 8×2 + 7×3 = 37 extra refused
  // rows. sizeBytes' own type rows are in the table above.
  for (const char* member : kMembers) {
    if (std::string_view(member) == "bundleId") continue;
    cases.push_back({std::string(member) + " missing", without(member), false});
    cases.push_back({std::string(member) + " null", with(member, nullptr), false});
    if (std::string_view(member) != "sizeBytes") {
      cases.push_back({std::string(member) + " number", with(member, 7), false});
      cases.push_back({std::string(member) + " bool", with(member, true), false});
      cases.push_back({std::string(member) + " object", with(member, json::object()), false});
    }
  }
  // Only acceptance is checked per row; the two checks after the loop also check values.
  for (const Case& c : cases) {
    auto got = InstallerGrant::read_text(c.text);
    EXPECT_EQ(got.has_value(), c.readable) << c.name << ": " << c.text;
  }
  // A null bundleId reads as absent, and the largest u64 size comes back exactly, with no
  // narrowing.
  EXPECT_EQ(InstallerGrant::read_text(with("bundleId", nullptr))->bundle_id, std::nullopt);
  EXPECT_EQ(InstallerGrant::read_text(with("sizeBytes", 18446744073709551615u))->size_bytes,
            18446744073709551615u);
}

}  // namespace
