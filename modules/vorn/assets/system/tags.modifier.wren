// The tags modifier from scripts: string tags on entities, and the entities of a world that
// carry a tag. Tags come back as their ids (numbers); entities as tagged handles.

class Tags {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static add(entity, tag)
  foreign static remove(entity, tag)
  foreign static list(entity)
  foreign static list(world, tag)
  foreign static has(entity)
  foreign static has_tag(entity, tag)
}
