// Cube-map filtering: the full radiance chain of a 512 face from a 2048 x 1024 lat-long
// picture on the task workers, split by face and band of rows (target under 10 s on 8
// cores), beside the same chain split by face alone (one item per face and level); the
// irradiance cube of face 64 from the same picture (target under 1 s), beside the plain
// conversion of that picture to a cube, which it includes; and the inner loop on one core.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/bench.tasks.h"
#include "core/runtime/assets/images/vorn.assets.cubecompile.h"
#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using vorn::assets::image::CubeResult;

// Processor seconds of every thread of the process so far: on a shared machine the wall
// time depends on the load, this (divided by the worker count) shows the time on idle cores.
double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
         1e-6 * (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A sky: a smooth gradient with a bright sun and a few bright windows.
const std::vector<float>& environment() {
  static std::vector<float> pixels = [] {
    const u32 w = 2048, h = 1024;
    std::vector<float> out(4ull * w * h);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        float* p = &out[4 * ((u64)y * w + x)];
        float v = (float)y / (float)h, u = (float)x / (float)w;
        p[0] = 0.2f + 0.6f * (1 - v) + 0.1f * std::sin(u * 40.0f);
        p[1] = 0.3f + 0.5f * (1 - v);
        p[2] = 0.8f * (1 - v) + 0.1f;
        p[3] = 1;
        float du = u - 0.3f, dv = v - 0.2f;
        if (du * du + dv * dv < 0.0004f) p[0] = p[1] = p[2] = 500.0f;
        if ((x / 64) % 5 == 0 && y > 700 && y < 760) p[0] = p[1] = p[2] = 20.0f;
      }
    return out;
  }();
  return pixels;
}

void BM_radiance_chain_512(benchmark::State& state) {
  bench::ensure_tasks();
  const std::vector<float>& pixels = environment();
  double before = process_seconds();
  for (auto _ : state) {
    CubeResult result;
    assets::RadianceSettings settings;
    settings.face_size = 512;
    bool ok = assets::compile_radiance_cube(pixels.data(), 2048, 1024, 0, settings, result, vn::default_allocator());
    if (!ok || result.level_count != 10) state.SkipWithError("radiance compile failed");
    assets::image::release(result);
  }
  state.counters["workers"] = tasks::thread_count();
  state.counters["cpu_s_all_threads"] = process_seconds() - before;
  state.SetItemsProcessed(state.iterations() * 6 * 10);
}
BENCHMARK(BM_radiance_chain_512)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same chain with one item per face and level, through the filter's own steps.
void BM_radiance_chain_512_by_face(benchmark::State& state) {
  bench::ensure_tasks();
  const std::vector<float>& pixels = environment();
  vn::Allocator* a = vn::default_allocator();
  double before = process_seconds();
  for (auto _ : state) {
    image::Image wrapped = assets::wrap_pixels(pixels.data(), 2048, 1024, 1), cube, out;
    image::cubemap_from_latlong(cube, wrapped, true, a);
    const u32 S = cube.width, D = 512, M = 10;
    image::create(out, D, D, 0, M, 6, image::TextureFormat::RGBA32F, a);
    u32 offsets[image::kMaxFaces][image::kMaxMips], faces[image::kMaxFaces];
    image::mip_offsets(offsets, out);
    image::face_offsets(faces, cube);
    image::TexelSample* table = image::build_texel_table(S, a);
    std::vector<image::RadianceTask> items;
    for (u32 m = 0; m < M; ++m) {
      u32 n = std::max(1u, D >> m);
      float a_min = std::atan2(1.0f, (float)n), k = 1.0f / (2.0f * (float)n * a_min);
      float p = image::apply_lighting_model(image::specular_power(m, M, 10, 1), 1);
      float angle = image::cosine_power_filter_angle(p);
      angle = angle > 1.5707964f ? 1.5707964f : std::max(a_min, angle);
      for (u32 f = 0; f < 6; ++f)
        items.push_back({(float*)(out.data + offsets[f][m]), n, 0, n, (u8)f, std::max(1.0f / (float)n, k * angle), p,
                         std::max(0.0f, std::cos(angle))});
    }
    float* planes = image::build_radiance_planes(table, cube.data, S, faces, a);
    image::RadianceContext context{items.data(), table, cube.data, S, {}, planes};
    std::copy(faces, faces + 6, context.face_offsets);
    tasks::run_wait(image::radiance_task_run, (u32)items.size(), &context);
    a->deallocate(planes);
    a->deallocate(table);
    image::unload(cube, a);
    image::unload(out, a);
  }
  state.counters["workers"] = tasks::thread_count();
  state.counters["cpu_s_all_threads"] = process_seconds() - before;
  state.SetItemsProcessed(state.iterations() * 6 * 10);
}
BENCHMARK(BM_radiance_chain_512_by_face)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_irradiance_64(benchmark::State& state) {
  bench::ensure_tasks();
  const std::vector<float>& pixels = environment();
  for (auto _ : state) {
    CubeResult result;
    bool ok = assets::compile_irradiance_cube(pixels.data(), 2048, 1024, 0, 64, result, vn::default_allocator());
    if (!ok) state.SkipWithError("irradiance compile failed");
    assets::image::release(result);
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_irradiance_64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cube_from_latlong_512(benchmark::State& state) {
  bench::ensure_tasks();
  const std::vector<float>& pixels = environment();
  for (auto _ : state) {
    CubeResult result;
    bool ok = assets::compile_cube(pixels.data(), 2048, 1024, 0, 0, result, vn::default_allocator());
    if (!ok) state.SkipWithError("cube compile failed");
    assets::image::release(result);
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_cube_from_latlong_512)->Unit(benchmark::kMillisecond)->UseRealTime();

// The inner loop on one core: eight rows of a level-0 face (lobe power 2049), counted in
// source texels visited (about 54 x 54 per destination texel).
void BM_radiance_rows_one_core(benchmark::State& state) {
  bench::ensure_tasks();
  vn::Allocator* a = vn::default_allocator();
  image::Image wrapped = assets::wrap_pixels(environment().data(), 2048, 1024, 1), cube, out;
  image::cubemap_from_latlong(cube, wrapped, true, a);
  image::create(out, 512, 512, 0, 1, 6, image::TextureFormat::RGBA32F, a);
  image::TexelSample* table = image::build_texel_table(512, a);
  u32 faces[6];
  image::face_offsets(faces, cube);
  float* planes = image::build_radiance_planes(table, cube.data, 512, faces, a);
  image::RadianceTask item{(float*)out.data, 512, 100, 108, 0, 0.053f, 2049.0f, 0.99437f};
  image::RadianceContext context{&item, table, cube.data, 512, {}, planes};
  std::copy(faces, faces + 6, context.face_offsets);
  for (auto _ : state) image::radiance_filter_face(item, context);
  state.counters["visits/s"] = benchmark::Counter(8.0 * 512 * 54 * 54, benchmark::Counter::kIsIterationInvariantRate);
  a->deallocate(planes);
  a->deallocate(table);
  image::unload(cube, a);
  image::unload(out, a);
  state.SetItemsProcessed(state.iterations() * (item.row_end - item.row_begin) * 512);
}
BENCHMARK(BM_radiance_rows_one_core)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
