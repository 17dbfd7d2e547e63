// Constraints of the 3D rigid-body layer on Bullet: one slot table per world, the library's
// hinge, slider, fixed (its six-axis spring constraint) and point constraints, and our own
// one-row distance range. Each slot keeps its joint feedback, so the impulse of the last
// substep is the feedback force times that substep; hinge motor torques become impulses per
// substep before each one.

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.joints.h"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.internal.h"

namespace vorn::rigid3d {
namespace {

constexpr f64 kPi = 3.14159265358979323846;

btVector3 to_bt(glm::dvec3 v) { return btVector3(v.x, v.y, v.z); }
glm::dvec3 from_bt(const btVector3& v) { return glm::dvec3(v.x(), v.y(), v.z()); }
bool finite(f64 v) { return std::isfinite(v); }
bool finite(glm::dvec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
bool unit(glm::dvec3 v) { return finite(v) && std::abs(glm::dot(v, v) - 1.0) < 1e-3; }

// Keeps the distance between two anchors within [min, max]: one row along the line between
// them, pulling when too far and pushing when too near; none in between.
class DistanceRange final : public btTypedConstraint {
 public:
  DistanceRange(btRigidBody& a, btRigidBody& b, btVector3 pa, btVector3 pb, btScalar min, btScalar max)
      : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), pa_(pa), pb_(pb), min_(min), max_(max) {}

  btVector3 pa_, pb_;
  btScalar min_, max_;

  btScalar length() const { return (world_b() - world_a()).length(); }

  void getInfo1(btConstraintInfo1* info) override {
    const btScalar d = length();
    const bool active = min_ == max_ || d > max_ || d < min_;
    info->m_numConstraintRows = active ? 1 : 0;
    info->nub = active ? 0 : 0;
  }

  void getInfo2(btConstraintInfo2* info) override {
    const btVector3 a = world_a(), b = world_b();
    btVector3 n = b - a;
    const btScalar d = n.length();
    n = d > 1e-9 ? n / d : btVector3(0.0, 1.0, 0.0);
    const btVector3 ra = a - m_rbA.getCenterOfMassPosition(), rb = b - m_rbB.getCenterOfMassPosition();
    const btVector3 ja = ra.cross(n), jb = rb.cross(n);
    for (int i = 0; i < 3; ++i) {
      info->m_J1linearAxis[i] = n[i];
      info->m_J1angularAxis[i] = ja[i];
      info->m_J2linearAxis[i] = -n[i];
      info->m_J2angularAxis[i] = -jb[i];
    }
    const btScalar k = info->fps * info->erp;
    if (min_ == max_) {
      info->m_constraintError[0] = k * (d - max_);
    } else if (d > max_) {
      info->m_constraintError[0] = k * (d - max_);
      info->m_lowerLimit[0] = 0.0;
      info->m_upperLimit[0] = SIMD_INFINITY;
    } else {
      info->m_constraintError[0] = k * (d - min_);
      info->m_lowerLimit[0] = -SIMD_INFINITY;
      info->m_upperLimit[0] = 0.0;
    }
  }

  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0.0; }

 private:
  btVector3 world_a() const { return m_rbA.getCenterOfMassTransform() * pa_; }
  btVector3 world_b() const { return m_rbB.getCenterOfMassTransform() * pb_; }
};

struct Slot {
  std::unique_ptr<btTypedConstraint> constraint;
  // Apart from the slot: the library keeps a pointer to it, and the slot table grows.
  std::unique_ptr<btJointFeedback> feedback;
  ConstraintKind kind = ConstraintKind::hinge;
  BodyId a, b;
  f64 motor_max = 0.0;
  f64 motor_target = 0.0;
  f64 solved_substep = 0.0;  // the last substep that solved it (one with either body active)
  u8 sequence = 0;
  bool live = false;
  bool in_world = false;
  bool motor = false;
  bool collide_connected = false;
};

struct Table {
  std::vector<Slot> slots;
  std::vector<u32> free;
  u32 live = 0;
  f64 last_substep = 0.0;
};

std::unordered_map<u32, Table>& tables() {
  static std::unordered_map<u32, Table> map;
  return map;
}

Table* table_of(WorldId world) {
  auto it = tables().find(world.bits);
  return it == tables().end() ? nullptr : &it->second;
}

Slot* find(WorldId world, ConstraintId id) {
  Table* t = table_of(world);
  if (!t || !id.valid() || id.index() >= t->slots.size()) return nullptr;
  Slot& s = t->slots[id.index()];
  return s.live && s.sequence == id.sequence() ? &s : nullptr;
}

// Columns: first, second, third.
btMatrix3x3 basis(glm::dvec3 c0, glm::dvec3 c1, glm::dvec3 c2) {
  return btMatrix3x3(c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z);
}

void put_in(btDiscreteDynamicsWorld* dw, Slot& s) {
  if (s.in_world || !dw) return;
  dw->addConstraint(s.constraint.get(), !s.collide_connected);
  s.in_world = true;
}

void take_out(btDiscreteDynamicsWorld* dw, Slot& s) {
  if (!s.in_world) return;
  if (dw) dw->removeConstraint(s.constraint.get());
  s.in_world = false;
}

void free_slot(WorldId world, Table& t, u32 index) {
  Slot& s = t.slots[index];
  take_out(detail::dynamics_world(world), s);
  s.constraint.reset();
  s.feedback.reset();
  s.live = false;
  s.sequence = (u8)(s.sequence + 1);
  t.free.push_back(index);
  t.live -= 1;
}

btTypedConstraint* make(btRigidBody& a, btRigidBody& b, const ConstraintSettings& s) {
  const btVector3 pa = to_bt(s.point_a), pb = to_bt(s.point_b);
  switch (s.kind) {
    case ConstraintKind::hinge: {
      const btMatrix3x3 m = basis(s.normal, glm::cross(s.axis, s.normal), s.axis);
      auto* h = new btHingeConstraint(a, b, btTransform(m, pa), btTransform(m, pb));
      // The library's angle and motor turn the other way round the axis: B's turn relative to A
      // is the negated angle.
      if (s.limit) h->setLimit(-s.limit_max, -s.limit_min);
      return h;
    }
    case ConstraintKind::slider: {
      const btMatrix3x3 m = basis(s.axis, s.normal, glm::cross(s.axis, s.normal));
      auto* sl = new btSliderConstraint(a, b, btTransform(m, pa), btTransform(m, pb), true);
      // Free along the axis unless limited (lower above upper), no turn about it.
      sl->setLowerLinLimit(s.limit ? s.limit_min : 1.0);
      sl->setUpperLinLimit(s.limit ? s.limit_max : -1.0);
      sl->setLowerAngLimit(0.0);
      sl->setUpperAngLimit(0.0);
      if (s.motor) {
        sl->setPoweredLinMotor(true);
        sl->setTargetLinMotorVelocity(s.motor_target);
        sl->setMaxLinMotorForce(s.motor_max);
      }
      return sl;
    }
    case ConstraintKind::distance:
      return new DistanceRange(a, b, pa, pb, s.limit_min, s.limit_max);
    case ConstraintKind::fixed: {
      // Welded in the pose they have now.
      const btTransform fb = b.getCenterOfMassTransform().inverse() * a.getCenterOfMassTransform();
      return new btFixedConstraint(a, b, btTransform::getIdentity(), fb);
    }
    case ConstraintKind::point:
      return new btPoint2PointConstraint(a, b, pa, pb);
  }
  return nullptr;
}

// Moves the slot's anchor on one body by -delta (the body's centre of mass moved by delta).
void shift_anchor(Slot& s, bool on_a, const btVector3& delta) {
  btTypedConstraint* c = s.constraint.get();
  auto shifted = [&](btTransform f) {
    f.setOrigin(f.getOrigin() - delta);
    return f;
  };
  switch (s.kind) {
    case ConstraintKind::hinge: {
      auto* h = static_cast<btHingeConstraint*>(c);
      on_a ? h->setFrames(shifted(h->getAFrame()), h->getBFrame()) : h->setFrames(h->getAFrame(), shifted(h->getBFrame()));
      break;
    }
    case ConstraintKind::slider: {
      auto* sl = static_cast<btSliderConstraint*>(c);
      on_a ? sl->setFrames(shifted(sl->getFrameOffsetA()), sl->getFrameOffsetB())
           : sl->setFrames(sl->getFrameOffsetA(), shifted(sl->getFrameOffsetB()));
      break;
    }
    case ConstraintKind::fixed: {
      auto* f = static_cast<btFixedConstraint*>(c);
      on_a ? f->setFrames(shifted(f->getFrameOffsetA()), f->getFrameOffsetB())
           : f->setFrames(f->getFrameOffsetA(), shifted(f->getFrameOffsetB()));
      break;
    }
    case ConstraintKind::point: {
      auto* p = static_cast<btPoint2PointConstraint*>(c);
      on_a ? p->setPivotA(p->getPivotInA() - delta) : p->setPivotB(p->getPivotInB() - delta);
      break;
    }
    case ConstraintKind::distance: {
      auto* d = static_cast<DistanceRange*>(c);
      (on_a ? d->pa_ : d->pb_) -= delta;
      break;
    }
  }
}

}  // namespace

bool constraint_settings_valid(const ConstraintSettings& s) {
  if (!finite(s.point_a) || !finite(s.point_b) || !finite(s.limit_min) || !finite(s.limit_max) || !finite(s.motor_target) ||
      !finite(s.motor_max))
    return false;
  if (s.motor && s.motor_max < 0.0) return false;
  switch (s.kind) {
    case ConstraintKind::hinge:
    case ConstraintKind::slider:
      if (!unit(s.axis) || !unit(s.normal) || std::abs(glm::dot(s.axis, s.normal)) > 1e-3) return false;
      if (!s.limit) return true;
      if (s.limit_min > s.limit_max) return false;
      return s.kind == ConstraintKind::slider || (s.limit_min >= -kPi - 1e-6 && s.limit_max <= kPi + 1e-6);
    case ConstraintKind::distance:
      return s.limit_min <= s.limit_max && s.limit_min + s.limit_max > 0.0;
    case ConstraintKind::fixed:
    case ConstraintKind::point:
      return true;
  }
  return false;
}

ConstraintId create_constraint(WorldId world, BodyId a, BodyId b, const ConstraintSettings& settings) {
  btDiscreteDynamicsWorld* dw = detail::dynamics_world(world);
  btRigidBody* ra = detail::rigid_body(world, a);
  btRigidBody* rb = detail::rigid_body(world, b);
  if (!dw || !ra || !rb || ra == rb || !constraint_settings_valid(settings)) return {};
  Table& t = tables()[world.bits];
  u32 index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() >= 0x7fffffu) return {};
    index = (u32)t.slots.size();
    t.slots.emplace_back();
  }
  Slot& s = t.slots[index];
  s.constraint.reset(make(*ra, *rb, settings));
  s.feedback = std::make_unique<btJointFeedback>();
  s.constraint->setJointFeedback(s.feedback.get());
  s.kind = settings.kind;
  s.a = a;
  s.b = b;
  s.motor = settings.motor && settings.kind == ConstraintKind::hinge;
  s.motor_target = settings.motor_target;
  s.motor_max = settings.motor_max;
  s.collide_connected = settings.collide_connected;
  s.live = true;
  s.in_world = false;
  s.solved_substep = 0.0;
  t.live += 1;
  if (s.motor) static_cast<btHingeConstraint*>(s.constraint.get())->enableAngularMotor(true, -s.motor_target, 0.0);
  if (detail::body_added(world, a) && detail::body_added(world, b)) {
    put_in(dw, s);
    ra->activate(true);
    rb->activate(true);
  }
  return ConstraintId{index | ((u32)s.sequence << 23)};
}

void destroy_constraint(WorldId world, ConstraintId id) {
  Slot* s = find(world, id);
  if (!s) return;
  Table& t = *table_of(world);
  btRigidBody* ra = detail::rigid_body(world, s->a);
  btRigidBody* rb = detail::rigid_body(world, s->b);
  free_slot(world, t, id.index());
  // The bodies it held may have slept; they must feel it gone.
  if (ra && detail::body_added(world, s->a)) ra->activate(true);
  if (rb && detail::body_added(world, s->b)) rb->activate(true);
}

bool constraint_is_valid(WorldId world, ConstraintId id) { return find(world, id) != nullptr; }

u32 world_constraint_count(WorldId world) {
  Table* t = table_of(world);
  return t && detail::dynamics_world(world) ? t->live : 0;
}

namespace {

glm::dvec3 impulse_of(const Slot& s) {
  btVector3 f = s.feedback->m_appliedForceBodyB;
  if (f.fuzzyZero()) f = -s.feedback->m_appliedForceBodyA;
  return from_bt(f) * s.solved_substep;
}

f64 position_of(const Slot& s) {
  btTypedConstraint* c = s.constraint.get();
  switch (s.kind) {
    case ConstraintKind::hinge:
      return -static_cast<btHingeConstraint*>(c)->getHingeAngle();
    case ConstraintKind::slider: {
      // The offset along the axis in the pose the bodies are in now; the library's own linear
      // position is the one its last solve saw.
      auto* sl = static_cast<btSliderConstraint*>(c);
      sl->calculateTransforms(c->getRigidBodyA().getCenterOfMassTransform(), c->getRigidBodyB().getCenterOfMassTransform());
      return sl->getLinDepth();
    }
    case ConstraintKind::distance:
      return static_cast<DistanceRange*>(c)->length();
    default:
      return 0.0;
  }
}

}  // namespace

glm::dvec3 constraint_impulse(WorldId world, ConstraintId id) {
  Slot* s = find(world, id);
  return s ? impulse_of(*s) : glm::dvec3(0.0);
}

f64 constraint_substep(WorldId world, ConstraintId id) {
  Slot* s = find(world, id);
  return s ? s->solved_substep : 0.0;
}

f64 constraint_position(WorldId world, ConstraintId id) {
  Slot* s = find(world, id);
  return s ? position_of(*s) : 0.0;
}

ConstraintReading constraint_read(WorldId world, ConstraintId id) {
  Slot* s = find(world, id);
  if (!s) return {};
  return ConstraintReading{true, position_of(*s), impulse_of(*s), s->solved_substep};
}

f64 world_last_substep(WorldId world) {
  Table* t = table_of(world);
  return t && detail::dynamics_world(world) ? t->last_substep : 0.0;
}

namespace detail {

void constraints_before_substep(WorldId world, f64 substep) {
  Table& t = tables()[world.bits];
  t.last_substep = substep;
  for (Slot& s : t.slots) {
    if (!s.live || !s.in_world) continue;
    btTypedConstraint* c = s.constraint.get();
    if (c->getRigidBodyA().isActive() || c->getRigidBodyB().isActive()) s.solved_substep = substep;
    if (s.motor) static_cast<btHingeConstraint*>(c)->enableAngularMotor(true, -s.motor_target, s.motor_max * substep);
  }
}

void constraints_body_destroyed(WorldId world, BodyId body) {
  Table* t = table_of(world);
  if (!t) return;
  for (u32 i = 0; i < t->slots.size(); ++i) {
    Slot& s = t->slots[i];
    if (s.live && (s.a == body || s.b == body)) free_slot(world, *t, i);
  }
}

void constraints_body_removed(WorldId world, BodyId body) {
  Table* t = table_of(world);
  if (!t) return;
  btDiscreteDynamicsWorld* dw = dynamics_world(world);
  for (Slot& s : t->slots)
    if (s.live && (s.a == body || s.b == body)) take_out(dw, s);
}

void constraints_body_added(WorldId world, BodyId body) {
  Table* t = table_of(world);
  if (!t) return;
  btDiscreteDynamicsWorld* dw = dynamics_world(world);
  for (Slot& s : t->slots)
    if (s.live && !s.in_world && (s.a == body || s.b == body) && body_added(world, s.a) && body_added(world, s.b)) put_in(dw, s);
}

void constraints_center_moved(WorldId world, BodyId body, glm::dvec3 delta) {
  Table* t = table_of(world);
  if (!t || !(glm::dot(delta, delta) > 0.0)) return;
  for (Slot& s : t->slots) {
    if (!s.live) continue;
    if (s.a == body) shift_anchor(s, true, to_bt(delta));
    if (s.b == body) shift_anchor(s, false, to_bt(delta));
  }
}

void constraints_world_destroyed(WorldId world) {
  Table* t = table_of(world);
  if (!t) return;
  btDiscreteDynamicsWorld* dw = dynamics_world(world);
  for (Slot& s : t->slots) {
    if (s.live && s.in_world && dw) dw->removeConstraint(s.constraint.get());
    s.constraint.reset();
  }
  tables().erase(world.bits);
}

}  // namespace detail
}  // namespace vorn::rigid3d
