// The body3D modifier from scripts: an entity's 3D body, its world bounds, forces, impulses and
// velocities, its collision channel and responses, and its contacts. Entities are tagged handles; vectors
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

  // fn.call(block) after each 3D step with contacts of this body: the handle of a block of
  // "vorn: system/physics/contact.block" rows, valid during the call. Answers the handle
  // unlisten takes.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  // True when the listener was removed.
  foreign static unlisten(entity, handle)
}
