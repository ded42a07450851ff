/*
 * Checks two helpers: util::utf8_lossy, which must replace invalid UTF-8 with kFffd and keep valid
 * text, and util::trim_white_space, which must strip Unicode white space from both ends only.
 */
#include "util/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
const std::string kFffd = "\xEF\xBF\xBD";
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A cut but otherwise valid prefix becomes one kFffd, while bytes that no valid sequence can
  // continue become one kFffd each; the length-3 string keeps its NUL byte.
  const Case cases[] = {
      {"1234", "1234"},
      {"中文 é", "中文 é"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE4\xB8", kFffd},  // cut three-byte sequence: one replacement
      {"\xE4\xB8"
       "a",
       kFffd + "a"},                                        //
      {"\xC0\xAF", kFffd + kFffd},                          // overlong form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // encoded surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF0\x9F\x98", kFffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Streaming `in` names the failing case.
  for (const auto& [in, out] : cases) EXPECT_EQ(util::utf8_lossy(in), out) << in;
}

TEST(Utf8Lossy, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(util::trim_white_space(" \t\r\n42\n"), "42");
  EXPECT_EQ(util::trim_white_space("\xE3\x80\x80none\xC2\xA0\xE2\x80\xA8"), "none");
  EXPECT_EQ(util::trim_white_space("\x0B\x0C"
                                   "a b\xC2\x85"),
            "a b");
  // Only white space is trimmed, so this input stays unchanged.
  EXPECT_EQ(util::trim_white_space("\xE2\x80\x8B"
                                   "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is not white space
  EXPECT_EQ(util::trim_white_space("   "), "");
  EXPECT_EQ(util::trim_white_space(""), "");
}
