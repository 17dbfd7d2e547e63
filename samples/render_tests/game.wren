// The render test project's game: it only says it is ready; the suite runs after that step.
import "vorn/io" for IO

class Game {
  // The project's ".engine" folder is a root of the asset database under the engine's prefix
  // "vorn: ", so its test assets (the basis "vorn: material_basis/test" and the render setup it
  // draws with) build with the engine's names. The assets build after this, before `ready`.
  construct new(handler) {
    _handler = handler
    var parts = handler.project.path.split("/")
    var folder = parts.count > 1 ? parts[0...-1].join("/") : "."
    if (IO.db_define_root(handler.db, folder, ".engine", "vorn: ") < 0) {
      Fiber.abort("render_tests / the `.engine` asset root could not be defined")
    }
  }

  // The engine's icon settings, applied as the release runtime applies them at start-up.
  ready() {
    import "vorn: settings" for Settings
    Settings.apply("vorn: font/code/codeicons")
    Settings.apply("vorn: font/vorn/vornicons")
    Sys.print("render_tests / ready / %(_handler.target)")
  }

  tick(delta) {}

  destroy() {}
}
