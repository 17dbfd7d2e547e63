// The character3D modifier from scripts: the virtual character's own operations, stepped by the
// script (update, extended_update, stairs, floor sticking), its shape and material, and a
// collision check answering a "vorn: system/physics/contact.block" handle with one row (kept
// for the rest of the frame). Vectors are lists [x, y, z]; a rotation is [x, y, z, w] (a
// shorter list is the identity); shapes are named by entities whose colliders registered one.
// The settings of extended_update are the first row of a block (0: the defaults). An entity
// without a character answers false, its input velocity or 0.

class Character3D {
  foreign static cancel_velocity_towards_steep_slopes(entity, velocity)
  foreign static is_supported(entity)
  foreign static is_slope_too_steep(entity, normal)
  foreign static refresh_contacts(entity)
  foreign static update_ground_velocity(entity)
  foreign static start_tracking_contact_changes(entity)
  foreign static finish_tracking_contact_changes(entity)
  foreign static set_shape(entity, shape_entity, max_penetration_depth)
  foreign static set_inner_body_shape(entity, shape_entity)
  foreign static set_material(entity, material)
  foreign static check_collision(entity, position, rotation, shape_entity, max_separation_distance)
  foreign static update(entity, delta_time, gravity)
  foreign static extended_update(entity, delta_time, gravity, settings)
  foreign static can_walk_stairs(entity, linear_velocity)
  foreign static walk_stairs(entity, delta_time, step_up, step_forward, step_forward_test, step_down_extra)
  foreign static stick_to_floor(entity, step_down)

  // fn.call(block) with the handle of a block of this character's contact rows
  // ("vorn: system/physics/contact.block"), valid during the call.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  foreign static unlisten(entity, handle)
}
