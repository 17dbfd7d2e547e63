var a = "\q" // expect error line 1: Error: Invalid escape character 'q'.
var b = 1e // expect error line 2: Error: Unterminated scientific notation.
var c = $ // expect error line 3: Error: Invalid character '$'.
var d = "\x4" // expect error line 4: Error: Incomplete byte escape sequence.
var e = "\u12G4" // expect error line 5: Error: Invalid Unicode escape sequence.
var f = 0f40000 // expect error line 6: Error: Fixed literal was too large (-1).
var g = 1e999 // expect error line 7: Error: Number literal was too large (4).
var h = "%x1)" // expect error line 8: Error: Expect '(' after '%'.
/* block /* nested */ still a comment */
var i = 0x1F + 0f1.5 + """raw"""
// ----
var k = [1,

@ // expect error line 14: Error: Invalid character '@'.
// expect error line 14: Error at end of file: Expect ']' after list elements.
// ----
var eight = "%("%("%("%("%("%("%("%("x")")")")")")")")"
var nine = "%("%("%("%("%("%("%("%("%("x")")")")")")")")")" // expect error line 18: Error: Interpolation may only nest 8 levels deep.
// expect error line 18: Error at 'x': Expect end of string interpolation.
// expect error line 18: Error at ')"': Expect end of file.
// ----
var j = "never ends // expect error line 23: Error: Unterminated string.
// ----
/* never ends // expect error line 25: Error: Unterminated block comment.
