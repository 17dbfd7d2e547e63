// List natives and script-side methods.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }
var list = [1, 2, 3]
Sys.print(list[0..-1]) // expect: [1, 2, 3]
Sys.print(list[3..-1]) // expect: []
Sys.print(list[3...3]) // expect: []
Sys.print([][0..-1]) // expect: []
Sys.print([][0...0]) // expect: []
Sys.print(list[-1..0]) // expect: [3, 2, 1]
Sys.print(list[1...3]) // expect: [2, 3]
Sys.print(list[-1]) // expect: 3
list.insert(-1, 4)
Sys.print(list) // expect: [1, 2, 3, 4]
list.insert(0, 0)
Sys.print(list) // expect: [0, 1, 2, 3, 4]
Sys.print(list.removeAt(0)) // expect: 0
Sys.print(list.remove(3)) // expect: 3
Sys.print(list.remove(9)) // expect: null
Sys.print(list.indexOf(4)) // expect: 2
Sys.print(list.indexOf(9)) // expect: -1
list.swap(0, -1)
Sys.print(list) // expect: [4, 2, 1]
Sys.print([3, 1, 2].sort()) // expect: [1, 2, 3]
Sys.print([3, 1, 2].sort {|a, b| a > b }) // expect: [3, 2, 1]
Sys.print([1, 2] + [3]) // expect: [1, 2, 3]
Sys.print([1, 2] * 2) // expect: [1, 2, 1, 2]
Sys.print([1, 2] * 0) // expect: []
Sys.print(List.filled(3, 0)) // expect: [0, 0, 0]
var v = [1, 2, 3, 4]
Sys.print([v.x, v.y, v.z, v.w, v.r, v.g, v.b, v.a]) // expect: [1, 2, 3, 4, 1, 2, 3, 4]
v.z = 9
Sys.print(v) // expect: [1, 2, 9, 4]
var added = [1]
Sys.print(added.addAll([2, 3])) // expect: [2, 3]
Sys.print(added) // expect: [1, 2, 3]
Sys.print(added.count) // expect: 3
Sys.print(added.clear()) // expect: null
Sys.print(added.isEmpty) // expect: true
Sys.print(added.iterate(null)) // expect: false
Sys.print([5, 6].iterate(0)) // expect: 1
Sys.print([5, 6].iterate(1)) // expect: false
Sys.print([5, 6].iterate(-1)) // expect: false
try.call { [1].insert(2, 0) } // expect: Index out of bounds.
try.call { [].x } // expect: Subscript [0] out of bounds.
try.call { [1, 2, 3].w = 1 } // expect: Subscript [3] out of bounds.
try.call { [1, 2].y = 7 } // expect: 7
try.call { [1][1] } // expect: Subscript out of bounds.
try.call { [1]["a"] } // expect: Subscript must be a number or a range.
try.call { [1][0..2] } // expect: Range end out of bounds.
try.call { [1, 2].swap(0, 5) } // expect: Index 1 out of bounds.
try.call { List.filled(-1, 0) } // expect: Size cannot be negative.
try.call { List.filled(1.5, 0) } // expect: Size must be an integer.
try.call { [3, 1].sort(1) } // expect: Comparer must be a function.
try.call { [1] * 1.5 } // expect: Count must be a non-negative integer.
try.call { [1].iterate("a") } // expect: Iterator must be a number.
// Sequence steps, answered in the loop for integral in-range iterators and calls otherwise.
var grown = []
for (i in 0...100) grown.add(i * 2)
Sys.print([grown.count, grown[99], grown.add(7), grown.count]) // expect: [100, 198, 7, 101]
var seen = []
for (x in [4, 5, 6]) seen.add(x)
for (x in []) seen.add(x)
Sys.print(seen) // expect: [4, 5, 6]
Sys.print([[5, 6].iteratorValue(-1), [5, 6].iteratorValue(0), [5, 6].iterate(5), [5].iterate(1e20)]) // expect: [6, 5, false, false]
try.call { [5, 6].iterate(0.5) } // expect: Iterator must be an integer.
try.call { [5, 6].iteratorValue(2) } // expect: Iterator out of bounds.
try.call { [5, 6].iteratorValue(1.5) } // expect: Iterator must be an integer.
try.call { [5, 6].iteratorValue("a") } // expect: Iterator must be a number.
var stepped = []
for (i in 3..1) stepped.add(i)
for (i in 3...3) stepped.add(i)
for (i in 1...2.5) stepped.add(i)
for (i in 7..7) stepped.add(i)
Sys.print(stepped) // expect: [3, 2, 1, 1, 2, 7]
Sys.print([(0...3).iterate(-5), (1..3).iteratorValue("x"), (3...3).iterate(null), (1..3).iterate(3)]) // expect: [-4, x, false, false]
try.call { (1..3).iterate("a") } // expect: Iterator must be a number.
try.call { (1..3).add(1) } // expect: Range does not implement 'add(_)'.
Sys.print([1, 2].insert(1, 9)) // expect: 9
// Removals hand back objects, more of them than the VM holds temporary roots for.
var held = (0...20).map {|i| "s%(i)" }.toList
var taken = []
for (i in 0...10) taken.add(held.removeAt(0))
for (i in 10...20) taken.add(held.remove("s%(i)"))
Sys.print([taken.count, taken[0], taken[9], taken[10], taken[19], held]) // expect: [20, s0, s9, s10, s19, []]
// The slot a removal leaves past the end is not searched.
var shrunk = [1, 2, 3]
shrunk.removeAt(-1)
Sys.print([shrunk.indexOf(3), shrunk.indexOf(2), shrunk.contains(3), shrunk.remove(3), shrunk]) // expect: [-1, 1, false, null, [1, 2]]
class MyList is List {} // expect runtime error: Class 'MyList' cannot inherit from built-in class 'List'.
