// 3D contacts: the simulation's contact callbacks (the channel filter per body pair, the
// response, the materials and launches, the contact rows of begin, active and end with their
// pair records and per-entity row lists), the world and body listeners, the delivery of the
// contact rows and of double-buffered event blocks, and the emission after "sim".

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"

namespace vorn::world {

namespace r3 = rigid3d;

namespace {

u64 pair_key3D(const r3::ContactKey& k) {
  const u32 words[4] = {k.body_a.bits, k.body_b.bits, k.sub_shape_a, k.sub_shape_b};
  return core::hash_64(words, sizeof(words));
}

WorldData* world_of(Physics3DData& p) { return get_data(p.world); }

// The body record whose responses decide a pair: one with a preset or responses set by hand.
// A body without either has an all-ignore response word and meets everything, as a body
// without a record does.
Body3DData* record(WorldData* w, Entity e) {
  Body3DData* b = w && e ? body3D_record(*w, e) : nullptr;
  return b && (b->preset || b->responses_overridden) ? b : nullptr;
}

bool validate(void* ctx, const r3::ContactPair& pair) {
  auto& p = *static_cast<Physics3DData*>(ctx);
  std::lock_guard<std::mutex> lock(p.contact_listener->mutex);
  WorldData* w = world_of(p);
  Body3DData* a = record(w, (Entity)pair.user_data_a);
  Body3DData* b = record(w, (Entity)pair.user_data_b);
  if (spdlog::should_log(spdlog::level::trace))
    spdlog::trace("Contact validate callback body1 `{}` (collider `{}`) body2 `{}` (collider `{}`)\n", name_or((Entity)pair.user_data_a, "<unknown>"),
                  name_or((Entity)pair.sub_user_data_a, "<unknown>"), name_or((Entity)pair.user_data_b, "<unknown>"), name_or((Entity)pair.sub_user_data_b, "<unknown>"));
  if (!a || !b) return true;
  return physics::response_between(a->channel_slot, a->responses, b->channel_slot, b->responses) != physics::CollisionResponse::ignore;
}

// Writes a begin or active row for a contact and lists it under both bodies; the caller holds
// the mutex.
blocks::BlockInstance write_contact_row(ContactListener3D& l, ID32 kind, u32 response, const r3::Contact* c, Entity body, Entity collider,
                                Entity other_body, Entity other_collider) {
  blocks::BlockStruct b = l.contact_block;
  blocks::RowWriter rows(b, true);  // unmarked, as the rows of a step are
  const blocks::BlockInstance row = b && blocks::valid_block(b) ? rows.add() : 0;
  if (row) {
    const ContactRowFields& f = l.fields;
    rows.set<ID32>(f.kind, kind);
    rows.set<ID32>(f.response, response == 1 ? l.overlap : l.hit);
    rows.set<f64>(f.body, physics_tagged(body));
    rows.set<f64>(f.collider, physics_tagged(collider));
    rows.set<f64>(f.other_body, physics_tagged(other_body));
    rows.set<f64>(f.other_collider, physics_tagged(other_collider));
    if (c) {
      rows.set<glm::vec3>(f.normal, glm::vec3(c->normal));
      rows.set<f64>(f.overlap, c->depth);
      rows.set_array<glm::dvec3>(f.contacts, c->points_a, (i32)c->point_count);
      rows.set_array<glm::dvec3>(f.other_contacts, c->points_b, (i32)c->point_count);
    }
    rows.end();
  }
  // An invalid block still keeps the per-entity lists (with no rows to list) and pair records.
  if (row) {
    if (body) l.entity_rows.emplace_back(body, row);
    if (other_body && other_body != body) l.entity_rows.emplace_back(other_body, row);
    l.entity_rows_sorted = false;
  }
  return row;
}

void touched(Physics3DData& p, const r3::Contact& c, r3::ContactSettings& s, bool added) {
  ContactListener3D& l = *p.contact_listener;
  std::lock_guard<std::mutex> lock(l.mutex);
  spdlog::trace(added ? "A contact was added" : "A contact was persisted");
  WorldData* w = world_of(p);
  const Entity body = (Entity)c.user_data_a, other = (Entity)c.user_data_b;
  const u32 response = w ? contact_response(*w, body, other) : 2;
  if (response == 1) s.sensor = true;
  const physics::PhysicsMaterial* m1 = c.material_a ? physics::find_material(c.material_a) : nullptr;
  const physics::PhysicsMaterial* m2 = c.material_b ? physics::find_material(c.material_b) : nullptr;
  if (!s.sensor) apply_contact_materials3D(m1, m2, s);
  if (added && !s.sensor) {
    if (m1 && m1->launch.enabled && r3::body_motion_type(p.system, c.key.body_b) == r3::MotionType::dynamic)
      apply_launch3D(p, c.key.body_a, c.key.body_b, *m1);
    if (m2 && m2->launch.enabled && r3::body_motion_type(p.system, c.key.body_a) == r3::MotionType::dynamic)
      apply_launch3D(p, c.key.body_b, c.key.body_a, *m2);
  }
  const Entity collider = (Entity)c.sub_user_data_a, other_collider = (Entity)c.sub_user_data_b;
  write_contact_row(l, added ? l.begin : l.active, response, &c, body, collider, other, other_collider);
  const u64 key = pair_key3D(c.key);
  if (added) {
    vn::hash::set(l.pairs, key, ContactListener3D::Pair{body, collider, other, other_collider, response});
  } else if (ContactListener3D::Pair* known = vn::hash::get_ptr(l.pairs, key)) {
    known->response = response;
  }
}

void added(void* ctx, const r3::Contact& c, r3::ContactSettings& s) { touched(*static_cast<Physics3DData*>(ctx), c, s, true); }
void persisted(void* ctx, const r3::Contact& c, r3::ContactSettings& s) { touched(*static_cast<Physics3DData*>(ctx), c, s, false); }

void removed(void* ctx, const r3::ContactKey& k) {
  auto& p = *static_cast<Physics3DData*>(ctx);
  ContactListener3D& l = *p.contact_listener;
  std::lock_guard<std::mutex> lock(l.mutex);
  spdlog::trace("A contact was removed\n");
  const u64 key = pair_key3D(k);
  const ContactListener3D::Pair* known = vn::hash::get_ptr(l.pairs, key);
  if (!known || !known->body || !known->other_body) return;
  const ContactListener3D::Pair pair = *known;
  vn::hash::remove(l.pairs, key);
  write_contact_row(l, l.end, pair.response, nullptr, pair.body, pair.collider, pair.other_body, pair.other_collider);
}

// The rows of an event block whose filter field holds the entity.
void rows_with(blocks::BlockStruct events, i32 field, Entity e, std::vector<blocks::BlockInstance>& out) {
  const f64 want = physics_tagged(e);
  for (i32 i = 0, n = blocks::instance_count(events); i < n; ++i) {
    const blocks::BlockInstance row = blocks::get_instance_at(events, i);
    f64 v = 0.0;
    if (blocks::scalar_number(blocks::field_value(events, row, field), &v) && v == want) out.push_back(row);
  }
}

}  // namespace

r3::ContactListener contact_listener3D(Physics3DData& p) { return {validate, added, persisted, removed, &p}; }

u32 contact_response(WorldData& w, Entity a, Entity b) {
  Body3DData* ra = record(&w, a);
  Body3DData* rb = record(&w, b);
  if (!ra || !rb) return 2;
  return (u32)physics::response_between(ra->channel_slot, ra->responses, rb->channel_slot, rb->responses);
}

void apply_contact_materials3D(const physics::PhysicsMaterial* m1, const physics::PhysicsMaterial* m2, r3::ContactSettings& s) {
  if (!m1 && !m2) return;
  f32 friction = -1.0f, restitution = -1.0f;
  for (const physics::PhysicsMaterial* m : {m1, m2}) {
    if (!m) continue;
    if (m->friction_override >= 0.0f) friction = std::max(friction, m->friction_override);
    if (m->restitution_override >= 0.0f) restitution = std::max(restitution, m->restitution_override);
  }
  if (friction >= 0.0f) s.friction = friction;
  for (const physics::PhysicsMaterial* m : {m1, m2})
    if (m && m->bounce.enabled) restitution = std::max(restitution, std::clamp(m->bounce.magnitude, 0.0f, 1.0f));
  if (restitution >= 0.0f) s.restitution = restitution;
  glm::vec3 surface(0.0f);
  if (m1 && m1->conveyor.enabled) surface -= m1->conveyor.surface_velocity;
  if (m2 && m2->conveyor.enabled) surface += m2->conveyor.surface_velocity;
  if (glm::dot(surface, surface) > 1e-12f) s.surface_velocity = surface;
}

void apply_launch3D(Physics3DData& p, r3::BodyId from, r3::BodyId to, const physics::PhysicsMaterial& m) {
  if (!m.launch.enabled || !p.contact_listener) return;
  const f64 now = p.time;
  auto& times = p.contact_listener->launch_times;
  const auto it = times.find(to.bits);
  const f64 last = it == times.end() ? -1000.0 : it->second;
  if (m.launch.cooldown > 0.0f && (f64)m.launch.cooldown > now - last) return;
  const glm::vec3 v = r3::body_rotation(p.system, from) * m.launch.velocity;
  const f32 len2 = glm::dot(v, v);
  if (!(len2 > 1e-12f)) return;
  const Entity e = (Entity)r3::body_user_data(p.system, to);
  if (!e || !entity::valid(e)) return;
  VelocityChange3D change;
  change.body_id = to.bits;
  change.velocity = glm::vec4(v, 0.0f);
  change.project = m.launch.additive ? 0 : 1;
  change.direction = glm::vec4(v / std::sqrt(len2), 0.0f);
  vn::array::push(p.velocity_changes, change);
  times[to.bits] = now;
}

// --- listeners and delivery -------------------------------------------------------------------

u32 physics3D_listen(World world, std::function<void(u32)> callback) {
  Physics3DData* p = physics3D_data(world);
  WorldData* w = get_data(world);
  return p && w ? physics_listen(*w, p->contact_listeners, 0, std::move(callback), "physics3D_listen") : 0;
}

bool physics3D_unlisten(World world, u32 listener) {
  Physics3DData* p = physics3D_data(world);
  WorldData* w = get_data(world);
  return p && w && physics_unlisten(*w, p->contact_listeners, listener);
}

u32 character3D_listen(Entity e, std::function<void(u32)> callback) {
  const World world = entity::valid(e) ? entity::get_world(e) : 0;
  Physics3DData* p = physics3D_data(world);
  WorldData* w = get_data(world);
  return p && w ? physics_listen(*w, p->character_listeners, e, std::move(callback), "character3D_listen") : 0;
}

void physics3D_deliver_contacts(Physics3DData& p) {
  ContactListener3D* l = p.contact_listener;
  if (!l || !blocks::valid_block(l->contact_block) || blocks::instance_count(l->contact_block) == 0) return;
  physics_deliver(p.contact_listeners, l->contact_block, p.contact_filter_block, [l](Entity e, std::vector<blocks::BlockInstance>& out) {
    auto& rows = l->entity_rows;
    if (!l->entity_rows_sorted) {
      // Stable: an entity's rows stay in the order they were written.
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      l->entity_rows_sorted = true;
    }
    auto it = std::lower_bound(rows.begin(), rows.end(), e, [](const auto& r, Entity x) { return r.first < x; });
    for (; it != rows.end() && it->first == e; ++it) out.push_back(it->second);
  }, true);
}

void physics3D_deliver_events(blocks::BlockStruct events, blocks::BlockStruct& filter_block, ListenerTable* pool, ID32 filter_field) {
  if (!blocks::valid_block(events)) return;
  const i32 field = blocks::get_field_index(events, filter_field);
  physics_deliver(pool, events, filter_block, [events, field](Entity e, std::vector<blocks::BlockInstance>& out) {
    if (field >= 0) rows_with(events, field, e, out);
  });
}

blocks::BlockStruct physics3D_character_events(Physics3DData& p) {
  const blocks::BlockStruct b = p.character_events[p.character_current & 1];
  return b && blocks::valid_block(b) ? b : blocks::BlockStruct(0);
}

void physics3D_emit_events(World world) {
  if (!valid(world)) return;
  WorldData* w = get_data(world);
  if (!w || !w->_physics3D) return;
  for (auto& entry : w->_physics3D->records) {
    Physics3DData& p = *entry.value;
    if (!p.character_listeners) continue;
    const blocks::BlockStruct filled = physics3D_character_events(p);
    if (!filled || blocks::instance_count(filled) == 0) continue;
    // Rows written while this block is delivered go into the other one.
    p.character_current ^= 1;
    physics3D_deliver_events(filled, p.character_filter_block, p.character_listeners, intern("body"));
    blocks::clear(filled);
    blocks::move_to_current_layout(filled);
  }
  vehicles3D_emit(*w);
  joint3D_emit_events(*w);
}

}  // namespace vorn::world
