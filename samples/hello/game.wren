// The hello game: it clears its window to its own colour, logs once the engine is ready,
// counts its ticks and says how many ran when the window closes. `--quit_after N` closes it
// after N ticks (headless runs). Both runtimes run it: the development one through
// `Game.new(handler)` and `ready()`, the release one through the static `Game.ready()`.
import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc
import "vorn: bytes" for Floats

class Game {
  // The window's colour, red, green, blue and alpha (samples/hello/README.md).
  static clear_color { [0.2, 0.4, 0.8, 1] }

  construct new(handler) { setup_(handler.flags, handler.target) }
  construct release_(flags) { setup_(flags, "release") }

  // The release runtime's entry: the game object, ready.
  static ready() {
    import "vorn/vorn" for Runtime
    var game = Game.release_(Runtime.flags)
    game.ready()
    return game
  }

  tick(delta) {
    _ticks = _ticks + 1
    _elapsed = _elapsed + delta
    Render.submit_view(_set, _path, _view)
    if (_ticks == 1) Sys.print("hello / first tick")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  ticks { _ticks }

  setup_(flags, target) {
    _target = target
    _ticks = 0
    _elapsed = 0
    var quit_after = flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  // One layer that clears the window, drawn through a view of the whole screen.
  ready() {
    _path = Render.create_path()
    var layer = RenderLayerDesc.new("hello")
    var c = Game.clear_color
    layer.color(0, "target")
    layer.clear(0, c[0], c[1], c[2], c[3])
    Render.path_add_render_layer(_path, "hello", layer)
    var identity = Floats.new(16)
    identity.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
    _view = Render.create_render_view("screen", [0, 0, 1, 1], identity, identity, 0.1, 100, null)
    _set = Render.create_set()
    Sys.print("hello / ready / %(_target)")
  }

  destroy() {
    Render.destroy_render_view(_view)
    Render.destroy_set(_set)
    Render.destroy_path(_path)
    Sys.print("hello / destroy after %(_ticks) ticks (%(_elapsed)s)")
  }
}
