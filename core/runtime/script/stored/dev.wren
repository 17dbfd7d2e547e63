import "vorn/version" for RuntimeVersion
import "vorn/io" for IO, Flags

class ProjectPaths {
  static dev { ".vorn" }
  static deploy { "_vorn.deploy" }
  static versions { ".vorn.versions" }
  static project { "vorn.project" }
  static meta { "%(project)/project.vn" }
  static ignore { "%(project)/ignore" }
  static modules { "%(project)/modules.vn" }
  static vorn { "%(project)/vorn.vn" }
  static version { "%(project)/version.vn" }
  static version_detail { "%(project)/version.detail.vn" }
  static config { "%(project)/project.config.vn" }
  static entry_configs { "%(dev)/entry.configs.vn" }
}

class Target {
  target { _target }
  action { _action }
  host { _host }
  runtime { _runtime }
  vorn { _vorn }
  construct new(info) {
    _vorn = info["vorn"]
    _target = info["target"]
    _action = info["action"]
    _host = info["host"]
    _runtime = info["runtime"]
  }
  toString { "action %(_action) | target %(_target) | host %(_host) | runtime %(_runtime)" }
}

class DefaultRenderer {
  construct new() { Sys.print("vorn / render / default renderer script") }
  render_path(ctx) {}
  tick(delta) {}
}

class Str {
  static split_lines(string) {
    if (string == null) Fiber.abort("null string in Str.split_lines")
    if (string == "") return [""]
    return string.replace("\r\n", "\n").split("\n")
  }

  static split(string, delim) {
    if (string == null) Fiber.abort("null string in Str.split")
    if (string == "") return [""]
    if (!string.contains(delim)) return [string]
    return string.split(delim)
  }

  static trim(string) {
    if (string == null) Fiber.abort("null string in Str.trim")
    return string.trim(" \n\t")
  }

  static compare(a, b) {
    var ap = a.codePoints.toList
    var bp = b.codePoints.toList
    var n = ap.count < bp.count ? ap.count : bp.count
    for (i in 0...n) if (ap[i] != bp[i]) return ap[i] - bp[i]
    return ap.count < bp.count ? -1 : (ap.count > bp.count ? 1 : 0)
  }

  static replace(string, sub, repl) {
    if (string == null) Fiber.abort("null string in Str.replace")
    if (string == "" || sub == "" || !string.contains(sub)) return string
    return string.replace(sub, repl)
  }

  static path_directory(path) {
    var parts = path.split("/")
    return parts.count > 1 ? parts[0...-1].join("/") : ""
  }

  static path_filename(path) { path.split("/")[-1] }

  static path_extension(path) {
    var name = path_filename(path)
    if (name == "") return ""
    return name.split(".")[-1]
  }

  static path_extensionless(path) {
    var dir = path_directory(path)
    var parts = path_filename(path).split(".")
    var stem = parts.count > 1 ? parts[0...-1].join(".") : ""
    return dir == "" ? stem : "%(dir)/%(stem)"
  }

  static bytes_formatted(byte_count) { bytes_formatted(byte_count, 3) }
  static bytes_formatted(byte_count, precision) {
    var units = ["bytes", "Kb", "MB", "GB", "TB"]
    var index = byte_count == 0 ? 0 : ((byte_count.log.floor) / 1024.log).floor
    if (index > 4) index = 4
    var value = byte_count / 1024.pow(index)
    var scale = 10.pow(precision)
    value = (value * scale + 0.5).floor / scale
    return "%(value) %(units[index])"
  }
}

// --- VN-like text -------------------------------------------------------------------------

class VN {
  static parse(str) {
    if (str == null || str == "") return null
    return VNParser.new(str).root
  }
  static stringify(root) { VNtoString.stringify(root, 2, false) }
  static stringify(root, spaces) { VNtoString.stringify(root, spaces, false) }
  static stringify(root, spaces, with_root) { VNtoString.stringify(root, spaces, with_root) }
  static flatten(vn) { flatten(vn, ".") }
  static flatten(vn, delimiter) { VNFlatten.flatten(vn, null, {}, delimiter) }
}

// Reads the text once, byte by byte; the cursor is the index of the last byte taken (the last
// byte of a character of several bytes), and lines and columns are counted only for a message.
// Every byte taken must be valid UTF-8.
class VNParser {
  root { _root }

  construct new(source) {
    _s = source.replace("\r\n", "\n")
    _end = _s.byteCount_
    _cursor = -1
    _root = parse_root_()
  }

  static white_(c) { c == 32 || c == 9 || c == 10 }
  static token_(c) { c == 44 || c == 58 || c == 123 || c == 125 || c == 91 || c == 93 }

  // [line, column] of the character ending at byte `last`: lines and columns from 0, a line feed
  // opens a new line, the column counts characters.
  position_(last) {
    if (last >= _end) last = _end - 1
    var line = 0
    var start = 0
    var nl = last >= 0 ? _s.indexOf("\n") : -1
    while (nl >= 0 && nl <= last) {
      line = line + 1
      start = nl + 1
      nl = start < _end ? _s.indexOf("\n", start) : -1
    }
    var col = 0
    var i = start
    while (i <= last) {
      if ((_s.byteAt_(i) & 192) != 128) col = col + 1
      i = i + 1
    }
    return [line, col]
  }

  where_ {
    var at = position_(_cursor)
    return "%(at[0]):%(at[1])"
  }

  // The index after the character that starts at byte i, which is not ASCII; aborts unless it is
  // well-formed UTF-8 (no stray continuation byte, overlong form, surrogate or value past U+10FFFF).
  utf8_(i) {
    var lead = _s.byteAt_(i)
    var size = lead >= 240 ? 4 : (lead >= 224 ? 3 : 2)
    var point = lead < 248 && lead >= 192 ? _s.codePointAt_(i) : -1
    if (point < 0 || (size == 2 && point < 128) || (size == 3 && point < 2048) || (size == 4 && point < 65536) ||
        (point >= 55296 && point <= 57343) || point > 1114111) {
      var at = position_(i - 1)
      Fiber.abort("invalid UTF-8 byte 0x%(VNParser.hex_(lead)) at line %(at[0]):%(at[1] + 1)")
    }
    return i + size
  }

  static hex_(byte) {
    var digits = "0123456789abcdef"
    return digits[(byte / 16).floor] + digits[byte % 16]
  }

  // Moves the cursor onto the character at byte i and returns its first byte (-1 at the end).
  take_(i) {
    if (i >= _end) {
      _cursor = _end
      return -1
    }
    var c = _s.byteAt_(i)
    _cursor = c < 128 ? i : utf8_(i) - 1
    return c
  }

  // Index of the first byte after the cursor outside comments and white space.
  skips() {
    var s = _s
    var end = _end
    var i = _cursor + 1
    while (i < end) {
      var c = s.byteAt_(i)
      if (c == 32 || c == 10 || c == 9) {
        i = i + 1
      } else if (c == 47 && i + 1 < end && s.byteAt_(i + 1) == 47) {
        i = i + 2
        while (i < end) {
          c = s.byteAt_(i)
          if (c == 10) break
          i = c < 128 ? i + 1 : utf8_(i)
        }
      } else {
        return i
      }
    }
    return end
  }

  peek() {
    var i = skips()
    return i < _end ? _s.byteAt_(i) : -1
  }

  next() { take_(skips()) }

  unexpected_(c) {
    var err = "end of file"
    var point = -1
    if (c >= 0 && c < 128) {
      err = String.fromByte(c)
      point = c
    } else if (c >= 128) {
      var i = _cursor
      while (i > 0 && (_s.byteAt_(i) & 192) == 128) i = i - 1
      point = _s.codePointAt_(i)
      err = String.fromCodePoint(point)
    }
    Fiber.abort("unexpected `%(err)` at line %(where_) (%(point))")
  }

  parse_root_() {
    var c = peek()
    if (c == 91) {
      next()
      return parse_list_()
    }
    if (c == 123) {
      next()
      return parse_map_(true)
    }
    return parse_map_(false)
  }

  parse_map_(braced) {
    var map = {}
    while (true) {
      var c = peek()
      if (c == -1) {
        if (braced) unexpected_(c)
        return map
      }
      if (c == 125) {
        next()
        if (!braced) unexpected_(c)
        return map
      }
      if (c == 44) {
        next()
      } else {
        var key = parse_key_()
        map[key] = parse_value_()
      }
    }
  }

  parse_list_() {
    var list = []
    while (true) {
      var c = peek()
      if (c == 93) {
        next()
        return list
      }
      if (c == 44) {
        next()
      } else {
        list.add(parse_value_())
      }
    }
  }

  // A key runs from its first character up to the last one before its separator, white space
  // and comments inside it included.
  parse_key_() {
    var start = skips()
    var c = take_(start)
    var quoted = c == 34
    if (quoted) {
      start = _cursor + 1
      c = take_(start)
    }
    if (c == 58 || c == 61 || c == 34 || VNParser.token_(c) || c == -1) unexpected_(c)
    var stop = -1
    while (true) {
      var i = skips()
      stop = i < _end ? _s.byteAt_(i) : -1
      if (stop == 61 || stop == 34 || (!quoted && stop == 58)) break
      if (stop == -1) unexpected_(stop)
      take_(i)
    }
    var key = _s[start.._cursor]
    if (stop == 34) {
      if (!quoted) Fiber.abort("closing quote without open quote for key at line %(where_)")
      next()
      stop = next()
      if (stop != 58 && stop != 61) unexpected_(stop)
    } else {
      if (quoted) Fiber.abort("unclosed quotes for key at line %(where_), a \" is missing here")
      next()
    }
    return key
  }

  parse_value_() {
    var i = skips()
    var c = i < _end ? _s.byteAt_(i) : -1
    take_(i)
    if (c == 123) return parse_map_(true)
    if (c == 91) return parse_list_()
    if (c == 34) return parse_string_()
    if (c == -1 || VNParser.token_(c)) unexpected_(c)
    // A primitive: up to the next token or white space.
    var s = _s
    var end = _end
    var j = _cursor + 1
    while (j < end) {
      var b = s.byteAt_(j)
      if (b < 128) {
        if (b == 32 || b == 10 || b == 9 || b == 44 || b == 58 || b == 123 || b == 125 || b == 91 || b == 93) break
        j = j + 1
      } else {
        j = utf8_(j)
      }
    }
    _cursor = j - 1
    var text = s[i...j]
    if (text == "true") return true
    if (text == "false") return false
    if (text == "null") return null
    return Num.fromString(text)
  }

  // Up to the closing quote; a backslash before a quote or a backslash escapes it, any
  // other backslash stays as it stands.
  parse_string_() {
    var s = _s
    var end = _end
    var i = _cursor + 1
    var from = i
    var pieces = null
    while (true) {
      if (i >= end) {
        _cursor = end
        unexpected_(-1)
      }
      var c = s.byteAt_(i)
      if (c == 34) break
      if (c == 92 && i + 1 < end) {
        var n = s.byteAt_(i + 1)
        if (n == 34 || n == 92) {
          if (pieces == null) pieces = []
          if (i > from) pieces.add(s[from...i])
          from = i + 1
          i = i + 2
          continue
        }
      }
      i = c < 128 ? i + 1 : utf8_(i)
    }
    _cursor = i
    var last = i > from ? s[from...i] : ""
    if (pieces == null) return last
    pieces.add(last)
    return pieces.join()
  }
}

class VNFlatten {
  static flatten(vn, from, into, delimiter) {
    for (key in vn.keys) {
      var flat = from == null ? key : "%(from)%(delimiter)%(key)"
      var value = vn[key]
      if (value is Map) {
        flatten(value, flat, into, delimiter)
      } else {
        into[flat] = value
      }
    }
    return into
  }
}

class VNStringify {
  static stringify(node, spaces, with_root, out) {
    if (!(node is Map) && !(node is List)) Fiber.abort("vn Stringify requires a map/object or an array")
    var unit = " " * spaces
    if (node is Map) {
      object_(node, with_root ? 0 : -1, unit, with_root, true, out)
    } else {
      list_(node, 0, unit, out)
    }
  }

  static indent_(depth, unit, out) {
    if (depth > 0) out.call(unit * depth)
  }

  static object_(map, depth, unit, braced, root, out) {
    if (root) out.call("\n")
    if (braced) out.call("{\n")
    for (key in map.keys) {
      indent_(depth + 1, unit, out)
      out.call(key_text_(key))
      out.call(" = ")
      value_(map[key], depth + 1, unit, out)
      out.call("\n")
      if (root) out.call("\n")
    }
    if (braced) {
      indent_(depth, unit, out)
      out.call("}")
    }
  }

  static list_(list, depth, unit, out) {
    out.call("[\n")
    for (item in list) {
      indent_(depth + 1, unit, out)
      value_(item, depth + 1, unit, out)
      out.call("\n")
    }
    indent_(depth, unit, out)
    out.call("]")
  }

  static value_(value, depth, unit, out) {
    if (value is Map) return object_(value, depth, unit, true, false, out)
    if (value is List) return list_(value, depth, unit, out)
    if (value is String) return out.call("\"%(escape_(value))\"")
    if (value is Num) return out.call(number_(value))
    out.call(value.toString)
  }

  static key_text_(key) {
    var text = key.toString
    if (key is String && (text == "" || text.contains(":"))) return "\"%(text)\""
    return text
  }

  static escape_(text) {
    if (!text.contains("\\") && !text.contains("\"")) return text
    return text.replace("\\", "\\\\").replace("\"", "\\\"")
  }

  // The VM's text when it reads back equal, else the shortest text that does.
  static number_(value) {
    var text = value.toString
    if (value.isNan || value.isInfinity || Num.fromString(text) == value) return text
    var wide = IO.stringify_vn([value], 2, " ", false, false)
    return wide[1...-1]
  }
}

class VNtoString {
  static stringify(node, spaces, with_root) {
    var pieces = []
    VNStringify.stringify(node, spaces, with_root, Fn.new {|piece| pieces.add(piece) })
    return pieces.join()
  }
}

// --- runtime ------------------------------------------------------------------------------

class Runtime {
  static version { RuntimeVersion }
  version { RuntimeVersion }
  static flags { __flags }
  flags { __flags }
  static renderer { __renderer }

  construct vorn(args) {
    _args = args
    __flags = Flags.new(args)
    _flag_list = __flags.all()
    _handler = null
  }

  next_flag(index, default) {
    if (index + 1 < _flag_list.count) {
      var flag = _flag_list[index + 1]
      if (!flag.startsWith("--")) return flag
    }
    return default
  }

  ready() {
    Sys.print("vorn / Engine / %(version)")
    Sys.print("vorn / Engine / dev mode")
    if (flags.has("flags")) print_flags()
    if (flags.has("wait_for_debugger")) {
      Sys.print("vorn / debugger / waiting for debugger to attach...")
      IO.internal_wait_for_debugger()
    }
    if (_flag_list.count <= 1) return usage()
    var action = _flag_list[1]
    // Flags without an action only run the self-tests, which the engine starts itself.
    if (action.startsWith("-") && _flag_list.any {|arg| arg == "--run-tests" || arg.startsWith("--run-tests=") }) return
    if (["--help", "-h", "--version"].contains(action)) return usage()
    if (["build", "run", "deploy", "modules", "package", "entry", "launch", "runtime"].contains(action)) {
      run_project(next_flag(1, "project"), action)
    } else if (action == "module") {
      start_project_log_()
      import "vorn: brantle" for Brantle
      Brantle.run(_flag_list[2..-1])
    } else if (action == "install" || action == "update") {
      start_project_log_()
      install(IO.vorn_root_path("modules"), next_flag(1, null))
    } else {
      Sys.print("\nvorn / cli")
      Sys.print("unknown action: `%(action)`")
      usage()
    }
  }

  tick(delta) {
    if (_handler != null) _handler.tick(delta)
  }

  render_path(ctx) {
    if (__renderer != null) __renderer.render_path(ctx)
  }

  destroy() {
    if (_handler != null) _handler.destroy()
  }

  // The log file lives in the project folder: outside a project there is none.
  start_project_log_() {
    if (IO.is_directory(ProjectPaths.project)) IO.start_file_log("zoverevovi", "vorn")
  }

  // The lines live in the engine, which prints them itself when nothing else runs.
  usage() {
    for (line in IO.usage_lines()) Sys.print(line)
  }

  fail(r) {
    Sys.print("\nUnfortunately something went wrong!")
    Sys.print(r)
    return null
  }

  print_flags() { __flags.print() }

  static internal_init_renderer_script(renderer_id) {
    if (renderer_id == "none") {
      __renderer = DefaultRenderer.new()
      return __renderer
    }
    Sys.print("vorn / render / init renderer script `%(renderer_id)`")
    var error = IO.run_module(renderer_id)
    if (error != null) {
      Sys.print("vorn / unable to run the game")
      Sys.print("vorn / failed to load entry renderer script `%(renderer_id)`\n  >>  \n")
      Fiber.abort(error)
    }
    var renderer_class = Runtime.module_variable_(renderer_id, "Renderer")
    __renderer = renderer_class.new()
    __renderer.ready()
    return __renderer
  }

  // A variable of a module that is already loaded.
  static module_variable_(module, name) {
    import "meta" for Meta
    var read = Meta.compile_(name, module, true, false)
    if (read == null) Fiber.abort("vorn / runtime / module `%(module)` has no variable `%(name)`")
    return read.call()
  }

  // The parsed text, or null when it is empty or does not parse.
  static parse_vn_(text) {
    var parse = Fiber.new { VN.parse(text) }
    var value = parse.try()
    return parse.error == null ? value : null
  }

  // --- installation ------------------------------------------------------------------------

  // The module service's base address: https only.
  static service_url {
    var url = null
    var read = Fiber.new {
      import "vorn: settings" for Settings
      return Settings.get("engine.modules.service_url", null)
    }
    var value = read.try()
    if (read.error == null && value is String) url = value
    if (url == null || !url.startsWith("https://") || url.count <= 8) url = "https://brantle.zoverevovi.dev/modules/vorn"
    return url.endsWith("/") ? url[0...-1] : url
  }

  get_latest_version(url) {
    import "vorn/io" for Process
    var latest_res = Process.exec("curl", ["-s", "-L", "--proto", "=https", "--proto-redir", "=https", url], {"silent": true})
    if (latest_res[0] != 0) {
      Sys.print("\nUnfortunately something went wrong!")
      Sys.print("error from curl, exit code %(latest_res[0])")
      Sys.print("messages from curl: \n%(latest_res[2])\n")
      return null
    }
    var info = Runtime.parse_vn_(latest_res[1])
    if (!(info is Map)) return fail("Failed to parse the brantle response as json!")
    var releases = info["releases"]
    if (!(releases is List)) return fail("Failed to find the releases node?")
    return latest_of_(releases)
  }

  // The latest valid version of the release list, or null.
  latest_of_(releases) {
    import "vorn/semver" for SemVer
    var versions = []
    for (release in releases) {
      var v = release is Map ? release["version"] : null
      if (v is String && SemVer.valid(v) == v) versions.add(v)
    }
    if (versions.count == 0) return fail("Failed to find the releases node?")
    SemVer.sort(versions)
    var latest = versions[-1]
    Sys.print(" - latest version is `%(latest)`")
    return latest
  }

  install(cache, version) {
    import "vorn/semver" for SemVer
    import "vorn/io" for Process
    var base = Runtime.service_url
    var explicit = version != null
    if (!explicit) {
      Sys.print("\ninstalling vorn, fetching latest version...")
      version = get_latest_version("%(base)/")
      if (version == null) {
        return fail("Failed to fetch the latest version.\nYou can try specify one manually, vorn install <version>")
      }
      Sys.print("  - latest version found as %(version)...")
    }
    if (!(version is String) || SemVer.valid(version) != version) {
      return fail("`%(version)` is not a valid vorn version")
    }
    var path = "%(cache)/vorn/%(version)"
    if (!explicit && IO.exists(path)) {
      if (!flags.has("force")) {
        return fail("- vorn %(version) seems to already be installed!\n- To reinstall, delete `%(path)` and try again\n")
      }
      Sys.print("  - forced - installing over existing install at `%(path)`")
    }
    var tmp = "%(cache)/.tmp"
    if (!IO.exists(cache)) IO.make_directory(cache)
    if (!IO.exists(tmp)) IO.make_directory(tmp)
    if (!IO.exists("%(cache)/.modules")) IO.write("%(cache)/.modules", "vorn : %(version) : %(path)")
    if (!IO.exists("%(cache)/vorn")) IO.make_directory("%(cache)/vorn")
    Sys.print("\ninstalling vorn version %(version) ...\n")
    Sys.print("  - destination `%(path)`")
    var tmp_zip = "%(tmp)/vorn-%(version).zip"
    var staging = "%(tmp)/vorn-%(version)"
    var url = "%(base)/%(version)/vorn-%(version).zip"
    Sys.print("  - downloading to tmp file `%(tmp_zip)`...\n")
    var got = Process.exec("curl", ["-f", "-L", "--proto", "=https", "--proto-redir", "=https", "-o", tmp_zip, url])
    if (got[0] != 0 || !IO.exists(tmp_zip)) {
      IO.delete_path(tmp_zip)
      return fail("download of `%(url)` failed, curl exit code %(got[0])")
    }
    Sys.print("\n  - done, unzipping...\n")
    if (IO.exists(staging)) IO.delete_path(staging)
    IO.make_directory(staging)
    var unzip = Process.exec("unzip", ["-o", tmp_zip, "-d", staging])
    IO.delete_path(tmp_zip)
    if (unzip[0] != 0) {
      IO.delete_path(staging)
      return fail("unzip of `%(tmp_zip)` failed, exit code %(unzip[0])")
    }
    if (IO.exists(path)) IO.delete_path(path)
    if (!IO.rename_path(staging, path)) {
      IO.delete_path(staging)
      return fail("unable to move `%(staging)` into place at `%(path)`")
    }
    Sys.print("\n  - done.")
    Sys.print("\nvorn version %(version) was installed!\n")
    return version
  }

  // --- projects ----------------------------------------------------------------------------

  run_project(module, action) {
    // Nothing is written before the project file is found.
    if (!module.endsWith(".vorn")) module = module + ".vorn"
    if (!IO.exists(module)) Fiber.abort("error: cannot find requested project file `%(module)` to %(action)")
    if (!IO.exists(ProjectPaths.project)) IO.make_directory(ProjectPaths.project)
    var org = "zoverevovi"
    var app = "vorn"
    var meta_text = IO.read(ProjectPaths.meta)
    var meta = null
    if (meta_text != null) {
      var parse = Fiber.new { VN.parse(meta_text) }
      meta = parse.try()
      if (!(meta is Map)) {
        var reason = parse.error != null ? ": %(parse.error)" : ""
        Fiber.abort("vorn / project / invalid `%(ProjectPaths.meta)` project meta file, failed to parse as vn%(reason)")
      }
      var info = meta["app"] is Map ? meta["app"] : {}
      if (info["name"] is String) app = info["name"]
      if (info["organization"] is String) org = info["organization"]
    }
    IO.start_file_log(org, app)
    upgrade_project()

    import "vorn/io" for Regex
    var project_path = module
    if (!Regex.new("^\\/|^([A-Za-z]):\\/", Regex.gim).test(project_path)) {
      project_path = IO.path("%(IO.cwd())/%(project_path)")
    }
    var db = IO.init_default_asset_db(Str.path_directory(project_path))

    var resolved = resolve_project(Str.path_directory(project_path))
    for (entry in resolved) {
      var info = entry.value
      if (info["path"] == null) {
        Fiber.abort("vorn / project / `%(entry.key)` @ `%(info["version"])` is not installed. You'll need to install it to use this project")
      }
      var source = info["source"] != null ? " from %(info["source"])" : ""
      Sys.print("vorn / project / db root / `%(entry.key)` @ `%(info["version"])` => `%(info["path"])` (root `%(info["root"])`)%(source)")
      IO.db_define_root(db, info["path"], "assets", "%(entry.key): ")
    }

    var entry_settings = meta is Map ? meta["settings"] : null
    if (entry_settings != null) {
      var settings_file = "%(Str.path_directory(project_path))/%(entry_settings).settings.vn"
      if (IO.exists(settings_file)) {
        IO.apply_settings_vn(settings_file, IO.read(settings_file))
        IO.set_log_level()
      } else {
        Sys.print("vorn / settings / WARNING / entry settings `%(entry_settings)` not found at `%(settings_file)`")
      }
    }
    if (IO.exists(ProjectPaths.config)) {
      IO.apply_config_vn(ProjectPaths.config, IO.read(ProjectPaths.config))
      IO.set_log_level()
    }

    var error = IO.run_module(project_path)
    if (error != null) Fiber.abort(error)

    var targets = flags.has("target") ? flags.values("target") : [IO.os()]
    var target = Target.new({"vorn": this, "target": targets, "host": IO.os(), "action": action,
                             "runtime": RuntimeVersion})
    var project_class = Runtime.module_variable_(project_path, "Project")
    var project = project_class.entry(target)
    project.path = project_path

    var modules = project_depends(project_path)
    modules["vorn"] = RuntimeVersion
    project.project_modules = modules

    if (!IO.exists(ProjectPaths.meta)) {
      IO.write(ProjectPaths.meta, "app = {\n  name = \"%(project.name)\"\n  organization = \"myorg\"\n}\n")
    }

    import "vorn: project" for Handler
    _handler = Handler.new(flags, target, project, db)
    _handler.entry()
  }

  resolve_project(project_path) {
    var modules = IO.resolve_project_modules(project_path)
    var vorn = modules["vorn"]
    if (vorn == null) Fiber.abort("vorn / project / `%(ProjectPaths.modules)` requires a vorn version specified!")
    if (vorn["path"] == null) {
      Fiber.abort("vorn / project / vorn `%(vorn["requested"])` was not found in the search roots above. Open the project with that vorn version's editor, or set `%(ProjectPaths.vorn)`")
    }
    var manifest = Runtime.parse_vn_(IO.read("%(vorn["path"])/module.vn"))
    var vorn_version = manifest is Map ? manifest["version"] : null
    if (vorn_version != version) {
      var binary = IO.resolve_project_binary(project_path)
      var hint = binary != null ? "run `%(binary)` instead" :
                 (vorn["requested"] == "dev" ? "`%(IO.vorn_dev_path())` isn't set up" : "no vorn binary was found for it")
      Fiber.abort("vorn / project / this project uses vorn `%(vorn_version)` from `%(vorn["path"])`, but this is vorn `%(version)` (`%(IO.process_path())`), %(hint)")
    }
    Sys.print("vorn / project / vorn `%(vorn_version)` from %(vorn["source"]) `%(vorn["path"])`, running `%(IO.process_path())`")
    return modules
  }

  upgrade_project() {
    var old_ignore = ".vornignore"
    if (IO.exists(old_ignore)) {
      if (IO.exists(ProjectPaths.ignore) || !IO.copy_path(old_ignore, ProjectPaths.ignore, false)) {
        Fiber.abort("vorn / project / failed to move `%(old_ignore)` file? might have to move it manually to `%(ProjectPaths.ignore)`")
      }
      IO.delete_path(old_ignore)
    }
    var old_modules = "project.modules.vn"
    if (IO.exists(old_modules)) {
      if (IO.exists(ProjectPaths.modules) || !IO.copy_path(old_modules, ProjectPaths.modules, false)) {
        Fiber.abort("vorn / project / failed to move `%(old_modules)` file? might have to move it manually into `%(ProjectPaths.modules)`")
      }
      IO.delete_path(old_modules)
    }
  }

  project_depends_path(project_file_path) {
    var dir = Str.path_directory(project_file_path)
    if (dir == "") dir = "."
    return "%(dir)/vorn.project/modules.vn"
  }

  project_depends(project_file_path) {
    var path = project_depends_path(project_file_path)
    if (!IO.exists(path)) Fiber.abort("vorn / project / missing `%(ProjectPaths.modules)` file?")
    var text = IO.read(path)
    if (text == null || text == "") Fiber.abort("vorn / project / invalid `%(ProjectPaths.modules)` file, zero bytes?")
    var vn = Runtime.parse_vn_(text)
    if (!(vn is Map)) Fiber.abort("vorn / project / invalid `%(ProjectPaths.modules)` file, failed to parse as vn")
    var modules = vn["modules"]
    if (!(modules is Map)) {
      Fiber.abort("vorn / project / `%(ProjectPaths.modules)` file requires a modules = { module=version } format. modules node not found.")
    }
    if (modules["vorn"] == null) Fiber.abort("vorn / project / `%(ProjectPaths.modules)` requires a vorn version specified!")
    return modules
  }
}
