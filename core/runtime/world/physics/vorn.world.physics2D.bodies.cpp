// 2D bodies and colliders: the body2D hooks and records, the six collider builds with the
// shape registry and the owner map, scale_sync, and the validation tables that refuse bad
// modifier values before the rigid2d layer sees them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/vorn.world.shape.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world {

using physics2D::ColliderKind;
namespace r2 = rigid2d;

namespace {

// One row of a modifier block, read by field name.
struct Row {
  blocks::BlockStruct data;
  blocks::BlockInstance instance;
  i32 index(const char* name) const {
    return blocks::valid_instance(data, instance) ? blocks::get_field_index(data, core::hash_32(name, (u32)strlen(name))) : -1;
  }
  blocks::BlockFieldValue value(const char* name) const {
    i32 f = index(name);
    return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(data, instance, f);
  }
  f64 number(const char* name, f64 def) const {
    f64 out = def;
    return blocks::scalar_number(value(name), &out) ? out : def;
  }
  bool flag(const char* name, bool def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : def;
  }
  ID32 id(const char* name, ID32 def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::id32 || v.type == blocks::BlockFieldType::option ? v.as.id_32 : def;
  }
  glm::vec2 vec2(const char* name, glm::vec2 def) const {
    blocks::BlockFieldValue v = value(name);
    using T = blocks::BlockFieldType;
    if (v.type == T::f32vec2 || v.type == T::float2) return v.as.f32vec2;
    if (v.type == T::f64vec2) return glm::vec2(v.as.f64vec2);
    return def;
  }
  // The float2 elements of an array field.
  void points(const char* name, vn::Array<glm::vec2>& out) const {
    i32 f = index(name);
    if (f < 0 || !blocks::field_is_array(data, f)) return;
    i32 n = blocks::field_array_count(data, instance, f);
    for (i32 i = 0; i < n; ++i) {
      blocks::BlockFieldValue v = blocks::field_value_at(data, instance, f, i);
      vn::array::push(out, v.type == blocks::BlockFieldType::f64vec2 ? glm::vec2(v.as.f64vec2) : v.as.f32vec2);
    }
  }
};

Row row_of(ID32 type, Entity e) {
  ModifierView v = modifier::get_view(type, e);
  return v.valid ? Row{v.data, v.instance} : Row{0, 0};
}

// Writes a refusal line once per entity, type and line text: change events that repeat the
// same bad value stay quiet.
void refuse(Entity e, ID32 type, const std::string& line) {
  WorldData* w = entity_world_data(e);
  if (w && w->_physics2D) {
    const u64 key = core::hash_64(line.data(), (u32)line.size()) ^ ((u64)type << 32 | e) * 0x100000001b3ull;
    if (vn::hash::has(w->_physics2D->refused, key)) return;
    vn::hash::set(w->_physics2D->refused, key, (u8)1);
  }
  spdlog::warn("{}", line);
}

// --- validation tables ------------------------------------------------------------------------

enum class Check2D : u8 { finite, non_negative, positive };
enum class Shape2D : u8 { number, float2, points };

struct Rule2D {
  const char* field;
  Shape2D shape;
  Check2D check;
};

constexpr Rule2D kBody2DRules[] = {
    {"linear_damping", Shape2D::number, Check2D::non_negative}, {"angular_damping", Shape2D::number, Check2D::non_negative},
    {"gravity_scale", Shape2D::number, Check2D::finite},         {"friction", Shape2D::number, Check2D::non_negative},
    {"restitution", Shape2D::number, Check2D::non_negative},
};
constexpr Rule2D kBox2DRules[] = {
    {"density", Shape2D::number, Check2D::non_negative}, {"size", Shape2D::float2, Check2D::positive},
    {"offset", Shape2D::float2, Check2D::finite},        {"rotation", Shape2D::number, Check2D::finite},
    {"radius", Shape2D::number, Check2D::non_negative},
};
constexpr Rule2D kCircleRules[] = {
    {"density", Shape2D::number, Check2D::non_negative}, {"center", Shape2D::float2, Check2D::finite},
    {"radius", Shape2D::number, Check2D::positive},
};
constexpr Rule2D kCapsule2DRules[] = {
    {"density", Shape2D::number, Check2D::non_negative}, {"height", Shape2D::number, Check2D::positive},
    {"width", Shape2D::number, Check2D::positive},
};
constexpr Rule2D kPolygonRules[] = {
    {"density", Shape2D::number, Check2D::non_negative}, {"radius", Shape2D::number, Check2D::non_negative},
    {"points", Shape2D::points, Check2D::finite},
};
constexpr Rule2D kSegmentRules[] = {{"point1", Shape2D::float2, Check2D::finite}, {"point2", Shape2D::float2, Check2D::finite}};
constexpr Rule2D kChainRules[] = {{"points", Shape2D::points, Check2D::finite}};

struct RuleTable2D {
  const Rule2D* rules;
  u32 count;
};
template <u32 N>
constexpr RuleTable2D table2D(const Rule2D (&rules)[N]) {
  return {rules, N};
}
constexpr RuleTable2D kCollider2DRules[physics2D::kColliderKinds] = {table2D(kBox2DRules),     table2D(kCircleRules),
                                                                 table2D(kCapsule2DRules), table2D(kPolygonRules),
                                                                 table2D(kSegmentRules), table2D(kChainRules)};

bool passes2D(f64 v, Check2D c) {
  if (!std::isfinite(v)) return false;
  return c == Check2D::finite || (c == Check2D::non_negative ? v >= 0.0 : v > 0.0);
}
const char* needs2D(Check2D c) { return c == Check2D::finite ? "a finite number" : c == Check2D::non_negative ? ">= 0" : "> 0"; }

// The first value of the field that breaks its rule; false when every value passes.
bool breaks2D(const Row& row, const Rule2D& rule, f64& bad) {
  if (rule.shape == Shape2D::number) {
    bad = row.number(rule.field, 0.0);
    return !passes2D(bad, rule.check);
  }
  vn::Array<glm::vec2> values(vn::default_allocator());
  if (rule.shape == Shape2D::float2)
    vn::array::push(values, row.vec2(rule.field, glm::vec2(1.0f)));
  else
    row.points(rule.field, values);
  for (glm::vec2 p : values)
    for (f32 v : {p.x, p.y})
      if (!passes2D(v, rule.check)) {
        bad = v;
        return true;
      }
  return false;
}

// One warn line per refused field; true when the row passes its table.
bool validate2D(const Row& row, RuleTable2D t, const char* what, ID32 type, Entity e) {
  bool ok = true;
  for (u32 i = 0; i < t.count; ++i) {
    f64 bad = 0.0;
    if (!breaks2D(row, t.rules[i], bad)) continue;
    refuse(e, type, fmt::format("vorn / world / physics2D / {} / entity `{}` field `{}` = {} refused (needs {}), shape not built\n",
                                what, name_or(e, "<unknown>"), t.rules[i].field, bad, needs2D(t.rules[i].check)));
    ok = false;
  }
  return ok;
}

// A body number within its rule: non-finite values take the default, negative ones 0.
f32 body_number2D(const Row& row, const char* field, f64 def, Entity e) {
  f64 v = row.number(field, def);
  for (const Rule2D& r : kBody2DRules) {
    if (strcmp(r.field, field) != 0 || passes2D(v, r.check)) continue;
    f64 fixed = std::isfinite(v) ? 0.0 : def;
    refuse(e, physics2D::kBody2D, fmt::format("vorn / world / physics2D / body2D / entity `{}` field `{}` = {} refused (needs {}), clamped to {}\n",
                                              name_or(e, "<unknown>"), field, v, needs2D(r.check), fixed));
    return (f32)fixed;
  }
  return (f32)v;
}

// --- registry -------------------------------------------------------------------------------

u64 collider_key(ID32 type, Entity collider) { return (u64)type << 32 | collider; }

ColliderKind kind_of2D(ID32 type) {
  for (u32 k = 0; k < physics2D::kColliderKinds; ++k)
    if (physics2D::collider_type((ColliderKind)k) == type) return (ColliderKind)k;
  return ColliderKind::box;
}

// "box_collider2D" from "vorn: system/physics/box_collider2D.modifier".
std::string short_name(ColliderKind kind) {
  std::string s = physics2D::collider_type_name(kind) + strlen("vorn: system/physics/");
  s.resize(s.size() - strlen(".modifier"));
  return s;
}

void register_shape(Physics2DData& d, Physics2DWorld& pw, Entity collider, ID32 type, Entity body, r2::ShapeId shape,
                    r2::ChainId chain) {
  u32 h = parray<Collider2DShape>::add(d.shapes, Collider2DShape{collider, type, body, shape, chain});
  if (!h) return;
  d.body_shapes->insert(body, h);
  vn::hash::set(*pw.collider_bodies, collider_key(type, collider), body);
}

void unregister(Physics2DData& d, Physics2DWorld& pw, Entity collider, ID32 type, Entity body) {
  vn::Array<u32> drop(vn::default_allocator());
  for (u32 n = d.body_shapes->first(body); n != MultiMap<u32>::kEnd; n = d.body_shapes->next(n)) {
    u32 h = d.body_shapes->value(n);
    if (!parray<Collider2DShape>::valid(d.shapes, h)) continue;
    const Collider2DShape& s = d.shapes[h];
    if (s.collider == collider && s.type == type) vn::array::push(drop, h);
  }
  for (u32 h : drop) {
    const Collider2DShape s = d.shapes[h];
    if (s.chain_id.index1)
      r2::destroy_chain(s.chain_id);
    else
      r2::destroy_shape(s.shape_id);
    d.body_shapes->remove(body, h);
    parray<Collider2DShape>::remove(d.shapes, h, nullptr);
  }
  vn::hash::remove(*pw.collider_bodies, collider_key(type, collider));
}

// --- builds ---------------------------------------------------------------------------------

r2::Vec2 v2_of(glm::vec2 p) { return {p.x, p.y}; }

r2::ShapeDef shape_def(const Body2DData& body, f32 density, f32 friction, f32 restitution, Entity collider) {
  r2::ShapeDef def = r2::default_shape_def();
  def.density = density;
  def.friction = friction;
  def.restitution = restitution;
  def.user_data = collider;
  def.filter = body2D_filter(body);
  def.is_sensor = body.sensor != 0;
  def.enable_sensor_events = true;  // sensors see every shape, solid ones too
  def.enable_contact_events = body.sensor == 0;
  def.enable_hit_events = body.sensor == 0;
  def.enable_pre_solve_events = true;  // overlap pairs pass through
  return def;
}

// The outline of a polygon or the points of a chain: the asset row's when `shape` names a
// loaded one, the collider's own otherwise.
void outline_of(const Row& row, ID32 asset_type, vn::Array<glm::vec2>& out, bool* closed) {
  f64 handle = row.number("shape", 0.0);
  blocks::BlockStruct block = handle > 0 && handle <= 4294967295.0 ? assets::get_block(asset_type) : blocks::BlockStruct(0);
  blocks::BlockInstance asset_row = blocks::valid_block(block) ? blocks::get_instance(block, (u32)handle) : 0;
  if (blocks::valid_instance(block, asset_row)) {
    Row a{block, asset_row};
    a.points("points", out);
    if (closed) *closed = a.flag("closed", false);
    return;
  }
  row.points("points", out);
  if (closed) *closed = row.flag("closed", false);
}

struct Build {
  Physics2DData& d;
  Physics2DWorld& pw;
  Body2DData& body;
  Entity collider;
  ID32 type;
  glm::vec2 scale;  // (1, 1) at attach and change

  void add(r2::ShapeId s) {
    if (s.index1) register_shape(d, pw, collider, type, body.entity, s, {});
  }
};

void build_polygon(Build& b, const Row& row, const r2::ShapeDef& def) {
  vn::Array<glm::vec2> pts(vn::default_allocator());
  outline_of(row, shape::kPolygonAssetType, pts, nullptr);
  for (glm::vec2& p : pts) p *= b.scale;
  const i32 n = (i32)pts.count;
  if (n < 3) {
    refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / polygon_collider2D / entity `{}` has {} points (need >= 3), skipping\n",
                                           name_or(b.collider, "<unknown>"), n));
    return;
  }
  for (glm::vec2 p : pts)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  vn::Array<u32> indices(vn::default_allocator()), starts(vn::default_allocator());
  if (geometry::is_convex(pts.items, n) && n <= r2::kMaxPolygonPoints) {
    for (i32 i = 0; i < n; ++i) vn::array::push(indices, (u32)i);
    vn::array::push(starts, 0u);
    vn::array::push(starts, (u32)n);
  } else {
    vn::Array<u32> tris(vn::default_allocator());
    i32 count = geometry::triangulate(pts.items, n, tris);
    if (count <= 0) {
      refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / polygon_collider2D / entity `{}` triangulation failed, skipping\n", name_or(b.collider, "<unknown>")));
      return;
    }
    geometry::merge_to_convex(pts.items, n, tris.items, count, r2::kMaxPolygonPoints, indices, starts);
  }
  const f32 radius = (f32)row.number("radius", 0.0);
  i32 made = 0, refused = 0;
  for (u64 p = 0; p + 1 < starts.count; ++p) {
    const u32 from = starts[p], to = starts[p + 1];
    if (to - from < 3 || to - from > (u32)r2::kMaxPolygonPoints) continue;
    r2::Vec2 piece[r2::kMaxPolygonPoints];
    for (u32 i = from; i < to; ++i) piece[i - from] = v2_of(pts[indices[i]]);
    r2::Hull hull = r2::compute_hull(piece, (i32)(to - from));
    if (!r2::validate_hull(hull)) {
      refused += 1;
      continue;
    }
    r2::ShapeId s = r2::create_polygon_shape(b.body.body_id, def, r2::make_polygon(hull, radius));
    if (s.index1) made += 1;
    b.add(s);
  }
  if (refused)
    refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / polygon_collider2D / entity `{}` field `points`: {} piece(s) failed hull validation, not built\n",
                                           name_or(b.collider, "<unknown>"), refused));
  if (made > 1)
    spdlog::info("vorn / world / physics2D / polygon_collider2D / entity `{}` decomposed into {} convex pieces ({} points)\n",
                 name_or(b.collider, "<unknown>"), made, n);
}

void build_chain(Build& b, const Row& row, f32 friction, f32 restitution) {
  vn::Array<glm::vec2> pts(vn::default_allocator());
  bool closed = false;
  outline_of(row, physics2D::kChainAssetType, pts, &closed);
  const i32 n = (i32)pts.count;
  if (n <= 3) {
    refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / chain_collider2D / entity `{}` has {} points (need >= 4), skipping\n",
                                           name_or(b.collider, "<unknown>"), n));
    return;
  }
  vn::Array<r2::Vec2> points(vn::default_allocator());
  for (glm::vec2 p : pts) vn::array::push(points, v2_of(p * b.scale));
  r2::ChainDef def = r2::default_chain_def();
  def.points = points.items;
  def.count = n;
  def.is_loop = closed;
  def.filter = body2D_filter(b.body);
  def.user_data = b.collider;
  def.friction = friction;
  def.restitution = restitution;
  r2::ChainId c = r2::create_chain(b.body.body_id, def);
  if (!c.index1) {
    refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / chain_collider2D / entity `{}` field `points` refused (a segment is not above the slop), chain not built\n",
                                           name_or(b.collider, "<unknown>")));
    return;
  }
  register_shape(b.d, b.pw, b.collider, b.type, b.body.entity, {}, c);
}

// Builds the collider on its body from its current fields, at the build's scale.
void build(Build& b) {
  const Row row = row_of(b.type, b.collider);
  const ColliderKind kind = kind_of2D(b.type);
  if (!validate2D(row, kCollider2DRules[(u32)kind], short_name(kind).c_str(), b.type, b.collider)) return;
  const Row body_row = row_of(physics2D::kBody2D, b.body.entity);
  const f32 friction = body_number2D(body_row, "friction", 0.6, b.body.entity);
  const f32 restitution = body_number2D(body_row, "restitution", 0.0, b.body.entity);
  const f32 density = (f32)row.number("density", 1.0);
  const glm::vec2 s = b.scale;
  const r2::ShapeDef def = shape_def(b.body, density, friction, restitution, b.collider);
  switch (kind) {
    case ColliderKind::box: {
      glm::vec2 size = row.vec2("size", glm::vec2(1.0f)) * s, offset = row.vec2("offset", glm::vec2(0.0f)) * s;
      const f32 angle = (f32)row.number("rotation", 0.0) * 0.017453292f, radius = (f32)row.number("radius", 0.0);
      const f32 hx = std::fabs(size.x) / 2.0f, hy = std::fabs(size.y) / 2.0f;
      const bool plain = angle == 0.0f && offset == glm::vec2(0.0f);
      r2::Polygon p = plain ? r2::make_box(hx, hy) : r2::make_offset_box(hx, hy, v2_of(offset), r2::make_rot(angle));
      p.radius = radius;
      b.add(r2::create_polygon_shape(b.body.body_id, def, p));
      break;
    }
    case ColliderKind::circle: {
      const f32 k = std::max(std::fabs(s.x), std::fabs(s.y));
      b.add(r2::create_circle_shape(b.body.body_id, def,
                                    {v2_of(row.vec2("center", glm::vec2(0.0f)) * s), (f32)row.number("radius", 0.5) * k}));
      break;
    }
    case ColliderKind::capsule: {
      const f32 r = (f32)row.number("width", 0.5) * std::fabs(s.x) / 2.0f;
      const f32 h = std::max((f32)row.number("height", 1.0) * std::fabs(s.y) / 2.0f - r, 0.0f);
      b.add(r2::create_capsule_shape(b.body.body_id, def, {{0.0f, -h}, {0.0f, h}, r}));
      break;
    }
    case ColliderKind::segment: {
      r2::ShapeDef seg = def;
      seg.density = 0.0f;
      const r2::Vec2 p1 = v2_of(row.vec2("point1", glm::vec2(-0.5f, 0.0f)) * s);
      const r2::Vec2 p2 = v2_of(row.vec2("point2", glm::vec2(0.5f, 0.0f)) * s);
      const f32 length = std::hypot(p2.x - p1.x, p2.y - p1.y);
      if (!(length > r2::kLinearSlop)) {
        refuse(b.collider, b.type, fmt::format("vorn / world / physics2D / segment_collider2D / entity `{}` field `point2` refused (segment of length {} is not above the slop {}), shape not built\n",
                                               name_or(b.collider, "<unknown>"), length, r2::kLinearSlop));
        break;
      }
      b.add(r2::create_segment_shape(b.body.body_id, seg, {p1, p2}));
      break;
    }
    case ColliderKind::polygon: build_polygon(b, row, def); break;
    case ColliderKind::chain: build_chain(b, row, friction, restitution); break;
  }
}

// The entity a link field names, resolved from `from`; 0 when empty or not valid.
Entity linked_entity(Entity from, const Row& row, const char* field) {
  blocks::BlockFieldValue link = row.value(field);
  Entity e = link.type == blocks::BlockFieldType::link ? entity::resolve_link(link.as.link, from) : 0;
  return entity::valid(e) ? e : 0;
}

Entity linked_body(WorldData& w, Entity collider, ID32 type) {
  const Entity b = linked_entity(collider, row_of(type, collider), "body");
  if (b) return b;
  Physics2DWorld* pw = physics2D_world(w);
  return pw ? pw->static_body : 0;
}

// Builds the collider on body entity b; false when b has no live body record.
bool attach_to(WorldData& w, Physics2DWorld& pw, Entity collider, ID32 type, Entity b, glm::vec2 scale) {
  Body2DData* body = body2D_record(w, b);
  if (!body || !body->body_id.index1) return false;
  Build job{*w._physics2D, pw, *body, collider, type, scale};
  build(job);
  return true;
}

// --- bodies ---------------------------------------------------------------------------------

// Resolves a preset into the body; false when it has no baked entry, with the warning unless
// `told` (the preset the record already holds, told when it came).
bool resolve_preset(ID32 preset, Entity e, u8& slot, u64& responses, bool at_creation, const char* what = "body2D", bool told = false) {
  // Id 0 is never a preset: the configuration is not even made for it.
  physics::CollisionPreset* p = preset ? physics::find_preset(physics::config(), preset) : nullptr;
  if (preset && (!p || p->channel_slot == physics::kUnbakedSlot)) {
    physics::queue_preset(preset);
    physics::flush_presets();
    p = physics::find_preset(physics::config(), preset);
  }
  if (p && p->channel_slot != physics::kUnbakedSlot) {
    slot = p->channel_slot;
    responses = p->responses;
    return true;
  }
  if (!told)
    spdlog::warn("vorn / world / physics2D / {} / collision preset asset `{}` not resolved for entity `{}`\n", what,
                 preset ? strings::text_or(preset, "<unknown>") : "", name_or(e, "<unknown>"));
  if (at_creation) {
    slot = 0;
    responses = p ? p->responses : 0;
  }
  return false;
}

r2::BodyType body_type(ID32 motion) {
  if (motion == core::id32("is_kinematic")) return r2::BodyType::kinematic;
  if (motion == core::id32("is_dynamic")) return r2::BodyType::dynamic;
  return r2::BodyType::is_static;
}

void create_body2D(WorldData& w, Physics2DData& d, Physics2DWorld& pw, Entity e) {
  Body2DData rec{};
  rec.entity = e;
  rec.scale = glm::vec2(1.0f);
  rec.channel_slot = physics::kUnbakedSlot;
  Body2DData* body = keyed_add(d.body_map, d.bodies, e, rec);
  if (!body) return;
  body->handle = vn::hash::get(d.body_map, (u64)e, 0u);
  glm::vec2 pos(0.0f);
  f32 angle = 0.0f;
  if (transform::data(e)) {  // the record only: asking for the modifier would make its type record
    pos = glm::vec2(transform::get_pos_world(e));
    angle = physics2D_angle(transform::get_rotation_world(e));
    body->scale = glm::vec2(transform::get_scale_world(e));
  }
  const Row row = row_of(physics2D::kBody2D, e);
  body->preset = row.id("collision_preset", 0);
  resolve_preset(body->preset, e, body->channel_slot, body->responses, true);
  body->responses_overridden = 0;
  body->sensor = row.flag("is_sensor", false) ? 1 : 0;

  r2::BodyDef def = r2::default_body_def();
  def.type = body_type(row.id("motion_type", core::id32("is_dynamic")));
  def.position = v2_of(pos);
  def.rotation = r2::make_rot(angle);
  def.linear_damping = body_number2D(row, "linear_damping", 0.0, e);
  def.angular_damping = body_number2D(row, "angular_damping", 0.0, e);
  def.gravity_scale = body_number2D(row, "gravity_scale", 1.0, e);
  def.enable_sleep = row.flag("allow_sleeping", true);
  def.fixed_rotation = row.flag("lock_rotation", false);
  def.user_data = e;
  body->body_id = r2::create_body(pw.world_id, def);
  if (body->body_id.index1) vn::array::push(*pw.body_ids, body->body_id);
  spdlog::info("vorn / world / physics2D / body2D / entity `{}` preset=`{}` channel_slot={}\n", name_or(e, "<unknown>"),
               body->preset ? strings::text_or(body->preset, "<unknown>") : "", (u32)body->channel_slot);
  if (!body->body_id.index1) return;

  // Colliders that came before the body get their shapes now.
  vn::Array<u64> waiting(vn::default_allocator());
  for (u32 n = d.waiting->first(e); n != MultiMap<u64>::kEnd; n = d.waiting->next(n)) vn::array::push(waiting, d.waiting->value(n));
  d.waiting->erase(e);
  for (u64 key : waiting) {
    const Entity c = (Entity)key;
    const ID32 type = (ID32)(key >> 32);
    if (entity::valid(c) && modifier_has(type, c) && linked_body(w, c, type) == e) attach_to(w, pw, c, type, e, glm::vec2(1.0f));
  }
}

void destroy_body(Physics2DData& d, Physics2DWorld* pw, Entity e) {
  Body2DData* body = keyed_find(d.body_map, d.bodies, e);
  if (!body) return;
  for (u32 n = d.body_shapes->first(e); n != MultiMap<u32>::kEnd; n = d.body_shapes->next(n)) {
    u32 h = d.body_shapes->value(n);
    if (!parray<Collider2DShape>::valid(d.shapes, h)) continue;
    const Collider2DShape s = d.shapes[h];
    if (pw) vn::hash::remove(*pw->collider_bodies, collider_key(s.type, s.collider));
    parray<Collider2DShape>::remove(d.shapes, h, nullptr);
  }
  d.body_shapes->erase(e);
  if (body->body_id.index1) {
    if (pw)
      for (u64 i = 0; i < pw->body_ids->count; ++i)
        if (pw->body_ids->items[i] == body->body_id) {
          pw->body_ids->items[i] = pw->body_ids->items[pw->body_ids->count - 1];
          pw->body_ids->count -= 1;
          break;
        }
    r2::destroy_body(body->body_id);
  }
  keyed_remove(d.body_map, d.bodies, e);
}

void change_body2D(WorldData& w, Entity e, const ModifierChangedItem& item) {
  Body2DData* body = body2D_record(w, e);
  if (!body || !body->body_id.index1) return;
  const Row row{item.block, item.instance};
  const r2::BodyId id = body->body_id;
  switch (item.field) {
    case core::id32("lock_rotation"): r2::body_set_fixed_rotation(id, row.flag("lock_rotation", false)); break;
    case core::id32("linear_damping"): r2::body_set_linear_damping(id, body_number2D(row, "linear_damping", 0.0, e)); break;
    case core::id32("angular_damping"): r2::body_set_angular_damping(id, body_number2D(row, "angular_damping", 0.0, e)); break;
    case core::id32("gravity_scale"): r2::body_set_gravity_scale(id, body_number2D(row, "gravity_scale", 1.0, e)); break;
    case core::id32("allow_sleeping"): r2::body_enable_sleep(id, row.flag("allow_sleeping", true)); break;
    case core::id32("motion_type"): r2::body_set_type(id, body_type(row.id("motion_type", 0))); break;
    case core::id32("is_sensor"): {
      const u8 sensor = row.flag("is_sensor", false) ? 1 : 0;
      if (sensor == body->sensor) break;
      body->sensor = sensor;
      if (Physics2DWorld* pw = physics2D_world(w)) physics2D_rescale_colliders(w, *pw, e, body->scale.x, body->scale.y);
      break;
    }
    case core::id32("collision_preset"): {
      const ID32 preset = row.id("collision_preset", 0);
      u8 slot = body->channel_slot;
      u64 responses = body->responses;
      // The create callback's write of the preset arrives here as a change of the same value.
      if (!resolve_preset(preset, e, slot, responses, false, "body2D", preset == body->preset)) break;
      body->preset = preset;
      body->channel_slot = slot;
      body->responses = responses;
      body->responses_overridden = 0;
      physics2D_apply_filter(w, *body);
      break;
    }
    default: break;
  }
}

}  // namespace

// --- shared ---------------------------------------------------------------------------------

f32 physics2D_angle(glm::quat q) {
  const f32 len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(len > 0.0f) || !std::isfinite(len)) return 0.0f;
  const f32 x = q.x / len, y = q.y / len, z = q.z / len, w = q.w / len;
  return std::atan2(2.0f * (x * y + z * w), 1.0f - 2.0f * (y * y + z * z));
}

u64 body2D_responses(const Body2DData& body) {
  return physics::responses_or_pairs(body.channel_slot, body.responses, body.preset || body.responses_overridden);
}

r2::Filter body2D_filter(const Body2DData& body) {
  r2::Filter f;
  f.category = physics::channel_bit(body.channel_slot);
  f.mask = 0;
  const u64 responses = body2D_responses(body);
  const u32 channels = responses ? physics::config().channel_count : 0;
  for (u32 i = 0; i < channels; ++i)
    if (physics::response_get(responses, i) != physics::CollisionResponse::ignore) f.mask |= u64{1} << i;
  f.group = 0;
  return f;
}

Body2DData* body2D_record(WorldData& w, Entity e) {
  Physics2DData* d = w._physics2D;
  return d ? keyed_find(d->body_map, d->bodies, e) : nullptr;
}

void physics2D_apply_filter(WorldData& w, const Body2DData& body) {
  Physics2DData* d = w._physics2D;
  if (!d) return;
  const r2::Filter f = body2D_filter(body);
  std::vector<r2::ShapeId> segments;
  for (u32 n = d->body_shapes->first(body.entity); n != MultiMap<u32>::kEnd; n = d->body_shapes->next(n)) {
    u32 h = d->body_shapes->value(n);
    if (!parray<Collider2DShape>::valid(d->shapes, h)) continue;
    const Collider2DShape& s = d->shapes[h];
    if (!s.chain_id.index1) {
      r2::shape_set_filter(s.shape_id, f);
      continue;
    }
    segments.resize((size_t)std::max(r2::chain_segment_count(s.chain_id), 0));
    const i32 got = segments.empty() ? 0 : r2::chain_segments(s.chain_id, segments.data(), (i32)segments.size());
    for (i32 i = 0; i < got; ++i) r2::shape_set_filter(segments[(size_t)i], f);
  }
}

void physics2D_rescale_colliders(WorldData& w, Physics2DWorld& pw, Entity body, f32 sx, f32 sy) {
  Physics2DData* d = w._physics2D;
  if (!d) return;
  vn::Array<u64> colliders(vn::default_allocator());
  for (u32 n = d->body_shapes->first(body); n != MultiMap<u32>::kEnd; n = d->body_shapes->next(n)) {
    u32 h = d->body_shapes->value(n);
    if (!parray<Collider2DShape>::valid(d->shapes, h)) continue;
    vn::array::push_unique(colliders, collider_key(d->shapes[h].type, d->shapes[h].collider));
  }
  for (u64 key : colliders) scale_sync(w, pw, (Entity)key, (ID32)(key >> 32), body, glm::vec2(sx, sy));
}

void scale_sync(WorldData& w, Physics2DWorld& pw, Entity collider, ID32 type, Entity body, glm::vec2 scale) {
  Physics2DData* d = w._physics2D;
  Body2DData* rec = body2D_record(w, body);
  if (!d || !rec || !rec->body_id.index1) return;
  unregister(*d, pw, collider, type, body);
  attach_to(w, pw, collider, type, body, scale);
}

u32 collider2D_shape_count(WorldData& w, Entity body) {
  Physics2DData* d = w._physics2D;
  u32 n = 0;
  if (d)
    for (u32 i = d->body_shapes->first(body); i != MultiMap<u32>::kEnd; i = d->body_shapes->next(i)) n += 1;
  return n;
}

// --- body hooks -----------------------------------------------------------------------------

void body2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw || !r2::world_is_valid(pw->world_id)) {
    spdlog::warn("vorn / world / physics2D / body2D_on_pre / no physics2D world present, skipping\n");
    return;
  }
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    if (!body2D_record(*w, e)) create_body2D(*w, *w->_physics2D, *pw, e);
  });
}

void body2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w || !w->_physics2D) return;
  Physics2DWorld* pw = physics2D_world(*w);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) { destroy_body(*w->_physics2D, pw, (Entity)row.entity); });
}

void body2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::body2D_on_changed");
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) { change_body2D(*w, e, item); });
}

void body2D_on_tick(World, blocks::BlockStruct, const EventSets&, double) { ProfileZone zone("vorn::world::body2D_on_tick"); }

// --- collider hooks -------------------------------------------------------------------------

void collider2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets, ColliderKind kind) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw || !r2::world_is_valid(pw->world_id)) return;
  const ID32 type = physics2D::collider_type(kind);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity c = (Entity)row.entity;
    const Entity b = linked_body(*w, c, type);
    if (body2D_record(*w, b)) {
      attach_to(*w, *pw, c, type, b, glm::vec2(1.0f));
      return;
    }
    if (kind == ColliderKind::box)
      spdlog::warn("vorn / world / physics2D / box_collider2D / body entity `{}` has no Body2D for collider `{}`\n", name_or(b, "<unknown>"), name_or(c, "<unknown>"));
    // Built when the body comes.
    MultiMap<u64>& waiting = *w->_physics2D->waiting;
    if (entity::valid(b) && !waiting.has(b, collider_key(type, c))) waiting.insert(b, collider_key(type, c));
  });
}

void collider2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets, ColliderKind kind) {
  WorldData* w = get_data_live(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw) return;
  const ID32 type = physics2D::collider_type(kind);
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity c = (Entity)row.entity;
    const Entity b = vn::hash::get(*pw->collider_bodies, collider_key(type, c), (Entity)0);
    if (entity::valid(b)) unregister(*w->_physics2D, *pw, c, type, b);
  });
}

void collider2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets, ColliderKind kind) {
  const ID32 type = physics2D::collider_type(kind);
  const std::string zone_name = "vorn::world::" + short_name(kind) + "_on_changed";
  ProfileZone zone(zone_name.c_str());
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity c, const ModifierChangedItem& item) {
    const Entity b = vn::hash::get(*pw->collider_bodies, collider_key(type, c), (Entity)0);
    Body2DData* body = entity::valid(b) ? body2D_record(*w, b) : nullptr;
    if (!body || !body->body_id.index1) {
      // Without shapes (refused values, or a body that went): build on the linked body when it has one.
      const Entity n = linked_body(*w, c, type);
      if (!b) attach_to(*w, *pw, c, type, n, glm::vec2(1.0f));
      return;
    }
    Entity target = b;
    if (item.field == core::id32("body")) {
      target = linked_body(*w, c, type);
      if (target == b || !body2D_record(*w, target)) return;
    }
    unregister(*w->_physics2D, *pw, c, type, b);
    attach_to(*w, *pw, c, type, target, glm::vec2(1.0f));
  });
}

// --- characters -----------------------------------------------------------------------------

namespace {

constexpr ID32 kTarget = core::id32("target");
constexpr ID32 kShapeOffset = core::id32("shape_offset");
constexpr ID32 kCollisionPreset = core::id32("collision_preset");
constexpr ID32 kWidth = core::id32("width");
constexpr ID32 kHeight = core::id32("height");

Entity character_target(Entity c) {
  const Entity t = linked_entity(c, row_of(physics2D::kCharacter2D, c), "target");
  return t ? t : c;
}

void create_character2D(WorldData& w, Entity c) {
  Physics2DData& d = *w._physics2D;
  const Row row = row_of(physics2D::kCharacter2D, c);
  Character2DData rec{};
  rec.entity = c;
  rec.target = character_target(c);
  const f64 width = row.number("width", 1.0);
  if (!std::isfinite(width) || !(width > 0.0)) {
    spdlog::warn("vorn / world / physics2D / character2D / entity `{}` field `width` {} is not above 0 or not finite, refused\n",
                 name_or(c, "<unknown>"), width);
    return;
  }
  const f64 height = row.number("height", 2.0);
  rec.half_height = std::isfinite(height) ? (f32)height * 0.5f : 0.0f;
  rec.half_width = (f32)width * 0.5f;
  rec.offset = row.vec2("shape_offset", glm::vec2(0.0f));
  if (!std::isfinite(rec.offset.x) || !std::isfinite(rec.offset.y)) rec.offset = glm::vec2(0.0f);
  rec.preset = row.id("collision_preset", 0);
  resolve_preset(rec.preset, c, rec.channel_slot, rec.responses, true, "character2D");
  Character2DData* added = keyed_add(d.character_map, d.characters, c, rec);
  if (!added) return;
  added->handle = vn::hash::get(d.character_map, (u64)c, 0u);
  spdlog::info("vorn / world / physics2D / character2D / entity `{}` preset=`{}` channel_slot={}\n", name_or(c, "<unknown>"),
               rec.preset ? strings::text_or(rec.preset, "<unknown>") : "", (u32)rec.channel_slot);
}

void change_character2D(WorldData& w, Entity c, const ModifierChangedItem& item) {
  Character2DData* rec = character2D_record(w, c);
  if (!rec) return;
  const Row row = row_of(physics2D::kCharacter2D, c);
  switch (item.field) {
    case kTarget: rec->target = character_target(c); break;
    case kShapeOffset: {
      const glm::vec2 o = row.vec2("shape_offset", rec->offset);
      if (std::isfinite(o.x) && std::isfinite(o.y)) rec->offset = o;
      break;
    }
    case kCollisionPreset: {
      const ID32 preset = row.id("collision_preset", 0);
      u8 slot = rec->channel_slot;
      u64 responses = rec->responses;
      if (!resolve_preset(preset, c, slot, responses, false, "character2D", preset == rec->preset)) break;
      rec->preset = preset;
      rec->channel_slot = slot;
      rec->responses = responses;
      break;
    }
    case kWidth: {
      const f64 width = row.number("width", 0.0);
      if (std::isfinite(width) && width > 0.0) {
        rec->half_width = (f32)width * 0.5f;
      } else {
        spdlog::warn("vorn / world / physics2D / character2D / entity `{}` field `width` {} is not above 0 or not finite, refused\n",
                     name_or(c, "<unknown>"), width);
      }
      break;
    }
    case kHeight: {
      const f64 height = row.number("height", 0.0);
      if (std::isfinite(height)) rec->half_height = (f32)height * 0.5f;
      break;
    }
    default: break;
  }
}

r2::Vec2 scaled(r2::Vec2 v, f32 k) { return {v.x * k, v.y * k}; }
f32 dot(r2::Vec2 a, r2::Vec2 b) { return a.x * b.x + a.y * b.y; }
f32 finite_or(f64 v, f32 def) { return std::isfinite((f32)v) ? (f32)v : def; }

}  // namespace

Character2DData* character2D_record(WorldData& w, Entity e) {
  Physics2DData* d = w._physics2D;
  return d ? keyed_find(d->character_map, d->characters, e) : nullptr;
}

void character2D_move(Physics2DWorld& pw, Character2DData& c, double delta, bool edit) {
  ModifierView view = modifier::get_view(physics2D::kCharacter2D, c.entity);
  if (!transform::has(c.target) || !view.valid) return;
  const f32 step = physics2D_step_time(edit, delta);
  const Row row{view.data, view.instance};
  glm::vec2 input = row.vec2("input", glm::vec2(0.0f));
  if (!std::isfinite(input.x) || !std::isfinite(input.y)) input = glm::vec2(0.0f);
  const f32 speed = finite_or(row.number("speed", 1.0), 1.0f);
  const f32 jump_speed = finite_or(row.number("jump_speed", 8.0), 8.0f);
  const f32 gravity_factor = finite_or(row.number("gravity_factor", 1.0), 1.0f);
  const f32 max_slope = finite_or(row.number("max_slope_angle", 50.0), 50.0f);
  const bool jumped = row.flag("jumped", false);
  const bool stick = row.flag("stick_to_floor", true);
  const f32 step_down = finite_or(row.number("stick_to_floor_step_down", 0.5), 0.5f);

  const glm::vec3 p = transform::get_pos_world(c.target);
  const r2::Vec2 g = scaled(r2::world_gravity(pw.world_id), gravity_factor);
  const f32 g_len = std::sqrt(dot(g, g));
  r2::Vec2 v{speed * input.x, input.y != 0.0f ? speed * input.y : c.velocity.y + g.y * step};
  if (jumped) {
    const r2::Vec2 down = g_len > 0.0001f ? scaled(g, 1.0f / g_len) : r2::Vec2{0.0f, -1.0f};
    v = {v.x - down.x * jump_speed, v.y - down.y * jump_speed};
  }
  const f32 h = std::max(c.half_height - c.half_width, 0.0f);
  auto capsule_at = [&](f32 x, f32 y) {
    const r2::Vec2 centre{x + c.offset.x, y + c.offset.y};
    return r2::Capsule{{centre.x, centre.y - h}, {centre.x, centre.y + h}, c.half_width};
  };
  r2::QueryFilter filter;
  filter.category = physics::channel_bit(c.channel_slot);
  filter.mask = 0;
  const u64 responses = physics::responses_or_pairs(c.channel_slot, c.responses, c.preset != 0);
  for (u32 i = 0; i < physics::config().channel_count; ++i)
    if (physics::response_get(responses, i) != physics::CollisionResponse::ignore) filter.mask |= u64{1} << i;

  // Kept between moves: the plane list allocates only while it grows.
  static std::vector<r2::MoverPlane> planes;
  r2::collide_mover(pw.world_id, capsule_at(p.x, p.y), filter, planes);
  r2::Vec2 t = scaled(v, step);
  if (!planes.empty() && step > 0.0f) t = r2::solve_planes(t, planes.data(), (i32)planes.size()).translation;
  if (!planes.empty()) v = r2::clip_vector(v, planes.data(), (i32)planes.size());

  const r2::Vec2 up = g_len > 0.0001f ? scaled(g, -1.0f / g_len) : r2::Vec2{0.0f, 1.0f};
  const r2::MoverPlane* ground = nullptr;
  f32 best = -1.0f;
  for (const r2::MoverPlane& pl : planes) {
    const f32 d = dot(pl.normal, up);
    if (pl.push > 0.0f && d > best) {
      best = d;
      ground = &pl;
    }
  }
  ID32 state = intern(planes.empty() ? "in_air" : "not_supported");
  glm::vec2 ground_normal(0.0f), ground_position(0.0f);
  f64 ground_entity = 0.0;
  if (ground) {
    ground_normal = glm::vec2(ground->normal.x, ground->normal.y);
    ground_position = glm::vec2(ground->point.x, ground->point.y);
    const Entity e = ground->shape.index1 ? (Entity)r2::body_user_data(r2::shape_body(ground->shape)) : 0;
    ground_entity = (f64)core::tag(e, core::Tag::entity);
    state = intern(best >= std::cos(max_slope * 0.017453292f) ? "on_ground" : "on_steep_ground");
  }
  r2::Vec2 q{p.x + t.x, p.y + t.y};
  if (stick && state == intern("on_ground") && v.y <= 0.0f && step_down > 0.0f && step > 0.0f) {
    r2::collide_mover(pw.world_id, capsule_at(q.x, q.y), filter, planes);
    if (!planes.empty()) {
      const r2::Vec2 s = scaled(up, -step_down);
      const r2::Vec2 solved = r2::solve_planes(s, planes.data(), (i32)planes.size()).translation;
      if (dot(solved, solved) < dot(s, s) - 0.000001f) q = {q.x + solved.x, q.y + solved.y};
    }
  }
  c.velocity = glm::vec2(v.x, v.y);
  if (edit) return;
  if (std::isfinite(q.x) && std::isfinite(q.y)) transform::set_pos_world(c.target, glm::vec3(q.x, q.y, p.z), transform::kChangeOverride);

  blocks::BlockStruct data = view.data;
  const blocks::BlockInstance inst = view.instance;
  if (!blocks::valid_instance(data, inst)) return;
  blocks::set_transient(data, inst, true, false, true);
  auto put2 = [&](const char* name, glm::vec2 value) {
    const i32 f = row.index(name);
    if (f >= 0) blocks::field_set<glm::vec2>(data, inst, f, -1, value);
  };
  if (jumped && row.index("jumped") >= 0) blocks::field_set<bool>(data, inst, row.index("jumped"), -1, false);
  put2("velocity", glm::vec2(v.x, v.y));
  put2("ground_normal", ground_normal);
  put2("ground_position", ground_position);
  put2("ground_velocity", glm::vec2(0.0f));
  if (row.index("ground_state") >= 0) blocks::field_set<ID32>(data, inst, row.index("ground_state"), -1, state);
  if (row.index("ground_entity") >= 0) blocks::field_set<f64>(data, inst, row.index("ground_entity"), -1, ground_entity);
  blocks::set_transient(data, inst, false, false, true);
}

void character2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw || !pw->world_id.bits) {
    spdlog::warn("vorn / world / physics2D / character2D_on_pre / no physics2D world present, skipping\n");
    return;
  }
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity c = (Entity)row.entity;
    if (!character2D_record(*w, c)) create_character2D(*w, c);
  });
}

void character2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w || !w->_physics2D) return;
  Physics2DData& d = *w->_physics2D;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    if (keyed_find(d.character_map, d.characters, (Entity)row.entity)) keyed_remove(d.character_map, d.characters, (Entity)row.entity);
  });
}

void character2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::character2D_on_changed");
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  ModifierInstView{world, data, sets}.each_changed([&](Entity c, const ModifierChangedItem& item) { change_character2D(*w, c, item); });
}

void character2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::character2D_on_tick");
  WorldData* w = get_data(world);
  Physics2DWorld* pw = w ? physics2D_world(*w) : nullptr;
  if (!pw || !pw->world_id.bits) return;
  const bool edit = tag_has(world, core::id32("edit"));
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    Character2DData* c = character2D_record(*w, (Entity)row.entity);
    if (c) character2D_move(*pw, *c, delta, edit);
  });
  if (!edit) transform::sync_world(world);
}

}  // namespace vorn::world
