// A world's 2D physics from scripts: ray casts and box and circle queries (points and sizes
// as lists [x, y]; a channel names a collision channel to filter by), the debug drawing and
// the world's contacts. A query answers the handle of a per-frame block of rows
// ("vorn: system/physics/cast_ray.block" for rays, "vorn: system/physics/query.block" for
// overlaps), or 0: a ray that hits nothing, or a world without 2D physics.

class Physics2D {
  // The nearest hit along direction x distance: one row.
  static cast_ray_closest(world, origin, direction, distance) { cast_ray_closest_(world, origin, direction, distance) }
  static cast_ray_closest(world, origin, direction, distance, channel) { cast_ray_closest_(world, origin, direction, distance, channel) }
  // Every hit, nearest first.
  static cast_ray(world, origin, direction, distance) { cast_ray_(world, origin, direction, distance) }
  static cast_ray(world, origin, direction, distance, channel) { cast_ray_(world, origin, direction, distance, channel) }
  // Every shape whose bounds meet the box (its full size around the centre); an empty block
  // when none.
  static query_box(world, centre, size) { query_box_(world, centre, size) }
  static query_box(world, centre, size, channel) { query_box_(world, centre, size, channel) }
  static query_circle(world, centre, radius) { query_circle_(world, centre, radius) }
  static query_circle(world, centre, radius, channel) { query_circle_(world, centre, radius, channel) }

  foreign static cast_ray_closest_(world, origin, direction, distance)
  foreign static cast_ray_closest_(world, origin, direction, distance, channel)
  foreign static cast_ray_(world, origin, direction, distance)
  foreign static cast_ray_(world, origin, direction, distance, channel)
  foreign static query_box_(world, centre, size)
  foreign static query_box_(world, centre, size, channel)
  foreign static query_circle_(world, centre, radius)
  foreign static query_circle_(world, centre, radius, channel)
  foreign static set_debug_draw(world, on)

  // fn.call(block) after each 2D step with contacts: the handle of the world's whole
  // "vorn: system/physics/contact.block".
  static listen(world, fn) { listen_(world, fn) }
  foreign static listen_(world, fn)
  foreign static unlisten(world, handle)
}
