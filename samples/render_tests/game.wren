// The render test project's game: it only says it is ready; the suite runs after that step.
class Game {
  construct new(handler) {
    _handler = handler
  }

  ready() {
    Sys.print("render_tests / ready / %(_handler.target)")
  }

  tick(delta) {}

  destroy() {}
}
