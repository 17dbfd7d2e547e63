// 3D characters: the character3D block and hooks (creation with its refusals, changes,
// removal), the contact listener of each character (conveyor, one-way, launch, bounce, holding
// on slopes, the event rows), the character step of the physics tick (input into velocity with
// ground inertia, air control and sliding, the extended update, the write-back) with the
// placement and the transform write-back, the preset resync, and the script operations.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world {

namespace r3 = rigid3d;
using physics::FieldRow;
using physics::write_float3;

namespace {

constexpr char kCharacter3DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"target\" type = \"link\" }\n"
    "    { name = \"collision_preset\" type = \"id32\" }\n"
    "    { name = \"debug_draw\" type = \"boolean\" default = false }\n"
    "    { name = \"manual_tick\" type = \"boolean\" default = false }\n"
    "    { name = \"active_contacts_enabled\" type = \"boolean\" default = false }\n"
    "    { name = \"height\" type = \"number\" default = 1.8 }\n"
    "    { name = \"width\" type = \"number\" default = 0.6 }\n"
    "    { name = \"mass\" type = \"number\" default = 70 }\n"
    "    { name = \"max_strength\" type = \"number\" default = 100 }\n"
    "    { name = \"shape_offset\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"backface_mode\" type = \"id32\" default = \"collide\" }\n"
    "    { name = \"predictive_contact_distance\" type = \"number\" default = 0.1 }\n"
    "    { name = \"max_collision_iterations\" type = \"number\" default = 5 }\n"
    "    { name = \"max_constraint_iterations\" type = \"number\" default = 15 }\n"
    "    { name = \"min_time_remaining\" type = \"number\" default = 0.0001 }\n"
    "    { name = \"collision_tolerance\" type = \"number\" default = 0.001 }\n"
    "    { name = \"character_padding\" type = \"number\" default = 0.02 }\n"
    "    { name = \"max_hits\" type = \"number\" default = 256 }\n"
    "    { name = \"hit_reduction_cos_max_angle\" type = \"number\" default = 0.999 }\n"
    "    { name = \"penetration_recovery_speed\" type = \"number\" default = 1 }\n"
    "    { name = \"up\" type = \"float3\" default = [0 1 0] }\n"
    "    { name = \"enhanced_internal_edge_removal\" type = \"boolean\" default = false }\n"
    "    { name = \"use_inner_body\" type = \"boolean\" default = false }\n"
    "    { name = \"max_slope_angle\" type = \"number\" default = 50 }\n"
    "    { name = \"draw_constraints\" type = \"boolean\" default = false }\n"
    "    { name = \"draw_walk_stairs\" type = \"boolean\" default = false }\n"
    "    { name = \"draw_stick_to_floor\" type = \"boolean\" default = false }\n"
    "    { name = \"input\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"speed\" type = \"number\" default = 1 }\n"
    "    { name = \"jump_speed\" type = \"number\" default = 8 }\n"
    "    { name = \"jumped\" type = \"boolean\" default = false }\n"
    "    { name = \"gravity_factor\" type = \"float3\" default = [1 1 1] }\n"
    "    { name = \"inertia_time\" type = \"number\" default = 0.06 }\n"
    "    { name = \"ground_release_velocity\" type = \"number\" default = 0.1 }\n"
    "    { name = \"slide_time\" type = \"number\" default = 0.15 }\n"
    "    { name = \"air_control\" type = \"number\" default = 0.6 }\n"
    "    { name = \"hold_on_slopes\" type = \"boolean\" default = true }\n"
    "    { name = \"stick_to_floor\" type = \"boolean\" default = true }\n"
    "    { name = \"stick_to_floor_step_down\" type = \"float3\" default = [0 -0.5 0] }\n"
    "    { name = \"walk_stairs\" type = \"boolean\" default = true }\n"
    "    { name = \"walk_stairs_step_up\" type = \"float3\" default = [0 0.4 0] }\n"
    "    { name = \"walk_stairs_min_step_forward\" type = \"number\" default = 0.02 }\n"
    "    { name = \"walk_stairs_step_forward_test\" type = \"number\" default = 0.15 }\n"
    "    { name = \"walk_stairs_angle_forward_contact\" type = \"number\" default = 75 }\n"
    "    { name = \"walk_stairs_step_down_extra\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"velocity\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"linear_velocity\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"center_of_mass\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"ground_normal\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"ground_position\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"ground_velocity\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"ground_state\" type = \"id32\" default = \"in_air\" }\n"
    "    { name = \"ground_entity\" type = \"number\" default = 0 }\n"
    "  ]\n}";

Physics3DData* character_hook_data(World world, WorldData*& w) {
  w = get_data(world);
  return w && w->_physics3D && entity::valid(w->_physics3D->physics_entity) ? physics3D_data(world) : nullptr;
}

// The standard filter: the pair table against the character's layer.
bool layer_filter(void* context, u32 layer) { return object_layer_pair_filter3D((u32)(uintptr_t)context, layer); }
r3::CharacterFilter filter_of(const Character3DRecord& c) {
  return {layer_filter, (void*)(uintptr_t)(c.channel_slot < physics::kMaxCollisionChannels ? c.channel_slot : 0)};
}

Entity target_of(Entity e, const FieldRow& row) {
  const Entity t = row.link("target", e);
  return t ? t : e;
}

bool has_transform(Entity e) { return e && entity::valid(e) && transform::data(e) != nullptr; }

// --- contact listener -------------------------------------------------------------------------

const physics::PhysicsMaterial* material_of(u32 material) { return material ? physics::find_material(material) : nullptr; }

Physics3DData* listener_world(const Character3DContactListener& l, WorldData*& w) {
  w = entity::valid(l.entity) ? get_data(l.world) : nullptr;
  return w && w->_physics3D && entity::valid(w->_physics3D->physics_entity) ? physics3D_data(l.world) : nullptr;
}

void adjust_body_velocity(void* context, r3::BodyId body, glm::vec3& linear, glm::vec3&) {
  auto& l = *static_cast<Character3DContactListener*>(context);
  if (!l.character || body != r3::character_ground_body(*l.character)) return;
  const physics::PhysicsMaterial* m = material_of(r3::character_ground_material(*l.character));
  if (m && m->conveyor.enabled) linear += m->conveyor.surface_velocity;
}

bool validate_contact(void* context, const r3::CharacterContact& k) {
  auto& l = *static_cast<Character3DContactListener*>(context);
  const physics::PhysicsMaterial* m = material_of(k.material);
  if (!l.character || !m || !m->one_way.enabled || glm::length(m->one_way.direction) <= 1e-6f) return true;
  WorldData* w = nullptr;
  Physics3DData* p = listener_world(l, w);
  glm::vec3 dir = m->one_way.direction;
  if (p && r3::body_is_valid(p->system, k.body)) dir = r3::body_rotation(p->system, k.body) * dir;
  dir = glm::normalize(dir);
  return glm::dot(dir, r3::character_linear_velocity(*l.character)) <= m->one_way.tolerance;
}

// A new contact row of the character, transient while it is written: its kind, "hit", the
// character as body and collider. Finish it with end_row.
blocks::BlockInstance begin_row(blocks::BlockStruct b, const ContactRowFields& f, const char* kind, Entity e) {
  const blocks::BlockInstance row = b && blocks::valid_block(b) ? blocks::add(b) : 0;
  if (!row) return 0;
  blocks::set_transient(b, row, true, false, true);
  if (f.kind >= 0) blocks::field_set<ID32>(b, row, f.kind, -1, intern(kind));
  if (f.response >= 0) blocks::field_set<ID32>(b, row, f.response, -1, intern("hit"));
  if (f.body >= 0) blocks::field_set<f64>(b, row, f.body, -1, physics_tagged(e));
  if (f.collider >= 0) blocks::field_set<f64>(b, row, f.collider, -1, physics_tagged(e));
  return row;
}
void end_row(blocks::BlockStruct b, blocks::BlockInstance row) { blocks::set_transient(b, row, false, false, true); }
void set_number(blocks::BlockStruct b, blocks::BlockInstance row, i32 field, f64 v) {
  if (field >= 0) blocks::field_set<f64>(b, row, field, -1, v);
}

// One row in the character events: begin and active with the contact, end with zeros.
void write_row(Character3DContactListener& l, const char* kind, const r3::CharacterContact* k, r3::BodyId body, u32 sub_shape) {
  WorldData* w = nullptr;
  Physics3DData* p = listener_world(l, w);
  if (!p) return;
  const blocks::BlockStruct b = physics3D_character_events(*p);
  const ContactRowFields f(b);
  const blocks::BlockInstance row = begin_row(b, f, kind, l.entity);
  if (!row) return;
  if (f.normal >= 0) blocks::field_set<glm::vec3>(b, row, f.normal, -1, k ? glm::vec3(k->normal) : glm::vec3(0.0f));
  set_number(b, row, f.overlap, 0.0);
  if (body.valid() && r3::body_is_valid(p->system, body)) {
    set_number(b, row, f.other_body, physics_tagged((u32)r3::body_user_data(p->system, body)));
    const r3::ShapeRef shape = r3::body_shape(p->system, body);
    const u64 sub = r3::shape_sub_shape_count(shape) ? r3::shape_sub_shape_user_data(shape, sub_shape) : r3::shape_user_data(shape);
    set_number(b, row, f.other_collider, physics_tagged((u32)sub));
  }
  if (f.contacts >= 0) {
    blocks::field_array_resize(b, row, f.contacts, 1);
    blocks::field_set<glm::dvec3>(b, row, f.contacts, 0, k ? k->position : glm::dvec3(0.0));
  }
  end_row(b, row);
}

void contact_added(void* c, const r3::CharacterContact& k) { write_row(*static_cast<Character3DContactListener*>(c), "begin", &k, k.body, k.sub_shape); }
void contact_persisted(void* c, const r3::CharacterContact& k) {
  write_row(*static_cast<Character3DContactListener*>(c), "active", &k, k.body, k.sub_shape);
}
void contact_removed(void* c, r3::BodyId body, u32 sub_shape, u64, u64) {
  write_row(*static_cast<Character3DContactListener*>(c), "end", nullptr, body, sub_shape);
}

void contact_solve(void* context, const r3::CharacterContact& k, glm::vec3 contact_velocity, glm::vec3 v, glm::vec3& out) {
  auto& l = *static_cast<Character3DContactListener*>(context);
  if (!l.character) return;
  const glm::vec3 n(k.normal);
  const physics::PhysicsMaterial* m = material_of(k.material);
  WorldData* w = nullptr;
  Physics3DData* p = listener_world(l, w);
  if (m && m->launch.enabled) {
    const f64 now = l.clock ? l.clock() : p ? p->time : 0.0;
    const auto it = l.launch_times.find(k.body.bits);
    const f64 last = it == l.launch_times.end() ? -1000.0 : it->second;
    if (!(m->launch.cooldown > 0.0f) || now - last >= (f64)m->launch.cooldown) {
      glm::vec3 launch = m->launch.velocity;
      if (glm::length(launch) > 1e-6f && p && r3::body_is_valid(p->system, k.body)) launch = r3::body_rotation(p->system, k.body) * launch;
      if (-glm::dot(v, n) >= m->launch.min_speed) {
        glm::vec3 kept = v;
        if (m->launch.cancel_along_direction && glm::length(launch) > 1e-6f) {
          const glm::vec3 d = glm::normalize(launch);
          kept -= d * glm::dot(kept, d);
        }
        if (m->launch.additive) launch += kept;
        out = launch;
        r3::character_set_linear_velocity(*l.character, launch);
        l.launch_times[k.body.bits] = now;
        return;
      }
    }
  }
  if (m && m->bounce.enabled) {
    const f32 d = -glm::dot(v, n);
    if (d > m->bounce.min_speed) {
      glm::vec3 bounced = (v + n * d) * m->bounce.damping + n * (d * m->bounce.magnitude);
      const f32 len = glm::length(bounced);
      if (m->bounce.max_speed > 0.0f && len > m->bounce.max_speed) bounced *= m->bounce.max_speed / len;
      out = bounced;
      r3::character_set_linear_velocity(*l.character, bounced);
      return;
    }
  }
  if (l.hold_on_slopes && !l.allow_sliding && glm::dot(contact_velocity, contact_velocity) <= 1e-12f &&
      !r3::character_is_slope_too_steep(*l.character, n))
    out = glm::vec3(0.0f);
}

// --- creation and removal ---------------------------------------------------------------------

// Why a character's fields make no capsule; empty when they do.
std::string refused(f64 width, f64 height, glm::vec3 up) {
  if (!(std::isfinite(width) && width > 0.0)) return fmt::format("`width` {} is not above 0", width);
  if (!(std::isfinite(height) && height > width)) return fmt::format("`height` {} is not above `width` {}", height, width);
  if (!finite3(up) || glm::length(up) <= 1e-6f) return fmt::format("`up` ({}, {}, {}) is zero or not finite", up.x, up.y, up.z);
  return {};
}

u32 iterations(const FieldRow& row, const char* name, f64 def, f64 lo, f64 hi) {
  const f64 v = row.number(name, def);
  return (u32)std::clamp(std::isfinite(v) ? v : def, lo, hi);
}

void create_character(WorldData& w, Physics3DData& p, Entity e, const FieldRow& row) {
  const f64 width = row.number("width", 0.6), height = row.number("height", 1.8);
  const glm::vec3 up = row.vec3("up", glm::vec3(0.0f, 1.0f, 0.0f));
  if (const std::string why = refused(width, height, up); !why.empty()) {
    spdlog::warn("vorn / world / physics / character3D / entity `{}` {}: no character\n", name_or(e, "<unknown>"), why);
    return;
  }
  Physics3DWorld& s = *w._physics3D;
  Character3DRecord rec;
  rec.entity = e;
  rec.target = target_of(e, row);
  vn::hash::set(p.character_targets, (u64)rec.target, e);
  rec.preset = row.id("collision_preset", 0);
  if (!physics::resolve_body_preset(rec.preset, rec.channel_slot, rec.responses)) {
    spdlog::warn("vorn / world / physics / character3D / collision preset asset `{}` not resolved for entity `{}`\n", strings::text_or(rec.preset, ""),
                 name_or(e, "<unknown>"));
    rec.channel_slot = 0;
  }
  rec.debug_draw = row.flag("debug_draw", false);
  rec.manual_tick = row.flag("manual_tick", false);
  rec.active_contacts_enabled = row.flag("active_contacts_enabled", false);
  spdlog::info("vorn / world / physics / character3D / entity `{}` preset=`{}` channel_slot={}\n", name_or(e, "<unknown>"), strings::text_or(rec.preset, ""),
               (u32)rec.channel_slot);

  r3::CharacterSettings cs;
  const f32 r = (f32)(width / 2.0), h = (f32)(height / 2.0 - width / 2.0);
  cs.shape = r3::make_capsule(h, r);
  r3::shape_set_user_data(cs.shape, e);
  cs.mass = (f32)row.number("mass", 70.0);
  cs.max_strength = (f32)row.number("max_strength", 100.0);
  // The capsule's bottom at the character's origin, then the field's offset.
  cs.shape_offset = glm::vec3(0.0f, h + r, 0.0f) + row.vec3("shape_offset", glm::vec3(0.0f));
  cs.back_face_mode = row.id("backface_mode", 0) == core::id32("ignore") ? r3::BackFaceMode::ignore : r3::BackFaceMode::collide;
  cs.predictive_contact_distance = (f32)row.number("predictive_contact_distance", 0.1);
  cs.max_collision_iterations = iterations(row, "max_collision_iterations", 5, 1, 64);
  cs.max_constraint_iterations = iterations(row, "max_constraint_iterations", 15, 1, 64);
  cs.min_time_remaining = (f32)row.number("min_time_remaining", 1.0e-4);
  cs.collision_tolerance = (f32)row.number("collision_tolerance", 1.0e-3);
  cs.character_padding = (f32)row.number("character_padding", 0.02);
  cs.max_hits = iterations(row, "max_hits", 256, 1, 4096);
  cs.hit_reduction_cos_max_angle = (f32)row.number("hit_reduction_cos_max_angle", 0.999);
  cs.penetration_recovery_speed = (f32)row.number("penetration_recovery_speed", 1.0);
  cs.up = up;
  cs.enhanced_internal_edge_removal = row.flag("enhanced_internal_edge_removal", false);
  if (row.flag("use_inner_body", false)) cs.inner_body_shape = cs.shape;
  cs.max_slope_angle = (f32)(row.number("max_slope_angle", 50.0) * physics::kDegToRad);
  cs.supporting_volume = glm::vec4(0.0f, 1.0f, 0.0f, -r);
  const glm::dvec3 at = has_transform(rec.target) ? glm::dvec3(transform::get_pos_world(rec.target)) : glm::dvec3(0.0);
  const glm::quat rot = has_transform(rec.target) ? transform::get_rotation_world(rec.target) : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  rec.character = r3::create_character(p.system, cs, at, rot, e);
  rec.placed_pos = at;
  rec.placed_rot = rot;
  rec.placed = 1;
  if (!rec.character) {
    vn::hash::remove(p.character_targets, (u64)rec.target);
    return;
  }
  rec.listener = new Character3DContactListener();
  rec.listener->character = rec.character;
  rec.listener->world = w._handle;
  rec.listener->entity = e;
  // A manual character's velocity is its script's: the listener does not hold it on slopes.
  rec.listener->allow_sliding = rec.manual_tick;
  r3::character_set_listener(*rec.character, {adjust_body_velocity, validate_contact, contact_added, contact_persisted, contact_removed,
                                              contact_solve, rec.listener});
  Character3DRecord* added = keyed_add(s.character_map, s.characters, e, rec);
  if (added) added->handle = vn::hash::get(s.character_map, (u64)e, 0u);
}

void free_character(Character3DRecord& c) {
  r3::destroy_character(c.character);
  delete c.listener;
  c.character = nullptr;
  c.listener = nullptr;
}

void change_character(WorldData& w, Physics3DData& p, Entity e, const ModifierChangedItem& item) {
  Character3DRecord* c = character3D_record(w, e);
  if (!c || item.row.transient) return;  // the step's own write-back
  const FieldRow row{item.block, item.instance};
  r3::Character& j = *c->character;
  switch (item.field) {
    case core::id32("target"):
      vn::hash::remove(p.character_targets, (u64)c->target);
      c->target = target_of(e, row);
      vn::hash::set(p.character_targets, (u64)c->target, e);
      c->placed = 0;  // the next tick puts it on its new target
      return;
    case core::id32("collision_preset"): {
      const ID32 preset = row.id("collision_preset", 0);
      if (preset == c->preset) return;  // rebakes of the same preset come through the resync
      u8 slot = c->channel_slot;
      u64 responses = c->responses;
      if (!physics::resolve_body_preset(preset, slot, responses)) {
        spdlog::warn("vorn / world / physics / character3D / collision preset asset `{}` not resolved for entity `{}`\n",
                     strings::text_or(preset, ""), name_or(e, "<unknown>"));
        return;
      }
      c->preset = preset;
      c->channel_slot = slot;
      c->responses = responses;
      c->channel_override = 0;
      return;
    }
    case core::id32("debug_draw"): c->debug_draw = row.flag("debug_draw", false); return;
    case core::id32("manual_tick"):
      c->manual_tick = row.flag("manual_tick", false);
      if (c->manual_tick && c->listener) c->listener->allow_sliding = true;
      return;
    case core::id32("active_contacts_enabled"): c->active_contacts_enabled = row.flag("active_contacts_enabled", false); return;
    case core::id32("linear_velocity"): r3::character_set_linear_velocity(j, row.vec3("linear_velocity", glm::vec3(0.0f))); return;
    case core::id32("mass"): r3::character_set_mass(j, (f32)row.number("mass", 70.0)); return;
    case core::id32("max_strength"): r3::character_set_max_strength(j, (f32)row.number("max_strength", 100.0)); return;
    case core::id32("max_hits"): r3::character_set_max_hits(j, iterations(row, "max_hits", 256, 1, 4096)); return;
    case core::id32("hit_reduction_cos_max_angle"):
      r3::character_set_hit_reduction_cos_max_angle(j, (f32)row.number("hit_reduction_cos_max_angle", 0.999));
      return;
    case core::id32("penetration_recovery_speed"):
      r3::character_set_penetration_recovery_speed(j, (f32)row.number("penetration_recovery_speed", 1.0));
      return;
    case core::id32("enhanced_internal_edge_removal"):
      r3::character_set_enhanced_internal_edge_removal(j, row.flag("enhanced_internal_edge_removal", false));
      return;
    case core::id32("shape_offset"): {
      const f32 r = (f32)(row.number("width", 0.6) / 2.0), h = (f32)(row.number("height", 1.8) / 2.0) - r;
      r3::character_set_shape_offset(j, glm::vec3(0.0f, h + r, 0.0f) + row.vec3("shape_offset", glm::vec3(0.0f)));
      return;
    }
    case core::id32("max_slope_angle"): r3::character_set_max_slope_angle(j, (f32)(row.number("max_slope_angle", 50.0) * physics::kDegToRad)); return;
    case core::id32("draw_constraints"): r3::character_set_draw_constraints(row.flag("draw_constraints", false)); return;
    case core::id32("draw_walk_stairs"): r3::character_set_draw_walk_stairs(row.flag("draw_walk_stairs", false)); return;
    case core::id32("draw_stick_to_floor"): r3::character_set_draw_stick_to_floor(row.flag("draw_stick_to_floor", false)); return;
    default: return;
  }
}

// --- the step ---------------------------------------------------------------------------------

// The shortest turn of +y onto u (a half turn about x when u points down).
glm::quat turn_to(glm::vec3 u) {
  const f32 len = glm::length(u);
  if (!(len > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::vec3 y(0.0f, 1.0f, 0.0f), n = u / len;
  const f32 d = glm::dot(y, n);
  if (d < -0.999999f) return glm::angleAxis(3.14159265f, glm::vec3(1.0f, 0.0f, 0.0f));
  const glm::vec3 axis = glm::cross(y, n);
  return glm::normalize(glm::quat(1.0f + d, axis.x, axis.y, axis.z));
}

ID32 state_id(r3::GroundState s) {
  switch (s) {
    case r3::GroundState::on_ground: return intern("on_ground");
    case r3::GroundState::on_steep_ground: return intern("on_steep_ground");
    case r3::GroundState::not_supported: return intern("not_supported");
    default: return intern("in_air");
  }
}

// The extended update's settings of a row: the step lengths along up, the forward-contact
// angle as its cosine.
r3::ExtendedUpdateSettings step_settings(const FieldRow& row, glm::vec3 u) {
  r3::ExtendedUpdateSettings e;
  const f32 down = glm::length(row.vec3("stick_to_floor_step_down", glm::vec3(0.0f, -0.5f, 0.0f)));
  const f32 up = glm::length(row.vec3("walk_stairs_step_up", glm::vec3(0.0f, 0.4f, 0.0f)));
  e.stick_to_floor_step_down = row.flag("stick_to_floor", true) ? -u * down : glm::vec3(0.0f);
  e.walk_stairs_step_up = row.flag("walk_stairs", true) ? u * up : glm::vec3(0.0f);
  e.walk_stairs_min_step_forward = (f32)row.number("walk_stairs_min_step_forward", 0.02);
  e.walk_stairs_step_forward_test = (f32)row.number("walk_stairs_step_forward_test", 0.15);
  e.walk_stairs_cos_angle_forward_contact = (f32)std::cos(row.number("walk_stairs_angle_forward_contact", 75.0) * physics::kDegToRad);
  e.walk_stairs_step_down_extra = row.vec3("walk_stairs_step_down_extra", glm::vec3(0.0f));
  return e;
}

bool tick_values_finite(const FieldRow& row) {
  const f64 scalars[] = {row.number("speed", 1.0), row.number("jump_speed", 8.0), row.number("inertia_time", 0.06),
                         row.number("ground_release_velocity", 0.1), row.number("slide_time", 0.15), row.number("air_control", 0.6),
                         row.number("walk_stairs_min_step_forward", 0.02), row.number("walk_stairs_step_forward_test", 0.15),
                         row.number("walk_stairs_angle_forward_contact", 75.0)};
  for (f64 v : scalars)
    if (!std::isfinite(v)) return false;
  const char* vectors[] = {"input", "gravity_factor", "stick_to_floor_step_down", "walk_stairs_step_up", "walk_stairs_step_down_extra"};
  for (const char* name : vectors)
    if (!finite3(row.vec3(name, glm::vec3(0.0f)))) return false;
  return true;
}

// A sink drawing into a debug renderer's lines.
r3::DebugSink renderer_sink(DebugRenderer3D* r) {
  return {[](void* to, glm::dvec3 a, glm::dvec3 b, u32 rgba) { debug_renderer_line(*static_cast<DebugRenderer3D*>(to), a, b, rgba); }, nullptr,
          r};
}

}  // namespace

void character3D_step(WorldData& w, Character3DRecord& c, Physics3DData& p, f64 dt) {
  if (!c.character) return;
  r3::Character& j = *c.character;
  const bool edit = tag_has(w._handle, intern("edit"));
  ModifierView view = modifier::get_view(kCharacter3DModifier, c.entity);
  const FieldRow row = view.valid ? FieldRow{view.data, view.instance} : FieldRow{};
  if (!tick_values_finite(row) || !finite3(r3::character_linear_velocity(j))) {
    if (!c.refused_warned)
      spdlog::warn("vorn / world / physics / character3D / entity `{}` has a non-finite input or velocity, tick refused\n", name_or(c.entity, "<unknown>"));
    c.refused_warned = 1;
    return;
  }
  // A new character knows its ground only once its contacts were gathered: its first step
  // gathers them first, so input asked before it walks on the ground at once.
  if (!c.stepped) {
    r3::character_refresh_contacts(j, filter_of(c));
    c.stepped = 1;
  }
  const f32 jump_speed = (f32)row.number("jump_speed", 8.0);
  const bool jumped = row.flag("jumped", false);
  const glm::vec3 g = row.vec3("gravity_factor", glm::vec3(1.0f)) * glm::vec3(r3::world_gravity(p.system));
  if (p.debug_draw && p.debug_renderer) r3::character_draw_shape(j, 0xff000000u, renderer_sink(p.debug_renderer));
  const glm::dvec3 p0 = r3::character_position(j);
  const f64 inertia = row.number("inertia_time", 0.06), release = row.number("ground_release_velocity", 0.1);
  const f64 slide = row.number("slide_time", 0.15), air = row.number("air_control", 0.6);
  const glm::vec3 input = row.vec3("input", glm::vec3(0.0f));
  const f32 speed = (f32)row.number("speed", 1.0);
  const r3::GroundState s = r3::character_ground_state(j);
  const bool grounded = s == r3::GroundState::on_ground || s == r3::GroundState::on_steep_ground;
  if (!grounded) {
    c.listener->allow_sliding = true;
  } else {
    const f32 k = inertia > 0.0 ? (f32)(1.0 - std::exp(-dt / inertia)) : 1.0f;
    c.smoothed_velocity += k * (input * speed - c.smoothed_velocity);
    c.listener->allow_sliding = glm::dot(input, input) > 1e-12f;
  }
  c.listener->hold_on_slopes = row.flag("hold_on_slopes", true);
  r3::character_update_ground_velocity(j);
  const glm::vec3 u = r3::character_up(j), v = r3::character_linear_velocity(j);
  const glm::vec3 vertical = u * glm::dot(v, u), gv = r3::character_ground_velocity(j);
  const f32 cos_slope = r3::character_cos_max_slope(j);
  const bool too_steep = cos_slope < 0.9999f && cos_slope > glm::dot(r3::character_ground_normal(j), u);
  const bool towards = inertia > 0.0 ? (vertical.y - gv.y) < (f32)release : !too_steep;
  glm::vec3 base = s == r3::GroundState::on_ground && towards ? gv : vertical;
  if (jumped) base += jump_speed * u;
  const glm::quat r = turn_to(u);
  glm::vec3 next = base + (f32)dt * (r * g);
  glm::vec3 h;
  if (grounded) {
    h = r * c.smoothed_velocity;
  } else {
    h = v - vertical;
    if (air > 0.0) {
      const glm::vec3 d = r * (input * speed);
      const f32 n = glm::length(d);
      if (n > 0.0f) {
        const glm::vec3 e = d / n;
        const f32 missing = n - glm::dot(h, e);
        if (missing > 0.0f) h += e * std::min(missing, (f32)(n / air * dt));
      }
    }
  }
  next += h;
  if (slide > 0.0 && s == r3::GroundState::on_ground) {
    const physics::PhysicsMaterial* m = material_of(r3::character_ground_material(j));
    const f32 f = m ? m->friction_override : -1.0f;
    if (m && f >= 0.0f && f < 1.0f) {
      c.listener->allow_sliding = true;
      const glm::vec3 U = u * glm::dot(next, u), R = v - u * glm::dot(v, u);
      const f32 k = f > 0.0f ? (f32)(1.0 - std::exp(-dt * f / ((1.0 - f) * slide))) : 0.0f;
      next = U + R + (next - U - R) * k;
    }
  }
  r3::character_set_linear_velocity(j, next);
  const r3::ExtendedUpdateSettings e = step_settings(row, u);
  r3::character_extended_update(j, dt, -u * glm::length(g), e, filter_of(c));
  // A step of no length moved nothing: its velocity is zero, not a division by zero.
  const glm::vec3 velocity = dt > 0.0 ? glm::vec3((r3::character_position(j) - p0) / dt) : glm::vec3(0.0f);
  if (p.debug_draw && p.debug_renderer) character3D_debug_draw(*p.debug_renderer, j, velocity);
  if (edit || !view.valid) return;
  blocks::BlockStruct b = view.data;
  blocks::BlockInstance inst = view.instance;
  blocks::set_transient(b, inst, true, false, true);
  if (jumped) {
    const i32 f = row.index("jumped");
    if (f >= 0) blocks::field_set<bool>(b, inst, f, -1, false);
  }
  write_float3(b, inst, "velocity", velocity);
  write_float3(b, inst, "linear_velocity", r3::character_linear_velocity(j));
  write_float3(b, inst, "center_of_mass", glm::vec3(r3::character_center_of_mass(j)));
  write_float3(b, inst, "ground_normal", r3::character_ground_normal(j));
  write_float3(b, inst, "ground_position", glm::vec3(r3::character_ground_position(j)));
  write_float3(b, inst, "ground_velocity", r3::character_ground_velocity(j));
  if (const i32 f = row.index("ground_state"); f >= 0) blocks::field_set<ID32>(b, inst, f, -1, state_id(r3::character_ground_state(j)));
  if (const i32 f = row.index("ground_entity"); f >= 0) {
    const r3::BodyId ground = r3::character_ground_body(j);
    const u64 user = ground.valid() ? r3::character_ground_user_data(j) : 0;
    blocks::field_set<f64>(b, inst, f, -1, user ? physics_tagged((u32)user) : 0.0);
  }
  blocks::set_transient(b, inst, false, false, true);
}

void character3D_debug_draw(DebugRenderer3D& r, const r3::Character& c, glm::vec3 velocity) {
  constexpr u32 kRed = 0xff0000ffu, kGreen = 0xff00ff00u, kBlue = 0xffff0000u, kYellow = 0xff00ffffu;
  const glm::dvec3 com = r3::character_center_of_mass(c);
  const glm::mat3 axes = glm::mat3_cast(r3::character_rotation(c));
  for (i32 i = 0; i < 3; ++i) debug_renderer_line(r, com, com + glm::dvec3(axes[i]) * 0.1, i == 0 ? kRed : i == 1 ? kGreen : kBlue);
  auto arrow = [&](glm::dvec3 from, glm::dvec3 to, u32 rgba) {
    debug_renderer_line(r, from, to, rgba);
    const glm::dvec3 d = to - from;
    if (glm::dot(d, d) <= 1e-12) return;
    const glm::dvec3 back = glm::normalize(d) * 0.1, side = glm::normalize(glm::cross(d, std::fabs(d.y) < 0.9 * glm::length(d) ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0))) * 0.05;
    debug_renderer_line(r, to, to - back + side, rgba);
    debug_renderer_line(r, to, to - back - side, rgba);
  };
  if (r3::character_ground_state(c) != r3::GroundState::in_air) {
    const glm::dvec3 g = r3::character_ground_position(c);
    for (i32 i = 0; i < 3; ++i) {
      glm::dvec3 d(0.0);
      d[i] = 0.05;
      debug_renderer_line(r, g - d, g + d, kRed);
    }
    arrow(g, g + 2.0 * glm::dvec3(r3::character_ground_normal(c)), kGreen);
    const glm::vec3 gv = r3::character_ground_velocity(c);
    if (glm::dot(gv, gv) > 1e-12f) arrow(g, g + glm::dvec3(gv), kBlue);
  }
  if (glm::dot(velocity, velocity) > 1e-12f) arrow(com, com + glm::dvec3(velocity), kYellow);
}

void physics3D_step_characters(WorldData& w, Physics3DData& p, f64 dt) {
  if (!w._physics3D) return;
  ProfileZone zone("physics3D.characters");
  // The layer's process-wide views (solver planes, stairs, floor sticking) draw into this
  // world's debug renderer while its characters step.
  const r3::DebugSink sink = renderer_sink(p.debug_renderer);
  r3::character_set_debug_sink(p.debug_draw && p.debug_renderer ? &sink : nullptr);
  for (Character3DRecord& c : w._physics3D->characters) {
    if (!c.character) continue;
    const Entity place = entity::valid(c.target) ? c.target : c.entity;
    if (has_transform(place)) {
      // Only a transform moved since the character was last placed or written back puts it
      // there: moves a script made in between (updates, stairs, floor sticking) stay.
      const glm::dvec3 at(transform::get_pos_world(place));
      const glm::quat q = transform::get_rotation_world(place);
      const glm::dvec3 moved = at - c.placed_pos;
      const glm::vec4 turned(q.x - c.placed_rot.x, q.y - c.placed_rot.y, q.z - c.placed_rot.z, q.w - c.placed_rot.w);
      if (!c.placed || glm::dot(moved, moved) > 1e-24) {
        const glm::dvec3 d = at - r3::character_position(*c.character);
        if (glm::dot(d, d) > 1e-24) r3::character_set_position(*c.character, at);
      }
      if (!c.placed || glm::dot(turned, turned) > 1e-12f) {
        const glm::quat o = r3::character_rotation(*c.character);
        const glm::vec4 dq(q.x - o.x, q.y - o.y, q.z - o.z, q.w - o.w);
        if (glm::dot(dq, dq) > 1e-12f) r3::character_set_rotation(*c.character, q);
      }
      c.placed_pos = at;
      c.placed_rot = q;
      c.placed = 1;
    }
    // A manual character steps only when its script asks (update, extended_update).
    if (!c.manual_tick) character3D_step(w, c, p, dt);
  }
  r3::character_set_debug_sink(nullptr);
}

void physics3D_write_back_characters(WorldData& w) {
  if (!w._physics3D) return;
  for (Character3DRecord& c : w._physics3D->characters) {
    const Entity place = entity::valid(c.target) ? c.target : c.entity;
    if (!c.character || !has_transform(place)) continue;
    transform::set_pos_world(place, glm::vec3(r3::character_position(*c.character)), transform::kChangeOverride);
    transform::set_rotation_world(place, r3::character_rotation(*c.character), transform::kChangeOverride);
    c.placed_pos = glm::dvec3(transform::get_pos_world(place));
    c.placed_rot = transform::get_rotation_world(place);
    c.placed = 1;
  }
}

void physics3D_sync_character_presets(WorldData& w) {
  if (!w._physics3D) return;
  for (Character3DRecord& c : w._physics3D->characters) {
    if (c.channel_override || !c.preset) continue;
    physics::CollisionPreset* preset = physics::find_preset(physics::config(), c.preset);
    if (!preset) continue;
    c.responses = preset->responses;
    if (preset->channel_slot != physics::kUnbakedSlot) c.channel_slot = preset->channel_slot;
  }
}

void release_characters3D(WorldData& w) {
  if (!w._physics3D) return;
  for (Character3DRecord& c : w._physics3D->characters) free_character(c);
}

// --- hooks ------------------------------------------------------------------------------------

void character3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = nullptr;
  Physics3DData* p = character_hook_data(world, w);
  if (!p) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    if (!character3D_record(*w, e)) create_character(*w, *p, e, FieldRow{data, item.instance});
  });
}

void character3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_physics3D) return;
  Physics3DWorld& s = *w->_physics3D;
  Physics3DData* p = vn::hash::get(s.records, (u64)s.physics_entity, (Physics3DData*)nullptr);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Character3DRecord* c = character3D_record(*w, e);
    if (!c) return;
    if (p) vn::hash::remove(p->character_targets, (u64)c->target);
    free_character(*c);
    keyed_remove(s.character_map, s.characters, e);
  });
}

void character3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::character3D_on_changed");
  WorldData* w = nullptr;
  Physics3DData* p = character_hook_data(world, w);
  if (!p) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) { change_character(*w, *p, e, item); });
}

void character3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::character3D_on_tick");
  WorldData* w = nullptr;
  if (!character_hook_data(world, w)) return;
  Physics3DWorld& s = *w->_physics3D;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const u32 h = vn::hash::get(s.character_map, (u64)item.entity, 0u);
    if (h) VORN_ASSERT(parray<Character3DRecord>::valid(s.characters, h));
  });
}

void register_characters3D() {
  define_block_if_missing("vorn: system/physics/character3D.modifier", kCharacter3DBlock, sizeof(kCharacter3DBlock) - 1);
  modifier::on_pre(kCharacter3DModifier, character3D_on_pre);
  modifier::on_detach(kCharacter3DModifier, character3D_on_detach);
  modifier::on_changed(kCharacter3DModifier, character3D_on_changed);
  modifier::on_tick(kCharacter3DModifier, character3D_on_tick);
}

bool character3D_has(Entity e) { return entity::valid(e) && modifier_has(kCharacter3DModifier, e); }

Character3DRecord* character3D_record(WorldData& w, Entity e) {
  return w._physics3D ? keyed_find(w._physics3D->character_map, w._physics3D->characters, e) : nullptr;
}

// --- operations -------------------------------------------------------------------------------

namespace {

struct Live {
  WorldData* w = nullptr;
  Physics3DData* p = nullptr;
  Character3DRecord* c = nullptr;
  explicit operator bool() const { return c && c->character; }
};
Live live(Entity e) {
  Live l;
  if (!e || !entity::valid(e)) return l;
  l.w = get_data(entity::get_world(e));
  l.p = l.w ? physics3D_data(l.w->_handle) : nullptr;
  l.c = l.w && l.p ? character3D_record(*l.w, e) : nullptr;
  return l;
}

// The shape a shape entity gives: a shape_only collider's, else any collider kind's registered one.
r3::ShapeRef shape_entity_shape(Live& l, Entity shape_entity) {
  for (u32 k = 0; k < kCollider3DKinds; ++k) {
    r3::ShapeRef s = find_collider_shape(*l.w, *l.p, shape_entity, collider3D_type((Collider3DKind)k));
    if (s) return s;
  }
  return {};
}

}  // namespace

r3::ExtendedUpdateSettings character3D_step_settings(Entity e) {
  Live l = live(e);
  const glm::vec3 u = l ? r3::character_up(*l.c->character) : glm::vec3(0.0f, 1.0f, 0.0f);
  return step_settings(FieldRow::of(kCharacter3DModifier, e), u);
}

bool character3D_unlisten(Entity e, u32 listener) {
  Live l = live(e);
  return l.p && l.w ? physics_unlisten(*l.w, l.p->character_listeners, listener) : false;
}
glm::vec3 character3D_cancel_velocity_towards_steep_slopes(Entity e, glm::vec3 v) {
  Live l = live(e);
  return l ? r3::character_cancel_velocity_towards_steep_slopes(*l.c->character, v) : v;
}
bool character3D_is_supported(Entity e) {
  Live l = live(e);
  return l && r3::character_is_supported(*l.c->character);
}
bool character3D_is_slope_too_steep(Entity e, glm::vec3 normal) {
  Live l = live(e);
  return l && r3::character_is_slope_too_steep(*l.c->character, normal);
}
void character3D_refresh_contacts(Entity e) {
  if (Live l = live(e)) r3::character_refresh_contacts(*l.c->character, filter_of(*l.c));
}
void character3D_update_ground_velocity(Entity e) {
  if (Live l = live(e)) r3::character_update_ground_velocity(*l.c->character);
}
void character3D_start_tracking_contact_changes(Entity e) {
  if (Live l = live(e)) r3::character_start_tracking_contact_changes(*l.c->character);
}
void character3D_finish_tracking_contact_changes(Entity e) {
  if (Live l = live(e)) r3::character_finish_tracking_contact_changes(*l.c->character);
}
bool character3D_set_shape(Entity e, Entity shape_entity, f32 max_penetration) {
  Live l = live(e);
  if (!l) return false;
  r3::ShapeRef s = shape_entity_shape(l, shape_entity);
  if (!s) {
    spdlog::warn("vorn / world / physics / character3D_set_shape / no shape registered for entity `{}`\n", name_or(shape_entity, "<unknown>"));
    return false;
  }
  return r3::character_set_shape(*l.c->character, s, max_penetration, filter_of(*l.c));
}
void character3D_set_inner_body_shape(Entity e, Entity shape_entity) {
  Live l = live(e);
  if (!l) return;
  if (r3::ShapeRef s = shape_entity_shape(l, shape_entity)) r3::character_set_inner_body_shape(*l.c->character, s);
}
void character3D_set_material(Entity e, ID32 material) {
  Live l = live(e);
  if (!l) return;
  const r3::ShapeRef& s = r3::character_shape(*l.c->character);
  if (r3::shape_is_convex(s) && r3::shape_material(s) != material) r3::shape_set_material(s, material);
}

blocks::BlockStruct character3D_check_collision(Entity e, glm::dvec3 position, glm::quat rotation, Entity shape_entity, f32 max_separation) {
  Live l = live(e);
  if (!l) return 0;
  r3::ShapeRef shape = entity::valid(shape_entity) ? shape_entity_shape(l, shape_entity) : r3::ShapeRef();
  std::vector<r3::CharacterContact> hits;
  r3::character_check_collision(*l.c->character, position, rotation, shape, max_separation, filter_of(*l.c), hits);
  const blocks::BlockStruct b = physics_frame_block(physics::kContactBlockName);
  const ContactRowFields f(b);
  const blocks::BlockInstance row = begin_row(b, f, "active", e);
  if (!row) return b;
  const r3::CharacterContact* first = hits.empty() ? nullptr : &hits[0];
  set_number(b, row, f.overlap, first ? std::max(-first->distance, 0.0) : 0.0);
  if (f.normal >= 0) blocks::field_set<glm::vec3>(b, row, f.normal, -1, first ? glm::vec3(first->normal) : glm::vec3(0.0f, 1.0f, 0.0f));
  set_number(b, row, f.other_body, first ? physics_tagged((u32)first->user_data) : 0.0);
  set_number(b, row, f.other_collider, first ? physics_tagged((u32)first->user_data) : 0.0);
  if (f.contacts >= 0) {
    blocks::field_array_resize(b, row, f.contacts, (i32)hits.size());
    for (size_t i = 0; i < hits.size(); ++i) blocks::field_set<glm::dvec3>(b, row, f.contacts, (i32)i, hits[i].position);
  }
  end_row(b, row);
  return b;
}

void character3D_update(Entity e, f32 dt, glm::vec3 gravity) {
  if (Live l = live(e)) r3::character_update(*l.c->character, dt, gravity, filter_of(*l.c));
}

void character3D_extended_update(Entity e, f32 dt, glm::vec3 gravity, blocks::BlockStruct settings) {
  Live l = live(e);
  if (!l) return;
  r3::ExtendedUpdateSettings s;
  if (settings && blocks::valid_block(settings) && blocks::instance_count(settings)) {
    const FieldRow row{settings, blocks::get_instance_at(settings, 0)};
    s.stick_to_floor_step_down = row.vec3("stick_to_floor_step_down", s.stick_to_floor_step_down);
    s.walk_stairs_step_up = row.vec3("walk_stairs_step_up", s.walk_stairs_step_up);
    s.walk_stairs_min_step_forward = (f32)row.number("walk_stairs_min_step_forward", s.walk_stairs_min_step_forward);
    s.walk_stairs_step_forward_test = (f32)row.number("walk_stairs_step_forward_test", s.walk_stairs_step_forward_test);
    s.walk_stairs_cos_angle_forward_contact =
        (f32)row.number("walk_stairs_cos_angle_forward_contact", s.walk_stairs_cos_angle_forward_contact);
    s.walk_stairs_step_down_extra = row.vec3("walk_stairs_step_down_extra", s.walk_stairs_step_down_extra);
  }
  r3::character_extended_update(*l.c->character, dt, gravity, s, filter_of(*l.c));
}

bool character3D_can_walk_stairs(Entity e, glm::vec3 v) {
  Live l = live(e);
  return l && r3::character_can_walk_stairs(*l.c->character, v);
}
bool character3D_walk_stairs(Entity e, f32 dt, glm::vec3 up, glm::vec3 forward, glm::vec3 test, glm::vec3 down_extra) {
  Live l = live(e);
  return l && r3::character_walk_stairs(*l.c->character, dt, up, forward, test, down_extra, filter_of(*l.c));
}
bool character3D_stick_to_floor(Entity e, glm::vec3 step_down) {
  Live l = live(e);
  return l && r3::character_stick_to_floor(*l.c->character, step_down, filter_of(*l.c));
}

}  // namespace vorn::world
