var a = (1 + 2 // expect error line 1: Error at newline: Expect ')' after expression.
// ----
var b = [1, 2 // expect error line 3: Error at end of file: Expect ']' after list elements.
// ----
var c = {1: 2 // expect error line 5: Error at end of file: Expect '}' after map entries.
// ----
var d = 1 ? 2 // expect error line 7: Error at newline: Expect ':' after then branch of conditional operator.
// expect error line 7: Error at end of file: Expected expression.
// ----
var = 3 // expect error line 10: Error at '=': Expect variable name.
// expect error line 10: Error at '3': Expect end of file.
// ----
if 1 // expect error line 13: Error at '1': Expect '(' after 'if'.
// expect error line 13: Error at newline: Expected expression.
// expect error line 14: Error at newline: Expect ')' after if condition.
// expect error line 13: Error at end of file: Expected expression.
// ----
for (i 1) {} // expect error line 18: Error at '1': Expect 'in' after loop variable.
// expect error line 18: Error at ')': Expected expression.
// expect error line 18: Error at '{': Expect ')' after loop expression.
// expect error line 18: Error at '}': Expected expression.
// ----
import foo // expect error line 23: Error at 'foo': Expect a string after 'import'.
// ----
var e = * // expect error line 25: Error at '*': Expected expression.
// ----
// An if whose statement is on the next line compiles; an else right after the then line too.
if (true)
  null
else
  null
// ----
if (true) null

else null // expect error line 35: Error at 'else': Expected expression.
// expect error line 35: Error at 'null': Expect end of file.
// ----
var x = 1 var y = 2 // expect error line 38: Error at 'var': Expect end of file.
