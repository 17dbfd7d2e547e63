var a = 1
var a = 2 // expect error line 2: Error at '2': Module variable is already defined.
{
  var b = 1
  var b = 2 // expect error line 5: Error at '2': Variable is already declared in this scope.
}
Fn.call(later)
var later = 3 // expect error line 8: Error at '3': Variable 'later' referenced before this definition (first use at line 7).
var Upper = Forward // Upper-case names may be used before their definition.
var Forward = 1
var xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = 1 // expect error line 11: Error at '1': Variable name cannot be longer than 64 characters.
Undefined.call()
// expect error line 12: Error at 'Undefined': Variable is used but not defined.
// ----
// A lowercase first letter at either end of the range is checked the same.
Fn.call(zeta)
var zeta = 3 // expect error line 17: Error at '3': Variable 'zeta' referenced before this definition (first use at line 16).
Fn.call(alpha)
var alpha = 4 // expect error line 19: Error at '4': Variable 'alpha' referenced before this definition (first use at line 18).
