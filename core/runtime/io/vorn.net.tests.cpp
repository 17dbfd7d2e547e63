#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("net");

namespace {

using vorn::net::NetAddressStatus;
const char* kHost = "127.0.0.1";

bool got_ping = false;
bool got_pong = false;
bool accepted_fired = false;
u32 accepted_stream = 0;
bool udp_fired = false;

void on_pong(u32, const u8* bytes, i64 length, void*) {
  if (length == 4 && memcmp(bytes, "pong", 4) == 0) got_pong = true;
}
void on_ping(u32, const u8* bytes, i64 length, void*) {
  if (length == 4 && memcmp(bytes, "ping", 4) == 0) got_ping = true;
}
void on_connect(u32, u32 stream, void*) {
  accepted_fired = true;
  accepted_stream = stream;
}
void on_datagram(u32, const u8* bytes, i32 length, const char*, u16, void*) {
  if (length == 5 && memcmp(bytes, "hello", 5) == 0) udp_fired = true;
}

// Polls 5 ms apart until done() holds (bounded only against a real hang).
template <typename Poll, typename Done>
void wait_for(Poll poll, Done done) {
  vorn::test::wait_until(done, [&] {
    usleep(5000);
    poll();
  });
}

// The stream and network modules for one case.
struct Modules {
  Modules() {
    vorn::stream::init();
    vorn::net::init();
  }
  ~Modules() {
    vorn::stream::shutdown();
    vorn::net::shutdown();
  }
};

void ticks() {
  vorn::net::tick(0.0);
  vorn::stream::tick(0.0);
}

void address_case() {
  Modules m;
  using namespace vorn::net;
  u32 address = address_resolve(kHost);
  EXPECT("resolve returns an address", (uint32_t)address != 0);
  EXPECT("address resolves to ready", address_wait(address, 60000) == NetAddressStatus::ready);
  EXPECT("address has a string", address_string(address) != nullptr);
  EXPECT("the string is the numeric address",
             address_string(address) && strcmp(address_string(address), kHost) == 0);
  address_close(address);
  EXPECT("a closed address is gone",
             address_status(address) == NetAddressStatus::failed && !address_string(address));

  // A name goes through the resolver thread.
  u32 named = address_resolve("localhost");
  EXPECT("a name resolves in the background", address_wait(named, 60000) == NetAddressStatus::ready);
  address_close(named);

  u32 invalid = address_resolve("nothing.invalid");
  EXPECT("a name under .invalid fails at once",
             invalid != 0 && address_status(invalid) == NetAddressStatus::failed && !address_string(invalid));
  address_close(invalid);
  EXPECT("a null host gives no address", address_resolve(nullptr) == 0);
}

void tcp_case() {
  Modules m;
  using namespace vorn::net;
  got_ping = false;
  got_pong = false;
  u32 server = tcp_listen(0, kHost);
  EXPECT("listen creates a server", (uint32_t)server != 0);
  u16 port = local_port(server);
  EXPECT("port 0 picks a free port that reads back", port != 0);
  u32 client = tcp_connect(kHost, port);
  EXPECT("connect returns a stream", vorn::stream::valid(client));
  vorn::stream::on_data(client, on_pong, nullptr);
  vorn::stream::write(client, "ping", 4);
  u32 accepted = 0;
  wait_for(
      [&] {
        vorn::stream::tick(0.0);
        accepted = tcp_accept(server);
      },
      [&] { return accepted != 0; });
  EXPECT("server accepts the client", (uint32_t)accepted != 0);
  vorn::stream::on_data(accepted, on_ping, nullptr);
  wait_for([] { vorn::stream::tick(0.0); }, [] { return got_ping; });
  EXPECT("server receives ping over the stream", got_ping);
  vorn::stream::write(accepted, "pong", 4);
  wait_for([] { vorn::stream::tick(0.0); }, [] { return got_pong; });
  EXPECT("client receives pong over the stream", got_pong);
  vorn::stream::close(client);
  vorn::stream::close(accepted);
  vorn::stream::tick(0.0);
  tcp_close(server);
  EXPECT("a closed server has no port", local_port(server) == 0 && tcp_accept(server) == 0);
}

void udp_case() {
  Modules m;
  using namespace vorn::net;
  u32 a = udp_open(0, kHost);
  u32 b = udp_open(0, kHost);
  EXPECT("open socket a", (uint32_t)a != 0);
  EXPECT("open socket b", (uint32_t)b != 0);
  u32 address = address_resolve(kHost);
  address_wait(address, 60000);
  i64 sent = udp_send_to(a, address, local_port(b), "hello", 5);
  EXPECT("send_to reports the length", sent == 5);
  u8 buffer[64];
  char sender[64];
  u16 sender_port = 0;
  i64 received = 0;
  wait_for([&] { received = udp_receive(b, buffer, 64, sender, 64, &sender_port); }, [&] { return received > 0; });
  EXPECT("b receives the datagram", received == 5 && memcmp(buffer, "hello", 5) == 0);
  EXPECT("the sender is a on the loopback",
             strcmp(sender, kHost) == 0 && sender_port == local_port(a));

  // A long datagram into a short buffer: the rest is lost.
  u8 hundred[100];
  for (int i = 0; i < 100; ++i) hundred[i] = (u8)i;
  udp_send(a, kHost, local_port(b), hundred, 100);
  received = 0;
  wait_for([&] { received = udp_receive(b, buffer, 10, nullptr, 0, nullptr); }, [&] { return received > 0; });
  EXPECT("a capacity of 10 takes 10 bytes", received == 10 && memcmp(buffer, hundred, 10) == 0);
  EXPECT("the other 90 bytes are gone", udp_receive(b, buffer, 64, nullptr, 0, nullptr) == 0);

  // The sender text is cut to fit and terminated.
  udp_send_to(a, address, local_port(b), "x", 1);
  received = 0;
  char tiny[4];
  memset(tiny, '#', sizeof(tiny));
  wait_for([&] { received = udp_receive(b, buffer, 64, tiny, 4, nullptr); }, [&] { return received > 0; });
  EXPECT("a short address buffer gets a cut, terminated text", received == 1 && strcmp(tiny, "127") == 0);

  EXPECT("send by a name that cannot resolve fails", udp_send(a, "nothing.invalid", 9, "x", 1) == -1);
  address_close(address);
  udp_close(a);
  udp_close(b);
}

void tcp_callbacks_case() {
  Modules m;
  using namespace vorn::net;
  got_ping = false;
  accepted_fired = false;
  accepted_stream = 0;
  u32 server = tcp_listen(0, kHost);
  tcp_on_connect(server, on_connect, nullptr);
  u32 client = tcp_connect(kHost, local_port(server));
  vorn::stream::write(client, "ping", 4);
  if (!accepted_fired) wait_for(ticks, [] { return accepted_fired; });
  EXPECT("on_connect fires with the accepted stream",
             accepted_fired && vorn::stream::valid(accepted_stream));
  vorn::stream::on_data(accepted_stream, on_ping, nullptr);
  if (!got_ping) wait_for(ticks, [] { return got_ping; });
  EXPECT("accepted stream receives ping", got_ping);
  vorn::stream::close(client);
  vorn::stream::close(accepted_stream);
  vorn::stream::tick(0.0);
  tcp_close(server);
}

void udp_callbacks_case() {
  Modules m;
  using namespace vorn::net;
  udp_fired = false;
  u32 a = udp_open(0, kHost);
  u32 b = udp_open(0, kHost);
  udp_on_data(b, on_datagram, nullptr);
  u32 address = address_resolve(kHost);
  address_wait(address, 60000);
  udp_send_to(a, address, local_port(b), "hello", 5);
  if (!udp_fired) wait_for([] { vorn::net::tick(0.0); }, [] { return udp_fired; });
  EXPECT("on_data fires with the datagram", udp_fired);
  address_close(address);
  udp_close(a);
  udp_close(b);
}

struct Ended {
  bool closed = false;
};
void mark_closed(u32, void* user) { ((Ended*)user)->closed = true; }

// Connections that cannot be made end their stream and tell on_close.
void failed_connections() {
  Modules m;
  using namespace vorn::net;
  Ended unresolved;
  u32 s = tcp_connect("nothing.invalid", 80);
  EXPECT("connecting to an unresolvable host still gives a stream", vorn::stream::valid(s));
  vorn::stream::on_close(s, mark_closed, &unresolved);
  vorn::stream::write(s, "lost", 4);
  wait_for([] { vorn::stream::tick(0.0); }, [&] { return unresolved.closed; });
  EXPECT("the unresolvable host ends the stream and runs on_close",
             unresolved.closed && !vorn::stream::valid(s));

  // A port with nobody listening: take a free port, then release it.
  u32 probe = tcp_listen(0, kHost);
  u16 port = local_port(probe);
  tcp_close(probe);
  Ended refused;
  u32 r = tcp_connect(kHost, port);
  vorn::stream::on_close(r, mark_closed, &refused);
  wait_for([] { vorn::stream::tick(0.0); }, [&] { return refused.closed; });
  EXPECT("a refused connection ends its stream", refused.closed && !vorn::stream::valid(r));

  u32 gone = address_resolve("nothing.invalid");
  address_close(gone);
  EXPECT("connect_to a closed address gives no stream", tcp_connect_to(gone, 80) == 0);
}

void handles_case() {
  Modules m;
  using namespace vorn::net;
  u8 buffer[8];
  EXPECT("handle 0 fails quietly",
             tcp_accept(0) == 0 && udp_receive(0, buffer, 8, nullptr, 0, nullptr) == -1 &&
                 udp_send_to(0, 0, 1, "x", 1) == -1 && udp_send(0, kHost, 1, "x", 1) == -1 &&
                 address_status(0) == NetAddressStatus::failed && address_wait(0, 0) == NetAddressStatus::failed &&
                 address_string(0) == nullptr && local_port(0) == 0 && tcp_connect_to(0, 1) == 0);
  tcp_close(0);
  udp_close(0);
  address_close(0);
  tcp_on_connect(0, on_connect, nullptr);
  udp_on_data(0, on_datagram, nullptr);

  u32 server = tcp_listen(0, kHost);
  u32 socket = udp_open(0, kHost);
  udp_close(server);
  EXPECT("udp_close leaves a TCP server alone", local_port(server) != 0);
  tcp_close(socket);
  EXPECT("tcp_close leaves a UDP socket alone", local_port(socket) != 0);
  EXPECT("a server is not a datagram socket", udp_receive(server, buffer, 8, nullptr, 0, nullptr) == -1);
  EXPECT("a datagram socket is not a server", tcp_accept(socket) == 0);

  EXPECT("binding a taken port fails", tcp_listen(local_port(server), kHost) == 0);
  EXPECT("a bind address that is not numeric fails", tcp_listen(0, "not an address") == 0);
  u32 any = tcp_listen(0);
  EXPECT("a server on every interface gets a port", local_port(any) != 0);
  tcp_close(any);
  tcp_close(server);
  udp_close(socket);
}

// A peer that went away: sends fail without SIGPIPE even under the default action.
void broken_pipe() {
  Modules m;
  using namespace vorn::net;
  struct sigaction ignored, previous;
  memset(&ignored, 0, sizeof(ignored));
  ignored.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &ignored, &previous);
  u32 server = tcp_listen(0, kHost);
  Ended ended;
  u32 client = tcp_connect(kHost, local_port(server));
  vorn::stream::on_close(client, mark_closed, &ended);
  u32 accepted = 0;
  wait_for(
      [&] {
        vorn::stream::tick(0.0);
        accepted = tcp_accept(server);
      },
      [&] { return accepted != 0; });
  vorn::stream::close(accepted);
  vorn::stream::tick(0.0);
  static char block[65536];
  memset(block, 'z', sizeof(block));
  wait_for(
      [&] {
        vorn::stream::write(client, block, sizeof(block));
        vorn::stream::tick(0.0);
      },
      [&] { return ended.closed; });
  EXPECT("writing to a closed peer ends the stream, not the engine", accepted != 0 && ended.closed);
  sigaction(SIGPIPE, &previous, nullptr);
  tcp_close(server);
}

// Much more than one tick's budget, written at once, arrives whole and in order.
void bulk_transfer() {
  Modules m;
  using namespace vorn::net;
  constexpr i64 kSize = 8 << 20;
  std::string data((size_t)kSize, 0);
  for (i64 i = 0; i < kSize; ++i) data[(size_t)i] = (char)((i * 7 + (i >> 12)) & 0xFF);
  std::string got;
  u32 server = tcp_listen(0, kHost);
  u32 client = tcp_connect(kHost, local_port(server));
  u32 accepted = 0;
  wait_for(
      [&] {
        vorn::stream::tick(0.0);
        accepted = tcp_accept(server);
      },
      [&] { return accepted != 0; });
  vorn::stream::on_data(
      accepted, [](u32, const u8* bytes, i64 length, void* user) { ((std::string*)user)->append((const char*)bytes, length); },
      &got);
  vorn::stream::write(client, data.data(), kSize);
  vorn::test::wait_until([&] { return (i64)got.size() >= kSize; },
                         [&] {
                           vorn::stream::tick(0.0);
                           if ((i64)got.size() < kSize) usleep(1000);
                         });
  EXPECT("8 MiB written at once arrives whole and in order", got.size() == data.size() && got == data);
  EXPECT("the client's queue is empty after the transfer", vorn::stream::pending(client) == 0);
  tcp_close(server);
}

// --- bytes queued for a peer ---------------------------------------------------------------

// A loopback client with a small receive buffer: its descriptor and local port (-1, 0 on failure).
int small_client(u16 port, u16* local) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  sockaddr_in self{};
  socklen_t length = sizeof(self);
  if (fd < 0 || connect(fd, (sockaddr*)&to, sizeof(to)) != 0 || getsockname(fd, (sockaddr*)&self, &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *local = ntohs(self.sin_port);
  return fd;
}

// Bytes waiting on fd, read without waiting.
void drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) return;
    into.append(buffer, (size_t)n);
  }
}

// A server streaming to two peers: one that never reads and one that reads everything. Under a
// bound the idle peer's stream shows its whole queue as pending, then is closed past the bound
// with one line naming the peer and the figure, as a peer that left; the reader gets every
// byte. With no bound (0) the idle peer's queue grows past what a bound would allow.
void queued_bytes_bound() {
  struct Row {
    const char* what;
    double bound;
    bool closes;
  };
  const Row rows[] = {{"a bound of 192 KiB", 192 * 1024.0, true}, {"no bound", 0.0, false}};
  constexpr i64 kChunk = 16 * 1024;
  constexpr i64 kOpenFor = 8 << 20;  // written to the idle peer that stays open without a bound
  for (const Row& row : rows) {
    Modules m;
    vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, row.bound}});
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string what = std::string(row.what) + ": ";
    u32 server = vorn::net::tcp_listen(0, kHost);
    u16 idle_port = 0, reader_port = 0;
    const int idle = small_client(vorn::net::local_port(server), &idle_port);
    const int reader = small_client(vorn::net::local_port(server), &reader_port);
    u32 streams[2] = {0, 0};
    for (u32& s : streams)
      vorn::test::wait_until([&] { return (s = vorn::net::tcp_accept(server)) != 0; }, [] { usleep(1000); });
    EXPECT((what + "two peers").c_str(), idle >= 0 && reader >= 0 && streams[0] && streams[1]);
    Ended ended[2];
    for (int i = 0; i < 2; ++i) vorn::stream::on_close(streams[i], mark_closed, &ended[i]);
    std::string sent, received, chunk((size_t)kChunk, 0);
    i64 most_pending = 0, reader_most = 0;
    bool pending_whole = true;
    for (int round = 0; round < 4096 && !ended[0].closed && (row.closes || (i64)sent.size() < kOpenFor); ++round) {
      for (i64 i = 0; i < kChunk; ++i) chunk[(size_t)i] = (char)((round * 131 + i * 7 + (i >> 9)) & 0xFF);
      const i64 before = vorn::stream::pending(streams[0]);
      for (u32 s : streams) vorn::stream::write(s, chunk.data(), kChunk);
      sent += chunk;
      pending_whole = pending_whole && (ended[0].closed || vorn::stream::pending(streams[0]) == before + kChunk);
      vorn::stream::tick(0.0);
      most_pending = std::max(most_pending, vorn::stream::pending(streams[0]));
      drain(reader, received);
      reader_most = std::max(reader_most, vorn::stream::pending(streams[1]));
    }
    const std::string line = "vorn / net / peer 127.0.0.1:" + std::to_string(idle_port) + " has ";
    if (row.closes) {
      EXPECT((what + "the idle peer's stream ends and the game hears of it").c_str(),
             ended[0].closed && !vorn::stream::valid(streams[0]));
      EXPECT((what + "one line naming the peer and the bound").c_str(),
             log.count(line) == 1 && log.has("bytes queued, past the bound of 196608 (engine.net.max_queued_bytes)"));
      EXPECT((what + "pending showed the queue up to the bound (" + std::to_string(most_pending) + ")").c_str(),
             most_pending > 4 * kChunk && most_pending <= 196608);
    } else {
      EXPECT((what + "the idle peer stays open").c_str(), !ended[0].closed && vorn::stream::valid(streams[0]));
      EXPECT((what + "its queue grows past 2 MiB (" + std::to_string(most_pending) + ")").c_str(),
             most_pending > (2 << 20) && log.count("vorn / net / peer ") == 0);
    }
    EXPECT((what + "each write adds its length to pending").c_str(), pending_whole);
    vorn::test::wait_until([&] { return received.size() >= sent.size() || ended[1].closed; },
                           [&] {
                             vorn::stream::tick(0.0);
                             drain(reader, received);
                             usleep(500);
                           });
    EXPECT((what + "the reading peer gets every byte in order and stays open").c_str(),
           !ended[1].closed && received.size() == sent.size() && received == sent);
    EXPECT((what + "the reading peer's stream stays under the bound (" + std::to_string(reader_most) + ")").c_str(),
           reader_most < 196608);
    for (u32 s : streams) vorn::stream::close(s);
    vorn::stream::tick(0.0);
    if (idle >= 0) close(idle);
    if (reader >= 0) close(reader);
    vorn::net::tcp_close(server);
  }
}

// The whole-number settings' special values as the module reads them back, with the line a
// value that is not one gives (once per value met, again after a good value).
void whole_settings() {
  using Read = i64 (*)();
  struct Row {
    const char* what;
    vorn::ID32 key;
    Read read;
    i64 def;
    i64 max;
    const char* over;  // max + 1 as the line shows it
  };
  const Row settings[] = {
      {"engine.net.fd_reserve", vorn::net::kFdReserveSetting, vorn::net::fd_reserve, 128, 1000000000, "1000000001"},
      {"engine.net.max_queued_bytes", vorn::net::kMaxQueuedSetting, vorn::net::max_queued_bytes, 64 << 20, (i64)1 << 50,
       "1125899906842625"},
  };
  for (const Row& r : settings) {
    const std::string name = r.what;
    {
      vorn::test::NumberSettings none({});
      EXPECT((name + " unset is its default").c_str(), r.read() == r.def);
    }
    struct Value {
      double number;
      i64 expected;
      const char* shown;  // null: no line
    };
    const Value values[] = {{0, 0, nullptr},
                            {7, 7, nullptr},
                            {(double)r.max, r.max, nullptr},
                            {(double)r.max + 1, r.def, r.over},
                            {-5, r.def, "-5"},
                            {2.5, r.def, "2.5"},
                            {1e18, r.def, "1e+18"}};
    for (const Value& v : values) {
      vorn::test::NumberSettings set({{r.key, v.number}});
      vorn::test::LogCapture log(spdlog::level::warn);
      const i64 got = r.read();
      const std::string about = name + " = " + std::to_string(v.number) + ": ";
      EXPECT((about + "reads " + std::to_string(v.expected) + " (got " + std::to_string(got) + ")").c_str(),
             got == v.expected);
      const std::string line = "vorn / net / " + name + " is ";
      if (v.shown) {
        r.read();
        EXPECT((about + "one line, naming the value and the default").c_str(),
               log.count(line) == 1 && log.has(line + v.shown + ", not a whole number from 0 to " +
                                               std::to_string(r.max) + ": the default " + std::to_string(r.def)));
      } else if (v.expected == v.number) {
        EXPECT((about + "no line").c_str(), log.count(line) == 0);
      }
    }
    {
      vorn::test::NumberSettings made({});
      vorn::test::LogCapture log(spdlog::level::warn);
      vorn::settings::set_string(r.key, "abc", 3, false);
      EXPECT((name + " as text is its default, with a line").c_str(),
             r.read() == r.def && log.has(name + " is the text \"abc\", not a whole number"));
      vorn::settings::set_bool(r.key, true, false);
      EXPECT((name + " as a boolean is its default, with a line").c_str(),
             r.read() == r.def && log.has(name + " is true, not a whole number"));
      // -5, then a good value, -5 again, none, -5 again: said three times.
      for (double v : {-5.0, 3.0, -5.0, -1.0, -5.0}) {
        if (v == -1.0)
          vorn::settings::remove(r.key);
        else
          vorn::settings::set_number(r.key, v, false);
        r.read();
      }
      EXPECT((name + ": a bad value met again after a good one or none is said again").c_str(),
             log.count(name + " is -5,") == 3 && log.count(name + " is ") == 5);
      vorn::settings::remove(r.key);
    }
  }
}

// --- descriptor reserve ---------------------------------------------------------------------

// The network module timed by the fake clock for one case.
struct FakeNetClock {
  FakeNetClock() {
    vorn::test::FakeClock::seconds = 100.0;
    vorn::net::set_clock(vorn::test::FakeClock::now);
  }
  ~FakeNetClock() { vorn::net::set_clock(nullptr); }
};

// The soft descriptor limit; 0 when there is none.
i64 descriptor_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return (i64)limit.rlim_cur;
}

// Streams a server handed out, by on_connect or by tcp_accept.
struct Taken {
  std::vector<u32> streams;
  void close_all() {
    for (u32 s : streams) vorn::stream::close(s);
    streams.clear();
    vorn::stream::tick(0.0);
  }
};

void take_stream(u32, u32 stream, void* user) { ((Taken*)user)->streams.push_back(stream); }

// One round of taking clients: the tick (for a server with on_connect) or tcp_accept.
void take_round(u32 server, bool by_tick, Taken& taken) {
  if (by_tick) {
    vorn::net::tick(0.0);
  } else if (u32 s = vorn::net::tcp_accept(server)) {
    taken.streams.push_back(s);
  }
}

// Connects `count` blocking clients, then takes rounds until each of them was handed out as a
// stream or saw its connection end. Answers how many saw the end (-1 when a client could not
// connect or neither happened).
int burst(u32 server, bool by_tick, int count, Taken& taken) {
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) clients.push_back(vorn::test::loopback_client(vorn::net::local_port(server)));
  int ended = 0;
  const size_t before = taken.streams.size();
  bool settled = vorn::test::wait_until(
      [&] {
        ended = 0;
        for (int fd : clients) ended += fd >= 0 && vorn::test::peer_closed(fd) ? 1 : 0;
        return ended + (int)(taken.streams.size() - before) == count;
      },
      [&] {
        take_round(server, by_tick, taken);
        usleep(1000);
      });
  bool connected = true;
  for (int fd : clients) {
    connected = connected && fd >= 0;
    if (fd >= 0) close(fd);
  }
  return connected && settled ? ended : -1;
}

// A reserve as large as the limit leaves no room: every waiting client is closed at once,
// whichever way the server takes them, with one warning a second at most. A reserve not
// reached, or none, keeps the clients as before.
void descriptor_reserve() {
  const i64 limit = descriptor_limit();
  if (limit <= 0) {
    VORN_SKIP("net", "descriptor reserve", "the process has no descriptor limit");
    return;
  }
  struct Row {
    const char* name;
    bool by_tick;
    double reserve;
    bool refused;
  };
  const Row rows[] = {
      {"on_connect, no room", true, (double)limit, true},  {"tcp_accept, no room", false, (double)limit, true},
      {"on_connect, room", true, 1.0, false},               {"tcp_accept, room", false, 1.0, false},
      {"on_connect, reserve off", true, 0.0, false},
  };
  for (const Row& row : rows) {
    Modules m;
    FakeNetClock clock;
    vorn::test::NumberSettings reserve({{vorn::net::kFdReserveSetting, row.reserve}});
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string line = "connection(s) closed at once (engine.net.fd_reserve)";
    Taken taken;
    u32 server = vorn::net::tcp_listen(0, kHost);
    if (row.by_tick) vorn::net::tcp_on_connect(server, take_stream, &taken);
    const int ended = burst(server, row.by_tick, 3, taken);
    std::string what = std::string(row.name) + ": ";
    if (row.refused) {
      EXPECT((what + "every client of a burst sees its connection end").c_str(), ended == 3);
      EXPECT((what + "the game gets no stream").c_str(), taken.streams.empty());
      EXPECT((what + "one warning for the burst").c_str(), log.count(line) == 1 && log.has("1 new connection(s)"));
      vorn::test::FakeClock::seconds += 0.5;
      EXPECT((what + "within the second: closed without a line").c_str(),
             burst(server, row.by_tick, 2, taken) == 2 && log.count(line) == 1);
      vorn::test::FakeClock::seconds += 0.6;
      EXPECT((what + "a second on: the next line counts the clients closed since the last").c_str(),
             burst(server, row.by_tick, 1, taken) == 1 && log.count(line) == 2 && log.has("5 new connection(s)"));
      EXPECT((what + "still no stream").c_str(), taken.streams.empty());
    } else {
      EXPECT((what + "every client is handed out as a stream").c_str(),
             ended == 0 && taken.streams.size() == 3 && vorn::stream::valid(taken.streams[0]));
      EXPECT((what + "no warning").c_str(), log.count(line) == 0);
    }
    taken.close_all();
    vorn::net::tcp_close(server);
  }
  {
    vorn::test::NumberSettings none({});
    EXPECT("the reserve is 128 descriptors unless set", vorn::net::fd_reserve() == 128);
    vorn::test::NumberSettings wrong({{vorn::net::kFdReserveSetting, -5.0}});
    EXPECT("a negative reserve is the default", vorn::net::fd_reserve() == 128);
  }
}

// A game server that keeps every client, in a child whose descriptor limit leaves 64 free: the
// reserve of 16 stops it keeping more while there is room for the game's files (8 opened at
// once afterwards). Counted each time (the clock moves a second per client) and counted once
// (the numbers handed out and the layer's own descriptors move the count).
void descriptor_limit_reached() {
  if (vorn::test::open_descriptors() < 0) {
    VORN_SKIP("net", "descriptor limit reached", "/proc/self/fd cannot be read");
    return;
  }
  vorn::test::TempDir dir;
  const std::string file = dir.at("game.wren");
  EXPECT("a file to read", vorn::test::put_file(file, "System.print(\"hi\")\n"));
  for (double step : {1.0, 0.0}) {
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      Modules m;
      FakeNetClock clock;
      vorn::test::NumberSettings reserve({{vorn::net::kFdReserveSetting, 16.0}});
      Taken taken;
      u32 server = vorn::net::tcp_listen(0, kHost);
      vorn::net::tcp_on_connect(server, take_stream, &taken);
      const i64 open = vorn::test::open_descriptors();
      rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = (rlim_t)(open + 64);
      if (open < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) vorn::test::child_exit(3);
      std::vector<int> clients;
      bool refused = false;
      for (int i = 0; i < 64 && !refused; ++i) {
        vorn::test::FakeClock::seconds += step;
        int fd = vorn::test::loopback_client(vorn::net::local_port(server));
        if (fd < 0) break;
        clients.push_back(fd);
        const size_t before = taken.streams.size();
        vorn::test::wait_until([&] { return taken.streams.size() > before || (refused = vorn::test::peer_closed(fd)); },
                               [] { vorn::net::tick(0.0); });
      }
      const int files = vorn::test::open_and_read(file, 8, "System.print");
      printf("held: kept %d refused %d files %d\n", (int)taken.streams.size(), refused ? 1 : 0, files);
      for (int fd : clients) close(fd);
      taken.close_all();
      vorn::net::tcp_close(server);
    }, vorn::test::kChildStdout);
    int kept = -1, refused = -1, files = -1;
    const char* at = strstr(r.out.c_str(), "held: kept ");
    if (at) sscanf(at, "held: kept %d refused %d files %d", &kept, &refused, &files);
    const std::string how = step > 0 ? "counted each time: " : "counted once: ";
    EXPECT((how + "the child ran").c_str(), r.clean() && at);
    EXPECT((how + "clients are kept until the reserve is reached, then closed").c_str(),
           kept > 0 && kept < 32 && refused == 1);
    EXPECT((how + "the game's files still open").c_str(), files == 8);
  }
}

void register_net() {
  vorn::test::register_test("net", "address", address_case);
  vorn::test::register_test("net", "tcp", tcp_case);
  vorn::test::register_test("net", "udp", udp_case);
  vorn::test::register_test("net", "tcp-callbacks", tcp_callbacks_case);
  vorn::test::register_test("net", "udp-callbacks", udp_callbacks_case);
  vorn::test::register_test("net", "failed connections", failed_connections);
  vorn::test::register_test("net", "handles", handles_case);
  vorn::test::register_test("net", "broken pipe", broken_pipe);
  vorn::test::register_test("net", "bulk transfer", bulk_transfer);
  vorn::test::register_test("net", "descriptor reserve", descriptor_reserve);
  vorn::test::register_test("net", "descriptor limit reached", descriptor_limit_reached);
  vorn::test::register_test("net", "bytes queued for a peer are bounded", queued_bytes_bound);
  vorn::test::register_test("net", "whole-number settings", whole_settings);
}

}  // namespace

VORN_TEST_REGISTRAR(register_net);

}}  // namespace VORN_UNIT
