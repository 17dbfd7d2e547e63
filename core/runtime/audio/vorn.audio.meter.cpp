// Loudness meter of the final mix: K-weighted 100 ms blocks measured on the audio thread,
// handed to the main thread through a lock-free ring, and turned into momentary, short-term,
// gated integrated loudness, loudness range, peaks and rms there.

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::audio::loudness {

namespace {

constexpr i32 kMaxChannels = 8;
constexpr u32 kRingSlots = 64;
constexpr i32 kBlocksHeld = 30;
constexpr i32 kBins = 751;
constexpr i32 kHistory = 512;
constexpr f64 kFloor = -70.0;
constexpr f64 kPi = 3.14159265358979323846;
constexpr f64 kMinusInfinity = -std::numeric_limits<f64>::infinity();

struct Block {
  f64 sum[kMaxChannels];
  f64 sample_peak;
  f64 true_peak;
  i32 frames;
  i32 channels;
  i32 rate;  // each block carries the format it was measured in
};

struct Biquad {
  f64 b0, b1, b2, a1, a2;
};

// Audio thread (and configure before the hook is installed).
struct AudioSide {
  i32 rate = 48000;
  i32 channels = 2;
  Biquad shelf{};
  Biquad high_pass{};
  f64 z[kMaxChannels][2][2] = {};
  f64 fir[4][12] = {};
  f64 delay[kMaxChannels][12] = {};
  Block acc{};
  i32 block_length = 4800;
};

struct Ring {
  Block slots[kRingSlots];
  std::atomic<u32> write{0};
  std::atomic<u32> read{0};
  std::atomic<u64> dropped{0};
  std::atomic<u64> format_changes{0};
};

struct MainSide {
  f64 loudness[kBlocksHeld] = {};
  i32 loudness_index = 0;
  i32 loudness_count = 0;
  i32 integrated_bins[kBins] = {};
  f64 integrated_sum = 0;
  u64 integrated_count = 0;
  i32 range_bins[kBins] = {};
  f64 range_sum = 0;
  i32 range_count = 0;
  i32 range_counter = 0;
  f64 true_peak_max = 0;
  f64 sample_peak_max = 0;
  f32 history[kHistory] = {};
  i32 history_index = 0;
  i32 history_count = 0;
  f64 target = -23.0;
  f64 limit = -1.0;
  LoudnessResult result{};
};

AudioSide a;
Ring ring;
MainSide m;
bool g_hooked = false;

f64 power(f64 l) { return std::pow(10.0, (l + 0.691) / 10.0); }
f64 loudness_of(f64 p) { return -0.691 + 10.0 * std::log10(p); }

i32 bin(f64 x) {
  f64 b = (x + 70.0) / 0.1;
  if (b < 0) return -1;
  i32 j = (i32)b;
  return j > kBins - 1 ? kBins - 1 : j;
}

f64 channel_weight(i32 channels, i32 j) {
  switch (channels) {
    case 3: return j == 2 ? 0.0 : 1.0;
    case 4: return j < 2 ? 1.0 : 1.41;
    case 5: return j == 2 ? 0.0 : (j < 2 ? 1.0 : 1.41);
    case 6:
    case 7:
    case 8: return j == 3 ? 0.0 : (j < 3 ? 1.0 : 1.41);
    default: return 1.0;
  }
}

void build_true_peak_filter() {
  for (i32 p = 0; p < 4; ++p)
    for (i32 k = 0; k < 12; ++k) {
      f64 n = 4.0 * k + p;
      f64 x = (n - 23.5) / 4.0;
      f64 sinc = std::fabs(x) <= 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      a.fir[p][k] = sinc * (0.54 - 0.46 * std::cos(2.0 * kPi * (n + 0.5) / 48.0));
    }
}

void clear_accumulator() {
  a.acc = Block{};
  a.acc.channels = a.channels;
  a.acc.rate = a.rate;
}

void push_block() {
  u32 w = ring.write.load(std::memory_order_relaxed);
  u32 next = (w + 1) % kRingSlots;
  if (next == ring.read.load(std::memory_order_acquire)) {
    ring.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring.slots[w] = a.acc;
  ring.write.store(next, std::memory_order_release);
}

// Main thread: forgets the blocks waiting in the ring (measured before a start, reset or stop).
void drain() { ring.read.store(ring.write.load(std::memory_order_acquire), std::memory_order_release); }

// Mean power of the newest n loudness values; silent blocks count as zero power.
f64 window_loudness(i32 n) {
  if (n > m.loudness_count) n = m.loudness_count;
  if (n <= 0) return kFloor;
  f64 sum = 0;
  for (i32 i = 0; i < n; ++i) {
    f64 l = m.loudness[(m.loudness_index - 1 - i + 2 * kBlocksHeld) % kBlocksHeld];
    if (l != kMinusInfinity) sum += power(l);
  }
  f64 mean = sum / n;
  return mean > 0 ? loudness_of(mean) : kFloor;
}

f64 percentile(f64 gate, f64 q) {
  i32 j0 = bin(gate);
  if (j0 < 0) j0 = 0;
  f64 total = 0;
  for (i32 j = j0; j < kBins; ++j) total += m.range_bins[j];
  if (total < 1) return kFloor;
  i64 t = (i64)(total * q);
  i64 running = 0;
  for (i32 j = j0; j < kBins; ++j) {
    running += m.range_bins[j];
    if (running > t) return kFloor + 0.1 * j;
  }
  return kFloor + 0.1 * (kBins - 1);
}

void process_block(const Block& b) {
  if (b.frames <= 0 || b.channels <= 0) return;
  LoudnessResult& r = m.result;
  f64 ms[kMaxChannels];
  f64 z = 0;
  f64 mean_square = 0;
  for (i32 j = 0; j < b.channels; ++j) {
    ms[j] = b.sum[j] / b.frames;
    z += channel_weight(b.channels, j) * ms[j];
    mean_square += ms[j];
  }
  mean_square /= b.channels;
  m.loudness[m.loudness_index] = z > 0 ? loudness_of(z) : kMinusInfinity;
  m.loudness_index = (m.loudness_index + 1) % kBlocksHeld;
  if (m.loudness_count < kBlocksHeld) m.loudness_count += 1;

  if (b.true_peak > m.true_peak_max) m.true_peak_max = b.true_peak;
  if (b.sample_peak > m.sample_peak_max) m.sample_peak_max = b.sample_peak;
  r.blocks += 1;
  r.channels = (u32)b.channels;
  r.sample_rate = (u32)b.rate;

  r.momentary = window_loudness(4);
  r.short_term = window_loudness(kBlocksHeld);

  if (m.loudness_count >= 4 && r.momentary > kFloor) {
    m.integrated_bins[bin(r.momentary)] += 1;
    m.integrated_sum += power(r.momentary);
    m.integrated_count += 1;
  }
  if (m.integrated_count > 0) {
    f64 ungated = loudness_of(m.integrated_sum / (f64)m.integrated_count);
    i32 j0 = bin(ungated - 10.0);
    if (j0 < 0) j0 = 0;
    f64 weighted = 0, count = 0;
    for (i32 j = j0; j < kBins; ++j) {
      weighted += m.integrated_bins[j] * power(kFloor + 0.1 * j);
      count += m.integrated_bins[j];
    }
    r.integrated = count > 0 ? loudness_of(weighted / count) : kFloor;
  }

  i32 counter = m.range_counter++;
  if (counter >= 9 && m.loudness_count == kBlocksHeld) {
    m.range_counter = 0;
    if (r.short_term > kFloor) {
      m.range_bins[bin(r.short_term)] += 1;
      m.range_sum += power(r.short_term);
      m.range_count += 1;
    }
  }
  if (m.range_count > 0) {
    f64 gate = loudness_of(m.range_sum / m.range_count) - 20.0;
    r.range = percentile(gate, 0.95) - percentile(gate, 0.10);
  }

  r.true_peak = m.true_peak_max > 0 ? 20.0 * std::log10(m.true_peak_max) : kFloor;
  r.sample_peak = m.sample_peak_max > 0 ? 20.0 * std::log10(m.sample_peak_max) : kFloor;
  r.rms = mean_square > 0 ? 10.0 * std::log10(mean_square) : kFloor;

  m.history[m.history_index] = (f32)r.momentary;
  m.history_index = (m.history_index + 1) % kHistory;
  if (m.history_count < kHistory) m.history_count += 1;
}

void hook(void* user, const mixer::Format* format, const f32* samples, i32 bytes) {
  if (!format) return;
  Format f{format->rate, format->channels};
  postmix(user, &f, samples, bytes);
}

}  // namespace

void set_target(f64 target, f64 limit) {
  m.target = target;
  m.limit = limit;
}
f64 target() { return m.target; }
f64 true_peak_limit() { return m.limit; }

void configure(i32 rate, i32 channels) {
  a.rate = rate;
  a.channels = channels < kMaxChannels ? channels : kMaxChannels;
  f64 k = std::tan(kPi * 1681.974450955533 / rate);
  f64 vh = 1.5848647011308556, vb = 1.2587209302325617, q = 0.7071752369554196;
  f64 a0 = 1 + k / q + k * k;
  a.shelf = {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
             2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  k = std::tan(kPi * 38.13547087602444 / rate);
  q = 0.5003270373238773;
  a0 = 1 + k / q + k * k;
  a.high_pass = {1.0, -2.0, 1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  memset(a.delay, 0, sizeof(a.delay));
  memset(a.z, 0, sizeof(a.z));
  clear_accumulator();
  i32 length = (i32)(rate * 0.1);
  a.block_length = length <= 1 ? 1 : length;
}

f64 k_weight(f64 x, i32 c) {
  const Biquad* stages[2] = {&a.shelf, &a.high_pass};
  for (i32 s = 0; s < 2; ++s) {
    const Biquad& q = *stages[s];
    f64* z = a.z[c][s];
    f64 y = q.b0 * x + z[0];
    z[0] = q.b1 * x - q.a1 * y + z[1];
    z[1] = q.b2 * x - q.a2 * y;
    x = y;
  }
  return x;
}

f64 true_peak(f64 x, i32 c) {
  f64* d = a.delay[c];
  memmove(d + 1, d, 11 * sizeof(f64));
  d[0] = x;
  f64 best = 0;
  for (i32 p = 0; p < 4; ++p) {
    f64 y = 0;
    for (i32 k = 0; k < 12; ++k) y += a.fir[p][k] * d[k];
    y = std::fabs(y);
    if (y > best) best = y;
  }
  return best;
}

void postmix(void*, const Format* format, const f32* samples, i32 bytes) {
  if (!format || !samples || format->channels <= 0) return;
  i32 measured = format->channels < kMaxChannels ? format->channels : kMaxChannels;
  if (measured != a.channels || format->rate != a.rate) {
    configure(format->rate, format->channels);
    ring.format_changes.fetch_add(1, std::memory_order_relaxed);
  }
  i32 stride = format->channels;
  i32 frames = bytes / (stride * 4);
  for (i32 f = 0; f < frames; ++f, samples += stride) {
    for (i32 j = 0; j < a.channels; ++j) {
      f64 s = samples[j];
      f64 mag = std::fabs(s);
      if (mag > a.acc.sample_peak) a.acc.sample_peak = mag;
      f64 tp = true_peak(s, j);
      if (tp > a.acc.true_peak) a.acc.true_peak = tp;
      f64 k = k_weight(s, j);
      a.acc.sum[j] += k * k;
    }
    if (++a.acc.frames >= a.block_length) {
      push_block();
      clear_accumulator();
    }
  }
}

void start() {
  stop();
  build_true_peak_filter();
  configure(48000, 2);
  reset();
  mixer::Engine* e = engine();
  g_hooked = false;
  if (e && e->has_device()) {
    e->set_post_mix(hook, nullptr);
    g_hooked = true;
  } else {
    spdlog::info("vorn / audio / loudness / no audio device to hook\n");
  }
  m.result.hooked = g_hooked;
}

void stop() {
  if (g_hooked) {
    if (mixer::Engine* e = engine()) e->set_post_mix(nullptr, nullptr);
    g_hooked = false;
  }
  drain();
  m.result.hooked = false;
}

void reset() {
  m.loudness_index = m.loudness_count = 0;
  memset(m.integrated_bins, 0, sizeof(m.integrated_bins));
  memset(m.range_bins, 0, sizeof(m.range_bins));
  m.integrated_sum = 0;
  m.integrated_count = 0;
  m.range_sum = 0;
  m.range_count = 0;
  m.range_counter = 0;
  m.true_peak_max = 0;
  m.sample_peak_max = 0;
  memset(m.history, 0, sizeof(m.history));
  m.history_index = m.history_count = 0;
  drain();
  ring.dropped.store(0, std::memory_order_relaxed);
  ring.format_changes.store(0, std::memory_order_relaxed);
  bool hooked = m.result.hooked;
  m.result = LoudnessResult{kFloor, kFloor, kFloor, 0.0, kFloor, kFloor, kFloor, 0, 0, 0, 0, 0, hooked};
}

void tick() {
  profiler::push("vorn::audio::loudness::tick");
  u32 r = ring.read.load(std::memory_order_relaxed);
  u32 w = ring.write.load(std::memory_order_acquire);
  while (r != w) {
    process_block(ring.slots[r]);
    r = (r + 1) % kRingSlots;
    ring.read.store(r, std::memory_order_release);
  }
  m.result.dropped = ring.dropped.load(std::memory_order_relaxed);
  m.result.format_changes = ring.format_changes.load(std::memory_order_relaxed);
  profiler::pop();
}

const LoudnessResult& result() { return m.result; }
i32 history_count() { return m.history_count; }
f32 history(i32 i) {
  if (i < 0 || i >= m.history_count) return (f32)kFloor;
  return m.history[(m.history_index - m.history_count + i + kHistory) % kHistory];
}

}  // namespace vorn::audio::loudness
