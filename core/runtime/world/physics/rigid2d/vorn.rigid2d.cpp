// The 2D rigid-body layer on Box2D 2.4: slot tables with generations for worlds, bodies,
// shapes (up to three fixtures each: a capsule is a box and two circles) and chains (one
// edge fixture per segment) and joints, the 64-bit filter, hulls, and the event buffers.

#include "core/runtime/world/physics/rigid2d/vorn.rigid2d.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include <box2d/box2d.h>
#include <box2d/b2_distance.h>
#include <box2d/b2_distance_joint.h>
#include <box2d/b2_prismatic_joint.h>
#include <box2d/b2_revolute_joint.h>
#include <box2d/b2_weld_joint.h>

namespace vorn::rigid2d {
namespace {

constexpr i32 kMaxFixtures = 3;
// The solver iterations that stand for one step of the requested substeps.
constexpr i32 kVelocityIterations = 8;
constexpr i32 kPositionIterations = 3;

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 v) { return finite(v.x) && finite(v.y); }
b2Vec2 to_b2(Vec2 v) { return b2Vec2(v.x, v.y); }
Vec2 from_b2(const b2Vec2& v) { return Vec2{v.x, v.y}; }

struct BodySlot {
  b2Body* body = nullptr;
  u64 user_data = 0;
  u16 generation = 0;
};

struct ShapeSlot {
  b2Fixture* fixtures[kMaxFixtures] = {};
  i32 fixture_count = 0;
  i32 body = -1;
  i32 chain = -1;
  u64 user_data = 0;
  Filter filter;
  u16 generation = 0;
  bool live = false;
  bool is_sensor = false;
  bool sensor_events = true;
  bool contact_events = true;
  bool hit_events = false;
  bool pre_solve = false;
};

struct ChainSlot {
  std::vector<i32> segments;
  u16 generation = 0;
  bool live = false;
};

struct EventBuffers {
  std::vector<ContactBeginEvent> begin;
  std::vector<ContactEndEvent> end;
  std::vector<ContactHitEvent> hit;
  std::vector<SensorEvent> sensor_begin;
  std::vector<SensorEvent> sensor_end;
  void clear() {
    begin.clear();
    end.clear();
    hit.clear();
    sensor_begin.clear();
    sensor_end.clear();
  }
};

struct JointSlot {
  b2Joint* joint = nullptr;
  JointKind kind = JointKind::revolute;
  float solved_dt = 0.0f;  // the length of the last step that solved it (a sleeping one is not)
  u16 generation = 0;
};

struct WorldSlot;

// One listener per world: contact filter, touch reports and the goodbyes of a body destroy.
struct Listener final : b2ContactFilter, b2ContactListener, b2DestructionListener {
  WorldSlot* owner = nullptr;
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact* contact) override;
  void PreSolve(b2Contact* contact, const b2Manifold* old_manifold) override;
  void SayGoodbye(b2Joint* joint) override;
  void SayGoodbye(b2Fixture* fixture) override;
};

struct WorldSlot {
  std::unique_ptr<b2World> world;
  Listener listener;
  u16 generation = 0;
  u16 index = 0;
  float hit_speed = kHitSpeed;
  PreSolveFn pre_solve = nullptr;
  void* pre_solve_context = nullptr;
  std::vector<BodySlot> bodies;
  std::vector<i32> free_bodies;
  std::vector<ShapeSlot> shapes;
  std::vector<i32> free_shapes;
  std::vector<ChainSlot> chains;
  std::vector<i32> free_chains;
  std::vector<JointSlot> joints;
  std::vector<i32> free_joints;
  float last_dt = 0.0f;  // the length of the last step
  // Touching fixture pairs per shape pair: a shape pair begins at its first and ends at its last.
  std::unordered_map<u64, i32> touching;
  // Hit events of this step by shape pair, to keep the fastest.
  std::unordered_map<u64, size_t> hit_index;
  EventBuffers events;   // the last step's
  EventBuffers pending;  // raised outside a step, handed to the next
  bool stepping = false;
  EventBuffers& sink() { return stepping ? events : pending; }
};

std::vector<std::unique_ptr<WorldSlot>>& worlds() {
  static std::vector<std::unique_ptr<WorldSlot>> table;
  return table;
}

WorldSlot* world_at(u16 world0) {
  auto& table = worlds();
  if (world0 >= table.size() || !table[world0]->world) return nullptr;
  return table[world0].get();
}

WorldSlot* find_world(WorldId id) {
  u32 index1 = id.bits & 0xFFFFu;
  if (index1 == 0) return nullptr;
  WorldSlot* w = world_at(static_cast<u16>(index1 - 1));
  if (!w || w->generation != (id.bits >> 16)) return nullptr;
  return w;
}

WorldSlot* find_body(BodyId id, BodySlot** out) {
  WorldSlot* w = world_at(id.world0);
  if (!w || id.index1 <= 0 || id.index1 > static_cast<i32>(w->bodies.size())) return nullptr;
  BodySlot& slot = w->bodies[id.index1 - 1];
  if (!slot.body || slot.generation != id.generation) return nullptr;
  *out = &slot;
  return w;
}

b2Body* live_body(BodyId id) {
  BodySlot* slot = nullptr;
  return find_body(id, &slot) ? slot->body : nullptr;
}

WorldSlot* find_shape(ShapeId id, ShapeSlot** out) {
  WorldSlot* w = world_at(id.world0);
  if (!w || id.index1 <= 0 || id.index1 > static_cast<i32>(w->shapes.size())) return nullptr;
  ShapeSlot& slot = w->shapes[id.index1 - 1];
  if (!slot.live || slot.generation != id.generation) return nullptr;
  *out = &slot;
  return w;
}

ShapeId shape_id(const WorldSlot& w, i32 index) {
  return ShapeId{index + 1, w.index, w.shapes[index].generation};
}

BodyId body_id(const WorldSlot& w, i32 index) {
  return BodyId{index + 1, w.index, w.bodies[index].generation};
}

// The shape slot index a fixture belongs to.
i32 fixture_shape(b2Fixture* fixture) {
  return static_cast<i32>(fixture->GetUserData().pointer) - 1;
}

u64 pair_key(i32 a, i32 b) {
  u64 lo = static_cast<u64>(std::min(a, b) + 1);
  u64 hi = static_cast<u64>(std::max(a, b) + 1);
  return (hi << 32) | lo;
}

Manifold world_manifold(b2Contact* contact) {
  Manifold m;
  const b2Manifold* local = contact->GetManifold();
  if (local->pointCount == 0) return m;
  b2WorldManifold wm;
  contact->GetWorldManifold(&wm);
  m.normal = from_b2(wm.normal);
  m.point_count = local->pointCount;
  for (i32 i = 0; i < m.point_count; ++i) {
    m.points[i] = from_b2(wm.points[i]);
    m.separations[i] = wm.separations[i];
  }
  return m;
}

void retire_shape(WorldSlot& w, i32 index) {
  ShapeSlot& s = w.shapes[index];
  u16 next = static_cast<u16>(s.generation + 1);
  s = ShapeSlot{};
  s.generation = next;
  w.free_shapes.push_back(index);
}

void retire_chain(WorldSlot& w, i32 index) {
  ChainSlot& c = w.chains[index];
  c.segments.clear();
  c.live = false;
  ++c.generation;
  w.free_chains.push_back(index);
}

bool Listener::ShouldCollide(b2Fixture* fa, b2Fixture* fb) {
  const ShapeSlot& a = owner->shapes[fixture_shape(fa)];
  const ShapeSlot& b = owner->shapes[fixture_shape(fb)];
  if (a.is_sensor && b.is_sensor) return false;
  if (a.is_sensor && !b.sensor_events) return false;
  if (b.is_sensor && !a.sensor_events) return false;
  if (a.filter.group == b.filter.group && a.filter.group != 0) return a.filter.group > 0;
  return (a.filter.category & b.filter.mask) != 0 && (b.filter.category & a.filter.mask) != 0;
}

void Listener::BeginContact(b2Contact* contact) {
  i32 ia = fixture_shape(contact->GetFixtureA());
  i32 ib = fixture_shape(contact->GetFixtureB());
  if (owner->touching[pair_key(ia, ib)]++ != 0) return;
  const ShapeSlot& a = owner->shapes[ia];
  const ShapeSlot& b = owner->shapes[ib];
  EventBuffers& out = owner->sink();
  if (a.is_sensor || b.is_sensor) {
    i32 sensor = a.is_sensor ? ia : ib;
    i32 visitor = a.is_sensor ? ib : ia;
    out.sensor_begin.push_back({shape_id(*owner, sensor), shape_id(*owner, visitor)});
  } else if (a.contact_events || b.contact_events) {
    out.begin.push_back({shape_id(*owner, ia), shape_id(*owner, ib), world_manifold(contact)});
  }
}

void Listener::EndContact(b2Contact* contact) {
  i32 ia = fixture_shape(contact->GetFixtureA());
  i32 ib = fixture_shape(contact->GetFixtureB());
  auto it = owner->touching.find(pair_key(ia, ib));
  if (it == owner->touching.end()) return;
  if (--it->second > 0) return;
  owner->touching.erase(it);
  const ShapeSlot& a = owner->shapes[ia];
  const ShapeSlot& b = owner->shapes[ib];
  EventBuffers& out = owner->sink();
  if (a.is_sensor || b.is_sensor) {
    i32 sensor = a.is_sensor ? ia : ib;
    i32 visitor = a.is_sensor ? ib : ia;
    out.sensor_end.push_back({shape_id(*owner, sensor), shape_id(*owner, visitor)});
  } else if (a.contact_events || b.contact_events) {
    out.end.push_back({shape_id(*owner, ia), shape_id(*owner, ib)});
  }
}

void Listener::PreSolve(b2Contact* contact, const b2Manifold*) {
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  i32 ia = fixture_shape(fa);
  i32 ib = fixture_shape(fb);
  const ShapeSlot& a = owner->shapes[ia];
  const ShapeSlot& b = owner->shapes[ib];
  if (!(a.pre_solve || b.pre_solve || a.hit_events || b.hit_events)) return;
  Manifold m = world_manifold(contact);
  if (owner->pre_solve && (a.pre_solve || b.pre_solve) &&
      !owner->pre_solve(shape_id(*owner, ia), shape_id(*owner, ib), m, owner->pre_solve_context)) {
    contact->SetEnabled(false);
    return;
  }
  if (!(a.hit_events || b.hit_events)) return;
  // Approach speed: the closing speed along the normal, before the solver acts.
  for (i32 i = 0; i < m.point_count; ++i) {
    b2Vec2 p = to_b2(m.points[i]);
    b2Vec2 va = fa->GetBody()->GetLinearVelocityFromWorldPoint(p);
    b2Vec2 vb = fb->GetBody()->GetLinearVelocityFromWorldPoint(p);
    float speed = b2Dot(va - vb, to_b2(m.normal));
    if (speed <= owner->hit_speed) continue;
    u64 key = pair_key(ia, ib);
    auto found = owner->hit_index.find(key);
    ContactHitEvent e{shape_id(*owner, ia), shape_id(*owner, ib), m.points[i], m.normal, speed};
    if (found == owner->hit_index.end()) {
      owner->hit_index.emplace(key, owner->events.hit.size());
      owner->events.hit.push_back(e);
    } else if (owner->events.hit[found->second].approach_speed < speed) {
      owner->events.hit[found->second] = e;
    }
  }
}

// A joint the library destroys with one of its bodies: its id goes stale.
void Listener::SayGoodbye(b2Joint* joint) {
  const i32 index = static_cast<i32>(joint->GetUserData().pointer) - 1;
  if (index < 0 || index >= static_cast<i32>(owner->joints.size())) return;
  JointSlot& slot = owner->joints[index];
  if (slot.joint != joint) return;
  slot.joint = nullptr;
  ++slot.generation;
  owner->free_joints.push_back(index);
}

void Listener::SayGoodbye(b2Fixture* fixture) {
  i32 index = fixture_shape(fixture);
  ShapeSlot& s = owner->shapes[index];
  if (!s.live) return;
  for (i32 i = 0; i < s.fixture_count; ++i) {
    if (s.fixtures[i] == fixture) s.fixtures[i] = nullptr;
  }
  for (i32 i = 0; i < s.fixture_count; ++i) {
    if (s.fixtures[i]) return;
  }
  i32 chain = s.chain;
  retire_shape(*owner, index);
  if (chain >= 0 && owner->chains[chain].live) {
    auto& segs = owner->chains[chain].segments;
    segs.erase(std::remove(segs.begin(), segs.end(), index), segs.end());
    if (segs.empty()) retire_chain(*owner, chain);
  }
}

i32 new_shape_slot(WorldSlot& w) {
  if (!w.free_shapes.empty()) {
    i32 index = w.free_shapes.back();
    w.free_shapes.pop_back();
    return index;
  }
  w.shapes.emplace_back();
  return static_cast<i32>(w.shapes.size()) - 1;
}

bool material_ok(float friction, float restitution) {
  return finite(friction) && finite(restitution) && friction >= 0.0f && restitution >= 0.0f;
}

// Builds one shape from up to three fixture shapes on a body; null id when the body is stale
// or the world is inside its step.
ShapeId add_shape(BodyId body, const ShapeDef& def, const b2Shape* const* parts, i32 count, i32 chain = -1) {
  BodySlot* b = nullptr;
  WorldSlot* w = find_body(body, &b);
  if (!w || w->world->IsLocked()) return {};
  if (!material_ok(def.friction, def.restitution) || !finite(def.density) || def.density < 0.0f) return {};
  i32 index = new_shape_slot(*w);
  ShapeSlot& s = w->shapes[index];
  s.live = true;
  s.body = body.index1 - 1;
  s.chain = chain;
  s.user_data = def.user_data;
  s.filter = def.filter;
  s.is_sensor = def.is_sensor;
  s.sensor_events = def.enable_sensor_events;
  s.contact_events = def.enable_contact_events;
  s.hit_events = def.enable_hit_events;
  s.pre_solve = def.enable_pre_solve_events;
  for (i32 i = 0; i < count; ++i) {
    b2FixtureDef fd;
    fd.shape = parts[i];
    fd.friction = def.friction;
    fd.restitution = def.restitution;
    fd.density = def.density;
    fd.isSensor = def.is_sensor;
    fd.userData.pointer = static_cast<uintptr_t>(index + 1);
    // Our filter speaks 64 bits; 2.4's own 16-bit filter stays at its default.
    s.fixtures[i] = b->body->CreateFixture(&fd);
    s.fixture_count = i + 1;
  }
  return shape_id(*w, index);
}

// Hull helpers.
float cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
float distance_sq(Vec2 a, Vec2 b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}
// Signed distance of p from the line through a and b, positive on the left; the line's
// length must not be zero.
float line_distance(Vec2 a, Vec2 b, Vec2 p) { return cross(a, b, p) / std::sqrt(distance_sq(a, b)); }

}  // namespace

Rot make_rot(float angle) { return Rot{std::cos(angle), std::sin(angle)}; }
float rot_angle(Rot rot) { return std::atan2(rot.s, rot.c); }

WorldDef default_world_def() { return WorldDef{}; }
BodyDef default_body_def() { return BodyDef{}; }
ShapeDef default_shape_def() { return ShapeDef{}; }
ChainDef default_chain_def() { return ChainDef{}; }

WorldId create_world(const WorldDef& def) {
  if (!finite(def.gravity) || !finite(def.hit_speed)) return {};
  auto& table = worlds();
  size_t index = 0;
  while (index < table.size() && table[index]->world) ++index;
  if (index >= 0xFFFF) return {};
  if (index == table.size()) {
    table.push_back(std::make_unique<WorldSlot>());
    table.back()->index = static_cast<u16>(index);
  }
  WorldSlot& w = *table[index];
  w.world = std::make_unique<b2World>(to_b2(def.gravity));
  w.world->SetAllowSleeping(def.enable_sleep);
  w.world->SetContinuousPhysics(def.enable_continuous);
  w.listener.owner = &w;
  w.world->SetContactFilter(&w.listener);
  w.world->SetContactListener(&w.listener);
  w.world->SetDestructionListener(&w.listener);
  w.hit_speed = def.hit_speed;
  return WorldId{static_cast<u32>(index + 1) | (static_cast<u32>(w.generation) << 16)};
}

void destroy_world(WorldId id) {
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked()) return;
  w->world.reset();
  // Every id of the world goes stale: slots keep counting their generations.
  for (auto& b : w->bodies) {
    if (b.body) ++b.generation;
    b.body = nullptr;
  }
  w->free_bodies.clear();
  for (size_t i = 0; i < w->bodies.size(); ++i) w->free_bodies.push_back(static_cast<i32>(i));
  w->free_joints.clear();
  for (size_t i = 0; i < w->joints.size(); ++i) {
    if (w->joints[i].joint) ++w->joints[i].generation;
    w->joints[i].joint = nullptr;
    w->free_joints.push_back(static_cast<i32>(i));
  }
  w->last_dt = 0.0f;
  for (size_t i = 0; i < w->shapes.size(); ++i) {
    if (w->shapes[i].live) retire_shape(*w, static_cast<i32>(i));
  }
  for (size_t i = 0; i < w->chains.size(); ++i) {
    if (w->chains[i].live) retire_chain(*w, static_cast<i32>(i));
  }
  w->touching.clear();
  w->hit_index.clear();
  w->events.clear();
  w->pending.clear();
  w->pre_solve = nullptr;
  w->pre_solve_context = nullptr;
  ++w->generation;
}

bool world_is_valid(WorldId id) { return find_world(id) != nullptr; }

void world_set_gravity(WorldId id, Vec2 gravity) {
  WorldSlot* w = find_world(id);
  if (w && finite(gravity)) w->world->SetGravity(to_b2(gravity));
}

Vec2 world_gravity(WorldId id) {
  WorldSlot* w = find_world(id);
  return w ? from_b2(w->world->GetGravity()) : Vec2{};
}

void world_set_pre_solve(WorldId id, PreSolveFn fn, void* context) {
  if (WorldSlot* w = find_world(id)) {
    w->pre_solve = fn;
    w->pre_solve_context = context;
  }
}

void world_step(WorldId id, float dt, i32) {
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !finite(dt) || dt < 0.0f) return;
  std::swap(w->events, w->pending);
  w->pending.clear();
  w->hit_index.clear();
  w->stepping = true;
  w->world->Step(dt, kVelocityIterations, kPositionIterations);
  w->stepping = false;
  w->last_dt = dt;
  for (JointSlot& j : w->joints)
    if (j.joint && (j.joint->GetBodyA()->IsAwake() || j.joint->GetBodyB()->IsAwake())) j.solved_dt = dt;
}

BodyId create_body(WorldId id, const BodyDef& def) {
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked()) return {};
  if (!finite(def.position) || !finite(def.rotation.c) || !finite(def.rotation.s) || !finite(def.linear_velocity) ||
      !finite(def.angular_velocity) || !finite(def.linear_damping) || !finite(def.angular_damping) ||
      !finite(def.gravity_scale)) {
    return {};
  }
  b2BodyDef bd;
  bd.type = def.type == BodyType::dynamic     ? b2_dynamicBody
            : def.type == BodyType::kinematic ? b2_kinematicBody
                                              : b2_staticBody;
  bd.position = to_b2(def.position);
  bd.angle = rot_angle(def.rotation);
  bd.linearVelocity = to_b2(def.linear_velocity);
  bd.angularVelocity = def.angular_velocity;
  bd.linearDamping = std::max(0.0f, def.linear_damping);
  bd.angularDamping = std::max(0.0f, def.angular_damping);
  bd.gravityScale = def.gravity_scale;
  bd.allowSleep = def.enable_sleep;
  bd.awake = def.is_awake;
  bd.fixedRotation = def.fixed_rotation;
  bd.bullet = def.is_bullet;
  i32 index;
  if (!w->free_bodies.empty()) {
    index = w->free_bodies.back();
    w->free_bodies.pop_back();
  } else {
    w->bodies.emplace_back();
    index = static_cast<i32>(w->bodies.size()) - 1;
  }
  BodySlot& slot = w->bodies[index];
  slot.body = w->world->CreateBody(&bd);
  slot.user_data = def.user_data;
  return body_id(*w, index);
}

void destroy_body(BodyId id) {
  BodySlot* slot = nullptr;
  WorldSlot* w = find_body(id, &slot);
  if (!w || w->world->IsLocked()) return;
  // The destruction listener retires the body's shapes and chains as 2.4 takes them.
  w->world->DestroyBody(slot->body);
  slot->body = nullptr;
  slot->user_data = 0;
  ++slot->generation;
  w->free_bodies.push_back(id.index1 - 1);
}

bool body_is_valid(BodyId id) { return live_body(id) != nullptr; }

Vec2 body_position(BodyId id) {
  b2Body* b = live_body(id);
  return b ? from_b2(b->GetPosition()) : Vec2{};
}

Rot body_rotation(BodyId id) {
  b2Body* b = live_body(id);
  if (!b) return Rot{};
  const b2Rot& q = b->GetTransform().q;
  return Rot{q.c, q.s};
}

Transform body_transform(BodyId id) { return Transform{body_position(id), body_rotation(id)}; }

void body_set_transform(BodyId id, Vec2 position, Rot rotation) {
  b2Body* b = live_body(id);
  if (!b || b->GetWorld()->IsLocked() || !finite(position) || !finite(rotation.c) || !finite(rotation.s)) return;
  b->SetTransform(to_b2(position), rot_angle(rotation));
}

Vec2 body_linear_velocity(BodyId id) {
  b2Body* b = live_body(id);
  return b ? from_b2(b->GetLinearVelocity()) : Vec2{};
}

void body_set_linear_velocity(BodyId id, Vec2 velocity) {
  b2Body* b = live_body(id);
  if (b && finite(velocity)) b->SetLinearVelocity(to_b2(velocity));
}

void body_set_awake(BodyId id, bool awake) {
  if (b2Body* b = live_body(id)) b->SetAwake(awake);
}

bool body_is_awake(BodyId id) {
  b2Body* b = live_body(id);
  return b && b->IsAwake();
}

BodyType body_type(BodyId id) {
  b2Body* b = live_body(id);
  if (!b) return BodyType::is_static;
  switch (b->GetType()) {
    case b2_dynamicBody: return BodyType::dynamic;
    case b2_kinematicBody: return BodyType::kinematic;
    default: return BodyType::is_static;
  }
}

void body_set_type(BodyId id, BodyType type) {
  b2Body* b = live_body(id);
  if (!b || b->GetWorld()->IsLocked()) return;
  b->SetType(type == BodyType::dynamic     ? b2_dynamicBody
             : type == BodyType::kinematic ? b2_kinematicBody
                                           : b2_staticBody);
}

// Dampings below 0 and non-finite values are refused.
void body_set_linear_damping(BodyId id, float damping) {
  b2Body* b = live_body(id);
  if (b && std::isfinite(damping) && damping >= 0.0f) b->SetLinearDamping(damping);
}

void body_set_angular_damping(BodyId id, float damping) {
  b2Body* b = live_body(id);
  if (b && std::isfinite(damping) && damping >= 0.0f) b->SetAngularDamping(damping);
}

void body_set_gravity_scale(BodyId id, float scale) {
  b2Body* b = live_body(id);
  if (b && std::isfinite(scale)) b->SetGravityScale(scale);
}

void body_enable_sleep(BodyId id, bool enable) {
  if (b2Body* b = live_body(id)) b->SetSleepingAllowed(enable);
}

void body_set_fixed_rotation(BodyId id, bool fixed) {
  b2Body* b = live_body(id);
  if (b && !b->GetWorld()->IsLocked()) b->SetFixedRotation(fixed);
}

u64 body_user_data(BodyId id) {
  BodySlot* slot = nullptr;
  return find_body(id, &slot) ? slot->user_data : 0;
}

WorldId body_world(BodyId id) {
  BodySlot* slot = nullptr;
  WorldSlot* w = find_body(id, &slot);
  return w ? WorldId{static_cast<u32>(w->index + 1) | (static_cast<u32>(w->generation) << 16)} : WorldId{};
}

void body_apply_force(BodyId id, Vec2 force, Vec2 point) {
  b2Body* b = live_body(id);
  if (b && finite(force) && finite(point)) b->ApplyForce(to_b2(force), to_b2(point), true);
}

void body_apply_force_to_center(BodyId id, Vec2 force) {
  b2Body* b = live_body(id);
  if (b && finite(force)) b->ApplyForceToCenter(to_b2(force), true);
}

void body_apply_torque(BodyId id, float torque) {
  b2Body* b = live_body(id);
  if (b && finite(torque)) b->ApplyTorque(torque, true);
}

void body_apply_linear_impulse(BodyId id, Vec2 impulse, Vec2 point) {
  b2Body* b = live_body(id);
  if (b && finite(impulse) && finite(point)) b->ApplyLinearImpulse(to_b2(impulse), to_b2(point), true);
}

void body_apply_linear_impulse_to_center(BodyId id, Vec2 impulse) {
  b2Body* b = live_body(id);
  if (b && finite(impulse)) b->ApplyLinearImpulseToCenter(to_b2(impulse), true);
}

void body_apply_angular_impulse(BodyId id, float impulse) {
  b2Body* b = live_body(id);
  if (b && finite(impulse)) b->ApplyAngularImpulse(impulse, true);
}

Hull compute_hull(const Vec2* points, i32 count) {
  Hull hull;
  if (!points || count < 3 || count > kMaxPolygonPoints) return hull;
  // Weld near points and drop non-finite ones.
  std::vector<Vec2> ps;
  const float weld = 16.0f * kLinearSlop * kLinearSlop;
  for (i32 i = 0; i < count; ++i) {
    if (!finite(points[i])) return hull;
    bool unique = true;
    for (const Vec2& q : ps) unique = unique && distance_sq(points[i], q) >= weld;
    if (unique) ps.push_back(points[i]);
  }
  if (ps.size() < 3) return hull;
  std::sort(ps.begin(), ps.end(), [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Monotone chain, counter-clockwise.
  std::vector<Vec2> h(ps.size() * 2);
  size_t k = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], ps[i]) <= 0.0f) --k;
    h[k++] = ps[i];
  }
  for (size_t i = ps.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], ps[i - 1]) <= 0.0f) --k;
    h[k++] = ps[i - 1];
  }
  h.resize(k - 1);
  // Drop points that lie within the slop of the line through their neighbours.
  bool removed = true;
  while (removed && h.size() >= 3) {
    removed = false;
    for (size_t i = 0; i < h.size(); ++i) {
      Vec2 a = h[(i + h.size() - 1) % h.size()];
      Vec2 b = h[(i + 1) % h.size()];
      if (distance_sq(a, b) == 0.0f || -line_distance(a, b, h[i]) <= 2.0f * kLinearSlop) {
        h.erase(h.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
  }
  if (h.size() < 3) return hull;
  hull.count = static_cast<i32>(h.size());
  std::copy(h.begin(), h.end(), hull.points);
  return hull;
}

bool validate_hull(const Hull& hull) {
  if (hull.count < 3 || hull.count > kMaxPolygonPoints) return false;
  float area = 0.0f;
  for (i32 i = 0; i < hull.count; ++i) {
    Vec2 a = hull.points[i];
    Vec2 b = hull.points[(i + 1) % hull.count];
    if (!finite(a) || distance_sq(a, b) < kLinearSlop * kLinearSlop) return false;
    area += a.x * b.y - a.y * b.x;
    // Every other point lies strictly inside this edge.
    for (i32 j = 0; j < hull.count; ++j) {
      if (j == i || j == (i + 1) % hull.count) continue;
      if (line_distance(a, b, hull.points[j]) <= 0.0f) return false;
    }
    // No point within the slop of the line through its neighbours (a convex corner lies to
    // the right of that line).
    Vec2 prev = hull.points[(i + hull.count - 1) % hull.count];
    if (-line_distance(prev, b, a) <= kLinearSlop) return false;
  }
  return area * 0.5f > kLinearSlop * kLinearSlop;
}

Polygon make_polygon(const Hull& hull, float radius) {
  Polygon p;
  if (!validate_hull(hull)) return p;
  p.count = hull.count;
  std::copy(hull.points, hull.points + hull.count, p.vertices);
  p.radius = radius;
  return p;
}

Polygon make_box(float half_width, float half_height) {
  return make_offset_box(half_width, half_height, Vec2{}, Rot{});
}

Polygon make_offset_box(float half_width, float half_height, Vec2 center, Rot q) {
  Polygon p;
  const Vec2 local[4] = {{-half_width, -half_height}, {half_width, -half_height}, {half_width, half_height},
                         {-half_width, half_height}};
  p.count = 4;
  for (i32 i = 0; i < 4; ++i) {
    p.vertices[i] = Vec2{center.x + q.c * local[i].x - q.s * local[i].y, center.y + q.s * local[i].x + q.c * local[i].y};
  }
  return p;
}

ShapeId create_circle_shape(BodyId body, const ShapeDef& def, const Circle& circle) {
  if (!finite(circle.center) || !finite(circle.radius) || circle.radius <= 0.0f) return {};
  b2CircleShape c;
  c.m_p = to_b2(circle.center);
  c.m_radius = circle.radius;
  const b2Shape* parts[] = {&c};
  return add_shape(body, def, parts, 1);
}

ShapeId create_polygon_shape(BodyId body, const ShapeDef& def, const Polygon& polygon) {
  Hull hull;
  hull.count = polygon.count;
  if (polygon.count < 3 || polygon.count > kMaxPolygonPoints) return {};
  std::copy(polygon.vertices, polygon.vertices + polygon.count, hull.points);
  if (!validate_hull(hull) || !finite(polygon.radius) || polygon.radius < 0.0f) return {};
  b2Vec2 vs[kMaxPolygonPoints];
  for (i32 i = 0; i < polygon.count; ++i) vs[i] = to_b2(polygon.vertices[i]);
  b2PolygonShape p;
  p.Set(vs, polygon.count);
  // 2.4 rounds a polygon by its skin radius.
  p.m_radius = std::max(b2_polygonRadius, polygon.radius);
  const b2Shape* parts[] = {&p};
  return add_shape(body, def, parts, 1);
}

ShapeId create_capsule_shape(BodyId body, const ShapeDef& def, const Capsule& capsule) {
  if (!finite(capsule.center1) || !finite(capsule.center2) || !finite(capsule.radius) || capsule.radius <= 0.0f) {
    return {};
  }
  Vec2 d{capsule.center2.x - capsule.center1.x, capsule.center2.y - capsule.center1.y};
  float length = std::sqrt(d.x * d.x + d.y * d.y);
  b2CircleShape c1, c2;
  c1.m_p = to_b2(capsule.center1);
  c1.m_radius = capsule.radius;
  if (length < kLinearSlop) {
    const b2Shape* parts[] = {&c1};
    return add_shape(body, def, parts, 1);
  }
  c2.m_p = to_b2(capsule.center2);
  c2.m_radius = capsule.radius;
  Vec2 mid{(capsule.center1.x + capsule.center2.x) * 0.5f, (capsule.center1.y + capsule.center2.y) * 0.5f};
  b2PolygonShape box;
  box.SetAsBox(length * 0.5f, capsule.radius, to_b2(mid), std::atan2(d.y, d.x));
  const b2Shape* parts[] = {&box, &c1, &c2};
  return add_shape(body, def, parts, 3);
}

ShapeId create_segment_shape(BodyId body, const ShapeDef& def, const Segment& segment) {
  if (!finite(segment.point1) || !finite(segment.point2) ||
      distance_sq(segment.point1, segment.point2) < kLinearSlop * kLinearSlop) {
    return {};
  }
  b2EdgeShape e;
  e.SetTwoSided(to_b2(segment.point1), to_b2(segment.point2));
  const b2Shape* parts[] = {&e};
  return add_shape(body, def, parts, 1);
}

void destroy_shape(ShapeId id) {
  ShapeSlot* s = nullptr;
  WorldSlot* w = find_shape(id, &s);
  if (!w || w->world->IsLocked() || s->chain >= 0) return;
  b2Body* body = w->bodies[s->body].body;
  // Touches the shape ends are reported with the next step's events.
  for (i32 i = 0; i < s->fixture_count; ++i) {
    if (s->fixtures[i]) body->DestroyFixture(s->fixtures[i]);
  }
  retire_shape(*w, id.index1 - 1);
  // What rested on the shape must notice it is gone.
  body->SetAwake(true);
}

bool shape_is_valid(ShapeId id) {
  ShapeSlot* s = nullptr;
  return find_shape(id, &s) != nullptr;
}

BodyId shape_body(ShapeId id) {
  ShapeSlot* s = nullptr;
  WorldSlot* w = find_shape(id, &s);
  return w ? body_id(*w, s->body) : BodyId{};
}

u64 shape_user_data(ShapeId id) {
  ShapeSlot* s = nullptr;
  return find_shape(id, &s) ? s->user_data : 0;
}

Aabb shape_aabb(ShapeId id) {
  ShapeSlot* s = nullptr;
  if (!find_shape(id, &s)) return {};
  b2AABB all;
  all.lowerBound.SetZero();
  all.upperBound.SetZero();
  bool any = false;
  for (i32 i = 0; i < s->fixture_count; ++i) {
    b2Fixture* f = s->fixtures[i];
    if (!f) continue;
    b2AABB box;
    f->GetShape()->ComputeAABB(&box, f->GetBody()->GetTransform(), 0);
    if (any) {
      all.Combine(box);
    } else {
      all = box;
      any = true;
    }
  }
  return any ? Aabb{from_b2(all.lowerBound), from_b2(all.upperBound)} : Aabb{};
}

void shape_outlines(ShapeId id, std::vector<Vec2>& points, std::vector<i32>& counts) {
  ShapeSlot* s = nullptr;
  if (!find_shape(id, &s)) return;
  constexpr i32 kCircleSides = 16;
  for (i32 i = 0; i < s->fixture_count; ++i) {
    b2Fixture* f = s->fixtures[i];
    if (!f) continue;
    const b2Transform& xf = f->GetBody()->GetTransform();
    const b2Shape* shape = f->GetShape();
    const size_t start = points.size();
    switch (shape->GetType()) {
      case b2Shape::e_polygon: {
        const b2PolygonShape* p = static_cast<const b2PolygonShape*>(shape);
        for (i32 v = 0; v < p->m_count; ++v) points.push_back(from_b2(b2Mul(xf, p->m_vertices[v])));
        break;
      }
      case b2Shape::e_circle: {
        const b2CircleShape* c = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 centre = b2Mul(xf, c->m_p);
        for (i32 v = 0; v < kCircleSides; ++v) {
          const float a = 6.2831853f * static_cast<float>(v) / kCircleSides;
          points.push_back(Vec2{centre.x + c->m_radius * std::cos(a), centre.y + c->m_radius * std::sin(a)});
        }
        break;
      }
      case b2Shape::e_edge: {
        const b2EdgeShape* e = static_cast<const b2EdgeShape*>(shape);
        points.push_back(from_b2(b2Mul(xf, e->m_vertex1)));
        points.push_back(from_b2(b2Mul(xf, e->m_vertex2)));
        break;
      }
      default: break;
    }
    if (points.size() > start) counts.push_back(static_cast<i32>(points.size() - start));
  }
}

bool shape_is_sensor(ShapeId id) {
  ShapeSlot* s = nullptr;
  return find_shape(id, &s) && s->is_sensor;
}

Filter shape_filter(ShapeId id) {
  ShapeSlot* s = nullptr;
  return find_shape(id, &s) ? s->filter : Filter{};
}

void shape_set_filter(ShapeId id, const Filter& filter) {
  ShapeSlot* s = nullptr;
  if (!find_shape(id, &s)) return;
  s->filter = filter;
  // Makes 2.4 run the contact filter again on the shape's pairs.
  for (i32 i = 0; i < s->fixture_count; ++i) {
    if (s->fixtures[i]) s->fixtures[i]->Refilter();
  }
}

// --- queries --------------------------------------------------------------------------------

namespace {

bool passes(const ShapeSlot& s, QueryFilter f) { return (f.category & s.filter.mask) != 0 && (f.mask & s.filter.category) != 0; }

bool ray_ok(Vec2 origin, Vec2 translation) {
  return finite(origin) && finite(translation) && (translation.x != 0.0f || translation.y != 0.0f) &&
         finite(origin.x + translation.x) && finite(origin.y + translation.y);
}

// The nearest reported part: its fraction clips the cast to nearer ones.
struct ClosestRay final : b2RayCastCallback {
  WorldSlot* w = nullptr;
  QueryFilter filter;
  RayHit best;
  float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
    const i32 index = fixture_shape(fixture);
    if (!passes(w->shapes[index], filter)) return -1.0f;
    if (!best.hit || fraction < best.fraction) best = RayHit{shape_id(*w, index), from_b2(point), from_b2(normal), fraction, true};
    return fraction;
  }
};

// Every reported part, the nearest per shape; answering 1 never clips the cast.
struct AllRays final : b2RayCastCallback {
  WorldSlot* w = nullptr;
  QueryFilter filter;
  std::vector<RayHit>* all = nullptr;
  std::unordered_map<i32, size_t> by_shape;
  float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
    const i32 index = fixture_shape(fixture);
    if (!passes(w->shapes[index], filter)) return -1.0f;
    const RayHit h{shape_id(*w, index), from_b2(point), from_b2(normal), fraction, true};
    auto [it, fresh] = by_shape.emplace(index, all->size());
    if (fresh) {
      all->push_back(h);
    } else if (fraction < (*all)[it->second].fraction) {
      (*all)[it->second] = h;
    }
    return 1.0f;
  }
};

bool box_ok(const Aabb& b) {
  return finite(b.lower) && finite(b.upper) && b.lower.x <= b.upper.x && b.lower.y <= b.upper.y;
}

bool overlaps(const b2AABB& a, const b2AABB& b) {
  return a.lowerBound.x <= b.upperBound.x && b.lowerBound.x <= a.upperBound.x && a.lowerBound.y <= b.upperBound.y &&
         b.lowerBound.y <= a.upperBound.y;
}

// Shapes with a fixture part that passes the test, once each, in broad-phase order.
template <typename Test>
struct OverlapCollector final : b2QueryCallback {
  WorldSlot* w = nullptr;
  QueryFilter filter;
  Test test;
  std::vector<ShapeId>* out = nullptr;
  std::vector<i32> seen;
  OverlapCollector(Test t) : test(t) {}
  bool ReportFixture(b2Fixture* fixture) override {
    const i32 index = fixture_shape(fixture);
    if (!passes(w->shapes[index], filter)) return true;
    if (std::find(seen.begin(), seen.end(), index) != seen.end()) return true;
    const b2Shape* shape = fixture->GetShape();
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    for (i32 child = 0; child < shape->GetChildCount(); ++child) {
      if (!test(shape, child, xf)) continue;
      seen.push_back(index);
      out->push_back(shape_id(*w, index));
      break;
    }
    return true;
  }
};

template <typename Test>
void overlap(WorldSlot* w, const b2AABB& box, QueryFilter filter, std::vector<ShapeId>& out, Test test) {
  OverlapCollector<Test> c(test);
  c.w = w;
  c.filter = filter;
  c.out = &out;
  w->world->QueryAABB(&c, box);
}

}  // namespace

RayHit cast_ray_closest(WorldId id, Vec2 origin, Vec2 translation, QueryFilter filter) {
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !ray_ok(origin, translation)) return {};
  ClosestRay c;
  c.w = w;
  c.filter = filter;
  w->world->RayCast(&c, to_b2(origin), b2Vec2(origin.x + translation.x, origin.y + translation.y));
  return c.best;
}

void cast_ray(WorldId id, Vec2 origin, Vec2 translation, QueryFilter filter, std::vector<RayHit>& out) {
  out.clear();
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !ray_ok(origin, translation)) return;
  AllRays c;
  c.w = w;
  c.filter = filter;
  c.all = &out;
  w->world->RayCast(&c, to_b2(origin), b2Vec2(origin.x + translation.x, origin.y + translation.y));
}

void overlap_aabb(WorldId id, Aabb box, QueryFilter filter, std::vector<ShapeId>& out) {
  out.clear();
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !box_ok(box)) return;
  b2AABB query;
  query.lowerBound = to_b2(box.lower);
  query.upperBound = to_b2(box.upper);
  // The tree holds enlarged boxes: each part's own bounds decide.
  overlap(w, query, filter, out, [query](const b2Shape* shape, i32 child, const b2Transform& xf) {
    b2AABB bounds;
    shape->ComputeAABB(&bounds, xf, child);
    return overlaps(bounds, query);
  });
}

void overlap_circle(WorldId id, Vec2 center, float radius, QueryFilter filter, std::vector<ShapeId>& out) {
  out.clear();
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !finite(center) || !finite(radius) || !(radius > 0.0f)) return;
  b2CircleShape circle;
  circle.m_p.SetZero();
  circle.m_radius = radius;
  b2Transform at;
  at.Set(to_b2(center), 0.0f);
  b2AABB query;
  circle.ComputeAABB(&query, at, 0);
  overlap(w, query, filter, out, [&circle, &at](const b2Shape* shape, i32 child, const b2Transform& xf) {
    return b2TestOverlap(&circle, 0, shape, child, at, xf);
  });
}

// --- the character mover ----------------------------------------------------------------------

void collide_mover(WorldId id, const Capsule& mover, QueryFilter filter, std::vector<MoverPlane>& out) {
  out.clear();
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !finite(mover.center1) || !finite(mover.center2) || !finite(mover.radius) || !(mover.radius > 0.0f))
    return;
  const b2Vec2 core[2] = {to_b2(mover.center1), to_b2(mover.center2)};
  const bool point = core[0].x == core[1].x && core[0].y == core[1].y;
  b2AABB box;
  box.lowerBound = b2Vec2(std::min(core[0].x, core[1].x) - mover.radius, std::min(core[0].y, core[1].y) - mover.radius);
  box.upperBound = b2Vec2(std::max(core[0].x, core[1].x) + mover.radius, std::max(core[0].y, core[1].y) + mover.radius);
  struct Collect final : b2QueryCallback {
    WorldSlot* w;
    QueryFilter filter;
    b2DistanceProxy proxy;
    float radius;
    std::vector<MoverPlane>* out;
    bool ReportFixture(b2Fixture* fixture) override {
      const i32 index = fixture_shape(fixture);
      const ShapeSlot& s = w->shapes[index];
      if (s.is_sensor || !passes(s, filter)) return true;
      const b2Shape* shape = fixture->GetShape();
      for (i32 child = 0; child < shape->GetChildCount(); ++child) {
        if (static_cast<i32>(out->size()) >= kMaxMoverPlanes) return false;
        b2DistanceInput in;
        in.proxyA.Set(shape, child);
        in.proxyB = proxy;
        in.transformA = fixture->GetBody()->GetTransform();
        in.transformB.SetIdentity();
        in.useRadii = false;
        b2SimplexCache cache;
        cache.count = 0;
        b2DistanceOutput d;
        b2Distance(&d, &cache, &in);
        const float total = radius + shape->m_radius;
        if (d.distance > total || d.distance < b2_epsilon) continue;
        const b2Vec2 n = (1.0f / d.distance) * (d.pointB - d.pointA);
        MoverPlane p;
        p.normal = from_b2(n);
        p.offset = total - d.distance;
        p.point = from_b2(d.pointA);
        p.shape = shape_id(*w, index);
        out->push_back(p);
      }
      return true;
    }
  } c;
  c.w = w;
  c.filter = filter;
  c.proxy.Set(core, point ? 1 : 2, 0.0f);
  c.radius = mover.radius;
  c.out = &out;
  w->world->QueryAABB(&c, box);
}

PlaneSolve solve_planes(Vec2 target, MoverPlane* planes, i32 count) {
  for (i32 i = 0; i < count; ++i) planes[i].push = 0.0f;
  PlaneSolve r;
  if (!finite(target)) return r;
  Vec2 delta = target;
  for (r.iterations = 1; r.iterations <= kMoverIterations; ++r.iterations) {
    float total = 0.0f;
    for (i32 i = 0; i < count; ++i) {
      MoverPlane& p = planes[i];
      // The slop keeps a resting mover from jittering on the plane.
      const float separation = p.normal.x * delta.x + p.normal.y * delta.y - p.offset + kLinearSlop;
      const float before = p.push;
      p.push = std::clamp(p.push - separation, 0.0f, p.push_limit);
      const float push = p.push - before;
      delta = Vec2{delta.x + push * p.normal.x, delta.y + push * p.normal.y};
      total += std::fabs(push);
    }
    if (!finite(delta)) break;
    if (total < kLinearSlop) {
      r.translation = delta;
      r.converged = true;
      return r;
    }
  }
  r.iterations = std::min(r.iterations, kMoverIterations);
  return r;
}

Vec2 clip_vector(Vec2 v, const MoverPlane* planes, i32 count) {
  for (i32 i = 0; i < count; ++i) {
    const MoverPlane& p = planes[i];
    if (p.push == 0.0f || !p.clip_velocity) continue;
    const float into = std::min(0.0f, v.x * p.normal.x + v.y * p.normal.y);
    v = Vec2{v.x - into * p.normal.x, v.y - into * p.normal.y};
  }
  return v;
}

ChainId create_chain(BodyId body, const ChainDef& def) {
  BodySlot* b = nullptr;
  WorldSlot* w = find_body(body, &b);
  if (!w || w->world->IsLocked() || !def.points || def.count < 4) return {};
  if (!material_ok(def.friction, def.restitution)) return {};
  const i32 n = def.count;
  for (i32 i = 0; i < n; ++i) {
    const Vec2& a = def.points[i];
    const Vec2& c = def.points[(i + 1) % n];
    if (!finite(a)) return {};
    bool is_edge = def.is_loop || i + 1 < n;
    if (is_edge && distance_sq(a, c) < kLinearSlop * kLinearSlop) return {};
  }
  i32 index;
  if (!w->free_chains.empty()) {
    index = w->free_chains.back();
    w->free_chains.pop_back();
  } else {
    w->chains.emplace_back();
    index = static_cast<i32>(w->chains.size()) - 1;
  }
  w->chains[index].live = true;
  ShapeDef sd;
  sd.user_data = def.user_data;
  sd.friction = def.friction;
  sd.restitution = def.restitution;
  sd.filter = def.filter;
  sd.enable_sensor_events = def.enable_sensor_events;
  auto at = [&](i32 i) { return to_b2(def.points[(i + n) % n]); };
  // Open: the first and last points are ghosts only. Loop: every point starts a segment.
  const i32 first = def.is_loop ? 0 : 1;
  const i32 last = def.is_loop ? n : n - 2;
  for (i32 i = first; i < last; ++i) {
    b2EdgeShape e;
    e.SetOneSided(at(i - 1), at(i), at(i + 1), at(i + 2));
    const b2Shape* parts[] = {&e};
    ShapeId s = add_shape(body, sd, parts, 1, index);
    w->chains[index].segments.push_back(s.index1 - 1);
  }
  return ChainId{index + 1, w->index, w->chains[index].generation};
}

namespace {
ChainSlot* find_chain(ChainId id, WorldSlot** world) {
  WorldSlot* w = world_at(id.world0);
  if (!w || id.index1 <= 0 || id.index1 > static_cast<i32>(w->chains.size())) return nullptr;
  ChainSlot& c = w->chains[id.index1 - 1];
  if (!c.live || c.generation != id.generation) return nullptr;
  *world = w;
  return &c;
}
}  // namespace

void destroy_chain(ChainId id) {
  WorldSlot* w = nullptr;
  ChainSlot* c = find_chain(id, &w);
  if (!c || w->world->IsLocked()) return;
  for (i32 index : c->segments) {
    ShapeSlot& s = w->shapes[index];
    w->bodies[s.body].body->DestroyFixture(s.fixtures[0]);
    retire_shape(*w, index);
  }
  retire_chain(*w, id.index1 - 1);
}

bool chain_is_valid(ChainId id) {
  WorldSlot* w = nullptr;
  return find_chain(id, &w) != nullptr;
}

i32 chain_segment_count(ChainId id) {
  WorldSlot* w = nullptr;
  ChainSlot* c = find_chain(id, &w);
  return c ? static_cast<i32>(c->segments.size()) : 0;
}

i32 chain_segments(ChainId id, ShapeId* out, i32 capacity) {
  WorldSlot* w = nullptr;
  ChainSlot* c = find_chain(id, &w);
  if (!c || !out) return 0;
  i32 n = std::min(capacity, static_cast<i32>(c->segments.size()));
  for (i32 i = 0; i < n; ++i) out[i] = shape_id(*w, c->segments[i]);
  return n;
}

ContactEvents world_contact_events(WorldId id) {
  static const std::vector<ContactBeginEvent> no_begin;
  static const std::vector<ContactEndEvent> no_end;
  static const std::vector<ContactHitEvent> no_hit;
  WorldSlot* w = find_world(id);
  if (!w) return ContactEvents{&no_begin, &no_end, &no_hit};
  return ContactEvents{&w->events.begin, &w->events.end, &w->events.hit};
}

SensorEvents world_sensor_events(WorldId id) {
  static const std::vector<SensorEvent> none;
  WorldSlot* w = find_world(id);
  if (!w) return SensorEvents{&none, &none};
  return SensorEvents{&w->events.sensor_begin, &w->events.sensor_end};
}

void body_contact_data(BodyId id, std::vector<ContactData>& out, ContactKeepFn keep, void* context) {
  out.clear();
  BodySlot* slot = nullptr;
  WorldSlot* w = find_body(id, &slot);
  if (!w) return;
  for (b2ContactEdge* edge = slot->body->GetContactList(); edge; edge = edge->next) {
    b2Contact* c = edge->contact;
    if (!c->IsTouching()) continue;
    i32 ia = fixture_shape(c->GetFixtureA());
    i32 ib = fixture_shape(c->GetFixtureB());
    if (w->shapes[ia].is_sensor || w->shapes[ib].is_sensor) continue;
    // One per shape pair: only a shape of several fixtures (a capsule) can repeat a pair.
    if (w->shapes[ia].fixture_count > 1 || w->shapes[ib].fixture_count > 1) {
      const u64 key = pair_key(ia, ib);
      bool seen = false;
      for (const ContactData& d : out) seen = seen || pair_key(d.shape_a.index1 - 1, d.shape_b.index1 - 1) == key;
      if (seen) continue;
    }
    const ShapeId a = shape_id(*w, ia), b = shape_id(*w, ib);
    if (keep && !keep(a, b, context)) continue;
    out.push_back({a, b, world_manifold(c)});
  }
}

void shape_sensor_overlaps(ShapeId id, std::vector<ShapeId>& out) {
  out.clear();
  ShapeSlot* s = nullptr;
  WorldSlot* w = find_shape(id, &s);
  if (!w || !s->is_sensor) return;
  const i32 self = id.index1 - 1;
  for (b2ContactEdge* edge = w->bodies[s->body].body->GetContactList(); edge; edge = edge->next) {
    b2Contact* c = edge->contact;
    if (!c->IsTouching()) continue;
    i32 ia = fixture_shape(c->GetFixtureA());
    i32 ib = fixture_shape(c->GetFixtureB());
    if (ia != self && ib != self) continue;
    ShapeId other = shape_id(*w, ia == self ? ib : ia);
    if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
  }
}

// --- joints ----------------------------------------------------------------------------------

namespace {

constexpr float kMaxRevoluteAngle = 0.99f * 3.14159265f;

WorldSlot* find_joint(JointId id, JointSlot** out) {
  WorldSlot* w = world_at(id.world0);
  if (!w || id.index1 <= 0 || id.index1 > static_cast<i32>(w->joints.size())) return nullptr;
  JointSlot& slot = w->joints[id.index1 - 1];
  if (!slot.joint || slot.generation != id.generation) return nullptr;
  *out = &slot;
  return w;
}

}  // namespace

bool joint_def_valid(const JointDef& d) {
  if (!finite(d.anchor_a) || !finite(d.anchor_b) || !finite(d.axis) || !finite(d.lower) || !finite(d.upper) ||
      !finite(d.motor_speed) || !finite(d.max_motor) || !finite(d.min_length) || !finite(d.max_length))
    return false;
  if (d.enable_motor && d.max_motor < 0.0f) return false;
  switch (d.kind) {
    case JointKind::revolute:
      return !d.enable_limit || (d.lower <= d.upper && d.lower >= -kMaxRevoluteAngle && d.upper <= kMaxRevoluteAngle);
    case JointKind::prismatic:
      if (std::abs(d.axis.x * d.axis.x + d.axis.y * d.axis.y - 1.0f) > 1e-3f) return false;
      return !d.enable_limit || d.lower <= d.upper;
    case JointKind::distance:
      return d.min_length <= d.max_length && d.min_length + d.max_length > 0.0f;
    case JointKind::weld:
      return true;
  }
  return false;
}

JointId create_joint(WorldId id, const JointDef& d) {
  WorldSlot* w = find_world(id);
  if (!w || w->world->IsLocked() || !joint_def_valid(d)) return {};
  if (d.body_a.world0 != w->index || d.body_b.world0 != w->index) return {};
  b2Body* a = live_body(d.body_a);
  b2Body* b = live_body(d.body_b);
  if (!a || !b || a == b) return {};
  i32 index;
  if (!w->free_joints.empty()) {
    index = w->free_joints.back();
    w->free_joints.pop_back();
  } else {
    w->joints.emplace_back();
    index = static_cast<i32>(w->joints.size()) - 1;
  }
  auto common = [&](b2JointDef& def) {
    def.bodyA = a;
    def.bodyB = b;
    def.collideConnected = d.collide_connected;
    def.userData.pointer = static_cast<uintptr_t>(index + 1);
  };
  b2Joint* joint = nullptr;
  switch (d.kind) {
    case JointKind::revolute: {
      b2RevoluteJointDef def;
      common(def);
      def.localAnchorA = to_b2(d.anchor_a);
      def.localAnchorB = to_b2(d.anchor_b);
      def.enableLimit = d.enable_limit;
      def.lowerAngle = d.lower;
      def.upperAngle = d.upper;
      def.enableMotor = d.enable_motor;
      def.motorSpeed = d.motor_speed;
      def.maxMotorTorque = d.max_motor;
      joint = w->world->CreateJoint(&def);
      break;
    }
    case JointKind::prismatic: {
      b2PrismaticJointDef def;
      common(def);
      def.localAnchorA = to_b2(d.anchor_a);
      def.localAnchorB = to_b2(d.anchor_b);
      def.localAxisA = to_b2(d.axis);
      def.enableLimit = d.enable_limit;
      // The library asserts ordered limits even when they are off; off, their order is free.
      def.lowerTranslation = std::min(d.lower, d.upper);
      def.upperTranslation = std::max(d.lower, d.upper);
      def.enableMotor = d.enable_motor;
      def.motorSpeed = d.motor_speed;
      def.maxMotorForce = d.max_motor;
      joint = w->world->CreateJoint(&def);
      break;
    }
    case JointKind::distance: {
      b2DistanceJointDef def;
      common(def);
      def.localAnchorA = to_b2(d.anchor_a);
      def.localAnchorB = to_b2(d.anchor_b);
      def.minLength = d.min_length;
      def.maxLength = d.max_length;
      def.length = (d.min_length + d.max_length) * 0.5f;
      joint = w->world->CreateJoint(&def);
      break;
    }
    case JointKind::weld: {
      b2WeldJointDef def;
      common(def);
      def.localAnchorA = to_b2(d.anchor_a);
      def.localAnchorB = to_b2(d.anchor_b);
      joint = w->world->CreateJoint(&def);
      break;
    }
  }
  JointSlot& slot = w->joints[index];
  if (!joint) {
    w->free_joints.push_back(index);
    return {};
  }
  slot.joint = joint;
  slot.kind = d.kind;
  slot.solved_dt = 0.0f;
  return JointId{index + 1, w->index, slot.generation};
}

void destroy_joint(JointId id) {
  JointSlot* slot = nullptr;
  WorldSlot* w = find_joint(id, &slot);
  if (!w || w->world->IsLocked()) return;
  w->world->DestroyJoint(slot->joint);
  slot->joint = nullptr;
  ++slot->generation;
  w->free_joints.push_back(id.index1 - 1);
}

bool joint_is_valid(JointId id) {
  JointSlot* slot = nullptr;
  return find_joint(id, &slot) != nullptr;
}

Vec2 joint_constraint_force(JointId id) {
  JointSlot* slot = nullptr;
  WorldSlot* w = find_joint(id, &slot);
  if (!w || !(slot->solved_dt > 0.0f)) return Vec2{};
  return from_b2(slot->joint->GetReactionForce(1.0f / slot->solved_dt));
}

float joint_position(JointId id) {
  JointSlot* slot = nullptr;
  if (!find_joint(id, &slot)) return 0.0f;
  switch (slot->kind) {
    case JointKind::revolute: return static_cast<b2RevoluteJoint*>(slot->joint)->GetJointAngle();
    case JointKind::prismatic: return static_cast<b2PrismaticJoint*>(slot->joint)->GetJointTranslation();
    case JointKind::distance: return static_cast<b2DistanceJoint*>(slot->joint)->GetCurrentLength();
    case JointKind::weld: return 0.0f;
  }
  return 0.0f;
}

float joint_speed(JointId id) {
  JointSlot* slot = nullptr;
  if (!find_joint(id, &slot)) return 0.0f;
  switch (slot->kind) {
    case JointKind::revolute: return static_cast<b2RevoluteJoint*>(slot->joint)->GetMotorSpeed();
    case JointKind::prismatic: return static_cast<b2PrismaticJoint*>(slot->joint)->GetJointSpeed();
    default: return 0.0f;
  }
}

}  // namespace vorn::rigid2d
