// Random: fixed seeds, ranges, sampling and shuffling.
import "random" for Random
var a = Random.new(12345)
var b = Random.new(12345)
var same = true
for (i in 0...100) if (a.int() != b.int()) same = false
Sys.print(same) // expect: true

var listSeed = Random.new([1, 2])
var fullSeed = Random.new([1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2])
Sys.print(listSeed.int() == fullSeed.int()) // expect: true

var r = Random.new(7)
var inRange = true
var below1 = true
for (i in 0...1000) {
  var n = r.int(10)
  if (n < 0 || n > 9 || !n.isInteger) inRange = false
  var f = r.float()
  if (f < 0 || f >= 1) below1 = false
}
Sys.print(inRange) // expect: true
Sys.print(below1) // expect: true
var x = r.float(5, 6)
Sys.print(x >= 5 && x < 6) // expect: true
var y = r.int(-3, 3)
Sys.print(y >= -3 && y < 3) // expect: true

var list = (1..20).toList
var picked = r.sample(list, 3)
Sys.print(picked.count) // expect: 3
Sys.print(picked[0] != picked[1] && picked[1] != picked[2] && picked[0] != picked[2]) // expect: true
var all = r.sample(list, 20)
all.sort()
Sys.print(all == list || all.toString == list.toString) // expect: true
Sys.print(list.contains(r.sample(list))) // expect: true
var shuffled = (1..10).toList
r.shuffle(shuffled)
var sorted = shuffled.toList
sorted.sort()
Sys.print(sorted) // expect: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
r.shuffle([])
Sys.print(Random.new().int() >= 0) // expect: true
Sys.print(Fiber.new { Random.new([]) }.try()) // expect: Sequence cannot be empty.
Sys.print(Fiber.new { Random.new([1, "a"]) }.try()) // expect: Sequence elements must all be numbers.
Sys.print(Fiber.new { Random.new(null) }.try()) // expect: Seed must be a number or a sequence of numbers.
Sys.print(Fiber.new { r.sample([]) }.try()) // expect: Not enough elements to sample.
// Seeds that differ give different draws in each seeding form, a seed's draws vary, and
// a float draw holds 53 random bits below 1.
var fromTo = (2..16).toList
var firsts = [Random.new(1).int(), Random.new(2).int(), Random.new([1] + fromTo).int(), Random.new([9] + fromTo).int()]
Sys.print(firsts[0] != firsts[1] && firsts[2] != firsts[3]) // expect: true
var unseeded = Random.new()
var seeded = Random.new(3)
var listed = Random.new([5] + fromTo)
Sys.print(unseeded.int() != unseeded.int() && seeded.int() != seeded.int() && listed.int() != listed.int()) // expect: true
var sum = 0
var lowBits = false
var whole = true
var odd = false
for (i in 0...1000) {
  var f = seeded.float()
  sum = sum + f
  var scaled = f * 9007199254740992
  if (!scaled.isInteger || f >= 1) whole = false
  if (scaled % 2097152 > 1) lowBits = true
  if (scaled % 2 == 1) odd = true
}
Sys.print(sum > 400 && sum < 600 && lowBits && odd && whole) // expect: true
// A float draw is the next two int draws: all 32 bits of the first above the low 21 of the second.
var split = true
for (seed in 1..64) {
  var f = Random.new(seed).float() * 9007199254740992
  var words = Random.new(seed)
  var high = words.int()
  var low = words.int() % 2097152
  if ((f / 2097152).floor != high || f % 2097152 != low) split = false
}
Sys.print(split) // expect: true
// A list seed of one set bit at a tap of the recurrence: the first two draws, worked out by
// hand (the first draw reads words 0, 9 and 13 and writes word 15).
var oneBit = Fn.new {|at|
  var words = List.filled(16, 0)
  words[at] = 1
  var g = Random.new(words)
  return [g.int(), g.int()]
}
Sys.print([0, 9, 13, 15].map {|at| oneBit.call(at) }.toList) // expect: [[262176, 8389632], [268435489, 8651808], [262176, 8389632], [5, 1310752]]
r.sample([1], 2) // expect runtime error line 47: Not enough elements to sample.
