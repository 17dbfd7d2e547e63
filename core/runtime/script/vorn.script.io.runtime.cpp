// IO statics: the game start-up steps, settings, configuration, logging, file watching,
// module roots and resolution, and time.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.usage.h"

namespace vorn::script::io {

namespace {

// --- start-up -----------------------------------------------------------------------------------

void vorn_io_IO_runtime_game_init(WrenVM*) {
  if (!runtime::game::initialised()) runtime::game::init();
}
void vorn_io_IO_runtime_game_ready(WrenVM*) {
  if (!runtime::game::is_ready()) runtime::game::ready();
}
void vorn_io_IO_runtime_game_entry(WrenVM*) {
  if (!runtime::game::entered()) runtime::game::entry();
}
void vorn_io_IO_shutdown(WrenVM*) { runtime::quit(0); }

// The engine's usage lines (the same ones main() prints when nothing else runs).
void vorn_io_IO_usage_lines(WrenVM* vm) {
  runtime::UsageLines usage = runtime::usage_lines();
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < usage.count; ++i) {
    wrenSetSlotString(vm, 1, usage.lines[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- settings, configuration, logging ------------------------------------------------------------

void vorn_io_IO_apply_settings_vn(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  int n = 0;
  const char* text = slot_bytes(vm, 2, &n);
  if (name && text && vorn::settings::initialized()) vorn::settings::load(name, text, (u64)n);
}

void vorn_io_IO_apply_config_vn(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  int n = 0;
  const char* text = slot_bytes(vm, 2, &n);
  if (name && text) vorn::config::load_overrides(name, text, (u64)n);
}

void vorn_io_IO_load_entry_configs(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  int n = 0;
  const char* text = slot_bytes(vm, 2, &n);
  if (name && text) vorn::config::load_entry_configs(name, text, (u64)n);
}

void vorn_io_IO_set_log_level_1(WrenVM* vm) { runtime::set_log_level(slot_text(vm, 1)); }
void vorn_io_IO_set_log_level_0(WrenVM*) { runtime::reset_log_level(); }

void vorn_io_IO_start_file_log_(WrenVM* vm) {
  const char* organisation = slot_text(vm, 1);
  const char* application = slot_text(vm, 2);
  runtime::start_file_log(organisation, application);
}

void vorn_io_IO_filewatch_add(WrenVM* vm) {
  if (const char* folder = slot_text(vm, 1)) runtime::filewatch_add(folder);
}
void vorn_io_IO_filewatch_remove(WrenVM* vm) {
  if (const char* path = slot_text(vm, 1)) runtime::filewatch_remove(path);
}

// --- modules ----------------------------------------------------------------------------------

void vorn_io_IO_module_search_roots(WrenVM* vm) {
  vn::Array<const char*> roots(vn::default_allocator());
  vorn::io::module_search_roots(slot_text(vm, 1), roots);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (const char* root : roots) {
    wrenSetSlotString(vm, 1, root);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void set_map_text(WrenVM* vm, int map, const char* key, const char* value) {
  wrenSetSlotString(vm, map + 1, key);
  if (value)
    wrenSetSlotString(vm, map + 2, value);
  else
    wrenSetSlotNull(vm, map + 2);
  wrenSetMapValue(vm, map, map + 1, map + 2);
}

void vorn_io_IO_project_search_roots(WrenVM* vm) {
  vn::Array<vorn::io::ModuleRoot> roots(vn::default_allocator());
  vorn::io::project_search_roots(slot_text(vm, 1), roots);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (const vorn::io::ModuleRoot& root : roots) {
    wrenSetSlotNewMap(vm, 1);
    set_map_text(vm, 1, "path", root.path);
    set_map_text(vm, 1, "source", root.source);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// Stable interned text of the slot's string, or null.
const char* interned(WrenVM* vm, int slot) {
  const char* text = slot_text(vm, slot);
  if (!text) return nullptr;
  ID32 id = vorn::strings::add(text);
  return vorn::strings::find(id);
}

void vorn_io_IO_resolve_modules_(WrenVM* vm) {
  if (!vorn::strings::initialized()) vorn::strings::init();
  wrenEnsureSlots(vm, 5);
  vn::Array<const char*> roots(vn::default_allocator());
  vn::Array<vorn::io::ModuleRequest> requests(vn::default_allocator());
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_LIST) {
    int count = wrenGetListCount(vm, 1);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 1, i, 4);
      if (const char* root = interned(vm, 4)) vn::array::push(roots, root);
    }
  }
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_LIST) {
    int count = wrenGetListCount(vm, 2);
    int versions = wrenGetSlotType(vm, 3) == WREN_TYPE_LIST ? wrenGetListCount(vm, 3) : 0;
    for (int i = 0; i < count; ++i) {
      vorn::io::ModuleRequest request{};
      wrenGetListElement(vm, 2, i, 4);
      request.name = interned(vm, 4);
      // A missing version entry is an empty constraint rather than a read past the list.
      if (i < versions) {
        wrenGetListElement(vm, 3, i, 4);
        request.version = interned(vm, 4);
      }
      if (!request.name) request.name = "";
      if (!request.version) request.version = "";
      vn::array::push(requests, request);
    }
  }
  vn::Array<vorn::io::ResolvedModule> resolved(vn::default_allocator());
  vorn::io::resolve_modules(roots, requests, resolved);
  wrenSetSlotNewList(vm, 0);
  for (const vorn::io::ResolvedModule& m : resolved) {
    wrenSetSlotNewMap(vm, 1);
    set_map_text(vm, 1, "name", m.name ? m.name : "");
    set_map_text(vm, 1, "version", m.version ? m.version : "");
    set_map_text(vm, 1, "root", m.found ? m.root : nullptr);
    set_map_text(vm, 1, "path", m.found ? m.path : nullptr);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- debugging ---------------------------------------------------------------------------------

// Blocks until a debugger client lets the program go on; returns at once when the debugger
// is switched off.
void vorn_io_IO_internal_wait_for_debugger(WrenVM* vm) { debugger::wait_for_client(vm); }
void vorn_io_IO_tray(WrenVM*) {}

// The class's name on a line of standard output, and a list of its script-written methods; an
// empty list for a value that is no class.
void vorn_io_IO_class_fields(WrenVM* vm) {
  wrenEnsureSlots(vm, 2);
  WrenHandle* held = wrenGetSlotHandle(vm, 1);
  std::string class_name;
  std::vector<std::string> methods;
  const bool is_class = gc::class_script_methods(held, &class_name, &methods);
  wrenReleaseHandle(vm, held);
  wrenSetSlotNewList(vm, 0);
  if (!is_class) return;
  printf("%.*s\n", (int)class_name.size(), class_name.data());
  fflush(stdout);
  for (const std::string& name : methods) {
    wrenSetSlotString(vm, 1, name.c_str());
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- time -------------------------------------------------------------------------------------

void vorn_io_IO_timestamp(WrenVM* vm) { wrenSetSlotDouble(vm, 0, runtime::now()); }

void vorn_io_IO_time_since_epoch_utc(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(i64)time(nullptr)); }

void vorn_io_IO_date_and_time_0(WrenVM* vm) {
  time_t now = time(nullptr);
  char buffer[64];
  struct tm local;
  if (!localtime_r(&now, &local) || !asctime_r(&local, buffer)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotString(vm, 0, buffer);
}

void format_time(WrenVM* vm, const char* format) {
  i64 seconds = slot_i64(vm, 1);
  time_t t = (time_t)seconds;
  struct tm local;
  char buffer[80];
  if (!format || seconds < 0 || !localtime_r(&t, &local)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  size_t n = strftime(buffer, sizeof(buffer), format, &local);
  if (n == 0 && *format) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  buffer[n] = 0;
  wrenSetSlotString(vm, 0, buffer);
}

void vorn_io_IO_date_and_time_1(WrenVM* vm) { format_time(vm, "%a %Y-%m-%d %H:%M:%S %Z"); }
void vorn_io_IO_date_and_time_2(WrenVM* vm) { format_time(vm, slot_text(vm, 2)); }

constexpr Entry kEntries[] = {
    {"internal_wait_for_debugger()", vorn_io_IO_internal_wait_for_debugger},
    {"class_fields(_)", vorn_io_IO_class_fields},
    {"module_search_roots(_)", vorn_io_IO_module_search_roots},
    {"project_search_roots(_)", vorn_io_IO_project_search_roots},
    {"resolve_modules_(_,_,_)", vorn_io_IO_resolve_modules_},
    {"tray(_,_)", vorn_io_IO_tray},
    {"filewatch_add(_)", vorn_io_IO_filewatch_add},
    {"filewatch_remove(_)", vorn_io_IO_filewatch_remove},
    {"set_log_level(_)", vorn_io_IO_set_log_level_1},
    {"set_log_level()", vorn_io_IO_set_log_level_0},
    {"apply_settings_vn(_,_)", vorn_io_IO_apply_settings_vn},
    {"apply_config_vn(_,_)", vorn_io_IO_apply_config_vn},
    {"load_entry_configs(_,_)", vorn_io_IO_load_entry_configs},
    {"start_file_log_(_,_)", vorn_io_IO_start_file_log_},
    {"timestamp()", vorn_io_IO_timestamp},
    {"date_and_time()", vorn_io_IO_date_and_time_0},
    {"date_and_time(_)", vorn_io_IO_date_and_time_1},
    {"date_and_time(_,_)", vorn_io_IO_date_and_time_2},
    {"time_since_epoch_utc()", vorn_io_IO_time_since_epoch_utc},
    {"runtime_game_init()", vorn_io_IO_runtime_game_init},
    {"runtime_game_ready()", vorn_io_IO_runtime_game_ready},
    {"runtime_game_entry()", vorn_io_IO_runtime_game_entry},
    {"shutdown()", vorn_io_IO_shutdown},
    {"usage_lines()", vorn_io_IO_usage_lines},
};

}  // namespace

const Entry* runtime_entries(u32* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

}  // namespace vorn::script::io
