var a = 1 + 2
// expect dump: dump_basics.wren#0: (script)
// expect dump:    1: 0000  CONSTANT             0 '1'
// expect dump:       0003  CONSTANT             1 '2'
// expect dump:       0006  CALL_1              19 '+(_)'
// expect dump:       0009  STORE_MODULE_VAR    29 'a'
// expect dump:       0012  POP
while (a) {
  if (a) break
  a = null
}
// expect dump:    8: 0013  LOAD_MODULE_VAR     29 'a'
// expect dump:       0016  JUMP_IF             17 to 36
// expect dump:    9: 0019  LOAD_MODULE_VAR     29 'a'
// expect dump:       0022  JUMP_IF              3 to 28
// expect dump:       0025  JUMP                 8 to 36
// expect dump:   11: 0033  LOOP                23 to 13
var f = Fn.new {|x| x }
// expect dump:   18: 0036  LOAD_MODULE_VAR      6 'Fn'
// expect dump:       0042  CALL_1              43 'new(_)'
class Point {
  var x = 0f1.5
  construct new() {}
  static count { __count }
}
// expect dump: CLASS                1 fields
// expect dump: METHOD_INSTANCE      6 '<fields>()'
// expect dump: METHOD_INSTANCE    245 'init new()'
// expect dump: METHOD_STATIC       37 'new()'
// expect dump: NULL
// expect dump: local 1
// expect dump: METHOD_STATIC       18 'count'
// expect dump: METHOD_INSTANCE    202 'x'
// expect dump: METHOD_INSTANCE    210 'x=(_)'
// expect dump: END_CLASS
// expect dump: CLOSE_UPVALUE
// expect dump: END_MODULE
// expect dump: dump_basics.wren#0: new(_) block argument
// expect dump:   18: 0000  LOAD_LOCAL_1
// expect dump:   -1: 0001  RETURN
// expect dump: dump_basics.wren#0: <fields>()
// expect dump:       0001  SUPER_0              6 '<fields>()'     0
// expect dump:   22: 0007  CONSTANT             1 '1.50000f'
// expect dump:       0010  STORE_FIELD_THIS     0
// expect dump: dump_basics.wren#0: init new()
// expect dump:   23: 0000  LOAD_LOCAL_0
// expect dump: dump_basics.wren#0: 
// expect dump:   -1: 0000  CONSTRUCT
// expect dump:       0002  CALL_0               6 '<fields>()'
// expect dump:       0006  CALL_0             245 'init new()'
// expect dump: dump_basics.wren#0: count
// expect dump: LOAD_UPVALUE         0
// expect dump: dump_basics.wren#0: x
// expect dump:   25: 0000  LOAD_FIELD_THIS      0
// expect dump: dump_basics.wren#0: x=(_)
// expect dump:       0001  STORE_FIELD_THIS     0
// ----
// Closures with upvalues, a call and a super call with 16 arguments.
var outer = 1
{
  var a = 1
  var b = 2
  var f = Fn.new {
    var g = Fn.new { a + b + outer }
    return g
  }
}
class Wide {
  construct new() {}
  many(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) { a }
}
class Wider is Wide {
  construct new() {}
  many(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) { super.many(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) }
}
Wider.new().many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
// expect dump: CLOSURE              2 [fn
// expect dump: ] local 1, local 2
// expect dump: CALL_16            246 'many(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)'
// expect dump: ] upvalue 0, upvalue 1
// expect dump: SUPER_16           246 'many(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)'     0
// The ninth slot still has a load of its own; the tenth takes an operand.
Fn.new {|a, b, c, d, e, f, g, h, i| [h, i] }
// expect dump: dump_basics.wren#1: new(_) block argument
// expect dump: LOAD_LOCAL_8
// expect dump: LOAD_LOCAL           9
