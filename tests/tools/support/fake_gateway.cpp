/*
 * Runs an HTTPS test server inside the test process and builds the replies it sends. The
 * constructor binds a loopback socket, walking further 127.x.y.z addresses when asked. It then
 * makes a certificate for the bound address and starts an acceptor thread. Each accepted socket
 * gets its own thread running serve, which shakes hands, reads one request and asks reply_for for
 * a reply: a queued reply first, then a route handler, else 404. serve then streams the head and
 * body with the reply's delays, pauses, drips and cuts. Routes, queues, faults, recorded requests
 * and open sockets all share one mutex, and the destructor sets stopping_, wakes every waiter and
 * joins every thread.
 */
#include "support/fake_gateway.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/private_namespaces.hpp"
#include "support/test_certificates.hpp"

namespace support {
namespace {

// A function of its own, since GTEST_SKIP returns from the function it is in.
void skip_running_test(const std::string& why) { GTEST_SKIP() << why; }

// read_request checks this cap before each read, so a head that still lacks its blank line can
// reach up to 4 KiB past it before the read gives up.
constexpr std::size_t kMaxHead = 64 * 1024;
// The most body bytes serve passes to one write_all call when the reply does not drip.
constexpr std::size_t kSendPiece = 16 * 1024;
// A pattern file holds one block of this size, and every offset into it wraps modulo this value.
constexpr std::size_t kPatternBlock = 64 * 1024;

// The key for routes_, queued_ and reply_for; reply_for passes the request's path, so a query
// string never takes part in matching.
std::string route_key(const std::string& method, const std::string& path) { return method + " " + path; }

// Used only for the status line; a status not listed still goes out, with the word "Status", so a
// fault can send any code.
const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Spaces and tabs come off both ends, but a carriage return only off the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Loops until every byte has gone, advancing by what each SSL_write reports; a return of zero or
// less gives false, and serve then ends without a clean close. Each call is capped at INT32_MAX
// because SSL_write takes an int length.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT32_MAX)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the request head and body; none when the client sent no complete request.
std::optional<RecordedRequest> read_request(SSL* ssl) {
  std::string buffer;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The cap is tested before each read, so a client that keeps sending header bytes is cut off
    // rather than buffered without limit.
    if (buffer.size() > kMaxHead) return std::nullopt;
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  std::string_view head(buffer.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The target lies between the first and the last space, so "GET /a b HTTP/1.1" gives "/a b"; a
  // line with a single space has sp1 == sp2 and is refused.
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  if (sp1 == request_line.npos || sp2 == sp1) return std::nullopt;
  request.method = std::string(request_line.substr(0, sp1));
  request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // The header lines start after the first CRLF; a head holding only a request line leaves none.
  std::string_view rest = line_end == head.npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view() : rest.substr(end + 2);
    auto colon = line.find(':');
    // A line without a colon is skipped, not treated as an error.
    if (colon == line.npos) continue;
    request.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  std::size_t length = 0;
  // Without Content-Length the length stays 0, so the body ends up empty.
  if (auto cl = net::find_header(request.headers, "Content-Length")) length = std::stoul(std::string(*cl));
  // Bytes read past the blank line in the same chunks are the start of the body.
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < length) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  // Anything sent beyond Content-Length is dropped, since each connection carries only one
  // request.
  request.body.resize(std::min(request.body.size(), length));
  return request;
}

}  // namespace

// The ETag is "b-<size>-<first 16 hex digits of the SHA-256>", quoted. sha256_hex reads through
// append, so size_ and bytes_ must be set before it is called.
std::shared_ptr<ServedFile> ServedFile::from_bytes(std::string bytes) {
  auto f = std::shared_ptr<ServedFile>(new ServedFile());
  f->size_ = bytes.size();
  f->bytes_ = std::move(bytes);
  f->etag_ = "\"b-" + std::to_string(f->size_) + "-" + f->sha256_hex().substr(0, 16) + "\"";
  return f;
}

// Only one 64 KiB block is generated, from an mt19937 seeded with seed, so the same seed always
// gives the same bytes. The ETag comes from size and seed, so no hashing is needed.
std::shared_ptr<ServedFile> ServedFile::pattern(std::uint64_t size, std::uint32_t seed) {
  auto f = std::shared_ptr<ServedFile>(new ServedFile());
  f->size_ = size;
  f->repeated_ = true;
  std::mt19937 gen(seed);
  f->bytes_.resize(kPatternBlock);
  for (char& c : f->bytes_) c = static_cast<char>(gen() & 0xFF);
  f->etag_ = "\"p-" + std::to_string(size) + "-" + std::to_string(seed) + "\"";
  return f;
}

// In-memory content is a plain substring and relies on offset + n <= size. A pattern is copied
// block by block: offset 65530 with n 10 takes the block's last 6 bytes, then 4 bytes from its
// start.
void ServedFile::append(std::uint64_t offset, std::size_t n, std::string& out) const {
  if (!repeated_) {
    out.append(bytes_, static_cast<std::size_t>(offset), n);
    return;
  }
  while (n > 0) {
    const auto at = static_cast<std::size_t>(offset % kPatternBlock);
    const std::size_t take = std::min(n, kPatternBlock - at);
    out.append(bytes_, at, take);
    offset += take;
    n -= take;
  }
}

// A pattern is expanded in full here, so this suits small sizes only.
std::string ServedFile::bytes() const {
  if (!repeated_) return bytes_;
  std::string out;
  append(0, static_cast<std::size_t>(size_), out);
  return out;
}

// Hashes in 1 MiB pieces built with append, so even a large pattern is never held whole in memory.
std::string ServedFile::sha256_hex() const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("served file: sha256");
  std::string piece;
  for (std::uint64_t at = 0; at < size_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, 1 << 20));
    piece.clear();
    append(at, n, piece);
    EVP_DigestUpdate(ctx, piece.data(), piece.size());
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  // Each byte becomes two digits, high nibble first, so the result has twice as many characters as
  // the digest length.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// Truncates any existing file and writes it in the same 1 MiB pieces; a write error shows only at
// the final flush, which throws.
void ServedFile::write_to(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece;
  for (std::uint64_t at = 0; at < size_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, 1 << 20));
    piece.clear();
    append(at, n, piece);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    at += n;
  }
  if (!out.flush()) throw std::runtime_error("served file: cannot write " + path.string());
}

namespace {

// The whole string must be decimal digits: "" and "12a" give none, and from_chars reports a value
// too big for 64 bits as an error, which also gives none.
std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t n = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// "bytes=A-" or "bytes=A-B"; none for anything else (which a plain server ignores).
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view v) {
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == v.npos || v.find(',') != v.npos) return std::nullopt;
  auto first = decimal(v.substr(0, dash));
  if (!first) return std::nullopt;
  if (dash + 1 == v.size()) return std::pair{*first, std::optional<std::uint64_t>()};
  auto last = decimal(v.substr(dash + 1));
  if (!last || *last < *first) return std::nullopt;
  return std::pair{*first, std::optional<std::uint64_t>(*last)};
}

}  // namespace

// A Range header is honoured only when the fault does not ignore ranges and any If-Range equals
// the ETag exactly; otherwise, or when the range cannot be parsed, the whole file goes out with
// 200. keep becomes the reply's source and holds the file alive while serve streams it.
Reply file_reply(const ServedFile& file, std::shared_ptr<const ServedFile> keep,
                 const RecordedRequest& request, const FileFault& fault) {
  Reply r;
  r.source = std::move(keep);
  const std::uint64_t size = file.size();
  std::uint64_t from = 0;
  std::uint64_t length = size;
  r.status = 200;
  auto range = request.header("Range");
  auto if_range = request.header("If-Range");
  std::optional<std::string> content_range;
  if (range && !fault.ignore_range && (!if_range || *if_range == file.etag())) {
    if (auto parsed = parse_range(*range)) {
      // An empty file also takes this branch for every range, so size - 1 below never underflows.
      if (parsed->first >= size) {
        r.status = 416;
        length = 0;
        content_range = "bytes */" + std::to_string(size);
      } else {
        // The last byte is clamped to the end: with size 1000, "bytes=900-2000" gives last 999,
        // length 100 and "bytes 900-999/1000".
        const std::uint64_t last = std::min(parsed->second.value_or(size - 1), size - 1);
        from = parsed->first;
        length = last - from + 1;
        r.status = 206;
        content_range =
            "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" + std::to_string(size);
      }
    }
  }
  // The reply body stays empty; serve takes the bytes from source while sending and adds filler
  // after them.
  r.source_offset = from;
  r.source_length = length;
  r.filler = fault.extra_bytes;
  // A fault status replaces 200, 206 or 416 but keeps the same range of bytes.
  if (fault.status) r.status = *fault.status;
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  r.headers.push_back({"ETag", file.etag()});
  r.headers.push_back({"Accept-Ranges", "bytes"});
  // A fault's Content-Range wins over the computed one, and an empty string means the header is
  // left out.
  if (fault.content_range) content_range = *fault.content_range;
  if (content_range && !content_range->empty()) r.headers.push_back({"Content-Range", *content_range});
  // An empty fault length drops the header and switches to close-delimited framing; any other text
  // is sent as given, and because the header is then present serve adds no length of its own.
  if (fault.content_length) {
    if (fault.content_length->empty())
      r.framing = Reply::Framing::close_delimited;
    else
      r.headers.push_back({"Content-Length", *fault.content_length});
  } else {
    // The true length counts the extra bytes, so a correct client reads them as part of the body.
    r.headers.push_back({"Content-Length", std::to_string(length + fault.extra_bytes)});
  }
  r.cut_at = fault.cut_at;
  r.head_delay = fault.head_delay;
  r.pauses = fault.pauses;
  r.drip = fault.drip;
  r.drip_bytes = fault.drip_bytes;
  return r;
}

// Returns a copy of the value; matching of the name is left to net::find_header.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  if (auto v = net::find_header(headers, name)) return std::string(*v);
  return std::nullopt;
}

// No Content-Length is set here; serve adds it from the body size when it sends the head.
Reply Reply::json(std::uint16_t status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

// Holds the CA that signs, an unrelated CA whose PEM clients must refuse, the server identity and
// the OpenSSL context shared by every connection.
struct FakeGateway::Tls {
  std::shared_ptr<const TestCa> ca;
  TestCa foreign{"Unrelated Test CA"};
  ServerIdentity identity;
  SSL_CTX* ctx = nullptr;

  // The certificate names the bound address as an IP entry plus localhost, so it can only be made
  // after bind has settled the address.
  Tls(std::shared_ptr<const TestCa> shared, const std::string& address)
      : ca(shared ? std::move(shared) : std::make_shared<const TestCa>("Plumaset Test CA")),
        identity(ca->issue_server({"IP:" + address, "DNS:localhost"})) {
    // Any failing step, including a context that could not be made, throws, so a built Tls always
    // has a usable ctx.
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1)
      throw std::runtime_error("fake gateway: TLS set-up failed");
  }
  ~Tls() { SSL_CTX_free(ctx); }
};

FakeGateway::Options FakeGateway::Options::port_443(std::shared_ptr<const TestCa> ca) {
  Options o;
  o.address = "127.0.0.2";
  o.port = 443;
  o.any_free_address = true;
  o.ca = std::move(ca);
  return o;
}

FakeGateway::FakeGateway() : FakeGateway(Options{}) {}

FakeGateway::FakeGateway(Options options) {
  // A client that hangs up mid-reply must end a write with an error, not the test process.
  std::signal(SIGPIPE, SIG_IGN);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("fake gateway: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("fake gateway: bad address " + options.address);
  addr.sin_port = htons(options.port);
  // With any_free_address, walk 127.x.y.z from the given address on, starting at a place that
  // depends on the process so that parallel test processes rarely meet.
  std::uint32_t host = ntohl(addr.sin_addr.s_addr);
  // The offset only moves the second and third octets: pid 5000 adds 904 * 256, and even 4095 *
  // 256 stays inside 127/8.
  if (options.any_free_address) host += static_cast<std::uint32_t>(::getpid() % 4096) * 256;
  for (int attempt = 0;; ++attempt) {
    addr.sin_addr.s_addr = htonl(host);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    // A port below 1024 that this user may not take outside private namespaces skips the
    // test. A free port stands in, so that a fixture holding this server is still made: a skip
    // recorded while the fixture is made keeps its test from running.
    if (errno == EACCES && addr.sin_port != 0) {
      // This branch runs at most once, because the port becomes 0 and the same address is then
      // tried again.
      if (const auto why = why_no_private_namespaces()) {
        skip_running_test("port " + std::to_string(options.port) + " is refused here: " + *why);
        addr.sin_port = 0;
        continue;
      }
    }
    // Only EADDRINUSE with any_free_address moves on, for at most 4096 further addresses; any
    // other error throws.
    if (!options.any_free_address || errno != EADDRINUSE || attempt >= 4096)
      throw std::runtime_error("fake gateway: bind " + options.address + ":" + std::to_string(options.port));
    do ++host;
    while ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF || (host & 0x00FFFFFF) == 1);
    host = 0x7F000000u | (host & 0x00FFFFFFu);
  }
  if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("fake gateway: listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  address_ = text;
  tls_ = std::make_unique<Tls>(std::move(options.ca), address_);
  // Started last, once the socket, eventfd and TLS context it uses all exist.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting stopping_ and shutting down open sockets under the lock makes blocked reads and writes
// in serve threads return. The notify ends every wait(), and the eventfd write wakes the
// acceptor's poll.
FakeGateway::~FakeGateway() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_signal_.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  // The acceptor is joined before connections_ is taken, so no new thread can be added after the
  // swap.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string FakeGateway::base_url() const {
  // Port 443 is left out because it is the https default.
  return port_ == 443 ? "https://" + address_ : "https://" + address_ + ":" + std::to_string(port_);
}
std::string FakeGateway::localhost_url() const { return "https://localhost:" + std::to_string(port_); }
const std::string& FakeGateway::ca_pem() const { return tls_->ca->pem(); }
std::shared_ptr<const TestCa> FakeGateway::ca() const { return tls_->ca; }
const std::string& FakeGateway::foreign_ca_pem() const { return tls_->foreign.pem(); }

void FakeGateway::on(const std::string& method, const std::string& path, Reply reply) {
  // The reply is held by the handler and copied out on each call, so it can be used any number of
  // times.
  on(method, path, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeGateway::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[route_key(method, path)] = std::move(handler);
}

void FakeGateway::enqueue(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  queued_[route_key(method, path)].push_back(std::move(reply));
}

void FakeGateway::script(const std::string& method, const std::string& path,
                         std::vector<std::uint16_t> statuses) {
  for (std::uint16_t status : statuses) enqueue(method, path, Reply::json(status, "{}"));
}

// On each request the handler takes the oldest queued fault for this path, or else `always`. It
// locks mutex_ itself, which works only because reply_for calls handlers after releasing that
// lock.
void FakeGateway::serve_file(const std::string& path, std::shared_ptr<const ServedFile> file,
                             FileFault always) {
  on("GET", path,
     Handler([this, path, file = std::move(file), always = std::move(always)](const RecordedRequest& r) {
       FileFault fault = always;
       {
         std::lock_guard lock(mutex_);
         if (auto q = faults_.find(path); q != faults_.end() && !q->second.empty()) {
           fault = std::move(q->second.front());
           q->second.erase(q->second.begin());
         }
       }
       return file_reply(*file, file, r, fault);
     }));
}

void FakeGateway::enqueue_fault(const std::string& path, FileFault fault) {
  std::lock_guard lock(mutex_);
  faults_[path].push_back(std::move(fault));
}

// Copies under the lock, so callers get a snapshot while connection threads keep recording.
std::vector<RecordedRequest> FakeGateway::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<RecordedRequest> FakeGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeGateway::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeGateway::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counted in accept_loop before any handshake, so failed handshakes are included.
std::size_t FakeGateway::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_accepted_;
}

// Gives true when the full duration passes, and false as soon as stopping_ is set, even partway
// through.
bool FakeGateway::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
}

void FakeGateway::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A failed poll, such as one cut short by a signal, is simply tried again.
    if (::poll(fds, 2, -1) < 0) continue;
    // Any event on the eventfd ends the loop; its counter is never read, so it stays readable.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that connects and then says nothing must not hold a thread for ever.
    timeval idle{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    // stopping_ is checked under the same lock the destructor uses, so a socket accepted during
    // shutdown is closed instead of getting a thread.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_accepted_;
    // The socket is registered before its thread starts, so the destructor can always shut it
    // down.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Every request is recorded first, even one that ends with 404. A queued reply is removed and
// returned under the lock, while a route handler is copied and run after the lock is released.
Reply FakeGateway::reply_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const std::string key = route_key(request.method, request.path);
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
      Reply r = std::move(q->second.front());
      q->second.erase(q->second.begin());
      return r;
    }
    if (auto r = routes_.find(key); r != routes_.end()) handler = r->second;
  }
  if (handler) return handler(request);
  Reply missing;
  missing.status = 404;
  return missing;
}

// clean_close is true only when the whole reply went out; only then does SSL_shutdown send
// close_notify, which a close-delimited body needs to end properly.
void FakeGateway::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  bool clean_close = false;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    if (auto request = read_request(ssl)) {
      Reply reply = reply_for(*request);
      clean_close = [&] {
        if (reply.head_delay.count() > 0 && !wait(reply.head_delay)) return false;

        // The body is laid out as reply.body, then the source bytes, then filler 'x' bytes; total
        // is the sum.
        const std::uint64_t source_end = reply.body.size() + (reply.source ? reply.source_length : 0);
        const std::uint64_t total = source_end + reply.filler;
        std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
        for (const auto& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
        if (reply.framing == Reply::Framing::content_length &&
            !net::find_header(reply.headers, "Content-Length"))
          head += "Content-Length: " + std::to_string(total) + "\r\n";
        if (reply.framing == Reply::Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        if (!write_all(ssl, head)) return false;

        std::uint64_t sent = 0;
        std::size_t next_pause = 0;
        // A cut earlier than total ends the loop there.
        const std::uint64_t end = reply.cut_at ? std::min(*reply.cut_at, total) : total;
        std::string piece;
        for (;;) {
          // Every pause whose offset has been reached runs before the next piece, so several
          // pauses at one offset all run in turn.
          while (next_pause < reply.pauses.size() && reply.pauses[next_pause].at <= sent)
            if (!wait(reply.pauses[next_pause++].length)) return false;
          if (sent >= end) break;
          std::uint64_t limit = end;
          // Pieces stop at the next pause: with a pause at 1000, the first piece carries 1000
          // bytes instead of 16 KiB.
          if (next_pause < reply.pauses.size()) limit = std::min(limit, reply.pauses[next_pause].at);
          // A drip_bytes of 0 is treated as 1.
          const std::size_t most = reply.drip ? std::max<std::size_t>(reply.drip_bytes, 1) : kSendPiece;
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - sent, most));
          if (reply.drip && !wait(*reply.drip)) return false;
          piece.clear();
          if (sent < reply.body.size()) piece = reply.body.substr(static_cast<std::size_t>(sent), n);
          // Source bytes are addressed relative to the end of reply.body, shifted by
          // source_offset.
          if (piece.size() < n && sent + piece.size() < source_end) {
            const std::uint64_t at = sent + piece.size();
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n - piece.size(), source_end - at));
            reply.source->append(reply.source_offset + (at - reply.body.size()), take, piece);
          }
          if (piece.size() < n) piece.append(n - piece.size(), 'x');
          // Every piece becomes one chunk with its size in hex; sent still counts only payload
          // bytes.
          if (reply.framing == Reply::Framing::chunked) {
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            piece = size_line + piece + "\r\n";
          }
          if (!write_all(ssl, piece)) return false;
          sent += n;
        }
        // A cut reply ends without close_notify or a final chunk, so the client sees a dropped
        // connection.
        if (reply.cut_at && *reply.cut_at < total) return false;  // dropped, no clean end
        if (reply.framing == Reply::Framing::chunked && !write_all(ssl, "0\r\n\r\n")) return false;
        return true;
      }();
    }
  }
  if (ssl != nullptr) {
    if (clean_close) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // Clears this thread's OpenSSL error queue, so errors from a failed handshake or write are not
  // left behind.
  ERR_clear_error();
  {
    // The socket leaves open_fds_ before it is closed, so the destructor never shuts down a
    // descriptor number that has been reused.
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

}  // namespace support
