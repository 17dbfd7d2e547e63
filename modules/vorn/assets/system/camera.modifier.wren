// The camera modifier from scripts: an entity's camera (projection, view, frustum and render
// view), the per-world default slots and debug camera, conversions between world, view, clip
// and screen space, culling of render sets and shadow cascades. Entities, worlds and render
// sets are tagged handles. A matrix is read from or written into a Floats of at least 16
// items, column by column; points are lists [x, y, z].

class Camera {
  // lifetime and default cameras
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static get_default(world)
  foreign static set_default(world, entity)
  foreign static get_default_for(world, slot)
  foreign static set_default_for(world, slot, entity)
  foreign static get_render_view(entity)

  // projections
  foreign static set3D(entity, fov_vertical, aspect, near, far)
  foreign static set2D(entity, x, y, width, height, near, far)
  foreign static set_zoom2D(entity, zoom)
  foreign static get_zoom2D(entity)
  foreign static set_fov_vertical(entity, degrees)
  foreign static get_fov_vertical(entity)
  foreign static get_projection(entity)
  foreign static get_near(entity)
  foreign static get_far(entity)
  foreign static get_aspect(entity)
  foreign static set_cube_facing(entity, face)
  foreign static look_at(entity, eye, target, up)

  // matrices and the frustum
  foreign static get_view_matrix(entity, floats)
  foreign static get_projection_matrix(entity, floats)
  foreign static get_view_projection_matrix(entity, floats)
  foreign static set_view_matrix(entity, floats)
  foreign static set_projection_matrix(entity, floats)
  foreign static get_frustum_handle(entity)
  foreign static get_frustum(entity)
  foreign static get_frustum(entity, near, far)

  // conversions
  foreign static screen_point_to_world(entity, x, y)
  foreign static world_point_to_screen(entity, x, y, z)
  foreign static world_point_to_view(entity, x, y, z, out)
  foreign static view_point_to_world(entity, x, y, z)
  foreign static world_point_to_clip(entity, x, y, z)
  foreign static clip_point_to_world(entity, x, y, z)

  // culling and metrics
  foreign static cull(entity, set)
  foreign static get_cull_stats(entity, out)
  foreign static record_view_metrics(entity, set)

  // shadow cascades: a block and an instance of "vorn: system/camera/cascade.block"
  foreign static fit_cascades_(entity, block, instance)
  foreign static apply_cascade_(entity, block, instance, index)
  foreign static fit_cascade_depth_(block, instance, index, min, max)

  // froxel binning: items are lists [entity, radius, type, value, x0, y0, z0, x1, y1, z1]
  foreign static froxelize(entity, grid, items, cells, slots)
  // a block and an instance of "vorn: system/camera/froxels/froxelize.block"
  foreign static froxelize_block(entity, block, instance)

  // the debug camera
  foreign static enable_debug(world, enabled)
  foreign static debug_activate(world, active)
  foreign static debug_active(world)
  foreign static get_debug_camera(world)
  foreign static debug_set_options(world, speed, look_speed, key, modifiers)
}
