// The UI controls fixture game: a world with a camera and a UI context holding a window made
// through the control classes, with a button, a label, a list of two items and a text control
// inside. The button is clicked by synthetic presses (Control.press) at ready; a UI listener
// logs the button's events as the event tick routes them. After 10 ticks the game logs the
// events and the window's size. `--quit_after N` quits after N ticks.
import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity, UI
import "vorn: system/camera.modifier" for Camera
import "vorn: ui/control" for Control
import "vorn: ui/window.control" for UIWindow
import "vorn: ui/button.control" for UIButton
import "vorn: ui/label.control" for UILabel
import "vorn: ui/list.control" for UIList
import "vorn: ui/text.control" for UIText

class Game {
  static step { 0.05 }

  // The id of a text (32-bit FNV-1a), as event types carry it.
  static id(text) {
    var h = 2166136261
    for (b in text.bytes) {
      h = h ^ b
      h = ((h % 256) * 16777216 + h * 403) % 4294967296
    }
    return h
  }

  construct new(handler) {
    _ticks = 0
    _events = []
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ready() {
    _world = World.create_("ui_controls")
    _camera = Entity.create(_world, "camera")
    Camera.create(_camera)
    _ui = Entity.create(_world, "ui")
    UI.create(_ui, 0, 0, 640, 480, 0, _camera)

    _window = UIWindow.create(_ui)
    UIWindow.set_text(_window, "Settings")
    Control.set_bounds(_window, 20, 20, 320, 240)
    _button = Control.child_add(_window, UIButton.create(_ui), false)
    UIButton.set_text(_button, "Apply")
    Control.set_bounds(_button, 10, 50, 100, 30)
    _label = Control.child_add(_window, UILabel.create(_ui), false)
    UILabel.set_text(_label, "Volume")
    Control.set_bounds(_label, 10, 90, 100, 20)
    _list = Control.child_add(_window, UIList.create(_ui), false)
    Control.set_bounds(_list, 120, 50, 180, 100)
    for (name in ["low", "high"]) {
      var item = UILabel.create(_ui)
      UILabel.set_text(item, name)
      Control.set_size(item, 180, 20)
      UIList.add(_list, item)
    }
    _text = Control.child_add(_window, UIText.create(_ui), false)
    Control.set_bounds(_text, 10, 160, 290, 30)
    UIText.set_text(_text, "name")

    var types = {Game.id("press"): "press", Game.id("release"): "release"}
    UI.listen(Fn.new {|ui, event|
      if (event.control == _button && types.containsKey(event.type)) _events.add(types[event.type])
    })
    Control.press(_button, true)
    Control.press(_button, false)
    Sys.print("ui_controls / ready / children %(Control.child_count(_window)) / items %(UIList.count(_list)) / text %(UIText.get_text(_text))")
  }

  tick(delta) {
    _ticks = _ticks + 1
    World.tick_(_world, Game.step)
    UI.render(_world)
    if (_ticks == 10) {
      Sys.print("ui_controls / tick 10 / button %(_events.join(" ")) / window %(Control.get_width(_window)) x %(Control.get_height(_window))")
    }
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    World.destroy_(_world)
    Sys.print("ui_controls / destroy after %(_ticks) ticks")
  }
}
