#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/script/vorn.script.net.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script.net");

using vorn::script::bindings_testing::ModuleVM;

struct NetVM : ModuleVM {
  NetVM()
      : ModuleVM({"vorn: net", "vorn: io/stream"},
                 "import \"vorn: net\" for NetAddress, TCP, UDP\nimport \"vorn: io/stream\" for Stream\n") {
    if (!vorn::stream::initialized()) vorn::stream::init();
    vorn::net::ensure();
  }
  // Runs the network and stream ticks until the expression reads other than `no` (bounded
  // only against a real hang); that reading.
  std::string until_not(const std::string& expr, const std::string& no) {
    std::string last = eval(expr);
    if (last != no) return last;  // a reading may take what it reads (a datagram)
    vorn::test::wait_until([&] { return (last = eval(expr)) != no; }, [] {
      usleep(2000);
      vorn::net::tick(0.0);
      vorn::stream::tick(0.0);
    });
    return last;
  }
  // Adds `times` 16 KiB of text to Got.
  void add_chunk(int times = 1) {
    run("var Chunk = \"\"\nfor (i in 0...1024) Chunk = Chunk + \"0123456789abcdef\"\nGot.add(Chunk * " +
        std::to_string(times) + ")\n");
  }
  // Writes Got[2], `bytes` long, to the stream Got[1], with a network and a stream tick after each
  // write, until done() holds (at most 4096 writes); the bytes written.
  double write_until(double bytes, const std::function<bool()>& done) {
    double written = 0;
    for (int i = 0; i < 4096 && !done(); ++i) {
      run("Stream.write(Got[1], Got[2])\n");
      written += bytes;
      vorn::net::tick(0.0);
      vorn::stream::tick(0.0);
    }
    return written;
  }
  // Once the stream Got[1] has ended: a later write queues nothing; then the peer on `fd` and the
  // server go.
  void end_served(int fd) {
    EXPECT("later writes go nowhere", run("Stream.write(Got[1], \"x\")\n") && eval("Stream.pending(Got[1])") == "0");
    if (fd >= 0) close(fd);
    run("TCP.close(Got[0])\n");
  }
  // A server (Got[0]) whose client's stream is Got[1], running `on_close` (a script statement)
  // when it ends, and a loopback client taken by it: the client's descriptor (-1 on failure).
  int served_client(const std::string& on_close) {
    const bool served = run("Got.add(TCP.listen(0))\nTCP.on_connect(Got[0]) { |s|\n  Got.add(s)\n"
                            "  Stream.on_close(s) { " + on_close + " }\n}\n") &&
                        eval("Got[0] != 0") == "true";
    EXPECT("a server that keeps its clients", served);
    const int fd = served ? vorn::test::loopback_client(vorn::net::local_port((u32)number("Got[0]"))) : -1;
    EXPECT("the peer is taken", fd >= 0 && until_not("Got.count", "1") == "2");
    return fd;
  }
};

void register_net() {
  vorn::test::register_test("script.net", "addresses", [] {
    NetVM t;
    EXPECT("the module loads with every method bound", t.ok);
    EXPECT("status of no address and an unknown one is -1",
           t.eval("[NetAddress.status(0), NetAddress.status(99999), NetAddress.string(0)]") == "[-1, -1, null]");
    EXPECT("resolve loopback", t.run("Got.add(NetAddress.resolve(\"127.0.0.1\"))\n"));
    EXPECT("it resolves", t.eval("NetAddress.wait(Got[0], 60000)") == "1" &&
                              t.eval("NetAddress.status(Got[0])") == "1" &&
                              t.eval("NetAddress.string(Got[0])") == "127.0.0.1");
    EXPECT("closed, it is gone", t.run("NetAddress.close(Got[0])\n") && t.eval("NetAddress.status(Got[0])") == "-1");
  });

  vorn::test::register_test("script.net", "tcp on loopback", [] {
    NetVM t;
    int port = vorn::test::free_port();
    if (port <= 0) {
      VORN_SKIP(kSuite, "tcp on loopback", "no free loopback port");
      return;
    }
    std::string p = std::to_string(port);
    EXPECT("listen", t.run("Got.add(TCP.listen(" + p + "))\n") && t.eval("Got[0] != 0") == "true");
    EXPECT("accept without clients gives 0", t.eval("TCP.accept(Got[0])") == "0");
    EXPECT("a client connects", t.run("Got.add(TCP.connect(\"127.0.0.1\", " + p + "))\n") && t.eval("Got[1] != 0") == "true");
    std::string accepted = t.until_not("TCP.accept(Got[0])", "0");
    EXPECT("accept gives the waiting client's stream", accepted != "0" && accepted.find("<error") == std::string::npos);
    t.run("Stream.close(" + accepted + ")\nStream.close(Got[1])\n");

    WrenVM* vm = t.vm;
    u64 held = vorn::script::script_function_count(vm);
    EXPECT("on_connect twice",
           t.run("TCP.on_connect(Got[0]) { |s| Got.add([\"first\", s]) }\n"
                 "TCP.on_connect(Got[0]) { |s| Got.add([\"second\", s]) }\n"));
    EXPECT("the replaced function is released at once", vorn::script::script_function_count(vm) == held + 1);
    // This client connects through a resolved address.
    EXPECT("another client, through an address",
           t.run("var a = NetAddress.resolve(\"127.0.0.1\")\nNetAddress.wait(a, 60000)\n"
                 "Got.add(TCP.connect_to(a, " + p + "))\nNetAddress.close(a)\n") &&
               t.eval("Got[2] != 0") == "true");
    std::string last = t.until_not("Got[-1] is List", "false");
    EXPECT("the tick hands the client's stream to the second function only",
           last == "true" && t.eval("Got[-1][0]") == "second" && t.eval("Got[-1][1] is Num && Got[-1][1] != 0") == "true" &&
               t.eval("Got.where { |g| g is List }.count") == "1");
    t.run("Stream.close(Got[-1][1])\nStream.close(Got[2])\n");
    EXPECT("closing the server releases its function",
           t.run("TCP.close(Got[0])\n") && vorn::script::script_function_count(vm) == held &&
               vorn::script::net::function_count() == 0);
    EXPECT("an unknown server takes no function",
           t.run("TCP.on_connect(12345) { |s| s }\n") && vorn::script::script_function_count(vm) == held);
  });

  vorn::test::register_test("script.net", "udp on loopback", [] {
    NetVM t;
    int port_a = vorn::test::free_port(), port_b = vorn::test::free_port();
    if (port_a <= 0 || port_b <= 0 || port_a == port_b) {
      VORN_SKIP(kSuite, "udp on loopback", "no two free loopback ports");
      return;
    }
    std::string a = std::to_string(port_a), b = std::to_string(port_b);
    EXPECT("two sockets", t.run("Got.add(UDP.open(" + a + "))\nGot.add(UDP.open(" + b + "))\n") &&
                              t.eval("Got[0] != 0 && Got[1] != 0") == "true");
    EXPECT("nothing waiting reads null", t.eval("UDP.recv(Got[1])") == "null");
    EXPECT("send answers the bytes sent",
           t.eval("UDP.send(Got[0], \"127.0.0.1\", " + b + ", \"a\\0b\")") == "3");
    std::string got = t.until_not("UDP.recv(Got[1])", "null");
    // The bytes, NUL included, by their received length; the sender's host and port.
    EXPECT("recv gives [data, host, port]", got == std::string("[a") + '\0' + "b, 127.0.0.1, " + a + "]");

    WrenVM* vm = t.vm;
    u64 held = vorn::script::script_function_count(vm);
    EXPECT("on_data twice",
           t.run("UDP.on_data(Got[1]) { |d, h, p| Got.add([\"first\", d]) }\n"
                 "UDP.on_data(Got[1]) { |d, h, p| Got.add([\"second\", d.bytes.toList, h, p]) }\n"));
    EXPECT("the replaced function is released at once", vorn::script::script_function_count(vm) == held + 1);
    EXPECT("send", t.eval("UDP.send(Got[0], \"127.0.0.1\", " + b + ", \"x\\0\")") == "2");
    std::string last = t.until_not("Got[-1] is List", "false");
    EXPECT("the tick delivers to the second function with the datagram's length",
           last == "true" && t.eval("Got[-1]") == "[second, [120, 0], 127.0.0.1, " + a + "]");
    EXPECT("a delivered datagram is not read again", t.eval("UDP.recv(Got[1])") == "null");
    EXPECT("send_to a resolved address answers the byte sent",
           t.run("var a = NetAddress.resolve(\"127.0.0.1\")\nNetAddress.wait(a, 60000)\n"
                 "Got.add(UDP.send_to(Got[0], a, " + b + ", \"y\"))\nNetAddress.close(a)\n") &&
               t.eval("Got[-1]") == "1");
    last = t.until_not("Got[-1] is List", "false");
    EXPECT("a one-byte datagram reaches the function whole",
           last == "true" && t.eval("Got[-1]") == "[second, [121], 127.0.0.1, " + a + "]");
    EXPECT("a send without a host or bytes sends nothing",
           t.eval("[UDP.send(Got[0], null, " + b + ", \"x\"), UDP.send(Got[0], \"127.0.0.1\", " + b + ", 5), "
                  "UDP.send_to(Got[0], 0, " + b + ", 5)]") == "[-1, -1, -1]" &&
               t.eval("UDP.recv(Got[1])") == "null");
    EXPECT("a function for no socket is not kept",
           t.run("UDP.on_data(0) { |d, h, p| d }\nTCP.on_connect(99999) { |s| s }\n") &&
               vorn::script::script_function_count(vm) == held + 1);
    EXPECT("closing releases the function", t.run("UDP.close(Got[1])\nUDP.close(Got[0])\n") &&
                                                vorn::script::script_function_count(vm) == held);
    EXPECT("a closed socket's port opens again",
           t.run("Got.add(UDP.open(" + a + "))\n") && t.eval("Got[-1] != 0") == "true" && t.run("UDP.close(Got[-1])\n"));
  });

  // A reserve as large as the descriptor limit leaves a script's server no room: its clients
  // are closed at once, and neither its function nor TCP.accept gets a stream.
  vorn::test::register_test("script.net", "clients past the descriptor reserve are closed", [] {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      VORN_SKIP(kSuite, "clients past the descriptor reserve are closed", "the process has no descriptor limit");
      return;
    }
    NetVM t;
    vorn::test::FakeNetClock clock(50.0);
    vorn::test::NumberSettings reserve({{vorn::net::kFdReserveSetting, (double)limit.rlim_cur}});
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("a server with a function and one without",
           t.run("Got.add(TCP.listen(0))\nTCP.on_connect(Got[0]) { |s| Got.add(s) }\nGot.add(TCP.listen(0))\n") &&
               t.eval("Got[0] != 0 && Got[1] != 0") == "true");
    int called = vorn::test::loopback_client(vorn::net::local_port((u32)t.number("Got[0]")));
    int polled = vorn::test::loopback_client(vorn::net::local_port((u32)t.number("Got[1]")));
    std::string accepted = "0";
    bool ended = vorn::test::wait_until(
        [&] { return vorn::test::peer_closed(called) && vorn::test::peer_closed(polled); },
        [&] {
          vorn::net::tick(0.0);
          std::string got = t.eval("TCP.accept(Got[1])");
          if (got != "0") accepted = got;
          usleep(1000);
        });
    EXPECT("both clients see their connection end", called >= 0 && polled >= 0 && ended);
    EXPECT("the function is not called and accept answers 0",
           t.eval("Got.count") == "2" && accepted == "0" && t.eval("TCP.accept(Got[1])") == "0");
    EXPECT("one warning line", log.count("closed at once (engine.net.fd_reserve)") == 1);
    if (called >= 0) close(called);
    if (polled >= 0) close(polled);
    t.run("TCP.close(Got[0])\nTCP.close(Got[1])\n");
  });

  // A game streaming to a peer that never reads: Stream.pending shows what waits for it; past
  // engine.net.max_queued_bytes (8 MiB, twice past it: more than the kernel takes while the peer
  // reads nothing) the stream stays open while the clock stands, and once the peer has taken
  // nothing for the stall time it ends with the function a peer's leaving calls, which reads
  // what was still unsent.
  vorn::test::register_test("script.net", "a peer that never reads ends as a peer that left", [] {
    NetVM t;
    vorn::test::FakeNetClock clock;
    constexpr double kBound = 8 << 20;
    vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, kBound}});
    const int idle = t.served_client("Got.add(Stream.pending(s))");
    t.add_chunk(16);
    double most = 0;
    const double written = t.write_until(16 * 16384, [&] {
      most = std::max(most, t.number("Stream.pending(Got[1])"));
      return most > 2 * kBound;
    });
    for (int i = 0; i < 8; ++i) {
      vorn::net::tick(0.0);
      vorn::stream::tick(0.0);
    }
    EXPECT("while the clock stands it stays open past the bound (" + std::to_string(most) + " pending)",
           most > 2 * kBound && t.eval("Got.count") == "3");
    for (int i = 0; i < 64 && t.eval("Got.count") == "3"; ++i) {
      vorn::test::FakeClock::seconds += vorn::net::kPeerStallSeconds;
      vorn::net::tick(0.0);
      vorn::stream::tick(0.0);
    }
    const double unsent = t.number("Got[-1]");
    EXPECT("then the game's on_close runs for it, reading what was unsent (" + std::to_string(unsent) + ")",
           t.eval("Got.count") == "4" && unsent > kBound && unsent <= written);
    t.end_served(idle);
  });

  // A game streaming to a peer that never reads while the clock stands (so no stall comes): the
  // Stream.write that would take its unsent bytes past the hard bound (4 x 64 KiB) ends the
  // stream with one line, and the game's on_close reads what was unsent, within the hard bound.
  vorn::test::register_test("script.net", "a peer that cannot keep up ends at the hard bound", [] {
    NetVM t;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings bound({{vorn::net::kMaxQueuedSetting, 65536.0}});
    vorn::test::LogCapture log(spdlog::level::warn);
    const int idle = t.served_client("Got.add(Stream.pending(s))");
    t.add_chunk();
    const double hard = 65536.0 * vorn::net::kHardBoundFactor;
    const double written = t.write_until(16384, [&] { return t.eval("Got.count") != "3"; });
    const double unsent = t.number("Got[-1]");
    EXPECT("the game's on_close runs, reading what was unsent (" + std::to_string(unsent) + " of " +
               std::to_string(written) + " written)",
           t.eval("Got.count") == "4" && unsent > hard - 16384 && unsent <= hard);
    EXPECT("one line", log.count("would pass the hard bound of 262144 (4 x engine.net.max_queued_bytes)") == 1);
    t.end_served(idle);
  });

  // A peer that reads every byte gets all of one Stream.write past the bound (the default,
  // 64 MiB) and all of one tick's many writes passing it together; its stream stays open and
  // Stream.pending falls from all that was written to 0.
  vorn::test::register_test("script.net", "a peer that reads gets every byte however much is written", [] {
    NetVM t;
    vorn::test::FakeNetClock clock;
    vorn::test::NumberSettings settings({});
    vorn::test::LogCapture log(spdlog::level::warn);
    const int reader = t.served_client("Got.add(\"left\")");
    EXPECT("100 MiB and 100 KiB of digits",
           t.run("var Part = \"0123456789\" * 10\nfor (i in 0...10) Part = Part + Part\nvar Whole = Part\n"
                 "for (i in 0...10) Whole = Whole + Whole\nGot.add(Part)\nGot.add(Whole)\n") &&
               t.eval("Got[3].count") == "104857600");
    struct Row {
      const char* what;
      const char* writes;
    };
    const Row rows[] = {{"one write of 100 MiB", "Stream.write(Got[1], Got[3])\n"},
                        {"a tick's 1,024 writes of 100 KiB", "for (i in 0...1024) Stream.write(Got[1], Got[2])\n"}};
    constexpr i64 kTotal = 104857600;
    for (const Row& row : rows) {
      const std::string what = std::string(row.what) + ": ";
      EXPECT(what + "written", t.run(row.writes) && t.eval("Stream.pending(Got[1])") == std::to_string(kTotal));
      // The bytes read so far and whether each was the digit it should be.
      i64 got = 0;
      bool digits = true;
      std::vector<char> buffer(1 << 20);
      vorn::test::wait_until([&] { return got >= kTotal || t.eval("Got[-1]") == "left"; },
                             [&] {
                               vorn::net::tick(0.0);
                               vorn::stream::tick(0.0);
                               for (;;) {
                                 const ssize_t n = recv(reader, buffer.data(), buffer.size(), MSG_DONTWAIT);
                                 if (n <= 0) break;
                                 for (ssize_t i = 0; i < n; ++i) digits = digits && buffer[(size_t)i] == '0' + (got + i) % 10;
                                 got += n;
                               }
                             });
      EXPECT(what + "the peer gets every byte (" + std::to_string(got) + ")", got == kTotal && digits);
      EXPECT(what + "the stream stays open with nothing pending",
             t.eval("Got[-1]") != "left" && t.eval("Stream.pending(Got[1])") == "0");
    }
    EXPECT("no line", log.count("vorn / net / peer ") == 0);
    if (reader >= 0) close(reader);
    t.run("Got[2] = null\nGot[3] = null\nTCP.close(Got[0])\n");
  });

  vorn::test::register_test("script.net", "a freed VM's functions are dropped", [] {
    NetVM t;
    EXPECT("a socket with a function", t.run("Got.add(UDP.open(0))\nUDP.on_data(Got[0]) { |d, h, p| d }\n"));
    u32 socket = (u32)t.number("Got[0]");
    EXPECT("a server with a function",
           t.run("Got.add(TCP.listen(0))\nTCP.on_connect(Got[1]) { |s| Got.add(s) }\n") && t.eval("Got[1] != 0") == "true");
    u32 server = (u32)t.number("Got[1]");
    NetVM other;
    EXPECT("another VM's socket with a function",
           other.run("Got.add(UDP.open(0))\nUDP.on_data(Got[0]) { |d, h, p| d }\n"));
    u32 kept = (u32)other.number("Got[0]");
    EXPECT("the functions are kept", vorn::script::net::function_count() == 3);
    const u64 other_held = vorn::script::script_function_count(other.vm);
    t.free_vm();
    EXPECT("freeing the VM drops its own only", vorn::script::net::function_count() == 1 &&
                                                    vorn::script::script_function_count(other.vm) == other_held);
    // The freed VM's server hands no client to its function: a connected client is left to
    // accept however many ticks run first.
    int client = vorn::test::loopback_client(vorn::net::local_port(server));
    for (int i = 0; i < 5; i++) vorn::net::tick(0.0);
    u32 accepted = 0;
    vorn::test::wait_until([&] { return (accepted = vorn::net::tcp_accept(server)) != 0; }, [] {
      usleep(2000);
      vorn::net::tick(0.0);
    });
    EXPECT("a client of the freed VM's server waits for accept", client >= 0 && accepted != 0);
    if (accepted) vorn::stream::close(accepted);
    if (client >= 0) close(client);
    vorn::net::tcp_close(server);
    // A datagram for the freed VM's socket finds no function.
    vorn::net::udp_send(kept, "127.0.0.1", vorn::net::local_port(socket), "z", 1);
    for (int i = 0; i < 20; i++) vorn::net::tick(0.0);
    other.free_vm();
    EXPECT("and the other's with it", vorn::script::net::function_count() == 0);
    vorn::net::udp_close(socket);
    vorn::net::udp_close(kept);
  });
}

VORN_TEST_REGISTRAR(register_net);

}  // namespace

}}  // namespace VORN_UNIT
