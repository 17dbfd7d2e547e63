// The world from scripts in one import: Clock and UI are declared here, World, Modifier,
// Stage, Scene, Prototype and Entity come from their modules.

import "vorn: world/world" for World
import "vorn: world/modifier" for Modifier
import "vorn: world/scene" for Stage, Scene
import "vorn: world/prototype" for Prototype, Entity

class Clock {
  foreign static create(world, rate, paused)
  foreign static time(world, clock)
}

// UI contexts: a canvas of controls on an entity, drawn for a camera. Contexts are named by
// their entity, controls by their handle (tagged numbers).
//
// Control types of the script's own: `define_render(type, fn)` gives a type a render function
// called as fn.call(control, x, y, width, height) with the control's render bounds,
// `define_process(type, fn)` one called as fn.call(ui, control, event) for each event of a
// batch that reaches the control and is not cancelled (a UIEvent), `define_init(type, fn)` one called as
// fn.call(control) once a control of the type is made. The engine calls them through the
// internal_invoke_* methods below; renders and inits that arose inside a foreign call wait in
// the engine's queues, and `drain()` runs them (the methods here that can queue work drain
// before they return).
class UI {
  foreign static create(entity, x, y, width, height, depth, camera)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static commit(entity)
  foreign static commit_now(entity)
  foreign static set_camera(entity, camera)
  foreign static set_bounds(entity, x, y, width, height, depth)
  foreign static get_pos(entity)
  foreign static get_size(entity)
  foreign static set_render_mode(entity, mode)
  foreign static set_layout_mode(entity, mode)
  foreign static set_color_space(entity, name)
  foreign static get_color_space(entity)
  foreign static set_debug_mode(entity, mode)
  foreign static set_material_basis(entity, solid, text)
  foreign static get_opacity(entity)
  foreign static set_opacity(entity, opacity)
  foreign static get_scale(entity)
  foreign static set_scale(entity, scale)
  foreign static get_debug_control(entity)
  foreign static get_debug_draw_depth(entity)
  foreign static get_input_node(entity)
  foreign static set_input_node(entity, name)
  foreign static any_marked()
  foreign static any_focused()
  foreign static get_focused(entity)
  foreign static get_captured(entity)
  foreign static get_marked(entity)
  foreign static get_dragging(entity)
  foreign static focus(control)
  foreign static unfocus(control)
  foreign static focus_invalidate(entity)
  foreign static mark(control)
  foreign static unmark(control)
  foreign static capture(control)
  foreign static uncapture(control)
  foreign static bring_to_front(control)
  foreign static get_control_count(entity)
  foreign static get_control(entity, index)
  foreign static get_named(entity, name)
  foreign static get_named_all(entity, name)
  foreign static control_at_point(entity, x, y)
  foreign static controls_at_point(entity, x, y)
  foreign static mouse_to_canvas(entity, x, y)
  foreign static canvas_to_world(entity, x, y)
  foreign static draw_depth_of(control, layer)
  foreign static event_cancel(entity, id)
  foreign static event_cancelled(entity, id)
  foreign static event_make_id(entity)
  foreign static get_style_for_(control)
  foreign static palette_color(control, name)
  foreign static set_palette(control, palette)
  foreign static get_palette(control)
  foreign static set_ui_palette(entity, palette)
  foreign static draw_text(control, x, y, depth, width, height, text, size, font, color, align, vertical)
  foreign static draw_text(control, x, y, depth, width, height, text, size, font, color, align, vertical, existing)
  foreign static draw_quad(control, x, y, depth, width, height, angle, color)
  foreign static draw_circle(control, x, y, depth, radius_x, radius_y, start, end, segments, color)
  foreign static draw_line_(control, x1, y1, x2, y2, depth, style)
  foreign static draw_rect_(control, x, y, depth, width, height, angle, style)
  foreign static draw_rect_detailed_(control, x, y, depth, width, height, angle, radius, smoothness, style)
  foreign static draw_quad_detailed(control, x, y, depth, width, height, angle, radius, smoothness, color)
  foreign static draw_ring_(control, x, y, depth, radius_x, radius_y, start, end, segments, style)
  foreign static draw_path_(control, points, style, closed)
  foreign static draw_image(control, x, y, depth, width, height, angle, color, uv, image, flags)
  foreign static draw_gradient(control, x, y, depth, width, height, angle, color, curve)
  foreign static draw_style_gradient(control, x, y, depth, width, height, color)
  foreign static draw_style_gradient(control, x, y, depth, width, height, angle, color, reference)
  foreign static get_string(handle)
  foreign static set_string(handle, text)

  foreign static internal_define_type_render_(type, fn)
  foreign static internal_define_type_process_(type, fn)
  foreign static internal_define_type_init_(type, fn)
  foreign static internal_define_control_render_(control, fn)
  foreign static internal_define_control_process_(control, fn)
  foreign static internal_undefine_control_render_(control)
  foreign static internal_undefine_control_process_(control)
  foreign static internal_control_unset_render_(control)
  foreign static internal_control_unset_process_(control)
  foreign static internal_control_unset_events_(control)
  foreign static internal_take_pending_renders_()
  foreign static internal_take_pending_inits_()
  foreign static internal_finish_deferred_render_()
  foreign static internal_set_render_log_(on)
  foreign static internal_listen_(fn)
  foreign static internal_emit_(control, type)
  foreign static internal_ui_render_commit_(world)
  foreign static internal_ui_render_reset_(world)

  // --- script-defined control types ---

  static define_render(type, fn) { internal_define_type_render_(type, fn) }
  static define_process(type, fn) { internal_define_type_process_(type, fn) }
  static define_init(type, fn) { internal_define_type_init_(type, fn) }
  static define_control_render(control, fn) { internal_define_control_render_(control, fn) }
  static define_control_process(control, fn) { internal_define_control_process_(control, fn) }
  static undefine_control_render(control) { internal_undefine_control_render_(control) }
  static undefine_control_process(control) { internal_undefine_control_process_(control) }
  static set_render_log(on) { internal_set_render_log_(on) }

  // fn.call(ui, event) for every routed event of every context that is not cancelled (also by
  // an earlier call of the same batch); the listener's handle.
  static listen(fn) {
    return internal_listen_(Fn.new {|ui, block|
      for (row in 0...UIEvent.blocks_.count(block)) {
        var event = UIEvent.new(block, row)
        if (!UI.has(ui)) return
        var id = event.id
        if (id == null || !UI.event_cancelled(ui, id)) fn.call(ui, event)
      }
    })
  }

  // The reader of a control's render bounds ([x, y, width, height]) for renders that waited
  // in the queue; the control class sets it. Without one they get null bounds.
  static render_bounds_reader { __bounds_reader }
  static render_bounds_reader=(fn) { __bounds_reader = fn }

  // Runs the queued inits, then the queued renders, then finishes a deferred world render.
  static drain() {
    var inits = internal_take_pending_inits_()
    var i = 0
    while (i < inits.count) {
      internal_invoke_init(inits[i + 1], inits[i])
      i = i + 2
    }
    var renders = internal_take_pending_renders_()
    i = 0
    while (i < renders.count) {
      var control = renders[i]
      var b = __bounds_reader == null ? null : __bounds_reader.call(control)
      if (b == null) {
        renders[i + 1].call(control, null, null, null, null)
      } else {
        renders[i + 1].call(control, b[0], b[1], b[2], b[3])
      }
      i = i + 2
    }
    internal_finish_deferred_render_()
  }

  // Renders the world's UI contexts, runs the renders that waited and commits the UI drawing;
  // the controls without a render of their own, in render order.
  static render(world) {
    var left = World.render_ui_(world)
    drain()
    internal_ui_render_commit_(world)
    return left
  }
  static render_commit(world) { internal_ui_render_commit_(world) }
  static render_reset(world) { internal_ui_render_reset_(world) }

  // --- called by the engine ---

  static internal_invoke_render(fn, control, x, y, width, height) { fn.call(control, x, y, width, height) }
  static internal_invoke_init(fn, control) { fn.call(control) }
  static internal_invoke_process(fn, ui, control, block, positions) {
    for (row in positions) {
      var event = UIEvent.new(block, row)
      if (!UI.has(ui)) return
      var id = event.id
      if (id == null || !UI.event_cancelled(ui, id)) fn.call(ui, control, event)
    }
  }
}

// One row of "vorn: ui/event.block": fields are found by name, and a field the block type
// lacks reads null.
class UIEvent {
  // "vorn: blocks", imported on first use (the world modules load without it).
  static blocks_ {
    if (__blocks == null) {
      import "vorn: blocks" for Block
      __blocks = Block
    }
    return __blocks
  }
  construct new(block, row) {
    _block = block
    _row = UIEvent.blocks_.get_at(block, row)
  }
  field(name) {
    var f = UIEvent.blocks_.field_index(_block, name)
    if (f == null || f < 0) return null
    return UIEvent.blocks_.field_get(_block, _row, f)
  }
  control { field("control") }
  type { field("type") }
  id { field("id") }
  x { field("x") }
  y { field("y") }
  button { field("button") }
  key { field("key") }
  text { field("text") }
  number { field("number") }
  boolean { field("boolean") }
  block { _block }
  instance { _row }
}
