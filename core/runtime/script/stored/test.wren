var Scale: Num = 2 * 3 + 1

#hidden
#enabled = true
#meta(kind = "sample", weight = 2)
class Sample {
  var count: Num = 4

  construct new() {}

  add(a, b) { a + b }
  scale(value: Num, factor : Num) { value * factor * Scale }

  sum(list: List) {
    var total = 0
    for (item: Num in list) total = total + item
    for (other in list) total = total + other
    return total
  }

  #doc
  #priority = 3
  describe() { "sample %(count)" }
}
