// Fixed: 16.16 values, conversions from Num, overflow marker, rounding.
Sys.print(Fixed.fromString("1.5") == 0f1.5) // expect: true
Sys.print(0f1.5 << 0f0 == 0f1.5) // expect: true
Sys.print(Fixed.fromString("32768")) // expect: null
Sys.print(Fixed.fromString("-32768")) // expect: null
Sys.print(Fixed.fromString("")) // expect: null
Sys.print(0f1.5) // expect: 1.50000
Sys.print(-0f0.25) // expect: -0.25000
Sys.print(0f32767 + 0f1) // expect: -32768.00000
Sys.print(0f1.5 + 2) // expect: 3.50000
Sys.print(0f1.5 << 2) // expect: 1.50000
Sys.print(0f1.5 >> 2) // expect: 1.50000
Sys.print(~0f1.5) // expect: -1.50002
Sys.print(0f2.5.truncate) // expect: 3.00000
Sys.print((-0f2.5).truncate) // expect: -3.00000
Sys.print(0f1.75.truncate) // expect: 2.00000
Sys.print((-0f1.75).truncate) // expect: -2.00000
Sys.print(0f1.75.fraction) // expect: -0.25000
Sys.print((-0f2.5).round) // expect: -2.00000
Sys.print(0f2.5.round) // expect: 3.00000
Sys.print(0f2.25.floor) // expect: 2.00000
Sys.print((-0f2.25).floor) // expect: -3.00000
Sys.print(0f2.25.ceil) // expect: 3.00000
Sys.print(Fixed.smallest.abs) // expect: -32768.00000
Sys.print((-0f3).abs) // expect: 3.00000
Sys.print(-Fixed.smallest) // expect: -32768.00000
Sys.print(0f3 * 0f2) // expect: 6.00000
Sys.print(0f3 / 0f2) // expect: 1.50000
Sys.print(0f7 % 0f2) // expect: 1.00000
Sys.print(0f1 % 0f0 != null) // expect: true
Sys.print(0f5.clamp(0f1, 0f3)) // expect: 3.00000
Sys.print(0f0.clamp(0f4, 0f3)) // expect: 3.00000
Sys.print(0f2.min(0f1)) // expect: 1.00000
Sys.print(0f2.max(0f1)) // expect: 2.00000
Sys.print((-0f2).sign) // expect: -1.00000
Sys.print(0f0.sign) // expect: 0.00000
Sys.print(0f3.sq) // expect: 9.00000
Sys.print(0f4.sqrt) // expect: 2.00000
Sys.print(0f1 < 0f2 && 0f2 <= 0f2 && 0f3 > 0f2 && 0f3 >= 0f3) // expect: true
Sys.print(0f1 == 1) // expect: true
Sys.print(0f1 == "1") // expect: false
Sys.print(0f1 != 0f2) // expect: true
Sys.print([0f1 != 1, 0f1 != 2]) // expect: [false, true]
Sys.print([0f0.tan == 0f0, (0f1.tan - 0f1.557).abs < 0f0.01]) // expect: [true, true]
Sys.print(0f1.type) // expect: Fixed
Sys.print(Fixed.largest) // expect: 32767.99998
Sys.print(Fixed.smallest) // expect: -32768.00000
Sys.print(Fixed.pi) // expect: 3.14159
Sys.print(Fixed.tau) // expect: 6.28317
Sys.print(0f2.pow(0f3)) // expect: 8.00000
Sys.print((0f1 & 0f3) == 0f1) // expect: true
Sys.print(0f1.5 & 0f1.25) // expect: 1.00000
Sys.print(0f1.5 | 0f1.25) // expect: 1.75000
Sys.print(0f1.5 ^ 0f1.25) // expect: 0.75000
Sys.print(Fiber.new { Fixed.fromString(1) }.try()) // expect: Argument must be a string.
Sys.print(Fiber.new { {0f1: 1} }.try()) // expect: Key must be a value type.
class Bad is Fixed {} // expect runtime error: Class 'Bad' cannot inherit from built-in class 'Fixed'.
