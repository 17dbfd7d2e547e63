#include "core/runtime/io/vorn.net.socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/runtime/core/vorn.thread.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/vorn.runtime.streams.h"

// Objects of this layer are shared with the resolver thread, so they come from malloc
// rather than the engine's allocators.
namespace vorn::net::sock {

constexpr int kMaxResults = 8;

struct Address {
  std::atomic<i32> refs{1};
  std::atomic<i8> status{0};
  char* host = nullptr;
  i32 count = 0;
  sockaddr_storage results[kMaxResults];
  socklen_t lengths[kMaxResults];
  char text[INET6_ADDRSTRLEN] = {};
};

struct Connection {
  int fd = -1;
  i8 state = 0;            // 1 connected, 0 connecting, -1 failed
  bool polled = false;     // registered in the readiness set
  bool readable = true;    // data (or an end) may be waiting
  bool writable = true;    // a write edge came since the last check
  u8* queue = nullptr;     // bytes the kernel has not taken yet
  i64 queue_head = 0;
  i64 queue_count = 0;
  i64 queue_capacity = 0;
  u64 sent = 0;            // bytes the kernel has taken
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

struct Server {
  int fd = -1;
  u16 port = 0;
};

struct Datagram {
  int fd = -1;
  int family = AF_INET;
  u16 port = 0;
};

namespace {

struct Layer {
  std::mutex lock;
  std::condition_variable work;      // a lookup was queued, or the thread must stop
  std::condition_variable resolved;  // some lookup ended
  std::deque<Address*> jobs;
  vorn::thread::Thread resolver = nullptr;
  bool stopping = false;

  int epoll_fd = -1;
  u64 polled_tick = ~0ull;
  Connection* connections = nullptr;  // every live connection
  std::atomic<i64> descriptors{0};    // held by this layer (changed on the main thread only)
};

Layer& layer() {
  static Layer* l = new Layer();  // lives for the process: the resolver may outlast statics
  return *l;
}

bool ends_with_invalid(const char* host) {
  size_t n = strlen(host);
  while (n > 0 && host[n - 1] == '.') --n;  // a trailing root dot
  const char* tld = "invalid";
  size_t t = strlen(tld);
  if (n < t || strncasecmp(host + n - t, tld, t) != 0) return false;
  return n == t || host[n - t - 1] == '.';
}

// Stores the lookup's results, IPv4 first, and the text of the first one.
void store_results(Address* a, addrinfo* list) {
  i32 count = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (addrinfo* ai = list; ai && count < kMaxResults; ai = ai->ai_next) {
      bool v4 = ai->ai_family == AF_INET;
      if ((pass == 0) != v4) continue;
      if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
      memcpy(&a->results[count], ai->ai_addr, ai->ai_addrlen);
      a->lengths[count] = ai->ai_addrlen;
      count += 1;
    }
  a->count = count;
  if (count == 0) return;
  const sockaddr_storage& first = a->results[0];
  if (first.ss_family == AF_INET)
    inet_ntop(AF_INET, &((const sockaddr_in*)&first)->sin_addr, a->text, sizeof(a->text));
  else
    inet_ntop(AF_INET6, &((const sockaddr_in6*)&first)->sin6_addr, a->text, sizeof(a->text));
}

i8 lookup(Address* a, bool numeric_only) {
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(a->host, nullptr, &hints, &list);
  if (rc != 0) return numeric_only ? 0 : -1;
  store_results(a, list);
  freeaddrinfo(list);
  return a->count > 0 ? 1 : -1;
}

i32 resolver_main(void*) {
  Layer& l = layer();
  for (;;) {
    Address* a = nullptr;
    {
      std::unique_lock<std::mutex> guard(l.lock);
      l.work.wait(guard, [&] { return l.stopping || !l.jobs.empty(); });
      if (l.stopping) return 0;
      a = l.jobs.front();
      l.jobs.pop_front();
    }
    i8 status = lookup(a, false);
    {
      std::lock_guard<std::mutex> guard(l.lock);
      a->status.store(status);
    }
    l.resolved.notify_all();
    address_unref(a);
  }
}

bool start_resolver() {
  Layer& l = layer();
  if (l.resolver) return true;
  l.stopping = false;
  l.resolver = vorn::thread::start(resolver_main, nullptr, "vorn.net.resolve", 0);
  return l.resolver != nullptr;
}

int make_socket(int family, int type) {
  return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Fills out with the numeric bind address for host (null: every interface, IPv6 with IPv4
// mapped when the system has IPv6).
bool bind_address(const char* host, u16 port, int type, sockaddr_storage& out, socklen_t& length, int& fd) {
  memset(&out, 0, sizeof(out));
  fd = -1;
  if (!host) {
    fd = make_socket(AF_INET6, type);
    if (fd >= 0) {
      int off = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
      sockaddr_in6* a6 = (sockaddr_in6*)&out;
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_any;
      a6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      return true;
    }
    fd = make_socket(AF_INET, type);
    sockaddr_in* a4 = (sockaddr_in*)&out;
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return fd >= 0;
  }
  sockaddr_in* a4 = (sockaddr_in*)&out;
  sockaddr_in6* a6 = (sockaddr_in6*)&out;
  if (inet_pton(AF_INET, host, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  fd = make_socket(out.ss_family, type);
  return fd >= 0;
}

u16 local_port(int fd) {
  sockaddr_storage s;
  socklen_t n = sizeof(s);
  if (getsockname(fd, (sockaddr*)&s, &n) != 0) return 0;
  if (s.ss_family == AF_INET) return ntohs(((sockaddr_in*)&s)->sin_port);
  if (s.ss_family == AF_INET6) return ntohs(((sockaddr_in6*)&s)->sin6_port);
  return 0;
}

// The target in the socket's family (IPv4 becomes IPv4-mapped IPv6 on an IPv6 socket).
bool target_for(int family, const sockaddr_storage& target, u16 port, sockaddr_storage& out, socklen_t& length) {
  memset(&out, 0, sizeof(out));
  if (target.ss_family == family) {
    memcpy(&out, &target, sizeof(out));
    if (family == AF_INET) {
      ((sockaddr_in*)&out)->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else {
      ((sockaddr_in6*)&out)->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    }
    return true;
  }
  if (family == AF_INET6 && target.ss_family == AF_INET) {
    sockaddr_in6* a6 = (sockaddr_in6*)&out;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    a6->sin6_addr.s6_addr[10] = 0xff;
    a6->sin6_addr.s6_addr[11] = 0xff;
    memcpy(&a6->sin6_addr.s6_addr[12], &((const sockaddr_in*)&target)->sin_addr, 4);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Text and port of a sender; IPv4-mapped senders are shown as IPv4.
void sender_text(const sockaddr_storage& from, char* out, size_t capacity, u16* port) {
  char text[INET6_ADDRSTRLEN] = {};
  u16 p = 0;
  if (from.ss_family == AF_INET) {
    const sockaddr_in* a4 = (const sockaddr_in*)&from;
    inet_ntop(AF_INET, &a4->sin_addr, text, sizeof(text));
    p = ntohs(a4->sin_port);
  } else if (from.ss_family == AF_INET6) {
    const sockaddr_in6* a6 = (const sockaddr_in6*)&from;
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
      inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof(text));
    else
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof(text));
    p = ntohs(a6->sin6_port);
  }
  if (port) *port = p;
  if (out && capacity > 0) {
    size_t n = strlen(text);
    if (n > capacity - 1) n = capacity - 1;
    memcpy(out, text, n);
    out[n] = 0;
  }
}

void watch(Connection* c) {
  Layer& l = layer();
  if (l.epoll_fd < 0) return;
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = c;
  c->polled = epoll_ctl(l.epoll_fd, EPOLL_CTL_ADD, c->fd, &ev) == 0;
}

Connection* adopt(int fd, i8 state) {
  layer().descriptors += 1;
  Connection* c = new Connection();
  c->fd = fd;
  c->state = state;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  Layer& l = layer();
  c->next = l.connections;
  if (l.connections) l.connections->prev = c;
  l.connections = c;
  watch(c);
  return c;
}

// Reads the readiness set once per stream tick.
void poll_readiness() {
  Layer& l = layer();
  if (l.epoll_fd < 0) return;
  u64 tick = stream::tick_count();
  if (tick == l.polled_tick) return;
  l.polled_tick = tick;
  epoll_event events[256];
  for (;;) {
    int n = epoll_wait(l.epoll_fd, events, 256, 0);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      Connection* c = (Connection*)events[i].data.ptr;
      u32 e = events[i].events;
      if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->readable = true;
      if (e & (EPOLLOUT | EPOLLHUP | EPOLLERR)) c->writable = true;
    }
    if (n < 256) return;
  }
}

void check_connected(Connection* c) {
  if (c->state != 0) return;
  if (c->polled && !c->writable) return;
  c->writable = false;
  pollfd p{c->fd, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return;
  int error = 0;
  socklen_t n = sizeof(error);
  if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0 || error != 0) {
    c->state = -1;
    return;
  }
  c->state = 1;
  c->readable = true;
}

// Hands queued bytes to the kernel until it stops taking them.
void pump(Connection* c) {
  while (c->state == 1 && c->queue_count > 0) {
    ssize_t n = send(c->fd, c->queue + c->queue_head, (size_t)c->queue_count, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c->state = -1;
      return;
    }
    c->queue_head += n;
    c->queue_count -= n;
    c->sent += (u64)n;
  }
  if (c->queue_count == 0) c->queue_head = 0;
}

bool enqueue(Connection* c, const u8* bytes, i64 length) {
  if (c->queue_head + c->queue_count + length > c->queue_capacity) {
    if (c->queue_head > 0) {
      memmove(c->queue, c->queue + c->queue_head, (size_t)c->queue_count);
      c->queue_head = 0;
    }
    if (c->queue_count + length > c->queue_capacity) {
      i64 capacity = c->queue_capacity * 2;
      if (capacity < c->queue_count + length) capacity = c->queue_count + length;
      u8* grown = (u8*)realloc(c->queue, (size_t)capacity);
      if (!grown) return false;
      c->queue = grown;
      c->queue_capacity = capacity;
    }
  }
  memcpy(c->queue + c->queue_head + c->queue_count, bytes, (size_t)length);
  c->queue_count += length;
  return true;
}

}  // namespace

bool init() {
  Layer& l = layer();
  runtime::ignore_broken_pipes();
  if (l.epoll_fd < 0) {
    l.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    l.polled_tick = ~0ull;
    if (l.epoll_fd >= 0) l.descriptors += 1;
  }
  return l.epoll_fd >= 0;
}

void shutdown() {
  Layer& l = layer();
  if (l.resolver) {
    {
      std::lock_guard<std::mutex> guard(l.lock);
      l.stopping = true;
    }
    l.work.notify_all();
    vorn::thread::close(l.resolver);
    l.resolver = nullptr;
    std::deque<Address*> left;
    {
      std::lock_guard<std::mutex> guard(l.lock);
      left.swap(l.jobs);
      for (Address* a : left) a->status.store(-1);
      l.stopping = false;
    }
    l.resolved.notify_all();
    for (Address* a : left) address_unref(a);
  }
  if (l.epoll_fd >= 0) {
    for (Connection* c = l.connections; c; c = c->next) {
      c->polled = false;
      c->readable = true;
      c->writable = true;
    }
    ::close(l.epoll_fd);
    l.epoll_fd = -1;
    l.descriptors -= 1;
  }
}

// --- addresses ------------------------------------------------------------------------------

Address* resolve(const char* host) {
  if (!host) return nullptr;
  Address* a = new Address();
  a->host = strdup(host);
  if (!a->host) {
    delete a;
    return nullptr;
  }
  if (host[0] == 0 || ends_with_invalid(host)) {
    a->status.store(-1);
    return a;
  }
  i8 numeric = lookup(a, true);
  if (numeric != 0) {
    a->status.store(numeric);
    return a;
  }
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!start_resolver()) {
    a->status.store(-1);
    return a;
  }
  a->refs.fetch_add(1);  // the resolver's
  l.jobs.push_back(a);
  l.work.notify_one();
  return a;
}

void address_ref(Address* a) {
  if (a) a->refs.fetch_add(1);
}

void address_unref(Address* a) {
  if (!a || a->refs.fetch_sub(1) != 1) return;
  free(a->host);
  delete a;
}

i8 address_status(const Address* a) { return a ? a->status.load() : -1; }

i8 address_wait(Address* a, i32 timeout_ms) {
  if (!a) return -1;
  i8 s = a->status.load();
  if (s != 0 || timeout_ms == 0) return s;
  Layer& l = layer();
  std::unique_lock<std::mutex> guard(l.lock);
  auto done = [&] { return a->status.load() != 0; };
  if (timeout_ms < 0)
    l.resolved.wait(guard, done);
  else
    l.resolved.wait_for(guard, std::chrono::milliseconds(timeout_ms), done);
  return a->status.load();
}

const char* address_text(const Address* a) {
  if (!a || a->status.load() != 1) return nullptr;
  return a->text;
}

// --- connections ----------------------------------------------------------------------------

Connection* connect(const Address* a, u16 port) {
  if (!a || a->status.load() != 1 || a->count == 0) return nullptr;
  sockaddr_storage target;
  socklen_t length = 0;
  const sockaddr_storage& first = a->results[0];
  if (!target_for(first.ss_family, first, port, target, length)) return nullptr;
  int fd = make_socket(first.ss_family, SOCK_STREAM);
  if (fd < 0) return nullptr;
  int rc;
  do rc = ::connect(fd, (const sockaddr*)&target, length);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return nullptr;
  }
  return adopt(fd, rc == 0 ? 1 : 0);
}

i8 connection_status(Connection* c) {
  if (!c) return -1;
  check_connected(c);
  return c->state;
}

i64 connection_read(Connection* c, void* buffer, i64 capacity) {
  if (!c) return -1;
  poll_readiness();
  check_connected(c);
  if (c->state < 0) return -1;
  if (c->state == 0) return 0;
  if (c->queue_count > 0) pump(c);
  if (c->state < 0) return -1;
  if (!c->readable || capacity <= 0) return 0;
  for (;;) {
    ssize_t n = recv(c->fd, buffer, (size_t)capacity, 0);
    if (n > 0) return n;
    if (n == 0) {
      c->state = -1;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (c->polled) c->readable = false;
      return 0;
    }
    c->state = -1;
    return -1;
  }
}

bool connection_write(Connection* c, const void* bytes, i64 length) {
  if (!c || c->state < 0) return false;
  if (length <= 0) {
    if (c->queue_count > 0) pump(c);
    return c->state >= 0;
  }
  const u8* p = (const u8*)bytes;
  if (c->state == 1 && c->queue_count == 0) {
    for (;;) {
      ssize_t n = send(c->fd, p, (size_t)length, MSG_NOSIGNAL);
      if (n >= 0) {
        p += n;
        length -= n;
        c->sent += (u64)n;
        if (length == 0) return true;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      c->state = -1;
      return false;
    }
  }
  return enqueue(c, p, length);
}

i64 connection_queued(const Connection* c) { return c ? c->queue_count : 0; }

u64 connection_sent(const Connection* c) { return c ? c->sent : 0; }

bool connection_peer(const Connection* c, char* out, i64 capacity, u16* port) {
  if (port) *port = 0;
  if (out && capacity > 0) out[0] = 0;
  sockaddr_storage peer;
  socklen_t length = sizeof(peer);
  if (!c || c->fd < 0 || getpeername(c->fd, (sockaddr*)&peer, &length) != 0) return false;
  sender_text(peer, out, out ? (size_t)capacity : 0, port);
  return true;
}

void connection_destroy(Connection* c) {
  if (!c) return;
  Layer& l = layer();
  if (c->polled && l.epoll_fd >= 0) epoll_ctl(l.epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
  if (c->fd >= 0) {
    ::close(c->fd);
    l.descriptors -= 1;
  }
  if (c->prev) c->prev->next = c->next;
  else l.connections = c->next;
  if (c->next) c->next->prev = c->prev;
  free(c->queue);
  delete c;
}

// --- servers --------------------------------------------------------------------------------

Server* server_create(const char* host, u16 port) {
  sockaddr_storage where;
  socklen_t length = 0;
  int fd = -1;
  if (!bind_address(host, port, SOCK_STREAM, where, length, fd)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, (const sockaddr*)&where, length) != 0 || listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return nullptr;
  }
  layer().descriptors += 1;
  Server* s = new Server();
  s->fd = fd;
  s->port = local_port(fd);
  return s;
}

int server_take(Server* s) {
  if (!s) return -1;
  for (;;) {
    int fd = accept4(s->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return -1;
  }
}

Connection* accepted(int fd) { return fd >= 0 ? adopt(fd, 1) : nullptr; }

void refuse(int fd) {
  if (fd >= 0) ::close(fd);
}

i64 descriptors() { return layer().descriptors.load(std::memory_order_relaxed); }

u16 server_port(const Server* s) { return s ? s->port : 0; }

void server_destroy(Server* s) {
  if (!s) return;
  ::close(s->fd);
  layer().descriptors -= 1;
  delete s;
}

// --- datagrams ------------------------------------------------------------------------------

Datagram* datagram_create(const char* host, u16 port) {
  sockaddr_storage where;
  socklen_t length = 0;
  int fd = -1;
  if (!bind_address(host, port, SOCK_DGRAM, where, length, fd)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (bind(fd, (const sockaddr*)&where, length) != 0) {
    ::close(fd);
    return nullptr;
  }
  layer().descriptors += 1;
  Datagram* d = new Datagram();
  d->fd = fd;
  d->family = where.ss_family;
  d->port = local_port(fd);
  return d;
}

u16 datagram_port(const Datagram* d) { return d ? d->port : 0; }

i64 datagram_send(Datagram* d, const Address* a, u16 port, const void* bytes, i64 length) {
  if (!d || !a || a->status.load() != 1 || length < 0) return -1;
  for (i32 i = 0; i < a->count; ++i) {
    sockaddr_storage target;
    socklen_t n = 0;
    if (!target_for(d->family, a->results[i], port, target, n)) continue;
    ssize_t sent;
    do sent = sendto(d->fd, bytes, (size_t)length, MSG_NOSIGNAL, (const sockaddr*)&target, n);
    while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)length ? length : -1;
  }
  return -1;
}

i64 datagram_receive(Datagram* d, void* buffer, i64 capacity, char* sender, i64 sender_capacity, u16* sender_port) {
  if (!d || capacity < 0) return -1;
  sockaddr_storage from;
  socklen_t n = sizeof(from);
  memset(&from, 0, sizeof(from));
  ssize_t got;
  do got = recvfrom(d->fd, buffer, (size_t)capacity, 0, (sockaddr*)&from, &n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  sender_text(from, sender, sender_capacity > 0 ? (size_t)sender_capacity : 0, sender_port);
  return got;
}

void datagram_destroy(Datagram* d) {
  if (!d) return;
  ::close(d->fd);
  layer().descriptors -= 1;
  delete d;
}

}  // namespace vorn::net::sock
