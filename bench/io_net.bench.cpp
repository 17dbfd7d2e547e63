// Streams over loopback TCP: 64 MiB moved by ticks paced at 60 per second (target: within
// 2 s), beside the same bytes through blocking sockets on two threads; and one tick over
// 1,000 idle streams (target: under 0.2 ms), beside 1,000 idle memory streams and 1,000
// bare non-blocking receives.

#include <benchmark/benchmark.h>
#include <errno.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.stream.h"

namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace { namespace VORN_UNIT {

constexpr i64 kTransfer = 64ll << 20;
constexpr double kTickSeconds = 1.0 / 60.0;
constexpr int kIdleStreams = 1000;

void setup() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::io::alloc()) vorn::io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
}

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void sleep_until(double when) {
  double left = when - seconds();
  if (left > 0) usleep((useconds_t)(left * 1e6));
}

// Client and accepted server stream of one loopback connection.
struct Pair {
  u32 client = 0;
  u32 accepted = 0;
};

Pair connect_pair(u32 server) {
  Pair p;
  p.client = vorn::net::tcp_connect("127.0.0.1", vorn::net::local_port(server));
  for (int i = 0; i < 2000 && !p.accepted; ++i) {
    vorn::stream::tick(0.0);
    p.accepted = vorn::net::tcp_accept(server);
    if (!p.accepted) usleep(100);
  }
  return p;
}

void count_bytes(u32, const u8*, i64 length, void* user) { *(i64*)user += length; }

void BM_stream_tcp_64mib_60_ticks_per_second(benchmark::State& state) {
  setup();
  vorn::stream::init();
  vorn::net::init();
  std::vector<u8> data((size_t)kTransfer, 0x5a);
  for (auto _ : state) {
    u32 server = vorn::net::tcp_listen(0, "127.0.0.1");
    Pair p = connect_pair(server);
    i64 received = 0;
    vorn::stream::on_data(p.accepted, count_bytes, &received);
    double start = seconds();
    vorn::stream::write(p.client, data.data(), kTransfer);
    int ticks = 0;
    while (received < kTransfer && ticks < 600) {
      vorn::net::tick(kTickSeconds);
      vorn::stream::tick(kTickSeconds);
      ticks += 1;
      if (received < kTransfer) sleep_until(start + ticks * kTickSeconds);
    }
    double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    state.counters["ticks"] = ticks;
    state.counters["seconds"] = elapsed;
    state.counters["target_seconds"] = 2.0;
    state.counters["complete"] = received == kTransfer ? 1 : 0;
    vorn::stream::close(p.client);
    vorn::stream::close(p.accepted);
    vorn::stream::tick(0.0);
    vorn::net::tcp_close(server);
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
  vorn::stream::shutdown();
  vorn::net::shutdown();
}
BENCHMARK(BM_stream_tcp_64mib_60_ticks_per_second)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Reference: the same bytes through blocking sockets, a reader thread, no pacing.
void BM_blocking_socketpair_64mib(benchmark::State& state) {
  std::vector<u8> data((size_t)kTransfer, 0x5a);
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
    double start = seconds();
    std::thread reader([&] {
      static u8 buffer[1 << 16];
      i64 total = 0;
      while (total < kTransfer) {
        ssize_t n = read(fds[1], buffer, sizeof(buffer));
        if (n <= 0) break;
        total += n;
      }
    });
    i64 sent = 0;
    while (sent < kTransfer) {
      ssize_t n = write(fds[0], data.data() + sent, (size_t)(kTransfer - sent));
      if (n <= 0) break;
      sent += n;
    }
    reader.join();
    state.SetIterationTime(seconds() - start);
    close(fds[0]);
    close(fds[1]);
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
}
BENCHMARK(BM_blocking_socketpair_64mib)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 500 loopback connections, both ends streams: 1,000 idle TCP streams.
void BM_stream_tick_1000_idle_tcp(benchmark::State& state) {
  setup();
  vorn::stream::init();
  vorn::net::init();
  u32 server = vorn::net::tcp_listen(0, "127.0.0.1");
  int made = 0;
  for (int i = 0; i < kIdleStreams / 2; ++i) {
    Pair p = connect_pair(server);
    if (p.client && p.accepted) made += 2;
  }
  for (int i = 0; i < 10; ++i) vorn::stream::tick(0.0);  // settle: first reads and connects
  for (auto _ : state) vorn::stream::tick(0.0);
  state.counters["streams"] = made;
  state.counters["target_us"] = 200;
  state.SetItemsProcessed(state.iterations() * made);
  vorn::stream::shutdown();
  vorn::net::tcp_close(server);
  vorn::net::shutdown();
}
BENCHMARK(BM_stream_tick_1000_idle_tcp)->Unit(benchmark::kMicrosecond);

i64 idle_read(void*, u8*, i64) { return 0; }
i64 idle_write(void*, const u8*, i64 length) { return length; }

void BM_stream_tick_1000_idle_memory(benchmark::State& state) {
  setup();
  vorn::stream::init();
  vorn::stream::Backend b;
  b.read = idle_read;
  b.write = idle_write;
  for (int i = 0; i < kIdleStreams; ++i) vorn::stream::make(b);
  for (auto _ : state) vorn::stream::tick(0.0);
  state.counters["streams"] = kIdleStreams;
  state.SetItemsProcessed(state.iterations() * kIdleStreams);
  vorn::stream::shutdown();
}
BENCHMARK(BM_stream_tick_1000_idle_memory)->Unit(benchmark::kMicrosecond);

// Reference: asking each of 1,000 idle sockets directly, one receive each.
void BM_recv_1000_idle_sockets(benchmark::State& state) {
  std::vector<int> fds;
  for (int i = 0; i < kIdleStreams / 2; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) abort();
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
  }
  u8 buffer[4096];
  for (auto _ : state)
    for (int fd : fds) benchmark::DoNotOptimize(recv(fd, buffer, sizeof(buffer), 0));
  state.SetItemsProcessed(state.iterations() * (int64_t)fds.size());
  for (int fd : fds) close(fd);
  state.counters["sockets"] = (double)fds.size();
}
BENCHMARK(BM_recv_1000_idle_sockets)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
