// The hello game: a world with a 2D camera, the engine logo as a sprite in the middle of the
// window that the arrow keys move at a fixed speed, and a line of text at the top left with the
// tick count and the frames per second, drawn each tick through a render path that clears the
// window to its own colour. Escape quits. `--quit_after N` quits after N ticks (headless runs,
// where nothing is pressed; a device that makes no images gives no logo, and the game runs on
// without it). Both runtimes run it: the development one through `Game.new(handler)` and
// `ready()`, the release one through the static `Game.ready()`.
import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc
import "vorn: assets" for Assets
import "vorn: input" for Input
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: system/camera.modifier" for Camera
import "vorn: system/transform.modifier" for Transform
import "vorn: system/sprite.modifier" for Sprite
import "vorn: system/text.modifier" for Text

class Game {
  // The window's colour, red, green, blue and alpha (samples/hello/README.md).
  static clear_color { [0.2, 0.4, 0.8, 1] }
  // How far the logo moves in a second while an arrow key is held, in window points.
  static speed { 240 }
  static logo_size { 128 }

  // Key codes of the keys the game reads.
  static key_escape { 27 }
  static key_right { 1073741903 }
  static key_left { 1073741904 }
  static key_down { 1073741905 }
  static key_up { 1073741906 }

  construct new(handler) { setup_(handler.flags, handler.target) }
  construct release_(flags) { setup_(flags, "release") }

  // The release runtime's entry: the game object, ready.
  static ready() {
    import "vorn/vorn" for Runtime
    var game = Game.release_(Runtime.flags)
    game.ready()
    return game
  }

  ticks { _ticks }

  setup_(flags, target) {
    _target = target
    _ticks = 0
    _elapsed = 0
    _fps = 0
    _fps_frames = 0
    _fps_time = 0
    var quit_after = flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  // An asset's handle, or null where it is missing (a device without images has no logo).
  static find_(fn) {
    var lookup = Fiber.new(fn)
    var found = lookup.try()
    return lookup.error == null && found != 0 ? found : null
  }

  ready() {
    _width = Render.window_w()
    _height = Render.window_h()
    if (_width <= 0 || _height <= 0) {
      _width = 960
      _height = 640
    }
    _world = World.create_("hello")

    // One layer that clears the window and draws the world's sprites and texts.
    _path = Render.create_path()
    var layer = RenderLayerDesc.new("default")
    var c = Game.clear_color
    layer.color(0, "target")
    layer.clear(0, c[0], c[1], c[2], c[3])
    Render.path_add_render_layer(_path, "default", layer)

    // The camera sees the window: x to the right and y up from its bottom-left corner.
    _camera = Entity.create(_world, "camera")
    Camera.create(_camera)
    Camera.set2D(_camera, 0, 0, _width, _height, -100, 100)

    _x = _width / 2
    _y = _height / 2
    _logo = Entity.create(_world, "logo")
    Transform.create(_logo)
    var image = Game.find_ { Assets.get_image("vorn: image/logo.sprite") }
    if (image != null) {
      Sprite.create(_logo, image, Game.logo_size, Game.logo_size)
    } else {
      Sys.print("hello / no image handles on this device: no logo")
    }

    _label = Entity.create(_world, "label")
    Transform.create(_label)
    var font = Assets.get_handle("vorn: type/font.asset", "vorn: font/lato")
    var material = Game.find_ { Assets.get_material("vorn: material/text") }
    if (font != 0 && material != null) {
      Text.create(_label, material, 24, font, [1, 1, 1, 1])
      Text.set_align(_label, 0, 3)
    } else {
      Sys.print("hello / no engine font on this device: no text")
    }
    Sys.print("hello / ready / %(_target)")
  }

  tick(delta) {
    _ticks = _ticks + 1
    _elapsed = _elapsed + delta
    if (Input.key_state_pressed(Game.key_escape)) IO.shutdown()
    move_(delta)
    count_fps_(delta)
    if (Text.has(_label)) {
      Text.set_text_buffer(_label, "tick %(_ticks)   fps %(_fps)")
      Text.commit(_label)
    }
    World.tick(_world, "on", "sim", 0)
    World.render_(_world, _camera, _path, "screen", [0, 0, 1, 1], 0)
    if (_ticks == 1) Sys.print("hello / first tick")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  // The arrow keys move the logo at `Game.speed` points a second, kept inside the window.
  move_(delta) {
    var dx = (Input.key_state_down(Game.key_right) ? 1 : 0) - (Input.key_state_down(Game.key_left) ? 1 : 0)
    var dy = (Input.key_state_down(Game.key_up) ? 1 : 0) - (Input.key_state_down(Game.key_down) ? 1 : 0)
    _x = (_x + dx * Game.speed * delta).clamp(0, _width)
    _y = (_y + dy * Game.speed * delta).clamp(0, _height)
    // The world attaches the transforms in its first tick.
    if (Transform.has(_logo)) Transform.set_pos(_logo, _x, _y)
    if (Transform.has(_label)) Transform.set_pos(_label, 16, _height - 16)
  }

  // Frames per second over the last half second, as a whole number.
  count_fps_(delta) {
    _fps_frames = _fps_frames + 1
    _fps_time = _fps_time + delta
    if (_fps_time >= 0.5) {
      _fps = (_fps_frames / _fps_time).round
      _fps_frames = 0
      _fps_time = 0
    }
  }

  destroy() {
    World.destroy_(_world)
    Render.destroy_path(_path)
    Sys.print("hello / destroy after %(_ticks) ticks (%(_elapsed)s)")
  }
}
