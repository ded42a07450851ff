#pragma once
// The look-up of a server's name, done by the client itself rather than by libcurl. A name server
// that does not answer blocks getaddrinfo for as long as it likes, and libcurl waits for its
// resolver thread whenever a transfer ends, so a silent name server would hold a request past its
// limits and its cancel. Here the look-up runs on a thread of its own that owns everything it
// touches: a caller that stops waiting simply leaves, and the thread ends, freeing its share, when
// getaddrinfo returns.
#include <atomic>
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "net/http_message.hpp"

namespace net {

// Whether `host` (as util::parse_url gives it) is an IP address, which needs no look-up.
bool is_ip_literal(const std::string& host);

// The numeric addresses of `host` (IPv4 and IPv6, in the resolver's order). Fails with
// Failure::transport when the name has no address, Failure::timed_out at `deadline` and
// Failure::cancelled within about 100 ms of `cancel` becoming true.
std::expected<std::vector<std::string>, Error> look_up(const std::string& host,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       const std::atomic<bool>* cancel);

}  // namespace net
