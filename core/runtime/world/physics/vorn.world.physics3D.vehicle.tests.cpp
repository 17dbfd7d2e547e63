// The "physics3D.vehicle" suite: vehicle3D and wheel3D modifiers in headless worlds: builds
// retried until the body exists (warning once), generated and listed differentials and
// anti-roll bars, the gear lists and corrections, flat friction curves, refused values, wheel
// moves and removals, the operations on unbuilt vehicles, event rows, the motorcycle's and the
// tracked vehicle's settings and refusals, the testers, and scenes: a car that drives, shifts
// and brakes, speeds along the forward and wheels posed about their axle, a motorcycle turning
// and held at its roll limit, a tracked vehicle turning on the spot, a car and a tracked vehicle
// turning the same way, the step overrides and the debug view.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/vorn.world.duplicate.h"

namespace vorn::world::physics3D_vehicle_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D.vehicle");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;

constexpr f64 kDt = 1.0 / 60.0;

Entity floor_of(World w) {
  Entity e = body_at(w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  rows::add(w, collider(Collider3DKind::box), e, "size = [600 1 600]", e);
  return e;
}

// A dynamic box (1.8 × 0.6 × 4) whose origin is 1 above the floor.
Entity car_body(World w, glm::vec3 at = {0, 1, 0}) {
  Entity e = body_at(w, at, "mass = 1200 allow_sleeping = false");
  rows::add(w, collider(Collider3DKind::box), e, "size = [1.8 0.6 4]", e);
  return e;
}

Entity vehicle_on(World w, Entity body, const std::string& fields = "collision_tester = \"ray\"") {
  Entity e = entity::create(w);
  rows::add(w, kVehicle3DModifier, e, fields, body);
  return e;
}

Entity wheel_of(World w, Entity vehicle, glm::vec3 point, const std::string& fields = "") {
  Entity e = entity::create(w);
  transform::make_with(e, point, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  const std::string text = "suspension_point = [" + std::to_string(point.x) + " " + std::to_string(point.y) + " " +
                           std::to_string(point.z) + "] " + fields;
  modifier_create(kWheel3DModifier, e, [text, vehicle](const ModifierInitInfo& info) {
    if (!info.valid) return;
    rows::write(info.data, info.instance, text);
    if (vehicle) rows::link_field(info.data, info.instance, "vehicle", vehicle);
  });
  rows::settle(w);
  return e;
}

// Wheels at the corners: front left, front right, rear left, rear right, then more behind (a
// vehicle's right is its +x).
std::vector<Entity> wheels_of(World w, Entity vehicle, u32 n, const std::string& fields = "") {
  std::vector<Entity> out;
  for (u32 i = 0; i < n; ++i) {
    const f32 x = (i & 1) ? 0.9f : -0.9f, z = 1.5f - 3.0f * (f32)(i / 2);
    out.push_back(wheel_of(w, vehicle, {x, 0, z}, fields));
  }
  return out;
}

// Wheels of a tracked vehicle in two rows: left ones at x -1.1, right ones at x 1.1 (a body's
// right is its +x), front first.
std::vector<Entity> track_wheels_of(World w, Entity vehicle, u32 per_side, const std::string& fields = "") {
  std::vector<Entity> out;
  for (u32 i = 0; i < per_side * 2; ++i) {
    const bool left = (i & 1) == 0;
    const f32 z = 1.2f - 2.4f * (f32)(i / 2) / (f32)std::max(per_side - 1, 1u);
    out.push_back(wheel_of(w, vehicle, {left ? -1.1f : 1.1f, 0, z}, std::string("track_side = \"") + (left ? "left" : "right") + "\" " + fields));
  }
  return out;
}

Vehicle3DRecord* rec(World w, Entity e) { return vehicle3D_record(data(w), e); }
Wheel3DRecord* wrec(World w, Entity e) { return wheel3D_record(data(w), e); }
const r3::VehicleSettings* built(World w, Entity e) {
  Vehicle3DRecord* v = rec(w, e);
  return v && v->constraint ? &r3::vehicle_settings(*v->constraint) : nullptr;
}
void resolve(World w) { physics3D_resolve(w); }

f64 number(ID32 type, Entity e, const char* name) {
  ModifierView v = modifier::get_view(type, e);
  f64 out = 0.0;
  blocks::scalar_number(blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(name))), &out);
  return out;
}
bool flag(ID32 type, Entity e, const char* name) {
  ModifierView v = modifier::get_view(type, e);
  return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, id(name))).as.boolean != 0;
}
void set_number(ID32 type, Entity e, const char* name, f64 x) {
  ModifierView v = modifier::get_view(type, e);
  blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, id(name)), -1, x);
  rows::settle(v.world);
}

// The rows a vehicle listener saw: kind, wheel (plain handle), prev and new gear.
struct EventRow {
  ID32 kind;
  u32 vehicle, wheel;
  i32 prev, next;
};
u32 listen_rows(Entity vehicle, std::vector<EventRow>& out) {
  return vehicle3D_listen(vehicle, [&out](u32 block) {
    const blocks::BlockStruct b = block;
    const auto field = [b](const char* name) { return blocks::get_field_index(b, id(name)); };
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      const blocks::BlockInstance row = blocks::get_instance_at(b, i);
      const auto numeric = [&](const char* name) {
        f64 x = 0.0;
        blocks::scalar_number(blocks::field_value(b, row, field(name)), &x);
        return x;
      };
      out.push_back({blocks::field_value(b, row, field("kind")).as.id_32, (u32)core::untag((u64)numeric("vehicle_entity")),
                     (u32)core::untag((u64)numeric("wheel_entity")), (i32)numeric("prev_gear"), (i32)numeric("new_gear")});
    }
  });
}

void build_retried_until_body() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.retry");
  floor_of(w);
  Entity body = entity::create(w);
  transform::make_with(body, {0, 1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  Entity v = vehicle_on(w, body);
  wheels_of(w, v, 4);
  const i32 lines = test::count_problem_lines("has no body3D", [&] {
    for (int i = 0; i < 4; ++i) resolve(w);
  });
  EXPECT("a body entity without body3D is told at every resolve", lines == 4 && rec(w, v)->pending && !built(w, v));
  rows::add(w, kBody3DModifier, body, "mass = 1200");
  rows::add(w, collider(Collider3DKind::box), body, "size = [1.8 0.6 4]", body);
  resolve(w);
  EXPECT("the first resolve after the body comes builds it", !rec(w, v)->pending && built(w, v) && built(w, v)->wheels.size() == 4);
  Entity gone = vehicle_on(w, 0);
  wheels_of(w, gone, 2);
  EXPECT("a vehicle whose body link is empty says so once",
         test::count_problem_lines("has no body - skipping build", [&] { resolve(w), resolve(w); }) == 1);
  {
    // The log folds a line that repeats the one before it, so this one is read off a capture.
    test::LogCapture log(spdlog::level::warn);
    set_number(kVehicle3DModifier, gone, "max_torque", 300);
    resolve(w), resolve(w);
    const std::string text = log.text();
    const size_t first = text.find("has no body - skipping build");
    EXPECT("a change of its fields tells it again, once",
           first != std::string::npos && text.find("has no body - skipping build", first + 1) == std::string::npos);
  }
  Entity bare = vehicle_on(w, car_body(w, {5, 1, 0}));
  EXPECT("a vehicle without wheels stays pending and silent",
         test::count_problem_lines("vehicle3D", [&] { resolve(w), resolve(w); }) == 0 && rec(w, bare)->pending && !built(w, bare));
}

void differentials_and_bars() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.lists");
  floor_of(w);
  struct Diff {
    i32 l, r;
    f32 split, torque;
  };
  struct Case {
    const char* what;
    u32 wheels;
    const char* wheel_fields;  // given to every wheel
    u32 undriven_tail;         // that many last wheels without is_driven
    const char* vehicle_fields;
    i32 warnings;
    std::vector<Diff> diffs;
    std::vector<glm::ivec2> bars;
  };
  const Case cases[] = {
      {"four undriven wheels", 4, "", 0, "", 1, {{0, 1, 0.5f, 0.5f}, {2, 3, 0.5f, 0.5f}}, {{0, 1}, {2, 3}}},
      {"three driven of four", 4, "is_driven = true", 1, "", 0, {{0, 1, 0.5f, 0.5f}, {2, -1, 0.0f, 0.5f}}, {{0, 1}, {2, 3}}},
      {"two wheels", 2, "is_driven = true", 0, "", 0, {{0, 1, 0.5f, 1.0f}}, {{0, 1}}},
      {"no bar stiffness", 4, "is_driven = true", 0, "anti_roll_bar_stiffness = 0", 0, {{0, 1, 0.5f, 0.5f}, {2, 3, 0.5f, 0.5f}}, {}},
      {"listed ones on real wheels",
       4,
       "is_driven = true",
       0,
       "differentials = [ { left_wheel = 2 right_wheel = 9 engine_torque_ratio = 1 } { left_wheel = 7 } ] "
       "anti_roll_bars = [ { left_wheel = 1 right_wheel = 2 } { left_wheel = 0 right_wheel = 4 } { left_wheel = 9 right_wheel = 1 } "
       "{ left_wheel = -1 right_wheel = 0 } ]",
       0,
       {{2, -1, 0.5f, 1.0f}},
       {{1, 2}}},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 6.0f;
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}), std::string("collision_tester = \"ray\" ") + c.vehicle_fields);
    std::vector<Entity> wheels = wheels_of(w, v, c.wheels, c.wheel_fields);
    for (u32 k = 0; k < c.undriven_tail; ++k) rows::edit(kWheel3DModifier, wheels[wheels.size() - 1 - k], "is_driven = false");
    const i32 warned = test::count_problem_lines("has no wheels flagged is_driven", [&] { resolve(w); });
    const r3::VehicleSettings* s = built(w, v);
    bool same = s && s->differentials.size() == c.diffs.size() && s->anti_roll_bars.size() == c.bars.size();
    for (size_t i = 0; same && i < c.diffs.size(); ++i) {
      const r3::DifferentialSettings& d = s->differentials[i];
      same = d.left_wheel == c.diffs[i].l && d.right_wheel == c.diffs[i].r && near(d.left_right_split, c.diffs[i].split) &&
             near(d.engine_torque_ratio, c.diffs[i].torque);
    }
    for (size_t i = 0; same && i < c.bars.size(); ++i)
      same = s->anti_roll_bars[i].left_wheel == c.bars[i].x && s->anti_roll_bars[i].right_wheel == c.bars[i].y;
    EXPECT(c.what, same && warned == c.warnings);
  }
  std::string many_bars = "anti_roll_bars = [", many_diffs = "differentials = [";
  for (int i = 0; i < 10; ++i) many_bars += " { stiffness = " + std::to_string(100 + i) + " }", many_diffs += " { ratio = 2 }";
  Entity v = 0;
  const i32 lines = test::count_problem_lines("using the first 8", [&] {
    v = vehicle_on(w, car_body(w, {50, 1, 0}), "collision_tester = \"ray\" " + many_bars + " ] " + many_diffs + " ]");
    wheels_of(w, v, 2);
    resolve(w), resolve(w);
  });
  EXPECT("ten bars and ten differentials keep the first 8 of each, one line each",
         lines == 2 && rec(w, v)->anti_roll_bar_count == 8 && rec(w, v)->differential_count == 8 &&
             near(rec(w, v)->anti_roll_bars[7].stiffness, 107.0) && near(rec(w, v)->differentials[7].ratio, 2.0));
}

void gears_and_corrections() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.gears");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w),
                        "collision_tester = \"ray\" gear_ratios = [3 0 -1 2] reverse_gear_ratios = [] shift_down_rpm = 0 shift_up_rpm = 1500 "
                        "max_rpm = 6000 clutch_strength = 0 min_rpm = 7000");
  std::vector<Entity> wheels = wheels_of(w, v, 4, "is_driven = true");
  {
    ModifierView view = modifier::get_view(kVehicle3DModifier, v);
    blocks::field_array_clear(view.data, view.instance, blocks::get_field_index(view.data, id("reverse_gear_ratios")));
    rows::settle(w);
  }
  resolve(w);
  const r3::VehicleSettings* s = built(w, v);
  EXPECT("gear ratios (3, 0, -1, 2) give 3 and 2; an empty reverse list gives -1",
         s && s->transmission.gear_ratios == std::vector<f32>({3.0f, 2.0f}) && s->transmission.reverse_gear_ratios == std::vector<f32>({-1.0f}));
  EXPECT("shift points, clutch and minimum rpm are corrected",
         s && near(s->transmission.shift_down_rpm, 2000) && near(s->transmission.shift_up_rpm, 2001) && near(s->transmission.clutch_strength, 10) &&
             near(s->engine.min_rpm, 600));
  bool flat = s != nullptr;
  for (const r3::WheelSettings& ws : s ? s->wheels : std::vector<r3::WheelSettings>{})
    for (f32 slip : {0.0f, 0.3f, 1.0f, 5.0f}) flat = flat && near(ws.longitudinal_friction.evaluate(slip), 1.0) && near(ws.lateral_friction.evaluate(slip), 1.0);
  EXPECT("wheels without friction curves have a constant friction of 1", flat && s->wheels[0].longitudinal_friction.points.size() == 2);
  rows::edit(kVehicle3DModifier, v, "shift_up_rpm = 9000 shift_down_rpm = 3000");
  resolve(w);
  s = built(w, v);
  EXPECT("a shift-up point at or past the maximum rpm comes down to one below it",
         s && near(s->transmission.shift_up_rpm, 5999) && near(s->transmission.shift_down_rpm, 3000));
  rows::edit(kVehicle3DModifier, v, "min_rpm = 6000");
  resolve(w);
  s = built(w, v);
  EXPECT("a minimum rpm equal to the maximum is kept", s && s->engine.min_rpm == 6000.0f && s->engine.max_rpm == 6000.0f);
  EXPECT("steered wheels take their steer angle in radians, others none",
         s && near(s->wheels[0].max_steer_angle, 0.0) &&
             (rows::edit(kWheel3DModifier, wheels[0], "is_steered = true max_steer_angle = 45"), resolve(w), built(w, v)) &&
             near(built(w, v)->wheels[0].max_steer_angle, 0.7853982));
}

void refused_values() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.refused");
  floor_of(w);
  struct Case {
    const char* what;
    const char* vehicle_fields;
    const char* wheel_fields;
    const char* line;
  };
  const Case cases[] = {
      {"a zero up", "up = [0 0 0]", "", "not built: up is zero or not finite"},
      {"a zero forward", "forward_dir = [0 0 0]", "", "not built: forward is zero or not finite"},
      {"a zero wheel axis", "", "wheel_forward = [0 0 0]", "not built: wheel 0 forward is zero or not finite"},
      {"a wheel forward along its up", "", "wheel_forward = [0 2 0]", "not built: wheel 0 forward lies along its up"},
      {"a wheel forward against its tilted up", "", "wheel_up = [0 1 1] wheel_forward = [0 -1 -1]", "not built: wheel 0 forward lies along its up"},
      {"a wheel radius of 0", "", "radius = 0", "not built: wheel 0 radius 0 is not above 0"},
      {"a negative radius", "", "radius = -0.2", "not built: wheel 0 radius -0.2 is not above 0"},
      {"a maximum below the minimum", "", "suspension_min = 0.4 suspension_max = 0.2", "not built: wheel 0 suspension max 0.2 is below its min 0.4"},
      {"a frequency of 0", "", "suspension_frequency = 0", "not built: wheel 0 suspension frequency 0 is not above 0"},
      {"a steer angle above 90", "", "is_steered = true max_steer_angle = 120", "not built: wheel 0 steer angle 120 is above 90 degrees"},
      {"a velocity steps override of 300", "num_velocity_steps_override = 300", "", "not built: velocity steps override 300 is outside 0 to 255"},
      {"a negative position steps override", "num_position_steps_override = -2", "", "not built: position steps override -2 is outside 0 to 255"},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 6.0f;
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}), std::string("collision_tester = \"ray\" ") + c.vehicle_fields);
    wheels_of(w, v, 2, c.wheel_fields);
    const i32 lines = test::count_problem_lines(c.line, [&] { resolve(w), resolve(w), resolve(w); });
    EXPECT(c.what, lines == 1 && rec(w, v)->pending && !built(w, v));
  }
  Entity nan_v = vehicle_on(w, car_body(w, {80, 1, 0}));
  wheels_of(w, nan_v, 2);
  const i32 nan_lines = test::count_problem_lines("not built: engine has a number that is not finite", [&] {
    set_number(kVehicle3DModifier, nan_v, "max_torque", std::numeric_limits<f64>::quiet_NaN());
    resolve(w), resolve(w);
  });
  EXPECT("a number that is not finite is refused once", nan_lines == 1 && rec(w, nan_v)->pending && !built(w, nan_v));
  Entity rolled = vehicle_on(w, car_body(w, {100, 1, 0}));
  wheels_of(w, rolled, 2);
  resolve(w);
  const bool was_built = built(w, rolled) != nullptr;
  const i32 roll_lines = test::count_problem_lines("not built: max pitch and roll angle is not finite", [&] {
    set_number(kVehicle3DModifier, rolled, "max_roll_angle", std::numeric_limits<f64>::infinity());
    resolve(w), resolve(w);
  });
  EXPECT("a roll angle that is not finite takes a built vehicle down with one line", was_built && roll_lines == 1 && rec(w, rolled)->pending && !built(w, rolled));
  Entity scaled = vehicle_on(w, car_body(w, {90, 1, 0}), "collision_tester = \"ray\" up = [0 3 0]");
  std::vector<Entity> wheels = wheels_of(w, scaled, 2, "suspension_dir = [0 -2 0]");
  resolve(w);
  EXPECT("axes that are not unit are made unit", built(w, scaled) && near(built(w, scaled)->up.y, 1.0) &&
                                                     near(built(w, scaled)->wheels[0].suspension_direction.y, -1.0));
  Entity leaning = vehicle_on(w, car_body(w, {110, 1, 0}), "collision_tester = \"ray\"");
  wheels_of(w, leaning, 2, "wheel_forward = [0 0.99 0.1]");
  resolve(w);
  EXPECT("a wheel forward leaning toward its up, not square to it, is built", built(w, leaning) != nullptr);
}

void wheels_move_and_go() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.wheels");
  floor_of(w);
  Entity a = vehicle_on(w, car_body(w, {0, 1, 0})), b = vehicle_on(w, car_body(w, {6, 1, 0}));
  std::vector<Entity> wa = wheels_of(w, a, 4), wb = wheels_of(w, b, 4);
  resolve(w);
  EXPECT("both vehicles are built", built(w, a) && built(w, b));
  rows::edit(kWheel3DModifier, wa[3], "");
  {
    ModifierView view = modifier::get_view(kWheel3DModifier, wa[3]);
    rows::link_field(view.data, view.instance, "vehicle", b);
    rows::settle(w);
  }
  EXPECT("moving a wheel marks both vehicles", rec(w, a)->pending && rec(w, b)->pending);
  resolve(w);
  EXPECT("both are rebuilt at the next resolve", built(w, a) && built(w, b) && built(w, a)->wheels.size() == 3 && built(w, b)->wheels.size() == 5);
  modifier_destroy(kWheel3DModifier, wa[1]);
  rows::settle(w);
  EXPECT("a removed wheel marks its vehicle", rec(w, a)->pending && !wrec(w, wa[1]));
  resolve(w);
  std::vector<i32> seen;
  for (Entity e : {wa[0], wa[2]}) seen.push_back(wrec(w, e)->index);
  EXPECT("the remaining wheels are indexed again", built(w, a) && built(w, a)->wheels.size() == 2 &&
                                                       ((seen[0] == 0 && seen[1] == 1) || (seen[0] == 1 && seen[1] == 0)));
  // A copy of a wheel joins its source's vehicle with the copied row.
  const Entity copy = entity::duplicate(wa[0]);
  rows::settle(w);
  EXPECT("a copied wheel belongs to its source's vehicle, which is marked",
         wrec(w, copy) && wrec(w, copy)->vehicle == a && rec(w, a)->pending);
  resolve(w);
  EXPECT("and is built with it", built(w, a) && built(w, a)->wheels.size() == 3 && wrec(w, copy)->index >= 0);
  modifier_destroy(kVehicle3DModifier, b);
  rows::settle(w);
  bool loose = true;
  for (Entity e : wb) loose = loose && wrec(w, e)->index == -1;
  EXPECT("a removed vehicle leaves its wheels with index -1", !rec(w, b) && loose && wrec(w, wa[3])->index == -1);
  glm::vec3 before = transform::get_pos_world(wb[0]);
  tick(w, kDt, 3);
  EXPECT("a wheel without a built vehicle stays where it is and writes nothing",
         transform::get_pos_world(wb[0]) == before && number(kWheel3DModifier, wb[0], "suspension_length") == 0.0);
}

void operations_and_rows() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.operations");
  floor_of(w);
  Entity unbuilt = vehicle_on(w, 0, "collision_tester = \"ray\" forward = 1");
  std::vector<Entity> loose = wheels_of(w, unbuilt, 2);
  vehicle3D_reset(unbuilt);
  wheel3D_set_steer_angle(loose[0], 1.0f);
  wheel3D_set_angular_velocity(loose[0], 3.0f);
  wheel3D_set_rotation_angle(loose[0], 2.0f);
  EXPECT("reset and the wheel setters do nothing on an unbuilt vehicle",
         number(kVehicle3DModifier, unbuilt, "forward") == 1.0 && wheel3D_find(loose[0], nullptr) == nullptr && rec(w, unbuilt)->pending);

  Entity body = car_body(w, {10, 1, 0});
  Entity v = vehicle_on(w, body);
  std::vector<Entity> wheels = wheels_of(w, v, 4);
  std::vector<EventRow> rows_seen;
  const u32 listener = listen_rows(v, rows_seen);
  tick(w, kDt);
  EXPECT("the vehicle is built at the first resolve", built(w, v) != nullptr);
  tick(w, kDt, 90);
  u32 begins = 0;
  bool tagged = true;
  for (const EventRow& r : rows_seen) {
    if (r.kind != id("wheel_contact_begin")) continue;
    ++begins;
    tagged = tagged && r.vehicle == v && r.prev == 0 && r.next == 0 &&
             std::find(wheels.begin(), wheels.end(), (Entity)r.wheel) != wheels.end();
  }
  EXPECT("each wheel landing writes one wheel_contact_begin row naming the vehicle and the wheel", begins == 4 && tagged);
  bool loaded = true;
  for (Entity e : wheels) loaded = loaded && number(kWheel3DModifier, e, "load") > 0.0 && number(kWheel3DModifier, e, "contact_entity") != 0.0;
  EXPECT("the resting wheels carry load and name the floor", loaded);
  // The load is the suspension's impulse over the tick: none for a tick of 1e-6 s or less.
  const struct {
    f64 dt;
    bool loaded;
  } loads[] = {{0.0, false}, {1.0e-6, false}, {kDt, true}};
  for (const auto& l : loads) {
    tick(w, l.dt);
    const f64 load = number(kWheel3DModifier, wheels[0], "load");
    EXPECT("a tick of " + std::to_string(l.dt) + " s writes a load " + (l.loaded ? "above 0" : "of 0") + " (" + std::to_string(load) + ")",
           l.loaded ? load > 0.0 : load == 0.0);
  }

  {
    const ModifierView car = modifier::get_view(kVehicle3DModifier, v), wheel = modifier::get_view(kWheel3DModifier, wheels[0]);
    EXPECT("the tick's writes leave no span open on the vehicle's row or a wheel's",
           car.valid && wheel.valid && !blocks::get_transient(car.data, car.instance) && !blocks::get_transient(wheel.data, wheel.instance));
    // A block listener hears a tick's own writes to both rows as transient.
    struct Heard {
      ModifierView row;
      u32 transient = 0, plain = 0, listener = 0;
    };
    Heard heard[] = {{car}, {wheel}};
    for (Heard& h : heard)
      h.listener = blocks::listen(h.row.data, [&h](ID32, blocks::BlockStruct, blocks::BlockInstance instance, const char*, u64, ID32, bool transient) {
        if (instance == h.row.instance) ++(transient ? h.transient : h.plain);
      });
    tick(w, kDt, 2);
    for (Heard& h : heard) blocks::unlisten(h.row.data, h.listener);
    EXPECT("block listeners hear the tick's writes to the vehicle's row and a wheel's as transient",
           heard[0].transient > 0 && heard[0].plain == 0 && heard[1].transient > 0 && heard[1].plain == 0);
  }

  u32 index = 9;
  r3::Vehicle* c = wheel3D_find(wheels[1], &index);
  wheel3D_set_steer_angle(wheels[1], 0.25f);
  wheel3D_set_angular_velocity(wheels[1], 4.0f);
  EXPECT("the wheel setters reach the built wheel",
         c && index == (u32)wrec(w, wheels[1])->index && near(r3::vehicle_wheel(*c, index)->steer_angle, 0.25) &&
             near(r3::vehicle_wheel(*c, index)->angular_velocity, 4.0));
  set_number(kVehicle3DModifier, v, "forward", 1.0);
  tick(w, kDt, 30);
  r3::body_set_angular_velocity(phys(w).system, body_id(w, body), glm::vec3(0.0f, 2.0f, 0.0f));
  vehicle3D_reset(v);
  EXPECT("reset puts the vehicle at rest, spin included, and clears its inputs",
         number(kVehicle3DModifier, v, "forward") == 0.0 && glm::length(r3::body_linear_velocity(phys(w).system, body_id(w, body))) < 1e-4f &&
             glm::length(r3::body_angular_velocity(phys(w).system, body_id(w, body))) < 1e-4f &&
             r3::vehicle_wheel(*c, 1)->angular_velocity == 0.0f && rec(w, v)->last_gear == 0);

  Vehicle3DRecord* r = rec(w, v);
  rows::edit(kVehicle3DModifier, v, "forward = 0.5 right = 0.2");
  EXPECT("an input change does not rebuild", !r->pending && r->constraint == c);
  rows::edit(kVehicle3DModifier, v, "max_roll_angle = 30");
  EXPECT("a roll angle change applies at once without a rebuild",
         !r->pending && r->constraint == c && near(r3::vehicle_max_pitch_roll_angle(*c), 0.5235988));
  rows::edit(kVehicle3DModifier, v, "max_torque = 800");
  EXPECT("another field change rebuilds at the next resolve", r->pending && (resolve(w), !r->pending && r->constraint));

  modifier_destroy(kBody3DModifier, body);
  rows::settle(w);
  EXPECT("a body's detach takes its vehicle down before the next resolve",
         r->pending && !r->constraint && wrec(w, wheels[0])->index == -1);
  const i32 lines = test::count_problem_lines("has no body3D", [&] { resolve(w), resolve(w); });
  EXPECT("losing its body takes the vehicle down, told at every resolve", lines == 2 && r->pending && !r->constraint && wrec(w, wheels[0])->index == -1);
  EXPECT("unlisten answers true once, then false", vehicle3D_unlisten(v, listener) && !vehicle3D_unlisten(v, listener));

  // A car built with its wheels already on the ground reports them at its first tick.
  Entity grounded = vehicle_on(w, car_body(w, {20, 0.7f, 0}));
  wheels_of(w, grounded, 4);
  std::vector<EventRow> first;
  listen_rows(grounded, first);
  tick(w, kDt);
  resolve(w);  // hands over the rows of that tick
  u32 at_once = 0;
  for (const EventRow& e : first) at_once += e.kind == id("wheel_contact_begin") && e.vehicle == grounded;
  EXPECT("a first grounded tick writes wheel_contact_begin for each wheel", built(w, grounded) && at_once == 4);
}

// A car dropped onto the floor, then thrown up and landing again: each wheel's rows alternate begin
// and end, none before it first lands, and it ends on a begin once at rest.
void contact_rows_begin_and_end() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.contact");
  floor_of(w);
  Entity body = car_body(w, {0, 3, 0});
  Entity v = vehicle_on(w, body);
  std::vector<Entity> wheels = wheels_of(w, v, 4);
  std::vector<EventRow> seen, twin_seen;
  listen_rows(v, seen);
  // A twin resting on the floor all along, whose rows the first car's reset must not touch.
  Entity twin = vehicle_on(w, car_body(w, {10, 1, 0}));
  wheels_of(w, twin, 4);
  listen_rows(twin, twin_seen);
  tick(w, kDt, 5);
  EXPECT("a car built in the air writes no contact row before it lands", built(w, v) && seen.empty());
  tick(w, kDt, 120);
  const auto count = [&](const char* kind) {
    u32 n = 0;
    for (const EventRow& r : seen) n += r.kind == id(kind);
    return n;
  };
  EXPECT("landing writes one begin a wheel and no end", count("wheel_contact_begin") == 4 && count("wheel_contact_end") == 0);
  r3::body_set_linear_velocity(phys(w).system, body_id(w, body), {0, 10, 0});
  tick(w, kDt, 20);
  bool airborne = true;
  for (Entity e : wheels) airborne = airborne && !flag(kWheel3DModifier, e, "contact");
  EXPECT("thrown up, each wheel writes one end", airborne && count("wheel_contact_end") == 4 && count("wheel_contact_begin") == 4);
  tick(w, kDt, 300);
  bool alternate = true;
  for (Entity e : wheels) {
    ID32 last = id("wheel_contact_end");
    u32 ends = 0;
    for (const EventRow& r : seen) {
      if (r.wheel != (u32)e) continue;
      alternate = alternate && r.kind != last && r.vehicle == (u32)v && r.prev == 0 && r.next == 0;
      last = r.kind;
      ends += r.kind == id("wheel_contact_end");
    }
    alternate = alternate && last == id("wheel_contact_begin") && ends >= 1 && flag(kWheel3DModifier, e, "contact");
  }
  EXPECT("landing again, each wheel's rows alternate begin and end and end on a begin", alternate);
  // Thrown up a second time: each wheel's last row is its second cycle's end.
  const size_t before = seen.size();
  r3::body_set_linear_velocity(phys(w).system, body_id(w, body), {0, 10, 0});
  tick(w, kDt, 20);
  bool second_end = seen.size() > before;
  for (Entity e : wheels) {
    ID32 last = 0;
    for (size_t i = before; i < seen.size(); ++i)
      if (seen[i].wheel == (u32)e) last = seen[i].kind;
    second_end = second_end && last == id("wheel_contact_end") && !flag(kWheel3DModifier, e, "contact");
  }
  EXPECT("thrown up again, each wheel's last row is an end and its contact is off", second_end);
  // Reset in the air (its wheels already off), it falls and lands: no row until then, one begin
  // a wheel on landing.
  const size_t reset_at = seen.size(), twin_at = twin_seen.size();
  vehicle3D_reset(v);
  tick(w, kDt, 2);
  const bool quiet = seen.size() == reset_at && twin_at > 0 && twin_seen.size() == twin_at;
  tick(w, kDt, 300);
  bool landed = quiet;
  for (Entity e : wheels) {
    u32 begins = 0, ends = 0;
    for (size_t i = reset_at; i < seen.size(); ++i)
      if (seen[i].wheel == (u32)e) ++(seen[i].kind == id("wheel_contact_begin") ? begins : ends);
    landed = landed && begins == 1 && ends == 0 && flag(kWheel3DModifier, e, "contact");
  }
  EXPECT("reset in the air writes no row, nor does its resting twin; landing then writes one begin a wheel and no end",
         landed && twin_seen.size() == twin_at);
  // Reset standing on its wheels: the reset ends each wheel's contact, the next tick begins it
  // again, so a wheel's begins and ends still pair.
  const size_t grounded_at = seen.size();
  vehicle3D_reset(v);
  tick(w, kDt, 2);
  bool paired = true;
  std::string rows_seen;
  for (Entity e : wheels) {
    std::vector<ID32> kinds;
    for (size_t i = grounded_at; i < seen.size(); ++i)
      if (seen[i].wheel == (u32)e) kinds.push_back(seen[i].kind);
    rows_seen += std::to_string(kinds.size()) + " ";
    paired = paired && kinds.size() == 2 && kinds[0] == id("wheel_contact_end") && kinds[1] == id("wheel_contact_begin") &&
             flag(kWheel3DModifier, e, "contact");
  }
  EXPECT("reset on the ground writes an end and then a begin for each wheel (rows a wheel: " + rows_seen + ")", paired);
}

// A car turning under full throttle from rest: each wheel's row holds its state after the
// tick, field by field, each field not zero on some wheel.
void wheel_rows_follow_their_state() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.wheel.rows");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w));
  std::vector<Entity> wheels;
  for (u32 i = 0; i < 4; ++i)
    wheels.push_back(wheel_of(w, v, {(i & 1) ? 0.9f : -0.9f, 0, i < 2 ? 1.5f : -1.5f}, i < 2 ? "is_steered = true" : "is_driven = true"));
  tick(w, kDt, 60);
  rows::edit(kVehicle3DModifier, v, "forward = 1 right = 0.5");
  tick(w, kDt, 20);
  struct Field {
    const char* name;
    f32 r3::WheelState::*state;
  };
  const Field fields[] = {{"suspension_length", &r3::WheelState::suspension_length},
                          {"rotation_angle", &r3::WheelState::rotation_angle},
                          {"steer_angle", &r3::WheelState::steer_angle},
                          {"longitudinal_slip", &r3::WheelState::longitudinal_slip},
                          {"lateral_slip", &r3::WheelState::lateral_slip}};
  for (const Field& f : fields) {
    bool same = true, moving = false;
    for (Entity e : wheels) {
      u32 index = 0;
      const r3::Vehicle* c = wheel3D_find(e, &index);
      const f32 x = c ? r3::vehicle_wheel(*c, index)->*f.state : 0.0f;
      same = same && c && number(kWheel3DModifier, e, f.name) == (f64)x;
      moving = moving || x != 0.0f;
    }
    EXPECT(std::string("each wheel's ") + f.name + " is its state's, not all zero", same && moving);
  }
}

// Cars at rest on their springs, and on springs too soft to hold them, resting on the stops:
// the loads add up to the last collision step's share of the weight (a 60 Hz tick takes two).
void loads_carry_the_weight() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.loads");
  floor_of(w);
  struct Case {
    const char* what;
    const char* springs;
    bool on_stops;
  };
  const Case cases[] = {{"on its springs the wheels' loads add up to half the car's weight", "", false},
                        {"on the stops of springs too soft to hold it, so do they", "suspension_frequency = 0.1", true}};
  const f64 weight = 1200.0 * std::fabs((f64)r3::world_gravity(phys(w).system).y);
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 10.0f;
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}));
    std::vector<Entity> wheels = wheels_of(w, v, 4, c.springs);
    tick(w, kDt, 240);
    f64 sum = 0.0, stops = 0.0;
    for (Entity e : wheels) {
      sum += number(kWheel3DModifier, e, "load");
      u32 i = 0;
      const r3::Vehicle* k = wheel3D_find(e, &i);
      stops += k ? r3::vehicle_wheel(*k, i)->suspension_max_up_lambda : 0.0f;
    }
    EXPECT(std::string(c.what) + " (" + std::to_string(sum) + " of " + std::to_string(weight) + ")",
           built(w, v) && (stops > 0.0) == c.on_stops && std::fabs(sum - weight / 2.0) < 0.01 * weight);
  }
}

// Two cars resting on their wheels: one rebuilt twice, which must leave only its new vehicle
// holding it up (as high as its twin), then its vehicle removed, which leaves it on its box.
void rebuilds_leave_one_vehicle() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.rebuilt");
  floor_of(w);
  Entity body_a = car_body(w, {0, 1, 0}), body_b = car_body(w, {8, 1, 0});
  Entity a = vehicle_on(w, body_a), b = vehicle_on(w, body_b);
  wheels_of(w, a, 4);
  wheels_of(w, b, 4);
  tick(w, kDt, 180);
  const auto height = [&](Entity body) { return (f64)r3::body_position(phys(w).system, body_id(w, body)).y; };
  const f64 rest = height(body_b);
  for (int i = 0; i < 2; ++i) {
    vehicle3D_rebuild(a);
    tick(w, kDt, 60);
  }
  rows::edit(kVehicle3DModifier, a, "max_torque = 800");
  tick(w, kDt, 180);
  EXPECT("a car rebuilt three times rests as high as its twin (" + std::to_string(height(body_a)) + " and " + std::to_string(height(body_b)) + ")",
         built(w, a) && rest > 0.5 && std::fabs(height(body_a) - height(body_b)) < 1e-3);
  modifier_destroy(kVehicle3DModifier, a);
  rows::settle(w);
  tick(w, kDt, 180);
  EXPECT("with its vehicle removed it rests on its box (" + std::to_string(height(body_a)) + "), its twin still on wheels",
         std::fabs(height(body_a) - 0.3) < 0.02 && std::fabs(height(body_b) - rest) < 1e-3);
}

// A world's destroy takes both halves of its vehicle event rows and the delivery block.
void event_blocks_go_with_the_world() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.blocks");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w, {0, 0.7f, 0}));
  wheels_of(w, v, 4, "is_driven = true");
  std::vector<EventRow> seen;
  listen_rows(v, seen);
  tick(w, kDt);  // the landing's rows
  set_number(kVehicle3DModifier, v, "forward", 1.0);
  tick(w, kDt, 20);  // the shift into first, in the other half
  const Vehicles3D& s = *data(w)._physics3D->vehicles;
  const blocks::BlockStruct kept[] = {s.events[0], s.events[1], s.filter_block};
  bool before = seen.size() > 4;
  for (blocks::BlockStruct b : kept) before = before && b && blocks::valid_block(b);
  destroy(w);
  process_pending_destroys();
  bool after = true;
  for (blocks::BlockStruct b : kept) after = after && !blocks::valid_block(b);
  EXPECT("a world destroy destroys both vehicle event blocks and the delivery block", before && after);
}

// A car on flat ground: full throttle, then the brakes.
void drives_shifts_and_brakes() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.scene");
  floor_of(w);
  Entity body = car_body(w);
  Entity v = vehicle_on(w, body);
  std::vector<Entity> wheels = wheels_of(w, v, 4, "is_driven = true");
  std::vector<EventRow> rows_seen;
  listen_rows(v, rows_seen);
  tick(w, kDt, 60);
  const r3::BodyId car = body_id(w, body);
  const glm::dvec3 start = r3::body_position(phys(w).system, car);
  EXPECT("the car settles on its wheels", built(w, v) && start.y > 0.4 && start.y < 0.9 &&
                                              flag(kWheel3DModifier, wheels[0], "contact"));
  set_number(kVehicle3DModifier, v, "forward", 1.0);
  f64 top = 0.0;
  // is_shifting read at every tick: off in first gear, on while a shift lasts, off after it.
  std::string shifting;
  for (int i = 0; i < 60 * 6; ++i) {
    tick(w, kDt);
    top = std::max(top, number(kVehicle3DModifier, v, "speed"));
    const char now = flag(kVehicle3DModifier, v, "is_shifting") ? '1' : '0';
    if (shifting.empty() || shifting.back() != now) shifting += now;
  }
  const glm::dvec3 driven = r3::body_position(phys(w).system, car);
  bool shifted = false;
  for (const EventRow& r : rows_seen) shifted = shifted || (r.kind == id("gear_shift") && r.prev == 1 && r.next == 2 && r.wheel == 0);
  u32 one_two = 0;
  for (const EventRow& r : rows_seen) one_two += r.kind == id("gear_shift") && r.prev == 1 && r.next == 2;
  EXPECT("full throttle drives it forward along +z", top > 8.0 && driven.z - start.z > 20.0 && std::fabs(driven.x - start.x) < 0.05 * (driven.z - start.z));
  EXPECT("it shifts up from 1 to 2 with one gear_shift row", shifted && one_two == 1 && number(kVehicle3DModifier, v, "current_gear") >= 2.0);
  EXPECT("is_shifting reads off, on during a shift, and off again (" + shifting + ")",
         shifting.size() >= 3 && shifting.rfind("010", 0) == 0 && shifting.back() == '0');
  EXPECT("rpm stays within the engine's range", number(kVehicle3DModifier, v, "rpm") >= 1000.0 && number(kVehicle3DModifier, v, "rpm") <= 6000.0);
  rows::edit(kVehicle3DModifier, v, "forward = 0 brake = 1");
  for (int i = 0; i < 60 * 8; ++i) tick(w, kDt);
  const glm::quat q = r3::body_rotation(phys(w).system, car);
  EXPECT("the brakes bring it to rest, upright", std::fabs(number(kVehicle3DModifier, v, "speed")) < 0.1 && (q * glm::vec3(0, 1, 0)).y > 0.95f);
  // Backwards from rest: the gear a script reads goes to reverse (-1), with its gear_shift row.
  rows_seen.clear();
  rows::edit(kVehicle3DModifier, v, "forward = -1 brake = 0");
  for (int i = 0; i < 60 * 2; ++i) tick(w, kDt);
  bool into_reverse = false;
  for (const EventRow& r : rows_seen) into_reverse = into_reverse || (r.kind == id("gear_shift") && r.next == -1);
  EXPECT("full reverse from rest: current_gear -1, a gear_shift row into -1 and a speed below 0",
         number(kVehicle3DModifier, v, "current_gear") == -1.0 && into_reverse && number(kVehicle3DModifier, v, "speed") < -0.5);
}

// `speed` is along the vehicle's forward: cars in the air moving at 5 m/s along their forward
// report it whether they are built facing +z, facing -x by their `forward_dir`, or turned to -x.
// A wheel entity's axes are the vehicle's: its axle (`wheel_axis`) stays the body's axle while it
// rolls, and its up turns about it by the rolling angle.
void speed_along_forward_and_wheel_poses() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.forward");
  floor_of(w);
  struct Car {
    const char* what;
    glm::quat turn;
    const char* fields;
    glm::vec3 velocity;
  };
  const glm::quat facing_minus_x = glm::angleAxis(-1.5707963f, glm::vec3(0, 1, 0));
  const Car cars[] = {
      {"facing +z", glm::quat(1, 0, 0, 0), "", {0, 0, 5}},
      {"facing -x by its forward_dir", glm::quat(1, 0, 0, 0), "forward_dir = [-1 0 0]", {-5, 0, 0}},
      {"turned to face -x", facing_minus_x, "", {-5, 0, 0}},
  };
  f32 x = 0.0f;
  for (const Car& c : cars) {
    x += 10.0f;
    Entity body = car_body(w, {x, 40, 0});
    transform::set_rotation_world(body, c.turn);
    Entity v = vehicle_on(w, body, std::string("collision_tester = \"ray\" ") + c.fields);
    wheels_of(w, v, 4);
    tick(w, kDt);
    r3::body_set_linear_velocity(phys(w).system, body_id(w, body), c.velocity);
    tick(w, kDt);
    const f64 speed = number(kVehicle3DModifier, v, "speed");
    EXPECT(std::string("a car ") + c.what + " moving forward at 5 m/s reports speed 5 (" + std::to_string(speed) + ")",
           built(w, v) && near(speed, 5.0, 0.05));
  }

  Entity body = car_body(w, {-20, 1, 0});
  Entity v = vehicle_on(w, body);
  std::vector<Entity> wheels = wheels_of(w, v, 4, "is_driven = true");
  tick(w, kDt, 60);
  set_number(kVehicle3DModifier, v, "forward", 0.5);
  tick(w, kDt, 40);
  const glm::quat car = r3::body_rotation(phys(w).system, body_id(w, body));
  const glm::quat wheel = transform::get_rotation_world(wheels[0]);
  const f64 rolled = number(kWheel3DModifier, wheels[0], "rotation_angle");
  const glm::vec3 axle = car * glm::vec3(-1, 0, 0);
  const f32 along = glm::dot(wheel * glm::vec3(-1, 0, 0), axle);
  const f32 up_turn = glm::dot(wheel * glm::vec3(0, 1, 0), car * glm::vec3(0, 1, 0));
  EXPECT("a rolling wheel keeps its wheel_axis on the body's axle (" + std::to_string(along) + ")", built(w, v) && along > 0.999f);
  EXPECT("and its up turns about the axle by its rotation angle (" + std::to_string(up_turn) + " for " + std::to_string(rolled) + ")",
         std::fabs(std::sin(rolled)) > 0.1 && std::fabs(up_turn - (f32)std::cos(rolled)) < 0.01f);

  // A wheel_axis leaning towards up is made square to it: the mesh sits as with the plain axle.
  glm::quat posed[2];
  for (i32 k = 0; k < 2; ++k) {
    Entity b = car_body(w, {40.0f + 10.0f * (f32)k, 1, 0});
    std::vector<Entity> ws = wheels_of(w, vehicle_on(w, b), 4, k ? "wheel_axis = [-1 0.5 0]" : "");
    tick(w, kDt, 30);
    posed[k] = glm::inverse(r3::body_rotation(phys(w).system, body_id(w, b))) * transform::get_rotation_world(ws[0]);
  }
  EXPECT("a wheel_axis of (-1, 0.5, 0) poses the wheel as (-1, 0, 0) does", std::fabs(glm::dot(posed[0], posed[1])) > 0.9999f);
}

// The wheels of a car whose wheel entities are children of a parent turned about a tilted axis,
// scaled unevenly and moved take the world poses of a twin car's wheels beside it, which have no
// parent: the write-back finds each wheel's local values through its parent. Both cars drive and
// steer, so each wheel is rolled and turned.
void wheels_under_a_turned_parent() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.parent");
  floor_of(w);
  Entity holder = entity::create(w);
  const glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  transform::make_with(holder, {-6, 30, 4}, pr, glm::vec3(2.0f, 0.5f, 1.5f));
  const glm::vec3 apart(12, 0, 0);
  Entity plain = vehicle_on(w, car_body(w, {0, 1, 0}));
  Entity held = vehicle_on(w, car_body(w, glm::vec3(0, 1, 0) + apart));
  const char* wheel = "is_driven = true is_steered = true max_steer_angle = 30";
  const std::vector<Entity> pw = wheels_of(w, plain, 4, wheel);
  const std::vector<Entity> hw = wheels_of(w, held, 4, wheel);
  for (Entity e : hw) transform::link(e, holder, transform::kKeepWorld);
  tick(w, kDt, 30);
  for (Entity v : {plain, held}) {
    set_number(kVehicle3DModifier, v, "forward", 0.6);
    set_number(kVehicle3DModifier, v, "right", 0.4);
  }
  tick(w, kDt, 60);
  f32 worst_at = 0.0f, worst_turn = 1.0f, least_local = 1e9f;
  for (size_t i = 0; i < hw.size(); ++i) {
    worst_at = std::max(worst_at, glm::length(transform::get_pos_world(hw[i]) - apart - transform::get_pos_world(pw[i])));
    worst_turn = std::min(worst_turn, std::fabs(glm::dot(transform::get_rotation_world(hw[i]), transform::get_rotation_world(pw[i]))));
    least_local = std::min(least_local, glm::length(transform::get_pos(hw[i]) - transform::get_pos_world(hw[i])));
  }
  const f64 steer = number(kWheel3DModifier, hw[0], "steer_angle"), rolled = number(kWheel3DModifier, hw[0], "rotation_angle");
  EXPECT("both cars built, rolling and steering (steer " + std::to_string(steer) + ", rolled " + std::to_string(rolled) + ")",
         built(w, plain) && built(w, held) && std::fabs(steer) > 0.05 && std::fabs(rolled) > 0.1);
  EXPECT("each wheel under the turned parent sits where its twin does, beside it (off by " + std::to_string(worst_at) +
             ", local values " + std::to_string(least_local) + " from the world's)",
         worst_at < 0.01f && least_local > 1.0f);
  EXPECT("and is turned as its twin is (" + std::to_string(worst_turn) + ")", worst_turn > 0.9999f);
}

void kinds_and_testers() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.kinds");
  floor_of(w);
  // Tracks: each side's first wheel drives unless one of its wheels is flagged.
  Entity t = vehicle_on(w, car_body(w, {0, 1, 0}), "kind = \"tracked\" left_track_inertia = 12 right_track_differential_ratio = 5");
  std::vector<Entity> tw;
  i32 lines = 0;
  {
    test::LogCapture log(spdlog::level::info);
    tw = track_wheels_of(w, t, 3);
    resolve(w);
    lines = log.text().find("tracked left_wheels=3 right_wheels=3") != std::string::npos;
  }
  const r3::VehicleSettings* s = built(w, t);
  EXPECT("a tracked vehicle builds its two tracks, told in one line, with no wheeled controller",
         s && s->kind == r3::ControllerKind::tracked && lines == 1 && !rec(w, t)->controller &&
             s->tracks[0].wheels == std::vector<u32>({0, 2, 4}) && s->tracks[1].wheels == std::vector<u32>({1, 3, 5}));
  {
    // Sides of different sizes are told apart in that line: three wheels left, two right.
    test::LogCapture log(spdlog::level::info);
    Entity uneven = vehicle_on(w, car_body(w, {30, 1, 0}), "kind = \"tracked\"");
    track_wheels_of(w, uneven, 2);
    wheel_of(w, uneven, {-1.1f, 0, 0}, "track_side = \"left\"");
    resolve(w);
    EXPECT("a tracked vehicle's line counts each side's own wheels", built(w, uneven) && log.has("tracked left_wheels=3 right_wheels=2"));
  }
  EXPECT("with no driven wheel each side's first wheel drives", s && s->tracks[0].driven_wheel == 0 && s->tracks[1].driven_wheel == 1);
  EXPECT("each track takes its side's values", s && near(s->tracks[0].inertia, 12) && near(s->tracks[1].inertia, 10) &&
                                                   near(s->tracks[0].differential_ratio, 6) && near(s->tracks[1].differential_ratio, 5));
  rows::edit(kWheel3DModifier, tw[4], "is_driven = true");
  resolve(w);
  s = built(w, t);
  EXPECT("a flagged wheel drives its track", s && s->tracks[0].driven_wheel == 4 && s->tracks[1].driven_wheel == 1);

  // Tracked ratios from `right`, through the tick.
  struct Ratio {
    f64 right;
    f32 left, right_ratio;
  };
  const Ratio ratios[] = {{0.5, 1.0f, 0.001f}, {-1.0, -1.0f, 1.0f}, {0.25, 1.0f, 0.5f}, {0.0, 1.0f, 1.0f}};
  for (const Ratio& r : ratios) {
    set_number(kVehicle3DModifier, t, "right", r.right);
    tick(w, kDt);
    const r3::Vehicle& c = *rec(w, t)->constraint;
    EXPECT(("right " + std::to_string(r.right) + " gives its track ratios").c_str(),
           near(r3::vehicle_track_ratio(c, 0), r.left) && near(r3::vehicle_track_ratio(c, 1), r.right_ratio));
  }
  EXPECT("a tracked vehicle writes gear 0 and rpm 0 (it has no wheeled controller)",
         number(kVehicle3DModifier, t, "current_gear") == 0.0 && number(kVehicle3DModifier, t, "rpm") == 0.0);

  // The motorcycle's lean in radians.
  Entity m = vehicle_on(w, car_body(w, {8, 1, 0}),
                        "kind = \"motorcycle\" max_lean_angle = 30 lean_spring_constant = 4000 lean_spring_damping = 900 "
                        "lean_spring_integration_coefficient = 2 lean_spring_integration_coefficient_decay = 3 lean_smoothing_factor = 0.7");
  wheels_of(w, m, 2);
  resolve(w);
  s = built(w, m);
  EXPECT("a motorcycle takes its lean settings, the angle in radians",
         s && s->kind == r3::ControllerKind::motorcycle && rec(w, m)->controller && near(s->lean.max_lean_angle, 0.5235988) &&
             near(s->lean.spring_constant, 4000) && near(s->lean.spring_damping, 900) && near(s->lean.spring_integration_coefficient, 2) &&
             near(s->lean.spring_integration_coefficient_decay, 3) && near(s->lean.smoothing_factor, 0.7));

  // Testers: the sphere as large as the largest wheel, 0.3 when no wheel has a radius.
  Vehicle3DRecord sphere;
  std::vector<r3::WheelSettings> ws(3);
  ws[0].radius = 0.25f, ws[1].radius = 0.45f, ws[2].radius = 0.4f;
  const r3::CollisionTester big = vehicle3D_tester(sphere, ws);
  for (r3::WheelSettings& x : ws) x.radius = 0.0f;
  const r3::CollisionTester none = vehicle3D_tester(sphere, ws);
  EXPECT("the sphere tester's radius is the largest wheel radius, 0.3 with all radii 0",
         big.kind == r3::TesterKind::sphere && near(big.radius, 0.45) && near(none.radius, 0.3));
  Entity d = vehicle_on(w, car_body(w, {16, 1, 0}), "");
  std::vector<Entity> dw = wheels_of(w, d, 4, "radius = 0.35");
  Entity c = vehicle_on(w, car_body(w, {24, 1, 0}), "collision_tester = \"cylinder\"");
  std::vector<Entity> cw = wheels_of(w, c, 4, "width = 0.25");
  tick(w, kDt, 90);
  const r3::CollisionTester* dt = built(w, d) ? &r3::vehicle_tester(*rec(w, d)->constraint) : nullptr;
  const r3::CollisionTester* ct = built(w, c) ? &r3::vehicle_tester(*rec(w, c)->constraint) : nullptr;
  bool on_ground = dt && ct;
  for (Entity e : dw) on_ground = on_ground && flag(kWheel3DModifier, e, "contact");
  for (Entity e : cw) on_ground = on_ground && flag(kWheel3DModifier, e, "contact") && number(kWheel3DModifier, e, "load") > 0.0;
  EXPECT("a default vehicle builds on a sphere of its wheels' radius; the cylinder tester builds; both stand on their wheels",
         on_ground && dt->kind == r3::TesterKind::sphere && near(dt->radius, 0.35) && ct->kind == r3::TesterKind::cylinder &&
             near(ct->convex_radius_fraction, 0.1));
  bool no_slip = true;
  set_number(kVehicle3DModifier, t, "forward", 1.0);
  tick(w, kDt, 30);
  for (Entity e : tw)
    no_slip = no_slip && number(kWheel3DModifier, e, "longitudinal_slip") == 0.0 && number(kWheel3DModifier, e, "lateral_slip") == 0.0;
  EXPECT("a tracked vehicle's wheels report both slips as 0 while it drives", no_slip && flag(kWheel3DModifier, tw[0], "contact"));
}

void refused_kind_values() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.kinds.refused");
  floor_of(w);
  struct Case {
    const char* what;
    const char* vehicle_fields;
    const char* wheel_fields;  // every wheel; "" puts them on alternate sides
    const char* nan_field;     // set to NaN after the first resolve, or null
    const char* line;
  };
  const Case cases[] = {
      {"a lean angle above 90", "kind = \"motorcycle\" max_lean_angle = 100", "", nullptr, "not built: max lean angle 100 is outside 0 to 90 degrees"},
      {"a negative lean angle", "kind = \"motorcycle\" max_lean_angle = -5", "", nullptr, "not built: max lean angle -5 is outside 0 to 90 degrees"},
      {"a negative lean spring", "kind = \"motorcycle\" lean_spring_constant = -1", "", nullptr, "not built: a lean spring value is negative"},
      {"a negative lean damping", "kind = \"motorcycle\" lean_spring_damping = -10", "", nullptr, "not built: a lean spring value is negative"},
      {"a negative integration decay", "kind = \"motorcycle\" lean_spring_integration_coefficient_decay = -1", "", nullptr,
       "not built: a lean spring value is negative"},
      {"a lean value that is not finite", "kind = \"motorcycle\"", "", "lean_smoothing_factor", "not built: lean has a number that is not finite"},
      {"a tracked vehicle without right wheels", "kind = \"tracked\"", "track_side = \"left\"", nullptr, "not built: right track has no wheels"},
      {"a tracked vehicle without sides", "kind = \"tracked\"", "track_side = \"none\"", nullptr, "not built: left track has no wheels"},
      {"a track inertia of 0", "kind = \"tracked\" left_track_inertia = 0", "", nullptr, "not built: left track inertia 0 is not above 0"},
      {"a track value that is not finite", "kind = \"tracked\"", "", "right_track_max_brake_torque", "not built: right track has a number that is not finite"},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    x += 6.0f;
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}), c.vehicle_fields);
    if (*c.wheel_fields) wheels_of(w, v, 4, c.wheel_fields);
    else track_wheels_of(w, v, 2);
    if (c.nan_field) {
      resolve(w);
      if (!built(w, v)) {
        EXPECT(c.what, false);
        continue;
      }
    }
    const i32 lines = test::count_problem_lines(c.line, [&] {
      if (c.nan_field) set_number(kVehicle3DModifier, v, c.nan_field, std::numeric_limits<f64>::quiet_NaN());
      resolve(w), resolve(w), resolve(w);
    });
    EXPECT(c.what, lines == 1 && rec(w, v)->pending && !built(w, v));
  }
}

// The heading of a body about the world's up, radians (0 along +z, positive toward +x).
f64 heading(World w, Entity body) {
  const glm::vec3 f = r3::body_rotation(phys(w).system, body_id(w, body)) * glm::vec3(0, 0, 1);
  return std::atan2(f.x, f.z);
}

// Ticks n times; how far the body turned (radians, toward +x positive) and the lowest its up
// came (the up axis's world y).
f64 turn_over(World w, Entity body, int n, f32& lowest_up) {
  f64 turned = 0.0, last = heading(w, body);
  lowest_up = 1.0f;
  for (int i = 0; i < n; ++i) {
    tick(w, kDt);
    const f64 now = heading(w, body);
    turned += std::remainder(now - last, 6.283185307179586);
    last = now;
    lowest_up = std::min(lowest_up, (r3::body_rotation(phys(w).system, body_id(w, body)) * glm::vec3(0, 1, 0)).y);
  }
  return turned;
}

// A motorcycle (a 250 kg box on two wheels) rides, then turns: the lean spring keeps it up and
// leans it into the turn; without the spring it falls onto its side.
void motorcycle_turns_upright() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.motorcycle");
  floor_of(w);
  struct Ride {
    f32 lean_up, lean_side, turned, speed;
  };
  const auto ride = [&](f32 x, const std::string& fields) {
    Entity body = body_at(w, {x, 0.9f, 0}, "mass = 250 allow_sleeping = false");
    rows::add(w, collider(Collider3DKind::box), body, "size = [0.4 0.6 2]", body);
    Entity v = vehicle_on(w, body, "kind = \"motorcycle\" " + fields);
    wheel_of(w, v, {0, 0, 0.8f}, "is_steered = true max_steer_angle = 20 radius = 0.32");
    wheel_of(w, v, {0, 0, -0.8f}, "is_driven = true radius = 0.32");
    tick(w, kDt, 30);
    set_number(kVehicle3DModifier, v, "forward", 0.6);
    tick(w, kDt, 120);
    rows::edit(kVehicle3DModifier, v, "forward = 0.6 right = 0.4");
    f32 worst = 1.0f;
    const f64 turned = turn_over(w, body, 150, worst);
    const glm::quat q = r3::body_rotation(phys(w).system, body_id(w, body));
    const glm::vec3 up = q * glm::vec3(0, 1, 0), right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), q * glm::vec3(0, 0, 1)));
    return Ride{worst, glm::dot(up, right), (f32)turned, (f32)number(kVehicle3DModifier, v, "speed")};
  };
  const Ride held = ride(0, "");
  EXPECT("a motorcycle stays upright while it turns right", held.lean_up > 0.75f && held.turned > 0.5f && held.speed > 3.0f);
  EXPECT("it leans into the turn", held.lean_side > 0.02f);
  // Without the spring nothing holds it up but the roll limit (60° by default): it falls onto
  // the limit and stays within half a degree of it.
  const auto tilt = [](const Ride& r) { return std::acos(std::clamp((f64)r.lean_up, -1.0, 1.0)) * 57.29577951; };
  const Ride loose = ride(20, "lean_spring_constant = 0 lean_spring_damping = 0");
  EXPECT("without the lean spring it falls onto its roll limit of 60°, within 0.5° (" + std::to_string(tilt(loose)) + "°)",
         std::fabs(tilt(loose) - 60.0) <= 0.5);
  const Ride narrow = ride(40, "lean_spring_constant = 0 lean_spring_damping = 0 max_roll_angle = 30");
  EXPECT("a roll limit of 30° holds it at 30°, within 0.5° (" + std::to_string(tilt(narrow)) + "°)",
         std::fabs(tilt(narrow) - 30.0) <= 0.5);
}

// Tracked vehicles with four wheels a side, from rest: full forward with `right` 1 runs the
// tracks against each other and turns one on the spot toward the track that runs backward (its
// right); with `right` 0 and some throttle the other drives straight.
void tracked_turns_on_the_spot() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.tracked");
  floor_of(w);
  struct Run {
    f64 turned;
    glm::dvec2 moved;
    bool grounded;
  };
  const auto run = [&](f32 x, f64 forward, f64 right) {
    Entity body = body_at(w, {x, 1, 0}, "mass = 1500 allow_sleeping = false");
    rows::add(w, collider(Collider3DKind::box), body, "size = [2.2 0.8 3.6]", body);
    Entity v = vehicle_on(w, body, "kind = \"tracked\" collision_tester = \"cylinder\" max_torque = 1200");
    std::vector<Entity> wheels = track_wheels_of(w, v, 4, "radius = 0.35 width = 0.3");
    tick(w, kDt, 60);
    const bool grounded = built(w, v) && flag(kWheel3DModifier, wheels[0], "contact") && flag(kWheel3DModifier, wheels[7], "contact");
    const glm::dvec3 start = r3::body_position(phys(w).system, body_id(w, body));
    rows::edit(kVehicle3DModifier, v, "forward = " + std::to_string(forward) + " right = " + std::to_string(right));
    f32 lowest = 1.0f;
    const f64 turned = turn_over(w, body, 120, lowest);
    const glm::dvec3 end = r3::body_position(phys(w).system, body_id(w, body));
    return Run{turned, glm::dvec2(end.x - start.x, end.z - start.z), grounded && lowest > 0.9f};
  };
  const Run spin = run(0, 1.0, 1.0), straight = run(20, 0.3, 0.0);
  EXPECT("it settles on its tracks and stays level", spin.grounded && straight.grounded);
  EXPECT("opposed tracks turn it on the spot, toward its right (the backward track)",
         spin.turned > 1.5 && glm::length(spin.moved) < 1.0);
  EXPECT("equal tracks drive it straight", straight.moved.y > 4.0 && std::fabs(straight.moved.x) < 0.1 * straight.moved.y &&
                                               std::fabs(straight.turned) < 0.1);
}

// A car (front wheels steered, rear ones driven) and a tracked vehicle, each from rest with some
// throttle: the same `right` turns both toward the same side, positive toward their right (+x).
void right_turns_every_kind_right() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.sides");
  floor_of(w);
  struct Case {
    const char* what;
    bool tracked;
    f64 right;
  };
  const Case cases[] = {
      {"right 0.5 turns a car toward its right", false, 0.5},
      {"right -0.5 turns a car toward its left", false, -0.5},
      {"right 0.5 turns a tracked vehicle toward its right", true, 0.5},
      {"right -0.5 turns a tracked vehicle toward its left", true, -0.5},
  };
  // 100 apart, so no two meet while they turn.
  f32 x = -250.0f;
  for (const Case& c : cases) {
    x += 100.0f;
    Entity body = 0, v = 0;
    if (c.tracked) {
      body = body_at(w, {x, 1, 0}, "mass = 1500 allow_sleeping = false");
      rows::add(w, collider(Collider3DKind::box), body, "size = [2.2 0.8 3.6]", body);
      v = vehicle_on(w, body, "kind = \"tracked\" collision_tester = \"cylinder\" max_torque = 1200");
      track_wheels_of(w, v, 4, "radius = 0.35 width = 0.3");
    } else {
      body = car_body(w, {x, 1, 0});
      v = vehicle_on(w, body);
      for (u32 i = 0; i < 4; ++i)
        wheel_of(w, v, {(i & 1) ? 0.9f : -0.9f, 0, i < 2 ? 1.5f : -1.5f}, i < 2 ? "is_steered = true" : "is_driven = true");
    }
    tick(w, kDt, 60);
    rows::edit(kVehicle3DModifier, v, "forward = 0.6 right = " + std::to_string(c.right));
    f32 lowest = 1.0f;
    const f64 turned = turn_over(w, body, 120, lowest);
    EXPECT(c.what, built(w, v) && turned * c.right > 0.0 && std::fabs(turned) > 0.2 && lowest > 0.9f);
  }
}

// Cars in the air tipped 30° past a roll limit of 10° are back on the limit after a tick, with
// any position steps; parked cars nudged sideways keep less sideways slip at their tyres after a
// tick with more velocity steps.
void step_overrides_apply() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.steps");
  floor_of(w);
  constexpr f32 kLimit = 10.0f * 0.017453292f, kTipped = 40.0f * 0.017453292f;
  f32 x = 0.0f;
  for (const char* field : {"", "num_position_steps_override = 1", "num_position_steps_override = 10"}) {
    x += 8.0f;
    Entity body = entity::create(w);
    transform::make_with(body, {x, 30, 0}, glm::angleAxis(kTipped, glm::vec3(0, 0, 1)), glm::vec3(1.0f));
    rows::add(w, kBody3DModifier, body, "mass = 1200 allow_sleeping = false");
    rows::add(w, collider(Collider3DKind::box), body, "size = [1.8 0.6 4]", body);
    Entity v = vehicle_on(w, body, std::string("collision_tester = \"ray\" max_roll_angle = 10 ") + field);
    wheels_of(w, v, 4);
    tick(w, kDt);
    const glm::vec3 up = r3::body_rotation(phys(w).system, body_id(w, body)) * glm::vec3(0, 1, 0);
    const f64 past = std::acos(std::clamp((f64)up.y, -1.0, 1.0)) - kLimit;
    EXPECT(std::string("a car tipped past its roll limit is back on it after a tick (") + field + ")",
           built(w, v) && std::fabs(past) < 1e-3);
  }
  const auto slip_after = [&](f32 at, const char* field) {
    Entity body = car_body(w, {at, 1, 20});
    Entity v = vehicle_on(w, body, std::string("collision_tester = \"ray\" handbrake = 1 ") + field);
    wheels_of(w, v, 4);
    tick(w, kDt, 240);
    const r3::BodyId id = body_id(w, body);
    r3::body_set_linear_velocity(phys(w).system, id, r3::body_linear_velocity(phys(w).system, id) + glm::vec3(0.05f, 0.0f, 0.0f));
    tick(w, kDt);
    const r3::Vehicle* c = rec(w, v)->constraint;
    f64 slip = 0.0;
    for (u32 i = 0; c && i < 4; ++i) {
      const glm::vec3 r(r3::vehicle_wheel(*c, i)->contact_point - r3::body_center_of_mass(phys(w).system, id));
      slip += std::fabs((r3::body_linear_velocity(phys(w).system, id) + glm::cross(r3::body_angular_velocity(phys(w).system, id), r)).x);
    }
    return c ? slip : -1.0;
  };
  const f64 one = slip_after(40.0f, "num_velocity_steps_override = 1"), many = slip_after(50.0f, "num_velocity_steps_override = 16");
  EXPECT("more velocity steps leave less sideways slip at the tyres", one > 1e-3 && many >= 0.0 && many < 0.25 * one);
}

// The physics debug view of a world with a car on its wheels: the vehicle's lines come and go
// with its `debug_draw`.
void debug_view_draws_vehicles() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  draw::test::DebugDrawModule module;
  World w = make_world("p3d.vehicle.debug");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w));
  wheels_of(w, v, 4);
  Entity wheelless = vehicle_on(w, car_body(w, {10, 1, 0}));  // never built: drawn as its body only
  physics3D_set_debug_draw(w, true);
  tick(w, kDt, 30);
  const draw::Context ctx = phys(w).debug_renderer ? phys(w).debug_renderer->context : 0;
  if (!ctx) {
    EXPECT("the debug view has a draw context", false);
    return;
  }
  const u64 with = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
  rows::edit(kVehicle3DModifier, v, "debug_draw = false");
  tick(w, kDt);
  const u64 without = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
  rows::edit(kVehicle3DModifier, v, "debug_draw = true");
  tick(w, kDt);
  const u64 again = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
  EXPECT("a vehicle with debug_draw adds its wheels to the view; switched off only the bodies are drawn",
         built(w, v) && without > 0 && with > without && again == with && !rec(w, v)->pending && !built(w, wheelless));
}

// Modes and values every other case leaves at their defaults: a manual gearbox, the drivetrain
// in the build line, a preset's layer for the wheel tester, wheel frames that fall back, a
// body that cannot carry a vehicle, a tracked reset, one-wheel and gearless vehicles.
void modes_and_fallbacks() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.modes");
  floor_of(w);
  // The manual gearbox takes first gear from neutral and stays there however far the engine revs.
  struct Box {
    const char* what;
    const char* fields;
    bool shifts_up;
  };
  const Box boxes[] = {{"the automatic shifts up past 4000 rpm", "", true},
                       {"the manual gearbox stays in first gear past 4000 rpm", "transmission_mode = \"manual\"", false}};
  f32 x = 0.0f;
  for (const Box& b : boxes) {
    x += 10.0f;
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}), std::string("collision_tester = \"ray\" ") + b.fields);
    wheels_of(w, v, 4, "is_driven = true");
    std::vector<EventRow> seen;
    const u32 listener = listen_rows(v, seen);
    tick(w, kDt, 60);
    set_number(kVehicle3DModifier, v, "forward", 1.0);
    f64 top_rpm = 0.0;
    for (int i = 0; i < 60 * 4; ++i) {
      tick(w, kDt);
      top_rpm = std::max(top_rpm, number(kVehicle3DModifier, v, "rpm"));
    }
    bool up = false, into_first = false;
    for (const EventRow& r : seen) {
      up = up || (r.kind == id("gear_shift") && r.prev >= 1 && r.next > r.prev);
      into_first = into_first || (r.kind == id("gear_shift") && r.prev == 0 && r.next == 1);
    }
    EXPECT(b.what, built(w, v) && into_first && up == b.shifts_up && top_rpm > 4000.0 &&
                       (number(kVehicle3DModifier, v, "current_gear") == 1.0) == !b.shifts_up &&
                       (built(w, v)->transmission.mode == r3::TransmissionMode::manual) == !b.shifts_up);
    vehicle3D_unlisten(v, listener);
    set_number(kVehicle3DModifier, v, "forward", 0.0);
  }

  // The drivetrain reaches only the build line.
  struct Drive {
    const char* field;
    const char* line;
  };
  const Drive drives[] = {{"drivetrain = \"front_wheel\"", "drivetrain=0"}, {"", "drivetrain=1"}, {"drivetrain = \"four_wheel\"", "drivetrain=2"}};
  for (const Drive& d : drives) {
    x += 10.0f;
    test::LogCapture log(spdlog::level::info);
    Entity v = vehicle_on(w, car_body(w, {x, 1, 0}), std::string("collision_tester = \"ray\" ") + d.field);
    wheels_of(w, v, 2);
    resolve(w);
    EXPECT((std::string("the build line names ") + d.line).c_str(), built(w, v) && log.has(std::string("built entity")) && log.has(d.line));
  }

  // One wheel: no anti-roll bar; no positive gear ratio: one gear of 1; a negative min_rpm: 0.
  x += 10.0f;
  Entity lone = vehicle_on(w, car_body(w, {x, 1, 0}), "collision_tester = \"ray\" gear_ratios = [0 -2] min_rpm = -100");
  wheels_of(w, lone, 1, "is_driven = true");
  resolve(w);
  const r3::VehicleSettings* s = built(w, lone);
  EXPECT("one wheel: no bar; gear ratios (0, -2): a single gear of 1; min_rpm -100: 0",
         s && s->anti_roll_bars.empty() && s->transmission.gear_ratios == std::vector<f32>({1.0f}) && s->engine.min_rpm == 0.0f);

  // A static body cannot carry a vehicle: told once, built once the body turns dynamic.
  x += 10.0f;
  Entity slab = body_at(w, {x, 1, 0}, "motion_type = \"is_static\"");
  rows::add(w, collider(Collider3DKind::box), slab, "size = [1.8 0.6 4]", slab);
  Entity parked = vehicle_on(w, slab);
  wheels_of(w, parked, 2);
  const i32 refused = test::count_problem_lines("not built: the body is not dynamic", [&] { resolve(w), resolve(w), resolve(w); });
  EXPECT("a vehicle on a static body is refused with one line and stays pending", refused == 1 && rec(w, parked)->pending && !built(w, parked));

  // Steering on a tracked vehicle is its tracks': steered wheels get no angle.
  x += 10.0f;
  Entity tank = vehicle_on(w, car_body(w, {x, 1, 0}), "kind = \"tracked\"");
  std::vector<Entity> tw = track_wheels_of(w, tank, 2, "is_steered = true max_steer_angle = 40 is_driven = true");
  resolve(w);
  s = built(w, tank);
  EXPECT("a tracked vehicle's steered wheels have no steer angle; each side's first driven wheel drives",
         s && s->wheels[0].max_steer_angle == 0.0f && s->wheels[3].max_steer_angle == 0.0f && s->tracks[0].driven_wheel == 0 &&
             s->tracks[1].driven_wheel == 1);
  set_number(kVehicle3DModifier, tank, "forward", 1.0);
  set_number(kVehicle3DModifier, tank, "right", 0.5);
  tick(w, kDt, 20);
  const r3::Vehicle& tc = *rec(w, tank)->constraint;
  const bool moving = glm::length(r3::body_linear_velocity(phys(w).system, body_id(w, rec(w, tank)->body))) > 0.0f &&
                      r3::vehicle_track_ratio(tc, 1) < 0.9f;
  vehicle3D_reset(tank);
  EXPECT("reset stops a tracked vehicle: body at rest, track ratios 1, inputs 0",
         moving && glm::length(r3::body_linear_velocity(phys(w).system, body_id(w, rec(w, tank)->body))) < 1e-4f &&
             r3::vehicle_track_ratio(tc, 0) == 1.0f && r3::vehicle_track_ratio(tc, 1) == 1.0f && number(kVehicle3DModifier, tank, "right") == 0.0 &&
             number(kVehicle3DModifier, tank, "forward") == 0.0);
}

// A vehicle's collision preset gives its wheels' tester the preset's layer: the wheels find
// the floor only where that layer meets the floor's.
void preset_layers_for_wheels() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.preset");
  floor_of(w);
  baked_preset("p3d/car.preset", 2, 4);
  Entity v = vehicle_on(w, car_body(w), "collision_tester = \"ray\" collision_preset = \"p3d/car.preset\"");
  std::vector<Entity> wheels = wheels_of(w, v, 4);
  tick(w, kDt, 30);
  const r3::CollisionTester* t = built(w, v) ? &r3::vehicle_tester(*rec(w, v)->constraint) : nullptr;
  EXPECT("the tester takes the preset's slot 2; slot 2 does not meet the floor's slot 0: no wheel contact",
         t && t->object_layer == 2 && !flag(kWheel3DModifier, wheels[0], "contact"));
  Entity lost = vehicle_on(w, car_body(w, {10, 1, 0}), "collision_tester = \"ray\" collision_preset = \"p3d/none.preset\"");
  std::vector<Entity> lost_wheels = wheels_of(w, lost, 4);
  tick(w, kDt, 30);
  EXPECT("an unknown preset leaves the tester on slot 0, which finds the floor",
         built(w, lost) && r3::vehicle_tester(*rec(w, lost)->constraint).object_layer == 0 && flag(kWheel3DModifier, lost_wheels[0], "contact"));
}

// The wheel entity's pose: an axle given along up falls back to forward x up, the default
// axle's own direction, so the wheel is posed as a default one.
void wheel_frames_fall_back() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.frames");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w));
  Entity plain = wheel_of(w, v, {-0.9f, 0, 1.5f});
  Entity along_up = wheel_of(w, v, {0.9f, 0, 1.5f}, "wheel_axis = [0 2 0]");
  wheels_of(w, v, 0);
  wheel_of(w, v, {-0.9f, 0, -1.5f});
  wheel_of(w, v, {0.9f, 0, -1.5f});
  tick(w, kDt, 30);
  for (Entity e : {plain, along_up}) {
    wheel3D_set_rotation_angle(e, 0.4f);
    wheel3D_set_angular_velocity(e, 0.0f);
  }
  tick(w, kDt);
  const glm::quat a = transform::get_rotation_world(plain), b = transform::get_rotation_world(along_up);
  EXPECT("a wheel_axis along wheel_up is posed as the default axle, rolled by the same angle",
         built(w, v) && std::fabs(glm::dot(a, b)) > 0.9999f && std::isfinite(b.w) && std::fabs(glm::dot(a, glm::quat(1, 0, 0, 0))) < 0.99f);
  // A short wheel_axis keeps its direction while longer than 1e-4; one of 1e-4 falls back to
  // forward x up, the default (-1 0 0). The reference wheel's axis is the opposite, (1 0 0).
  Entity car = vehicle_on(w, car_body(w, {10, 1, 0}));
  const Entity flipped = wheel_of(w, car, {-0.9f, 0, 1.5f}, "wheel_axis = [1 0 0]");
  const Entity above = wheel_of(w, car, {0.9f, 0, 1.5f}, "wheel_axis = [0.00011 0 0]");
  const Entity at_edge = wheel_of(w, car, {-0.9f, 0, -1.5f}, "wheel_axis = [0.0001 0 0]");
  const Entity standard = wheel_of(w, car, {0.9f, 0, -1.5f});
  tick(w, kDt, 30);
  for (Entity e : {flipped, above, at_edge, standard}) {
    wheel3D_set_rotation_angle(e, 0.4f);
    wheel3D_set_angular_velocity(e, 0.0f);
  }
  tick(w, kDt);
  const auto same = [](Entity x, Entity y) { return std::fabs(glm::dot(transform::get_rotation_world(x), transform::get_rotation_world(y))) > 0.9999f; };
  EXPECT("a wheel_axis 1.1e-4 long is posed along its own direction, one 1e-4 long as the default axle",
         built(w, car) && !same(flipped, standard) && same(above, flipped) && same(at_edge, standard));
}

// Operations a script may call with entity 0 or a dead entity answer their defaults; a wheel
// with no vehicle or added after the build has no built wheel.
void operations_on_nothing() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.nothing");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w));
  wheels_of(w, v, 2);
  resolve(w);
  Entity dead = entity::create(w);
  entity::destroy(dead);
  process_pending_destroys();
  Entity orphan = wheel_of(w, 0, {0, 0, 0});
  Entity late = wheel_of(w, v, {0, 0, -1.5f});
  EXPECT("a wheel added after the build has no built wheel until the rebuild",
         built(w, v) && wheel3D_find(late, nullptr) == nullptr && (resolve(w), wheel3D_find(late, nullptr) != nullptr));
  EXPECT("wheel3D_find of entity 0, a dead entity and a wheel without a vehicle: none",
         !wheel3D_find(0, nullptr) && !wheel3D_find(dead, nullptr) && !wheel3D_find(orphan, nullptr));
  EXPECT("listen and unlisten with entity 0 or a dead entity: 0 and false",
         vehicle3D_listen(0, [](u32) {}) == 0 && vehicle3D_listen(dead, [](u32) {}) == 0 && !vehicle3D_unlisten(0, 1) && !vehicle3D_unlisten(dead, 1));
  vehicle3D_rebuild(0);
  vehicle3D_rebuild(dead);
  vehicle3D_reset(0);
  vehicle3D_reset(dead);
  EXPECT("rebuild and reset of nothing leave the vehicle built", built(w, v) && !rec(w, v)->pending);
  vehicle3D_rebuild(v);
  EXPECT("rebuild of the vehicle marks it pending, built again at the next resolve",
         rec(w, v)->pending && (resolve(w), !rec(w, v)->pending && built(w, v)));
  // A wheel entity without a transform: its rows are written, no transform is made for it.
  Entity car = vehicle_on(w, car_body(w, {20, 1, 0}));
  wheels_of(w, car, 3);
  Entity bare = entity::create(w);
  modifier_create(kWheel3DModifier, bare, [car](const ModifierInitInfo& info) {
    if (!info.valid) return;
    rows::write(info.data, info.instance, "suspension_point = [0.9 0 -1.5]");
    rows::link_field(info.data, info.instance, "vehicle", car);
  });
  rows::settle(w);
  tick(w, kDt, 90);
  EXPECT("a wheel without a transform lands and says so in its row, still without a transform",
         built(w, car) && wheel3D_find(bare, nullptr) && flag(kWheel3DModifier, bare, "contact") && transform::data(bare) == nullptr);
}

// The world's physics entity removed under a built car: the car lets go of its vehicle, its
// record staying for its row.
void physics_removal_unbuilds() {
  ScopedUniverse scope;
  World w = make_world("p3d.vehicle.nophysics");
  floor_of(w);
  Entity v = vehicle_on(w, car_body(w));
  std::vector<Entity> wheels = wheels_of(w, v, 4);
  tick(w, kDt, 3);
  const bool before = built(w, v) && wheel3D_find(wheels[0], nullptr);
  entity::destroy(physics3D_entity(w));
  rows::settle(w);
  tick(w, kDt, 3);
  EXPECT("the removal releases the vehicle; its record and its wheels' stay, no wheel built",
         before && rec(w, v) && !rec(w, v)->constraint && rec(w, v)->pending && wrec(w, wheels[0]) && wrec(w, wheels[0])->index == -1 &&
             !wheel3D_find(wheels[0], nullptr));
  modifier_destroy(kVehicle3DModifier, v);
  rows::settle(w);
  EXPECT("the row's later removal takes the record", !rec(w, v));
  destroy(w);
}

void register_physics3D_vehicle_tests() {
  test::register_test("physics3D.vehicle", "builds wait for the body and warn once; wheelless vehicles stay silent", build_retried_until_body);
  test::register_test("physics3D.vehicle", "generated and listed differentials and anti-roll bars, at most 8", differentials_and_bars);
  test::register_test("physics3D.vehicle", "gear lists, shift, clutch and rpm corrections, flat friction curves", gears_and_corrections);
  test::register_test("physics3D.vehicle", "refused values keep the vehicle pending with one line", refused_values);
  test::register_test("physics3D.vehicle", "wheels moved and removed, vehicles removed", wheels_move_and_go);
  test::register_test("physics3D.vehicle", "operations, changes, contact rows and loss of the body", operations_and_rows);
  test::register_test("physics3D.vehicle", "scene: wheel contact rows begin on landing and end on leaving the ground", contact_rows_begin_and_end);
  test::register_test("physics3D.vehicle", "the vehicle event blocks go with the world", event_blocks_go_with_the_world);
  test::register_test("physics3D.vehicle", "scene: a rebuilt or removed vehicle leaves nothing holding its body", rebuilds_leave_one_vehicle);
  test::register_test("physics3D.vehicle", "scene: the wheels' loads carry the weight, on springs and on their stops", loads_carry_the_weight);
  test::register_test("physics3D.vehicle", "scene: wheel rows hold their wheels' state", wheel_rows_follow_their_state);
  test::register_test("physics3D.vehicle", "scene: a car accelerates, shifts up and brakes to rest", drives_shifts_and_brakes);
  test::register_test("physics3D.vehicle", "scene: speed along the forward, wheels posed about their axle", speed_along_forward_and_wheel_poses);
  test::register_test("physics3D.vehicle", "scene: wheels under a turned parent posed as their twins", wheels_under_a_turned_parent);
  test::register_test("physics3D.vehicle", "tracks and their driven wheels, track ratios, lean settings, the testers", kinds_and_testers);
  test::register_test("physics3D.vehicle", "refused motorcycle and tracked values keep the vehicle pending with one line", refused_kind_values);
  test::register_test("physics3D.vehicle", "scene: a motorcycle stays upright while turning", motorcycle_turns_upright);
  test::register_test("physics3D.vehicle", "scene: a tracked vehicle turns on the spot", tracked_turns_on_the_spot);
  test::register_test("physics3D.vehicle", "scene: the same right input turns a car and a tracked vehicle to their right", right_turns_every_kind_right);
  test::register_test("physics3D.vehicle", "scene: velocity and position step overrides apply", step_overrides_apply);
  test::register_test("physics3D.vehicle", "scene: the debug view draws vehicles with debug_draw", debug_view_draws_vehicles);
  test::register_test("physics3D.vehicle", "manual gearbox, drivetrain line, static bodies, tracked steering and reset", modes_and_fallbacks);
  test::register_test("physics3D.vehicle", "scene: the preset's layer is the wheels' tester layer", preset_layers_for_wheels);
  test::register_test("physics3D.vehicle", "wheel frames fall back", wheel_frames_fall_back);
  test::register_test("physics3D.vehicle", "operations on entity 0, dead entities and loose wheels", operations_on_nothing);
  test::register_test("physics3D.vehicle", "removing the world's physics entity releases the vehicles", physics_removal_unbuilds);
}

VORN_TEST_REGISTRAR(register_physics3D_vehicle_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_vehicle_test
