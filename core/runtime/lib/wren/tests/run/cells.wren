// Objects of every cell size and past the largest, made and dropped across collections. Each
// item keeps a string of its own length and contents, a closure over it and an instance
// holding it: a cell handed out while its object still lives shows as a wrong value.
var alphabet = "abcdefghijklmnopqrstuvwxyz" * 24
var text = Fn.new {|id, n| ("%(id)-" + alphabet)[0...n] }

class Box {
  construct new(text, n) {
    _text = text
    _n = n
  }
  text { _text }
  n { _n }
}

// Strings of 0 to 616 bytes, 7 apart: every cell class and blocks of their own.
var makeRound = Fn.new {|round|
  var made = []
  var n = 0
  while (n <= 616) {
    var length = n
    var id = round * 1000 + length
    var s = text.call(id, length)
    made.add([id, length, s, Fn.new { s.count + length }, Box.new(s, length)])
    n = n + 7
  }
  return made
}

var check = Fn.new {|items|
  var bad = 0
  for (item in items) {
    var n = item[1]
    var s = item[2]
    if (s != text.call(item[0], n) || s.count != n || item[3].call() != 2 * n || item[4].text != s || item[4].n != n) {
      bad = bad + 1
    }
  }
  return bad
}

var live = makeRound.call(0)
var bad = check.call(live)
for (round in 1..3) {
  var kept = []
  for (i in 0...live.count) {
    if (i % 2 == 0) kept.add(live[i])
  }
  live = kept
  Sys.gc()
  live.addAll(makeRound.call(round))
  bad = bad + check.call(live)
}
Sys.print("items: %(live.count), wrong: %(bad)") // expect: items: 167, wrong: 0

// Fibers (cells too) suspended across collections that free and reuse the cells around them.
var fibers = []
for (i in 0...100) {
  var label = text.call(i, i % 90)
  fibers.add(Fiber.new {|x|
    var y = Fiber.yield(x + i)
    return label + "%(y)"
  })
}
var sums = 0
for (i in 0...100) sums = sums + fibers[i].call(1) - i
Sys.gc()
live = makeRound.call(9)
var labels = 0
for (i in 0...100) {
  if (fibers[i].call(i) == text.call(i, i % 90) + "%(i)") labels = labels + 1
}
Sys.print("sums: %(sums), labels: %(labels), wrong: %(check.call(live))") // expect: sums: 100, labels: 100, wrong: 0
