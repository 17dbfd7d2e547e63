// The volume modifier from scripts: the signed distance of a point to an entity's volume, its
// blend weight (plain, or smoothed over time per caller tag), and the per-world volume index
// with its region queries. Entities and worlds are tagged handles; points are lists [x, y, z];
// the query methods answer sets of entities.

class Volume {
  static distance_to(entity, point) { distance_to_(entity, point[0], point[1], point.count > 2 ? point[2] : 0) }
  static weight_at(entity, point) { weight_at_(entity, point[0], point[1], point.count > 2 ? point[2] : 0) }
  static weight_tagged(entity, tag, point, dt) {
    return weight_tagged_(entity, tag, point[0], point[1], point.count > 2 ? point[2] : 0, dt)
  }
  // Fills the `results` numbers of a "vorn: system/region.block" row; answers their count.
  static query_region(world, block, instance) { query_region_(world, block, instance) }

  foreign static distance_to_(entity, x, y, z)
  foreign static weight_at_(entity, x, y, z)
  foreign static weight_tagged_(entity, tag, x, y, z, dt)
  foreign static forget_tags(entity)
  foreign static get_bvh(world)
  foreign static get_volumes_in_aabb(world, min, max, precise)
  foreign static get_volumes_in_sphere(world, center, radius, precise)
  foreign static get_volumes_in_frustum(world, frustum, precise)
  foreign static get_volumes_at_point(world, point, precise)
  foreign static get_nearest_volumes(world, center, max_dist, limit, precise)
  foreign static count_volumes_in_sphere(world, center, radius, precise)
  foreign static any_volumes_in_sphere(world, center, radius, precise)
  foreign static query_region_(world, block, instance)
}
