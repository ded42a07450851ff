// What the address checks rely on beyond the conformance cases: presence of an
// empty query or fragment, the default port folded away, and the refusals.
#include "util/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One URL case. A null href means parse_url must refuse the input, and the other fields are then
// unused.
struct Case {
  const char* input;
  const char* href;  // nullptr: refused
  // The explicit port, or the scheme's default when none is given, e.g. 443 for https.
  std::uint16_t effective_port;
  bool has_query;
  bool has_fragment;
  bool has_credentials;
};

// Accepted inputs are normalised: the host is lowercased, a default port is dropped, a hex IPv4
// host is rewritten, IPv6 is compressed, dot segments are resolved and backslashes become slashes.
// Only http and https are accepted. Relative input, an empty host, a port above 65535, a space in
// the host, hosts that are not ASCII in either spelling, and out-of-range IPv4 are refused.
TEST(Url, ReadsWhatTheChecksCompare) {
  const Case cases[] = {
      {"https://Example.ORG/a/b", "https://example.org/a/b", 443, false, false, false},
      {"https://example.org:443/x", "https://example.org/x", 443, false, false, false},
      {"https://example.org:8443/x", "https://example.org:8443/x", 8443, false, false, false},
      {"http://example.org:80/", "http://example.org/", 80, false, false, false},
      {"https://example.org/x?", "https://example.org/x?", 443, true, false, false},
      {"https://example.org/x#", "https://example.org/x#", 443, false, true, false},
      {"https://example.org/x?#", "https://example.org/x?#", 443, true, true, false},
      {"https://u@example.org/", "https://u@example.org/", 443, false, false, true},
      {"https://:p@example.org/", "https://:p@example.org/", 443, false, false, true},
      {"https://0x7f.1/", "https://127.0.0.1/", 443, false, false, false},
      {"https://[0:0::1]:443/", "https://[::1]/", 443, false, false, false},
      {"https://example.org/a/../b/./c", "https://example.org/b/c", 443, false, false, false},
      {"HTTPS:\\\\example.org\\a", "https://example.org/a", 443, false, false, false},
      {"ftp://example.org/", nullptr, 0, false, false, false},
      {"/relative/path", nullptr, 0, false, false, false},
      {"https://", nullptr, 0, false, false, false},
      {"https://example.org:65536/", nullptr, 0, false, false, false},
      {"https://exa mple.org/", nullptr, 0, false, false, false},
      {"https://b\xC3\xBC"
       "cher.example/",
       nullptr, 0, false, false, false},
      {"https://xn--bcher-kva.example/", nullptr, 0, false, false, false},
      {"https://256.256.256.256/", nullptr, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = util::parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->effective_port(), c.effective_port);
    // An empty "?" or "#" still counts as present, which is why query and fragment are optionals.
    EXPECT_EQ(url->query.has_value(), c.has_query);
    EXPECT_EQ(url->fragment.has_value(), c.has_fragment);
    EXPECT_EQ(url->has_credentials(), c.has_credentials);
  }
}

// Bad UTF-8 does not make parsing fail. The 0xFF byte becomes U+FFFD, which is then
// percent-encoded as its three UTF-8 bytes.
TEST(Url, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto url = util::parse_url(std::string("https://example.org/\xFF"));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/%EF%BF%BD");
}

}  // namespace
