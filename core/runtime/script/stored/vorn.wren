import "vorn/version" for RuntimeVersion
import "vorn/io" for IO, Flags

class DefaultRenderer {
  construct new() { Sys.print("vorn / render / default renderer script") }
  render_path(ctx) {}
  tick(delta) {}
}

class Runtime {
  static version { RuntimeVersion }
  static flags { __flags }
  flags { __flags }
  static renderer { __renderer }
  game { _game }

  construct vorn(entry_script, renderer_script, args, entry_types) {
    _entry_id = entry_script
    _renderer_id = renderer_script
    _args = args
    _game = null
    __flags = Flags.new(args)
    import "vorn: assets" for Assets
    Assets.handle_loaders(entry_types)
    if (_renderer_id != "none") {
      Sys.print("vorn / render / init renderer script `%(_renderer_id)`")
      var error = IO.run_module(_renderer_id)
      if (error != null) {
        Sys.print("vorn / unable to run the game")
        Sys.print("vorn / failed to load entry renderer script `%(_renderer_id)`\n  >>  \n")
        Fiber.abort(error)
      }
      __renderer = Runtime.module_variable_(_renderer_id, "Renderer").new()
      __renderer.ready()
    } else {
      __renderer = DefaultRenderer.new()
    }
  }

  // A variable of a module that is already loaded.
  static module_variable_(module, name) {
    import "meta" for Meta
    var read = Meta.compile_(name, module, true, false)
    if (read == null) Fiber.abort("vorn / runtime / module `%(module)` has no variable `%(name)`")
    return read.call()
  }

  ready() {
    import "vorn: input" for Input
    import "vorn: render" for Render
    var imports_start = IO.timestamp()
    import "vorn/imports"
    Sys.print("vorn / runtime / boot / script imports took %(1000 * (IO.timestamp() - imports_start))ms")

    var entry_start = IO.timestamp()
    var error = IO.run_module(_entry_id)
    if (error != null) {
      Sys.print("vorn / unable to run the game")
      Sys.print("vorn / failed to load entry script `%(_entry_id)`\n  >>  \n")
      Fiber.abort(error)
    }
    Sys.print("vorn / runtime / boot / entry module `%(_entry_id)` took %(1000 * (IO.timestamp() - entry_start))ms")

    if (flags.has("wait_for_debugger")) {
      Sys.print("vorn / debugger / waiting for debugger to attach...")
      IO.internal_wait_for_debugger()
    }

    import "vorn: settings" for Settings
    Settings.apply("vorn: font/code/codeicons")
    Settings.apply("vorn: font/vorn/vornicons")

    var input_asset = Settings.get("engine.input.entry", null)
    if (input_asset == null) {
      Sys.print("vorn / assets / input / no entry input specified")
    } else {
      import "vorn: assets" for Assets
      var handle = Assets.get_handle("vorn: type/input.asset", input_asset)
      if (handle == null || handle == 0) {
        Sys.print("vorn / runtime / WARNING / missing entry input requested as `%(input_asset)`, it will not be applied")
      } else {
        Sys.print("vorn / assets / input / applying entry input `%(input_asset)`")
        Input.apply_graph(handle, true)
      }
    }

    var ready_start = IO.timestamp()
    _game = Runtime.module_variable_(_entry_id, "Game").ready()
    Sys.print("vorn / runtime / boot / game ready took %(1000 * (IO.timestamp() - ready_start))ms")
  }

  tick(delta) {
    if (_game == null) return
    _game.tick(delta)
    __renderer.tick(delta)
  }

  render_path(ctx) {
    if (__renderer != null) __renderer.render_path(ctx)
  }

  destroy() {
    if (_game != null) _game.destroy()
  }
}
