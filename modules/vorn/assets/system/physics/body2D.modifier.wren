// The body2D modifier from scripts: a 2D body's bounds, forces and impulses (lists [x, y] in
// the 2D layer's units, applied awake), its collision channel and responses ("ignore",
// "overlap", "block"), and its contacts. Entities without a body are left alone and answer
// zeros and "ignore".

class Body2D {
  // [min x, min y, max x, max y] of the body's shapes.
  foreign static get_aabb(entity)
  foreign static add_torque(entity, torque)
  foreign static add_force(entity, force)
  // The force at a world point.
  foreign static add_force(entity, force, point)
  foreign static add_force_and_torque(entity, force, torque)
  foreign static add_impulse(entity, impulse)
  foreign static add_impulse(entity, impulse, point)
  foreign static add_angular_impulse(entity, impulse)
  foreign static set_collision_channel(entity, channel)
  foreign static set_collision_response(entity, channel, response)
  foreign static get_collision_response(entity, channel)

  // fn.call(block) after each 2D step with contacts of this body: the handle of a block of
  // "vorn: system/physics/contact.block" rows, valid during the call. Answers the handle
  // unlisten takes (0 when the world has no 2D physics).
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  // True when the listener was removed.
  foreign static unlisten(entity, handle)
}
