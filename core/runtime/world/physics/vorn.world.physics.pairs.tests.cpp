// Suite "physics.pairs": both halves of every begin / end pair the physics systems hand their
// listeners, each over two cycles (in, stay, out, stay away, in again, out again), read through
// the listener calls scripts and plugins bind: 2D and 3D sensors and solid contacts, seen by the
// visiting body's listener, the other body's and the world's, and a 3D character's contacts
// seen by its own listener.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"

namespace vorn::world::physics_pairs_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics.pairs");

using test_support::ScopedUniverse;
namespace rows = test_support::physics_rows;

ID32 id(const char* text) { return strings::add(text); }
f64 tagged(Entity e) { return physics_tagged(e); }

// The kinds a listener was handed for rows of one pair (either side), in order, step by step.
struct PairLog {
  f64 a = 0.0, b = 0.0;
  std::vector<ID32> kinds;
  std::function<void(u32)> listener() {
    return [this](u32 handle) {
      blocks::BlockStruct blk(handle);
      const i32 fk = blocks::get_field_index(blk, id("kind")), fb = blocks::get_field_index(blk, id("body")),
                fo = blocks::get_field_index(blk, id("other_body"));
      for (i32 i = 0, n = blocks::instance_count(blk); i < n; ++i) {
        const blocks::BlockInstance r = blocks::get_instance_at(blk, i);
        f64 x = 0.0, y = 0.0;
        blocks::scalar_number(blocks::field_value(blk, r, fb), &x);
        blocks::scalar_number(blocks::field_value(blk, r, fo), &y);
        if ((x == a && y == b) || (x == b && y == a)) kinds.push_back(blocks::field_value(blk, r, fk).as.id_32);
      }
    };
  }
  i32 count(const char* kind) const {
    i32 n = 0;
    for (ID32 k : kinds) n += k == id(kind);
    return n;
  }
};

// One system's scene: a still body (`fixed`), a visitor moved between a place overlapping it
// and one far away (by its transform unless `place` is set), a step, and the listeners that
// see the pair, each with the listen call of its class.
using Listen = std::function<u32(std::function<void(u32)>)>;
struct PairScene {
  World w = 0;
  Entity fixed = 0, visitor = 0;
  glm::vec3 inside{0.0f}, outside{0.0f};
  std::function<void()> step;
  std::function<void(glm::vec3)> place;
  std::vector<std::pair<std::string, Listen>> listeners;
};

// Two cycles through the pair, each listener's log read after every phase: one begin the
// step the visitor arrives, none while it stays, one end the step it leaves, none while away.
// Each listener's phases are written as "phase begins/ends" and read whole.
void cycle(const char* what, PairScene& s) {
  std::vector<PairLog> logs(s.listeners.size());
  for (size_t k = 0; k < logs.size(); ++k) {
    logs[k].a = tagged(s.visitor), logs[k].b = tagged(s.fixed);
    s.listeners[k].second(logs[k].listener());
  }
  auto place = [&](glm::vec3 p) {
    if (s.place) return s.place(p);
    transform::set_pos_world(s.visitor, p);
    transform::sync_world(s.w);
  };
  place(s.outside);
  s.step();
  struct Phase {
    const char* name;
    bool in;
    i32 steps;
    const char* expect;
  };
  const Phase phases[] = {{"enter", true, 1, "1/0"}, {"stay", true, 3, "0/0"}, {"leave", false, 1, "0/1"}, {"away", false, 3, "0/0"}};
  std::vector<std::string> seen(logs.size());
  std::string expect;
  for (int round = 1; round <= 2; ++round) {
    for (const Phase& p : phases) {
      for (PairLog& l : logs) l.kinds.clear();
      // The visitor is put back at each step it stays, so that neither push-out nor drift moves it.
      for (i32 i = 0; i < p.steps; ++i) {
        place(p.in ? s.inside : s.outside);
        s.step();
      }
      for (size_t k = 0; k < logs.size(); ++k)
        seen[k] += std::string(p.name) + " " + std::to_string(logs[k].count("begin")) + "/" + std::to_string(logs[k].count("end")) + " ";
      expect += std::string(p.name) + " " + p.expect + " ";
    }
  }
  for (size_t k = 0; k < logs.size(); ++k)
    EXPECT(std::string(what) + ": " + s.listeners[k].first + " listener gets begin/end " + expect + "(saw " + seen[k] + ")", seen[k] == expect);
}

// The visitor's, the other body's and the world's listeners of a contact system.
template <typename BodyListen, typename WorldListen>
void contact_listeners(PairScene& s, BodyListen body, WorldListen world) {
  const Entity v = s.visitor, f = s.fixed;
  const World w = s.w;
  s.listeners = {{"the visitor's", [=](std::function<void(u32)> fn) { return body(v, fn); }},
                 {"the other body's", [=](std::function<void(u32)> fn) { return body(f, fn); }},
                 {"the world's", [=](std::function<void(u32)> fn) { return world(w, fn); }}};
}

// --- 2D ---------------------------------------------------------------------------------------

Entity body2D_at(World w, glm::vec2 p, const std::string& fields, const std::string& collider, physics2D::ColliderKind kind) {
  Entity e = entity::create(w);
  transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, physics2D::kBody2D, e, fields);
  rows::add(w, physics2D::collider_type(kind), e, collider, e);
  return e;
}

void pairs2D() {
  struct Case {
    const char* what;
    const char* fixed_fields;
  };
  const Case cases[] = {
      {"2D sensor", "motion_type = \"is_static\" is_sensor = true"},
      {"2D solid contact", "motion_type = \"is_static\""},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    physics::CollisionConfig& cfg = physics::config();
    cfg.channel_count = 1;
    u64 block_mask = 0;
    physics::response_set(block_mask, 0, physics::CollisionResponse::block);
    vn::array::push(cfg.presets, physics::CollisionPreset{id("pairs/solid.preset"), 0, block_mask});
    const std::string solid = " collision_preset = \"pairs/solid.preset\"";
    PairScene s;
    s.w = create(id("pairs.2D"));
    rows::settle(s.w);
    s.fixed = body2D_at(s.w, {0, 0}, c.fixed_fields + solid, "size = [2 2]", physics2D::ColliderKind::box);
    s.visitor = body2D_at(s.w, {10, 0}, "gravity_scale = 0" + solid, "radius = 0.5", physics2D::ColliderKind::circle);
    s.inside = {0.0f, 1.2f, 0.0f};
    s.outside = {10.0f, 0.0f, 0.0f};
    World w = s.w;
    s.step = [w] { modifier_tick(w, physics2D::kPhysics2D, 1.0 / 60.0); };
    contact_listeners(s, body2D_listen, physics2D_listen);
    cycle(c.what, s);
    destroy(s.w);
    process_pending_destroys();
  }
}

// --- 3D ---------------------------------------------------------------------------------------

void pairs3D() {
  using namespace physics3D_test_support;
  struct Case {
    const char* what;
    const char* fixed_fields;
  };
  const Case cases[] = {
      {"3D sensor", "motion_type = \"is_static\" is_sensor = true"},
      {"3D solid contact", "motion_type = \"is_static\""},
  };
  for (const Case& c : cases) {
    ScopedUniverse scope;
    baked_preset("pairs/solid3D.preset", 0, 1);
    PairScene s;
    s.w = make_world("pairs.3D");
    s.fixed = body_at(s.w, {0, 0, 0}, c.fixed_fields);
    rows::add(s.w, collider(Collider3DKind::box), s.fixed, "size = [2 2 2]", s.fixed);
    s.visitor = body_at(s.w, {10, 0, 0}, "gravity_factor = 0");
    rows::add(s.w, collider(Collider3DKind::sphere), s.visitor, "radius = 0.5", s.visitor);
    physics3D_resolve(s.w);
    s.inside = {0.0f, 1.45f, 0.0f};
    s.outside = {10.0f, 0.0f, 0.0f};
    World w = s.w;
    // The step's rows are handed out at the resolve after it.
    s.step = [w] {
      tick(w, 0.016);
      physics3D_resolve(w);
    };
    contact_listeners(s, body3D_listen, physics3D_listen);
    cycle(c.what, s);
    destroy(s.w);
    process_pending_destroys();
  }

  // A character touching a floor box and lifted off it, seen by its own listener (character
  // rows reach no body or world listener).
  ScopedUniverse scope;
  baked_preset("pairs/solid3D.preset", 0, 1);
  PairScene s;
  s.w = make_world("pairs.character3D");
  s.fixed = body_at(s.w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  rows::add(s.w, collider(Collider3DKind::box), s.fixed, "size = [4 1 4]", s.fixed);
  s.visitor = entity::create(s.w);
  transform::make_with(s.visitor, {0, 20, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(s.w, kCharacter3DModifier, s.visitor, "height = 2 width = 1");
  s.inside = {0.0f, 0.01f, 0.0f};
  s.outside = {0.0f, 20.0f, 0.0f};
  const World w = s.w;
  const Entity c = s.visitor;
  s.place = [w, c](glm::vec3 p) {
    transform::set_pos_world(c, p, transform::kChangeOverride);
    transform::sync_world(w);
  };
  s.step = [w] {
    tick(w, 0.016);
    physics3D_resolve(w);
  };
  s.listeners = {{"the character's", [c](std::function<void(u32)> fn) { return character3D_listen(c, fn); }}};
  cycle("3D character on a floor", s);
  destroy(s.w);
  process_pending_destroys();
}

// An entity that goes takes the listeners filtering on it, of every class, and leaves another
// entity's of the same class and the world's own. A listener's callable holds a token: it is
// released when its record goes.
void listeners_go_with_their_entity() {
  ScopedUniverse scope;
  const World w = physics3D_test_support::make_world("pairs.listeners");
  using EntityListen = u32 (*)(Entity, std::function<void(u32)>);
  struct Class {
    const char* name;
    EntityListen listen;
  };
  const Class classes[] = {{"Body2D", body2D_listen},     {"Body3D", body3D_listen},       {"Character3D", character3D_listen},
                           {"Vehicle3D", vehicle3D_listen}, {"Joint2D", joint2D_listen}, {"Joint3D", joint3D_listen}};
  auto plain = [w] {
    Entity e = entity::create(w);
    transform::make(e);
    return e;
  };
  struct Held {
    Entity going, staying;
    std::shared_ptr<int> going_token, staying_token;
    u32 going_handle, staying_handle;
  };
  std::vector<Held> held;
  for (const Class& c : classes) {
    Held h{plain(), plain(), std::make_shared<int>(1), std::make_shared<int>(2), 0, 0};
    h.going_handle = c.listen(h.going, [t = h.going_token](u32) {});
    h.staying_handle = c.listen(h.staying, [t = h.staying_token](u32) {});
    held.push_back(h);
  }
  auto world2D = std::make_shared<int>(3), world3D = std::make_shared<int>(4);
  const u32 w2 = physics2D_listen(w, [t = world2D](u32) {}), w3 = physics3D_listen(w, [t = world3D](u32) {});
  for (const Held& h : held) entity::destroy(h.going);
  rows::settle(w);
  for (size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    const std::string what = classes[i].name;
    EXPECT(what + ": both listeners are made", h.going_handle && h.staying_handle);
    EXPECT(what + ": the gone entity's listener is released", h.going_token.use_count() == 1);
    EXPECT(what + ": another entity's stays", h.staying_token.use_count() == 2);
  }
  EXPECT("the world listeners stay", w2 && w3 && world2D.use_count() == 2 && world3D.use_count() == 2);
  destroy(w);
  process_pending_destroys();
  EXPECT("and go with their world", world2D.use_count() == 1 && world3D.use_count() == 1 && held[0].staying_token.use_count() == 1);
}

void register_physics_pairs_suite() {
  vorn::test::register_test("physics.pairs", "2D sensors and contacts: begin and end, twice", pairs2D);
  vorn::test::register_test("physics.pairs", "3D sensors, contacts and characters: begin and end, twice", pairs3D);
  vorn::test::register_test("physics.pairs", "listeners go with their entity", listeners_go_with_their_entity);
}
VORN_TEST_REGISTRAR(register_physics_pairs_suite);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics_pairs_test
