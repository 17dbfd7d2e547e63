// Objects that come to hold memory of their own after they are made: lists grown from empty
// (some cleared again), maps outgrowing the table in their object, fibers whose frames and
// stack move out while suspended deep in a call, strings past the largest cell. Made and
// dropped across collections; half of each round lives to the end, so freeing the VM frees
// what they hold, and the dropped half reuses cells between the survivors.
class Deep {
  // n calls deep, then yields at the bottom; answers n * (n + 1) / 2 once resumed.
  static sum(n) {
    if (n == 0) return Fiber.yield(0)
    var a = n
    var b = a + a
    return b - a + sum(n - 1)
  }
}

// Strings past the largest cell. The padding is made once: `*` concatenates one copy at a time,
// and with a collection at every allocation each copy is a full collection.
var pad = "x" * 540
var long = Fn.new {|i| "%(i):" + pad[0...(500 + i)] }

var kept = []
for (round in 0...4) {
  var items = []
  for (i in 0...40) {
    var list = []
    for (j in 0..i) list.add(j)
    if (i % 5 == 4) list.clear()
    var map = {}
    for (j in 0...(i * 2)) map[j] = j * j
    var fiber = Fiber.new {|n| Deep.sum(n) }
    fiber.call(i * 5)
    items.add([i, list, map, fiber, long.call(i)])
  }
  for (item in items) {
    if (item[0] % 2 == round % 2) kept.add(item)
  }
  items = null
  Sys.gc()
}

var wrong = 0
var resumed = 0
for (item in kept) {
  var i = item[0]
  var list = item[1]
  var map = item[2]
  if (list.count != (i % 5 == 4 ? 0 : i + 1)) wrong = wrong + 1
  if (list.count > 0 && list[i] != i) wrong = wrong + 1
  if (map.count != i * 2 || (i > 0 && map[i * 2 - 1] != (i * 2 - 1) * (i * 2 - 1))) wrong = wrong + 1
  if (item[4] != long.call(i)) wrong = wrong + 1
  // Every other kept fiber finishes; the rest stay suspended to the end.
  if (i % 4 < 2) {
    var n = i * 5
    if (item[3].call(7) != 7 + n * (n + 1) / 2) wrong = wrong + 1
    resumed = resumed + 1
  }
}
Sys.gc()
Sys.print("kept: %(kept.count), resumed: %(resumed), wrong: %(wrong)") // expect: kept: 80, resumed: 40, wrong: 0
