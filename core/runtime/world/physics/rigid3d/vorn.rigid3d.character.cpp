// The virtual character: contact gathering (validate, back faces, hit reduction, the hit
// limit), the plane solver that keeps the velocity out of the contacts, the collide-and-slide
// move with penetration recovery, the ground from the supporting contacts, contact-change
// tracking, pushing dynamic bodies, the inner body, stairs and floor sticking, and the debug
// switches. Written on the layer's shape sweeps and contact tests only.

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.character.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace vorn::rigid3d {

struct Character {
  WorldId world;
  CharacterSettings s;
  glm::dvec3 position{0.0};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 velocity{0.0f};
  u64 user_data = 0;
  f32 cos_max_slope = 0.0f;
  CharacterListener listener;
  BodyId inner;
  GroundState ground_state = GroundState::in_air;
  CharacterContact ground;  // valid body when there is a ground contact
  glm::vec3 ground_velocity{0.0f};
  std::vector<CharacterContact> contacts;
  // Contacts reported as added and not yet removed; `seen` marks those found by the last refresh.
  struct Tracked {
    CharacterContact contact;
    bool seen = false;
  };
  std::vector<Tracked> tracked;
  bool tracking = false;
};

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(glm::dvec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(glm::quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }

glm::dvec3 up_of(const Character& c) { return glm::dvec3(c.s.up); }

struct Debug {
  bool constraints = false, walk_stairs = false, stick_to_floor = false;
  const DebugSink* sink = nullptr;
};
Debug& debug() {
  static Debug d;
  return d;
}
void debug_line(bool on, glm::dvec3 a, glm::dvec3 b, u32 rgba) {
  const Debug& d = debug();
  if (on && d.sink && d.sink->line) d.sink->line(d.sink->context, a, b, rgba);
}

// Where the shape sits for a character origin.
glm::dvec3 shape_position(const Character& c, glm::dvec3 origin) {
  return origin + glm::dvec3(glm::mat3_cast(c.rotation) * c.s.shape_offset);
}

bool same_leaf(const CharacterContact& a, const CharacterContact& b) { return a.body == b.body && a.sub_shape == b.sub_shape; }

glm::vec3 body_point_velocity(const Character& c, BodyId body, glm::dvec3 point) {
  glm::vec3 linear = body_linear_velocity(c.world, body), angular = body_angular_velocity(c.world, body);
  if (c.listener.adjust_body_velocity) c.listener.adjust_body_velocity(c.listener.context, body, linear, angular);
  const glm::vec3 arm = glm::vec3(point - body_center_of_mass(c.world, body));
  return linear + glm::cross(angular, arm);
}

CharacterContact contact_of(const Character& c, const ShapeHit& h, f64 distance) {
  CharacterContact k;
  k.body = h.leaf.body;
  k.sub_shape = h.leaf.sub_shape;
  k.user_data = h.leaf.user_data;
  k.sub_user_data = h.leaf.sub_user_data;
  k.material = h.material;
  k.position = h.point;
  k.normal = h.normal;
  // A mesh triangle's own side is its normal, so inner edges give no bumps.
  if (c.s.enhanced_internal_edge_removal && glm::dot(h.face_normal, h.normal) > 0.0) k.normal = h.face_normal;
  k.distance = distance;
  return k;
}

// Whether a hit counts: not a back face when those are ignored, and accepted by the listener.
bool accepted(const Character& c, const ShapeHit& h, const CharacterContact& k) {
  if (c.s.back_face_mode == BackFaceMode::ignore && glm::dot(h.face_normal, h.normal) < 0.0) return false;
  return !c.listener.validate || c.listener.validate(c.listener.context, k);
}

// The contacts of `shape` at `origin`: accepted, the deepest of each body's near-parallel
// normals kept, nearest first, at most the hit limit.
void gather(const Character& c, const ShapeRef& shape, glm::dvec3 origin, glm::quat rotation, f64 reach, const CharacterFilter& f,
            std::vector<CharacterContact>& out) {
  std::vector<ShapeHit> hits;
  collide_shape(c.world, shape, origin + glm::dvec3(glm::mat3_cast(rotation) * c.s.shape_offset), rotation, reach, f.layer,
                f.context, c.inner, hits);
  out.clear();
  for (const ShapeHit& h : hits) {
    CharacterContact k = contact_of(c, h, h.distance);
    if (!accepted(c, h, k)) continue;
    bool merged = false;
    for (CharacterContact& o : out) {
      if (o.body == k.body && glm::dot(o.normal, k.normal) > (f64)c.s.hit_reduction_cos_max_angle) {
        if (k.distance < o.distance) o = k;
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back(k);
  }
  std::sort(out.begin(), out.end(), [](const CharacterContact& a, const CharacterContact& b) { return a.distance < b.distance; });
  if (out.size() > c.s.max_hits) out.resize(c.s.max_hits);
  for (CharacterContact& k : out) k.velocity = body_point_velocity(c, k.body, k.position);
}

// The first accepted hit of the character's shape swept from `origin` along `move`.
bool sweep(const Character& c, glm::dvec3 origin, glm::dvec3 move, const CharacterFilter& f, CharacterContact& hit, f64& fraction) {
  std::vector<ShapeHit> hits;
  cast_shape(c.world, c.s.shape, shape_position(c, origin), c.rotation, move, f.layer, f.context, c.inner, hits);
  std::sort(hits.begin(), hits.end(), [](const ShapeHit& a, const ShapeHit& b) { return a.fraction < b.fraction; });
  const glm::dvec3 dir = glm::length(move) > 0.0 ? glm::normalize(move) : glm::dvec3(0.0);
  for (const ShapeHit& h : hits) {
    // Touching surfaces the move leaves, or grazes from the start, are no obstacle (the
    // solver's planes hold those).
    const f64 facing = glm::dot(h.normal, dir);
    if (facing >= 0.0 || (h.fraction < 1e-3 && facing > -0.1)) continue;
    CharacterContact k = contact_of(c, h, 0.0);
    if (!accepted(c, h, k)) continue;
    k.velocity = body_point_velocity(c, k.body, k.position);
    hit = k;
    fraction = h.fraction;
    return true;
  }
  return false;
}

// Keeps the velocity from closing on any contact faster than its gap (less the padding) allows
// in `time`: the most violated plane first, along the crease of two, stopped by three. A steep
// slope also stands as a wall (its normal made horizontal), so it cannot be climbed.
glm::vec3 solve(Character& c, glm::vec3 v, const std::vector<CharacterContact>& contacts, f64 time) {
  struct Plane {
    glm::dvec3 n;
    const CharacterContact* k;
  };
  const glm::dvec3 up = up_of(c);
  std::vector<Plane> planes;
  for (const CharacterContact& k : contacts) {
    planes.push_back({k.normal, &k});
    const f64 along = glm::dot(k.normal, up);
    const glm::dvec3 flat = k.normal - up * along;
    if (along > 0.0 && along < (f64)c.cos_max_slope && glm::length(flat) > 1e-6) planes.push_back({glm::normalize(flat), &k});
  }
  const f64 padding = c.s.character_padding;
  i32 last[2] = {-1, -1};
  for (u32 iter = 0; iter < c.s.max_constraint_iterations; ++iter) {
    i32 worst = -1;
    f64 worst_gap = 0.0;
    for (size_t i = 0; i < planes.size(); ++i) {
      const Plane& p = planes[i];
      const f64 allowed = std::max(p.k->distance - padding, 0.0) / std::max(time, 1e-9);
      const f64 gap = glm::dot(glm::dvec3(v - p.k->velocity), p.n) + allowed;  // negative: closes too fast
      if (gap < worst_gap - 1e-9) {
        worst = (i32)i;
        worst_gap = gap;
      }
    }
    if (worst < 0) break;
    const Plane& w = planes[(size_t)worst];
    glm::vec3 next = v - glm::vec3(w.n * worst_gap);
    if (c.listener.solve) {
      glm::vec3 out = next;
      c.listener.solve(c.listener.context, *w.k, w.k->velocity, v, out);
      if (finite(out)) next = out;
    }
    debug_line(debug().constraints, w.k->position, w.k->position + w.n, 0xff00ffffu);
    if (last[0] >= 0 && last[0] != worst) {
      const Plane& prev = planes[(size_t)last[0]];
      if (glm::dot(glm::dvec3(next - prev.k->velocity), prev.n) < -1e-6) {
        // Three planes: held in a corner (the one before the last two must be a third plane).
        if (last[1] >= 0 && last[1] != worst && last[1] != last[0]) return w.k->velocity;
        const glm::dvec3 crease = glm::cross(prev.n, w.n);
        const f64 len = glm::length(crease);
        if (len > 1e-6) {
          const glm::dvec3 d = crease / len;
          const glm::dvec3 base(w.k->velocity);
          next = glm::vec3(base + d * glm::dot(glm::dvec3(v) - base, d));
        }
        last[1] = last[0];
      }
    }
    last[0] = worst;
    v = next;
  }
  return v;
}

// Whether a contact touches: within the padding the moves keep, and a little more.
bool touching(const Character& c, const CharacterContact& k) {
  return k.distance <= (f64)c.s.character_padding + 2.0 * c.s.collision_tolerance;
}

void update_ground(Character& c) {
  const glm::dvec3 up = up_of(c);
  bool touched = false;
  const glm::mat3 inv = glm::mat3_cast(glm::inverse(c.rotation));
  const CharacterContact* best = nullptr;
  f64 best_up = -2.0;
  for (const CharacterContact& k : c.contacts) {
    if (!touching(c, k)) continue;
    touched = true;
    const glm::vec3 local = inv * glm::vec3(k.position - c.position);
    const glm::vec4& sv = c.s.supporting_volume;
    if (glm::dot(glm::vec3(sv), local) + sv.w >= 0.0f) continue;
    const f64 along = glm::dot(k.normal, up);
    if (along > best_up) {
      best = &k;
      best_up = along;
    }
  }
  c.ground = CharacterContact{};
  c.ground_velocity = glm::vec3(0.0f);
  if (best && best_up > 0.0) {
    c.ground = *best;
    c.ground_state = best_up >= (f64)c.cos_max_slope ? GroundState::on_ground : GroundState::on_steep_ground;
    c.ground_velocity = best->velocity;
  } else {
    if (best) c.ground = *best;
    c.ground_state = touched ? GroundState::not_supported : GroundState::in_air;
  }
}

void report_contacts(Character& c) {
  const CharacterListener& l = c.listener;
  for (size_t i = 0; i < c.contacts.size(); ++i) {
    const CharacterContact& k = c.contacts[i];
    // One report per leaf, its nearest contact.
    if (std::any_of(c.contacts.begin(), c.contacts.begin() + (ptrdiff_t)i, [&](const CharacterContact& o) { return same_leaf(o, k); }))
      continue;
    auto t = std::find_if(c.tracked.begin(), c.tracked.end(), [&](const Character::Tracked& o) { return same_leaf(o.contact, k); });
    if (t == c.tracked.end()) {
      c.tracked.push_back({k, true});
      if (l.added) l.added(l.context, k);
    } else {
      if (l.persisted) l.persisted(l.context, k);
      t->contact = k;
      t->seen = true;
    }
  }
}

void finish_window(Character& c) {
  const CharacterListener& l = c.listener;
  std::vector<Character::Tracked> kept;
  for (const Character::Tracked& t : c.tracked) {
    if (t.seen) kept.push_back(t);
    else if (l.removed) l.removed(l.context, t.contact.body, t.contact.sub_shape, t.contact.user_data, t.contact.sub_user_data);
  }
  c.tracked.swap(kept);
}

void refresh(Character& c, const CharacterFilter& f) {
  gather(c, c.s.shape, c.position, c.rotation, c.s.predictive_contact_distance, f, c.contacts);
  update_ground(c);
  for (Character::Tracked& t : c.tracked) t.seen = false;
  report_contacts(c);
  if (!c.tracking) finish_window(c);
}

void move_inner_body(Character& c) {
  if (!c.inner.valid()) return;
  body_set_pose_when_changed(c.world, c.inner, c.position, c.rotation, Activation::activate);
  body_set_linear_velocity(c.world, c.inner, c.velocity);
}

// Pushes the dynamic bodies the character runs into, each by at most its strength over dt.
void push_bodies(Character& c, const std::vector<CharacterContact>& planes, glm::vec3 wanted, f64 dt, glm::vec3 gravity) {
  for (const CharacterContact& k : planes) {
    if (body_motion_type(c.world, k.body) != MotionType::dynamic) continue;
    const f64 approach = -glm::dot(glm::dvec3(wanted - k.velocity), k.normal);
    // Standing on a body presses it with the character's weight.
    const f64 weight = k.body == c.ground.body ? std::max(-glm::dot(glm::dvec3(gravity), k.normal), 0.0) * c.s.mass * dt : 0.0;
    const f64 impulse = std::min(std::max(approach, 0.0) * c.s.mass + weight, (f64)c.s.max_strength * dt);
    if (impulse > 0.0) body_add_impulse_at(c.world, k.body, glm::vec3(-k.normal * impulse), k.position);
  }
}

}  // namespace

Character* create_character(WorldId world, const CharacterSettings& settings, glm::dvec3 position, glm::quat rotation, u64 user_data) {
  const char* why = !world_is_valid(world)                  ? "the world is stale"
                    : !shape_is_convex(settings.shape)      ? "the shape cannot be swept"
                    : !finite(position) || !finite(rotation) ? "the pose is not finite"
                    : !finite(settings.up)                   ? "up is not finite"
                    : glm::length(settings.up) <= 1e-6f      ? "up is zero"
                    : !finite(settings.shape_offset)         ? "the shape offset is not finite"
                                                             : nullptr;
  if (why) {
    spdlog::warn("vorn / rigid3d / create_character / {}, refused\n", why);
    return nullptr;
  }
  auto* c = new Character();
  c->world = world;
  c->s = settings;
  c->s.up = glm::normalize(settings.up);
  c->s.max_collision_iterations = std::clamp(settings.max_collision_iterations, 1u, 64u);
  c->s.max_constraint_iterations = std::clamp(settings.max_constraint_iterations, 1u, 64u);
  c->s.max_hits = std::clamp(settings.max_hits, 1u, 4096u);
  c->position = position;
  c->rotation = glm::normalize(rotation);
  c->user_data = user_data;
  c->cos_max_slope = std::cos(settings.max_slope_angle);
  if (settings.inner_body_shape) {
    BodySettings b;
    b.shape = settings.inner_body_shape;
    b.position = shape_position(*c, position);
    b.rotation = c->rotation;
    b.motion_type = MotionType::kinematic;
    b.allow_dynamic_or_kinematic = true;
    b.object_layer = settings.inner_body_layer;
    b.user_data = user_data;
    b.allow_sleeping = false;
    c->inner = create_body(world, b);
    if (c->inner.valid()) add_bodies(world, &c->inner, 1, Activation::activate);
  }
  return c;
}

void destroy_character(Character* c) {
  if (!c) return;
  if (c->inner.valid()) destroy_bodies(c->world, &c->inner, 1);
  delete c;
}

glm::dvec3 character_position(const Character& c) { return c.position; }
glm::quat character_rotation(const Character& c) { return c.rotation; }
void character_set_position(Character& c, glm::dvec3 position) {
  if (!finite(position)) return;
  c.position = position;
  move_inner_body(c);
}
void character_set_rotation(Character& c, glm::quat rotation) {
  if (!finite(rotation) || glm::length(rotation) <= 0.0f) return;
  c.rotation = glm::normalize(rotation);
  move_inner_body(c);
}
glm::dvec3 character_center_of_mass(const Character& c) {
  return shape_position(c, c.position) + up_of(c) * (f64)c.s.character_padding;
}
void character_draw_shape(const Character& c, u32 rgba, const DebugSink& sink) {
  world_debug_draw_shape(c.world, c.s.shape, character_center_of_mass(c), c.rotation, rgba, sink);
}
glm::vec3 character_linear_velocity(const Character& c) { return c.velocity; }
void character_set_linear_velocity(Character& c, glm::vec3 velocity) {
  if (finite(velocity)) c.velocity = velocity;
}
glm::vec3 character_up(const Character& c) { return c.s.up; }
u64 character_user_data(const Character& c) { return c.user_data; }
const ShapeRef& character_shape(const Character& c) { return c.s.shape; }
BodyId character_inner_body(const Character& c) { return c.inner; }
void character_set_listener(Character& c, const CharacterListener& listener) { c.listener = listener; }

f32 character_cos_max_slope(const Character& c) { return c.cos_max_slope; }
void character_set_max_slope_angle(Character& c, f32 radians) {
  if (std::isfinite(radians)) c.cos_max_slope = std::cos(radians);
}
bool character_is_slope_too_steep(const Character& c, glm::vec3 normal) {
  return c.cos_max_slope < 0.9999f && glm::dot(normal, c.s.up) < c.cos_max_slope;
}
void character_set_mass(Character& c, f32 mass) {
  if (std::isfinite(mass) && mass >= 0.0f) c.s.mass = mass;
}
void character_set_max_strength(Character& c, f32 strength) {
  if (std::isfinite(strength) && strength >= 0.0f) c.s.max_strength = strength;
}
void character_set_max_hits(Character& c, u32 hits) { c.s.max_hits = std::clamp(hits, 1u, 4096u); }
void character_set_hit_reduction_cos_max_angle(Character& c, f32 cosine) {
  if (std::isfinite(cosine)) c.s.hit_reduction_cos_max_angle = cosine;
}
void character_set_penetration_recovery_speed(Character& c, f32 speed) {
  if (std::isfinite(speed) && speed >= 0.0f) c.s.penetration_recovery_speed = speed;
}
void character_set_enhanced_internal_edge_removal(Character& c, bool on) { c.s.enhanced_internal_edge_removal = on; }
void character_set_shape_offset(Character& c, glm::vec3 offset) {
  if (!finite(offset)) return;
  c.s.shape_offset = offset;
  move_inner_body(c);
}
const CharacterSettings& character_settings(const Character& c) { return c.s; }

GroundState character_ground_state(const Character& c) { return c.ground_state; }
bool character_is_supported(const Character& c) {
  return c.ground_state == GroundState::on_ground || c.ground_state == GroundState::on_steep_ground;
}
BodyId character_ground_body(const Character& c) { return c.ground.body; }
u64 character_ground_user_data(const Character& c) { return c.ground.user_data; }
u64 character_ground_sub_user_data(const Character& c) { return c.ground.sub_user_data; }
u32 character_ground_material(const Character& c) { return c.ground.material; }
glm::vec3 character_ground_normal(const Character& c) { return glm::vec3(c.ground.normal); }
glm::dvec3 character_ground_position(const Character& c) { return c.ground.position; }
glm::vec3 character_ground_velocity(const Character& c) { return c.ground_velocity; }
const std::vector<CharacterContact>& character_active_contacts(const Character& c) { return c.contacts; }

void character_update(Character& c, f64 dt, glm::vec3 gravity, const CharacterFilter& f) {
  if (!(std::isfinite(dt) && dt > 0.0) || !finite(c.velocity)) {
    refresh(c, f);
    return;
  }
  std::vector<CharacterContact> planes;
  gather(c, c.s.shape, c.position, c.rotation, c.s.predictive_contact_distance, f, planes);
  // Penetration recovery: out along the deepest contact's normal by the recovery fraction.
  for (const CharacterContact& k : planes) {
    if (k.distance < -(f64)c.s.collision_tolerance) {
      c.position += k.normal * ((-k.distance - c.s.collision_tolerance) * std::clamp((f64)c.s.penetration_recovery_speed, 0.0, 1.0));
      gather(c, c.s.shape, c.position, c.rotation, c.s.predictive_contact_distance, f, planes);
      break;
    }
  }
  const glm::vec3 wanted = c.velocity;
  std::vector<CharacterContact> touched = planes;
  f64 time = dt;
  glm::vec3 v = c.velocity;
  for (u32 iter = 0; iter < c.s.max_collision_iterations && time >= (f64)c.s.min_time_remaining; ++iter) {
    v = solve(c, v, planes, time);
    const glm::dvec3 move = glm::dvec3(v) * time;
    const f64 len = glm::length(move);
    if (len < 1e-9) break;
    CharacterContact hit;
    f64 fraction = 1.0;
    if (!sweep(c, c.position, move, f, hit, fraction)) {
      c.position += move;
      break;
    }
    // Stop short by the padding, measured along the hit's normal.
    const f64 along = std::max(-glm::dot(move / len, hit.normal), 1e-3);
    const f64 travel = std::max(fraction * len - c.s.character_padding / along, 0.0);
    c.position += move / len * travel;
    time *= 1.0 - std::min(travel / len, 1.0);
    hit.distance = c.s.character_padding;
    planes.push_back(hit);
    touched.push_back(hit);
  }
  push_bodies(c, touched, wanted, dt, gravity);
  refresh(c, f);
  // The contacts where it ended constrain the velocity it leaves with (the listener sees those
  // it landed on).
  c.velocity = solve(c, v, c.contacts, dt);
  move_inner_body(c);
}

void character_update_ground_velocity(Character& c) {
  if (!c.ground.body.valid() || !body_is_valid(c.world, c.ground.body)) {
    c.ground_velocity = glm::vec3(0.0f);
    return;
  }
  c.ground_velocity = body_point_velocity(c, c.ground.body, c.ground.position);
}

void character_refresh_contacts(Character& c, const CharacterFilter& f) { refresh(c, f); }

glm::vec3 character_cancel_velocity_towards_steep_slopes(const Character& c, glm::vec3 velocity) {
  const glm::dvec3 up = up_of(c);
  glm::dvec3 v(velocity);
  for (const CharacterContact& k : c.contacts) {
    if (k.distance > (f64)c.s.character_padding + c.s.collision_tolerance) continue;
    if (!character_is_slope_too_steep(c, glm::vec3(k.normal)) || glm::dot(k.normal, up) <= 0.0) continue;
    glm::dvec3 flat = k.normal - up * glm::dot(k.normal, up);
    if (glm::length(flat) < 1e-6) continue;
    flat = glm::normalize(flat);
    const f64 into = glm::dot(v, flat);
    if (into < 0.0) v -= flat * into;
  }
  return glm::vec3(v);
}

bool character_set_shape(Character& c, const ShapeRef& shape, f32 max_penetration, const CharacterFilter& f) {
  if (!shape_is_convex(shape)) return false;
  if (std::isfinite(max_penetration)) {
    std::vector<CharacterContact> found;
    gather(c, shape, c.position, c.rotation, 0.0, f, found);
    for (const CharacterContact& k : found)
      if (-k.distance > (f64)max_penetration) return false;
  }
  c.s.shape = shape;
  refresh(c, f);
  return true;
}

void character_set_inner_body_shape(Character& c, const ShapeRef& shape) {
  if (!c.inner.valid() || !shape) return;
  c.s.inner_body_shape = shape;
  body_set_shape(c.world, c.inner, shape, Activation::activate);
}

void character_check_collision(const Character& c, glm::dvec3 position, glm::quat rotation, const ShapeRef& shape,
                               f32 max_separation, const CharacterFilter& f, std::vector<CharacterContact>& out) {
  out.clear();
  if (!finite(position) || !finite(rotation) || glm::length(rotation) <= 0.0f) return;
  gather(c, shape ? shape : c.s.shape, position, glm::normalize(rotation), std::max((f64)max_separation, 0.0), f, out);
}

bool character_can_walk_stairs(const Character& c, glm::vec3 linear_velocity) {
  if (!character_is_supported(c)) return false;
  const glm::dvec3 up = up_of(c);
  const glm::dvec3 flat_v = glm::dvec3(linear_velocity) - up * glm::dot(glm::dvec3(linear_velocity), up);
  if (glm::dot(flat_v, flat_v) < 1e-8) return false;
  for (const CharacterContact& k : c.contacts) {
    if (k.distance > (f64)c.s.character_padding + c.s.predictive_contact_distance) continue;
    if (glm::dot(k.normal, flat_v) < 0.0 && character_is_slope_too_steep(c, glm::vec3(k.normal))) return true;
  }
  return false;
}

bool character_walk_stairs(Character& c, f64 dt, glm::vec3 step_up, glm::vec3 step_forward, glm::vec3 step_forward_test,
                           glm::vec3 step_down_extra, const CharacterFilter& f) {
  if (!finite(step_up) || !finite(step_forward) || !finite(step_forward_test) || !finite(step_down_extra)) return false;
  (void)dt;
  const glm::dvec3 start = c.position;
  CharacterContact hit;
  f64 fraction = 1.0;
  // Up as far as the ceiling lets it.
  glm::dvec3 up_move(step_up);
  if (sweep(c, start, up_move, f, hit, fraction)) up_move *= std::max(fraction - 1e-3, 0.0);
  if (glm::length(up_move) < 1e-4) return false;
  const glm::dvec3 raised = start + up_move;
  debug_line(debug().walk_stairs, start, raised, 0xff0000ffu);
  // Forward.
  glm::dvec3 forward(step_forward);
  if (sweep(c, raised, forward, f, hit, fraction)) forward *= std::max(fraction - 1e-3, 0.0);
  if (glm::length(forward) < 1e-5) return false;
  const glm::dvec3 ahead = raised + forward;
  debug_line(debug().walk_stairs, raised, ahead, 0xff0000ffu);
  // Down onto the step, past the start by twice the padding the character floats at.
  const glm::dvec3 down = -up_move - up_of(c) * (2.0 * c.s.character_padding) + glm::dvec3(step_down_extra);
  if (!sweep(c, ahead, down, f, hit, fraction)) return false;
  const f64 len = glm::length(down);
  auto landing = [&](glm::dvec3 from, const CharacterContact& k, f64 at) {
    const f64 along = std::max(-glm::dot(down / len, k.normal), 1e-3);
    return from + down / len * std::max(at * len - c.s.character_padding / along, 0.0);
  };
  auto gained = [&](glm::dvec3 p) { return glm::dot(p - start, up_of(c)) > (f64)c.s.collision_tolerance; };
  glm::dvec3 landed = landing(ahead, hit, fraction);
  if (character_is_slope_too_steep(c, glm::vec3(hit.normal)) || !gained(landed)) {
    // A steep landing (or none higher up) is the step's edge: it counts when walkable ground
    // lies a test distance further on, and the character lands there.
    const glm::dvec3 test_at = ahead + glm::dvec3(step_forward_test);
    if (glm::length(glm::dvec3(step_forward_test)) < 1e-6 || !sweep(c, test_at, down, f, hit, fraction) ||
        character_is_slope_too_steep(c, glm::vec3(hit.normal)))
      return false;
    landed = landing(test_at, hit, fraction);
    if (!gained(landed)) return false;
  }
  c.position = landed;
  debug_line(debug().walk_stairs, ahead, c.position, 0xff0000ffu);
  refresh(c, f);
  move_inner_body(c);
  return true;
}

bool character_stick_to_floor(Character& c, glm::vec3 step_down, const CharacterFilter& f) {
  if (!finite(step_down) || glm::length(step_down) < 1e-6f) return false;
  CharacterContact hit;
  f64 fraction = 1.0;
  const glm::dvec3 down(step_down);
  if (!sweep(c, c.position, down, f, hit, fraction)) return false;
  const f64 len = glm::length(down);
  const f64 along = std::max(-glm::dot(down / len, hit.normal), 1e-3);
  const glm::dvec3 from = c.position;
  c.position += down / len * std::max(fraction * len - c.s.character_padding / along, 0.0);
  debug_line(debug().stick_to_floor, from, c.position, 0xff00ff00u);
  refresh(c, f);
  move_inner_body(c);
  return true;
}

void character_extended_update(Character& c, f64 dt, glm::vec3 gravity, const ExtendedUpdateSettings& s, const CharacterFilter& f) {
  const glm::dvec3 up = up_of(c);
  const glm::dvec3 start = c.position;
  const glm::vec3 desired = c.velocity;
  const bool was_supported = character_is_supported(c);
  character_update(c, dt, gravity, f);
  if (!(std::isfinite(dt) && dt > 0.0)) return;
  // Sticking to the floor: it just lost the ground without moving up.
  if (glm::length(s.stick_to_floor_step_down) > 1e-6f && was_supported && !character_is_supported(c) &&
      glm::dot(glm::dvec3(c.velocity), up) <= 1e-6)
    character_stick_to_floor(c, s.stick_to_floor_step_down, f);
  // Stairs: the horizontal step it wanted, less the one it got.
  if (glm::length(s.walk_stairs_step_up) <= 1e-6f || !character_can_walk_stairs(c, desired)) return;
  const glm::dvec3 want = (glm::dvec3(desired) - up * glm::dot(glm::dvec3(desired), up)) * dt;
  const glm::dvec3 got = (c.position - start) - up * glm::dot(c.position - start, up);
  const f64 want_len = glm::length(want);
  if (want_len < 1e-9) return;
  const glm::dvec3 dir = want / want_len;
  // Only a contact facing the movement within the forward-contact angle is a step.
  bool facing = false;
  for (const CharacterContact& k : c.contacts) {
    glm::dvec3 flat = k.normal - up * glm::dot(k.normal, up);
    if (glm::length(flat) < 1e-6 || !character_is_slope_too_steep(c, glm::vec3(k.normal))) continue;
    if (-glm::dot(glm::normalize(flat), dir) >= (f64)s.walk_stairs_cos_angle_forward_contact) facing = true;
  }
  if (!facing) return;
  const f64 left = std::max(want_len - glm::dot(got, dir), (f64)s.walk_stairs_min_step_forward);
  character_walk_stairs(c, dt, s.walk_stairs_step_up, glm::vec3(dir * left), glm::vec3(dir * (f64)s.walk_stairs_step_forward_test),
                        s.walk_stairs_step_down_extra, f);
}

void character_start_tracking_contact_changes(Character& c) {
  c.tracking = true;
}

void character_finish_tracking_contact_changes(Character& c) {
  if (!c.tracking) return;
  c.tracking = false;
  finish_window(c);
}

void character_set_draw_constraints(bool on) { debug().constraints = on; }
void character_set_draw_walk_stairs(bool on) { debug().walk_stairs = on; }
void character_set_draw_stick_to_floor(bool on) { debug().stick_to_floor = on; }
bool character_draw_constraints() { return debug().constraints; }
bool character_draw_walk_stairs() { return debug().walk_stairs; }
bool character_draw_stick_to_floor() { return debug().stick_to_floor; }
void character_set_debug_sink(const DebugSink* sink) { debug().sink = sink; }

}  // namespace vorn::rigid3d
