// The volume modifier: shapes from transforms and block fields, distances and weights, the
// process-wide smoothed weights per (entity, tag), the per-world index with its hooks and
// transform-change listener, and the region queries (exact tests on task workers).

#include "core/runtime/world/mesh/vorn.world.volume.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::volume {

namespace {

namespace rows = render::rows;

const char kVolumeBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"kind\" type = \"id32\" default = \"box\" }\n"
    "    { name = \"blend_distance\" type = \"number\" default = 0 }\n"
    "    { name = \"blend_mode\" type = \"id32\" default = \"inside\" }\n"
    "    { name = \"blend_time\" type = \"number\" default = 0 }\n"
    "  ]\n"
    "}\n";

// The transform-change connection and the smoothed weights, shared by every universe.
struct VolumeProcess {
  i32 connection = 0;
  u32 users = 0;
  vn::Allocator* tagged_allocator = nullptr;
  vn::Hash<f32>* tagged = nullptr;
};
VolumeProcess g_volume;

vn::Hash<f32>& tagged_weights() {
  if (!g_volume.tagged) {
    g_volume.tagged_allocator = vn::create_scoped("tagged", __FILE__, __LINE__);
    g_volume.tagged = new vn::Hash<f32>(g_volume.tagged_allocator);
  }
  return *g_volume.tagged;
}

u64 tag_key(Entity e, u32 tag) { return ((u64)e << 32) | (u64)tag; }

float3 to_f3(const glm::vec3& v) { return float3{v.x, v.y, v.z}; }

WorldVolumes* world_volumes(WorldData& w, bool make) {
  if (!w._volumes && make) w._volumes = new WorldVolumes(w._allocator);
  return w._volumes;
}

bool known_kind(ID32 kind) {
  return kind == kRegionPoint || kind == kRegionFrustum || kind == kRegionAabb || kind == kRegionSphere ||
         kind == kRegionNearest;
}

void remove_item(WorldData& w, Entity e) {
  WorldVolumes* v = world_volumes(w, false);
  if (v) vn::hash::remove(v->waiting, (u64)e);
  if (!v || !vn::hash::has(v->items, (u64)e)) return;
  if (v->bvh && bvh::valid(v->bvh)) bvh::remove(v->bvh, bvh::Item{vn::hash::get(v->items, (u64)e, 0u)});
  vn::hash::remove(v->items, (u64)e);
}

// The exact test of one shape against the region.
struct RefineJob {
  const VolumeShape* shapes;
  u8* pass;
  VolumeRegion region;
  render::FrustumPlanes planes;
  bool has_planes;
};

bool refine_one(const VolumeShape& s, const RefineJob& job) {
  const VolumeRegion& r = job.region;
  if (r.kind == kRegionPoint) return signed_distance(s, r.center) <= s.blend_offset;
  if (r.kind == kRegionAabb) {
    const glm::vec3 c = (r.min + r.max) * 0.5f;
    return signed_distance(s, c) <= glm::length(glm::abs(r.max - c)) + s.blend_offset;
  }
  if (r.kind == kRegionSphere) return signed_distance(s, r.center) <= r.radius + s.blend_offset;
  if (r.kind == kRegionFrustum) {
    if (!job.has_planes) return true;
    const f32 radius = (s.sphere ? s.radius : glm::length(s.half_extents)) + s.blend_offset;
    for (const auto& p : job.planes.planes)
      if (p[0] * s.position.x + p[1] * s.position.y + p[2] * s.position.z + p[3] < -radius) return false;
  }
  return true;
}

void refine_range(u32 start, u32 end, u32, void* user) {
  RefineJob& job = *(RefineJob*)user;
  for (u32 i = start; i < end; ++i) job.pass[i] = refine_one(job.shapes[i], job) ? 1 : 0;
}

void run_wait(tasks::JobFn fn, u32 count, void* user) {
  if (count == 0) return;
  if (tasks::initialized())
    tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

vn::Allocator* scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

// --- hooks -------------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct, const EventSets& sets) {
  for (u32 i = 0; i < sets.count(); ++i) refit(world, (Entity)sets.item((i32)i).entity);
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    remove_item(*w, e);
    forget_tags(e);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::volume::on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([world](Entity e, const ModifierChangedItem& item) {
    if (item.field == kFieldKind || item.field == kFieldBlendDistance || item.field == kFieldBlendMode) refit(world, e);
  });
}

void on_transform_change(u64 handle, u32 block, u32) {
  ProfileZone zone("vorn::world::volume::on_transform_change");
  const World world = (World)handle;
  WorldData* w = get_data(world);
  if (!w || !w->_volumes || !blocks::initialized() || !blocks::valid_block(block) ||
      (vn::hash::size(w->_volumes->items) == 0 && vn::hash::size(w->_volumes->waiting) == 0))
    return;
  for (i32 i = 0, n = blocks::instance_count(block); i < n; ++i) {
    const Entity e = (Entity)blocks::get_handle(block, blocks::get_instance_at(block, i));
    if (!(w = get_data(world)) || !w->_volumes) return;
    if (vn::hash::has(w->_volumes->items, (u64)e) || vn::hash::has(w->_volumes->waiting, (u64)e)) refit(world, e);
  }
}

}  // namespace

// --- shapes ------------------------------------------------------------------------------------

ID32 type_id() { return kModifier; }

bool has(Entity e) { return entity::valid(e) && modifier_has(kModifier, e); }

bool shape(Entity e, VolumeShape& out) {
  if (!has(e) || !transform::has(e)) return false;
  const ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) return false;
  const glm::mat4 m = transform::get_world_matrix(e);
  // Each axis column loses its scale; an axis of zero length takes the world rotation's.
  const glm::mat4 rotation = glm::mat4_cast(transform::get_rotation_world(e));
  glm::mat4 world(1.0f);
  for (int c = 0; c < 3; ++c) {
    const glm::vec3 axis(m[c]);
    const f32 len = glm::length(axis);
    world[c] = len > 1e-20f && std::isfinite(len) ? glm::vec4(axis / len, 0.0f) : rotation[c];
  }
  world[3] = m[3];
  out.world = world;
  out.position = glm::vec3(m[3]);
  out.to_local = glm::inverse(world);
  const glm::vec3 scale = glm::abs(transform::get_scale_world(e));
  out.half_extents = scale * 0.5f;
  out.radius = std::max(scale.x, std::max(scale.y, scale.z)) * 0.5f;
  const assets::AssetView row(view.data, view.instance);
  out.sphere = rows::row_id(row, kFieldKind, 0) == kKindSphere;
  out.blend_distance = (f32)rows::row_num(row, kFieldBlendDistance, 0.0);
  out.blend_offset = 0.0f;
  if (out.blend_distance > 0.0f) {
    const ID32 mode = rows::row_id(row, kFieldBlendMode, 0);
    if (mode == kModeCentered) out.blend_offset = out.blend_distance * 0.5f;
    else if (mode == kModeOutside) out.blend_offset = out.blend_distance;
  }
  return true;
}

f32 signed_distance(const VolumeShape& s, const glm::vec3& point) {
  const glm::vec3 local(s.to_local * glm::vec4(point, 1.0f));
  if (s.sphere) return glm::length(local) - s.radius;
  const glm::vec3 q = glm::abs(local) - s.half_extents;
  return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

f32 distance_to(Entity e, const glm::vec3& point) {
  VolumeShape s;
  return shape(e, s) ? signed_distance(s, point) : 0.0f;
}

namespace {
f32 shape_weight(const VolumeShape& s, const glm::vec3& point) {
  const f32 d = signed_distance(s, point);
  if (s.blend_distance <= 0.0f) return d < 0.0f ? 1.0f : 0.0f;
  return std::clamp((s.blend_offset - d) / s.blend_distance, 0.0f, 1.0f);
}
}  // namespace

f32 weight_at(Entity e, const glm::vec3& point) {
  VolumeShape s;
  return shape(e, s) ? shape_weight(s, point) : 0.0f;
}

f32 weight_tagged(Entity e, u32 tag, const glm::vec3& point, f32 dt) {
  VolumeShape s;
  if (!shape(e, s)) return 0.0f;
  const f32 w = shape_weight(s, point);
  const ModifierView view = modifier::get_view(kModifier, e);
  const f32 t = (f32)rows::row_num(assets::AssetView(view.data, view.instance), kFieldBlendTime, 0.0);
  if (!(t > 0.0f)) return w;
  vn::Hash<f32>& map = tagged_weights();
  const u64 key = tag_key(e, tag);
  const f32 previous = vn::hash::get(map, key, w);
  const f32 step = dt / t;
  f32 result = w;
  if (!(step >= std::fabs(w - previous))) result = previous + (w > previous ? step : -step);
  vn::hash::set(map, key, result);
  return result;
}

void forget_tags(Entity e) {
  if (!g_volume.tagged) return;
  vn::Hash<f32>& map = *g_volume.tagged;
  vn::Array<u64> keys(scratch());
  for (auto& entry : map)
    if ((u32)(entry.key >> 32) == e) vn::array::push(keys, entry.key);
  for (u64 k : keys) vn::hash::remove(map, k);
}

void shape_bounds(const VolumeShape& s, glm::vec3& min, glm::vec3& max) {
  glm::vec3 half;
  if (s.sphere) {
    half = glm::vec3(s.radius + s.blend_offset);
  } else {
    // GLM is column-major: world[j] is the j-th axis, world[j][i] its i-th component.
    for (int i = 0; i < 3; ++i) {
      f32 h = s.blend_offset;
      for (int j = 0; j < 3; ++j) h += std::fabs(s.world[j][i]) * s.half_extents[j];
      half[i] = h;
    }
  }
  min = s.position - half;
  max = s.position + half;
}

// --- the index ---------------------------------------------------------------------------------

u32 get_bvh(World world) {
  WorldData* w = get_data(world);
  if (!w) return 0;
  WorldVolumes* v = world_volumes(*w, true);
  if (!v->bvh || !bvh::valid(v->bvh)) {
    v->bvh = bvh::create();
    vn::hash::clear(v->items);
  }
  return v->bvh;
}

void refit(World world, Entity e) {
  WorldData* w = get_data(world);
  if (!w) return;
  VolumeShape s;
  if (!shape(e, s)) {
    remove_item(*w, e);
    if (has(e) && !transform::has(e)) vn::hash::set(world_volumes(*w, true)->waiting, (u64)e, (u8)1);
    return;
  }
  if (w->_volumes) vn::hash::remove(w->_volumes->waiting, (u64)e);
  glm::vec3 mn, mx;
  shape_bounds(s, mn, mx);
  const u32 mask = s.sphere ? kMaskSphere : kMaskBox;
  const bvh::Bvh index = get_bvh(world);
  WorldVolumes& v = *w->_volumes;
  bvh::Item item{vn::hash::get(v.items, (u64)e, 0u)};
  if (item.id && bvh::valid_item(index, item)) {
    bvh::set_box(index, item, to_f3(mn), to_f3(mx));
    bvh::set_mask(index, item, mask);
  } else {
    item = bvh::add(index, to_f3(mn), to_f3(mx), (u64)e, mask);
    vn::hash::set(v.items, (u64)e, item.id);
  }
}

// --- queries -----------------------------------------------------------------------------------

i32 query(World world, const VolumeRegion& region, vn::Array<u32>& out) {
  ProfileZone zone("vorn::world::volume::query");
  if (!valid(world)) return 0;
  if (!known_kind(region.kind)) {
    const char* text = strings::initialized() ? strings::find(region.kind) : nullptr;
    spdlog::warn("vorn / volume / query / unknown region kind `{}`\n", text ? text : "");
    return 0;
  }
  const u32 before = out.count;
  const bvh::Bvh index = get_bvh(world);
  vn::ArenaAllocator<4096> arena(scratch());
  vn::Array<bvh::Hit> hits(&arena);
  if (region.kind == kRegionPoint) bvh::query_point(index, to_f3(region.center), hits);
  else if (region.kind == kRegionFrustum) {
    if (render::frustum_valid(region.frustum)) bvh::query_frustum(index, region.frustum, hits);
  } else if (region.kind == kRegionAabb) bvh::query_aabb(index, to_f3(region.min), to_f3(region.max), hits);
  else if (region.kind == kRegionSphere) bvh::query_sphere(index, to_f3(region.center), region.radius, hits);
  else bvh::nearest(index, to_f3(region.center), region.max_dist, region.precise ? 0 : std::max(region.limit, 0), hits);

  if (!region.precise || hits.count == 0) {
    for (const bvh::Hit& h : hits)
      if (entity::valid((Entity)h.id)) vn::array::push(out, (u32)h.id);
    return (i32)(out.count - before);
  }
  vn::Array<u32> kept(&arena);
  vn::Array<VolumeShape> shapes(&arena);
  for (const bvh::Hit& h : hits) {
    VolumeShape s;
    if (!shape((Entity)h.id, s)) continue;
    vn::array::push(kept, (u32)h.id);
    vn::array::push(shapes, s);
  }
  vn::Array<u8> pass(&arena);
  vn::array::resize(pass, kept.count);
  RefineJob job{shapes.items, pass.items, region, {}, false};
  if (region.kind == kRegionFrustum && render::frustum_valid(region.frustum)) {
    if (const render::FrustumPlanes* p = render::frustum_get(region.frustum)) {
      job.planes = *p;
      job.has_planes = true;
    }
  }
  run_wait(refine_range, kept.count, &job);
  if (region.kind == kRegionNearest) {
    vn::Array<u32> order(&arena);
    for (u32 i = 0; i < kept.count; ++i)
      if (pass[i]) vn::array::push(order, i);
    const glm::vec3 c = region.center;
    std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
      const glm::vec3 da = shapes[a].position - c, db = shapes[b].position - c;
      return glm::dot(da, da) < glm::dot(db, db);
    });
    const u32 n = region.limit > 0 ? std::min<u32>(order.count, (u32)region.limit) : order.count;
    for (u32 i = 0; i < n; ++i) vn::array::push(out, kept[order[i]]);
  } else {
    for (u32 i = 0; i < kept.count; ++i)
      if (pass[i]) vn::array::push(out, kept[i]);
  }
  return (i32)(out.count - before);
}

u32 volumes(World world, const VolumeRegion& region) {
  vn::Array<u32> found(scratch());
  query(world, region, found);
  const u32 s = set::create((u8)core::Tag::entity);
  set::reserve(s, (i32)found.count);
  for (u32 e : found) set::add(s, e);
  return s;
}

i32 count(World world, const VolumeRegion& region) {
  vn::Array<u32> found(scratch());
  return query(world, region, found);
}

bool any(World world, const VolumeRegion& region) {
  if (!valid(world)) return false;
  if (!region.precise) {
    const bvh::Bvh index = get_bvh(world);
    if (region.kind == kRegionFrustum) return render::frustum_valid(region.frustum) && bvh::any_frustum(index, region.frustum);
    if (region.kind == kRegionAabb) return bvh::any_aabb(index, to_f3(region.min), to_f3(region.max));
    if (region.kind == kRegionSphere) return bvh::any_sphere(index, to_f3(region.center), region.radius);
  }
  return count(world, region) > 0;
}

u32 volumes_at_point(World world, const glm::vec3& point) {
  VolumeRegion r;
  r.kind = kRegionPoint;
  r.center = point;
  r.precise = true;
  return volumes(world, r);
}

i32 query_region(World world, blocks::BlockStruct block, blocks::BlockInstance row) {
  ProfileZone zone("vorn::world::volume::query_region");
  if (!blocks::initialized() || !blocks::valid_block(block) || !blocks::valid_instance(block, row)) return 0;
  const i32 results = blocks::get_field_index(block, core::id32("results"));
  if (results < 0 || !blocks::field_is_array(block, results)) return 0;
  blocks::field_array_resize(block, row, results, 0);
  const assets::AssetView r(block, row);
  VolumeRegion region;
  region.kind = rows::row_id(r, kFieldKind, 0);
  if (region.kind == 0) region.kind = kRegionAabb;
  region.min = rows::row_vec3(r, core::id32("min"), glm::vec3(0.0f));
  region.max = rows::row_vec3(r, core::id32("max"), glm::vec3(0.0f));
  region.center = rows::row_vec3(r, core::id32("center"), glm::vec3(0.0f));
  region.radius = (f32)rows::row_num(r, core::id32("radius"), 0.0);
  region.max_dist = (f32)rows::row_num(r, core::id32("max_dist"), 0.0);
  region.limit = (i32)rows::row_num(r, core::id32("limit"), 0.0);
  region.frustum = (u32)rows::row_num(r, core::id32("frustum"), 0.0);
  region.precise = rows::row_bool(r, core::id32("precise"), false);
  vn::Array<u32> found(scratch());
  const i32 n = query(world, region, found);
  if (n > 0) {
    blocks::field_array_resize(block, row, results, n);
    for (i32 i = 0; i < n; ++i)
      blocks::field_set<f64>(block, row, results, i, (f64)core::tag(found[(u32)i], core::Tag::entity));
  }
  return n;
}

// --- system ------------------------------------------------------------------------------------

void init() {
  define_block_if_missing(kModifierName, kVolumeBlock, sizeof(kVolumeBlock) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  g_volume.users += 1;
  if (wire::running() && !g_volume.connection)
    g_volume.connection = wire::connect(wire::make_id(transform::kChangeChannel), on_transform_change).id;
}

void shutdown_system() {
  if (g_volume.users > 0) g_volume.users -= 1;
  if (g_volume.users > 0) return;
  if (g_volume.connection && wire::running()) wire::disconnect(g_volume.connection);
  g_volume.connection = 0;
  delete g_volume.tagged;
  g_volume.tagged = nullptr;
  if (g_volume.tagged_allocator) vn::destroy_scoped(g_volume.tagged_allocator);
  g_volume.tagged_allocator = nullptr;
}

void destroy_world(WorldData& world) {
  WorldVolumes* v = world_volumes(world, false);
  if (!v) return;
  if (v->bvh && bvh::valid(v->bvh)) bvh::destroy(v->bvh);
  delete v;
  world._volumes = nullptr;
}

}  // namespace vorn::world::volume
