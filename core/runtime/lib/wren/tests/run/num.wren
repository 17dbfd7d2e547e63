// Num: conversions, arithmetic, bit operations, checks and constants.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }

Sys.print(Num.fromString("12")) // expect: 12
Sys.print(Num.fromString("  12  ")) // expect: 12
Sys.print(Num.fromString("12\n")) // expect: 12
Sys.print(Num.fromString("12\r\n")) // expect: 12
Sys.print(Num.fromString("12\t\f\v")) // expect: 12
Sys.print(Num.fromString("12a")) // expect: null
Sys.print(Num.fromString("")) // expect: null
Sys.print(Num.fromString("-1.5e2")) // expect: -150
try.call { Num.fromString("1e999") } // expect: Number literal is too large.
try.call { Num.fromString(12) } // expect: Argument must be a string.

Sys.print(1 / 0) // expect: infinity
Sys.print((0 / 0).isNan) // expect: true
Sys.print((-0).sign) // expect: 0
Sys.print(Num.nan.sign) // expect: 0
Sys.print((-3).sign) // expect: -1
Sys.print(-1 & 0xff) // expect: 255
Sys.print(1 << 33) // expect: 2
Sys.print(~0) // expect: 4294967295
Sys.print(0xf0 | 0x0f) // expect: 255
Sys.print(6 ^ 3) // expect: 5
Sys.print(-1 >> 28) // expect: 15
Sys.print(5.clamp(1, 3)) // expect: 3
Sys.print(0.clamp(1, 3)) // expect: 1
Sys.print(Num.nan.min(1)) // expect: 1
Sys.print(1.max(Num.nan)) // expect: nan
Sys.print(-7 % 3) // expect: -1
Sys.print(2.pow(10)) // expect: 1024
Sys.print(2.5.round) // expect: 3
Sys.print((-2.5).round) // expect: -3
Sys.print((-2.5).truncate) // expect: -2
Sys.print((-2.5).fraction) // expect: -0.5
Sys.print(3.7.floor) // expect: 3
Sys.print(3.2.ceil) // expect: 4
Sys.print((-4).abs) // expect: 4
Sys.print(16.sqrt) // expect: 4
Sys.print(8.cbrt) // expect: 2
Sys.print(8.log2) // expect: 3
Sys.print(1.atan(1) == Num.pi / 4) // expect: true
Sys.print(Num.pi) // expect: 3.141592653589793
Sys.print(Num.tau) // expect: 6.283185307179586
Sys.print(Num.maxSafeInteger) // expect: 9007199254740991
Sys.print(Num.minSafeInteger) // expect: -9007199254740991
Sys.print(Num.largest > 1e308) // expect: true
Sys.print(Num.smallest > 0 && Num.smallest < 1e-307) // expect: true
Sys.print(Num.infinity.isInfinity) // expect: true
Sys.print(1.5.isInteger) // expect: false
Sys.print(Num.infinity.isInteger) // expect: false
Sys.print(1 == "1") // expect: false
Sys.print(1 != "1") // expect: true
Sys.print(1 < 2 && 2 <= 2 && 3 > 2 && 3 >= 3) // expect: true
Sys.print(Num.nan < 1 || Num.nan >= 1) // expect: false
Sys.print(1 is Num) // expect: true
Sys.print(1 is Object) // expect: true
Sys.print(Num is Class) // expect: true
Sys.print(1.type) // expect: Num
Sys.print(!1) // expect: false
Sys.print(!null) // expect: true
Sys.print(true.toString) // expect: true
Sys.print(!true) // expect: false
Sys.print(null) // expect: null
Sys.print(Object.same(1, 1)) // expect: true
Sys.print(Object.same("a", "a")) // expect: true
Sys.print(Object.same([], [])) // expect: false
try.call { 1 is 2 } // expect: Right operand must be a class.
try.call { 1 + "a" } // expect: Right operand must be a number.
try.call { 1 < "a" } // expect: Right operand must be a number.
try.call { 1 > "a" } // expect: Right operand must be a number.
try.call { 1 <= "a" } // expect: Right operand must be a number.
try.call { 1 >= "a" } // expect: Right operand must be a number.
try.call { 1.min("a") } // expect: Other value must be a number.
try.call { 1.clamp(0, null) } // expect: Max value must be a number.
try.call { 1.clamp("a", 3) } // expect: Min value must be a number.
try.call { 1..null } // expect: Right hand side of range must be a number.
try.call { 1.atan(false) } // expect: x value must be a number.
try.call { 1.pow(0f1) } // expect: Power value must be a number.
try.call { 1 + 0f1 } // expect: Right operand must be a number.
Sys.print([0.cos, Num.pi.cos]) // expect: [1, -1]
1.foo // expect runtime error: Num does not implement 'foo'.
