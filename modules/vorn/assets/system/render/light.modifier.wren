// The light modifier from scripts: unit conversions, light types, the per-world light index and
// its region queries (the query methods answer sets of entities), shadow casters and
// directional lights. Entities and worlds are tagged handles; points are lists [x, y, z].

class Light {
  // Fills the `results` numbers of a region row; answers their count.
  static query_region(world, block, instance) { query_region_(world, block, instance) }
  // Fills the `results` numbers of an affected-lights row; answers their count.
  static get_affected(world, block, instance) { get_affected_(world, block, instance) }

  foreign static units_to_canonical(units, type, value)
  foreign static units_from_canonical(units, type, value)
  foreign static set_type(entity, type)
  foreign static get_bvh(world)
  foreign static get_lights_in_aabb(world, min, max, casting_only)
  foreign static get_lights_in_aabb(world, min, max, casting_only, precise)
  foreign static get_lights_in_sphere(world, center, radius, casting_only, precise)
  foreign static get_lights_in_frustum(world, frustum, casting_only, precise)
  foreign static get_lights_at_point(world, point, casting_only, precise)
  foreign static get_nearest_lights(world, center, max_dist, limit, casting_only, precise)
  foreign static count_lights_in_sphere(world, center, radius, casting_only, precise)
  foreign static any_lights_in_sphere(world, center, radius, casting_only, precise)
  foreign static get_directional_lights(world)
  foreign static get_shadow_casters(world)
  foreign static query_region_(world, block, instance)
  foreign static get_affected_(world, block, instance)
}
