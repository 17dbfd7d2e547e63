// Fibers whose stack and call frames outgrow the room they start with: values, open
// upvalues and a yield from deep inside survive the moves; grown fibers are freed later.
var sum
sum = Fn.new {|n| n == 0 ? Fiber.yield(0) : n + sum.call(n - 1) }

var f = Fiber.new {
  var kept = "kept"
  var read = Fn.new { kept }
  var total = sum.call(200)
  Sys.print(read.call())
  kept = "changed"
  Sys.print(read.call())
  return total
}
Sys.print(f.call()) // expect: 0
Sys.print(f.call(5))
// expect: kept
// expect: changed
// expect: 20105

var count
count = Fn.new {|n| n == 0 ? 0 : 1 + count.call(n - 1) }
var grown = 0
for (i in 0...20) grown = grown + Fiber.new {|n| count.call(n) }.call(i * 10)
Sys.gc()
Sys.print(grown) // expect: 1900
