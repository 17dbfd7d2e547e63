// The mesh modifier from scripts: an entity's mesh (its source asset and materials, levels and
// elements with their tags, instancing) and the per-camera level-of-detail pass, which answers
// a render set holding the levels chosen for the camera's view. That set belongs to the mesh
// system: it stays valid until the next lod_for of the same camera view and source set.
// Entities, worlds, materials, geometries and render sets are tagged handles; mesh handles and
// blocks are plain numbers.

class Mesh {
  // lifetime, source and materials
  foreign static create(entity)
  foreign static create(entity, material, mesh)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static clear(entity)
  foreign static set_asset(entity, mesh)
  foreign static set_asset_direct(entity, mesh_handle)
  foreign static get_source_id(entity)
  foreign static get_default_material(entity)
  foreign static set_default_material(entity, material)
  foreign static set_own_materials(entity, own)

  // levels and elements
  foreign static level_get_count(entity)
  foreign static lod_get_level_count(entity)
  foreign static level_get_element_count(entity, level)
  foreign static level_has_tag(entity, level, tag)
  foreign static get_tagged_level_range(entity, first, tag)
  foreign static get_tagged_levels(entity, first, tag)
  foreign static level_set_enabled(entity, level, enabled)
  foreign static level_get_enabled(entity, level)
  foreign static element_set_enabled(entity, level, element, enabled)
  foreign static level_set_active(entity, level, hide_previous)
  foreign static level_get_active(entity)
  foreign static get_geometry(entity, level, element)
  foreign static set_geometry(entity, level, element, geometry)
  foreign static obb_intersect_ray(entity, ox, oy, oz, dx, dy, dz)

  // instancing
  foreign static set_instanced_auto_units(world, units)
  foreign static get_instanced_auto_units(world)
  foreign static set_instanced_mode(entity, mode)
  foreign static get_instanced_mode(entity)
  foreign static set_instanced_group(entity, group)
  foreign static get_instanced_group(entity)

  // levels of detail per camera
  foreign static lod_for(camera, set)
  foreign static lod_for_(camera, set, block, instance)
  foreign static level_get_active(camera, entity)
  foreign static get_lod_transition(camera, entity)
  foreign static get_screen_size(entity, camera)
  foreign static set_lod_bias(camera, bias)
  foreign static get_lod_bias(camera)
}
