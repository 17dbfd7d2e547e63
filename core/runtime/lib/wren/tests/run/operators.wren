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
// Locals, fields and counting loops: the same operators through the one-step paths.
class Box {
  construct new(v) { _v = v }
  bump() { _v = _v + 1 }
  shrink() { _v = _v - 0.5 }
  v { _v }
  // A field and a constant whose sum goes to a local, not back to the field.
  plusOne {
    var s = _v + 1
    return s * 10
  }
}
class Locals {
  static same(a, b) {
    if (a == b) return true
    return false
  }
  static differ(a, b) {
    if (a != b) return true
    return false
  }
  static sum(a, b) { [a][0] + b }
  static before(m, k) { m[k - 1] }
  static pick(x) {
    if (x < 2) return x
    return "big"
  }
  static run() {
    var v = Vec.new(1)
    var five = 5
    var f = 0f1.5
    var s = "a" + "b"
    var t = "ab"
    var u = null
    Sys.print([v + 1, v - 1, v * five, v / five, v + v]) // expect: [Vec(2), minus, times, over, Vec(2)]
    Sys.print([f + 1, f - 1, f * 2, f / 2, f < 2, f > 2]) // expect: [2.50000, 0.50000, 3.00000, 0.75000, true, false]
    Sys.print([five + 1, five - five, five * 2, five / 2, s + "c"]) // expect: [6, 0, 10, 2.5, abc]
    if (s == t) Sys.print("same") // expect: same
    if (s != t) Sys.print("wrong") else Sys.print("not different") // expect: not different
    if (s == five) Sys.print("wrong") else Sys.print("text is no number") // expect: text is no number
    if (five == s) Sys.print("wrong") else Sys.print("number is no text") // expect: number is no text
    if (v < five) Sys.print("vec less") // expect: vec less
    if (v == v) Sys.print("vec equal") // expect: vec equal
    if (f < five) Sys.print("fixed less") // expect: fixed less
    if (u == t) Sys.print("wrong") else Sys.print("null differs") // expect: null differs
    Sys.print(Fiber.new { u < 1 }.try()) // expect: Null does not implement '<(_)'.
    Sys.print(Fiber.new { u + five }.try()) // expect: Null does not implement '+(_)'.
    Sys.print(Fiber.new { s < t }.try()) // expect: String does not implement '<(_)'.
    Sys.print([pick(1), pick(v), pick(f)]) // expect: [1, Vec(1), 1.50000]
    // A sum returned at once; a receiver pushed before its computed argument.
    Sys.print([sum(1, 2), sum(v, 2), sum(s, "c"), sum(f, 1)]) // expect: [3, Vec(3), abc, 2.50000]
    Sys.print(Fiber.new { sum(1, s) }.try()) // expect: Right operand must be a number.
    var m = {2: "two", "minus": "vec key"}
    Sys.print([before(m, 3), before(m, v), before([1, 2], 1)]) // expect: [two, vec key, 1]
    // Texts of one length and one hash that differ: 5, 12 and 20 bytes.
    var pairs = [["glbpq", "yaczg"], ["ouzbaslkonvr", "yinyrcvuwkxa"], ["tthcetvlvdlsttuutwce", "nctlslzuvddiyhzxptje"]]
    Sys.print(pairs.map {|p| [same(p[0], p[1]), differ(p[0], p[1]), same(p[0], p[0][0..-1] + "")] }.toList) // expect: [[false, true, true], [false, true, true], [false, true, true]]

  }
  // Stored results, with a left operand that is no number.
  static stores() {
    var five = 5
    var w = Vec.new(0)
    w = w + 1
    var x = 1
    x = x + five
    Sys.print([w, x]) // expect: [Vec(1), 6]
    // A ternary ends right before the store: the jump lands in the middle of the run.
    var flag = true
    var y = 0
    y = flag ? 100 : x + 1
    Sys.print(y) // expect: 100
    flag = false
    y = flag ? 100 : x + 1
    Sys.print(y) // expect: 7
    // Results that are NaN.
    var inf = 1 / 0
    var z = inf
    z = z - inf
    inf = inf * 0
    Sys.print([z.isNan, inf.isNan, z == z, z != z]) // expect: [true, true, false, true]

  }
  // Counting loops: each step and test, whole and fractional steps, a bound met exactly.
  static loops() {
    var i = 0
    var n = 0
    while (i < 10) {
      n = n + 1
      i = i + 3
    }
    Sys.print([i, n]) // expect: [12, 4]
    i = 10
    n = 0
    while (i >= 0) {
      n = n + 1
      i = i - 2.5
    }
    Sys.print([i, n]) // expect: [-2.5, 5]
    i = 0
    while (i <= 2) i = i + 0.5
    Sys.print(i) // expect: 2.5
    i = 3
    while (i > 0) i = i - 1
    Sys.print(i) // expect: 0
    i = Num.nan
    n = 0
    while (i < 1) {
      n = n + 1
      i = i + 1
    }
    Sys.print(n) // expect: 0
    // The last store is not to the tested local.
    var j = 0
    i = 0
    while (i < 3) {
      i = i + 1
      j = i + 10
    }
    Sys.print([i, j]) // expect: [3, 13]
  }
  // A loop variable that is no number runs the class's methods.
  static otherLoops() {
    var n = 0
    var vi = Vec.new(0)
    while (vi < 3) {
      n = n + 1
      vi = vi + 1
    }
    Sys.print([vi, n]) // expect: [Vec(3), 3]
    var fi = 0f0
    while (fi < 2) fi = fi + 0f0.5
    Sys.print(fi) // expect: 2.00000
    // The step's operand is another local; the stored local is the one the head tests.
    var a = 0
    var b = 0
    while (a < 3) {
      b = b + 1
      a = b + 0
    }
    Sys.print([a, b]) // expect: [3, 3]
    // Steps that multiply or divide, and a bound that is no number.
    var m = 1
    while (m < 100) m = m * 3
    Sys.print(m) // expect: 243
    var d = 1000
    while (d > 1) d = d / 10
    Sys.print(d) // expect: 1
    Sys.print(Fiber.new {
      var s = 0
      while (s < "5") s = s + 1
    }.try()) // expect: Right operand must be a number.

  }
  // Fields: number, Fixed and object values.
  static fields() {
    var boxes = [Box.new(1), Box.new(0f1), Box.new(Vec.new(1)), Box.new(2)]
    for (box in boxes) box.bump()
    boxes[3].shrink()
    Sys.print(boxes.map {|box| box.v }.toList) // expect: [2, 2.00000, Vec(2), 2.5]
    var four = Box.new(4)
    Sys.print([four.plusOne, four.v]) // expect: [50, 4]
    Sys.print(Fiber.new { Box.new("s").bump() }.try()) // expect: Right operand must be a string.
    Sys.print(Fiber.new { Box.new(null).shrink() }.try()) // expect: Null does not implement '-(_)'.
  }
}
Locals.run()
Locals.stores()
Locals.loops()
Locals.otherLoops()
Locals.fields()

// A prefix operator binds tighter than the binary ones and looser than a call.
Sys.print([~1 * 2, -2.abs, !true == false, -2 - 3]) // expect: [8589934588, -2, true, -5]
