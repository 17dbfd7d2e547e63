
var SeekSet = 0
var SeekCur = 1
var SeekEnd = 2

class HandleTag {
  static invalid { 0 }
  static path { 1 }
  static render_set { 2 }
  static geo { 3 }
  static ib { 4 }
  static vb { 5 }
  static mat { 6 }
  static mat_block { 7 }
  static image { 8 }
  static world { 9 }
  static entity { 10 }
  static camera { 11 }
  static transform { 12 }
  static text { 13 }
  static anim { 14 }
  static interval { 15 }
  static clock { 16 }
  static shape2D { 17 }
  static ray2D { 18 }
  static context { 19 }
  static ui { 20 }
  static control { 21 }
  static tile { 22 }
  static block { 23 }
  static block_slot { 24 }
  static set { 25 }
  static atlas { 26 }
  static wire_connection { 27 }
  static edit_buffer { 28 }
  static render_view { 29 }
  static net_input { 30 }
  static net_host { 31 }
  static net_connection { 32 }
  static net_session { 33 }

  static names_ {
    if (__names == null) {
      __names = ["invalid", "path", "render_set", "geo", "ib", "vb", "mat", "mat_block", "image", "world",
                 "entity", "camera", "transform", "text", "anim", "interval", "clock", "shape2D", "ray2D",
                 "context", "ui", "control", "tile", "block", "block_slot", "set", "atlas", "wire_connection",
                 "edit_buffer", "render_view", "net_input", "net_host", "net_connection", "net_session"]
    }
    return __names
  }

  static name(value) {
    if (value is Num && value.isInteger && value >= 0 && value < names_.count) return names_[value]
    return "unknown(%(value))"
  }

  foreign static tag(value, tag)
  foreign static untag(value)
  foreign static check_tag(value, tag)
}

class DirNode {
  path { _path }
  name { _name }
  ext { _ext }
  is_regular { _is_regular }
  is_directory { _is_directory }

  construct new(in_path, in_name, in_ext, in_is_regular, in_is_directory) {
    _path = in_path
    _name = in_name
    _ext = in_ext
    _is_regular = in_is_regular
    _is_directory = in_is_directory
  }

  toString {
    var kind = _is_directory ? "directory" : (_is_regular ? "file" : "file (!regular)")
    return "%(kind) - `%(_name)` - `%(_path)`"
  }
}

foreign class UInt64 {
  foreign toString
}

foreign class Ptr {
  foreign valid()
}

foreign class Handles {
  construct new() {}
  foreign add(value)
  foreign get(handle)
  foreign remove(handle)
  foreign valid(handle)
}

foreign class Source {
  construct new(file, mode) {}

  size {
    var at = tell()
    seek(0, SeekEnd)
    var end = tell()
    seek(at, SeekSet)
    return end
  }
  read() { read_(size) }
  read(length) { read_(length) }
  write(data) { write_(data, data.bytes.count) }
  write(data, length) { write_(data, length) }
  write_bytes(data, length) { write_bytes_(data, length) }
  seek(offset, origin) { seek_(offset, origin) }
  tell() { tell_() }
  close() { close_() }

  foreign read_(length)
  foreign write_(data, length)
  foreign write_bytes_(data, length)
  foreign seek_(offset, origin)
  foreign tell_()
  foreign close_()
}

class Set {
  foreign static create(tag)
  foreign static destroy(set)
  foreign static valid(set)
  foreign static get(set, index)
  foreign static count(set)
  foreign static contains(set, handle)
  foreign static contains_tagged(set, handle)
  foreign static clear(set)
  foreign static reserve(set, count)
  foreign static add(set, handle)
  foreign static add_tagged(set, handle)
  foreign static remove(set, handle)
  foreign static remove_tagged(set, handle)

  static into_list(set, list) {
    var count = Set.count(set)
    var i = 0
    while (i < count) {
      list.add(Set.get(set, i))
      i = i + 1
    }
    return list
  }
  static to_list(set) { into_list(set, []) }
  static each(set, fn) {
    var count = Set.count(set)
    var i = 0
    while (i < count) {
      fn.call(Set.get(set, i))
      i = i + 1
    }
  }
}

class Ply {
  foreign static parse(bytes, names)
}

class Flags {
  construct new(args) {
    _args = []
    var inside = false
    var current = ""
    for (c in args) {
      if (c == "\"") {
        if (inside) {
          _args.add(current)
          current = ""
        }
        inside = !inside
      } else if (inside) {
        current = current + c
      }
    }
    if (inside) Fiber.abort("arguments contain unclosed double quotes!")
  }

  all() { _args.toList }

  print() {
    var idx = 0
    for (flag in _args) {
      Sys.print("arg %(idx) = %(flag)")
      idx = idx + 1
    }
  }

  // A flag argument: two dashes, then the name.
  static matches_(arg, flag) { arg.count > 2 && arg.startsWith("--") && arg[2..-1] == flag }

  has(flag) {
    for (arg in _args) if (Flags.matches_(arg, flag)) return true
    return false
  }

  value(flag) { value(flag, true) }
  value(flag, require) {
    var found = values(flag, require)
    return found.count > 0 ? found[0] : null
  }

  values(flag) { values(flag, true) }
  values(flag, require) {
    var out = []
    var i = 0
    while (i < _args.count) {
      if (Flags.matches_(_args[i], flag)) {
        var next = i + 1 < _args.count ? _args[i + 1] : null
        if (next == null || next.startsWith("--")) {
          if (require) Fiber.abort("flag `%(flag)` found, but lacks required value.")
        } else {
          out.add(next)
        }
      }
      i = i + 1
    }
    return out
  }
}

class IO {
  foreign static internal_init()
  foreign static internal_wait_for_debugger()
  foreign static class_fields(value)
  foreign static emit(event)
  foreign static get_log(count)
  foreign static set_log(on)
  foreign static get_log_seq()
  foreign static get_log_messages(since)
  foreign static printf(text)
  foreign static eval(module, source)
  foreign static shutdown()
  foreign static run_task(module, block, count)
  foreign static make_vm(name)
  foreign static destroy_vm(vm)
  foreign static make_string_handle(text)
  foreign static get_string_handle(handle)
  foreign static destroy_string_handle(handle)
  foreign static path(path)
  foreign static parse_vn_(source_name, data, json)
  foreign static stringify_vn(value, spaces, whitespace_char, with_root, is_json)
  foreign static clipboard_get()
  foreign static clipboard_set(text)
  foreign static isatty(fd)
  foreign static base64_encode(bytes)
  foreign static base64_decode(text)
  foreign static tray(icon, items)
  foreign static image_info(bytes)
  foreign static image_load(bytes, components)
  foreign static image_resize(bytes, from_w, from_h, to_w, to_h, components)
  foreign static image_encode(bytes, w, h, components, format)
  foreign static image_save(bytes, path, w, h, components, hdr)
  foreign static image_save_ktx(bytes, path, w, h, depth, components, is_float)
  foreign static image_failure_reason()
  foreign static image_sh_coeffs(bytes, shape)
  foreign static pack_rects(rects, size, pad, allow_rotation)
  foreign static pair_16(x, y)
  foreign static unpair_16(key, into)
  foreign static hash_32_combine(a, b)
  foreign static hash_64_combine(a, b)
  foreign static hash_64(bytes)
  foreign static hash_64_hex(bytes)
  foreign static hash_64_string(bytes)
  foreign static hash_64_file(path)
  foreign static hash_128_file(path)
  foreign static sha256_file(path)
  foreign static hash_32(bytes)
  foreign static hash_32_hex(bytes)
  foreign static hash_32_string(bytes)
  foreign static string_trim(text)
  foreign static wildcard_match(pattern, text)
  foreign static module_search_roots(project_root)
  foreign static project_search_roots(project_root)
  foreign static resolve_modules_(roots, names, versions)
  foreign static mash(bytes)
  foreign static exists(path)
  foreign static copy_path(from, to, overwrite)
  foreign static rename_path(from, to)
  foreign static delete_path(path)
  foreign static zip_decompress(bytes)
  foreign static zip_compress(bytes)
  foreign static zip_compress_bytes(bytes)
  foreign static zstd_decompress(bytes)
  foreign static zstd_compress_(bytes, level)
  foreign static zstd_compress_bytes_(bytes, level)
  foreign static modify_exe(exe, name, version, icon)
  foreign static zip_extract(zip, destination)
  foreign static zip_path_(path, dest_zip, ignore_list, prefix)
  foreign static modified_time(path)
  foreign static is_directory(path)
  foreign static read_file_(path)
  foreign static file_size_(path)
  foreign static write_file_(path, content, length)
  foreign static write_bytes_file_(path, content, length)
  foreign static is_directory_empty(path)
  foreign static home_directory()
  foreign static app_directory()
  foreign static process_path()
  foreign static prefs_directory(organisation, application)
  foreign static env_get(name)
  foreign static env_set(name, value)
  foreign static env_unset(name)
  foreign static env_path_add(folder)
  foreign static os()
  foreign static list_directory_(path, recurse, skip_dot_files)
  foreign static cwd()
  foreign static set_cwd(path)
  foreign static timestamp()
  foreign static date_and_time()
  foreign static date_and_time(seconds)
  foreign static date_and_time(seconds, format)
  foreign static time_since_epoch_utc()
  foreign static set_log_level()
  foreign static set_log_level(level)
  foreign static apply_settings_vn(name, text)
  foreign static apply_config_vn(name, text)
  foreign static load_entry_configs(name, text)
  foreign static start_file_log_(organisation, application)
  foreign static filewatch_add(path)
  foreign static filewatch_remove(path)
  foreign static runtime_game_init()
  foreign static runtime_game_ready()
  foreign static runtime_game_entry()
  foreign static usage_lines()
  foreign static report_crashes()
  // --- tasks
  foreign static show_dialog(kind, allow_many, path, filters, fn)
  foreign static plot_define(id, type, history)
  foreign static plot_define(id, type, history, color)
  foreign static plot(id, value)
  foreign static plot_list()
  foreign static plot_history(id)
  foreign static plot_latest(id)
  foreign static plot_average(id)
  // --- native plugins (a lib*.so in the executable's or the project's bin/x64/)
  foreign static plugin_load_(path, name)
  foreign static plugin_unload_(name)
  foreign static process_exec_detached(command, args, cwd)
  foreign static process_exec_running(process)
  foreign static make_directory(path, mode)
  // --- boot: the project's asset database
  foreign static init_default_asset_db(project_path)
  foreign static db_define_root(db, path, subpath, prefix)

  // --- http
  foreign static http_(id, method, host, endpoint, port, scheme, headers, body)
  foreign static http_sync_(host, endpoint, port, scheme)
  foreign static http_cancel_(id)

  static http(url, done) { http("GET", url, null, null, null, null, done) }
  static http(url, done, progress) { http("GET", url, null, null, null, progress, done) }
  static http(url, done, progress, err) { http("GET", url, null, null, err, progress, done) }
  static http(url, done, progress, headers, err) { http("GET", url, headers, null, err, progress, done) }

  // Starts a request and answers its id, or what err answers when it cannot start (a bad
  // address, or 64 requests already in flight).
  static http(method, url, headers, body, err, progress, done) {
    var parsed = URL.parse(url)
    if (parsed == null) return err == null ? null : err.call("unable to parse url `%(url)`")
    var id = null
    if (HTTP_free.count > 0) {
      id = HTTP_free.removeAt(-1)
    } else if (HTTP_seq < HTTP_data.count) {
      id = HTTP_seq
      HTTP_seq = HTTP_seq + 1
    }
    if (id == null) return err == null ? null : err.call("too many requests in flight")
    HTTP_data[id] = [HTTPResponse.new(), progress, done, err]
    var scheme = parsed["protocol"] == "https" ? 1 : 0
    IO.http_(id, method, parsed["host"], parsed["endpoint"], parsed["port"], scheme, headers, body)
    return id
  }

  static http_cancel(req_id) {
    if (!(req_id is Num) || !req_id.isInteger || req_id < 0 || req_id >= HTTP_data.count) return false
    var entry = HTTP_data[req_id]
    if (entry == null) return false
    entry[1] = null
    entry[2] = null
    entry[3] = null
    IO.http_cancel_(req_id)
    return true
  }

  static http_sync(url) {
    var parsed = URL.parse(url)
    if (parsed == null) return null
    var result = IO.http_sync_(parsed["host"], parsed["endpoint"], parsed["port"], parsed["protocol"] == "https" ? 1 : 0)
    if (result == null) return null
    var response = HTTPResponse.new()
    response.internal_set(result[0], result[1], result[2])
    return response
  }

  // Request events: [id, 0, progress, total], [id, 1, status, body, headers] or [id, -1, ...]
  // (a sixth element: the bound that ended the request).
  static internal_events(data) {
    var id = data[0]
    if (!(id is Num) || !id.isInteger || id < 0 || id >= HTTP_data.count) return
    var entry = HTTP_data[id]
    if (entry == null) return
    var kind = data[1]
    if (kind == 0) {
      entry[0].internal_progress(data[2], data[3])
      if (entry[1] != null) entry[1].call(entry[0])
      return
    }
    HTTP_data[id] = null
    HTTP_free.add(id)
    if (kind == 1) {
      entry[0].internal_set(data[2], data[3], data[4])
      if (entry[2] != null) entry[2].call(entry[0])
    } else if (entry[3] != null) {
      entry[3].call(data.count > 5 ? "unable to complete the request: %(data[5])" : "unable to complete the request")
    }
  }

  // --- timing ------------------------------------------------------------------------------

  static measure(scope, fn) {
    var start = IO.timestamp()
    var result = fn.call()
    Log.print("io / measure / %(scope) / took `%(1000 * (IO.timestamp()-start))` ms")
    return result
  }

  static measure(scope, min, fn) {
    var start = IO.timestamp()
    var result = fn.call()
    var time = IO.timestamp() - start
    if (time >= min) Log.print("io / measure / %(scope) / took `%(1000 * time)` ms")
    return result
  }

  // --- runtime events ----------------------------------------------------------------------

  static internal_fns(type) {
    if (__fns == null) __fns = {}
    var list = __fns[type]
    if (list == null) {
      list = []
      __fns[type] = list
    }
    return list
  }

  static on(type, fn) {
    if (fn == null) return
    var list = internal_fns(IO.hash_32(type))
    if (!list.contains(fn)) list.add(fn)
  }

  // The interned text of an id, or the id when none is known.
  static name_of_(id) {
    if (__strings == null) {
      var load = Fiber.new {
        import "vorn: assets" for Strings
        return Strings
      }
      var strings = load.try()
      __strings = load.error == null && strings != null ? strings : false
    }
    if (__strings == false) return id
    var text = __strings.get(id)
    return text == null ? id : text
  }

  static internal_ev(type_in, data_in) {
    var all = __fns == null ? null : __fns[789356349]
    var own = __fns == null ? null : __fns[type_in]
    if (all == null && own == null) return
    var type = name_of_(type_in)
    var data = {}
    while (data_in.count > 1) {
      var value = data_in.removeAt(-1)
      var key = data_in.removeAt(-1)
      if (key == 1361572173) {
        data["type"] = type
      } else {
        data[name_of_(key)] = value
      }
    }
    if (all != null) for (fn in all.toList) fn.call(type, data)
    if (own != null) for (fn in own.toList) fn.call(type, data)
  }

  // --- runtime and settings ----------------------------------------------------------------

  static flags() {
    import "vorn/" for Runtime
    return Runtime.flags
  }

  static parse_vn(source_name, data) { parse_vn_(source_name, data, false) }

  static start_file_log(org, app) {
    var flags = IO.flags()
    if (flags != null && flags.has("no-log-file")) return
    start_file_log_(org, app)
  }

  // --- images and compression --------------------------------------------------------------

  static image_save(bytes, path, w, h, components) { image_save(bytes, path, w, h, components, false) }
  static image_save_ktx(bytes, path, w, h, depth, components) {
    return image_save_ktx(bytes, path, w, h, depth, components, false)
  }
  static zstd_compress(bytes) { zstd_compress_(bytes, 1) }
  static zstd_compress(bytes, level) { zstd_compress_(bytes, level) }
  static zstd_compress_bytes(bytes) { zstd_compress_bytes_(bytes, 1) }
  static zstd_compress_bytes(bytes, level) { zstd_compress_bytes_(bytes, level) }
  static modify_exe(exe, name, version) { modify_exe(exe, name, version, null) }
  static zip_path(path, dest_zip, ignore_list) { zip_path_(path, dest_zip, ignore_list, "") }
  static zip_path(path, dest_zip, ignore_list, prefix) { zip_path_(path, dest_zip, ignore_list, prefix) }
  static plot_define(id, type) { plot_define(id, type, 60) }

  // --- files and folders -------------------------------------------------------------------

  static make_directory(path) { make_directory(path, 493) }

  static list_directory(path) { list_directory(path, false) }
  static list_directory(path, recurse) {
    var out = []
    for (e in list_directory_(path, recurse, true)) out.add(DirNode.new(e[0], e[1], e[2], e[3], e[4]))
    return out
  }

  static list_recursive(path) { list_recursive(path, [], [], [".", ".."], ["."]) }
  static list_recursive(path, into) { list_recursive(path, into, [], [".", ".."], ["."]) }
  static list_recursive(path, into, ignore_suffix) {
    return list_recursive(path, into, ignore_suffix, [".", ".."], ["."])
  }
  static list_recursive(path, into, ignore_suffix, ignore_name) {
    return list_recursive(path, into, ignore_suffix, ignore_name, ["."])
  }
  static list_recursive(path, into, ignore_suffix, ignore_name, ignore_prefix) {
    if (path == null || path == "") Fiber.abort("invalid path passed to list_recursive `%(path)`")
    if (into == null) into = []
    if (ignore_suffix == null) ignore_suffix = []
    if (ignore_name == null) ignore_name = [".", ".."]
    if (ignore_prefix == null) ignore_prefix = ["."]
    for (node in list_directory(path, false)) {
      var name = node.name
      var skip = ignore_prefix.any {|p| name.startsWith(p) } ||
                 ignore_suffix.any {|s| name.endsWith(s) } ||
                 ignore_name.any {|n| name == n }
      if (!skip) {
        if (node.is_directory) {
          into.add(node)
          list_recursive(node.path, into, ignore_suffix, ignore_name, ignore_prefix)
        } else if (node.is_regular) {
          into.add(node)
        }
      }
    }
    return into
  }

  // A file read whole; one that is not a regular file (a FIFO, a device) is refused with a line
  // and reads as "".
  static read(file) {
    if (!IO.exists(file) || IO.is_directory(file)) return null
    return IO.read_file_(file)
  }

  // The size of a file; one that is not a regular file (a FIFO, a device) is refused with a
  // line and has size 0, as a missing one or a folder has.
  static size(file) {
    if (!IO.exists(file) || IO.is_directory(file)) return 0
    return IO.file_size_(file)
  }

  // Whole-file saves: the file is replaced through a temporary file beside it and a rename, so
  // it holds the old bytes or all the new ones; true only when every byte reached the file
  // (a failure logs "vorn / io / write `file` failed: reason" and keeps the old file).
  static write(file, content) {
    if (content == null) content = ""
    return write(file, content, content.bytes.count)
  }

  static write(file, content, length) {
    if (content == null) content = ""
    return write_file_(file, content, length)
  }

  // Each string of the sequence, without separators; false when the save failed.
  static write_lines(file, content) {
    if (content == null) content = []
    return write_file_(file, content is List ? content : content.toList, 0)
  }

  static write_bytes(file, content, length) { write_bytes_file_(file, content, length) }

  static run_module(module) { run_module(module, false) }
  static run_module(module, quiet) {
    var load = Fiber.new { Sys.importModule(module) }
    load.try()
    if (load.error == null) return null
    if (!quiet) Sys.print("\n  >>  \nvorn / failed to load `%(module)` - reason: `%(load.error)`")
    return load.error
  }

  static exists_case_sensitive(file) {
    if (!IO.exists(file)) return false
    var path = IO.path(file)
    var parts = path.split("/")
    var folder = parts.count > 1 ? parts[0...-1].join("/") : "."
    if (folder == "" && parts.count > 1) folder = "/"
    for (e in list_directory_(folder, false, false)) {
      var entry = folder == "." ? e[0][2..-1] : e[0]
      if (entry == path) return true
    }
    return false
  }

  // --- modules -----------------------------------------------------------------------------

  static resolve_modules(roots, names, versions) { resolve_modules_(roots, names, versions) }

  static pre_resolve_version(roots, name, constraint) {
    var found = resolve_modules_(roots, [name], [constraint])
    if (found.count > 0 && found[0]["path"] != null) return constraint
    var dev = resolve_modules_(roots, [name], ["dev"])
    if (dev.count > 0 && dev[0]["path"] != null) {
      var text = IO.read("%(dev[0]["path"])/module.vn")
      if (text != null) {
        var parsed = IO.parse_vn("%(dev[0]["path"])/module.vn", text)
        if (parsed.isOk && parsed.value is Map && parsed.value["version"] is String) {
          import "vorn/semver" for SemVer
          var vn = parsed.value
          if (SemVer.eq(constraint, vn["version"])) {
            Sys.print("vorn / modules / `%(name)` @ `%(constraint)` satisfied by `dev` (version `%(vn["version"])`)")
            return "dev"
          }
        }
      }
    }
    return constraint
  }

  static resolve_project_modules(project_root) {
    var modules_path = "%(project_root)/vorn.project/modules.vn"
    var text = IO.read(modules_path)
    if (text == null) Fiber.abort("vorn / modules / missing `%(modules_path)`")
    var vn = IO.parse_vn(modules_path, text).get("vorn / modules / failed to parse `%(modules_path)`")
    var modules = vn is Map ? vn["modules"] : null
    if (!(modules is Map)) {
      Fiber.abort("vorn / modules / `%(modules_path)` requires a modules = { module=version } format")
    }
    var roots = IO.project_search_roots(project_root)
    var paths = roots.map {|r| r["path"] }.toList
    var names = []
    var requested = []
    var versions = []
    for (name in modules.keys) {
      names.add(name)
      requested.add(modules[name])
      versions.add(pre_resolve_version(paths, name, modules[name]))
    }
    var resolved = resolve_modules_(paths, names, versions)
    var out = {}
    var i = 0
    for (found in resolved) {
      var source = null
      for (r in roots) if (r["path"] == found["root"]) source = r["source"]
      out[names[i]] = {
        "requested": requested[i],
        "version": found["version"],
        "root": found["root"],
        "path": found["path"],
        "source": found["root"] == null ? null : source
      }
      i = i + 1
    }
    return out
  }

  static resolve_project_binary(project_root) {
    var vorn = resolve_project_modules(project_root)["vorn"]
    if (vorn == null || vorn["path"] == null) return null
    var folder = vorn["version"] == "dev" ? vorn_dev_path() : "%(vorn["path"])/bin/%(IO.os())"
    var file = IO.os() == "windows" ? "vorn.exe" : "vorn"
    var path = IO.path("%(folder)/%(file)")
    return IO.exists(path) ? path : null
  }

  static list_modules(roots) {
    import "vorn/semver" for SemVer
    var order = []
    var found = {}
    var dev_seen = {}
    for (root in roots) {
      if (IO.is_directory(root)) {
        for (module in list_directory_(root, false, true)) {
          if (module[4]) {
            for (folder in list_directory_(module[0], false, true)) {
              var entry = list_module_entry_(SemVer, root, module[1], folder, dev_seen)
              if (entry != null) {
                var key = "%(entry["name"])@%(entry["version"])"
                var old = found[key]
                if (old == null) {
                  order.add(key)
                  found[key] = entry
                } else if (old["dev"] && !entry["dev"]) {
                  found[key] = entry
                }
              }
            }
          }
        }
      }
    }
    return order.map {|key| found[key] }.toList
  }

  static list_module_entry_(semver, root, name, folder, dev_seen) {
    if (!folder[4]) return null
    var is_dev = folder[1] == "dev"
    if (is_dev) {
      if (dev_seen[name]) return null
      dev_seen[name] = true
    } else if (!semver.valid(folder[1])) {
      return null
    }
    var manifest_path = "%(folder[0])/module.vn"
    if (!IO.exists(manifest_path)) return null
    var parsed = IO.parse_vn(manifest_path, IO.read(manifest_path))
    if (!parsed.isOk || !(parsed.value is Map)) return null
    var version = is_dev ? parsed.value["version"] : folder[1]
    if (!(version is String) || !semver.valid(version)) return null
    return {"name": name, "version": version, "dev": is_dev, "root": root, "path": folder[0],
            "manifest": parsed.value}
  }

  // --- per-user folders --------------------------------------------------------------------

  static vorn_prefs_path() {
    var prefs = IO.prefs_directory("zoverevovi", "vorn")
    if (prefs == null) Fiber.abort("vorn / paths / error / unable to locate prefs path for `zoverevovi/vorn`?")
    return IO.path(prefs)
  }
  static vorn_prefs_path(path) { "%(vorn_prefs_path())/%(path)" }
  static vorn_config_path() { vorn_prefs_path(".vorn.paths") }

  static vorn_default_root_path() {
    var home = IO.home_directory()
    if (home != null && IO.exists("%(home)/.vorn/modules/vorn")) return IO.path("%(home)/.vorn")
    return vorn_prefs_path(".vorn")
  }

  static vorn_config() { vorn_config(vorn_config_path()) }

  // The config at config_path; a missing file is written with the default root. An existing
  // file that cannot be read is never replaced.
  static vorn_config(config_path) {
    if (IO.exists(config_path)) {
      var text = IO.read(config_path)
      if (text == null) Fiber.abort("vorn / paths / error / unable to read config file at `%(config_path)`!")
      var parsed = IO.parse_vn(config_path, text)
      if (parsed.isErr && parsed.value is List) for (message in parsed.value) Sys.print(message)
      return parsed.get("vorn / paths / error / failed to parse config file at `%(config_path)`!")
    }
    var root = vorn_default_root_path()
    IO.write(config_path, "path = \"%(root)\"\n")
    return {"path": root}
  }

  static vorn_root_path() {
    var path = vorn_config()["path"]
    if (path == null) Fiber.abort("vorn / paths / error / missing `path` key in vorn config file at `%(IO.vorn_config_path())`")
    if (!(path is String)) {
      Fiber.abort("vorn / paths / error / `path` key in vorn config: expected a string, got `%(path.type)`, in config file `%(IO.vorn_config_path())`")
    }
    if (IO.exists(path) && !IO.is_directory(path)) {
      Fiber.abort("vorn / paths / error / `path` key in vorn config points to `%(path)`, it exists, but is not a directory?")
    }
    if (!IO.exists(path)) IO.make_directory(path)
    return path
  }
  static vorn_root_path(path) { IO.path("%(vorn_root_path())/%(path)") }

  static vorn_bin_path() { IO.path("%(IO.home_directory())/.vorn/bin") }
  static vorn_bin_path(path) { IO.path("%(vorn_bin_path())/%(path)") }
  static vorn_binary_path() { vorn_bin_path(IO.os() == "windows" ? "vorn.exe" : "vorn") }
  static vorn_dev_path() { IO.path("%(IO.home_directory())/.vorn/dev") }

  // --- the desktop -------------------------------------------------------------------------

  // [program, [address]] for opening an address on this platform, or null when the address
  // is empty or holds control characters, or the platform has no opener.
  static open_url_command(url) {
    if (!(url is String) || url.count == 0) return null
    for (b in url.bytes) if (b < 32 || b == 127) return null
    var os = IO.os()
    if (os == "linux") return ["xdg-open", [url]]
    if (os == "mac") return ["open", [url]]
    return null
  }

  static open_url(url) {
    var command = open_url_command(url)
    if (command == null) return false
    return IO.process_exec_detached(command[0], command[1], null) != 0
  }
}

// --- processes and regex

class IODialogKind {
  static open { 0 }
  static save { 1 }
  static path { 2 }
}

class ProcFlags {
  static none { 0 }
  static setuid { 1 }
  static setgid { 2 }
  static windows_verbatim_arguments { 4 }
  static detached { 8 }
  static windows_hide { 16 }
  static windows_hide_console { 32 }
  static windows_hide_gui { 64 }
  static pipe_output { 128 }
}

// The development channel.
class Dev {
  foreign static connect()
  foreign static disconnect()
  foreign static state()
  foreign static send(data)
  foreign static set_()
  static set(fn) {
    __fn = fn
    set_()
  }
  static internal_events(text) {
    if (__fn != null) __fn.call(text)
  }
}

// The engine's own standard input and output; listeners get raw byte chunks.
class Stdio {
  foreign static create()
  foreign static destroy(handle)
  foreign static listen(handle, fn)
  foreign static stop(handle)
  foreign static write(handle, data)
}

class Proc {
  foreign static create(command, args, cwd, flags)
  foreign static running(process)
  foreign static terminate(process)
  foreign static pid(process)
  foreign static exit_code(process)
  foreign static on_output(process, fn)
  foreign static destroy(process)
}

class Process {
  foreign static run_(command, args, cwd)
  static exec(cmd) { exec(cmd, [], {"silent": false}) }
  static exec(cmd, args) { exec(cmd, args, {"silent": false}) }
  static exec(cmd, args, options) {
    if (options == null) options = {}
    if (args == null) args = []
    var cwd = options["cwd"]
    var result = run_(cmd, args, cwd == null ? "" : cwd)
    var output = result[1]
    if (options["silent"] != true && output.count > 0) Sys.write(output)
    return [result[0], output, "", output]
  }
}

class RegexSubMatch {
  construct new(index, count, offset, string) {
    _index = index
    _count = count
    _offset = offset
    _string = string
  }
  count { _count }
  offset { _offset }
  string { _string }
  index { _index }
  [i] { i == 0 ? _count : (i == 1 ? _offset : (i == 2 ? _string : null)) }
  toString { "sub %(_index) = offset:%(_offset) count:%(_count) `%(_string)`" }
}

class RegexMatch {
  construct new(index, subs) {
    _index = index
    _subs = subs
  }
  subcount { _subs.count - 1 }
  string { _subs[0].string }
  offset { _subs[0].offset }
  count { _subs[0].count }
  index { _index }
  [i] { _subs[i] }
  toString {
    var text = "  - match %(_index): `%(string)` offset:%(offset) count:%(count) with %(subcount) sub matches"
    for (i in 1..._subs.count) text = text + "\n   - " + _subs[i].toString
    return text
  }
}

class RegexInfo {
  construct new() { _matches = [] }
  matched { _matches.count > 0 }
  match { _matches }
  [i] { _matches[i] }
  internal_set(result) {
    _matches = []
    if (result == null) return
    for (m in result) {
      var subs = []
      for (s in m) subs.add(RegexSubMatch.new(subs.count, s[0], s[1], s[2]))
      _matches.add(RegexMatch.new(_matches.count, subs))
    }
  }
  toString {
    if (_matches.count == 0) return "- regex result: 0 matches"
    var text = "- regex result: %(_matches.count) matches"
    for (m in _matches) text = text + "\n" + m.toString
    return text
  }
}

foreign class Regex {
  static i { 1 }
  static m { 2 }
  static b { 4 }
  static g { 8 }
  static gim { 11 }

  construct new(pattern, flags) {}

  foreign exec_(string)
  exec(string) { exec(string, RegexInfo.new()) }
  exec(string, into) {
    into.internal_set(exec_(string))
    return into
  }
  test(string) { exec_(string) != null }

  // The text between byte offsets from and to.
  static slice_(string, from, to) { from < to ? string[from...to] : "" }

  split(string) {
    var info = exec(string)
    if (!info.matched) return [string]
    var out = []
    var at = 0
    for (m in info.match) {
      out.add(Regex.slice_(string, at, m.offset))
      at = m.offset + m.count
    }
    out.add(Regex.slice_(string, at, string.bytes.count))
    return out
  }

  replace_str(string, replacement) { replace(string) {|s, m| replacement } }

  replace(string, fn) {
    var info = exec(string)
    if (!info.matched) return string
    var out = ""
    var at = 0
    for (m in info.match) {
      var with = fn.call(string, m)
      if (!(with is String)) with = with.toString
      out = out + Regex.slice_(string, at, m.offset) + Regex.expand_(with, m)
      at = m.offset + m.count
    }
    return out + Regex.slice_(string, at, string.bytes.count)
  }

  // "$i" in text replaced by sub match i's text, for i from 0 to the match's sub-match
  // count; two digits win over one when they name a sub match.
  static expand_(text, m) {
    if (!text.contains("$")) return text
    var out = ""
    var bytes = text.bytes
    var i = 0
    var start = 0
    while (i < bytes.count) {
      var index = -1
      var width = 0
      if (bytes[i] == 36 && i + 1 < bytes.count && bytes[i + 1] >= 48 && bytes[i + 1] <= 57) {
        var one = bytes[i + 1] - 48
        if (i + 2 < bytes.count && bytes[i + 2] >= 48 && bytes[i + 2] <= 57) {
          var two = one * 10 + bytes[i + 2] - 48
          if (two <= m.subcount) {
            index = two
            width = 3
          }
        }
        if (index < 0 && one <= m.subcount) {
          index = one
          width = 2
        }
      }
      if (index >= 0) {
        out = out + Regex.slice_(text, start, i) + m[index].string
        i = i + width
        start = i
      } else {
        i = i + 1
      }
    }
    return out + Regex.slice_(text, start, bytes.count)
  }
}

// --- http
var HTTP_seq = 0
var HTTP_data = List.filled(64, null)
var HTTP_free = []

// Turns [[key, value], ...] into a map.
class HTTPPairs_ {
  static map(pairs) {
    var out = {}
    if (pairs != null) for (pair in pairs) out[pair[0]] = pair[1]
    return out
  }
  static size(body) { body == null ? "null" : "%(body.bytes.count) bytes" }
  static lines(headers) {
    var text = ""
    for (key in headers.keys) text = text + "\n    %(key): %(headers[key])"
    return text
  }
}

class HTTPResponse {
  construct new() {
    _done = false
    _progress = 0
    _total = 0
    _status = 0
    _headers = {}
    _body = null
  }
  done { _done }
  progress { _progress }
  total { _total }
  status { _status }
  headers { _headers }
  body { _body }
  internal_progress(p, t) {
    _progress = p
    _total = t
  }
  internal_set(status, body, headers) {
    _done = true
    _status = status
    _body = body
    _headers = HTTPPairs_.map(headers)
  }
  toString { "HTTPResponse = status:%(_status) done:%(_done) body:%(_body ? _body.bytes.count : 0) `%(_progress)/%(_total)` `%(_headers)`" }
}

class ClientResponse {
  construct new(status, body, headers) {
    _status = status
    _body = body
    _headers = HTTPPairs_.map(headers)
  }
  status { _status }
  body { _body }
  headers { _headers }
  toString { "Response(%(_status)) {\n  headers:%(HTTPPairs_.lines(_headers))\n  body: %(HTTPPairs_.size(_body))\n}" }
}

class Request {
  construct new(method, endpoint) {
    _method = method
    _endpoint = endpoint
    _headers = {}
    _body = null
  }
  method { _method }
  method=(value) { _method = value }
  endpoint { _endpoint }
  endpoint=(value) { _endpoint = value }
  body { _body }
  body=(value) { _body = value }
  headers { _headers }
  header(key) { _headers[key] }
  header(key, value) { _headers[key] = value }
  // [method, endpoint, body, header count, key, value, ...]
  internal_array() {
    var out = [_method, _endpoint, _body, _headers.count]
    for (key in _headers.keys) {
      out.add(key)
      out.add(_headers[key])
    }
    return out
  }
  toString { "Request(%(_method)) {\n  endpoint: %(_endpoint)\n  headers:%(HTTPPairs_.lines(_headers))\n  body: %(HTTPPairs_.size(_body))\n}" }
}

class ServerRequest {
  construct new(method, path, headers, params, body) {
    _method = method
    _path = path
    _headers = HTTPPairs_.map(headers)
    _params = HTTPPairs_.map(params)
    _body = body
  }
  method { _method }
  path { _path }
  headers { _headers }
  params { _params }
  body { _body }
}

class ServerResponse {
  construct new() {
    _status = 200
    _redirect = null
    _redirect_status = 302
    _body = null
    _content_type = "text/plain"
    _headers = {}
  }
  status { _status }
  status=(value) { _status = value }
  redirect { _redirect }
  redirect=(value) { _redirect = value }
  redirect_status { _redirect_status }
  redirect_status=(value) { _redirect_status = value }
  body { _body }
  body=(value) { _body = value }
  content_type { _content_type }
  content_type=(value) { _content_type = value }
  headers { _headers }
  header(key) { _headers[key] }
  header(key, value) {
    if (value == null) {
      _headers.remove(key)
    } else {
      _headers[key] = value
    }
  }
  // [body, content type, status, redirect, header count, key, value, ..., redirect status]
  internal_array() {
    var out = [_body == null ? "" : _body, _content_type == null ? "text/plain" : _content_type,
               _status == null ? 500 : _status, _redirect == null ? "" : _redirect, _headers.count]
    for (key in _headers.keys) {
      out.add(key)
      out.add(_headers[key])
    }
    out.add(_redirect_status == null ? 302 : _redirect_status)
    return out
  }
  // The response as a block of "vorn: type/http/server.request.block": one instance with
  // the unset members at their wire defaults, the body as a string handle and one header
  // row per header. Answers the block handle, 0 when the type is not defined.
  to_block() {
    import "vorn: blocks" for Block
    var block = Block.create("vorn: type/http/server.request.block")
    if (block == 0) return 0
    var instance = Block.add(block, 0)
    Block.field_set_path(block, instance, "status", _status == null ? 500 : _status)
    Block.field_set_path(block, instance, "content_type", _content_type == null ? "text/plain" : _content_type)
    Block.field_set_path(block, instance, "redirect", _redirect == null ? "" : _redirect)
    Block.field_set_path(block, instance, "redirect_status", _redirect_status == null ? 302 : _redirect_status)
    Block.field_set_path(block, instance, "body", IO.make_string_handle(_body == null ? "" : _body))
    Block.field_array_resize(block, instance, Block.field_index(block, "headers"), _headers.count)
    var row = 0
    for (key in _headers.keys) {
      Block.field_set_path(block, instance, "headers.%(row).key", key)
      Block.field_set_path(block, instance, "headers.%(row).value", _headers[key])
      row = row + 1
    }
    return block
  }
  toString { "Response(%(_status)) {\n  redirect: %(_redirect)\n  headers:%(HTTPPairs_.lines(_headers))\n  body: %(HTTPPairs_.size(_body))\n}" }
}

class Client {
  foreign static create(host)
  foreign static destroy(client)
  foreign static request_(client, request)

  static request(client, req) {
    var result = request_(client, req.internal_array())
    return result == null ? null : ClientResponse.new(result[0], result[1], result[2])
  }
  static get(client, endpoint) { send_(client, "GET", endpoint) }
  static head(client, endpoint) { send_(client, "HEAD", endpoint) }
  static send_(client, method, endpoint) {
    var req = Request.new(method, endpoint)
    req.header("User-Agent", "vorn engine/0.0")
    return request(client, req)
  }
}

class Server {
  foreign static create(host, port)
  foreign static destroy(server)
  foreign static get_(server, endpoint, fn)
  foreign static post_(server, endpoint, fn)
  foreign static get_async(server, endpoint, module)
  foreign static post_async(server, endpoint, module)

  // fn is called with a ServerRequest and a ServerResponse to fill. An error in fn answers
  // 500 with no body and is printed; it never stops the game.
  static get(server, endpoint, fn) {
    get_(server, endpoint) {|method, path, headers, params|
      return serve_(fn, ServerRequest.new(method, path, headers, params, null))
    }
  }
  static post(server, endpoint, fn) {
    post_(server, endpoint) {|method, path, headers, params, body|
      return serve_(fn, ServerRequest.new(method, path, headers, params, body))
    }
  }
  static serve_(fn, request) {
    var response = ServerResponse.new()
    var fiber = Fiber.new { fn.call(request, response) }
    fiber.try()
    if (fiber.error == null) return response.internal_array()
    Sys.print("vorn / http / server / `%(request.method) %(request.path)` failed: %(fiber.error)")
    return ["", "text/plain", 500, "", 0, 302]
  }
}

var URLRegexString = "^(?:(?:(([^:\\/#\\?]+):?(?:(?:\\/\\/)(?:(?:(?:([^:@\\/#\\?]+)(?:\\:([^:@\\/#\\?]*))?)@)?(([^:\\/#\\?\\]\\[]+|\\[[^\\/\\]@#?]+\\])(?:\\:([0-9]+))?))?)?)?((?:\\/?(?:[^\\/\\?#]+\\/+)*)(?:[^\\?#]*)))?(\\?[^#]+)?)(#.*)?"

class URL {
  static regex { URLRegexString }

  static group_(m, i) {
    if (i > m.subcount) return ""
    var text = m[i].string
    return text == null ? "" : text
  }

  // A map of the address's parts, or null when it does not match.
  static parse(url) {
    // A zero byte would end the address where the request line is written: no URL.
    if (!(url is String) || url.contains("\0")) return null
    if (__regex == null) __regex = Regex.new(URLRegexString, Regex.gim)
    var info = __regex.exec(url)
    if (!info.matched) return null
    var m = info[0]
    var out = {
      "url": group_(m, 0), "origin": group_(m, 1), "protocol": group_(m, 2), "username": group_(m, 3),
      "password": group_(m, 4), "hostname": group_(m, 5), "host": group_(m, 6), "query": group_(m, 9),
      "fragment": group_(m, 10)
    }
    var port = Num.fromString(group_(m, 7))
    if (port == null) {
      var defaults = {"https": 443, "ftp": 21, "ssh": 22, "telnet": 23, "smtp": 25}
      port = defaults[out["protocol"]]
      if (port == null) port = 80
    }
    out["port"] = port
    var path = group_(m, 8)
    out["path"] = path == "" ? "/" : path
    out["endpoint"] = out["path"] + out["query"] + out["fragment"]
    return out
  }
}

IO.internal_init()
