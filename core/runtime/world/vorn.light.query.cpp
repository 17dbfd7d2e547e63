// Light queries: the index search by region kind, the exact refinement with light shapes on
// task workers, directional lights and shadow casters, and the block-described queries
// (a region row, and the lights reaching a block of object bounds).

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::light {

namespace {

vn::Allocator* query_scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

float3 to_f3(const glm::vec3& v) { return float3{v.x, v.y, v.z}; }

// Runs fn over [0, count) on the task workers and waits; inline without a task system.
void query_run_wait(tasks::JobFn fn, u32 count, void* user) {
  if (count == 0) return;
  if (tasks::initialized())
    tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

bool light_point_test(const LightShape& l, const glm::vec3& p) {
  glm::vec3 d = p - l.position;
  f32 g = glm::dot(d, d);
  if (g > l.range * l.range) return false;
  if (l.cone && g > 1e-8f && glm::dot(d, l.direction) < std::sqrt(g) * l.cone_cos) return false;
  return true;
}

bool light_box_test(const LightShape& l, const glm::vec3& mn, const glm::vec3& mx) {
  glm::vec3 q = glm::clamp(l.position, mn, mx);
  glm::vec3 d = q - l.position;
  if (glm::dot(d, d) > l.range * l.range) return false;
  if (!l.cone) return true;
  glm::vec3 c = (mn + mx) * 0.5f;
  f32 rho = glm::length(mx - c);
  glm::vec3 v = c - l.position;
  f32 u = glm::dot(v, l.direction);
  f32 p = std::sqrt(std::max(glm::dot(v, v) - u * u, 0.0f));
  return !(p * l.cone_cos - u * l.cone_sin > rho || u > rho + l.range || u < -rho);
}

bool light_sphere_test(const LightShape& l, const glm::vec3& centre, f32 r) {
  glm::vec3 v = centre - l.position;
  f32 g = glm::dot(v, v);
  if (!l.cone) return (r + l.range) * (r + l.range) >= g;
  f32 u = glm::dot(v, l.direction);
  f32 p = std::sqrt(std::max(g - u * u, 0.0f));
  return !(p * l.cone_cos - u * l.cone_sin > r || u > r + l.range || u < -r);
}

bool light_frustum_test(const LightShape& l, const render::FrustumPlanes* planes) {
  if (!planes) return true;
  glm::vec3 centre = l.position;
  f32 radius = l.range;
  if (l.cone) {
    f32 h = l.range * 0.5f, t = l.range * l.cone_sin / std::max(l.cone_cos, 0.0001f);
    centre = l.position + h * l.direction;
    radius = std::sqrt(h * h + t * t);
  }
  for (const auto& p : planes->planes)
    if (p[0] * centre.x + p[1] * centre.y + p[2] * centre.z + p[3] < -radius) return false;
  return true;
}

// Read-only inputs of one refinement job and its flags.
struct LightRefineJob {
  const LightShape* shapes;
  u8* pass;
  LightRegion region;
  render::FrustumPlanes planes;
  bool has_planes;
};

void light_refine_range(u32 start, u32 end, u32, void* user) {
  LightRefineJob& job = *(LightRefineJob*)user;
  const LightRegion& r = job.region;
  for (u32 i = start; i < end; ++i) {
    const LightShape& l = job.shapes[i];
    bool ok = true;
    if (r.kind == kRegionPoint) ok = light_point_test(l, r.center);
    else if (r.kind == kRegionBox) ok = light_box_test(l, r.min, r.max);
    else if (r.kind == kRegionSphere) ok = light_sphere_test(l, r.center, r.radius);
    else if (r.kind == kRegionFrustum) ok = light_frustum_test(l, job.has_planes ? &job.planes : nullptr);
    job.pass[i] = ok ? 1 : 0;
  }
}

bool light_known_kind(ID32 kind) {
  return kind == kRegionBox || kind == kRegionSphere || kind == kRegionFrustum || kind == kRegionPoint || kind == kRegionNearest;
}

blocks::BlockStruct light_data_block(World world) {
  blocks::BlockStruct data = modifier::get_blocks(world, kModifier).data;
  return data && blocks::valid_block(data) ? data : blocks::BlockStruct(0);
}

bool light_shadows_none(blocks::BlockStruct data, blocks::BlockInstance row) {
  i32 f = blocks::get_field_index(data, kFieldShadows);
  return f >= 0 && blocks::field_value(data, row, f).as.id_32 == kShadowsNone;
}

// Field readers of query rows; a missing field reads as zero.
struct LightRowReader {
  blocks::BlockStruct block;
  blocks::BlockInstance row;
  i32 index(ID32 name) const { return blocks::get_field_index(block, name); }
  bool has(ID32 name) const { return index(name) >= 0; }
  f64 number(ID32 name) const {
    f64 v = 0.0;
    i32 f = index(name);
    return f >= 0 && blocks::scalar_number(blocks::field_value(block, row, f), &v) ? v : 0.0;
  }
  bool flag(ID32 name, bool fallback) const {
    i32 f = index(name);
    if (f < 0) return fallback;
    blocks::BlockFieldValue v = blocks::field_value(block, row, f);
    return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : number(name) != 0.0;
  }
  ID32 id(ID32 name) const {
    i32 f = index(name);
    return f >= 0 ? blocks::field_value(block, row, f).as.id_32 : 0;
  }
  glm::vec3 vec3(ID32 name) const {
    i32 f = index(name);
    if (f < 0) return glm::vec3(0.0f);
    blocks::BlockFieldValue v = blocks::field_value(block, row, f);
    if (v.type == blocks::BlockFieldType::f32vec3 || v.type == blocks::BlockFieldType::float3) return v.as.f32vec3;
    if (v.type == blocks::BlockFieldType::f64vec3) return glm::vec3(v.as.f64vec3);
    return glm::vec3(0.0f);
  }
  // The numbers of an array field as entity handles (their low 32 bits).
  void entities(ID32 name, vn::Array<Entity>& out) const {
    i32 f = index(name);
    if (f < 0 || !blocks::field_is_array(block, f)) return;
    i32 n = blocks::field_array_count(block, row, f);
    for (i32 i = 0; i < n; ++i) {
      f64 v = 0.0;
      if (blocks::scalar_number(blocks::field_value_at(block, row, f, i), &v)) vn::array::push(out, (Entity)(u32)(u64)v);
    }
  }
};

i32 light_results_field(blocks::BlockStruct block) {
  i32 f = blocks::get_field_index(block, kQueryResults);
  return f >= 0 && blocks::field_is_array(block, f) ? f : -1;
}

f64 light_tagged(Entity e) { return (f64)core::tag(e, core::Tag::entity); }

struct AffectedLight {
  Entity entity;
  glm::vec3 position;
  f32 range;
};
struct LightAffectedJob {
  const AffectedLight* lights;
  const glm::vec3* boxes;  // min, max pairs
  u32 box_count;
  glm::vec3 union_min, union_max;
  u8* pass;
};

bool light_boxes_overlap(const glm::vec3& amin, const glm::vec3& amax, const glm::vec3& bmin, const glm::vec3& bmax) {
  return amin.x <= bmax.x && amax.x >= bmin.x && amin.y <= bmax.y && amax.y >= bmin.y && amin.z <= bmax.z && amax.z >= bmin.z;
}

void light_affected_range(u32 start, u32 end, u32, void* user) {
  LightAffectedJob& job = *(LightAffectedJob*)user;
  for (u32 i = start; i < end; ++i) {
    const AffectedLight& l = job.lights[i];
    glm::vec3 mn = l.position - glm::vec3(l.range), mx = l.position + glm::vec3(l.range);
    bool ok = light_boxes_overlap(mn, mx, job.union_min, job.union_max);
    bool any = false;
    for (u32 b = 0; ok && !any && b < job.box_count; ++b) any = light_boxes_overlap(mn, mx, job.boxes[2 * b], job.boxes[2 * b + 1]);
    job.pass[i] = ok && any ? 1 : 0;
  }
}

}  // namespace

i32 query(World world, const LightRegion& region, vn::Array<Entity>& out) {
  ProfileZone zone("vorn::world::light::query");
  if (!valid(world)) return 0;
  if (!light_known_kind(region.kind)) {
    spdlog::warn("vorn / light / query / unknown region kind `{}`\n",
                 strings::initialized() && strings::find(region.kind) ? strings::find(region.kind) : "?");
    return 0;
  }
  u32 before = out.count;
  bvh::Bvh index = get_bvh(world);
  u32 mask = region.casters_only ? (u32)kMaskCasts : 0xffffu;
  vn::Allocator* a = query_scratch();
  vn::Array<bvh::Hit> hits(a);
  if (region.kind == kRegionBox)
    bvh::query_aabb(index, to_f3(region.min), to_f3(region.max), hits, mask);
  else if (region.kind == kRegionSphere)
    bvh::query_sphere(index, to_f3(region.center), region.radius, hits, mask);
  else if (region.kind == kRegionFrustum) {
    if (render::frustum_valid(region.frustum)) bvh::query_frustum(index, region.frustum, hits, mask);
  } else if (region.kind == kRegionPoint)
    bvh::query_point(index, to_f3(region.center), hits, mask);
  else
    bvh::nearest(index, to_f3(region.center), region.max_dist, region.precise ? 0 : std::max(region.limit, 0), hits, mask);

  if (hits.count && region.precise) {
    blocks::BlockStruct data = light_data_block(world);
    vn::Array<Entity> kept(a);
    vn::Array<LightShape> shapes(a);
    for (const bvh::Hit& h : hits) {
      Entity e = (Entity)h.id;
      blocks::BlockInstance row = data ? blocks::get_instance(data, e) : 0;
      LightShape s;
      if (!row || !blocks::valid_instance(data, row) || !get_shape(data, row, e, s)) continue;
      vn::array::push(kept, e);
      vn::array::push(shapes, s);
    }
    vn::Array<u8> pass(a);
    vn::array::resize(pass, kept.count);
    LightRefineJob job{shapes.items, pass.items, region, {}, false};
    if (region.kind == kRegionFrustum) {
      if (const render::FrustumPlanes* p = render::frustum_get(region.frustum)) {
        job.planes = *p;
        job.has_planes = true;
      }
    }
    query_run_wait(light_refine_range, kept.count, &job);
    if (region.kind == kRegionNearest) {
      vn::Array<u32> order(a);
      for (u32 i = 0; i < kept.count; ++i)
        if (pass[i]) vn::array::push(order, i);
      glm::vec3 c = region.center;
      std::sort(order.begin(), order.end(), [&](u32 x, u32 y) {
        glm::vec3 dx = shapes[x].position - c, dy = shapes[y].position - c;
        return glm::dot(dx, dx) < glm::dot(dy, dy);
      });
      u32 n = region.limit >= 1 ? std::min<u32>(order.count, (u32)region.limit) : order.count;
      for (u32 i = 0; i < n; ++i) vn::array::push(out, kept[order[i]]);
    } else {
      for (u32 i = 0; i < kept.count; ++i)
        if (pass[i]) vn::array::push(out, kept[i]);
    }
  } else {
    for (const bvh::Hit& h : hits)
      if (entity::valid((Entity)h.id)) vn::array::push(out, (Entity)h.id);
  }
  if (region.add_directional) append_directional(world, out);
  return (i32)(out.count - before);
}

u32 query_to_set(World world, const LightRegion& region) {
  vn::Array<Entity> found(query_scratch());
  query(world, region, found);
  u32 s = set::create((u8)core::Tag::entity);
  set::reserve(s, (i32)found.count);
  for (Entity e : found) set::add(s, e);
  return s;
}

i32 count_in_region(World world, const LightRegion& region) {
  vn::Array<Entity> found(query_scratch());
  return query(world, region, found);
}

bool any_in_region(World world, const LightRegion& region) {
  if (!valid(world)) return false;
  if (!region.precise && !region.add_directional &&
      (region.kind == kRegionBox || region.kind == kRegionSphere || region.kind == kRegionFrustum)) {
    bvh::Bvh index = get_bvh(world);
    u32 mask = region.casters_only ? (u32)kMaskCasts : 0xffffu;
    if (region.kind == kRegionBox) return bvh::any_aabb(index, to_f3(region.min), to_f3(region.max), mask);
    if (region.kind == kRegionSphere) return bvh::any_sphere(index, to_f3(region.center), region.radius, mask);
    return render::frustum_valid(region.frustum) && bvh::any_frustum(index, region.frustum, mask);
  }
  return count_in_region(world, region) > 0;
}

u32 get_lights_in_aabb(World world, const glm::vec3& min, const glm::vec3& max, bool casters_only) {
  LightRegion r;
  r.kind = kRegionBox;
  r.min = min;
  r.max = max;
  r.casters_only = casters_only;
  return query_to_set(world, r);
}

u32 get_shadow_casters(World world) {
  ProfileZone zone("vorn::world::light::get_shadow_casters");
  u32 s = set::create((u8)core::Tag::entity);
  blocks::BlockStruct data = valid(world) ? light_data_block(world) : blocks::BlockStruct(0);
  if (!data || blocks::get_field_index(data, kFieldShadows) < 0) return s;
  for (i32 i = 0, n = blocks::instance_count(data); i < n; ++i) {
    blocks::BlockInstance row = blocks::get_instance_at(data, i);
    Entity e = (Entity)blocks::get_handle(data, row);
    if (!light_shadows_none(data, row) && entity::valid(e)) set::add(s, e);
  }
  return s;
}

void append_directional(World world, vn::Array<Entity>& out) {
  blocks::BlockStruct data = valid(world) ? light_data_block(world) : blocks::BlockStruct(0);
  if (!data) return;
  i32 f = blocks::get_field_index(data, kFieldLight);
  if (f < 0) return;
  for (i32 i = 0, n = blocks::instance_count(data); i < n; ++i) {
    blocks::BlockInstance row = blocks::get_instance_at(data, i);
    Entity e = (Entity)blocks::get_handle(data, row);
    if (blocks::field_value(data, row, f).as.id_32 == kTypeDirectional && entity::valid(e)) vn::array::push(out, e);
  }
}

u32 get_directional_lights(World world) {
  ProfileZone zone("vorn::world::light::get_directional_lights");
  vn::Array<Entity> found(query_scratch());
  append_directional(world, found);
  u32 s = set::create((u8)core::Tag::entity);
  for (Entity e : found) set::add(s, e);
  return s;
}

u32 query_region(World world, blocks::BlockStruct block, blocks::BlockInstance row) {
  ProfileZone zone("vorn::world::light::query_region");
  if (!blocks::valid_block(block) || !blocks::valid_instance(block, row)) return 0;
  i32 results = light_results_field(block);
  if (results < 0) return 0;
  blocks::field_array_resize(block, row, results, 0);
  if (!valid(world)) return 0;
  LightRowReader r{block, row};
  LightRegion region;
  region.kind = r.id(kQueryKind);
  // A region row shared with the volume queries names the box "aabb".
  if (region.kind == 0 || region.kind == core::id32("") || region.kind == core::id32("aabb")) region.kind = kRegionBox;
  region.min = r.vec3(kQueryMin);
  region.max = r.vec3(kQueryMax);
  region.center = r.vec3(kQueryCenter);
  region.radius = (f32)r.number(kQueryRadius);
  region.max_dist = (f32)r.number(kQueryMaxDist);
  region.limit = (i32)r.number(kQueryLimit);
  region.frustum = (u32)r.number(kQueryFrustum);
  region.casters_only = r.flag(kQueryCastersOnly, false);
  region.add_directional = r.flag(kQueryAddDirectional, false);
  region.precise = r.flag(kQueryPrecise, false);
  vn::Array<Entity> found(query_scratch());
  i32 n = query(world, region, found);
  if (n > 0) {
    blocks::field_array_resize(block, row, results, n);
    for (i32 i = 0; i < n; ++i) blocks::field_set<f64>(block, row, results, i, light_tagged(found[(u32)i]));
  }
  return (u32)n;
}

u32 get_affected(World world, blocks::BlockStruct block, blocks::BlockInstance row) {
  ProfileZone zone("vorn::world::light::get_affected");
  if (!blocks::valid_block(block) || !blocks::valid_instance(block, row)) return 0;
  i32 results = light_results_field(block);
  if (results < 0) return 0;
  blocks::field_array_resize(block, row, results, 0);
  if (!valid(world)) return 0;
  LightRowReader r{block, row};
  blocks::BlockStruct bounds = (u32)r.number(kAffectedBounds);
  blocks::BlockStruct data = light_data_block(world);
  if (!bounds || !blocks::valid_block(bounds) || blocks::instance_count(bounds) < 1) return 0;
  if (!data || blocks::get_field_index(data, kFieldRange) < 0 || blocks::instance_count(data) < 1) return 0;
  for (ID32 k : {kBoundsMin, kBoundsMax, kBoundsPrevMin, kBoundsPrevMax})
    if (blocks::get_field_index(bounds, k) < 0) return 0;

  // Render sets and geometry records are not in the tree yet, so no row is skipped for its
  // geometry's state.
  vn::Allocator* a = query_scratch();
  vn::Array<glm::vec3> boxes(a);
  for (i32 i = 0, n = blocks::instance_count(bounds); i < n; ++i) {
    LightRowReader b{bounds, blocks::get_instance_at(bounds, i)};
    glm::vec3 mn = b.vec3(kBoundsMin), mx = b.vec3(kBoundsMax), pmn = b.vec3(kBoundsPrevMin), pmx = b.vec3(kBoundsPrevMax);
    vn::array::push(boxes, mn);
    vn::array::push(boxes, mx);
    if (pmn != mn || pmx != mx) {
      vn::array::push(boxes, pmn);
      vn::array::push(boxes, pmx);
    }
  }
  if (boxes.count == 0) return 0;
  vn::Array<Entity> exclude(a), consider(a);
  r.entities(kAffectedExclude, exclude);
  r.entities(kAffectedConsider, consider);
  bool casters_only = r.flag(kQueryCastersOnly, true);
  glm::vec3 umin = boxes[0], umax = boxes[1];
  for (u32 i = 0; i < boxes.count; i += 2) {
    umin = glm::min(umin, boxes[i]);
    umax = glm::max(umax, boxes[i + 1]);
  }
  vn::Array<Entity> candidates(a);
  if (consider.count) {
    vn::array::append(candidates, consider);
  } else {
    LightRegion region;
    region.kind = kRegionBox;
    region.min = umin;
    region.max = umax;
    region.casters_only = casters_only;
    region.add_directional = true;
    query(world, region, candidates);
  }
  if (candidates.count == 0) return 0;
  bool has_shadows = blocks::get_field_index(data, kFieldShadows) >= 0;
  vn::Array<AffectedLight> kept(a);
  for (Entity e : candidates) {
    blocks::BlockInstance lr = blocks::get_instance(data, e);
    if (!lr || !blocks::valid_instance(data, lr)) continue;
    if (casters_only && has_shadows && light_shadows_none(data, lr)) continue;
    f64 range = LightRowReader{data, lr}.number(kFieldRange);
    if (!entity::valid(e) || range <= 0.0) continue;
    bool excluded = false;
    for (Entity x : exclude) excluded = excluded || x == e;
    if (excluded) continue;
    vn::array::push(kept, AffectedLight{e, transform::get_pos_world(e), (f32)range});
  }
  vn::Array<u8> pass(a);
  vn::array::resize(pass, kept.count);
  LightAffectedJob job{kept.items, boxes.items, (u32)(boxes.count / 2), umin, umax, pass.items};
  query_run_wait(light_affected_range, kept.count, &job);
  u32 count = 0;
  for (u32 i = 0; i < kept.count; ++i) {
    if (!pass[i]) continue;
    blocks::field_array_add(block, row, results);
    blocks::field_set<f64>(block, row, results, (i32)count, light_tagged(kept[i].entity));
    count += 1;
  }
  return count;
}

}  // namespace vorn::world::light
