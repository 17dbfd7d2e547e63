// String: code points, bytes, searching, slicing, trimming.
var try = Fn.new {|f| Sys.print(Fiber.new(f).try()) }
var s = "aé"
Sys.print(s.count) // expect: 2
Sys.print(s.byteCount_) // expect: 3
Sys.print(s.codePointAt_(2)) // expect: -1
Sys.print(s.codePointAt_(1)) // expect: 233
Sys.print(s.iterate(null)) // expect: 0
Sys.print(s.iterate(0)) // expect: 1
Sys.print(s.iterate(1)) // expect: false
Sys.print("".iterate(null)) // expect: false
Sys.print(s.iterate(-1)) // expect: false
Sys.print(s.bytes.toList) // expect: [97, 195, 169]
Sys.print(s.codePoints.toList) // expect: [97, 233]
Sys.print("abc"[-1]) // expect: c
Sys.print("hello"[1..3]) // expect: ell
Sys.print("hello"[3..1]) // expect: lle
Sys.print("hello"[1...1] == "") // expect: true
Sys.print("hello"[5..-1] == "") // expect: true
Sys.print("aaa".replace("aa", "b")) // expect: ba
Sys.print("a".replace("aa", "b")) // expect: a
Sys.print("a,b,".split(",")) // expect: [a, b, ]
Sys.print(",a".split(",")) // expect: [, a]
Sys.print("a".split("abc")) // expect: [a]
Sys.print("hello".indexOf("l")) // expect: 2
Sys.print("hello".indexOf("l", 3)) // expect: 3
Sys.print("hello".indexOf("z")) // expect: -1
Sys.print("hello".contains("ell")) // expect: true
Sys.print("hello".startsWith("he")) // expect: true
Sys.print("he".startsWith("hello")) // expect: false
Sys.print("hello".endsWith("lo")) // expect: true
Sys.print("ab" + "cd") // expect: abcd
// Edges: equal lengths, empty texts, multibyte code points, both ends of an index.
Sys.print(["abc".startsWith("abc"), "abc".endsWith("abc"), "abc".startsWith("abd"), "abc".endsWith("xbc")]) // expect: [true, true, false, false]
Sys.print(["lo".endsWith("hello"), "abc".startsWith(""), "".endsWith(""), "".contains(""), "ab".contains("ba"), "abc".contains("ab")]) // expect: [false, true, true, true, false, true]
Sys.print(["hello".indexOf("o", 4), "hello".indexOf("l", 4), "hello".indexOf("l", -2), "abc".indexOf("", 1), "abc".indexOf("abc")]) // expect: [4, -1, 3, 1, 0]
Sys.print(["aé€𝄞".count, "aé€𝄞".byteCount_, "é€".indexOf("€"), "a€b".codePointAt_(1), "a€b".codePointAt_(4)]) // expect: [4, 10, 2, 8364, 98]
Sys.print(["abc".byteAt_(2), "abc".byteAt_(-1), "abc".byteAt_(0), "é".byteAt_(-1)]) // expect: [99, 99, 97, 169]
Sys.print(["é€".iterate(0), "é€".iterate(2), "é€".iterate(9), "aé".bytes.iterate(2), "aé".bytes.iterate(-1), "".bytes.iterate(null)]) // expect: [2, false, false, false, false, false]
Sys.print("é€x".codePoints.toList + "é€x".bytes.toList) // expect: [233, 8364, 120, 195, 169, 226, 130, 172, 120]
Sys.print("hello"[-3..-1] + "|" + "hello"[-1..0] + "|" + "hello"[4..4] + "|" + "aé€"[1..1] + "|" + "aé€"[3..3]) // expect: llo|olleh|o|é|€
Sys.print(["abcabc".replace("b", ""), "abab".replace("ab", "ba"), "a→b→".replace("→", "-"), "ab".replace("ab", "")]) // expect: [acac, baba, a-b-, ]
Sys.print(["a→b→c".split("→"), "ab".split("ab"), "abab".split("ab"), "xaxb".split("x")]) // expect: [[a, b, c], [, ], [, , ], [, a, b]]
Sys.print(["abé".trimEnd("x"), "éab".trimStart("x"), "éaé".trimStart("é"), "xyx".trim("xy"), "xx".trimEnd("x"), "xx".trimStart("x")]) // expect: [abé, éab, aé, , , ]
Sys.print([String.fromCodePoint(0x10ffff).byteCount_, String.fromCodePoint(0).byteCount_, String.fromByte(255).byteAt_(0), String.fromByte(0).byteCount_, "ab" * 1]) // expect: [4, 1, 255, 1, ab]
Sys.print(["abc" == "abd", "abc" == "abc", "ab" == "abc", "" == "", {"ab": 1, "ba": 2}["ba"]]) // expect: [false, true, false, true, 2]
Sys.print(String.fromCodePoint(233) == "é") // expect: true
Sys.print(String.fromByte(65)) // expect: A
Sys.print("   ".trim() == "") // expect: true
Sys.print("xyaxy".trim("xy")) // expect: a
Sys.print("xyaxy".trimStart("xy")) // expect: axy
Sys.print("xyaxy".trimEnd("xy")) // expect: xya
Sys.print(" \tab\n".trim() + "|") // expect: ab|
Sys.print("abé".trimEnd("é")) // expect: ab
Sys.print("ab" * 3) // expect: ababab
Sys.print(("ab" * 0) == "") // expect: true
var repeated = ""
var repeats = []
for (n in 0..13) {
  repeats.add(("aé" * n) == repeated)
  repeated = repeated + "aé"
}
Sys.print(repeats.all {|same| same }) // expect: true
Sys.print(("aé" * 7).count) // expect: 14
Sys.print(("ab" * 1000000).byteCount_) // expect: 2000000
Sys.print("abc".map {|c| c + c }.join("-")) // expect: aa-bb-cc
Sys.print("%(1 + 2) and %("x")") // expect: 3 and x
try.call { "a" + 1 } // expect: Right operand must be a string.
try.call { "abc"[3] } // expect: Subscript out of bounds.
try.call { "abc"[1.5] } // expect: Subscript must be an integer.
try.call { "abc"["x"] } // expect: Subscript must be a number or a range.
try.call { "abc"[0..5] } // expect: Range end out of bounds.
try.call { "abc"[1.5..2] } // expect: Range start must be an integer.
try.call { "abc".replace("", "x") } // expect: From must be a non-empty string.
try.call { "abc".split("") } // expect: Delimiter must be a non-empty string.
try.call { "abc".indexOf("a", 9) } // expect: Start out of bounds.
try.call { String.fromCodePoint(-1) } // expect: Code point cannot be negative.
try.call { String.fromCodePoint(0x110000) } // expect: Code point cannot be greater than 0x10ffff.
try.call { String.fromByte(256) } // expect: Byte cannot be greater than 0xff.
try.call { String.fromByte(-1) } // expect: Byte cannot be negative.
try.call { "abc".trim(1) } // expect: Characters must be a string.
try.call { "abc" * -1 } // expect: Count must be a non-negative integer.
try.call { "abc".byteAt_(3) } // expect: Index out of bounds.
try.call { "abc".contains(1) } // expect: Argument must be a string.
try.call { "abc".startsWith(null) } // expect: Argument must be a string.
try.call { "abc".endsWith(1) } // expect: Argument must be a string.
try.call { "abc".indexOf(1) } // expect: Argument must be a string.
try.call { "abc".indexOf(1, 0) } // expect: Argument must be a string.
try.call { "abc".indexOf("a", 0.5) } // expect: Start must be an integer.
try.call { "abc".replace(1, "x") } // expect: From must be a string.
try.call { "abc".replace("a", 1) } // expect: To must be a string.
try.call { "abc".split(1) } // expect: Delimiter must be a string.
// An empty text from a call, whose argument leaves a text above the call's own slots.
var empty = Fn.new {|unused| "" }
try.call { "abc".split(empty.call("xyz")) } // expect: Delimiter must be a non-empty string.
try.call { "abc".replace(empty.call("xyz"), "x") } // expect: From must be a non-empty string.
try.call { "abc" + null } // expect: Right operand must be a string.
try.call { String.fromByte(1.5) } // expect: Byte must be an integer.
try.call { String.fromCodePoint(1.5) } // expect: Code point must be an integer.
try.call { "abc".iterate(1.5) } // expect: Iterator must be an integer.
try.call { "abc".bytes.iterate(1.5) } // expect: Iterator must be an integer.
try.call { "abc".iteratorValue(3) } // expect: Iterator out of bounds.
try.call { "abc".codePointAt_(3) } // expect: Index out of bounds.
class NotText {
  construct new() {}
  toString { 1 }
}
try.call { [NotText.new()].join(",") } // expect: Right operand must be a string.
Sys.print(NotText.new()) // expect: [invalid toString]
// Interpolation and join: fixed texts are joined natively, other elements through toString.
class Named {
  construct new(name) { _name = name }
  toString { "<%(_name)>" }
}
Sys.print("n %(0) %(-7) %(123456789012345) %(-999999999999999) %(1e15) %(9007199254740994) %(1e16) %(-0)") // expect: n 0 -7 123456789012345 -999999999999999 1000000000000000 9007199254740994 1e+16 -0
Sys.print("f %(0.1) %(-2.5) %(1/3) %(0/0) %(1/0) %(-1/0) %(2.0e-7)") // expect: f 0.1 -2.5 0.3333333333333333 nan infinity -infinity 2e-07
Sys.print("%(true)|%(false)|%(null)|%("")|%(Named.new("a"))|%([1, "b", null])") // expect: true|false|null||<a>|[1, b, null]
Sys.print([1, Named.new("x"), "y", 2.5].join(", ")) // expect: 1, <x>, y, 2.5
Sys.print([].join("-") + [7].join(3) + ["a"].join()) // expect: 7a
try.call { [1, 2].join(3) } // expect: Right operand must be a string.
Sys.print(["é", "ü"].join("→") + (1..3).toList.join("")) // expect: é→ü123
// Raw strings drop a blank first and last line (blanks are spaces and tabs); other text stays.
import "meta" for Meta
var raw = Meta.compileExpression("\"\"\" \t\n  body\t\n \t\"\"\"").call()
Sys.print(raw.bytes.toList) // expect: [32, 32, 98, 111, 100, 121, 9]
var inline = Meta.compileExpression("\"\"\" x \ny \"\"\"").call()
Sys.print(inline.bytes.toList) // expect: [32, 120, 32, 10, 121, 32]
// Escapes: a percent sign escaped starts no interpolation; byte and code point escapes.
Sys.print("\%(1) \x41\u00e9\U0001F600 \e\a\b\f\v\0".bytes.toList) // expect: [37, 40, 49, 41, 32, 65, 195, 169, 240, 159, 152, 128, 32, 27, 7, 8, 12, 11, 0]
"abc".count = 1 // expect runtime error: String does not implement 'count=(_)'.
