// Methods a class inherits stay callable when the class that defined them is reached
// only as its superclass (instance and static methods).
var make = Fn.new {
  class Base {
    construct new() { _n = 1 }
    hello { "hello %(_n)" }
    static kind { "base" }
  }
  class Derived is Base {
    construct new() { super() }
  }
  return Derived
}
var Derived = make.call()
make = null
Sys.gc()
var junk = []
for (i in 0...300) junk.add("%(i)")
Sys.print(Derived.new().hello) // expect: hello 1
Sys.print(Derived.kind) // expect: base
Sys.print(Derived.supertype.name) // expect: Base
