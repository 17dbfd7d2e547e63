// The query a block row describes: kind, shape, mask, filters and limit are read from the
// row's fields, the results are written back into its result arrays. Scripts define the
// block type, so every field is checked for its value type before it is read: a field of
// another type counts as missing, with one warning per block type.

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.bvh.internal.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::bvh {

namespace {

using blocks::BlockFieldType;
using blocks::BlockStruct;

enum class Want { id, number, vector, boolean, numbers, vectors };

const char* want_name(Want w) {
  switch (w) {
    case Want::id: return "an id";
    case Want::number: return "a number";
    case Want::vector: return "a float3";
    case Want::boolean: return "a boolean";
    case Want::numbers: return "an array of numbers";
    case Want::vectors: return "an array of float3";
  }
  return "?";
}

bool type_fits(BlockFieldType t, bool is_array, Want w) {
  switch (w) {
    case Want::id:
      return !is_array && (t == BlockFieldType::id32 || t == BlockFieldType::string || t == BlockFieldType::option);
    case Want::number: return !is_array && (t == BlockFieldType::number || t == BlockFieldType::float64);
    case Want::vector: return !is_array && (t == BlockFieldType::float3 || t == BlockFieldType::f32vec3);
    case Want::boolean: return !is_array && t == BlockFieldType::boolean;
    case Want::numbers: return is_array && (t == BlockFieldType::number || t == BlockFieldType::float64);
    case Want::vectors: return is_array && (t == BlockFieldType::float3 || t == BlockFieldType::f32vec3);
  }
  return false;
}

// The field's index when the block has it with the wanted value type, else -1.
i32 find_field(BlockStruct block, ID32 name, Want want, const char* text) {
  i32 f = blocks::get_field_index(block, name);
  if (f < 0) return -1;
  if (type_fits(blocks::field_type(block, f), blocks::field_is_array(block, f), want)) return f;
  State* s = state();
  u64 key = blocks::get_type(block).key();
  if (s && vn::array::index_of(s->warned_types, key) < 0) {
    vn::array::push(s->warned_types, key);
    spdlog::warn("vorn / bvh / query / field `{}` of block type {:#x} is not {}; fields of the wrong type are ignored\n",
                 text, (u32)blocks::get_type(block).source, want_name(want));
  }
  return -1;
}

// Numbers to integers without undefined conversions: NaN and values below the range give
// `low`, values above it `high`.
u32 to_u32(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 4294967295.0) return 0xffffffffu;
  return (u32)v;
}
i32 to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return (i32)v;
}
// False for a number that names no u64 id.
bool to_u64(double v, u64& out) {
  if (!(v >= 0) || v >= 18446744073709551616.0) return false;
  out = (u64)v;
  return true;
}

void read_ids(BlockStruct block, u32 instance, i32 field, vn::Array<u64>& out, bool& present) {
  present = false;
  if (field < 0) return;
  i32 n = blocks::field_array_count(block, instance, field);
  present = n > 0;
  for (i32 i = 0; i < n; ++i) {
    u64 id;
    // An element that names no id still makes the list non-empty, and matches nothing.
    if (to_u64(blocks::field_get<double>(block, instance, field, i), id)) vn::array::push(out, id);
  }
}

bool contains(const vn::Array<u64>& list, u64 id) {
  for (u64 v : list)
    if (v == id) return true;
  return false;
}

}  // namespace

i32 query(Bvh bvh, blocks::BlockStruct block, u32 instance) {
  if (!blocks::valid_block(block) || !valid(bvh)) return 0;
  if (!blocks::valid_instance(block, instance)) return 0;

  i32 out_ids = find_field(block, kFieldResults, Want::numbers, "results");
  i32 out_items = find_field(block, kFieldResultItems, Want::numbers, "result_items");
  i32 out_distances = find_field(block, kFieldResultDistances, Want::numbers, "result_distances");
  i32 out_points = find_field(block, kFieldResultPoints, Want::vectors, "result_points");
  i32 out_normals = find_field(block, kFieldResultNormals, Want::vectors, "result_normals");
  i32 out_time = find_field(block, kFieldResultTime, Want::number, "result_time_ms");
  for (i32 f : {out_ids, out_items, out_distances, out_points, out_normals})
    if (f >= 0) blocks::field_array_resize(block, instance, f, 0);

  double t0 = runtime::now();

  auto number = [&](ID32 id, const char* text, double fallback) {
    i32 f = find_field(block, id, Want::number, text);
    return f >= 0 ? blocks::field_get<double>(block, instance, f) : fallback;
  };
  auto vector = [&](ID32 id, const char* text) {
    i32 f = find_field(block, id, Want::vector, text);
    return f >= 0 ? blocks::field_get<glm::vec3>(block, instance, f) : float3(0.0f);
  };

  ID32 kind = kKindAabb;
  i32 kind_field = find_field(block, kFieldKind, Want::id, "kind");
  if (kind_field >= 0) kind = blocks::field_get<u32>(block, instance, kind_field);
  if (kind == core::id32("")) kind = kKindAabb;
  u32 mask = to_u32(number(kFieldMask, "mask", 65535.0));
  i32 limit = to_i32(number(kFieldLimit, "limit", 0.0));
  double max_dist = number(kFieldMaxDist, "max_dist", 0.0);
  i32 sort_field = find_field(block, kFieldSort, Want::boolean, "sort_by_distance");
  bool sort = sort_field >= 0 && blocks::field_get<bool>(block, instance, sort_field);

  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  if (kind == kKindPoint) {
    query_point(bvh, vector(kFieldCenter, "center"), hits, mask);
  } else if (kind == kKindRay) {
    vn::Array<RayHit> rays(&arena, 8);
    float limit_dist = max_dist > 0 ? (float)max_dist : 1e30f;
    ray_all(bvh, vector(kFieldOrigin, "origin"), vector(kFieldDirection, "direction"), limit_dist, rays, mask);
    for (const RayHit& r : rays) vn::array::push(hits, Hit{r.id, r.item, r.distance, r.point, r.normal});
  } else if (kind == kKindFrustum) {
    double handle = number(kFieldFrustum, "frustum", 0.0);
    query_frustum(bvh, (render::Frustum)to_u32(handle), hits, mask);
  } else if (kind == kKindAabb) {
    query_aabb(bvh, vector(kFieldMin, "min"), vector(kFieldMax, "max"), hits, mask);
  } else if (kind == kKindSphere) {
    query_sphere(bvh, vector(kFieldCenter, "center"), (float)number(kFieldRadius, "radius", 0.0), hits, mask);
  } else {
    return 0;
  }

  vn::Array<u64> consider(&arena, 8), exclude(&arena, 8);
  bool has_consider = false, has_exclude = false;
  read_ids(block, instance, find_field(block, kFieldConsider, Want::numbers, "consider"), consider, has_consider);
  read_ids(block, instance, find_field(block, kFieldExclude, Want::numbers, "exclude"), exclude, has_exclude);
  if (has_consider || has_exclude) {
    u64 kept = 0;
    for (u64 i = 0; i < hits.count; ++i) {
      const Hit& h = hits.items[i];
      if (has_consider && !contains(consider, h.id)) continue;
      if (has_exclude && contains(exclude, h.id)) continue;
      hits.items[kept++] = h;
    }
    hits.count = kept;
  }

  if (kind != kKindRay && sort && hits.count >= 2)
    std::sort(hits.items, hits.items + hits.count, [](const Hit& a, const Hit& b) { return a.distance < b.distance; });

  i32 n = (i32)hits.count;
  if (limit >= 1 && limit < n) n = limit;

  for (i32 f : {out_ids, out_items, out_distances, out_points, out_normals})
    if (f >= 0) blocks::field_array_resize(block, instance, f, n);
  for (i32 i = 0; i < n; ++i) {
    const Hit& h = hits.items[i];
    if (out_ids >= 0) blocks::field_set<double>(block, instance, out_ids, i, (double)h.id);
    if (out_items >= 0) blocks::field_set<double>(block, instance, out_items, i, (double)h.item.id);
    if (out_distances >= 0) blocks::field_set<double>(block, instance, out_distances, i, (double)h.distance);
    if (out_points >= 0) blocks::field_set<glm::vec3>(block, instance, out_points, i, h.point);
    if (out_normals >= 0) blocks::field_set<glm::vec3>(block, instance, out_normals, i, h.normal);
  }
  if (out_time >= 0) {
    double ms = (runtime::now() - t0) * 1000.0;
    blocks::field_set<double>(block, instance, out_time, -1, ms);
  }
  return n;
}

}  // namespace vorn::bvh
