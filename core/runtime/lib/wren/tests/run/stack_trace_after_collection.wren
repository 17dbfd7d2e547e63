// A stack trace of several frames keeps each frame's map while the list of them grows.
class Walk {
  static down(n) { n == 0 ? Sys.stackTrace() : down(n - 1) }
}
var trace = Walk.down(5)
Sys.print(trace.count) // expect: 7
Sys.print(trace[0]["method"] + " " + trace[0]["line"].toString) // expect: down(_) 3
Sys.print(trace.all {|frame| frame["module"] == "main" }) // expect: true
Sys.print(trace[-1]["method"] + " " + trace[-1]["line"].toString) // expect: (script) 5
