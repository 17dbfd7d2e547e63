// Limits of the script HTTP servers and clients.
//
// Servers: every connection gets a thread of its own (up to a cap, with a bounded number
// waiting for one; more are answered 503 as they are accepted), each request must arrive
// within its deadlines (headers from the accept, then the whole request, each byte within the
// idle time of the one before, and the body at a least rate), its header lines and bytes are
// capped, and a request body over the cap (or of no stated length) is refused before it is
// read, so slow or hostile clients cannot hold the server, its descriptors or its memory.
//
// Every accepted socket first passes the engine's descriptor reserve (vorn.net.h), which closes
// it at once while the process is within the reserve of its descriptor limit.
//
// The server serves each accepted socket itself (`process_and_close_socket`) through a stream
// of its own: the stream waits for bytes only until the request's deadline, counts what the
// request line and headers take, and answers 408 or 431 itself when a limit ends a request.
//
// Clients: each exchange reads and writes through a stream of its own that waits only until the
// exchange's deadline and ends the exchange once the response passes its size bound or its
// header bounds; a watch thread shuts a connection down at the deadline (the TLS handshake
// waits inside the library); redirects are followed here, each hop through a bounded client of
// the same exchange. Also the CA bundle lookup of TLS clients.

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/script/vorn.script.io.http.h"

namespace vorn::script::io {

using Clock = std::chrono::steady_clock;

// One connection's current request, shared by its stream, the server's hooks (through the
// thread-local below) and the queue's stop.
struct GuardConnection {
  int fd = -1;  // -1: a stream without a socket
  Clock::time_point since;  // the request's start: the connection was accepted, or the previous answer
  Clock::time_point last_read;  // when the request's latest bytes came
  Clock::time_point body_since;  // when its headers were read
  u64 body_bytes = 0;  // bytes read since then
  bool reading_headers = true;
  bool started = false;   // a byte of this request was read
  bool refused = false;   // refused before its body was read: the connection ends after the answer
  bool answered = false;  // the guard answered it itself: the library's own answer is dropped
  u64 header_bytes = 0;
  u64 header_lines = 0;
};

namespace {

// The connection the calling thread serves.
thread_local GuardConnection* t_connection = nullptr;
// When the connection the calling thread is about to serve was accepted (zero: unknown), and
// whether it is refused instead (the queue is full).
thread_local Clock::time_point t_accepted{};
thread_local bool t_refused = false;
// Set while the listen loop's job is run only to learn its socket (t_peeked), before the job is
// queued: the descriptor reserve needs the descriptor the library accepted.
thread_local bool t_peeking = false;
thread_local int t_peeked = -1;

}  // namespace

struct GuardState {
  ServerLimits limits;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  std::vector<GuardConnection*> live;  // connections with a socket, under the mutex
  int threads = 0;
  int idle = 0;
  int held = 0;  // connections accepted and not yet closed: served or waiting for a thread
  Clock::time_point refusal_logged{};  // when a refusal was last logged (one line in 10 s at most)
  u64 refused = 0;  // connections refused since then
  bool shutting = false;
};

namespace {

// A poll's timeout that does not end before `deadline` (rounded up to the millisecond).
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 3600000 ? 3600000 : (int)left;
}

void send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= (size_t)n;
  }
}

// The time point `seconds` after `from`.
Clock::time_point after(Clock::time_point from, double seconds) {
  return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A socket's address (getpeername or getsockname) as text and port; empty and 0 when unknown.
template <typename F>
void socket_address(F name_of, int fd, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  ip.clear();
  port = 0;
  if (name_of(fd, (sockaddr*)&a, &length) != 0) return;
  char text[64] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &((sockaddr_in*)&a)->sin_addr, text, sizeof text);
    port = ntohs(((sockaddr_in*)&a)->sin_port);
  } else if (a.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &((sockaddr_in6*)&a)->sin6_addr, text, sizeof text);
    port = ntohs(((sockaddr_in6*)&a)->sin6_port);
  }
  ip = text;
}

// A connection's byte stream: the socket (or an inner stream), read through a buffer.
class GuardStream final : public httplib::Stream {
 public:
  GuardStream(GuardState& s, GuardConnection& c, httplib::Stream* inner, time_t read_sec, time_t read_usec,
              time_t write_sec, time_t write_usec)
      : s_(s), c_(c), inner_(inner), read_wait_(std::chrono::seconds(read_sec) + std::chrono::microseconds(read_usec)),
        write_wait_(std::chrono::seconds(write_sec) + std::chrono::microseconds(write_usec)) {}

  bool is_readable() const override { return at_ < size_ || inner_ || wait_readable(read_wait_); }
  bool is_writable() const override {
    if (c_.answered) return false;
    if (inner_) return inner_->is_writable();
    pollfd p{c_.fd, POLLOUT, 0};
    return ::poll(&p, 1, millis_until(Clock::now() + write_wait_)) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.answered) return -1;
    if (at_ == size_ && !fill()) return -1;
    size_t n = std::min(size, size_ - at_);
    if (c_.reading_headers) {
      u64 lines = 0;
      for (size_t i = 0; i < n; ++i) lines += buffer_[at_ + i] == '\n' ? 1 : 0;
      c_.header_bytes += n;
      c_.header_lines += lines;
      // The request line and the blank line that ends the headers are lines too.
      if (c_.header_bytes > s_.limits.max_header_bytes || c_.header_lines > (u64)s_.limits.max_headers + 2) {
        answer("431 Request Header Fields Too Large");
        return -1;
      }
    } else {
      c_.body_bytes += n;
    }
    memcpy(ptr, buffer_ + at_, n);
    at_ += n;
    return (ssize_t)n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    // After the guard's own answer the library's is dropped.
    if (c_.answered) return (ssize_t)size;
    if (inner_) return inner_->write(ptr, size);
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (inner_) return inner_->get_remote_ip_and_port(ip, port);
    socket_address(getpeername, c_.fd, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (inner_) return inner_->get_local_ip_and_port(ip, port);
    socket_address(getsockname, c_.fd, ip, port);
  }
  socket_t socket() const override { return inner_ ? inner_->socket() : c_.fd; }

  // Waits for the first byte of the next request (a kept connection waits at most `idle`);
  // false when none comes in time or the stream ended.
  bool wait_request(std::chrono::microseconds idle) {
    if (at_ < size_ || inner_) return true;
    return wait_readable(idle);
  }

 private:
  // The request's deadline; once a byte of it came, the next must come within the idle time too,
  // and past its headers its body must keep the least rate: each byte buys 1 / rate seconds
  // beyond one idle time of grace.
  Clock::time_point deadline() const {
    const ServerLimits& l = s_.limits;
    const double seconds = c_.reading_headers ? std::min(l.header_seconds, l.request_seconds) : l.request_seconds;
    Clock::time_point until = after(c_.since, seconds);
    if (!c_.reading_headers && l.min_body_rate > 0.0)
      until = std::min(until, after(c_.body_since, l.idle_seconds + (double)c_.body_bytes / l.min_body_rate));
    if (!c_.started) return until;
    return std::min(until, after(c_.last_read, l.idle_seconds));
  }

  // Waits until the socket has bytes (or its end) for at most `wait`, never past the request's
  // deadline.
  bool wait_readable(Clock::duration wait) const { return readable_by(std::min(deadline(), Clock::now() + wait)); }

  bool readable_by(Clock::time_point until) const {
    for (;;) {
      pollfd p{c_.fd, POLLIN, 0};
      const int r = ::poll(&p, 1, millis_until(until));
      if (r > 0) return true;
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool fill() {
    at_ = size_ = 0;
    if (inner_) {
      const ssize_t n = inner_->read(buffer_, sizeof buffer_);
      if (n <= 0) return false;
      size_ = (size_t)n;
      c_.started = true;
      return true;
    }
    for (;;) {
      if (Clock::now() >= deadline()) {
        if (c_.started) answer("408 Request Timeout");
        return false;
      }
      const Clock::time_point due = deadline(), quiet = Clock::now() + read_wait_;
      if (!readable_by(std::min(due, quiet))) {
        if (quiet < due) return false;  // the per-read timeout: the client went quiet
        continue;
      }
      const ssize_t n = ::recv(c_.fd, buffer_, sizeof buffer_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      size_ = (size_t)n;
      c_.started = true;
      c_.last_read = Clock::now();
      return true;
    }
  }

  void answer(const char* status) {
    std::string text = std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    if (inner_)
      inner_->write(text.data(), text.size());
    else
      send_all(c_.fd, text.data(), text.size());
    c_.answered = true;
  }

  GuardState& s_;
  GuardConnection& c_;
  httplib::Stream* inner_;
  Clock::duration read_wait_, write_wait_;
  char buffer_[4096];
  size_t at_ = 0, size_ = 0;
};

void work(std::shared_ptr<GuardState> s) {
  pthread_setname_np(pthread_self(), "vorn.http.conn");
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    if (s->jobs.empty()) {
      if (s->shutting) break;
      ++s->idle;
      bool got = s->changed.wait_for(lock, std::chrono::seconds(5), [&] { return !s->jobs.empty() || s->shutting; });
      --s->idle;
      if (!got) break;
      continue;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
    --s->held;
  }
  --s->threads;
  s->changed.notify_all();
}

class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(std::shared_ptr<GuardState> state) : s_(std::move(state)) {}

  // The library's listen loop calls this with each socket it accepted. Past the connections
  // served and waiting, the socket is refused at once on this thread.
  void enqueue(std::function<void()> fn) override {
    const Clock::time_point accepted = Clock::now();
    t_peeking = true;
    fn();
    t_peeking = false;
    // Within the engine's descriptor reserve the client is closed at once, as every server of
    // the engine does.
    if (!vorn::net::admit_client(t_peeked)) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      const ServerLimits& l = s_->limits;
      if (s_->held < l.max_connections + l.max_waiting) {
        ++s_->held;
        s_->jobs.push_back([fn = std::move(fn), accepted] {
          t_accepted = accepted;
          fn();
          t_accepted = {};
        });
        if ((int)s_->jobs.size() > s_->idle && s_->threads < l.max_connections) {
          ++s_->threads;
          std::thread(work, s_).detach();
        }
        s_->changed.notify_all();
        return;
      }
      ++s_->refused;
      if (s_->refusal_logged == Clock::time_point{} || accepted - s_->refusal_logged >= std::chrono::seconds(10)) {
        spdlog::warn("vorn / script / http / server / {} connections served and {} waiting: {} new connection(s) "
                     "answered 503 (engine.http.server.max_connections, engine.http.server.max_waiting)\n",
                     l.max_connections, l.max_waiting, s_->refused);
        s_->refusal_logged = accepted;
        s_->refused = 0;
      }
    }
    t_refused = true;
    fn();
    t_refused = false;
  }

  // The library calls this once its listen loop ended: queued connections are still served,
  // and no connection reads any more (idle kept connections and requests still arriving end
  // now; answers being made are still written).
  void shutdown() override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->shutting = true;
    for (GuardConnection* c : s_->live) ::shutdown(c->fd, SHUT_RD);
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return s_->threads == 0; });
  }

 private:
  std::shared_ptr<GuardState> s_;
};

bool digits_only(const std::string& text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The methods whose request the library reads a body for even when no length is given.
bool body_without_length(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI";
}

// The methods whose request body the library reads when a length is given.
bool reads_body(const std::string& method) { return body_without_length(method) || method == "DELETE"; }

double setting(ID32 key, double def) { return settings::initialized() ? settings::get_number(key, def) : def; }

// The refusal of a request from its headers (0: none): the size is known from them, before
// the body is read.
int refusal_status(const httplib::Request& req, u64 cap) {
  const std::string encoding = req.get_header_value("Transfer-Encoding");
  if (!encoding.empty() && encoding != "identity") return 411;
  if (req.has_header("Content-Length")) {
    const std::string length = req.get_header_value("Content-Length");
    if (!digits_only(length)) return 400;
    const unsigned long long n = strtoull(length.c_str(), nullptr, 10);
    if (n > cap) return 413;
    // The library reads no body for this method: it would take the body for the next request.
    if (!reads_body(req.method) && n > 0) return 400;
    return 0;
  }
  // The library would read such a body to the end of the stream, past any cap.
  return body_without_length(req.method) ? 411 : 0;
}

}  // namespace

ServerLimits server_limits() {
  ServerLimits limits;
  double body = setting(kHttpServerMaxBodySetting, (double)limits.max_body);
  if (body >= 0.0 && body < 9.0e18) limits.max_body = (u64)body;
  double header = setting(kHttpServerHeaderSecondsSetting, limits.header_seconds);
  if (header > 0.0) limits.header_seconds = header;
  double request = setting(kHttpServerRequestSecondsSetting, limits.request_seconds);
  if (request > 0.0) limits.request_seconds = request;
  double idle = setting(kHttpServerIdleSecondsSetting, limits.idle_seconds);
  if (idle > 0.0) limits.idle_seconds = idle;
  double connections = setting(kHttpServerConnectionsSetting, (double)limits.max_connections);
  if (connections >= 1.0 && connections <= 4096.0) limits.max_connections = (int)connections;
  double waiting = setting(kHttpServerMaxWaitingSetting, (double)limits.max_waiting);
  if (waiting >= 0.0 && waiting <= 65536.0) limits.max_waiting = (int)waiting;
  double rate = setting(kHttpServerMinBodyRateSetting, limits.min_body_rate);
  if (rate >= 0.0 && rate < 9.0e18) limits.min_body_rate = rate;
  double headers = setting(kHttpServerMaxHeadersSetting, (double)limits.max_headers);
  if (headers >= 1.0 && headers <= 100000.0) limits.max_headers = (int)headers;
  double header_bytes = setting(kHttpServerMaxHeaderBytesSetting, (double)limits.max_header_bytes);
  if (header_bytes >= 256.0 && header_bytes < 9.0e18) limits.max_header_bytes = (u64)header_bytes;
  return limits;
}

GuardedServer::GuardedServer(const ServerLimits& limits) : state_(std::make_shared<GuardState>()) {
  state_->limits = limits;
  auto state = state_;
  new_task_queue = [state] { return new ConnectionQueue(state); };
  set_payload_max_length((size_t)limits.max_body);
  const u64 cap = limits.max_body;
  // Runs once the headers are read and before the body is.
  set_pre_routing_handler([cap](const httplib::Request& req, httplib::Response& res) {
    if (t_connection) {
      t_connection->reading_headers = false;
      t_connection->body_since = Clock::now();
    }
    const int status = refusal_status(req, cap);
    if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
    res.status = status;
    // The unread body must not be taken for the next request: the connection ends after this
    // answer.
    res.set_header("Connection", "close");
    if (t_connection) t_connection->refused = true;
    return httplib::Server::HandlerResponse::Handled;
  });
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::serve(GuardConnection& c, httplib::Stream* inner) {
  GuardStream stream(*state_, c, inner, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
  const std::chrono::microseconds idle = std::chrono::seconds(keep_alive_timeout_sec_);
  GuardConnection* const before = t_connection;
  t_connection = &c;
  // A socket's connection ends with the server's listening; a stream's runs to its own end.
  for (size_t left = keep_alive_max_count_; left > 0 && (inner || svr_sock_ != INVALID_SOCKET); --left) {
    c.reading_headers = true;
    c.started = false;
    c.header_bytes = c.header_lines = c.body_bytes = 0;
    if (!stream.wait_request(idle)) break;
    bool closed = false;
    const bool ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || c.refused || c.answered) break;
    c.since = Clock::now();
  }
  t_connection = before;
}

void GuardedServer::serve_stream(httplib::Stream& stream) {
  GuardConnection c;
  c.since = Clock::now();
  serve(c, &stream);
}

namespace {

// Answers 503 to a connection that is not served and closes it, never waiting for the client:
// what it sent so far is read first, so the close does not reset the answer away.
void refuse_socket(int fd) {
  char drain[4096];
  for (int i = 0; i < 16 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  (void)::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (t_peeking) {
    t_peeked = sock;
    return true;
  }
  struct Held {
    ~Held() { vorn::net::client_closed(); }
  } held;
  if (t_refused) {
    refuse_socket(sock);
    return true;
  }
  GuardConnection c;
  c.fd = sock;
  // The clock starts when the connection was accepted: a client is not held past its header time
  // by waiting for a free thread, and one whose time ran out while it waited is answered 503.
  c.since = t_accepted == Clock::time_point{} ? Clock::now() : t_accepted;
  const ServerLimits& l = state_->limits;
  if (Clock::now() >= after(c.since, std::min(l.header_seconds, l.request_seconds))) {
    refuse_socket(sock);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->live.push_back(&c);
    // A stop already under way reads nothing more from any connection.
    if (state_->shutting) ::shutdown(sock, SHUT_RD);
  }
  serve(c, nullptr);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& live = state_->live;
    live.erase(std::remove(live.begin(), live.end(), &c), live.end());
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

// --- clients ---------------------------------------------------------------------------------

namespace {

// One client exchange's stream: the socket (plain or TLS) or an inner stream, every wait ending
// at the exchange's deadline and every read counted against its size bound.
class BoundStream final : public httplib::Stream {
 public:
  BoundStream(ClientExchange& x, int fd, SSL* ssl, httplib::Stream* inner) : x_(x), fd_(fd), ssl_(ssl), inner_(inner) {
    // TLS reads a record at a time: a blocking read would wait for a whole one past the deadline.
    if (ssl_ && !inner_) {
      flags_ = fcntl(fd_, F_GETFL, 0);
      if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
  }
  ~BoundStream() override {
    if (ssl_ && !inner_ && flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_);
  }

  bool is_readable() const override {
    if (inner_) return inner_->is_readable();
    return (ssl_ && SSL_pending(ssl_) > 0) || wait(POLLIN);
  }
  bool is_writable() const override { return inner_ ? inner_->is_writable() : wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (x_.hit != ClientExchange::Hit::none || (x_.cancelled && *x_.cancelled)) return -1;
    const u64 cap = x_.limits.max_response_bytes;
    // One byte past the bound tells a longer response from one that ends at it.
    const u64 room = (x_.read_bytes >= cap ? 0 : cap - x_.read_bytes) + 1;
    size = (size_t)std::min<u64>(size, room);
    errno = 0;
    const ssize_t n = inner_ ? inner_->read(ptr, size) : ssl_ ? tls_read(ptr, size) : plain_read(ptr, size);
    if (n == 0) x_.ended = ClientExchange::Ended::closed;
    if (n < 0 && x_.hit == ClientExchange::Hit::none) {
      x_.ended = ClientExchange::Ended::failed;
      x_.read_errno = ssl_ ? 0 : errno;
    }
    if (n > 0) {
      x_.read_bytes += (u64)n;
      if (x_.read_bytes > cap) {
        x_.hit = ClientExchange::Hit::size;
        return -1;
      }
      if (!x_.count_header_bytes(ptr, (size_t)n)) return -1;
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (x_.hit != ClientExchange::Hit::none) return -1;
    if (inner_) return inner_->write(ptr, size);
    if (ssl_) return tls_write(ptr, size);
    for (;;) {
      if (!wait(POLLOUT)) return -1;
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (inner_) return inner_->get_remote_ip_and_port(ip, port);
    socket_address(getpeername, fd_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (inner_) return inner_->get_local_ip_and_port(ip, port);
    socket_address(getsockname, fd_, ip, port);
  }
  socket_t socket() const override { return inner_ ? inner_->socket() : fd_; }

 private:
  // Waits for the socket until the deadline; false (the time bound hit) when it passed.
  bool wait(short events) const {
    for (;;) {
      const int ms = millis_until(x_.deadline);
      if (ms == 0) {
        x_.hit = ClientExchange::Hit::time;
        return false;
      }
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, ms);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  ssize_t plain_read(char* ptr, size_t size) {
    for (;;) {
      if (!wait(POLLIN)) return -1;
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n;
    }
  }

  ssize_t tls_read(char* ptr, size_t size) {
    const int want = (int)std::min<size_t>(size, INT_MAX);
    return tls_io(POLLIN, true, [&] { return SSL_read(ssl_, ptr, want); });
  }
  ssize_t tls_write(const char* ptr, size_t size) {
    const int want = (int)std::min<size_t>(size, INT_MAX);
    return tls_io(POLLOUT, false, [&] { return SSL_write(ssl_, ptr, want); });
  }

  // One TLS read or write, waiting (until the deadline) while OpenSSL wants the socket readable
  // or writable; a closed session is the end of the stream for a read, a failure for a write.
  template <typename F>
  ssize_t tls_io(short events, bool reading, F io) {
    for (;;) {
      if (!(reading && SSL_pending(ssl_) > 0) && !wait(events)) return -1;
      const int n = io();
      if (n > 0) return n;
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        events = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        continue;
      }
      return reading && e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
  }

  ClientExchange& x_;
  int fd_;
  SSL* ssl_;
  httplib::Stream* inner_;
  int flags_ = -1;
};

}  // namespace

const std::string& http_ca_bundle_path() {
  static const std::string path = [] {
    // A plain stat: the HTTP fuzz programs link this file without the file kit.
    auto exists = [](const char* p) {
      struct stat st {};
      return ::stat(p, &st) == 0;
    };
    std::string found;
    const char* env = getenv("SSL_CERT_FILE");
    if (env && *env && exists(env)) found = env;
    const char* candidates[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
    for (const char* c : candidates)
      if (found.empty() && exists(c)) found = c;
    if (!found.empty()) spdlog::debug("vorn / http / ca certs from `{}`\n", found);
    return found;
  }();
  return path;
}

void http_use_ca_bundle(httplib::SSLClient& client) {
  const std::string& path = http_ca_bundle_path();
  if (!path.empty()) client.set_ca_cert_path(path.c_str(), "");
}

ClientLimits client_limits() {
  ClientLimits limits;
  const double bytes = setting(kHttpClientMaxResponseSetting, (double)limits.max_response_bytes);
  if (bytes >= 1.0 && bytes < 9.0e18) limits.max_response_bytes = (u64)bytes;
  const double seconds = setting(kHttpClientSecondsSetting, limits.seconds);
  if (seconds > 0.0 && seconds <= 1.0e7) limits.seconds = seconds;
  const double headers = setting(kHttpClientMaxHeadersSetting, (double)limits.max_headers);
  if (headers >= 1.0 && headers <= 1.0e6) limits.max_headers = (u64)headers;
  const double header_bytes = setting(kHttpClientMaxHeaderBytesSetting, (double)limits.max_header_bytes);
  if (header_bytes >= 256.0 && header_bytes < 9.0e18) limits.max_header_bytes = (u64)header_bytes;
  return limits;
}

std::string ClientExchange::message() const {
  char text[200];
  switch (hit) {
    case Hit::size:
      snprintf(text, sizeof text, "the response passed its size bound of %llu bytes (engine.http.client.max_response_bytes)",
               (unsigned long long)limits.max_response_bytes);
      return text;
    case Hit::time:
      snprintf(text, sizeof text, "the exchange passed its time bound of %g seconds (engine.http.client.request_seconds)",
               limits.seconds);
      return text;
    case Hit::header_lines:
      snprintf(text, sizeof text, "the response passed its bound of %llu header lines (engine.http.client.max_headers)",
               (unsigned long long)limits.max_headers);
      return text;
    case Hit::header_bytes:
      snprintf(text, sizeof text,
               "the response's headers passed their bound of %llu bytes (engine.http.client.max_header_bytes)",
               (unsigned long long)limits.max_header_bytes);
      return text;
    case Hit::header_line:
      snprintf(text, sizeof text, "a line of the response's status and headers passed %d bytes", kHttpMaxHeaderLine);
      return text;
    case Hit::failed:
      return failure;
    case Hit::none:
      break;
  }
  return "";
}

void ClientExchange::start(const ClientLimits& l) {
  limits = l;
  hit = Hit::none;
  failure.clear();
  deadline = after(Clock::now(), l.seconds);
  next_response();
}

void ClientExchange::next_response() {
  read_bytes = 0;
  scan = HeaderScan{};
  ended = Ended::no;
  read_errno = 0;
}

std::string ClientExchange::reason(httplib::Error error) const {
  if (hit != Hit::none) return message();
  // The library calls an early end of the stream a read error (or names nothing): where the
  // response stood says more.
  if (ended != Ended::no && (error == httplib::Error::Read || error == httplib::Error::Unknown)) {
    const char* where = scan.part == HeaderScan::Part::body ? "before the body ended"
                        : scan.bytes == 0                   ? "before it answered"
                                                            : "before the headers ended";
    if (ended == Ended::closed) return std::string("the server closed the connection ") + where;
    return std::string("the connection failed ") + where + (read_errno ? std::string(": ") + strerror(read_errno) : "");
  }
  return http_error_text(error);
}

void ClientExchange::fail(std::string why) {
  if (hit != Hit::none) return;
  hit = Hit::failed;
  failure = std::move(why);
}

namespace {

// A status line the library skips with the line after it ("HTTP/1.x 100").
bool continue_line(const HeaderScan& s) {
  const char* c = s.start;
  return s.line >= 13 && memcmp(c, "HTTP/1.", 7) == 0 && (c[7] == '0' || c[7] == '1') && memcmp(c + 8, " 100", 4) == 0 &&
         (c[12] == ' ' || c[12] == '\r' || c[12] == '\n');
}

}  // namespace

// The library reads a status line, skips "100 Continue" with the line after it, then reads header
// lines up to a line of just CR LF (a bare LF line is skipped as a header line is kept).
bool ClientExchange::count_header_bytes(const char* data, size_t size) {
  HeaderScan& s = scan;
  for (size_t i = 0; i < size && s.part != HeaderScan::Part::body; ++i) {
    const char c = data[i];
    if (++s.bytes > limits.max_header_bytes) {
      hit = Hit::header_bytes;
      return false;
    }
    if (s.line < sizeof s.start) s.start[s.line] = c;
    // The library matches a status line with a regular expression that recurses once per byte
    // (a 50 KB line overflowed the request thread's stack), and refuses a longer header line
    // only once it holds all of it.
    if (++s.line > kHttpMaxHeaderLine) {
      hit = Hit::header_line;
      return false;
    }
    if (c != '\n') continue;
    switch (s.part) {
      case HeaderScan::Part::status:
        s.part = continue_line(s) ? HeaderScan::Part::continued : HeaderScan::Part::headers;
        break;
      case HeaderScan::Part::continued:
        s.part = HeaderScan::Part::status;
        break;
      case HeaderScan::Part::headers:
        if (s.line == 2 && s.start[0] == '\r') {
          s.part = HeaderScan::Part::body;
        } else if (++s.lines > limits.max_headers) {
          hit = Hit::header_lines;
          return false;
        }
        break;
      case HeaderScan::Part::body:
        break;
    }
    s.line = 0;
  }
  return true;
}

bool bounded_exchange(ClientExchange& x, socket_t sock, SSL* ssl, httplib::Stream* inner,
                      const std::function<bool(httplib::Stream&)>& callback) {
  BoundStream stream(x, sock, ssl, inner);
  return callback(stream);
}

// --- deadline watch ------------------------------------------------------------------------------

namespace {

// Shuts connections down at their exchange's deadline. Each watch holds a duplicate of the
// socket's descriptor, so the library closing its own never lets the watch reach a descriptor
// reused for something else.
struct Watchdog {
  struct Entry {
    Clock::time_point deadline;
    int fd;
    bool fired;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<u64, Entry> entries;
  u64 next = 1;
  bool running = false;

  void run() {
    pthread_setname_np(pthread_self(), "vorn.http.watch");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Clock::time_point soonest = Clock::time_point::max();
      const Clock::time_point now = Clock::now();
      for (auto& [id, e] : entries) {
        if (e.fired) continue;
        if (e.deadline <= now) {
          ::shutdown(e.fd, SHUT_RDWR);
          e.fired = true;
        } else {
          soonest = std::min(soonest, e.deadline);
        }
      }
      if (soonest == Clock::time_point::max())
        changed.wait(lock);
      else
        changed.wait_until(lock, soonest);
    }
  }
};

// Made at first use and kept for the process: its thread waits on it to the end.
Watchdog& watchdog() {
  static Watchdog* w = new Watchdog();
  return *w;
}

}  // namespace

void watch_connection(ClientExchange& x, socket_t sock) {
  end_watch(x);
  const int fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.running) {
    try {
      std::thread([&w] { w.run(); }).detach();
      w.running = true;
    } catch (...) {
      ::close(fd);
      return;
    }
  }
  x.watch = w.next++;
  w.entries.emplace(x.watch, Watchdog::Entry{x.deadline, fd, false});
  w.changed.notify_all();
}

bool end_watch(ClientExchange& x) {
  if (x.watch == 0) return false;
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.entries.find(x.watch);
  x.watch = 0;
  if (it == w.entries.end()) return false;
  const bool fired = it->second.fired;
  ::close(it->second.fd);
  w.entries.erase(it);
  return fired;
}

// --- redirects -----------------------------------------------------------------------------------

namespace {

bool starts_without_case(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)text[i]) != prefix[i]) return false;
  return true;
}

// A scheme before the first ':' (letters, digits, '+', '-', '.'; a letter first).
bool has_scheme(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha((unsigned char)text[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

RedirectTarget parse_redirect(const std::string& location, const ClientOrigin& from, const std::string& from_path) {
  RedirectTarget t;
  t.origin = from;
  std::string rest = location.substr(0, location.find('#'));
  auto refuse = [&](const char* why) {
    t.ok = false;
    t.error = why;
    return t;
  };
  bool authority = false;
  if (starts_without_case(rest, "http://") || starts_without_case(rest, "https://")) {
    t.origin.tls = rest[4] == 's' || rest[4] == 'S';
    rest.erase(0, t.origin.tls ? 8 : 7);
    authority = true;
  } else if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    authority = true;
  } else if (has_scheme(rest)) {
    return refuse("it names a scheme other than http and https");
  }
  if (authority) {
    const size_t end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string host_port = rest.substr(0, end);
    rest.erase(0, end);
    if (host_port.find('@') != std::string::npos) return refuse("it names a user");
    std::string host, port;
    if (!host_port.empty() && host_port[0] == '[') {
      const size_t close = host_port.find(']');
      if (close == std::string::npos) return refuse("its IPv6 address has no closing bracket");
      host = host_port.substr(1, close - 1);
      const std::string after_host = host_port.substr(close + 1);
      if (!after_host.empty() && after_host[0] != ':') return refuse("its host is not followed by a port");
      if (!after_host.empty()) port = after_host.substr(1);
    } else {
      const size_t colon = host_port.find(':');
      host = host_port.substr(0, colon);
      if (colon != std::string::npos) port = host_port.substr(colon + 1);
    }
    if (host.empty()) return refuse("it names no host");
    if (host.size() > kClientHostMaxBytes) return refuse("its host is longer than a host name may be");
    t.origin.host = host;
    t.origin.port = t.origin.tls ? 443 : 80;
    if (!port.empty()) {
      // Digits only, 1 to 65535: a longer run is refused before it is read as a number.
      if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return refuse("its port is not 1 to 65535");
      const int n = std::atoi(port.c_str());
      if (n < 1 || n > 65535) return refuse("its port is not 1 to 65535");
      t.origin.port = n;
    }
    t.path = rest.empty() ? "/" : rest[0] == '?' ? "/" + rest : rest;
  } else if (rest.empty()) {
    t.path = from_path.empty() ? "/" : from_path;
  } else if (rest[0] == '/') {
    t.path = rest;
  } else {
    // Relative: against the request path's folder (or the path itself for a new query).
    const std::string base = from_path.substr(0, from_path.find('?'));
    if (rest[0] == '?')
      t.path = (base.empty() ? "/" : base) + rest;
    else
      t.path = base.substr(0, base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1) + rest;
    if (t.path.empty() || t.path[0] != '/') t.path = "/" + t.path;
  }
  t.ok = true;
  return t;
}

namespace {

// The request's body receiver: the decoded body kept in `body`, ending the exchange at its size
// bound.
httplib::ContentReceiverWithProgress capped_body(ClientExchange& x, std::string& body) {
  return [&x, &body](const char* data, size_t n, uint64_t, uint64_t) {
    if (body.size() + n > x.limits.max_response_bytes) {
      x.hit = ClientExchange::Hit::size;
      return false;
    }
    body.append(data, n);
    return true;
  };
}

}  // namespace

bool bounded_read(ClientExchange& x, const ClientLimits& limits, httplib::Request& request, httplib::Response& response,
                  const std::function<bool()>& exchange) {
  x.start(limits);
  // A content coding may make the body longer than what came on the wire: the decoded body has
  // the same bound.
  std::string body;
  request.content_receiver = capped_body(x, body);
  const bool ok = exchange();
  request.content_receiver = nullptr;
  if (ok && response.body.empty()) response.body = std::move(body);
  return ok && x.hit == ClientExchange::Hit::none;
}

namespace {

// One request and its response through `client` within the exchange `x` (already started): the
// decoded body capped, an exception of the library made the exchange's failure (its connection
// closed), the connection's deadline watch ended.
bool send_one(httplib::ClientImpl& client, ClientExchange& x, httplib::Request& request, httplib::Response& response,
              httplib::Error& error) {
  x.next_response();
  std::string body;
  request.content_receiver = capped_body(x, body);
  bool ok = false;
  bool thrown = true;
  try {
    ok = client.send(request, response, error);
    thrown = false;
  } catch (const std::exception& e) {
    x.fail(std::string("the HTTP library failed: ") + e.what());
  } catch (...) {
    x.fail("the HTTP library failed");
  }
  if (thrown) {
    // The exchange was cut off where it stood: its connection is not used again.
    error = httplib::Error::Unknown;
    client.stop();
  }
  request.content_receiver = nullptr;
  if (end_watch(x) && x.hit == ClientExchange::Hit::none) x.hit = ClientExchange::Hit::time;
  if (ok && response.body.empty()) response.body = std::move(body);
  return ok && x.hit == ClientExchange::Hit::none;
}

bool same_origin(const ClientOrigin& a, const ClientOrigin& b) {
  return a.tls == b.tls && a.port == b.port && a.host == b.host;
}

// One hop to another origin: a client of its own with `like`'s settings, keeping the exchange's
// bounds.
template <class Client>
bool send_by(const ClientOrigin& to, const httplib::ClientImpl& like, ClientExchange& x, httplib::Request& request,
             httplib::Response& response, httplib::Error& error) {
  Client other(to.host, to.port);
  other.copy_settings_of(like);
  if constexpr (std::is_same_v<Client, TlsClient>) http_use_ca_bundle(other);
  other.set_follow_location(false);
  other.bound = &x;
  return send_one(other, x, request, response, error);
}

}  // namespace

bool bounded_send(httplib::ClientImpl& client, const ClientOrigin& origin, ClientExchange& x, const ClientLimits& limits,
                  httplib::Request& request, httplib::Response& response, httplib::Error& error, bool follow) {
  // Redirects are the engine's: the library would follow one to another address through a client
  // of its own, outside these bounds.
  client.set_follow_location(false);
  x.start(limits);
  // The library adds its own headers to the request it sends: a redirect starts from the request
  // as it was given.
  httplib::Request given;
  if (follow) given = request;
  bool ok = send_one(client, x, request, response, error);
  ClientOrigin at = origin;
  for (int hops = 0; ok && follow && response.status > 300 && response.status < 400 && response.has_header("Location");
       ++hops) {
    const std::string location = response.get_header_value("Location");
    if (hops == kHttpMaxRedirects) {
      x.fail("the response redirected more than " + std::to_string(kHttpMaxRedirects) + " times");
      error = httplib::Error::ExceedRedirectCount;
      return false;
    }
    const RedirectTarget next = parse_redirect(location, at, given.path);
    if (!next.ok) {
      x.fail("the redirect to `" + location.substr(0, 200) + "` cannot be followed: " + next.error);
      error = httplib::Error::Unknown;
      return false;
    }
    httplib::Request hop = given;
    hop.path = next.path;
    if (response.status == 303 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.clear();
      hop.headers.clear();
      hop.content_length_ = 0;
      hop.content_provider_ = nullptr;
    }
    // Credentials stay with the origin they were given for.
    if (!same_origin(next.origin, origin))
      for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) hop.headers.erase(name);
    given = hop;
    httplib::Response answer;
    if (same_origin(next.origin, at))
      ok = send_one(client, x, hop, answer, error);
    else if (next.origin.tls)
      ok = send_by<TlsClient>(next.origin, client, x, hop, answer, error);
    else
      ok = send_by<PlainClient>(next.origin, client, x, hop, answer, error);
    if (!ok) return false;
    answer.location = location;
    response = std::move(answer);
    at = next.origin;
  }
  return ok;
}

}  // namespace vorn::script::io
