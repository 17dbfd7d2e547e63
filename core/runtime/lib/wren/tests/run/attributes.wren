#!doc = "first"
#!group(a = 1, 2)
class First {
  #!doc = "method"
  go() {}
}
// Runtime attributes stored on classes, at the start of a module and after other code.
Sys.print(First.attributes.self) // expect: {null: {doc: [first]}, group: {a: [1], 0: [2]}}
Sys.print(First.attributes.methods) // expect: {go(): {null: {doc: [method]}}}

var x = 1
#!key = value
#plain = 1
class Second {}
Sys.print(Second.attributes.self) // expect: {null: {key: [value]}}
Sys.print(Second.attributes.methods) // expect: null

class Third {
  #!doc = "only the method"
  static go() {}
}
Sys.print(Third.attributes.self) // expect: null
Sys.print(Third.attributes.methods) // expect: {static go(): {null: {doc: [only the method]}}}

class Bare {}
Sys.print(Bare.attributes) // expect: null

{
  #!n = -3
  #!flag = true
  class Local {}
  Sys.print(Local.attributes.self) // expect: {null: {n: [-3], flag: [true]}}
}

// Attributes at the start of a module belong to a class right after them, and are dropped otherwise.
import
  "meta" for Meta
Meta.compile("#!lead = 1\nvar y = 2\nclass Later {}\nSys.print(Later.attributes)", "lead").call() // expect: null
Meta.compile("#!lead = 2\nclass Led {}\nSys.print(Led.attributes.self)", "led").call() // expect: {null: {lead: [2]}}
