#pragma once
// FakeGateway: a real HTTPS server on 127.0.0.1 that stands in for the organisation's gateway (and
// for its download and update services) in tests.
//
// It runs in the test process on threads of its own, with a throw-away CA made at start-up and a
// server certificate from that CA for 127.0.0.1 and localhost. It speaks HTTP/1.1 over OpenSSL,
// one request per connection. Tests script its replies per method and path, then look at the
// requests it recorded:
//
//   support::FakeGateway gw;
//   gw.on("GET", "/v1/models", support::Reply::json(200, R"({"data":[{"id":"plumaset/auto"}]})"));
//   gw.enqueue("GET", "/file", support::Reply{.status = 503});   // the next such request only
//   endpoint.base_url = gw.base_url();
//   endpoint.trust_anchors_pem = gw.ca_pem();
//   ... run the code under test ...
//   EXPECT_EQ(gw.requests().at(0).header("Authorization"), "Bearer ...");
//
// A reply can misbehave on purpose: wait before its head (`head_delay`), pause in the middle of
// its body (`pauses`), drop the connection part-way (`cut_at`), send a large generated
// body (`filler`), or use another framing. A request nothing is scripted for gets 404. Every
// wait ends at once when the gateway is destroyed, so a stalled reply never outlives its test.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_message.hpp"

namespace support {

// One request as the gateway received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target without its query
  net::Headers headers;
  std::string body{};

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Framing {
    content_length,   // Content-Length: size of body + filler (unless `headers` already has one)
    close_delimited,  // no length; the body ends when the connection closes cleanly
    chunked,          // Transfer-Encoding: chunked
  };

  std::uint16_t status = 200;
  net::Headers headers{};  // sent as given; Connection: close and the framing header are added
  std::string body{};
  std::uint64_t filler = 0;  // this many 'x' bytes more after `body`, made while sending
  Framing framing = Framing::content_length;

  std::chrono::milliseconds head_delay{0};  // wait before the status line
  // After `at` body bytes, wait `length`; in order of `at`.
  struct Pause {
    std::uint64_t at = 0;
    std::chrono::milliseconds length{0};
  };
  std::vector<Pause> pauses{};
  std::optional<std::uint64_t> cut_at{};  // drop the connection after this many body bytes

  // Long enough to outlast any client time limit in a test: a stall.
  static constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

  // A reply with Content-Type: application/json.
  static Reply json(std::uint16_t status, std::string body);
};

class FakeGateway {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  FakeGateway();  // listening once constructed
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;       // "https://127.0.0.1:<port>"
  std::string localhost_url() const;  // "https://localhost:<port>"
  // The PEM of the CA that signed this gateway's certificate: the trust anchors for clients.
  const std::string& ca_pem() const;
  // The PEM of an unrelated CA: anchors that must make clients refuse this gateway.
  const std::string& foreign_ca_pem() const;

  // Every request for method + path gets this reply (replacing an earlier one).
  void on(const std::string& method, const std::string& path, Reply reply);
  // Every request for method + path gets the handler's reply.
  void on(const std::string& method, const std::string& path, Handler handler);
  // The next request for method + path gets this reply; queued replies go first, in order.
  void enqueue(const std::string& method, const std::string& path, Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct Tls;
  void accept_loop();
  void serve(int fd);
  Reply reply_for(const RecordedRequest& request);
  // Waits, cut short when the gateway stops; false when it stopped.
  bool wait(std::chrono::milliseconds duration);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::vector<Reply>> queued_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace support
