#pragma once
// The tool's one HTTP client, over libcurl with OpenSSL. Every caller (gateway key checks, the
// installer downloads, the self-update) goes through it, so the rules that keep a key safe live
// in one place:
//   * HTTPS only; any other address fails before a connection is made;
//   * the address requested is the one the URL reader (util::parse_url) reads from the request's
//     text, by which every caller judges it: libcurl gets that reading's serialisation, never the
//     text, and it must read the same host, port and path from it; user information is refused;
//   * no proxy, whatever the environment says (http_proxy, https_proxy, ALL_PROXY ...);
//   * no redirects: a 3xx reply reaches the caller as its status;
//   * only the trust anchors handed in (PEM) verify the server; the system's certificate store
//     is never consulted at run time;
//   * a fresh connection per request, closed when the reply is dropped;
//   * the server's name is looked up by the client itself (net/name_lookup.hpp), within the
//     connect limit: a name server that does not answer holds no request past its limits or its
//     cancel;
//   * TCP keep-alive probes every 30 s;
//   * no TLS key log: libcurl is never set up while SSLKEYLOGFILE is set (programs clear it and
//     the TLS layer's configuration variables at start-up, net/tls_environment.hpp).
//
// Use: build a Client from Settings once per call site, send a Request, look at the reply's
// status and headers, then read the body either whole with a cap or piece by piece:
//
//   auto client = net::Client::build(settings);          // Failure::setup when TLS cannot be set up
//   auto reply = client->send(request);                  // waits for the status and headers
//   if (reply->status() == 200) auto body = reply->read_all(1 << 20);  // Failure::too_long past the cap
//   // or: while (auto piece = reply->read_some(); piece && !piece->empty()) { ... }
//
// Everything is blocking and runs on the caller's thread. A Response owns its connection; dropping
// it ends the exchange at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_message.hpp"

namespace net {

using Millis = std::chrono::milliseconds;

struct Settings {
  // PEM certificates that verify the server (one or more). Nothing else is trusted.
  std::string trust_anchors_pem;
  // Bounds connecting (TCP and TLS) when set.
  std::optional<Millis> connect_timeout;
  // Bounds the whole wait for the reply's status and headers, connecting and sending included.
  // When unset, that wait is bounded by connect_timeout (if set) plus read_timeout.
  std::optional<Millis> head_timeout;
  // The longest wait for the next piece of the body.
  Millis read_timeout{30000};
  // Bounds the whole exchange, body included, when set.
  std::optional<Millis> total_timeout;
  // Bounds the whole body, counted from the arrival of the status and headers, when set.
  std::optional<Millis> body_timeout;
  // Idle time before TCP keep-alive probes, and the interval between them.
  std::chrono::seconds keepalive{30};
};

class Response {
 public:
  struct Exchange;  // the transfer behind the reply (defined in the .cpp)
  explicit Response(std::unique_ptr<Exchange> exchange);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  const Headers& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;
  // The length that Content-Length declares, when the reply declares one.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body (at most some tens of KiB), or an empty string at its end. Waits
  // at most the read time-out for data; a connection that breaks before the declared end of the
  // body fails with Failure::transport.
  std::expected<std::string, Error> read_some();

  // The whole body when it is at most `cap` bytes; a longer one (declared or received) fails with
  // Failure::too_long, having held at most `cap` bytes plus one piece.
  std::expected<std::string, Error> read_all(std::size_t cap);

 private:
  std::unique_ptr<Exchange> exchange_;
};

class Client {
 public:
  // Fails with Failure::setup when libcurl lacks HTTPS over OpenSSL, when SSLKEYLOGFILE is set, or
  // when the trust anchors hold no readable certificate.
  static std::expected<Client, Error> build(Settings settings);

  // Sends the request on a new connection and waits for the reply's status and headers.
  std::expected<Response, Error> send(const Request& request) const;

  const Settings& settings() const { return settings_; }

 private:
  explicit Client(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

}  // namespace net
