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
// its body (`pauses`), send it a few bytes at a time (`drip`), drop the connection part-way
// (`cut_at`), send a large generated body (`filler`), or use another framing. A request nothing
// is scripted for gets 404. Every wait ends at once when the gateway is destroyed, so a stalled
// reply never outlives its test.
//
// It is also a file server. `serve_file` answers GET for a path like a plain static server:
// 200 with the whole file, 206 for `Range: bytes=N-` or `bytes=A-B` (an `If-Range` that does not
// equal the file's ETag gets the whole file), 416 for a range past the end, each with its ETag.
// File faults script the next answers of that path (ignore `Range`, cut after N bytes, a wrong
// `Content-Range` or `Content-Length`, a stall, a drip); `script` queues bare statuses before
// them (401, 429, 503 ... then the file):
//
//   support::FakeGateway files(support::FakeGateway::Options::port_443());   // 127.x.y.z:443
//   auto file = support::ServedFile::from_bytes("...");
//   files.serve_file("/v1/installers/x", file);
//   files.script("GET", "/v1/installers/x", {503, 401});
//   files.enqueue_fault("/v1/installers/x", {.cut_at = 1000});
//
// Several gateways can share one CA (`Options::ca`), so that one set of trust anchors covers the
// gateway and its file server alike.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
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

class TestCa;
class ServedFile;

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

  // After `body`, `source_length` bytes of a served file from `source_offset` on (before
  // `filler`); counted in the body length like the others.
  std::shared_ptr<const ServedFile> source{};
  std::uint64_t source_offset = 0;
  std::uint64_t source_length = 0;
  // When set, the body goes out `drip_bytes` at a time with this wait before each piece.
  std::optional<std::chrono::milliseconds> drip{};
  std::size_t drip_bytes = 1;

  // A reply with Content-Type: application/json.
  static Reply json(std::uint16_t status, std::string body);
};

// The content of a file the gateway serves: bytes held in memory, or a generated pattern of any
// size that costs no memory (a 64 KiB block of pseudo-random bytes, repeated).
class ServedFile {
 public:
  static std::shared_ptr<ServedFile> from_bytes(std::string bytes);
  static std::shared_ptr<ServedFile> pattern(std::uint64_t size, std::uint32_t seed = 1);

  std::uint64_t size() const { return size_; }
  // Sent as the ETag of every answer, quoted; `If-Range` is compared with it byte for byte.
  const std::string& etag() const { return etag_; }
  void set_etag(std::string etag) { etag_ = std::move(etag); }

  // Appends `n` bytes from `offset` on (offset + n <= size).
  void append(std::uint64_t offset, std::size_t n, std::string& out) const;
  std::string bytes() const;       // the whole content (small files)
  std::string sha256_hex() const;  // lower-case hex digest of the content
  // Writes the content to a file (for tools that want it on disk).
  void write_to(const std::filesystem::path& path) const;

 private:
  ServedFile() = default;
  std::uint64_t size_ = 0;
  std::string bytes_;  // the content, or the repeated block of a pattern
  bool repeated_ = false;
  std::string etag_;
};

// One scripted misbehaviour of a file answer.
struct FileFault {
  bool ignore_range = false;                    // answer 200 with the whole file whatever `Range` says
  std::optional<std::uint64_t> cut_at{};        // drop the connection after this many body bytes
  std::optional<std::string> content_range{};   // sent instead of the true Content-Range ("" = none)
  std::optional<std::string> content_length{};  // sent instead of the true Content-Length ("" = none: the
                                                // body then ends with the connection)
  std::optional<std::uint16_t> status{};        // sent instead of 200/206, with the same body
  std::uint64_t extra_bytes = 0;                // this many bytes more after the answer's own body (counted
                                                // in the Content-Length unless that is given)
  std::chrono::milliseconds head_delay{0};      // wait before the status line (Reply::kForever: a stall)
  std::vector<Reply::Pause> pauses{};           // pauses inside the body
  std::optional<std::chrono::milliseconds> drip{};  // send the body in small pieces with this wait
  std::size_t drip_bytes = 1;
};

// The answer a plain static file server gives to `request` for `file`, with `fault` applied.
Reply file_reply(const ServedFile& file, std::shared_ptr<const ServedFile> keep,
                 const RecordedRequest& request, const FileFault& fault = {});

class FakeGateway {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  struct Options {
    std::string address = "127.0.0.1";  // IPv4 loopback address to listen on
    std::uint16_t port = 0;             // 0: any free port
    // Try further loopback addresses (127.a.b.c) while the port is taken, so that tests running
    // side by side each get port 443 of an address of their own.
    bool any_free_address = false;
    std::shared_ptr<const TestCa> ca{};  // the CA that signs the certificate; a fresh one when empty

    // Port 443 of a free loopback address other than 127.0.0.1. That needs root, or private
    // namespaces (support/private_namespaces.hpp); without either, the running test is skipped
    // and the server takes a free port, so a test that makes one in its body checks
    // why_no_private_namespaces() first.
    static Options port_443(std::shared_ptr<const TestCa> ca = {});
  };

  FakeGateway();  // listening once constructed
  explicit FakeGateway(Options options);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  std::string base_url() const;       // "https://127.0.0.1:<port>"; no port when it is 443
  std::string localhost_url() const;  // "https://localhost:<port>"
  // The PEM of the CA that signed this gateway's certificate: the trust anchors for clients.
  const std::string& ca_pem() const;
  // The PEM of an unrelated CA: anchors that must make clients refuse this gateway.
  const std::string& foreign_ca_pem() const;
  // The CA itself, to hand to another gateway.
  std::shared_ptr<const TestCa> ca() const;

  // Every request for method + path gets this reply (replacing an earlier one).
  void on(const std::string& method, const std::string& path, Reply reply);
  // Every request for method + path gets the handler's reply.
  void on(const std::string& method, const std::string& path, Handler handler);
  // The next request for method + path gets this reply; queued replies go first, in order.
  void enqueue(const std::string& method, const std::string& path, Reply reply);

  // The next requests for method + path get these bare statuses (empty JSON body), in order,
  // before anything else scripted for that path.
  void script(const std::string& method, const std::string& path, std::vector<std::uint16_t> statuses);

  // GET path serves `file` (see ServedFile, file_reply); `always` applies to every answer.
  void serve_file(const std::string& path, std::shared_ptr<const ServedFile> file, FileFault always = {});
  // The next file answer on path (after scripted statuses) misbehaves like this; in order.
  void enqueue_fault(const std::string& path, FileFault fault);

  std::vector<RecordedRequest> requests() const;
  // The recorded requests for one path.
  std::vector<RecordedRequest> requests_for(const std::string& path) const;
  std::size_t request_count() const;
  void clear_requests();
  // Connections accepted so far, whether or not a request followed (a failed handshake counts too).
  std::size_t connection_count() const;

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
  std::string address_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::vector<Reply>> queued_;
  std::map<std::string, std::vector<FileFault>> faults_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_accepted_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace support
