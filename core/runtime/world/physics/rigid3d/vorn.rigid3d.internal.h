#pragma once

// What the layer's sources share beside the public headers: the library's objects behind a
// world and a body, and the calls the world and body code makes into the constraint table.

#include <glm/vec3.hpp>

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"

class btRigidBody;
class btDiscreteDynamicsWorld;

namespace vorn::rigid3d::detail {

// Null for a stale world or body.
btDiscreteDynamicsWorld* dynamics_world(WorldId world);
btRigidBody* rigid_body(WorldId world, BodyId body);
bool body_added(WorldId world, BodyId body);

// The constraint table's share of world and body changes (vorn.rigid3d.joints.cpp).
void constraints_before_substep(WorldId world, f64 substep);
void constraints_body_destroyed(WorldId world, BodyId body);
void constraints_body_removed(WorldId world, BodyId body);
void constraints_body_added(WorldId world, BodyId body);
// `delta`: how far the centre of mass moved in the body's frame.
void constraints_center_moved(WorldId world, BodyId body, glm::dvec3 delta);
void constraints_world_destroyed(WorldId world);

}  // namespace vorn::rigid3d::detail
