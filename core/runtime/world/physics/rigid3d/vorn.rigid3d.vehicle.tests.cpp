// The "rigid3d.vehicle" suite: the vehicle layer through its own calls: curves, step actions,
// the inverse mass at a point, the settings check, the wheels' poses, a car coming to rest on its
// springs, the tilt limit, brakes against the engine and reverse, what each tester finds, the
// track ratios, the differential's split and limited slip, the checks of motorcycles and tracked vehicles, the step overrides, the debug
// view, and tyres and springs on moving ground.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.vehicle.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("rigid3d.vehicle");

using namespace vorn::rigid3d;
using vorn::test::approx;

constexpr f64 kDt = 1.0 / 60.0;

// A world with a floor (top at y = 0) and a 1200 kg box car (1.8 × 0.6 × 4) that never sleeps.
struct Garage {
  WorldId world;
  BodyId floor, car;
  explicit Garage(glm::dvec3 at = {0.0, 1.0, 0.0}) {
    world = create_world({});
    BodySettings f;
    f.motion_type = MotionType::is_static;
    f.shape = make_box({100.0, 0.5, 100.0});
    f.position = {0.0, -0.5, 0.0};
    f.user_data = 77;
    floor = create_body(world, f);
    BodySettings c;
    c.shape = make_box({0.9, 0.3, 2.0});
    c.position = at;
    c.mass_mode = MassMode::scaled_to_mass;
    c.mass = 1200.0f;
    c.allow_sleeping = false;
    car = create_body(world, c);
    BodyId both[2] = {floor, car};
    add_bodies(world, both, 2, Activation::activate);
  }
  ~Garage() { destroy_world(world); }
  void steps(i32 n) {
    for (i32 i = 0; i < n; ++i) world_step(world, kDt, 1);
  }
};

// Four driven wheels at the corners, the front two steered by up to 30°.
VehicleSettings four_wheels() {
  VehicleSettings s;
  for (u32 i = 0; i < 4; ++i) {
    WheelSettings w;
    w.position = {(i & 1) ? -0.9f : 0.9f, 0.0f, i < 2 ? 1.5f : -1.5f};
    w.max_steer_angle = i < 2 ? 0.5235988f : 0.0f;
    s.wheels.push_back(w);
  }
  s.differentials = {{0, 1, 3.42f, 0.5f, 1.4f, 0.5f}, {2, 3, 3.42f, 0.5f, 1.4f, 0.5f}};
  s.anti_roll_bars = {{0, 1, 1000.0f}, {2, 3, 1000.0f}};
  return s;
}

void curves_actions_and_mass() {
  LinearCurve c{{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}};
  struct Case {
    f32 x, y;
  };
  const Case cases[] = {{-1.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 0.75f}, {3.0f, 0.5f}};
  bool ok = true;
  for (const Case& k : cases) ok = ok && approx(c.evaluate(k.x), k.y, 1e-6);
  EXPECT("a curve interpolates between its points and holds its end values", ok && LinearCurve{}.evaluate(0.3f) == 1.0f);

  Garage g;
  std::vector<int> order;
  auto first = [](void* c, f64 dt) { static_cast<std::vector<int>*>(c)->push_back(dt > 0.0 ? 1 : -1); };
  auto second = [](void* c, f64) { static_cast<std::vector<int>*>(c)->push_back(2); };
  const u32 a = world_add_step_action(g.world, first, &order), b = world_add_step_action(g.world, second, &order);
  world_step(g.world, kDt, 2);
  EXPECT("actions run every substep in the order added", a && b && a != b && order == std::vector<int>({1, 2, 1, 2}));
  world_remove_step_action(g.world, a);
  order.clear();
  world_step(g.world, kDt, 1);
  world_step(g.world, 0.0, 1);
  EXPECT("a removed action stops; a step of 0 runs none", order == std::vector<int>({2}));
  EXPECT("a stale world takes no action", world_add_step_action(WorldId{}, first, &order) == 0);

  const glm::dvec3 centre = body_center_of_mass(g.world, g.car);
  const f64 at_centre = body_inverse_mass_at(g.world, g.car, centre, {0.0f, 1.0f, 0.0f});
  const f64 at_corner = body_inverse_mass_at(g.world, g.car, centre + glm::dvec3(0.9, 0.0, 2.0), {0.0f, 1.0f, 0.0f});
  EXPECT("at the centre an impulse meets the whole mass; off centre less", approx(at_centre, 1.0 / 1200.0, 1e-9) && at_corner > at_centre * 1.5);
  EXPECT("a static body answers 0", body_inverse_mass_at(g.world, g.floor, {0, 0, 0}, {0.0f, 1.0f, 0.0f}) == 0.0);
}

void refused_settings() {
  struct Case {
    const char* what;
    void (*change)(VehicleSettings&);
    const char* reason;
  };
  const Case cases[] = {
      {"no wheels", [](VehicleSettings& s) { s.wheels.clear(); }, "no wheels"},
      {"a zero forward", [](VehicleSettings& s) { s.forward = glm::vec3(0.0f); }, "forward is zero or not finite"},
      {"a zero steering axis", [](VehicleSettings& s) { s.wheels[2].steering_axis = glm::vec3(0.0f); }, "wheel 2 steering axis is zero or not finite"},
      {"a forward along the wheel's up", [](VehicleSettings& s) { s.wheels[3].wheel_forward = s.wheels[3].wheel_up * -2.0f; }, "wheel 3 forward lies along its up"},
      {"a radius of 0", [](VehicleSettings& s) { s.wheels[1].radius = 0.0f; }, "wheel 1 radius 0 is not above 0"},
      {"a maximum below the minimum", [](VehicleSettings& s) { s.wheels[0].suspension_max_length = 0.1f; }, "wheel 0 suspension max 0.1 is below its min 0.3"},
      {"a frequency of 0", [](VehicleSettings& s) { s.wheels[3].suspension_frequency = 0.0f; }, "wheel 3 suspension frequency 0 is not above 0"},
      {"a steer angle of 100°", [](VehicleSettings& s) { s.wheels[0].max_steer_angle = 1.745f; }, "wheel 0 steer angle"},
      {"a width that is not finite", [](VehicleSettings& s) { s.wheels[0].width = std::numeric_limits<f32>::infinity(); }, "wheel 0 has a number that is not finite"},
      {"no forward gear", [](VehicleSettings& s) { s.transmission.gear_ratios.clear(); }, "no forward gear"},
      {"a differential past the wheels", [](VehicleSettings& s) { s.differentials[1].right_wheel = 4; }, "a differential's wheel is past the wheels"},
      {"a bar past the wheels", [](VehicleSettings& s) { s.anti_roll_bars[0].left_wheel = -1; }, "an anti-roll bar's wheel is past the wheels"},
      {"a lean angle above 90°", [](VehicleSettings& s) { s.kind = ControllerKind::motorcycle, s.lean.max_lean_angle = 1.8f; }, "max lean angle 103.1 is outside"},
      {"a negative lean integration", [](VehicleSettings& s) { s.kind = ControllerKind::motorcycle, s.lean.spring_integration_coefficient = -1.0f; },
       "a lean spring value is negative"},
      {"a track without wheels", [](VehicleSettings& s) { s.kind = ControllerKind::tracked, s.tracks[0].wheels = {0, 2}; }, "right track has no wheels"},
      {"a track wheel past the wheels", [](VehicleSettings& s) { s.kind = ControllerKind::tracked, s.tracks[0].wheels = {0, 4}, s.tracks[1].wheels = {1}; },
       "left track's wheel 4 is past the wheels"},
      {"a driven wheel off its track", [](VehicleSettings& s) {
         s.kind = ControllerKind::tracked, s.tracks[0].wheels = {0, 2}, s.tracks[1].wheels = {1, 3}, s.tracks[1].driven_wheel = 2;
       }, "right track's driven wheel 2 is not on it"},
      {"a velocity steps override of 256", [](VehicleSettings& s) { s.velocity_steps_override = 256; }, "velocity steps override 256 is outside 0 to 255"},
      {"a negative position steps override", [](VehicleSettings& s) { s.position_steps_override = -1; }, "position steps override -1 is outside 0 to 255"},
  };
  Garage g;
  for (const Case& c : cases) {
    VehicleSettings s = four_wheels();
    c.change(s);
    const char* error = nullptr;
    Vehicle* v = create_vehicle(g.world, g.car, s, {}, &error);
    EXPECT(c.what, !v && error && std::string(error).find(c.reason) != std::string::npos);
    destroy_vehicle(v);
  }
  // The ends of the ranges: overrides of 255 are taken, a cylinder's rounding of a whole 1 is not.
  VehicleSettings most = four_wheels();
  most.velocity_steps_override = 255;
  most.position_steps_override = 255;
  EXPECT("step overrides of 255 are taken", check_vehicle_settings(most).empty());
  for (f32 fraction : {0.0f, 0.99f, 1.0f}) {
    CollisionTester round;
    round.kind = TesterKind::cylinder;
    round.convex_radius_fraction = fraction;
    const char* refusal = nullptr;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), round, &refusal);
    EXPECT("a cylinder tester rounded by " + std::to_string(fraction) + (fraction < 1.0f ? " is taken" : " is refused"),
           fraction < 1.0f ? v != nullptr : !v && refusal && std::string(refusal) == "the tester's convex radius fraction is outside 0 to 1");
    destroy_vehicle(v);
  }
  CollisionTester flat_sphere;
  flat_sphere.kind = TesterKind::sphere;
  flat_sphere.radius = 0.0f;
  const char* why = nullptr;
  EXPECT("a sphere tester of radius 0 is refused",
         !create_vehicle(g.world, g.car, four_wheels(), flat_sphere, &why) && std::string(why) == "the tester's sphere radius is not above 0");
  VehicleSettings s = four_wheels();
  s.up = {0.0f, 4.0f, 0.0f};
  s.wheels[0].suspension_direction = {0.0f, -0.5f, 0.0f};
  EXPECT("the check makes axes unit", check_vehicle_settings(s).empty() && s.up == glm::vec3(0, 1, 0) &&
                                          s.wheels[0].suspension_direction == glm::vec3(0, -1, 0));
  const char* error = nullptr;
  EXPECT("a static body carries no vehicle", !create_vehicle(g.world, g.floor, four_wheels(), {}, &error) && std::string(error) == "the body is not dynamic");
}

void rests_on_its_springs() {
  Garage g;
  Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
  vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 1.0f);  // parked
  g.steps(240);
  bool resting = true;
  for (u32 i = 0; i < 4; ++i) {
    const WheelState& w = *vehicle_wheel(*v, i);
    resting = resting && w.contact && w.contact_user_data == 77 && w.contact_body == g.floor && w.suspension_length > 0.3f &&
              w.suspension_length < 0.5f && w.suspension_lambda > 0.0f && std::fabs(w.contact_point.y) < 1e-3;
  }
  f64 load = 0.0;
  for (u32 i = 0; i < 4; ++i) load += vehicle_wheel(*v, i)->suspension_lambda;
  EXPECT("a dropped car comes to rest with every wheel on the floor", resting && glm::length(body_linear_velocity(g.world, g.car)) < 0.05f);
  EXPECT("the springs carry its weight", approx(load / kDt, 1200.0 * 9.81, 1200.0 * 9.81 * 0.05));
  EXPECT("at rest in neutral the engine idles", vehicle_current_gear(*v) == 0 && approx(vehicle_rpm(*v), 1000.0, 1.0) && !vehicle_is_shifting(*v));

  glm::dvec3 pos;
  glm::quat rot;
  vehicle_wheel_set_rotation_angle(*v, 0, 0.5f * 3.14159265f);
  vehicle_wheel_set_steer_angle(*v, 0, 0.0f);
  vehicle_wheel_world_transform(*v, 0, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, pos, rot);
  const glm::quat body_rot = body_rotation(g.world, g.car);
  const glm::vec3 local = glm::inverse(body_rot) * glm::vec3(pos - body_position(g.world, g.car));
  const f32 len = vehicle_wheel(*v, 0)->suspension_length;
  EXPECT("the wheel sits at the end of its suspension", approx(local.x, 0.9, 1e-4) && approx(local.y, -len, 1e-4) && approx(local.z, 1.5, 1e-4));
  rot = glm::inverse(body_rot) * rot;
  EXPECT("its local y is the axle and a quarter turn brings its up forward",
         std::fabs(std::fabs((rot * glm::vec3(0, 1, 0)).x) - 1.0f) < 1e-3f && glm::dot(rot * glm::vec3(1, 0, 0), glm::vec3(0, 0, 1)) > 0.999f);
  vehicle_wheel_set_steer_angle(*v, 0, 0.5f);
  vehicle_wheel_set_rotation_angle(*v, 0, 0.0f);
  vehicle_wheel_world_transform(*v, 0, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, pos, rot);
  rot = glm::inverse(body_rot) * rot;
  EXPECT("steering turns the axle about the steering axis", std::fabs(std::fabs((rot * glm::vec3(0, 1, 0)).x) - std::cos(0.5f)) < 1e-3f);
  EXPECT("no pose past the wheels", !vehicle_wheel_world_transform(*v, 4, {0, 1, 0}, {1, 0, 0}, pos, rot) && !vehicle_wheel(*v, 4));
  vehicle_wheel_set_steer_angle(*v, 4, 0.25f);
  bool kept = true;
  for (u32 i = 0; i < 4; ++i) kept = kept && vehicle_wheel(*v, i)->steer_angle == (i == 0 ? 0.5f : 0.0f);
  EXPECT("a steer angle past the wheels sets none of them", kept);
  destroy_vehicle(v);
  const glm::dvec3 before = body_position(g.world, g.car);
  g.steps(60);
  EXPECT("without the vehicle the box falls onto the floor", body_position(g.world, g.car).y < before.y - 0.1);
}

void tilt_brakes_and_reverse() {
  {
    Garage g;
    VehicleSettings s = four_wheels();
    s.max_pitch_roll_angle = 0.1745329f;  // 10°
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    g.steps(120);
    body_set_angular_velocity(g.world, g.car, {0.0f, 0.0f, 3.0f});
    g.steps(30);
    const glm::vec3 up = body_rotation(g.world, g.car) * glm::vec3(0, 1, 0);
    EXPECT("a roll is held near the maximum angle", up.y > std::cos(0.1745329f + 0.1f));
    destroy_vehicle(v);
  }
  {
    Garage g;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
    g.steps(120);
    const bool neutral = vehicle_current_gear(*v) == 0;
    vehicle_set_input(*v, -1.0f, 0.0f, 0.0f, 0.0f);
    g.steps(180);
    EXPECT("backward input from rest in neutral takes reverse and backs up",
           neutral && vehicle_current_gear(*v) == -1 && body_linear_velocity(g.world, g.car).z < -1.0f);
    destroy_vehicle(v);
  }
  Garage g;
  Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
  g.steps(120);
  vehicle_set_input(*v, 1.0f, 0.0f, 0.0f, 0.0f);
  g.steps(180);
  const f32 forward = body_linear_velocity(g.world, g.car).z;
  vehicle_set_input(*v, 1.0f, 0.0f, 1.0f, 0.0f);
  g.steps(300);
  const f32 braked = body_linear_velocity(g.world, g.car).z;
  EXPECT("throttle drives forward; full brakes hold it against the throttle", forward > 5.0f && std::fabs(braked) < 0.5f);
  vehicle_set_input(*v, -1.0f, 0.0f, 0.0f, 0.0f);
  g.steps(180);
  EXPECT("backward input from rest takes reverse and backs up", vehicle_current_gear(*v) == -1 && body_linear_velocity(g.world, g.car).z < -1.0f);
  // The automatic gearbox, up under full throttle and down again under the brakes, one gear a change.
  auto gears = [&](i32 steps, i32& top, i32& low, bool& single) {
    i32 last = vehicle_current_gear(*v);
    for (i32 i = 0; i < steps; ++i) {
      g.steps(1);
      const i32 now = vehicle_current_gear(*v);
      single = single && std::abs(now - last) <= 1;
      top = std::max(top, now), low = std::min(low, now), last = now;
    }
  };
  vehicle_set_input(*v, 0.0f, 0.0f, 1.0f, 0.0f);
  g.steps(120);
  vehicle_set_input(*v, 1.0f, 0.0f, 0.0f, 0.0f);
  g.steps(60);
  i32 top = 0, low = 99;
  bool single = true;
  gears(600, top, low, single);
  const bool up = top >= 3 && low >= 1 && vehicle_current_gear(*v) == top;
  vehicle_set_input(*v, 0.0f, 0.0f, 1.0f, 0.0f);
  i32 top2 = 0, low2 = 99;
  gears(600, top2, low2, single);
  EXPECT("the automatic shifts up to third or higher under throttle and back down to first under the brakes, one gear at a time",
         up && single && low2 == 1 && vehicle_current_gear(*v) == 1 && top2 <= top);
  {
    // Wheels spun far past what the engine's top revs drive them at drag it up through the
    // closed clutch, to its maximum and no further.
    Garage air({0.0, 50.0, 0.0});
    Vehicle* a = create_vehicle(air.world, air.car, four_wheels(), {});
    vehicle_set_input(*a, 1.0f, 0.0f, 0.0f, 0.0f);
    f32 most = 0.0f;
    for (i32 i = 0; i < 60; ++i) {
      for (u32 k = 0; k < 4; ++k) vehicle_wheel_set_angular_velocity(*a, k, 2000.0f);
      air.steps(1);
      most = std::max(most, vehicle_rpm(*a));
    }
    EXPECT("wheels spun past the engine's top revs drag it to its maximum rpm and no further (" + std::to_string(most) + ")",
           approx(most, 6000.0, 1.0));
    destroy_vehicle(a);
  }
  vehicle_set_input(*v, std::numeric_limits<f32>::quiet_NaN(), 5.0f, -2.0f, 0.0f);
  vehicle_set_rpm(*v, 99999.0f);
  EXPECT("inputs and rpm are clamped", approx(vehicle_rpm(*v), 6000.0, 1.0));
  destroy_vehicle(v);
}

// A car in the air, one differential on the front wheels (0 left, 1 right, or swapped): how the engine's
// torque splits between them, and the limited slip holding one from spinning past the other.
void differential_split() {
  struct Case {
    const char* what;
    f32 split, slip;
    bool (*ok)(f32 left, f32 right);
    bool swapped = false;  // wheel 1 left, wheel 0 right
  };
  const Case cases[] = {
      {"a split of 1 drives the left wheel alone", 1.0f, 1.0f, [](f32 l, f32 r) { return l > 10.0f && std::fabs(r) < 0.01f * l; }},
      {"a split of 0 drives the right wheel alone", 0.0f, 1.0f, [](f32 l, f32 r) { return r > 10.0f && std::fabs(l) < 0.01f * r; }},
      {"a split of 0.25 without limited slip spins the right wheel three times as fast", 0.25f, 1.0f,
       [](f32 l, f32 r) { return l > 1.0f && r > 2.7f * l && r < 3.3f * l; }},
      {"a limited slip of 1.4 keeps the right wheel within 1.4 times the left", 0.25f, 1.4f,
       [](f32 l, f32 r) { return l > 1.0f && r > l && r < 1.5f * l; }},
      {"and the left within 1.4 times the right for a split of 0.75", 0.75f, 1.4f,
       [](f32 l, f32 r) { return r > 1.0f && l > r && l < 1.5f * r; }},
      {"wheel 0 as the right wheel takes the right's share", 0.0f, 1.0f, [](f32 l, f32 r) { return r > 10.0f && std::fabs(l) < 0.01f * r; }, true},
  };
  for (const Case& c : cases) {
    Garage g({0.0, 50.0, 0.0});
    VehicleSettings s = four_wheels();
    const i32 left = c.swapped ? 1 : 0, right = 1 - left;
    s.differentials = {{left, right, 3.42f, c.split, c.slip, 1.0f}};
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    vehicle_set_input(*v, 1.0f, 0.0f, 0.0f, 0.0f);
    g.steps(60);
    const f32 l = v ? vehicle_wheel(*v, (u32)left)->angular_velocity : 0.0f, r = v ? vehicle_wheel(*v, (u32)right)->angular_velocity : 0.0f;
    EXPECT(c.what, v && !vehicle_wheel(*v, 0)->contact && c.ok(l, r));
    if (v) destroy_vehicle(v);
  }
}

// A car held 1 above the floor, its wheels' reach ending 0.2 above it, with a ledge (top at 0.4)
// beside wheel 0's line: 0.1 to 0.3 outside it. Which testers find the ledge in one substep.
void what_each_tester_finds() {
  struct Case {
    const char* what;
    TesterKind kind;
    f32 width;
    bool contact;
  };
  const Case cases[] = {
      {"the ray passes beside the ledge", TesterKind::ray, 0.1f, false},
      {"the sphere (radius 0.3) catches it", TesterKind::sphere, 0.1f, true},
      {"a narrow cylinder passes it", TesterKind::cylinder, 0.1f, false},
      {"a wide cylinder catches it", TesterKind::cylinder, 0.3f, true},
  };
  for (const Case& c : cases) {
    Garage g;
    BodySettings ledge;
    ledge.motion_type = MotionType::is_static;
    ledge.shape = make_box({0.1, 0.2, 0.5});
    ledge.position = {1.1, 0.2, 1.5};
    BodyId id = create_body(g.world, ledge);
    add_bodies(g.world, &id, 1, Activation::dont_activate);
    VehicleSettings s = four_wheels();
    for (WheelSettings& w : s.wheels) w.width = c.width;
    CollisionTester tester;
    tester.kind = c.kind;
    Vehicle* v = create_vehicle(g.world, g.car, s, tester);
    g.steps(1);
    const WheelState* w0 = v ? vehicle_wheel(*v, 0) : nullptr;
    EXPECT(c.what, w0 && w0->contact == c.contact && !vehicle_wheel(*v, 1)->contact &&
                       (!c.contact || (w0->contact_body == id && w0->suspension_length > 0.25f && w0->suspension_length < 0.5f)));
    destroy_vehicle(v);
  }
  // On flat ground every tester rests the car on the same springs.
  f32 lengths[3] = {};
  for (u32 k = 0; k < 3; ++k) {
    Garage g;
    CollisionTester tester;
    tester.kind = (TesterKind)k;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), tester);
    vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 1.0f);
    g.steps(240);
    lengths[k] = vehicle_wheel(*v, 0)->contact ? vehicle_wheel(*v, 0)->suspension_length : -1.0f;
    destroy_vehicle(v);
  }
  EXPECT("on flat ground the sphere and the cylinder rest the car as the ray does",
         lengths[0] > 0.3f && std::fabs(lengths[1] - lengths[0]) < 0.02f && std::fabs(lengths[2] - lengths[0]) < 0.02f);

  // Ground under the car tilted 10°: the ray and the sphere leave it once it is steeper than
  // their slope limit, the cylinder (the wheel itself) takes it at any slope.
  struct Slope {
    TesterKind kind;
    f32 max_slope;
    bool contact;
  };
  const char* const kKinds[] = {"ray", "sphere", "cylinder"};
  for (const Slope& c : {Slope{TesterKind::ray, 1.3962634f, true}, Slope{TesterKind::ray, 0.0872665f, false},
                         Slope{TesterKind::sphere, 1.3962634f, true}, Slope{TesterKind::sphere, 0.0872665f, false},
                         Slope{TesterKind::cylinder, 1.3962634f, true}, Slope{TesterKind::cylinder, 0.0872665f, true}}) {
    Garage g;
    BodySettings ramp;
    ramp.motion_type = MotionType::is_static;
    ramp.shape = make_box({3.0, 0.1, 4.0});
    ramp.position = {0.0, 0.4, 0.0};
    ramp.rotation = glm::angleAxis(0.1745329f, glm::vec3(0, 0, 1));
    BodyId id = create_body(g.world, ramp);
    add_bodies(g.world, &id, 1, Activation::dont_activate);
    CollisionTester tester;
    tester.kind = c.kind;
    tester.max_slope_angle = c.max_slope;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), tester);
    g.steps(1);
    const WheelState* w0 = v ? vehicle_wheel(*v, 0) : nullptr;
    EXPECT(std::string("on a 10° slope the ") + kKinds[(i32)c.kind] + " with a slope limit of " + (c.max_slope > 1.0f ? "80°" : "5°") +
               (c.contact ? " finds it" : " finds no ground"),
           w0 && w0->contact == c.contact && (!c.contact || w0->contact_body == id));
    destroy_vehicle(v);
  }

  struct Ratio {
    f32 right, left, right_ratio;
  };
  const Ratio ratios[] = {{0.5f, 1.0f, 0.001f}, {-1.0f, -1.0f, 1.0f}, {1.0f, 1.0f, -1.0f}, {-0.25f, 0.5f, 1.0f}, {0.0f, 1.0f, 1.0f}};
  bool same = true;
  for (const Ratio& r : ratios) {
    f32 l = 0.0f, rr = 0.0f;
    track_ratios(r.right, l, rr);
    same = same && l == r.left && rr == r.right_ratio;
  }
  EXPECT("track ratios from the steering input slow the track on the side turned to; a ratio of 0 becomes 0.001", same);
}

// How far a body's up leans past `limit` from the world's up (radians).
f64 tilt_past(WorldId world, BodyId body, f32 limit) {
  const glm::vec3 up = body_rotation(world, body) * glm::vec3(0, 1, 0);
  return std::acos(std::clamp((f64)up.y, -1.0, 1.0)) - (f64)limit;
}

// The overrides: a car tipped 30° past its limit in the air is back on the limit after one
// substep whatever its position steps (they steer nothing); a parked car nudged sideways keeps
// less sideways slip at its tyres with more velocity steps.
void step_overrides() {
  constexpr f32 kLimit = 0.1745329f, kTipped = 0.6981317f;  // 10°, 40°
  for (i32 steps : {0, 1, 10}) {
    Garage g({0.0, 20.0, 0.0});
    body_set_pose_when_changed(g.world, g.car, {0.0, 20.0, 0.0}, glm::angleAxis(kTipped, glm::vec3(0, 0, 1)), Activation::activate);
    VehicleSettings s = four_wheels();
    s.max_pitch_roll_angle = kLimit;
    s.position_steps_override = steps;
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    g.steps(1);
    const f64 past = tilt_past(g.world, g.car, kLimit);
    EXPECT("with " + std::to_string(steps) + " position steps a tilt 30° past the limit is back on it after one substep (" +
               std::to_string(past * 57.29578) + "° past)",
           v && std::fabs(past) < 1e-3 && glm::dot(body_angular_velocity(g.world, g.car), glm::vec3(0, 0, 1)) >= -1e-6f);
    destroy_vehicle(v);
  }

  // Turning further away from up while past the limit: that part of the turn is taken away.
  {
    Garage g({0.0, 20.0, 0.0});
    body_set_pose_when_changed(g.world, g.car, {0.0, 20.0, 0.0}, glm::angleAxis(kTipped, glm::vec3(0, 0, 1)), Activation::activate);
    body_set_angular_velocity(g.world, g.car, {0.0f, 0.0f, 3.0f});
    VehicleSettings s = four_wheels();
    s.max_pitch_roll_angle = kLimit;
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    g.steps(1);
    const f32 away = body_angular_velocity(g.world, g.car).z;
    EXPECT("a car tipped past its limit and rolling further away at 3 rad/s rolls away no more after one substep (" + std::to_string(away) +
               " rad/s)",
           v && away <= 1e-3f);
    destroy_vehicle(v);
  }

  // The sideways speed left at the four tyres after one substep of friction rounds.
  const auto slip_after = [](i32 steps) {
    Garage g;
    VehicleSettings s = four_wheels();
    s.velocity_steps_override = steps;
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 1.0f);
    g.steps(240);
    body_set_linear_velocity(g.world, g.car, body_linear_velocity(g.world, g.car) + glm::vec3(0.05f, 0.0f, 0.0f));
    g.steps(1);
    f64 slip = 0.0;
    for (u32 i = 0; i < 4; ++i) {
      const glm::dvec3 at = vehicle_wheel(*v, i)->contact_point;
      const glm::vec3 r(at - body_center_of_mass(g.world, g.car));
      slip += std::fabs((body_linear_velocity(g.world, g.car) + glm::cross(body_angular_velocity(g.world, g.car), r)).x);
    }
    destroy_vehicle(v);
    return slip;
  };
  const f64 one = slip_after(1), many = slip_after(16);
  EXPECT("more velocity steps leave less sideways slip at the tyres", one > 1e-3 && many < 0.25 * one);
}

// What a line of the debug view was: its ends and colour.
struct DrawnLine {
  glm::dvec3 a, b;
  u32 rgba;
};

// The motorcycle's target lean follows the turn: the angle whose tangent is forward speed
// times yaw rate over gravity, capped at the maximum, reached through the smoothing.
void motorcycle_lean() {
  struct Case {
    const char* what;
    ControllerKind kind;
    f32 yaw_rate;  // about up, positive toward the right
    f32 wanted;    // the lean the turn asks for
    f32 pitch = 0.0f;  // nose down about +x: the speed along the ground counts, not along the nose
  };
  const f32 g = 9.81f;
  const Case cases[] = {
      {"a right turn leans right", ControllerKind::motorcycle, 0.5f, std::atan(10.0f * 0.5f / g)},
      {"a left turn leans left", ControllerKind::motorcycle, -0.5f, -std::atan(10.0f * 0.5f / g)},
      {"a tight turn leans no more than the maximum", ControllerKind::motorcycle, 40.0f, 0.7853982f},
      {"a car does not lean", ControllerKind::wheeled, 0.5f, 0.0f},
      {"a right turn down a slope leans as on the flat", ControllerKind::motorcycle, 0.5f, std::atan(10.0f * 0.5f / g), 0.6f},
  };
  for (const Case& k : cases) {
    Garage g2({0.0, 3.0, 0.0});
    VehicleSettings s = four_wheels();
    s.kind = k.kind;
    if (k.pitch != 0.0f) s.max_pitch_roll_angle = 3.14159265f;
    Vehicle* v = create_vehicle(g2.world, g2.car, s, {});
    if (k.pitch != 0.0f)
      body_set_pose_when_changed(g2.world, g2.car, {0.0, 3.0, 0.0}, glm::angleAxis(k.pitch, glm::vec3(1.0f, 0.0f, 0.0f)), Activation::activate);
    const f32 before = v ? vehicle_target_lean(*v) : 1.0f;
    body_set_linear_velocity(g2.world, g2.car, {0.0f, 0.0f, 10.0f});
    body_set_angular_velocity(g2.world, g2.car, {0.0f, k.yaw_rate, 0.0f});
    g2.steps(1);
    const f32 after = v ? vehicle_target_lean(*v) : 1.0f;
    EXPECT(std::string(k.what) + " (target " + std::to_string(after) + ")",
           v && before == 0.0f && approx(after, (1.0f - s.lean.smoothing_factor) * k.wanted, 2e-3));
    destroy_vehicle(v);
  }
  // Rolled 0.3 off upright with neither spring nor damper, the lean's integral alone turns the
  // motorcycle back toward upright in its first step.
  Garage g2({0.0, 10.0, 0.0});
  VehicleSettings s = four_wheels();
  s.kind = ControllerKind::motorcycle;
  s.lean.spring_constant = 0.0f;
  s.lean.spring_damping = 0.0f;
  s.lean.spring_integration_coefficient = 50000.0f;
  s.max_pitch_roll_angle = 3.14159265f;
  Vehicle* v = create_vehicle(g2.world, g2.car, s, {});
  body_set_pose_when_changed(g2.world, g2.car, {0.0, 10.0, 0.0}, glm::angleAxis(0.3f, glm::vec3(0.0f, 0.0f, 1.0f)), Activation::activate);
  vehicle_step(*v, kDt);
  const f32 back = body_angular_velocity(g2.world, g2.car).z;
  EXPECT("the lean's integral alone turns a rolled motorcycle back (at " + std::to_string(back) + " rad/s)", back < -1e-3f);
  destroy_vehicle(v);
}

void debug_view() {
  constexpr u32 kRed = 0xff0000ffu, kGreen = 0xff00ff00u, kBlue = 0xffff0000u, kYellow = 0xff00ffffu, kWhite = 0xffffffffu;
  Garage g;
  Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
  vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 1.0f);
  g.steps(240);
  std::vector<DrawnLine> lines;
  const DebugSink sink{[](void* c, glm::dvec3 a, glm::dvec3 b, u32 rgba) { static_cast<std::vector<DrawnLine>*>(c)->push_back({a, b, rgba}); },
                       nullptr, &lines};
  vehicle_debug_draw(*v, sink);
  const auto count = [&](u32 rgba) {
    u32 n = 0;
    for (const DrawnLine& l : lines) n += l.rgba == rgba;
    return n;
  };
  // Every wheel's ring and spoke lie within its radius of its centre; its suspension ends there.
  bool rings = true, suspensions = true, contacts = true;
  for (u32 i = 0; i < 4; ++i) {
    glm::dvec3 centre;
    glm::quat pose;
    vehicle_wheel_world_transform(*v, i, {0, 1, 0}, {1, 0, 0}, centre, pose);
    u32 near_centre = 0, ending = 0, crosses = 0;
    for (const DrawnLine& l : lines) {
      const f64 da = glm::length(l.a - centre), db = glm::length(l.b - centre);
      if (l.rgba == kGreen && da < 0.31 && db < 0.31 && std::max(da, db) > 0.29) ++near_centre;
      if (l.rgba == kYellow && glm::length(l.b - centre) < 1e-4) ++ending;
      if (l.rgba == kWhite && glm::length(0.5 * (l.a + l.b) - vehicle_wheel(*v, i)->contact_point) < 1e-6) ++crosses;
    }
    rings = rings && near_centre == 17;
    suspensions = suspensions && ending == 1;
    contacts = contacts && crosses == 3;
  }
  bool normals_up = count(kBlue) == 4;
  for (const DrawnLine& l : lines) normals_up = normals_up && (l.rgba != kBlue || (l.b - l.a).y > 0.49);
  EXPECT("a resting car draws each wheel as a green ring of its radius with a spoke", rings && count(kGreen) == 4 * 17 && count(kRed) == 0);
  EXPECT("each suspension is a line ending at its wheel's centre", suspensions && count(kYellow) == 4);
  EXPECT("each contact is a cross at the contact point with the ground's normal", contacts && count(kWhite) == 12 && normals_up);
  body_set_pose_when_changed(g.world, g.car, {0.0, 10.0, 0.0}, glm::quat(1, 0, 0, 0), Activation::activate);
  g.steps(1);
  lines.clear();
  vehicle_debug_draw(*v, sink);
  EXPECT("in the air the wheels are red and no contact is drawn", count(kRed) == 4 * 17 && count(kGreen) == 0 && count(kWhite) == 0 && count(kBlue) == 0);
  destroy_vehicle(v);
}

// A parked car on a kinematic platform: the tyres and springs work against the platform's own
// velocity, sliding along x or rising, not against the world's.
void moving_ground() {
  struct Case {
    const char* what;
    glm::vec3 velocity;
  };
  const Case cases[] = {
      {"a parked car on a platform sliding along x at 2 m/s is carried with it", {2.0f, 0.0f, 0.0f}},
      {"one on a platform rising at 1 m/s rides up on its springs' resting length", {0.0f, 1.0f, 0.0f}},
  };
  f32 resting = 0.0f;
  for (const Case& c : cases) {
    WorldId world = create_world({});
    BodySettings f;
    f.motion_type = MotionType::kinematic;
    f.shape = make_box({100.0, 0.5, 100.0});
    f.position = {0.0, -0.5, 0.0};
    const BodyId floor = create_body(world, f);
    BodySettings b;
    b.shape = make_box({0.9, 0.3, 2.0});
    b.position = {0.0, 1.0, 0.0};
    b.mass_mode = MassMode::scaled_to_mass;
    b.mass = 1200.0f;
    b.allow_sleeping = false;
    const BodyId car = create_body(world, b);
    BodyId both[2] = {floor, car};
    add_bodies(world, both, 2, Activation::activate);
    Vehicle* v = create_vehicle(world, car, four_wheels(), {});
    vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 1.0f);
    for (i32 i = 0; i < 180; ++i) world_step(world, kDt, 1);
    if (resting == 0.0f) resting = vehicle_wheel(*v, 0)->suspension_length;
    body_set_linear_velocity(world, floor, c.velocity);
    for (i32 i = 0; i < 120; ++i) world_step(world, kDt, 1);
    const glm::vec3 moving = body_linear_velocity(world, car);
    bool carried = glm::length(moving - c.velocity) < 0.1f;
    for (u32 i = 0; i < 4; ++i) {
      const WheelState& w = *vehicle_wheel(*v, i);
      carried = carried && w.contact && w.contact_body == floor && std::fabs(w.suspension_length - resting) < 0.02f;
    }
    EXPECT(c.what, carried);
    destroy_vehicle(v);
    destroy_world(world);
  }
}

// A tracked vehicle driving straight: every wheel of a track rolls at its driven wheel's speed,
// on both tracks.
void track_wheels_roll() {
  Garage g;
  VehicleSettings s = four_wheels();
  s.kind = ControllerKind::tracked;
  s.tracks[0].wheels = {0, 2};
  s.tracks[0].driven_wheel = 0;
  s.tracks[1].wheels = {1, 3};
  s.tracks[1].driven_wheel = 1;
  Vehicle* v = create_vehicle(g.world, g.car, s, {});
  if (!v) {
    EXPECT("the tracked vehicle is made", false);
    return;
  }
  g.steps(120);
  vehicle_set_input(*v, 1.0f, 0.0f, 0.0f, 0.0f);
  g.steps(120);
  f32 spin[4];
  for (u32 i = 0; i < 4; ++i) spin[i] = vehicle_wheel(*v, i)->angular_velocity;
  for (u32 t = 0; t < 2; ++t)
    EXPECT("track " + std::to_string(t) + "'s wheels roll together (" + std::to_string(spin[t]) + " and " + std::to_string(spin[t + 2]) +
               " rad/s)",
           std::fabs(spin[t]) > 1.0f && std::fabs(spin[t + 2] - spin[t]) < 1e-3f * std::fabs(spin[t]));
  EXPECT("and the car drives forward", body_linear_velocity(g.world, g.car).z > 0.5f);
  // Lifted, a spin set on a track's other wheel is the whole track's: its driven wheel takes it.
  body_set_pose_when_changed(g.world, g.car, {0.0, 10.0, 0.0}, glm::quat(1, 0, 0, 0), Activation::activate);
  vehicle_set_input(*v, 0.0f, 0.0f, 0.0f, 0.0f);
  vehicle_wheel_set_angular_velocity(*v, 2, 100.0f);
  g.steps(1);
  EXPECT("a spin set on a track's wheel turns the track (its driven wheel at " + std::to_string(vehicle_wheel(*v, 0)->angular_velocity) + ")",
         approx(vehicle_wheel(*v, 0)->angular_velocity, 100.0, 5.0));
  vehicle_set_track_input(*v, 1.0f, 0.5f, 0.25f, 0.0f);
  EXPECT("each track keeps its own input ratio; one past the two reads 1",
         vehicle_track_ratio(*v, 0) == 0.5f && vehicle_track_ratio(*v, 1) == 0.25f && vehicle_track_ratio(*v, 2) == 1.0f);
  destroy_vehicle(v);
}

// Brakes on a wheel spinning free in the air take brake torque × dt / inertia off its spin each
// step (after its damping), so a fast wheel slows over a few steps instead of stopping at once.
void brakes_slow_a_free_wheel() {
  Garage g({0.0, 50.0, 0.0});
  Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
  if (!v) {
    EXPECT("the car is made", false);
    return;
  }
  const WheelSettings wheel;
  const f32 spin = 100.0f, drop = wheel.max_brake_torque * (f32)kDt / wheel.inertia;
  vehicle_set_input(*v, 0.0f, 0.0f, 1.0f, 0.0f);
  vehicle_wheel_set_angular_velocity(*v, 2, spin);
  g.steps(1);
  const f32 after = vehicle_wheel(*v, 2)->angular_velocity;
  const f32 want = spin * (1.0f - wheel.angular_damping * (f32)kDt) - drop;
  EXPECT("a braked free wheel at 100 rad/s spins at " + std::to_string(want) + " after one step (got " + std::to_string(after) + ")",
         !vehicle_wheel(*v, 2)->contact && std::fabs(after - want) < 0.01f * drop);
  destroy_vehicle(v);
}

// The suspension's impulse is an implicit spring and damper, k = m w^2 and b = 2 m z w for the
// mass m the wheel's contact point meets: -dt (k (c + dt r) + b r) / (1 + dt b / m + dt^2 k / m)
// for the spring's stretch c past its rest length (the maximum plus the preload) and the rate r
// it lengthens at, and never a pull. Read at the first wheel, which meets the body's velocity
// before any other wheel's impulse; the car falls at 0.5 m/s, turning about x or not.
void suspension_impulse() {
  struct Case {
    const char* what;
    f32 frequency, damping, preload, turn, fall;
  };
  const Case cases[] = {
      {"a falling car's first wheel", 1.5f, 0.5f, 0.0f, 0.0f, 0.5f},
      {"at 2.5 Hz", 2.5f, 0.5f, 0.0f, 0.0f, 0.5f},
      {"undamped", 1.5f, 0.0f, 0.0f, 0.0f, 0.5f},
      {"preloaded by 0.1", 1.5f, 0.5f, 0.1f, 0.0f, 0.5f},
      {"the car turning about x as it falls", 1.5f, 0.5f, 0.0f, 0.4f, 0.5f},
      {"rising at 3 m/s the spring does not pull", 1.5f, 0.5f, 0.0f, 0.0f, -3.0f},
  };
  for (const Case& k : cases) {
    Garage g({0.0, 0.72, 0.0});
    VehicleSettings s = four_wheels();
    s.anti_roll_bars.clear();
    s.wheels[0].suspension_frequency = k.frequency;
    s.wheels[0].suspension_damping = k.damping;
    s.wheels[0].suspension_preload_length = k.preload;
    Vehicle* v = create_vehicle(g.world, g.car, s, {});
    body_set_linear_velocity(g.world, g.car, {0.0f, -k.fall, 0.0f});
    body_set_angular_velocity(g.world, g.car, {k.turn, 0.0f, 0.0f});
    const glm::vec3 linear = body_linear_velocity(g.world, g.car), angular = body_angular_velocity(g.world, g.car);
    const glm::dvec3 com = body_center_of_mass(g.world, g.car);
    vehicle_step(*v, kDt);
    const WheelState& w = *vehicle_wheel(*v, 0);
    const f64 m = 1.0 / body_inverse_mass_at(g.world, g.car, w.contact_point, {0.0f, 1.0f, 0.0f});
    const f64 omega = 2.0 * M_PI * k.frequency, spring = m * omega * omega, damper = 2.0 * m * k.damping * omega;
    const f64 c = w.suspension_length - (0.5 + k.preload);
    const f64 r = (linear + glm::cross(angular, glm::vec3(w.contact_point - com))).y;
    const f64 want = std::max(-kDt * (spring * (c + kDt * r) + damper * r) / (1.0 + kDt * damper / m + kDt * kDt * spring / m), 0.0);
    EXPECT(std::string(k.what) + ": its suspension impulse is " + std::to_string(want) + " (got " + std::to_string(w.suspension_lambda) + ")",
           w.contact && approx(w.suspension_lambda, want, 1e-4 * std::max(want, 1.0)));
    destroy_vehicle(v);
  }
}

// The cylinder tester's wheel is a sixteen-sided prism, a corner straight down: on flat ground
// it meets the ground with that corner, and on ground tilted by a sixteenth of a half turn about
// the axle with the face beside it, which lies flat on it, so both find the same suspension
// length for the same height above the ground below the wheel.
void cylinder_sides() {
  f32 lengths[2] = {};
  for (u32 k = 0; k < 2; ++k) {
    Garage g({0.0, 0.72, 0.0});
    const f32 tilt = k ? 3.14159265f / 16.0f : 0.0f;
    BodySettings ground;
    ground.motion_type = MotionType::is_static;
    ground.shape = make_box({3.0, 0.5, 3.0});
    ground.rotation = glm::angleAxis(tilt, glm::vec3(1.0f, 0.0f, 0.0f));
    ground.position = glm::dvec3(0.9, 0.1, 1.5) - glm::dvec3(ground.rotation * glm::vec3(0.0f, 0.5f, 0.0f));
    BodyId id = create_body(g.world, ground);
    add_bodies(g.world, &id, 1, Activation::dont_activate);
    CollisionTester tester;
    tester.kind = TesterKind::cylinder;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), tester);
    vehicle_step(*v, kDt);
    lengths[k] = vehicle_wheel(*v, 0)->contact && vehicle_wheel(*v, 0)->contact_body == id ? vehicle_wheel(*v, 0)->suspension_length : -1.0f;
    destroy_vehicle(v);
  }
  EXPECT("a cylinder wheel on flat ground and on ground tilted by pi / 16 finds one length (" + std::to_string(lengths[0]) + ", " +
             std::to_string(lengths[1]) + ")",
         lengths[0] > 0.3f && std::fabs(lengths[1] - lengths[0]) < 1e-3f);
}

// An input against the way the car rolls brakes it, in a forward gear and in reverse alike, and
// takes no gear until the car is nearly at rest: driven to 5 m/s forward (or backed to 3 m/s),
// then held the other way for a second, it slows by more than coasting does.
void input_against_the_roll() {
  struct Case {
    const char* what;
    f32 drive, against;
  };
  const Case cases[] = {{"backward input while rolling forward brakes", 1.0f, -1.0f},
                        {"forward input while backing up brakes", -1.0f, 1.0f},
                        {"coasting forward, for comparison", 1.0f, 0.0f},
                        {"coasting backward", -1.0f, 0.0f}};
  f32 kept[4] = {};
  i32 gear[4] = {};
  for (u32 k = 0; k < 4; ++k) {
    Garage g;
    Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
    g.steps(120);
    vehicle_set_input(*v, cases[k].drive, 0.0f, 0.0f, 0.0f);
    for (i32 i = 0; i < 600 && std::fabs(body_linear_velocity(g.world, g.car).z) < (cases[k].drive > 0.0f ? 5.0f : 3.0f); ++i) g.steps(1);
    const f32 from = body_linear_velocity(g.world, g.car).z;
    gear[k] = vehicle_current_gear(*v);
    vehicle_set_input(*v, cases[k].against, 0.0f, 0.0f, 0.0f);
    g.steps(30);
    kept[k] = body_linear_velocity(g.world, g.car).z / from;
    gear[k] = vehicle_current_gear(*v) == gear[k];
    destroy_vehicle(v);
  }
  for (u32 k = 0; k < 2; ++k)
    EXPECT(std::string(cases[k].what) + " (kept " + std::to_string(kept[k]) + " of its speed, coasting " + std::to_string(kept[k + 2]) + ")",
           gear[k] && kept[k] < kept[k + 2] - 0.2f && kept[k] > 0.0f);
}

// A gear change keeps the clutch open for the switch time, closes it over the release time and
// allows no other change for the latency after: revving freely in the air, the automatic goes up
// a gear every 0.5 + 0.3 + 0.5 s.
void shift_timing() {
  Garage air({0.0, 60.0, 0.0});
  Vehicle* v = create_vehicle(air.world, air.car, four_wheels(), {});
  EXPECT("a new vehicle's engine idles at its least rpm before its first step", approx(vehicle_rpm(*v), 1000.0, 1e-3));
  vehicle_set_input(*v, 1.0f, 0.0f, 0.0f, 0.0f);
  std::vector<i32> at;
  i32 last = vehicle_current_gear(*v);
  for (i32 i = 0; i < 200; ++i) {
    air.steps(1);
    if (vehicle_current_gear(*v) != last) at.push_back(i), last = vehicle_current_gear(*v);
  }
  std::string seen;
  bool spaced = at.size() >= 3;
  for (size_t k = 0; k < at.size(); ++k) {
    seen += " " + std::to_string(at[k]);
    if (k > 0) spaced = spaced && std::abs(at[k] - at[k - 1] - 78) <= 1;
  }
  EXPECT("each change 1.3 s after the one before (at ticks" + seen + ")", spaced);
  destroy_vehicle(v);
}

// A wheel that leaves the ground reports no load and no slip: a car driven hard, then lifted.
void lifted_wheels() {
  Garage g;
  Vehicle* v = create_vehicle(g.world, g.car, four_wheels(), {});
  g.steps(120);
  vehicle_set_input(*v, 1.0f, 0.5f, 0.0f, 0.0f);
  g.steps(90);
  bool loaded = true;
  for (u32 i = 0; i < 4; ++i) {
    const WheelState& w = *vehicle_wheel(*v, i);
    loaded = loaded && w.contact && w.suspension_lambda > 0.0f && w.longitudinal_slip > 0.0f && w.lateral_slip > 0.0f;
  }
  body_set_pose_when_changed(g.world, g.car, {0.0, 10.0, 0.0}, glm::quat(1, 0, 0, 0), Activation::activate);
  g.steps(1);
  bool clear = true;
  for (u32 i = 0; i < 4; ++i) {
    const WheelState& w = *vehicle_wheel(*v, i);
    clear = clear && !w.contact && w.suspension_lambda == 0.0f && w.suspension_max_up_lambda == 0.0f && w.longitudinal_slip == 0.0f &&
            w.lateral_slip == 0.0f;
  }
  EXPECT("driven and turning every wheel is loaded and slips; lifted, none is loaded or slips", loaded && clear);
  destroy_vehicle(v);
}

void register_rigid3d_vehicle_tests() {
  vorn::test::register_test("rigid3d.vehicle", "curves, step actions and the inverse mass at a point", curves_actions_and_mass);
  vorn::test::register_test("rigid3d.vehicle", "refused settings", refused_settings);
  vorn::test::register_test("rigid3d.vehicle", "a car rests on its springs; wheel poses", rests_on_its_springs);
  vorn::test::register_test("rigid3d.vehicle", "tilt limit, brakes against throttle, reverse", tilt_brakes_and_reverse);
  vorn::test::register_test("rigid3d.vehicle", "what the ray, sphere and cylinder testers find; track ratios", what_each_tester_finds);
  vorn::test::register_test("rigid3d.vehicle", "velocity and position step overrides", step_overrides);
  vorn::test::register_test("rigid3d.vehicle", "the differential's split and limited slip", differential_split);
  vorn::test::register_test("rigid3d.vehicle", "the debug view: wheels, suspensions, contacts", debug_view);
  vorn::test::register_test("rigid3d.vehicle", "a motorcycle leans into its turns", motorcycle_lean);
  vorn::test::register_test("rigid3d.vehicle", "tyres and springs on moving ground", moving_ground);
  vorn::test::register_test("rigid3d.vehicle", "a tracked vehicle's wheels roll at their track's speed", track_wheels_roll);
  vorn::test::register_test("rigid3d.vehicle", "brakes slow a free wheel", brakes_slow_a_free_wheel);
  vorn::test::register_test("rigid3d.vehicle", "the suspension's impulse", suspension_impulse);
  vorn::test::register_test("rigid3d.vehicle", "the cylinder tester's sixteen sides", cylinder_sides);
  vorn::test::register_test("rigid3d.vehicle", "an input against the roll brakes", input_against_the_roll);
  vorn::test::register_test("rigid3d.vehicle", "a gear change's timing", shift_timing);
  vorn::test::register_test("rigid3d.vehicle", "lifted wheels carry no load", lifted_wheels);
}

}  // namespace

VORN_TEST_REGISTRAR(register_rigid3d_vehicle_tests);

}}  // namespace VORN_UNIT
