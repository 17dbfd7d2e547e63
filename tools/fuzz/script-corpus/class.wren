class A {
  construct new() { _x = 1 }
  x { _x }
  static f(a, b) { a + b }
}
var a = A.new()
for (i in 0...3) System.print(i)
