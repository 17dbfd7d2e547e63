// The world from scripts in one import: Entity and Clock are declared here, World, Modifier,
// Stage, Scene and Prototype come from their modules.

import "vorn: world/world" for World
import "vorn: world/modifier" for Modifier
import "vorn: world/scene" for Stage, Scene
import "vorn: world/prototype" for Prototype

class Entity {
  foreign static create(world)
  foreign static create(world, name)
  foreign static destroy(entity)
  foreign static duplicate(entity)
  foreign static duplicate(entity, world)
  foreign static get_visual_obb(entity)
  foreign static get(uuid)
  foreign static get_uuid(entity)
  foreign static set_uuid(entity, uuid)
  foreign static get_context_id(entity)
  foreign static get_context_origin(entity)
  foreign static get_context_instance_uuid(entity)
  foreign static get_context_data_uuid(entity)
  foreign static get_context_type(entity)
  foreign static get_context(entity)
  foreign static get_context_address(entity, context)
  foreign static get_context_is_direct(context, entity)
  foreign static list_context_all(context)
  foreign static list_context_direct(context)
  foreign static list_context_modifiers_created(context)
  foreign static get_origin_address(entity)
  foreign static init_into_context(entity, context)
  foreign static init_into_context(entity, context, uuid)
  foreign static get_folder(entity)
  foreign static set_folder(entity, folder)
  foreign static get_asset_id(entity)
  foreign static set_asset_id(entity, id)
  foreign static get_context_asset_id(entity)
  foreign static set_context_asset_id(entity, id)
  foreign static name(entity)
  foreign static get_name(entity)
  foreign static set_name(entity, name)
  foreign static get_named_in(context, name)
  foreign static get_named_all_in(context, name)
  foreign static get_named(world, name)
  foreign static get_named_all(world, name)
  foreign static get_world(entity)
  foreign static valid(entity)
  foreign static valid_handle(entity)
  foreign static get_addressed_in(context, address)
  foreign static get_addressed(entity, address)
  foreign static get_relative_address(entity, other)
  foreign static get_addressed_context(entity, address)
  foreign static note_add(entity, note)
  foreign static note_remove(entity, note)
  foreign static note_has(entity, note)
  foreign static notes(entity)
}

class Clock {
  foreign static create(world, rate, paused)
  foreign static time(world, clock)
}
