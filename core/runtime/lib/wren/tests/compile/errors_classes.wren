class A {
  foo() {}
  foo() {} // expect error line 3: Error at ')': Class A already defines a method 'foo()'.
  static bar {}
  static bar {} // expect error line 5: Error at 'bar': Class A already defines a static method 'bar'.
  static construct make() {} // expect error line 6: Error at ')': A constructor cannot be static.
  construct get {} // expect error line 7: Error at 'get': A constructor cannot be a getter.
  construct new() {
    return 1 // expect error line 9: Error at 'return': A constructor cannot return a value.
  }
  static s { _field } // expect error line 11: Error at '_field': Cannot use an instance field in a static method.
  bar {} // An instance method may share a static method's signature.
}
foreign class F {
  method { _x } // expect error line 15: Error at '_x': Cannot define fields in a foreign class.
}
// ----
class B {
  var noDefault
} // expect error line 20: Error at '}': Expect default value to be assigned to a field in a class.
// expect error line 20: Error at end of file: Expected expression.
// expect error line 20: Error at end of file: Expect method definition.
// ----
class C {
  123 // expect error line 25: Error at '123': Expect method definition.
} // expect error line 26: Error at '}': Expected expression.
