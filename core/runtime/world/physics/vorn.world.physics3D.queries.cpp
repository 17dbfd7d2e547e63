// 3D queries and body accessors: the trace channel, box and sphere queries and the two ray
// casts into per-frame scratch blocks, the debug-draw switch, and the operations on one body
// (listeners, bounds, forces, impulses, velocities, channel and responses). Refused
// arguments warn once per call; a world whose physics entity is gone answers neutral values.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"

namespace vorn::world {

namespace r3 = rigid3d;

namespace {

bool layer_passes(void* context, u32 layer) { return channel_layer_filter3D(*static_cast<const u8*>(context), layer); }

// Rounded outward to single precision, so the float box holds the exact one.
f32 round_down(f64 v) {
  f32 f = (f32)v;
  return (f64)f > v ? std::nextafter(f, -INFINITY) : f;
}
f32 round_up(f64 v) {
  f32 f = (f32)v;
  return (f64)f < v ? std::nextafter(f, INFINITY) : f;
}

// The body entity and the world's 3D record with a built body, or null.
struct LiveBody {
  Physics3DData* p = nullptr;
  Body3DData* body = nullptr;
  r3::BodyId id;
};

LiveBody live_body3D(Entity e) {
  LiveBody out;
  if (!entity::valid(e)) return out;
  const World world = entity::get_world(e);
  WorldData* w = get_data(world);
  out.p = physics3D_data(world);
  out.body = w && out.p ? body3D_record(*w, e) : nullptr;
  if (out.body) out.id = r3::BodyId{out.body->body_id};
  return out;
}

template <typename Fn>
void with_body(Entity e, Fn&& fn) {
  LiveBody b = live_body3D(e);
  if (b.body && b.id.valid()) fn(b.p->system, b.id);
}

blocks::BlockStruct query_rows3D(const std::vector<r3::LeafHit>& hits) {
  blocks::BlockStruct b = physics_frame_block(physics::kQueryBlockName);
  if (!b) return 0;
  const QueryRowFields f(b);
  for (const r3::LeafHit& h : hits) {
    glm::vec3 lo, hi;
    body3D_get_aabb((Entity)h.user_data, &lo, &hi);
    physics_add_query_row(b, f, (u32)h.user_data, (u32)h.sub_user_data, lo, hi);
  }
  return b;
}

// The ray as the layer takes it, or false with the warn line.
bool ray_args3D(const char* op, glm::dvec3 origin, glm::vec3 direction, f64 distance, glm::dvec3* from, glm::dvec3* translation) {
  *from = glm::dvec3(glm::vec3(origin));
  *translation = glm::dvec3(direction * (f32)distance);
  if (finite3(origin) && finite3(glm::dvec3(direction)) && std::isfinite(distance) && finite3(*from) && finite3(*translation)) return true;
  spdlog::warn("vorn / world / physics / {} / origin ({}, {}, {}), direction ({}, {}, {}) or distance {} is not finite, refused\n", op,
               origin.x, origin.y, origin.z, direction.x, direction.y, direction.z, distance);
  return false;
}

blocks::BlockStruct ray_rows(std::vector<r3::RayHit>& hits, glm::dvec3 origin, glm::vec3 direction, f64 distance) {
  blocks::BlockStruct b = physics_frame_block(physics::kCastRayBlockName);
  if (!b) return 0;
  const RayRowFields f(b);
  for (const r3::RayHit& h : hits) {
    const f64 at = h.fraction * distance;
    const glm::dvec3 n = glm::length(h.normal) > 0.0 ? glm::normalize(h.normal) : glm::dvec3(0.0);
    physics_add_ray_row(b, f, (u32)h.leaf.user_data, (u32)h.leaf.sub_user_data, origin + at * glm::dvec3(direction), glm::vec3(n), at);
  }
  return b;
}

void draw_box(DebugRenderer3D& r, glm::dvec3 lo, glm::dvec3 hi, u32 rgba) {
  auto corner = [&](u32 i) { return glm::dvec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  for (u32 i = 0; i < 8; ++i)
    for (u32 bit : {1u, 2u, 4u})
      if (!(i & bit)) debug_renderer_line(r, corner(i), corner(i | bit), rgba);
}

physics::CollisionResponse response_of(u32 r) {
  return r == 0 ? physics::CollisionResponse::ignore : r == 1 ? physics::CollisionResponse::overlap : physics::CollisionResponse::block;
}

// The body record of a channel setter with the channel's slot, or null with the warn line.
Body3DData* channel_target3D(const char* op, Entity e, ID32 channel, LiveBody& b, u8* slot) {
  b = live_body3D(e);
  if (!b.body) return nullptr;
  *slot = physics::find_channel_slot(physics::config(), channel);
  if (*slot != physics::kUnbakedSlot) return b.body;
  spdlog::warn("vorn / world / physics / {} / unknown channel `{}` on entity `{}`\n", op, strings::text_or(channel, "<unknown>"), strings::text_or(entity::get_name(e), "<unknown>"));
  return nullptr;
}

}  // namespace

u8 physics3D_trace_channel(ID32 channel) { return physics_trace_slot("physics", channel); }

blocks::BlockStruct physics3D_query_box(World world, glm::dvec3 centre, glm::vec3 size, ID32 channel) {
  Physics3DData* p = physics3D_data(world);
  if (!p) return 0;
  if (!finite3(centre) || !finite3(glm::dvec3(size)) || size.x < 0.0f || size.y < 0.0f || size.z < 0.0f) {
    spdlog::warn("vorn / world / physics / query_box / centre ({}, {}, {}) or size ({}, {}, {}) is negative or not finite, refused\n",
                 centre.x, centre.y, centre.z, size.x, size.y, size.z);
    return query_rows3D({});
  }
  u8 slot = physics3D_trace_channel(channel);
  const glm::dvec3 half = glm::dvec3(size) * 0.5;
  const glm::dvec3 lo(round_down(centre.x - half.x), round_down(centre.y - half.y), round_down(centre.z - half.z));
  const glm::dvec3 hi(round_up(centre.x + half.x), round_up(centre.y + half.y), round_up(centre.z + half.z));
  std::vector<r3::LeafHit> hits;
  r3::query_box(p->system, lo, hi, layer_passes, &slot, hits);
  // The box shows only while the world's debug view is on.
  if (p->debug_draw && p->debug_renderer) draw_box(*p->debug_renderer, lo, hi, hits.empty() ? 0xff0000ffu : 0xff00ff00u);
  return query_rows3D(hits);
}

blocks::BlockStruct physics3D_query_sphere(World world, glm::dvec3 centre, f64 radius, ID32 channel) {
  Physics3DData* p = physics3D_data(world);
  if (!p) return 0;
  if (!finite3(centre) || !std::isfinite((f32)radius) || !((f32)radius > 0.0f)) {
    spdlog::warn("vorn / world / physics / query_sphere / centre ({}, {}, {}) or radius {} is not finite or radius is not above 0, refused\n",
                 centre.x, centre.y, centre.z, radius);
    return query_rows3D({});
  }
  u8 slot = physics3D_trace_channel(channel);
  std::vector<r3::LeafHit> hits;
  r3::collide_sphere(p->system, glm::dvec3(glm::vec3(centre)), (f64)(f32)radius, 0.1, layer_passes, &slot, hits);
  return query_rows3D(hits);
}

blocks::BlockStruct physics3D_cast_ray_closest(World world, glm::dvec3 origin, glm::vec3 direction, f64 distance, ID32 channel) {
  Physics3DData* p = physics3D_data(world);
  glm::dvec3 from, translation;
  if (!p || !ray_args3D("cast_ray_closest", origin, direction, distance, &from, &translation)) return 0;
  u8 slot = physics3D_trace_channel(channel);
  std::vector<r3::RayHit> hits(1);
  if (!r3::cast_ray_closest(p->system, from, translation, layer_passes, &slot, hits[0])) return 0;
  return ray_rows(hits, origin, direction, distance);
}

blocks::BlockStruct physics3D_cast_ray(World world, glm::dvec3 origin, glm::vec3 direction, f64 distance, ID32 channel) {
  Physics3DData* p = physics3D_data(world);
  glm::dvec3 from, translation;
  if (!p || !ray_args3D("cast_ray", origin, direction, distance, &from, &translation)) return 0;
  u8 slot = physics3D_trace_channel(channel);
  std::vector<r3::RayHit> hits;
  r3::cast_ray(p->system, from, translation, layer_passes, &slot, hits);
  if (hits.empty()) return 0;
  std::stable_sort(hits.begin(), hits.end(), [](const r3::RayHit& a, const r3::RayHit& b) { return a.fraction < b.fraction; });
  return ray_rows(hits, origin, direction, distance);
}

void physics3D_set_debug_draw(World world, bool on) {
  if (Physics3DData* p = physics3D_data(world)) p->debug_draw = on ? 1 : 0;
}

// --- body accessors ---------------------------------------------------------------------------

u32 body3D_listen(Entity e, std::function<void(u32)> callback) {
  const World world = entity::valid(e) ? entity::get_world(e) : 0;
  Physics3DData* p = physics3D_data(world);
  WorldData* w = get_data(world);
  return p && w ? physics_listen(*w, p->contact_listeners, e, std::move(callback), "body3D_listen") : 0;
}

bool body3D_unlisten(Entity e, u32 listener) {
  const World world = entity::valid(e) ? entity::get_world(e) : 0;
  Physics3DData* p = physics3D_data(world);
  WorldData* w = get_data(world);
  return p && w && physics_unlisten(*w, p->contact_listeners, listener);
}

void body3D_get_aabb(Entity e, glm::vec3* min, glm::vec3* max) {
  *min = *max = glm::vec3(0.0f);
  with_body(e, [&](r3::WorldId s, r3::BodyId id) {
    glm::dvec3 lo, hi;
    if (!r3::body_aabb(s, id, lo, hi)) return;
    *min = glm::vec3(lo);
    *max = glm::vec3(hi);
  });
}

void body3D_add_torque(Entity e, glm::vec3 torque) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_torque(s, id, torque); });
}
void body3D_add_force(Entity e, glm::vec3 force) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_force(s, id, force); });
}
void body3D_add_force_at(Entity e, glm::vec3 force, glm::vec3 point) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_force_at(s, id, force, glm::dvec3(point)); });
}
void body3D_add_force_and_torque(Entity e, glm::vec3 force, glm::vec3 torque) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) {
    r3::body_add_force(s, id, force);
    r3::body_add_torque(s, id, torque);
  });
}
void body3D_add_impulse(Entity e, glm::vec3 impulse) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_impulse(s, id, impulse); });
}
void body3D_add_impulse_at(Entity e, glm::vec3 impulse, glm::vec3 point) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_impulse_at(s, id, impulse, glm::dvec3(point)); });
}
void body3D_add_angular_impulse(Entity e, glm::vec3 impulse) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_add_angular_impulse(s, id, impulse); });
}
void body3D_set_linear_velocity(Entity e, glm::vec3 velocity) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_set_linear_velocity(s, id, velocity); });
}
void body3D_set_angular_velocity(Entity e, glm::vec3 velocity) {
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { r3::body_set_angular_velocity(s, id, velocity); });
}
glm::vec3 body3D_get_linear_velocity(Entity e) {
  glm::vec3 v(0.0f);
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { v = r3::body_linear_velocity(s, id); });
  return v;
}
glm::vec3 body3D_get_angular_velocity(Entity e) {
  glm::vec3 v(0.0f);
  with_body(e, [&](r3::WorldId s, r3::BodyId id) { v = r3::body_angular_velocity(s, id); });
  return v;
}
void body3D_stop(Entity e) {
  body3D_set_linear_velocity(e, glm::vec3(0.0f));
  body3D_set_angular_velocity(e, glm::vec3(0.0f));
}

void body3D_set_collision_channel(Entity e, ID32 channel) {
  LiveBody b;
  u8 slot = 0;
  Body3DData* body = channel_target3D("body3D_set_collision_channel", e, channel, b, &slot);
  if (!body) return;
  body->channel_slot = slot;
  if (b.id.valid()) r3::body_set_object_layer(b.p->system, b.id, slot);
}

void body3D_set_collision_response(Entity e, ID32 channel, u32 response) {
  LiveBody b;
  u8 slot = 0;
  Body3DData* body = channel_target3D("body3D_set_collision_response", e, channel, b, &slot);
  if (!body) return;
  physics::response_set(body->responses, slot, response_of(response));
  body->responses_overridden = 1;
}

u32 body3D_get_collision_response(Entity e, ID32 channel) {
  LiveBody b = live_body3D(e);
  const u8 slot = b.body ? physics::find_channel_slot(physics::config(), channel) : physics::kUnbakedSlot;
  return slot == physics::kUnbakedSlot ? 0u : (u32)physics::response_get(b.body->responses, slot);
}

}  // namespace vorn::world
