// Map and Range natives, map printing and iteration.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }
var map = {}
map["b"] = 1
map["a"] = 2
map["c"] = 3
Sys.print(map.orderedKeys) // expect: [b, a, c]
map.remove("a")
map["a"] = 4
Sys.print(map.orderedKeys) // expect: [b, c, a]
Sys.print(map.count) // expect: 3
Sys.print(map["c"]) // expect: 3
Sys.print(map["zz"]) // expect: null
Sys.print(map.containsKey("b")) // expect: true
Sys.print(map.remove("zz")) // expect: null
var keys = map.keys.toList
Sys.print([keys.count, keys.contains("a"), keys.contains("b"), keys.contains("c")]) // expect: [3, true, true, true]
var total = 0
for (entry in map) total = total + entry.value
Sys.print(total) // expect: 8
Sys.print({1: "one"}) // expect: {1: one}
Sys.print({1: 2}.iterate(null) is Num) // expect: true
Sys.print({}.iterate(null)) // expect: false
Sys.print(MapEntry.new(1, 2)) // expect: 1:2
var keyed = {null: 1, true: 2, 1.5: 3, Num: 4, (1..2): 5}
Sys.print([keyed[null], keyed[true], keyed[1.5], keyed[Num], keyed[1..2]]) // expect: [1, 2, 3, 4, 5]
Sys.print(map.clear()) // expect: null
Sys.print(map.count) // expect: 0
try.call { map[[1]] } // expect: Key must be a value type.
try.call { map[[1]] = 1 } // expect: Key must be a value type.
try.call { map.containsKey(0f1) } // expect: Key must be a value type.
try.call { map.remove({}) } // expect: Key must be a value type.
try.call { {1: 2}.keyIteratorValue_(-9) } // expect: Iterator out of bounds.

Sys.print((3...3).toList) // expect: []
Sys.print((3..1).toList) // expect: [3, 2, 1]
Sys.print((1...3).toList) // expect: [1, 2]
Sys.print((1..3).from) // expect: 1
Sys.print((1...3).to) // expect: 3
Sys.print((5..1).min) // expect: 1
Sys.print((5..1).max) // expect: 5
Sys.print((1...3).isInclusive) // expect: false
Sys.print(1..3) // expect: 1..3
Sys.print(1.5...3) // expect: 1.5...3
Sys.print((1..3) == (1..3)) // expect: true
try.call { (1..3).iterate("a") } // expect: Iterator must be a number.

Sys.print([1, 2, 3].skip(2).toList) // expect: [3]
Sys.print([1, 2, 3].skip(5).toList) // expect: []
Sys.print([1, 2, 3].take(0).toList) // expect: []
Sys.print([1, 2, 3].take(2).toList) // expect: [1, 2]
Sys.print([1, 2, 3, 4].where {|x| x % 2 == 0 }.toList) // expect: [2, 4]
Sys.print([1, 2, 3].all {|x| x > 0 ? 0 : false }) // expect: 0
Sys.print([].any {|x| true }) // expect: false
Sys.print([].all {|x| false }) // expect: true
Sys.print([1, 2].any {|x| x > 1 }) // expect: true
Sys.print([1, 2, 3].count {|x| x > 1 }) // expect: 2
Sys.print((1..4).reduce {|a, b| a + b }) // expect: 10
Sys.print((1..4).reduce(10) {|a, b| a + b }) // expect: 20
Sys.print([1, 2].contains(2)) // expect: true
Sys.print((1..3).join(", ")) // expect: 1, 2, 3
Sys.print((1..3).join()) // expect: 123
Sys.print((1...1).isEmpty) // expect: true
var seen = []
(1..3).each {|x| seen.add(x * x) }
Sys.print(seen) // expect: [1, 4, 9]
try.call { [1].skip(-1) } // expect: Count must be a non-negative integer.
try.call { [1].take(1.5) } // expect: Count must be a non-negative integer.
// String keys: the stored object and an equal one built apart find the same entry, also
// past the tombstones that removals leave in the probe sequences.
var byText = {}
var texts = []
for (i in 0...200) texts.add("k%(i)")
for (t in texts) byText[t] = t.count
for (i in 0...200) if (i % 3 == 0) byText.remove(texts[i])
var found = 0
for (i in 0...200) if (byText.containsKey("k" + i.toString)) found = found + 1
Sys.print([found, byText.count, byText[texts[1]], byText["k1" + "99"], byText["k3"]]) // expect: [133, 133, 2, 4, null]
byText["k" + "3"] = 9
Sys.print([byText[texts[3]], byText.count]) // expect: [9, 134]
[].reduce {|a, b| a } // expect runtime error line -1: Can't reduce an empty sequence.
