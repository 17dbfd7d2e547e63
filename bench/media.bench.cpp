// Noise and video: a 512 x 512 three-octave fractal fill on the task workers beside the same
// samples taken on one thread, and 640 x 360 MPEG-1 decoding with the RGBA conversion beside
// decoding alone and the conversion alone. The clip is made with the ffmpeg command.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.mpeg.h"
#include "core/runtime/io/vorn.noise.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}
namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

void run_now(tasks::TickCallback&& callback) { callback(); }
void run_now_section(ID32, u32, tasks::TickCallback&& callback) { callback(); }
const tasks::FrameHooks kRunNow = {run_now, run_now_section};

void ensure_setup() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!vorn::io::alloc()) vorn::io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
  if (!tasks::initialized()) {
    tasks::init();
    tasks::set_frame_hooks(&kRunNow);
    atexit(tasks::shutdown);
  }
}

noise::Settings fractal_settings() {
  noise::Settings s;
  s.fractal_type = (u8)noise::FractalType::FBm;
  s.fractal_octaves = 3;
  s.frequency = 0.02f;
  return s;
}

void BM_noise_fill_512_fbm3_workers(benchmark::State& state) {
  ensure_setup();
  noise::Settings s = fractal_settings();
  noise::ImageOptions o;
  o.width = o.height = 512;
  vn::Array<f32> values(io::alloc());
  f32 lo, hi;
  for (auto _ : state) {
    noise::fill(s, o, values, lo, hi);
    benchmark::DoNotOptimize(values.items);
  }
  state.counters["threads"] = tasks::thread_count();
  state.counters["samples"] = (double)values.count;
  state.SetItemsProcessed(state.iterations() * (int64_t)values.count);
}
BENCHMARK(BM_noise_fill_512_fbm3_workers)->Unit(benchmark::kMillisecond);

// Reference: the same samples on this thread, without the remap.
void BM_noise_samples_512_fbm3_one_thread(benchmark::State& state) {
  ensure_setup();
  noise::Generator g = noise::generator_from(fractal_settings());
  std::vector<f32> values(512 * 512);
  for (auto _ : state) {
    for (i32 y = 0; y < 512; ++y)
      for (i32 x = 0; x < 512; ++x) values[(u64)y * 512 + x] = g.noise((f32)x, (f32)y);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)values.size());
}
BENCHMARK(BM_noise_samples_512_fbm3_one_thread)->Unit(benchmark::kMillisecond);

const std::vector<u8>& clip_640x360() {
  static std::vector<u8> bytes = [] {
    std::vector<u8> out;
    char dir[] = "/tmp/vorn_bench_video_XXXXXX";
    if (!mkdtemp(dir)) return out;
    std::string path = std::string(dir) + "/clip.mpg";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=4 "
                      "-c:v mpeg1video -b:v 2M -f mpeg " + path + " > /dev/null 2>&1";
    if (system(cmd.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), {});
    }
    unlink(path.c_str());
    rmdir(dir);
    return out;
  }();
  return bytes;
}

mpeg::Decoder* open_clip(benchmark::State& state) {
  ensure_setup();
  const std::vector<u8>& clip = clip_640x360();
  mpeg::Decoder* d = clip.empty() ? nullptr : mpeg::create_with_memory(clip.data(), clip.size());
  if (!d) {
    state.SkipWithError("no 640x360 clip (the ffmpeg command is missing or failed)");
    return nullptr;
  }
  mpeg::set_loop(d, true);
  mpeg::set_audio_enabled(d, false);
  return d;
}

// One frame interval per iteration: decode and convert to RGBA.
void BM_video_640x360_decode_convert(benchmark::State& state) {
  mpeg::Decoder* d = open_clip(state);
  if (!d) return;
  std::vector<u8> rgba(640 * 360 * 4, 255);
  f64 step = 1.0 / mpeg::framerate(d);
  for (auto _ : state) {
    mpeg::decode(d, step);
    mpeg::frame_to_rgba(mpeg::current_frame(d), rgba.data(), 640 * 4);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetItemsProcessed(state.iterations());
  mpeg::destroy(d);
}
BENCHMARK(BM_video_640x360_decode_convert)->Unit(benchmark::kMillisecond);

// Reference: decoding alone.
void BM_video_640x360_decode_only(benchmark::State& state) {
  mpeg::Decoder* d = open_clip(state);
  if (!d) return;
  f64 step = 1.0 / mpeg::framerate(d);
  for (auto _ : state) benchmark::DoNotOptimize(mpeg::decode(d, step));
  state.SetItemsProcessed(state.iterations());
  mpeg::destroy(d);
}
BENCHMARK(BM_video_640x360_decode_only)->Unit(benchmark::kMillisecond);

// Reference: the conversion alone, of one decoded frame.
void BM_video_640x360_convert_only(benchmark::State& state) {
  mpeg::Decoder* d = open_clip(state);
  if (!d) return;
  mpeg::decode(d, 0.001);
  std::vector<u8> rgba(640 * 360 * 4, 255);
  for (auto _ : state) {
    mpeg::frame_to_rgba(mpeg::current_frame(d), rgba.data(), 640 * 4);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)rgba.size());
  mpeg::destroy(d);
}
BENCHMARK(BM_video_640x360_convert_only)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
