// Module loading: stored runtime modules, script assets, module roots and plain files.

#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::script {

// Stored module texts (vorn.script.stored.cpp).
extern const char kDevWrenSource[];
extern const u64 kDevWrenSize;
extern const char kImportsWrenSource[];
extern const u64 kImportsWrenSize;
extern const char kVornWrenSource[];
extern const u64 kVornWrenSize;
extern const char kSemverWrenSource[];
extern const u64 kSemverWrenSize;
extern const char kTestWrenSource[];
extern const u64 kTestWrenSize;
extern const char kVersionWrenSource[];
extern const u64 kVersionWrenSize;

namespace {

struct StoredModule {
  const char* file_name;
  const char* source;
  u64 size;
};

const StoredModule kStored[] = {
    {"dev.wren", kDevWrenSource, kDevWrenSize},
    {"imports.wren", kImportsWrenSource, kImportsWrenSize},
    {"io.wren", io::kIoWrenSource, io::kIoWrenSize},
    {"vorn.wren", kVornWrenSource, kVornWrenSize},
    {"semver.wren", kSemverWrenSource, kSemverWrenSize},
    {"test.wren", kTestWrenSource, kTestWrenSize},
    {"version.wren", kVersionWrenSource, kVersionWrenSize},
};

ModuleSources g_sources;

void free_text(WrenVM*, const char*, WrenLoadModuleResult result) { free((void*)result.source); }

bool ends_with_vorn(const char* name, size_t length) {
  return length > 5 && strcmp(name + length - 5, ".vorn") == 0;
}

const char* module_colon(const char* name) {
  const char* colon = strchr(name, ':');
  return colon && colon[1] != '/' && colon[1] != '\\' ? colon : nullptr;
}

WrenLoadModuleResult read_whole(const char* path) {
  WrenLoadModuleResult result{};
  if (!path || !vorn::io::exists(path) || vorn::io::is_directory(path)) return result;
  u8* text = vorn::io::read_file(path);
  if (!text) return result;
  result.source = (const char*)text;
  result.onComplete = free_text;
  return result;
}

// Name with ".wren" unless it ends with ".vorn"; malloc'd.
char* with_extension(const char* name) {
  size_t length = strlen(name);
  bool keep = ends_with_vorn(name, length);
  char* path = (char*)malloc(length + (keep ? 1 : 6));
  memcpy(path, name, length);
  if (keep)
    path[length] = 0;
  else
    memcpy(path + length, ".wren", 6);
  return path;
}

}  // namespace

void set_module_sources(const ModuleSources& sources) { g_sources = sources; }
const ModuleSources& module_sources() { return g_sources; }

const char* builtin_module_source(const char* file_name, u64* out_size) {
  for (const StoredModule& m : kStored)
    if (file_name && strcmp(m.file_name, file_name) == 0) {
      if (out_size) *out_size = m.size;
      return m.source;
    }
  if (out_size) *out_size = 0;
  return nullptr;
}

void load_builtin_module(WrenLoadModuleResult& out, const char* name) {
  out = WrenLoadModuleResult{};
  const char* rest = name + 5;
  if (!*rest) rest = "dev";
  char file_name[256];
  if (strlen(rest) + 6 > sizeof(file_name)) return;
  snprintf(file_name, sizeof(file_name), "%s.wren", rest);
  out.source = builtin_module_source(file_name, nullptr);
}

WrenLoadModuleResult load_module(WrenVM*, const char* name) {
  WrenLoadModuleResult result{};
  if (!name || strncmp(name, "random", 6) == 0) return result;
  if (strncmp(name, "vorn/", 5) == 0) {
    load_builtin_module(result, name);
    return result;
  }
  size_t length = strlen(name);
  if (g_sources.asset_data) {
    u64 size = 0;
    bool owned = false;
    const void* data = g_sources.asset_data(vorn::core::hash_32(name, (u32)length), &size, &owned);
    if (data && size <= 0x7fffffffu) {
      result.source = (const char*)data;
      result.sourceLength = (i32)size;
      result.onComplete = owned ? free_text : nullptr;
      return result;
    }
    if (data && owned) free((void*)data);
  }
  // Core-module declarations stored in the executable, unless an asset gave the module.
  u64 core_size = 0;
  if (const char* core = core_module_source(name, &core_size)) {
    result.source = core;
    result.sourceLength = (i32)core_size;
    return result;
  }
  const char* colon = module_colon(name);
  if (!colon) {
    char* path = with_extension(name);
    result = read_whole(path);
    free(path);
    return result;
  }
  bool roots_allowed =
      vorn::settings::initialized() ? vorn::settings::get_bool(kModuleRootsSetting, true) : true;
  if (!roots_allowed) {
    spdlog::error("vorn / modules / trying to load `{}` from a module but external modules are not allowed!\n",
                  name);
    return result;
  }
  char* path = module_file_path(name, colon);
  result = read_whole(path);
  free(path);
  return result;
}

char* module_file_path(const char* name, const char* colon) {
  if (!name || !colon || !g_sources.root_folder) return nullptr;
  char* prefix = vorn::strings::dup_n(name, (u64)(colon - name));
  char* sub = vorn::strings::dup(colon + 1);
  char* prefix_trimmed = vorn::strings::trim(prefix);
  char* sub_trimmed = vorn::strings::trim(sub);
  size_t prefix_length = strlen(prefix_trimmed);
  char* key = (char*)malloc(prefix_length + 3);
  memcpy(key, prefix_trimmed, prefix_length);
  memcpy(key + prefix_length, ": ", 3);
  const char* folder = g_sources.root_folder(key);
  char* result = nullptr;
  if (folder) {
    size_t folder_length = strlen(folder), sub_length = strlen(sub_trimmed);
    result = (char*)malloc(folder_length + 1 + sub_length + 6);
    memcpy(result, folder, folder_length);
    result[folder_length] = '/';
    memcpy(result + folder_length + 1, sub_trimmed, sub_length);
    memcpy(result + folder_length + 1 + sub_length, ".wren", 6);
  }
  free(key);
  free(prefix);
  free(sub);
  return result;
}

const char* module_path(WrenVM*, const char* name, const char* base) {
  if (!name || strncmp(name, "random", 6) == 0 || strncmp(name, "vorn/", 5) == 0) return nullptr;
  if (const char* colon = module_colon(name)) return module_file_path(name, colon);
  char* file = with_extension(name);
  char* result = nullptr;
  if (base) {
    char* joined = vorn::strings::path_join(base, file);
    if (joined && vorn::io::exists(joined))
      result = joined;
    else
      free(joined);
  } else if (vorn::io::exists(file)) {
    char* cwd = vorn::io::cwd();
    result = cwd ? vorn::strings::path_join(cwd, file) : nullptr;
    free(cwd);
  }
  free(file);
  return result;
}

}  // namespace vorn::script
