// The hello game: it logs once the engine is ready, counts its ticks and says how many ran
// when the window closes. `--quit_after N` closes it after N ticks (headless runs).
import "vorn/io" for IO

class Game {
  construct new(handler) {
    _handler = handler
    _ticks = 0
    _elapsed = 0
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ticks { _ticks }

  ready() {
    Sys.print("hello / ready / %(_handler.target)")
  }

  tick(delta) {
    _ticks = _ticks + 1
    _elapsed = _elapsed + delta
    if (_ticks == 1) Sys.print("hello / first tick")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    Sys.print("hello / destroy after %(_ticks) ticks (%(_elapsed)s)")
  }
}
