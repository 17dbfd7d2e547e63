// Fibers: calls, yields, try, abort, transfer and their errors.
var log = Fn.new {|f| Sys.print(f.try()) }

var f = Fiber.new {|first|
  Sys.print("first %(first)")
  var second = Fiber.yield(1)
  Sys.print("second %(second)")
  Fiber.yield()
  return 3
}
Sys.print(f.call("a")) // expect: first a
// expect: 1
Sys.print(f.call("b")) // expect: second b
// expect: null
Sys.print(f.call()) // expect: 3
Sys.print(f.isDone) // expect: true
log.call(Fiber.new { f.call() }) // expect: Cannot call a finished fiber.

var bad = Fiber.new { Fiber.abort("boom") }
Sys.print(bad.try()) // expect: boom
Sys.print(bad.error) // expect: boom
Sys.print(bad.isDone) // expect: true
log.call(Fiber.new { bad.try() }) // expect: Cannot try an aborted fiber.
log.call(Fiber.new { bad.call() }) // expect: Cannot call an aborted fiber.

Fiber.abort(null)
Sys.print("abort with null continues") // expect: abort with null continues

var outer
outer = Fiber.new {
  var inner = Fiber.new { outer.call() }
  Sys.print(inner.try())
}
outer.call() // expect: Fiber has already been called.

var yielder = Fiber.new {
  Fiber.yield(10)
  Fiber.yield(20)
}
Sys.print(yielder.call()) // expect: 10
Sys.print(yielder.call()) // expect: 20

log.call(Fiber.new { Fiber.new {|a, b| a } }) // expect: Function cannot take more than one parameter.
log.call(Fiber.new { Fiber.new(1) }) // expect: Argument must be a function.

var two = Fn.new {|a, b| a + b }
log.call(Fiber.new { two.call(1) }) // expect: Function expects more arguments.
Sys.print(two.call(1, 2, 3)) // expect: 3
Sys.print(Fn.new {|a| a }.call(7, 8, 9)) // expect: 7
Sys.print(two.arity) // expect: 2
Sys.print(two) // expect: <fn>

var locals = Fn.new {|a|
  var b = a * 2
  return b + 1
}
Sys.print(locals.call(5, 100, 200)) // expect: 11

var main = Fiber.current
var other = Fiber.new {
  Sys.print("in other")
  main.transfer("back")
}
Sys.print(other.transfer()) // expect: in other
// expect: back

var deep = Fn.new {|n| n }
deep = Fn.new {|n| deep.call(n + 1) }
Sys.print(Fiber.new { deep.call(0) }.try()) // expect: Stack overflow.

class Recur {
  static down(n) { down(n + 1) }
}
var over = Fiber.new { Recur.down(0) }
Sys.print(over.try()) // expect: Stack overflow.
Sys.print("still running") // expect: still running

var root = Fiber.current
Sys.print(Fiber.new { root.call() }.try()) // expect: Cannot call root fiber.
var doubler = Fiber.new {|v| v * 2 }
Sys.print(doubler.try(21)) // expect: 42
var failer = Fiber.new {|v| Fiber.abort("bad %(v)") }
Sys.print(failer.try(7)) // expect: bad 7
Sys.print(failer.error) // expect: bad 7
log.call(Fiber.new { failer.try(1) }) // expect: Cannot try an aborted fiber.
var stepper = Fiber.new {|v|
  var next = Fiber.yield(v + 1)
  Fiber.abort("stopped at %(next)")
}
Sys.print(stepper.try(1)) // expect: 2
Sys.print(stepper.try(5)) // expect: stopped at 5
Sys.print(Fiber.new { stepper.try(0) }.try()) // expect: Cannot try an aborted fiber.

// A primitive's error is its text alone: equal to the literal, of the same count.
var primitiveErrors = [
  [Fiber.new { 1 is 2 }, "Right operand must be a class."],
  [Fiber.new { String.fromByte(-1) }, "Byte cannot be negative."],
  [Fiber.new { "ab".split("") }, "Delimiter must be a non-empty string."],
  [Fiber.new { Fiber.new {|a, b| a }.call(1) }, "Function cannot take more than one parameter."]
]
for (pair in primitiveErrors) {
  var error = pair[0].try()
  Sys.print([error == pair[1], error.count == pair[1].count])
}
// expect: [true, true]
// expect: [true, true]
// expect: [true, true]
// expect: [true, true]

// A transferred error has no try fiber to return to: it ends the run.
var victim = Fiber.new { Fiber.yield() }
victim.call()
victim.transferError("bad") // expect runtime error line 111: bad
Sys.print("not reached")
