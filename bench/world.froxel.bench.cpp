// Froxel binning: 1,000 volumes (boxes and cones) binned into 16 x 8 x 24 cells with slot
// ranges allocated (target: under 2 ms on 4 workers). Each volume's plane set, cell-space
// copy and screen bounds are made on the calling thread; four task jobs of six depth slices
// each test the cells within the bounds four columns at a time; the slots are allocated at
// the end. Beside it, a reference bins the same volumes on one thread with the scalar test.
// Below, froxelize_block's binning of 512 volumes on the workers and on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/world/vorn.camera.froxel.bind.h"
#include "core/runtime/world/vorn.world.froxel.h"

#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::world::froxel;

constexpr i32 kBinX = 16, kBinY = 8, kBinZ = 24, kBinCells = kBinX * kBinY * kBinZ;
constexpr f32 kBinNear = 20.0f, kBinFar = 1500.0f, kBinTanX = 0.7f, kBinTanY = 0.4f;
constexpr u32 kBinVolumes = 1000;
constexpr u32 kBinJobs = 4;

struct BinVolume {
  Planes clip;
  ScreenBounds bounds;
  bool visible;
  i32 channel;
};

struct BinInput {
  ID32 kind;
  glm::vec3 centre, axis0, axis1, axis2, apex, direction;
  f32 cos_half, range;
};

std::vector<BinInput> bin_inputs() {
  std::mt19937 rng(112);
  std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
  std::vector<BinInput> out;
  for (u32 i = 0; i < kBinVolumes; ++i) {
    f32 depth = 10.0f + 900.0f * unit(rng);
    glm::vec3 p((unit(rng) - 0.5f) * 1.4f * depth, (unit(rng) - 0.5f) * 0.8f * depth, depth);
    BinInput v{};
    if (i % 2) {
      f32 a = unit(rng) * 6.2831853f, s = 5.0f + 40.0f * unit(rng);
      v = {kBoxKind, p, glm::vec3(s * std::cos(a), 0, -s * std::sin(a)), glm::vec3(0, s * 0.5f, 0), glm::vec3(s * std::sin(a), 0, s * std::cos(a)),
           glm::vec3(0.0f), glm::vec3(0, 0, 1), 0.0f, 0.0f};
    } else {
      v = {core::id32("cone"), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), p,
           glm::vec3(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.2f), std::cos(0.2f + 0.6f * unit(rng)), 20.0f + 120.0f * unit(rng)};
    }
    out.push_back(v);
  }
  return out;
}

void bin_prepare(const std::vector<BinInput>& in, std::vector<BinVolume>& out) {
  const glm::vec3 slices((f32)kBinX, (f32)kBinY, (f32)kBinZ);
  for (u32 i = 0; i < in.size(); ++i) {
    const BinInput& v = in[i];
    BinVolume& b = out[i];
    if (v.kind == kBoxKind)
      obb_planes(v.centre, v.axis0, v.axis1, v.axis2, b.clip);
    else
      cone_planes(v.apex, v.direction, v.cos_half, v.range, b.clip);
    planes_to_cell_space(b.clip, kBinTanX, kBinTanY);
    glm::vec3 corners[8];
    i32 n = volume_corners(v.kind, v.centre, v.axis0, v.axis1, v.axis2, v.apex, v.direction, v.cos_half, v.range, corners);
    b.visible = screen_bounds(corners, n, slices, 2 * kBinTanX / kBinX, 2 * kBinTanY / kBinY, kBinNear, kBinFar, b.bounds);
    b.channel = (i32)(i % 3);
  }
}

struct BinJob {
  const std::vector<BinVolume>* volumes;
  CellCounts* cells;
  bool four_wide;
};

// Bins every volume into the cells of slices [z0, z1).
void bin_slices(const BinJob& job, i32 z0, i32 z1) {
  for (const BinVolume& v : *job.volumes) {
    if (!v.visible) continue;
    const ScreenBounds& b = v.bounds;
    for (i32 z = std::max(z0, b.min_z); z < std::min(z1, b.max_z + 1); ++z) {
      f32 cw, ew;
      slice_span(z, kBinZ, kBinNear, kBinFar, 0.5f, cw, ew);
      for (i32 y = b.min_y; y <= b.max_y; ++y) {
        f32 v0 = cell_ndc(y, kBinY), v1 = cell_ndc(y + 1, kBinY);
        f32 cv = (v0 + v1) * 0.5f, ev = (v1 - v0) * 0.5f, eu = 1.0f / kBinX;
        for (i32 x = b.min_x & ~3; x <= b.max_x; x += 4) {
          glm::vec4 cu;
          for (i32 k = 0; k < 4; ++k) cu[k] = cell_ndc(x + k, kBinX) + eu;
          i32 mask = job.four_wide ? aabb4_in_planes(v.clip, cu, eu, cv, ev, cw, ew)
                                   : aabb4_in_planes_scalar(v.clip, cu, eu, cv, ev, cw, ew);
          for (i32 k = 0; k < 4; ++k)
            if ((mask >> k) & 1 && x + k >= b.min_x && x + k <= b.max_x)
              job.cells[(z * kBinY + y) * kBinX + x + k].counts[v.channel] += 1;
        }
      }
    }
  }
}

void bin_job_range(u32 start, u32 end, u32, void* user) {
  const BinJob& job = *(const BinJob*)user;
  for (u32 j = start; j < end; ++j) bin_slices(job, (i32)j * kBinZ / (i32)kBinJobs, (i32)(j + 1) * kBinZ / (i32)kBinJobs);
}

void BM_FroxelBin1000(benchmark::State& state) {
  bench::ensure_tasks();
  std::vector<BinInput> inputs = bin_inputs();
  std::vector<BinVolume> volumes(inputs.size());
  std::vector<CellCounts> cells(kBinCells);
  std::vector<i32> offsets(kBinCells);
  SlotAllocation stats{};
  for (auto _ : state) {
    memset(cells.data(), 0, cells.size() * sizeof(CellCounts));
    bin_prepare(inputs, volumes);
    BinJob job{&volumes, cells.data(), true};
    tasks::run_wait(bin_job_range, kBinJobs, &job);
    allocate_slots(stats, cells.data(), kBinCells, 1 << 20, offsets.data());
    benchmark::DoNotOptimize(stats.used);
  }
  state.counters["slots"] = (double)stats.used;
  state.counters["jobs"] = (double)kBinJobs;
  state.SetItemsProcessed(state.iterations() * (int64_t)inputs.size());
}
BENCHMARK(BM_FroxelBin1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReferenceFroxelBinScalar1000(benchmark::State& state) {
  std::vector<BinInput> inputs = bin_inputs();
  std::vector<BinVolume> volumes(inputs.size());
  std::vector<CellCounts> cells(kBinCells);
  std::vector<i32> offsets(kBinCells);
  SlotAllocation stats{};
  for (auto _ : state) {
    memset(cells.data(), 0, cells.size() * sizeof(CellCounts));
    bin_prepare(inputs, volumes);
    BinJob job{&volumes, cells.data(), false};
    bin_slices(job, 0, kBinZ);
    allocate_slots(stats, cells.data(), kBinCells, 1 << 20, offsets.data());
    benchmark::DoNotOptimize(stats.used);
  }
  state.counters["slots"] = (double)stats.used;
  state.SetItemsProcessed(state.iterations() * (int64_t)inputs.size());
}
BENCHMARK(BM_ReferenceFroxelBinScalar1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}}  // namespace VORN_UNIT

// The binning behind Camera.froxelize_block: 512 volumes in 16 x 9 x 24 cells, 8 per channel per
// cell, one task job per depth slice on the workers beside the same binning on the calling
// thread; each run zeroes the lists and allocates the slots. The volumes' plane sets and bounds
// are made once, outside the timing (the block reads and writes are not measured here).

namespace { namespace VORN_UNIT {

constexpr i32 kBlockX = 16, kBlockY = 9, kBlockZ = 24, kBlockCells = kBlockX * kBlockY * kBlockZ, kBlockCapacity = 8;
constexpr u32 kBlockItems = 512;

std::vector<world::camera_bind::FroxelItem> block_items() {
  std::vector<BinInput> inputs = bin_inputs();
  inputs.resize(kBlockItems);
  std::vector<world::camera_bind::FroxelItem> out(inputs.size());
  const glm::vec3 slices((f32)kBlockX, (f32)kBlockY, (f32)kBlockZ);
  for (u32 i = 0; i < inputs.size(); ++i) {
    const BinInput& v = inputs[i];
    world::camera_bind::FroxelItem& it = out[i];
    if (v.kind == kBoxKind)
      obb_planes(v.centre, v.axis0, v.axis1, v.axis2, it.planes);
    else
      cone_planes(v.apex, v.direction, v.cos_half, v.range, it.planes);
    planes_to_cell_space(it.planes, kBinTanX, kBinTanY);
    glm::vec3 corners[8];
    i32 n = volume_corners(v.kind, v.centre, v.axis0, v.axis1, v.axis2, v.apex, v.direction, v.cos_half, v.range, corners);
    ScreenBounds b{};
    it.bin = screen_bounds(corners, n, slices, 2 * kBinTanX / kBlockX, 2 * kBinTanY / kBlockY, kBinNear, kBinFar, b);
    it.x0 = b.min_x, it.x1 = b.max_x, it.y0 = b.min_y, it.y1 = b.max_y, it.z0 = b.min_z, it.z1 = b.max_z;
    it.channel = 1 + (i32)(i % 3);
    it.id = (i32)i;
  }
  return out;
}

// The binning context of the block grid over the given buffers.
world::camera_bind::FroxelBinning block_binning(std::vector<world::camera_bind::FroxelItem>& items, std::vector<i32>& counts,
                                                std::vector<i32>& lists, std::vector<i32>& stats) {
  world::camera_bind::FroxelBinning ctx;
  ctx.lists = lists.data();
  ctx.counts = counts.data();
  ctx.capacity = kBlockCapacity;
  ctx.items = items.data();
  ctx.item_count = (i32)items.size();
  ctx.slice_stats = stats.data();
  ctx.x = kBlockX, ctx.y = kBlockY, ctx.z = kBlockZ;
  ctx.split = kBinNear;
  ctx.far = kBinFar;
  ctx.near = 0.5f;
  return ctx;
}

void block_bin_job(u32 start, u32 end, u32, void* user) {
  world::camera_bind::froxel_bin((i32)start, (i32)end, *(world::camera_bind::FroxelBinning*)user);
}

void froxelize_block_bin(benchmark::State& state, bool workers) {
  bench::ensure_tasks();
  std::vector<world::camera_bind::FroxelItem> items = block_items();
  std::vector<i32> counts(kBlockCells * 3), lists((size_t)kBlockCells * 3 * kBlockCapacity), offsets(kBlockCells),
      stats(kBlockZ * world::camera_bind::kStatCount);
  world::camera_bind::FroxelBinning ctx = block_binning(items, counts, lists, stats);
  SlotAllocation alloc{};
  for (auto _ : state) {
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(stats.begin(), stats.end(), 0);
    if (workers)
      tasks::run_wait(block_bin_job, kBlockZ, &ctx);
    else
      world::camera_bind::froxel_bin(0, kBlockZ, ctx);
    allocate_slots(alloc, (CellCounts*)counts.data(), kBlockCells, kBlockCells * kBlockCapacity, offsets.data());
    benchmark::DoNotOptimize(alloc.used);
  }
  state.counters["slots"] = (double)alloc.used;
  state.counters["workers"] = workers ? (double)tasks::thread_count() : 0.0;
  state.SetItemsProcessed(state.iterations() * (int64_t)items.size());
}

void BM_FroxelizeBlockBin512(benchmark::State& state) { froxelize_block_bin(state, true); }
void BM_FroxelizeBlockBin512Serial(benchmark::State& state) { froxelize_block_bin(state, false); }
BENCHMARK(BM_FroxelizeBlockBin512)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FroxelizeBlockBin512Serial)->Unit(benchmark::kMicrosecond)->UseRealTime();

}}  // namespace VORN_UNIT

// The writers behind Camera.froxelize_block: the cells and slots rows of the binning above
// written into the engine's cells and slots blocks (16 x 9 x 24 cells, 3,456 x 4 slot rows)
// through their float32 columns, as froxelize_block writes them after the binning.
namespace { namespace VORN_UNIT {

void BM_FroxelizeBlockWrite512(benchmark::State& state) {
  bench::ensure_tasks();
  if (!strings::initialized()) strings::init();
  if (!blocks::initialized()) blocks::init();
  blocks::BlockStruct made[2] = {0, 0};
  const char* names[2] = {"cells", "slots"};
  for (int k = 0; k < 2; ++k) {
    const std::string id = std::string("vorn: system/camera/froxels/") + names[k] + ".block";
    const std::string text = test::blocks_fixture::read_source((std::string("modules/vorn/assets/system/camera/froxels/") + names[k] + ".block.vn").c_str());
    const ID32 type = strings::add(id.c_str());
    if (!blocks::has_block(type) && (text.empty() || !blocks::define(type, text.c_str(), text.size())))
      return state.SkipWithError("the froxel block files did not define");
    made[k] = blocks::create(type);
  }
  world::camera_bind::FroxelTargets t;
  t.cells = made[0], t.slots = made[1];
  for (int k = 0; k < 4; ++k) t.cell_fields[k] = t.slot_fields[k] = k;
  for (i32 i = 0; i < kBlockCells; ++i) blocks::add(t.cells);
  for (i32 i = 0; i < kBlockCells * kBlockCapacity / 2; ++i) blocks::add(t.slots);
  if (!world::camera_bind::froxel_columns(t.cells, t.cell_fields).usable || !world::camera_bind::froxel_columns(t.slots, t.slot_fields).usable)
    return state.SkipWithError("the froxel blocks take no bulk writes");

  std::vector<world::camera_bind::FroxelItem> items = block_items();
  std::vector<i32> counts(kBlockCells * 3), lists((size_t)kBlockCells * 3 * kBlockCapacity), offsets(kBlockCells),
      stats(kBlockZ * world::camera_bind::kStatCount);
  world::camera_bind::FroxelBinning ctx = block_binning(items, counts, lists, stats);
  world::camera_bind::froxel_bin(0, kBlockZ, ctx);
  SlotAllocation alloc{};
  allocate_slots(alloc, (CellCounts*)counts.data(), kBlockCells, kBlockCells * kBlockCapacity, offsets.data());
  for (auto _ : state) {
    world::camera_bind::froxel_write_cells(t, kBlockCells, counts.data(), offsets.data());
    world::camera_bind::froxel_scatter(t, lists.data(), kBlockCapacity, kBlockCells, counts.data(), offsets.data());
  }
  state.counters["slots"] = (double)alloc.used;
  state.SetItemsProcessed(state.iterations() * (int64_t)alloc.used);
  blocks::destroy(t.cells);
  blocks::destroy(t.slots);
}
BENCHMARK(BM_FroxelizeBlockWrite512)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
