#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "net/name_lookup.hpp"
#include "util/url.hpp"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel flag.
constexpr Millis kCancelSlice{100};

// How much later than our own whole-request limit libcurl's timer ends a
// request: enough that it never fires first, so it only backs ours up.
constexpr Millis kBackstopMargin{1000};

std::unexpected<Error> failure(Failure kind, std::string detail) {
  return std::unexpected(Error{kind, std::move(detail)});
}

// libcurl's global state is set up once per process and never torn down. Setting it up with
// SSLKEYLOGFILE in the environment would open that file for every session's secrets: a program
// that did not clear the variable at start-up (clear_tls_environment) makes no request at all.
bool curl_ready() {
  static const bool ready = [] {
    if (std::getenv("SSLKEYLOGFILE") != nullptr) return false;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0 || info->ssl_version == nullptr)
      return false;
    if (!std::string_view(info->ssl_version).starts_with("OpenSSL")) return false;
    for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p)
      if (std::string_view(*p) == "https") return true;
    return false;
  }();
  return ready;
}

std::size_t count_certificates(const std::string& pem) {
  if (pem.empty()) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(std::min<std::size_t>(pem.size(), INT32_MAX)));
  if (bio == nullptr) return 0;
  std::size_t count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  ERR_clear_error();  // the read that ends the loop leaves an "no start line" error behind
  return count;
}

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_length(std::optional<std::string_view> text) {
  return text ? decimal(*text) : std::nullopt;
}

Clock::time_point earliest(Clock::time_point a, std::optional<Clock::time_point> b) {
  return b ? std::min(a, *b) : a;
}

struct FreeCurlUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, FreeCurlUrl>;

std::optional<std::string> curl_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The address libcurl is given: the URL reader's reading of the request's text, as its
// serialisation, never the text itself. Callers judge addresses by that reading, and libcurl
// reads some texts otherwise ("https://a\@b/" is host a to the one and host b to the other), so
// the text never reaches libcurl; and libcurl must read the same scheme, host, port, path and
// query from the serialisation, or nothing is sent. User information is never sent.
std::expected<CurlUrl, Error> curl_address(std::string_view text) {
  const std::optional<util::Url> url = util::parse_url(text);
  if (!url || url->scheme != "https") return failure(Failure::refused, "not an https address");
  if (url->has_credentials()) return failure(Failure::refused, "an address with user information");
  CurlUrl handle(curl_url());
  if (!handle) return failure(Failure::setup, "cannot create a transfer");
  if (curl_url_set(handle.get(), CURLUPART_URL, url->href().c_str(), 0) != CURLUE_OK)
    return failure(Failure::refused, "an address libcurl cannot read");
  CURLU* h = handle.get();
  const bool same =
      curl_part(h, CURLUPART_SCHEME) == "https" && curl_part(h, CURLUPART_HOST) == url->host &&
      curl_part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(url->effective_port()) &&
      !curl_part(h, CURLUPART_USER) && !curl_part(h, CURLUPART_PASSWORD) &&
      curl_part(h, CURLUPART_PATH) == url->path &&
      curl_part(h, CURLUPART_QUERY).value_or("") == url->query.value_or("");
  if (!same) return failure(Failure::refused, "an address libcurl reads otherwise");
  return handle;
}

// libcurl's CURLOPT_RESOLVE entry for the request's host, "HOST:PORT:ADDRESS,...", from our own
// look-up (net/name_lookup.hpp): libcurl then finds the name in its cache and never starts a
// resolver thread of its own, which it would wait for when the transfer ends. None for an IP
// address, which needs no look-up.
std::expected<std::optional<std::string>, Error> resolve_entry(CURLU* address, Clock::time_point deadline,
                                                               const std::atomic<bool>* cancel) {
  const std::optional<std::string> host = curl_part(address, CURLUPART_HOST);
  const std::optional<std::string> port = curl_part(address, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return failure(Failure::refused, "an address libcurl reads otherwise");
  if (is_ip_literal(*host)) return std::nullopt;
  auto found = look_up(*host, deadline, cancel);
  if (!found) return std::unexpected(found.error());
  std::string entry = *host + ":" + *port + ":";
  for (std::size_t i = 0; i < found->size(); ++i) {
    const std::string& a = (*found)[i];
    if (i > 0) entry += ',';
    entry += a.find(':') != a.npos ? "[" + a + "]" : a;
  }
  return entry;
}

}  // namespace

// One transfer on its own easy handle, driven through a private multi handle so that every wait
// can be bounded and cancelled by the caller. The body is handed over one piece at a time: while a
// piece waits for the reader, libcurl is paused, so memory stays at one piece whatever the server
// sends.
struct Response::Exchange {
  CurlUrl address;  // outlives the easy handle, which reads it
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  bool attached = false;

  Millis read_timeout{};
  std::optional<Clock::time_point> total_deadline;
  const std::atomic<bool>* cancel = nullptr;

  bool head_done = false;
  std::uint16_t status = 0;
  Headers block;  // headers of the reply being received (a 1xx reply's are dropped)
  Headers headers;
  std::optional<std::uint64_t> content_length;

  std::string piece;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (resolve_list != nullptr) curl_slist_free_all(resolve_list);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    const std::size_t n = size * count;
    if (x.head_done) return n;  // trailers of a chunked body
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      x.block.clear();
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 && code <= 999) {
        x.head_done = true;
        x.status = static_cast<std::uint16_t>(code);
        x.headers = std::move(x.block);
        x.content_length = parse_length(find_header(x.headers, "Content-Length"));
      }
      x.block.clear();
    } else if (auto colon = line.find(':'); colon != line.npos) {
      x.block.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                               std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    if (!x.piece.empty()) {
      x.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this data and offers it again after unpausing
    }
    x.piece.assign(data, size * count);
    return size * count;
  }

  Error error_of(CURLcode code) const {
    std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        return Error{Failure::timed_out, std::move(detail)};
      case CURLE_UNSUPPORTED_PROTOCOL:
        return Error{Failure::refused, std::move(detail)};
      default:
        return Error{Failure::transport, std::move(detail)};
    }
  }

  void collect() {
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued))
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
  }

  // Runs the transfer until `ready()` holds or it ends; fails when the deadline passes or the
  // cancel flag is set first.
  template <class Ready>
  std::expected<void, Error> pump(Ready ready, Clock::time_point deadline, const char* waiting_for) {
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
        return failure(Failure::transport, curl_multi_strerror(mc));
      collect();
      if (done) return {};
      // Looked at before what arrived, so that a reply that keeps coming cannot run past it.
      const auto now = Clock::now();
      if (now >= deadline) return failure(Failure::timed_out, std::string("no ") + waiting_for + " in time");
      if (ready()) return {};
      if (cancel != nullptr && cancel->load()) return failure(Failure::cancelled, "cancelled");
      auto left = std::chrono::ceil<Millis>(deadline - now);
      int wait = static_cast<int>(std::clamp<Millis::rep>(left.count(), 1, kCancelSlice.count()));
      if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, wait, nullptr); mc != CURLM_OK)
        return failure(Failure::transport, curl_multi_strerror(mc));
    }
  }

  std::expected<std::string, Error> take_piece() {
    std::string out;
    out.swap(piece);
    return out;
  }
};

Response::Response(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const { return exchange_->status; }
const Headers& Response::headers() const { return exchange_->headers; }
std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(exchange_->headers, name);
}
std::optional<std::uint64_t> Response::content_length() const { return exchange_->content_length; }

std::expected<std::string, Error> Response::read_some() {
  Exchange& x = *exchange_;
  if (!x.piece.empty()) return x.take_piece();
  if (!x.done) {
    if (x.paused) {
      x.paused = false;
      if (CURLcode rc = curl_easy_pause(x.easy, CURLPAUSE_CONT); rc != CURLE_OK)
        return std::unexpected(x.error_of(rc));
      if (!x.piece.empty()) return x.take_piece();
    }
    auto deadline = earliest(Clock::now() + x.read_timeout, x.total_deadline);
    if (auto waited = x.pump([&] { return !x.piece.empty(); }, deadline, "body data"); !waited)
      return std::unexpected(waited.error());
    if (!x.piece.empty()) return x.take_piece();
  }
  if (x.result != CURLE_OK) return std::unexpected(x.error_of(x.result));
  return std::string();
}

std::expected<std::string, Error> Response::read_all(std::size_t cap) {
  if (auto declared = content_length(); declared && *declared > cap)
    return failure(Failure::too_long, "declared body longer than the cap");
  std::string body;
  for (;;) {
    auto piece = read_some();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return body;
    if (piece->size() > cap - body.size()) return failure(Failure::too_long, "body longer than the cap");
    body += *piece;
  }
}

std::expected<Client, Error> Client::build(Settings settings) {
  if (!curl_ready())
    return failure(Failure::setup, "libcurl without HTTPS over OpenSSL, or SSLKEYLOGFILE set");
  if (count_certificates(settings.trust_anchors_pem) == 0)
    return failure(Failure::setup, "no certificate in the trust anchors");
  return Client(std::move(settings));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  std::expected<CurlUrl, Error> address = curl_address(request.url);
  if (!address) return std::unexpected(address.error());
  for (const Header& h : request.headers)
    if (h.name.empty() || h.name.find(':') != h.name.npos || has_line_break_or_nul(h.name) ||
        has_line_break_or_nul(h.value))
      return failure(Failure::setup, "malformed request header");

  auto x = std::make_unique<Response::Exchange>();
  x->address = std::move(*address);
  x->easy = curl_easy_init();
  x->multi = curl_multi_init();
  if (x->easy == nullptr || x->multi == nullptr) return failure(Failure::setup, "cannot create a transfer");
  x->read_timeout = settings_.read_timeout;
  x->cancel = request.cancel;

  const auto start = Clock::now();
  std::optional<Millis> total = settings_.total_timeout;
  if (request.total_timeout)
    total = total ? std::min(*total, *request.total_timeout) : *request.total_timeout;
  if (total) x->total_deadline = start + *total;
  const Millis head_budget =
      settings_.head_timeout.value_or(settings_.connect_timeout.value_or(Millis(0)) + settings_.read_timeout);
  const Millis connect_budget =
      settings_.connect_timeout ? std::min(*settings_.connect_timeout, head_budget) : head_budget;

  // The look-up is part of connecting, and bounded by the same limits.
  auto resolved =
      resolve_entry(x->address.get(), earliest(start + connect_budget, x->total_deadline), x->cancel);
  if (!resolved) return std::unexpected(resolved.error());
  if (*resolved) {
    x->resolve_list = curl_slist_append(nullptr, (*resolved)->c_str());
    if (x->resolve_list == nullptr) return failure(Failure::setup, "cannot set up the transfer");
  }
  const Millis connect_left = connect_budget - std::chrono::duration_cast<Millis>(Clock::now() - start);

  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (ok && curl_easy_setopt(x->easy, option, value) != CURLE_OK) ok = false;
  };
  set(CURLOPT_CURLU, x->address.get());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // An explicit empty proxy and "no proxy for any host" override every proxy variable.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  // Only the anchors handed in: the compiled-in CA file and directory are cleared.
  curl_blob anchors{const_cast<char*>(settings_.trust_anchors_pem.data()), settings_.trust_anchors_pem.size(),
                    CURL_BLOB_COPY};
  set(CURLOPT_CAINFO_BLOB, &anchors);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepalive.count()));
  set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings_.keepalive.count()));
  set(CURLOPT_NOSIGNAL, 1L);
  // No connection outlives its request.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<Millis::rep>(connect_left.count(), 1)));
  if (x->resolve_list != nullptr) set(CURLOPT_RESOLVE, x->resolve_list);
  // The whole-request limit is kept by our own clock (`total_deadline`, checked while the
  // transfer is pumped), which ends it no earlier than the caller's deadline. libcurl's timer,
  // counted in whole milliseconds on its own, can fire just before the caller's deadline, which
  // the caller would take for a failure to wait after: libcurl's limit is only a backstop.
  if (total)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<Millis::rep>((*total + kBackstopMargin).count(), 1)));
  set(CURLOPT_ERRORBUFFER, x->error_buffer);
  set(CURLOPT_HEADERFUNCTION, &Response::Exchange::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(x.get()));
  set(CURLOPT_WRITEFUNCTION, &Response::Exchange::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(x.get()));
  set(CURLOPT_USERAGENT, "plumaset-gateway-desktop");

  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST")
      set(CURLOPT_POST, 1L);
    else
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }

  // "Expect:" with no value stops libcurl from waiting for a 100 Continue on larger bodies.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  x->header_list = list;
  for (const Header& h : request.headers) {
    // libcurl sends "Name;" as a header with an empty value ("Name:" would remove the header).
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = list != nullptr ? curl_slist_append(list, line.c_str()) : nullptr;
    if (list != nullptr) x->header_list = list;
  }
  if (list == nullptr) return failure(Failure::setup, "cannot build the request headers");
  set(CURLOPT_HTTPHEADER, x->header_list);
  if (!ok) return failure(Failure::setup, "cannot set up the transfer");

  if (curl_multi_add_handle(x->multi, x->easy) != CURLM_OK)
    return failure(Failure::setup, "cannot start the transfer");
  x->attached = true;

  Response::Exchange& ex = *x;
  auto head =
      ex.pump([&] { return ex.head_done; }, earliest(start + head_budget, x->total_deadline), "reply");
  if (!head) return std::unexpected(head.error());
  if (!ex.head_done) {
    if (ex.result != CURLE_OK) return std::unexpected(ex.error_of(ex.result));
    return failure(Failure::transport, "the connection ended without a reply");
  }
  if (settings_.body_timeout)
    ex.total_deadline = earliest(Clock::now() + *settings_.body_timeout, ex.total_deadline);
  return Response(std::move(x));
}

}  // namespace net
