// The WHATWG basic URL parser, reduced to what an absolute http:/https: URL
// needs: no base URL, no state override, special schemes only. It works on the
// UTF-8 bytes of the input: every set below percent-encodes all non-ASCII code
// points, so encoding byte by byte gives the same text as encoding code points.
#include "util/url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8_lossy.hpp"

namespace util {
namespace {

// Returned by the `at` lambdas for any index past the end, so a lookahead needs no bounds check;
// the position tests against the size still tell it apart from a NUL inside the text.
constexpr char EndOfInput = '\0';

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a byte that passes is_hex; any other byte gives a meaningless value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// The percent-encode sets of the Standard, as predicates on one byte.
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
// path_set extends query_set, and userinfo_set extends path_set, so each escapes at least what the
// one before it escapes.
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range '[' to '^' adds '[', '\\', ']' and '^'. Together with ':' and '@', this means a ':'
// inside a password and every '@' but the last come out as %3A and %40.
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Copies the byte, or writes it as %XY with upper-case hex when the set holds it. Every set holds
// the bytes above 0x7E, so a non-ASCII byte is always escaped: 0xC3 becomes %C3.
void percent_encode(std::string& out, char ch, bool (*in_set)(unsigned char)) {
  const auto c = static_cast<unsigned char>(ch);
  if (!in_set(c)) {
    out.push_back(ch);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0xF]);
}

// Turns each % followed by two hex digits into its byte and keeps any other '%' as it is, so
// "a%41%zz" gives "aA%zz".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- IPv4 ----------------------------------------------------------------

// A number of an IPv4 address part; values past 2^32 are kept saturated,
// they fail later as too large anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as between the dots of "1..2", is not a number.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hexadecimal and a leading 0 selects octal, so "010" is 8 and
  // "0x10" is 16.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" can be empty here; it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    // Clamping at 2^40 keeps value * radix from overflowing. Such a value is already above every
    // limit parse_ipv4 checks, the largest of which is 2^32.
    if (value > (1ULL << 40)) value = 1ULL << 40;
  }
  return value;
}

// Always yields at least one part and keeps empty ones, so "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Looks only at the last label, after dropping one trailing empty label. "foo.1" and "a.0x" end in
// a number; "1.foo" and a lone "." do not.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

// Only called when the last label looks numeric. Any failure here fails the whole host and does
// not fall back to a domain.
std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is allowed, so "1.2.3.4." reads as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last must fit one byte; the last part fills all the remaining bytes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  // Follows the Standard's IPv6 parser. `piece` is the next 16-bit slot to fill and `compress` is
  // the slot where "::" stood; once the text is consumed, the pieces read after "::" are moved to
  // the end.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : EndOfInput; };
  const auto end = in.size();

  // A leading ':' must begin "::"; a single leading colon fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < end) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits. A fifth digit stays in place and then fails as an unexpected
    // character.
    while (length < 4 && p < end && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // Digits followed by '.' start an embedded IPv4 address. They are re-read as decimal, and this
    // needs room for two pieces, so `piece` must be at most 6.
    if (p < end && at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < end) {
        std::optional<unsigned> v4;
        // After the first number, each number must follow a dot, and at most four numbers are
        // read.
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (p >= end || !is_digit(at(p))) return std::nullopt;
        while (p < end && is_digit(at(p))) {
          const unsigned n = at(p) - '0';
          if (!v4)
            v4 = n;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      // The IPv4 tail must be the last thing in the text, with exactly four numbers.
      if (seen != 4) return std::nullopt;
      break;
    } else if (p < end && at(p) == ':') {
      // A ':' after a piece must have more text after it, so "1:" fails. A trailing "::" is
      // handled by the compress branch instead.
      ++p;
      if (p >= end) return std::nullopt;
    } else if (p < end) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // For "1::2": 1 goes to slot 0, the second ':' sets compress to 2, 2 goes to slot 2, and piece
  // ends at 3. One swap then moves slot 2 to slot 7, giving 1,0,0,0,0,0,0,2. Without "::", all
  // eight pieces must be present.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict '>' keeps the first of equally long runs, and starting best_len at 1 means a
    // single zero piece is written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its ':', so a run in the middle adds one
      // more. For 1,0,0,0,0,0,0,2 this gives "1::2", and a run reaching slot 7 ends the text with
      // "::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string hex;
    // Lower-case hex without leading zeros; a zero piece still writes "0".
    for (unsigned v = address[i];; v >>= 4) {
      hex.insert(hex.begin(), digits[v & 0xF]);
      if (v < 16) break;
    }
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- host ----------------------------------------------------------------

bool forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

// Bracketed text goes to the IPv6 parser without percent-decoding. Any other text is decoded first
// and then checked, so "%2F" (a '/') or a leftover '%' from "%zz" fails on the forbidden bytes.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  const std::string decoded = percent_decode(input);
  std::string domain;
  domain.reserve(decoded.size());
  for (char c : decoded) {
    // Internationalised names need the IDNA mapping tables; they are refused.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    domain.push_back(lower(c));
  }
  if (domain.empty()) return std::nullopt;
  // Labels with the punycode prefix would need IDNA validation, so they are refused as well.
  for (auto label : split_dots(domain))
    if (label.starts_with("xn--")) return std::nullopt;
  for (char c : domain)
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Dot segments also match their percent-encoded forms in either case. The buffer holds encoded
// text, and '%' is never escaped, so "%2e" in the input counts as a dot.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.";
  // Six bytes can only be "%2e%2e" in any mix of cases.
  if (s.size() == 6)
    return (s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' && s[4] == '2' &&
            lower(s[5]) == 'e');
  return false;
}

// Invalid UTF-8 becomes U+FFFD first, which a path later escapes as %EF%BF%BD. Bytes up to 0x20
// are then trimmed from both ends, and every tab, LF and CR inside is removed, so "ht\ttp:" still
// reads as "http:".
std::string prepare_input(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  return out;
}

}  // namespace

// Walks the prepared text once with `p`, in the order scheme, authority, path, query, fragment.
// Any invalid part returns none for the whole URL.
std::optional<Url> parse_url(std::string_view raw) {
  const std::string in = prepare_input(raw);
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) { return i < n ? in[i] : EndOfInput; };
  auto is_end = [&](std::size_t i) { return i >= n; };

  Url url;
  std::size_t p = 0;

  // Scheme.
  if (!is_alpha(at(p))) return std::nullopt;
  std::string scheme;
  while (!is_end(p) && (is_alpha(at(p)) || is_digit(at(p)) || at(p) == '+' || at(p) == '-' || at(p) == '.'))
    scheme.push_back(lower(in[p++]));
  // Text without ':' after the scheme characters fails, as does any scheme other than the two
  // accepted ones after lower-casing; "HTTPS:" is accepted.
  if (is_end(p) || at(p) != ':') return std::nullopt;
  if (scheme != "http" && scheme != "https") return std::nullopt;
  url.scheme = scheme;
  ++p;

  // Slashes before the authority: any number of "/" or "\".
  while (!is_end(p) && (at(p) == '/' || at(p) == '\\')) ++p;

  // Authority: user information up to the last "@", then host and port.
  auto authority_end = [&](std::size_t i) {
    return is_end(i) || at(i) == '/' || at(i) == '?' || at(i) == '#' || at(i) == '\\';
  };
  // The authority runs to the first '/', '?', '#' or '\\'. An '@' later in the path therefore
  // never counts as user information.
  std::size_t end = p;
  while (!authority_end(end)) ++end;
  std::string_view authority(in.data() + p, end - p);
  const auto at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    std::string_view info = authority.substr(0, at_sign);
    if (at_sign + 1 == authority.size()) return std::nullopt;  // credentials without a host
    bool password_seen = false;
    for (char c : info) {
      // Only the first ':' separates username from password; a later ':' is escaped into the
      // password. "a:b:c@h" gives username "a" and password "b%3Ac".
      if (c == ':' && !password_seen) {
        password_seen = true;
        continue;
      }
      // Every "@" but the last one belongs to the user information.
      percent_encode(password_seen ? url.password : url.username, c, userinfo_set);
    }
    authority.remove_prefix(at_sign + 1);
  }
  p = end;

  // Host, and the port after the first ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  bool brackets = false;
  // Brackets are tracked so the colons of an IPv6 literal are not taken for the port separator. In
  // "[::1]:8080", the colon found is the one after ']'.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    // Only digits may follow the colon. An empty port, as in "h:", leaves the port unset.
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        // Checking after each digit stops at the first value over 65535, so long digit strings
        // cannot overflow. Leading zeros are allowed: "0080" is 80.
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
      }
      const std::uint32_t standard = url.scheme == "https" ? 443 : 80;
      if (port != standard) url.port = static_cast<std::uint16_t>(port);
    }
  }

  // Path: segments separated by "/" or "\", dot segments resolved.
  std::vector<std::string> segments;
  // One slash after the authority starts the path and is not a segment of its own. With no path at
  // all, the loop adds one empty segment, giving "/".
  if (!is_end(p) && (at(p) == '/' || at(p) == '\\')) ++p;
  std::string buffer;
  for (;;) {
    const char c = at(p);
    const bool stop = is_end(p) || c == '?' || c == '#';
    if (stop || c == '/' || c == '\\') {
      const bool slash = !stop;
      // ".." drops the last segment (at the root there is none to drop). At the end of the path it
      // leaves an empty segment so the result ends with '/': "/a/b/.." becomes "/a/". Other empty
      // segments are kept, so "/a//b" stays as it is.
      if (double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (stop) break;
      ++p;
      continue;
    }
    // Bytes are escaped as they are read, which is why the dot tests above compare against encoded
    // spellings.
    percent_encode(buffer, c, path_set);
    ++p;
  }
  for (const auto& s : segments) url.path += "/" + s;

  // The query runs from '?' to '#' and is escaped with the special-query set, which also escapes
  // the apostrophe. A present empty query is kept.
  if (!is_end(p) && at(p) == '?') {
    ++p;
    std::string query;
    while (!is_end(p) && at(p) != '#') percent_encode(query, in[p++], special_query_set);
    url.query = std::move(query);
  }
  // Everything after '#' is the fragment; a later '#' is not in the fragment set and stays
  // literal.
  if (!is_end(p) && at(p) == '#') {
    ++p;
    std::string fragment;
    while (!is_end(p)) percent_encode(fragment, in[p++], fragment_set);
    url.fragment = std::move(fragment);
  }
  return url;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// A parsed URL never stores the default port, so this never shows ":443" for https or ":80" for
// http.
std::string Url::host_and_port() const { return port ? host + ":" + port_text() : host; }

// An empty query and an absent query both give "" here, whereas href writes a lone "?" for a
// present empty query.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  return scheme == "https" ? 443 : 80;
}

// Reassembles the stored parts, which are already encoded. The ':' is written only with a
// non-empty password, so a username alone gives "user@host".
std::string Url::href() const {
  std::string out = scheme + "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host_and_port();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace util
