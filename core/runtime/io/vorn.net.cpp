#include "core/runtime/io/vorn.net.h"

#include <dirent.h>
#include <errno.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.socket.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::net {

// Backend state of a TCP stream: a pending address until the socket exists.
struct Connection {
  sock::Address* pending = nullptr;
  sock::Connection* socket = nullptr;
  u16 port = 0;
  i64 max_queued = 0;  // 0: no bound
  // The peer's stall: whether the last look found more than the bound unsent, the bytes the
  // kernel had taken then, and since when it has held more than the bound and taken nothing.
  bool over = false;
  u64 taken = 0;
  double still_since = 0.0;
};

namespace {

// Seconds a count of the process's open descriptors is trusted for (the layer's own
// descriptors opened and closed since are added to it), and between two refusal warnings.
constexpr double kRecountSeconds = 1.0;
constexpr double kWarningSeconds = 1.0;

struct State {
  bool initialized = false;
  parray<sock::Address*> addresses;
  parray<Socket*> sockets;
  vn::Array<u32> serviced;
  u32 tick_handle = 0;
  explicit State(vn::Allocator* a) : addresses(a), sockets(a), serviced(a) {}
};

State* g = nullptr;

// Descriptor reserve, shared by every server of the engine (this module's on the main thread,
// the script HTTP servers on their listen threads): the last count of open descriptors, when it
// was taken and how many of them the servers held; clients closed since the last warning and
// when it was written.
struct Reserve {
  std::mutex mutex;
  bool counted = false;
  double counted_at = 0.0;
  i64 counted_open = 0;
  i64 counted_held = 0;
  bool warned = false;
  double warned_at = 0.0;
  i64 refused = 0;
};

Reserve g_reserve;
// The reserve last read from the settings, for servers off the main thread.
std::atomic<i64> g_reserve_value{kFdReserveDefault};
// Clients servers outside this module hold (admit_client to client_closed).
std::atomic<i64> g_outside_clients{0};
std::atomic<double (*)()> g_clock{nullptr};

double clock_now() {
  double (*now)() = g_clock.load();
  return now ? now() : runtime::now();
}

// A setting read as a whole number from 0 to max; any other value (another type, negative,
// fractional, past max) gives def, with one line each time such a value is first met.
struct WholeSetting {
  const char* name;
  i64 def;
  i64 max;
  std::string warned;  // the value last warned of; empty once a good value was read
};

WholeSetting g_reserve_setting{"engine.net.fd_reserve", kFdReserveDefault, 1000000000, {}};
WholeSetting g_queued_setting{"engine.net.max_queued_bytes", kMaxQueuedDefault, (i64)1 << 50, {}};

i64 read_whole(WholeSetting& w) {
  if (!settings::initialized()) return w.def;
  double n = 0.0;
  std::string given;
  if (settings::number_in_range(core::id32(w.name), (double)w.max, true, &n, &given)) {
    w.warned.clear();
    return (i64)n;
  }
  if (given.empty()) {
    w.warned.clear();
    return w.def;
  }
  if (given != w.warned) {
    spdlog::warn("vorn / net / {} is {}, not a whole number from 0 to {}: the default {} is used\n", w.name, given,
                 w.max, w.def);
    w.warned = given;
  }
  return w.def;
}

sock::Address* find_address(u32 handle) {
  if (!g || !parray<sock::Address*>::valid(g->addresses, handle)) return nullptr;
  return g->addresses[handle];
}

Socket* find_socket(u32 handle) {
  if (!g || !parray<Socket*>::valid(g->sockets, handle)) return nullptr;
  return g->sockets[handle];
}

Socket* find_server(u32 handle) {
  Socket* s = find_socket(handle);
  return s && s->server ? s : nullptr;
}

Socket* find_datagram(u32 handle) {
  Socket* s = find_socket(handle);
  return s && s->datagram ? s : nullptr;
}

i64 connection_read(void* user, u8* buffer, i64 capacity) {
  Connection* c = (Connection*)user;
  if (!c->socket) {
    if (!c->pending) return -1;
    i8 status = sock::address_status(c->pending);
    if (status < 0) return -1;
    if (status == 0) return 0;
    c->socket = sock::connect(c->pending, c->port);
    sock::address_unref(c->pending);
    c->pending = nullptr;
    return c->socket ? 0 : -1;
  }
  return sock::connection_read(c->socket, buffer, capacity);
}

// The peer's text for a line: its address and port, or the address being connected to.
std::string peer_text(const Connection* c) {
  char text[64];
  u16 port = 0;
  if (c->socket && sock::connection_peer(c->socket, text, sizeof(text), &port)) return fmt::format("{}:{}", text, port);
  const char* pending = c->pending ? sock::address_text(c->pending) : nullptr;
  return fmt::format("{}:{}", pending ? pending : "(unresolved)", c->port);
}

// Whether the peer has not taken what it was sent: more than the bound unsent (held) at every
// look for kPeerStallSeconds, and not a byte taken by the kernel in that time. A peer that
// reads resets the wait with every byte it takes, however much is queued.
bool stalled(Connection* c, i64 held) {
  const double now = clock_now();
  const u64 taken = c->socket ? sock::connection_sent(c->socket) : 0;
  const bool over = c->max_queued > 0 && held > c->max_queued;
  if (!over || !c->over || taken != c->taken) c->still_since = now;
  c->over = over;
  c->taken = taken;
  return over && now - c->still_since >= kPeerStallSeconds;
}

// Everything offered is taken: what the kernel does not take now is queued by the socket layer.
// The socket layer's queue is sent first (an offer of no bytes only sends it), then the peer is
// judged on all it has not taken (the offer included); a stalled peer's stream ends as if the
// peer had left, with nothing of the offer accepted.
i64 connection_write(void* user, const u8* bytes, i64 length) {
  Connection* c = (Connection*)user;
  if (c->socket && !sock::connection_write(c->socket, nullptr, 0)) return 0;
  const i64 held = (c->socket ? sock::connection_queued(c->socket) : 0) + length;
  if (stalled(c, held)) {
    spdlog::warn("vorn / net / peer {} has {} bytes queued, past the bound of {} (engine.net.max_queued_bytes), "
                 "and took none of them in {} s: the stream is closed\n",
                 peer_text(c), held, c->max_queued, kPeerStallSeconds);
    return -1;
  }
  if (!c->socket || length <= 0) return 0;
  return sock::connection_write(c->socket, bytes, length) ? length : 0;
}

// A write that would take the stream's unsent bytes past the hard bound is refused, however the
// peer reads: the stream is closed with one line.
bool connection_admit(void* user, i64 held, i64 length) {
  Connection* c = (Connection*)user;
  const i64 hard = c->max_queued * kHardBoundFactor;
  if (c->max_queued <= 0 || length <= hard - held) return true;
  spdlog::warn("vorn / net / peer {} has {} bytes unsent, and a write of {} more would pass the hard bound of {} "
               "({} x engine.net.max_queued_bytes): the write is refused and the stream is closed\n",
               peer_text(c), held, length, hard, kHardBoundFactor);
  return false;
}

i64 connection_queued(void* user) {
  Connection* c = (Connection*)user;
  return c->socket ? sock::connection_queued(c->socket) : 0;
}

void connection_close(void* user) {
  Connection* c = (Connection*)user;
  sock::connection_destroy(c->socket);
  sock::address_unref(c->pending);
  VN_DELETE(io::alloc(), c);
}

u32 make_stream(sock::Address* pending, sock::Connection* socket, u16 port) {
  Connection* c = VN_NEW_TAG(io::alloc(), "net_connection", Connection);
  c->pending = pending;
  c->socket = socket;
  c->port = port;
  c->max_queued = max_queued_bytes();
  stream::Backend backend;
  backend.read = connection_read;
  backend.write = connection_write;
  backend.close = connection_close;
  backend.queued = connection_queued;
  backend.admit = connection_admit;
  backend.user = c;
  u32 handle = stream::make(backend);
  if (handle == 0) connection_close(c);
  return handle;
}

// Descriptors open in this process (the listing's own not counted); -1 with errno set when
// they cannot be listed.
i64 count_open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  i64 n = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') n += 1;
  closedir(dir);
  return n - 1;
}

struct Room {
  bool keep = true;
  i64 open = 0;  // descriptors open, the client's included
  i64 limit = 0;
  i64 reserve = 0;
};

// Whether the client just taken on descriptor fd may be kept: not while the process is within
// the reserve of its descriptor limit (the descriptors open before it and the reserve reach
// the limit). Listing the open descriptors costs a system call per descriptor, so a count is
// taken at most once a second and moved by what the socket layer opened and closed since; the
// kernel hands out the lowest free number, so every number below fd is taken as well.
Room room_for(int fd, i64 reserve) {
  Room r;
  r.reserve = reserve;
  rlimit limit;
  if (r.reserve <= 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return r;
  r.limit = (i64)limit.rlim_cur;
  // The client's descriptor is not held yet.
  const i64 held = sock::descriptors() + g_outside_clients.load() + 1;
  const double now = clock_now();
  Reserve& v = g_reserve;
  if (!v.counted || now < v.counted_at || now - v.counted_at >= kRecountSeconds) {
    i64 open = count_open_descriptors();
    // No descriptor left even to list them: the limit is reached.
    if (open < 0) open = errno == EMFILE || errno == ENFILE ? r.limit : 0;
    v.counted = true;
    v.counted_at = now;
    v.counted_open = open;
    v.counted_held = held;
  }
  r.open = std::max<i64>((i64)fd + 1, v.counted_open + held - v.counted_held);
  r.keep = r.open + r.reserve <= r.limit;
  return r;
}

// Closes a client the reserve leaves no room for; one warning line a second at most, counting
// the clients closed since the last one.
void refuse(int fd, const Room& r) {
  sock::refuse(fd);
  Reserve& v = g_reserve;
  v.refused += 1;
  const double now = clock_now();
  if (v.warned && now >= v.warned_at && now - v.warned_at < kWarningSeconds) return;
  spdlog::warn("vorn / net / {} of {} descriptors open, {} kept for the engine's own files: {} new "
               "connection(s) closed at once (engine.net.fd_reserve)\n",
               r.open, r.limit, r.reserve, v.refused);
  v.warned = true;
  v.warned_at = now;
  v.refused = 0;
}

// Whether the client on fd is kept, closing it when not.
bool admit(int fd, i64 reserve) {
  std::lock_guard<std::mutex> lock(g_reserve.mutex);
  Room r = room_for(fd, reserve);
  if (!r.keep) refuse(fd, r);
  return r.keep;
}

// A stream of the next waiting client of the server that the reserve leaves room for; the
// clients before it are closed. 0 when none is left.
u32 accept_next(sock::Server* server) {
  for (;;) {
    int fd = sock::server_take(server);
    if (fd < 0) return 0;
    if (!admit(fd, fd_reserve())) continue;
    sock::Connection* c = sock::accepted(fd);
    if (!c) return 0;
    u32 stream = make_stream(nullptr, c, 0);
    if (stream) return stream;
  }
}

void free_socket(Socket* s) {
  sock::server_destroy(s->server);
  sock::datagram_destroy(s->datagram);
  VN_DELETE(io::alloc(), s);
}

u32 add_socket(sock::Server* server, sock::Datagram* datagram) {
  Socket* s = VN_NEW_TAG(io::alloc(), "net_socket", Socket);
  s->server = server;
  s->datagram = datagram;
  s->handle = parray<Socket*>::add(g->sockets, s);
  if (s->handle == 0) {
    free_socket(s);
    return 0;
  }
  return s->handle;
}

void remove_socket(Socket* s) {
  parray<Socket*>::remove(g->sockets, s->handle, nullptr);
  free_socket(s);
}

}  // namespace

bool initialized() { return g && g->initialized; }

i64 fd_reserve() {
  const i64 n = read_whole(g_reserve_setting);
  g_reserve_value.store(n);
  return n;
}

i64 max_queued_bytes() { return read_whole(g_queued_setting); }

bool admit_client(int fd) {
  if (fd < 0) return false;
  if (!admit(fd, g_reserve_value.load())) return false;
  g_outside_clients.fetch_add(1);
  return true;
}

void client_closed() { g_outside_clients.fetch_sub(1); }

void set_clock(double (*now)()) {
  // Times of another clock mean nothing on this one: the count and the line start afresh.
  std::lock_guard<std::mutex> lock(g_reserve.mutex);
  g_clock.store(now);
  g_reserve.counted = false;
  g_reserve.warned = false;
  g_reserve.refused = 0;
}

void init() { ensure(); }

void ensure() {
  if (g) return;
  g = VN_NEW_TAG(io::alloc(), "net_state", State, io::alloc());
  if (!sock::init()) spdlog::error("vorn / net / readiness set failed {}\n", strerror(errno));
  g->initialized = true;
  if (frame::ticks_initialized()) g->tick_handle = frame::tick_on(frame::kSectionInternal, [](double dt) { tick(dt); });
}

void shutdown() {
  if (!g) return;
  if (g->tick_handle && frame::ticks_initialized()) frame::tick_off(g->tick_handle);
  for (sock::Address* a : g->addresses) sock::address_unref(a);
  for (Socket* s : g->sockets) free_socket(s);
  sock::shutdown();
  State* state = g;
  g = nullptr;
  VN_DELETE(io::alloc(), state);
}

// --- addresses ------------------------------------------------------------------------------

u32 address_resolve(const char* host) {
  if (!host) return 0;
  ensure();
  sock::Address* a = sock::resolve(host);
  if (!a) return 0;
  u32 handle = parray<sock::Address*>::add(g->addresses, a);
  if (handle == 0) sock::address_unref(a);
  return handle;
}

NetAddressStatus address_status(u32 address) {
  sock::Address* a = find_address(address);
  return a ? (NetAddressStatus)sock::address_status(a) : NetAddressStatus::failed;
}

NetAddressStatus address_wait(u32 address, i32 timeout_ms) {
  sock::Address* a = find_address(address);
  return a ? (NetAddressStatus)sock::address_wait(a, timeout_ms) : NetAddressStatus::failed;
}

const char* address_string(u32 address) { return sock::address_text(find_address(address)); }

void address_close(u32 address) {
  sock::Address* a = find_address(address);
  if (!a) return;
  parray<sock::Address*>::remove(g->addresses, address, nullptr);
  sock::address_unref(a);
}

// --- TCP ------------------------------------------------------------------------------------

u32 tcp_connect(const char* host, u16 port) {
  if (!host) return 0;
  ensure();
  sock::Address* a = sock::resolve(host);
  if (!a) return 0;
  return make_stream(a, nullptr, port);
}

u32 tcp_connect_to(u32 address, u16 port) {
  sock::Address* a = find_address(address);
  if (!a) return 0;
  sock::address_ref(a);
  return make_stream(a, nullptr, port);
}

u32 tcp_listen(u16 port, const char* host) {
  ensure();
  sock::Server* server = sock::server_create(host, port);
  return server ? add_socket(server, nullptr) : 0;
}

u32 tcp_accept(u32 server) {
  Socket* s = find_server(server);
  return s ? accept_next(s->server) : 0;
}

void tcp_on_connect(u32 server, ConnectFn callback, void* user) {
  if (Socket* s = find_server(server)) {
    s->on_connect = callback;
    s->user = user;
  }
}

void tcp_close(u32 server) {
  if (Socket* s = find_server(server)) remove_socket(s);
}

// --- UDP ------------------------------------------------------------------------------------

u32 udp_open(u16 port, const char* host) {
  ensure();
  sock::Datagram* d = sock::datagram_create(host, port);
  return d ? add_socket(nullptr, d) : 0;
}

i64 udp_send(u32 socket, const char* host, u16 port, const void* bytes, i64 length) {
  Socket* s = find_datagram(socket);
  if (!s || !host) return -1;
  sock::Address* a = sock::resolve(host);
  if (!a) return -1;
  sock::address_wait(a, -1);
  i64 sent = sock::datagram_send(s->datagram, a, port, bytes, length);
  sock::address_unref(a);
  return sent;
}

i64 udp_send_to(u32 socket, u32 address, u16 port, const void* bytes, i64 length) {
  Socket* s = find_datagram(socket);
  sock::Address* a = find_address(address);
  if (!s || !a) return -1;
  return sock::datagram_send(s->datagram, a, port, bytes, length);
}

i64 udp_receive(u32 socket, void* buffer, i64 capacity, char* address, i64 address_capacity, u16* port) {
  Socket* s = find_datagram(socket);
  if (!s || (!buffer && capacity > 0)) return -1;
  return sock::datagram_receive(s->datagram, buffer, capacity, address, address ? address_capacity : 0, port);
}

void udp_on_data(u32 socket, DatagramFn callback, void* user) {
  if (Socket* s = find_datagram(socket)) {
    s->on_data = callback;
    s->user = user;
  }
}

void udp_close(u32 socket) {
  if (Socket* s = find_datagram(socket)) remove_socket(s);
}

u16 local_port(u32 socket) {
  Socket* s = find_socket(socket);
  if (!s) return 0;
  return s->server ? sock::server_port(s->server) : sock::datagram_port(s->datagram);
}

// --- tick -----------------------------------------------------------------------------------

void tick(double) {
  if (!initialized()) return;
  profiler::push("vorn::net::tick");
  fd_reserve();  // the value servers on other threads read
  // Handles first: callbacks may open and close sockets.
  vn::array::clear(g->serviced);
  for (u32 i = 1; i <= (u32)parray<Socket*>::size(g->sockets); ++i) vn::array::push(g->serviced, g->sockets.handle_at(i));
  static u8 datagram[65536];
  char sender[64];
  for (u64 i = 0; g && i < g->serviced.count; ++i) {
    u32 handle = g->serviced.items[i];
    Socket* s = find_socket(handle);
    if (!s) continue;
    if (s->server && s->on_connect) {
      while (Socket* live = find_socket(handle)) {
        if (!live->on_connect) break;
        u32 stream = accept_next(live->server);
        if (!stream) break;
        live->on_connect(handle, stream, live->user);
        if (!g) break;
      }
    } else if (s->datagram && s->on_data) {
      for (i32 n = 0; n < kDatagramBudget; ++n) {
        Socket* live = find_socket(handle);
        if (!live || !live->on_data) break;
        u16 port = 0;
        i64 got = sock::datagram_receive(live->datagram, datagram, sizeof(datagram), sender, sizeof(sender), &port);
        if (got <= 0) break;
        live->on_data(handle, datagram, (i32)got, sender, port, live->user);
        if (!g) break;
      }
    }
  }
  profiler::pop();
}

}  // namespace vorn::net
