// Operators: numbers and strings answered inline, every other receiver by its class.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }

class Vec {
  construct new(x) { _x = x }
  x { _x }
  +(other) { Vec.new(_x + (other is Vec ? other.x : other)) }
  -(other) { "minus" }
  *(other) { "times" }
  /(other) { "over" }
  <(other) { _x < other }
  >(other) { "greater" }
  <=(other) { "at most" }
  >=(other) { "at least" }
  ==(other) { other is Vec && other.x == _x }
  !=(other) { "differs" }
  - { Vec.new(-_x) }
  toString { "Vec(%(_x))" }
}
var v = Vec.new(1)
Sys.print(v + Vec.new(2)) // expect: Vec(3)
Sys.print(v + 5) // expect: Vec(6)
Sys.print([v - 1, v * 1, v / 1, v > 1, v <= 1, v >= 1, v != 1]) // expect: [minus, times, over, greater, at most, at least, differs]
Sys.print(-v) // expect: Vec(-1)
Sys.print(v == Vec.new(1)) // expect: true
Sys.print(v == 1) // expect: false
if (v < 2) Sys.print("less") // expect: less
if (v >= 2) Sys.print("truthy string") // expect: truthy string
var n = 0
while (Vec.new(n) < 3) n = n + 1
Sys.print(n) // expect: 3

// A subclass inherits the operators; a Num on the left never reaches them.
class Vec2 is Vec {
  construct new(x) { super(x) }
}
Sys.print(Vec2.new(4) + 1) // expect: Vec(5)
try.call { 1 + v } // expect: Right operand must be a number.
try.call { 1 < v } // expect: Right operand must be a number.
try.call { 1 - "a" } // expect: Right operand must be a number.
Sys.print([1 == v, 1 != v, 1 == "1", 1 != null]) // expect: [false, true, false, true]

// Fixed values go to the Fixed methods.
Sys.print(0f1.5 + 0f1) // expect: 2.50000
Sys.print(0f1.5 + 2) // expect: 3.50000
Sys.print(0f3 - 0f1.25) // expect: 1.75000
Sys.print(0f3 * 0f2) // expect: 6.00000
Sys.print(0f3 / 0f2) // expect: 1.50000
Sys.print(-0f2.5) // expect: -2.50000
Sys.print([0f1 < 0f2, 0f1 > 0f2, 0f2 <= 0f2, 0f1 >= 0f2, 0f2 == 0f2, 0f2 != 0f2]) // expect: [true, false, true, false, true, false]
try.call { 2 + 0f1 } // expect: Right operand must be a number.
if (0f1 < 0f2) Sys.print("fixed less") // expect: fixed less

// Numbers: IEEE results, whether the comparison is kept or jumped on.
Sys.print([1 + 2, 5 - 7, 3 * 4, 7 / 2, 1 / 0, -1 / 0]) // expect: [3, -2, 12, 3.5, infinity, -infinity]
Sys.print((0 / 0).isNan) // expect: true
Sys.print([-0, -(0), 0 == -0, 0 != -0]) // expect: [-0, -0, true, false]
var nan = Num.nan
Sys.print([nan == nan, nan != nan, nan < 1, nan > 1, nan <= nan, nan >= nan]) // expect: [false, true, false, false, false, false]
if (nan == nan) Sys.print("wrong") else Sys.print("nan differs") // expect: nan differs
if (nan != nan) Sys.print("nan unequal") // expect: nan unequal
var kept = 2 < 3
Sys.print(kept) // expect: true
Sys.print(1 < 2 ? "yes" : "no") // expect: yes
Sys.print(1 < 2 && 3 > 4) // expect: false
var down = 10
var steps = 0
while (down >= 0) {
  down = down - 3
  steps = steps + 1
}
Sys.print([down, steps]) // expect: [-2, 4]
var sum = 0
for (i in 0...5) {
  if (i != 2) sum = sum + i
}
Sys.print(sum) // expect: 8

// Strings compare by content.
var ab = "a" + "b"
Sys.print([ab == "ab", ab != "ab", "ab" == "abc", "a" == 1, "a" != null]) // expect: [true, false, false, false, true]
if (ab == "ab") Sys.print("same text") // expect: same text
if (ab != "ba") Sys.print("other text") // expect: other text
var long = "0123456789abcdefX"
Sys.print([long == "0123456789abcdef" + "X", long != "0123456789abcdef" + "Y", long == "0123456789abcdeX" + "X", "" == "" + ""]) // expect: [true, true, false, true]
try.call { "a" < "b" } // expect: String does not implement '<(_)'.
