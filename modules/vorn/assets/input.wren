// Input: device state this frame, mouse and cursor control, the input graph of nodes and
// channels, named events and listeners. The engine writes each frame's input events into
// the list handed to set_events, eight at a time: element 0 is the batch's count, event j
// takes elements 29 * j + 1 to 29 * j + 29 (InputField gives the offsets).

class InputType {
  static key_down { 1 }
  static key_up { 2 }
  static text { 3 }
  static mouse_down { 4 }
  static mouse_up { 5 }
  static mouse_move { 6 }
  static mouse_wheel { 7 }
  static touch_down { 8 }
  static touch_up { 9 }
  static touch_move { 10 }
  static gamepad_axis { 11 }
  static gamepad_down { 12 }
  static gamepad_up { 13 }
  static gamepad_device { 14 }
}

// Kinds of a named event's definition.
class InputEventKind {
  static keys { 1 }
  static mouse { 2 }
  static mouse_axis { 3 }
  static touch { 4 }
  static touch_axis { 5 }
  static gamepad { 6 }
  static gamepad_axes { 7 }
}

// Offsets of an event's values from its first element.
class InputField {
  static type { 0 }
  static time { 1 }
  static window { 2 }
  static repeat { 3 }
  static key { 4 }
  static scan { 5 }
  static modifiers { 6 }
  static text { 7 }
  static text_start { 8 }
  static text_length { 9 }
  static text_kind { 10 }
  static mouse_button { 11 }
  static x { 12 }
  static y { 13 }
  static x_rel { 14 }
  static y_rel { 15 }
  static wheel_x { 16 }
  static wheel_y { 17 }
  static touch_id { 18 }
  static touch_x { 19 }
  static touch_y { 20 }
  static touch_dx { 21 }
  static touch_dy { 22 }
  static gamepad { 23 }
  static gamepad_button { 24 }
  static gamepad_axis { 25 }
  static value { 26 }
  static connected { 27 }
  static device_name { 28 }
  static stride { 29 }
}

class Input {
  foreign static key_state_down(key)
  foreign static key_state_pressed(key)
  foreign static key_state_released(key)
  foreign static scan_state_down(scan)
  foreign static scan_state_pressed(scan)
  foreign static scan_state_released(scan)
  foreign static mouse_state_down(button)
  foreign static mouse_state_pressed(button)
  foreign static mouse_state_released(button)
  foreign static mouse_state_wheel()
  foreign static mouse_x()
  foreign static mouse_y()
  foreign static mouse_x_rel()
  foreign static mouse_y_rel()
  foreign static set_mouse_system_cursor(cursor)
  foreign static push_mouse_system_cursor(cursor, owner, priority)
  foreign static pop_mouse_system_cursor(owner)
  foreign static set_mouse_cursor(image, hot_x, hot_y)
  foreign static set_mouse_pos(x, y)
  foreign static set_mouse_visible(visible)
  foreign static set_mouse_capture(capture)
  foreign static get_mouse_capture()
  foreign static gamepad_state_down(pad, button)
  foreign static gamepad_state_pressed(pad, button)
  foreign static gamepad_state_released(pad, button)
  foreign static gamepad_state_axis(pad, axis)
  foreign static define_node_front(name, extra, channels, plus, minus)
  foreign static define_node_back(name, extra, channels, plus, minus)
  foreign static define_node_after(other, name, extra, channels, plus, minus)
  foreign static define_node_before(other, name, extra, channels, plus, minus)
  foreign static undefine_node(name)
  foreign static node_defined(name)
  foreign static apply_graph(asset, clear)
  foreign static unapply_graph(asset)
  foreign static clear_graph()
  foreign static channels_active(name, channels)
  foreign static channels_active(name)
  foreign static channels_state(name)
  foreign static channels_at(name)
  foreign static channels_plus_at(name)
  foreign static channels_minus_at(name)
  foreign static channels_set(name, channels, plus, minus)
  foreign static channels_add(name, plus, minus)
  foreign static channels_remove(name, plus, minus)
  foreign static set_events(events)
  foreign static define_event(kind, name, codes)
  foreign static define_event(kind, name)
  foreign static undefine_event(kind, name)
  foreign static undefine_event(name)
  foreign static listen_for_event(name, node, fn)
  foreign static listen_for_event(name, fn)
  foreign static unlisten_for_event(id)
  foreign static unlisten_for_event(name, fn)
  foreign static unlisten_for_event(name, node, fn)
  foreign static listen_for_(type, node, fn)
  foreign static unlisten(id)
  foreign static unlisten(type, node, fn)
  foreign static unlisten(type, fn)
  foreign static event_active(name, node)
  foreign static event_began(name, node)
  foreign static event_ended(name, node)

  // A listener of one input type at a node (or at `any`); fn gets the type's values
  // (key_down: key, scan, repeat, modifiers; mouse_down: x, y, button; ...). The id undoes it.
  static listen_for(type, node, fn) { listen_for_(type, node, fn) }
  static listen_for(type, fn) { listen_for_(type, "any", fn) }

  // The events list the engine writes and the graph's node ids in order (after each change).
  static events { __events }
  static graph { __graph }
  // Functions called with the list after each batch is written, and once a frame before
  // (tick), after events (tick_pre) and at the frame's end (tick_post).
  static on_events(fn) { __on_events.add(fn) }
  static on_tick(fn) { __on_tick.add(fn) }
  static on_tick_pre(fn) { __on_tick_pre.add(fn) }
  static on_tick_post(fn) { __on_tick_post.add(fn) }

  static internal_events() {
    for (fn in __on_events) fn.call(__events)
  }
  static internal_graph_updated(nodes) { __graph = nodes }
  static tick() {
    for (fn in __on_tick) fn.call()
  }
  static tick_pre() {
    for (fn in __on_tick_pre) fn.call()
  }
  static tick_post() {
    for (fn in __on_tick_post) fn.call()
  }

  static init_() {
    __events = List.filled(233, 0)
    __graph = []
    __on_events = []
    __on_tick = []
    __on_tick_pre = []
    __on_tick_post = []
    set_events(__events)
  }
}

Input.init_()
