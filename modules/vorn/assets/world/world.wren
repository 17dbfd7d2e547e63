// Worlds from scripts: World is a class of foreign static methods over the world core. Worlds,
// entities and sets travel as tagged numbers; listener and schedule handles, ids and block
// handles as plain numbers. A world of null or 0 is no world.

class World {
  foreign static create_(name)
  foreign static destroy_(world)
  foreign static exists(name)
  foreign static valid(world)
  foreign static clear(world)
  foreign static duplicate(world)
  foreign static get(name)
  foreign static get_default()
  foreign static set_default(world)
  foreign static get_id(world)
  foreign static set_id(world, id)
  foreign static list()
  foreign static list(world)
  foreign static list_ids(world)

  foreign static get_delta(world)
  foreign static set_rate(world, rate)
  foreign static get_rate(world)
  foreign static time(world)
  foreign static set_time(world, time)
  foreign static set_color_space(world, name)
  foreign static get_color_space(world)

  foreign static tag_add(world, tag)
  foreign static tag_remove(world, tag)
  foreign static tag_has(world, tag)

  foreign static tick_(world, delta)
  foreign static tick(world, where, section, order)
  foreign static internal_tick(world, modifier, delta)
  foreign static schedule(world, delay, times, fn)
  foreign static unschedule(world, handle)

  foreign static get_modifier_block(world, modifier)
  foreign static get_modifier_shared_block(world, modifier)
  foreign static get_phases(world)
  foreign static get_phase_modifiers(world, phase, part)
  foreign static get_sorted_modifiers(world)
  foreign static get_scene_roots(world)

  foreign static on_register_system(world, fn)
  foreign static off_register_system(world, handle)
  foreign static entity_on_event(world, fn)
  foreign static entity_off_event(world, handle)
  foreign static on_event(world, fn)
  foreign static off_event(world, handle)

  foreign static render_set(world)
  foreign static render_set_add(world, geometry, entity)
  foreign static render_set_remove(world, geometry, entity)
  foreign static render_get_entity(world, geometry)
  foreign static render_get_entity_set(entity)
  foreign static render_fill_set_from(world, source, state, target)
  foreign static render_set_state(entity, state, value, element)
  foreign static render_set_visible(entity, visible, element)
  foreign static render_clear_state(entity, state, element)
  foreign static render_get_state(entity, state, element)
  foreign static render_get_state(entity, state)
  foreign static render_get_visible(entity, element)
  foreign static render_get_visible(entity)
  foreign static render_(world, camera, path, target, region, flags)
  foreign static render_world_(world, camera, path, set, target, region, flags)
  foreign static render_world_now_(world, camera, path, set, target, region, flags, wait)
  foreign static render_ui_(world)

  // Functions called after a prototype or scene was instanced into a world, with the world and
  // the new root, and after modifiers were created.
  static on_pre_modifiers(fn) {
    if (__on_pre == null) __on_pre = []
    __on_pre.add(fn)
  }
  static on_pre_modifiers_created(fn) {
    if (__on_created == null) __on_created = []
    __on_created.add(fn)
  }

  // Called by the engine.
  static handle_pre_modifiers(world, root) {
    if (__on_pre != null) for (fn in __on_pre) fn.call(world, root)
  }
  static handle_pre_modifiers_created() {
    if (__on_created != null) for (fn in __on_created) fn.call()
  }
}
