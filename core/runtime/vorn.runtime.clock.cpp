// The runtime clock (CLOCK_MONOTONIC, and a time-stamp-counter reading scaled against it)
// and the frame counters.
#include "core/runtime/vorn.runtime.clock.h"

#include <atomic>
#include <ctime>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.plot.h"

namespace vorn::runtime {
namespace {

// Clock: seconds of CLOCK_MONOTONIC minus a base; 0 until started.
std::atomic<bool> g_clock_started{false};
std::atomic<double> g_clock_base{0.0};

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Fast clock: monotonic seconds = mono_ref + (tsc - tsc_ref) * period, published under a
// sequence counter (odd while the main thread rewrites it).
struct FastClock {
  std::atomic<u32> sequence{0};
  std::atomic<bool> usable{false};
  std::atomic<u64> tsc_ref{0};
  std::atomic<double> mono_ref{0.0};
  std::atomic<double> period{0.0};
  u64 tsc_start = 0;
  double mono_start = 0.0;
};
FastClock g_fast;

#if defined(__x86_64__)
inline u64 read_tsc() { return __builtin_ia32_rdtsc(); }

// The counter must tick at a constant rate through power states to stand in for the clock.
bool tsc_is_steady() {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return false;
  char line[4096];
  bool constant = false, nonstop = false;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "flags", 5) != 0) continue;
    constant = strstr(line, " constant_tsc") != nullptr;
    nonstop = strstr(line, " nonstop_tsc") != nullptr;
    break;
  }
  fclose(f);
  return constant && nonstop;
}
#else
inline u64 read_tsc() { return 0; }
bool tsc_is_steady() { return false; }
#endif

void publish_fast(u64 tsc, double mono, double period) {
  u32 seq = g_fast.sequence.load(std::memory_order_relaxed);
  g_fast.sequence.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  g_fast.tsc_ref.store(tsc, std::memory_order_relaxed);
  g_fast.mono_ref.store(mono, std::memory_order_relaxed);
  g_fast.period.store(period, std::memory_order_relaxed);
  g_fast.sequence.store(seq + 2, std::memory_order_release);
}

// Both clocks at one moment: the monotonic read between two counter reads, the tightest of a
// few tries (a thread preempted mid-pair would skew the scale).
void paired_read(u64& tsc, double& mono) {
  u64 best = ~0ull;
  for (int i = 0; i < 5; ++i) {
    u64 a = read_tsc();
    double m = monotonic_seconds();
    u64 b = read_tsc();
    if (b >= a && b - a < best) {
      best = b - a;
      tsc = a + (b - a) / 2;
      mono = m;
    }
  }
}

// A first scale from a short wait (half a millisecond); calibrate_fast_clock refines it.
void start_fast_clock() {
  static const bool steady = tsc_is_steady();
  if (!steady) return;
  u64 t0 = 0, t1 = 0;
  double m0 = 0.0, m1 = 0.0;
  paired_read(t0, m0);
  do {
    paired_read(t1, m1);
  } while (m1 - m0 < 0.0005);
  if (t1 <= t0) return;
  g_fast.tsc_start = t0;
  g_fast.mono_start = m0;
  publish_fast(t1, m1, (m1 - m0) / (double)(t1 - t0));
  g_fast.usable.store(true, std::memory_order_release);
}

struct FrameCounters {
  u64 index = 0;
  double start = 0.0;
  double last = 0.0;
  double delta = 0.0;
};
FrameCounters g_frame;

}  // namespace

// --- clock ---------------------------------------------------------------------------------

void init_clock() {
  g_clock_base.store(monotonic_seconds(), std::memory_order_relaxed);
  if (!g_fast.usable.load(std::memory_order_acquire)) start_fast_clock();
  g_clock_started.store(true, std::memory_order_release);
}

double now_fast() {
  if (!g_clock_started.load(std::memory_order_relaxed)) return 0.0;
  if (g_fast.usable.load(std::memory_order_relaxed)) {
    u32 seq = g_fast.sequence.load(std::memory_order_acquire);
    u64 ref = g_fast.tsc_ref.load(std::memory_order_relaxed);
    double mono = g_fast.mono_ref.load(std::memory_order_relaxed);
    double period = g_fast.period.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((seq & 1) == 0 && g_fast.sequence.load(std::memory_order_relaxed) == seq) {
      u64 tsc = read_tsc();
      double delta = tsc >= ref ? (double)(tsc - ref) : -(double)(ref - tsc);
      return mono + delta * period - g_clock_base.load(std::memory_order_relaxed);
    }
  }
  return now();
}

void calibrate_fast_clock() {
  if (!g_fast.usable.load(std::memory_order_acquire)) return;
  u64 tsc = 0;
  double mono = 0.0;
  paired_read(tsc, mono);
  if (tsc <= g_fast.tsc_start || mono - g_fast.mono_start < 0.05) return;
  double period = (mono - g_fast.mono_start) / (double)(tsc - g_fast.tsc_start);
  u64 ref = g_fast.tsc_ref.load(std::memory_order_relaxed);
  double before = g_fast.mono_ref.load(std::memory_order_relaxed) +
                  (double)(tsc - ref) * g_fast.period.load(std::memory_order_relaxed);
  // Running ahead: never step back (other threads read it); run slower instead, meeting the
  // monotonic clock a quarter second from now. Behind, or far off: take the monotonic value.
  constexpr double kCatchUp = 0.25;
  if (tsc > ref && before > mono && before - mono < kCatchUp) {
    publish_fast(tsc, before, period * (mono + kCatchUp - before) / kCatchUp);
    return;
  }
  publish_fast(tsc, mono, period);
}

double now() {
  if (!g_clock_started.load(std::memory_order_relaxed)) return 0.0;
  return monotonic_seconds() - g_clock_base.load(std::memory_order_relaxed);
}

void reset_clock() { init_clock(); }

void advance_clock(double seconds) {
  double base = g_clock_base.load(std::memory_order_relaxed);
  while (!g_clock_base.compare_exchange_weak(base, base - seconds, std::memory_order_relaxed)) {
  }
}

void frame_counters_begin() {
  calibrate_fast_clock();
  g_frame.start = now();
  g_frame.index += 1;
}

double frame_counters_delta() {
  if (g_frame.last == 0.0) g_frame.last = now();
  double t = now();
  double d = t - g_frame.last;
  g_frame.last = t;
  if (!(d > 0.0)) d = 1.0 / 60.0;
  g_frame.delta = d;
  return d;
}

}  // namespace vorn::runtime

namespace vorn::frame {

u64 index() { return runtime::g_frame.index; }
double delta_average() { return plot::initialized() ? plot::average(core::id32("engine.frame.delta")) : 0.0; }
double delta() { return runtime::g_frame.delta; }
double start_time() { return runtime::g_frame.start; }

}  // namespace vorn::frame
