// The physics3D modifier from scripts: ray casts and overlap queries against a world's 3D
// bodies, and the physics debug view. A ray answers a "vorn: system/physics/cast_ray.block"
// handle (every hit nearest first, or the closest one), or 0 when nothing is hit; a query
// answers a "vorn: system/physics/query.block" handle, empty when nothing overlaps. Blocks are
// the frame's: copy rows out before the frame ends. `distance` is the hit fraction times
// max_distance, a length only for a unit direction. A channel names a collision channel; an
// unknown one warns and filters nothing.

class Physics3D {
  foreign static cast_ray_closest_(world, origin, direction, max_distance)
  foreign static cast_ray_closest_(world, origin, direction, max_distance, channel)
  foreign static cast_ray_(world, origin, direction, max_distance)
  foreign static cast_ray_(world, origin, direction, max_distance, channel)
  // size: the box's full edge lengths
  foreign static query_box_(world, centre, size)
  foreign static query_box_(world, centre, size, channel)
  foreign static query_sphere_(world, centre, radius)
  foreign static query_sphere_(world, centre, radius, channel)
  foreign static set_debug_draw(world, on)

  // fn.call(block) after each 3D step with contacts: the handle of the world's whole
  // "vorn: system/physics/contact.block".
  static listen(world, fn) { listen_(world, fn) }
  foreign static listen_(world, fn)
  foreign static unlisten(world, handle)
}
