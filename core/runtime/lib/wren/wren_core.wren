class Bool {}
class Fiber {}
class Fn {}
class Null {}
class Num {}
class Fixed {}

class Sequence {
  all(f) {
    var result = true
    for (element in this) {
      result = f.call(element)
      if (!result) return result
    }
    return result
  }

  any(f) {
    var result = false
    for (element in this) {
      result = f.call(element)
      if (result) return result
    }
    return result
  }

  contains(element) {
    for (item in this) {
      if (element == item) return true
    }
    return false
  }

  count {
    var result = 0
    var iterator = iterate(null)
    while (iterator) {
      result = result + 1
      iterator = iterate(iterator)
    }
    return result
  }

  count(f) {
    var result = 0
    for (element in this) {
      if (f.call(element)) result = result + 1
    }
    return result
  }

  each(f) {
    for (element in this) {
      f.call(element)
    }
  }

  isEmpty { iterate(null) ? false : true }

  map(transformation) { MapSequence.new(this, transformation) }

  skip(count) {
    if (!(count is Num) || !count.isInteger || count < 0) {
      Fiber.abort("Count must be a non-negative integer.")
    }
    return SkipSequence.new(this, count)
  }

  take(count) {
    if (!(count is Num) || !count.isInteger || count < 0) {
      Fiber.abort("Count must be a non-negative integer.")
    }
    return TakeSequence.new(this, count)
  }

  where(predicate) { WhereSequence.new(this, predicate) }

  reduce(acc, f) {
    for (element in this) {
      acc = f.call(acc, element)
    }
    return acc
  }

  reduce(f) {
    var iterator = iterate(null)
    if (!iterator) Fiber.abort("Can't reduce an empty sequence.")
    var result = iteratorValue(iterator)
    iterator = iterate(iterator)
    while (iterator) {
      result = f.call(result, iteratorValue(iterator))
      iterator = iterate(iterator)
    }
    return result
  }

  join() { join("") }

  join(sep) {
    var first = true
    var result = ""
    for (element in this) {
      if (!first) result = result + sep
      first = false
      result = result + element.toString
    }
    return result
  }

  toList {
    var result = List.new()
    for (element in this) {
      result.add(element)
    }
    return result
  }
}

class MapSequence is Sequence {
  construct new(sequence, fn) {
    _sequence = sequence
    _fn = fn
  }
  iterate(iterator) { _sequence.iterate(iterator) }
  iteratorValue(iterator) { _fn.call(_sequence.iteratorValue(iterator)) }
}

class SkipSequence is Sequence {
  construct new(sequence, count) {
    _sequence = sequence
    _count = count
  }
  iterate(iterator) {
    if (iterator) return _sequence.iterate(iterator)
    iterator = _sequence.iterate(iterator)
    var count = _count
    while (count > 0 && iterator) {
      iterator = _sequence.iterate(iterator)
      count = count - 1
    }
    return iterator
  }
  iteratorValue(iterator) { _sequence.iteratorValue(iterator) }
}

class TakeSequence is Sequence {
  construct new(sequence, count) {
    _sequence = sequence
    _count = count
    _taken = 0
  }
  iterate(iterator) {
    if (!iterator) {
      _taken = 1
    } else {
      _taken = _taken + 1
    }
    if (_taken > _count) return null
    return _sequence.iterate(iterator)
  }
  iteratorValue(iterator) { _sequence.iteratorValue(iterator) }
}

class WhereSequence is Sequence {
  construct new(sequence, fn) {
    _sequence = sequence
    _fn = fn
  }
  iterate(iterator) {
    iterator = _sequence.iterate(iterator)
    while (iterator) {
      if (_fn.call(_sequence.iteratorValue(iterator))) return iterator
      iterator = _sequence.iterate(iterator)
    }
    return iterator
  }
  iteratorValue(iterator) { _sequence.iteratorValue(iterator) }
}

class String is Sequence {
  bytes { StringByteSequence.new(this) }
  codePoints { StringCodePointSequence.new(this) }

  trim() { trim_("\t\r\n ", true, true) }
  trim(chars) { trim_(chars, true, true) }
  trimStart() { trim_("\t\r\n ", true, false) }
  trimStart(chars) { trim_(chars, true, false) }
  trimEnd() { trim_("\t\r\n ", false, true) }
  trimEnd(chars) { trim_(chars, false, true) }

  trim_(chars, atStart, atEnd) {
    if (!(chars is String)) Fiber.abort("Characters must be a string.")
    var set = chars.codePoints.toList
    var start = 0
    if (atStart) {
      start = iterate(null)
      while (start) {
        if (!set.contains(codePointAt_(start))) break
        start = iterate(start)
      }
      if (!start) return ""
    }
    var end = -1
    if (atEnd) {
      end = byteCount_ - 1
      while (end >= start) {
        var codePoint = codePointAt_(end)
        if (codePoint != -1 && !set.contains(codePoint)) break
        end = end - 1
      }
      if (end < start) return ""
    }
    return this[start..end]
  }

  *(count) {
    if (!(count is Num) || !count.isInteger || count < 0) {
      Fiber.abort("Count must be a non-negative integer.")
    }
    // Doubling: each byte of the result is copied a bounded number of times.
    var result = ""
    var piece = this
    var left = count
    while (left > 0) {
      if (left % 2 == 1) result = result + piece
      left = (left / 2).floor
      if (left > 0) piece = piece + piece
    }
    return result
  }
}

class StringByteSequence is Sequence {
  construct new(string) {
    _string = string
  }
  [index] { _string.byteAt_(index) }
  iterate(iterator) { _string.iterateByte_(iterator) }
  iteratorValue(iterator) { _string.byteAt_(iterator) }
  count { _string.byteCount_ }
}

class StringCodePointSequence is Sequence {
  construct new(string) {
    _string = string
  }
  [index] { _string.codePointAt_(index) }
  iterate(iterator) { _string.iterate(iterator) }
  iteratorValue(iterator) { _string.codePointAt_(iterator) }
  count { _string.count }
}

class List is Sequence {
  addAll(other) {
    for (element in other) {
      add(element)
    }
    return other
  }

  sort() { sort(Fn.new {|low, high| low < high }) }

  sort(comparer) {
    if (!(comparer is Fn)) Fiber.abort("Comparer must be a function.")
    quicksort_(0, count - 1, comparer)
    return this
  }

  quicksort_(low, high, comparer) {
    if (low < high) {
      var position = partition_(low, high, comparer)
      quicksort_(low, position - 1, comparer)
      quicksort_(position + 1, high, comparer)
    }
  }

  partition_(low, high, comparer) {
    var pivot = this[high]
    var i = low - 1
    var j = low
    while (j < high) {
      if (comparer.call(this[j], pivot)) {
        i = i + 1
        swap(i, j)
      }
      j = j + 1
    }
    swap(i + 1, high)
    return i + 1
  }

  join(sep) {
    var text = joinText_(sep)
    if (text != null) return text
    return super.join(sep)
  }

  toString { "[" + join(", ") + "]" }

  +(other) {
    var result = this[0..-1]
    for (element in other) {
      result.add(element)
    }
    return result
  }

  *(count) {
    if (!(count is Num) || !count.isInteger || count < 0) {
      Fiber.abort("Count must be a non-negative integer.")
    }
    var result = []
    for (i in 0...count) {
      result.addAll(this)
    }
    return result
  }
}

class Map is Sequence {
  keys { MapKeySequence.new(this) }
  values { MapValueSequence.new(this) }

  toString {
    var first = true
    var result = "{"
    for (key in keys) {
      if (!first) result = result + ", "
      first = false
      result = result + key.toString + ": " + this[key].toString
    }
    return result + "}"
  }

  iteratorValue(iterator) {
    return MapEntry.new(keyIteratorValue_(iterator), valueIteratorValue_(iterator))
  }
}

class MapEntry {
  construct new(key, value) {
    _key = key
    _value = value
  }
  key { _key }
  value { _value }
  toString { _key.toString + ":" + _value.toString }
}

class MapKeySequence is Sequence {
  construct new(map) {
    _map = map
  }
  iterate(n) { _map.iterate(n) }
  iteratorValue(iterator) { _map.keyIteratorValue_(iterator) }
}

class MapValueSequence is Sequence {
  construct new(map) {
    _map = map
  }
  iterate(n) { _map.iterate(n) }
  iteratorValue(iterator) { _map.valueIteratorValue_(iterator) }
}

class Range is Sequence {}

class Sys {
  static print() {
    writeString_("\n")
  }

  static print(obj) {
    printString_(text_(obj))
    return obj
  }

  static printAll(sequence) {
    for (object in sequence) writeString_(text_(object))
    writeString_("\n")
  }

  static write(obj) {
    writeString_(text_(obj))
    return obj
  }

  static writeAll(sequence) {
    for (object in sequence) writeString_(text_(object))
  }

  static text_(obj) {
    var string = obj.toString
    if (string is String) return string
    return "[invalid toString]"
  }

  static importModule(module) {
    var closure = importModule_(module)
    if (closure != null) closure.call()
  }
}

class ClassAttributes {
  self { _attributes }
  methods { _methods }
  construct new(attributes, methods) {
    _attributes = attributes
    _methods = methods
  }
  toString { "attributes:" + _attributes.toString + " methods:" + _methods.toString }
}

class Option {
  static None { 0 }
  static Some { 1 }
  isSome { kind == Option.Some }
  isNone { kind == Option.None }
  toString { (kind == Option.Some ? "Some" : "None") + "(" + value.toString + ")" }
  ==(other) {
    if (other is Num) return kind == other
    if (other is Option) return kind == other.kind && value == other.value
    return false
  }
  get(fn) {
    if (kind == Option.Some) fn.call(value)
    return this
  }
  or_else(fn) {
    if (kind == Option.None) fn.call(value)
    return this
  }
}

class Result {
  static Ok { 0 }
  static Err { 1 }
  isOk { kind == Result.Ok }
  isErr { kind == Result.Err }
  toString { (kind == Result.Ok ? "Ok" : "Err") + "(" + value.toString + ")" }
  ==(other) {
    if (other is Num) return kind == other
    if (other is Result) return kind == other.kind && value == other.value
    return false
  }
  get() {
    if (kind != Result.Ok) Fiber.abort("Result expected value")
    return value
  }
  get(message) {
    if (kind != Result.Ok) Fiber.abort("Result expected value: " + message.toString)
    return value
  }
  getOr(fallback) { kind == Result.Ok ? value : fallback }
  getElse(fn) { kind == Result.Ok ? value : fn.call() }
  error(fn) {
    if (kind == Result.Err) fn.call(value)
    return this
  }
  then(fn) {
    if (kind == Result.Ok) fn.call(value)
    return this
  }
}

class Log {
  static NONE { 0 }
  static ERROR { 1 }
  static INFO { 2 }
  static DEBUG { 3 }
  static TRACE { 4 }
  static level { __level }
  static level=(value) { __level = value }
  static print(value) { emit_(Log.INFO, value) }
  static info(value) { emit_(Log.INFO, value) }
  static debug(value) { emit_(Log.DEBUG, value) }
  static error(value) { emit_(Log.ERROR, value) }
  static trace(value) { emit_(Log.TRACE, value) }
  static emit_(atLevel, value) {
    if (__level < atLevel) return null
    var text = Sys.stackCaller().toString + " - " + value.toString
    Sys.print(text)
    return text
  }
  static log(with_level, value) {
    if (__level >= with_level) Sys.print(value)
  }
}

Log.level = Log.INFO
