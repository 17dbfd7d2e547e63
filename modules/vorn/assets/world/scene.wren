// Stages and scenes from scripts. A stage is an entity that loads the scenes its asset lists;
// a scene is a runtime asset handle instanced once per world. Scene data are byte strings kept
// per entity and tag under the scene's root.

class Stage {
  foreign static create_(world, stage)
  foreign static has(entity)
  foreign static list(stage)
  foreign static take_loaded_(world)
}

class Scene {
  foreign static create_(world, scene)
  foreign static loaded(world, scene)
  foreign static root(world, scene)
  foreign static set_data(root, entity, tag, bytes, type)
  foreign static remove_data(root, entity, tag)
  foreign static get_data(root, entity, tag)
  foreign static get_data_serialized(root, tag)
  foreign static get_data_tags(root)
  foreign static serialize_data_to_file(root, tag, path)
  foreign static load_serialized_data(root, bytes)
}
