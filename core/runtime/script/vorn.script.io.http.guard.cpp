// Limits of the script HTTP servers: every connection gets a thread of its own (up to a cap),
// a request body over the cap (or of no stated length) is refused before it is read, and a
// connection that takes too long to send its request headers is closed, so slow or hostile
// clients cannot hold the server or its memory.
//
// The library hands its task queue only a closure per accepted connection. The queue finds
// that connection's socket (the one just accepted on the server's port) and keeps a
// duplicate of it, so a watchdog can shut the connection down even while its thread sits in
// a read.

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/script/vorn.script.io.http.h"

namespace vorn::script::io {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;  // a duplicate of the accepted socket; -1 when it was not found
  ino_t inode = 0;
  bool reading_headers = true;
  // A request was refused before its body was read: whatever the client sent after the
  // headers is that body, never a request of its own.
  bool refused = false;
  Clock::time_point since;
};

struct GuardState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::function<void()>, std::shared_ptr<Connection>>> jobs;
  std::vector<std::shared_ptr<Connection>> live;
  int port = 0;
  int max_threads = 256;
  double header_seconds = 10.0;
  int threads = 0;
  int idle = 0;
  bool watching = false;
  bool shutting = false;
};

// The connection the calling thread serves.
thread_local Connection* t_connection = nullptr;

int local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, (sockaddr*)&address, &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(((sockaddr_in*)&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(((sockaddr_in6*)&address)->sin6_port);
  return -1;
}

// The socket the listen thread accepted last: a connected socket on the server's port that
// none of the live connections holds. Returns a duplicate, or -1.
int adopt_accepted(int port, const std::vector<std::shared_ptr<Connection>>& live, ino_t* inode) {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end || fd == dirfd(folder)) continue;
    struct stat info{};
    if (fstat((int)fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    bool taken = false;
    for (const auto& c : live) taken = taken || (c->fd >= 0 && c->inode == info.st_ino);
    if (taken) continue;
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (getsockopt((int)fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
    if (local_port((int)fd) != port) continue;
    found = fcntl((int)fd, F_DUPFD_CLOEXEC, 0);
    *inode = info.st_ino;
    break;
  }
  closedir(folder);
  return found;
}

void watch(std::shared_ptr<GuardState> s) {
  pthread_setname_np(pthread_self(), "vorn.http.watch");
  std::unique_lock<std::mutex> lock(s->mutex);
  auto bound = std::chrono::duration<double>(s->header_seconds);
  while (!(s->shutting && s->threads == 0)) {
    s->changed.wait_for(lock, std::chrono::milliseconds(50));
    Clock::time_point now = Clock::now();
    for (const auto& c : s->live) {
      if (!c->reading_headers || c->fd < 0 || now - c->since <= bound) continue;
      // The connection's thread sees the end of its stream and closes it.
      ::shutdown(c->fd, SHUT_RDWR);
      c->reading_headers = false;
    }
  }
  s->watching = false;
  s->changed.notify_all();
}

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
    t_connection = job.second.get();
    job.first();
    t_connection = nullptr;
    lock.lock();
    auto& live = s->live;
    live.erase(std::remove(live.begin(), live.end(), job.second), live.end());
    if (job.second->fd >= 0) close(job.second->fd);
    job.second->fd = -1;
  }
  --s->threads;
  s->changed.notify_all();
}

class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(std::shared_ptr<GuardState> state) : s_(std::move(state)) {}

  void enqueue(std::function<void()> fn) override {
    auto c = std::make_shared<Connection>();
    std::lock_guard<std::mutex> lock(s_->mutex);
    c->fd = adopt_accepted(s_->port, s_->live, &c->inode);
    c->since = Clock::now();
    s_->live.push_back(c);
    s_->jobs.emplace_back(std::move(fn), c);
    if (!s_->watching) {
      s_->watching = true;
      std::thread(watch, s_).detach();
    }
    if ((int)s_->jobs.size() > s_->idle && s_->threads < s_->max_threads) {
      ++s_->threads;
      std::thread(work, s_).detach();
    }
    s_->changed.notify_all();
  }

  // The library calls this once its listen loop ended; queued connections are still served,
  // and the ones waiting for a request (idle kept connections, slow headers) end now.
  void shutdown() override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->shutting = true;
    for (const auto& c : s_->live)
      if (c->reading_headers && c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return s_->threads == 0 && !s_->watching; });
  }

 private:
  std::shared_ptr<GuardState> s_;
};

// The phase of the calling thread's connection: reading headers (again) or handling.
void set_phase(GuardState& s, bool reading_headers) {
  if (!t_connection) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  t_connection->reading_headers = reading_headers;
  t_connection->since = Clock::now();
}

bool connection_refused(GuardState& s) {
  if (!t_connection) return false;
  std::lock_guard<std::mutex> lock(s.mutex);
  return t_connection->refused;
}

void set_refused(GuardState& s) {
  if (!t_connection) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  t_connection->refused = true;
}

// After the answer to a refused request: the library would keep the connection and read its
// unread body as the next request, so the socket is shut down and the stream ends.
void end_refused(GuardState& s) {
  if (!t_connection) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (t_connection->refused && t_connection->fd >= 0) ::shutdown(t_connection->fd, SHUT_RDWR);
}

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

}  // namespace

ServerLimits server_limits() {
  ServerLimits limits;
  double body = setting(kHttpServerMaxBodySetting, (double)limits.max_body);
  if (body >= 0.0 && body < 9.0e18) limits.max_body = (u64)body;
  double header = setting(kHttpServerHeaderSecondsSetting, limits.header_seconds);
  if (header > 0.0) limits.header_seconds = header;
  double connections = setting(kHttpServerConnectionsSetting, (double)limits.max_connections);
  if (connections >= 1.0 && connections <= 4096.0) limits.max_connections = (int)connections;
  return limits;
}

void guard_server(httplib::Server& server, int port, const ServerLimits& limits) {
  auto state = std::make_shared<GuardState>();
  state->port = port;
  state->max_threads = limits.max_connections;
  state->header_seconds = limits.header_seconds;
  server.new_task_queue = [state] { return new ConnectionQueue(state); };
  server.set_payload_max_length((size_t)limits.max_body);
  u64 cap = limits.max_body;
  // Runs once the headers are read and before the body is: the size is known from them.
  server.set_pre_routing_handler([state, cap](const httplib::Request& req, httplib::Response& res) {
    set_phase(*state, false);
    std::string encoding = req.get_header_value("Transfer-Encoding");
    bool refused = false;
    if (connection_refused(*state)) {
      // Bytes of a refused body that happen to read as a request.
      res.status = 400;
      refused = true;
    } else if (!encoding.empty() && encoding != "identity") {
      res.status = 411;
      refused = true;
    } else if (req.has_header("Content-Length")) {
      std::string length = req.get_header_value("Content-Length");
      if (!digits_only(length) || strtoull(length.c_str(), nullptr, 10) > cap) {
        res.status = digits_only(length) ? 413 : 400;
        refused = true;
      } else if (!reads_body(req.method) && strtoull(length.c_str(), nullptr, 10) > 0) {
        // The library reads no body for this method: it would take the body for the next
        // request.
        res.status = 400;
        refused = true;
      }
    } else if (body_without_length(req.method)) {
      // The library would read such a body to the end of the stream, past any cap.
      res.status = 411;
      refused = true;
    }
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    // The unread body must not be taken for the next request: the connection ends after this
    // answer.
    res.set_header("Connection", "close");
    set_refused(*state);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Called after each answer: a kept connection is reading its next request's headers, and a
  // refused one ends.
  server.set_logger([state](const httplib::Request&, const httplib::Response&) {
    set_phase(*state, true);
    end_refused(*state);
  });
}

}  // namespace vorn::script::io
