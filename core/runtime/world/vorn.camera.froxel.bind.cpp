// Camera.froxelize(_,_,_,_,_): light-like spheres binned into the cells of a grid over a camera's
// view volume, written into a cell table and a slot table (two Bytes of 32-bit floats). Each item
// is a script list [entity, radius, type, value, x0, y0, z0, x1, y1, z1]; the last six are
// written back and the items list is left sorted by first cell. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.camera.froxel.bind.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera_bind {

f32 sphere_slice_depth(i32 k, i32 Z, f32 split, f32 far) { return far * std::pow(split / far, (f32)(Z - k) / (f32)(Z - 1)); }

namespace {

// Signed distance of (a, depth) to the boundary plane a = slope x depth, positive past it.
f32 boundary_distance(f32 a, f32 depth, f32 slope) { return (a - slope * depth) / std::sqrt(1.0f + slope * slope); }

// First and last column (or row) a sphere touches: first n when it lies past every boundary,
// last -1 when it lies before boundary 0.
void sphere_span(f32 a, f32 depth, f32 r, i32 n, f32 step, i32* first, i32* last) {
  auto dist = [&](i32 i) { return boundary_distance(a, depth, step * ((f32)i - 0.5f * (f32)n)); };
  *first = -1;
  if (dist(0) > r) {
    *first = 0;
    for (i32 i = 1; i <= n && dist(i) > r; ++i) *first = i;
  }
  *last = -1;
  for (i32 i = n - 1; i >= 0; --i)
    if (dist(i) >= -r) {
      *last = i;
      break;
    }
}

}  // namespace

bool sphere_cells(const glm::vec3& view_centre, f32 radius, const FroxelGrid& g, SphereCells* out) {
  const f32 x = view_centre.x, y = -view_centre.y, depth = -view_centre.z, r = radius;
  const f32 t = std::tan(0.5f * g.fov_vertical * 0.017453292f);
  sphere_span(x, depth, r, g.x, 2.0f * g.aspect * t / (f32)g.x, &out->x0, &out->x1);
  sphere_span(y, depth, r, g.y, 2.0f * t / (f32)g.y, &out->y0, &out->y1);
  auto D = [&](i32 k) { return sphere_slice_depth(k, g.z, g.split, g.far); };
  const f32 near = depth - r, far = depth + r;
  out->z0 = -1;
  if (!(near < D(0))) {
    out->z0 = 0;
    for (i32 k = 1; k <= g.z && D(k) <= near; ++k) out->z0 = k;
  }
  // The range reaches one slice past the slice holding the far side (slice c spans D(c)..D(c+1)),
  // capped at the last slice.
  out->z1 = out->z0;
  for (i32 c = g.z; c >= out->z0; --c)
    if (far >= D(c - 1)) {
      out->z1 = c == g.z ? g.z - 1 : c;
      break;
    }
  // A sphere reaching in front of the camera but short of D(-1) is in slice 0.
  if (out->z1 < 0 && far > 0.0f) out->z1 = 0;
  if (out->x1 < 0 || out->x0 >= g.x || out->y1 < 0 || out->y0 >= g.y || out->z1 < 0 || out->z0 >= g.z) return false;
  out->x0 = std::max(out->x0, 0), out->y0 = std::max(out->y0, 0), out->z0 = std::max(out->z0, 0);
  out->x0 = std::min(out->x0, g.x - 1), out->x1 = std::min(out->x1, g.x - 1);
  out->y0 = std::min(out->y0, g.y - 1), out->y1 = std::min(out->y1, g.y - 1);
  out->z0 = std::min(out->z0, g.z - 1), out->z1 = std::min(out->z1, g.z - 1);
  return true;
}

namespace {

constexpr i32 kSlotsPerCell = 8;
constexpr i32 kCellBytes = 16, kSlotCellBytes = kSlotsPerCell * 16;

struct SphereItem {
  WrenHandle* list = nullptr;
  Entity entity = 0;
  f32 radius = 0.0f;
  i32 type = 1;
  i32 value = 0;
  i32 first = -1;  // first cell index, -1 when culled
  SphereCells cells{};
};

// Holds every handle taken during the call; released on each way out.
struct HandleKeeper {
  WrenVM* vm;
  WrenHandle* items = nullptr;
  vn::Array<SphereItem> list{vn::default_allocator()};
  ~HandleKeeper() {
    for (SphereItem& it : list)
      if (it.list) wrenReleaseHandle(vm, it.list);
    if (items) wrenReleaseHandle(vm, items);
  }
};

bool fx_grid(WrenVM* vm, const camera::Camera& c, FroxelGrid* g) {
  script::float4 grid{};
  if (!script::read_float4(vm, 2, &grid)) return false;
  if (!(grid.x >= 1.0f && grid.y >= 1.0f && grid.z >= 2.0f) || grid.x > (f32)kFroxelMaxX || grid.y > (f32)kFroxelMaxY ||
      grid.z > (f32)kFroxelMaxZ || !(grid.w > 0.0f)) {
    bind::fail(vm, "froxelize grid (%g, %g, %g, %g) is outside 1..%d x 1..%d x 2..%d with a split depth above 0", grid.x, grid.y, grid.z,
               grid.w, kFroxelMaxX, kFroxelMaxY, kFroxelMaxZ);
    return false;
  }
  if (!(c.far > grid.w)) {
    bind::fail(vm, "froxelize needs the camera's far (%g) beyond the split depth (%g)", c.far, grid.w);
    return false;
  }
  g->x = (i32)grid.x, g->y = (i32)grid.y, g->z = (i32)grid.z;
  g->split = grid.w;
  g->far = c.far;
  g->fov_vertical = c.fov_vertical;
  i32 w = 0, h = 0;
  if (camera::WindowHooks hooks = camera::window_hooks(); hooks.size) hooks.size(&w, &h);
  g->aspect = h >= 1 ? (f32)w / (f32)h : 1.0f;
  return true;
}

i32 trunc_i32(f64 v) { return std::isfinite(v) ? (i32)std::clamp(v, -2147483648.0, 2147483647.0) : 0; }

f64 list_number(WrenVM* vm, int list, int index, int scratch) {
  wrenGetListElement(vm, list, index, scratch);
  return wrenGetSlotType(vm, scratch) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, scratch) : 0.0;
}

bool fx_gather(WrenVM* vm, HandleKeeper& keep, int scratch) {
  const int item = scratch, value = scratch + 1;
  const int n = wrenGetListCount(vm, 3);
  vn::array::set_capacity(keep.list, (u64)n);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 3, i, item);
    if (wrenGetSlotType(vm, item) != WREN_TYPE_LIST || wrenGetListCount(vm, item) < 10) {
      bind::fail(vm, "froxelize item %d must be a list of at least 10 numbers", i);
      return false;
    }
    SphereItem it;
    it.list = wrenGetSlotHandle(vm, item);
    vn::array::push(keep.list, it);
    SphereItem& at = keep.list[keep.list.count - 1];
    wrenGetListElement(vm, item, 0, value);
    if (!bind::slot_entity(vm, value, &at.entity)) return false;
    at.radius = (f32)list_number(vm, item, 1, value);
    const f64 type = list_number(vm, item, 2, value);
    if (!(type >= 1.0 && type < 4.0)) {
      bind::fail(vm, "froxelize item %d has type %g, valid is 1 to 3", i, type);
      return false;
    }
    at.type = (i32)type;
    at.value = trunc_i32(list_number(vm, item, 3, value));
  }
  return true;
}

void fx_write_back(WrenVM* vm, const SphereItem& it, int scratch) {
  const int item = scratch, value = scratch + 1;
  wrenSetSlotHandle(vm, item, it.list);
  const i32 v[6] = {it.first < 0 ? -1 : it.cells.x0, it.cells.y0, it.cells.z0, it.cells.x1, it.cells.y1, it.cells.z1};
  for (int k = 0; k < (it.first < 0 ? 1 : 6); ++k) {
    wrenSetSlotDouble(vm, value, v[k]);
    wrenSetListElement(vm, item, 4 + k, value);
  }
}

void froxelize(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  const camera::Camera* c = camera::record(e);
  if (!c) {
    script::abort_fiber(vm, "entity has no camera");
    return;
  }
  FroxelGrid g;
  if (!fx_grid(vm, *c, &g)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_LIST) {
    script::abort_fiber(vm, "froxelize expects a list of item lists");
    return;
  }
  script::BytesData* cells = script::read_bytes(vm, 4, "cells");
  if (!cells) return;
  script::BytesData* slots = script::read_bytes(vm, 5, "slots");
  if (!slots) return;
  const u64 cell_count = (u64)g.x * (u64)g.y * (u64)g.z;
  if (cells->length < cell_count * kCellBytes || slots->length < cell_count * kSlotCellBytes) {
    bind::fail(vm, "froxelize needs %llu cell bytes and %llu slot bytes for the grid, got %llu and %llu",
               (unsigned long long)(cell_count * kCellBytes), (unsigned long long)(cell_count * kSlotCellBytes),
               (unsigned long long)cells->length, (unsigned long long)slots->length);
    return;
  }
  const int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 2);
  HandleKeeper keep{vm};
  keep.items = wrenGetSlotHandle(vm, 3);
  if (!fx_gather(vm, keep, scratch)) return;

  f32* cell = (f32*)cells->data;
  f32* slot = (f32*)slots->data;
  memset(cell, 0, cell_count * kCellBytes);
  for (u64 i = 0; i < cell_count; ++i) cell[i * 4] = (f32)(i * kSlotsPerCell);

  for (SphereItem& it : keep.list) {
    const glm::vec3 centre = camera::world_point_to_view(e, transform::get_pos_world(it.entity));
    if (sphere_cells(centre, it.radius, g, &it.cells)) it.first = it.cells.x0 + g.x * (it.cells.y0 + g.y * it.cells.z0);
  }
  profiler::push("sort");
  std::stable_sort(keep.list.items, keep.list.items + keep.list.count, [](const SphereItem& a, const SphereItem& b) { return a.first < b.first; });
  profiler::pop();

  profiler::push("image updates");
  i64 dropped = 0;
  for (u64 k = 0; k < keep.list.count; ++k) {
    const SphereItem& it = keep.list[k];
    fx_write_back(vm, it, scratch);
    wrenSetListElement(vm, 3, (int)k, scratch);
    if (it.first < 0) continue;
    for (i32 z = it.cells.z0; z <= it.cells.z1; ++z)
      for (i32 y = it.cells.y0; y <= it.cells.y1; ++y)
        for (i32 x = it.cells.x0; x <= it.cells.x1; ++x) {
          const u64 index = (u64)x + (u64)g.x * ((u64)y + (u64)g.y * (u64)z);
          f32& count = cell[index * 4 + (u64)it.type];
          const i32 n = (i32)count;
          if (n >= kSlotsPerCell) {
            ++dropped;
            continue;
          }
          count = (f32)(n + 1);
          slot[index * kSlotsPerCell * 4 + (u64)n * 4 + (u64)(it.type - 1)] = (f32)it.value;
        }
  }
  profiler::pop();
  if (dropped > 0)
    spdlog::warn(
        "vorn / froxelize / `{}` item to cluster insertions dropped, the cluster was already holding `{}`. lights past that go dark in "
        "those cells\n",
        dropped, kSlotsPerCell);
}

}  // namespace

void cam_froxelize(WrenVM* vm) {
  profiler::push("vorn::script::world::vorn_world_Camera_froxelize");
  froxelize(vm);
  profiler::pop();
}

}  // namespace vorn::world::camera_bind
