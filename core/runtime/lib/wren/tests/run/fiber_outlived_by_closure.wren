// A closure made in a fiber keeps reading its captured local after the fiber is
// dropped while it waits.
var handler = null
var task = Fiber.new {
  var name = "player " + "one"
  handler = Fn.new { name }
  Fiber.yield()
}
task.call()
task = null
Sys.gc()
var junk = []
for (i in 0...1000) junk.add([i])
Sys.print(handler.call()) // expect: player one

// A setter and a getter share the captured slot of the dropped fiber.
var get = null
var set = null
Fiber.new {
  var score = 1
  get = Fn.new { score }
  set = Fn.new {|value| score = value }
  Fiber.yield()
}.call()
Sys.gc()
for (i in 0...1000) junk.add("%(i)")
set.call(42)
Sys.print(get.call()) // expect: 42
