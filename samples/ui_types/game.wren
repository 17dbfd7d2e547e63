// The UI types fixture game: a world with a camera and a UI context, and a control type of the
// script's own ("ui_types: counter.control") with render and init functions; the one control
// of that type comes from the control modifier, whose block the game defines again with the
// type as the default kind. Each tick runs the world's systems and renders its UI; the render
// function counts its calls. The world renders inside a foreign call, so the render waits in
// the engine's queue until UI.render drains it. `--quit_after N` quits after N ticks.
import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity, Modifier, UI
import "vorn: system/camera.modifier" for Camera
import "vorn: blocks" for Block

class Game {
  static step { 0.05 }
  static control_type { "ui_types: counter.control" }
  static control_modifier { "vorn: system/ui/control.modifier" }
  static control_modifier_definition {
    return "block = {
  fields = [
    { name = \"ui\" type = \"link\" } { name = \"ui_entity\" type = \"number\" default = 0 }
    { name = \"control\" type = \"number\" default = 0 }
    { name = \"kind\" type = \"asset\" default = \"%(Game.control_type)\" }
    { name = \"settings\" type = \"object\" } { name = \"parent_entity\" type = \"number\" default = 0 }
    { name = \"children\" type = \"[link]\" count = 0 default = [] } { name = \"visible\" type = \"boolean\" default = true }
    { name = \"allow_input\" type = \"boolean\" default = true } { name = \"opacity\" type = \"number\" default = 1 }
    { name = \"margin\" type = \"float4\" default = [0, 0, 0, 0] } { name = \"width\" type = \"number\" default = 0 }
    { name = \"height\" type = \"number\" default = 0 } { name = \"style\" type = \"asset\" }
    { name = \"contain\" type = \"[id32]\" count = 0 default = [] } { name = \"behave\" type = \"[id32]\" count = 0 default = [] }
    { name = \"wire_notify\" type = \"boolean\" default = false }
  ]
}"
  }

  construct new(handler) {
    _ticks = 0
    _renders = 0
    _inits = 0
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ready() {
    Block.define(Game.control_modifier, Game.control_modifier_definition)
    _world = World.create_("ui_types")
    _camera = Entity.create(_world, "camera")
    Camera.create(_camera)
    _ui = Entity.create(_world, "ui")
    UI.create(_ui, 0, 0, 640, 480, 0, _camera)
    UI.set_layout_mode(_ui, 0)
    UI.define_init(Game.control_type, Fn.new {|control| _inits = _inits + 1 })
    UI.define_render(Game.control_type, Fn.new {|control, x, y, width, height| _renders = _renders + 1 })
    _button = Entity.create(_world, "counter")
    Modifier.create_(Game.control_modifier, _button)
    World.tick_(_world, Game.step)
    UI.drain()
    Sys.print("ui_types / ready / controls %(UI.get_control_count(_ui)) / inits %(_inits)")
  }

  tick(delta) {
    _ticks = _ticks + 1
    World.tick_(_world, Game.step)
    UI.drain()
    UI.render(_world)
    if (_ticks == 10) {
      Sys.print("ui_types / tick 10 / controls %(UI.get_control_count(_ui)) / renders %(_renders) / inits %(_inits)")
    }
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    World.destroy_(_world)
    Sys.print("ui_types / destroy after %(_ticks) ticks")
  }
}
