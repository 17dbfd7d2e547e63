#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

namespace vorn::io {

namespace {

struct Freer {
  char* p;
  ~Freer() { free(p); }
};

// The string table's copy of the text, which lives for the whole process.
const char* intern(const char* text) {
  if (!text) return nullptr;
  const char* stored = vorn::strings::find(vorn::strings::add(text));
  if (!stored || strcmp(stored, text) != 0) {
    spdlog::error("vorn / modules / could not intern `{}`\n", text);
    return nullptr;
  }
  return stored;
}

// The text against the base folder (unless it is absolute), ".." and "." resolved,
// normalised and interned; null (logged) when the result is over the path limit.
const char* resolve_against(const char* text, const char* base, const char* then = nullptr) {
#ifndef _WIN32
  // "d:/engine" is absolute only where there are drives: here it would name a folder below
  // the working folder, neither the one written nor one below the base.
  if (text && text[0] != '/' && text[0] != '\\' && vorn::strings::path_is_absolute(text)) {
    spdlog::warn("vorn / modules / root `{}` names a drive, which this system has none of: skipped\n", text);
    return nullptr;
  }
#endif
  Freer joined{vorn::strings::path_is_absolute(text) || !base ? vorn::strings::dup(text)
                                                              : vorn::strings::path_join(base, text)};
  if (joined.p && then) {
    char* more = vorn::strings::path_join(joined.p, then);
    free(joined.p);
    joined.p = more;
  }
  Freer simple{vorn::strings::path_simplify(joined.p)};
  if (!simple.p) {
    spdlog::error("vorn / modules / root `{}` is over the path limit, skipped\n", text);
    return nullptr;
  }
  return intern(simple.p);
}

// A missing or empty root file contributes nothing; one that does not parse is logged.
void read_root_file(const char* file, const char* base, vn::Array<const char*>& out) {
  if (!file || !exists(file)) return;
  u64 size = 0;
  u8* text = read_file(file, &size);
  if (!text) return;
  if (size > 0) {
    VNParser parse(vorn::strings::add(file), (const char*)text, size);
    if (parse.errors.count > 0)
      spdlog::error("vorn / modules / failed to parse `{}`\n", file);
    else
      modules::collect_paths(parse.root, base, out);
  }
  free(text);
}

// A module name or version must be one plain folder name: no separators, no "..", no
// drive, so that joining it can never leave the root.
bool is_plain_folder_name(const char* text) {
  if (!text || !text[0] || strlen(text) > 255) return false;
  if (strcmp(text, ".") == 0 || strstr(text, "..")) return false;
  for (const char* p = text; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':' || (unsigned char)*p < 0x20) return false;
  return true;
}

}  // namespace

namespace modules {

// Each path once: the texts already in the list and those added are looked up, not scanned.
void collect_paths(const VNNode& root, const char* base, vn::Array<const char*>& out) {
  std::unordered_set<std::string_view> seen;
  for (const char* p : out)
    if (p) seen.insert(p);
  auto add = [&](const char* path) {
    if (path && seen.insert(path).second) vn::array::push(out, path);
  };
  const VNNode& paths = root["paths"];
  if (paths.is_list()) {
    paths.each_value([&](i32, const VNNode& value) {
      if (value.is_string()) add(resolve_against(value.as_string(), base));
    });
  }
  const VNNode& install = root["path"];
  if (install.is_string()) add(resolve_against(install.as_string(), base, "modules"));
}

void collect_source(const char* file, const char* base, const char* source, vn::Array<ModuleRoot>& out) {
  vn::Array<const char*> found(alloc());
  read_root_file(file, base, found);
  std::unordered_set<std::string_view> seen;
  for (const ModuleRoot& r : out)
    if (r.path) seen.insert(r.path);
  for (const char* path : found)
    if (path && seen.insert(path).second) vn::array::push(out, ModuleRoot{path, source});
}

}  // namespace modules

void module_search_roots(const char* project_root, vn::Array<const char*>& out) {
  u64 start = out.count;
  if (project_root) {
    Freer folder{vorn::strings::path_join(project_root, "vorn.project")};
    Freer file{folder.p ? vorn::strings::path_join(folder.p, "modules.vn") : nullptr};
    read_root_file(file.p, folder.p, out);
  }
  if (const char* app = app_directory()) {
    Freer file{vorn::strings::path_join(app, ".vorn.paths")};
    read_root_file(file.p, app, out);
  }
  Freer prefs{prefs_directory(kPrefsOrganisation, kPrefsApplication)};
  if (prefs.p) {
    Freer file{vorn::strings::path_join(prefs.p, ".vorn.paths")};
    read_root_file(file.p, prefs.p, out);
  }
  for (u64 i = start; i < out.count; ++i)
    spdlog::debug("vorn / modules / search root [{}] `{}`\n", i, out.items[i]);
}

void project_search_roots(const char* project_root, vn::Array<ModuleRoot>& out) {
  u64 start = out.count;
  if (project_root) {
    Freer modules_file{vorn::strings::path_join(project_root, "vorn.project/modules.vn")};
    Freer vorn_file{vorn::strings::path_join(project_root, "vorn.project/vorn.vn")};
    modules::collect_source(modules_file.p, project_root, "project", out);
    modules::collect_source(vorn_file.p, project_root, "vorn.vn", out);
  }
  if (const char* app = app_directory()) {
    Freer file{vorn::strings::path_join(app, ".vorn.paths")};
    modules::collect_source(file.p, app, "binary", out);
  }
  Freer prefs{prefs_directory(kPrefsOrganisation, kPrefsApplication)};
  if (prefs.p) {
    Freer file{vorn::strings::path_join(prefs.p, ".vorn.paths")};
    modules::collect_source(file.p, prefs.p, "global", out);
  }
  for (u64 i = start; i < out.count; ++i)
    spdlog::info("vorn / modules / search root [{}] {} `{}`\n", i, out.items[i].source, out.items[i].path);
}

void resolve_modules(const vn::Array<const char*>& roots, const vn::Array<ModuleRequest>& requests,
                     vn::Array<ResolvedModule>& out) {
  for (const ModuleRequest& request : requests) {
    ResolvedModule r{request.name, request.version, nullptr, nullptr, false};
    if (!is_plain_folder_name(request.name) || !is_plain_folder_name(request.version)) {
      spdlog::warn("vorn / modules / `{}` @ `{}` refused: a module name and a version must each be one folder name\n",
                   request.name ? request.name : "(null)", request.version ? request.version : "(null)");
      vn::array::push(out, r);
      continue;
    }
    for (const char* root : roots) {
      Freer a{vorn::strings::path_join(root, request.name)};
      Freer b{a.p ? vorn::strings::path_join(a.p, request.version) : nullptr};
      Freer folder{vorn::strings::path_simplify(b.p)};
      if (!folder.p) continue;
      Freer manifest{vorn::strings::path_join(folder.p, "module.vn")};
      if (!manifest.p || !exists(manifest.p)) continue;
      r.root = root;
      r.path = intern(folder.p);
      r.found = r.path != nullptr;
      if (!r.found) continue;
      spdlog::debug("vorn / modules / resolved `{}` @ `{}` -> `{}` (root `{}`)\n", request.name, request.version,
                    r.path, root);
      break;
    }
    if (!r.found) {
      r.root = nullptr;
      spdlog::warn("vorn / modules / `{}` @ `{}` not found in {} search roots\n", request.name, request.version,
                   roots.count);
    }
    vn::array::push(out, r);
  }
}

}  // namespace vorn::io
