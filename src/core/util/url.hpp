#pragma once
// Absolute http: and https: URLs read as the WHATWG URL Standard reads them,
// without a base URL. Addresses that the tool judges (download grants, update
// manifests and packages) are compared only after this normalisation, so two
// spellings of one address (upper-case host, "0x7f.1", ":443" on https) agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

struct Url {
  std::string scheme;    // "http" or "https", lower case, no colon
  std::string username;  // percent-encoded as serialised; empty when absent
  std::string password;  // percent-encoded as serialised; empty when absent
  std::string host;      // serialised host: domain in lower case, IPv4 dotted decimal, IPv6 as "[...]"
  std::optional<std::uint16_t> port;   // none when absent or equal to the scheme's default
  std::string path;                    // serialised path, never empty, starts with "/"
  std::optional<std::string> query;    // without "?"; present (maybe empty) when the input had "?"
  std::optional<std::string> fragment;  // without "#"; present (maybe empty) when the input had "#"

  // The Standard's getters.
  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string host_and_port() const;  // the `host` getter: hostname plus ":port" when a port is set
  std::string port_text() const;      // the `port` getter: "" or the decimal port
  std::string search() const;         // "" when the query is absent or empty, else "?" + query
  std::string hash() const;           // "" when the fragment is absent or empty, else "#" + fragment

  // The port in force: the explicit one, or 80 / 443 by scheme.
  std::uint16_t effective_port() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
};

// None when the input is not a valid absolute http:/https: URL (any other
// scheme, a relative reference, or a host that needs internationalised-domain
// processing, which this reader refuses rather than maps).
std::optional<Url> parse_url(std::string_view input);

}  // namespace util
