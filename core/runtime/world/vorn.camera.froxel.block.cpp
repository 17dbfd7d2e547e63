// Camera.froxelize_block(_,_,_): boxes and cones from item blocks binned into the froxels of a
// camera, the depth slices on task workers (or the calling thread with the serial setting), the
// cells' item ranges packed into the slot budget and written into the cells and slots blocks of
// a "vorn: system/camera/froxels/froxelize.block" instance, with statistics. The block files are
// modules/vorn/assets/system/camera/froxels/{froxelize,item,cells,slots}.block.vn.

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.camera.froxel.bind.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"

namespace vorn::world::camera_bind {

void froxel_bin(i32 first, i32 end, FroxelBinning& ctx) {
  const i32 X = ctx.x, Y = ctx.y, Z = ctx.z, C = ctx.capacity;
  const f32 ex = 1.0f / (f32)X;
  for (i32 z = std::max(first, 0); z < end && z < Z; ++z) {
    f32 zc = 0.0f, zh = 0.0f;
    froxel::slice_span(z, Z, ctx.split, ctx.far, ctx.near, zc, zh);
    i32* stats = ctx.slice_stats + z * kStatCount;
    for (i32 i = 0; i < ctx.item_count; ++i) {
      const FroxelItem& it = ctx.items[i];
      if (!it.bin || z < it.z0 || z > it.z1 || it.y0 > it.y1) continue;
      for (i32 y = it.y0; y <= it.y1; ++y) {
        const f32 yc = 0.5f * (froxel::cell_ndc(y, Y) + froxel::cell_ndc(y + 1, Y));
        const f32 yh = 0.5f * (froxel::cell_ndc(y + 1, Y) - froxel::cell_ndc(y, Y));
        for (i32 x0 = it.x0; x0 <= it.x1; x0 += 4) {
          const i32 r = it.x1 - x0;
          glm::vec4 u;
          for (int k = 0; k < 4; ++k) u[k] = froxel::cell_ndc(x0 + std::min(k, r), X) + ex;
          const i32 mask = froxel::aabb4_in_planes(it.planes, u, ex, yc, yh, zc, zh);
          for (i32 k = 0; k <= std::min(3, r); ++k) {
            const i32 c = (x0 + k) + X * (y + Y * z);
            if (!(mask & (1 << k))) {
              ++stats[kStatMisses];
              continue;
            }
            ++stats[kStatHits];
            i32& n = ctx.counts[c * 3 + it.channel - 1];
            if (n >= C) {
              ++stats[kStatDropped];
              continue;
            }
            i32* list = ctx.lists + ((i64)c * 3 + it.channel - 1) * C;
            if (std::find(list, list + n, it.id) != list + n) ++stats[kStatDuplicates];
            list[n++] = it.id;
          }
        }
      }
    }
  }
}

namespace {

void set_f32(blocks::BlockStruct b, blocks::BlockInstance inst, i32 f, f32 v) { blocks::field_set<f32>(b, inst, f, -1, v); }

// Zeroes and marks every instance row of the view's four columns.
void zero_columns(const FroxelColumns& v) {
  const u8 kind = (u8)blocks::current_write_kind();
  for (int k = 0; k < 4; ++k) {
    std::fill(v.values[k] + 1, v.values[k] + v.rows, 0.0f);
    std::fill(v.set[k] + 1, v.set[k] + v.rows, kind);
  }
}

// Storage row of instance number `index`, or 0 when there is none.
i32 row_at(blocks::BlockStruct b, i32 index) { return blocks::instance_row(b, blocks::get_instance_at(b, index)); }

}  // namespace

FroxelColumns froxel_columns(blocks::BlockStruct block, const i32 fields[4]) {
  FroxelColumns v;
  blocks::BlockStructData* d = blocks::get_internal_data(block);
  if (!d || !blocks::bulk_writable(block)) return v;
  v.data = d;
  v.rows = d->count + 1;
  for (int k = 0; k < 4; ++k) {
    const i32 f = fields[k];
    if (f < 0 || (u64)f >= d->field_instances.count || d->field_type.items[f] != blocks::BlockFieldType::float32) return v;
    const blocks::BlockField& bf = d->field_instances.items[f];
    if (bf.is_array || !bf.field || !bf.modified || bf.field->element_size != sizeof(f32) || bf.field->count < v.rows ||
        bf.modified->count < (u64)v.rows)
      return v;
    v.values[k] = (f32*)bf.field->items;
    v.set[k] = bf.modified->items;
  }
  v.usable = true;
  return v;
}

void froxel_write_cells(const FroxelTargets& t, i32 cell_count, const i32* counts, const i32* offsets) {
  const FroxelColumns v = froxel_columns(t.cells, t.cell_fields);
  if (v.usable) {
    zero_columns(v);
    if (!counts) return;
    const u8 kind = (u8)blocks::current_write_kind();
    for (i32 c = 0; c < cell_count; ++c) {
      const i32* k = counts + c * 3;
      if (k[0] == 0 && k[1] == 0 && k[2] == 0) continue;
      const i32 row = row_at(t.cells, c);
      if (row < 1 || row >= v.rows) continue;
      const f32 values[4] = {(f32)offsets[c], (f32)k[0], (f32)k[1], (f32)k[2]};
      for (int f = 0; f < 4; ++f) v.values[f][row] = values[f], v.set[f][row] = kind;
    }
    return;
  }
  // An empty cell keeps offset 0 on this path too, so both paths write the same rows.
  for (i32 c = 0; c < cell_count; ++c) {
    blocks::BlockInstance inst = blocks::get_instance_at(t.cells, c);
    const bool empty = !counts || (counts[c * 3] == 0 && counts[c * 3 + 1] == 0 && counts[c * 3 + 2] == 0);
    set_f32(t.cells, inst, t.cell_fields[0], empty ? 0.0f : (f32)offsets[c]);
    for (int k = 0; k < 3; ++k) set_f32(t.cells, inst, t.cell_fields[1 + k], counts ? (f32)counts[c * 3 + k] : 0.0f);
  }
}

void froxel_clear_cells(const FroxelTargets& t, i32 cell_count) { froxel_write_cells(t, cell_count, nullptr, nullptr); }

void froxel_scatter(const FroxelTargets& t, const i32* lists, i32 capacity, i32 cell_count, const i32* counts, const i32* offsets) {
  const i32 rows = blocks::instance_count(t.slots);
  const FroxelColumns v = froxel_columns(t.slots, t.slot_fields);
  const u8 kind = (u8)blocks::current_write_kind();
  for (i32 c = 0; c < cell_count; ++c) {
    const i32* k = counts + c * 3;
    const i32 m = std::max(k[0], std::max(k[1], k[2]));
    const i32* ids = lists + (i64)c * 3 * capacity;
    i32 last_index = -1, row = 0;
    for (i32 j = 0; j < m; ++j) {
      const i32 e = offsets[c] + j;
      if ((e >> 1) >= rows) break;
      const u32 packed = (j < k[1] ? (u32)ids[capacity + j] & 0xfffu : 0u) | (j < k[2] ? ((u32)ids[2 * capacity + j] & 0xfffu) << 12 : 0u);
      const f32 id = j < k[0] ? (f32)ids[j] : 0.0f;
      const i32 half = (e & 1) * 2;
      if (v.usable) {
        if ((e >> 1) != last_index) last_index = e >> 1, row = row_at(t.slots, last_index);
        if (row < 1 || row >= v.rows) continue;
        v.values[half][row] = id, v.set[half][row] = kind;
        v.values[half + 1][row] = (f32)packed, v.set[half + 1][row] = kind;
        continue;
      }
      blocks::BlockInstance inst = blocks::get_instance_at(t.slots, e >> 1);
      set_f32(t.slots, inst, t.slot_fields[half], id);
      set_f32(t.slots, inst, t.slot_fields[half + 1], (f32)packed);
    }
  }
}

namespace {

using blocks::BlockInstance;
using blocks::BlockStruct;

i32 field(BlockStruct b, const char* name) { return blocks::get_field_index(b, core::id32(name)); }

template <typename T>
T read(BlockStruct b, BlockInstance inst, const char* name, T fallback) {
  i32 f = field(b, name);
  if (f < 0) return fallback;
  blocks::BlockFieldValue v = blocks::field_value(b, inst, f);
  if constexpr (std::is_same_v<T, glm::vec3>) {
    return v.type == blocks::BlockFieldType::float3 || v.type == blocks::BlockFieldType::f32vec3 ? v.as.f32vec3 : fallback;
  } else if constexpr (std::is_same_v<T, glm::vec4>) {
    return v.type == blocks::BlockFieldType::float4 || v.type == blocks::BlockFieldType::f32vec4 ? v.as.f32vec4 : fallback;
  } else if constexpr (std::is_same_v<T, ID32>) {
    return v.type == blocks::BlockFieldType::id32 ? v.as.id_32 : fallback;
  } else {
    f64 n = 0.0;
    return blocks::scalar_number(v, &n) && std::isfinite(n) ? (T)std::clamp(n, -2147483648.0, 2147483647.0) : fallback;
  }
}

// Resizes a block to exactly `rows` rows.
void resize_rows(BlockStruct b, i32 rows) {
  if (const i32 n = blocks::instance_count(b); n < rows) blocks::add_rows(b, rows - n);
  for (i32 n = blocks::instance_count(b); n > rows; --n) blocks::remove(b, blocks::get_instance_at(b, n - 1));
}

bool find_fields(BlockStruct b, const char* const names[4], i32 out[4]) {
  if (!blocks::valid_block(b)) return false;
  for (int k = 0; k < 4; ++k)
    if ((out[k] = field(b, names[k])) < 0 || blocks::field_is_array(b, out[k])) return false;
  return true;
}

// World point to froxel view space (x right, y down, depth forward).
glm::vec3 to_froxel(Entity e, const glm::vec3& p) {
  glm::vec3 v = camera::world_point_to_view(e, p);
  return glm::vec3(v.x, -v.y, -v.z);
}

struct Shapes {
  glm::vec3 slices;
  f32 step_x, step_y, split, far, sx, sy;
};

// The item's record from the first row of its block; false for a type outside 1 to 3.
bool read_item(Entity e, BlockStruct item, const Shapes& s, FroxelItem* out, i32* bad_type) {
  const bool has_row = blocks::valid_block(item) && blocks::instance_count(item) > 0;
  BlockInstance row = has_row ? blocks::get_instance_at(item, 0) : 0;
  auto get = [&](const char* name, auto fallback) { return has_row ? read(item, row, name, fallback) : fallback; };
  const i32 type = get("type", (i32)1);
  if (type < 1 || type > 3) {
    *bad_type = type;
    return false;
  }
  out->channel = type;
  out->id = get("index", (i32)0);
  glm::vec3 corners[8];
  i32 n = 0;
  if (get("shape", froxel::kBoxKind) == core::id32("frustum")) {
    const glm::vec3 apex = get("apex", glm::vec3(0.0f)), dir = get("cone_dir", glm::vec3(0.0f, 0.0f, -1.0f));
    const f32 cosine = std::clamp(get("cone_cos", (f32)0.0f), -1.0f, 1.0f), range = get("range", (f32)0.0f);
    const glm::vec3 a = to_froxel(e, apex), d = to_froxel(e, apex + dir) - a;
    const glm::vec3 axis = glm::length(d) < 1e-8f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::normalize(d);
    froxel::cone_planes(a, axis, cosine, range, out->planes);
    n = froxel::volume_corners(core::id32("frustum"), a, glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), a, axis, cosine, range, corners);
  } else {
    const glm::vec3 pos = get("pos", glm::vec3(0.0f)), c = to_froxel(e, pos);
    glm::vec3 axes[3];
    const char* names[3] = {"axis_x", "axis_y", "axis_z"};
    for (int k = 0; k < 3; ++k) axes[k] = to_froxel(e, pos + get(names[k], glm::vec3(0.0f))) - c;
    froxel::obb_planes(c, axes[0], axes[1], axes[2], out->planes);
    n = froxel::volume_corners(froxel::kBoxKind, c, axes[0], axes[1], axes[2], c, glm::vec3(0.0f), 0.0f, 0.0f, corners);
  }
  froxel::planes_to_cell_space(out->planes, s.sx, s.sy);
  froxel::ScreenBounds b{};
  out->bin = froxel::screen_bounds(corners, n, s.slices, s.step_x, s.step_y, s.split, s.far, b);
  if (out->bin) out->x0 = b.min_x, out->x1 = b.max_x, out->y0 = b.min_y, out->y1 = b.max_y, out->z0 = b.min_z, out->z1 = b.max_z;
  if (!has_row) return true;
  if (i32 f = field(item, "culled"); f >= 0) blocks::field_set<bool>(item, row, f, -1, !out->bin);
  i32 fb = field(item, "begin"), fe = field(item, "end");
  if (fb >= 0 && fe >= 0) {
    const glm::vec3 lo = out->bin ? glm::vec3(out->x0, out->y0, out->z0) : glm::vec3(-1.0f);
    const glm::vec3 hi = out->bin ? glm::vec3(out->x1, out->y1, out->z1) : glm::vec3(-1.0f);
    blocks::field_set<glm::vec3>(item, row, fb, -1, lo);
    blocks::field_set<glm::vec3>(item, row, fe, -1, hi);
  }
  return true;
}

void bin_job(u32 start, u32 end, u32, void* user) { froxel_bin((i32)start, (i32)end, *(FroxelBinning*)user); }

void froxelize_block(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  u32 block_handle = 0, instance = 0;
  if (!script::read_handle(vm, 2, "block", &block_handle) || !script::read_handle(vm, 3, "instance", &instance)) return;
  const BlockStruct block = block_handle;
  if (!blocks::valid_block(block)) {
    script::abort_fiber(vm, "froxelize_block needs a `vorn: system/camera/froxels/froxelize.block`");
    return;
  }
  if (!blocks::valid_instance(block, instance)) {
    script::abort_fiber(vm, "froxelize_block needs an instance of the block to bin into");
    return;
  }
  const camera::Camera* cam = camera::record(e);
  if (!cam) {
    script::abort_fiber(vm, "entity has no camera");
    return;
  }
  const glm::vec4 slices = read(block, instance, "slices", glm::vec4(16.0f, 9.0f, 8.0f, 20.0f));
  auto grid_dim = [](f32 v, i32 hi) { return std::isfinite(v) ? std::clamp((i32)v, 1, hi) : 1; };
  const i32 X = grid_dim(slices.x, kFroxelMaxX), Y = grid_dim(slices.y, kFroxelMaxY), Z = grid_dim(slices.z, kFroxelMaxZ);
  const i32 C = (std::clamp(read(block, instance, "capacity", (i32)8), 1, kFroxelMaxCapacity) + 1) & ~1;
  const f32 far_field = read(block, instance, "far", (f32)0.0f);
  const i32 items_field = field(block, "items");
  if (items_field < 0 || !blocks::field_is_array(block, items_field)) {
    script::abort_fiber(vm, "froxelize_block block has no `items` list");
    return;
  }
  const i32 N = blocks::field_array_count(block, instance, items_field);

  profiler::push("grid");
  profiler::push("fields");
  FroxelTargets t;
  if (i32 f = field(block, "cells"); f >= 0) t.cells = blocks::field_value(block, instance, f).as.object;
  if (i32 f = field(block, "slots"); f >= 0) t.slots = blocks::field_value(block, instance, f).as.object;
  static const char* const kCellNames[4] = {"offset", "lights", "count2", "count3"};
  static const char* const kSlotNames[4] = {"value_even", "packed_even", "value_odd", "packed_odd"};
  const bool fields_ok = find_fields(t.cells, kCellNames, t.cell_fields) && find_fields(t.slots, kSlotNames, t.slot_fields);
  profiler::pop();
  if (!fields_ok) {
    profiler::pop();
    script::abort_fiber(vm, "froxelize_block block has no `cells` and `slots` to bin into");
    return;
  }
  const i32 cell_count = X * Y * Z;
  profiler::push("resize");
  resize_rows(t.cells, cell_count);
  resize_rows(t.slots, cell_count * C / 2);
  profiler::pop();
  profiler::pop();

  const char* const kStats[5] = {"overflow", "duplicates", "slots_used", "cells_passed", "cells_rejected"};
  auto write_stats = [&](const i32 v[5]) {
    for (int k = 0; k < 5; ++k)
      if (i32 f = field(block, kStats[k]); f >= 0) blocks::field_set<i32>(block, instance, f, -1, v[k]);
  };
  const i32 zero[5] = {0, 0, 0, 0, 0};
  write_stats(zero);
  if (N == 0) {
    profiler::push("cells");
    froxel_clear_cells(t, cell_count);
    profiler::pop();
    return;
  }

  profiler::push("shapes");
  const f32 far = far_field > 0.0f ? far_field : cam->far;
  const f32 p00 = cam->projection[0][0], p11 = cam->projection[1][1];
  Shapes s{glm::vec3((f32)X, (f32)Y, (f32)Z), 2.0f / (p00 * (f32)X), 2.0f / (p11 * (f32)Y), slices.w, far, 1.0f / p00, 1.0f / p11};
  std::vector<FroxelItem> items((size_t)N);
  for (i32 i = 0; i < N; ++i) {
    const BlockStruct item = blocks::field_value_at(block, instance, items_field, i).as.object;
    i32 bad = 0;
    if (!read_item(e, item, s, &items[(size_t)i], &bad)) {
      profiler::pop();
      bind::fail(vm, "froxelize_block item %d has type %d, valid is 1 to 3", i, bad);
      return;
    }
  }
  profiler::pop();

  profiler::push("stage");
  std::vector<i32> counts((size_t)cell_count * 3, 0), lists((size_t)cell_count * 3 * C, 0), offsets((size_t)cell_count, 0);
  std::vector<i32> stats((size_t)Z * kStatCount, 0);
  FroxelBinning ctx;
  ctx.lists = lists.data();
  ctx.counts = counts.data();
  ctx.capacity = C;
  ctx.items = items.data();
  ctx.item_count = N;
  ctx.slice_stats = stats.data();
  ctx.x = X, ctx.y = Y, ctx.z = Z;
  ctx.split = slices.w;
  ctx.far = far;
  ctx.near = std::max(cam->near, 0.001f);
  profiler::pop();

  profiler::push("bin");
  const bool serial = settings::initialized() && settings::get_bool(kFroxelSerialSetting, false);
  if (serial || !tasks::initialized())
    froxel_bin(0, Z, ctx);
  else
    tasks::run_wait(bin_job, (u32)Z, &ctx);
  profiler::pop();

  profiler::push("allocate");
  froxel::SlotAllocation alloc{};
  froxel::allocate_slots(alloc, (froxel::CellCounts*)counts.data(), cell_count, 2 * blocks::instance_count(t.slots), offsets.data());
  profiler::pop();
  profiler::push("cells");
  froxel_write_cells(t, cell_count, counts.data(), offsets.data());
  profiler::pop();
  profiler::push("scatter");
  froxel_scatter(t, lists.data(), C, cell_count, counts.data(), offsets.data());
  profiler::pop();

  profiler::push("stats");
  i32 sum[kStatCount] = {0, 0, 0, 0};
  for (i32 z = 0; z < Z; ++z)
    for (int k = 0; k < kStatCount; ++k) sum[k] += stats[(size_t)z * kStatCount + k];
  const i32 out[5] = {alloc.dropped + sum[kStatDropped], sum[kStatDuplicates], alloc.used, sum[kStatHits], sum[kStatMisses]};
  write_stats(out);
  profiler::pop();
}

}  // namespace

void cam_froxelize_block(WrenVM* vm) {
  profiler::push("vorn::script::world::vorn_world_Camera_froxelize_block");
  froxelize_block(vm);
  profiler::pop();
}

}  // namespace vorn::world::camera_bind
