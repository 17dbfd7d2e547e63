// Vehicles: the settings check, the ray, sphere and cylinder testers, the suspension, the
// drivetrain (engine, clutch, automatic gears, differentials with limited slip, or two tracks),
// brakes, tyre friction, anti-roll bars, the motorcycle's lean, the tilt limit, the wheels'
// world poses and the debug view.

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.vehicle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

namespace vorn::rigid3d {

namespace {

constexpr f32 kPi = 3.14159265f;
constexpr f32 kTwoPi = 6.28318531f;
constexpr f32 kRpmToRad = kTwoPi / 60.0f;

bool finite3(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite_all(std::initializer_list<f32> values) {
  for (f32 v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// Parts of `Vehicle`, which has external linkage, so they are outside the anonymous namespace.
// One path from the clutch to what it spins (`Vehicle::spins`): to one (right -1) or split
// between two, through `ratio` (engine torque share × differential ratio × gear).
struct DriveLink {
  i32 left, right;
  f32 ratio, split;
};

// A touching tyre in the friction rounds: what it turns, its directions along the ground, the
// inverse masses along them, the friction limits and the impulses so far.
struct Patch {
  u32 wheel = 0;
  f32* spin = nullptr;
  f32 spin_radius = 0.0f, spin_inertia = 1.0f;
  glm::vec3 forward{0.0f}, side{0.0f};
  f32 inv_long = 0.0f, inv_lat = 0.0f;
  f32 max_long = 0.0f, max_lat = 0.0f;
  f32 long_impulse = 0.0f, lat_impulse = 0.0f;
};

namespace {
constexpr u32 kFrictionRounds = 4;
constexpr i32 kMaxStepsOverride = 255;
}  // namespace

struct Vehicle {
  WorldId world;
  BodyId body;
  VehicleSettings settings;
  CollisionTester tester;
  std::vector<WheelState> wheels;
  std::vector<i8> track_of;       // per wheel: its track, -1 none
  std::vector<ShapeRef> casts;    // the swept shapes: one sphere, or each wheel's cylinder
  u32 action = 0, post_action = 0;
  f32 forward = 0.0f, right = 0.0f, brake = 0.0f, handbrake = 0.0f;
  f32 track_ratio[2] = {1.0f, 1.0f};
  f32 track_speed[2] = {0.0f, 0.0f};  // each track's driven wheel, rad/s
  f32 target_lean = 0.0f, lean_integral = 0.0f;
  f32 engine_speed = 0.0f;  // rad/s
  i32 gear = 0;  // neutral until the first forward input
  f32 switch_left = 0.0f;    // of the current gear change
  f32 clutch_left = 0.0f;    // of the clutch release after it
  f32 latency_left = 0.0f;   // before another change may start
  f32 cos_max_tilt = -1.0f;
  // Scratch of the step.
  std::vector<RayHit> hits;
  std::vector<ShapeHit> shape_hits;
  std::vector<DriveLink> links;
  std::vector<Patch> patches;
  std::vector<f32*> spins;
  std::vector<f32> spin_inertia, torque;
};

f32 LinearCurve::evaluate(f32 x) const {
  if (points.empty()) return 1.0f;
  if (x <= points.front().x) return points.front().y;
  for (size_t i = 1; i < points.size(); ++i) {
    const glm::vec2 a = points[i - 1], b = points[i];
    if (x > b.x) continue;
    return b.x > a.x ? a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x) : b.y;
  }
  return points.back().y;
}

namespace {

// Makes an axis unit; false for a zero or non-finite one.
bool unit(glm::vec3& axis) {
  if (!finite3(axis)) return false;
  const f32 len = glm::length(axis);
  if (!(len > 1e-6f)) return false;
  axis /= len;
  return true;
}

}  // namespace

std::string check_vehicle_settings(VehicleSettings& s) {
  if (!unit(s.up)) return "up is zero or not finite";
  if (!unit(s.forward)) return "forward is zero or not finite";
  if (s.wheels.empty()) return "no wheels";
  if (!std::isfinite(s.max_pitch_roll_angle)) return "max pitch and roll angle is not finite";
  if (s.velocity_steps_override < 0 || s.velocity_steps_override > kMaxStepsOverride)
    return fmt::format("velocity steps override {} is outside 0 to {}", s.velocity_steps_override, kMaxStepsOverride);
  if (s.position_steps_override < 0 || s.position_steps_override > kMaxStepsOverride)
    return fmt::format("position steps override {} is outside 0 to {}", s.position_steps_override, kMaxStepsOverride);
  const u32 n = (u32)s.wheels.size();
  for (u32 i = 0; i < n; ++i) {
    WheelSettings& w = s.wheels[i];
    const auto no = [i](const char* what) { return fmt::format("wheel {} {}", i, what); };
    if (!finite3(w.position) || !finite3(w.suspension_force_point)) return no("point is not finite");
    if (!unit(w.suspension_direction)) return no("suspension direction is zero or not finite");
    if (!unit(w.steering_axis)) return no("steering axis is zero or not finite");
    if (!unit(w.wheel_up)) return no("up is zero or not finite");
    if (!unit(w.wheel_forward)) return no("forward is zero or not finite");
    // The axle is forward × up, so the two may lean but not lie along one line.
    if (glm::vec3 axle = glm::cross(w.wheel_forward, w.wheel_up); !unit(axle)) return no("forward lies along its up");
    if (!finite_all({w.suspension_min_length, w.suspension_max_length, w.suspension_preload_length, w.suspension_frequency,
                     w.suspension_damping, w.radius, w.width, w.inertia, w.angular_damping, w.max_steer_angle, w.max_brake_torque,
                     w.max_handbrake_torque}))
      return no("has a number that is not finite");
    if (!(w.radius > 0.0f)) return no(fmt::format("radius {} is not above 0", w.radius).c_str());
    if (w.suspension_max_length < w.suspension_min_length)
      return no(fmt::format("suspension max {} is below its min {}", w.suspension_max_length, w.suspension_min_length).c_str());
    if (!(w.suspension_frequency > 0.0f)) return no(fmt::format("suspension frequency {} is not above 0", w.suspension_frequency).c_str());
    if (std::fabs(w.max_steer_angle) > kPi * 0.5f + 1e-6f)
      return no(fmt::format("steer angle {} is above 90 degrees", w.max_steer_angle / kPi * 180.0f).c_str());
    if (!(w.inertia > 0.0f)) return no(fmt::format("inertia {} is not above 0", w.inertia).c_str());
  }
  const EngineSettings& e = s.engine;
  if (!finite_all({e.max_torque, e.min_rpm, e.max_rpm, e.inertia, e.angular_damping})) return "engine has a number that is not finite";
  if (!(e.inertia > 0.0f) || !(e.max_rpm > 0.0f)) return "engine inertia and max rpm must be above 0";
  const TransmissionSettings& t = s.transmission;
  if (t.gear_ratios.empty()) return "no forward gear";
  for (f32 r : t.gear_ratios)
    if (!std::isfinite(r)) return "a gear ratio is not finite";
  for (f32 r : t.reverse_gear_ratios)
    if (!std::isfinite(r)) return "a gear ratio is not finite";
  if (!finite_all({t.switch_time, t.clutch_release_time, t.switch_latency, t.shift_up_rpm, t.shift_down_rpm, t.clutch_strength}))
    return "transmission has a number that is not finite";
  for (const DifferentialSettings& d : s.differentials) {
    if (d.left_wheel < 0 || d.left_wheel >= (i32)n || d.right_wheel >= (i32)n) return "a differential's wheel is past the wheels";
    if (!finite_all({d.differential_ratio, d.left_right_split, d.limited_slip_ratio, d.engine_torque_ratio}))
      return "a differential has a number that is not finite";
  }
  for (const AntiRollBar& b : s.anti_roll_bars) {
    if (b.left_wheel < 0 || b.left_wheel >= (i32)n || b.right_wheel < 0 || b.right_wheel >= (i32)n) return "an anti-roll bar's wheel is past the wheels";
    if (!std::isfinite(b.stiffness)) return "an anti-roll bar's stiffness is not finite";
  }
  if (s.kind == ControllerKind::motorcycle) {
    const LeanSettings& l = s.lean;
    if (!finite_all({l.max_lean_angle, l.spring_constant, l.spring_damping, l.spring_integration_coefficient,
                     l.spring_integration_coefficient_decay, l.smoothing_factor}))
      return "lean has a number that is not finite";
    if (l.max_lean_angle < 0.0f || l.max_lean_angle > kPi * 0.5f + 1e-6f)
      return fmt::format("max lean angle {:.4g} is outside 0 to 90 degrees", l.max_lean_angle / kPi * 180.0f);
    if (l.spring_constant < 0.0f || l.spring_damping < 0.0f || l.spring_integration_coefficient < 0.0f ||
        l.spring_integration_coefficient_decay < 0.0f)
      return "a lean spring value is negative";
  }
  if (s.kind == ControllerKind::tracked) {
    for (u32 t = 0; t < 2; ++t) {
      const TrackSettings& k = s.tracks[t];
      const char* side = t ? "right" : "left";
      if (k.wheels.empty()) return fmt::format("{} track has no wheels", side);
      for (u32 i : k.wheels)
        if (i >= n) return fmt::format("{} track's wheel {} is past the wheels", side, i);
      if (std::find(k.wheels.begin(), k.wheels.end(), k.driven_wheel) == k.wheels.end())
        return fmt::format("{} track's driven wheel {} is not on it", side, k.driven_wheel);
      if (!finite_all({k.inertia, k.angular_damping, k.max_brake_torque, k.differential_ratio}))
        return fmt::format("{} track has a number that is not finite", side);
      if (!(k.inertia > 0.0f)) return fmt::format("{} track inertia {} is not above 0", side, k.inertia);
    }
  }
  return {};
}

namespace {

struct BodyFrame {
  glm::dvec3 position, com;
  glm::quat rotation;
  glm::vec3 linear, angular;
};

glm::vec3 velocity_at(const BodyFrame& f, glm::dvec3 point) { return f.linear + glm::cross(f.angular, glm::vec3(point - f.com)); }

glm::vec3 point_velocity(WorldId world, BodyId id, glm::dvec3 point) {
  if (!id.valid() || body_motion_type(world, id) == MotionType::is_static) return glm::vec3(0.0f);
  return body_linear_velocity(world, id) + glm::cross(body_angular_velocity(world, id), glm::vec3(point - body_center_of_mass(world, id)));
}

// Layers the tester sees: the world's pair filter against the tester's layer.
struct TesterFilter {
  LayerPairFilter pair;
  u32 layer;
};
bool tester_layer(void* context, u32 layer) {
  auto& f = *static_cast<TesterFilter*>(context);
  return !f.pair || f.pair(f.layer, layer);
}

// Where a wheel meets the ground: the body and leaf touched, the contact point and normal, and
// the suspension length that puts the wheel there (below the minimum when it sinks in).
struct Ground {
  LeafHit leaf;
  glm::dvec3 point{0.0};
  glm::vec3 normal{0.0f};
  f32 length = 0.0f;
};

// The closest usable hit of a wheel's tester: not the vehicle's own body, not too steep (but
// the cylinder's).
bool find_ground(Vehicle& v, u32 wheel, glm::dvec3 start, glm::quat body_rotation, glm::vec3 down, glm::quat wheel_frame, Ground& out) {
  const WheelSettings& s = v.settings.wheels[wheel];
  TesterFilter filter{world_settings(v.world).layer_filter, v.tester.object_layer};
  const f32 cos_slope = std::cos(v.tester.max_slope_angle);
  const auto steep = [&](glm::dvec3 normal) { return v.tester.kind != TesterKind::cylinder && glm::dot(glm::vec3(normal), v.tester.up) < cos_slope; };
  if (v.tester.kind == TesterKind::ray) {
    const f32 reach = s.suspension_max_length + s.radius;
    v.hits.clear();
    cast_ray(v.world, start, glm::dvec3(down) * (f64)reach, tester_layer, &filter, v.hits);
    const RayHit* best = nullptr;
    for (const RayHit& h : v.hits)
      if (h.leaf.body != v.body && !steep(h.normal) && (!best || h.fraction < best->fraction)) best = &h;
    if (!best) return false;
    out = {best->leaf, start + glm::dvec3(down) * (best->fraction * (f64)reach), glm::vec3(best->normal), (f32)best->fraction * reach - s.radius};
    return true;
  }
  // A sphere sweeps from the suspension's start until the wheel's bottom would reach the end of
  // its travel; the cylinder is the wheel itself, swept over the travel.
  const bool sphere = v.tester.kind == TesterKind::sphere;
  const f32 r = sphere ? v.tester.radius : 0.0f;
  const f32 reach = sphere ? std::max(s.suspension_max_length + s.radius - r, 1e-3f) : s.suspension_max_length;
  const ShapeRef& shape = sphere ? v.casts[0] : v.casts[wheel];
  v.shape_hits.clear();
  cast_shape(v.world, shape, start, sphere ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f) : body_rotation * wheel_frame, glm::dvec3(down) * (f64)reach,
             tester_layer, &filter, v.body, v.shape_hits);
  const ShapeHit* best = nullptr;
  for (const ShapeHit& h : v.shape_hits)
    if (!steep(h.normal) && (!best || h.fraction < best->fraction)) best = &h;
  if (!best) return false;
  out = {best->leaf, best->point, glm::vec3(best->normal), (f32)best->fraction * reach + r - (sphere ? s.radius : 0.0f)};
  return true;
}

// The cylinder of a wheel, axle along x: two rings, the edges rounded.
ShapeRef wheel_cylinder(const WheelSettings& s, f32 fraction) {
  constexpr u32 kRing = 16;
  glm::vec3 points[2 * kRing];
  for (u32 i = 0; i < kRing; ++i) {
    const f32 a = kTwoPi * (f32)i / (f32)kRing;
    const glm::vec3 p(0.0f, s.radius * std::cos(a), s.radius * std::sin(a));
    points[i] = p + glm::vec3(0.5f * s.width, 0.0f, 0.0f);
    points[kRing + i] = p - glm::vec3(0.5f * s.width, 0.0f, 0.0f);
  }
  return make_convex_hull(points, 2 * kRing, fraction * std::min(s.radius, 0.5f * s.width));
}

// An impulse on the vehicle at a point and its opposite on the other body (when it moves).
void push_pair(Vehicle& v, BodyId other, glm::vec3 impulse, glm::dvec3 point) {
  body_add_impulse_at(v.world, v.body, impulse, point);
  if (other.valid() && body_motion_type(v.world, other) == MotionType::dynamic) body_add_impulse_at(v.world, other, -impulse, point);
}

f32 inverse_mass_pair(Vehicle& v, BodyId other, glm::dvec3 point, glm::vec3 dir) {
  f64 inv = body_inverse_mass_at(v.world, v.body, point, dir);
  if (other.valid()) inv += body_inverse_mass_at(v.world, other, point, dir);
  return (f32)inv;
}

f32 gear_ratio(const Vehicle& v) {
  const TransmissionSettings& t = v.settings.transmission;
  if (v.gear > 0 && v.gear <= (i32)t.gear_ratios.size()) return t.gear_ratios[(size_t)v.gear - 1];
  if (v.gear < 0 && -v.gear <= (i32)t.reverse_gear_ratios.size()) return t.reverse_gear_ratios[(size_t)(-v.gear) - 1];
  return 0.0f;
}

void start_shift(Vehicle& v, i32 gear) {
  v.gear = gear;
  v.switch_left = v.settings.transmission.switch_time;
  v.clutch_left = v.settings.transmission.clutch_release_time;
  v.latency_left = v.settings.transmission.switch_latency;
}

// The gear change of this substep and the clutch's closed fraction (0 open, 1 closed).
f32 transmission_step(Vehicle& v, f32 forward_speed, f32 dt, f32& throttle, f32& brake) {
  const TransmissionSettings& t = v.settings.transmission;
  throttle = std::max(v.forward, 0.0f);
  brake = v.brake;
  // Backing up: reverse from (nearly) rest, else the input brakes.
  if (v.forward < 0.0f) {
    if (v.gear > 0 && forward_speed > 1.0f) {
      brake = std::max(brake, -v.forward);
      throttle = 0.0f;
    } else {
      if (v.gear >= 0 && !t.reverse_gear_ratios.empty()) start_shift(v, -1);
      throttle = -v.forward;
    }
  } else if (v.forward > 0.0f && v.gear <= 0) {
    if (forward_speed < -1.0f) {
      brake = std::max(brake, v.forward);
      throttle = 0.0f;
    } else {
      start_shift(v, 1);
    }
  }
  if (v.switch_left > 0.0f) {
    v.switch_left = std::max(v.switch_left - dt, 0.0f);
    return 0.0f;
  }
  // The latency runs once the clutch is closed again, so a change never follows the free
  // revving of the one before.
  if (v.clutch_left <= 0.0f) v.latency_left = std::max(v.latency_left - dt, 0.0f);
  if (t.mode == TransmissionMode::automatic && v.gear > 0 && v.clutch_left <= 0.0f && v.latency_left <= 0.0f) {
    const f32 rpm = v.engine_speed / kRpmToRad;
    if (rpm >= t.shift_up_rpm && v.gear < (i32)t.gear_ratios.size() && throttle > 0.0f) {
      start_shift(v, v.gear + 1);
      return 0.0f;
    }
    if (rpm <= t.shift_down_rpm && v.gear > 1) {
      start_shift(v, v.gear - 1);
      return 0.0f;
    }
  }
  // Neutral, or no throttle in the automatic: the clutch opens and the engine idles. A coasting
  // automatic lets its release time pass, so that it goes on shifting down as it slows.
  if (v.gear == 0) return 0.0f;
  if (t.mode == TransmissionMode::automatic && throttle <= 0.0f) {
    v.clutch_left = std::max(v.clutch_left - dt, 0.0f);
    return 0.0f;
  }
  if (v.clutch_left > 0.0f && t.clutch_release_time > 0.0f) {
    v.clutch_left = std::max(v.clutch_left - dt, 0.0f);
    return 1.0f - v.clutch_left / t.clutch_release_time;
  }
  return 1.0f;
}

// The left wheel's share of a differential's torque: the split, or all to the slower wheel when
// one spins more than the limited-slip ratio faster than the other.
f32 left_share(const Vehicle& v, const DifferentialSettings& d) {
  f32 split = std::clamp(d.left_right_split, 0.0f, 1.0f);
  const f32 wl = std::fabs(v.wheels[(size_t)d.left_wheel].angular_velocity);
  const f32 wr = std::fabs(v.wheels[(size_t)d.right_wheel].angular_velocity);
  if (d.limited_slip_ratio > 1.0f && std::min(wl, wr) > 1e-3f) {
    if (wl / wr > d.limited_slip_ratio) split = 0.0f;
    else if (wr / wl > d.limited_slip_ratio) split = 1.0f;
  }
  return split;
}

// This substep's drive paths and what they spin: the wheels through the differentials, or the
// two tracks, each with half the engine's torque times its input ratio.
void drive_links(Vehicle& v, std::vector<DriveLink>& links) {
  const f32 g = gear_ratio(v);
  links.clear();
  v.spins.clear();
  v.spin_inertia.clear();
  if (v.settings.kind == ControllerKind::tracked) {
    for (u32 t = 0; t < 2; ++t) {
      v.spins.push_back(&v.track_speed[t]);
      v.spin_inertia.push_back(v.settings.tracks[t].inertia);
      links.push_back({(i32)t, -1, 0.5f * v.settings.tracks[t].differential_ratio * v.track_ratio[t] * g, 1.0f});
    }
    return;
  }
  for (size_t i = 0; i < v.wheels.size(); ++i) {
    v.spins.push_back(&v.wheels[i].angular_velocity);
    v.spin_inertia.push_back(v.settings.wheels[i].inertia);
  }
  for (const DifferentialSettings& d : v.settings.differentials)
    links.push_back({d.left_wheel, d.right_wheel, d.engine_torque_ratio * d.differential_ratio * g, d.right_wheel < 0 ? 1.0f : left_share(v, d)});
}

// Engine and clutch: the torque each spin gets this substep. The clutch is solved implicitly
// (its torque already counts the slip it takes away), as the wheels' inertia seen through the
// gears is tiny next to the engine's.
void drivetrain_step(Vehicle& v, f32 throttle, f32 clutch, f32 dt, std::vector<f32>& torque_out) {
  std::vector<DriveLink>& links = v.links;
  drive_links(v, links);
  torque_out.assign(v.spins.size(), 0.0f);
  const EngineSettings& e = v.settings.engine;
  const f32 g = gear_ratio(v);
  const f32 rpm = v.engine_speed / kRpmToRad;
  const f32 torque = rpm < e.max_rpm ? throttle * e.max_torque * e.normalized_torque.evaluate(rpm / e.max_rpm) : 0.0f;
  v.engine_speed += (torque - e.angular_damping * v.engine_speed) * dt / e.inertia;
  // What the links ask of the engine side, and how fast a clutch torque changes it.
  f32 link = 0.0f, response = 1.0f / e.inertia;
  for (const DriveLink& d : links) {
    const f32 wl = *v.spins[(size_t)d.left], il = v.spin_inertia[(size_t)d.left];
    if (d.right < 0) {
      link += d.ratio * wl;
      response += d.ratio * d.ratio / il;
      continue;
    }
    link += d.ratio * 0.5f * (wl + *v.spins[(size_t)d.right]);
    response += d.ratio * d.ratio * 0.5f * (d.split / il + (1.0f - d.split) / v.spin_inertia[(size_t)d.right]);
  }
  const f32 k = g != 0.0f ? v.settings.transmission.clutch_strength * clutch : 0.0f;
  const f32 clutch_torque = k * (v.engine_speed - link) / (1.0f + k * dt * response);
  v.engine_speed -= clutch_torque * dt / e.inertia;
  v.engine_speed = std::clamp(v.engine_speed, std::max(e.min_rpm, 0.0f) * kRpmToRad, e.max_rpm * kRpmToRad);
  if (clutch_torque == 0.0f) return;
  for (const DriveLink& d : links) {
    const f32 at = clutch_torque * d.ratio;
    torque_out[(size_t)d.left] += d.right < 0 ? at : at * d.split;
    if (d.right >= 0) torque_out[(size_t)d.right] += at * (1.0f - d.split);
  }
}

// The wheel's basis in the body's frame after steering: forward, up and the roll axis.
void wheel_basis(const WheelSettings& s, f32 steer, glm::vec3& forward, glm::vec3& up) {
  const glm::quat turn = glm::angleAxis(steer, s.steering_axis);
  forward = turn * s.wheel_forward;
  up = turn * s.wheel_up;
}

}  // namespace

Vehicle* create_vehicle(WorldId world, BodyId body, const VehicleSettings& settings, const CollisionTester& tester, const char** error) {
  static std::string reason;
  auto refuse = [&](std::string why) -> Vehicle* {
    reason = std::move(why);
    if (error) *error = reason.c_str();
    return nullptr;
  };
  if (!world_is_valid(world) || !body_is_valid(world, body)) return refuse("the body is not valid");
  if (body_motion_type(world, body) != MotionType::dynamic) return refuse("the body is not dynamic");
  auto* v = new Vehicle();
  v->world = world;
  v->body = body;
  v->settings = settings;
  v->tester = tester;
  std::string why = check_vehicle_settings(v->settings);
  if (why.empty() && !unit(v->tester.up)) why = "the tester's up is zero or not finite";
  if (why.empty() && v->tester.kind == TesterKind::sphere) {
    if (!(v->tester.radius > 0.0f) || !std::isfinite(v->tester.radius)) why = "the tester's sphere radius is not above 0";
    else v->casts.push_back(make_sphere(v->tester.radius));
  }
  if (why.empty() && v->tester.kind == TesterKind::cylinder) {
    const f32 fraction = v->tester.convex_radius_fraction;
    if (!(fraction >= 0.0f && fraction < 1.0f)) why = "the tester's convex radius fraction is outside 0 to 1";
    for (size_t i = 0; why.empty() && i < v->settings.wheels.size(); ++i) {
      v->casts.push_back(wheel_cylinder(v->settings.wheels[i], fraction));
      if (!v->casts.back()) why = fmt::format("wheel {} has no cylinder (width {})", i, v->settings.wheels[i].width);
    }
  }
  if (!why.empty()) {
    delete v;
    return refuse(std::move(why));
  }
  v->track_of.assign(v->settings.wheels.size(), -1);
  if (v->settings.kind == ControllerKind::tracked)
    for (u32 t = 0; t < 2; ++t)
      for (u32 i : v->settings.tracks[t].wheels) v->track_of[i] = (i8)t;
  v->wheels.resize(v->settings.wheels.size());
  for (size_t i = 0; i < v->wheels.size(); ++i) v->wheels[i].suspension_length = v->settings.wheels[i].suspension_max_length;
  v->engine_speed = std::clamp(v->settings.engine.min_rpm, 0.0f, v->settings.engine.max_rpm) * kRpmToRad;
  vehicle_set_max_pitch_roll_angle(*v, v->settings.max_pitch_roll_angle);
  v->action = world_add_step_action(world, [](void* c, f64 dt) { vehicle_step(*static_cast<Vehicle*>(c), dt); }, v);
  v->post_action = world_add_post_step_action(world, [](void* c, f64 dt) { vehicle_post_step(*static_cast<Vehicle*>(c), dt); }, v);
  return v;
}

void destroy_vehicle(Vehicle* v) {
  if (!v) return;
  world_remove_step_action(v->world, v->action);
  world_remove_step_action(v->world, v->post_action);
  delete v;
}

const VehicleSettings& vehicle_settings(const Vehicle& v) { return v.settings; }
const CollisionTester& vehicle_tester(const Vehicle& v) { return v.tester; }
BodyId vehicle_body(const Vehicle& v) { return v.body; }

void vehicle_set_input(Vehicle& v, f32 forward, f32 right, f32 brake, f32 handbrake) {
  const auto clean = [](f32 x, f32 lo) { return std::isfinite(x) ? std::clamp(x, lo, 1.0f) : 0.0f; };
  v.forward = clean(forward, -1.0f);
  v.right = clean(right, -1.0f);
  v.brake = clean(brake, 0.0f);
  v.handbrake = clean(handbrake, 0.0f);
}

void vehicle_set_track_input(Vehicle& v, f32 forward, f32 left_ratio, f32 right_ratio, f32 brake) {
  vehicle_set_input(v, forward, 0.0f, brake, 0.0f);
  const auto clean = [](f32 x) { return std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 1.0f; };
  v.track_ratio[0] = clean(left_ratio);
  v.track_ratio[1] = clean(right_ratio);
}

void track_ratios(f32 right, f32& left_ratio, f32& right_ratio) {
  right_ratio = right > 0.0f ? 1.0f - 2.0f * right : 1.0f;
  left_ratio = right < 0.0f ? 1.0f + 2.0f * right : 1.0f;
  if (left_ratio == 0.0f) left_ratio = 0.001f;
  if (right_ratio == 0.0f) right_ratio = 0.001f;
}

f32 vehicle_target_lean(const Vehicle& v) { return v.target_lean; }
f32 vehicle_track_ratio(const Vehicle& v, u32 track) { return track < 2 ? v.track_ratio[track] : 1.0f; }

void vehicle_set_max_pitch_roll_angle(Vehicle& v, f32 radians) {
  if (!std::isfinite(radians)) return;
  v.settings.max_pitch_roll_angle = radians;
  v.cos_max_tilt = radians >= kPi ? -1.0f : std::cos(std::max(radians, 0.0f));
}
f32 vehicle_max_pitch_roll_angle(const Vehicle& v) { return v.settings.max_pitch_roll_angle; }

i32 vehicle_current_gear(const Vehicle& v) { return v.gear; }
f32 vehicle_rpm(const Vehicle& v) { return v.engine_speed / kRpmToRad; }
void vehicle_set_rpm(Vehicle& v, f32 rpm) {
  if (!std::isfinite(rpm)) return;
  const EngineSettings& e = v.settings.engine;
  v.engine_speed = std::clamp(rpm, std::max(e.min_rpm, 0.0f), e.max_rpm) * kRpmToRad;
}
bool vehicle_is_shifting(const Vehicle& v) { return v.switch_left > 0.0f; }

u32 vehicle_wheel_count(const Vehicle& v) { return (u32)v.wheels.size(); }
const WheelState* vehicle_wheel(const Vehicle& v, u32 index) { return index < v.wheels.size() ? &v.wheels[index] : nullptr; }
void vehicle_wheel_set_rotation_angle(Vehicle& v, u32 index, f32 radians) {
  if (index < v.wheels.size() && std::isfinite(radians)) v.wheels[index].rotation_angle = std::fmod(radians, kTwoPi);
}
void vehicle_wheel_set_angular_velocity(Vehicle& v, u32 index, f32 w) {
  if (index >= v.wheels.size() || !std::isfinite(w)) return;
  v.wheels[index].angular_velocity = w;
  // A wheel on a track sets the track's speed (at its own rim).
  if (const i8 t = v.track_of[index]; t >= 0) {
    const f32 driven = v.settings.wheels[v.settings.tracks[t].driven_wheel].radius;
    v.track_speed[t] = w * v.settings.wheels[index].radius / driven;
  }
}
void vehicle_wheel_set_steer_angle(Vehicle& v, u32 index, f32 radians) {
  if (index < v.wheels.size() && std::isfinite(radians)) v.wheels[index].steer_angle = radians;
}

bool vehicle_wheel_world_transform(const Vehicle& v, u32 index, glm::vec3 wheel_right, glm::vec3 wheel_up, glm::dvec3& position,
                                   glm::quat& rotation) {
  glm::dvec3 body_pos;
  glm::quat body_rot;
  if (index >= v.wheels.size() || !body_pose(v.world, v.body, body_pos, body_rot)) return false;
  const WheelSettings& s = v.settings.wheels[index];
  const WheelState& w = v.wheels[index];
  glm::vec3 forward, up;
  wheel_basis(s, w.steer_angle, forward, up);
  const glm::vec3 axle = glm::normalize(glm::cross(forward, up));
  // Rolling forward turns the wheel's top toward its forward.
  const glm::quat roll = glm::angleAxis(w.rotation_angle, -axle);
  // The frame that takes the caller's (right, up) onto the wheel's (axle, up).
  const glm::vec3 lr = glm::normalize(wheel_right), lu = glm::normalize(wheel_up);
  const glm::mat3 local(lr, lu, glm::cross(lr, lu));
  const glm::mat3 wheel(axle, up, glm::cross(axle, up));
  const glm::quat frame = glm::quat_cast(wheel * glm::transpose(local));
  rotation = glm::normalize(body_rot * roll * frame);
  position = body_pos + glm::dvec3(body_rot * (s.position + s.suspension_direction * w.suspension_length));
  return true;
}

namespace {

// The world's up (against gravity, else the tester's up) and, when the body's up leans further
// from it than the maximum, the axis that turns it back and by how far past the maximum it is.
bool past_tilt(const Vehicle& v, glm::quat rotation, glm::vec3& axis, f32& excess) {
  if (!(v.cos_max_tilt > -1.0f)) return false;
  glm::vec3 world_up = -glm::vec3(world_gravity(v.world));
  if (!unit(world_up)) world_up = v.tester.up;
  const glm::vec3 body_up = rotation * v.settings.up;
  const f32 cos_tilt = glm::dot(body_up, world_up);
  if (!(cos_tilt < v.cos_max_tilt)) return false;
  axis = glm::cross(body_up, world_up);
  if (!unit(axis)) return false;
  excess = std::acos(std::clamp(cos_tilt, -1.0f, 1.0f)) - std::max(v.settings.max_pitch_roll_angle, 0.0f);
  return excess > 0.0f;
}

// Takes away the angular velocity that tilts the body further from up.
void hold_tilt_rate(Vehicle& v, glm::vec3 axis) {
  const glm::vec3 angular = body_angular_velocity(v.world, v.body);
  const f32 away = glm::dot(angular, axis);
  if (away < 0.0f) body_set_angular_velocity(v.world, v.body, angular - axis * away);
}

// The motorcycle's lean spring: the target follows the turn, the body is turned toward it about
// its forward axis by an implicit spring, damper and integral.
void lean_step(Vehicle& v, const BodyFrame& f, f32 dt) {
  const LeanSettings& l = v.settings.lean;
  glm::vec3 world_up = -glm::vec3(world_gravity(v.world));
  const f32 g = glm::length(world_up);
  if (!unit(world_up)) world_up = v.tester.up;
  glm::vec3 fwd = f.rotation * v.settings.forward;
  fwd -= world_up * glm::dot(fwd, world_up);
  if (!unit(fwd)) return;
  // Right is +x of a body facing +z with +y up; a turn toward it is a positive yaw about up, and
  // leaning toward it a positive turn about `axis`.
  const glm::vec3 right = glm::cross(world_up, fwd), axis = glm::cross(world_up, right);
  const f32 pull = glm::dot(f.linear, fwd) * glm::dot(f.angular, world_up);
  const f32 wanted = g > 1e-3f ? std::clamp(std::atan(pull / g), -l.max_lean_angle, l.max_lean_angle) : 0.0f;
  const f32 keep = std::clamp(l.smoothing_factor, 0.0f, 1.0f);
  v.target_lean = keep * v.target_lean + (1.0f - keep) * wanted;
  const glm::vec3 body_up = f.rotation * v.settings.up;
  const f32 error = std::atan2(glm::dot(body_up, right), glm::dot(body_up, world_up)) - v.target_lean;
  v.lean_integral = v.lean_integral * std::max(0.0f, 1.0f - l.spring_integration_coefficient_decay * dt) + error * dt;
  // A turn about forward: seen as the inverse mass of a sideways push one metre up.
  const glm::dvec3 com = body_center_of_mass(v.world, v.body);
  const f64 inv = body_inverse_mass_at(v.world, v.body, com + glm::dvec3(world_up), right) - body_inverse_mass_at(v.world, v.body, com, right);
  if (!(inv > 0.0)) return;
  const f32 rate = glm::dot(f.angular, axis);
  const f32 soft = 1.0f + (l.spring_damping * dt + l.spring_constant * dt * dt) * (f32)inv;
  const f32 impulse = -(l.spring_constant * error + l.spring_damping * rate + l.spring_integration_coefficient * v.lean_integral) * dt / soft;
  body_add_angular_impulse(v.world, v.body, axis * impulse);
}

}  // namespace

void vehicle_step(Vehicle& v, f64 dt64) {
  const f32 dt = (f32)dt64;
  if (!(dt > 0.0f) || !body_is_added(v.world, v.body) || !body_is_active(v.world, v.body)) return;
  BodyFrame f;
  if (!body_pose(v.world, v.body, f.position, f.rotation)) return;
  f.com = body_center_of_mass(v.world, v.body);
  f.linear = body_linear_velocity(v.world, v.body);
  f.angular = body_angular_velocity(v.world, v.body);
  const auto to_world = [&](glm::vec3 local) { return f.position + glm::dvec3(f.rotation * local); };
  const u32 n = (u32)v.wheels.size();
  const f32 forward_speed = glm::dot(f.linear, f.rotation * v.settings.forward);
  const bool tracked = v.settings.kind == ControllerKind::tracked;

  // Transmission and engine into the torques of the wheels or the tracks.
  f32 throttle = 0.0f, brake = 0.0f;
  const f32 clutch = transmission_step(v, forward_speed, dt, throttle, brake);
  std::vector<f32>& torque = v.torque;
  drivetrain_step(v, throttle, clutch, dt, torque);
  // Drive, damping and brakes on a spin.
  const auto spin_step = [&](f32& w, f32 inertia, f32 drive, f32 damping, f32 brake_torque) {
    w += drive * dt / inertia;
    w *= std::max(0.0f, 1.0f - damping * dt);
    const f32 slow = brake_torque * dt / inertia;
    w = w > 0.0f ? std::max(w - slow, 0.0f) : std::min(w + slow, 0.0f);
  };
  v.patches.clear();
  if (tracked)
    for (u32 t = 0; t < 2; ++t) {
      const TrackSettings& k = v.settings.tracks[t];
      spin_step(v.track_speed[t], k.inertia, torque[t], k.angular_damping, brake * k.max_brake_torque);
    }

  for (u32 i = 0; i < n; ++i) {
    const WheelSettings& s = v.settings.wheels[i];
    WheelState& w = v.wheels[i];
    // What the tyre turns: the wheel, or its whole track at the driven wheel's radius.
    const i8 track = v.track_of[i];
    f32* spin = &w.angular_velocity;
    f32 spin_radius = s.radius, spin_inertia = s.inertia;
    if (track >= 0) {
      const TrackSettings& k = v.settings.tracks[track];
      spin = &v.track_speed[track];
      spin_radius = v.settings.wheels[k.driven_wheel].radius;
      spin_inertia = k.inertia;
    }
    w.steer_angle = tracked ? 0.0f : v.right * s.max_steer_angle;
    if (!tracked) spin_step(w.angular_velocity, s.inertia, torque[i], s.angular_damping, brake * s.max_brake_torque + v.handbrake * s.max_handbrake_torque);

    // The collision tester.
    const glm::dvec3 start = to_world(s.position);
    const glm::vec3 down = f.rotation * s.suspension_direction;
    glm::vec3 fwd, wheel_up;
    wheel_basis(s, w.steer_angle, fwd, wheel_up);
    // The cylinder's pose (axle along x) in the body's frame, a proper rotation.
    const glm::vec3 axle = glm::normalize(glm::cross(wheel_up, fwd));
    const glm::quat frame = glm::quat_cast(glm::mat3(axle, glm::cross(fwd, axle), fwd));
    Ground hit;
    w.suspension_lambda = w.suspension_max_up_lambda = 0.0f;
    w.longitudinal_slip = w.lateral_slip = 0.0f;
    w.contact = find_ground(v, i, start, f.rotation, down, frame, hit) && hit.length <= s.suspension_max_length;
    if (!w.contact) {
      w.contact_body = BodyId{};
      w.contact_user_data = 0;
      w.contact_normal = glm::vec3(0.0f);
      w.suspension_length = s.suspension_max_length;
      continue;
    }
    w.contact_body = hit.leaf.body;
    w.contact_user_data = hit.leaf.user_data;
    w.contact_point = hit.point;
    w.contact_normal = hit.normal;
    const f32 length = hit.length;
    w.suspension_length = std::max(length, s.suspension_min_length);

    // Suspension: a soft spring toward its rest length (plus preload), then the lower stop.
    const glm::vec3 up = -down;
    const glm::dvec3 at = s.enable_suspension_force_point ? to_world(s.suspension_force_point) : w.contact_point;
    const f32 inv_mass = inverse_mass_pair(v, w.contact_body, at, up);
    if (inv_mass > 0.0f) {
      const f32 m = 1.0f / inv_mass;
      const f32 omega = kTwoPi * s.suspension_frequency;
      const f32 a1 = 2.0f * s.suspension_damping + dt * omega, a2 = dt * omega * a1, a3 = 1.0f / (1.0f + a2);
      const f32 c = length - (s.suspension_max_length + s.suspension_preload_length);
      const f32 rate = glm::dot(velocity_at(f, at) - point_velocity(v.world, w.contact_body, at), up);
      const f32 lambda = std::max(-a2 * a3 * m * (rate + omega / a1 * c), 0.0f);
      w.suspension_lambda = lambda;
      f32 stop = 0.0f;
      // The stop takes back at most 1 m/s of its overlap per substep, so a wheel that starts
      // inside the ground climbs out instead of launching the body.
      if (length < s.suspension_min_length) {
        const f32 recover = std::min(0.2f * (s.suspension_min_length - length) / dt, 1.0f);
        stop = std::max(-m * (rate + lambda * inv_mass - recover), 0.0f);
      }
      w.suspension_max_up_lambda = stop;
      push_pair(v, w.contact_body, up * (lambda + stop), at);
      f.linear = body_linear_velocity(v.world, v.body);
      f.angular = body_angular_velocity(v.world, v.body);
    }

    // The tyre's patch for the friction below.
    fwd = f.rotation * fwd;
    const glm::vec3 normal = w.contact_normal;
    fwd -= normal * glm::dot(fwd, normal);
    if (glm::length(fwd) < 1e-4f) continue;
    Patch p;
    p.wheel = i;
    p.spin = spin;
    p.spin_radius = spin_radius;
    p.spin_inertia = spin_inertia;
    p.forward = glm::normalize(fwd);
    p.side = glm::normalize(glm::cross(normal, p.forward));
    p.inv_long = inverse_mass_pair(v, w.contact_body, w.contact_point, p.forward) + spin_radius * spin_radius / spin_inertia;
    p.inv_lat = inverse_mass_pair(v, w.contact_body, w.contact_point, p.side);
    v.patches.push_back(p);
  }

  // Tyre friction along the ground, against the spins, limited by the load: a few rounds over all
  // patches with accumulated impulses, so no wheel gets first pick (it matters most on tracks,
  // whose wheels share one spin). The friction comes from the slips before the first round.
  const u32 rounds = v.settings.velocity_steps_override > 0 ? (u32)v.settings.velocity_steps_override : kFrictionRounds;
  for (u32 round = 0; round < rounds; ++round) {
    for (Patch& p : v.patches) {
      WheelState& w = v.wheels[p.wheel];
      const WheelSettings& s = v.settings.wheels[p.wheel];
      const glm::vec3 rel = velocity_at(f, w.contact_point) - point_velocity(v.world, w.contact_body, w.contact_point);
      const f32 v_long = glm::dot(rel, p.forward), v_lat = glm::dot(rel, p.side);
      const f32 rim = *p.spin * p.spin_radius;
      if (round == 0) {
        const f32 long_slip = std::fabs(rim - v_long) / std::max(std::fabs(v_long), 0.1f);
        const f32 lat_slip = std::atan2(std::fabs(v_lat), std::max(std::fabs(v_long), 0.1f));
        // Tracked vehicles report no slips.
        if (!tracked) w.longitudinal_slip = long_slip, w.lateral_slip = lat_slip;
        const f32 load = w.suspension_lambda + w.suspension_max_up_lambda;
        p.max_long = load * (tracked ? kTrackLongitudinalFriction : s.longitudinal_friction.evaluate(long_slip));
        p.max_lat = load * (tracked ? kTrackLateralFriction : s.lateral_friction.evaluate(lat_slip / (0.5f * kPi)));
      }
      const auto accumulate = [](f32& total, f32 delta, f32 limit) {
        const f32 before = total;
        total = std::clamp(total + delta, -limit, limit);
        return total - before;
      };
      const f32 d_long = accumulate(p.long_impulse, p.inv_long > 0.0f ? (rim - v_long) / p.inv_long : 0.0f, p.max_long);
      const f32 d_lat = accumulate(p.lat_impulse, p.inv_lat > 0.0f ? -v_lat / p.inv_lat : 0.0f, p.max_lat);
      *p.spin -= d_long * p.spin_radius / p.spin_inertia;
      push_pair(v, w.contact_body, p.forward * d_long + p.side * d_lat, w.contact_point);
      f.linear = body_linear_velocity(v.world, v.body);
      f.angular = body_angular_velocity(v.world, v.body);
    }
  }
  // The wheels roll on; a track's wheels at its rim speed.
  for (u32 i = 0; i < n; ++i) {
    WheelState& w = v.wheels[i];
    if (const i8 t = v.track_of[i]; t >= 0)
      w.angular_velocity = v.track_speed[t] * v.settings.wheels[v.settings.tracks[t].driven_wheel].radius / v.settings.wheels[i].radius;
    w.rotation_angle = std::fmod(w.rotation_angle + w.angular_velocity * dt + kTwoPi, kTwoPi);
  }
  if (v.settings.kind == ControllerKind::motorcycle) lean_step(v, f, dt);

  // Anti-roll bars: the longer side is pulled down, the shorter pushed up.
  for (const AntiRollBar& bar : v.settings.anti_roll_bars) {
    const WheelState& l = v.wheels[(size_t)bar.left_wheel];
    const WheelState& r = v.wheels[(size_t)bar.right_wheel];
    if (!l.contact || !r.contact || bar.left_wheel == bar.right_wheel) continue;
    const f32 impulse = bar.stiffness * (l.suspension_length - r.suspension_length) * dt;
    const WheelSettings& ls = v.settings.wheels[(size_t)bar.left_wheel];
    const WheelSettings& rs = v.settings.wheels[(size_t)bar.right_wheel];
    body_add_impulse_at(v.world, v.body, f.rotation * ls.suspension_direction * impulse, to_world(ls.position));
    body_add_impulse_at(v.world, v.body, -(f.rotation * rs.suspension_direction) * impulse, to_world(rs.position));
  }

  // The tilt limit's velocity part: past the maximum angle, no more turning away from up.
  glm::vec3 axis;
  f32 excess = 0.0f;
  if (past_tilt(v, f.rotation, axis, excess)) hold_tilt_rate(v, axis);
}

void vehicle_post_step(Vehicle& v, f64 dt) {
  if (!(dt > 0.0) || !body_is_added(v.world, v.body) || !body_is_active(v.world, v.body)) return;
  glm::dvec3 position;
  glm::quat rotation;
  glm::vec3 axis;
  f32 excess = 0.0f;
  if (!body_pose(v.world, v.body, position, rotation) || !past_tilt(v, rotation, axis, excess)) return;
  // All of the excess goes, about the centre of mass (the body turns in place): a share per
  // pass would leave gravity and the contacts a standing overshoot of a degree or more.
  const glm::quat turn = glm::angleAxis(excess, axis);
  const glm::dvec3 com = body_center_of_mass(v.world, v.body);
  const glm::quat turned = glm::normalize(turn * rotation);
  body_set_pose_when_changed(v.world, v.body, com + glm::dvec3(turn * glm::vec3(position - com)), turned, Activation::dont_activate);
  hold_tilt_rate(v, axis);
}

void vehicle_debug_draw(const Vehicle& v, const DebugSink& sink) {
  if (!sink.line) return;
  constexpr u32 kRed = 0xff0000ffu, kGreen = 0xff00ff00u, kBlue = 0xffff0000u, kYellow = 0xff00ffffu, kWhite = 0xffffffffu;
  constexpr u32 kRing = 16;
  glm::dvec3 body_pos;
  glm::quat body_rot;
  if (!body_pose(v.world, v.body, body_pos, body_rot)) return;
  const auto line = [&](glm::dvec3 a, glm::dvec3 b, u32 rgba) { sink.line(sink.context, a, b, rgba); };
  for (u32 i = 0; i < (u32)v.wheels.size(); ++i) {
    const WheelSettings& s = v.settings.wheels[i];
    const WheelState& w = v.wheels[i];
    glm::dvec3 centre;
    glm::quat pose;
    // The frame's x is the axle, its y the wheel's up turned by the roll.
    if (!vehicle_wheel_world_transform(v, i, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, centre, pose)) continue;
    line(body_pos + glm::dvec3(body_rot * s.position), centre, kYellow);
    const glm::vec3 up = pose * glm::vec3(0.0f, 1.0f, 0.0f), ahead = pose * glm::vec3(0.0f, 0.0f, 1.0f);
    const auto rim = [&](u32 k) {
      const f32 a = kTwoPi * (f32)k / (f32)kRing;
      return centre + glm::dvec3((up * std::cos(a) + ahead * std::sin(a)) * s.radius);
    };
    const u32 colour = w.contact ? kGreen : kRed;
    for (u32 k = 0; k < kRing; ++k) line(rim(k), rim(k + 1), colour);
    line(centre, rim(0), colour);
    if (!w.contact) continue;
    for (u32 axis = 0; axis < 3; ++axis) {
      glm::dvec3 d(0.0);
      d[(glm::length_t)axis] = 0.05;
      line(w.contact_point - d, w.contact_point + d, kWhite);
    }
    line(w.contact_point, w.contact_point + glm::dvec3(w.contact_normal) * 0.5, kBlue);
  }
}

}  // namespace vorn::rigid3d
