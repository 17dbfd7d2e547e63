// The "physics3D" suite's contact, listener, query and accessor cases: channel responses in
// the step, the begin / active / end rows, world and body listeners with their shared filter
// block, launches and velocity changes, character event emission, box, sphere and ray
// queries with their refusals, the body operations, and listener teardown, headless.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"

namespace vorn::world::physics3D_contacts_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;

f64 tagged(Entity e) { return physics_tagged(e); }

f64 number(blocks::BlockStruct b, i32 row, const char* name) {
  f64 v = 0.0;
  blocks::scalar_number(blocks::field_value(b, blocks::get_instance_at(b, row), blocks::get_field_index(b, id(name))), &v);
  return v;
}
ID32 id_field(blocks::BlockStruct b, i32 row, const char* name) {
  return blocks::field_value(b, blocks::get_instance_at(b, row), blocks::get_field_index(b, id(name))).as.id_32;
}

// One delivered row, copied out of its block.
struct Row {
  ID32 kind, response;
  f64 body, collider, other_body, other_collider;
  i32 points;
  glm::vec3 normal;
  glm::dvec3 point, other_point;  // the first of each array; zero without points
};

// What a listener saw: the block handles and rows of each call.
struct Seen {
  std::vector<u32> blocks;
  std::vector<Row> rows;
  std::function<void(u32)> listener() {
    return [this](u32 handle) {
      blocks::BlockStruct b(handle);
      blocks.push_back(handle);
      for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
        const i32 fc = blocks::get_field_index(b, id("contacts"));
        const blocks::BlockInstance x = blocks::get_instance_at(b, i);
        const i32 points = fc < 0 ? 0 : blocks::field_array_count(b, x, fc);
        const i32 fo = blocks::get_field_index(b, id("other_contacts"));
        const glm::dvec3 p = points ? blocks::field_get<glm::dvec3>(b, x, fc, 0) : glm::dvec3(0.0);
        const glm::dvec3 o = fo >= 0 && blocks::field_array_count(b, x, fo) ? blocks::field_get<glm::dvec3>(b, x, fo, 0) : glm::dvec3(0.0);
        rows.push_back({id_field(b, i, "kind"), id_field(b, i, "response"), number(b, i, "body"), number(b, i, "collider"),
                        number(b, i, "other_body"), number(b, i, "other_collider"), points,
                        blocks::field_get<glm::vec3>(b, x, blocks::get_field_index(b, id("normal"))), p, o});
      }
    };
  }
  i32 count(const char* kind) const {
    i32 n = 0;
    for (const Row& r : rows) n += r.kind == id(kind);
    return n;
  }
};

// The step of these scenes: one collision step.
constexpr f64 kStep = 0.016;

// A static floor box (top at y 0) and a ball of radius 0.5 resting on it, each a body with its
// own collider; the presets give their responses when set.
struct BallScene {
  World w;
  Entity floor, ball;
  BallScene(const char* name, const std::string& floor_fields = "", const std::string& ball_fields = "", glm::vec3 at = {0, 0.49f, 0}) {
    w = make_world(name);
    floor = body_at(w, {0, -0.5f, 0}, "motion_type = \"is_static\" " + floor_fields);
    rows::add(w, collider(Collider3DKind::box), floor, "size = [20 1 20]", floor);
    ball = body_at(w, at, ball_fields);
    rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 0.5", ball);
    physics3D_resolve(w);
  }
  f32 y() const { return transform::get_pos_world(ball).y; }
};

u64 mask_of(physics::CollisionResponse r) {
  u64 m = 0;
  physics::response_set(m, 0, r);
  return m;
}

// --- contacts in the step -----------------------------------------------------------------------

void channel_responses() {
  ScopedUniverse scope;
  baked_preset("p3d/solid.preset", 0, 1, mask_of(physics::CollisionResponse::block));
  baked_preset("p3d/shy.preset", 0, 1, mask_of(physics::CollisionResponse::ignore));
  baked_preset("p3d/ghost.preset", 0, 1, mask_of(physics::CollisionResponse::overlap));
  struct Case {
    const char* what;
    const char* preset;
    i32 rows;  // -1: some
    bool overlap;
    bool falls;
    const char* floor = "p3d/solid.preset";  // "": a floor without a preset
  };
  const Case cases[] = {
      {"channels that ignore each other give no rows and no response", "p3d/shy.preset", 0, false, true},
      {"an overlap pair gives \"overlap\" rows and no response", "p3d/ghost.preset", -1, true, true},
      {"a block pair gives \"hit\" rows and holds the ball", "p3d/solid.preset", -1, false, false},
      // A body without a preset meets everything: the other's responses do not decide.
      {"an overlap ball on a floor without a preset gives \"hit\" rows and is held", "p3d/ghost.preset", -1, false, false, ""},
      {"a plain ball on an overlap floor gives \"hit\" rows and is held", "", -1, false, false, "p3d/ghost.preset"},
  };
  const auto preset_fields = [](const char* preset) {
    return *preset ? std::string("collision_preset = \"") + preset + "\"" : std::string();
  };
  for (const Case& c : cases) {
    BallScene s("p3d.responses", preset_fields(c.floor), preset_fields(c.preset));
    Seen seen;
    physics3D_listen(s.w, seen.listener());
    tick(s.w, kStep, 40);
    bool responses = !seen.rows.empty();
    for (const Row& r : seen.rows) responses = responses && r.response == id(c.overlap ? "overlap" : "hit");
    const bool rows_ok = c.rows == 0 ? seen.rows.empty() : responses;
    EXPECT(c.what, rows_ok && (c.falls ? s.y() < -1.0f : s.y() > 0.4f));
    destroy(s.w);
  }
}

void begin_active_end() {
  ScopedUniverse scope;
  BallScene s("p3d.contacts");
  Seen seen;
  physics3D_listen(s.w, seen.listener());
  tick(s.w, kStep, 5);
  const bool begun = !seen.rows.empty() && seen.rows[0].kind == id("begin");
  EXPECT("a resting ball gives one \"begin\", then one \"active\" at each later step",
         begun && seen.count("begin") == 1 && seen.count("active") == 3 && seen.rows[0].points >= 1);
  const f64 b = tagged(s.ball), f = tagged(s.floor);
  const Row first = begun ? seen.rows[0] : Row{};
  EXPECT("the rows name both bodies and their colliders",
         begun && ((first.body == b && first.other_body == f) || (first.body == f && first.other_body == b)) &&
             first.collider == first.body && first.other_collider == first.other_body);
  body3D_set_linear_velocity(s.ball, {0, 40, 0});
  tick(s.w, kStep, 4);
  const Row* end = nullptr;
  for (const Row& r : seen.rows)
    if (r.kind == id("end")) end = &r;
  EXPECT("leaving gives one \"end\" naming the same bodies and colliders as the \"begin\"",
         seen.count("end") == 1 && end && end->body == first.body && end->collider == first.collider &&
             end->other_body == first.other_body && end->other_collider == first.other_collider && end->points == 0);
  destroy(s.w);
}

// The contact type defined anew while the world runs (a type reloaded): the rows of the steps
// after the one it was defined in are the new type's, each field where the new type has it.
void contact_type_defined_anew() {
  ScopedUniverse scope;
  const vorn::test::blocks_fixture::DefinitionPutBack put_back{physics::kContactBlockType, physics::contact_block_text()};
  BallScene s("p3d.contacts.anew");
  Seen seen;
  f64 extra = 0.0;
  physics3D_listen(s.w, [&](u32 handle) {
    seen.listener()(handle);
    blocks::BlockStruct b(handle);
    const i32 fe = blocks::get_field_index(b, id("extra"));
    extra = 0.0;
    if (fe >= 0 && blocks::instance_count(b)) blocks::scalar_number(blocks::field_value(b, blocks::get_instance_at(b, 0), fe), &extra);
  });
  tick(s.w, kStep, 2);
  const char kOwn[] =
      "block = {\n  fields = [\n"
      "    { name = \"extra\" type = \"number\" default = 7 }\n"
      "    { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"kind\" type = \"id32\" }\n"
      "    { name = \"body\" type = \"number\" default = 0 }\n"
      "    { name = \"other_body\" type = \"number\" default = 0 }\n"
      "  ]\n}\n";
  const bool taken = blocks::define(physics::kContactBlockType, kOwn, sizeof kOwn - 1);
  tick(s.w, kStep);
  seen.rows.clear();
  tick(s.w, kStep);
  const Row last = seen.rows.empty() ? Row{} : seen.rows.back();
  EXPECT("a contact type defined anew: the next step's rows hold its own field and the floor's normal and bodies",
         taken && seen.rows.size() == 1 && extra == 7.0 && last.kind == id("active") && near(std::fabs(last.normal.y), 1.0, 1e-3) &&
             (last.body == tagged(s.ball) || last.other_body == tagged(s.ball)));
  destroy(s.w);
}

void listeners() {
  ScopedUniverse scope;
  BallScene s("p3d.listen");
  Entity other = body_at(s.w, {5, 0.49f, 0}, "");
  rows::add(s.w, collider(Collider3DKind::sphere), other, "radius = 0.5", other);
  Seen world_seen, ball_seen, other_seen;
  const u32 lw = physics3D_listen(s.w, world_seen.listener());
  const u32 lb = body3D_listen(s.ball, ball_seen.listener());
  const u32 lo = body3D_listen(other, other_seen.listener());
  tick(s.w, kStep, 3);
  const blocks::BlockStruct contacts = physics3D_contact_block(s.w);
  bool own = !ball_seen.rows.empty();
  for (const Row& r : ball_seen.rows) own = own && (r.body == tagged(s.ball) || r.other_body == tagged(s.ball));
  EXPECT("listen gives handles", lw && lb && lo);
  EXPECT("a world listener gets the contact block with every row",
         !world_seen.blocks.empty() && world_seen.blocks[0] == contacts.id &&
             world_seen.rows.size() == ball_seen.rows.size() + other_seen.rows.size());
  EXPECT("a body listener gets only its body's rows", own && other_seen.rows.size() == ball_seen.rows.size());
  bool same = ball_seen.blocks.size() >= 2 && ball_seen.blocks[0] != contacts.id;
  for (u32 h : ball_seen.blocks) same = same && h == ball_seen.blocks[0];
  for (u32 h : other_seen.blocks) same = same && h == ball_seen.blocks[0];
  EXPECT("filtered deliveries share one filter block, the same handle each time", same);

  Seen quiet;
  World empty = make_world("p3d.quiet");
  physics3D_listen(empty, quiet.listener());
  tick(empty, kStep, 3);
  EXPECT("nothing pending delivers nothing", quiet.blocks.empty());
  EXPECT("unlisten answers true once, then false",
         body3D_unlisten(s.ball, lb) && !body3D_unlisten(s.ball, lb) && physics3D_unlisten(s.w, lw) && !physics3D_unlisten(s.w, lw));
  EXPECT("any entity of the world reaches the pool", body3D_unlisten(s.ball, lo));
  destroy(s.w);
  destroy(empty);
}

// A ball resting on a floor, a listener on each: both see themselves as `body`; the side that
// the layer wrote second is turned round (bodies, colliders, points, normal flipped).
void listener_own_side() {
  ScopedUniverse scope;
  BallScene s("p3d.own");
  Seen world_seen, ball_seen, floor_seen;
  physics3D_listen(s.w, world_seen.listener());
  body3D_listen(s.ball, ball_seen.listener());
  body3D_listen(s.floor, floor_seen.listener());
  tick(s.w, kStep, 3);
  const f64 b = tagged(s.ball), f = tagged(s.floor);
  auto own = [](const Seen& seen, f64 me, f64 other) {
    bool ok = !seen.rows.empty();
    for (const Row& r : seen.rows) ok = ok && r.body == me && r.collider == me && r.other_body == other && r.other_collider == other;
    return ok;
  };
  EXPECT("each body listener gets rows naming its own body as `body`", own(ball_seen, b, f) && own(floor_seen, f, b));
  bool turned = !world_seen.rows.empty() && world_seen.rows.size() == ball_seen.rows.size() && ball_seen.rows.size() == floor_seen.rows.size();
  for (size_t i = 0; turned && i < world_seen.rows.size(); ++i) {
    const Row& w = world_seen.rows[i];
    const Row& same = w.body == b ? ball_seen.rows[i] : floor_seen.rows[i];
    const Row& flipped = w.body == b ? floor_seen.rows[i] : ball_seen.rows[i];
    turned = turned && w.points >= 1 && same.normal == w.normal && same.point == w.point && flipped.normal == -w.normal &&
             flipped.point == w.other_point && flipped.other_point == w.point && flipped.kind == w.kind && flipped.points == w.points;
  }
  EXPECT("the turned row flips its normal and trades its points; the world listener keeps the layer's order", turned);
  destroy(s.w);
}

// A kinematic sensor sweeping through a static wall: like any kinematic body it reports the
// wall only when one of the two sets collide_kinematic_vs_non_dynamic.
void kinematic_sensor() {
  struct Case {
    const char* what;
    const char* sensor_fields;
    bool rows;
  };
  const Case cases[] = {
      {"a kinematic sensor reports no static body by default", "", false},
      {"it does when it sets collide_kinematic_vs_non_dynamic", "collide_kinematic_vs_non_dynamic = true", true},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    World w = make_world("p3d.sensor");
    Entity wall = body_at(w, {0, 0, 0}, "motion_type = \"is_static\"");
    rows::add(w, collider(Collider3DKind::box), wall, "size = [1 4 4]", wall);
    Entity sensor = body_at(w, {-3, 0, 0}, std::string("motion_type = \"is_kinematic\" is_sensor = true linear_velocity = [3 0 0] ") + c.sensor_fields);
    rows::add(w, collider(Collider3DKind::box), sensor, "size = [1 1 1]", sensor);
    Seen seen;
    body3D_listen(sensor, seen.listener());
    tick(w, kStep, 80);
    EXPECT(c.what, c.rows == !seen.rows.empty() && transform::get_pos_world(sensor).x > 0.5f);
    destroy(w);
  }
}

void launches_and_velocity_changes() {
  ScopedUniverse scope;
  physics::PhysicsMaterial* m = physics::ensure_material(id("p3d/launch.material"));
  m->launch.enabled = true;
  m->launch.velocity = {0, 12, 0};
  m->launch.additive = false;
  m->launch.cooldown = 0.5f;
  BallScene s("p3d.launch", "", "", {0, 1.5f, 0});
  ModifierView floor_box = modifier::get_view(collider(Collider3DKind::box), s.floor);
  rows::write(floor_box.data, floor_box.instance, "material = \"p3d/launch.material\"");
  rows::settle(s.w);
  physics3D_resolve(s.w);
  auto drop = [&] {
    transform::set_pos_world(s.ball, {0, 0.49f, 0});
    transform::sync_world(s.w);
    body3D_stop(s.ball);
    tick(s.w, kStep);
    return body3D_get_linear_velocity(s.ball).y;
  };
  auto lift = [&] {
    transform::set_pos_world(s.ball, {0, 3, 0});
    transform::sync_world(s.w);
    body3D_stop(s.ball);
    tick(s.w, kStep);
  };
  const f32 first = drop();
  EXPECT("the step a contact with a launch material begins ends with the launch velocity", near(first, 12.0, 1e-3));
  // The cooldown counts the world's stepped time (ticks of 0.016 here), not the runtime clock.
  {
    struct Wait {
      const char* what;
      std::function<void()> between;
      bool launched;
    };
    const Wait waits[] = {
        {"two ticks after the launch, with the runtime clock moved on 20 s", [] { runtime::advance_clock(20.0); }, false},
        {"after 100 ticks of a paused (edit) world",
         [&] {
           tag_add(s.w, id("edit"));
           tick(s.w, kStep, 100);
           tag_remove(s.w, id("edit"));
         },
         false},
        {"0.4 s of ticks after the launch", [&] { tick(s.w, kStep, 20); }, false},
        {"0.53 s of ticks after the launch", [&] { tick(s.w, kStep, 5); }, true},
    };
    for (const Wait& c : waits) {
      lift();
      c.between();
      const f32 vy = drop();
      EXPECT(std::string(c.what) + (c.launched ? ": launched again (" : ": not launched again (") + std::to_string(vy) + ")",
             c.launched ? near(vy, 12.0, 1e-3) : vy < 1.0f);
    }
  }
  runtime::advance_clock(-20.0);
  m->launch.cooldown = 0.0f;
  lift();
  const f32 no_cooldown = drop();
  EXPECT("without a cooldown it is launched again at the next tick", near(no_cooldown, 12.0, 1e-3));

  // Velocity changes queued for after the step, with and without the project flag.
  Physics3DData& p = phys(s.w);
  struct Case {
    const char* what;
    u8 project;
    f64 vx;
  };
  const Case cases[] = {{"a velocity change without the project flag adds its velocity", 0, 3.0},
                        {"with it, the velocity along the direction is replaced", 1, 1.0}};
  for (const Case& c : cases) {
    lift();
    body3D_set_linear_velocity(s.ball, {2, 0, 0});
    VelocityChange3D change;
    change.body_id = body(s.w, s.ball)->body_id;
    change.velocity = {1, 0, 0, 0};
    change.direction = {1, 0, 0, 0};
    change.project = c.project;
    vn::array::push(p.velocity_changes, change);
    VelocityChange3D skipped;  // the invalid id marks an entry to skip
    vn::array::push(p.velocity_changes, skipped);
    tick(s.w, kStep);
    EXPECT(c.what, near(body3D_get_linear_velocity(s.ball).x, c.vx, 0.01) && p.velocity_changes.count == 0);
  }
  destroy(s.w);
}

void character_events() {
  ScopedUniverse scope;
  World w = make_world("p3d.characters");
  Physics3DData& p = phys(w);
  Entity hero = entity::create(w), other = entity::create(w);
  Seen seen;
  const u32 l = character3D_listen(hero, seen.listener());
  auto write = [&](Entity e) {
    blocks::BlockStruct b = physics3D_character_events(p);
    blocks::BlockInstance row = blocks::add(b);
    blocks::field_set<f64>(b, row, blocks::get_field_index(b, id("body")), -1, tagged(e));
    return b;
  };
  const blocks::BlockStruct first = write(hero);
  write(other);
  physics3D_emit_events(w);
  EXPECT("a character listener gets only its character's rows", l && seen.blocks.size() == 1 && seen.rows.size() == 1);
  EXPECT("writers go on into the other block of the pair", physics3D_character_events(p) != first &&
                                                                   blocks::instance_count(first) == 0);
  physics3D_emit_events(w);
  EXPECT("an empty pair delivers nothing", seen.blocks.size() == 1);
  destroy(w);
}

// --- queries ------------------------------------------------------------------------------------

// Static boxes of size 1 at the given centres, each its own body.
std::vector<Entity> boxes(World w, std::initializer_list<glm::vec3> at, const std::string& fields = "") {
  std::vector<Entity> out;
  for (glm::vec3 p : at) {
    Entity e = body_at(w, p, "motion_type = \"is_static\" " + fields);
    rows::add(w, collider(Collider3DKind::box), e, "size = [1 1 1]", e);
    out.push_back(e);
  }
  physics3D_resolve(w);
  return out;
}

void rays_and_queries() {
  ScopedUniverse scope;
  World w = make_world("p3d.queries");
  const std::vector<Entity> stack = boxes(w, {{0, 1, 0}, {0, 3, 0}, {0, 5, 0}});
  blocks::BlockStruct all = physics3D_cast_ray(w, {0, 10, 0}, {0, -1, 0}, 20.0, 0);
  const i32 n = all ? blocks::instance_count(all) : 0;
  EXPECT("a ray down through three stacked boxes gives three rows, nearest first",
         n == 3 && near(number(all, 0, "distance"), 4.5) && near(number(all, 1, "distance"), 6.5) && near(number(all, 2, "distance"), 8.5));
  if (n == 3) {
    const glm::vec3 normal = blocks::field_get<glm::vec3>(all, blocks::get_instance_at(all, 0), blocks::get_field_index(all, id("normal")));
    const glm::dvec3 pos = blocks::field_get<glm::dvec3>(all, blocks::get_instance_at(all, 0), blocks::get_field_index(all, id("pos")));
    EXPECT("each names its body and collider, with the hit position and the face normal",
           number(all, 0, "body_entity") == tagged(stack[2]) && number(all, 2, "collider_entity") == tagged(stack[0]) &&
               near(pos.y, 5.5) && near(normal.y, 1.0));
  }
  blocks::BlockStruct one = physics3D_cast_ray_closest(w, {0, 10, 0}, {0, -1, 0}, 20.0, 0);
  EXPECT("the closest ray gives the top box only", one && blocks::instance_count(one) == 1 && number(one, 0, "body_entity") == tagged(stack[2]));
  EXPECT("rays that miss give 0", !physics3D_cast_ray(w, {5, 10, 0}, {0, -1, 0}, 20.0, 0) &&
                                      !physics3D_cast_ray_closest(w, {5, 10, 0}, {0, -1, 0}, 20.0, 0));
  blocks::BlockStruct box = physics3D_query_box(w, {0, 3, 0}, {4, 4, 4}, 0);
  EXPECT("a box query finds the boxes it overlaps, with their bounds",
         box && blocks::instance_count(box) == 3 &&
             near(blocks::field_get<glm::vec3>(box, blocks::get_instance_at(box, 0), blocks::get_field_index(box, id("aabb_max"))).x, 0.5, 0.05));
  // The world's own static body has no geometry of its own: a query at the origin, where it
  // sits, finds nothing.
  blocks::BlockStruct bare = physics3D_query_box(w, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0);
  EXPECT("a box query at the origin, clear of every box, finds no row",
         bare && blocks::instance_count(bare) == 0);
  blocks::BlockStruct sphere = physics3D_query_sphere(w, {0, 3, 1.55}, 1.0, 0);
  EXPECT("a sphere query counts a box 0.05 beyond it", sphere && blocks::instance_count(sphere) == 1 &&
                                                        number(sphere, 0, "body_entity") == tagged(stack[1]));
  // A flat box (0 wide on one axis) is a query, not a refusal: through the middle box it finds it.
  const glm::vec3 flats[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  for (const glm::vec3& size : flats) {
    i32 found = -1;
    const i32 lines = test::count_problem_lines("refused", [&] {
      blocks::BlockStruct b = physics3D_query_box(w, {0, 3, 0}, size, 0);
      found = b && blocks::instance_count(b) == 1 && number(b, 0, "body_entity") == tagged(stack[1]) ? 1 : 0;
    });
    EXPECT(std::string("a box query 0 wide on axis ") + (size.x == 0 ? "x" : size.y == 0 ? "y" : "z") + " finds the box it cuts, with no line",
           found == 1 && lines == 0);
  }

  struct Refusal {
    const char* what;
    std::function<bool()> call;
  };
  const f64 nan = std::nan("");
  const Refusal refusals[] = {
      {"a box query with a centre that is not finite: an empty block and one line",
       [&] { blocks::BlockStruct b = physics3D_query_box(w, {nan, 0, 0}, {1, 1, 1}, 0); return b && blocks::instance_count(b) == 0; }},
      {"a box query with a size that is not finite",
       [&] { blocks::BlockStruct b = physics3D_query_box(w, {0, 3, 0}, {INFINITY, 1, 1}, 0); return b && blocks::instance_count(b) == 0; }},
      {"a box query of a negative width", [&] { blocks::BlockStruct b = physics3D_query_box(w, {0, 3, 0}, {-1, 4, 4}, 0); return b && blocks::instance_count(b) == 0; }},
      {"a box query of a negative height", [&] { blocks::BlockStruct b = physics3D_query_box(w, {0, 3, 0}, {4, -1, 4}, 0); return b && blocks::instance_count(b) == 0; }},
      {"a box query of a negative depth", [&] { blocks::BlockStruct b = physics3D_query_box(w, {0, 3, 0}, {4, 4, -1}, 0); return b && blocks::instance_count(b) == 0; }},
      {"a sphere query with a centre that is not finite",
       [&] { blocks::BlockStruct b = physics3D_query_sphere(w, {0, nan, 0}, 1.0, 0); return b && blocks::instance_count(b) == 0; }},
      {"a sphere query of a radius that is not finite",
       [&] { blocks::BlockStruct b = physics3D_query_sphere(w, {0, 3, 0}, nan, 0); return b && blocks::instance_count(b) == 0; }},
      {"a sphere query of radius 0", [&] { blocks::BlockStruct b = physics3D_query_sphere(w, {0, 3, 0}, 0.0, 0); return b && blocks::instance_count(b) == 0; }},
      {"a sphere query of radius -1", [&] { blocks::BlockStruct b = physics3D_query_sphere(w, {0, 3, 0}, -1.0, 0); return b && blocks::instance_count(b) == 0; }},
      {"a ray that is not finite", [&] { return !physics3D_cast_ray(w, {0, 10, 0}, {nan, -1, 0}, 20.0, 0); }},
      {"a closest ray of infinite distance", [&] { return !physics3D_cast_ray_closest(w, {0, 10, 0}, {0, -1, 0}, INFINITY, 0); }},
  };
  for (const Refusal& r : refusals) {
    bool answered = false;
    const i32 lines = test::count_problem_lines("refused", [&] { answered = r.call(); });
    EXPECT(r.what, answered && lines == 1);
  }

  // Channels: an unknown one warns once per call and filters nothing; a slot the query's
  // channel does not pair with is left out.
  i32 unknown_rows = -1;
  const i32 lines = test::count_problem_lines("unknown channel", [&] {
    blocks::BlockStruct b = physics3D_cast_ray(w, {0, 10, 0}, {0, -1, 0}, 20.0, id("p3d/nowhere.channel"));
    unknown_rows = b ? blocks::instance_count(b) : 0;
  });
  EXPECT("an unknown channel warns once per call and the query answers as unfiltered", lines == 1 && unknown_rows == 3);
  physics::CollisionConfig& c = physics::config();
  const u8 trace = physics::register_channel(c, id("p3d/trace.channel"), true, physics::CollisionResponse::block);
  const u8 other = physics::register_channel(c, id("p3d/other.channel"), false, physics::CollisionResponse::block);
  c.pairs[trace][0] = c.pairs[0][trace] = 1;
  c.pairs[trace][other] = c.pairs[other][trace] = 0;
  body3D_set_collision_channel(stack[2], id("p3d/other.channel"));
  blocks::BlockStruct filtered = physics3D_cast_ray(w, {0, 10, 0}, {0, -1, 0}, 20.0, id("p3d/trace.channel"));
  EXPECT("with a channel, a body on a slot it does not pair with is left out",
         filtered && blocks::instance_count(filtered) == 2 && number(filtered, 0, "body_entity") == tagged(stack[1]));

  // Once the world's 3D physics is gone, every query answers 0 (no block).
  entity::destroy(physics3D_entity(w));
  rows::settle(w);
  EXPECT("a world without 3D physics answers 0 to a box, a sphere, a ray and a closest ray",
         !physics3D_data(w) && physics3D_query_box(w, {0, 3, 0}, {4, 4, 4}, 0) == 0 && physics3D_query_sphere(w, {0, 3, 0}, 1.0, 0) == 0 &&
             physics3D_cast_ray(w, {0, 10, 0}, {0, -1, 0}, 20.0, 0) == 0 && physics3D_cast_ray_closest(w, {0, 10, 0}, {0, -1, 0}, 20.0, 0) == 0);
  destroy(w);
}

void query_box_drawing() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  draw::test::DebugDrawModule module;
  {
    World w = make_world("p3d.query_draw");
    boxes(w, {{0, 0, 0}});
    Physics3DData& p = phys(w);
    const u32 ctx = p.debug_renderer ? p.debug_renderer->context : 0;
    if (!ctx) {
      EXPECT("the debug renderer has a draw context on the world's render set", false);
    } else {
      auto lines_after = [&](glm::dvec3 centre) {
        draw::clear(ctx);
        physics3D_query_box(w, centre, {1, 1, 1}, 0);
        draw::commit(ctx);
        return render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      };
      const u64 off = lines_after({10, 10, 10});
      EXPECT("with the debug view off a query draws nothing", off == 0);
      physics3D_set_debug_draw(w, true);
      const u64 empty = lines_after({10, 10, 10});
      const glm::vec4 red = p.debug_renderer->colour;
      const u64 found = lines_after({0, 0, 0});
      const glm::vec4 green = p.debug_renderer->colour;
      draw::clear(ctx);
      debug_renderer_line(*p.debug_renderer, {0, 0, 0}, {1, 0, 0}, 0xff000000u);
      draw::commit(ctx);
      const u64 per_line = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      EXPECT("with it on, an empty query draws a red box of twelve edges", per_line > 0 && empty == 12 * per_line && red == glm::vec4(1, 0, 0, 1));
      // The box's lines pass through its eight corners, 0.5 either side of the centre.
      draw::clear(ctx);
      physics3D_query_box(w, {10, 10, 10}, {1, 1, 1}, 0);
      const draw::internal::ContextData* drawn = draw::internal::context_of(ctx);
      std::vector<glm::vec3> corners;
      bool on_box = drawn && drawn->line_streams[0].count > 0;
      for (u64 v = 0; drawn && v < drawn->line_streams[0].count / 4; ++v) {
        const f32* at = drawn->line_streams[0].items + v * 4;
        const glm::vec3 q(at[0], at[1], at[2]);
        for (i32 k = 0; k < 3; ++k) on_box = on_box && (std::fabs(q[k] - 9.5f) < 1e-4f || std::fabs(q[k] - 10.5f) < 1e-4f);
        bool seen = false;
        for (const glm::vec3& c : corners) seen = seen || c == q;
        if (!seen) corners.push_back(q);
      }
      draw::commit(ctx);
      EXPECT("the query's box is drawn through its eight corners", on_box && corners.size() == 8);
      EXPECT("and one that finds something a green box", found == empty && green == glm::vec4(0, 1, 0, 1));
    }
    destroy(w);
    process_pending_destroys();
  }
}

// --- body operations ----------------------------------------------------------------------------

void body_operations() {
  ScopedUniverse scope;
  World w = make_world("p3d.accessors");
  Entity plain = entity::create(w);
  Entity unbuilt = body_at(w, {0, 5, 0}, "");
  rows::add(w, collider(Collider3DKind::sphere), unbuilt, "radius = 0.5", unbuilt);
  body3D_add_force(plain, {1, 0, 0});
  body3D_add_impulse(unbuilt, {0, 100, 0});
  glm::vec3 lo{1.0f}, hi{1.0f};
  body3D_get_aabb(unbuilt, &lo, &hi);
  EXPECT("forces on an entity without a body or before its body is built do nothing",
         lo == glm::vec3(0.0f) && hi == glm::vec3(0.0f) && body3D_get_linear_velocity(plain) == glm::vec3(0.0f));
  Entity dead = entity::create(w);
  entity::destroy(dead);
  process_pending_destroys();
  EXPECT("listening through entity 0, a dead entity or world 0: 0 and false; a handle never given: false",
         body3D_listen(0, [](u32) {}) == 0 && body3D_listen(dead, [](u32) {}) == 0 && !body3D_unlisten(0, 1) && !body3D_unlisten(dead, 1) &&
             character3D_listen(0, [](u32) {}) == 0 && character3D_listen(dead, [](u32) {}) == 0 && physics3D_listen(0, [](u32) {}) == 0 &&
             !physics3D_unlisten(0, 1) && !physics3D_unlisten(w, 12345));
  physics3D_resolve(w);
  EXPECT("the impulse given before the build left nothing behind", body3D_get_linear_velocity(unbuilt) == glm::vec3(0.0f));
  body3D_get_aabb(unbuilt, &lo, &hi);
  EXPECT("a built body has its bounds", near(lo.y, 4.5, 0.05) && near(hi.y, 5.5, 0.05));
  tick(w, kStep, 10);
  const bool falling = body3D_get_linear_velocity(unbuilt).y < -1.0f;
  body3D_add_angular_impulse(unbuilt, {0, 1, 0});
  body3D_stop(unbuilt);
  EXPECT("stop leaves a falling body's velocities zero until the next step",
         falling && body3D_get_linear_velocity(unbuilt) == glm::vec3(0.0f) && body3D_get_angular_velocity(unbuilt) == glm::vec3(0.0f));
  body3D_add_force_and_torque(unbuilt, {0, 20000, 0}, {0, 0, 0});  // about 523 kg
  tick(w, kStep);
  EXPECT("a force lifts it for one step", body3D_get_linear_velocity(unbuilt).y > 0.0f);

  // Channels and responses, across a preset rebake.
  physics::CollisionConfig& c = physics::config();
  const ID32 preset = baked_preset("p3d/crate.preset", 0, 1);
  physics::register_channel(c, id("p3d/a.channel"), false, physics::CollisionResponse::block);
  const u8 b_slot = physics::register_channel(c, id("p3d/b.channel"), false, physics::CollisionResponse::block);
  Entity moved = body_at(w, {10, 0, 0}, "collision_preset = \"p3d/crate.preset\" motion_type = \"is_static\"");
  Entity answered = body_at(w, {12, 0, 0}, "collision_preset = \"p3d/crate.preset\" motion_type = \"is_static\"");
  physics3D_resolve(w);
  std::string log;
  {
    test::LogCapture capture(spdlog::level::warn);
    body3D_set_collision_channel(moved, id("p3d/none.channel"));
    log = capture.text();
  }
  EXPECT("an unknown channel warns with its text and the entity's name and changes nothing",
         log.find("unknown channel `p3d/none.channel` on entity") != std::string::npos && body(w, moved)->channel_slot == 0);
  body3D_set_collision_channel(moved, id("p3d/b.channel"));
  EXPECT("a known channel sets the slot and the body's layer",
         body(w, moved)->channel_slot == b_slot && r3::body_object_layer(phys(w).system, body_id(w, moved)) == b_slot);
  body3D_set_collision_response(answered, id("p3d/b.channel"), 1);
  EXPECT("get_collision_response answers what was set, 0 for an unknown channel",
         body3D_get_collision_response(answered, id("p3d/b.channel")) == 1 && body3D_get_collision_response(answered, id("p3d/none.channel")) == 0 &&
             body3D_get_collision_response(plain, id("p3d/b.channel")) == 0);
  physics::find_preset(c, preset)->channel_slot = 0;
  c.generation += 1;
  physics3D_resolve(w);
  EXPECT("a rebake puts the preset's slot back on a body whose channel alone was set", body(w, moved)->channel_slot == 0);
  EXPECT("a set response survives it", body3D_get_collision_response(answered, id("p3d/b.channel")) == 1);

  // Two colliders on one body: replacing one shape leaves the other's entry, the body queued once.
  Entity owner = body_at(w, {20, 5, 0}, "");
  Entity c1 = entity::create(w), c2 = entity::create(w);
  transform::make_with(c1, {20, 5, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::make_with(c2, {21, 5, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), c1, "radius = 0.5", owner);
  rows::add(w, collider(Collider3DKind::sphere), c2, "radius = 0.5", owner);
  physics3D_resolve(w);
  Physics3DData& p = phys(w);
  const ID32 sphere = collider(Collider3DKind::sphere);
  const r3::ShapeRef kept = find_collider_shape(data(w), p, c2, sphere);
  body3D_replace_collider_shape(data(w), p, owner, c1, sphere, r3::make_sphere(0.25));
  body3D_replace_collider_shape(data(w), p, owner, c1, sphere, r3::make_sphere(0.3));
  u32 queued = 0;
  for (Entity e : p.rebuild_queue) queued += e == owner;
  EXPECT("two registry entries: replacing one leaves the other and queues the body once",
         kept && find_collider_shape(data(w), p, c2, sphere) == kept && queued == 1);

  // Without the world's 3D physics everything answers neutral values.
  modifier_destroy(kPhysics3DModifier, physics3D_entity(w));
  rows::settle(w);
  auto probe = std::make_shared<int>(0);
  const u32 none = body3D_listen(unbuilt, [probe](u32) {});
  EXPECT("without 3D physics: no listener (the callback dropped), zero velocity, no queries",
         none == 0 && probe.use_count() == 1 && physics3D_listen(w, [](u32) {}) == 0 && body3D_get_linear_velocity(unbuilt) == glm::vec3(0.0f) &&
             !physics3D_query_box(w, {0, 0, 0}, {1, 1, 1}, 0) && !physics3D_cast_ray(w, {0, 10, 0}, {0, -1, 0}, 20.0, 0));
  destroy(w);
}

// The mend: listener nodes still registered when the world goes are freed with their callables.
void listener_teardown() {
  ScopedUniverse scope;
  World w = make_world("p3d.teardown");
  Entity e = body_at(w, {0, 0, 0}, "");
  auto probe = std::make_shared<int>(0);
  physics3D_listen(w, [probe](u32) {});
  body3D_listen(e, [probe](u32) {});
  character3D_listen(e, [probe](u32) {});
  destroy(w);
  process_pending_destroys();
  EXPECT("a world destroyed with listeners still registered leaves nothing in its allocator",
         last_teardown_leak_bytes() == 0 && probe.use_count() == 1);
}

// The teardown destroys the blocks the deliveries keep: the contact filter block, both
// character event blocks and the character filter block, with the contact block.
void teardown_blocks() {
  ScopedUniverse scope;
  struct Case {
    const char* what;
    bool whole_world;
  };
  const Case cases[] = {
      {"a world destroy destroys the contact block and the kept delivery blocks", true},
      {"so does destroying the physics entity", false},
  };
  for (const Case& c : cases) {
    BallScene s("p3d.teardown.blocks");
    Physics3DData& p = phys(s.w);
    Seen ball_seen, hero_seen;
    body3D_listen(s.ball, ball_seen.listener());
    Entity hero = entity::create(s.w);
    character3D_listen(hero, hero_seen.listener());
    tick(s.w, kStep, 3);
    blocks::BlockStruct events = physics3D_character_events(p);
    blocks::field_set<f64>(events, blocks::add(events), blocks::get_field_index(events, id("body")), -1, tagged(hero));
    physics3D_emit_events(s.w);
    const blocks::BlockStruct kept[] = {physics3D_contact_block(s.w), p.contact_filter_block, p.character_filter_block,
                                        p.character_events[0], p.character_events[1]};
    bool before = !ball_seen.blocks.empty() && !hero_seen.blocks.empty();
    for (blocks::BlockStruct b : kept) before = before && b && blocks::valid_block(b);
    if (c.whole_world) {
      destroy(s.w);
      process_pending_destroys();
    } else {
      entity::destroy(physics3D_entity(s.w));
      rows::settle(s.w);
    }
    bool after = true;
    for (blocks::BlockStruct b : kept) after = after && !blocks::valid_block(b);
    EXPECT(c.what, before && after);
    if (!c.whole_world) destroy(s.w);
  }
}

// Materials of a floor under rigid bodies (or of the body on a plain floor): friction and
// restitution overrides, a bounce, a conveyor, an additive launch along x, a launch of no
// velocity, and a launch material on the dynamic body itself, which launches nothing off a
// static floor.
void body_materials() {
  struct Case {
    const char* what;
    void (*setup)(physics::PhysicsMaterial&);
    bool ball;            // a ball dropped from 3 m, else a box resting on the floor
    glm::vec3 push;       // the body's velocity after its first settling tick
    f64 (*read)(Entity, f32 top, f32 fastest_x);  // what the check reads after two seconds
    f64 lo, hi;
    bool on_body = false;  // the material on the falling body's collider, not the floor's
    const char* body_fields = "";  // more fields of both bodies' rows
  };
  const auto vx = [](Entity e, f32, f32) { return (f64)body3D_get_linear_velocity(e).x; };
  const auto vz = [](Entity e, f32, f32) { return (f64)body3D_get_linear_velocity(e).z; };
  const auto top = [](Entity, f32 t, f32) { return (f64)t; };
  const auto fastest = [](Entity, f32, f32 x) { return (f64)x; };
  const Case cases[] = {
      {"a plain floor slows a sliding box", [](physics::PhysicsMaterial&) {}, false, {3, 0, 0}, vx, -0.01, 2.6},
      {"a floor of friction 0 lets it slide on", [](physics::PhysicsMaterial& m) { m.friction_override = 0.0f; }, false, {3, 0, 0}, vx, 2.9, 3.01},
      {"a box of friction 0 slides on a plain floor", [](physics::PhysicsMaterial& m) { m.friction_override = 0.0f; }, false, {3, 0, 0}, vx, 2.9, 3.01,
       true},
      {"a ball of restitution 0.9 bounces back above 2 m off a plain floor", [](physics::PhysicsMaterial& m) { m.restitution_override = 0.9f; }, true,
       {0, 0, 0}, top, 2.0, 3.0, true},
      {"a plain floor keeps a dropped ball low", [](physics::PhysicsMaterial&) {}, true, {0, 0, 0}, top, 0.0, 1.0},
      {"a ball and a floor whose bodies have restitution 0.9 bounce it above 2 m", [](physics::PhysicsMaterial&) {}, true, {0, 0, 0}, top, 2.0,
       3.0, false, "restitution = 0.9"},
      {"a floor material of restitution 0 under them keeps it low", [](physics::PhysicsMaterial& m) { m.restitution_override = 0.0f; }, true,
       {0, 0, 0}, top, 0.0, 1.0, false, "restitution = 0.9"},
      {"a floor of restitution 0.9 bounces it back above 2 m", [](physics::PhysicsMaterial& m) { m.restitution_override = 0.9f; }, true, {0, 0, 0}, top,
       2.0, 3.0},
      {"a bounce of magnitude 2 is clamped to restitution 1: back to about 3 m",
       [](physics::PhysicsMaterial& m) {
         m.bounce.enabled = true;
         m.bounce.magnitude = 2.0f;
       },
       true, {0, 0, 0}, top, 2.6, 3.3},
      {"a conveyor floor carries a box at rest along its surface velocity",
       [](physics::PhysicsMaterial& m) {
         m.conveyor.enabled = true;
         m.conveyor.surface_velocity = {0, 0, -1.5f};
       },
       false, {0, 0, 0}, vz, -1.5, -0.5},
      {"an additive launch of (6, 0, 0) adds to a ball's 2 m/s along x",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.velocity = {6, 0, 0};
         m.launch.additive = true;
         m.launch.cooldown = 100.0f;  // one launch a case, whatever the clock reads
       },
       true, {2, 0, 0}, fastest, 7.5, 8.05},
      {"one that is not additive replaces the speed along x with 6",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.velocity = {6, 0, 0};
         m.launch.cooldown = 100.0f;  // one launch a case, whatever the clock reads
       },
       true, {2, 0, 0}, fastest, 5.8, 6.05},
      {"a launch of no velocity leaves the ball's speed alone",
       [](physics::PhysicsMaterial& m) {
         m.launch.enabled = true;
         m.launch.velocity = {0, 0, 0};
         m.launch.cooldown = 0.0f;
       },
       true, {2, 0, 0}, fastest, 1.99, 2.01},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    physics::PhysicsMaterial* m = physics::ensure_material(id("p3d/floor.material"));
    reset_material(*m);
    c.setup(*m);
    World w = make_world("p3d.materials");
    Entity floor = body_at(w, {0, -0.5f, 0}, std::string("motion_type = \"is_static\" ") + c.body_fields);
    const std::string material = " material = \"p3d/floor.material\"";
    rows::add(w, collider(Collider3DKind::box), floor, "size = [60 1 60]" + (c.on_body ? std::string() : material), floor);
    Entity e =
        body_at(w, {0, c.ball ? 3.0f : 0.5f, 0}, std::string("linear_damping = 0 angular_damping = 0 allow_sleeping = false ") + c.body_fields);
    rows::add(w, collider(c.ball ? Collider3DKind::sphere : Collider3DKind::box), e,
              (c.ball ? "radius = 0.5" : "size = [1 1 1]") + (c.on_body ? material : std::string()), e);
    tick(w, 1.0 / 60.0);
    if (c.push != glm::vec3(0.0f)) body3D_set_linear_velocity(e, c.push + glm::vec3(0, body3D_get_linear_velocity(e).y, 0));
    f32 highest = 0.0f, lowest = 10.0f, fastest_x = body3D_get_linear_velocity(e).x;
    for (i32 i = 0; i < 120; ++i) {
      tick(w, 1.0 / 60.0);
      const f32 y = transform::get_pos_world(e).y;
      lowest = std::min(lowest, y);
      if (lowest < 0.6f) highest = std::max(highest, y);  // after the first landing
      fastest_x = std::max(fastest_x, body3D_get_linear_velocity(e).x);
    }
    const f64 got = c.read(e, highest, fastest_x);
    EXPECT(c.what, got >= c.lo && got <= c.hi);
    destroy(w);
    reset_material(*m);
  }
  // A dynamic box carrying the launch material lands on a static floor: nothing is launched.
  ScopedUniverse scope;
  physics::PhysicsMaterial* pad = physics::ensure_material(id("p3d/pad.material"));
  reset_material(*pad);
  pad->launch.enabled = true;
  pad->launch.cooldown = 0.0f;
  World w = make_world("p3d.materials.pad");
  Entity floor = body_at(w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  rows::add(w, collider(Collider3DKind::box), floor, "size = [60 1 60]", floor);
  Entity e = body_at(w, {0, 1.0f, 0}, "allow_sleeping = false");
  rows::add(w, collider(Collider3DKind::box), e, "size = [1 1 1] material = \"p3d/pad.material\"", e);
  f32 fastest_up = 0.0f;
  for (i32 i = 0; i < 90; ++i) {
    tick(w, 1.0 / 60.0);
    fastest_up = std::max(fastest_up, body3D_get_linear_velocity(e).y);
  }
  EXPECT("a launch material on a dynamic box launches neither it nor the static floor it lands on",
         fastest_up < 1.0f && near(transform::get_pos_world(e).y, 0.5, 0.02));
  destroy(w);
  reset_material(*pad);
}

void register_physics3D_contact_tests() {
  vorn::test::register_test("physics3D", "contacts: channel responses", channel_responses);
  vorn::test::register_test("physics3D", "contacts: begin, active, end", begin_active_end);
  vorn::test::register_test("physics3D", "contacts: world and body listeners", listeners);
  vorn::test::register_test("physics3D", "contacts: the type defined anew", contact_type_defined_anew);
  vorn::test::register_test("physics3D", "contacts: a body listener's rows name it first", listener_own_side);
  vorn::test::register_test("physics3D", "contacts: a kinematic sensor and static bodies", kinematic_sensor);
  vorn::test::register_test("physics3D", "contacts: launches and velocity changes", launches_and_velocity_changes);
  vorn::test::register_test("physics3D", "character events: emission", character_events);
  vorn::test::register_test("physics3D", "queries: rays, boxes, spheres, refusals, channels", rays_and_queries);
  vorn::test::register_test("physics3D", "queries: the box drawn only with the debug view", query_box_drawing);
  vorn::test::register_test("physics3D", "bodies: accessors, channels, registry", body_operations);
  vorn::test::register_test("physics3D", "listeners: teardown", listener_teardown);
  vorn::test::register_test("physics3D", "teardown: kept blocks", teardown_blocks);
  vorn::test::register_test("physics3D", "contacts: floor materials under bodies", body_materials);
}

VORN_TEST_REGISTRAR(register_physics3D_contact_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_contacts_test
