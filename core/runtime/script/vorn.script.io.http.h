#pragma once

// HTTP for scripts: fire-and-forget requests (IO.http_), keep-alive clients (Client) and
// servers (Server) of the "vorn/io" module. The one place that includes the HTTP library.

// The packaged library is built with these; its classes change shape without them.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::io {

// Settings.
// Server certificate verification for requests and clients (boolean, default true).
constexpr ID32 kHttpVerifySetting = core::id32("engine.http.verify_certificates");
// Extra header names whose values the request/response log hides (text, names separated by
// commas, blanks or semicolons; compared without case).
constexpr ID32 kHttpRedactSetting = core::id32("engine.http.redact_headers");
// Requests one server handles at a time; later ones are answered 503 (number, default 32).
constexpr ID32 kHttpServerMaxRequestsSetting = core::id32("engine.http.server.max_requests");
// Seconds a connection waits for the main thread to run a script route before it answers
// 504 (number, default 10).
constexpr ID32 kHttpServerWaitSetting = core::id32("engine.http.server.wait_seconds");

// Largest request body a server reads, in bytes; a request declaring more is answered 413
// before its body is read (number, default 4 MiB).
constexpr ID32 kHttpServerMaxBodySetting = core::id32("engine.http.server.max_body_bytes");
// Seconds a connection may take to send a request's headers (from when it was accepted, time
// waiting for a free thread included, or from the previous answer on a kept connection) before
// it is closed (number, default 10).
constexpr ID32 kHttpServerHeaderSecondsSetting = core::id32("engine.http.server.header_seconds");
// Seconds a request may take to arrive whole, headers and body, counted as the header time is;
// past it the request is answered 408 and its connection closed (number, default 60).
constexpr ID32 kHttpServerRequestSecondsSetting = core::id32("engine.http.server.request_seconds");
// Seconds a request that has begun may go without sending a byte; past it the request is
// answered 408 and its connection closed, so a slow client holds its thread that long at most
// between bytes (number, default 2).
constexpr ID32 kHttpServerIdleSecondsSetting = core::id32("engine.http.server.idle_seconds");
// Header lines one request may send, and the bytes of its request line and headers together;
// past either it is answered 431 and its connection closed (numbers, defaults 100 and 64 KiB).
constexpr ID32 kHttpServerMaxHeadersSetting = core::id32("engine.http.server.max_headers");
constexpr ID32 kHttpServerMaxHeaderBytesSetting = core::id32("engine.http.server.max_header_bytes");
// Connections one server serves at a time, each on its own thread; later ones wait for a
// free thread (number, default 256).
constexpr ID32 kHttpServerConnectionsSetting = core::id32("engine.http.server.max_connections");
// Accepted connections that may wait for a free thread; one more is answered 503 and closed as
// it is accepted, and one whose header time ran out while it waited is answered 503 and closed
// when a thread takes it (number, default 256; 0: none wait).
constexpr ID32 kHttpServerMaxWaitingSetting = core::id32("engine.http.server.max_waiting");
// Least average rate, in bytes a second, at which a request body must come once its headers
// are read, after one idle time of grace; slower, the request is answered 408 and its
// connection closed (number, default 1024; 0: no rate).
constexpr ID32 kHttpServerMinBodyRateSetting = core::id32("engine.http.server.min_body_rate");

// A request header with this name is never sent: the value "false" turns certificate
// verification off for that one request.
constexpr const char* kHttpControlHeader = "vorn-verify-certificate";

constexpr int kHttpRequestSlots = 64;
constexpr int kHttpMaxHeaders = 63;

// Consumes the control header (answers true and may clear `verify`); false for any other.
bool http_control_header(const char* name, const char* value, bool* verify);
// Gives a TLS client the system's CA bundle when one is found (looked up once per process).
void http_use_ca_bundle(httplib::SSLClient& client);
// The path found for the CA bundle, empty when none.
const std::string& http_ca_bundle_path();
// Logs one exchange as a single debug message (credential headers redacted, no body).
void http_logger(const httplib::Request& request, const httplib::Response& response);
// The text http_logger logs.
std::string http_log_text(const httplib::Request& request, const httplib::Response& response);
// Reads the setting of extra redacted headers (main thread; request threads use the copy).
void http_refresh_redactions();
// True when the log hides this header's value.
bool http_redacted(const std::string& name);
struct ClientExchange;
// The words for each error the HTTP library can give a client ("the connection could not be
// made", ...); one row for every value of httplib::Error.
inline const char* http_error_text(httplib::Error error) {
  switch (error) {
    case httplib::Error::Success: return "no error";
    case httplib::Error::Unknown: return "the HTTP library ended the exchange without saying why";
    case httplib::Error::Connection: return "the connection could not be made";
    case httplib::Error::BindIPAddress: return "the local address could not be bound";
    case httplib::Error::Read: return "the response could not be read";
    case httplib::Error::Write: return "the request could not be sent";
    case httplib::Error::ExceedRedirectCount: return "the response redirected more than 20 times";
    case httplib::Error::Canceled: return "the request was cancelled";
    case httplib::Error::SSLConnection: return "the TLS connection could not be set up";
    case httplib::Error::SSLLoadingCerts: return "the certificates could not be loaded";
    case httplib::Error::SSLServerVerification: return "the server's certificate could not be verified";
    case httplib::Error::UnsupportedMultipartBoundaryChars: return "the multipart boundary holds characters it may not";
    case httplib::Error::Compression: return "the response's content coding could not be decoded";
    case httplib::Error::ConnectionTimeout: return "connecting took longer than allowed";
  }
  return "an error the HTTP library does not name";
}
// Logs why a request has no response: with the exchange, its reason() where no bound of the
// client ended it (a bound has its own line).
void http_log_error(const httplib::Result& result, const ClientExchange* exchange = nullptr);

// Sends every slot's new progress and finished requests to their VMs, and runs the script
// routes that servers are waiting on. Main thread, once a frame (registered at first use).
void tick_http();
// The frame tick that runs tick_http, 0 while none is on the tick lists; a request or server
// made while none is adds it again (after it was taken off, or the tick lists restarted).
u32 http_frame_tick();
// Requests in flight (slots not yet delivered), and request threads still running.
// Binds `server` to `host` (port 0: any free port) with a listen queue of kHttpListenBacklog;
// the library listens with 5, and connects past that are dropped and retried seconds later.
// The bound port, or -1.
constexpr int kHttpListenBacklog = 128;
int http_bind(httplib::Server& server, const char* host, int port);

int http_busy_count();
int http_thread_count();
// Script-route calls waiting for the main thread.
int http_pending_route_calls();

// A client's host text read as "[http[s]://]host[:port]". A text of another form, or a host
// longer than a DNS name may be, is not matched: `error` says why, and the client gets an empty
// host on port 80.
inline constexpr size_t kClientHostMaxBytes = 253;
struct ClientTarget {
  bool matched = false;
  std::string error;
  bool tls = false;
  std::string host;
  int port = 80;
};
ClientTarget parse_client_host(const char* text);

// What a script server's connections may take (read from the settings on the main thread).
struct ServerLimits {
  u64 max_body = 4ull << 20;
  double header_seconds = 10.0;
  double request_seconds = 60.0;
  double idle_seconds = 2.0;
  int max_connections = 256;
  int max_waiting = 256;
  double min_body_rate = 1024.0;
  int max_headers = 100;
  u64 max_header_bytes = 64ull << 10;
};
ServerLimits server_limits();

struct GuardState;
struct GuardConnection;

// A server whose connections keep the limits: a thread per connection up to the cap, and at
// most max_waiting more waiting for one (503 past them); every read bounded by the request's
// deadline (its headers by the header time from the accept, the whole request, body included,
// by the request time and the body's least rate; answered 408 once a request has begun); the request
// line and headers capped in lines and bytes (431); a 413 for a declared body over the cap
// (and 411 for a chunked one, or a POST, PUT or PATCH that states no length; a 400 for a body
// of a method whose body the library does not read) sent before any of the body is read. A
// connection ends after a refused request, so its unread body is never read as a request.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ServerLimits& limits);
  ~GuardedServer() override;
  // Serves the requests one connection sends through `stream` (no socket: no time bounds)
  // until it ends, an answer closes it or a request is refused.
  void serve_stream(httplib::Stream& stream);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Serves one connection's requests through `inner` (no socket) or its own socket until the
  // stream ends, an answer closes it, a request is refused or the guard answered one itself.
  void serve(GuardConnection& c, httplib::Stream* inner);
  std::shared_ptr<GuardState> state_;
};

// --- bounds of the script HTTP client (vorn.script.io.http.guard.cpp) -------------------------

// Bytes a response may take on the wire (status line, headers and body, chunk framing included),
// and the body's bytes after decoding (number, default 64 MiB).
constexpr ID32 kHttpClientMaxResponseSetting = core::id32("engine.http.client.max_response_bytes");
// Seconds a whole exchange may take: connecting, the TLS handshake, sending the request and
// reading the response, redirects included (number, default 120).
constexpr ID32 kHttpClientSecondsSetting = core::id32("engine.http.client.request_seconds");

// Header lines a response may send after its status line, and the bytes of its status line and
// headers together; past either the request ends (numbers, defaults 256 and 256 KiB). They bound
// the header section apart from the body: the library keeps every header line it reads.
constexpr ID32 kHttpClientMaxHeadersSetting = core::id32("engine.http.client.max_headers");
constexpr ID32 kHttpClientMaxHeaderBytesSetting = core::id32("engine.http.client.max_header_bytes");

// Bytes of one status or header line of a response, its line break included (the library's own
// cap on a header line); a longer one ends the request.
constexpr int kHttpMaxHeaderLine = 8192;

// Redirects one request follows (the library's own count).
constexpr int kHttpMaxRedirects = 20;

// What one client exchange may take (read from the settings on the main thread).
struct ClientLimits {
  u64 max_response_bytes = 64ull << 20;
  double seconds = 120.0;
  u64 max_headers = 256;
  u64 max_header_bytes = 256ull << 10;
};
ClientLimits client_limits();

// Where the reading of one response stands in its status line and headers.
struct HeaderScan {
  enum class Part { status, continued, headers, body };
  Part part = Part::status;
  u64 bytes = 0;  // of the status line(s) and headers so far
  u64 lines = 0;  // header lines so far
  u64 line = 0;   // bytes of the line being read
  char start[16] = {};  // its first bytes
};

// One exchange's bounds and what it took so far; `hit` names the bound that ended it.
struct ClientExchange {
  enum class Hit { none, size, time, header_lines, header_bytes, header_line, failed };
  ClientLimits limits;
  std::chrono::steady_clock::time_point deadline;
  u64 read_bytes = 0;  // of the response being read
  HeaderScan scan;
  Hit hit = Hit::none;
  // Why the exchange failed when `hit` is failed (a redirect that cannot be followed, or an
  // exception of the library).
  std::string failure;
  u64 watch = 0;  // the deadline watch on the connection being made or used (0: none)
  // A request's cancel mark (null: none): once it is set, reads fail, so a response without a
  // length, which reports no progress, stops too.
  const std::atomic<u8>* cancelled = nullptr;
  // How the last read of the response stream ended it: the peer closed the connection, or the
  // read failed (with its errno, 0 for TLS) before a bound or the library did.
  enum class Ended { no, closed, failed };
  Ended ended = Ended::no;
  int read_errno = 0;
  // The error text naming the bound or failure that ended the exchange ("" when none did).
  std::string message() const;
  // Why the exchange failed with the library's `error`, in words: the bound or failure that
  // ended it, where the connection ended when it ended before the response did ("the server
  // closed the connection before the headers ended"), else the words for the error.
  std::string reason(httplib::Error error) const;
  // Starts an exchange within `limits`: the deadline starts now.
  void start(const ClientLimits& limits);
  // The next response of the exchange (a redirect's): its bytes and header section count afresh.
  void next_response();
  // Counts `size` bytes the response reader was given against the header bounds; false when
  // they end the exchange.
  bool count_header_bytes(const char* data, size_t size);
  // Fails the exchange with `why` (the first failure stays).
  void fail(std::string why);
};

// Runs the library's exchange callback over a stream of the socket (TLS when `ssl` is given) or
// of `inner`, whose reads and writes keep the exchange's bounds: they wait only until its
// deadline (a socket only), and a read past the size bound ends the exchange.
bool bounded_exchange(ClientExchange& x, socket_t sock, SSL* ssl, httplib::Stream* inner,
                      const std::function<bool(httplib::Stream&)>& callback);

// Watches a connection until the exchange's deadline: the socket is shut down then, which ends
// whatever waits on it inside the library (a TLS handshake). The exchange keeps the watch.
void watch_connection(ClientExchange& x, socket_t sock);
// Ends the exchange's watch; true when it had shut the socket down (the time bound hit).
bool end_watch(ClientExchange& x);

// A client (plain or TLS, as `Base`) whose exchanges keep a ClientExchange's bounds.
template <class Base>
class BoundedClient final : public Base {
 public:
  using Base::Base;
  ClientExchange exchange;
  // The exchange this client's connections keep: its own, or that of the request whose
  // redirect made the client.
  ClientExchange* bound = &exchange;
  const std::string& target_host() const { return this->host_; }
  int target_port() const { return this->port_; }
  // The settings of `other` (timeouts, certificate checks, logger, ...), for a redirect's client.
  void copy_settings_of(const httplib::ClientImpl& other) { this->copy_settings(other); }

 private:
  bool create_and_connect_socket(typename Base::Socket& socket, httplib::Error& error) override {
    // Connecting waits at most the time left (and never more than the library's 300 s).
    const double left =
        std::chrono::duration<double>(bound->deadline - std::chrono::steady_clock::now()).count();
    const double wait = left < 0.001 ? 0.001 : left > 300.0 ? 300.0 : left;
    this->set_connection_timeout((time_t)wait, (time_t)((wait - (double)(time_t)wait) * 1.0e6));
    if (!this->is_valid() || !httplib::ClientImpl::create_and_connect_socket(socket, error)) return false;
    watch_connection(*bound, socket.sock);
    return true;
  }
  bool process_socket(const typename Base::Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
    return bounded_exchange(*bound, socket.sock, socket.ssl, nullptr, callback);
  }
};
using PlainClient = BoundedClient<httplib::ClientImpl>;
using TlsClient = BoundedClient<httplib::SSLClient>;

// Where a client sends its requests.
struct ClientOrigin {
  bool tls = false;
  std::string host;
  int port = 80;
};

// A redirect's Location read against the request that got it: absolute ("http[s]://host[:port]
// /path"), without a scheme ("//host/path"), a path ("/path") or relative to the request's path.
// `error` says why it cannot be followed (a port that is not 1 to 65535, another scheme, a
// user name, no host or one longer than a DNS name may be).
struct RedirectTarget {
  bool ok = false;
  std::string error;
  ClientOrigin origin;
  std::string path;
};
RedirectTarget parse_redirect(const std::string& location, const ClientOrigin& from, const std::string& from_path);

// Runs `exchange` (which reads the response to `request` into `response` through streams of
// `x`) as a new exchange within `limits`: the deadline starts now, and the decoded body is capped
// as the response is. False when it failed or a bound ended it (`x.hit`).
bool bounded_read(ClientExchange& x, const ClientLimits& limits, httplib::Request& request, httplib::Response& response,
                  const std::function<bool()>& exchange);
// Sends `request` through `client` (whose origin is `origin`) within `limits`, as a new exchange:
// the deadline starts now. With `follow`, a redirect (301 to 399 with a Location) is followed by
// the engine, up to kHttpMaxRedirects, each hop through a bounded client of the same exchange
// (the same deadline; each response its own size and header bounds); credentials are not sent on
// to another origin. False when it failed; `error` is the library's, and `x.hit` says when a bound
// or a failure ended it (an exception of the library included).
bool bounded_send(httplib::ClientImpl& client, const ClientOrigin& origin, ClientExchange& x, const ClientLimits& limits,
                  httplib::Request& request, httplib::Response& response, httplib::Error& error, bool follow);

// The port a live script server was bound to; -1 when the handle names none or it could not
// bind.
int http_server_port(u32 handle);

// --- what a script receives of a response (vorn.script.io.http.values.cpp) ---------------------

// Header (or parameter) pairs in the library's order.
using HttpPairs = std::vector<std::pair<std::string, std::string>>;
// A message's headers as scripts get them: a line feed, carriage return or zero byte in a value
// (the library reads "%0A", "%0D" and "%00" in values as those bytes) written as its escape.
HttpPairs http_pairs(const httplib::Headers& headers);
// The same, each header moved out of `headers` (left empty) as it is added.
HttpPairs http_pairs(httplib::Headers&& headers);
// A List of [name, value] Lists into `slot`, using slot + 1 and slot + 2 (from headers: their
// values escaped as http_pairs does, with no copy of the set between).
void write_http_pairs(WrenVM* vm, int slot, const HttpPairs& pairs);
void write_http_pairs(WrenVM* vm, int slot, const httplib::Headers& headers);

// A request's outcome as its thread leaves it for the main thread.
struct HttpResponseRecord {
  std::string body;
  i32 failed = 0;
  i32 status = -1;
  HttpPairs headers;
  // Why a failed request ended, in words (ClientExchange::reason; "" when it was not sent).
  std::string error;
};
// The result into the record (its body and headers moved, not copied): no response, or one
// without a status, fails the request.
void http_fill_response(HttpResponseRecord* record, httplib::Result&& result);
// The event kind of a finished request: 1 (its done function gets the response) or -1 (its
// err function is called).
int http_done_kind(const HttpResponseRecord* record);
// One request event, the List IO.internal_events(_) reads, into `slot` (slot + 1 to slot + 3
// used): the numbers, then the record's status, body and header pairs when a record is given,
// and its error text when it has one.
void write_http_event(WrenVM* vm, int slot, const std::vector<double>& numbers, const HttpResponseRecord* record);
// [status, body, header pairs] into slot 0 (slots 1 to 3 used): what Client.request_ and
// IO.http_sync_ answer for a response read whole.
void write_response_list(WrenVM* vm, const httplib::Response& response);

// --- what a script may send (vorn.script.io.http.values.cpp) -----------------------------------

// True for an HTTP token (a method or a header name): one or more of the letters, the digits
// and !#$%&'*+-.^_`|~.
bool http_token(std::string_view text);
// Appends c, a backslash or a control byte as its escape ("\\", "\r", "\n", "\t", "\x00").
void append_escaped(std::string& out, unsigned char c);
// `text` as a log line or an error may show it: each byte through append_escaped, cut after
// 80 bytes.
std::string http_shown(std::string_view text);
// Why a request with this method may not be sent ("" when it may): empty, or not a token.
std::string http_method_refusal(std::string_view method);
// Why this header may not be sent, in a request or a script server's answer ("" when it may):
// a name that is not a token, or a value holding a carriage return, line feed or zero byte.
// The text names the header, never shows its value.
std::string http_header_refusal(std::string_view name, std::string_view value);
// Why a base URL or a path may not be sent ("" when it may): it holds a zero byte, which the
// request line would end at. `what` names it in the text.
std::string http_url_refusal(std::string_view what, std::string_view text);
// The first refusal of the base URL, the path, the method and the headers, in order ("" when
// none).
std::string http_request_refusal(std::string_view base, std::string_view path, std::string_view method,
                                 const HttpPairs& headers);

// Live servers and clients (all VMs).
int http_server_count();
int http_client_count();

}  // namespace vorn::script::io
