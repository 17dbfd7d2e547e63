// Meta: compiling and evaluating source at run time, module variables.
import "meta" for Meta
var value = 1
Meta.eval("value = value + 1")
Sys.print(value) // expect: 2
Sys.print(Meta.compileExpression("value * 10").call()) // expect: 20
Sys.print(Meta.compile("1 +")) // expect: null
Meta.compile("var other = 5", "side").call()
Sys.print(Sys.getModuleVariable("side", "other")) // expect: 5
var names = Meta.getModuleVariables("side")
Sys.print(names[0]) // expect: This
Sys.print(names.contains("Object") && names.contains("List")) // expect: true
Sys.print(names[-1]) // expect: other
Sys.print(Sys.getModuleVariable("side", "This")) // expect: side
Sys.print(Fiber.new { Meta.getModuleVariables(1) }.try()) // expect: Module name must be a string.
Sys.print(Fiber.new { Meta.getModuleVariables("gone") }.try()) // expect: Could not find a module named 'gone'.
Sys.print(Fiber.new { Meta.compile(1) }.try()) // expect: Source code must be a string.
Sys.print(Fiber.new { Meta.compile("1", 2) }.try()) // expect: Module name must be a string.
// Variables added while the module runs move the module's variable table.
var counter = 0
for (i in 0...100) Meta.eval("var grown%(i) = %(i)")
counter = counter + 1
for (i in 0...100) Sys.defineModuleVariable("main", "defined%(i)", i)
counter = counter + 1
Sys.print([counter, value, Sys.getModuleVariable("main", "grown99"), Sys.getModuleVariable("main", "defined99")]) // expect: [2, 2, 99, 99]
Meta.eval("1 +") // expect runtime error line 12: Could not compile source code.
