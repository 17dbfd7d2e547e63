import "vorn/io" for Regex

var DefaultLoose = false
var MAX_LENGTH = 256
var MAX_SAFE_INTEGER = Num.maxSafeInteger

var NUMERIC = Regex.new("^[0-9]+$", Regex.g)
var SPACES = Regex.new("\\s+", Regex.g)
var EXTRA = Regex.new("^[=v]+", Regex.g)

// Matches every version.
var ANY = {}

var SRC = List.filled(64, null)
var RE = List.filled(64, null)
var R = 0

var NUMERICIDENTIFIER = 0
SRC[NUMERICIDENTIFIER] = "0|[1-9]\\d*"
var NUMERICIDENTIFIERLOOSE = 1
SRC[NUMERICIDENTIFIERLOOSE] = "[0-9]+"
var NONNUMERICIDENTIFIER = 2
SRC[NONNUMERICIDENTIFIER] = "\\d*[a-zA-Z-][a-zA-Z0-9-]*"
var MAINVERSION = 3
SRC[MAINVERSION] = "(" + SRC[NUMERICIDENTIFIER] + ")\\." + "(" + SRC[NUMERICIDENTIFIER] + ")\\." + "(" + SRC[NUMERICIDENTIFIER] + ")"
var MAINVERSIONLOOSE = 4
SRC[MAINVERSIONLOOSE] = "(" + SRC[NUMERICIDENTIFIERLOOSE] + ")\\." + "(" + SRC[NUMERICIDENTIFIERLOOSE] + ")\\." + "(" + SRC[NUMERICIDENTIFIERLOOSE] + ")"
var PRERELEASEIDENTIFIER = 5
SRC[PRERELEASEIDENTIFIER] = "(?:" + SRC[NUMERICIDENTIFIER] + "|" + SRC[NONNUMERICIDENTIFIER] + ")"
var PRERELEASEIDENTIFIERLOOSE = 6
SRC[PRERELEASEIDENTIFIERLOOSE] = "(?:" + SRC[NUMERICIDENTIFIERLOOSE] + "|" + SRC[NONNUMERICIDENTIFIER] + ")"
var PRERELEASE = 7
SRC[PRERELEASE] = "(?:-(" + SRC[PRERELEASEIDENTIFIER] + "(?:\\." + SRC[PRERELEASEIDENTIFIER] + ")*))"
var PRERELEASELOOSE = 8
SRC[PRERELEASELOOSE] = "(?:-?(" + SRC[PRERELEASEIDENTIFIERLOOSE] + "(?:\\." + SRC[PRERELEASEIDENTIFIERLOOSE] + ")*))"
var BUILDIDENTIFIER = 9
SRC[BUILDIDENTIFIER] = "[0-9A-Za-z-]+"
var BUILD = 10
SRC[BUILD] = "(?:\\+(" + SRC[BUILDIDENTIFIER] + "(?:\\." + SRC[BUILDIDENTIFIER] + ")*))"
var FULL = 11
var FULLPLAIN = "v?" + SRC[MAINVERSION] + SRC[PRERELEASE] + "?" + SRC[BUILD] + "?"
SRC[FULL] = "^" + FULLPLAIN + "$"
var LOOSE = 12
var LOOSEPLAIN = "[v=\\s]*" + SRC[MAINVERSIONLOOSE] + SRC[PRERELEASELOOSE] + "?" + SRC[BUILD] + "?"
SRC[LOOSE] = "^" + LOOSEPLAIN + "$"
var GTLT = 13
SRC[GTLT] = "((?:<|>)?=?)"
var XRANGEIDENTIFIERLOOSE = 14
SRC[XRANGEIDENTIFIERLOOSE] = SRC[NUMERICIDENTIFIERLOOSE] + "|x|X|\\*"
var XRANGEIDENTIFIER = 15
SRC[XRANGEIDENTIFIER] = SRC[NUMERICIDENTIFIER] + "|x|X|\\*"
var XRANGEPLAIN = 16
SRC[XRANGEPLAIN] = "[v=\\s]*(" + SRC[XRANGEIDENTIFIER] + ")" + "(?:\\.(" + SRC[XRANGEIDENTIFIER] + ")" + "(?:\\.(" + SRC[XRANGEIDENTIFIER] + ")" + "(?:" + SRC[PRERELEASE] + ")?" + SRC[BUILD] + "?" + ")?)?"
var XRANGEPLAINLOOSE = 17
SRC[XRANGEPLAINLOOSE] = "[v=\\s]*(" + SRC[XRANGEIDENTIFIERLOOSE] + ")" + "(?:\\.(" + SRC[XRANGEIDENTIFIERLOOSE] + ")" + "(?:\\.(" + SRC[XRANGEIDENTIFIERLOOSE] + ")" + "(?:" + SRC[PRERELEASELOOSE] + ")?" + SRC[BUILD] + "?" + ")?)?"
var XRANGE = 18
SRC[XRANGE] = "^" + SRC[GTLT] + "\\s*" + SRC[XRANGEPLAIN] + "$"
var XRANGELOOSE = 19
SRC[XRANGELOOSE] = "^" + SRC[GTLT] + "\\s*" + SRC[XRANGEPLAINLOOSE] + "$"
var LONETILDE = 20
SRC[LONETILDE] = "(?:~>?)"
var TILDETRIM = 21
SRC[TILDETRIM] = "(\\s*)" + SRC[LONETILDE] + "\\s+"
var TildeTrimReplace = "$1~"
var TILDE = 22
SRC[TILDE] = "^" + SRC[LONETILDE] + SRC[XRANGEPLAIN] + "$"
var TILDELOOSE = 23
SRC[TILDELOOSE] = "^" + SRC[LONETILDE] + SRC[XRANGEPLAINLOOSE] + "$"
var LONECARET = 24
SRC[LONECARET] = "(?:\\^)"
var CARETTRIM = 25
SRC[CARETTRIM] = "(\\s*)" + SRC[LONECARET] + "\\s+"
var CaretTrimReplace = "$1^"
var CARET = 26
SRC[CARET] = "^" + SRC[LONECARET] + SRC[XRANGEPLAIN] + "$"
var CARETLOOSE = 27
SRC[CARETLOOSE] = "^" + SRC[LONECARET] + SRC[XRANGEPLAINLOOSE] + "$"
var COMPARATORLOOSE = 28
SRC[COMPARATORLOOSE] = "^" + SRC[GTLT] + "\\s*(" + LOOSEPLAIN + ")$|^$"
var COMPARATOR = 29
SRC[COMPARATOR] = "^" + SRC[GTLT] + "\\s*(" + FULLPLAIN + ")$|^$"
var COMPARATORTRIM = 30
SRC[COMPARATORTRIM] = "(\\s*)" + SRC[GTLT] + "\\s*(" + LOOSEPLAIN + "|" + SRC[XRANGEPLAIN] + ")"
var ComparatorTrimReplace = "$1$2$3"
var HYPHENRANGE = 31
SRC[HYPHENRANGE] = "^\\s*(" + SRC[XRANGEPLAIN] + ")" + "\\s+-\\s+" + "(" + SRC[XRANGEPLAIN] + ")" + "\\s*$"
var HYPHENRANGELOOSE = 32
SRC[HYPHENRANGELOOSE] = "^\\s*(" + SRC[XRANGEPLAINLOOSE] + ")" + "\\s+-\\s+" + "(" + SRC[XRANGEPLAINLOOSE] + ")" + "\\s*$"
var STAR = 33
SRC[STAR] = "(<|>)?=?\\s*\\*"
R = STAR

for (i in 0..R) {
  var global_only = i == TILDETRIM || i == CARETTRIM || i == COMPARATORTRIM
  RE[i] = Regex.new(SRC[i], global_only ? Regex.g : Regex.gim)
}

class SemVer {
  static SPEC { "2.0.0" }

  loose { _loose }
  version { _version }
  major { _major }
  minor { _minor }
  patch { _patch }
  prerelease { _prerelease }
  build { _build }
  raw { _raw }

  static new(version) { new(version, DefaultLoose) }
  static new(version, loose) {
    if (version is SemVer) {
      if (version.loose == loose) return version
      version = version.version
    } else if (!(version is String)) {
      Fiber.abort("Invalid Version (version is not a string or a SemVer instance): `%(version)` is %(version.type)")
    }
    return create(version, loose)
  }

  construct create(version, loose) {
    if (version.count > MAX_LENGTH) Fiber.abort("version is longer than %(MAX_LENGTH) characters")
    var trimmed = SemVer.internal_trim(version)
    var m = SemVer.internal_groups(loose ? RE[LOOSE] : RE[FULL], trimmed)
    if (m == null) Fiber.abort("Invalid Version (failed to match semver regex): `%(version)`")
    _loose = loose
    _raw = trimmed
    _major = SemVer.internal_part(m[1], "major")
    _minor = SemVer.internal_part(m[2], "minor")
    _patch = SemVer.internal_part(m[3], "patch")
    _prerelease = []
    if (m[4] != "") {
      for (id in SemVer.internal_split(m[4], ".")) {
        var number = NUMERIC.test(id) ? Num.fromString(id) : null
        _prerelease.add(number != null && number >= 0 && number < MAX_SAFE_INTEGER ? number : id)
      }
    }
    _build = m[5] != "" ? SemVer.internal_split(m[5], ".") : []
    format()
  }

  static internal_part(text, name) {
    var number = Num.fromString(text)
    if (number == null || number > MAX_SAFE_INTEGER || number < 0) Fiber.abort("Invalid %(name) version")
    return number
  }

  // The groups of the first match of re in text (unmatched ones as ""), or null.
  static internal_groups(re, text) {
    var info = re.exec(text)
    if (info == null || !info.matched) return null
    return internal_match_groups(info[0])
  }

  static internal_match_groups(match) {
    var out = []
    for (i in 0..match.subcount) {
      var sub = match[i]
      var s = sub == null ? null : sub.string
      out.add(s == null ? "" : s)
    }
    while (out.count < 32) out.add("")
    return out
  }

  static internal_trim(string) {
    if (string == null) Fiber.abort("null string in internal_trim")
    return string.trim(" \t")
  }

  static internal_split(string, delim) {
    if (string == null) Fiber.abort("null string in internal_split")
    if (string == "") return [""]
    if (!string.contains(delim)) return [string]
    return string.split(delim)
  }

  static internal_strcompare(a, b) {
    var ap = a.codePoints.toList
    var bp = b.codePoints.toList
    var n = ap.count < bp.count ? ap.count : bp.count
    for (i in 0...n) {
      if (ap[i] != bp[i]) return ap[i] - bp[i]
    }
    if (ap.count < bp.count) return -1
    if (ap.count > bp.count) return 1
    return 0
  }

  static internal_compare_identifiers(a, b) {
    var an = a is Num
    var bn = b is Num
    if (an && bn) return a < b ? -1 : (a > b ? 1 : 0)
    if (an) return -1
    if (bn) return 1
    return internal_strcompare(a, b)
  }

  // Stable: a pair is swapped only when the first compares above the second.
  static internal_bubble_sort(list, compare) {
    var swapped = true
    while (swapped) {
      swapped = false
      var i = 1
      while (i < list.count) {
        if (compare.call(list[i - 1], list[i]) > 0) {
          var t = list[i - 1]
          list[i - 1] = list[i]
          list[i] = t
          swapped = true
        }
        i = i + 1
      }
    }
    return list
  }

  format() {
    _version = "%(_major).%(_minor).%(_patch)"
    if (_prerelease.count > 0) _version = _version + "-" + _prerelease.join(".")
    return _version
  }

  toString { _version }

  compare(other) {
    if (!(other is SemVer)) other = SemVer.new(other, _loose)
    var main = compare_main(other)
    return main != 0 ? main : compare_pre(other)
  }

  compare_main(other) {
    var c = SemVer.internal_compare_identifiers(_major, other.major)
    if (c != 0) return c
    c = SemVer.internal_compare_identifiers(_minor, other.minor)
    if (c != 0) return c
    return SemVer.internal_compare_identifiers(_patch, other.patch)
  }

  compare_pre(other) {
    var mine = _prerelease
    var theirs = other.prerelease
    if (mine.count > 0 && theirs.count == 0) return -1
    if (mine.count == 0 && theirs.count > 0) return 1
    if (mine.count == 0 && theirs.count == 0) return 0
    var i = 0
    while (true) {
      var a_done = i >= mine.count
      var b_done = i >= theirs.count
      if (a_done && b_done) return 0
      if (b_done) return 1
      if (a_done) return -1
      var a = mine[i]
      var b = theirs[i]
      if (!(a == b && a.type == b.type)) return SemVer.internal_compare_identifiers(a, b)
      i = i + 1
    }
  }

  ==(other) { other is SemVer && SemVer.compare(this, other, DefaultLoose) == 0 }
  !=(other) { !(other is SemVer) || SemVer.compare(this, other, DefaultLoose) != 0 }
  <(other) { other is SemVer && SemVer.compare(this, other, DefaultLoose) < 0 }
  <=(other) { other is SemVer && SemVer.compare(this, other, DefaultLoose) <= 0 }
  >(other) { other is SemVer && SemVer.compare(this, other, DefaultLoose) > 0 }
  >=(other) { other is SemVer && SemVer.compare(this, other, DefaultLoose) >= 0 }

  inc(release) { inc(release, null) }
  inc(release, identifier) {
    if (release == "premajor") {
      _prerelease = []
      _patch = 0
      _minor = 0
      _major = _major + 1
      inc("pre", identifier)
    } else if (release == "preminor") {
      _prerelease = []
      _patch = 0
      _minor = _minor + 1
      inc("pre", identifier)
    } else if (release == "prepatch") {
      _prerelease = []
      inc("patch", identifier)
      inc("pre", identifier)
    } else if (release == "prerelease") {
      if (_prerelease.count == 0) inc("patch", identifier)
      inc("pre", identifier)
    } else if (release == "major") {
      if (_minor != 0 || _patch != 0 || _prerelease.count == 0) _major = _major + 1
      _minor = 0
      _patch = 0
      _prerelease = []
    } else if (release == "minor") {
      if (_patch != 0 || _prerelease.count == 0) _minor = _minor + 1
      _patch = 0
      _prerelease = []
    } else if (release == "patch") {
      if (_prerelease.count == 0) _patch = _patch + 1
      _prerelease = []
    } else if (release == "pre") {
      if (_prerelease.count == 0) {
        _prerelease = [0]
      } else {
        var i = _prerelease.count - 1
        while (i >= 0) {
          if (_prerelease[i] is Num) {
            _prerelease[i] = _prerelease[i] + 1
            break
          }
          i = i - 1
        }
        if (i < 0) _prerelease.add(0)
      }
      if (identifier != null) {
        if (_prerelease[0] == identifier) {
          if (!(_prerelease.count > 1 && _prerelease[1] is Num)) _prerelease = [identifier, 0]
        } else {
          _prerelease = [identifier, 0]
        }
      }
    } else {
      Fiber.abort("invalid increment argument: %(release)")
    }
    format()
    _raw = _version
    return this
  }

  // --- statics ------------------------------------------------------------------------------

  // The incremented version text, or null. A SemVer argument is copied, never changed.
  static inc(version, release) { inc(version, release, DefaultLoose, null) }
  static inc(version, release, loose_or_identifier) {
    if (loose_or_identifier is Bool) return inc(version, release, loose_or_identifier, null)
    return inc(version, release, DefaultLoose, loose_or_identifier)
  }
  static inc(version, release, loose, identifier) {
    var f = Fiber.new {
      var v = version is SemVer ? SemVer.create(version.version, loose) : SemVer.new(version, loose)
      return v.inc(release, identifier).version
    }
    var result = f.try()
    return f.error == null ? result : null
  }

  static parse(version) { parse(version, DefaultLoose) }
  static parse(version, loose) {
    if (version is SemVer) return version
    if (!(version is String)) return null
    if (version.count > MAX_LENGTH) return null
    if (!(loose ? RE[LOOSE] : RE[FULL]).test(version)) return null
    var f = Fiber.new { SemVer.new(version, loose) }
    var result = f.try()
    return f.error == null ? result : null
  }

  static valid(version) { valid(version, DefaultLoose) }
  static valid(version, loose) {
    var v = parse(version, loose)
    return v is SemVer ? v.version : null
  }

  static clean(version) { clean(version, DefaultLoose) }
  static clean(version, loose) {
    var trimmed = EXTRA.replace_str(internal_trim(version), "")
    return valid(trimmed, loose)
  }

  static diff(version1, version2) {
    if (eq(version1, version2)) return null
    var v1 = new(version1)
    var v2 = new(version2)
    var pre = v1.prerelease.count > 0 || v2.prerelease.count > 0
    var prefix = pre ? "pre" : ""
    if (v1.major != v2.major) return prefix + "major"
    if (v1.minor != v2.minor) return prefix + "minor"
    if (v1.patch != v2.patch) return prefix + "patch"
    return pre ? "prerelease" : null
  }

  static major(a) { new(a, DefaultLoose).major }
  static major(a, loose) { new(a, loose).major }
  static minor(a) { new(a, DefaultLoose).minor }
  static minor(a, loose) { new(a, loose).minor }
  static patch(a) { new(a, DefaultLoose).patch }
  static patch(a, loose) { new(a, loose).patch }
  static prerelease(a) { new(a, DefaultLoose).prerelease }
  static prerelease(a, loose) { new(a, loose).prerelease }

  static compare(a, b) { compare(a, b, DefaultLoose) }
  static compare(a, b, loose) { new(a, loose).compare(b) }
  static rcompare(a, b) { compare(b, a, DefaultLoose) }
  static rcompare(a, b, loose) { compare(b, a, loose) }

  static gt(a, b) { compare(a, b, DefaultLoose) > 0 }
  static gt(a, b, loose) { compare(a, b, loose) > 0 }
  static lt(a, b) { compare(a, b, DefaultLoose) < 0 }
  static lt(a, b, loose) { compare(a, b, loose) < 0 }
  static gte(a, b) { compare(a, b, DefaultLoose) >= 0 }
  static gte(a, b, loose) { compare(a, b, loose) >= 0 }
  static lte(a, b) { compare(a, b, DefaultLoose) <= 0 }
  static lte(a, b, loose) { compare(a, b, loose) <= 0 }
  static eq(a, b) { compare(a, b, DefaultLoose) == 0 }
  static eq(a, b, loose) { compare(a, b, loose) == 0 }
  static neq(a, b) { compare(a, b, DefaultLoose) != 0 }
  static neq(a, b, loose) { compare(a, b, loose) != 0 }

  static cmp(a, op, b) { cmp(a, op, b, DefaultLoose) }
  static cmp(a, op, b, loose) {
    if (op == "===" || op == "!==") {
      var at = a is SemVer ? a.version : a
      var bt = b is SemVer ? b.version : b
      return op == "===" ? at == bt : at != bt
    }
    if (op == "" || op == "=" || op == "==") return eq(a, b, loose)
    if (op == "!=") return neq(a, b, loose)
    if (op == ">") return gt(a, b, loose)
    if (op == ">=") return gte(a, b, loose)
    if (op == "<") return lt(a, b, loose)
    if (op == "<=") return lte(a, b, loose)
    Fiber.abort("Invalid operator: %(op)")
  }

  // In place; each version is parsed once and equal versions keep their order.
  static sort(list) { sort(list, DefaultLoose) }
  static sort(list, loose) { sort_(list, loose, 1) }
  static rsort(list) { rsort(list, DefaultLoose) }
  static rsort(list, loose) { sort_(list, loose, -1) }
  static sort_(list, loose, sign) {
    var pairs = list.map {|v| [SemVer.new(v, loose), v] }.toList
    internal_bubble_sort(pairs, Fn.new {|a, b| sign * a[0].compare(b[0]) })
    for (i in 0...pairs.count) list[i] = pairs[i][1]
    return list
  }

  // --- ranges -------------------------------------------------------------------------------

  static satisfies(version, range) { satisfies(version, range, DefaultLoose) }
  static satisfies(version, range, loose) {
    var f = Fiber.new { SemVerRange.new(range, loose) }
    var made = f.try()
    if (f.error != null) return false
    return made.test(version)
  }

  static valid_range(range) { valid_range(range, DefaultLoose) }
  static valid_range(range, loose) {
    var f = Fiber.new { SemVerRange.new(range, loose) }
    var made = f.try()
    if (f.error != null) return null
    return made.range == "" ? "*" : made.range
  }

  static max_satisfying(versions, range) { max_satisfying(versions, range, DefaultLoose) }
  static max_satisfying(versions, range, loose) { satisfying_(versions, range, loose, 1) }
  static min_satisfying(versions, range) { min_satisfying(versions, range, DefaultLoose) }
  static min_satisfying(versions, range, loose) { satisfying_(versions, range, loose, -1) }
  static satisfying_(versions, range, loose, sign) {
    var f = Fiber.new { SemVerRange.new(range, loose) }
    var made = f.try()
    if (f.error != null) return null
    var found = false
    var best = null
    var best_version = null
    for (v in versions) {
      if (made.test(v)) {
        if (!found || sign * best_version.compare(v) < 0) {
          found = true
          best = v
          best_version = SemVer.new(v, loose)
        }
      }
    }
    return best
  }

  static gtr(version, range) { outside(version, range, ">", DefaultLoose) }
  static gtr(version, range, loose) { outside(version, range, ">", loose) }
  static ltr(version, range) { outside(version, range, "<", DefaultLoose) }
  static ltr(version, range, loose) { outside(version, range, "<", loose) }
  static outside(version, range, hilo) { outside(version, range, hilo, DefaultLoose) }
  static outside(version, range, hilo, loose) {
    version = SemVer.new(version, loose)
    range = SemVerRange.new(range, loose)
    var gtfn = null
    var ltefn = null
    var ltfn = null
    var comp = null
    var ecomp = null
    if (hilo == ">") {
      gtfn = Fn.new {|a, b| SemVer.gt(a, b, loose) }
      ltefn = Fn.new {|a, b| SemVer.lte(a, b, loose) }
      ltfn = Fn.new {|a, b| SemVer.lt(a, b, loose) }
      comp = ">"
      ecomp = ">="
    } else if (hilo == "<") {
      gtfn = Fn.new {|a, b| SemVer.lt(a, b, loose) }
      ltefn = Fn.new {|a, b| SemVer.gte(a, b, loose) }
      ltfn = Fn.new {|a, b| SemVer.gt(a, b, loose) }
      comp = "<"
      ecomp = "<="
    } else {
      Fiber.abort("Must provide a hilo val of `<` or `>`")
    }
    if (range.test(version)) return false
    if (range.set == null) return true
    for (list in range.set) {
      var high = null
      var low = null
      for (c in list) {
        if (c.any) c = Comparator.new(">=0.0.0", loose)
        if (high == null) {
          high = c
          low = c
        } else if (gtfn.call(c.semver, high.semver)) {
          high = c
        } else if (ltfn.call(c.semver, low.semver)) {
          low = c
        }
      }
      if (high.operator == comp || high.operator == ecomp) return false
      if (low.operator == comp && ltefn.call(version, low.semver)) return false
      if (low.operator == ecomp && ltfn.call(version, low.semver)) return false
    }
    return true
  }
}

class Comparator {
  operator { _operator }
  semver { _semver }
  value { _value }
  loose { _loose }
  any { !(_semver is SemVer) }

  static new(comp) { new(comp, DefaultLoose) }
  static new(comp, loose) {
    if (comp is Comparator) {
      if (comp.loose == loose) return comp
      comp = comp.value
    }
    return create(comp, loose)
  }

  construct create(comp, loose) {
    _loose = loose
    parse(comp)
    _value = any ? "" : _operator + _semver.version
  }

  parse(comp) {
    var m = SemVer.internal_groups(_loose ? RE[COMPARATORLOOSE] : RE[COMPARATOR], comp)
    if (m == null) Fiber.abort("Invalid comparator: %(comp)")
    _operator = m[1] == "=" ? "" : m[1]
    _semver = m[2] == "" ? ANY : SemVer.new(m[2], _loose)
  }

  toString { _value }

  test(version) {
    if (any) return true
    if (version is String) version = SemVer.new(version, _loose)
    return SemVer.cmp(version, _operator, _semver, _loose)
  }

  inverted() {
    var op = null
    if (_operator == "") {
      op = ""
    } else if (_operator == ">") {
      op = "<="
    } else if (_operator == ">=") {
      op = "<"
    } else if (_operator == "<") {
      op = ">="
    } else if (_operator == "<=") {
      op = ">"
    } else {
      Fiber.abort("unreachable")
    }
    if (any) return null
    return Comparator.new(op + _semver.version, _loose)
  }

  intersects(comp) { intersects(comp, DefaultLoose) }
  intersects(comp, loose) {
    if (!(comp is Comparator)) Fiber.abort("a Comparator is required")
    if (any || comp.any) return true
    if (_operator == "") return SemVer.satisfies(_value, comp.value, loose)
    if (comp.operator == "") return SemVer.satisfies(comp.semver, _value, loose)
    var up = _operator == ">=" || _operator == ">"
    var down = _operator == "<=" || _operator == "<"
    var other_up = comp.operator == ">=" || comp.operator == ">"
    var other_down = comp.operator == "<=" || comp.operator == "<"
    var inclusive = (_operator == ">=" || _operator == "<=") && (comp.operator == ">=" || comp.operator == "<=")
    if (up && other_up) return true
    if (down && other_down) return true
    if (_semver.version == comp.semver.version && inclusive) return true
    if (SemVer.cmp(_semver, "<", comp.semver, loose) && up && other_down) return true
    if (SemVer.cmp(_semver, ">", comp.semver, loose) && down && other_up) return true
    return false
  }
}

var OPEN = 0
var CLOSE = 1
var NEG_INF = "/"
var POS_INF = ":"

class SemVerSubsetInterval {
  left { _left }
  right { _right }
  leftValue { _leftValue }
  rightValue { _rightValue }
  construct new(left, leftValue, right, rightValue) {
    _left = left
    _leftValue = leftValue
    _right = right
    _rightValue = rightValue
  }
  toString { "%(_left == CLOSE ? "[" : "(")%(_leftValue), %(_rightValue)%(_right == CLOSE ? "]" : ")")" }
}

class SemVerSubset {
  // An any comparator spans every version.
  static gen_interval(comparators) {
    var c1 = comparators[0]
    if (comparators.count >= 2) {
      var c2 = comparators[1]
      return SemVerSubsetInterval.new(c1.any ? OPEN : CLOSE, c1.any ? NEG_INF : c1,
                                      c2.any || !c2.operator.contains("=") ? OPEN : CLOSE, c2.any ? POS_INF : c2)
    }
    if (c1.any) return SemVerSubsetInterval.new(OPEN, NEG_INF, OPEN, POS_INF)
    if (c1.operator == "") return SemVerSubsetInterval.new(CLOSE, c1, CLOSE, c1)
    if (c1.operator.contains(">")) {
      return SemVerSubsetInterval.new(c1.operator.contains("=") ? CLOSE : OPEN, c1, OPEN, POS_INF)
    }
    return SemVerSubsetInterval.new(OPEN, NEG_INF, c1.operator.contains("=") ? CLOSE : OPEN, c1)
  }

  static first_point_(end) { (end is Comparator ? end.semver.version : end).codePoints[0] }

  static orderEq(a, b) {
    if (a is Comparator && b is Comparator) return SemVer.eq(a.semver, b.semver)
    if (!(a is Comparator) && !(b is Comparator)) return a == b
    return first_point_(a) == first_point_(b)
  }
  static orderGt(a, b) {
    if (a is Comparator && b is Comparator) return SemVer.gt(a.semver, b.semver)
    return first_point_(a) > first_point_(b)
  }
  static orderLt(a, b) { !orderEq(a, b) && !orderGt(a, b) }

  static isSubset(needle, haystack) {
    if (orderEq(needle.leftValue, haystack.leftValue)) {
      if (needle.left == CLOSE && haystack.left == OPEN) return false
    } else if (orderLt(needle.leftValue, haystack.leftValue)) {
      return false
    }
    if (orderEq(needle.rightValue, haystack.rightValue)) {
      return !(needle.right == CLOSE && haystack.right == OPEN)
    }
    return !orderGt(needle.rightValue, haystack.rightValue)
  }

  static subset(needle, haystack) { subset(needle, haystack, DefaultLoose) }
  static subset(needle, haystack, loose) {
    needle = SemVerRange.new(needle, loose)
    haystack = SemVerRange.new(haystack, loose)
    if (haystack.isAny) return true
    if (needle.isAny) return false
    if (needle.isEmpty) return true
    if (haystack.isEmpty) return false
    for (n in needle.set) {
      var inside = false
      var ni = gen_interval(n)
      for (h in haystack.set) {
        if (isSubset(ni, gen_interval(h))) {
          inside = true
          break
        }
      }
      if (!inside) return false
    }
    return true
  }
}

class SemVerRange {
  static any { RANGE_ANY }
  static empty { RANGE_EMPTY }

  raw { _raw }
  set { _set }
  range { _range }
  loose { _loose }
  isEmpty { _raw == null }
  isAny { _range == "" || _range == "*" }

  static new(range) { new(range, DefaultLoose) }
  static new(range, loose) {
    if (range is SemVerRange) {
      if (range.loose == loose) return range
      range = range.raw
    }
    return create(range, loose)
  }

  construct create(range, loose) {
    _loose = loose
    _raw = range
    _set = null
    if (range != null) {
      _set = []
      for (piece in SemVer.internal_split(range, "||")) {
        var list = parse_range(SemVer.internal_trim(piece))
        if (list.count > 0) _set.add(list)
      }
      if (_set.count == 0) Fiber.abort("Invalid SemVer Range: %(range)")
    }
    format()
  }

  format() {
    if (_raw == null) {
      _range = "empty"
    } else {
      _range = _set.map {|list| SemVer.internal_trim(list.map {|c| c.value }.join(" ")) }.join("||")
    }
    return _range
  }

  toString { _range == "" ? "*" : _range }

  static is_x_(part) { part == "" || part == "x" || part == "X" || part == "*" }
  static num_(part) { Num.fromString(part) }

  parse_range(range) {
    range = SemVer.internal_trim(range)
    var hyphen = _loose ? RE[HYPHENRANGELOOSE] : RE[HYPHENRANGE]
    range = hyphen.replace(range) {|s, match| SemVerRange.hyphen_replace_(SemVer.internal_match_groups(match)) }
    range = RE[COMPARATORTRIM].replace_str(range, ComparatorTrimReplace)
    range = RE[TILDETRIM].replace_str(range, TildeTrimReplace)
    range = RE[CARETTRIM].replace_str(range, CaretTrimReplace)
    range = SPACES.split(range).join(" ")
    var rewritten = SemVer.internal_split(range, " ").map {|token| parse_comparator_(token) }.join(" ")
    var pieces = SPACES.split(rewritten)
    if (_loose) pieces = pieces.where {|p| RE[COMPARATORLOOSE].test(p) }.toList
    return pieces.map {|p| Comparator.new(p, _loose) }.toList
  }

  static hyphen_replace_(g) {
    var from = g[1]
    var fM = g[2]
    var fm = g[3]
    var fp = g[4]
    var to = g[7]
    var tM = g[8]
    var tm = g[9]
    var tp = g[10]
    var tpr = g[11]
    if (is_x_(fM)) {
      from = ""
    } else if (is_x_(fm)) {
      from = ">=%(fM).0.0"
    } else if (is_x_(fp)) {
      from = ">=%(fM).%(fm).0"
    } else {
      from = ">=%(from)"
    }
    if (is_x_(tM)) {
      to = ""
    } else if (is_x_(tm)) {
      to = "<%(num_(tM) + 1).0.0"
    } else if (is_x_(tp)) {
      to = "<%(tM).%(num_(tm) + 1).0"
    } else if (tpr != "") {
      to = "<=%(tM).%(tm).%(tp)-%(tpr)"
    } else {
      to = "<=%(to)"
    }
    return SemVer.internal_trim("%(from) %(to)")
  }

  // Carets, tildes, x-ranges and stars of one token, in that order.
  parse_comparator_(token) {
    var out = each_(token) {|t| replace_caret_(t) }
    out = each_(out) {|t| replace_tilde_(t) }
    out = each_(out) {|t| replace_xrange_(t) }
    return RE[STAR].replace_str(SemVer.internal_trim(out), "")
  }

  each_(text, fn) { SemVer.internal_split(SemVer.internal_trim(text), " ").map {|t| fn.call(t) }.join(" ") }

  replace_caret_(token) {
    var g = SemVer.internal_groups(_loose ? RE[CARETLOOSE] : RE[CARET], token)
    if (g == null) return token
    var M = g[1]
    var m = g[2]
    var p = g[3]
    var pr = g[4]
    var num = SemVerRange
    if (num.is_x_(M)) return ""
    if (num.is_x_(m)) return ">=%(M).0.0 <%(num.num_(M) + 1).0.0"
    if (num.is_x_(p)) {
      if (num.num_(M) == 0) return ">=%(M).%(m).0 <%(M).%(num.num_(m) + 1).0"
      return ">=%(M).%(m).0 <%(num.num_(M) + 1).0.0"
    }
    var base = pr != "" ? "%(M).%(m).%(p)-%(pr)" : "%(M).%(m).%(p)"
    if (num.num_(M) == 0) {
      if (num.num_(m) == 0) return ">=%(base) <%(M).%(m).%(num.num_(p) + 1)"
      return ">=%(base) <%(M).%(num.num_(m) + 1).0"
    }
    return ">=%(base) <%(num.num_(M) + 1).0.0"
  }

  replace_tilde_(token) {
    var g = SemVer.internal_groups(_loose ? RE[TILDELOOSE] : RE[TILDE], token)
    if (g == null) return token
    var M = g[1]
    var m = g[2]
    var p = g[3]
    var pr = g[4]
    var num = SemVerRange
    if (num.is_x_(M)) return ""
    if (num.is_x_(m)) return ">=%(M).0.0 <%(num.num_(M) + 1).0.0"
    if (num.is_x_(p)) return ">=%(M).%(m).0 <%(M).%(num.num_(m) + 1).0"
    if (pr != "") return ">=%(M).%(m).%(p)-%(pr) <%(M).%(num.num_(m) + 1).0"
    return ">=%(M).%(m).%(p) <%(M).%(num.num_(m) + 1).0"
  }

  replace_xrange_(token) {
    var g = SemVer.internal_groups(_loose ? RE[XRANGELOOSE] : RE[XRANGE], token)
    if (g == null) return token
    var op = g[1]
    var M = g[2]
    var m = g[3]
    var p = g[4]
    var num = SemVerRange
    var xM = num.is_x_(M)
    var xm = xM || num.is_x_(m)
    var xp = xm || num.is_x_(p)
    if (op == "=" && xp) op = ""
    if (xM) return op == ">" || op == "<" ? "<0.0.0" : "*"
    if (op != "" && xp) {
      var major = num.num_(M)
      var minor = xm ? 0 : num.num_(m)
      var patch = 0
      if (op == ">") {
        op = ">="
        if (xm) {
          major = major + 1
          minor = 0
        } else {
          minor = minor + 1
        }
      } else if (op == "<=") {
        op = "<"
        if (xm) {
          major = major + 1
        } else {
          minor = minor + 1
        }
      }
      return "%(op)%(major).%(minor).%(patch)"
    }
    if (xm) return ">=%(M).0.0 <%(num.num_(M) + 1).0.0"
    if (xp) return ">=%(M).%(m).0 <%(M).%(num.num_(m) + 1).0"
    return token
  }

  test(version) {
    if (version == null || version == false || version == "") return false
    if (version is String) version = SemVer.new(version, _loose)
    if (_set == null) return false
    for (list in _set) if (SemVerRange.test_set_(list, version)) return true
    return false
  }

  static test_set_(list, version) {
    for (c in list) if (!c.test(version)) return false
    if (version.prerelease.count == 0) return true
    for (c in list) {
      if (!c.any && c.semver.prerelease.count > 0) {
        var a = c.semver
        if (a.major == version.major && a.minor == version.minor && a.patch == version.patch) return true
      }
    }
    return false
  }

  intersects(range) { intersects(range, DefaultLoose) }
  intersects(range, loose) {
    if (isEmpty) return false
    if (isAny) return true
    if (range == null) return false
    if (!(range is SemVerRange)) Fiber.abort("a SemVerRange is required")
    if (range.isEmpty) return false
    if (range.isAny) return true
    for (mine in _set) {
      for (theirs in range.set) {
        if (mine.all {|a| theirs.all {|b| a.intersects(b, loose) } }) return true
      }
    }
    return false
  }

  // [left, right] ends of the intersection of two comparator lists, or null.
  static comparator_intersection(a, b) {
    if (a == null || b == null) return null
    var ia = SemVerSubset.gen_interval(a)
    var ib = SemVerSubset.gen_interval(b)
    var gap_a = ia.left == CLOSE && ia.right == CLOSE
    var gap_b = ib.left == CLOSE && ib.right == CLOSE
    if (!gap_a && !gap_b) {
      var left = SemVerSubset.orderGt(ia.leftValue, ib.leftValue) ? ia.leftValue : ib.leftValue
      var right = SemVerSubset.orderLt(ia.rightValue, ib.rightValue) ? ia.rightValue : ib.rightValue
      if (SemVerSubset.orderGt(left, right)) return null
      return [left, right]
    }
    if (gap_a && gap_b) {
      var left = SemVerSubset.orderLt(ia.leftValue, ib.leftValue) ? ia.leftValue : ib.leftValue
      var right = SemVerSubset.orderGt(ia.rightValue, ib.rightValue) ? ia.rightValue : ib.rightValue
      return [left, right]
    }
    Fiber.abort("yea let’s not")
  }

  // An infinite end is left out of the text.
  static end_text_(end) { end is Comparator ? end.value : "" }
  static pair_text_(pair) { SemVer.internal_trim("%(end_text_(pair[0])) %(end_text_(pair[1]))") }

  intersection(other) {
    if (other == null || !(other is SemVerRange) || other.isEmpty || !intersects(other)) return RANGE_EMPTY
    var pairs = []
    for (a in _set) {
      for (b in other.set) {
        var pair = SemVerRange.comparator_intersection(a, b)
        if (pair != null) pairs.add(pair)
      }
    }
    if (pairs.count == 0) return null
    return SemVerRange.new(pairs.map {|p| SemVerRange.pair_text_(p) }.join("||"), false)
  }

  // Each list's inverse is the alternatives of its inverted comparators; the inverse of the
  // whole range is every combination that takes one alternative from each list.
  inverted() {
    if (isEmpty) return RANGE_ANY
    if (isAny) return RANGE_EMPTY
    var result = null
    for (list in _set) {
      var alternatives = list.map {|c| c.inverted() }.where {|c| c != null }.map {|c| [c] }.toList
      if (alternatives.count == 0) return SemVerRange.new(null)
      if (result == null) {
        result = alternatives
      } else {
        var combined = []
        for (a in result) for (b in alternatives) combined.add(a + b)
        result = combined
      }
    }
    var text = result.map {|list| SemVer.internal_trim(list.map {|c| c.value }.join(" ")) }.join("||")
    return SemVerRange.new(text, false)
  }

  union(other) {
    var lists = []
    if (_set != null) lists.addAll(_set)
    if (other != null && other.set != null) lists.addAll(other.set)
    if (lists.count == 0) return RANGE_EMPTY
    return SemVerRange.new(lists.map {|l| l.map {|c| c.value }.join(" ") }.join(" || "), DefaultLoose)
  }

  subset_of(other) { SemVerSubset.subset(this, other, DefaultLoose) }
  subset_of(other, loose) { SemVerSubset.subset(this, other, loose) }
  subset_contains(other) { SemVerSubset.subset(other, this, DefaultLoose) }
  subset_contains(other, loose) { SemVerSubset.subset(other, this, loose) }
  static subset(needle, haystack) { SemVerSubset.subset(needle, haystack, DefaultLoose) }
  static subset(needle, haystack, loose) { SemVerSubset.subset(needle, haystack, loose) }
}

var RANGE_ANY = SemVerRange.new("*")
var RANGE_EMPTY = SemVerRange.new(null)
