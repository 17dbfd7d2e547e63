// The project handler of the development runtime. It creates the project's game, brings the
// engine's game layer up (init, ready, entry, in that order) and then hands the game every
// frame and the shutdown.
//
// The project object names the module of its game (`game`, a module name such as "game"); that
// module defines a class `Game` with `new(handler)`, `ready()`, `tick(delta)` and `destroy()`.
// For the action "build" no game runs: the handler builds the project's assets and writes
// them as the release parcel.
import "vorn/io" for IO

class Handler {
  construct new(flags, target, project, db) {
    _flags = flags
    _target = target
    _project = project
    _db = db
    _game = null
  }

  flags { _flags }
  target { _target }
  project { _project }
  db { _db }
  game { _game }

  entry() {
    var args = _flags.all()
    if (args.count > 1 && args[1] == "build") return build_()
    var module = _project.game
    if (!(module is String)) Fiber.abort("vorn / project / the project names no game module (`game`)")
    var error = IO.run_module(module)
    if (error != null) Fiber.abort("vorn / project / failed to run the game module `%(module)`: %(error)")
    var game_class = Sys.getModuleVariable(module, "Game")
    if (!(game_class is Class)) Fiber.abort("vorn / project / the game module `%(module)` has no class `Game`")
    _game = game_class.new(this)
    IO.runtime_game_init()
    IO.runtime_game_ready()
    IO.runtime_game_entry()
    _game.ready()
  }

  // `vorn build`: the engine's start-up build of the project's assets (in the ready step),
  // written as the release parcel `vorn run --release` loads; no game runs.
  build_() {
    IO.runtime_game_init()
    IO.runtime_game_ready()
    IO.runtime_game_entry()
    import "vorn: assets" for Assets
    var path = Handler.release_parcel
    if (!Assets.write_release_parcel(path)) Fiber.abort("vorn / project / the release parcel `%(path)` was not written")
    Sys.print("vorn / project / wrote the release parcel `%(path)`")
    IO.shutdown()
  }

  // Where `vorn build` writes the release parcel, in the project's folder.
  static release_parcel { "parcels/assets.parcel" }

  tick(delta) {
    if (_game != null) _game.tick(delta)
  }

  destroy() {
    if (_game == null) return
    var game = _game
    _game = null
    game.destroy()
  }
}
