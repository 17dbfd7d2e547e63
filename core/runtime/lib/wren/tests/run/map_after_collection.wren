// Maps through growth, removal and re-insertion, with keys built at run time (their hashes are
// worked out on first use) looked up by texts made another way.
var m = {}
for (i in 0...40) m["k" + i.toString] = i
for (i in 0...36) m.remove("k%(i)")
Sys.print(m.orderedKeys) // expect: [k36, k37, k38, k39]
m["k0"] = "back"
m["k37"] = 370
Sys.print([m.count, m["k" + "37"], m["k0"], m["k1"]]) // expect: [5, 370, back, null]
var byName = {}
for (n in ["x", "y", "z"]) byName[n + n] = n
Sys.print(byName.containsKey("x" + "x") && byName["zz"] == "z") // expect: true
var total = 0
for (k in m.orderedKeys) if (m[k] is Num) total = total + m[k]
Sys.print(total) // expect: 483
for (k in m.orderedKeys) m.remove(k)
Sys.print([m.count, m.orderedKeys]) // expect: [0, []]
m[1] = "one"
Sys.print(m) // expect: {1: one}
