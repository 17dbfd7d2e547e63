// Suite "physics2D": the 2D physics world, bodies, colliders, stepping and contact rows on a
// universe of the case's own, headless. Numbers come from the rigid2d layer: checks use
// tolerances.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.shape.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::physics2D_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics2D");

using test_support::ScopedUniverse;
namespace r2 = rigid2d;
using physics2D::ColliderKind;

ID32 id(const char* text) { return strings::add(text); }
bool near(f32 a, f32 b, f32 tol = 1e-3f) { return std::fabs(a - b) <= tol; }

ID32 collider(ColliderKind k) { return physics2D::collider_type(k); }

// Delivers queued modifier events and resolves until quiet.
void settle(World w) {
  test_support::deliver_queued();
  test_support::settle_world(w);
}

// Sets block fields from block text on a row.
void write(blocks::BlockStruct data, blocks::BlockInstance row, const std::string& fields) {
  std::string text = "{ " + fields + " }";
  blocks::parse_fields_vn_text(data, row, text.data(), text.size());
}

void link_body(blocks::BlockStruct data, blocks::BlockInstance row, Entity body) {
  vn::Array<UUID> p(vn::default_allocator());
  vn::array::push(p, entity::get_uuid(body));
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::link;
  value.as.link = {};
  value.as.link.address = blocks::make_address(p);
  blocks::field_set_value(data, row, blocks::get_field_index(data, id("body")), -1, value);
}

// Adds the type to e with the fields (and a body link when body is not 0), then settles.
void add(World w, ID32 type, Entity e, const std::string& fields, Entity body = 0) {
  modifier_create(type, e, [fields, body](const ModifierInitInfo& info) {
    if (!info.valid) return;
    write(info.data, info.instance, fields);
    if (body) link_body(info.data, info.instance, body);
  });
  settle(w);
}

void edit(ID32 type, Entity e, const std::string& fields) {
  ModifierView v = modifier::get_view(type, e);
  write(v.data, v.instance, fields);
  settle(v.world);
}

// An entity with a transform at (x, y) and a body2D of the fields.
Entity body_at(World w, glm::vec2 p, const std::string& fields) {
  Entity e = entity::create(w);
  transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  add(w, physics2D::kBody2D, e, fields);
  return e;
}

WorldData& data(World w) { return *get_data(w); }
Body2DData* body(World w, Entity e) { return body2D_record(data(w), e); }

// The shapes registered under a body for one collider entity.
std::vector<Collider2DShape> shapes_of(World w, Entity b, Entity c = 0) {
  std::vector<Collider2DShape> out;
  Physics2DData& d = *data(w)._physics2D;
  for (u32 n = d.body_shapes->first(b); n != MultiMap<u32>::kEnd; n = d.body_shapes->next(n)) {
    const Collider2DShape& s = d.shapes[d.body_shapes->value(n)];
    if (!c || s.collider == c) out.push_back(s);
  }
  return out;
}

// Half extents of a shape's bounds around the body.
glm::vec2 half_extents(r2::ShapeId s) {
  r2::Aabb a = r2::shape_aabb(s);
  return glm::vec2(a.upper.x - a.lower.x, a.upper.y - a.lower.y) / 2.0f;
}

void tick(World w, double dt) { modifier_tick(w, physics2D::kPhysics2D, dt); }

std::vector<Entity> named(World w, const char* name) {
  vn::Array<Entity> out(vn::default_allocator());
  entity::get_named_all(w, id(name), out);
  return std::vector<Entity>(out.begin(), out.end());
}

// --- registration -----------------------------------------------------------------------------

void registration() {
  ScopedUniverse scope;
  auto count = test_support::hook_count;
  std::vector<ID32> types = {physics2D::kPhysics2D, physics2D::kBody2D};
  for (u32 k = 0; k < physics2D::kColliderKinds; ++k) types.push_back(collider((ColliderKind)k));
  types.push_back(physics2D::kCharacter2D);
  types.push_back(kJoint2DModifier);
  for (ID32 t : types) {
    const bool ticks = t == physics2D::kPhysics2D || t == physics2D::kBody2D || t == physics2D::kCharacter2D || t == kJoint2DModifier;
    EXPECT(std::string("registration: ") + strings::find(t) + " has one pre, detach and changed hook, no attach hook, " +
               (ticks ? "one tick hook" : "no tick hook"),
           count(kHookPre, t) == 1 && count(kHookDetach, t) == 1 && count(kHookChanged, t) == 1 && count(kHookAttach, t) == 0 &&
               count(kHookTick, t) == (ticks ? 1u : 0u) && blocks::has_block(t));
  }
}

// --- the world --------------------------------------------------------------------------------

void world_entities_and_static_body() {
  ScopedUniverse scope;
  World w = create(id("p2d.world"));
  settle(w);
  const std::vector<Entity> own = named(w, "world.physics2D"), statics = named(w, "physics2D.body");
  EXPECT("a new world has one world.physics2D entity with a live 2D world",
         own.size() == 1 && physics2D_world(data(w)) && r2::world_is_valid(physics2D_world(data(w))->world_id));
  EXPECT("the entity carries the keep and editor notes",
         own.size() == 1 && entity::note_has(own[0], kKeepNote) && entity::note_has(own[0], id("vorn.editor.ignore")));
  Body2DData* sb = statics.size() == 1 ? body(w, statics[0]) : nullptr;
  EXPECT("one physics2D.body with a static body", sb && r2::body_type(sb->body_id) == r2::BodyType::is_static &&
                                                      physics2D_world(data(w))->static_body == statics[0]);

  const r2::WorldId wid = physics2D_world(data(w))->world_id;
  edit(physics2D::kPhysics2D, own[0], "gravity = [1 -3]");
  EXPECT("a gravity change reaches the layer", near(r2::world_gravity(wid).x, 1.0f) && near(r2::world_gravity(wid).y, -3.0f));
  ModifierView gv = modifier::get_view(physics2D::kPhysics2D, own[0]);
  const i32 gf = blocks::get_field_index(gv.data, id("gravity"));
  i32 nan_lines = test::count_problem_lines("field `gravity` is not finite, refused", [&] {
    blocks::field_set<glm::vec2>(gv.data, gv.instance, gf, -1, glm::vec2(std::numeric_limits<f32>::quiet_NaN(), -3.0f));
    settle(w);
  });
  EXPECT("a gravity that is not finite is refused with one line, the last gravity kept",
         nan_lines == 1 && near(r2::world_gravity(wid).x, 1.0f) && near(r2::world_gravity(wid).y, -3.0f));
  blocks::field_set<glm::vec2>(gv.data, gv.instance, gf, -1, glm::vec2(1.0f, -3.0f));
  settle(w);

  Entity stray = entity::create(w);
  i32 refused = test::count_problem_lines("is not the world's `world.physics2D` entity, refused",
                                          [&] { add(w, physics2D::kPhysics2D, stray, ""); });
  EXPECT("a physics2D modifier elsewhere is refused with one line and no record",
         refused == 1 && vn::hash::size(data(w)._physics2D->world_map) == 1);

  Entity loose = entity::create(w);
  add(w, collider(ColliderKind::box), loose, "size = [1 1]");
  EXPECT("a collider without a body link lands on the static body", shapes_of(w, statics[0], loose).size() == 1);

  clear(w);
  settle(w);
  process_pending_destroys();
  EXPECT("clear keeps world.physics2D, its world and the static body",
         named(w, "world.physics2D").size() == 1 && physics2D_world(data(w)) && r2::world_is_valid(wid) &&
             named(w, "physics2D.body").size() == 1);

  Entity b = body_at(w, {0, 0}, "");
  add(w, collider(ColliderKind::box), entity::create(w), "size = [1 1]", b);
  World copy = duplicate(w);
  settle(copy);
  EXPECT("a duplicated world has one 2D physics world and one static body",
         named(copy, "world.physics2D").size() == 1 && named(copy, "physics2D.body").size() == 1 &&
             vn::hash::size(data(copy)._physics2D->world_map) == 1);
  EXPECT("the copy's body got a body of its own", vn::hash::size(data(copy)._physics2D->body_map) == 2);

  const std::vector<Entity> own_now = named(w, "world.physics2D");
  modifier_destroy(physics2D::kPhysics2D, own_now[0]);
  settle(w);
  EXPECT("detaching the world's physics2D leaves no 2D world", !physics2D_world(data(w)) && !r2::world_is_valid(wid));
  Entity late = entity::create(w);
  i32 missing = test::count_problem_lines("no physics2D world present", [&] { add(w, physics2D::kBody2D, late, ""); });
  EXPECT("a body added then logs that no world is present", missing == 1 && !body(w, late));
  edit(physics2D::kBody2D, late, "linear_damping = 1");
  EXPECT("... and a later edit of that body changes nothing", !body(w, late));
}

void rebake_sync() {
  ScopedUniverse scope;
  World w = create(id("p2d.rebake"));
  settle(w);
  physics::CollisionConfig& c = physics::config();
  c.channel_count = 2;
  const ID32 preset = id("p2d/wall.preset");
  vn::array::push(c.presets, physics::CollisionPreset{preset, 0, 0});
  Entity e = body_at(w, {0, 0}, "collision_preset = \"p2d/wall.preset\"");
  Entity scripted = body_at(w, {3, 0}, "collision_preset = \"p2d/wall.preset\"");
  add(w, collider(ColliderKind::box), e, "size = [1 1]", e);
  body(w, scripted)->responses_overridden = 1;
  EXPECT("bodies start from the preset's slot", body(w, e)->channel_slot == 0);

  physics::CollisionPreset* p = physics::find_preset(c, preset);
  p->channel_slot = 1;
  physics::response_set(p->responses, 0, physics::CollisionResponse::block);
  c.generation += 1;
  test::LogCapture log(spdlog::level::debug);
  physics2D_resolve(w);
  const std::vector<Collider2DShape> s = shapes_of(w, e, e);
  EXPECT("the next resolve gives bodies the new slot and responses",
         body(w, e)->channel_slot == 1 && physics::response_get(body(w, e)->responses, 0) == physics::CollisionResponse::block);
  EXPECT("... and their shapes the new filter",
         s.size() == 1 && r2::shape_filter(s[0].shape_id).category == 2u && r2::shape_filter(s[0].shape_id).mask == 1u);
  EXPECT("a body with script-set responses keeps its slot", body(w, scripted)->channel_slot == 0);
  EXPECT("the debug line names the generation",
         log.has("world synced to rebake generation " + std::to_string(c.generation)));
}

// --- bodies -----------------------------------------------------------------------------------

void body_poses_and_motion() {
  ScopedUniverse scope;
  World w = create(id("p2d.bodies"));
  settle(w);

  Entity bare = entity::create(w);
  add(w, physics2D::kBody2D, bare, "");
  EXPECT("no transform: the origin, angle 0, scale (1, 1)",
         body(w, bare) && near(r2::body_position(body(w, bare)->body_id).x, 0.0f) &&
             near(r2::rot_angle(r2::body_rotation(body(w, bare)->body_id)), 0.0f) && body(w, bare)->scale == glm::vec2(1.0f));

  struct Pose {
    const char* name;
    glm::quat q;
    f32 angle;
  };
  const Pose poses[] = {
      {"identity", glm::quat(1, 0, 0, 0), 0.0f},
      {"90 degrees about z is pi/2", glm::angleAxis(1.5707964f, glm::vec3(0, 0, 1)), 1.5707964f},
      {"-45 degrees about z", glm::angleAxis(-0.7853982f, glm::vec3(0, 0, 1)), -0.7853982f},
      {"a zero quaternion is angle 0", glm::quat(0, 0, 0, 0), 0.0f},
      {"an unnormalised quaternion is normalised first", glm::quat(0, 0, 0, 3), 3.1415927f},
  };
  for (const Pose& p : poses) EXPECT(std::string("pose: ") + p.name, near(std::fabs(physics2D_angle(p.q)), std::fabs(p.angle)));

  Entity turned = entity::create(w);
  transform::make_with(turned, glm::vec3(2, 3, 5), glm::angleAxis(1.5707964f, glm::vec3(0, 0, 1)), glm::vec3(2, 1, 1));
  add(w, physics2D::kBody2D, turned, "");
  const r2::BodyId tb = body(w, turned)->body_id;
  EXPECT("a body takes its entity's world pose and scale",
         near(r2::body_position(tb).x, 2.0f) && near(r2::body_position(tb).y, 3.0f) &&
             near(r2::rot_angle(r2::body_rotation(tb)), 1.5707964f) && near(body(w, turned)->scale.x, 2.0f) &&
             near(body(w, turned)->scale.y, 1.0f));

  // Turned by hand in place: the next tick turns the body, its position kept.
  transform::set_rotation_world(turned, glm::angleAxis(-0.5f, glm::vec3(0, 0, 1)));
  tick(w, 0.0);
  EXPECT("a body turned by hand, not moved, takes the new angle at the next tick",
         near(r2::rot_angle(r2::body_rotation(tb)), -0.5f) && near(r2::body_position(tb).x, 2.0f) && near(r2::body_position(tb).y, 3.0f));

  // On a child already turned and moved under a parent turned, scaled and moved: the body
  // starts at the child's world pose (the angles add), and each step writes the body back as
  // the child's world pose, its local values found through the parent.
  {
    Entity holder = entity::create(w);
    transform::make_with(holder, glm::vec3(-7, 4, 1), glm::angleAxis(0.6f, glm::vec3(0, 0, 1)), glm::vec3(2, 0.5f, 1));
    Entity held = entity::create(w);
    transform::make_with(held, glm::vec3(0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    transform::link(held, holder, transform::kResetLocal);
    transform::set_pos(held, glm::vec3(1.5f, -2.0f, 0.25f));
    transform::set_rotation(held, glm::angleAxis(0.4f, glm::vec3(0, 0, 1)));
    transform::sync_world(w);
    const glm::vec3 start = transform::get_pos_world(held);
    add(w, physics2D::kBody2D, held, "");
    add(w, collider(ColliderKind::circle), held, "radius = 0.5", held);
    const r2::BodyId hb = body(w, held)->body_id;
    EXPECT("a body on a turned child under a turned parent starts at the child's world pose, the angles added",
           near(r2::body_position(hb).x, start.x) && near(r2::body_position(hb).y, start.y) && near(r2::rot_angle(r2::body_rotation(hb)), 1.0f));
    for (i32 i = 0; i < 20; ++i) tick(w, 1.0 / 60.0);
    const r2::Vec2 at = r2::body_position(hb);
    const glm::vec3 local = glm::vec3(glm::inverse(transform::get_world_matrix(holder)) * glm::vec4(at.x, at.y, start.z, 1.0f));
    EXPECT("it fell unturned, and the child's world place and angle are the body's",
           at.y < start.y - 0.1f && near(r2::rot_angle(r2::body_rotation(hb)), 1.0f) && near(transform::get_pos_world(held).x, at.x) && near(transform::get_pos_world(held).y, at.y) &&
               near(physics2D_angle(transform::get_rotation_world(held)), r2::rot_angle(r2::body_rotation(hb))));
    EXPECT("its local place and angle are the body's seen from the parent",
           glm::length(transform::get_pos(held) - local) < 1e-3f && near(physics2D_angle(transform::get_rotation(held)), r2::rot_angle(r2::body_rotation(hb)) - 0.6f));
  }

  Entity odd = body_at(w, {0, 0}, "motion_type = \"sideways\"");
  const r2::BodyId ob = body(w, odd)->body_id;
  EXPECT("an unknown motion type makes a static body", r2::body_type(ob) == r2::BodyType::is_static);
  edit(physics2D::kBody2D, odd, "motion_type = \"is_dynamic\"");
  EXPECT("changing it to dynamic turns the same body dynamic", body(w, odd)->body_id == ob && r2::body_type(ob) == r2::BodyType::dynamic);
  edit(physics2D::kBody2D, odd, "motion_type = \"is_kinematic\"");
  EXPECT("and kinematic", r2::body_type(ob) == r2::BodyType::kinematic);

  // A collider on another entity goes with its body.
  Entity c = entity::create(w);
  add(w, collider(ColliderKind::circle), c, "radius = 0.5", odd);
  EXPECT("a collider on another entity registers under the body", shapes_of(w, odd, c).size() == 1);
  modifier_destroy(physics2D::kBody2D, odd);
  settle(w);
  EXPECT("removing the body removes those shapes and the owner entry",
         !body(w, odd) && shapes_of(w, odd).empty() && !r2::body_is_valid(ob) &&
             !vn::hash::has(*physics2D_world(data(w))->collider_bodies, (u64)collider(ColliderKind::circle) << 32 | c));
}

// A body2D block type of the project's own: a motion type given as an option of its own is
// read like the engine's id, at creation and when it changes; a type without the field makes
// dynamic bodies.
void own_body_block() {
  struct Own {
    const char* name;
    const char* text;
  };
  const Own types[] = {
      {"motion_type an option",
       "block = {\n  types = [\n"
       "    { name = \"Motion\" options = [ { value = \"is_static\" tags = [] } { value = \"is_kinematic\" tags = [] }\n"
       "      { value = \"is_dynamic\" tags = [] } ] }\n"
       "  ]\n  fields = [\n"
       "    { name = \"motion_type\" type = \".Motion\" default = \"is_dynamic\" }\n"
       "    { name = \"gravity_scale\" type = \"number\" default = 1 }\n"
       "  ]\n}\n"},
      {"no motion_type",
       "block = {\n  fields = [\n"
       "    { name = \"gravity_scale\" type = \"number\" default = 1 }\n"
       "  ]\n}\n"},
  };
  for (const Own& t : types) {
    if (!blocks::define(physics2D::kBody2D, t.text, strlen(t.text))) {
      EXPECT(std::string("own body2D type, ") + t.name + ": the definition is taken", false);
      continue;
    }
    ScopedUniverse scope;
    World w = create(id("p2d.own_body"));
    settle(w);
    const bool option = t.name[0] == 'm';
    Entity e = body_at(w, {0, 5}, option ? "motion_type = \"is_static\"" : "");
    add(w, collider(ColliderKind::box), e, "size = [1 1]", e);
    const r2::BodyId b = body(w, e) ? body(w, e)->body_id : r2::BodyId{};
    for (int i = 0; i < 10; ++i) tick(w, 1.0 / 60.0);
    const std::string n = std::string("own body2D type, ") + t.name;
    if (option) {
      EXPECT(n + ": is_static makes a static body that stays put",
             b.index1 && r2::body_type(b) == r2::BodyType::is_static && near(transform::get_pos_world(e).y, 5.0f));
      edit(physics2D::kBody2D, e, "motion_type = \"is_kinematic\"");
      EXPECT(n + ": changed to is_kinematic, the same body is kinematic", body(w, e)->body_id == b && r2::body_type(b) == r2::BodyType::kinematic);
    } else {
      EXPECT(n + ": the body is dynamic and falls", b.index1 && r2::body_type(b) == r2::BodyType::dynamic && transform::get_pos_world(e).y < 4.9f);
    }
    destroy(w);
    process_pending_destroys();
  }
  blocks::define(physics2D::kBody2D, physics2D::body2D_block_text(), strlen(physics2D::body2D_block_text()));
}

// --- colliders --------------------------------------------------------------------------------

void collider_table() {
  ScopedUniverse scope;
  World w = create(id("p2d.colliders"));
  settle(w);

  struct Case {
    const char* name;
    ColliderKind kind;
    const char* fields;
    u32 shapes_min, shapes_max;
    glm::vec2 half;      // bounds of the first shape, (0, 0) to skip
    const char* line;    // a log line the build must write, "" for none
  };
  const Case cases[] = {
      {"box (2, 1): half extents 1 and 0.5", ColliderKind::box, "size = [2 1]", 1, 1, {1.0f, 0.5f}, ""},
      {"box (2, 1) turned 90 degrees", ColliderKind::box, "size = [2 1] rotation = 90", 1, 1, {0.5f, 1.0f}, ""},
      {"rounded box grows by its radius", ColliderKind::box, "size = [2 1] radius = 0.25", 1, 1, {1.25f, 0.75f}, ""},
      {"wide capsule: both centres at the origin", ColliderKind::capsule, "height = 1 width = 2", 1, 1, {1.0f, 1.0f}, ""},
      {"tall capsule keeps its height", ColliderKind::capsule, "height = 3 width = 1", 1, 1, {0.5f, 1.5f}, ""},
      {"circle", ColliderKind::circle, "radius = 0.75 center = [1 0]", 1, 1, {0.75f, 0.75f}, ""},
      {"convex quadrilateral: one piece", ColliderKind::polygon, "points = [[0 0] [2 0] [2 1] [0 1]]", 1, 1, {1.0f, 0.5f}, ""},
      {"9-point convex outline: pieces and the decomposition line", ColliderKind::polygon,
       "points = [[1 0] [0.766 0.643] [0.174 0.985] [-0.5 0.866] [-0.94 0.342] [-0.94 -0.342] [-0.5 -0.866] [0.174 -0.985] [0.766 -0.643]]",
       2, 9, {0, 0}, "decomposed into"},
      {"L outline: pieces", ColliderKind::polygon, "points = [[0 0] [2 0] [2 1] [1 1] [1 2] [0 2]]", 2, 4, {0, 0}, "decomposed into"},
      {"2-point polygon: the need >= 3 line", ColliderKind::polygon, "points = [[0 0] [1 0]]", 0, 0, {0, 0}, "has 2 points (need >= 3)"},
      {"polygon with an infinite point: refused with its line", ColliderKind::polygon, "points = [[0 0] [1 0] [1e999 1] [0 1]]", 0, 0, {0, 0},
       "field `points` = inf refused (needs a finite number)"},
      {"3-point chain: the need >= 4 line", ColliderKind::chain, "points = [[0 0] [1 0] [2 0]]", 0, 0, {0, 0}, "has 3 points (need >= 4)"},
      {"closed 4-point chain: one loop", ColliderKind::chain, "points = [[0 0] [1 0] [1 1] [0 1]] closed = true", 1, 1, {0, 0}, ""},
      {"segment", ColliderKind::segment, "point1 = [0 0] point2 = [2 0]", 1, 1, {1.0f, 0.0f}, ""},
  };
  for (const Case& k : cases) {
    Entity b = body_at(w, {0, 0}, "motion_type = \"is_static\"");
    Entity c = entity::create(w);
    test::LogCapture log(spdlog::level::info);
    add(w, collider(k.kind), c, k.fields, b);
    const std::vector<Collider2DShape> s = shapes_of(w, b, c);
    const std::string n = std::string("colliders: ") + k.name;
    EXPECT(n + " / shape count", s.size() >= k.shapes_min && s.size() <= k.shapes_max);
    if (k.half != glm::vec2(0.0f) && !s.empty()) {
      const glm::vec2 h = half_extents(s[0].shape_id);
      EXPECT(n + " / bounds", near(h.x, k.half.x, 0.02f) && near(h.y, k.half.y, 0.02f));
    }
    if (*k.line) EXPECT(n + " / log line", log.has(k.line));
    if (k.kind == ColliderKind::chain && !s.empty())
      EXPECT(n + " / a loop has one segment per point", s[0].chain_id.index1 && r2::chain_segment_count(s[0].chain_id) == 4);
  }

  // Outlines from asset rows, named by their handle in `shape`; the collider's own points yield.
  auto asset_rows = [](const char* type_name, ID32 type, u32 handle, const char* fields) {
    blocks::BlockStruct rows = blocks::create(id(type_name));
    blocks::BlockInstance row = blocks::add(rows, handle);
    write(rows, row, fields);
    assets::merge_asset_block(type, rows, false);
  };
  asset_rows(shape::kPolygonAssetTypeName, shape::kPolygonAssetType, 7, "points = [[0 0] [4 0] [4 1] [0 1]]");
  asset_rows(physics2D::kChainAssetTypeName, physics2D::kChainAssetType, 9, "points = [[0 0] [1 0] [1 1] [0 1]] closed = true");
  Entity from_asset = body_at(w, {0, 0}, "motion_type = \"is_static\"");
  add(w, collider(ColliderKind::polygon), from_asset, "shape = 7 points = [[0 0] [1 0] [1 1]]", from_asset);
  const std::vector<Collider2DShape> asset_shapes = shapes_of(w, from_asset, from_asset);
  EXPECT("a polygon naming an asset row takes that row's outline",
         asset_shapes.size() == 1 && near(half_extents(asset_shapes[0].shape_id).x, 2.0f, 0.02f));
  Entity loop = body_at(w, {0, 0}, "motion_type = \"is_static\"");
  add(w, collider(ColliderKind::chain), loop, "shape = 9 points = [[0 0] [1 0] [2 0] [3 0]]", loop);
  const std::vector<Collider2DShape> loop_shapes = shapes_of(w, loop, loop);
  EXPECT("a chain naming an asset row takes its points and its closed flag",
         loop_shapes.size() == 1 && r2::chain_segment_count(loop_shapes[0].chain_id) == 4);

  Entity b = body_at(w, {0, 0}, "");
  Entity c = entity::create(w);
  add(w, collider(ColliderKind::box), c, "size = [1 1]", b);
  Entity none = entity::create(w);
  ModifierView v = modifier::get_view(collider(ColliderKind::box), c);
  link_body(v.data, v.instance, none);
  settle(w);
  EXPECT("a body link to an entity without a body leaves the collider where it was", shapes_of(w, b, c).size() == 1);
  edit(collider(ColliderKind::box), c, "size = [4 2]");
  EXPECT("a size change rebuilds the box", shapes_of(w, b, c).size() == 1 && near(half_extents(shapes_of(w, b, c)[0].shape_id).x, 2.0f, 0.02f));
}

// --- stepping ---------------------------------------------------------------------------------

void steps() {
  ScopedUniverse scope;
  World w = create(id("p2d.steps"));
  settle(w);
  EXPECT("0.25 s steps 0.1 s; 0 does not step; an edit world does not step",
         near(physics2D_step_time(false, 0.25), 0.1f) && physics2D_step_time(false, 0.0) == 0.0f &&
             near(physics2D_step_time(false, 0.05), 0.05f) && physics2D_step_time(true, 0.05) == 0.0f);

  Entity faller = body_at(w, {0, 10}, "");
  add(w, collider(ColliderKind::box), faller, "size = [1 1]", faller);
  tick(w, 0.25);
  const f32 y1 = transform::get_pos_world(faller).y;
  EXPECT("a 0.25 s tick moves a falling body as far as one 0.1 s step", y1 < 10.0f && y1 > 9.8f);
  tick(w, 0.0);
  EXPECT("a 0 s tick moves nothing", near(transform::get_pos_world(faller).y, y1, 1e-6f));

  // Kinematic bodies: the 0.001 move wakes, 0.0001 does not.
  Entity k = body_at(w, {0, -20}, "motion_type = \"is_kinematic\"");
  const r2::BodyId kb = body(w, k)->body_id;
  Physics2DWorld& pw = *physics2D_world(data(w));
  struct Move {
    f32 dx;
    bool moves;
  };
  for (Move m : {Move{0.001f, true}, Move{0.0001f, false}}) {
    r2::body_set_transform(kb, {0, -20}, r2::make_rot(0));
    r2::body_set_awake(kb, false);
    transform::set_pos_world(k, glm::vec3(m.dx, -20, 0));
    physics2D_transfer_to_bodies(data(w), pw);
    EXPECT("a move of " + std::to_string(m.dx) + (m.moves ? " reaches the body and wakes it" : " does not reach the body"),
           r2::body_is_awake(kb) == m.moves && near(r2::body_position(kb).x, m.moves ? m.dx : 0.0f, 1e-7f));
  }
  // A sleeper turned as its transform stays asleep, at angles in every quarter; turned further
  // by hand, it wakes at the new angle once the turn passes the margin (0.0005 stays within it).
  struct Turn {
    f32 body, transform;
    bool wakes;
  };
  const Turn turns[] = {{0.5f, 0.5f, false},   {0.5f, 0.6f, true},     {1.0f, 1.0f, false},    {2.0f, 2.0f, false},
                        {-2.5f, -2.5f, false}, {3.0f, 3.0f, false},    {-0.3f, -0.3f, false},  {1.0f, 1.0005f, false},
                        {1.0f, 1.01f, true},   {-2.5f, -2.51f, true}};
  for (const Turn& t : turns) {
    r2::body_set_transform(kb, {0, -20}, r2::make_rot(t.body));
    r2::body_set_awake(kb, false);
    transform::set_pos_world(k, glm::vec3(0, -20, 0));
    transform::set_rotation_world(k, glm::angleAxis(t.transform, glm::vec3(0, 0, 1)));
    physics2D_transfer_to_bodies(data(w), pw);
    const f32 now = t.wakes ? t.transform : t.body;
    EXPECT("a sleeper at " + std::to_string(t.body) + " whose transform turns to " + std::to_string(t.transform) +
               (t.wakes ? " wakes at the new angle" : " stays asleep"),
           r2::body_is_awake(kb) == t.wakes && near(r2::rot_angle(r2::body_rotation(kb)), now, 1e-5f));
  }

  // A sleeping body writes nothing back.
  Entity sleeper = body_at(w, {-5, 0}, "");
  r2::body_set_awake(body(w, sleeper)->body_id, false);
  transform::set_rotation_world(sleeper, glm::angleAxis(0.5f, glm::vec3(1, 0, 0)));
  physics2D_transfer_to_transforms(data(w));
  EXPECT("a sleeper keeps its transform (its x rotation too)", std::fabs(transform::get_rotation_world(sleeper).x) > 0.1f);
  r2::body_set_awake(body(w, sleeper)->body_id, true);
  physics2D_transfer_to_transforms(data(w));
  EXPECT("an awake body's write-back drops the rotation about x", std::fabs(transform::get_rotation_world(sleeper).x) < 1e-4f);

  // Edit worlds: bodies follow transforms, gravity never moves them.
  tag_add(w, id("edit"));
  const f32 y_edit = transform::get_pos_world(faller).y;
  tick(w, 0.1);
  EXPECT("an edit world does not step", near(transform::get_pos_world(faller).y, y_edit, 1e-6f));
  transform::set_pos_world(faller, glm::vec3(1, 2, 0));
  tick(w, 0.1);
  EXPECT("... but the body follows its transform", near(r2::body_position(body(w, faller)->body_id).x, 1.0f) &&
                                                      near(transform::get_pos_world(faller).y, 2.0f));

  // A scale change of more than 0.01 queues a rebuild at the next resolve; polygons scale.
  tag_remove(w, id("edit"));
  Entity grown = body_at(w, {20, 0}, "motion_type = \"is_static\"");
  add(w, collider(ColliderKind::polygon), grown, "points = [[0 0] [1 0] [1 1] [0 1]]", grown);
  transform::set_scale(grown, glm::vec3(2, 2, 1));
  tick(w, 0.01);
  physics2D_resolve(w);
  const std::vector<Collider2DShape> s = shapes_of(w, grown, grown);
  EXPECT("scale_sync rebuilds a polygon with its points scaled", s.size() == 1 && near(half_extents(s[0].shape_id).x, 1.0f, 0.02f) &&
                                                                    body(w, grown)->scale == glm::vec2(2, 2));
  // Scales that stay, or move by no more than 0.01, keep the shapes they have.
  for (const f32 scale : {2.0f, 2.005f}) {
    transform::set_scale(grown, glm::vec3(scale, 2, 1));
    const r2::ShapeId had = shapes_of(w, grown, grown)[0].shape_id;
    tick(w, 0.01);
    physics2D_resolve(w);
    const std::vector<Collider2DShape> kept = shapes_of(w, grown, grown);
    EXPECT("a scale of " + std::to_string(scale) + " after 2 keeps the polygon's shape",
           kept.size() == 1 && kept[0].shape_id.index1 == had.index1 && kept[0].shape_id.generation == had.generation &&
               body(w, grown)->scale == glm::vec2(2, 2));
  }
}

// Every kind rebuilt at a scale of (2, 3): sizes, offsets and points scale per axis.
void rescale_table() {
  ScopedUniverse scope;
  World w = create(id("p2d.rescale"));
  settle(w);
  struct Case {
    const char* name;
    ColliderKind kind;
    const char* fields;
    glm::vec2 centre, half;  // of the first shape's (a chain's first segment's) bounds, around the body
  };
  const Case cases[] = {
      {"box of size (1, 1) offset by (1, 1)", ColliderKind::box, "size = [1 1] offset = [1 1]", {2, 3}, {1, 1.5f}},
      {"circle at (1, 1): the larger axis scales its radius", ColliderKind::circle, "radius = 0.5 center = [1 1]", {2, 3}, {1.5f, 1.5f}},
      {"capsule 1 wide and 4 high", ColliderKind::capsule, "width = 1 height = 4", {0, 0}, {1, 6}},
      {"segment from (0, 0) to (1, 1)", ColliderKind::segment, "point1 = [0 0] point2 = [1 1]", {1, 1.5f}, {1, 1.5f}},
      {"unit square polygon", ColliderKind::polygon, "points = [[0 0] [1 0] [1 1] [0 1]]", {1, 1.5f}, {1, 1.5f}},
      {"open chain: its first segment, (1, 0) to (1, 1), between the end points' ghosts", ColliderKind::chain,
       "points = [[0 0] [1 0] [1 1] [0 1]]", {2, 1.5f}, {0, 1.5f}},
  };
  f32 x = 0.0f;
  for (const Case& k : cases) {
    x += 20.0f;
    Entity b = body_at(w, {x, 0}, "motion_type = \"is_static\"");
    add(w, collider(k.kind), b, k.fields, b);
    transform::set_scale(b, glm::vec3(2, 3, 1));
    tick(w, 0.01);
    physics2D_resolve(w);
    const std::vector<Collider2DShape> s = shapes_of(w, b, b);
    r2::ShapeId first = s.empty() ? r2::ShapeId{} : s[0].shape_id;
    if (!s.empty() && s[0].chain_id.index1 && r2::chain_segments(s[0].chain_id, &first, 1) != 1) first = {};
    const r2::Aabb a = first.index1 ? r2::shape_aabb(first) : r2::Aabb{};
    const glm::vec2 centre = glm::vec2(a.upper.x + a.lower.x, a.upper.y + a.lower.y) / 2.0f - glm::vec2(x, 0.0f);
    const glm::vec2 half = glm::vec2(a.upper.x - a.lower.x, a.upper.y - a.lower.y) / 2.0f;
    EXPECT(std::string("rescale to (2, 3): ") + k.name,
           first.index1 && near(centre.x, k.centre.x, 0.02f) && near(centre.y, k.centre.y, 0.02f) && near(half.x, k.half.x, 0.02f) &&
               near(half.y, k.half.y, 0.02f));
  }
}

// A world stepping bodies while no channel is registered says so once; its shared static body
// alone, an edit world and a project with channels write nothing.
void no_channels_line() {
  ScopedUniverse scope;
  auto line_of = [](World w) { return data(w)._name.items + std::string(" steps bodies, but no collision channels are loaded: bodies collide with nothing"); };
  auto lines = [&](World w, i32 ticks) {
    return test::count_problem_lines(line_of(w).c_str(), [&] {
      for (i32 i = 0; i < ticks; ++i) tick(w, 0.1);
    });
  };
  World first = create(id("p2d.lonely"));
  settle(first);
  EXPECT("a world of its shared static body alone writes nothing", lines(first, 2) == 0);
  Entity ground = body_at(first, {0, 0}, "motion_type = \"is_static\"");
  add(first, collider(ColliderKind::box), ground, "size = [10 1]", ground);
  Entity faller = body_at(first, {0, 1.5f}, "");
  add(first, collider(ColliderKind::box), faller, "size = [1 1]", faller);
  tag_add(first, id("edit"));
  EXPECT("an edit world, which does not step, writes nothing", lines(first, 2) == 0);
  tag_remove(first, id("edit"));
  EXPECT("the first step of a body writes the line naming the world", lines(first, 1) == 1);
  EXPECT("later steps write it no more, and the box falls through the ground",
         lines(first, 10) == 0 && transform::get_pos_world(faller).y < -1.0f);
  World second = create(id("p2d.lonely.too"));
  settle(second);
  body_at(second, {0, 5}, "");
  EXPECT("another world writes its own line once", lines(second, 3) == 1);
  World emptied = create(id("p2d.lonely.emptied"));
  settle(emptied);
  Entity gone = body_at(emptied, {0, 5}, "");
  settle(emptied);
  const bool built = body(emptied, gone) && body(emptied, gone)->body_id.index1;
  modifier_destroy(physics2D::kBody2D, gone);
  settle(emptied);
  EXPECT("a world whose one body was removed before its first step writes nothing", built && lines(emptied, 2) == 0);

  physics::config().channel_count = 1;
  World third = create(id("p2d.channels"));
  settle(third);
  body_at(third, {0, 5}, "");
  EXPECT("with a channel registered no world writes it",
         lines(third, 2) == 0 && test::count_problem_lines("no collision channels", [&] { tick(third, 1.0 / 60.0); }) == 0);
}

// --- contact rows -----------------------------------------------------------------------------

struct RowView {
  ID32 kind, response;
  f64 body, other_body, collider, other_collider;
};

std::vector<RowView> rows(World w) {
  std::vector<RowView> out;
  blocks::BlockStruct c = physics2D_world(data(w))->contacts;
  auto f = [c](const char* n) { return blocks::get_field_index(c, strings::add(n)); };
  for (i32 i = 0; i < blocks::instance_count(c); ++i) {
    blocks::BlockInstance r = blocks::get_instance_at(c, i);
    out.push_back({blocks::field_value(c, r, f("kind")).as.id_32, blocks::field_value(c, r, f("response")).as.id_32,
                   blocks::field_value(c, r, f("body")).as.float64, blocks::field_value(c, r, f("other_body")).as.float64,
                   blocks::field_value(c, r, f("collider")).as.float64, blocks::field_value(c, r, f("other_collider")).as.float64});
  }
  return out;
}

bool has_row(const std::vector<RowView>& rs, const char* kind, const char* response) {
  for (const RowView& r : rs)
    if (r.kind == id(kind) && r.response == id(response)) return true;
  return false;
}

// One channel whose bodies block each other: the field text that gives a body its preset.
std::string solid_channel() {
  physics::CollisionConfig& c = physics::config();
  c.channel_count = 1;
  u64 block_mask = 0;
  physics::response_set(block_mask, 0, physics::CollisionResponse::block);
  vn::array::push(c.presets, physics::CollisionPreset{id("p2d/solid.preset"), 0, block_mask});
  return " collision_preset = \"p2d/solid.preset\"";
}

void contact_rows() {
  ScopedUniverse scope;
  World w = create(id("p2d.rows"));
  settle(w);
  const std::string solid = solid_channel();
  physics::CollisionConfig& c = physics::config();
  Entity ground = body_at(w, {0, 0}, "motion_type = \"is_static\"" + solid);
  add(w, collider(ColliderKind::box), ground, "size = [10 1]", ground);
  Entity box = body_at(w, {0, 1.0f}, solid);
  add(w, collider(ColliderKind::box), box, "size = [1 1]", box);

  tick(w, 1.0 / 60.0);
  std::vector<RowView> first = rows(w);
  u32 begins = 0;
  for (const RowView& r : first) begins += r.kind == id("begin");
  EXPECT("the step two boxes start touching gives one begin row", begins == 1);
  tick(w, 1.0 / 60.0);
  std::vector<RowView> second = rows(w);
  EXPECT("the following steps give active rows, no begin", has_row(second, "active", "hit") && !has_row(second, "begin", "hit"));
  {
    // A box resting flat on the plank touches it at two points, one under each bottom corner.
    const blocks::BlockStruct cb = physics2D_world(data(w))->contacts;
    const i32 field = blocks::get_field_index(cb, strings::add("contacts"));
    i32 points = -1;
    f64 left = 1e9, right = -1e9;
    for (i32 i = 0; i < blocks::instance_count(cb); ++i) {
      const blocks::BlockInstance r = blocks::get_instance_at(cb, i);
      if (blocks::field_value(cb, r, blocks::get_field_index(cb, strings::add("kind"))).as.id_32 != id("active")) continue;
      points = blocks::field_array_count(cb, r, field);
      for (i32 k = 0; k < points; ++k) {
        const glm::dvec3 p = blocks::field_value_at(cb, r, field, k).as.f64vec3;
        left = std::min(left, p.x), right = std::max(right, p.x);
      }
    }
    EXPECT("the resting box's active row holds two contact points, one near each bottom corner",
           points == 2 && std::fabs(left + 0.5) < 0.05 && std::fabs(right - 0.5) < 0.05);
  }
  EXPECT("contact_rows lists the row under both bodies",
         physics2D_world(data(w))->contact_rows->first(box) != MultiMap<blocks::BlockInstance>::kEnd &&
             physics2D_world(data(w))->contact_rows->first(ground) != MultiMap<blocks::BlockInstance>::kEnd);

  Entity sensor = body_at(w, {0, 1.0f}, "is_sensor = true motion_type = \"is_static\"" + solid);
  add(w, collider(ColliderKind::circle), sensor, "radius = 2", sensor);
  tick(w, 1.0 / 60.0);
  EXPECT("a sensor overlap begins once with response overlap, with no active row in its step",
         has_row(rows(w), "begin", "overlap") && !has_row(rows(w), "active", "overlap"));
  tick(w, 1.0 / 60.0);
  EXPECT("... and is active afterwards", has_row(rows(w), "active", "overlap") && !has_row(rows(w), "begin", "overlap"));

  // The first shape of the pair goes: its end row still names the other body, with body 0.
  modifier_destroy(collider(ColliderKind::box), box);
  settle(w);
  tick(w, 1.0 / 60.0);
  bool gone_row = false;
  for (const RowView& r : rows(w))
    if (r.kind == id("end") && ((r.body == 0) != (r.other_body == 0))) gone_row = true;
  EXPECT("a destroyed shape's end row gives body 0 and keeps the other body", gone_row);

  // Either shape of a resting pair goes, the one made first or second (each collider on an
  // entity of its own): the end row names the live side's body and collider, and 0 for both
  // of the other side, whichever side of the row each falls on.
  for (const bool pad_goes : {true, false}) {
    const f32 x = pad_goes ? 150.0f : 200.0f;
    Entity pad = body_at(w, {x, 0}, "motion_type = \"is_static\"" + solid), pad_shape = entity::create(w);
    add(w, collider(ColliderKind::box), pad_shape, "size = [10 1]", pad);
    Entity rest = body_at(w, {x, 1.0f}, solid), rest_shape = entity::create(w);
    add(w, collider(ColliderKind::box), rest_shape, "size = [1 1]", rest);
    for (int i = 0; i < 3; ++i) tick(w, 1.0 / 60.0);
    modifier_destroy(collider(ColliderKind::box), pad_goes ? pad_shape : rest_shape);
    settle(w);
    tick(w, 1.0 / 60.0);
    auto tag = [](Entity e) { return (f64)core::tag(e, core::Tag::entity); };
    const f64 live_body = tag(pad_goes ? rest : pad), live_shape = tag(pad_goes ? rest_shape : pad_shape);
    bool named = false;
    for (const RowView& r : rows(w)) {
      if (r.kind != id("end")) continue;
      named = named || (r.body == live_body && r.collider == live_shape && r.other_body == 0 && r.other_collider == 0) ||
              (r.other_body == live_body && r.other_collider == live_shape && r.body == 0 && r.collider == 0);
    }
    EXPECT(std::string("the end row of a destroyed ") + (pad_goes ? "ground's" : "box's") +
               " shape: the live body and collider, and 0 for the gone side's both",
           named);
  }

  // Channels that answer overlap pass through and say so.
  u64 overlap_mask = 0;
  physics::response_set(overlap_mask, 0, physics::CollisionResponse::overlap);
  vn::array::push(c.presets, physics::CollisionPreset{id("p2d/ghost.preset"), 0, overlap_mask});
  Entity floor = body_at(w, {50, 0}, "motion_type = \"is_static\" collision_preset = \"p2d/ghost.preset\"");
  add(w, collider(ColliderKind::box), floor, "size = [10 1]", floor);
  Entity ghost = body_at(w, {50, 1.0f}, "collision_preset = \"p2d/ghost.preset\"");
  add(w, collider(ColliderKind::box), ghost, "size = [1 1]", ghost);
  for (int i = 0; i < 30; ++i) tick(w, 1.0 / 60.0);
  EXPECT("an overlap pair passes through", transform::get_pos_world(ghost).y < 0.0f);

  // A box landing at speed: the step it lands gives its begin row and one active (hit) row.
  Entity pad = body_at(w, {100, 0}, "motion_type = \"is_static\"" + solid);
  add(w, collider(ColliderKind::box), pad, "size = [10 1]", pad);
  Entity faller = body_at(w, {100, 4.0f}, solid);
  add(w, collider(ColliderKind::box), faller, "size = [1 1]", faller);
  const f64 ft = (f64)core::tag(faller, core::Tag::entity);
  u32 landing_actives = 0;
  bool landed = false;
  for (int i = 0; i < 120 && !landed; ++i) {
    tick(w, 1.0 / 60.0);
    u32 begun = 0, active = 0;
    for (const RowView& r : rows(w))
      if (r.body == ft || r.other_body == ft) {
        begun += r.kind == id("begin");
        active += r.kind == id("active");
      }
    landed = begun > 0;
    landing_actives = active;
  }
  EXPECT("a box landing at speed: its begin row and a hit row in the same step", landed && landing_actives == 1);
}

// Pairs by both their shapes: a box across two planks made before it (the larger shape of both
// its pairs) and a box on the first plank alone (the plank the smaller of both its pairs): each
// of the three pairs has a begin row of its own, then an active row of its own.
void contact_pairs_apart() {
  ScopedUniverse scope;
  World w = create(id("p2d.pairs"));
  settle(w);
  const std::string solid = solid_channel();
  const Entity left = body_at(w, {-5.5f, 0}, "motion_type = \"is_static\"" + solid);
  add(w, collider(ColliderKind::box), left, "size = [10 1]", left);
  const Entity right = body_at(w, {5.5f, 0}, "motion_type = \"is_static\"" + solid);
  add(w, collider(ColliderKind::box), right, "size = [10 1]", right);
  const Entity across = body_at(w, {0, 1.0f}, solid);
  add(w, collider(ColliderKind::box), across, "size = [2 1]", across);
  const Entity beside = body_at(w, {-6.0f, 1.0f}, solid);
  add(w, collider(ColliderKind::box), beside, "size = [1 1]", beside);
  const auto tag = [](Entity e) { return (f64)core::tag(e, core::Tag::entity); };
  const auto pair = [](f64 a, f64 b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  const std::vector<std::pair<f64, f64>> want = {pair(tag(left), tag(across)), pair(tag(right), tag(across)),
                                                 pair(tag(left), tag(beside))};
  for (const char* kind : {"begin", "active"}) {
    tick(w, 1.0 / 60.0);
    std::vector<std::pair<f64, f64>> got;
    for (const RowView& r : rows(w))
      if (r.kind == id(kind)) got.push_back(pair(r.body, r.other_body));
    bool each_once = got.size() == want.size();
    for (const auto& p : want) each_once = each_once && std::count(got.begin(), got.end(), p) == 1;
    EXPECT(std::string("a box across two planks and one beside it: one ") + kind + " row for each of the three pairs",
           each_once);
  }
}

// --- bad values and mends ---------------------------------------------------------------------

void bad_values() {
  ScopedUniverse scope;
  World w = create(id("p2d.bad"));
  settle(w);
  // `line` is written once, after the collider's short name: "physics2D / <name> / entity".
  struct Bad {
    ColliderKind kind;
    const char* name;
    const char* fields;
    const char* line;
  };
  const Bad cases[] = {
      {ColliderKind::box, "box_collider2D", "size = [0 1]", "`size` = 0 refused (needs > 0)"},
      {ColliderKind::box, "box_collider2D", "size = [1 1] density = -1", "`density` = -1 refused (needs >= 0)"},
      {ColliderKind::box, "box_collider2D", "size = [1 1] radius = -0.5", "`radius` = -0.5 refused (needs >= 0)"},
      {ColliderKind::box, "box_collider2D", "size = [1 1] offset = [0 1e999]", "`offset` = inf refused (needs a finite number)"},
      {ColliderKind::circle, "circle_collider2D", "radius = 0", "`radius` = 0 refused (needs > 0)"},
      {ColliderKind::circle, "circle_collider2D", "radius = -2", "`radius` = -2 refused (needs > 0)"},
      {ColliderKind::capsule, "capsule_collider2D", "height = 1 width = 0", "`width` = 0 refused (needs > 0)"},
      {ColliderKind::capsule, "capsule_collider2D", "height = -1 width = 1", "`height` = -1 refused (needs > 0)"},
      {ColliderKind::segment, "segment_collider2D", "point1 = [0 0] point2 = [0.001 0]", "`point2`"},
      {ColliderKind::segment, "segment_collider2D", "point1 = [0 0] point2 = [0.005 0]", "`point2`"},  // the slop itself
      {ColliderKind::polygon, "polygon_collider2D", "points = [[0 0] [1 0] [2 0]]", "triangulation failed"},
      {ColliderKind::polygon, "polygon_collider2D", "points = [[0 0] [1 0] [0.5 0.001]]", "failed hull validation"},
      {ColliderKind::polygon, "polygon_collider2D", "points = [[0 0] [1 0] [-1e999 1]]", "`points` = -inf refused (needs a finite number)"},
      {ColliderKind::chain, "chain_collider2D", "points = [[0 0] [0.001 0] [0.002 0] [0.003 0]]", "`points`"},
      {ColliderKind::chain, "chain_collider2D", "points = [[0 0] [1 0] [2 1e999] [3 0]]", "`points` = inf refused (needs a finite number)"},
  };
  for (const Bad& k : cases) {
    Entity b = body_at(w, {0, 0}, "motion_type = \"is_static\"");
    Entity c = entity::create(w);
    test::LogCapture log(spdlog::level::warn);
    add(w, collider(k.kind), c, k.fields, b);
    const std::string text = log.text();
    size_t first = text.find(k.line);
    EXPECT(std::string("bad values: ") + physics2D::collider_type_name(k.kind) + " " + k.fields + " / one line, no shape",
           first != std::string::npos && text.find(k.line, first + 1) == std::string::npos && shapes_of(w, b, c).empty());
    EXPECT(std::string("bad values: ") + k.fields + " / the line names the " + k.name,
           log.has(std::string("physics2D / ") + k.name + " / entity"));
  }

  // A refused collider has no shapes and no record; mended by an edit, it builds on its body.
  struct Mended {
    ColliderKind kind;
    const char* name;
    const char* fields;
    const char* mend;
  };
  const Mended mended[] = {
      {ColliderKind::box, "box", "size = [0 1]", "size = [1 1]"},
      {ColliderKind::circle, "circle", "radius = 0", "radius = 0.5"},
      {ColliderKind::capsule, "capsule", "height = 1 width = 0", "width = 0.5"},
  };
  for (const Mended& k : mended) {
    Entity mb = body_at(w, {0, 0}, "motion_type = \"is_static\"");
    Entity c = entity::create(w);
    test::count_problem_lines("refused", [&] { add(w, collider(k.kind), c, k.fields, mb); });
    const bool refused = shapes_of(w, mb, c).empty();
    edit(collider(k.kind), c, k.mend);
    EXPECT(std::string("a refused ") + k.name + " mended by " + k.mend + " gets its shape",
           refused && shapes_of(w, mb, c).size() == 1);
  }

  Entity b = body_at(w, {0, 0}, "linear_damping = -1 angular_damping = -3 friction = -1");
  add(w, collider(ColliderKind::box), b, "size = [1 1]", b);
  EXPECT("a body with negative damping and friction is clamped, not refused", body(w, b) && shapes_of(w, b, b).size() == 1);
  Entity floater = 0;
  const i32 floater_lines = test::count_problem_lines("refused", [&] { floater = body_at(w, {40, 0}, "gravity_scale = -0.5"); });
  add(w, collider(ColliderKind::box), floater, "size = [1 1]", floater);
  tick(w, 0.1);
  EXPECT("a negative gravity scale is kept, not clamped: the body rises",
         floater_lines == 0 && transform::get_pos_world(floater).y > 0.01f);

  // Stale ids do nothing.
  const r2::BodyId old = body(w, b)->body_id;
  const r2::ShapeId old_shape = shapes_of(w, b, b)[0].shape_id;
  modifier_destroy(physics2D::kBody2D, b);
  settle(w);
  r2::body_set_transform(old, {1, 1}, r2::make_rot(1));
  r2::body_set_linear_damping(old, 1.0f);
  r2::shape_set_filter(old_shape, r2::Filter{});
  r2::destroy_shape(old_shape);
  EXPECT("stale body and shape ids do nothing", !r2::body_is_valid(old) && !r2::shape_is_valid(old_shape) &&
                                                   r2::body_user_data(old) == 0);
}

void mends() {
  ScopedUniverse scope;
  World w = create(id("p2d.mends"));
  settle(w);

  // A collider attached before its body gets its shapes when the body comes.
  // The body's registry count follows each step.
  std::vector<u32> counts;
  Entity e = entity::create(w);
  add(w, collider(ColliderKind::box), e, "size = [1 1]", e);
  EXPECT("before the body: no shapes", shapes_of(w, e, e).empty());
  counts.push_back(collider2D_shape_count(data(w), e));
  add(w, physics2D::kBody2D, e, "");
  EXPECT("the body's creation builds the waiting collider", shapes_of(w, e, e).size() == 1);
  counts.push_back(collider2D_shape_count(data(w), e));

  // Two collider kinds on one entity keep their own shapes.
  add(w, collider(ColliderKind::circle), e, "radius = 0.5", e);
  EXPECT("two kinds on one entity: two shapes", shapes_of(w, e, e).size() == 2);
  counts.push_back(collider2D_shape_count(data(w), e));
  edit(collider(ColliderKind::circle), e, "radius = 0.75");
  EXPECT("rebuilding one kind keeps the other", shapes_of(w, e, e).size() == 2);
  counts.push_back(collider2D_shape_count(data(w), e));
  modifier_destroy(collider(ColliderKind::circle), e);
  settle(w);
  EXPECT("detaching one kind keeps the other's shape", shapes_of(w, e, e).size() == 1);
  counts.push_back(collider2D_shape_count(data(w), e));
  EXPECT("the body's shape count: none waiting, one, two, two after a rebuild, one after a detach",
         (counts == std::vector<u32>{0, 1, 2, 2, 1}));

  // Toggling is_sensor keeps every collider, polygons and chains included.
  Entity p = entity::create(w);
  add(w, collider(ColliderKind::polygon), p, "points = [[0 0] [1 0] [1 1]]", e);
  Entity ch = entity::create(w);
  add(w, collider(ColliderKind::chain), ch, "points = [[0 0] [1 0] [2 0] [3 0]]", e);
  const size_t before = shapes_of(w, e).size();
  edit(physics2D::kBody2D, e, "is_sensor = true");
  std::vector<Collider2DShape> after = shapes_of(w, e);
  bool sensors = true;
  for (const Collider2DShape& s : after)
    if (s.shape_id.index1) sensors = sensors && r2::shape_is_sensor(s.shape_id);
  EXPECT("toggling is_sensor keeps every collider (box, polygon and chain)", before == 3 && after.size() == before && sensors);
  edit(physics2D::kBody2D, e, "is_sensor = true");
  EXPECT("setting it to its current value changes nothing", shapes_of(w, e).size() == before);
  edit(physics2D::kBody2D, e, "is_sensor = false");
  bool solid = shapes_of(w, e).size() == before;
  for (const Collider2DShape& s : shapes_of(w, e))
    if (s.shape_id.index1) solid = solid && !r2::shape_is_sensor(s.shape_id);
  EXPECT("toggled back, every collider is solid again", solid);
  edit(physics2D::kBody2D, e, "is_sensor = true");

  // Friction reaches only shapes built later.
  edit(physics2D::kBody2D, e, "friction = 0.1");
  EXPECT("friction does not rebuild shapes", shapes_of(w, e).size() == before);

  // A collider taken off its body and put back on its entity, linked to an entity without a
  // body: an edit leaves it waiting, not on the body it had; the new link's body gets it.
  Entity had = body_at(w, {60, 0}, "motion_type = \"is_static\"");
  Entity again = entity::create(w), later = entity::create(w);
  add(w, collider(ColliderKind::box), again, "size = [1 1]", had);
  modifier_destroy(collider(ColliderKind::box), again);
  settle(w);
  add(w, collider(ColliderKind::box), again, "size = [1 1]", later);
  edit(collider(ColliderKind::box), again, "size = [2 1]");
  EXPECT("a collider put back on its entity for another body, then edited, is not built on the body it had",
         shapes_of(w, had, again).empty());
  add(w, physics2D::kBody2D, later, "");
  const std::vector<Collider2DShape> came = shapes_of(w, later, again);
  EXPECT("... and the new body, once it comes, has it as edited",
         came.size() == 1 && near(half_extents(came[0].shape_id).x, 1.0f, 0.02f) && shapes_of(w, had, again).empty());

  // A link written through its live part (the entity handle alone) names its body too.
  Entity live = entity::create(w);
  add(w, collider(ColliderKind::circle), live, "radius = 0.5");
  test_support::physics_rows::link_live(w, collider(ColliderKind::circle), live, e);
  EXPECT("a live `body` link attaches to that body, not the static one",
         shapes_of(w, e, live).size() == 1 && shapes_of(w, physics2D_world(data(w))->static_body, live).empty());

  destroy(w);
  process_pending_destroys();
  EXPECT("world teardown frees the 2D state: no leak in the world allocator", last_teardown_leak_bytes() == 0);
}

// --- queries, accessors and listeners -----------------------------------------------------------

// A world with one registered channel whose bodies block each other, and its preset.
struct QueryWorld {
  ScopedUniverse scope;
  World w;
  ID32 solid = id("p2d.q/solid.channel");
  std::string preset = " collision_preset = \"p2d.q/solid.preset\"";
  explicit QueryWorld(const char* name) {
    w = create(id(name));
    settle(w);
    physics::CollisionConfig& c = physics::config();
    c.channel_count = 2;
    c.channel_ids[0] = solid;
    c.channel_ids[1] = id("p2d.q/other.channel");
    c.pairs[0][0] = 1;
    u64 block_mask = 0;
    physics::response_set(block_mask, 0, physics::CollisionResponse::block);
    vn::array::push(c.presets, physics::CollisionPreset{id("p2d.q/solid.preset"), 0, block_mask});
  }
  // A static body at p with a box collider of the size on the body itself.
  Entity box(glm::vec2 p, glm::vec2 size, const char* motion = "is_static") {
    Entity e = body_at(w, p, std::string("motion_type = \"") + motion + "\"" + preset);
    add(w, collider(ColliderKind::box), e, "size = [" + std::to_string(size.x) + " " + std::to_string(size.y) + "]", e);
    return e;
  }
};

// Polygon bounds carry the library's skin radius.
constexpr f32 kSkin = 0.011f;

f64 tagged(Entity e) { return (f64)core::tag(e, core::Tag::entity); }

f64 number(blocks::BlockStruct b, i32 row, const char* name) {
  return blocks::field_value(b, blocks::get_instance_at(b, row), blocks::get_field_index(b, id(name))).as.float64;
}

glm::vec3 vec3_of(blocks::BlockStruct b, i32 row, const char* name) {
  return blocks::field_get<glm::vec3>(b, blocks::get_instance_at(b, row), blocks::get_field_index(b, id(name)));
}

void query_rays() {
  QueryWorld q("p2d.rays");
  World w = q.w;
  Entity near_box = q.box({3, 0}, {1, 1}), mid = q.box({9, 0}, {1, 1}), far = q.box({15, 0}, {1, 1});
  q.box({25, 0}, {1, 1});  // past the ray's end

  blocks::BlockStruct all = physics2D_cast_ray(w, {0, 0}, {2, 0}, 10.0, 0);
  const i32 n = all ? blocks::instance_count(all) : 0;
  EXPECT("a ray through three shapes gives three rows; direction 2 and distance 10 reach 20 units", n == 3);
  if (n == 3) {
    EXPECT("... nearest first, distance = fraction x 10 (hits at 2.5, 8.5 and 14.5)",
           near((f32)number(all, 0, "distance"), 1.25f) && near((f32)number(all, 1, "distance"), 4.25f) &&
               near((f32)number(all, 2, "distance"), 7.25f));
    EXPECT("... body and collider entities are the tagged handles",
           number(all, 0, "body_entity") == tagged(near_box) && number(all, 0, "collider_entity") == tagged(near_box) &&
               number(all, 1, "body_entity") == tagged(mid) && number(all, 2, "body_entity") == tagged(far));
  }

  blocks::BlockStruct one = physics2D_cast_ray_closest(w, {0, 0}, {2, 0}, 10.0, q.solid);
  EXPECT("the closest ray gives one row of the first shape with its point and normal",
         one && blocks::instance_count(one) == 1 && number(one, 0, "body_entity") == tagged(near_box) &&
             near((f32)number(one, 0, "distance"), 1.25f) && near(vec3_of(one, 0, "normal").x, -1.0f) &&
             near((f32)blocks::field_get<glm::dvec3>(one, blocks::get_instance_at(one, 0), blocks::get_field_index(one, id("pos"))).x, 2.5f));
  EXPECT("rays that hit nothing give 0", !physics2D_cast_ray(w, {0, 0}, {0, 1}, 10.0, 0) && !physics2D_cast_ray_closest(w, {0, 0}, {0, 1}, 10.0, 0));
  EXPECT("a channel whose pairs never meet the shapes' filters sees nothing",
         !physics2D_cast_ray_closest(w, {0, 0}, {1, 0}, 10.0, id("p2d.q/other.channel")));

  const ID32 never = core::id32("p2d.q never interned");
  blocks::BlockStruct unfiltered = 0;
  i32 lines = test::count_problem_lines("trace / unknown channel `<unknown>`, falling back to no filter",
                                        [&] { unfiltered = physics2D_cast_ray_closest(w, {0, 0}, {1, 0}, 10.0, never); });
  EXPECT("an unknown channel writes the line with \"<unknown>\" and runs unfiltered", lines == 1 && unfiltered);
  EXPECT("the trace filter of a known channel is its slot and the pairs of its row",
         physics2D_trace_filter(q.solid).category == 1u && physics2D_trace_filter(q.solid).mask == 1u &&
             physics2D_trace_filter(0).category == ~u64{0});
}

void query_shapes() {
  QueryWorld q("p2d.shapes");
  World w = q.w;
  Entity round = body_at(w, {0, 0}, "motion_type = \"is_static\"" + q.preset);
  add(w, collider(ColliderKind::circle), round, "radius = 1", round);
  // One body, two box colliders side by side.
  Entity pair = body_at(w, {10, 0}, "motion_type = \"is_static\"" + q.preset);
  Entity left = entity::create(w), right = entity::create(w);
  add(w, collider(ColliderKind::box), left, "size = [1 1] offset = [-0.5 0]", pair);
  add(w, collider(ColliderKind::box), right, "size = [1 1] offset = [0.5 0]", pair);

  blocks::BlockStruct corner = physics2D_query_box(w, {0.9f, 0.9f}, {0.2f, 0.2f}, 0);
  EXPECT("a box touching only a circle's bounds reports it",
         corner && blocks::instance_count(corner) == 1 && number(corner, 0, "body_entity") == tagged(round));
  blocks::BlockStruct disc = physics2D_query_circle(w, {0.9f, 0.9f}, 0.1, 0);
  EXPECT("a circle there does not: a block with no rows", disc && blocks::instance_count(disc) == 0);
  blocks::BlockStruct inside = physics2D_query_circle(w, {0.5f, 0.5f}, 0.1, 0);
  EXPECT("a circle inside the outline does", inside && blocks::instance_count(inside) == 1);
  blocks::BlockStruct reach = physics2D_query_box(w, {-1.5f, 0.0f}, {1.2f, 0.2f}, 0);
  EXPECT("a box reaching the circle with its upper x alone reports it",
         reach && blocks::instance_count(reach) == 1 && number(reach, 0, "body_entity") == tagged(round));

  // Unit boxes 0.1 clear of the circle's bounds on each side meet nothing.
  for (const glm::vec2 at : {glm::vec2(0.0f, 1.6f), glm::vec2(1.6f, 0.0f), glm::vec2(0.0f, -1.6f), glm::vec2(-1.6f, 0.0f)}) {
    blocks::BlockStruct clear = physics2D_query_box(w, at, {1, 1}, 0);
    EXPECT("a unit box at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + "), clear of the circle, reports nothing",
           clear && blocks::instance_count(clear) == 0);
  }
  blocks::BlockStruct both = physics2D_query_box(w, {10, 0}, {4, 4}, q.solid);
  const i32 n = both ? blocks::instance_count(both) : 0;
  EXPECT("two colliders of one body give two rows", n == 2);
  if (n == 2) {
    const glm::vec3 lo = vec3_of(both, 0, "aabb_min"), hi = vec3_of(both, 0, "aabb_max");
    EXPECT("... with one body and its whole box, and each collider",
           number(both, 0, "body_entity") == tagged(pair) && number(both, 1, "body_entity") == tagged(pair) &&
               near(lo.x, 9.0f, kSkin) && near(lo.y, -0.5f, kSkin) && near(hi.x, 11.0f, kSkin) && near(hi.y, 0.5f, kSkin) &&
               vec3_of(both, 1, "aabb_min") == lo &&
               number(both, 0, "collider_entity") + number(both, 1, "collider_entity") == tagged(left) + tagged(right));
  }
  blocks::BlockStruct empty_box = physics2D_query_box(w, {50, 50}, {1, 1}, 0);
  blocks::BlockStruct empty_circle = physics2D_query_circle(w, {50, 50}, 1.0, 0);
  EXPECT("misses give blocks with no rows",
         empty_box && blocks::instance_count(empty_box) == 0 && empty_circle && blocks::instance_count(empty_circle) == 0);
  EXPECT("each call takes a block of its own", empty_box != empty_circle && corner != both);
}

void refused_queries() {
  QueryWorld q("p2d.refused");
  World w = q.w;
  q.box({0, 0}, {1, 1});
  const f32 inf = INFINITY, nan = NAN;
  struct Case {
    const char* what;
    const char* line;
    std::function<blocks::BlockStruct()> run;
    bool block;  // an empty block (queries) or 0 (rays)
  };
  const Case cases[] = {
      {"a box of negative size", "query_box / centre", [&] { return physics2D_query_box(w, {0, 0}, {-1, 1}, 0); }, true},
      {"a box of infinite size", "query_box / centre", [&] { return physics2D_query_box(w, {0, 0}, {inf, 1}, 0); }, true},
      {"a box at a NaN centre", "query_box / centre", [&] { return physics2D_query_box(w, {nan, 0}, {1, 1}, 0); }, true},
      {"a circle of radius 0", "query_circle / centre", [&] { return physics2D_query_circle(w, {0, 0}, 0.0, 0); }, true},
      {"a circle of negative radius", "query_circle / centre", [&] { return physics2D_query_circle(w, {0, 0}, -1.0, 0); }, true},
      {"a circle of NaN radius", "query_circle / centre", [&] { return physics2D_query_circle(w, {0, 0}, (f64)nan, 0); }, true},
      {"a ray from a NaN origin", "cast_ray / origin", [&] { return physics2D_cast_ray(w, {nan, 0}, {1, 0}, 10.0, 0); }, false},
      {"a ray of infinite direction", "cast_ray_closest / origin", [&] { return physics2D_cast_ray_closest(w, {-5, 0}, {inf, 0}, 10.0, 0); }, false},
      {"a ray of NaN distance", "cast_ray / origin", [&] { return physics2D_cast_ray(w, {-5, 0}, {1, 0}, (f64)nan, 0); }, false},
      {"a ray whose translation overflows", "cast_ray_closest / origin", [&] { return physics2D_cast_ray_closest(w, {-5, 0}, {1e30f, 0}, 1e30, 0); }, false},
  };
  for (const Case& c : cases) {
    blocks::BlockStruct got = 0;
    const i32 lines = test::count_problem_lines(c.line, [&] { got = c.run(); });
    const bool result = c.block ? (got && blocks::instance_count(got) == 0) : !got;
    EXPECT(std::string("refused: ") + c.what + " gives " + (c.block ? "an empty block" : "0") + " with one line", lines == 1 && result);
  }
  EXPECT("a zero size box is a point query, not refused",
         test::count_problem_lines("refused", [&] { physics2D_query_box(w, {0, 0}, {0, 0}, 0); }) == 0);
}

void body_accessors() {
  QueryWorld q("p2d.access");
  World w = q.w;
  physics2D_world(data(w));
  Entity plain = entity::create(w);
  glm::vec2 lo(1.0f), hi(1.0f);
  body2D_get_aabb(plain, &lo, &hi);
  body2D_add_force(plain, {1, 0});
  body2D_add_impulse_at(plain, {1, 0}, {0, 0});
  EXPECT("an entity without a body: forces do nothing, a zero box, response 0",
         lo == glm::vec2(0.0f) && hi == glm::vec2(0.0f) && body2D_get_collision_response(plain, q.solid) == 0);

  Entity box = q.box({0, 5}, {1, 1}, "is_dynamic");
  const r2::BodyId id2 = body(w, box)->body_id;
  body2D_add_impulse(box, {2, 0});
  EXPECT("an impulse on a unit box sets its speed", near(r2::body_linear_velocity(id2).x, 2.0f));
  r2::body_set_linear_velocity(id2, {0, 0});
  r2::body_set_awake(id2, false);
  body2D_add_force(box, {60, 0});
  EXPECT("a force wakes the body", r2::body_is_awake(id2));
  tick(w, 0.1);
  EXPECT("... and accelerates it over the step", near(r2::body_linear_velocity(id2).x, 6.0f, 0.05f));
  body2D_get_aabb(box, &lo, &hi);
  EXPECT("the box of a body spans its shapes", near(hi.x - lo.x, 1.0f, 2 * kSkin) && near(hi.y - lo.y, 1.0f, 2 * kSkin));
  // A chain beside a box on a body far from the origin: the box spans the box's shape only.
  Entity railed = q.box({30, 30}, {1, 1});
  add(w, collider(ColliderKind::chain), entity::create(w), "points = [[0 0] [1 0] [2 0] [3 0]]", railed);
  tick(w, 0.0);
  body2D_get_aabb(railed, &lo, &hi);
  EXPECT("the box of a body with a chain spans its other shapes, not the origin",
         near(lo.x, 29.5f, 2 * kSkin) && near(lo.y, 29.5f, 2 * kSkin) && near(hi.x, 30.5f, 2 * kSkin) && near(hi.y, 30.5f, 2 * kSkin));

  // Channels: one body moved to a channel, one with a response set by hand.
  Entity moved = q.box({20, 0}, {1, 1}), answered = q.box({24, 0}, {1, 1});
  const ID32 other = id("p2d.q/other.channel");
  body2D_set_collision_channel(moved, other);
  body2D_set_collision_response(answered, other, 1);
  EXPECT("set_collision_channel moves the body's slot and its shapes' category",
         body(w, moved)->channel_slot == 1 && r2::shape_filter(shapes_of(w, moved)[0].shape_id).category == 2u);
  EXPECT("set_collision_response sets one response and its shapes' mask",
         body2D_get_collision_response(answered, other) == 1 && body2D_get_collision_response(answered, q.solid) == 2 &&
             r2::shape_filter(shapes_of(w, answered)[0].shape_id).mask == 3u);
  Entity rail = body_at(w, {30, 0}, "motion_type = \"is_static\"" + q.preset);
  add(w, collider(ColliderKind::chain), rail, "points = [[0 0] [1 0] [2 1] [3 1] [4 1]]", rail);
  body2D_set_collision_channel(rail, other);
  const std::vector<Collider2DShape> chain = shapes_of(w, rail);
  std::vector<r2::ShapeId> segments(2);
  const i32 got = chain.size() == 1 && chain[0].chain_id.index1 ? r2::chain_segments(chain[0].chain_id, segments.data(), 2) : 0;
  EXPECT("a chain body moved to a channel moves each of its segments there",
         got == 2 && r2::shape_filter(segments[0]).category == 2u && r2::shape_filter(segments[1]).category == 2u);
  const std::string unknown = "body2D_set_collision_channel / unknown channel `<unknown>` on entity";
  const i32 lines = test::count_problem_lines(unknown.c_str(), [&] { body2D_set_collision_channel(moved, core::id32("p2d.q never")); });
  EXPECT("an unknown channel writes its line with \"<unknown>\" and leaves the body", lines == 1 && body(w, moved)->channel_slot == 1);
  EXPECT("the getter answers 0 for an unknown channel", body2D_get_collision_response(answered, core::id32("p2d.q never")) == 0);

  physics::config().generation += 1;
  physics2D_resolve(w);
  EXPECT("a rebake puts the preset's slot back on a body whose channel alone was set", body(w, moved)->channel_slot == 0);
  EXPECT("set_collision_response survives it", body2D_get_collision_response(answered, other) == 1);

  // A preset that never resolves: slot 0 and no response on any channel, so the body meets
  // nothing, not even a solid floor under it.
  Entity lost = 0;
  const i32 unresolved = test::count_problem_lines("not resolved for entity", [&] { lost = body_at(w, {60, 1.0f}, "collision_preset = \"p2d.q/none.preset\""); });
  add(w, collider(ColliderKind::box), lost, "size = [1 1]", lost);
  q.box({60, 0}, {10, 1});
  EXPECT("a body whose preset does not resolve warns once, takes slot 0 and answers ignore on both channels",
         unresolved == 1 && body(w, lost)->channel_slot == 0 && body2D_get_collision_response(lost, q.solid) == 0 &&
             body2D_get_collision_response(lost, other) == 0);
  bool met = false;
  for (int i = 0; i < 30; ++i) {
    tick(w, 1.0 / 60.0);
    for (const RowView& r : rows(w)) met = met || r.body == tagged(lost) || r.other_body == tagged(lost);
  }
  EXPECT("... and falls through the solid floor without a contact row", !met && transform::get_pos_world(lost).y < 0.0f);

  Entity spun = q.box({40, 5}, {1, 1}, "is_dynamic");
  const r2::BodyId spun_id = body(w, spun)->body_id;
  body2D_add_force_and_torque(spun, {60, 0}, 1.0f);
  tick(w, 0.1);
  EXPECT("add_force_and_torque both accelerates and turns the body",
         near(r2::body_linear_velocity(spun_id).x, 6.0f, 0.05f) && r2::body_rotation(spun_id).s > 0.01f);
}

void listeners() {
  QueryWorld q("p2d.listen");
  World w = q.w;
  Entity ground = q.box({0, 0}, {20, 1});
  Entity a = q.box({-3, 1.0f}, {1, 1}, "is_dynamic"), b = q.box({3, 1.0f}, {1, 1}, "is_dynamic");
  struct Seen {
    u32 block = 0;
    i32 rows = 0;
    bool own = true;
    i32 calls = 0;
    std::vector<std::pair<f64, glm::vec3>> others;  // each row's other body and normal
  };
  Seen sa, sb, sw, sg;
  auto watch = [](Seen& s, f64 who) {
    return [&s, who](u32 handle) {
      blocks::BlockStruct blk(handle);
      s.calls += 1;
      s.block = handle;
      s.rows = blocks::instance_count(blk);
      for (i32 i = 0; who != 0 && i < s.rows; ++i) {
        s.own = s.own && number(blk, i, "body") == who;
        const blocks::BlockInstance x = blocks::get_instance_at(blk, i);
        s.others.emplace_back(number(blk, i, "other_body"), blocks::field_get<glm::vec3>(blk, x, blocks::get_field_index(blk, core::id32("normal"))));
      }
    };
  };
  const u32 la = body2D_listen(a, watch(sa, tagged(a)));
  const u32 lb = body2D_listen(b, watch(sb, tagged(b)));
  body2D_listen(ground, watch(sg, tagged(ground)));
  const u32 lw = physics2D_listen(w, watch(sw, 0));
  tick(w, 1.0 / 60.0);
  const blocks::BlockStruct contacts = physics2D_world(data(w))->contacts;
  EXPECT("listen gives handles", la && lb && lw);
  EXPECT("entity listeners get the same scratch block with their own rows, their body as `body`",
         sa.calls == 1 && sb.calls == 1 && sa.block == sb.block && sa.block != contacts.id && sa.rows > 0 && sb.rows > 0 && sa.own && sb.own &&
             sg.own && sg.rows == sa.rows + sb.rows);
  // The ground's rows with a, in order, are a's rows seen from the other side.
  std::vector<glm::vec3> ground_normals;
  for (const auto& [other, n] : sg.others)
    if (other == tagged(a)) ground_normals.push_back(n);
  bool flipped = ground_normals.size() == sa.others.size();
  bool some = false;
  for (size_t i = 0; flipped && i < ground_normals.size(); ++i) {
    flipped = sa.others[i].first == tagged(ground) && ground_normals[i] == -sa.others[i].second;
    some = some || sa.others[i].second != glm::vec3(0.0f);
  }
  EXPECT("the two sides of a contact see opposite normals", flipped && some);
  EXPECT("a world listener gets the contact block with every row",
         sw.calls == 1 && sw.block == contacts.id && sw.rows == blocks::instance_count(contacts) && sw.rows >= sa.rows + sb.rows);
  EXPECT("the scratch block is cleared after delivery", blocks::instance_count(blocks::BlockStruct(sa.block)) == 0);
  tick(w, 0.0);
  EXPECT("a tick that does not step (no time passed) delivers nothing again", sa.calls == 1 && sw.calls == 1);

  // A listener that unlistens itself mid-delivery; the next one still runs.
  i32 quitter_calls = 0, after_calls = 0;
  u32 quitter = 0;
  quitter = physics2D_listen(w, [&](u32) {
    quitter_calls += 1;
    physics2D_unlisten(w, quitter);
  });
  physics2D_listen(w, [&](u32) { after_calls += 1; });
  tick(w, 1.0 / 60.0);
  tick(w, 1.0 / 60.0);
  EXPECT("a listener that unlistens itself runs once and the next listener still runs", quitter_calls == 1 && after_calls == 2);
  EXPECT("unlisten answers true once, then false", body2D_unlisten(a, la) && !body2D_unlisten(a, la) && !physics2D_unlisten(w, quitter));
  EXPECT("any entity of the world reaches the table", body2D_unlisten(a, lb));

  const std::vector<Entity> own = named(w, "world.physics2D");
  modifier_destroy(physics2D::kPhysics2D, own[0]);
  settle(w);
  EXPECT("the entity listeners' scratch block goes with the 2D physics", sa.block && !blocks::valid_block(blocks::BlockStruct(sa.block)));
  bool dropped = true;
  auto probe = std::make_shared<int>(0);
  const u32 none = physics2D_listen(w, [probe](u32) {});
  dropped = probe.use_count() == 1;
  EXPECT("physics2D_listen without 2D physics answers 0 and drops the callback", none == 0 && dropped && body2D_listen(a, [](u32) {}) == 0);
  EXPECT("... and unlisten answers false; queries answer 0",
         !physics2D_unlisten(w, lw) && !physics2D_query_box(w, {0, 0}, {1, 1}, 0) && !physics2D_cast_ray(w, {0, 0}, {1, 0}, 1.0, 0));
  destroy(w);
  process_pending_destroys();
  EXPECT("listener records go with the world: no leak", last_teardown_leak_bytes() == 0);
}

// --- characters ---------------------------------------------------------------------------------

// A character entity at p with the fields.
Entity character_at(World w, glm::vec2 p, const std::string& fields) {
  Entity e = entity::create(w);
  transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  add(w, physics2D::kCharacter2D, e, fields);
  return e;
}

void step_characters(World w, double dt, i32 n = 1) {
  for (i32 i = 0; i < n; ++i) modifier_tick(w, physics2D::kCharacter2D, dt);
}

struct CharacterOut {
  ID32 state;
  f64 ground_entity;
  glm::vec2 velocity, ground_normal;
  bool jumped;
};

CharacterOut outputs(Entity e) {
  ModifierView v = modifier::get_view(physics2D::kCharacter2D, e);
  auto f = [&](const char* n) { return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(n))); };
  return {f("ground_state").as.id_32, f("ground_entity").as.float64, f("velocity").as.f32vec2, f("ground_normal").as.f32vec2,
          f("jumped").as.boolean != 0};
}

glm::vec2 pos(Entity e) { return glm::vec2(transform::get_pos_world(e)); }

// Character 2 high and 1 wide: its capsule's lowest point is 1 below its position. Standing
// heights sink it by the slop into the ground's skin, so the first tick finds the plane.
constexpr f32 kStand = 1.505f;

void characters_ground() {
  QueryWorld q("p2d.char.ground");
  World w = q.w;
  Entity ground = q.box({0, 0}, {20, 1});  // top at 0.5
  Entity c = character_at(w, {0, 0.5f + kStand - 0.5f}, q.preset);
  step_characters(w, 1.0 / 60.0);
  const f32 after_one = character2D_record(data(w), c)->velocity.y;
  step_characters(w, 1.0 / 60.0, 10);
  CharacterOut o = outputs(c);
  EXPECT("on flat ground under (0, -10) the state is on ground, the ground entity the ground body's",
         o.state == id("on_ground") && o.ground_entity == tagged(ground) && near(o.ground_normal.x, 0.0f) &&
             near(o.ground_normal.y, 1.0f));
  EXPECT("... and the stored fall speed does not grow (the clip removes it)",
         near(after_one, 0.0f) && near(character2D_record(data(w), c)->velocity.y, 0.0f) && near(pos(c).y, kStand, 0.01f));

  edit(physics2D::kCharacter2D, c, "jumped = true");
  step_characters(w, 1.0 / 60.0);
  o = outputs(c);
  const f32 jump = character2D_record(data(w), c)->velocity.y;
  EXPECT("a jump adds its speed against gravity once and is written back false",
         near(jump, 8.0f - 10.0f / 60.0f, 0.01f) && !o.jumped && o.state == id("not_supported") && pos(c).y > kStand + 0.1f);
  step_characters(w, 1.0 / 60.0);
  EXPECT("... the next tick only falls", near(character2D_record(data(w), c)->velocity.y, jump - 10.0f / 60.0f, 0.01f));

  tag_add(w, id("edit"));
  const glm::vec2 before = pos(c);
  const glm::vec2 out_before = outputs(c).velocity;
  edit(physics2D::kCharacter2D, c, "jumped = true");
  step_characters(w, 1.0 / 60.0);
  EXPECT("in an edit world the target stays, no output changes and the jump is not cleared, but the stored velocity moves",
         pos(c) == before && outputs(c).velocity == out_before && outputs(c).jumped &&
             character2D_record(data(w), c)->velocity.y > jump);
  tag_remove(w, id("edit"));

  // Two jumps from standing, the ground state read at every tick and written down as it
  // changes: on the ground, off it past the ground's reach, landing on it again.
  // The edit world's kept jump has sent it up: it lands first (within a bound of ticks).
  for (int i = 0; i < 1200 && outputs(c).state != id("on_ground"); ++i) step_characters(w, 1.0 / 60.0);
  step_characters(w, 1.0 / 60.0, 5);
  std::string states;
  auto note = [&] {
    const ID32 st = outputs(c).state;
    const std::string name = st == id("on_ground") ? "on_ground" : st == id("in_air") ? "in_air" : st == id("not_supported") ? "not_supported" : "other";
    const size_t last = states.rfind(' ');
    if (states.substr(last == std::string::npos ? 0 : last + 1) != name) states += (states.empty() ? "" : " ") + name;
  };
  note();
  for (int round = 0; round < 2; ++round) {
    edit(physics2D::kCharacter2D, c, "jumped = true");
    for (int i = 0; i < 300; ++i) {
      step_characters(w, 1.0 / 60.0);
      note();
      if (i > 0 && outputs(c).state == id("on_ground")) break;
    }
    step_characters(w, 1.0 / 60.0, 5);
    note();
  }
  // Near the ground going up the capsule still finds its plane (not supported); falling at
  // speed it reaches the ground within one tick.
  const std::string cycle = " not_supported in_air on_ground";
  EXPECT("two jumps: on_ground, then not_supported, in_air and on_ground again, twice (saw " + states + ")",
         states == "on_ground" + cycle + cycle);
}

void characters_motion() {
  QueryWorld q("p2d.char.motion");
  World w = q.w;
  Entity own = named(w, "world.physics2D")[0];
  edit(physics2D::kPhysics2D, own, "gravity = [0 0]");
  Entity idle = character_at(w, {0, 20}, q.preset);
  step_characters(w, 1.0 / 60.0, 5);
  EXPECT("idle in zero gravity: no move, in the air", pos(idle) == glm::vec2(0, 20) && outputs(idle).state == id("in_air"));

  Entity runner = character_at(w, {10, 20}, q.preset + " input = [1 0] speed = 2");
  step_characters(w, 0.5);
  EXPECT("a 0.5 s delta moves as 0.1 s", near(pos(runner).x, 10.2f) && near(pos(runner).y, 20.0f));
  step_characters(w, 0.5);
  EXPECT("a second equal step moves as far again, at the same speed",
         near(pos(runner).x, 10.4f) && near(character2D_record(data(w), runner)->velocity.x, 2.0f) &&
             near(outputs(runner).velocity.x, 2.0f));

  i32 lines = 0;
  Entity thin = 0;
  lines = test::count_problem_lines("field `width` 0 is not above 0 or not finite, refused",
                                    [&] { thin = character_at(w, {30, 20}, q.preset + " width = 0"); });
  EXPECT("a character of width 0 is refused at attach with a line and gets no record", lines == 1 && !character2D_record(data(w), thin));
  lines = test::count_problem_lines("field `width` 0 is not above 0 or not finite, refused",
                                    [&] { edit(physics2D::kCharacter2D, runner, "width = 0"); });
  EXPECT("a width edited to 0 is refused with a line, the old width kept",
         lines >= 1 && near(character2D_record(data(w), runner)->half_width, 0.5f));
  {
    // The capsule's fields changed on the live character, each read back apart from the others.
    vn::array::push(physics::config().presets,
                    physics::CollisionPreset{id("p2d.q/side.preset"), 0, physics::config().presets[0].responses});
    physics::config().presets[vn::array::size(physics::config().presets) - 1].channel_slot = 1;
    struct Live {
      const char* what;
      const char* fields;
      bool (*check)(const Character2DData&);
    };
    const Live live[] = {
        {"`width` 1.6 gives a capsule radius of 0.8", "width = 1.6",
         [](const Character2DData& r) { return near(r.half_width, 0.8f) && near(r.half_height, 1.0f); }},
        {"`height` 3 gives a half height of 1.5", "height = 3",
         [](const Character2DData& r) { return near(r.half_height, 1.5f) && near(r.half_width, 0.8f); }},
        {"a height not finite is refused", "height = 1e999", [](const Character2DData& r) { return near(r.half_height, 1.5f); }},
        {"`shape_offset` reaches it, each axis in its place", "shape_offset = [0.25 -0.5]",
         [](const Character2DData& r) { return r.offset == glm::vec2(0.25f, -0.5f); }},
        {"an offset not finite is refused", "shape_offset = [1e999 0]", [](const Character2DData& r) { return r.offset == glm::vec2(0.25f, -0.5f); }},
        {"a preset set later moves it to the preset's slot", "collision_preset = \"p2d.q/side.preset\"",
         [](const Character2DData& r) { return r.preset == id("p2d.q/side.preset") && r.channel_slot == 1; }},
    };
    for (const Live& l : live) {
      edit(physics2D::kCharacter2D, runner, l.fields);
      EXPECT(l.what, l.check(*character2D_record(data(w), runner)));
    }
    lines = test::count_problem_lines("not resolved for entity", [&] { edit(physics2D::kCharacter2D, runner, "collision_preset = \"p2d.q/gone.preset\""); });
    const Character2DData& r = *character2D_record(data(w), runner);
    EXPECT("an unknown preset set later warns and keeps the preset and slot", lines == 1 && r.preset == id("p2d.q/side.preset") && r.channel_slot == 1);
    Entity lost = 0;
    lines = test::count_problem_lines("not resolved for entity", [&] { lost = character_at(w, {70, 20}, "collision_preset = \"p2d.q/none.preset\""); });
    const Character2DData* made = character2D_record(data(w), lost);
    EXPECT("a character made with an unknown preset warns once and takes slot 0", lines == 1 && made && made->channel_slot == 0);
  }

  // Gravity along -x: a jump pushes along +x.
  edit(physics2D::kPhysics2D, own, "gravity = [-10 0]");
  Entity sideways = character_at(w, {50, 20}, q.preset + " jumped = true");
  step_characters(w, 1.0 / 60.0);
  EXPECT("a jump goes against gravity along x too", near(character2D_record(data(w), sideways)->velocity.x, 8.0f, 0.01f));
}

// Where the capsule stands: its shape offset (each axis on its own, a non-finite one taken as
// none), the preset's own responses, and the slope limit at its lower end.
void characters_shapes() {
  QueryWorld q("p2d.char.shapes");
  World w = q.w;
  u64 ignore_mask = 0;
  physics::response_set(ignore_mask, 0, physics::CollisionResponse::ignore);
  vn::array::push(physics::config().presets, physics::CollisionPreset{id("p2d.q/ghost.preset"), 0, ignore_mask});
  struct Case {
    const char* name;
    glm::vec2 at;
    const char* fields;
    const char* state;
  };
  const Case cases[] = {
      {"beside the ground, its capsule offset over it", {2.0f, kStand}, " shape_offset = [-1.5 0]", "on_ground"},
      {"above the ground, its capsule offset down onto it", {0.0f, kStand + 1.0f}, " shape_offset = [0 -1]", "on_ground"},
      {"on the ground, an offset of infinite x taken as none", {0.0f, kStand}, " shape_offset = [1e999 0]", "on_ground"},
      {"on the ground, an offset of infinite y taken as none", {0.0f, kStand}, " shape_offset = [0 1e999]", "on_ground"},
      {"on flat ground with a slope limit of 0", {0.0f, kStand}, " max_slope_angle = 0", "on_ground"},
  };
  q.box({0, 0}, {2, 1});  // top at 0.5, x in [-1, 1]
  for (const Case& k : cases) {
    Entity c = character_at(w, k.at, q.preset + k.fields);
    step_characters(w, 1.0 / 60.0);
    EXPECT(std::string("character shapes: ") + k.name, outputs(c).state == id(k.state));
    modifier_destroy(physics2D::kCharacter2D, c);
    settle(w);
  }
  Entity ghost = character_at(w, {0.0f, kStand}, " collision_preset = \"p2d.q/ghost.preset\"");
  step_characters(w, 1.0 / 60.0);
  EXPECT("a character whose preset ignores the ground's channel is in the air over it", outputs(ghost).state == id("in_air"));
  Entity plain = character_at(w, {0.0f, kStand}, "");
  step_characters(w, 1.0 / 60.0);
  EXPECT("... and one without a preset takes the channel pairs: on the ground", outputs(plain).state == id("on_ground"));
}

void characters_slopes() {
  struct Case {
    f32 degrees;
    const char* state;
  } cases[] = {{60.0f, "on_steep_ground"}, {45.0f, "on_ground"}};
  for (const Case& k : cases) {
    QueryWorld q("p2d.char.slope");
    World w = q.w;
    const f32 a = k.degrees * 0.017453292f, rise = 5.0f * std::tan(a);
    Entity slope = body_at(q.w, {0, 0}, "motion_type = \"is_static\"" + q.preset);
    add(w, collider(ColliderKind::segment), slope,
        "point1 = [-5 " + std::to_string(-rise) + "] point2 = [5 " + std::to_string(rise) + "]", slope);
    // The capsule's lower circle touches the line through the origin a slop deep.
    Entity c = character_at(w, {0, 0.5f + 0.505f / std::cos(a)}, q.preset);
    step_characters(w, 1.0 / 60.0);
    const CharacterOut o = outputs(c);
    EXPECT(std::string("a slope of ") + std::to_string((int)k.degrees) + " degrees with the default maximum of 50 is " + k.state,
           o.state == id(k.state) && o.ground_entity == tagged(slope) && near(o.ground_normal.y, std::cos(a), 0.01f));
  }
}

void characters_floor_stick() {
  QueryWorld q("p2d.char.stick");
  World w = q.w;
  q.box({0, 0}, {2, 1});           // top at 0.5, x in [-1, 1]
  q.box({5.5f, -0.005f}, {9, 1});  // top at 0.495: touching at the new position
  q.box({-5.5f, -0.3f}, {9, 1});   // top at 0.2: out of reach of the capsule
  Entity right = character_at(w, {0.9f, kStand}, q.preset + " input = [12 0]");
  Entity loose = character_at(w, {0.9f, kStand}, q.preset + " input = [12 0] stick_to_floor = false");
  Entity left = character_at(w, {-0.9f, kStand}, q.preset + " input = [-12 0]");
  step_characters(w, 1.0 / 60.0);
  EXPECT("the floor stick pulls a grounded character onto planes at its new position",
         near(pos(right).x, 1.1f) && near(pos(right).y, kStand - 0.005f, 0.002f) && pos(right).y < pos(loose).y - 0.003f);
  EXPECT("with none there it keeps the moved position", near(pos(left).x, -1.1f) && near(pos(left).y, kStand, 0.002f));
}

// --- debug draw ---------------------------------------------------------------------------------

void debug_draw() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  draw::test::DebugDrawModule module;
  {
    World w = create(id("p2d.debug"));
    settle(w);
    Entity box = body_at(w, {0, 5}, "");
    add(w, collider(ColliderKind::box), box, "size = [1 1]", box);
    Entity ground = body_at(w, {0, 0}, "motion_type = \"is_static\"");
    add(w, collider(ColliderKind::segment), ground, "point1 = [3 0] point2 = [5 0]", ground);
    physics2D_set_debug_draw(w, true);
    Physics2DWorld* pw = physics2D_world(data(w));
    const draw::Context ctx = pw ? pw->debug_draw : 0;
    if (!ctx) {
      EXPECT("switching the debug draw on makes a context on the world's render set", false);
    } else {
      tick(w, 1.0 / 60.0);
      const u64 on = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      EXPECT("switched on, a world with one box commits line geometry on the debug context", pw->debug_draw_enabled && on > 0);
      // Every line runs along an edge of the box or the segment, all of them level or upright
      // and a unit long or more: a vertex's point and its line's next point share x or y, and
      // the vertices of a line's first end point to its other end.
      const auto lines = draw::get_line_geometry(ctx);
      std::vector<glm::vec4> points(on), nexts(on);
      const u64 start = render::geometry::get_vert_start(lines);
      if (on) {
        renderer.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(lines, 0), points.data(), (i32)(on * 16),
                                               (i32)(start * 16));
        renderer.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(lines, 1), nexts.data(), (i32)(on * 16),
                                               (i32)(start * 16));
      }
      bool along = on > 0;
      u64 reaching = 0;  // vertices whose next point is the line's other end
      for (u64 v = 0; v < on; ++v) {
        along = along && (std::fabs(points[v].x - nexts[v].x) < 1e-4f || std::fabs(points[v].y - nexts[v].y) < 1e-4f);
        reaching += glm::distance(glm::vec3(points[v]), glm::vec3(nexts[v])) > 0.99f ? 1 : 0;
      }
      bool segment_end = false;  // the second shape's outline read from its own points, out to (5, 0)
      for (u64 v = 0; v < on; ++v) segment_end = segment_end || glm::distance(glm::vec2(points[v]), glm::vec2(5, 0)) < 0.1f;
      EXPECT("the debug lines run along the box's edges and the segment, none across, each from end to end",
             along && reaching * 2 == on && segment_end);
      // Neither is a sensor: every line has the solid colour.
      std::vector<glm::vec4> colours(on);
      if (on)
        renderer.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(lines, 3), colours.data(), (i32)(on * 16),
                                               (i32)(start * 16));
      bool solid = on > 0;
      for (const glm::vec4& c : colours) solid = solid && glm::length(c - glm::vec4(0.3f, 0.9f, 0.4f, 0.8f)) < 1e-3f;
      EXPECT("the lines of shapes that are not sensors have the solid colour", solid);
      // Switched on again while on, the lines drawn stay on the one context that "off" clears.
      physics2D_set_debug_draw(w, true);
      physics2D_set_debug_draw(w, false);
      const u64 cleared = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      tick(w, 1.0 / 60.0);
      EXPECT("switched off, it is cleared at once and commits none after; the context stays",
             cleared == 0 && render::geometry::get_vert_count(draw::get_line_geometry(ctx)) == 0 && pw->debug_draw == ctx);
      // The box's outline is four lines, no more and no fewer.
      draw::PathStyle style;
      style.thickness = 0.02f;
      draw::line3D(ctx, glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f), style);
      draw::commit(ctx);
      const u64 one_line = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      draw::clear(ctx);
      draw::commit(ctx);
      EXPECT("the debug lines are the box's four edges and the segment's one", one_line > 0 && on == 5 * one_line);
      // A chain adds one line per segment: an open chain's end points only guide its ends, so
      // five points give two.
      Entity rail = body_at(w, {10, 0}, "motion_type = \"is_static\"");
      add(w, collider(ColliderKind::chain), rail, "points = [[0 0] [1 0] [2 1] [3 1] [4 1]]", rail);
      physics2D_set_debug_draw(w, true);
      tick(w, 1.0 / 60.0);
      const u64 with_chain = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      std::vector<glm::vec4> ends(with_chain);
      if (with_chain)
        renderer.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(draw::get_line_geometry(ctx), 0), ends.data(),
                                               (i32)(with_chain * 16), (i32)(render::geometry::get_vert_start(draw::get_line_geometry(ctx)) * 16));
      bool second = false;  // the second segment read from its own points, out to (13, 1)
      for (const glm::vec4& v : ends) second = second || glm::distance(glm::vec2(v), glm::vec2(13, 1)) < 0.1f;
      EXPECT("an open chain of five points adds its two segments to the view, the second out to its own end",
             with_chain == 7 * one_line && second);
      // A triangle, the least outline that closes, adds its three edges.
      Entity wedge = body_at(w, {20, 0}, "motion_type = \"is_static\"");
      add(w, collider(ColliderKind::polygon), wedge, "points = [[0 0] [2 0] [1 1]]", wedge);
      tick(w, 1.0 / 60.0);
      EXPECT("a triangle adds its three edges to the view",
             render::geometry::get_vert_count(draw::get_line_geometry(ctx)) == 10 * one_line);
    }
    destroy(w);
    process_pending_destroys();
    EXPECT("the debug context goes with its world", ctx && !draw::valid(ctx));
  }
}

// A character's inputs and targets: vertical input in zero gravity, an input that is not
// finite, a target entity (changed while it lives, then one without a transform), a height
// that is not finite at attach, and floor sticking with no step down or a tick of 0.
void characters_inputs_and_targets() {
  QueryWorld q("p2d.char.inputs");
  World w = q.w;
  Entity own = named(w, "world.physics2D")[0];
  edit(physics2D::kPhysics2D, own, "gravity = [0 0]");
  struct Input {
    const char* what;
    const char* fields;
    glm::vec2 moved;  // after one tick of 0.1 s
  };
  const Input inputs[] = {{"input (0, 1) at speed 3 climbs 0.3", " input = [0 1] speed = 3", {0.0f, 0.3f}},
                          {"input (-0.5, -2) at speed 2 goes left 0.1 and down 0.4", " input = [-0.5 -2] speed = 2", {-0.1f, -0.4f}}};
  f32 x = 0.0f;
  for (const Input& in : inputs) {
    x += 10.0f;
    Entity c = character_at(w, {x, 20}, q.preset + in.fields);
    step_characters(w, 0.1);
    EXPECT(in.what, near(pos(c).x, x + in.moved.x) && near(pos(c).y, 20.0f + in.moved.y) && near(outputs(c).velocity.y, in.moved.y * 10.0f));
  }
  Entity lost = character_at(w, {40, 20}, q.preset + " speed = 3");
  {
    ModifierView v = modifier::get_view(physics2D::kCharacter2D, lost);
    blocks::field_set<glm::vec2>(v.data, v.instance, blocks::get_field_index(v.data, id("input")), -1,
                                 glm::vec2(1.0f, std::numeric_limits<f32>::quiet_NaN()));
    settle(w);
  }
  step_characters(w, 0.1);
  EXPECT("an input that is not finite counts as none", pos(lost) == glm::vec2(40, 20));

  auto placed = [&](glm::vec2 p) {
    Entity t = entity::create(w);
    transform::make_with(t, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    return t;
  };
  Entity first = placed({50, 20}), second = placed({60, 25});
  Entity driver = character_at(w, {70, 20}, q.preset + " input = [1 0] speed = 2");
  auto target = [&](Entity t) {
    ModifierView v = modifier::get_view(physics2D::kCharacter2D, driver);
    test_support::physics_rows::link_field(v.data, v.instance, "target", t);
    settle(w);
  };
  target(first);
  step_characters(w, 0.1);
  EXPECT("a character with a target moves the target, not its own entity", near(pos(first).x, 50.2f) && pos(driver) == glm::vec2(70, 20));
  target(second);
  step_characters(w, 0.1);
  EXPECT("a new target moves the new one only", near(pos(second).x, 60.2f) && near(pos(second).y, 25.0f) && near(pos(first).x, 50.2f));
  Entity bare = entity::create(w);
  target(bare);
  const CharacterOut before = outputs(driver);
  step_characters(w, 0.1);
  EXPECT("a target without a transform moves nothing and writes nothing",
         near(pos(second).x, 60.2f) && pos(driver) == glm::vec2(70, 20) && outputs(driver).velocity == before.velocity);

  Entity round = character_at(w, {80, 20}, q.preset + " height = 1e999 width = 1.2");
  EXPECT("a height that is not finite at attach gives a half height of 0 (a circle of the width)",
         character2D_record(data(w), round) && character2D_record(data(w), round)->half_height == 0.0f &&
             near(character2D_record(data(w), round)->half_width, 0.6f));

  edit(physics2D::kPhysics2D, own, "gravity = [0 -10]");
  q.box({200, 0}, {2, 1});            // top at 0.5, x in [199, 201]
  q.box({205.5f, -0.005f}, {9, 1});   // top at 0.495
  Entity sticky = character_at(w, {200.9f, kStand}, q.preset + " input = [12 0]");
  Entity no_reach = character_at(w, {200.9f, kStand}, q.preset + " input = [12 0] stick_to_floor_step_down = 0");
  step_characters(w, 1.0 / 60.0);
  EXPECT("a step down of 0 sticks to nothing", pos(sticky).y < pos(no_reach).y - 0.003f && near(pos(no_reach).y, kStand, 0.002f));
  const glm::vec2 at = pos(sticky);
  step_characters(w, 0.0);
  EXPECT("a tick of 0 moves nothing", pos(sticky) == at);
}

// Each push of a 2D body, with distinct values: which way it turns and moves after a tick of
// 0.1 s (a unit box at rest; points are world points on its left or right edge).
void body_pushes() {
  QueryWorld q("p2d.pushes");
  World w = q.w;
  struct Case {
    const char* what;
    void (*push)(Entity, glm::vec2 at);
    i32 turn;  // the sign of the angle it turned
    f32 dx;    // how far it moved along x, within 1e-3; NaN: moved right
  };
  const f32 right = std::numeric_limits<f32>::quiet_NaN();
  const Case cases[] = {
      {"a torque of 5 turns it counter-clockwise", [](Entity e, glm::vec2) { body2D_add_torque(e, 5.0f); }, 1, 0.0f},
      {"a torque of -5 turns it clockwise", [](Entity e, glm::vec2) { body2D_add_torque(e, -5.0f); }, -1, 0.0f},
      {"an angular impulse of 0.25 turns it counter-clockwise", [](Entity e, glm::vec2) { body2D_add_angular_impulse(e, 0.25f); }, 1, 0.0f},
      {"an upward force at its right edge turns it counter-clockwise",
       [](Entity e, glm::vec2 at) { body2D_add_force_at(e, {0, 30}, at + glm::vec2(0.5f, 0.0f)); }, 1, 0.0f},
      {"an upward impulse at its left edge turns it clockwise",
       [](Entity e, glm::vec2 at) { body2D_add_impulse_at(e, {0, 2}, at - glm::vec2(0.5f, 0.0f)); }, -1, 0.0f},
      {"a force along x with a torque of -3 moves it right, turning clockwise",
       [](Entity e, glm::vec2) { body2D_add_force_and_torque(e, {40, 0}, -3.0f); }, -1, right},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 5.0f;
    Entity e = q.box({x, 50}, {1, 1}, "is_dynamic");
    c.push(e, {x, 50});
    tick(w, 0.1);
    const glm::quat r = transform::get_rotation_world(e);
    const f32 angle = 2.0f * std::atan2(r.z, r.w);
    const f32 moved = transform::get_pos_world(e).x - x;
    const bool along = std::isnan(c.dx) ? moved > 0.1f : std::fabs(moved - c.dx) < 1e-3f;
    EXPECT(c.what, (c.turn > 0 ? angle > 0.01f : angle < -0.01f) && along);
  }
}

void register_physics2D_suite() {
  vorn::test::register_test("physics2D", "registration: the hooks and block types of the ten 2D types", registration);
  vorn::test::register_test("physics2D", "world: entities, static body, gravity, refusals, clear, duplicate", world_entities_and_static_body);
  vorn::test::register_test("physics2D", "world: rebake sync", rebake_sync);
  vorn::test::register_test("physics2D", "bodies: poses and motion types", body_poses_and_motion);
  vorn::test::register_test("physics2D", "bodies: a block type of the project's own", own_body_block);
  vorn::test::register_test("physics2D", "colliders: the build table", collider_table);
  vorn::test::register_test("physics2D", "steps: length, edit worlds, wake thresholds, sleepers, rescale", steps);
  vorn::test::register_test("physics2D", "steps: the line of a world without channels", no_channels_line);
  vorn::test::register_test("physics2D", "steps: every collider kind rescaled along both axes", rescale_table);
  vorn::test::register_test("physics2D", "rows: begin, active, overlap, destroyed shapes", contact_rows);
  vorn::test::register_test("physics2D", "rows: pairs that share a shape", contact_pairs_apart);
  vorn::test::register_test("physics2D", "bad values and stale ids", bad_values);
  vorn::test::register_test("physics2D", "mends: attach order, collider kinds, sensor toggles", mends);
  vorn::test::register_test("physics2D", "queries: closest and all-hits rays, channels", query_rays);
  vorn::test::register_test("physics2D", "queries: box and circle overlaps", query_shapes);
  vorn::test::register_test("physics2D", "queries: refused arguments", refused_queries);
  vorn::test::register_test("physics2D", "bodies: forces, impulses, bounds, channels and responses", body_accessors);
  vorn::test::register_test("physics2D", "listeners: entity and world delivery, unlisten during delivery", listeners);
  vorn::test::register_test("physics2D", "characters: ground, jump, edit worlds", characters_ground);
  vorn::test::register_test("physics2D", "characters: zero gravity, long deltas, refused width", characters_motion);
  vorn::test::register_test("physics2D", "characters: slopes", characters_slopes);
  vorn::test::register_test("physics2D", "characters: shape offsets, preset responses, the slope limit's end", characters_shapes);
  vorn::test::register_test("physics2D", "characters: floor stick", characters_floor_stick);
  vorn::test::register_test("physics2D", "characters: inputs, targets, heights, step downs", characters_inputs_and_targets);
  vorn::test::register_test("physics2D", "bodies: torques, forces and impulses at points", body_pushes);
  vorn::test::register_test("physics2D", "debug draw: on commits lines, off clears", debug_draw);
}
VORN_TEST_REGISTRAR(register_physics2D_suite);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics2D_test
