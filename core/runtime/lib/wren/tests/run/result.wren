// Result, Option, Log and Sys.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }
var ok = Result.ok(5)
Sys.print(ok) // expect: Ok(5)
Sys.print(ok == 0) // expect: true
Sys.print(ok == 1) // expect: false
Sys.print(ok == Result.ok(5)) // expect: true
Sys.print(ok == "x") // expect: false
Sys.print([ok.isOk, ok.isErr, ok.kind, ok.value]) // expect: [true, false, 0, 5]
Sys.print(Result.err("bad")) // expect: Err(bad)
Sys.print(Result.new(1, 2)) // expect: Err(2)
Sys.print(ok.get()) // expect: 5
Sys.print(Result.err(1).getOr(7)) // expect: 7
Sys.print(Result.err(1).getElse { 8 }) // expect: 8
Result.err("e").error {|v| Sys.print("error " + v) } // expect: error e
ok.then {|v| Sys.print("then %(v)") } // expect: then 5
try.call { Result.new("x", 1) } // expect: Kind must be Result.Ok or Result.Err to be valid
try.call { Result.err(1).get() } // expect: Result expected value
try.call { Result.err(1).get("why") } // expect: Result expected value: why

var none = Option.none()
Sys.print(none) // expect: None(null)
none.or_else {|v| Sys.print("or_else %(v)") } // expect: or_else null
Sys.print(Option.some(3)) // expect: Some(3)
Option.some(3).get {|v| Sys.print("got %(v)") } // expect: got 3
Sys.print([Option.some(1).isSome, none.isNone, none == 0, Option.some(2) == Option.some(2)]) // expect: [true, true, true, true]
try.call { Option.new(null, 1) } // expect: Kind must be Option.Some or Option.None to be valid

Log.level = Log.ERROR
Sys.print(Log.info("hidden")) // expect: null
Log.error("shown") // expect: [main line 31] - shown
Log.level = Log.TRACE
class Game {
  static run() { Log.debug("debug") }
}
Game.run() // expect: [main line 34] - debug
Log.log(Log.INFO, "bare") // expect: bare
Log.level = Log.INFO
Sys.print(Sys.stackCaller()) // expect: [main line 39]

Sys.print(Sys.call([1], "add(_)", 2)) // expect: 2
var list = [1]
Sys.call(list, "add(_)", 5)
Sys.print(list) // expect: [1, 5]
Sys.print(Sys.call(list, "count")) // expect: 2
Sys.print(Sys.call(list, "swap(_,_)", 0, 1)) // expect: null
var handle = Sys.makeCallHandle("[_]=(_)")
Sys.callHandle(handle, list, 0, 9)
Sys.print(list) // expect: [9, 1]
try.call { Sys.call(list, 1) } // expect: Signature must be a string.
try.call { Sys.callHandle(1, list, 0, 0) } // expect: Handle must be a call handle.
try.call { Sys.writeString_(1) } // expect: Text must be a string.
try.call { Sys.printString_(null) } // expect: Text must be a string.
try.call { Sys.makeCallHandle(3) } // expect: Signature must be a string.
Sys.print(Sys.hasModuleLoaded("main", null)) // expect: true
Sys.print(Sys.hasModuleLoaded("nope", null)) // expect: false
Sys.print(Sys.hasModuleAvailable("random", null)) // expect: false
Sys.print(["Object", "list", "zz"].map {|n| Sys.hasModuleVariable("main", n) }.toList) // expect: [true, true, false]
Sys.print(Sys.getModuleVariable("main", "ok")) // expect: Ok(5)
Sys.print(Sys.setModuleVariable("main", "ok", 1)) // expect: true
Sys.print(ok) // expect: 1
Sys.defineModuleVariable("main", "defined", 42)
Sys.print(Sys.getModuleVariable("main", "defined")) // expect: 42
try.call { Sys.getModuleVariable("game", "x") } // expect: Module 'game' is not loaded.
try.call { Sys.getModuleVariable("main", "zz") } // expect: Could not find a variable named 'zz' in module 'main'.
try.call { Sys.defineModuleVariable("main", "list", 1) } // expect: Variable 'list' is already defined in module.
try.call { Sys.hasModuleVariable(1, "x") } // expect: Module must be a string.
var trace = Sys.stackTrace()
Sys.print(trace[0]["module"] + " " + trace[0]["method"] + " " + trace[0]["line"].toString) // expect: main (script) 68
Sys.print(Sys.gcBytesAllocated() > 0) // expect: true
Sys.print(Sys.gc()) // expect: null
Sys.write("a") // expect: ab
Sys.print("b")
Sys.printAll([1, "x", null]) // expect: 1xnull
Sys.print(Sys.clock >= 0) // expect: true
Sys.print(Result.new(0, 3)) // expect: Ok(3)
try.call { Sys.setModuleVariable(1, "x", 1) } // expect: Module must be a string.
Sys.print([Option.new(1, 0), Option.new(1, "x"), Option.new(0, 5).isNone]) // expect: [Some(0), Some(x), true]
try.call { Option.new(2, 1) } // expect: Kind must be Option.Some or Option.None to be valid
try.call { Sys.hasModuleLoaded(1, null) } // expect: Module must be a string.
try.call { Sys.hasModuleAvailable(1, null) } // expect: Module must be a string.
// With collection off (any value but true), Sys.gc() frees nothing; back on, it does.
var garbage = Fn.new {
  for (i in 0...300) [i, i, i, i].toString
}
for (off in [false, 1, null]) {
  Sys.gcEnabled(off)
  garbage.call()
  var held = Sys.gcBytesAllocated()
  Sys.gc()
  var kept = Sys.gcBytesAllocated() == held
  Sys.gcEnabled(true)
  Sys.gc()
  Sys.print([off, kept, Sys.gcBytesAllocated() < held])
}
// expect: [false, true, true]
// expect: [1, true, true]
// expect: [null, true, true]
try.call { Sys.unloadModule_(2) } // expect: Module must be a string.
// In a list, a Result or an Option is found by another of the same kind and value.
var outcomes = [Result.ok(1), Result.ok(2), Result.err(2), Option.some(2), Option.none()]
Sys.print([outcomes.indexOf(Result.ok(2)), outcomes.indexOf(Result.err(2)), outcomes.indexOf(Result.err(1)), outcomes.indexOf(Option.some(2)), outcomes.indexOf(Option.none()), outcomes.indexOf(Option.some(1))]) // expect: [1, 2, -1, 3, 4, -1]
Sys.print([outcomes.remove(Result.ok(1)), outcomes.count]) // expect: [Ok(1), 4]
// Parameters a signature names past the arguments given read null.
var short = [1]
Sys.call(short, "add(_)")
Sys.print(short[1] == null) // expect: true
Sys.importModule("nowhere") // expect runtime error line -1: Could not load module 'nowhere'.
