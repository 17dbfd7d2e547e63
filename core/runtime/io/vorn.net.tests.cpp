#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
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
  EXPECT("a stream still connecting holds nothing unsent", vorn::stream::pending(client) == 0);
  vorn::stream::on_data(client, on_pong, nullptr);
  vorn::stream::write(client, "ping", 4);
  EXPECT("before it connects, what it holds is what was written", vorn::stream::pending(client) == 4);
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
  std::string one;
  vorn::stream::on_data(
      accepted, [](u32, const u8* bytes, i64 length, void* user) { ((std::string*)user)->append((const char*)bytes, length); },
      &one);
  vorn::stream::write(client, "!", 1);
  wait_for([] { vorn::stream::tick(0.0); }, [&] { return !one.empty(); });
  EXPECT("a write of one byte arrives", one == "!");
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

// The pending bytes a stream had when its on_close ran.
struct Closing {
  bool closed = false;
  i64 pending = -1;
};
void note_closing(u32 stream, void* user) {
  Closing& c = *(Closing*)user;
  c.closed = true;
  c.pending = vorn::stream::pending(stream);
}

// A peer that takes nothing of one 12 MiB write (a small receive buffer it never reads), past
// the bound (the kernel takes up to 4 MiB of it) and within the hard bound. Under a bound its stream stays open for any number of ticks while the clock stands, and
// past the bound for less than the stall time since the peer last took a byte (a read in
// between starts the wait again); once the peer has taken nothing for that long it is closed
// with one line naming the peer, the bound and the stall, as a peer that left, its on_close
// seeing what was still unsent (also when the closing tick offers a write of its own).
// Without a bound it stays open.
void stalled_peer_closed() {
  struct Row {
    const char* what;
    double bound;
    bool closes;
    i64 last;  // written right before the ticks that close it
  };
  constexpr i64 kBound = 4 << 20, kSize = 12 << 20;
  const Row rows[] = {{"a bound of 4 MiB", (double)kBound, true, 0},
                      {"a bound of 4 MiB, a write in the closing tick", (double)kBound, true, 2 << 20},
                      {"no bound", 0.0, false, 0}};
  const double stall = vorn::net::kPeerStallSeconds;
  for (const Row& row : rows) {
    Modules m;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, row.bound}});
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string what = std::string(row.what) + ": ";
    u32 server = vorn::net::tcp_listen(0, kHost);
    u16 port = 0;
    const int idle = small_client(vorn::net::local_port(server), &port);
    u32 stream = 0;
    vorn::test::wait_until([&] { return (stream = vorn::net::tcp_accept(server)) != 0; }, [] { usleep(1000); });
    EXPECT(what + "a peer", idle >= 0 && stream != 0);
    Closing closing;
    vorn::stream::on_close(stream, note_closing, &closing);
    const std::string data((size_t)kSize, 'q');
    vorn::stream::write(stream, data.data(), kSize);
    for (int i = 0; i < 8; ++i) vorn::stream::tick(0.0);
    const i64 held = vorn::stream::pending(stream);
    EXPECT(what + "ticks while the clock stands keep it open, its bytes pending (" + std::to_string(held) + ")",
           !closing.closed && vorn::stream::valid(stream) && held > kBound && held <= kSize);
    vorn::test::FakeClock::seconds += stall - 1.0;
    vorn::stream::tick(0.0);
    EXPECT(what + "so does a second less than the stall", !closing.closed);
    std::string received;
    const i64 before = vorn::stream::pending(stream);
    vorn::test::wait_until([&] { return vorn::stream::pending(stream) < before || closing.closed; },
                           [&] {
                             drain(idle, received);
                             vorn::stream::tick(0.0);
                             usleep(500);
                           });
    vorn::test::FakeClock::seconds += stall - 1.0;
    vorn::stream::tick(0.0);
    EXPECT(what + "a read starts the wait again (" + std::to_string(received.size()) + " bytes read)",
           !received.empty() && !closing.closed);
    if (row.last) vorn::stream::write(stream, data.data(), row.last);
    for (int i = 0; i < 64 && !closing.closed; ++i) {
      vorn::test::FakeClock::seconds += stall;
      vorn::stream::tick(0.0);
    }
    const std::string line = "vorn / net / peer 127.0.0.1:" + std::to_string(port) + " has ";
    if (row.closes) {
      EXPECT(what + "once it has taken nothing for the stall, its stream ends and the game hears of it",
             closing.closed && !vorn::stream::valid(stream));
      EXPECT(what + "one line naming the peer, the bound and the stall",
             log.count(line) == 1 &&
                 log.has(" bytes queued, past the bound of 4194304 (engine.net.max_queued_bytes), and took none of "
                         "them in 10 s: the stream is closed\n"));
      EXPECT(what + "its on_close sees what was unsent (" + std::to_string(closing.pending) + ")",
             closing.pending > kBound && closing.pending <= kSize + row.last - (i64)received.size());
      EXPECT(what + "after it, nothing is pending and writes go nowhere",
             vorn::stream::pending(stream) == 0 && vorn::stream::write(stream, "x", 1) == -1);
    } else {
      EXPECT(what + "it stays open, its bytes pending", !closing.closed && vorn::stream::pending(stream) > kBound);
      EXPECT(what + "no line", log.count("vorn / net / peer ") == 0);
    }
    vorn::stream::close(stream);
    vorn::stream::tick(0.0);
    if (idle >= 0) close(idle);
    vorn::net::tcp_close(server);
  }
}

// A peer that reads every byte gets all of one write larger than the bound and all of one
// tick's writes that together pass it (the default bound, 64 MiB), also when the game leaves
// what the peer sends unread (the stream no longer reads it), stays open without a line, and
// its stream's pending goes from all that was written to 0.
void reading_peer_kept() {
  struct Row {
    const char* what;
    i64 writes;
    i64 size;    // of each
    i64 unread;  // sent by the peer first, which the game does not read
  };
  const Row rows[] = {{"one write of 100 MB", 1, 100000000, 0},
                      {"a tick's 100 writes of 1 MB", 100, 1000000, 0},
                      {"a write of 8 MiB, what the peer sent past the unread limit", 1, 8 << 20,
                       vorn::stream::kIncomingLimit + (64 << 10)}};
  for (const Row& row : rows) {
    Modules m;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings settings({});
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string what = std::string(row.what) + ": ";
    u32 server = vorn::net::tcp_listen(0, kHost);
    const int reader = vorn::test::loopback_client(vorn::net::local_port(server));
    u32 stream = 0;
    vorn::test::wait_until([&] { return (stream = vorn::net::tcp_accept(server)) != 0; }, [] { usleep(1000); });
    EXPECT(what + "a peer", reader >= 0 && stream != 0);
    Closing closing;
    vorn::stream::on_close(stream, note_closing, &closing);
    const std::string unread((size_t)row.unread, 'u');
    i64 pushed = 0;
    vorn::test::wait_until([&] { return pushed >= row.unread || reader < 0; },
                           [&] {
                             const ssize_t n = send(reader, unread.data() + pushed, (size_t)(row.unread - pushed),
                                                    MSG_DONTWAIT | MSG_NOSIGNAL);
                             if (n > 0) pushed += n;
                             vorn::stream::tick(0.0);
                           });
    const i64 total = row.writes * row.size;
    std::string sent;
    sent.reserve((size_t)total);
    for (i64 w = 0; w < row.writes; ++w) {
      std::string chunk((size_t)row.size, 0);
      for (i64 i = 0; i < row.size; ++i) chunk[(size_t)i] = (char)((w * 131 + i * 7 + (i >> 11)) & 0xFF);
      vorn::stream::write(stream, chunk.data(), row.size);
      sent += chunk;
    }
    EXPECT(what + "pending is all that was written", vorn::stream::pending(stream) == total);
    std::string received;
    received.reserve((size_t)total);
    vorn::test::wait_until([&] { return (i64)received.size() >= total || closing.closed; },
                           [&] {
                             vorn::stream::tick(0.0);
                             drain(reader, received);
                           });
    EXPECT(what + "the peer gets every byte in order (" + std::to_string(received.size()) + ")",
           received.size() == sent.size() && received == sent);
    EXPECT(what + "its stream stays open, nothing pending, no line",
           !closing.closed && vorn::stream::valid(stream) && vorn::stream::pending(stream) == 0 &&
               log.count("vorn / net / peer ") == 0);
    vorn::stream::close(stream);
    vorn::stream::tick(0.0);
    if (reader >= 0) close(reader);
    vorn::net::tcp_close(server);
  }
}

// --- the hard bound ---------------------------------------------------------------------------

// What the line of a write refused at the hard bound says after its figure of unsent bytes.
std::string past_hard_bound(i64 length, i64 hard) {
  return " bytes unsent, and a write of " + std::to_string(length) + " more would pass the hard bound of " +
         std::to_string(hard) + " (4 x engine.net.max_queued_bytes): the write is refused and the stream is closed\n";
}

// Writes that take the unsent bytes to the hard bound exactly are taken, one byte more is
// refused with its line; a bound of 1 byte is a bound (its hard bound 4). Nothing is flushed in
// between (no tick), so the unsent bytes are those written.
void hard_bound_edges() {
  for (const i64 bound : {(i64)1, (i64)256 << 10}) {
    Modules m;
    const i64 hard = bound * vorn::net::kHardBoundFactor;
    vorn::test::NumberSettings setting({{vorn::net::kMaxQueuedSetting, (double)bound}});
    vorn::test::LogCapture log(spdlog::level::warn);
    const u32 server = vorn::net::tcp_listen(0, kHost);
    const u32 client = vorn::net::tcp_connect(kHost, vorn::net::local_port(server));
    const std::string bytes((size_t)hard, 'h');
    const std::string what = "a bound of " + std::to_string(bound) + ": ";
    EXPECT(what + "writes up to the hard bound are taken",
           vorn::stream::write(client, bytes.data(), hard - 1) == hard - 1 && vorn::stream::write(client, "h", 1) == 1 &&
               vorn::stream::pending(client) == hard);
    EXPECT(what + "one byte more is refused, with its line",
           vorn::stream::write(client, "x", 1) == -1 && log.has(past_hard_bound(1, hard)));
    vorn::stream::tick(0.0);
    vorn::net::tcp_close(server);
  }
}

// A peer that reads a byte at a time, only until the kernel takes some more of its stream's
// bytes, 9 s apart by the network clock (so the stall rule never closes it), while the game
// writes 64 KiB a step: its unsent bytes pass the bound and grow until the write that would take
// them past the hard bound (4 x 256 KiB) is refused and the stream closed, with one line naming
// the peer and the figures, its on_close seeing what was unsent.
void slow_peer_hard_bound() {
  Modules m;
  vorn::test::FakeNetClock clock;
  constexpr i64 kBound = 256 << 10, kHard = kBound * vorn::net::kHardBoundFactor, kChunk = 64 << 10;
  vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, (double)kBound}});
  vorn::test::LogCapture log(spdlog::level::warn);
  u32 server = vorn::net::tcp_listen(0, kHost);
  u16 port = 0;
  const int peer = small_client(vorn::net::local_port(server), &port);
  u32 stream = 0;
  vorn::test::wait_until([&] { return (stream = vorn::net::tcp_accept(server)) != 0; }, [] { usleep(1000); });
  EXPECT("a peer", peer >= 0 && stream != 0);
  Closing closing;
  vorn::stream::on_close(stream, note_closing, &closing);
  const std::string chunk((size_t)kChunk, 's');
  i64 written = 0, taken = 0, most = 0;
  bool refused = false;
  // At most 16 times the hard bound is written.
  for (int step = 0; step < 256 && !refused && !closing.closed; ++step) {
    refused = vorn::stream::write(stream, chunk.data(), kChunk) < 0;
    if (refused) break;
    written += kChunk;
    vorn::stream::tick(0.0);
    const i64 before = vorn::stream::pending(stream);
    most = std::max(most, before);
    vorn::test::wait_until([&] { return before == 0 || closing.closed || vorn::stream::pending(stream) < before; },
                           [&] {
                             char byte;
                             if (recv(peer, &byte, 1, MSG_DONTWAIT) == 1) taken += 1;
                             vorn::stream::tick(0.0);
                           });
    vorn::test::FakeClock::seconds += vorn::net::kPeerStallSeconds - 1.0;
  }
  vorn::stream::tick(0.0);
  const std::string figures = " (" + std::to_string(written) + " written, " + std::to_string(most) + " pending at most, " +
                              std::to_string(taken) + " taken)";
  EXPECT("it reads: past the bound, the stall rule keeps it" + figures, taken > 0 && most > kBound);
  EXPECT("the write that would pass the hard bound is refused and the stream closed" + figures,
         refused && closing.closed && !vorn::stream::valid(stream));
  const std::string line = "vorn / net / peer 127.0.0.1:" + std::to_string(port) + " has ";
  EXPECT("one line naming the peer, the write and the hard bound, none of a stall",
         log.count(line) == 1 && log.has(past_hard_bound(kChunk, kHard)) && log.count("took none of them") == 0);
  EXPECT("its on_close sees what was unsent, within the hard bound (" + std::to_string(closing.pending) + ")",
         closing.pending > kHard - kChunk && closing.pending <= kHard);
  EXPECT("later writes go nowhere", vorn::stream::write(stream, "x", 1) == -1);
  if (peer >= 0) close(peer);
  vorn::net::tcp_close(server);
}

// Two peers that read nothing while the game writes 256 KiB a step to each and the clock stands
// (so no stall closes them), in a child: each stream is closed at its hard bound (4 x 8 MiB)
// with a line of its own, its on_close seeing what was unsent, and the child's resident peak
// grows by no more than twice both hard bounds (a write moving from the stream's queue to the
// socket's is in both for a moment) and 32 MiB. Unbounded, both held 512 MiB when it stopped.
void idle_peers_hard_bound() {
  if (vorn::test::resident_peak_bytes() < 0) {
    VORN_SKIP("net", "peers that read nothing stop at the hard bound", "/proc/self/status has no VmHWM");
    return;
  }
  constexpr i64 kBound = 8 << 20, kHard = kBound * vorn::net::kHardBoundFactor, kChunk = 256 << 10;
  vorn::test::ChildResult r = vorn::test::run_child([&] {
    Modules m;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, (double)kBound}});
    vorn::test::LogCapture log(spdlog::level::warn);
    u32 server = vorn::net::tcp_listen(0, kHost);
    int peers[2];
    u32 streams[2] = {0, 0};
    Closing closing[2];
    for (int i = 0; i < 2; ++i) {
      u16 port = 0;
      peers[i] = small_client(vorn::net::local_port(server), &port);
      vorn::test::wait_until([&] { return (streams[i] = vorn::net::tcp_accept(server)) != 0; }, [] { usleep(1000); });
      if (peers[i] < 0 || !streams[i]) vorn::test::child_exit(3);
      vorn::stream::on_close(streams[i], note_closing, &closing[i]);
    }
    const std::string chunk((size_t)kChunk, 'i');
    if (!vorn::test::reset_resident_peak()) vorn::test::child_exit(4);
    const i64 base = vorn::test::resident_peak_bytes();
    i64 written[2] = {0, 0};
    int refused[2] = {0, 0};
    for (int step = 0; step < 2048 && !(closing[0].closed && closing[1].closed); ++step) {
      for (int i = 0; i < 2; ++i) {
        if (refused[i]) continue;
        if (vorn::stream::write(streams[i], chunk.data(), kChunk) < 0) refused[i] = 1;
        else written[i] += kChunk;
      }
      vorn::stream::tick(0.0);
    }
    const i64 grew = vorn::test::resident_peak_bytes() - base;
    printf("hard: refused %d %d closed %d %d pending %lld %lld written %lld %lld lines %d grew %lld\n", refused[0],
           refused[1], closing[0].closed ? 1 : 0, closing[1].closed ? 1 : 0, (long long)closing[0].pending,
           (long long)closing[1].pending, (long long)written[0], (long long)written[1],
           (int)log.count(past_hard_bound(kChunk, kHard)), (long long)grew);
    for (int fd : peers) close(fd);
    vorn::net::tcp_close(server);
  }, vorn::test::kChildStdout);
  int refused[2] = {0, 0}, closed[2] = {0, 0}, lines = -1;
  long long pending[2] = {-1, -1}, written[2] = {0, 0}, grew = -1;
  const char* at = strstr(r.out.c_str(), "hard: ");
  const bool read = at && sscanf(at, "hard: refused %d %d closed %d %d pending %lld %lld written %lld %lld lines %d grew %lld",
                                 &refused[0], &refused[1], &closed[0], &closed[1], &pending[0], &pending[1], &written[0],
                                 &written[1], &lines, &grew) == 10;
  EXPECT("the child ran" + (r.clean() && read ? std::string() : ": " + r.out), r.clean() && read);
  for (int i = 0; i < 2; ++i) {
    const std::string what = "peer " + std::to_string(i + 1) + " (" + std::to_string(written[i]) + " written, " +
                             std::to_string(pending[i]) + " unsent): ";
    EXPECT(what + "its write past the hard bound is refused and its stream closed", refused[i] == 1 && closed[i] == 1);
    EXPECT(what + "its on_close sees what was unsent, within the hard bound",
           pending[i] > kHard - kChunk && pending[i] <= kHard);
  }
  EXPECT("a line for each", lines == 2);
#if defined(VORN_TEST_TSAN) || defined(VORN_TEST_ASAN)
  VORN_SKIP("net", "the child's resident peak within twice both hard bounds",
            "a sanitizer's shadow memory and the blocks it keeps after a free count in the peak");
#else
  EXPECT("the child grew by " + std::to_string(grew) + " bytes, within twice both hard bounds and 32 MiB",
         grew >= 0 && grew <= 2 * 2 * kHard + (32 << 20));
#endif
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
    vorn::test::FakeNetClock clock;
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

// A server outside this module (the script server) asks admit_client of each client it
// accepted: with no room the client is closed and the answer is false, so the server hands the
// closed descriptor to none of its workers; with room, or no reserve, it is kept.
void outside_clients_admitted() {
  const i64 limit = descriptor_limit();
  if (limit <= 0) {
    VORN_SKIP("net", "clients of servers outside the module", "the process has no descriptor limit");
    return;
  }
  struct Row {
    const char* name;
    double reserve;
    bool kept;
  };
  const Row rows[] = {{"no room", (double)limit, false}, {"room", 1.0, true}, {"reserve off", 0.0, true}};
  for (const Row& row : rows) {
    Modules m;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings reserve({{vorn::net::kFdReserveSetting, row.reserve}});
    vorn::net::fd_reserve();  // what a network tick reads for servers on other threads
    vorn::test::LogCapture log(spdlog::level::warn);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    const bool bound = server >= 0 && bind(server, (sockaddr*)&at, sizeof at) == 0 && listen(server, 4) == 0 &&
                       getsockname(server, (sockaddr*)&at, &size) == 0;
    const int client = bound ? vorn::test::loopback_client(ntohs(at.sin_port)) : -1;
    const int fd = client >= 0 ? accept4(server, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    const std::string what = std::string(row.name) + ": ";
    EXPECT((what + "a client is accepted").c_str(), fd >= 0);
    const bool kept = vorn::net::admit_client(fd);
    EXPECT((what + (row.kept ? "kept" : "answered false")).c_str(), kept == row.kept);
    if (row.kept) {
      EXPECT((what + "its connection stays open").c_str(), !vorn::test::peer_closed(client));
      close(fd);
      vorn::net::client_closed();
    } else {
      EXPECT((what + "its connection ends, with one warning").c_str(),
             vorn::test::wait_until([&] { return vorn::test::peer_closed(client); }, [] { usleep(1000); }) &&
                 log.count("connection(s) closed at once (engine.net.fd_reserve)") == 1);
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
}

// A game server that keeps every client, in a child whose descriptor limit leaves 64 free: the
// reserve of 16 stops it keeping more while there is room for the game's files (8 opened at
// once afterwards). Each client holds two descriptors (its end and the server's), so 24 are
// kept; with 21 descriptors held at the top numbers, below which the clients' numbers stay, 13
// (an odd number, so that a count one off keeps one more or one fewer); with a reserve of 1, 31,
// and a descriptor still left for the game. Counted each time (the clock moves a second per
// client) and counted once (the numbers handed out and the layer's own descriptors move the
// count; the clients' own ends, in this process, are not the layer's, so only the numbers show
// them).
void descriptor_limit_reached() {
  if (vorn::test::open_descriptors() < 0) {
    VORN_SKIP("net", "descriptor limit reached", "/proc/self/fd cannot be read");
    return;
  }
  vorn::test::TempDir dir;
  const std::string file = dir.at("game.wren");
  EXPECT("a file to read", vorn::test::put_file(file, "System.print(\"hi\")\n"));
  struct Row {
    double step;
    int high;  // descriptors held at the top numbers
    int reserve;
  };
  for (const Row& row : {Row{1.0, 0, 16}, Row{0.0, 0, 16}, Row{1.0, 21, 16}, Row{1.0, 0, 1}}) {
    const double step = row.step;
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      Modules m;
      vorn::test::FakeNetClock clock;
      vorn::test::NumberSettings reserve({{vorn::net::kFdReserveSetting, (double)row.reserve}});
      Taken taken;
      u32 server = vorn::net::tcp_listen(0, kHost);
      vorn::net::tcp_on_connect(server, take_stream, &taken);
      const i64 open = vorn::test::open_descriptors();
      rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = (rlim_t)(open + 64);
      if (open < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) vorn::test::child_exit(3);
      const int null = row.high ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
      for (int i = 0; i < row.high; ++i)
        if (dup2(null, (int)limit.rlim_cur - 1 - i) < 0) vorn::test::child_exit(4);
      if (null >= 0) close(null);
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
    const std::string how = std::string(step > 0 ? "counted each time" : "counted once") +
                            (row.high ? ", 21 held at the top" : "") + (row.reserve == 1 ? ", a reserve of 1: " : ": ");
    // A client is kept while the descriptors open with its two and the reserve fit the limit.
    const int want = (64 - row.reserve - 2 - row.high) / 2 + 1;
    EXPECT((how + "the child ran").c_str(), r.clean() && at);
    EXPECT(how + std::to_string(want) + " clients are kept, then one is closed (" + std::to_string(kept) + " kept)",
           kept == want && refused == 1);
    // The reserve is left for the game's files (the closed client's own end still held).
    EXPECT(how + "the game's files still open (" + std::to_string(files) + " of 8)", files >= std::min(8, row.reserve));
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
  vorn::test::register_test("net", "clients of servers outside the module", outside_clients_admitted);
  vorn::test::register_test("net", "descriptor limit reached", descriptor_limit_reached);
  vorn::test::register_test("net", "a peer that takes nothing past the bound is closed", stalled_peer_closed);
  vorn::test::register_test("net", "a peer that reads is kept, however much is queued", reading_peer_kept);
  vorn::test::register_test("net", "writes up to the hard bound and one byte past it", hard_bound_edges);
  vorn::test::register_test("net", "a slow peer stops at the hard bound", slow_peer_hard_bound);
  vorn::test::register_test("net", "peers that read nothing stop at the hard bound", idle_peers_hard_bound);
  vorn::test::register_test("net", "whole-number settings", whole_settings);
}

}  // namespace

VORN_TEST_REGISTRAR(register_net);

}}  // namespace VORN_UNIT
