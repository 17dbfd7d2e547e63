// Modifier bookkeeping from scripts: which modifier types an entity holds, creating and
// destroying them, the pairs the last creation made, and per-world modifier errors. Types are
// named by text.

class Modifier {
  foreign static get_attached(entity)
  foreign static get_modifier_id(world, block)
  foreign static create_(modifier, entity)
  foreign static take_created()
  foreign static destroy_(modifier, entity)
  foreign static has(modifier, entity, include_pending)
  foreign static has_attached(modifier, entity)
  foreign static set_error(world, modifier, error, on)
  foreign static reload(world, modifier)
  foreign static has_error(world, modifier, error)
  foreign static has_error(world, modifier)
}
