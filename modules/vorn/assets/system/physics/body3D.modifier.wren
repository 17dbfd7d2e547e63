// The body3D modifier from scripts: an entity's 3D body, its world bounds, forces, impulses and
// velocities, and its collision channel and responses. Entities are tagged handles; vectors
// are lists [x, y, z] in world space (a missing z is 0). Responses are "ignore", "overlap" or
// "block" (any other text sets block). An entity without a body is left alone and reads zeros.

class Body3D {
  // [min x, min y, min z, max x, max y, max z]
  foreign static get_aabb(entity)
  foreign static add_torque(entity, torque)
  foreign static add_force(entity, force)
  foreign static add_force(entity, force, point)
  foreign static add_force_and_torque(entity, force, torque)
  foreign static add_impulse(entity, impulse)
  foreign static add_impulse(entity, impulse, point)
  foreign static add_angular_impulse(entity, impulse)
  foreign static set_linear_velocity(entity, velocity)
  foreign static set_angular_velocity(entity, velocity)
  foreign static get_linear_velocity(entity)
  foreign static get_angular_velocity(entity)
  // Both velocities to zero.
  foreign static stop(entity)
  foreign static set_collision_channel(entity, channel)
  foreign static set_collision_response(entity, channel, response)
  foreign static get_collision_response(entity, channel)
}
