#pragma once
// Small value types of one HTTP exchange: the request the caller fills in, the headers of both
// sides, and the error a failed exchange gives.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The value of the first header called `name` (ASCII letter case ignored), or none.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// The same, but only when the value is visible ASCII and tabs: anything else is as good as absent.
std::optional<std::string_view> printable_header(const Headers& headers, std::string_view name);

// A header's number: decimal digits only, not empty, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text);

struct Request {
  std::string method = "GET";  // GET, POST, HEAD, or any other token
  std::string url;             // https:// without user information; what is requested is its reading by
                               // util::parse_url (as serialised), not the text
  Headers headers;             // names and values must not hold CR, LF or NUL
  std::string body;            // sent as it is (with its Content-Length) for any method but GET and HEAD
  // When set, the exchange ends with Failure::cancelled within about 100 ms of the flag becoming
  // true, while it waits for the reply or for body data.
  const std::atomic<bool>* cancel = nullptr;
  // When set, bounds this exchange, body included, like the client's total_timeout (the shorter
  // of the two applies): a caller with a deadline of its own gives each request the time left.
  std::optional<std::chrono::milliseconds> total_timeout{};
};

enum class Failure {
  setup,      // the client or the request could not be set up (TLS layer, trust anchors, bad header)
  refused,    // the address is not an https:// address, holds user information, or libcurl reads it otherwise
  transport,  // no connection, TLS failure, a broken or malformed reply
  timed_out,  // a time limit passed
  cancelled,  // the request's cancel flag was set
  too_long,   // the body is longer than the caller's cap
};

struct Error {
  Failure kind;
  // A short English diagnostic for tests and debugging; never shown to the user, never holds a
  // header value.
  std::string detail;
};

}  // namespace net
