var a: Num = 1 + 2 * 3
var b: List<Map<String, Num>> = []
var c: List<Num>> = 1 // expect error line 3: Error at '>>': Unexpected '>>' in generic type annotation.
var d: (Num | String) = 1
var e: Fn(Num, Num) -> Num = null
// ----
var f: Fn(Num) - Num = null // expect error line 7: Error at 'Num': Expect '>' after '-' in function type.
// expect error line 7: Error at '=': Expect type name in annotation.
// expect error line 7: Error at 'null': Expect end of file.
// ----
var g: List<Num = 1 // expect error line 11: Error at '=': Unexpected token in generic type annotation.
// expect error line 11: Error at '1': Expect end of file.
