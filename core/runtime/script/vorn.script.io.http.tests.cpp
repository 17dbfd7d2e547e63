#include "core/runtime/script/vorn.script.io.http.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zlib.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.http");

namespace {

using namespace vorn::script;

using io::testing::g_quits;

constexpr const char* kImports =
    "import \"vorn/io\" for IO, URL, Client, Server, Request, HTTPResponse, ServerResponse\n";

// A host-like VM with the HTTP classes imported into the module "http_test".
struct HttpVM : io::testing::ScriptVM {
  bool imported = false;
  HttpVM() { imported = interpret("http_test", std::string(kImports) + "var R_ = null\n"); }
  bool run(const std::string& source) {
    return interpret("http_test_" + std::to_string(next++), std::string(kImports) + source + "\n");
  }
  // The text form of a Wren expression evaluated in the module "http_test", or "<error: ...>".
  std::string eval(const std::string& expr) {
    if (!exec("R_ = Fiber.new { (" + expr + ").toString }.try()\n")) return "<compile or runtime error>";
    return text_of("http_test", "R_");
  }
  // Source run in the module "http_test", where the test's shared variables live.
  bool exec(const std::string& source) { return interpret("http_test", source); }
};

// Runs the per-frame job until done() holds (bounded only against a real hang).
template <typename F>
bool pump_until(F done, double seconds = vorn::test::kHangSeconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    io::tick_http();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  io::tick_http();
  return done();
}

// Makes a script server on a port the system picks (`assign` is "var Name" or "Name") and
// answers the port it holds (-1 when it could not bind). The port is bound as the server is
// made: one picked free beforehand could be taken by another process before the bind.
int start_server(HttpVM& t, const std::string& assign) {
  const std::string name = assign.rfind("var ", 0) == 0 ? assign.substr(4) : assign;
  if (!t.exec(assign + " = Server.create(\"127.0.0.1\", 0)\n")) return -1;
  const std::string handle = t.eval(name);
  char* end = nullptr;
  const unsigned long h = strtoul(handle.c_str(), &end, 10);
  return end && *end == 0 && h > 0 ? io::http_server_port((u32)h) : -1;
}

// A GET from a plain client (which follows no redirects) on a thread of its own, while this
// thread runs the frame job that serves script routes; empty when the exchange failed.
std::optional<httplib::Response> get_while_serving(int port, const char* path, const httplib::Headers& headers = {}) {
  httplib::Client raw("127.0.0.1", port);
  std::optional<httplib::Response> out;
  std::atomic<bool> asked{false};
  std::thread asker([&] {
    if (auto res = raw.Get(path, headers)) out = std::move(res.value());
    asked = true;
  });
  pump_until([&] { return asked.load(); });
  asker.join();
  return out;
}

// Header values sent with escapes and what a script reads of them.
struct EscapedHeader {
  const char* name;
  const char* sent;
  const char* read;
};
constexpr EscapedHeader kEscapedHeaders[] = {
    {"X-Line", "a%0Ab", "a%0Ab"},
    {"X-Split", "%0D%0ASet-Cookie: x=1", "%0D%0ASet-Cookie: x=1"},
    {"X-Lower", "low%0aer", "low%0Aer"},
    {"X-Zero", "z%00z", "z%00z"},
};

// A native loopback server the script requests talk to.
struct Fixture {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> release_slow{false};
  std::atomic<int> endless_pieces{0};
  Fixture() {
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi!", "text/plain"); });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // Header values with the escapes of line breaks and a zero byte, as a server may send them.
    server.Get("/escaped", [](const httplib::Request&, httplib::Response& res) {
      for (const EscapedHeader& h : kEscapedHeaders) res.set_header(h.name, h.sent);
      // Two of one name, in this order.
      res.set_header("X-Twice", "first");
      res.set_header("X-Twice", "second");
      res.set_content("e", "text/plain");
    });
    server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string text;
      for (const auto& [name, value] : req.headers)
        if (name.rfind("h", 0) == 0 || name == "keep" || name == "vorn-verify-certificate" || name == "Authorization" ||
            name == "Cookie")
          text += name + "=" + value + ";";
      res.set_content(text, "text/plain");
    });
    server.Post("/body", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    // A redirect to the query's `to`, with the status in `code` (302 without one; any status,
    // not only a redirect's, keeps the Location).
    auto hop = [](const httplib::Request& req, httplib::Response& res) {
      const std::string code = req.get_param_value("code");
      res.set_redirect(req.get_param_value("to"), code.empty() ? 302 : std::stoi(code));
      if (!code.empty()) res.status = std::stoi(code);
    };
    server.Get("/hop", hop);
    server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.Post("/hop", hop);
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 500;
      res.set_content(std::string(500, 'r'), "application/octet-stream");
      (void)req;
    });
    // Sends its body slowly, in pieces, until the test lets it finish.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(64 * 1024, "text/plain",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (!release_slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 std::string piece(std::min<size_t>(length, 1024), 's');
                                 (void)offset;
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    // Sends chunks without end, and so no length, until the test lets it finish.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        if (release_slow) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string piece(1024, 'e');
        ++endless_pieces;
        return sink.write(piece.data(), piece.size());
      });
    });
    port = io::http_bind(server, "127.0.0.1", 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only ends a loop that is already running: wait for it, or a quick teardown hangs.
    vorn::test::wait_until([&] { return server.is_running(); },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  ~Fixture() {
    release_slow = true;
    server.stop();
    thread.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A self-signed certificate for 127.0.0.1 and its key, made in memory.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"127.0.0.1", -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A native loopback TLS server with that certificate.
struct TlsFixture {
  SelfSigned made;
  httplib::SSLServer server{made.cert, made.key};
  std::thread thread;
  int port = 0;
  TlsFixture() {
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi over tls", "text/plain"); });
    server.Post("/body", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()) + ":" + req.body.substr(0, 4), "text/plain");
    });
    port = server.is_valid() ? io::http_bind(server, "127.0.0.1", 0) : -1;
    if (port <= 0) return;
    thread = std::thread([this] { server.listen_after_bind(); });
    vorn::test::wait_until([&] { return server.is_running(); },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  ~TlsFixture() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

// Threads of this process with that name.
int threads_named(const char* name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = vorn::test::get_file(task.path().string() + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    count += comm == name ? 1 : 0;
  }
  return count;
}

std::string q(const std::string& text) { return "\"" + text + "\""; }

// A raw loopback connection: sends bytes as given and reads what comes back, each read
// waiting at most `wait_s` seconds.
struct RawClient {
  int fd = -1;
  explicit RawClient(int port, double wait_s = 20.0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{(time_t)wait_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }
  bool send_text(const std::string& text) {
    return fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
  }
  // Everything up to the end of the answer's headers (or what came before the stream ended).
  std::string head() {
    std::string got;
    char c;
    while (fd >= 0 && got.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) got += c;
    return got;
  }
  // What comes after the head until the server closes (at most `most` bytes).
  std::string rest(size_t most = 4096) {
    std::string got;
    char buffer[256];
    for (ssize_t n; fd >= 0 && got.size() < most && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) got.append(buffer, (size_t)n);
    return got;
  }
  // True once the server closed the connection (a read sees the end of the stream or a reset).
  bool closed_by_server() {
    char buffer[256];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
};

// `count` connections that each began a POST of a 1 MB body with one byte of it.
std::vector<std::unique_ptr<RawClient>> begun_bodies(int port, int count) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->send_text("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nb");
  }
  return clients;
}

// A plain GET of "/none" while each of `slow` is sent a byte every `period_ms`: the status it was
// answered (-1 without an answer), or -2 when none came within the hang bound.
int get_beside_slow(int port, std::vector<std::unique_ptr<RawClient>>& slow, int period_ms) {
  std::atomic<int> status{0};
  std::thread trickle([&] {
    while (status == 0) {
      for (int i = 0; i < period_ms / 5 && status == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (auto& c : slow) c->send_text("b");
    }
  });
  std::thread asker([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout((time_t)vorn::test::kHangSeconds, 0);
    c.set_read_timeout((time_t)vorn::test::kHangSeconds, 0);
    auto r = c.Get("/none");
    status = r ? r->status : -1;
  });
  const bool answered = vorn::test::wait_until([&] { return status != 0; },
                                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  const int got = answered ? status.load() : -2;
  if (!answered) status = -2;  // the trickle ends; the asker still waits for its answer
  trickle.join();
  asker.join();
  return got;
}

using vorn::test::NumberSettings;

// A loopback server of raw bytes: each connection's request headers are read, then `answer`
// writes its reply to the socket (each answer ends by itself; sends fail once the client left).
struct RawServer {
  using Answer = std::function<void(int fd)>;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> connections;
  std::thread thread;
  // `read_head`: the request's head is read before the answer (false: the answer starts at once,
  // as for a client that sends no HTTP).
  explicit RawServer(Answer answer, bool read_head = true) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listen_fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(listen_fd, 64) != 0 ||
        getsockname(listen_fd, (sockaddr*)&addr, &length) != 0)
      return;
    port = ntohs(addr.sin_port);
    thread = std::thread([this, answer, read_head] {
      while (!stop) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        const int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex);
        connections.emplace_back([fd, answer, read_head] {
          std::string head;
          char c;
          while (read_head && head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
          answer(fd);
          shutdown(fd, SHUT_RDWR);
          close(fd);
        });
      }
    });
  }
  ~RawServer() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (auto& c : connections) c.join();
    if (listen_fd >= 0) close(listen_fd);
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Sends all of `text`; false once the client is gone.
  static bool send_all(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += (size_t)n;
    }
    return true;
  }
};

// Replies that never end for a client with a small bound: each stops by itself far past it
// (64 MiB of body, 8 MiB of header lines), or after 100 bytes dripped 100 ms apart.
const RawServer::Answer kEndlessChunks = [](int fd) {
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  for (int i = 0; i < 4096 && RawServer::send_all(fd, chunk); ++i) {
  }
};
const RawServer::Answer kEndlessBody = [](int fd) {
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
  const std::string piece(0x10000, 'b');
  for (int i = 0; i < 1024 && RawServer::send_all(fd, piece); ++i) {
  }
};
const RawServer::Answer kEndlessHeaders = [](int fd) {
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\n")) return;
  std::string lines;
  for (int i = 0; i < 1024; ++i) lines += "X-a: b\r\n";
  for (int i = 0; i < 1024 && RawServer::send_all(fd, lines); ++i) {
  }
};
// 4 MiB of zeros in gzip (a few KiB on the wire).
const RawServer::Answer kGzipBomb = [](int fd) {
  const std::string plain(4 << 20, '\0');
  std::string packed(plain.size() / 100 + 1024, '\0');
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  z.next_in = (Bytef*)plain.data();
  z.avail_in = (uInt)plain.size();
  z.next_out = (Bytef*)packed.data();
  z.avail_out = (uInt)packed.size();
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
                              "\r\n\r\n" + packed);
};
const RawServer::Answer kDrip = [](int fd) {
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return;
  for (int i = 0; i < 100 && RawServer::send_all(fd, "d"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
};

// A body of 100000 bytes dripped 100 ms apart, ending (after 100 s, past the hang bound) or once
// the client left.
const RawServer::Answer kLongDrip = [](int fd) {
  if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
  for (int i = 0; i < 1000 && RawServer::send_all(fd, "d"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
};

// A reply of `lines` header lines "a:b" before an empty body.
RawServer::Answer many_headers(int lines) {
  return [lines](int fd) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    for (int i = 0; i < lines; ++i) text += "a:b\r\n";
    RawServer::send_all(fd, text + "\r\n");
  };
}

// A loopback server that keeps the head (request line and headers) of what each connection
// sends and answers it "ok", then closes: what a client put on the wire, in arrival order.
struct WireRecorder {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> heads;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  RawServer server{[seen = seen](int fd) {
                     std::string head;
                     char c;
                     while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
                     {
                       std::lock_guard<std::mutex> lock(seen->mutex);
                       seen->heads.push_back(head);
                     }
                     RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                   },
                   false};
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->heads;
  }
  std::string url(const char* path) const { return server.url(path); }
  std::string origin() const { return "127.0.0.1:" + std::to_string(server.port); }
};

// A TLS record header announcing 16 KiB of handshake, then a byte every 50 ms (for a minute at
// most, or until the client left).
const RawServer::Answer kDrippedHandshake = [](int fd) {
  if (!RawServer::send_all(fd, std::string("\x16\x03\x03\x40\x00", 5))) return;
  for (int i = 0; i < 1200 && RawServer::send_all(fd, "x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
};

// A GET of `path` from the server at `origin` ("http[s]://127.0.0.1:port") by each script path, in
// a VM of its own: IO.http (its err function), Client.request (null), and with `sync` IO.http_sync
// (null); each must end with `error`, the blocking paths logging it. Certificates are not checked
// (IO.http_sync always checks them).
void expect_request_error(const std::string& what, const std::string& origin, const std::string& path,
                          const std::string& error, bool sync = true) {
  HttpVM t;
  t.exec("var Err = null\nvar Got = null\n");
  t.exec("IO.http(" + q(origin + path) + ", Fn.new {|r| Got = r.status }, null, {\"vorn-verify-certificate\": \"false\"}, "
         "Fn.new {|e| Err = e })\n");
  const bool ended = pump_until([&] { return t.eval("Err != null || Got != null") == "true"; });
  EXPECT(what + ": IO.http ends with `" + error + "` (got " + t.eval("Err") + ", status " + t.eval("Got") + ")",
         ended && t.eval("Err") == "unable to complete the request: " + error);
  if (sync) {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT(what + ": IO.http_sync answers null", t.eval("IO.http_sync(" + q(origin + path) + ")") == "null");
    EXPECT(what + ": IO.http_sync's log names it", log.has("` ended: " + error));
  }
  {
    vorn::test::LogCapture log(spdlog::level::err);
    t.exec("var C = Client.create(" + q(origin) + ")\nvar Q = Request.new(\"GET\", " + q(path) + ")\n"
           "Q.header(\"vorn-verify-certificate\", \"false\")\n");
    EXPECT(what + ": Client.request answers null", t.eval("Client.request(C, Q)") == "null");
    EXPECT(what + ": the client's log names it", log.has("` ended: " + error));
  }
  EXPECT(what + ": no runtime error", g_quits == 0);
  EXPECT(what + ": slots are free", io::http_busy_count() == 0);
}

// Connections waiting in the kernel for the listening socket on 127.0.0.1:`port` to accept them
// (the accept queue); -1 when the system does not tell.
int accept_queue_length(int port) {
  const std::string table = vorn::test::get_file("/proc/net/tcp");
  char local[32];
  snprintf(local, sizeof local, "0100007F:%04X", port);
  size_t at = 0;
  while ((at = table.find(local, at)) != std::string::npos) {
    unsigned state = 0, tx = 0, rx = 0;
    const size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // local_address rem_address st tx_queue:rx_queue; a listening socket (0A) counts its
    // accept queue in rx_queue.
    if (sscanf(line.c_str(), "%*s %*s %x %x:%x", &state, &tx, &rx) == 3 && state == 0x0A) return (int)rx;
    at += 1;
  }
  return -1;
}

// --- address parsing --------------------------------------------------------------------------

void register_http_tests() {
  vorn::test::register_test("script.http", "URL.parse splits addresses", [] {
    HttpVM t;
    EXPECT("vorn/io imports", t.imported);
    struct Case {
      const char* url;
      const char* field;
      const char* expected;
    };
    const Case cases[] = {
        {"https://example.com", "port", "443"},
        {"https://example.com", "path", "/"},
        {"https://example.com", "host", "example.com"},
        {"https://example.com", "protocol", "https"},
        {"http://example.com/a/b?x=1#top", "endpoint", "/a/b?x=1#top"},
        {"http://example.com/a/b?x=1#top", "query", "?x=1"},
        {"http://example.com/a/b?x=1#top", "fragment", "#top"},
        {"http://127.0.0.1:8080/x", "port", "8080"},
        {"http://127.0.0.1:8080/x", "host", "127.0.0.1"},
        {"http://127.0.0.1:8080/x", "hostname", "127.0.0.1:8080"},
        {"http://user:pw@site.org/", "username", "user"},
        {"http://user:pw@site.org/", "password", "pw"},
        {"http://user:pw@site.org/", "host", "site.org"},
        {"ftp://files.org/f", "port", "21"},
        {"ssh://box", "port", "22"},
        {"telnet://box", "port", "23"},
        {"smtp://mail", "port", "25"},
        {"gopher://hole", "port", "80"},
        {"http://[::1]:81/", "host", "[::1]"},
        {"http://[::1]:81/", "port", "81"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval("URL.parse(" + q(c.url) + ")[" + q(c.field) + "]");
      EXPECT((std::string(c.url) + " " + c.field + " = " + c.expected + " (got " + got + ")").c_str(),
                 got == c.expected);
    }
    EXPECT("a non-string address gives null", t.eval("URL.parse(12)") == "null");
    EXPECT("URL.regex is the pattern", t.eval("URL.regex.startsWith(\"^(?:(?:((\")") == "true");
  });

  vorn::test::register_test("script.http", "client host texts", [] {
    struct Case {
      const char* text;
      bool tls;
      const char* host;
      int port;
    };
    const Case cases[] = {
        {"https://example.com", true, "example.com", 443},
        {"example.com:8080", false, "example.com", 8080},
        {"http://example.com:443", false, "example.com", 443},
        {"example.com:8080/path", false, "", 80},
        {"https://example.com/path", true, "example.com/path", 443},
        {"HTTPS://example.com", false, "", 80},
        {"localhost", false, "localhost", 80},
        {"host:99999999999", false, "host", 80},
        // Nine digits are read, ten are not; the top of the port range and the number past it.
        {"host:000008080", false, "host", 8080},
        {"host:0000008080", false, "host", 80},
        {"host:65535", false, "host", 65535},
        {"host:65536", false, "host", 80},
        {"host:", false, "host", 80},
        {"https://host:8443", true, "host", 8443},
        {"http://[::1]:81", false, "", 80},
        {"host:8a", false, "", 80},
        {":80", false, "", 80},
        {"https://", false, "", 80},
        {"", false, "", 80},
    };
    for (const Case& c : cases) {
      io::ClientTarget got = io::parse_client_host(c.text);
      EXPECT(c.text, got.tls == c.tls && got.host == c.host && got.port == c.port);
      EXPECT((std::string("an unmatched text says why: ") + c.text).c_str(),
             got.matched == !got.host.empty() && got.error.empty() == got.matched);
    }
  });

  vorn::test::register_test("script.http", "client host length is capped", [] {
    // Once crashed the regex matcher by recursing per byte.
    std::string huge = "https://" + std::string(50007, 'a') + ":8080";
    io::ClientTarget got = io::parse_client_host(huge.c_str());
    EXPECT("a 50 KB host is refused", !got.matched && got.host.empty() && got.port == 80);
    EXPECT("the error names the cap", got.error.find("253") != std::string::npos);
    std::string longest(io::kClientHostMaxBytes, 'b');
    EXPECT("a host of the cap's length is taken", io::parse_client_host(longest.c_str()).host == longest);
    EXPECT("one byte more is refused", !io::parse_client_host((longest + "b").c_str()).matched);
    std::string many_digits = "host:" + std::string(50000, '7');
    got = io::parse_client_host(many_digits.c_str());
    EXPECT("a long port gives the default", got.matched && got.host == "host" && got.port == 80);
  });

  // --- shared pieces ----------------------------------------------------------------------------

  vorn::test::register_test("script.http", "log redacts credentials", [] {
    httplib::Request req;
    req.method = "GET";
    req.path = "/p";
    req.params.emplace("a", "1");
    req.set_header("Authorization", "Bearer secret-1");
    req.set_header("cookie", "sid=secret-2");
    req.set_header("Proxy-Authorization", "secret-3");
    req.set_header("X-Api-Key", "secret-4");
    req.set_header("Accept", "shown-1");
    httplib::Response res;
    res.status = 200;
    res.set_header("Set-Cookie", "secret-5");
    res.set_header("Server", "shown-2");
    res.body = "secret-body";
    bool had = vorn::settings::initialized();
    if (!had) vorn::settings::init();
    vorn::settings::set_string(io::kHttpRedactSetting, "x-other, X-API-KEY", 18, false);
    io::http_refresh_redactions();
    std::string text = io::http_log_text(req, res);
    vorn::settings::remove(io::kHttpRedactSetting);
    io::http_refresh_redactions();
    std::string plain = io::http_log_text(req, res);
    if (!had) vorn::settings::shutdown();
    bool hidden = true;
    for (const char* s : {"secret-1", "secret-2", "secret-3", "secret-4", "secret-5", "secret-body"})
      hidden = hidden && text.find(s) == std::string::npos;
    EXPECT("credential values and the body are never logged", hidden);
    EXPECT("other headers are logged",
               text.find("Accept: shown-1") != std::string::npos && text.find("Server: shown-2") != std::string::npos);
    EXPECT("redacted values are marked", text.find("Authorization: <redacted>") != std::string::npos);
    EXPECT("the query line is written", text.find("GET  /p?a=1\n") != std::string::npos);
    EXPECT("a header listed by the setting only while it is set",
               plain.find("secret-4") != std::string::npos);
  });

  vorn::test::register_test("script.http", "control header", [] {
    struct Case {
      const char* name;
      const char* value;
      bool verify_in;
      bool consumed;
      bool verify_out;
    };
    const Case cases[] = {
        {"vorn-verify-certificate", "false", true, true, false},
        {"vorn-verify-certificate", "true", true, true, true},
        {"vorn-verify-certificate", "no", false, true, false},
        {"Accept", "false", true, false, true},
        {"", "false", true, false, true},
    };
    for (const Case& c : cases) {
      bool verify = c.verify_in;
      bool consumed = io::http_control_header(c.name, c.value, &verify);
      EXPECT((std::string(c.name) + ":" + c.value).c_str(),
                 consumed == c.consumed && verify == c.verify_out);
    }
  });

  // --- requests ---------------------------------------------------------------------------------

  vorn::test::register_test("script.http", "async requests deliver progress and done", [] {
    Fixture f;
    HttpVM t;
    EXPECT("fixture listens", f.port > 0);
    t.exec("var Trace = []\nvar Up = []\nvar Done = {}\n");
    std::string start =
        "IO.http(" + q(f.url("/hello")) + ", Fn.new {|r| Done[\"hello\"] = r }, Fn.new {|r| Trace.add(\"p\") })\n" +
        "IO.http(" + q(f.url("/empty")) + ", Fn.new {|r| Done[\"empty\"] = r }, Fn.new {|r| Trace.add(\"e\") })\n" +
        "IO.http(" + q(f.url("/missing")) + ", Fn.new {|r| Done[\"missing\"] = r })\n" +
        "IO.http(\"POST\", " + q(f.url("/echo")) + ", null, \"b\" * 1000, null, Fn.new {|r| Up.add(r.progress) }, " +
        "Fn.new {|r| Done[\"post\"] = r })\n" +
        "IO.http(\"http://127.0.0.1:1/\", null, null, Fn.new {|e| Done[\"refused\"] = e })\n";
    EXPECT("requests start", t.exec(start));
    bool all = pump_until([&] { return t.eval("Done.count") == "5"; });
    EXPECT("every request ends", all);
    EXPECT("GET body and status", t.eval("Done[\"hello\"].status") == "200" &&
                                       t.eval("Done[\"hello\"].body") == "hi!" &&
                                       t.eval("Done[\"hello\"].done") == "true");
    EXPECT("response headers arrive as a map",
               t.eval("Done[\"hello\"].headers[\"Content-Type\"]") == "text/plain");
    EXPECT("an empty body sends no progress", t.eval("Trace.contains(\"e\")") == "false");
    EXPECT("a 404 is a done event", t.eval("Done[\"missing\"].status") == "404");
    EXPECT("POST answered 500 with its body",
               t.eval("Done[\"post\"].status") == "500" && t.eval("Done[\"post\"].body.count") == "500");
    EXPECT("POST progress ends at body plus answer",
               t.eval("Done[\"post\"].progress") == "1500" && t.eval("Done[\"post\"].total") == "1500");
    EXPECT("POST progress never goes back",
               t.eval("(1...Up.count).all {|i| Up[i] >= Up[i - 1] }") == "true");
    EXPECT("an unreachable host calls the error function",
               t.eval("Done[\"refused\"]") == "unable to complete the request: the connection could not be made");
    EXPECT("no runtime error", g_quits == 0);
    EXPECT("slots are free", io::http_busy_count() == 0);
  });

  vorn::test::register_test("script.http", "freed ids are reused and headers are filtered", [] {
    Fixture f;
    HttpVM t;
    t.exec("var Ids = []\nvar Got = null\nvar N = 0\n");
    t.exec("Ids.add(IO.http(" + q(f.url("/hello")) + ", Fn.new {|r| N = N + 1 }))\nIds.add(IO.http(" +
           q(f.url("/hello")) + ", Fn.new {|r| N = N + 1 }))\n");
    pump_until([&] { return t.eval("N") == "2"; });
    t.exec("Ids.add(IO.http(" + q(f.url("/hello")) + ", Fn.new {|r| N = N + 1 }))\n");
    EXPECT("the third request takes a freed id", t.eval("Ids[2] == Ids[0] || Ids[2] == Ids[1]") == "true");
    pump_until([&] { return t.eval("N") == "3"; });

    vorn::test::LogCapture log(spdlog::level::err);
    std::string headers = "var H = {\"h1\": \"a\", \"h2\": 7, \"h3\": \"c\", \"vorn-verify-certificate\": \"false\"}\n";
    t.exec(headers + "IO.http(" + q(f.url("/headers")) + ", Fn.new {|r| Got = r.body }, null, H, null)\n");
    pump_until([&] { return t.eval("Got") != "null"; });
    std::string got = t.eval("Got");
    EXPECT("string headers are sent, others skipped",
               got.find("h1=a;") != std::string::npos && got.find("h3=c;") != std::string::npos &&
                   got.find("h2") == std::string::npos);
    EXPECT("the control header is never sent", got.find("vorn-verify") == std::string::npos);
    EXPECT("the skipped header is logged",
               log.has("vorn / http / request / header found but not string:string for key:value! skipping header!"));

    t.exec("Got = null\nvar Many = {}\nfor (i in 0...70) Many[\"h%(i)\"] = \"v\"\n"
           "IO.http(" + q(f.url("/headers")) + ", Fn.new {|r| Got = r.body }, null, Many, null)\n");
    pump_until([&] { return t.eval("Got") != "null"; });
    EXPECT("at most 63 headers are sent", t.eval("Got.split(\";\").count - 1") == "63");

    t.exec("Got = null\nIO.http(\"POST\", " + q(f.url("/body")) + ", {\"Content-Type\": \"text/plain\"}, \"payload\", null, null, "
           "Fn.new {|r| Got = r.body })\n");
    pump_until([&] { return t.eval("Got") != "null"; });
    EXPECT("a request with a header map sends its own body", t.eval("Got") == "payload");
  });

  // Each error of the HTTP library in words, one line (the whole line compared): every value
  // alone, through the error log the requests share (the OpenSSL queue cleared, so TLS lines
  // carry code 0).
  vorn::test::register_test("script.http", "every library error is logged in words", [] {
    using E = httplib::Error;
    const std::string http = "vorn / http / error / HTTP error: ";
    const struct {
      E error;
      std::string line;
    } rows[] = {
        {E::Success, http + "no error"},
        {E::Unknown, http + "the HTTP library ended the exchange without saying why"},
        {E::Connection, http + "the connection could not be made"},
        {E::BindIPAddress, http + "the local address could not be bound"},
        {E::Read, http + "the response could not be read"},
        {E::Write, http + "the request could not be sent"},
        {E::ExceedRedirectCount, http + "the response redirected more than 20 times"},
        {E::Canceled, http + "the request was cancelled"},
        {E::SSLConnection, "vorn / http / error / SSL connection failed, SSL error: 0"},
        {E::SSLLoadingCerts, "vorn / http / error / SSL cert loading failed, OpenSSL error: 0X0"},
        {E::SSLServerVerification, "vorn / http / error / SSL verification failed, X509 error: 0"},
        {E::UnsupportedMultipartBoundaryChars, http + "the multipart boundary holds characters it may not"},
        {E::Compression, http + "the response's content coding could not be decoded"},
        {E::ConnectionTimeout, http + "connecting took longer than allowed"},
        {(E)99, http + "an error the HTTP library does not name"},
    };
    for (const auto& row : rows) {
      ERR_clear_error();
      std::string line;
      {
        vorn::test::LogCapture log(spdlog::level::err, true);
        io::http_log_error(httplib::Result(nullptr, row.error));
        line = log.text();
      }
      EXPECT("error " + std::to_string((int)row.error) + ": " + line, line == row.line + "\n\n");
    }
  });

  // A server that ends the connection before its response does: the reason says where, in the
  // err function's text and the request's line.
  vorn::test::register_test("script.http", "a connection that ends early is named with where it ended", [] {
    const struct {
      const char* what;
      std::string reply;
      const char* reason;
    } cases[] = {
        {"closed before any byte", "", "the server closed the connection before it answered"},
        {"closed mid-header", "HTTP/1.1 200 OK\r\nContent-Le", "the server closed the connection before the headers ended"},
        {"closed after a header line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
         "the server closed the connection before the headers ended"},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "the server closed the connection before the body ended"},
    };
    for (const auto& c : cases) {
      const std::string reply = c.reply;
      RawServer server([reply](int fd) { RawServer::send_all(fd, reply); });
      HttpVM t;
      t.exec("var Err = null\nvar Got = null\n");
      t.exec("IO.http(" + q(server.url("/x")) + ", Fn.new {|r| Got = r.status }, null, Fn.new {|e| Err = e })\n");
      const bool ended = pump_until([&] { return t.eval("Err != null || Got != null") == "true"; });
      EXPECT(std::string(c.what) + ": IO.http's err function gets the reason (" + t.eval("Err") + ")",
             ended && t.eval("Err") == std::string("unable to complete the request: ") + c.reason);
      std::string line;
      std::string got;
      {
        vorn::test::LogCapture log(spdlog::level::err, true);
        got = t.eval("IO.http_sync(" + q(server.url("/x")) + ")");
        line = log.text();
      }
      EXPECT(std::string(c.what) + ": IO.http_sync logs it (" + line + ")",
             got == "null" && line == std::string("vorn / http / error / HTTP error: ") + c.reason + "\n\n");
    }
  });

  vorn::test::register_test("script.http", "sync request", [] {
    Fixture f;
    HttpVM t;
    EXPECT("sync GET answers", t.eval("IO.http_sync(" + q(f.url("/hello")) + ").body") == "hi!");
    EXPECT("sync 404 answers", t.eval("IO.http_sync(" + q(f.url("/nope")) + ").status") == "404");
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("unreachable gives null", t.eval("IO.http_sync(\"http://127.0.0.1:1/\")") == "null");
    EXPECT("the failure is logged", log.has("vorn / http / error / HTTP error: "));
  });

  // Every script path over TLS: with the certificate check turned off by the control header the
  // exchange goes through; with it on, a self-signed server is refused and the log says why; a
  // TLS request to a plain server fails its handshake.
  vorn::test::register_test("script.http", "requests over TLS", [] {
    TlsFixture tls;
    Fixture plain;
    EXPECT("the TLS fixture listens", tls.port > 0);
    HttpVM t;
    const std::string off = "{\"vorn-verify-certificate\": \"false\"}";
    t.exec("var Got = null\nvar Err = null\n");
    t.exec("IO.http(" + q(tls.url("/hello")) + ", Fn.new {|r| Got = r }, null, " + off + ", Fn.new {|e| Err = e })\n");
    pump_until([&] { return t.eval("Got != null || Err != null") == "true"; });
    EXPECT("IO.http over TLS without the check reads the body (" + t.eval("Err") + ")",
           t.eval("Got.status") == "200" && t.eval("Got.body") == "hi over tls");

    t.exec("Got = null\nIO.http(\"POST\", " + q(tls.url("/body")) + ", " + off + ", \"tls!\" * 5000, null, null, "
           "Fn.new {|r| Got = r.body })\n");
    pump_until([&] { return t.eval("Got") != "null"; });
    EXPECT("a POST body of 20000 bytes goes over TLS whole", t.eval("Got") == "20000:tls!");

    {
      vorn::test::LogCapture log(spdlog::level::err);
      t.exec("Got = null\nErr = null\nIO.http(" + q(tls.url("/hello")) + ", Fn.new {|r| Got = r }, null, Fn.new {|e| Err = e })\n");
      pump_until([&] { return t.eval("Got != null || Err != null") == "true"; });
      EXPECT("with the check a self-signed server calls the error function",
             t.eval("Got") == "null" && t.eval("Err").rfind("unable to complete the request", 0) == 0);
      EXPECT("and the log names the verification", log.has("vorn / http / error / SSL verification failed"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("IO.http_sync always checks the certificate", t.eval("IO.http_sync(" + q(tls.url("/hello")) + ")") == "null");
      EXPECT("its log names the verification", log.has("vorn / http / error / SSL verification failed"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      const std::string wrong = "https://127.0.0.1:" + std::to_string(plain.port) + "/hello";
      t.exec("Got = null\nErr = null\nIO.http(" + q(wrong) + ", Fn.new {|r| Got = r }, null, " + off +
             ", Fn.new {|e| Err = e })\n");
      pump_until([&] { return t.eval("Got != null || Err != null") == "true"; });
      EXPECT("TLS to a plain server calls the error function", t.eval("Got") == "null" && t.eval("Err") != "null");
      EXPECT("and the log names the connection", log.has("vorn / http / error / SSL connection failed"));
    }

    // A client object of an https host.
    t.exec("var C = Client.create(" + q("https://127.0.0.1:" + std::to_string(tls.port)) + ")\n"
           "var Q = Request.new(\"GET\", \"/hello\")\nQ.header(\"vorn-verify-certificate\", \"false\")\n");
    EXPECT("Client.request over TLS without the check", t.eval("Client.request(C, Q).body") == "hi over tls");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("Client.get with the check refuses the self-signed server", t.eval("Client.get(C, \"/hello\")") == "null");
    }
    EXPECT("no runtime error", g_quits == 0);
    EXPECT("slots are free", io::http_busy_count() == 0);
  });

  // Responses past the client's bounds end the request with an error naming the bound, on
  // every path a script has: IO.http (its err function), IO.http_sync and Client.get (null, and
  // the log line).
  vorn::test::register_test("script.http", "a CA bundle on the machine is found", [] {
    struct stat st {};
    const char* env = getenv("SSL_CERT_FILE");
    bool any = env && *env && ::stat(env, &st) == 0;
    for (const char* c : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
                          "/etc/ssl/cert.pem"})
      any = any || ::stat(c, &st) == 0;
    if (!any) return VORN_SKIP("script.http", "a CA bundle on the machine is found", "no CA bundle on this machine");
    const std::string& path = io::http_ca_bundle_path();
    EXPECT("TLS clients get the bundle's path, a file (got `" + path + "`)", !path.empty() && ::stat(path.c_str(), &st) == 0);
  });

  vorn::test::register_test("script.http", "the client's size and time bounds end a response", [] {
    struct BoundCase {
      const char* name;
      const RawServer::Answer* answer;
      double max_bytes;
      double seconds;
      const char* hit;
    };
    const std::string size_hit = "the response passed its size bound of 65536 bytes (engine.http.client.max_response_bytes)";
    const std::string time_hit = "the exchange passed its time bound of 0.3 seconds (engine.http.client.request_seconds)";
    const std::string lines_hit = "the response passed its bound of 256 header lines (engine.http.client.max_headers)";
    const BoundCase cases[] = {
        {"an endless chunked body", &kEndlessChunks, 65536, vorn::test::kHangSeconds, size_hit.c_str()},
        {"an endless body without a length", &kEndlessBody, 65536, vorn::test::kHangSeconds, size_hit.c_str()},
        {"endless header lines", &kEndlessHeaders, 65536, vorn::test::kHangSeconds, lines_hit.c_str()},
        {"a small gzip body decoding past the bound", &kGzipBomb, 65536, vorn::test::kHangSeconds, size_hit.c_str()},
        {"a length of 100 dripped a byte at a time", &kDrip, 64 << 20, 0.3, time_hit.c_str()},
    };
    for (const BoundCase& c : cases) {
      RawServer server(*c.answer);
      EXPECT(std::string(c.name) + ": the server listens", server.port > 0);
      NumberSettings limits({{io::kHttpClientMaxResponseSetting, c.max_bytes}, {io::kHttpClientSecondsSetting, c.seconds}});
      HttpVM t;
      t.exec("var Err = null\nvar Got = null\n");
      t.exec("IO.http(" + q(server.url("/x")) + ", Fn.new {|r| Got = r.body.count }, null, Fn.new {|e| Err = e })\n");
      const bool ended = pump_until([&] { return t.eval("Err != null || Got != null") == "true"; });
      EXPECT(std::string(c.name) + ": IO.http ends with the bound's error (" + t.eval("Err") + ", body " + t.eval("Got") + ")",
             ended && t.eval("Err") == "unable to complete the request: " + std::string(c.hit));
      {
        vorn::test::LogCapture log(spdlog::level::err);
        EXPECT(std::string(c.name) + ": IO.http_sync gives up", t.eval("IO.http_sync(" + q(server.url("/x")) + ")") == "null");
        EXPECT(std::string(c.name) + ": the sync request's log names the bound",
               log.has("`GET 127.0.0.1:" + std::to_string(server.port) + "/x` ended: " + c.hit));
      }
      {
        vorn::test::LogCapture log(spdlog::level::err);
        t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(server.port) + "\")\n");
        EXPECT(std::string(c.name) + ": Client.get gives up", t.eval("Client.get(C, \"/y\")") == "null");
        EXPECT(std::string(c.name) + ": the client's log names the bound", log.has("/y` ended: " + std::string(c.hit)));
      }
      EXPECT(std::string(c.name) + ": slots are free", io::http_busy_count() == 0);
    }
  });

  // A response exactly as long as the bound is read; one byte more is refused, with a length and
  // without one.
  vorn::test::register_test("script.http", "a response at the size bound is read, one byte past it is not", [] {
    const std::string replies[] = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
                                   "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello"};
    for (const std::string& reply : replies) {
      RawServer server([reply](int fd) { RawServer::send_all(fd, reply); });
      const std::string url = q(server.url("/b"));
      const std::string which = reply.find("Length") != std::string::npos ? "with a length" : "without a length";
      HttpVM t;
      {
        NumberSettings limits({{io::kHttpClientMaxResponseSetting, (double)reply.size()}});
        EXPECT("a response of the bound's size is read whole (" + which + ")", t.eval("IO.http_sync(" + url + ").body") == "hello");
        t.exec("var Got = null\nIO.http(" + url + ", Fn.new {|r| Got = r.body })\n");
        EXPECT("IO.http reads it whole too (" + which + ")",
               pump_until([&] { return t.eval("Got") != "null"; }) && t.eval("Got") == "hello");
      }
      NumberSettings limits({{io::kHttpClientMaxResponseSetting, (double)reply.size() - 1}});
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("one byte more is refused (" + which + ")", t.eval("IO.http_sync(" + url + ")") == "null");
      EXPECT("the refusal names the size bound (" + which + ")",
             log.has("ended: the response passed its size bound of " + std::to_string(reply.size() - 1) + " bytes"));
    }
  });

  // Locations of a redirect read against the request that got it, and the ones refused.
  vorn::test::register_test("script.http", "redirect locations are read against the request", [] {
    struct Case {
      const char* location;
      bool from_tls;
      const char* from_path;
      bool ok;
      bool tls;
      const char* host;
      int port;
      const char* path_or_error;
    };
    const std::string long_host = "http://" + std::string(254, 'h') + "/";
    const Case cases[] = {
        {"http://a.example:8080/p?q=1", true, "/x", true, false, "a.example", 8080, "/p?q=1"},
        {"https://b.example/x#part", false, "/x", true, true, "b.example", 443, "/x"},
        {"HTTP://Up.Example", true, "/x", true, false, "Up.Example", 80, "/"},
        {"HTTPS://Up.Example", false, "/x", true, true, "Up.Example", 443, "/"},
        {"//c.example:81?z", true, "/x", true, true, "c.example", 81, "/?z"},
        {"http://[::1]:9000/six", false, "/x", true, false, "::1", 9000, "/six"},
        {"http://h.example:/empty-port", false, "/x", true, false, "h.example", 80, "/empty-port"},
        {"https://h.example:65535/", false, "/x", true, true, "h.example", 65535, "/"},
        {"http://h.example:1/", false, "/x", true, false, "h.example", 1, "/"},
        {"/absolute", false, "/d/e?q=1", true, false, "from.example", 8000, "/absolute"},
        {"next?z=2", false, "/d/e?q=1", true, false, "from.example", 8000, "/d/next?z=2"},
        {"?n=2", false, "/d/e?q=1", true, false, "from.example", 8000, "/d/e?n=2"},
        {"plain", false, "", true, false, "from.example", 8000, "/plain"},
        {"#only-a-part", false, "/d/e", true, false, "from.example", 8000, "/d/e"},
        {"docs/a:b", false, "/d/e", true, false, "from.example", 8000, "/d/docs/a:b"},
        {"http://h.example:00080/", false, "/x", true, false, "h.example", 80, "/"},
        {"http://127.0.0.1:000080/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:4294967376/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:99999999999/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:65536/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:0/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:-1/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"http://127.0.0.1:80a/", false, "/x", false, false, "", 0, "its port is not 1 to 65535"},
        {"ftp://files.example/x", false, "/x", false, false, "", 0, "it names a scheme other than http and https"},
        {"mailto:someone", false, "/x", false, false, "", 0, "it names a scheme other than http and https"},
        {"http://user:pass@h.example/", false, "/x", false, false, "", 0, "it names a user"},
        {"http:///no-host", false, "/x", false, false, "", 0, "it names no host"},
        {"http://[::1/", false, "/x", false, false, "", 0, "its IPv6 address has no closing bracket"},
        {"http://[::1]x/", false, "/x", false, false, "", 0, "its host is not followed by a port"},
        {long_host.c_str(), false, "/x", false, false, "", 0, "its host is longer than a host name may be"},
    };
    for (const Case& c : cases) {
      const io::ClientOrigin from{c.from_tls, "from.example", 8000};
      const io::RedirectTarget t = io::parse_redirect(c.location, from, c.from_path);
      const std::string got = t.ok ? std::string(t.origin.tls ? "https " : "http ") + t.origin.host + ":" +
                                         std::to_string(t.origin.port) + " " + t.path
                                   : t.error;
      const std::string want = c.ok ? std::string(c.tls ? "https " : "http ") + c.host + ":" + std::to_string(c.port) + " " +
                                          c.path_or_error
                                    : c.path_or_error;
      EXPECT(std::string(c.location).substr(0, 40) + " from " + c.from_path + " reads `" + want + "` (got `" + got + "`)",
             t.ok == c.ok && got == want);
    }
  });

  // A redirect the engine cannot follow ends the request with the reason; a port that does not
  // fit once ended the engine (an exception inside the library's redirect, on the request thread).
  vorn::test::register_test("script.http", "a redirect that cannot be followed is the request's error", [] {
    Fixture f;
    const std::string origin = "http://127.0.0.1:" + std::to_string(f.port);
    const char* targets[][2] = {
        {"http://127.0.0.1:99999999999/", "its port is not 1 to 65535"},
        {"http://127.0.0.1:0/", "its port is not 1 to 65535"},
        {"ftp://127.0.0.1/x", "it names a scheme other than http and https"},
    };
    for (const auto& target : targets) {
      const std::string error = std::string("the redirect to `") + target[0] + "` cannot be followed: " + target[1];
      expect_request_error(target[0], origin, std::string("/hop?to=") + target[0], error, false);
    }
    // A long location is named by its first 200 bytes.
    const std::string long_to = "ftp://127.0.0.1/" + std::string(300, 'x');
    expect_request_error("a long location", origin, "/hop?to=" + long_to,
                         "the redirect to `" + long_to.substr(0, 200) +
                             "` cannot be followed: it names a scheme other than http and https",
                         false);
    // A redirect to itself is followed 20 times, then given up.
    expect_request_error("a redirect to itself", origin, "/loop",
                         "the response redirected more than 20 times", false);
    // IO.http_sync follows no redirect: it answers the redirect itself.
    HttpVM t;
    // A redirect status without a Location is the answer.
    RawServer unmoved([](int fd) { RawServer::send_all(fd, "HTTP/1.1 304 Not Modified\r\n\r\n"); });
    t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(unmoved.port) + "\")\n");
    EXPECT("a 304 without a Location is answered", t.eval("Client.get(C, \"/same\").status") == "304");
    EXPECT("IO.http_sync answers the redirect as it came",
           t.eval("IO.http_sync(" + q(origin + "/hop?to=http://127.0.0.1:99999999999/") + ").status") == "302");
  });

  // Redirects are followed hop by hop by the engine: to another port with the same bounds (a
  // drip past the time bound, an endless body past the size bound, endless header lines past
  // their bound; the library once followed those through a client of its own, unbounded), a
  // 303 after a POST as a GET, and credentials sent on to the same origin only.
  vorn::test::register_test("script.http", "every hop of a redirect keeps the client's bounds", [] {
    Fixture f;
    const std::string origin = "http://127.0.0.1:" + std::to_string(f.port);
    struct BoundCase {
      const char* name;
      const RawServer::Answer* answer;
      double max_bytes;
      double seconds;
      const char* hit;
    };
    const BoundCase cases[] = {
        {"a body dripped from another port", &kLongDrip, 64 << 20, 0.3,
         "the exchange passed its time bound of 0.3 seconds (engine.http.client.request_seconds)"},
        {"an endless body from another port", &kEndlessBody, 65536, vorn::test::kHangSeconds,
         "the response passed its size bound of 65536 bytes (engine.http.client.max_response_bytes)"},
        {"endless header lines from another port", &kEndlessHeaders, 64 << 20, vorn::test::kHangSeconds,
         "the response passed its bound of 256 header lines (engine.http.client.max_headers)"},
    };
    for (const BoundCase& c : cases) {
      RawServer far(*c.answer);
      EXPECT(std::string(c.name) + ": the server listens", far.port > 0);
      NumberSettings limits({{io::kHttpClientMaxResponseSetting, c.max_bytes}, {io::kHttpClientSecondsSetting, c.seconds}});
      expect_request_error(c.name, origin, "/hop?to=" + far.url("/far"), c.hit, false);
    }

    Fixture other;
    HttpVM t;
    const std::string there = "http://127.0.0.1:" + std::to_string(other.port);
    t.exec("var Got = null\nIO.http(" + q(origin + "/hop?to=" + there + "/hello") + ", Fn.new {|r| Got = r.body })\n");
    EXPECT("IO.http follows a redirect to another port",
           pump_until([&] { return t.eval("Got") != "null"; }) && t.eval("Got") == "hi!");
    t.exec("var C = Client.create(" + q(origin) + ")\n");
    EXPECT("Client.get follows it too", t.eval("Client.get(C, " + q("/hop?to=" + there + "/hello") + ").body") == "hi!");
    t.exec("var P = Request.new(\"POST\", " + q("/hop?code=303&to=" + there + "/hello") + ")\nP.body = \"posted\"\n");
    EXPECT("a 303 after a POST is followed as a GET", t.eval("Client.request(C, P).body") == "hi!");
    // 301 to 399 with a Location are followed; a 300 (choices offered) and a 400 are the answer.
    const std::pair<int, const char*> codes[] = {{300, "300"}, {301, "200"}, {399, "200"}, {400, "400"}};
    for (const auto& [code, status] : codes)
      EXPECT("a " + std::to_string(code) + " with a Location reads status " + status,
             t.eval("Client.get(C, " + q("/hop?code=" + std::to_string(code) + "&to=/hello") + ").status") == status);

    // Credentials go on to the origin that was given them, not to another.
    struct Credentials {
      const char* to;
      const char* sent;
    };
    const std::string far_headers = there + "/headers";
    const Credentials hops[] = {{"/headers", "Authorization=secret;Cookie=c=1;h1=a;"}, {far_headers.c_str(), "h1=a;"}};
    t.exec("var R = null\n");
    for (const Credentials& h : hops) {
      t.exec("R = Request.new(\"GET\", " + q(std::string("/hop?code=307&to=") + h.to) + ")\n"
             "R.header(\"h1\", \"a\")\nR.header(\"Authorization\", \"secret\")\nR.header(\"Cookie\", \"c=1\")\n");
      const std::string got = t.eval("Client.request(C, R).body");
      EXPECT(std::string("a redirect to ") + h.to + " sends `" + h.sent + "` (got `" + got + "`)", got == h.sent);
    }
    EXPECT("no runtime error", g_quits == 0);
  });

  // The status line and headers are bounded apart from the body, in lines and in bytes: many
  // small lines under the size bound once took gigabytes (the library keeps every line it reads).
  vorn::test::register_test("script.http", "a response's header section is bounded in lines and bytes", [] {
    const std::string lines_hit = "the response passed its bound of 4 header lines (engine.http.client.max_headers)";
    const std::string bytes_hit = "the response's headers passed their bound of 300 bytes (engine.http.client.max_header_bytes)";
    // Status line, Content-Length and a padded header line making a head of exactly `bytes`.
    auto head_of = [](size_t bytes) {
      const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
      return start + std::string(bytes - start.size() - 4, 'p') + "\r\n\r\nok";
    };
    struct Case {
      const char* name;
      std::string reply;
      const std::string* hit;  // null: read
    };
    const std::string four = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\na:1\r\na:2\r\nb:3\r\n\r\nok";
    const std::string five = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\na:1\r\na:2\r\nb:3\r\nc:4\r\n\r\nok";
    const Case cases[] = {
        {"four header lines", four, nullptr},
        {"five header lines", five, &lines_hit},
        {"four lines after a 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + four, nullptr},
        {"four lines after an HTTP/1.0 100", "HTTP/1.0 100 Continue\r\n\r\n" + four, nullptr},
        {"five lines after an HTTP/1.0 100", "HTTP/1.0 100 Continue\r\n\r\n" + five, &lines_hit},
        {"five lines after a 100 of no reason", "HTTP/1.1 100\r\n\r\n" + five, &lines_hit},
        {"five lines after a 100 ended by a bare line feed", "HTTP/1.1 100\n\r\n" + five, &lines_hit},
        {"five lines after a 101: none skipped", "HTTP/1.1 101 Switching Protocols" + five.substr(five.find('\r')), &lines_hit},
        {"lines of a bare line feed count", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\n\n\n\n\r\nok", &lines_hit},
        {"a head of 300 bytes", head_of(300), nullptr},
        {"a head of 301 bytes", head_of(301), &bytes_hit},
        {"one endless status line", "HTTP/1.1 200 " + std::string(100000, 'o'), &bytes_hit},
        {"a line opening with a CR counts, and so do the lines after it",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\rx\r\na:1\r\na:2\r\nb:3\r\n\r\nok", &lines_hit},
    };
    NumberSettings limits({{io::kHttpClientMaxHeadersSetting, 4}, {io::kHttpClientMaxHeaderBytesSetting, 300}});
    for (const Case& c : cases) {
      const std::string reply = c.reply;
      RawServer server([reply](int fd) { RawServer::send_all(fd, reply); });
      if (c.hit) {
        expect_request_error(c.name, "http://127.0.0.1:" + std::to_string(server.port), "/h", *c.hit);
        continue;
      }
      HttpVM t;
      t.exec("var Got = null\nIO.http(" + q(server.url("/h")) + ", Fn.new {|r| Got = r })\n");
      EXPECT(std::string(c.name) + ": IO.http reads it",
             pump_until([&] { return t.eval("Got") != "null"; }) && t.eval("Got.body") == "ok");
      EXPECT(std::string(c.name) + ": IO.http_sync reads it", t.eval("IO.http_sync(" + q(server.url("/h")) + ").body") == "ok");
      t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(server.port) + "\")\n");
      EXPECT(std::string(c.name) + ": Client.get reads it", t.eval("Client.get(C, \"/h\").body") == "ok");
    }
    {
      // After a CONNECT the library reads header lines past a status line it cannot read: one
      // that is nearly "HTTP/1.1 100" is not a 100 it skips.
      const std::string reply = "HTTP/1x1 100 Continue" + five.substr(five.find('\r'));
      RawServer server([reply](int fd) { RawServer::send_all(fd, reply); });
      HttpVM t;
      vorn::test::LogCapture log(spdlog::level::err);
      t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(server.port) + "\")\n"
             "var Q = Request.new(\"CONNECT\", \"/h\")\n");
      EXPECT("five lines after `HTTP/1x1 100`, a CONNECT's answer: refused at the line bound",
             t.eval("Client.request(C, Q)") == "null" && log.has("` ended: " + lines_hit));
    }
    {
      // The response a script reads keeps each name once, under its last value.
      RawServer server([four](int fd) { RawServer::send_all(fd, four); });
      HttpVM t;
      EXPECT("a repeated name reads its last value", t.eval("IO.http_sync(" + q(server.url("/h")) + ").headers[\"a\"]") == "2");
    }
  });

  // The reply of the issue: a million short lines far under the size bound, with the default
  // header bounds.
  vorn::test::register_test("script.http", "a million short header lines end at the default line bound", [] {
    RawServer server(many_headers(1000000));
    expect_request_error("a million lines of a:b", "http://127.0.0.1:" + std::to_string(server.port), "/m",
                         "the response passed its bound of 256 header lines (engine.http.client.max_headers)");
    RawServer fits(many_headers(255));
    HttpVM t;
    EXPECT("255 lines and Content-Length are read", t.eval("IO.http_sync(" + q(fits.url("/m")) + ").status") == "200");

    // One line is held to the library's cap on a header line, the status line too: a status line of
    // 50 KB once overflowed the request thread's stack in the library's regular expression.
    const std::string line_hit = "a line of the response's status and headers passed 8192 bytes";
    struct Line {
      const char* name;
      std::string reply;
      bool read;
    };
    const std::string status_at = "HTTP/1.1 200 " + std::string(8192 - 15, 'o') + "\r\n";
    const std::string header_at = "X: " + std::string(8192 - 5, 'v') + "\r\n";
    const Line lines[] = {
        {"a status line of 8192 bytes", status_at + "Content-Length: 2\r\n\r\nok", true},
        {"a status line of 8193 bytes", "HTTP/1.1 200 o" + status_at.substr(13) + "Content-Length: 2\r\n\r\nok", false},
        {"a status line of 300 KB", "HTTP/1.1 200 " + std::string(300000, 'o') + "\r\n\r\n", false},
        {"a header line of 8192 bytes", "HTTP/1.1 200 OK\r\n" + header_at + "Content-Length: 2\r\n\r\nok", true},
        {"a header line of 8193 bytes", "HTTP/1.1 200 OK\r\nX: v" + header_at.substr(3) + "Content-Length: 2\r\n\r\nok", false},
    };
    for (const Line& l : lines) {
      const std::string reply = l.reply;
      RawServer one([reply](int fd) { RawServer::send_all(fd, reply); });
      if (!l.read) {
        expect_request_error(l.name, "http://127.0.0.1:" + std::to_string(one.port), "/l", line_hit);
        continue;
      }
      EXPECT(std::string(l.name) + " is read", t.eval("IO.http_sync(" + q(one.url("/l")) + ").body") == "ok");
    }
  });

  // An exception thrown inside the library's exchange (here by the request's progress callback,
  // which the library calls as the body comes) ends that request with its text, and the
  // connection with it: the server holds its first connection open after answering, so a next
  // request sent over it would never be answered; the client still serves the next one over a
  // connection of its own.
  vorn::test::register_test("script.http", "an exception inside the library is the request's error", [] {
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    RawServer one([&](int fd) {
      const int n = ++accepted;
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhi!");
      if (n == 1)
        vorn::test::wait_until([&] { return done.load() || accepted > 1; },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    });
    io::PlainClient client("127.0.0.1", one.port);
    const io::ClientOrigin origin{false, "127.0.0.1", one.port};
    const io::ClientLimits limits;
    httplib::Request request;
    request.method = "GET";
    request.path = "/hello";
    request.progress = [](uint64_t, uint64_t) -> bool { throw std::runtime_error("thrown by a callback"); };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = io::bounded_send(client, origin, client.exchange, limits, request, response, error, true);
    EXPECT("the send fails with the library's error and no answer", !sent && error == httplib::Error::Unknown &&
                                                                        response.body.empty());
    EXPECT("with the exception's text (got `" + client.exchange.message() + "`)",
           client.exchange.hit == io::ClientExchange::Hit::failed &&
               client.exchange.message() == "the HTTP library failed: thrown by a callback");
    httplib::Request again;
    again.method = "GET";
    again.path = "/hello";
    httplib::Response answer;
    const bool resent = io::bounded_send(client, origin, client.exchange, limits, again, answer, error, true);
    done = true;
    EXPECT("the client still answers, over a new connection (status " + std::to_string(answer.status) + ", " +
               httplib::to_string(error) + ", `" + client.exchange.message() + "`, " + std::to_string(accepted.load()) +
               " accepted)",
           resent && error == httplib::Error::Success && answer.status == 200 && answer.body == "hi!" &&
               client.exchange.message().empty() && accepted == 2);
  });

  // The exchange's deadline covers the TLS handshake: a server dripping its handshake a byte at
  // a time once held a request as long as it dripped (the library's wait is per byte).
  vorn::test::register_test("script.http", "the request deadline covers the TLS handshake", [] {
    using vorn::test::open_descriptors;
    const int before = open_descriptors();
    {
      RawServer server(kDrippedHandshake, false);
      EXPECT("the server listens", server.port > 0);
      NumberSettings limits({{io::kHttpClientSecondsSetting, 0.5}});
      expect_request_error("a dripped handshake", "https://127.0.0.1:" + std::to_string(server.port), "/tls",
                           "the exchange passed its time bound of 0.5 seconds (engine.http.client.request_seconds)");
    }
    // Each watch closes the descriptor it held once its exchange ended.
    EXPECT("no descriptor is left open (" + std::to_string(before) + " before, " + std::to_string(open_descriptors()) +
               " after)",
           open_descriptors() == before);
    // A real handshake within the bound still goes through.
    TlsFixture tls;
    HttpVM t;
    t.exec("var C = Client.create(" + q("https://127.0.0.1:" + std::to_string(tls.port)) + ")\n"
           "var Q = Request.new(\"GET\", \"/hello\")\nQ.header(\"vorn-verify-certificate\", \"false\")\n");
    EXPECT("a handshake that completes is not cut", t.eval("Client.request(C, Q).body") == "hi over tls");
  });

  vorn::test::register_test("script.http", "header values never hold a line break", [] {
    Fixture f;
    HttpVM t;
    t.exec("var Got = null\nIO.http(" + q(f.url("/escaped")) + ", Fn.new {|r| Got = r })\n"
           "var Sync = IO.http_sync(" + q(f.url("/escaped")) + ")\n"
           "var Direct = Client.get(Client.create(\"127.0.0.1:" + std::to_string(f.port) + "\"), \"/escaped\")\n");
    EXPECT("the request ends", pump_until([&] { return t.eval("Got") != "null"; }));
    for (const char* response : {"Got", "Sync", "Direct"})
      for (const EscapedHeader& h : kEscapedHeaders) {
        std::string got = t.eval(std::string(response) + ".headers[" + q(h.name) + "]");
        EXPECT((std::string(response) + " " + h.name + " = " + h.read + " (got " + got + ")").c_str(), got == h.read);
      }
    // The pairs keep the server's order, so of two headers of one name the later is read.
    for (const char* response : {"Got", "Sync", "Direct"})
      EXPECT(std::string(response) + " reads the later of two headers of one name",
             t.eval(std::string(response) + ".headers[\"X-Twice\"]") == "second");
    // A script server's routes get request headers the same way.
    int port = start_server(t, "var S");
    EXPECT("server starts", port > 0);
    t.exec("Server.get(S, \"/echo\") {|req, res| res.body = req.headers[\"X-Line\"] }\n");
    std::optional<httplib::Response> echoed = get_while_serving(port, "/echo", {{"X-Line", "a%0Ab"}});
    EXPECT("a route reads the escape", echoed && echoed->body == "a%0Ab");
    t.exec("Server.destroy(S)\n");
    EXPECT("no runtime error", g_quits == 0);
  });

  // --- what a script may send ---------------------------------------------------------------

  // Each byte a method or header name may hold, the ends of each range and the bytes beside
  // them; and how each byte is shown in a reason.
  vorn::test::register_test("script.http", "token bytes and the bytes a reason shows, one at a time", [] {
    for (char c : std::string("azAZ09!#$%&'*+-.^_`|~"))
      EXPECT(std::string("X") + c + " is a token", vorn::script::io::http_token(std::string("X") + c + "1"));
    for (char c : std::string("@[{/:\"(),;<=>?\\]} \t\x7f\x80\xff"))
      EXPECT("X, byte " + std::to_string((u8)c) + ", is no token", !vorn::script::io::http_token(std::string("X") + c + "1"));
    struct Shown {
      std::string text, shown;
    };
    const Shown shown[] = {{"\\", "\\\\"},     {"\r", "\\r"},        {"\n", "\\n"},     {"\t", "\\t"},
                           {"\x1f", "\\x1f"},  {std::string(1, '\0'), "\\x00"}, {"\x7f", "\\x7f"},
                           {" ~", " ~"},        {"\x80", "\x80"},     {std::string(80, 'a'), std::string(80, 'a')},
                           {std::string(81, 'a'), std::string(80, 'a') + "..."}};
    for (const Shown& r : shown)
      EXPECT(std::to_string(r.text.size()) + " bytes from byte " + std::to_string((u8)r.text[0]) + " are shown " +
                 (r.shown == r.text ? std::string("as they are") : "as `" + r.shown + "`"),
             vorn::script::io::http_shown(r.text) == r.shown);
  });

  // A method that is not a token, or a header the header lines cannot carry, fails the request
  // before anything is sent, on each path that sends a script's method and headers: Client.request
  // (null, and the log line) and IO.http (its err function). The reason names what was refused,
  // with its control bytes as escapes. The recorder then sees only the request sent after.
  vorn::test::register_test("script.http", "a method or header a request cannot carry is refused before sending", [] {
    struct Case {
      const char* what;
      const char* method;  // Wren literals
      const char* name;
      const char* value;
      const char* error;
      const char* path = "\"/refused\"";  // Wren expressions
      const char* base = "";  // after the origin's literal
    };
    const Case cases[] = {
        {"a path with a zero byte", "\"GET\"", nullptr, nullptr, "the path holds a zero byte", "\"/p4\\0tail\""},
        {"a path ending in a zero byte", "\"GET\"", nullptr, nullptr, "the path holds a zero byte", "\"/p4\\0\""},
        {"a base URL with a zero byte", "\"GET\"", nullptr, nullptr, "the base URL holds a zero byte", "\"/refused\"",
         " + \"\\0junk\""},
        {"a method holding a second request", "\"GET /method HTTP/1.1\\r\\nX-Injected: 1\\r\\n\\r\\nGET\"", nullptr, nullptr,
         "the method `GET /method HTTP/1.1\\r\\nX-Injected: 1\\r\\n\\r\\nGET` is not an HTTP token"},
        {"a method with a space", "\"GET X\"", nullptr, nullptr, "the method `GET X` is not an HTTP token"},
        {"an empty method", "\"\"", nullptr, nullptr, "the method is empty"},
        {"a method with a zero byte", "\"GET\\0\"", nullptr, nullptr, "the method `GET\\x00` is not an HTTP token"},
        {"a header name with CR LF", "\"GET\"", "\"X-A\\r\\nX-Injected\"", "\"1\"",
         "the header name `X-A\\r\\nX-Injected` is not an HTTP token"},
        {"a header name with a colon", "\"GET\"", "\"X-A:\"", "\"1\"", "the header name `X-A:` is not an HTTP token"},
        {"a header name with a space", "\"GET\"", "\"X A\"", "\"1\"", "the header name `X A` is not an HTTP token"},
        {"an empty header name", "\"GET\"", "\"\"", "\"1\"", "a header name is empty"},
        {"a header value with CR LF", "\"GET\"", "\"X-V\"", "\"1\\r\\nX-Injected: 1\"",
         "the value of header `X-V` holds a carriage return"},
        {"a header value with LF", "\"GET\"", "\"X-V\"", "\"a\\nb\"", "the value of header `X-V` holds a line feed"},
        {"a header value with a zero byte", "\"GET\"", "\"X-V\"", "\"a\\0b\"", "the value of header `X-V` holds a zero byte"},
    };
    HttpVM t;
    t.exec("var Err = null\nvar Got = null\nvar H = null\nvar Q = null\nvar C = null\n");
    for (const Case& c : cases) {
      WireRecorder w;
      const std::string what = c.what;
      EXPECT(what + ": the recorder listens", w.server.port > 0);
      std::string setup = "Err = null\nGot = null\nH = {}\n";
      if (c.name) setup += "H[" + std::string(c.name) + "] = " + c.value + "\n";
      setup += "Q = Request.new(" + std::string(c.method) + ", " + c.path + ")\nfor (k in H.keys) Q.header(k, H[k])\n"
               "C = Client.create(" + q(w.origin()) + c.base + ")\n";
      EXPECT(what + ": set up", t.exec(setup));
      {
        vorn::test::LogCapture log(spdlog::level::err);
        EXPECT(what + ": Client.request answers null", t.eval("Client.request(C, Q)") == "null");
        EXPECT(what + ": the log says why",
               log.has("vorn / http / request / to `127.0.0.1:" + std::to_string(w.server.port) +
                       "` refused, nothing sent: " + c.error));
        EXPECT(what + ": the log holds no carriage return and starts no line of the request",
               log.text().find('\r') == std::string::npos && log.text().find("\nX-Injected") == std::string::npos);
      }
      const std::string url = q(w.url("")) + c.base + " + " + c.path;
      vorn::test::LogCapture said(spdlog::level::err);
      t.exec("IO.http(" + std::string(c.method) + ", " + url +
             ", H, null, Fn.new {|e| Err = e }, null, Fn.new {|r| Got = r.status })\n");
      const bool ended = pump_until([&] { return t.eval("Err != null || Got != null") == "true"; });
      const std::string err = t.eval("Err");
      // A zero byte in IO.http's URL is no URL: it is refused as it is parsed.
      const bool url_nul = strstr(c.error, "zero byte") && !c.name;
      EXPECT(what + ": IO.http's err function gets the reason (got " + err + ", status " + t.eval("Got") + ")",
             ended && (url_nul ? err.rfind("unable to parse url `http://127.0.0.1:", 0) == 0
                               : err == std::string("unable to complete the request: ") + c.error));
      if (!url_nul)
        EXPECT(what + ": IO.http's log line names the host and port",
               said.has("vorn / http / request / to `127.0.0.1:" + std::to_string(w.server.port) + "` refused, nothing sent: " +
                        c.error));
      if (url_nul) EXPECT(what + ": IO.http_sync answers null", t.eval("IO.http_sync(" + url + ")") == "null");
      // Each request above was answered or refused before this one starts: only it arrives.
      EXPECT(what + ": a request after it goes out",
             t.eval("Client.get(Client.create(" + q(w.origin()) + "), \"/after\").status") == "200");
      const std::vector<std::string> heads = w.heads();
      EXPECT(what + ": nothing of the refused requests reached the server (" + std::to_string(heads.size()) + " heads)",
             heads.size() == 1 && heads[0].rfind("GET /after HTTP/1.1\r\n", 0) == 0 &&
                 heads[0].find("Injected") == std::string::npos);
    }
    EXPECT("no runtime error", g_quits == 0);
    EXPECT("slots are free", io::http_busy_count() == 0);
  });

  // What is still sent as given: a method of any token (every token byte, or one the library does
  // not know), a header name of every token byte, and a value holding tabs and bytes past ASCII.
  vorn::test::register_test("script.http", "token methods and values with tabs and high bytes are sent as given", [] {
    struct Case {
      const char* method;  // Wren literal
      const char* line;    // the request line sent
      const char* name;    // Wren literals
      const char* value;
      const char* header;  // the header line sent
    };
    const Case cases[] = {
        {"\"PURGE\"", "PURGE /sent HTTP/1.1\r\n", "\"X-Tab\"", "\"a\\tb \xc3\xa9 \\xff\"", "\r\nX-Tab: a\tb \xc3\xa9 \xff\r\n"},
        {"\"M!#$\\%&'*+-.^_`|~09azAZ\"", "M!#$%&'*+-.^_`|~09azAZ /sent HTTP/1.1\r\n", "\"X!#$\\%&'*+-.^_`|~09\"", "\"v\"",
         "\r\nX!#$%&'*+-.^_`|~09: v\r\n"},
    };
    HttpVM t;
    t.exec("var Got = null\nvar Err = null\nvar H = null\nvar Q = null\nvar C = null\n");
    for (const Case& c : cases) {
      WireRecorder w;
      const std::string what = c.method;
      EXPECT(what + ": set up",
             t.exec("Got = null\nErr = null\nH = {" + std::string(c.name) + ": " + c.value + "}\nQ = Request.new(" + c.method +
                    ", \"/sent\")\nfor (k in H.keys) Q.header(k, H[k])\nC = Client.create(" + q(w.origin()) + ")\n"));
      EXPECT(what + ": Client.request is answered", t.eval("Client.request(C, Q).status") == "200");
      t.exec("IO.http(" + std::string(c.method) + ", " + q(w.url("/sent")) +
             ", H, null, Fn.new {|e| Err = e }, null, Fn.new {|r| Got = r.status })\n");
      EXPECT(what + ": IO.http is answered (" + t.eval("Err") + ")",
             pump_until([&] { return t.eval("Got != null || Err != null") == "true"; }) && t.eval("Got") == "200");
      const std::vector<std::string> heads = w.heads();
      EXPECT(what + ": both requests arrived", heads.size() == 2);
      for (size_t i = 0; i < heads.size(); ++i) {
        const std::string by = i == 0 ? ": Client.request" : ": IO.http";
        EXPECT(what + by + " sends the method as given", heads[i].rfind(c.line, 0) == 0);
        EXPECT(what + by + " sends the header as given", heads[i].find(c.header) != std::string::npos);
      }
    }
    EXPECT("no runtime error", g_quits == 0);
  });

  // A script server's answer holding a header the header lines cannot carry (in its headers, its
  // content type or its redirect) is answered 500 with none of it, as a failing route is, and
  // the log names what was refused; the library used to drop such a header without a word.
  vorn::test::register_test("script.http", "a route's answer with a header it cannot carry is answered 500", [] {
    struct Case {
      const char* path;
      const char* set;  // Wren statement on `res`
      const char* error;
    };
    const Case cases[] = {
        {"/value-crlf", "res.header(\"X-V\", \"1\\r\\nX-Injected: 1\")", "the value of header `X-V` holds a carriage return"},
        {"/value-lf", "res.header(\"X-V\", \"a\\nb\")", "the value of header `X-V` holds a line feed"},
        {"/value-zero", "res.header(\"X-V\", \"a\\0b\")", "the value of header `X-V` holds a zero byte"},
        {"/name-crlf", "res.header(\"X-A\\r\\nX-Injected\", \"1\")", "the header name `X-A\\r\\nX-Injected` is not an HTTP token"},
        {"/name-colon", "res.header(\"X-A:\", \"1\")", "the header name `X-A:` is not an HTTP token"},
        {"/name-space", "res.header(\"X A\", \"1\")", "the header name `X A` is not an HTTP token"},
        {"/type", "res.content_type = \"text/plain\\r\\nX-Injected: 1\"",
         "the value of header `Content-Type` holds a carriage return"},
        {"/redirect", "res.redirect = \"/x\\r\\nX-Injected: 1\"", "the value of header `Location` holds a carriage return"},
    };
    HttpVM t;
    const int port = start_server(t, "var S");
    EXPECT("server starts", port > 0);
    std::string routes;
    for (const Case& c : cases)
      routes += "Server.get(S, " + q(c.path) + ") {|req, res|\n  res.body = \"secret\"\n  " + c.set + "\n}\n";
    routes += "Server.get(S, \"/kept\") {|req, res|\n  res.body = \"kept\"\n  res.header(\"X-Tab\", \"a\\tb \xc3\xa9 \\xff\")\n"
              "  res.header(\"X!#$\\%&'*+-.^_`|~09\", \"v\")\n}\n";
    EXPECT("routes set up", t.exec(routes));
    for (const Case& c : cases) {
      vorn::test::LogCapture log(spdlog::level::err);
      std::optional<httplib::Response> got = get_while_serving(port, c.path);
      const std::string what = c.path;
      EXPECT(what + ": answered 500 with no body", got && got->status == 500 && got->body.empty());
      EXPECT(what + ": none of the answer's headers went out",
             got && !got->has_header("X-Injected") && !got->has_header("X-V") && !got->has_header("Location"));
      EXPECT(what + ": the log names it",
             log.has("vorn / http / server / `GET " + what + "` answered 500, the route's answer is refused: " + c.error));
      EXPECT(what + ": the log holds no carriage return", log.text().find('\r') == std::string::npos);
    }
    std::optional<httplib::Response> kept = get_while_serving(port, "/kept");
    EXPECT("a value with a tab and high bytes and a name of every token byte are sent as given",
           kept && kept->status == 200 && kept->body == "kept" &&
               kept->get_header_value("X-Tab") == "a\tb \xc3\xa9 \xff" && kept->get_header_value("X!#$%&'*+-.^_`|~09") == "v");
    t.exec("Server.destroy(S)\n");
    EXPECT("no runtime error", g_quits == 0);
  });

  vorn::test::register_test("script.http", "cancel", [] {
    // A response of a known length, which reports progress, and one in chunks, which does not.
    for (const char* path : {"/slow", "/endless"}) {
      Fixture f;
      HttpVM t;
      const bool chunked = std::string(path) == "/endless";
      const std::string at = std::string(path) + ": ";
      t.exec("var Calls = []\nvar Id = IO.http(" + q(f.url(path)) +
             ", Fn.new {|r| Calls.add(\"done\") }, Fn.new {|r| Calls.add(\"progress\") }, Fn.new {|e| Calls.add(e) })\n");
      pump_until([&] { return chunked ? f.endless_pieces > 0 : t.eval("Calls.count") != "0"; });
      EXPECT(at + "cancel of a live request", t.eval("IO.http_cancel(Id)") == "true");
      t.exec("var Before = Calls.count\n");
      bool freed = pump_until([&] { return io::http_busy_count() == 0; });
      EXPECT(at + "the cancelled request ends early", freed && !f.release_slow);
      EXPECT(at + "nothing is called after cancel", t.eval("Calls.count == Before") == "true");
      EXPECT(at + "its id is free", t.eval("IO.http_cancel(Id)") == "false");
    }
    {
      HttpVM t;
      vorn::test::LogCapture log(spdlog::level::debug);
      io::tick_http();
      t.exec("IO.http_cancel_(64)\nIO.http_cancel_(3)\n");
      EXPECT("cancel of a free id or 64 logs nothing", !log.has("cancel"));
    }
  });

  vorn::test::register_test("script.http", "the 65th request in flight gets the error callback", [] {
    Fixture f;
    HttpVM t;
    t.exec("var Errors = []\nvar Done = 0\nfor (i in 0...65) IO.http(" + q(f.url("/hello")) +
           ", Fn.new {|r| Done = Done + 1 }, null, Fn.new {|e| Errors.add(e) })\n");
    EXPECT("the 65th is refused through err", t.eval("Errors") == "[too many requests in flight]");
    EXPECT("no runtime error", g_quits == 0);
    EXPECT("the 64 others finish", pump_until([&] { return t.eval("Done") == "64"; }));
  });

  vorn::test::register_test("script.http", "a server's queue holds a burst of connects", [] {
    // Bound and listening but not yet accepting: every connect of the burst must complete in
    // the kernel's queue (past a short queue they would wait for retries seconds apart).
    httplib::Server server;
    int port = io::http_bind(server, "127.0.0.1", 0);
    EXPECT("bound", port > 0);
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons((uint16_t)port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)connect(fd, (sockaddr*)&addr, sizeof addr);
      fds.push_back(fd);
    }
    auto all_connected = [&] {
      for (int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
      }
      return true;
    };
    EXPECT("64 connects complete before any is accepted",
           vorn::test::wait_until(all_connected, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
    for (int fd : fds) close(fd);
  });

  vorn::test::register_test("script.http", "handles stay with their VM", [] {
    Fixture f;
    {
      HttpVM a;
      HttpVM b;
      start_server(a, "var S");
      a.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(f.port) + "\")\nvar Got = null\n");
      std::string server = a.eval("S");
      std::string client = a.eval("C");
      vorn::test::LogCapture log(spdlog::level::err);
      b.exec("Server.get(" + server + ", \"/b\") {|req, res| res.body = \"from b\" }\n");
      EXPECT("a server handle is refused in another VM", log.has("belongs to another script vm"));
      EXPECT("a client handle is refused in another VM",
                 b.eval("Client.get(" + client + ", \"/hello\")") == "null" &&
                     a.eval("Client.get(C, \"/hello\").body") == "hi!");
      // A request of a still in-flight id started by another VM fails instead of taking over.
      a.exec("var Id = IO.http(" + q(f.url("/endless")) + ", Fn.new {|r| Got = \"done\" }, null, Fn.new {|e| Got = e })\n");
      b.exec("var Err = null\nIO.http(" + q(f.url("/hello")) + ", null, null, Fn.new {|e| Err = e })\n");
      // Another VM with a client of its own goes while b's refusal waits for the frame job:
      // the refusal and a's client stay.
      {
        HttpVM other;
        other.exec("var Mine = Client.create(\"127.0.0.1:" + std::to_string(f.port) + "\")\n");
        EXPECT("a third VM's client works", other.eval("Client.get(Mine, \"/hello\").body") == "hi!" &&
                                                io::http_client_count() == 2);
      }
      EXPECT("releasing a VM frees its clients and no other",
             io::http_client_count() == 1 && a.eval("Client.get(C, \"/hello\").body") == "hi!");
      EXPECT("cancel from another VM does nothing",
                 b.exec("IO.http_cancel_(0)\n") && io::http_busy_count() == 1);
      pump_until([&] { return b.eval("Err") != "null"; });
      EXPECT("the colliding request fails in its own VM",
                 b.eval("Err") == "unable to complete the request" && a.eval("Got") == "null");
      EXPECT("the servers are counted", io::http_server_count() == 1);
    }
    // Both VMs are gone with a request still running: its outcome is dropped unread.
    EXPECT("a released VM's server is stopped", io::http_server_count() == 0);
    // a's request, id 0, is stopped with its VM while the route would go on sending.
    EXPECT("a released VM's request in flight is stopped",
           pump_until([&] { return io::http_busy_count() == 0 && io::http_thread_count() == 0; }));
    f.release_slow = true;
    EXPECT("the orphaned request ends quietly",
               pump_until([&] { return io::http_busy_count() == 0 && io::http_thread_count() == 0; }));
  });

  // --- servers and clients ---------------------------------------------------------------------

  vorn::test::register_test("script.http", "a script server answers script requests", [] {
    HttpVM t;
    int port = start_server(t, "var S");
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string setup = "var Seen = {}\n"
                        "Server.get(S, \"/hi\") {|req, res|\n"
                        "  Seen[\"hi\"] = \"%(req.method) %(req.path)\"\n"
                        "  if (req.params.count > 0) Seen[\"params\"] = req.params\n"
                        "  if (req.headers[\"X-Q\"] != null) Seen[\"quote\"] = req.headers[\"X-Q\"]\n"
                        "  res.body = \"ok\"\n"
                        "}\n"
                        "Server.get(S, \"/moved\") {|req, res|\n"
                        "  res.redirect = \"/hi\"\n"
                        "  res.redirect_status = 301\n"
                        "}\n"
                        "Server.get(S, \"/fail\") {|req, res| Fiber.abort(\"route failed\") }\n"
                        "Server.post(S, \"/post\") {|req, res|\n"
                        "  Seen[\"body\"] = req.body\n"
                        "  Seen[\"post\"] = \"%(req.method) %(req.path)\"\n"
                        "  res.status = 201\n"
                        "  res.content_type = \"application/x-test\"\n"
                        "  res.header(\"X-Len\", \"%(req.body.bytes.count)\")\n"
                        "  res.body = req.body\n"
                        "}\n"
                        "var Done = {}\n";
    EXPECT("server and routes set up", t.exec(setup));
    std::string start =
        "IO.http(\"GET\", \"" + base + "/hi?b=2&a=1\", {\"X-Q\": \"say \\\"\\%(x)\\\"\"}, null, null, null, " +
        "Fn.new {|r| Done[\"hi\"] = r })\n" +
        "IO.http(\"" + base + "/none\", Fn.new {|r| Done[\"none\"] = r })\n" +
        "IO.http(\"" + base + "/fail\", Fn.new {|r| Done[\"fail\"] = r })\n" +
        "IO.http(\"GET\", \"" + base + "/moved\", null, null, null, null, Fn.new {|r| Done[\"moved\"] = r })\n" +
        "IO.http(\"POST\", \"" + base + "/post\", null, \"a\\0b\", null, null, Fn.new {|r| Done[\"post\"] = r })\n";
    EXPECT("requests start", t.exec(start));
    bool all = pump_until([&] { return t.eval("Done.count") == "5"; });
    EXPECT("every request is answered", all);
    EXPECT("GET: status 200, text/plain, body",
               t.eval("Done[\"hi\"].status") == "200" && t.eval("Done[\"hi\"].body") == "ok" &&
                   t.eval("Done[\"hi\"].headers[\"Content-Type\"]") == "text/plain");
    EXPECT("the route reads each request's method and path",
           t.eval("Seen[\"hi\"]") == "GET /hi" && t.eval("Seen[\"post\"]") == "POST /post");
    EXPECT("query parameters reach the route",
               t.eval("Seen[\"params\"][\"a\"] + Seen[\"params\"][\"b\"]") == "12");
    EXPECT("request text reaches the route as data",
               t.eval("Seen[\"quote\"]") == "say \"%(x)\"");
    EXPECT("an unknown path is a 404", t.eval("Done[\"none\"].status") == "404");
    EXPECT("a failing route answers 500", t.eval("Done[\"fail\"].status") == "500");
    EXPECT("a redirect is followed to its target",
               t.eval("Done[\"moved\"].status") == "200" && t.eval("Done[\"moved\"].body") == "ok");
    EXPECT("POST gets the raw body, zero byte included",
               t.eval("Seen[\"body\"].bytes.count") == "3" && t.eval("Done[\"post\"].body.bytes[1]") == "0");
    EXPECT("POST answer: status, content type and header",
               t.eval("Done[\"post\"].status") == "201" &&
                   t.eval("Done[\"post\"].headers[\"Content-Type\"]") == "application/x-test" &&
                   t.eval("Done[\"post\"].headers[\"X-Len\"]") == "3");

    // A client that does not follow redirects sees the 301 itself.
    std::optional<httplib::Response> moved = get_while_serving(port, "/moved");
    EXPECT("redirect with its status", moved && moved->status == 301 && moved->get_header_value("Location") == "/hi");

    EXPECT("destroy twice, then adding a route does nothing",
               t.exec("Server.destroy(S)\nServer.destroy(S)\nServer.get(S, \"/x\") {|q, r| }\n") &&
                   io::http_server_count() == 0);
    EXPECT("no runtime error reached the engine", g_quits == 0);
  });

  vorn::test::register_test("script.http", "a response answers as a block", [] {
    // The blocks store, the engine's response type and the "vorn: blocks" module, as a game has them.
    namespace bf = vorn::test::blocks_fixture;
    bf::Scope scope;
    std::string type = bf::read_source("modules/vorn/assets/type/http/server.request.block.vn");
    EXPECT("the response type is defined",
           vorn::blocks::define(vorn::strings::add("vorn: type/http/server.request.block"), type.data(), type.size()));
    HttpVM t;
    EXPECT("vorn: blocks loads", t.interpret("vorn: blocks", bf::read_source("modules/vorn/assets/blocks.wren")));
    EXPECT("Block imports", t.exec("import \"vorn: blocks\" for Block\n"));

    // Unset members take the block defaults; one header row per header, in the map's order.
    t.exec("var B = ServerResponse.new()\nB.status = null\nB.content_type = null\nB.redirect_status = null\n"
           "B.header(\"X-A\", \"one\")\nB.header(\"X-B\", \"two\")\nvar K = B.to_block()\nvar I = Block.get_at(K, 0)\n");
    struct Case {
      const char* expr;
      const char* expect;
    } cases[] = {
        {"Block.count(K)", "1"},
        {"Block.field_get_path(K, I, \"status\")", "500"},
        {"Block.field_get_path(K, I, \"content_type\")", "text/plain"},
        {"Block.field_get_path(K, I, \"redirect\")", ""},
        {"Block.field_get_path(K, I, \"redirect_status\")", "302"},
        {"IO.get_string_handle(Block.field_get_path(K, I, \"body\"))", ""},
        {"Block.field_path_array_count(K, I, \"headers\")", "2"},
        {"(0..1).map {|i| Block.field_get_path(K, I, \"headers.%(i).key\") + \"=\" + "
         "Block.field_get_path(K, I, \"headers.%(i).value\") }.join(\",\") == "
         "B.headers.keys.map {|k| k + \"=\" + B.headers[k] }.join(\",\")",
         "true"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT(std::string(c.expr) + " -> " + c.expect + " (got " + got + ")", got == c.expect);
    }
    t.exec("Block.destroy(K)\n");

    // A route that answers with the block: the server reads it, answers from it and frees it.
    int port = start_server(t, "var S");
    i32 live = bf::live_blocks();
    EXPECT("server and route set up",
           port > 0 &&
           t.exec("Server.get_(S, \"/block\") {|method, path, headers, params|\n"
                  "  var res = ServerResponse.new()\n"
                  "  res.status = null\n"
                  "  res.body = \"from a block\"\n"
                  "  res.header(\"X-One\", \"1\")\n"
                  "  res.header(\"X-Two\", \"2\")\n"
                  "  return res.to_block()\n"
                  "}\n"
                  "Server.get_(S, \"/moved\") {|method, path, headers, params|\n"
                  "  var res = ServerResponse.new()\n"
                  "  res.redirect = \"/block\"\n"
                  "  return res.to_block()\n"
                  "}\n"
                  "Block.define(\"script_http_test/other\", \"block = { fields = [ { name = \\\"status\\\" type = \\\"number\\\" } ] }\")\n"
                  "var Other = Block.create(\"script_http_test/other\")\n"
                  "Block.field_set_path(Other, Block.add(Other, 0), \"status\", 201)\n"
                  "Server.get_(S, \"/other\") {|method, path, headers, params| Other }\n"));
    std::optional<httplib::Response> block = get_while_serving(port, "/block");
    std::optional<httplib::Response> moved = get_while_serving(port, "/moved");
    std::optional<httplib::Response> other = get_while_serving(port, "/other");
    EXPECT("the block's status, body and content type are served",
           block && block->status == 500 && block->body == "from a block" &&
               block->get_header_value("Content-Type") == "text/plain");
    EXPECT("every header row is served",
           block && block->get_header_value("X-One") == "1" && block->get_header_value("X-Two") == "2");
    EXPECT("an unset redirect status is 302",
           moved && moved->status == 302 && moved->get_header_value("Location") == "/block");
    EXPECT("a block of another type is not read as an answer, and is kept",
           other && other->status != 201 && t.eval("Block.valid(Other)") == "true");
    EXPECT("the answered blocks are destroyed", bf::live_blocks() == live + 1);
    t.exec("Server.destroy(S)\n");
    EXPECT("no runtime error reached the engine", g_quits == 0);
  });

  vorn::test::register_test("script.http", "client objects and timeouts", [] {
    Fixture f;
    HttpVM t;
    t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(f.port) + "\")\n");
    EXPECT("GET through a client", t.eval("Client.get(C, \"/hello\").body") == "hi!");
    EXPECT("HEAD through a client", t.eval("Client.head(C, \"/hello\").status") == "200");
    EXPECT("a 404 is an answer", t.eval("Client.get(C, \"/nope\").status") == "404");
    EXPECT("handle 0 answers null", t.eval("Client.request_(0, [\"GET\", \"/hello\", null, 0])") == "null");
    t.exec("var R = Request.new(\"GET\", \"/headers\")\nR.header(\"h9\", \"x\")\n"
           "R.header(\"vorn-verify-certificate\", \"false\")\n");
    std::string got = t.eval("Client.request(C, R).body");
    EXPECT("request headers are sent, the control header is not", got == "h9=x;");
    t.exec("var P = Request.new(\"POST\", \"/body\")\nP.body = \"sent by a client\"\n");
    EXPECT("a request's body is sent through a client", t.eval("Client.request(C, P).body") == "sent by a client");
    // The header count of the raw list decides how many of its pairs go out.
    struct Pairs {
      const char* list;
      const char* sent;
    };
    const Pairs pairs[] = {{"[\"GET\", \"/headers\", null, 1, \"h1\", \"a\", \"h2\", \"b\"]", "h1=a;"},
                           {"[\"GET\", \"/headers\", null, 2, \"h1\", \"a\", \"h2\", \"b\"]", "h1=a;h2=b;"},
                           {"[\"GET\", \"/headers\", null, 3, \"h1\", \"a\"]", "h1=a;"},
                           {"[\"GET\", \"/headers\", null, 0, \"h1\", \"a\"]", ""}};
    for (const Pairs& p : pairs)
      EXPECT((std::string("a raw request ") + p.list + " sends `" + p.sent + "`").c_str(),
             t.eval("Client.request_(C, " + std::string(p.list) + ")[1]") == p.sent);
    EXPECT("a failing exchange answers null",
               t.eval("Client.get(Client.create(\"127.0.0.1:1\"), \"/\")") == "null");

    // A script route waits for the main thread; a blocking client on that same thread would
    // wait for ever, so the server gives up after its wait limit.
    bool had = vorn::settings::initialized();
    if (!had) vorn::settings::init();
    vorn::settings::set_number(io::kHttpServerWaitSetting, 0.3, false);
    int port = start_server(t, "var S");
    t.exec("var Ran = 0\n"
           "Server.get(S, \"/late\") {|req, res| Ran = Ran + 1 }\n"
           "var Self = Client.create(\"127.0.0.1:" + std::to_string(port) + "\")\n");
    vorn::settings::remove(io::kHttpServerWaitSetting);
    if (!had) vorn::settings::shutdown();
    EXPECT("a route the main thread cannot reach times out with 504",
               t.eval("Client.get(Self, \"/late\").status") == "504");
    io::tick_http();
    EXPECT("the abandoned call never runs", t.eval("Ran") == "0" && io::http_pending_route_calls() == 0);
    t.exec("Server.destroy(S)\n");
  });

  vorn::test::register_test("script.http", "the server caps requests in flight", [] {
    // The cap as set, and a cap below 1 taken as 1: one more connection than the cap at once
    // while the main thread is busy is turned away.
    const struct {
      double setting;
      int cap;
    } caps[] = {{2, 2}, {0, 1}};
    for (const auto& cap : caps) {
      bool had = vorn::settings::initialized();
      if (!had) vorn::settings::init();
      vorn::settings::set_number(io::kHttpServerMaxRequestsSetting, cap.setting, false);
      vorn::settings::set_number(io::kHttpServerWaitSetting, vorn::test::kHangSeconds, false);  // the rest wait
      HttpVM t;
      int port = start_server(t, "var S");
      t.exec("Server.get(S, \"/w\") {|req, res| res.body = \"w\" }\n");
      vorn::settings::remove(io::kHttpServerMaxRequestsSetting);
      vorn::settings::remove(io::kHttpServerWaitSetting);
      if (!had) vorn::settings::shutdown();
      std::atomic<int> ok{0}, busy{0};
      std::mutex body_mutex;
      std::string busy_body;
      std::vector<std::thread> askers;
      for (int i = 0; i < cap.cap + 1; ++i)
        askers.emplace_back([&, port] {
          httplib::Client c("127.0.0.1", port);
          auto r = c.Get("/w");
          if (r && r->status == 200) ++ok;
          if (r && r->status == 503) {
            std::lock_guard<std::mutex> lock(body_mutex);
            busy_body = r->body;
            ++busy;
          }
        });
      vorn::test::wait_until([&] { return io::http_pending_route_calls() == cap.cap && ok + busy == 1; },
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      const std::string setting = " (max_requests " + std::to_string((int)cap.setting) + ")";
      EXPECT("the one past the cap is turned away while the rest wait" + setting, busy == 1 && ok == 0);
      pump_until([&] { return ok + busy == cap.cap + 1; });
      for (std::thread& a : askers) a.join();
      EXPECT("the cap served, one refused with 503" + setting, ok == cap.cap && busy == 1);
      EXPECT("the refused one reads `busy`" + setting, busy_body == "busy");
      t.exec("Server.destroy(S)\n");
    }
  });

  vorn::test::register_test("script.http", "endpoint scripts serve in a VM of their own", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    char* cwd = vorn::io::cwd();
    std::string folder = std::string(cwd) + "/script_http_tmp";
    free(cwd);
    vorn::io::make_directory(folder.c_str());
    auto put = [&](const char* name, const std::string& text) {
      std::string path = folder + "/" + name + ".wren";
      vorn::io::write_file(path.c_str(), text.data(), text.size());
    };
    put("ep_echo",
        "class ServerEndpoint {\n"
        "  static serve(request, response) {\n"
        "    response.header(\"X-Method\", request.method)\n"
        "    response.body = request.method == \"POST\" ? request.body : request.headers[\"X-Q\"] + request.params[\"k\"]\n"
        "  }\n"
        "}\n");
    put("ep_none", "var Nothing = 1\n");
    put("ep_throw", "class ServerEndpoint {\n  static serve(request, response) { Fiber.abort(\"boom\") }\n}\n");
    put("ep_tick",
        "import \"vorn: frame\" for Frame\n"
        "class ServerEndpoint {\n"
        "  static serve(request, response) { response.body = \"%(Frame.on(\"sim\", 0, Fn.new {|dt| }))\" }\n"
        "}\n");
    HttpVM t;
    int port = start_server(t, "var A");
    EXPECT("async routes are added",
               t.exec("Server.get_async(A, \"/echo\", \"script_http_tmp/ep_echo\")\n"
                      "Server.post_async(A, \"/echo\", \"script_http_tmp/ep_echo\")\n"
                      "Server.get_async(A, \"/none\", \"script_http_tmp/ep_none\")\n"
                      "Server.get_async(A, \"/throw\", \"script_http_tmp/ep_throw\")\n"
                      "Server.get_async(A, \"/tick\", \"script_http_tmp/ep_tick\")\n"));
    httplib::Client c("127.0.0.1", port);
    std::string tricky = "a\"b %(IO.shutdown()) \\ \"}\nx";
    tricky.erase(tricky.find('\n'));
    auto got = c.Get("/echo?k=%25(1)", {{"X-Q", tricky}});
    EXPECT("request text reaches the endpoint unchanged",
               got && got->status == 200 && got->body == tricky + "%(1)" && got->get_header_value("X-Method") == "GET");
    std::string raw("x\0y\n", 4);
    auto posted = c.Post("/echo", raw, "application/octet-stream");
    EXPECT("POST body arrives raw", posted && posted->status == 200 && posted->body == raw);
    auto none = c.Get("/none");
    EXPECT("a module without ServerEndpoint answers 500", none && none->status == 500);
    auto thrown = c.Get("/throw");
    EXPECT("an error in serve answers 500 with its text",
               thrown && thrown->status == 500 && thrown->body == "boom");
    // A frame callback of an endpoint's VM goes with that VM, at the next frame job.
    io::tick_http();
    auto ticked = c.Get("/tick");
    const u32 tick = ticked && ticked->status == 200 ? (u32)strtoul(ticked->body.c_str(), nullptr, 10) : 0;
    vorn::frame::flush_tick_queue();
    const bool registered = tick != 0 && vorn::frame::tick_valid(tick);
    io::tick_http();
    vorn::frame::flush_tick_queue();
    EXPECT("an endpoint's frame callback is removed with its VM", registered && !vorn::frame::tick_valid(tick));
    EXPECT("no runtime error reached the engine", g_quits == 0);
    t.exec("Server.destroy(A)\n");
    vorn::io::delete_path(folder.c_str());
  });

  vorn::test::register_test("script.http", "a body over the cap is refused before it is read", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerMaxBodySetting, 1024}});
      port = start_server(t, "var S");
      t.exec("var Got = []\n"
             "Server.post(S, \"/post\") {|req, res|\n  Got.add(req.body.bytes.count)\n  res.status = 201\n}\n"
             "Server.get(S, \"/hit\") {|req, res| Got.add(\"hit\") }\n");
    }
    // A gigabyte declared, a little sent: the answer comes while nearly all of it is unsent.
    struct Case {
      const char* what;
      std::string request;
      const char* status;
    };
    const std::string partial(512, 'b');
    const std::string inner = "GET /hit HTTP/1.1\r\nHost: x\r\n\r\n";
    const Case cases[] = {
        {"a declared body over the cap: 413",
         "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n" + partial, "HTTP/1.1 413"},
        {"the same to a path without a route: 413, not a 404 after reading it",
         "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n" + partial, "HTTP/1.1 413"},
        {"one byte over the cap: 413", "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n" + partial,
         "HTTP/1.1 413"},
        {"a chunked body, whose size is not known first: 411",
         "POST /post HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + partial, "HTTP/1.1 411"},
        {"a body of no stated length, which would be read to the end of the stream: 411",
         "POST /post HTTP/1.1\r\nHost: x\r\n\r\n" + partial, "HTTP/1.1 411"},
        {"the same by PUT, to a path without a route: 411", "PUT /post HTTP/1.1\r\nHost: x\r\n\r\n" + partial,
         "HTTP/1.1 411"},
        {"a GET's body, which the library would take for the next request: 400, and that request is never served",
         "GET /hit HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner, "HTTP/1.1 400"},
        {"a length that is not a number: 400",
         "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n" + partial, "HTTP/1.1 400"},
        {"a length of 20 digits: 400",
         "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 00000000000000000001\r\n\r\n" + partial, "HTTP/1.1 400"},
        {"an empty length counts as none: 411", "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: \r\n\r\n" + partial,
         "HTTP/1.1 411"},
        {"a PATCH of no stated length: 411", "PATCH /post HTTP/1.1\r\nHost: x\r\n\r\n" + partial, "HTTP/1.1 411"},
        {"a chunked DELETE: 411",
         "DELETE /post HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + partial, "HTTP/1.1 411"},
        {"a refused body that reads as a request: 413, and the request inside is never served",
         "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\nGET /hit HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 413"},
    };
    for (const Case& c : cases) {
      RawClient raw(port);
      bool sent = raw.send_text(c.request);
      std::string head = raw.head();
      EXPECT((std::string(c.what) + " (got `" + head.substr(0, 20) + "`)").c_str(),
                 sent && head.rfind(c.status, 0) == 0);
      // Nothing more is read from it: the server ends the connection instead. Script routes
      // are served meanwhile, as every frame does.
      const bool ended = vorn::test::wait_until([&] { return raw.closed_by_server(); }, [] {
        io::tick_http();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      EXPECT((std::string(c.what) + ": the connection is closed").c_str(), ended);
    }
    io::tick_http();
    EXPECT("no refused request reached the route", t.eval("Got.count") == "0");
    // Bodies of a stated length within the cap are read, by DELETE too, and an identity coding
    // is no coding.
    const Case accepted[] = {
        {"a DELETE's body is read: the 404 of a path without a route",
         "DELETE /post HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 404"},
        {"an identity coded POST reaches the route",
         "POST /post HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 201"},
        {"a length of 19 digits is read",
         "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 0000000000000000003\r\n\r\nabc", "HTTP/1.1 201"},
        {"a GET of length 0 reaches the route", "GET /hit HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 200"},
    };
    for (const Case& c : accepted) {
      RawClient raw(port);
      std::string head;
      std::atomic<bool> read{false};
      std::thread reader([&] {
        if (raw.send_text(c.request)) head = raw.head();
        read = true;
      });
      pump_until([&] { return read.load(); });
      reader.join();
      EXPECT((std::string(c.what) + " (got `" + head.substr(0, 20) + "`)").c_str(), head.rfind(c.status, 0) == 0);
    }
    io::tick_http();
    EXPECT("the accepted bodies reached their routes", t.eval("Got") == "[3, 3, hit]");
    t.exec("Got.clear()\n");
    // At the cap the body is served whole.
    t.exec("var Done = null\nIO.http(\"POST\", \"http://127.0.0.1:" + std::to_string(port) +
           "/post\", null, \"" + std::string(1024, 'a') + "\", null, null, Fn.new {|r| Done = r })\n");
    pump_until([&] { return t.eval("Done != null") == "true"; });
    EXPECT("a body at the cap reaches the route",
               t.eval("Done.status") == "201" && t.eval("Got") == "[1024]");
    t.exec("Server.destroy(S)\n");
  });

  vorn::test::register_test("script.http", "slow clients neither hold a connection nor starve the server", [] {
    HttpVM t;
    // A client that sends its headers a byte at a time, never finishing them, is closed
    // once the header bound passes, even though each byte comes well inside the read timeout.
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerHeaderSecondsSetting, 0.5}});
      port = start_server(t, "var S");
    }
    {
      RawClient slow(port);
      bool closed = false;
      std::string line = "GET /x HTTP/1.1\r\nX-Slow: ";
      size_t at = 0;
      vorn::test::wait_until([&] { return closed; }, [&] {
        closed = !slow.send_text(std::string(1, at < line.size() ? line[at] : 'a')) || slow.closed_by_server();
        at++;
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      });
      EXPECT("a client still sending its headers after the bound is closed", closed);
    }
    t.exec("Server.destroy(S)\n");

    // More trickling clients than the library's default pool has threads: a normal request
    // is still answered while they trickle.
    port = start_server(t, "var S2");
    int count = (int)std::max(8u, std::thread::hardware_concurrency()) + 4;
    if (count > 200) count = 200;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < count; ++i) {
      slow.push_back(std::make_unique<RawClient>(port));
      slow.back()->send_text("GET /x HTTP/1.1\r\n");
    }
    std::atomic<bool> answered{false};
    int status = 0;
    std::thread asker([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(30, 0);
      c.set_read_timeout(30, 0);
      if (auto r = c.Get("/none")) status = r->status;
      answered = true;
    });
    vorn::test::wait_until([&] { return answered.load(); }, [&] {
      for (auto& s : slow) s->send_text("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    asker.join();
    EXPECT(("a normal request is answered while " + std::to_string(count) +
            " clients trickle (got " + std::to_string(status) + ")").c_str(),
               status == 404);
    slow.clear();
    t.exec("Server.destroy(S2)\n");
  });

  // Many connections each declare a large body and send it a byte at a time, well inside the
  // per-read timeout: each request's whole time is bounded, so each is answered 408 and
  // closed once its time is out, and another client is served while they go on trickling.
  vorn::test::register_test("script.http", "slow bodies neither hold the server nor outlive the request time", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerRequestSecondsSetting, 0.5}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<RawClient>> slow = begun_bodies(port, kSlow);
    const int status = get_beside_slow(port, slow, 200);
    const bool answered = status != -2;
    EXPECT("another client is answered while " + std::to_string(kSlow) + " bodies trickle (got " +
               std::to_string(status) + ")",
           answered && status == 404);
    int timed_out = 0;
    if (answered) {
      for (auto& c : slow) {
        bool ended = vorn::test::wait_until([&] { return c->closed_by_server(); },
                                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
        timed_out += ended ? 1 : 0;
      }
    }
    EXPECT("every slow body's connection is closed once its time is out (" + std::to_string(timed_out) + " of " +
               std::to_string(kSlow) + ")",
           timed_out == kSlow);
    // The answer those connections got before the close.
    RawClient late(port);
    late.send_text("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nb");
    EXPECT("a body that is not whole in time is answered 408", answered && late.head().rfind("HTTP/1.1 408", 0) == 0);
    slow.clear();
    t.exec("Server.destroy(S)\n");
  });

  // More clients than the server has threads each begin a large body and then send a byte a
  // second, inside the library's per-read timeout: the idle bound frees their threads long
  // before the request time would, so a plain GET is answered beside them, and each slow one is
  // answered 408.
  vorn::test::register_test("script.http", "slow clients are cut at the idle bound, not the request time", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds},
                             {io::kHttpServerIdleSecondsSetting, 0.2}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<RawClient>> slow = begun_bodies(port, kSlow);
    const int status = get_beside_slow(port, slow, 1000);
    const bool answered = status != -2;
    EXPECT("a plain GET is answered beside " + std::to_string(kSlow) + " slow clients (got " +
               std::to_string(status) + ")",
           answered && status == 404);
    int cut = 0;
    if (answered)
      for (auto& c : slow) cut += c->head().rfind("HTTP/1.1 408", 0) == 0 ? 1 : 0;
    EXPECT("every slow client is answered 408 (" + std::to_string(cut) + " of " + std::to_string(kSlow) + ")",
           cut == kSlow);
    slow.clear();
    t.exec("Server.destroy(S)\n");

    // A request whose pieces each come within the idle time is served, headers and body.
    {
      NumberSettings limits({{io::kHttpServerIdleSecondsSetting, vorn::test::kHangSeconds}});
      port = start_server(t, "var S2");
    }
    t.exec("Server.post(S2, \"/steady\") {|req, res| res.body = req.body }\n");
    RawClient steady(port);
    const char* pieces[] = {"POST /ste", "ady HTTP/1.1\r\nHost: x\r\n", "Content-Length: 4\r\n\r\n", "ab", "cd"};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      for (const char* piece : pieces) {
        steady.send_text(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sent = true;
    });
    std::string head;
    std::thread reader([&] { head = steady.head(); });
    pump_until([&] { return sent && !head.empty(); });
    sender.join();
    reader.join();
    EXPECT("a request sent in pieces inside the idle time is answered (" + head.substr(0, 20) + ")",
           head.rfind("HTTP/1.1 200", 0) == 0);
    t.exec("Server.destroy(S2)\n");
  });

  // Past the connections served and those waiting for a thread, a new connection is answered
  // 503 and closed as it is accepted (silent connections once took a descriptor each until the
  // game's own file reads failed); the places free up as connections end.
  vorn::test::register_test("script.http", "connections past the served and waiting bound are answered 503", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerConnectionsSetting, 2},
                             {io::kHttpServerMaxWaitingSetting, 4},
                             {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
                             {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    constexpr int kHeld = 6, kOver = 40;
    vorn::test::LogCapture log(spdlog::level::warn);
    std::vector<std::unique_ptr<RawClient>> held, over;
    for (int i = 0; i < kHeld; ++i) held.push_back(std::make_unique<RawClient>(port));
    for (int i = 0; i < kOver; ++i) over.push_back(std::make_unique<RawClient>(port));
    int refused = 0;
    for (auto& c : over) {
      if (c->head().rfind("HTTP/1.1 503", 0) != 0) break;  // a hang would wait once, not per client
      refused += vorn::test::wait_until([&] { return c->closed_by_server(); },
                                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); })
                     ? 1
                     : 0;
    }
    EXPECT("each of " + std::to_string(kOver) + " connections past 2 served and 4 waiting is answered 503 and closed (" +
               std::to_string(refused) + ")",
           refused == kOver);
    int open = 0;
    for (auto& c : held) open += c->closed_by_server() ? 0 : 1;
    EXPECT("the 6 served and waiting stay open (" + std::to_string(open) + ")", open == kHeld);
    EXPECT("the first refusal is logged with the bounds that made it",
           log.has("2 connections served and 4 waiting: 1 new connection(s) answered 503 "
                   "(engine.http.server.max_connections, engine.http.server.max_waiting)"));
    held.clear();
    over.clear();
    // Once they left, a request is served again.
    int status = 0;
    vorn::test::wait_until(
        [&] {
          auto r = get_while_serving(port, "/none");
          status = r ? r->status : -1;
          return status == 404;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    EXPECT("a request after they closed is served (got " + std::to_string(status) + ")", status == 404);
    t.exec("Server.destroy(S)\n");
  });

  // The script server keeps the engine's descriptor reserve, as the network module's servers do:
  // with no room a client is closed at once (no answer, not the 503 of its own caps), and the
  // warnings of both kinds of server share one line a second.
  vorn::test::register_test("script.http", "a server closes clients past the descriptor reserve", [] {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      VORN_SKIP(kSuite, "a server closes clients past the descriptor reserve", "the process has no descriptor limit");
      return;
    }
    vorn::test::FakeNetClock clock(200.0);
    const std::string line = "connection(s) closed at once (engine.net.fd_reserve)";
    struct Row {
      const char* what;
      double reserve;
      bool closed;
    };
    const Row rows[] = {{"no room", (double)limit.rlim_cur, true}, {"room", 1.0, false}, {"reserve off", 0.0, false}};
    for (const Row& row : rows) {
      HttpVM t;
      vorn::test::LogCapture log(spdlog::level::warn);
      int port = 0;
      {
        NumberSettings reserve({{vorn::net::kFdReserveSetting, row.reserve}});
        port = start_server(t, "var S");
      }
      const std::string what = std::string(row.what) + ": ";
      EXPECT(what + "the server is bound", port > 0);
      auto ask = [&] {
        RawClient c(port);
        c.send_text("GET /none HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.head();
      };
      if (!row.closed) {
        EXPECT(what + "a client is answered", ask().rfind("HTTP/1.1 404", 0) == 0 && log.count(line) == 0);
        t.exec("Server.destroy(S)\n");
        continue;
      }
      std::string heads;
      for (int i = 0; i < 3; ++i) heads += ask();
      EXPECT(what + "each client of a burst sees its connection end unanswered (" + heads + ")", heads.empty());
      // The listen thread writes its line just after it closed the client.
      auto lines = [&](size_t n) {
        return vorn::test::wait_until([&] { return log.count(line) >= n; },
                                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }) &&
               log.count(line) == n;
      };
      EXPECT(what + "one line for the burst", lines(1) && log.has("1 new connection(s)"));
      vorn::test::FakeClock::seconds += 0.5;
      {
        // A server of the network module within the same second: closed without a line.
        vorn::stream::init();
        vorn::net::ensure();
        NumberSettings reserve({{vorn::net::kFdReserveSetting, row.reserve}});
        const u32 game = vorn::net::tcp_listen(0, "127.0.0.1");
        const int client = vorn::test::loopback_client(vorn::net::local_port(game));
        vorn::test::wait_until([&] { return vorn::net::tcp_accept(game) != 0 || vorn::test::peer_closed(client); },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        EXPECT(what + "a game server's client within the second is closed without a line",
               client >= 0 && vorn::test::peer_closed(client) && log.count(line) == 1);
        if (client >= 0) close(client);
        vorn::net::tcp_close(game);
      }
      vorn::test::FakeClock::seconds += 0.6;
      EXPECT(what + "a second on: the next line counts both servers' clients closed since the last",
             ask().empty() && lines(2) && log.has("4 new connection(s)"));
      t.exec("Server.destroy(S)\n");
    }
  });

  // A game server that keeps every client and a script server beside it, in a child whose limit
  // leaves 64 descriptors free and a reserve of 16: once the game's server reaches the reserve,
  // 40 clients at the script server are each closed and the game still opens its file 8 times.
  vorn::test::register_test("script.http", "a script server leaves the game's files their descriptors", [] {
    // The child starts the script server's threads, which a child forked from the threaded test
    // process may not do under ThreadSanitizer; the normal and address-sanitizer passes check it.
#if defined(VORN_TEST_TSAN)
    VORN_SKIP("script.http", "a script server leaves the game's files their descriptors",
              "a forked child may not start threads under the sanitizer");
    return;
#endif
    vorn::test::TempDir dir;
    const std::string file = dir.at("game.wren");
    EXPECT("a file to read", vorn::test::put_file(file, "System.print(\"hi\")\n"));
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      vorn::test::FakeClock::seconds = 300.0;
      vorn::net::set_clock(vorn::test::FakeClock::now);
      vorn::stream::init();
      vorn::net::ensure();
      // Header times past the wait below: a client the server kept stays kept.
      NumberSettings reserve({{vorn::net::kFdReserveSetting, 16.0},
                              {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
                              {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds},
                              {io::kHttpServerIdleSecondsSetting, 10 * vorn::test::kHangSeconds}});
      HttpVM t;
      const int port = start_server(t, "var S");
      const u32 game = vorn::net::tcp_listen(0, "127.0.0.1");
      const int count = vorn::test::open_descriptors();
      rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = (rlim_t)(count + 64);
      if (count < 0 || port <= 0 || !game || setrlimit(RLIMIT_NOFILE, &limit) != 0) vorn::test::child_exit(3);
      std::vector<int> clients;
      std::vector<u32> kept;
      bool refused = false;
      while (!refused && clients.size() < 64) {
        const int fd = vorn::test::loopback_client(vorn::net::local_port(game));
        if (fd < 0) break;
        clients.push_back(fd);
        vorn::test::wait_until(
            [&] {
              if (u32 s = vorn::net::tcp_accept(game)) kept.push_back(s);
              return kept.size() + (refused ? 1 : 0) == clients.size() || (refused = vorn::test::peer_closed(fd));
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      }
      // The 40 clients come from a process of its own (their descriptors are not this one's),
      // which holds them open while the game opens its file.
      int report[2], release[2];
      if (pipe(report) != 0 || pipe(release) != 0) vorn::test::child_exit(4);
      const pid_t helper = fork();
      if (helper == 0) {
        for (int fd = 3; fd < (int)limit.rlim_cur; ++fd)
          if (fd != report[1] && fd != release[0]) close(fd);
        std::vector<int> over;
        for (int i = 0; i < 40; ++i) over.push_back(vorn::test::loopback_client((u16)port));
        int closed = 0;
        vorn::test::wait_until(
            [&] {
              closed = 0;
              for (int fd : over) closed += fd >= 0 && vorn::test::peer_closed(fd) ? 1 : 0;
              return closed == 40;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        (void)!write(report[1], &closed, sizeof closed);
        char byte;
        (void)!read(release[0], &byte, 1);
        _exit(0);
      }
      // The helper reports once each client is closed; a server that keeps them instead takes
      // the descriptors up to the limit.
      int closed = -1;
      bool reported = false;
      auto full = [&] {
        const int n = vorn::test::open_descriptors();
        return n < 0 || n >= (int)limit.rlim_cur - 1;
      };
      vorn::test::wait_until(
          [&] {
            pollfd p{report[0], POLLIN, 0};
            if (poll(&p, 1, 0) == 1) reported = read(report[0], &closed, sizeof closed) == (ssize_t)sizeof closed;
            return helper < 0 || reported || full();
          },
          [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      const int files = vorn::test::open_and_read(file, 8, "System.print");
      (void)!write(release[1], "x", 1);
      if (helper > 0 && !reported && read(report[0], &closed, sizeof closed) != (ssize_t)sizeof closed) closed = -1;
      if (helper > 0) waitpid(helper, nullptr, 0);
      printf("held: kept %d refused %d closed %d files %d\n", (int)kept.size(), refused ? 1 : 0, closed, files);
      fflush(stdout);
      vorn::test::child_exit(0);
    }, vorn::test::kChildStdout);
    int kept = -1, refused = -1, closed = -1, files = -1;
    const char* at = strstr(r.out.c_str(), "held: kept ");
    if (at) sscanf(at, "held: kept %d refused %d closed %d files %d", &kept, &refused, &closed, &files);
    EXPECT("the child ran (" + r.out + ")", r.clean() && at);
    EXPECT("the game's server keeps clients until the reserve, then closes one", kept > 0 && kept < 64 && refused == 1);
    EXPECT("each of 40 clients at the script server is closed (" + std::to_string(closed) + ")", closed == 40);
    EXPECT("the game's file still opens 8 times", files == 8);
  });

  // A connection's header time runs from its accept: one that waited for a thread past it is
  // answered 503 when a thread takes it, and the one served meanwhile keeps its answer.
  vorn::test::register_test("script.http", "a connection's header time starts at its accept", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerConnectionsSetting, 1},
                             {io::kHttpServerHeaderSecondsSetting, 1.0},
                             {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds},
                             {io::kHttpServerWaitSetting, 10 * vorn::test::kHangSeconds}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    t.exec("Server.get(S, \"/hold\") {|req, res| res.body = \"held\" }\n");
    const std::string get = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
    RawClient served(port), waiting(port);
    served.send_text(get);
    // The one thread holds `served` until this thread runs its route.
    const bool holding = vorn::test::wait_until([] { return io::http_pending_route_calls() == 1; },
                                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    waiting.send_text(get);
    const bool accepted = vorn::test::wait_until([&] { return accept_queue_length(port) <= 0; },
                                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    if (accept_queue_length(port) < 0) {
      VORN_SKIP(kSuite, "a connection's header time starts at its accept", "/proc/net/tcp does not show the accept queue");
      t.exec("Server.destroy(S)\n");
      return;
    }
    // Past the waiting connection's header time, counted from a point after its accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::string served_head, waiting_head;
    std::atomic<int> read{0};
    std::thread a([&] { served_head = served.head(); ++read; });
    std::thread b([&] { waiting_head = waiting.head(); ++read; });
    pump_until([&] { return read == 2; });
    a.join();
    b.join();
    EXPECT("the served request is answered (" + served_head.substr(0, 12) + ")",
           holding && served_head.rfind("HTTP/1.1 200", 0) == 0);
    EXPECT("the one that waited past its header time is answered 503 (" + waiting_head.substr(0, 12) + ")",
           accepted && waiting_head.rfind("HTTP/1.1 503", 0) == 0);
    t.exec("Server.destroy(S)\n");
  });

  // Bodies dripped under the idle time end at the least body rate, long before the request
  // time: a plain GET is answered beside them and each is answered 408; a body above the rate
  // arrives whole though it takes longer than the grace.
  vorn::test::register_test("script.http", "bodies slower than the least rate end early", [] {
    HttpVM t;
    int port = 0;
    {
      // The header time is out of reach: on a loaded host a body still waiting for a thread
      // would otherwise be answered 503 for its wait, not 408 for its rate.
      NumberSettings limits({{io::kHttpServerConnectionsSetting, 4},
                             {io::kHttpServerMinBodyRateSetting, 1000},
                             {io::kHttpServerIdleSecondsSetting, 1.0},
                             {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
                             {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    constexpr int kSlow = 12;
    std::vector<std::unique_ptr<RawClient>> slow = begun_bodies(port, kSlow);
    const int status = get_beside_slow(port, slow, 200);
    const bool answered = status != -2;
    EXPECT("a plain GET is answered beside " + std::to_string(kSlow) + " dripped bodies on 4 threads (got " +
               std::to_string(status) + ")",
           answered && status == 404);
    int cut = 0;
    std::string other;
    if (answered)
      for (auto& c : slow) {
        const std::string head = c->head();
        if (head.rfind("HTTP/1.1 408", 0) == 0)
          ++cut;
        else
          other += " `" + head.substr(0, 12) + "`";
      }
    EXPECT("every dripped body is answered 408 (" + std::to_string(cut) + " of " + std::to_string(kSlow) + other + ")",
           cut == kSlow);
    slow.clear();
    t.exec("Server.destroy(S)\n");

    // 40000 bytes in pieces of 1000 an eighth of a second apart: eight times the rate (a piece
    // buys a second), on a server whose grace (its idle time) is 3 s, so the body outlasts the
    // grace and a sender held up by a loaded host for under 3 s loses nothing.
    {
      NumberSettings limits({{io::kHttpServerConnectionsSetting, 4},
                             {io::kHttpServerMinBodyRateSetting, 1000},
                             {io::kHttpServerIdleSecondsSetting, 3.0},
                             {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
                             {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds}});
      port = start_server(t, "var R");
    }
    EXPECT("the second server is bound", port > 0);
    t.exec("Server.post(R, \"/steady\") {|req, res| res.body = req.body.count.toString }\n");
    RawClient steady(port);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      steady.send_text("POST /steady HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n\r\n");
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
        steady.send_text(std::string(1000, 's'));
      }
      sent = true;
    });
    std::string head;
    std::thread reader([&] { head = steady.head(); });
    pump_until([&] { return sent && !head.empty(); });
    sender.join();
    reader.join();
    EXPECT("a body above the rate is read whole (" + head.substr(0, 12) + ")", head.rfind("HTTP/1.1 200", 0) == 0);
    t.exec("Server.destroy(R)\n");
  });

  vorn::test::register_test("script.http", "header lines and bytes are capped with 431", [] {
    HttpVM t;
    int port = 0;
    {
      NumberSettings limits({{io::kHttpServerMaxHeadersSetting, 20}, {io::kHttpServerMaxHeaderBytesSetting, 2048}});
      port = start_server(t, "var S");
    }
    EXPECT("the server is bound", port > 0);
    const std::string line = "GET /none HTTP/1.1\r\n";  // no route: answered 404 when it is read whole
    auto lines = [](int n) {
      std::string out = "Host: x\r\n";
      for (int i = 1; i < n; ++i) out += "X-a: b\r\n";
      return out;
    };
    // The request line, the Host line, "X-a: " and its value, and two line ends make 2048 bytes.
    auto sized = [&](u64 total) { return "Host: x\r\nX-a: " + std::string(total - line.size() - 9 - 5 - 4, 'v') + "\r\n"; };
    struct Case {
      const char* what;
      std::string headers;
      const char* status;
    };
    const Case cases[] = {
        {"20 header lines are read", lines(20), "HTTP/1.1 404"},
        {"21 header lines: 431", lines(21), "HTTP/1.1 431"},
        {"request line and headers of 2048 bytes are read", sized(2048), "HTTP/1.1 404"},
        {"2049 bytes: 431", sized(2049), "HTTP/1.1 431"},
        {"one header of 8000 bytes: 431", "X-a: " + std::string(8000, 'v') + "\r\n", "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
      RawClient raw(port);
      const bool sent = raw.send_text(line + c.headers + "\r\n");
      const std::string head = raw.head();
      EXPECT(std::string(c.what) + " (got `" + head.substr(0, 20) + "`)", sent && head.rfind(c.status, 0) == 0);
      // A 431 closes the connection after its head, which holds no body.
      if (std::string(c.status) == "HTTP/1.1 431") EXPECT(std::string(c.what) + ": nothing after the answer", raw.rest().empty());
    }
    // Each request of a kept connection has the caps to itself: two of 12 lines are read.
    {
      RawClient kept(port);
      const std::string first = kept.send_text(line + lines(12) + "\r\n") ? kept.head() : "";
      const std::string second = kept.send_text(line + lines(12) + "\r\n") ? kept.head() : "";
      EXPECT("two requests of 12 header lines on one connection are read (got `" + first.substr(0, 12) + "`, `" +
                 second.substr(0, 12) + "`)",
             first.rfind("HTTP/1.1 404", 0) == 0 && second.rfind("HTTP/1.1 404", 0) == 0);
    }
    // A client that streams header lines without end is answered once past the cap, and the
    // connection closes: the client's sends fail once the server is gone. The loopback buffers
    // take several megabytes before a slow server reads at all, so the bound is only against a
    // server that never closes (a blocked send gives up after the hang time).
    RawClient endless(port);
    const timeval hang{(time_t)vorn::test::kHangSeconds, 0};
    setsockopt(endless.fd, SOL_SOCKET, SO_SNDTIMEO, &hang, sizeof(hang));
    std::string chunk;
    for (int i = 0; i < 512; ++i) chunk += "X-a: b\r\n";
    u64 sent = 0;
    bool open = endless.send_text(line);
    while (open && sent < (256u << 20)) {
      open = endless.send_text(chunk);
      sent += open ? chunk.size() : 0;
    }
    if (open) endless.send_text("\r\n");
    const std::string head = endless.head();
    EXPECT("endless header lines: 431 (got `" + head.substr(0, 20) + "`)", head.rfind("HTTP/1.1 431", 0) == 0);
    EXPECT("and the connection is closed while the client still sends", !open && endless.closed_by_server());
    t.exec("Server.destroy(S)\n");
  });

  // Servers of other processes bind ports the system picks all the time: a port picked free
  // and bound later could be taken in between, and the requests then went to another
  // server ("HTTP error: Read"). A rival binds and drops listeners as fast as it can while
  // servers are made, asked and destroyed.
  vorn::test::register_test("script.http", "a server's port is its own from the moment it is made", [] {
    std::atomic<bool> stop{false};
    std::thread rival([&] {
      std::vector<int> held;
      while (!stop) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && listen(fd, 4) == 0)
          held.push_back(fd);
        else if (fd >= 0)
          close(fd);
        if (held.size() >= 200) {
          for (int h : held) close(h);
          held.clear();
        }
      }
      for (int h : held) close(h);
    });
    HttpVM t;
    t.exec("var Srv = null\nvar Got = null\n");
    constexpr int kRounds = 400;
    int own = 0;
    std::string last;
    for (int round = 0; round < kRounds; ++round) {
      const int port = start_server(t, "Srv");
      t.exec("Server.get(Srv, \"/own\") {|req, res| res.body = \"own\" }\nGot = null\n"
             "IO.http(\"http://127.0.0.1:" + std::to_string(port) +
             "/own\", Fn.new {|r| Got = r.body }, null, Fn.new {|e| Got = \"error: %(e)\" })\n");
      pump_until([&] { return t.eval("Got") != "null"; });
      const std::string got = t.eval("Got");
      own += got == "own" ? 1 : 0;
      if (got != "own") last = got;
      t.exec("Server.destroy(Srv)\n");
    }
    stop = true;
    rival.join();
    EXPECT("every request reaches the server it was sent to (" + std::to_string(own) + " of " +
               std::to_string(kRounds) + "; last other answer: " + last + ")",
           own == kRounds);
  });

  vorn::test::register_test("script.http", "a port in use still gives a server handle", [] {
    Fixture f;
    HttpVM t;
    vorn::test::LogCapture log(spdlog::level::info);
    std::string h = t.eval("Server.create(\"127.0.0.1\", " + std::to_string(f.port) + ")");
    EXPECT("a handle", h != "0" && h.find("error") == std::string::npos);
    EXPECT("the listen failure is logged", log.has("vorn / http / server / thread completed!"));
    EXPECT("routes can still be added", t.exec("Server.get(" + h + ", \"/x\") {|q, r| }\n"));
  });

  // Start and stop, again and again, in every state a stop can meet: nothing connected, after
  // an answered request, with an idle connection open, with a script-route call waiting for the
  // main thread. A stop returns only after the server's listen thread has ended.
  vorn::test::register_test("script.http", "servers start and stop many times", [] {
    HttpVM t;
    EXPECT("a server variable", t.exec("var Srv = null\n"));
    bool created = true, answered = true, refused = true, stopped = true, no_listener = true;
    // Servers of earlier suites in the same process keep their own listen threads.
    const i32 listeners_before = threads_named("vorn.http.serve");
    for (int round = 0; round < 24; ++round) {
      int port = start_server(t, "Srv");
      created = created && port > 0 && t.exec("Server.get(Srv, \"/r\") {|req, res| res.body = \"r\" }\n") &&
                io::http_server_count() == 1;
      std::optional<RawClient> idle;
      std::optional<std::thread> asker;
      std::atomic<int> status{-1};
      switch (round % 4) {
        case 1: {
          std::optional<httplib::Response> got = get_while_serving(port, "/r");
          answered = answered && got && got->status == 200 && got->body == "r";
          break;
        }
        case 2:
          idle.emplace(port);
          break;
        case 3:
          asker.emplace([&status, port] {
            httplib::Client c("127.0.0.1", port);
            auto r = c.Get("/r");
            status = r ? r->status : 0;
          });
          vorn::test::wait_until([] { return io::http_pending_route_calls() == 1; },
                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
          break;
        default:
          break;
      }
      stopped = stopped && t.exec("Server.destroy(Srv)\n") && io::http_server_count() == 0;
      // Connection workers take the listen thread's name and end just after the stop.
      no_listener = no_listener && vorn::test::wait_until([&] { return threads_named("vorn.http.serve") <= listeners_before; },
                                                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      if (asker) {
        asker->join();
        // The waiting call was dropped by the stop: the client hears the server is going.
        refused = refused && status == 503;
      }
      if (idle) refused = refused && idle->closed_by_server();
    }
    EXPECT("every round starts a server with a route", created);
    EXPECT("a request before the stop is answered", answered);
    EXPECT("a stop ends idle connections and answers waiting calls with 503", refused);
    EXPECT("every stop removes the server", stopped);
    EXPECT("no listen thread outlives its server", no_listener);
  });

  // The limits' special values where the answers show them: a body cap of 0 refuses a one-byte
  // body and passes an empty one; none waiting answers a connection past the one served 503.
  vorn::test::register_test("script.http", "a body cap of 0 and none waiting show in the answers", [] {
    struct Row {
      const char* what;
      std::vector<std::pair<u32, double>> limits;
      std::string held;     // sent first on a connection kept open ("": none)
      std::string request;  // then sent on a second one
      const char* status;
    };
    const std::string post = "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: ";
    const Row rows[] = {
        {"a body cap of 0, one byte", {{io::kHttpServerMaxBodySetting, 0}}, "", post + "1\r\n\r\nb", "HTTP/1.1 413"},
        {"a body cap of 0, no body", {{io::kHttpServerMaxBodySetting, 0}}, "", post + "0\r\n\r\n", "HTTP/1.1 404"},
        {"a body cap of 1, one byte", {{io::kHttpServerMaxBodySetting, 1}}, "", post + "1\r\n\r\nb", "HTTP/1.1 404"},
        {"one served and none waiting",
         {{io::kHttpServerConnectionsSetting, 1}, {io::kHttpServerMaxWaitingSetting, 0},
          {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
          {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds}},
         "GET /held HTTP/1.1\r\n", "GET /none HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 503"},
        {"one served and one waiting",
         {{io::kHttpServerConnectionsSetting, 1}, {io::kHttpServerMaxWaitingSetting, 1},
          {io::kHttpServerHeaderSecondsSetting, 10 * vorn::test::kHangSeconds},
          {io::kHttpServerRequestSecondsSetting, 10 * vorn::test::kHangSeconds}},
         "GET /held HTTP/1.1\r\n", "GET /none HTTP/1.1\r\nHost: x\r\n\r\n", nullptr},
    };
    for (const Row& row : rows) {
      HttpVM t;
      int port = 0;
      {
        vorn::test::NumberSettings limits({});
        for (const auto& [key, value] : row.limits) vorn::settings::set_number(key, value, false);
        port = start_server(t, "var S");
        for (const auto& limit : row.limits) vorn::settings::remove(limit.first);
      }
      const std::string what = row.what;
      EXPECT(what + ": the server is bound", port > 0);
      std::unique_ptr<RawClient> held;
      if (!row.held.empty()) {
        held = std::make_unique<RawClient>(port);
        held->send_text(row.held);
      }
      RawClient c(port);
      c.send_text(row.request);
      // Without a status the second one waits: it is served once the first has gone.
      if (!row.status) held.reset();
      const char* status = row.status ? row.status : "HTTP/1.1 404";
      const std::string head = c.head();
      EXPECT(what + ": answered " + status + " (got " + head.substr(0, 20) + ")", head.rfind(status, 0) == 0);
      held.reset();
      t.exec("Server.destroy(S)\n");
    }
  });

  vorn::test::register_test("script.http", "limit settings out of range keep their defaults", [] {
    const io::ServerLimits d;
    const io::ClientLimits dc;
    using Read = double (*)();
    struct Row {
      const char* what;
      vorn::ID32 key;
      double value;
      double expected;
      Read read;
    };
    const Read body = [] { return (double)io::server_limits().max_body; };
    const Read header = [] { return io::server_limits().header_seconds; };
    const Read request = [] { return io::server_limits().request_seconds; };
    const Read idle = [] { return io::server_limits().idle_seconds; };
    const Read connections = [] { return (double)io::server_limits().max_connections; };
    const Read waiting = [] { return (double)io::server_limits().max_waiting; };
    const Read rate = [] { return io::server_limits().min_body_rate; };
    const Read headers = [] { return (double)io::server_limits().max_headers; };
    const Read header_bytes = [] { return (double)io::server_limits().max_header_bytes; };
    const Read response = [] { return (double)io::client_limits().max_response_bytes; };
    const Read seconds = [] { return io::client_limits().seconds; };
    const Read response_headers = [] { return (double)io::client_limits().max_headers; };
    const Read response_header_bytes = [] { return (double)io::client_limits().max_header_bytes; };
    const Row rows[] = {
        {"a body cap of 0", io::kHttpServerMaxBodySetting, 0, 0, body},
        {"a negative body cap", io::kHttpServerMaxBodySetting, -1, (double)d.max_body, body},
        {"a body cap past 9e18", io::kHttpServerMaxBodySetting, 1e19, (double)d.max_body, body},
        {"a header time of 3 s", io::kHttpServerHeaderSecondsSetting, 3, 3, header},
        {"a header time of 0", io::kHttpServerHeaderSecondsSetting, 0, d.header_seconds, header},
        {"a request time of 7 s", io::kHttpServerRequestSecondsSetting, 7, 7, request},
        {"a negative request time", io::kHttpServerRequestSecondsSetting, -5, d.request_seconds, request},
        {"an idle time of 0.5 s", io::kHttpServerIdleSecondsSetting, 0.5, 0.5, idle},
        {"an idle time of 0", io::kHttpServerIdleSecondsSetting, 0, d.idle_seconds, idle},
        {"one connection", io::kHttpServerConnectionsSetting, 1, 1, connections},
        {"4096 connections", io::kHttpServerConnectionsSetting, 4096, 4096, connections},
        {"no connections", io::kHttpServerConnectionsSetting, 0, (double)d.max_connections, connections},
        {"4097 connections", io::kHttpServerConnectionsSetting, 4097, (double)d.max_connections, connections},
        {"none waiting", io::kHttpServerMaxWaitingSetting, 0, 0, waiting},
        {"65536 waiting", io::kHttpServerMaxWaitingSetting, 65536, 65536, waiting},
        {"65537 waiting", io::kHttpServerMaxWaitingSetting, 65537, (double)d.max_waiting, waiting},
        {"a negative number waiting", io::kHttpServerMaxWaitingSetting, -1, (double)d.max_waiting, waiting},
        {"no least body rate", io::kHttpServerMinBodyRateSetting, 0, 0, rate},
        {"a least body rate of 64 bytes", io::kHttpServerMinBodyRateSetting, 64, 64, rate},
        {"a negative least body rate", io::kHttpServerMinBodyRateSetting, -8, d.min_body_rate, rate},
        {"one header line", io::kHttpServerMaxHeadersSetting, 1, 1, headers},
        {"100000 header lines", io::kHttpServerMaxHeadersSetting, 100000, 100000, headers},
        {"no header lines", io::kHttpServerMaxHeadersSetting, 0, (double)d.max_headers, headers},
        {"100001 header lines", io::kHttpServerMaxHeadersSetting, 100001, (double)d.max_headers, headers},
        {"256 header bytes", io::kHttpServerMaxHeaderBytesSetting, 256, 256, header_bytes},
        {"255 header bytes", io::kHttpServerMaxHeaderBytesSetting, 255, (double)d.max_header_bytes, header_bytes},
        {"header bytes past 9e18", io::kHttpServerMaxHeaderBytesSetting, 1e19, (double)d.max_header_bytes, header_bytes},
        {"a response bound of 1 byte", io::kHttpClientMaxResponseSetting, 1, 1, response},
        {"a response bound of 0", io::kHttpClientMaxResponseSetting, 0, (double)dc.max_response_bytes, response},
        {"a response bound past 9e18", io::kHttpClientMaxResponseSetting, 1e19, (double)dc.max_response_bytes, response},
        {"an exchange time of 1e7 s", io::kHttpClientSecondsSetting, 1e7, 1e7, seconds},
        {"an exchange time over 1e7 s", io::kHttpClientSecondsSetting, 2e7, dc.seconds, seconds},
        {"an exchange time of 0", io::kHttpClientSecondsSetting, 0, dc.seconds, seconds},
        {"one response header line", io::kHttpClientMaxHeadersSetting, 1, 1, response_headers},
        {"1e6 response header lines", io::kHttpClientMaxHeadersSetting, 1e6, 1e6, response_headers},
        {"no response header lines", io::kHttpClientMaxHeadersSetting, 0, (double)dc.max_headers, response_headers},
        {"past 1e6 response header lines", io::kHttpClientMaxHeadersSetting, 1e6 + 1, (double)dc.max_headers, response_headers},
        {"256 response header bytes", io::kHttpClientMaxHeaderBytesSetting, 256, 256, response_header_bytes},
        {"255 response header bytes", io::kHttpClientMaxHeaderBytesSetting, 255, (double)dc.max_header_bytes, response_header_bytes},
        {"response header bytes past 9e18", io::kHttpClientMaxHeaderBytesSetting, 1e19, (double)dc.max_header_bytes,
         response_header_bytes},
    };
    for (const Row& r : rows) {
      NumberSettings set({{r.key, r.value}});
      const double got = r.read();
      EXPECT((std::string(r.what) + " reads " + std::to_string(r.expected) + " (got " + std::to_string(got) + ")").c_str(),
             got == r.expected);
    }
  });

  vorn::test::register_test("script.http", "odd routes, answers and arguments of a script", [] {
    vorn::test::TempWorkingDir here;
    char* cwd = vorn::io::cwd();
    const std::string folder = std::string(cwd) + "/script_http_odd";
    free(cwd);
    vorn::io::make_directory(folder.c_str());
    // A module whose name needs every escape of a string literal.
    const std::string odd = std::string("ep \"q\" %(1) \\ \t \r \n ") + '\x01' + '\x7f';
    const std::string module_text = "class ServerEndpoint {\n  static serve(request, response) { response.body = \"odd\" }\n}\n";
    const std::string odd_path = folder + "/" + odd + ".wren";
    vorn::io::write_file(odd_path.c_str(), module_text.data(), module_text.size());
    std::string odd_literal;
    for (char c : "script_http_odd/" + odd) {
      if (c == '"' || c == '\\' || c == '%') odd_literal += '\\';
      if (c == '\n') odd_literal += "\\n";
      else if (c == '\r') odd_literal += "\\r";
      else if (c == '\t') odd_literal += "\\t";
      else if (c == '\x01') odd_literal += "\\x01";
      else if (c == '\x7f') odd_literal += "\\x7f";
      else odd_literal += c;
    }

    HttpVM t;
    int port = start_server(t, "var S");
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("routes are added",
           t.exec("var Seen = {}\n"
                  "Server.get(S, \"/odd\") {|req, res|\n"
                  "  res.status = \"teapot\"\n  res.body = 12\n  res.content_type = \"\"\n"
                  "  res.header(\"X-N\", 5)\n  res.header(\"X-S\", \"s\")\n"
                  "}\n"
                  "Server.get(S, \"/seen\") {|req, res| Seen = req.headers }\n"
                  "Server.get(S, \"/(\") {|req, res| res.body = \"never\" }\n"
                  "Server.get_async(S, \"/module\", \"" + odd_literal + "\")\n"
                  "Server.get_async(S, \"/missing\", \"script_http_odd/none\")\n"));
    EXPECT("a pattern that does not compile is logged",
           log.has("invalid endpoint pattern `/(`"));
    std::optional<httplib::Response> got = get_while_serving(port, "/odd");
    EXPECT("an answer of the wrong types: status 500, no body, text/plain, only the text header",
           got && got->status == 500 && got->body.empty() && got->get_header_value("Content-Type") == "text/plain" &&
               !got->has_header("X-N") && got->get_header_value("X-S") == "s");
    got = get_while_serving(port, "/module");
    EXPECT("an endpoint module of a name with quotes, escapes and control bytes serves",
           got && got->status == 200 && got->body == "odd");
    got = get_while_serving(port, "/missing");
    EXPECT("an endpoint module that is not there answers 500", got && got->status == 500);

    // Headers of a script's request: a key or a value that is not text is left out.
    t.exec("var Done = null\nIO.http(\"GET\", \"http://127.0.0.1:" + std::to_string(port) +
           "/seen\", {1: \"one\", \"X-Num\": 2, \"X-Text\": \"t\"}, null, null, null, Fn.new {|r| Done = r })\n");
    pump_until([&] { return t.eval("Done != null") == "true"; });
    EXPECT("only text headers are sent, the number value logged",
           t.eval("Done.status") == "200" && t.eval("Seen[\"X-Text\"]") == "t" && t.eval("Seen[\"X-Num\"]") == "null" &&
               t.eval("Seen[\"1\"]") == "null" && log.has("header found but not string"));
    // A client request: no method, a header of a number name.
    t.exec("var C = Client.create(\"127.0.0.1:" + std::to_string(port) + "\")\n");
    EXPECT("a client request without a method or endpoint text answers null",
           t.eval("Client.request(C, Request.new(null, \"/seen\"))") == "null" &&
               t.eval("Client.request(C, Request.new(\"GET\", 5))") == "null" &&
               t.eval("Client.request_(C, \"GET\")") == "null" && t.eval("Client.request_(C, [])") == "null");
    {
      Fixture f;
      t.exec("var F = Client.create(\"127.0.0.1:" + std::to_string(f.port) + "\")\n"
             "var Q = Request.new(\"GET\", \"/headers\")\nQ.header(\"hnum\", 7)\nQ.header(\"hkept\", \"k\")\n");
      EXPECT("a client header of a number value is left out, the others sent",
             t.eval("Client.request(F, Q).body") == "hkept=k;");
    }
    EXPECT("a blocking request without a host answers null", t.eval("IO.http_sync_(null, \"/\", 80, 0)") == "null");
    const std::string long_host = ":" + std::string(99, 'x');
    const int clients = io::http_client_count();
    t.exec("var Bad = Client.create(\"" + long_host + "\")\n");
    EXPECT("a long host that does not parse is logged cut at 80 bytes, and still makes a client",
           log.has("`" + long_host.substr(0, 80) + "`...") && t.eval("Client.get(Bad, \"/\")") == "null" &&
               io::http_client_count() == clients + 1);

    // A server holds 32 script routes; the 33rd is refused and logged.
    int second = start_server(t, "var S2");
    t.exec("for (i in 0...33) Server.get(S2, \"/r%(i)\") {|req, res| res.body = \"r%(i)\" }\n");
    EXPECT("the 33rd route is refused", log.has("no room for another script route"));
    got = get_while_serving(second, "/r31");
    std::optional<httplib::Response> refused = get_while_serving(second, "/r32");
    EXPECT("the 32nd serves, the 33rd is not there",
           got && got->status == 200 && got->body == "r31" && refused && refused->status == 404);
    t.exec("Server.destroy(S)\nServer.destroy(S2)\n");
    vorn::io::delete_path(folder.c_str());
  });

  vorn::test::register_test("script.http", "a route's raw answers and handles that are not a server's", [] {
    HttpVM t;
    int port = start_server(t, "var S");
    // Routes through the binding itself, each answering what it is given.
    EXPECT("raw routes are added",
           t.exec("var Raw = {\n"
                  "  \"/zero\": 0,\n  \"/text\": \"text\",\n  \"/short\": [1, 2],\n"
                  "  \"/five\": [\"b\", 7, 201, \"\", 0],\n"
                  "  \"/more\": [\"b\", \"text/x\", 200, \"\", 3, \"X-A\", \"1\"],\n"
                  "  \"/key\": [\"b\", \"text/x\", 200, \"\", 1, 5, \"v\", 302],\n"
                  "  \"/blank\": [\"b\", \"text/x\", 200, \"\", 2, \"X-E\", \"\", \"\", \"v\", 302],\n"
                  "  \"/status\": [\"b\", \"text/x\", \"x\", \"\", 0, 302],\n"
                  "  \"/claimed\": [\"b\", \"text/x\", 200, \"/to\", 1, 307],\n"
                  "  \"/paired\": [\"b\", \"text/x\", 200, \"/to\", 1, \"X-A\", \"1\", 308]\n"
                  "}\n"
                  "for (path in Raw.keys) {\n"
                  "  var answer = Raw[path]\n"
                  "  Server.get_(S, path) {|method, path, headers, params| answer }\n"
                  "}\n"
                  "Server.get_(S, \"/abort\") {|method, path, headers, params| Fiber.abort(\"no\") }\n"
                  "Server.get_(S, 5) {|method, path, headers, params| \"\" }\n"
                  "Server.get_(S, \"/nofn\", null)\n"
                  "Server.get_async(S, null, \"m\")\n"
                  "Server.get_async(S, \"/nomodule\", null)\n"));
    const struct {
      const char* path;
      int status;
      const char* body;
      const char* type;
      const char* header;  // "name=value", or a name that must be missing
    } rows[] = {
        {"/zero", 200, "", "", "X-A"},
        {"/text", 200, "", "", "X-A"},
        {"/short", 200, "", "", "X-A"},
        {"/five", 201, "b", "text/plain", "X-A"},
        {"/more", 200, "b", "text/x", "X-A=1"},
        {"/key", 200, "b", "text/x", "X-A"},
        {"/blank", 200, "b", "text/x", "X-E"},
        {"/status", 500, "b", "text/x", "X-A"},
        // A header count past the pairs: the element after the last pair is the redirect status.
        {"/claimed", 307, "b", "text/x", "Location=/to"},
        {"/paired", 308, "b", "text/x", "X-A=1"},
        {"/abort", 500, "", "", "X-A"},
        {"/nofn", 404, "", "", "X-A"},
        {"/nomodule", 404, "", "", "X-A"},
    };
    for (const auto& r : rows) {
      std::optional<httplib::Response> got = get_while_serving(port, r.path);
      const std::string header = r.header;
      const size_t eq = header.find('=');
      const bool header_ok = eq == std::string::npos ? got && !got->has_header(header.c_str())
                                                     : got && got->get_header_value(header.substr(0, eq).c_str()) ==
                                                                  header.substr(eq + 1);
      EXPECT(std::string(r.path) + " answers " + std::to_string(r.status) + " `" + r.body + "` " + r.type + " (got " +
                 (got ? std::to_string(got->status) + " `" + got->body + "` " + got->get_header_value("Content-Type")
                      : std::string("nothing")) +
                 ")",
             got && got->status == r.status && got->body == r.body &&
                 (!*r.type || got->get_header_value("Content-Type") == r.type) && header_ok);
    }
    EXPECT("handles that are not a live client or server do nothing",
           t.eval("[Client.get(\"x\", \"/\"), Client.get(0, \"/\"), Client.get(8589934592, \"/\"), Client.get(-3, \"/\")]") ==
                   "[null, null, null, null]" &&
               t.exec("Server.destroy(\"x\")\nServer.destroy(0)\nServer.destroy(8589934592)\n") &&
               io::http_server_count() == 1);
    const int busy = io::http_busy_count();
    EXPECT("a request id that is not a slot starts nothing",
           t.exec("IO.http_(\"x\", \"GET\", \"127.0.0.1\", \"/\", 80, 0, null, null)\n"
                  "IO.http_(64, \"GET\", \"127.0.0.1\", \"/\", 80, 0, null, null)\n"
                  "IO.http_(-1, \"GET\", \"127.0.0.1\", \"/\", 80, 0, null, null)\n") &&
               io::http_busy_count() == busy);
    const u32 live = (u32)strtoul(t.eval("S").c_str(), nullptr, 10);
    EXPECT("a live server's port is the one bound", port > 0 && io::http_server_port(live) == port);
    t.exec("Server.destroy(S)\n");
    EXPECT("a destroyed server and handles that name none have port -1",
           io::http_server_port(live) == -1 && io::http_server_port(0) == -1 && io::http_server_port(live + 1) == -1);
    EXPECT("the raw route's abort is the one runtime error the engine heard of", g_quits == 1);
  });

  vorn::test::register_test("script.http", "a route reads the client's address, over IPv4 and IPv6", [] {
    HttpVM t;
    const struct {
      const char* host;
      int family;
    } hosts[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
    for (const auto& h : hosts) {
      t.exec("var Seen = null\nvar A = Server.create(\"" + std::string(h.host) + "\", 0)\n"
             "Server.get(A, \"/who\") {|req, res|\n"
             "  Seen = [req.headers[\"REMOTE_ADDR\"], req.headers[\"LOCAL_ADDR\"], req.headers[\"REMOTE_PORT\"], req.headers[\"LOCAL_PORT\"]]\n"
             "}\n");
      const std::string handle = t.eval("A");
      const int port = io::http_server_port((u32)atoll(handle.c_str()));
      if (port <= 0) {
        const std::string what = std::string("a route reads the client's address on ") + h.host;
        VORN_SKIP(kSuite, what.c_str(), "no loopback of that family");
        t.exec("Server.destroy(A)\n");
        continue;
      }
      int fd = socket(h.family, SOCK_STREAM, 0);
      sockaddr_storage to{};
      socklen_t size = 0;
      if (h.family == AF_INET) {
        auto* a = (sockaddr_in*)&to;
        a->sin_family = AF_INET;
        a->sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, h.host, &a->sin_addr);
        size = sizeof(sockaddr_in);
      } else {
        auto* a = (sockaddr_in6*)&to;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons((uint16_t)port);
        inet_pton(AF_INET6, h.host, &a->sin6_addr);
        size = sizeof(sockaddr_in6);
      }
      std::atomic<bool> done{false};
      std::string head;
      int client_port = -1;
      std::thread asker([&] {
        if (connect(fd, (sockaddr*)&to, size) == 0) {
          sockaddr_storage mine{};
          socklen_t length = sizeof mine;
          if (getsockname(fd, (sockaddr*)&mine, &length) == 0)
            client_port = ntohs(mine.ss_family == AF_INET ? ((sockaddr_in*)&mine)->sin_port : ((sockaddr_in6*)&mine)->sin6_port);
          const std::string get = "GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
          ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
          char c;
          while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
        }
        done = true;
      });
      pump_until([&] { return done.load(); });
      asker.join();
      close(fd);
      const std::string seen = t.eval("Seen");
      EXPECT(std::string("the route sees the client and itself at ") + h.host + " (got " + seen + ")",
             head.rfind("HTTP/1.1 200", 0) == 0 &&
                 seen == "[" + std::string(h.host) + ", " + h.host + ", " + std::to_string(client_port) + ", " +
                             std::to_string(port) + "]");
      t.exec("Server.destroy(A)\n");
    }
  });

  // The first request or server adds the frame tick that moves http work along; later ones
  // reuse it, so a game making many requests runs that work once a frame, not once per request.
  vorn::test::register_test("script.http", "requests and servers share one frame tick", [] {
    if (!vorn::frame::ticks_initialized()) vorn::frame::init_ticks();
    vn::Array<u32>* on = vorn::frame::section_list(vorn::frame::kSectionInternal, vorn::frame::kTickOn);
    EXPECT("the internal section has its list", on != nullptr);
    if (!on) return;
    Fixture f;
    HttpVM t;
    t.exec("var N = 0\n");
    const std::string get = "IO.http(" + q(f.url("/hello")) + ", Fn.new {|r| N = N + 1 })\n";
    t.exec(get);
    // Only the frame's internal ticks run here, as in a game.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(vorn::test::kHangSeconds);
    while (t.eval("N") != "1" && std::chrono::steady_clock::now() < until) {
      vorn::frame::run_tick_list(0.0, *on);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT("the first request ends through the frame's ticks", t.eval("N") == "1");
    const u64 before = on->count;
    t.exec(get + get);
    EXPECT("two more requests end", pump_until([&] { return t.eval("N") == "3"; }));
    EXPECT("a server starts", start_server(t, "var S") > 0);
    EXPECT("no tick was added for them (" + std::to_string(before) + " before, " + std::to_string(on->count) + " after)",
           on->count == before);
    t.exec("Server.destroy(S)\n");
  });

  // The http tick can go without the http module hearing of it: taken off its list, or freed with
  // the tick lists when they shut down and start again in one process (a suite owning them). A
  // request made afterwards must still end through the frame's ticks alone.
  vorn::test::register_test("script.http", "the frame tick comes back after it goes", [] {
    const bool own_ticks = !vorn::frame::ticks_initialized();
    if (own_ticks) vorn::frame::init_ticks();
    Fixture f;
    HttpVM t;
    t.exec("var N = 0\n");
    const std::string get = "IO.http(" + q(f.url("/hello")) + ", Fn.new {|r| N = N + 1 })\n";
    int ended = 0;
    // Makes one request and runs only the frame's internal ticks until it ends.
    auto request_through_ticks = [&] {
      t.exec(get);
      const std::string want = std::to_string(++ended);
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(vorn::test::kHangSeconds);
      while (t.eval("N") != want && std::chrono::steady_clock::now() < until) {
        vn::Array<u32>* on = vorn::frame::section_list(vorn::frame::kSectionInternal, vorn::frame::kTickOn);
        if (!on) break;
        vorn::frame::run_tick_list(0.0, *on);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return t.eval("N") == want;
    };
    struct Way {
      const char* name;
      bool restarts_lists;
    };
    constexpr Way kWays[] = {{"taken off its list", false}, {"freed as the tick lists shut down and start again", true}};
    for (const Way& way : kWays) {
      if (way.restarts_lists && !own_ticks) {
        VORN_SKIP(kSuite, "the frame tick comes back after the tick lists restart",
                  "the frame ticks are the running game's: restarting them would drop its ticks");
        continue;
      }
      EXPECT(std::string("before the tick is ") + way.name + ", a request ends through the frame's ticks",
             request_through_ticks());
      const u32 tick = io::http_frame_tick();
      EXPECT("the request's tick is on the tick lists", tick != 0 && vorn::frame::tick_valid(tick));
      if (way.restarts_lists) {
        vorn::frame::shutdown_ticks();
        vorn::frame::init_ticks();
      } else {
        vorn::frame::tick_off(tick);
      }
      EXPECT(std::string("after the tick is ") + way.name + ", the next request still ends through the frame's ticks",
             request_through_ticks());
    }
    if (own_ticks) vorn::frame::shutdown_ticks();
  });
}

VORN_TEST_REGISTRAR(register_http_tests);

}  // namespace

}}  // namespace VORN_UNIT
