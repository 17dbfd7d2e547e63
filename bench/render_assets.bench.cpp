// Reading the render core's asset files: an atlas file of 20,000 rects beside copying its bytes,
// and an engine image file of 2048x2048 rgba8 (one zstd frame, as the image compiler writes
// it) beside decompressing the same frame alone, which is the floor of any image load.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

void assets_bench_start() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
}

std::vector<u8> assets_bench_atlas(int rects) {
  std::vector<u8> b = {'V', 'O', 'R', 'N', 'A', 'T', 'L', 'S'};
  auto w = [&](u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
  };
  auto f = [&](f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    w(u);
  };
  auto text = [&](const std::string& s) {
    w((u32)s.size());
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), (4 - s.size() % 4) % 4, 0);
  };
  text("bench: image/sheet");
  f(4096);
  f(4096);
  w((u32)rects);
  for (int i = 0; i < rects; ++i) {
    text("bench: sprite/frame_" + std::to_string(i));
    for (int k = 0; k < 8; ++k) f((f32)(i + k));
    w(i & 1);
    w(1);
    f(0.5f);
    f(0.25f);
  }
  return b;
}

// Photo-like texels: smooth gradients with noise in the low bits, so zstd has real work.
std::vector<u8> assets_bench_image(u32 edge) {
  std::vector<u8> px((size_t)edge * edge * 4);
  u32 seed = 0x9e3779b9u;
  for (u32 y = 0; y < edge; ++y)
    for (u32 x = 0; x < edge; ++x) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      u8* p = &px[((size_t)y * edge + x) * 4];
      p[0] = (u8)((x >> 3) + (seed & 7)), p[1] = (u8)((y >> 3) + ((seed >> 3) & 7));
      p[2] = (u8)(((x + y) >> 4) + ((seed >> 6) & 3)), p[3] = 255;
    }
  assets::image::ImageLevel level;
  level.bytes = (u32)px.size();
  level.width = level.height = edge;
  level.depth = 1;
  level.slice_count = 1;
  level.slices[0] = {px.data(), (u32)px.size()};
  vn::Array<u8> out(vn::default_allocator());
  assets::image::write_image(out, (u32)ImageType::image2D, (u32)PixelFormat::rgba8Unorm, 0, 0, 1, &level, 1);
  return std::vector<u8>(out.items, out.items + out.count);
}

void BM_atlas_parse_20000_rects(benchmark::State& state) {
  assets_bench_start();
  std::vector<u8> file = assets_bench_atlas(20000);
  AtlasFile out;
  out.rects = vn::Array<AtlasRect>(vn::default_allocator());
  std::string why;
  for (auto _ : state) {
    bool ok = read_atlas_file(file.data(), file.size(), out, &why);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError(why.c_str());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)file.size());
}
BENCHMARK(BM_atlas_parse_20000_rects)->Unit(benchmark::kMillisecond);

void BM_atlas_reference_copy_bytes(benchmark::State& state) {
  std::vector<u8> file = assets_bench_atlas(20000);
  std::vector<u8> copy(file.size());
  for (auto _ : state) {
    memcpy(copy.data(), file.data(), file.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)file.size());
}
BENCHMARK(BM_atlas_reference_copy_bytes)->Unit(benchmark::kMillisecond);

// Bytes processed are the decompressed payload's, in both.
void BM_image_file_parse_2048_rgba8(benchmark::State& state) {
  assets_bench_start();
  std::vector<u8> file = assets_bench_image(2048);
  vn::Array<u8> buffer(vn::default_allocator());
  ImageFileLevel levels[kImageFileLevels];
  for (auto _ : state) {
    ImageDesc desc;
    bool mips = false;
    bool ok = render::image::parse_file(file.data(), (i32)file.size(), 0, desc, levels, &mips, buffer);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("refused");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buffer.count);
}
BENCHMARK(BM_image_file_parse_2048_rgba8)->Unit(benchmark::kMillisecond);

void BM_image_reference_zstd_only(benchmark::State& state) {
  assets_bench_start();
  std::vector<u8> file = assets_bench_image(2048);
  vn::Array<u8> buffer(vn::default_allocator());
  for (auto _ : state) {
    vn::array::clear(buffer);
    int rc = io::zstd_decompress(file.data() + kImageFileHeader, file.size() - kImageFileHeader, buffer);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buffer.count);
}
BENCHMARK(BM_image_reference_zstd_only)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
