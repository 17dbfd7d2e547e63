// Font compiler: the 95 printable ASCII glyphs of DejaVuSans at 64 px cells, radius 8, on
// 512 × 512 pages, written to a file (target: under 2 s on 8 cores, the whole compile on the
// task workers), beside the same glyphs rendered one after the other on the calling thread;
// and the three fonts every project start compiles (Lato and the icon font twice, the
// default settings and code-point ranges of the "*.ttf" compiler) on the task workers, with
// the CPU time of all threads.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench.tasks.h"
#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/core/vn/memory.h"

namespace { namespace VORN_UNIT {
using namespace vorn::assets::fontcompiler;

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr GlyphRange kAscii[] = {{32, 126}};

std::string bench_output() {
  return (std::filesystem::temp_directory_path() / ("vorn-fontcompiler-bench-" + std::to_string(getpid()) + ".font"))
      .string();
}

void BM_FontCompileAscii64(benchmark::State& state) {
  vorn::bench::ensure_tasks();
  if (!std::filesystem::exists(kFace)) return state.SkipWithError("fonts-dejavu-core is not installed");
  auto level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  std::string out = bench_output();
  FontSettings settings;
  settings.page_size = 512;
  settings.glyph_size = 64;
  settings.sdf_radius = 8;
  for (auto _ : state)
    if (!compile(kFace, out.c_str(), settings, kAscii, 1, nullptr, 0)) state.SkipWithError("compile failed");
  std::remove(out.c_str());
  spdlog::set_level(level);
  state.counters["workers"] = vorn::tasks::thread_count();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FontCompileAscii64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reference: the same gathering and pages, the glyphs rendered in turn on this thread.
void BM_FontRenderAscii64OneThread(benchmark::State& state) {
  vorn::bench::ensure_tasks();
  if (!std::filesystem::exists(kFace)) return state.SkipWithError("fonts-dejavu-core is not installed");
  auto level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    FontCompile fc;
    fc.source = kFace;
    fc.output = "unused";
    if (!open_font(fc)) return state.SkipWithError("face did not open");
    fc.sdf_radius = 8;
    fc.glyph_width = fc.glyph_height = 64;
    fc.page_width = fc.page_height = 512;
    add_glyphs_by_codepoint(fc, kAscii, 1);
    dedupe_glyphs(fc);
    make_pages(fc);
    double scale = common_scale(fc);
    for (u64 i = 0; i < fc.glyphs.count; ++i) {
      FontGlyph& g = fc.glyphs[i];
      u64 local = i % 64;
      g.page = (i32)(i / 64);
      g.x = (i32)(local % 8) * 64;
      g.y = (i32)(local / 8) * 64;
      render_glyph(fc.outlines[i], fc.pages[(u64)g.page].pixels, 512, g, 64, 64, false, 8.0, scale);
    }
    benchmark::DoNotOptimize(fc.pages[0].pixels[0]);
  }
  spdlog::set_level(level);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FontRenderAscii64OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The engine's fonts as a project start compiles them: the font compiler's defaults over the
// ranges of the development build's "*.ttf" compiler, one face after the other.
constexpr const char* kEngineFaces[] = {"/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
                                        "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf",
                                        "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf"};
constexpr GlyphRange kEngineRanges[] = {{0x20, 0x7e}, {0xa0, 0xff}, {0x2010, 0x2027}, {0x20ac, 0x20ac}, {0xf000, 0xf3ff}};

// CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// Wall time on the task workers; the counter cpu_s is the CPU time of all threads per compile
// of the three.
void BM_EngineFontsCompile(benchmark::State& state) {
  vorn::bench::ensure_tasks();
  for (const char* face : kEngineFaces)
    if (!std::filesystem::exists(face)) return state.SkipWithError("fonts-lato or fonts-fork-awesome is not installed");
  auto level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  u64 bytes = 0;
  double cpu = 0;
  for (auto _ : state) {
    double cpu_start = process_cpu_seconds();
    for (const char* face : kEngineFaces) {
      vn::Array<u8> out(vn::default_allocator());
      if (!compile_bytes(face, FontSettings{}, kEngineRanges, (u32)(sizeof kEngineRanges / sizeof kEngineRanges[0]), out))
        return state.SkipWithError("compile failed");
      bytes += out.count;
    }
    cpu += process_cpu_seconds() - cpu_start;
  }
  benchmark::DoNotOptimize(bytes);
  spdlog::set_level(level);
  state.counters["workers"] = vorn::tasks::thread_count();
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_EngineFontsCompile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}}  // namespace VORN_UNIT
