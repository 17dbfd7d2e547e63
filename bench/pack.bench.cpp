// Packing: 1,000,000 32-byte block records into rgba32Float rows on the task workers beside the
// same call on one thread (the rows must come out byte-identical), and 1,000 random rectangles
// into a 2048 x 2048 bin with the rectangle packer's batch insert beside stb_rect_pack, each
// with the occupancy reached, and the rectangle list routine (sort included) over the same sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include "bench/bench.tasks.h"
#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/render/vorn.render.pack.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr i32 kRecords = 1000000;
constexpr i32 kColumns = 64;

// A block of a float4 and a color field (32-byte records) holding kRecords rows.
struct Records {
  blocks::BlockStruct block = 0;
  std::vector<u8> serial;  // the one-thread result
  Records() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    if (!blocks::initialized()) blocks::init();
    static const char kText[] =
        "block = { fields = [ { name = \"position\" type = \"float4\" } { name = \"tint\" type = \"color\" } ] }";
    ID32 type = strings::add("bench: pack_records.block");
    blocks::define(type, kText, sizeof(kText) - 1);
    block = blocks::create(type);
    blocks::reserve(block, kRecords);
    for (i32 i = 0; i < kRecords; ++i) {
      blocks::BlockInstance x = blocks::add(block);
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::float4;
      v.as.f32vec4 = glm::vec4((f32)i, 1, 2, 3);
      blocks::field_set_value(block, x, 0, 0, v);
      v.type = blocks::BlockFieldType::color;
      v.as.f32vec4 = glm::vec4(4, 5, 6, (f32)i);
      blocks::field_set_value(block, x, 1, 0, v);
    }
  }
  i32 bytes() const { return kRecords / kColumns * kColumns * 32 + (kRecords % kColumns ? kColumns * 32 : 0); }
};

Records& records() {
  static Records r;
  return r;
}

void BM_pack_block_bytes_one_thread(benchmark::State& state) {
  Records& r = records();
  bool had_tasks = tasks::initialized();
  if (had_tasks) tasks::shutdown();
  std::vector<u8> out((size_t)r.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(render::pack_block_bytes(r.block, out.data(), r.bytes(), kColumns));
  r.serial = out;
  if (had_tasks) tasks::init();
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_pack_block_bytes_one_thread)->Unit(benchmark::kMillisecond);

void BM_pack_block_bytes_task_workers(benchmark::State& state) {
  Records& r = records();
  bench::ensure_tasks();
  std::vector<u8> out((size_t)r.bytes());
  for (auto _ : state) benchmark::DoNotOptimize(render::pack_block_bytes(r.block, out.data(), r.bytes(), kColumns));
  if (!r.serial.empty() && r.serial != out) state.SkipWithError("the workers' rows differ from the one-thread rows");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_pack_block_bytes_task_workers)->Unit(benchmark::kMillisecond);

std::vector<RectPacker::Size> random_sizes() {
  std::mt19937 rng(42);
  std::uniform_int_distribution<i32> side(4, 96);
  std::vector<RectPacker::Size> sizes(1000);
  for (RectPacker::Size& s : sizes) s = RectPacker::Size{side(rng), side(rng)};
  return sizes;
}

void BM_rect_pack_insert_batch(benchmark::State& state) {
  const std::vector<RectPacker::Size> sizes = random_sizes();
  f32 occupancy = 0;
  for (auto _ : state) {
    RectPacker p(2048, 2048);
    vn::Array<RectPacker::Size> in(vn::default_allocator());
    for (const RectPacker::Size& s : sizes) vn::array::push(in, s);
    vn::Array<RectPacker::Rect> out(vn::default_allocator());
    p.insert_batch(in, out, false, RectPacker::best_short_side_fit);
    occupancy = p.occupancy();
  }
  state.counters["occupancy"] = occupancy;
  state.SetItemsProcessed(state.iterations() * (int64_t)sizes.size());
}
BENCHMARK(BM_rect_pack_insert_batch)->Unit(benchmark::kMillisecond);

void BM_rect_pack_reference_stb(benchmark::State& state) {
  const std::vector<RectPacker::Size> sizes = random_sizes();
  f64 occupancy = 0;
  for (auto _ : state) {
    std::vector<stbrp_node> nodes(2048);
    std::vector<stbrp_rect> rects(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      rects[i].id = (int)i;
      rects[i].w = sizes[i].width;
      rects[i].h = sizes[i].height;
    }
    stbrp_context context;
    stbrp_init_target(&context, 2048, 2048, nodes.data(), (int)nodes.size());
    stbrp_pack_rects(&context, rects.data(), (int)rects.size());
    i64 area = 0;
    for (const stbrp_rect& r : rects) area += r.was_packed ? (i64)r.w * r.h : 0;
    occupancy = (f64)area / (2048.0 * 2048.0);
  }
  state.counters["occupancy"] = occupancy;
  state.SetItemsProcessed(state.iterations() * (int64_t)sizes.size());
}
BENCHMARK(BM_rect_pack_reference_stb)->Unit(benchmark::kMillisecond);

// The rectangle list routine over the same sizes, sort included; argument 1 allows turning.
void BM_pack_rects(benchmark::State& state) {
  const std::vector<RectPacker::Size> sizes = random_sizes();
  const bool rotate = state.range(0) != 0;
  vn::Array<PackRect> items(vn::default_allocator());
  i32 placed = 0;
  for (auto _ : state) {
    vn::array::clear(items);
    for (const RectPacker::Size& s : sizes) {
      PackRect r;
      r.w = (f32)s.width, r.h = (f32)s.height;
      vn::array::push(items, r);
    }
    RectPacker::Size extent;
    placed = pack_rects(items, {2048, 2048}, 0, rotate, extent);
    benchmark::DoNotOptimize(extent);
  }
  state.counters["placed"] = placed;
  state.SetItemsProcessed(state.iterations() * (i64)sizes.size());
}
BENCHMARK(BM_pack_rects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
