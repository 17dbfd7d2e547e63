// 3D bodies and primitive colliders: the body3D and collider block types and hooks, the body
// records, the collider-shape registry and the owner map, the resolve's body builds (compound
// assembly, mass and lock rule, re-creation, shape swaps), the transfer before the step, the
// write-back after it and the preset resync. Bad modifier values are refused by one
// validation table per modifier before the rigid3d layer sees them.

#include <algorithm>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world {

namespace r3 = rigid3d;
using physics::FieldRow;
using physics::write_float3;

namespace {

// --- block types ------------------------------------------------------------------------------

#define VORN_COLLIDER_COMMON                         \
  "    { name = \"body\" type = \"link\" }\n"        \
  "    { name = \"shape_only\" type = \"boolean\" default = false }\n"
#define VORN_COLLIDER_SOLID                                            \
  "    { name = \"density\" type = \"number\" default = 1000 }\n"      \
  "    { name = \"material\" type = \"id32\" }\n"

const char kBody3DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"motion_type\" type = \"id32\" default = \"is_dynamic\" }\n"
    "    { name = \"allow_dynamic_or_kinematic\" type = \"boolean\" default = false }\n"
    "    { name = \"mass\" type = \"number\" default = 0 }\n"
    "    { name = \"lock_movement\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"lock_rotation\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"is_sensor\" type = \"boolean\" default = false }\n"
    "    { name = \"motion_quality\" type = \"id32\" default = \"discrete\" }\n"
    "    { name = \"allow_sleeping\" type = \"boolean\" default = true }\n"
    "    { name = \"friction\" type = \"number\" default = 0.2 }\n"
    "    { name = \"restitution\" type = \"number\" default = 0 }\n"
    "    { name = \"linear_damping\" type = \"number\" default = 0.05 }\n"
    "    { name = \"angular_damping\" type = \"number\" default = 0.05 }\n"
    "    { name = \"max_linear_velocity\" type = \"number\" default = 500 }\n"
    "    { name = \"max_angular_velocity\" type = \"number\" default = 47.1238898 }\n"
    "    { name = \"gravity_factor\" type = \"number\" default = 1 }\n"
    "    { name = \"use_manifold_reduction\" type = \"boolean\" default = true }\n"
    "    { name = \"collide_kinematic_vs_non_dynamic\" type = \"boolean\" default = false }\n"
    "    { name = \"apply_gyroscopic_force\" type = \"boolean\" default = false }\n"
    "    { name = \"enhanced_internal_edge_removal\" type = \"boolean\" default = false }\n"
    "    { name = \"velocity_steps_override\" type = \"number\" default = 0 }\n"
    "    { name = \"position_steps_override\" type = \"number\" default = 0 }\n"
    "    { name = \"linear_velocity\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"angular_velocity\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"collision_preset\" type = \"id32\" }\n"
    "    { name = \"debug_draw\" type = \"boolean\" default = true }\n"
    "  ]\n}\n";
const char kSphereBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON VORN_COLLIDER_SOLID
                            "    { name = \"radius\" type = \"number\" default = 0.5 }\n"
                            "  ]\n}\n";
const char kBox3DBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON VORN_COLLIDER_SOLID
                         "    { name = \"size\" type = \"float3\" default = [1 1 1] }\n"
                         "  ]\n}\n";
const char kCapsule3DBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON VORN_COLLIDER_SOLID
                             "    { name = \"height\" type = \"number\" default = 2 }\n"
                             "    { name = \"width\" type = \"number\" default = 1 }\n"
                             "    { name = \"width_top\" type = \"number\" default = 0 }\n"
                             "  ]\n}\n";
const char kCylinderBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON VORN_COLLIDER_SOLID
                              "    { name = \"height\" type = \"number\" default = 1 }\n"
                              "    { name = \"radius\" type = \"number\" default = 0.5 }\n"
                              "    { name = \"radius_top\" type = \"number\" default = 0 }\n"
                              "  ]\n}\n";
const char kPlaneBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON
                           "    { name = \"normal\" type = \"float3\" default = [0 1 0] }\n"
                           "    { name = \"distance\" type = \"number\" default = 0 }\n"
                           "    { name = \"half_extent\" type = \"number\" default = 1000 }\n"
                           "  ]\n}\n";
const char kMeshBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON
                          "    { name = \"mesh\" type = \"id32\" }\n"
                          "    { name = \"level\" type = \"number\" default = 0 }\n"
                          "    { name = \"material\" type = \"id32\" }\n"
                          "    { name = \"material_map\" type = \"id32\" }\n"
                          "  ]\n}\n";
const char kHullBlock[] = "block = {\n  fields = [\n" VORN_COLLIDER_COMMON VORN_COLLIDER_SOLID
                          "    { name = \"points\" type = \"[float3]\" }\n"
                          "    { name = \"shape\" type = \"uint32\" default = 0 }\n"
                          "    { name = \"radius\" type = \"number\" default = 0.05 }\n"
                          "  ]\n}\n";
#undef VORN_COLLIDER_COMMON
#undef VORN_COLLIDER_SOLID

const char* const kColliderNames[kCollider3DKinds] = {
    "vorn: system/physics/sphere_collider3D.modifier", "vorn: system/physics/box_collider3D.modifier",
    "vorn: system/physics/capsule_collider3D.modifier", "vorn: system/physics/cylinder_collider3D.modifier",
    "vorn: system/physics/plane_collider3D.modifier", "vorn: system/physics/mesh_collider3D.modifier",
    "vorn: system/physics/convex_hull_collider3D.modifier"};
const char* const kColliderShort[kCollider3DKinds] = {"sphere_collider3D", "box_collider3D",  "capsule_collider3D",
                                                      "cylinder_collider3D", "plane_collider3D", "mesh_collider3D",
                                                      "convex_hull_collider3D"};
const char* const kColliderBlocks[kCollider3DKinds] = {kSphereBlock, kBox3DBlock,  kCapsule3DBlock, kCylinderBlock,
                                                       kPlaneBlock,  kMeshBlock, kHullBlock};

// The fields each kind's shape is built from (a change of one rebuilds the shape).
const char* const kShapeFields[kCollider3DKinds][5] = {
    {"radius", "density", "material", nullptr},
    {"size", "density", "material", nullptr},
    {"height", "width", "width_top", "density", "material"},
    {"height", "radius", "radius_top", "density", "material"},
    {"normal", "distance", "half_extent", nullptr},
    {"mesh", "level", "material", "material_map", nullptr},
    {"points", "shape", "radius", "density", nullptr},
};

// --- validation tables ------------------------------------------------------------------------

enum class Check : u8 { finite, non_negative, positive, step_count };
enum class Form : u8 { number, float3 };

struct Rule {
  const char* field;
  Form form;
  Check check;
};

// Body values are clamped (to 0, or into 0-255 for the step counts) with one warn line.
constexpr Rule kBodyRules[] = {
    {"linear_damping", Form::number, Check::non_negative},      {"angular_damping", Form::number, Check::non_negative},
    {"max_linear_velocity", Form::number, Check::non_negative}, {"max_angular_velocity", Form::number, Check::non_negative},
    {"velocity_steps_override", Form::number, Check::step_count}, {"position_steps_override", Form::number, Check::step_count},
};
// A collider value that breaks its rule skips the collider with one warn line.
constexpr Rule kSphereRules[] = {{"radius", Form::number, Check::positive}, {"density", Form::number, Check::non_negative}};
constexpr Rule kBoxRules[] = {{"size", Form::float3, Check::positive}, {"density", Form::number, Check::non_negative}};
constexpr Rule kCapsuleRules[] = {{"height", Form::number, Check::positive},
                                  {"width", Form::number, Check::positive},
                                  {"width_top", Form::number, Check::finite},
                                  {"density", Form::number, Check::non_negative}};
constexpr Rule kCylinderRules[] = {{"height", Form::number, Check::positive},
                                   {"radius", Form::number, Check::positive},
                                   {"radius_top", Form::number, Check::finite},
                                   {"density", Form::number, Check::non_negative}};
constexpr Rule kPlaneRules[] = {{"normal", Form::float3, Check::finite},
                                {"distance", Form::number, Check::finite},
                                {"half_extent", Form::number, Check::positive}};

struct RuleTable {
  const Rule* rules;
  u32 count;
};
template <u32 N>
constexpr RuleTable table(const Rule (&rules)[N]) {
  return {rules, N};
}
constexpr Rule kHullRules[] = {{"radius", Form::number, Check::non_negative}, {"density", Form::number, Check::non_negative}};
constexpr RuleTable kColliderRules[kCollider3DKinds] = {table(kSphereRules),   table(kBoxRules),   table(kCapsuleRules),
                                                        table(kCylinderRules), table(kPlaneRules), RuleTable{nullptr, 0},
                                                        table(kHullRules)};

bool passes(f64 v, Check c) {
  if (!std::isfinite(v)) return false;
  switch (c) {
    case Check::finite: return true;
    case Check::non_negative: return v >= 0.0;
    case Check::positive: return v > 0.0;
    case Check::step_count: return v >= 0.0 && v < 256.0;
  }
  return false;
}
const char* needs(Check c) {
  switch (c) {
    case Check::finite: return "a finite number";
    case Check::non_negative: return ">= 0";
    case Check::positive: return "> 0";
    case Check::step_count: return "0 to 255";
  }
  return "";
}

// The first value of the field that breaks its rule; false when every value passes.
bool breaks(const FieldRow& row, const Rule& rule, f64& bad) {
  if (rule.form == Form::number) {
    bad = row.number(rule.field, 0.0);
    return !passes(bad, rule.check);
  }
  const glm::vec3 v = row.vec3(rule.field, glm::vec3(1.0f));
  for (f32 c : {v.x, v.y, v.z})
    if (!passes(c, rule.check)) {
      bad = c;
      return true;
    }
  return false;
}

// One warn line per refused field; true when the row passes.
bool validate_collider(const FieldRow& row, Collider3DKind kind, Entity e) {
  const RuleTable t = kColliderRules[(u32)kind];
  bool ok = true;
  for (u32 i = 0; i < t.count; ++i) {
    f64 bad = 0.0;
    if (!breaks(row, t.rules[i], bad)) continue;
    spdlog::warn("vorn / world / physics / {} / entity `{}` field `{}` = {} refused (needs {}), collider skipped\n",
                 kColliderShort[(u32)kind], name_or(e, "<unknown>"), t.rules[i].field, bad, needs(t.rules[i].check));
    ok = false;
  }
  if (ok && kind == Collider3DKind::capsule && !(row.number("height", 0.0) > row.number("width", 0.0))) {
    spdlog::warn("vorn / world / physics / capsule_collider3D / entity `{}` field `height` = {} refused (needs to be above "
                 "`width` = {}), collider skipped\n",
                 name_or(e, "<unknown>"), row.number("height", 0.0), row.number("width", 0.0));
    ok = false;
  }
  return ok;
}

// A body number within its rule: non-finite values take the default, others clamp into range.
f64 body_number(const FieldRow& row, const char* field, f64 def, Entity e) {
  const f64 v = row.number(field, def);
  for (const Rule& r : kBodyRules) {
    if (strcmp(r.field, field) != 0 || passes(v, r.check)) continue;
    const f64 fixed = !std::isfinite(v) ? def : std::clamp(v, 0.0, r.check == Check::step_count ? 255.0 : v);
    spdlog::warn("vorn / world / physics / body3D / entity `{}` field `{}` = {} refused (needs {}), clamped to {}\n", name_or(e, "<unknown>"),
                 field, v, needs(r.check), fixed);
    return fixed;
  }
  return v;
}

// --- shapes -----------------------------------------------------------------------------------

r3::ShapeRef make_capsule(f64 height, f64 width, f64 width_top) {
  const f64 rb = width * 0.5, h = height * 0.5;
  if (width_top > 0.0) {
    const f64 rt = width_top * 0.5;
    if (std::fabs(rt - rb) > 1e-6) {
      r3::ShapeRef s = r3::make_tapered_capsule(std::max(h - std::max(rt, rb), 0.0), rt, rb);
      if (s) return s;
      spdlog::warn("vorn / world / physics / make_capsule / TaperedCapsule failed: radii {} and {} over half height {}\n", rt, rb, h);
    }
  }
  return r3::make_capsule(std::max(h - rb, 0.0), rb);
}

r3::ShapeRef make_cylinder(f64 height, f64 radius, f64 radius_top) {
  const f64 h = height * 0.5;
  if (radius_top > 0.0 && std::fabs(radius_top - radius) > 1e-6) {
    r3::ShapeRef s = r3::make_tapered_cylinder(h, radius_top, radius);
    if (s) return s;
    spdlog::warn("vorn / world / physics / make_cylinder / TaperedCylinder failed: radii {} and {} over half height {}\n", radius_top,
                 radius, h);
  }
  return r3::make_cylinder(h, radius);
}

// The plane's unit normal: (0, 1, 0) for a normal of squared length 1e-12 or less.
glm::dvec3 plane_normal(glm::vec3 n) {
  const f64 len2 = glm::dot(glm::dvec3(n), glm::dvec3(n));
  return len2 > 1e-12 ? glm::dvec3(n) / std::sqrt(len2) : glm::dvec3(0.0, 1.0, 0.0);
}

// --- records and queues -----------------------------------------------------------------------

Physics3DWorld* world_state(WorldData& w) { return w._physics3D; }

void queue_rebuild(Physics3DData& p, Entity body) {
  if (vn::array::index_of(p.rebuild_queue, body) < 0) vn::array::push(p.rebuild_queue, body);
}

std::vector<Collider3DShape>* entries_of(WorldData& w, Entity body) {
  Physics3DWorld* s = world_state(w);
  if (!s) return nullptr;
  auto it = s->body_shapes.find(body);
  return it == s->body_shapes.end() ? nullptr : &it->second;
}

// The entry of (collider, type) under the body, or null.
Collider3DShape* entry_of(WorldData& w, Entity body, Entity collider, ID32 type) {
  std::vector<Collider3DShape>* list = entries_of(w, body);
  if (!list) return nullptr;
  for (Collider3DShape& c : *list)
    if (c.collider == collider && c.type == type) return c.body_entity == body ? &c : nullptr;
  return nullptr;
}

r3::MotionType requested_motion(const FieldRow& row) {
  const ID32 m = row.id("motion_type", 0);
  if (m == core::id32("is_static")) return r3::MotionType::is_static;
  if (m == core::id32("is_kinematic")) return r3::MotionType::kinematic;
  return r3::MotionType::dynamic;
}

bool allow_dynamic_or_kinematic(World world, const FieldRow& row, r3::MotionType requested) {
  return requested != r3::MotionType::is_static || tag_has(world, intern("edit")) || row.flag("allow_dynamic_or_kinematic", false);
}

struct MassInfo {
  u8 allowed_dofs = 0;
  f32 mass = 0.0f;
  bool valid = false;
};

// The degrees of freedom the locks leave and the mass (the row's when above 0, else the
// shape's); valid when something may move and there is mass to move it.
MassInfo mass_info(const FieldRow& row, const r3::ShapeRef& shape) {
  MassInfo info;
  const glm::vec3 lm = row.vec3("lock_movement", glm::vec3(0.0f)), lr = row.vec3("lock_rotation", glm::vec3(0.0f));
  const f32 locks[6] = {lm.x, lm.y, lm.z, lr.x, lr.y, lr.z};
  for (u32 i = 0; i < 6; ++i)
    if (locks[i] == 0.0f) info.allowed_dofs |= (u8)(1u << i);
  const f64 requested = row.number("mass", 0.0);
  info.mass = (f32)(requested > 0.0 && std::isfinite(requested) ? requested : r3::shape_mass(shape));
  info.valid = (info.allowed_dofs & 0x3f) != 0 && info.mass > 0.0f && std::isfinite(info.mass);
  return info;
}

void warn_refused(Entity e, r3::MotionType requested, u8 allowed_dofs, const char* consequence) {
  spdlog::warn("vorn / world / physics / body3D / entity `{}` can't be {}, {} - {}\n", name_or(e, "<unknown>"),
               requested == r3::MotionType::kinematic ? "kinematic" : "dynamic",
               allowed_dofs ? "it has no mass, set `mass` above 0" : "every axis is locked", consequence);
}

void entity_pose(Entity e, glm::dvec3& position, glm::quat& rotation) {
  position = glm::dvec3(0.0);
  rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (!transform::data(e)) return;  // the record only: asking for the modifier would make its type record
  position = glm::dvec3(transform::get_pos_world(e));
  const glm::quat q = transform::get_rotation_world(e);
  const f32 len = glm::length(q);
  if (len > 0.0f && std::isfinite(len)) rotation = q / len;
}

// "linear_cast" sweeps the body's moves; any other text is discrete.
r3::MotionQuality motion_quality(const FieldRow& row) {
  return row.id("motion_quality", 0) == core::id32("linear_cast") ? r3::MotionQuality::linear_cast : r3::MotionQuality::discrete;
}

// Creates the body; false when the body limit keeps it waiting.
bool create_body(WorldData& w, Physics3DData& p, Body3DData& body, const r3::ShapeRef& shape) {
  const Entity e = body.entity;
  if (r3::world_body_count(p.system) >= p.max_bodies) return false;
  const FieldRow row = FieldRow::of(kBody3DModifier, e);
  r3::BodySettings s;
  entity_pose(e, s.position, s.rotation);
  const r3::MotionType requested = requested_motion(row);
  const bool allow = allow_dynamic_or_kinematic(w._handle, row, requested);
  const MassInfo info = mass_info(row, shape);
  r3::MotionType motion = requested;
  if (requested != r3::MotionType::is_static && !info.valid) {
    warn_refused(e, requested, info.allowed_dofs, "created static");
    motion = r3::MotionType::is_static;
  }
  s.shape = shape;
  s.motion_type = motion;
  s.allow_dynamic_or_kinematic = allow;
  if (motion != r3::MotionType::is_static) {
    s.linear_velocity = row.vec3("linear_velocity", glm::vec3(0.0f));
    s.angular_velocity = row.vec3("angular_velocity", glm::vec3(0.0f));
  }
  s.user_data = e;
  s.object_layer = body.channel_slot;
  if (allow) {
    s.mass_mode = r3::MassMode::scaled_to_mass;
    s.mass = info.valid ? info.mass : 1.0f;
    s.allowed_dofs = info.valid ? info.allowed_dofs : (u8)r3::kAllDofs;
  }
  s.is_sensor = row.flag("is_sensor", false);
  s.allow_sleeping = row.flag("allow_sleeping", true);
  s.use_manifold_reduction = row.flag("use_manifold_reduction", true);
  s.motion_quality = motion_quality(row);
  s.collide_kinematic_vs_non_dynamic = row.flag("collide_kinematic_vs_non_dynamic", false);
  s.apply_gyroscopic_force = row.flag("apply_gyroscopic_force", false);
  s.enhanced_internal_edge_removal = row.flag("enhanced_internal_edge_removal", false);
  s.friction = (f32)row.number("friction", 0.2);
  s.restitution = (f32)row.number("restitution", 0.0);
  s.linear_damping = (f32)body_number(row, "linear_damping", 0.05, e);
  s.angular_damping = (f32)body_number(row, "angular_damping", 0.05, e);
  s.max_linear_velocity = (f32)body_number(row, "max_linear_velocity", 500.0, e);
  s.max_angular_velocity = (f32)body_number(row, "max_angular_velocity", 0.25 * 3.14159265 * 60.0, e);
  s.gravity_factor = (f32)row.number("gravity_factor", 1.0);
  s.velocity_steps_override = (u32)body_number(row, "velocity_steps_override", 0.0, e);
  s.position_steps_override = (u32)body_number(row, "position_steps_override", 0.0, e);
  const r3::BodyId id = r3::create_body(p.system, s);
  body.body_id = id.bits;
  if (id.valid()) vn::array::push(p.bodies_to_add, id.bits);
  return true;
}

bool needs_recreate(WorldData& w, Physics3DData& p, const Body3DData& body) {
  const r3::BodyId id{body.body_id};
  if (!id.valid() || !r3::body_is_valid(p.system, id) || r3::body_has_motion_data(p.system, id)) return false;
  const FieldRow row = FieldRow::of(kBody3DModifier, body.entity);
  return allow_dynamic_or_kinematic(w._handle, row, requested_motion(row));
}

void replace_shape(Physics3DData& p, const Body3DData& body, const r3::ShapeRef& shape) {
  const r3::BodyId id{body.body_id};
  const r3::ShapeRef old = r3::body_shape(p.system, id);
  if (!old) return;
  const bool empty = r3::shape_kind(shape) == r3::ShapeKind::empty;
  if (empty && r3::shape_kind(old) == r3::ShapeKind::empty) return;
  r3::body_set_shape(p.system, id, shape, empty ? r3::Activation::dont_activate : r3::Activation::activate);
  if (empty) return;
  glm::dvec3 position;
  glm::quat rotation;
  entity_pose(body.entity, position, rotation);
  r3::body_set_pose_when_changed(p.system, id, position, rotation, r3::Activation::activate);
}

void apply_motion(Physics3DData& p, const Body3DData& body) {
  const r3::BodyId id{body.body_id};
  const FieldRow row = FieldRow::of(kBody3DModifier, body.entity);
  const r3::MotionType requested = requested_motion(row);
  if (requested == r3::MotionType::is_static) {
    r3::body_set_motion_type(p.system, id, r3::MotionType::is_static, r3::Activation::dont_activate);
    return;
  }
  const r3::ShapeRef shape = r3::body_shape(p.system, id);
  if (!shape) return;
  const MassInfo info = mass_info(row, shape);
  if (!info.valid) {
    warn_refused(body.entity, requested, info.allowed_dofs, "change ignored");
    return;
  }
  if (!r3::body_has_motion_data(p.system, id)) return;
  r3::body_set_mass(p.system, id, info.mass, info.allowed_dofs);
  r3::body_set_motion_type(p.system, id, requested, r3::Activation::activate);
}

Physics3DData* hook_data(World world, WorldData*& w) {
  w = get_data(world);
  return w && w->_physics3D ? physics3D_data(world) : nullptr;
}

void change_body(WorldData& w, Physics3DData& p, Entity e, const ModifierChangedItem& item) {
  Body3DData* body = body3D_record(w, e);
  if (!body || item.row.transient) return;  // the tick's own velocity mirror
  const FieldRow row{item.block, item.instance};
  const r3::BodyId id{body->body_id};
  switch (item.field) {
    case core::id32("debug_draw"): body->debug_draw = row.flag("debug_draw", true) ? 1 : 0; return;
    case core::id32("collision_preset"): {
      const ID32 preset = row.id("collision_preset", 0);
      if (preset == body->preset) return;  // the preset resync follows its rebakes
      u8 slot = body->channel_slot;
      u64 responses = body->responses;
      if (!physics::resolve_body_preset(preset, slot, responses)) {
        spdlog::warn("vorn / world / physics / body3D / collision preset asset `{}` not resolved for entity `{}`\n",
                     preset ? strings::text_or(preset, "<unknown>") : "", name_or(e, "<unknown>"));
        return;
      }
      body->preset = preset;
      body->channel_slot = slot;
      body->responses = responses;
      body->responses_overridden = 0;
      if (id.valid()) r3::body_set_object_layer(p.system, id, slot);
      return;
    }
    default: break;
  }
  if (!id.valid()) return;  // the body reads the block when it is built
  switch (item.field) {
    case core::id32("linear_velocity"): r3::body_set_linear_velocity(p.system, id, row.vec3("linear_velocity", glm::vec3(0.0f))); break;
    case core::id32("angular_velocity"): r3::body_set_angular_velocity(p.system, id, row.vec3("angular_velocity", glm::vec3(0.0f))); break;
    case core::id32("friction"): r3::body_set_friction(p.system, id, (f32)row.number("friction", 0.2)); break;
    case core::id32("restitution"): r3::body_set_restitution(p.system, id, (f32)row.number("restitution", 0.0)); break;
    case core::id32("linear_damping"):
    case core::id32("angular_damping"):
      r3::body_set_damping(p.system, id, (f32)body_number(row, "linear_damping", 0.05, e), (f32)body_number(row, "angular_damping", 0.05, e));
      break;
    case core::id32("max_linear_velocity"):
    case core::id32("max_angular_velocity"):
      r3::body_set_max_velocities(p.system, id, (f32)body_number(row, "max_linear_velocity", 500.0, e),
                                  (f32)body_number(row, "max_angular_velocity", 0.25 * 3.14159265 * 60.0, e));
      break;
    case core::id32("gravity_factor"): r3::body_set_gravity_factor(p.system, id, (f32)row.number("gravity_factor", 1.0)); break;
    case core::id32("is_sensor"): r3::body_set_sensor(p.system, id, row.flag("is_sensor", false)); break;
    case core::id32("allow_sleeping"): r3::body_set_allow_sleeping(p.system, id, row.flag("allow_sleeping", true)); break;
    case core::id32("motion_quality"): r3::body_set_motion_quality(p.system, id, motion_quality(row)); break;
    case core::id32("collide_kinematic_vs_non_dynamic"):
      r3::body_set_collide_kinematic_vs_non_dynamic(p.system, id, row.flag("collide_kinematic_vs_non_dynamic", false));
      break;
    case core::id32("apply_gyroscopic_force"): r3::body_set_apply_gyroscopic_force(p.system, id, row.flag("apply_gyroscopic_force", false)); break;
    case core::id32("enhanced_internal_edge_removal"):
      r3::body_set_enhanced_internal_edge_removal(p.system, id, row.flag("enhanced_internal_edge_removal", false));
      break;
    case core::id32("velocity_steps_override"):
    case core::id32("position_steps_override"):
    case core::id32("use_manifold_reduction"):
      r3::body_set_solver_overrides(p.system, id, (u32)body_number(row, "velocity_steps_override", 0.0, e),
                                    (u32)body_number(row, "position_steps_override", 0.0, e), row.flag("use_manifold_reduction", true));
      break;
    case core::id32("motion_type"):
    case core::id32("mass"):
    case core::id32("lock_movement"):
    case core::id32("lock_rotation"):
    case core::id32("allow_dynamic_or_kinematic"):
      if (needs_recreate(w, p, *body))
        queue_rebuild(p, e);
      else
        apply_motion(p, *body);
      break;
    default: break;
  }
}

}  // namespace

// --- shared -----------------------------------------------------------------------------------

const char* collider3D_type_name(Collider3DKind kind) { return kColliderNames[(u32)kind]; }
ID32 collider3D_type(Collider3DKind kind) {
  static const ID32 kIds[kCollider3DKinds] = {core::id32(kColliderNames[0]), core::id32(kColliderNames[1]),
                                              core::id32(kColliderNames[2]), core::id32(kColliderNames[3]),
                                              core::id32(kColliderNames[4]), core::id32(kColliderNames[5]),
                                              core::id32(kColliderNames[6])};
  return kIds[(u32)kind];
}

bool body3D_has(Entity e) {
  WorldData* w = entity::valid(e) ? entity_world_data(e) : nullptr;
  return w && body3D_record(*w, e) != nullptr;
}

Body3DData* body3D_record(WorldData& w, Entity e) {
  Physics3DWorld* s = world_state(w);
  return s ? keyed_find(s->body_map, s->bodies, e) : nullptr;
}

r3::ShapeRef collider3D_make_shape(Entity c, Collider3DKind kind) {
  const FieldRow row = FieldRow::of(collider3D_type(kind), c);
  if (!validate_collider(row, kind, c)) return {};
  if (kind == Collider3DKind::mesh || kind == Collider3DKind::convex_hull) return collider3D_make_data_shape(c, kind);
  r3::ShapeRef s;
  switch (kind) {
    case Collider3DKind::mesh:
    case Collider3DKind::convex_hull:
      break;
    case Collider3DKind::sphere: s = r3::make_sphere(row.number("radius", 0.5)); break;
    case Collider3DKind::box: s = r3::make_box(glm::dvec3(row.vec3("size", glm::vec3(1.0f))) * 0.5); break;
    case Collider3DKind::capsule:
      s = make_capsule(row.number("height", 2.0), row.number("width", 1.0), row.number("width_top", 0.0));
      break;
    case Collider3DKind::cylinder:
      s = make_cylinder(row.number("height", 1.0), row.number("radius", 0.5), row.number("radius_top", 0.0));
      break;
    case Collider3DKind::plane: {
      const glm::dvec3 n = plane_normal(row.vec3("normal", glm::vec3(0.0f, 1.0f, 0.0f)));
      s = r3::make_plane(n, row.number("half_extent", 1000.0), 1.0);
      const f64 d = row.number("distance", 0.0);
      if (s && d != 0.0) {
        // The plane n.x + d = 0 passes through -d n.
        r3::CompoundPart part{s, -d * n, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
        r3::shape_set_user_data(s, c);
        s = r3::make_compound(&part, 1);
      }
      break;
    }
  }
  if (!s) return {};
  r3::shape_set_user_data(s, c);
  if (kind != Collider3DKind::plane) {
    r3::shape_set_density(s, row.number("density", 1000.0));
    const ID32 material = row.id("material", 0);
    if (material && physics::ensure_material(material)) r3::shape_set_material(s, material);
  }
  return s;
}

r3::ShapeRef body3D_build_shape(WorldData& w, Body3DData& body) {
  const Entity e = body.entity;
  const bool has_transform = transform::data(e) != nullptr;
  const glm::vec3 b = has_transform ? transform::get_scale_world(e) : glm::vec3(1.0f);
  body.scale = b;
  std::vector<Collider3DShape>* list = entries_of(w, e);
  if (!list || list->empty()) return r3::make_empty();
  // Sub-shapes sit at their collider's pose relative to the body, scaled relative to it: the
  // compound is scaled by the body's scale afterwards.
  glm::dvec3 body_pos;
  glm::quat body_rot;
  entity_pose(e, body_pos, body_rot);
  const glm::quat inv_rot = glm::inverse(body_rot);
  std::vector<r3::CompoundPart> parts;
  parts.reserve(list->size());
  for (const Collider3DShape& entry : *list) {
    r3::CompoundPart part;
    glm::dvec3 scale(1.0);
    if (entry.collider != e && transform::data(entry.collider)) {
      glm::dvec3 pos;
      glm::quat rot;
      entity_pose(entry.collider, pos, rot);
      part.position = glm::dvec3(inv_rot * glm::vec3(pos - body_pos)) / glm::dvec3(b);
      part.rotation = inv_rot * rot;
      scale = glm::dvec3(transform::get_scale_world(entry.collider)) / glm::dvec3(b);
    }
    part.shape = scale == glm::dvec3(1.0) ? entry.shape : r3::make_scaled(entry.shape, scale);
    if (!part.shape || !std::isfinite(part.position.x) || !std::isfinite(part.position.y) || !std::isfinite(part.position.z)) {
      spdlog::warn("vorn / world / physics / body3D / entity `{}` collider `{}` has a zero or non-finite scale, skipped\n", name_or(e, "<unknown>"),
                   name_or(entry.collider, "<unknown>"));
      continue;
    }
    r3::shape_set_user_data(part.shape, entry.collider);
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return r3::make_empty();
  r3::ShapeRef compound = r3::make_compound(parts.data(), (u32)parts.size());
  if (!compound) {
    spdlog::error("vorn / world / physics / body3D / entity `{}` compound shape failed: a part is empty\n", name_or(e, "<unknown>"));
    return r3::make_empty();
  }
  if (b == glm::vec3(1.0f)) return compound;
  r3::ShapeRef scaled = r3::make_scaled(compound, glm::dvec3(b));
  if (!scaled) {
    spdlog::error("vorn / world / physics / body3D / entity `{}` scaling shape failed: scale ({}, {}, {})\n", name_or(e, "<unknown>"), b.x, b.y, b.z);
    return compound;
  }
  return scaled;
}

void body3D_resolve(WorldData& w, Physics3DData& p) {
  if (!p.rebuild_queue.count) return;
  vn::Array<Entity> queue(vn::default_allocator());
  for (Entity e : p.rebuild_queue) vn::array::push(queue, e);
  vn::array::clear(p.rebuild_queue);
  for (Entity e : queue) {
    if (!entity::valid(e)) continue;
    Body3DData* body = body3D_record(w, e);
    if (!body) continue;
    const r3::ShapeRef shape = body3D_build_shape(w, *body);
    bool made = true;
    if (body->body_id == r3::kInvalidBody) {
      made = create_body(w, p, *body, shape);
    } else if (needs_recreate(w, p, *body)) {
      body3D_drop_constraints(w, e);
      vn::array::push(p.bodies_to_remove, body->body_id);
      vn::array::push(p.bodies_to_destroy, body->body_id);
      body->body_id = r3::kInvalidBody;
      made = create_body(w, p, *body, shape);
    } else {
      replace_shape(p, *body, shape);
      apply_motion(p, *body);
    }
    if (made) continue;
    // At the body limit: the entity waits for the next resolve, with one line.
    Physics3DWorld* s = world_state(w);
    if (!vn::hash::has(s->limit_warned, (u64)e)) {
      vn::hash::set(s->limit_warned, (u64)e, (u8)1);
      spdlog::warn("vorn / world / physics / body3D / no more bodies! increase max bodies - entity `{}` waits\n", name_or(e, "<unknown>"));
    }
    queue_rebuild(p, e);
  }
}

void body3D_drop_constraints(WorldData& w, Entity body) {
  joint3D_drop_constraints(w, body);
  if (Vehicles3D* s = w._physics3D ? w._physics3D->vehicles : nullptr)
    for (Vehicle3DRecord& v : s->vehicles) {
      if (v.body != body || !v.constraint) continue;
      vehicle3D_teardown(w, v);
      v.pending = 1;
      v.warned = 0;
    }
}

void body3D_add_collider_shape(WorldData& w, Physics3DData& p, Entity body, Entity collider, ID32 type, r3::ShapeRef shape) {
  Physics3DWorld* s = world_state(w);
  if (!s || !shape) return;
  s->body_shapes[body].push_back({collider, type, body, std::move(shape)});
  vn::hash::set(p.collider_owner, collider3D_key(type, collider), body);
  queue_rebuild(p, body);
}

void body3D_replace_collider_shape(WorldData& w, Physics3DData& p, Entity body, Entity collider, ID32 type, r3::ShapeRef shape) {
  Collider3DShape* entry = entry_of(w, body, collider, type);
  if (!entry || !shape) return;
  entry->shape = std::move(shape);
  queue_rebuild(p, body);
}

void body3D_remove_collider_shape(WorldData& w, Physics3DData& p, Entity body, Entity collider, ID32 type) {
  Collider3DShape* entry = entry_of(w, body, collider, type);
  if (!entry) return;
  std::vector<Collider3DShape>& list = *entries_of(w, body);
  list.erase(list.begin() + (entry - list.data()));
  if (list.empty()) world_state(w)->body_shapes.erase(body);
  vn::hash::remove(p.collider_owner, collider3D_key(type, collider));
  queue_rebuild(p, body);
}

r3::ShapeRef find_collider_shape(WorldData& w, Physics3DData& p, Entity collider, ID32 type) {
  if (!entity::valid(collider)) return {};
  for (const auto& [e, shape] : p.entity_shapes)
    if (e == collider) return shape;
  const Entity body = vn::hash::get(p.collider_owner, collider3D_key(type, collider), (Entity)0);
  if (!entity::valid(body)) return {};
  Collider3DShape* entry = entry_of(w, body, collider, type);
  return entry ? entry->shape : r3::ShapeRef();
}

void physics3D_transfer_in(WorldData& w, Physics3DData& p) {
  Physics3DWorld* s = world_state(w);
  if (!s) return;
  for (Body3DData& body : s->bodies) {
    const r3::BodyId id{body.body_id};
    const transform::TransformData* t = id.valid() ? transform::data(body.entity) : nullptr;
    if (!t) continue;
    // The column lengths are the world scale's magnitudes: only when they moved (or the
    // handedness flipped) is the full decomposition asked for.
    const glm::mat3 m(t->world);
    const glm::vec3 lengths(glm::length(m[0]), glm::length(m[1]), glm::length(m[2]));
    const bool flipped = (glm::determinant(m) < 0.0f) != (body.scale.x * body.scale.y * body.scale.z < 0.0f);
    if ((flipped || glm::length(lengths - glm::abs(body.scale)) > 0.005f) &&
        glm::length(transform::get_scale_world(body.entity) - body.scale) > 0.01f)
      queue_rebuild(p, body.entity);
    glm::dvec3 position(glm::vec3(t->world[3]));
    glm::quat rotation = t->parent ? t->rotation_world : t->rotation;
    const f32 len = glm::length(rotation);
    rotation = len > 0.0f && std::isfinite(len) ? rotation / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    // The transform holds floats: a pose within float rounding of the body's own (as the
    // write-back left it) is no change; comparing exactly would wake every body each tick.
    glm::dvec3 now;
    glm::quat now_rotation;
    if (!r3::body_pose(p.system, id, now, now_rotation)) continue;
    if (glm::length(position - now) <= 1e-5 * (1.0 + glm::length(now)) && std::fabs(glm::dot(rotation, now_rotation)) >= 1.0f - 1e-6f)
      continue;
    r3::body_set_pose_when_changed(p.system, id, position, rotation, r3::Activation::activate);
  }
}

void physics3D_write_back(WorldData& w, Physics3DData& p) {
  Physics3DWorld* s = world_state(w);
  if (!s) return;
  for (Body3DData& body : s->bodies) {
    const r3::BodyId id{body.body_id};
    if (!id.valid() || !r3::body_is_active(p.system, id) || !transform::data(body.entity)) continue;
    transform::set_pos_world(body.entity, glm::vec3(r3::body_position(p.system, id)), transform::kChangeOverride);
    transform::set_rotation_world(body.entity, r3::body_rotation(p.system, id), transform::kChangeOverride);
  }
  transform::sync_world(w._handle);
}

void physics3D_sync_presets(WorldData& w, Physics3DData& p) {
  const physics::CollisionConfig& config = physics::config();
  if (p.rebake_generation == config.generation) return;
  physics3D_sync_character_presets(w);
  if (Physics3DWorld* s = world_state(w))
    for (Body3DData& body : s->bodies) {
      if (body.responses_overridden || !body.preset) continue;
      physics::CollisionPreset* preset = physics::find_preset(physics::config(), body.preset);
      if (!preset) continue;
      body.responses = preset->responses;
      if (preset->channel_slot == physics::kUnbakedSlot || preset->channel_slot == body.channel_slot) continue;
      body.channel_slot = preset->channel_slot;
      if (rigid3d::BodyId{body.body_id}.valid()) r3::body_set_object_layer(p.system, {body.body_id}, body.channel_slot);
    }
  p.rebake_generation = config.generation;
  spdlog::debug("vorn / world / physics / body sync / world synced to rebake generation {}\n", config.generation);
}

// --- body hooks -------------------------------------------------------------------------------

void body3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = nullptr;
  Physics3DData* p = hook_data(world, w);
  if (!p) return;
  Physics3DWorld& s = *w->_physics3D;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    if (body3D_record(*w, e)) return;
    Body3DData* body = keyed_add(s.body_map, s.bodies, e, Body3DData{});
    if (!body) return;
    body->handle = vn::hash::get(s.body_map, (u64)e, 0u);
    body->entity = e;
    const FieldRow row{data, item.instance};
    body->preset = row.id("collision_preset", 0);
    if (!physics::resolve_body_preset(body->preset, body->channel_slot, body->responses)) {
      spdlog::warn("vorn / world / physics / body3D / collision preset asset `{}` not resolved for entity `{}`\n",
                   body->preset ? strings::text_or(body->preset, "<unknown>") : "", name_or(e, "<unknown>"));
      body->channel_slot = 0;
    }
    body->debug_draw = row.flag("debug_draw", true) ? 1 : 0;
    spdlog::info("vorn / world / physics / body3D / entity `{}` preset=`{}` channel_slot={}\n", name_or(e, "<unknown>"),
                 body->preset ? strings::text_or(body->preset, "<unknown>") : "", (u32)body->channel_slot);
    queue_rebuild(*p, e);
  });
}

void body3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_physics3D) return;
  Physics3DWorld& s = *w->_physics3D;
  Physics3DData* p = vn::hash::get(s.records, (u64)s.physics_entity, (Physics3DData*)nullptr);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity e = (Entity)item.entity;
    Body3DData* body = body3D_record(*w, e);
    if (!body) return;
    body3D_drop_constraints(*w, e);
    if (p && body->body_id != r3::kInvalidBody) {
      vn::array::push(p->bodies_to_remove, body->body_id);
      vn::array::push(p->bodies_to_destroy, body->body_id);
    }
    vn::hash::remove(s.limit_warned, (u64)e);
    keyed_remove(s.body_map, s.bodies, e);
  });
}

void body3D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::body3D_on_tick");
  WorldData* w = nullptr;
  Physics3DData* p = hook_data(world, w);
  if (!p || !r3::world_is_valid(p->system)) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    Body3DData* body = body3D_record(*w, (Entity)item.entity);
    if (!body || body->body_id == r3::kInvalidBody) return;
    const r3::BodyId id{body->body_id};
    // A transient span ended without commit: no history entry, and the writes are marked
    // transient so the change hook leaves the body alone.
    blocks::set_transient(data, item.instance, true);
    write_float3(data, item.instance, "linear_velocity", r3::body_linear_velocity(p->system, id));
    write_float3(data, item.instance, "angular_velocity", r3::body_angular_velocity(p->system, id));
    blocks::set_transient(data, item.instance, false);
  });
}

void body3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::body3D_on_changed");
  WorldData* w = nullptr;
  Physics3DData* p = hook_data(world, w);
  if (!p) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) { change_body(*w, *p, e, item); });
}

// --- collider hooks ---------------------------------------------------------------------------

void collider3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind) {
  WorldData* w = nullptr;
  Physics3DData* p = hook_data(world, w);
  if (!p) return;
  const ID32 type = collider3D_type(kind);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity c = (Entity)item.entity;
    r3::ShapeRef shape = collider3D_make_shape(c, kind);
    const FieldRow row{data, item.instance};
    if (!shape) {
      if (kind == Collider3DKind::convex_hull) {
        std::vector<glm::vec3> points;
        spdlog::warn("vorn / world / physics / convex_hull_collider3D / entity `{}` has {} points, skipping\n", name_or(c, "<unknown>"),
                     gather_hull_points(data, item.instance, c, points));
      }
      return;
    }
    if (row.flag("shape_only", false)) {
      for (auto& [e, s] : p->entity_shapes)
        if (e == c) {
          s = shape;
          return;
        }
      p->entity_shapes.emplace_back(c, shape);
      return;
    }
    const Entity b = row.link("body", c);
    body3D_add_collider_shape(*w, *p, b ? b : p->world_body_entity, c, type, std::move(shape));
  });
}

void collider3D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_physics3D) return;
  Physics3DWorld& s = *w->_physics3D;
  Physics3DData* p = vn::hash::get(s.records, (u64)s.physics_entity, (Physics3DData*)nullptr);
  if (!p) return;
  const ID32 type = collider3D_type(kind);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& item) {
    const Entity c = (Entity)item.entity;
    auto& shapes = p->entity_shapes;
    shapes.erase(std::remove_if(shapes.begin(), shapes.end(), [c](const auto& entry) { return entry.first == c; }), shapes.end());
    const Entity b = vn::hash::get(p->collider_owner, collider3D_key(type, c), (Entity)0);
    if (b) body3D_remove_collider_shape(*w, *p, b, c, type);
    vn::hash::remove(p->collider_owner, collider3D_key(type, c));
  });
}

void collider3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets, Collider3DKind kind) {
  const std::string zone_name = std::string("vorn::world::") + kColliderShort[(u32)kind] + "_on_changed";
  ProfileZone zone(zone_name.c_str());
  WorldData* w = nullptr;
  Physics3DData* p = hook_data(world, w);
  if (!p) return;
  const ID32 type = collider3D_type(kind);
  // A shape is rebuilt once per collider and batch, however many of its fields (or array
  // elements) changed.
  std::vector<Entity> rebuild;
  ModifierInstView{world, data, sets}.each_changed([&](Entity c, const ModifierChangedItem& item) {
    const Entity b = vn::hash::get(p->collider_owner, collider3D_key(type, c), (Entity)0);
    if (!b || !entity::valid(b)) return;  // shape_only, or its body went
    if (item.field == core::id32("body")) {
      const Entity linked = FieldRow{item.block, item.instance}.link("body", c);
      const Entity target = linked ? linked : p->world_body_entity;
      if (target == b) return;
      body3D_remove_collider_shape(*w, *p, b, c, type);
      if (r3::ShapeRef shape = collider3D_make_shape(c, kind)) body3D_add_collider_shape(*w, *p, target, c, type, std::move(shape));
      return;
    }
    for (const char* field : kShapeFields[(u32)kind]) {
      if (!field || item.field != core::hash_32(field, (u32)strlen(field))) continue;
      if (std::find(rebuild.begin(), rebuild.end(), c) == rebuild.end()) rebuild.push_back(c);
      return;
    }
  });
  for (Entity c : rebuild) {
    const Entity b = vn::hash::get(p->collider_owner, collider3D_key(type, c), (Entity)0);
    if (!b || !entity::valid(b)) continue;
    // A refused value keeps the built shape (its warn line was written).
    if (r3::ShapeRef shape = collider3D_make_shape(c, kind)) body3D_replace_collider_shape(*w, *p, b, c, type, std::move(shape));
  }
}

void register_bodies3D() {
  define_block_if_missing("vorn: system/physics/body3D.modifier", kBody3DBlock, sizeof(kBody3DBlock) - 1);
  modifier::on_pre(kBody3DModifier, body3D_on_pre);
  modifier::on_detach(kBody3DModifier, body3D_on_detach);
  modifier::on_tick(kBody3DModifier, body3D_on_tick);
  modifier::on_changed(kBody3DModifier, body3D_on_changed);
  register_point_sets3D();
  for (u32 k = 0; k < kCollider3DKinds; ++k) {
    const Collider3DKind kind = (Collider3DKind)k;
    const ID32 type = collider3D_type(kind);
    define_block_if_missing(kColliderNames[k], kColliderBlocks[k], strlen(kColliderBlocks[k]));
    modifier::on_pre(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider3D_on_pre(w, d, s, kind); });
    modifier::on_detach(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider3D_on_detach(w, d, s, kind); });
    modifier::on_changed(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider3D_on_changed(w, d, s, kind); });
  }
}

}  // namespace vorn::world
