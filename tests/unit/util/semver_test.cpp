/*
 * Tests parse_semver, to_string, precedence and newer_than against the Semantic Versioning grammar
 * and ordering. Accepted texts must print back unchanged, and texts outside the grammar must give
 * an empty result. Precedence is checked across every ordered pair of a ladder, and build metadata
 * must not affect ordering while still counting for equality.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using util::parse_semver;
using util::precedence;

// to_string must give back exactly the parsed text. The major number uses the whole 64-bit range,
// 18446744073709551615 being 2^64-1. A numeric pre-release identifier too big for 64 bits is still
// accepted.
TEST(SemVer, ReadsAndWritesBackTheUsualForm) {
  for (const char* text :
       {"0.1.12", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
        "18446744073709551615.0.0", "1.0.0-99999999999999999999999999"}) {
    const auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->to_string(), text);
  }
  // The pre-release and build parts are split on dots into separate identifiers.
  const auto v = parse_semver("1.2.3-rc.1+b.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "5"}));
}

TEST(SemVer, RefusesTextOutsideTheGrammar) {
  // Refused texts include missing or extra parts, leading zeros in numeric parts, empty
  // identifiers, characters outside letters, digits and '-', surrounding whitespace, and a major
  // of 2^64.
  for (const std::string text : {"",          "1",
                                 "1.2",       "1.2.3.4",
                                 "v1.2.3",    " 1.2.3",
                                 "1.2.3 ",    "01.2.3",
                                 "1.02.3",    "1.2.03",
                                 "1.2.3-",    "1.2.3+",
                                 "1.2.3-01",  "1.2.3-a..b",
                                 "1.2.3-a.",  "1.2.3+a..b",
                                 "1.2.3-a_b", "1.2.3+é",
                                 "-1.2.3",    "1.-2.3",
                                 "1.2.3-+",   "18446744073709551616.0.0",
                                 "1.2.x",     "1..3",
                                 "1.2.3\n"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
  // The explicit length 6 keeps the trailing NUL, which must be refused like the newline case.
  EXPECT_FALSE(parse_semver(std::string("1.2.3\0", 6)));
  // Leading zeros are allowed in build metadata only.
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  // "0a" is not purely numeric, so its leading zero is allowed.
  EXPECT_TRUE(parse_semver("1.2.3-0a"));
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
  // The standard's own example chain, each strictly above the one before, then more.
  const std::vector<std::string> ascending = {"0.1.11",
                                              "0.1.12",
                                              "0.2.0-rc.1",
                                              "0.2.0",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1",
                                              "1.1.0",
                                              "1.10.0",
                                              "2.0.0-9",
                                              "2.0.0-10",
                                              "2.0.0-99999999999999999999",
                                              "2.0.0-a",
                                              "2.0.0"};
  // Comparing every pair, including each entry with itself, checks equality, both directions of
  // each ordering, and the chain as a whole.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto a = parse_semver(ascending[i]);
      const auto b = parse_semver(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      // i <=> j on size_t gives a strong_ordering, so the expected result is simply the two
      // indexes' order.
      EXPECT_EQ(precedence(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

// Build metadata is ignored for precedence, so newer_than is false here. Equality compares all
// fields, so a and b still differ.
TEST(SemVer, BuildMetadataDoesNotChangePrecedence) {
  const auto a = parse_semver("1.0.0+a");
  const auto b = parse_semver("1.0.0+b");
  const auto c = parse_semver("1.0.0");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(precedence(*a, *b), std::strong_ordering::equal);
  EXPECT_EQ(precedence(*a, *c), std::strong_ordering::equal);
  EXPECT_FALSE(util::newer_than(*a, *c));
  EXPECT_NE(*a, *b);  // still two different texts
}

}  // namespace
