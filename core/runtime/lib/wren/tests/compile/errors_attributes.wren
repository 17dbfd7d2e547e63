var first = 0
#!doc = "x"
var notAClass = 1 // expect error line 2: Error at newline: Attributes can only specified before a class or a method
#group() // expect error line 4: Error at ')': Expected attributes in group, group cannot be empty.
class A {}
#key + // expect error line 6: Error at 'key': Expect an equal, newline or grouping after an attribute key.
// expect error line 6: Error at '+': Expect newline after attribute.
class B {}
# // expect error line 9: Error at '#': Expect an attribute definition after #.
class C {}
#key = - // expect error line 11: Error at '-': Expect a Num after `-` in an attribute value.
class D {}
#group(key = [) // expect error line 13: Error at '[': Expect a Bool, Num, String or Identifier literal for an attribute value.
class E {}
