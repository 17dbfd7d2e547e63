// Loop control outside loops and misplaced constructs.
break // expect error line 2: Error at 'break': Cannot use 'break' outside of a loop.
continue // expect error line 3: Error at 'continue': Cannot use 'continue' outside of a loop.
this // expect error line 4: Error at 'this': Cannot use 'this' outside of a method.
_x // expect error line 5: Error at '_x': Cannot reference a field outside of a class definition.
__y // expect error line 6: Error at '__y': Cannot use a static field outside of a class definition.
super.foo // expect error line 7: Error at 'super': Cannot use 'super' outside of a method.
