/*
 * Tests the plist reader across its XML, binary and old text forms. Well-formed input must give a
 * Value tree, and malformed, over-deep, cyclic or explosively shared input must give an empty
 * result. Binary inputs come either from libplist's own writer through to_binary, or from
 * plist_test::BinaryBuilder, which can also produce what libplist would not write, such as array
 * keys, indexes past the object table and cycles. read chooses the form from the content, while
 * read_xml, read_binary and read_file each take one path. The PlistFile fixture gives each test
 * its own scratch folder, which TearDown deletes.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "binary_builder.hpp"
#include "util/plist_read.hpp"

using util::plist::Value;

namespace {

// Takes ownership of root: the tree is freed after it is serialised, so callers must not use root
// afterwards. The string copies exactly length bytes, so embedded NULs survive, and libplist's
// buffer is released with std::free.
std::string to_binary(plist_t root) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::string out(bytes, length);
  std::free(bytes);
  plist_free(root);
  return out;
}

// Wraps body in the XML prolog, doctype and plist element, so each test only writes the inner
// value.
std::string xml_document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Builds nesting inputs; for example repeat("<array>", 3) gives "<array><array><array>".
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// The &amp; entity decodes to '&'. The integer is kept but exposed only as Kind::other, so
// string_at returns nullptr for it. The array counts both its dict and its data item, and keys()
// returns the four keys in this order.
TEST(PlistXml, ReadsAnInfoDictionary) {
  const auto value = util::plist::read(xml_document(
      "<dict><key>CFBundleIdentifier</key><string>com.openai.chat</string>"
      "<key>CFBundleShortVersionString</key><string>1.2&amp;3</string>"
      "<key>LSMinimumSystemVersion</key><integer>14</integer>"
      "<key>Types</key><array><dict><key>a</key><true/></dict><data>AAE=</data></array></dict>"));
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->is_dictionary());
  EXPECT_EQ(*value->string_at("CFBundleIdentifier"), "com.openai.chat");
  EXPECT_EQ(*value->string_at("CFBundleShortVersionString"), "1.2&3");
  EXPECT_EQ(value->string_at("LSMinimumSystemVersion"), nullptr);
  EXPECT_EQ(value->find("LSMinimumSystemVersion")->kind(), Value::Kind::other);
  ASSERT_TRUE(value->find("Types")->is_array());
  EXPECT_EQ(value->find("Types")->size(), 2u);
  EXPECT_EQ(value->keys(), (std::vector<std::string>{"CFBundleIdentifier", "CFBundleShortVersionString",
                                                     "LSMinimumSystemVersion", "Types"}));
}

// Every input here must be refused: an unclosed dict, two keys in a row, a value with no key, a
// cut-off document, a bare plist tag, and a key with an embedded NUL.
TEST(PlistXml, RefusesBrokenMarkup) {
  for (const std::string& broken : {
           xml_document("<dict><key>a</key><string>b</string>"),
           xml_document("<dict><key>a</key><key>b</key><string>c</string></dict>"),
           xml_document("<dict><string>b</string></dict>"),
           std::string("<?xml version=\"1.0\"?><plist><dict>"),
           std::string("<plist>"),
           xml_document(std::string("<dict><key>a\0b</key><string>c</string></dict>", 45)),
       }) {
    EXPECT_FALSE(util::plist::read(broken)) << broken;
  }
}

TEST(PlistXml, DeepNestingIsRefusedBeforeLibplistSeesIt) {
  // Freeing a deeply nested tree recurses once per level inside libplist.
  const std::size_t levels = 400000;
  // At 400000 levels libplist would recurse that deep, so read_xml must refuse this before it
  // hands anything over.
  const auto deep = xml_document(repeat("<array>", levels) + repeat("</array>", levels));
  EXPECT_FALSE(util::plist::read_xml(deep));
  const auto shallow = xml_document(repeat("<array>", 100) + repeat("</array>", 100));
  EXPECT_TRUE(util::plist::read_xml(shallow));
  // With 100 levels accepted and 130 refused, the XML depth limit lies between those two counts.
  const auto too_deep = xml_document(repeat("<array>", 130) + repeat("</array>", 130));
  EXPECT_FALSE(util::plist::read_xml(too_deep));
}

// A dictionary written by libplist's binary writer reads back, including UTF-8 text that is not
// ASCII. The unsigned integer again appears only as Kind::other.
TEST(PlistBinary, ReadsWhatLibplistWrites) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.anthropic.claudefordesktop"));
  plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string("0.9.1"));
  plist_dict_set_item(root, "Count", plist_new_uint(3));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("日本語"));
  plist_dict_set_item(root, "List", list);
  const auto bytes = to_binary(root);
  // Confirms the writer produced the binary form, so the read below goes down the binary path
  // rather than the XML or text one.
  ASSERT_TRUE(bytes.starts_with("bplist00"));

  const auto value = util::plist::read(bytes);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->string_at("CFBundleIdentifier"), "com.anthropic.claudefordesktop");
  EXPECT_EQ(*value->string_at("CFBundleShortVersionString"), "0.9.1");
  EXPECT_EQ(value->find("Count")->kind(), Value::Kind::other);
  EXPECT_EQ(value->find("List")->items().at(0).text(), "日本語");
}

TEST(PlistBinary, RefusesTruncatedAndMalformedLists) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.openai.codex"));
  const auto good = to_binary(root);
  ASSERT_TRUE(util::plist::read_binary(good));
  // Cuts inside the header, just past it, partway in, and one byte short of the trailer must all
  // fail.
  for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{20}, good.size() - 1}) {
    EXPECT_FALSE(util::plist::read_binary(good.substr(0, cut))) << cut;
  }
  auto bad_version = good;
  // Index 7 is the last character of "bplist00", so this changes only the format version.
  bad_version[7] = '1';
  EXPECT_FALSE(util::plist::read(bad_version));

  plist_test::BinaryBuilder out_of_range;
  const auto key = out_of_range.string("k");
  // The value index 42 lies far past the two objects built here, so the reader must refuse it
  // rather than read outside the table.
  const auto dict = out_of_range.dict({key}, {42});
  EXPECT_FALSE(util::plist::read_binary(out_of_range.build(dict)));
}

TEST(PlistBinary, TextsWithANulCharacterAreRefused) {
  // libplist cuts such a text short, and aborts the process when it hands out
  // such a key.
  const std::string ascii_nul("com.openai.chat\0evil", 20);
  const std::u16string wide_nul(u"a\0b", 3);
  plist_test::BinaryBuilder ascii_key;
  const auto a = ascii_key.dict({ascii_key.string(ascii_nul)}, {ascii_key.string("x")});
  EXPECT_FALSE(util::plist::read_binary(ascii_key.build(a)));

  plist_test::BinaryBuilder wide_key;
  const auto b = wide_key.dict({wide_key.utf16(wide_nul)}, {wide_key.string("x")});
  EXPECT_FALSE(util::plist::read_binary(wide_key.build(b)));

  plist_test::BinaryBuilder value;
  const auto c = value.dict({value.string("CFBundleIdentifier")}, {value.string(ascii_nul)});
  EXPECT_FALSE(util::plist::read_binary(value.build(c)));

  plist_test::BinaryBuilder wide_value;
  const auto d = wide_value.array({wide_value.utf16(wide_nul)});
  EXPECT_FALSE(util::plist::read_binary(wide_value.build(d)));

  plist_test::BinaryBuilder not_text;
  // A key that is an array, not text, is refused just like the NUL cases above.
  const auto e = not_text.dict({not_text.array({})}, {not_text.string("x")});
  EXPECT_FALSE(util::plist::read_binary(not_text.build(e)));

  plist_test::BinaryBuilder fine;
  // Text that is not ASCII, stored as UTF-16 with no NUL, is accepted and converted to UTF-8 for
  // lookup.
  const auto f = fine.dict({fine.utf16(u"Identifier\u4E2D")}, {fine.utf16(u"\u00E9t\u00E9")});
  const auto read = util::plist::read_binary(fine.build(f));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->string_at("Identifier中"), "été");
}

TEST(PlistBinary, SharedObjectsCannotExplode) {
  // Forty levels of arrays that each hold the level below twice: 240 bytes on
  // disk, 2^40 values once expanded.
  plist_test::BinaryBuilder builder;
  auto level = builder.string("s");
  // Each new array refers twice to the one before. The object count grows by one per level, while
  // the expanded size doubles.
  for (int i = 0; i < 40; ++i) level = builder.array({level, level});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::plist::read_binary(builder.build(level)));
  // The time bound shows the refusal comes without expanding the shared references.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A little sharing is fine.
  plist_test::BinaryBuilder modest;
  auto small = modest.string("s");
  // Four levels give 16 leaves. at(1) is a third-level array, and its at(0) is a second-level
  // array of size 2.
  for (int i = 0; i < 4; ++i) small = modest.array({small, small});
  const auto value = util::plist::read_binary(modest.build(small));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->items().at(1).items().at(0).size(), 2u);
}

TEST(PlistBinary, CyclesAndDeepChainsAreRefused) {
  plist_test::BinaryBuilder cycle;
  // reserve takes a slot before its contents exist. a then refers to b, which refers back to a,
  // giving a two-object loop.
  const auto a = cycle.reserve();
  const auto b = cycle.array({a});
  cycle.set_array(a, {b});
  EXPECT_FALSE(util::plist::read_binary(cycle.build(a)));

  auto chain = [](int levels) {
    plist_test::BinaryBuilder builder;
    auto level = builder.string("bottom");
    for (int i = 0; i < levels; ++i) level = builder.array({level});
    return builder.build(level);
  };
  // 128 arrays above the string are accepted and 129 refused, the same bound the text reader
  // keeps.
  EXPECT_TRUE(util::plist::read_binary(chain(128)));
  EXPECT_FALSE(util::plist::read_binary(chain(129)));
  EXPECT_FALSE(util::plist::read_binary(chain(200000)));
}

// In both XML and text form the later value replaces the earlier one, and the dict keeps a single
// entry.
TEST(PlistRead, RepeatedKeysKeepTheLastValue) {
  const auto xml =
      util::plist::read(xml_document("<dict><key>CFBundleIdentifier</key><string>first</string>"
                                     "<key>CFBundleIdentifier</key><string>second</string></dict>"));
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml->string_at("CFBundleIdentifier"), "second");
  EXPECT_EQ(xml->size(), 1u);
  const auto text = util::plist::read("{ CFBundleIdentifier = first; CFBundleIdentifier = second; }");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text->string_at("CFBundleIdentifier"), "second");
  EXPECT_EQ(text->size(), 1u);
}

TEST(PlistRead, ChoosesTheFormByContent) {
  // A byte order mark and leading whitespace still lead to XML, as does a leading XML comment in
  // the next case.
  EXPECT_TRUE(util::plist::read("\xEF\xBB\xBF  \n<plist version=\"1.0\"><dict/></plist>")->is_dictionary());
  EXPECT_TRUE(util::plist::read("<!-- c --><plist><array/></plist>")->is_array());
  // Text data at the top level starts with '<' too.
  EXPECT_EQ(util::plist::read("<0fbd7a>")->kind(), Value::Kind::other);
  EXPECT_TRUE(util::plist::read("{ a = b; }")->is_dictionary());
  EXPECT_FALSE(util::plist::read(""));
  // The binary header alone, with no object table or trailer, is refused.
  EXPECT_FALSE(util::plist::read("bplist00"));
}

class PlistFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep folders apart across parallel processes and tests.
    dir_ = std::filesystem::temp_directory_path() /
           ("plist-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    // Binary mode passes the bytes through unchanged. The temporary stream is flushed and closed
    // at the end of the statement, before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

TEST_F(PlistFile, ReadsEveryFormFromDiskAndRefusesTheRest) {
  EXPECT_TRUE(util::plist::read_file(write("text.plist", "{ a = b; }")));
  EXPECT_TRUE(util::plist::read_file(write("xml.plist", xml_document("<dict/>"))));
  plist_t root = plist_new_dict();
  EXPECT_TRUE(util::plist::read_file(write("bin.plist", to_binary(root))));

  EXPECT_FALSE(util::plist::read_file(dir_ / "missing.plist"));
  // A folder, not a regular file, is refused.
  EXPECT_FALSE(util::plist::read_file(dir_));
  const auto big = write("big.plist", "{ a = b; }");
  // Padding the file with zero bytes to one past kMaxFileBytes must make the reader refuse it.
  std::filesystem::resize_file(big, util::plist::kMaxFileBytes + 1);
  EXPECT_FALSE(util::plist::read_file(big));
}
