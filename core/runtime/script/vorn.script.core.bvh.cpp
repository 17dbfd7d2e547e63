// "vorn: bvh": script access to the BVH module. Trees and items are number handles; the
// service refuses dead ones. Queries that answer with many hits return a frame block of the
// engine's hit type ("vorn: bvh/hit.block"), one row per hit in the service's order.

#include <cstring>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/script/vorn.script.rows.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script {

namespace cc = core_classes;

namespace {

using vorn::blocks::BlockFieldType;
using vorn::blocks::BlockStruct;

constexpr const char kHitBlockName[] = "vorn: bvh/hit.block";
constexpr const char kHitBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"valid\" type = \"boolean\" default = false }\n"
    "    { name = \"id\" type = \"number\" default = 0 }\n"
    "    { name = \"item\" type = \"number\" default = 0 }\n"
    "    { name = \"distance\" type = \"number\" default = 0 }\n"
    "    { name = \"point\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"
    "  ]\n"
    "}\n";

// The hit type's id, defined on first use.
ID32 hit_type() {
  if (!vorn::blocks::initialized() || !strings::initialized()) return 0;
  ID32 type = strings::add(kHitBlockName);
  if (!vorn::blocks::has_block(type) && !vorn::blocks::define(type, kHitBlockText, sizeof(kHitBlockText) - 1)) return 0;
  return type;
}

struct HitRow {
  u64 id;
  u32 item;
  f32 distance;
  vorn::float3 point, normal;
};

// Writes the rows into a frame block of the hit type; null in slot 0 when there are none or the
// block cannot be had. Fields the type lacks are skipped.
void write_hits(WrenVM* vm, const HitRow* rows, u64 count) {
  ID32 type = count ? hit_type() : 0;
  BlockStruct b = type ? vorn::blocks::create_frame_block(type) : BlockStruct(0);
  if (!b || !vorn::blocks::valid_block(b)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  constexpr BlockFieldType kNum = BlockFieldType::number, kF64 = BlockFieldType::float64;
  constexpr BlockFieldType kVec = BlockFieldType::float3, kF32x3 = BlockFieldType::f32vec3;
  i32 valid = row_field(b, "valid", BlockFieldType::boolean, BlockFieldType::boolean),
      id = row_field(b, "id", kNum, kF64), item = row_field(b, "item", kNum, kF64),
      distance = row_field(b, "distance", kNum, kF64), point = row_field(b, "point", kVec, kF32x3),
      normal = row_field(b, "normal", kVec, kF32x3);
  for (u64 i = 0; i < count; ++i) {
    vorn::blocks::BlockInstance x = vorn::blocks::add(b);
    if (!x || !vorn::blocks::valid_instance(b, x)) continue;
    if (valid >= 0) vorn::blocks::field_set<bool>(b, x, valid, -1, true);
    if (id >= 0) vorn::blocks::field_set<f64>(b, x, id, -1, (f64)rows[i].id);
    if (item >= 0) vorn::blocks::field_set<f64>(b, x, item, -1, (f64)rows[i].item);
    if (distance >= 0) vorn::blocks::field_set<f64>(b, x, distance, -1, (f64)rows[i].distance);
    if (point >= 0) vorn::blocks::field_set<glm::vec3>(b, x, point, -1, rows[i].point);
    if (normal >= 0) vorn::blocks::field_set<glm::vec3>(b, x, normal, -1, rows[i].normal);
  }
  wrenSetSlotDouble(vm, 0, (u32)b);
}

void write_hits(WrenVM* vm, const vn::Array<bvh::Hit>& hits) {
  vn::Array<HitRow> rows(vn::scratch_allocator());
  for (const bvh::Hit& h : hits) vn::array::push(rows, HitRow{h.id, h.item.id, h.distance, h.point, h.normal});
  write_hits(vm, rows.items, rows.count);
}

bool read_tree(WrenVM* vm, bvh::Bvh* out) { return read_handle(vm, 1, "bvh", out); }
bool read_item(WrenVM* vm, int slot, bvh::Item* out) { return read_handle(vm, slot, "item", &out->id); }

bool read_point(WrenVM* vm, int slot, vorn::float3* out) {
  script::float3 v;
  if (!read_float3(vm, slot, &v)) return false;
  *out = vorn::float3(v.x, v.y, v.z);
  return true;
}

// A mask: the number cut to its low 32 bits.
bool read_mask(WrenVM* vm, int slot, u32* out) {
  u64 bits = 0;
  if (!cc::read_wrapped(vm, slot, "mask", &bits)) return false;
  *out = (u32)bits;
  return true;
}

bool read_distance(WrenVM* vm, int slot, const char* role, f32* out) {
  double d = 0;
  if (!read_number(vm, slot, role, &d)) return false;
  *out = (f32)d;
  return true;
}

// Appends numbers to the list in `slot` and returns that list (slot 0); a non-list aborts.
bool append_numbers(WrenVM* vm, int slot, const float* values, int count) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiber(vm, "list must be a list.");
    return false;
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  for (int i = 0; i < count; ++i) {
    wrenSetSlotDouble(vm, scratch, values[i]);
    wrenInsertInList(vm, slot, -1, scratch);
  }
  WrenHandle* list = wrenGetSlotHandle(vm, slot);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
  return true;
}

void vorn_bvh_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, bvh::create()); }

void vorn_bvh_destroy(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) bvh::destroy(b);
}

void vorn_bvh_valid(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) wrenSetSlotBool(vm, 0, bvh::valid(b));
}

void vorn_bvh_clear(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) bvh::clear(b);
}

void vorn_bvh_count(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) wrenSetSlotDouble(vm, 0, bvh::get_count(b));
}

void add_item(WrenVM* vm, bool with_mask) {
  bvh::Bvh b = 0;
  vorn::float3 mn, mx;
  u64 id = 0;
  u32 mask = 0xffff;
  if (!read_tree(vm, &b) || !read_point(vm, 2, &mn) || !read_point(vm, 3, &mx) || !cc::read_wrapped(vm, 4, "id", &id))
    return;
  if (with_mask && !read_mask(vm, 5, &mask)) return;
  wrenSetSlotDouble(vm, 0, bvh::add(b, mn, mx, id, mask).id);
}
void vorn_bvh_add4(WrenVM* vm) { add_item(vm, false); }
void vorn_bvh_add5(WrenVM* vm) { add_item(vm, true); }

void vorn_bvh_remove(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  if (read_tree(vm, &b) && read_item(vm, 2, &i)) bvh::remove(b, i);
}

void vorn_bvh_valid_item(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  if (read_tree(vm, &b) && read_item(vm, 2, &i)) wrenSetSlotBool(vm, 0, bvh::valid_item(b, i));
}

void vorn_bvh_set_box(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  vorn::float3 mn, mx;
  if (read_tree(vm, &b) && read_item(vm, 2, &i) && read_point(vm, 3, &mn) && read_point(vm, 4, &mx))
    bvh::set_box(b, i, mn, mx);
}

void vorn_bvh_set_mask(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  u32 mask = 0;
  if (read_tree(vm, &b) && read_item(vm, 2, &i) && read_mask(vm, 3, &mask)) bvh::set_mask(b, i, mask);
}

void vorn_bvh_set_id(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  u64 id = 0;
  if (read_tree(vm, &b) && read_item(vm, 2, &i) && cc::read_wrapped(vm, 3, "id", &id)) bvh::set_id(b, i, id);
}

void vorn_bvh_get_id(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  if (read_tree(vm, &b) && read_item(vm, 2, &i)) wrenSetSlotDouble(vm, 0, (double)bvh::get_id(b, i));
}

void vorn_bvh_get_mask(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  if (read_tree(vm, &b) && read_item(vm, 2, &i)) wrenSetSlotDouble(vm, 0, bvh::get_mask(b, i));
}

void vorn_bvh_get_box(WrenVM* vm) {
  bvh::Bvh b = 0;
  bvh::Item i;
  if (!read_tree(vm, &b) || !read_item(vm, 2, &i)) return;
  vorn::float3 mn, mx;
  bool live = bvh::get_box(b, i, mn, mx);
  const float v[6] = {mn.x, mn.y, mn.z, mx.x, mx.y, mx.z};
  append_numbers(vm, 3, v, live ? 6 : 0);
}

void vorn_bvh_sync(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) bvh::sync(b);
}

void vorn_bvh_is_dirty(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (read_tree(vm, &b)) wrenSetSlotBool(vm, 0, bvh::is_dirty(b));
}

void vorn_bvh_set_auto_sync(WrenVM* vm) {
  bvh::Bvh b = 0;
  bool on = false;
  if (read_tree(vm, &b) && read_bool(vm, 2, "on", &on)) bvh::set_auto_sync(b, on);
}

struct Ray {
  bvh::Bvh b = 0;
  vorn::float3 origin, direction;
  f32 max_dist = 0;
  u32 mask = 0;
};

bool read_ray(WrenVM* vm, Ray* r) {
  return read_tree(vm, &r->b) && read_point(vm, 2, &r->origin) && read_point(vm, 3, &r->direction) &&
         read_distance(vm, 4, "max distance", &r->max_dist) && read_mask(vm, 5, &r->mask);
}

void vorn_bvh_ray_closest(WrenVM* vm) {
  Ray r;
  if (!read_ray(vm, &r)) return;
  bvh::RayHit h{};
  if (!bvh::ray_closest(r.b, r.origin, r.direction, r.max_dist, h, r.mask) || !h.hit) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  HitRow row{h.id, h.item.id, h.distance, h.point, h.normal};
  write_hits(vm, &row, 1);
  if (wrenGetSlotType(vm, 0) == WREN_TYPE_NULL) wrenSetSlotDouble(vm, 0, 0);
}

void vorn_bvh_ray_all(WrenVM* vm) {
  Ray r;
  if (!read_ray(vm, &r)) return;
  vn::Array<bvh::RayHit> hits(vn::scratch_allocator());
  bvh::ray_all(r.b, r.origin, r.direction, r.max_dist, hits, r.mask);
  vn::Array<HitRow> rows(vn::scratch_allocator());
  for (const bvh::RayHit& h : hits) vn::array::push(rows, HitRow{h.id, h.item.id, h.distance, h.point, h.normal});
  write_hits(vm, rows.items, rows.count);
}

void vorn_bvh_ray_any(WrenVM* vm) {
  Ray r;
  if (read_ray(vm, &r)) wrenSetSlotBool(vm, 0, bvh::ray_any(r.b, r.origin, r.direction, r.max_dist, r.mask));
}

void aabb(WrenVM* vm, bool any) {
  bvh::Bvh b = 0;
  vorn::float3 mn, mx;
  u32 mask = 0;
  if (!read_tree(vm, &b) || !read_point(vm, 2, &mn) || !read_point(vm, 3, &mx) || !read_mask(vm, 4, &mask)) return;
  if (any) {
    wrenSetSlotBool(vm, 0, bvh::any_aabb(b, mn, mx, mask));
    return;
  }
  vn::Array<bvh::Hit> hits(vn::scratch_allocator());
  bvh::query_aabb(b, mn, mx, hits, mask);
  write_hits(vm, hits);
}
void vorn_bvh_query_aabb(WrenVM* vm) { aabb(vm, false); }
void vorn_bvh_any_aabb(WrenVM* vm) { aabb(vm, true); }

void sphere(WrenVM* vm, bool any) {
  bvh::Bvh b = 0;
  vorn::float3 centre;
  f32 radius = 0;
  u32 mask = 0;
  if (!read_tree(vm, &b) || !read_point(vm, 2, &centre) || !read_distance(vm, 3, "radius", &radius) ||
      !read_mask(vm, 4, &mask))
    return;
  if (any) {
    wrenSetSlotBool(vm, 0, bvh::any_sphere(b, centre, radius, mask));
    return;
  }
  vn::Array<bvh::Hit> hits(vn::scratch_allocator());
  bvh::query_sphere(b, centre, radius, hits, mask);
  write_hits(vm, hits);
}
void vorn_bvh_query_sphere(WrenVM* vm) { sphere(vm, false); }
void vorn_bvh_any_sphere(WrenVM* vm) { sphere(vm, true); }

void vorn_bvh_query_point(WrenVM* vm) {
  bvh::Bvh b = 0;
  vorn::float3 p;
  u32 mask = 0;
  if (!read_tree(vm, &b) || !read_point(vm, 2, &p) || !read_mask(vm, 3, &mask)) return;
  vn::Array<bvh::Hit> hits(vn::scratch_allocator());
  bvh::query_point(b, p, hits, mask);
  write_hits(vm, hits);
}

void frustum(WrenVM* vm, bool any) {
  bvh::Bvh b = 0;
  u32 f = 0, mask = 0;
  if (!read_tree(vm, &b) || !read_handle(vm, 2, "frustum", &f) || !read_mask(vm, 3, &mask)) return;
  if (any) {
    wrenSetSlotBool(vm, 0, bvh::any_frustum(b, f, mask));
    return;
  }
  vn::Array<bvh::Hit> hits(vn::scratch_allocator());
  bvh::query_frustum(b, f, hits, mask);
  write_hits(vm, hits);
}
void vorn_bvh_query_frustum(WrenVM* vm) { frustum(vm, false); }
void vorn_bvh_any_frustum(WrenVM* vm) { frustum(vm, true); }

void vorn_bvh_nearest(WrenVM* vm) {
  bvh::Bvh b = 0;
  vorn::float3 p;
  f32 max_dist = 0;
  i32 max_count = 0;
  u32 mask = 0;
  if (!read_tree(vm, &b) || !read_point(vm, 2, &p) || !read_distance(vm, 3, "max distance", &max_dist) ||
      !read_int32(vm, 4, "max count", &max_count) || !read_mask(vm, 5, &mask))
    return;
  vn::Array<bvh::Hit> hits(vn::scratch_allocator());
  bvh::nearest(b, p, max_dist, max_count, hits, mask);
  write_hits(vm, hits);
}

void vorn_bvh_bounds(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (!read_tree(vm, &b)) return;
  vorn::float3 mn, mx;
  bool any = bvh::bounds(b, mn, mx);
  const float v[6] = {mn.x, mn.y, mn.z, mx.x, mx.y, mx.z};
  append_numbers(vm, 2, v, any ? 6 : 0);
}

void vorn_bvh_query(WrenVM* vm) {
  bvh::Bvh b = 0;
  u32 block = 0, instance = 0;
  if (read_tree(vm, &b) && read_handle(vm, 2, "block", &block) && read_handle(vm, 3, "instance", &instance))
    wrenSetSlotDouble(vm, 0, bvh::query(b, block, instance));
}

void vorn_bvh_get_nodes(WrenVM* vm) {
  bvh::Bvh b = 0;
  if (!read_tree(vm, &b)) return;
  vn::Array<bvh::Node> nodes(vn::scratch_allocator());
  bvh::get_nodes(b, nodes);
  vn::Array<float> v(vn::scratch_allocator());
  for (const bvh::Node& n : nodes) {
    const float row[8] = {n.min[0], n.min[1], n.min[2], (float)n.left_first, n.max[0], n.max[1], n.max[2], (float)n.count};
    for (float x : row) vn::array::push(v, x);
  }
  append_numbers(vm, 2, v.items, (int)v.count);
}

#define B(sig, fn) {"vorn: bvh", "Bvh", sig, fn}
const CoreBinding kBvhBindings[] = {
    B("create()", vorn_bvh_create),
    B("destroy(_)", vorn_bvh_destroy),
    B("valid(_)", vorn_bvh_valid),
    B("clear(_)", vorn_bvh_clear),
    B("count(_)", vorn_bvh_count),
    B("add(_,_,_,_)", vorn_bvh_add4),
    B("add(_,_,_,_,_)", vorn_bvh_add5),
    B("remove(_,_)", vorn_bvh_remove),
    B("valid_item(_,_)", vorn_bvh_valid_item),
    B("set_box(_,_,_,_)", vorn_bvh_set_box),
    B("set_mask(_,_,_)", vorn_bvh_set_mask),
    B("set_id(_,_,_)", vorn_bvh_set_id),
    B("get_id(_,_)", vorn_bvh_get_id),
    B("get_mask(_,_)", vorn_bvh_get_mask),
    B("get_box(_,_,_)", vorn_bvh_get_box),
    B("sync(_)", vorn_bvh_sync),
    B("is_dirty(_)", vorn_bvh_is_dirty),
    B("set_auto_sync(_,_)", vorn_bvh_set_auto_sync),
    B("ray_closest_(_,_,_,_,_)", vorn_bvh_ray_closest),
    B("ray_all_(_,_,_,_,_)", vorn_bvh_ray_all),
    B("ray_any(_,_,_,_,_)", vorn_bvh_ray_any),
    B("query_aabb_(_,_,_,_)", vorn_bvh_query_aabb),
    B("any_aabb(_,_,_,_)", vorn_bvh_any_aabb),
    B("query_sphere_(_,_,_,_)", vorn_bvh_query_sphere),
    B("any_sphere(_,_,_,_)", vorn_bvh_any_sphere),
    B("query_point_(_,_,_)", vorn_bvh_query_point),
    B("query_frustum_(_,_,_)", vorn_bvh_query_frustum),
    B("any_frustum(_,_,_)", vorn_bvh_any_frustum),
    B("nearest_(_,_,_,_,_)", vorn_bvh_nearest),
    B("bounds(_,_)", vorn_bvh_bounds),
    B("query_(_,_,_)", vorn_bvh_query),
    B("get_nodes(_,_)", vorn_bvh_get_nodes),
};
#undef B

}  // namespace

namespace core_classes {
Table bvh_table() { return {kBvhBindings, (u32)(sizeof(kBvhBindings) / sizeof(kBvhBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
