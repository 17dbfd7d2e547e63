// Classes: dispatch, inheritance checks, fields, metaclasses, closures.
import "meta" for Meta
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }
class Foo {
  construct new() {}
  static make() { Foo.new() }
  method() { "m" }
}
try.call { Foo.new().bar() } // expect: Foo does not implement 'bar()'.
try.call { Foo.bar() } // expect: Foo metaclass does not implement 'bar()'.
Sys.print(Foo.make().method()) // expect: m
Sys.print(Foo.new()) // expect: instance of Foo
Sys.print(Foo.name) // expect: Foo
Sys.print(Foo.supertype) // expect: Object
Sys.print(Object.supertype) // expect: null
Sys.print(Foo.type) // expect: Foo metaclass
Sys.print(Foo.new() is Foo && Foo.new() is Object) // expect: true
Sys.print(Foo.attributes) // expect: null

var closures = []
for (i in 1..3) {
  var captured = i * 10
  closures.add(Fn.new { captured })
}
Sys.print(closures.map {|f| f.call() }.toList) // expect: [10, 20, 30]
var counter = Fn.new {
  var count = 0
  return Fn.new {
    count = count + 1
    return count
  }
}.call()
counter.call()
Sys.print(counter.call()) // expect: 2

class Base {
  construct new() { _a = 1 }
  a { _a }
  describe() { "base" }
}
class Derived is Base {
  construct new() {
    super()
    _b = 2
  }
  b { _b }
  describe() { "derived of " + super.describe() }
}
var d = Derived.new()
Sys.print([d.a, d.b, d.describe()]) // expect: [1, 2, derived of base]

class Listing {
  static first() {}
  second {}
}
Sys.print(Listing.methods.where {|m| m.startsWith("static first") || m == "second" }.toList) // expect: [static first(), second]

// Static methods are inherited, an operator on the first symbol (`!`) too.
class Negated {
  static ! { "not " + name }
  static named { "by " + name }
}
class Negated2 is Negated {}
Sys.print([!Negated, !Negated2, Negated2.named]) // expect: [not Negated, not Negated2, by Negated2]

#!tag = "value"
class Tagged {
  #!doc = "method"
  go() {}
}
Sys.print(Tagged.attributes is ClassAttributes) // expect: true

try.call { Object.new() } // expect: Object metaclass does not implement 'new()'.
try.call { Meta.compile("class A is 3 {}").call() } // expect: Class 'A' cannot inherit from a non-class object.
try.call { Meta.compile("class B is Option {}").call() } // expect: Class 'B' cannot inherit from built-in class 'Option'.
try.call { Meta.compile("class C is Result {}").call() } // expect: Class 'C' cannot inherit from built-in class 'Result'.
try.call { Meta.compile("class D is Num {}").call() } // expect: Class 'D' cannot inherit from built-in class 'Num'.
class Sixty {
  construct new() {}
}
Sys.print(Sixty.new() is Sixty) // expect: true

var fields = Fn.new {|name, base, n|
  var text = "class %(name)%(base) {\n"
  for (i in 0...n) text = text + "  var f%(i) = %(i)\n"
  return text + "  construct new() {}\n  last { _f%(n - 1) }\n}\n"
}
Meta.compile(fields.call("Sixty", "", 60), "fields").call()
Meta.compile(fields.call("Fits", " is Sixty", 195) + "Sys.print(Fits.new().last)", "fields").call() // expect: 194
try.call { Meta.compile(fields.call("Over", " is Sixty", 200), "fields").call() } // expect: Class 'Over' may not have more than 255 fields, including inherited ones.
Sys.print(Tagged.attributes.methods["go()"][null]["doc"]) // expect: [method]

// A field no constructor wrote reads null, in cells left by dead instances of its class too.
class Unset {
  construct new() {}
  construct set(a, b) {
    _a = a
    _b = b
  }
  a { _a }
  b { _b }
}
for (i in 0...50) Unset.set(i + 1, "b%(i)")
Sys.gc()
var unset = (0...50).map {|i| Unset.new() }.toList
Sys.print([unset.count {|u| u.a == null }, unset.count {|u| u.b == null }]) // expect: [50, 50]

// Parameter lists may break lines after the opening parenthesis.
class Spread {
  static none(
  ) { "none" }
  static two(
    a,
    b) { a - b }
}
Sys.print([Spread.none(), Spread.two(5, 2)]) // expect: [none, 3]
