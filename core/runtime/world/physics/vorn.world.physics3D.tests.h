#pragma once

// Helpers of the "physics3D" suite's files: worlds whose slot 0 meets itself, bodies placed
// from block text, their records and layer ids, presets baked by hand and ticks that resolve,
// step and settle.

#include <cmath>
#include <string>

#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::physics3D_test_support {

namespace r3 = rigid3d;
namespace rows = test_support::physics_rows;

inline ID32 id(const char* text) { return strings::add(text); }
inline bool near(f64 a, f64 b, f64 tol = 1e-3) { return std::fabs(a - b) <= tol; }
inline ID32 collider(Collider3DKind k) { return collider3D_type(k); }
// A material back to its defaults, keeping its id.
inline void reset_material(physics::PhysicsMaterial& m) {
  const u32 kept = m.id;
  m = physics::PhysicsMaterial{};
  m.id = kept;
}

// Slot 0 meets slot 0, so the scenes' bodies collide.
inline World make_world(const char* name) {
  physics::config().pairs[0][0] = 1;
  World w = create(id(name));
  rows::settle(w);
  return w;
}
inline WorldData& data(World w) { return *get_data(w); }
inline Physics3DData& phys(World w) { return *physics3D_data(w); }
inline Body3DData* body(World w, Entity e) { return body3D_record(data(w), e); }
inline r3::BodyId body_id(World w, Entity e) {
  Body3DData* b = body(w, e);
  return r3::BodyId{b ? b->body_id : r3::kInvalidBody};
}
inline r3::ShapeRef shape_of(World w, Entity e) { return r3::body_shape(phys(w).system, body_id(w, e)); }

// An entity with a transform at p and a body3D of the fields; its body comes at the resolve.
inline Entity body_at(World w, glm::vec3 p, const std::string& fields, glm::vec3 scale = glm::vec3(1.0f)) {
  Entity e = entity::create(w);
  transform::make_with(e, p, glm::quat(1, 0, 0, 0), scale);
  rows::add(w, kBody3DModifier, e, fields);
  return e;
}

// A preset baked on the slot, in a configuration of `channels` channels.
inline ID32 baked_preset(const char* name, u8 slot, u32 channels, u64 responses = 0) {
  physics::CollisionConfig& c = physics::config();
  c.channel_count = channels;
  physics::CollisionPreset entry{id(name), 0, responses};
  entry.channel_slot = slot;
  vn::array::push(c.presets, entry);
  return entry.id;
}

inline void tick(World w, f64 dt, i32 n = 1) {
  for (i32 i = 0; i < n; ++i) {
    physics3D_resolve(w);
    do_tick(w, dt);
    rows::settle(w);
  }
}

}  // namespace vorn::world::physics3D_test_support
