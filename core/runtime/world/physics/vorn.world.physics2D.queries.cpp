// 2D queries, listeners and body accessors: the trace filter of a channel, ray casts and box
// and circle queries into per-frame scratch blocks, forces, impulses and per-body channel
// settings, and the 2D listeners on the shared listener tables.
// Arguments that would trip the physics library are refused with a warn line first.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.style.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world {

namespace r2 = rigid2d;

namespace {

// The world's 2D record with a live rigid2d world, or null.
Physics2DWorld* query_world(World world) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  return pw && pw->world_id.bits ? pw : nullptr;
}

// The entity's body record with a live body, and its world.
Body2DData* live_body(Entity e, WorldData** out = nullptr) {
  WorldData* w = get_data(entity::get_world(e));
  Body2DData* b = w ? body2D_record(*w, e) : nullptr;
  if (out) *out = w;
  return b && b->body_id.index1 ? b : nullptr;
}

r2::Vec2 v2(glm::vec2 v) { return {v.x, v.y}; }

void add_ray_row(blocks::BlockStruct b, const RayRowFields& f, const r2::RayHit& h, f64 distance) {
  u32 body = 0, collider = 0;
  physics2D_shape_entities(h.shape, &body, &collider);
  physics_add_ray_row(b, f, body, collider, glm::dvec3(h.point.x, h.point.y, 0.0), glm::vec3(h.normal.x, h.normal.y, 0.0f),
                      (f64)h.fraction * distance);
}

// A ray's translation, or false with the warn line.
bool ray_args(const char* op, glm::vec2 origin, glm::vec2 direction, f64 distance, r2::Vec2* translation) {
  const glm::vec2 t = direction * (f32)distance;
  if (!finite2(origin) || !finite2(direction) || !std::isfinite(distance) || !finite2(t)) {
    spdlog::warn("vorn / world / physics2D / {} / origin ({}, {}), direction ({}, {}) or distance {} is not finite, refused\n", op,
                 origin.x, origin.y, direction.x, direction.y, distance);
    return false;
  }
  *translation = v2(t);
  return true;
}

// One query-result block holding a row per shape.
blocks::BlockStruct query_rows(const std::vector<r2::ShapeId>& shapes) {
  blocks::BlockStruct b = physics_frame_block(physics::kQueryBlockName);
  if (!b) return 0;
  const QueryRowFields f(b);
  for (r2::ShapeId s : shapes) {
    u32 body = 0, collider = 0;
    physics2D_shape_entities(s, &body, &collider);
    glm::vec2 lo(0.0f), hi(0.0f);
    body2D_get_aabb(body, &lo, &hi);
    physics_add_query_row(b, f, body, collider, glm::vec3(lo, 0.0f), glm::vec3(hi, 0.0f));
  }
  return b;
}

// The body record for a channel setter, or null with the unknown-channel line.
Body2DData* channel_target(const char* op, Entity e, ID32 channel, WorldData** w, u8* slot) {
  Body2DData* b = live_body(e, w);
  if (!b) return nullptr;
  *slot = physics::find_channel_slot(physics::config(), channel);
  if (*slot != physics::kUnbakedSlot) return b;
  spdlog::warn("vorn / world / physics2D / {} / unknown channel `{}` on entity `{}`\n", op, strings::text_or(channel, "<unknown>"),
               strings::text_or(entity::get_name(e), "<unknown>"));
  return nullptr;
}

}  // namespace

// --- helpers ----------------------------------------------------------------------------------

r2::QueryFilter physics2D_trace_filter(ID32 channel) {
  r2::QueryFilter none{~u64{0}, ~u64{0}};
  const u8 slot = physics_trace_slot("physics2D", channel);
  if (slot == physics::kUnbakedSlot) return none;
  return r2::QueryFilter{u64{1} << slot, physics::pair_mask(slot)};
}

void physics2D_shape_entities(r2::ShapeId shape, u32* body_entity, u32* collider_entity) {
  *body_entity = (u32)r2::body_user_data(r2::shape_body(shape));
  *collider_entity = (u32)r2::shape_user_data(shape);
}

// --- queries ----------------------------------------------------------------------------------

blocks::BlockStruct physics2D_cast_ray_closest(World world, glm::vec2 origin, glm::vec2 direction, f64 distance, ID32 channel) {
  r2::Vec2 t;
  if (!ray_args("cast_ray_closest", origin, direction, distance, &t)) return 0;
  Physics2DWorld* pw = query_world(world);
  if (!pw) return 0;
  const r2::RayHit h = r2::cast_ray_closest(pw->world_id, v2(origin), t, physics2D_trace_filter(channel));
  if (!h.hit) return 0;
  blocks::BlockStruct b = physics_frame_block(physics::kCastRayBlockName);
  if (b) add_ray_row(b, RayRowFields(b), h, distance);
  return b;
}

blocks::BlockStruct physics2D_cast_ray(World world, glm::vec2 origin, glm::vec2 direction, f64 distance, ID32 channel) {
  r2::Vec2 t;
  if (!ray_args("cast_ray", origin, direction, distance, &t)) return 0;
  Physics2DWorld* pw = query_world(world);
  if (!pw) return 0;
  std::vector<r2::RayHit> hits;
  r2::cast_ray(pw->world_id, v2(origin), t, physics2D_trace_filter(channel), hits);
  if (hits.empty()) return 0;
  std::sort(hits.begin(), hits.end(), [](const r2::RayHit& a, const r2::RayHit& b) { return a.fraction < b.fraction; });
  blocks::BlockStruct b = physics_frame_block(physics::kCastRayBlockName);
  if (!b) return 0;
  const RayRowFields f(b);
  for (const r2::RayHit& h : hits) add_ray_row(b, f, h, distance);
  return b;
}

blocks::BlockStruct physics2D_query_box(World world, glm::vec2 centre, glm::vec2 size, ID32 channel) {
  if (!finite2(centre) || !finite2(size) || size.x < 0.0f || size.y < 0.0f) {
    spdlog::warn("vorn / world / physics2D / query_box / centre ({}, {}) or size ({}, {}) is negative or not finite, refused\n",
                 centre.x, centre.y, size.x, size.y);
    return query_rows({});
  }
  Physics2DWorld* pw = query_world(world);
  if (!pw) return 0;
  std::vector<r2::ShapeId> shapes;
  r2::overlap_aabb(pw->world_id, r2::Aabb{v2(centre - size * 0.5f), v2(centre + size * 0.5f)}, physics2D_trace_filter(channel), shapes);
  return query_rows(shapes);
}

blocks::BlockStruct physics2D_query_circle(World world, glm::vec2 centre, f64 radius, ID32 channel) {
  if (!finite2(centre) || !std::isfinite((f32)radius) || !((f32)radius > 0.0f)) {
    spdlog::warn("vorn / world / physics2D / query_circle / centre ({}, {}) or radius {} is not finite or radius is not above 0, refused\n",
                 centre.x, centre.y, radius);
    return query_rows({});
  }
  Physics2DWorld* pw = query_world(world);
  if (!pw) return 0;
  std::vector<r2::ShapeId> shapes;
  r2::overlap_circle(pw->world_id, v2(centre), (f32)radius, physics2D_trace_filter(channel), shapes);
  return query_rows(shapes);
}

// --- body accessors ---------------------------------------------------------------------------

void body2D_get_aabb(Entity e, glm::vec2* min, glm::vec2* max) {
  *min = *max = glm::vec2(0.0f);
  WorldData* w = get_data(entity::get_world(e));
  Physics2DData* d = w ? w->_physics2D : nullptr;
  if (!d) return;
  bool any = false;
  for (u32 n = d->body_shapes->first(e); n != MultiMap<u32>::kEnd; n = d->body_shapes->next(n)) {
    const u32 h = d->body_shapes->value(n);
    if (!parray<Collider2DShape>::valid(d->shapes, h) || !d->shapes[h].shape_id.index1) continue;
    const r2::Aabb a = r2::shape_aabb(d->shapes[h].shape_id);
    const glm::vec2 lo(a.lower.x, a.lower.y), hi(a.upper.x, a.upper.y);
    *min = any ? glm::min(*min, lo) : lo;
    *max = any ? glm::max(*max, hi) : hi;
    any = true;
  }
}

void body2D_add_torque(Entity e, f32 torque) {
  if (Body2DData* b = live_body(e)) r2::body_apply_torque(b->body_id, torque);
}

void body2D_add_force(Entity e, glm::vec2 force) {
  if (Body2DData* b = live_body(e)) r2::body_apply_force_to_center(b->body_id, v2(force));
}

void body2D_add_force_at(Entity e, glm::vec2 force, glm::vec2 point) {
  if (Body2DData* b = live_body(e)) r2::body_apply_force(b->body_id, v2(force), v2(point));
}

void body2D_add_force_and_torque(Entity e, glm::vec2 force, f32 torque) {
  if (Body2DData* b = live_body(e)) {
    r2::body_apply_force_to_center(b->body_id, v2(force));
    r2::body_apply_torque(b->body_id, torque);
  }
}

void body2D_add_impulse(Entity e, glm::vec2 impulse) {
  if (Body2DData* b = live_body(e)) r2::body_apply_linear_impulse_to_center(b->body_id, v2(impulse));
}

void body2D_add_impulse_at(Entity e, glm::vec2 impulse, glm::vec2 point) {
  if (Body2DData* b = live_body(e)) r2::body_apply_linear_impulse(b->body_id, v2(impulse), v2(point));
}

void body2D_add_angular_impulse(Entity e, f32 impulse) {
  if (Body2DData* b = live_body(e)) r2::body_apply_angular_impulse(b->body_id, impulse);
}

void body2D_set_collision_channel(Entity e, ID32 channel) {
  WorldData* w = nullptr;
  u8 slot = 0;
  Body2DData* b = channel_target("body2D_set_collision_channel", e, channel, &w, &slot);
  if (!b) return;
  b->channel_slot = slot;
  physics2D_apply_filter(*w, *b);
}

void body2D_set_collision_response(Entity e, ID32 channel, u32 response) {
  WorldData* w = nullptr;
  u8 slot = 0;
  Body2DData* b = channel_target("body2D_set_collision_response", e, channel, &w, &slot);
  if (!b) return;
  const physics::CollisionResponse r = response == 0 ? physics::CollisionResponse::ignore
                                       : response == 1 ? physics::CollisionResponse::overlap
                                                       : physics::CollisionResponse::block;
  physics::response_set(b->responses, slot, r);
  b->responses_overridden = 1;
  physics2D_apply_filter(*w, *b);
}

u32 body2D_get_collision_response(Entity e, ID32 channel) {
  Body2DData* b = live_body(e);
  const u8 slot = b ? physics::find_channel_slot(physics::config(), channel) : physics::kUnbakedSlot;
  return slot == physics::kUnbakedSlot ? 0u : (u32)physics::response_get(b->responses, slot);
}

// --- debug draw -------------------------------------------------------------------------------

void physics2D_set_debug_draw(World world, bool on) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw) return;
  if (on) {
    pw->debug_draw_enabled = 1;
    const render::RenderSet set = get_render_set(world);
    // The solid basis blends by alpha: it is the transparent one.
    if (!pw->debug_draw && set && draw::initialized())
      pw->debug_draw = draw::create_custom(set, draw::kSolidBasis, draw::kFontBasis, draw::kLineBasis);
    return;
  }
  if (pw->debug_draw && draw::valid(pw->debug_draw)) {
    draw::clear(pw->debug_draw);
    draw::commit(pw->debug_draw);
  }
  pw->debug_draw_enabled = 0;
}

void physics2D_debug_draw(WorldData& w, Physics2DWorld& pw) {
  if (!pw.debug_draw_enabled || !pw.debug_draw || !draw::valid(pw.debug_draw)) return;
  const draw::Context ctx = pw.debug_draw;
  draw::clear(ctx);
  draw::PathStyle solid, sensor;
  solid.color = glm::vec4(0.3f, 0.9f, 0.4f, 0.8f);
  sensor.color = glm::vec4(0.9f, 0.8f, 0.2f, 0.6f);
  solid.thickness = sensor.thickness = 0.02f;
  std::vector<r2::Vec2> points;
  std::vector<i32> counts;
  for (Collider2DShape& entry : w._physics2D->shapes) {
    points.clear();
    counts.clear();
    if (entry.shape_id.index1) {
      r2::shape_outlines(entry.shape_id, points, counts);
    } else if (entry.chain_id.index1) {
      std::vector<r2::ShapeId> segments((size_t)std::max(r2::chain_segment_count(entry.chain_id), 0));
      const i32 got = segments.empty() ? 0 : r2::chain_segments(entry.chain_id, segments.data(), (i32)segments.size());
      for (i32 i = 0; i < got; ++i) r2::shape_outlines(segments[(size_t)i], points, counts);
    }
    const draw::PathStyle& style = entry.shape_id.index1 && r2::shape_is_sensor(entry.shape_id) ? sensor : solid;
    size_t at = 0;
    for (i32 n : counts) {
      const i32 edges = n > 2 ? n : n - 1;  // loops close, segments do not
      for (i32 i = 0; i < edges; ++i) {
        const r2::Vec2 a = points[at + (size_t)i], b = points[at + (size_t)((i + 1) % n)];
        draw::line3D(ctx, glm::vec3(a.x, a.y, 0.0f), glm::vec3(b.x, b.y, 0.0f), style);
      }
      at += (size_t)n;
    }
  }
  draw::commit(ctx);
}

// --- listeners --------------------------------------------------------------------------------

void physics2D_deliver_contacts(Physics2DWorld& pw) {
  if (!pw.listeners || !pw.contact_rows) return;
  // A step without contacts calls nobody.
  if (!blocks::valid_block(pw.contacts) || blocks::instance_count(pw.contacts) == 0) return;
  MultiMap<blocks::BlockInstance>* index = pw.contact_rows;
  physics_deliver(pw.listeners, pw.contacts, pw.listener_block, [index](Entity e, std::vector<blocks::BlockInstance>& out) {
    for (u32 n = index->first(e); n != MultiMap<blocks::BlockInstance>::kEnd; n = index->next(n)) out.push_back(index->value(n));
  }, true);
}

u32 physics2D_listen(World world, std::function<void(u32)> callback) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  return pw ? physics_listen(*w, pw->listeners, 0, std::move(callback)) : 0;
}

bool physics2D_unlisten(World world, u32 listener) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  return pw && physics_unlisten(*w, pw->listeners, listener);
}

u32 body2D_listen(Entity e, std::function<void(u32)> callback) {
  WorldData* w = get_data(entity::get_world(e));
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  return pw ? physics_listen(*w, pw->listeners, e, std::move(callback)) : 0;
}

bool body2D_unlisten(Entity e, u32 listener) {
  WorldData* w = get_data(entity::get_world(e));
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  return pw && physics_unlisten(*w, pw->listeners, listener);
}

}  // namespace vorn::world
