#meta(kind = "x", weight = 2)
class B is A {
  foreign static f()
  [i] { i }
  -(o) { o }
}
import "x" for Y
