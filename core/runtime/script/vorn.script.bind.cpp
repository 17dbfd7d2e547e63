// Foreign binding: modules routed to their subsystem's binder, core modules matched here,
// then native plugins, then the log.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/script/vorn.script.h"

namespace vorn::script {

namespace {

MethodBinder g_method_binders[(u32)Binder::count] = {};
ClassBinder g_class_binders[(u32)Binder::count] = {};
PluginBinder g_plugin_binder = nullptr;

struct CoreTable {
  const CoreBinding* table;
  u32 count;
};
CoreTable g_core_tables[64];
u32 g_core_table_count = 0;

// VN.parse_bytes(_,_,_) lives with the VN conversions.
const CoreBinding kVnBindings[] = {{"vorn: vn", "VN", "parse_bytes(_,_,_)", vorn_vn_VN_parse_bytes}};

bool starts(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }
bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

// The routed row of a module, or Binder::count when none routes it.
Binder route(const char* module) {
  if (same(module, "vorn/io")) return Binder::io;
  if (same(module, "vorn: io/stream")) return Binder::stream;
  if (same(module, "vorn: io/process")) return Binder::process;
  if (starts(module, "vorn: net")) return Binder::net;
  if (same(module, "vorn: wire")) return Binder::wire;
  if (same(module, "vorn: blocks")) return Binder::blocks;
  if (same(module, "vorn: draw")) return Binder::draw;
  if (same(module, "vorn: audio")) return Binder::audio;
  if (starts(module, "vorn: render")) return Binder::render;
  if (same(module, "vorn: assets")) return Binder::assets;
  if (same(module, "vorn: mesh_content")) return Binder::mesh_content;
  if (starts(module, "vorn: world") || starts(module, "vorn: system/")) return Binder::world;
  if (same(module, "vorn: input")) return Binder::input;
  if (same(module, "vorn: shape2D") || same(module, "vorn: sat2D")) return Binder::shape;
  if (same(module, "recast")) return Binder::recast;
  if (starts(module, "vorn: ui/")) return Binder::ui;
  return Binder::count;
}

WrenForeignMethodFn find_core(const char* module, const char* class_name, const char* signature) {
  auto search = [&](const CoreBinding* table, u32 count, bool* class_seen) -> WrenForeignMethodFn {
    for (u32 i = 0; i < count; ++i) {
      const CoreBinding& b = table[i];
      if (!same(b.module, module) || !same(b.class_name, class_name)) continue;
      *class_seen = true;
      if (same(b.signature, signature)) return b.fn;
    }
    return nullptr;
  };
  bool class_seen = false;
  if (WrenForeignMethodFn fn = search(kVnBindings, 1, &class_seen)) return fn;
  // The first table that holds the module and class decides.
  if (class_seen) return nullptr;
  for (u32 t = 0; t < g_core_table_count; ++t) {
    WrenForeignMethodFn fn = search(g_core_tables[t].table, g_core_tables[t].count, &class_seen);
    if (fn || class_seen) return fn;
  }
  return nullptr;
}

}  // namespace

void set_method_binder(Binder row, MethodBinder binder) {
  if (row < Binder::count) g_method_binders[(u32)row] = binder;
}
MethodBinder method_binder(Binder row) { return row < Binder::count ? g_method_binders[(u32)row] : nullptr; }
void set_class_binder(Binder row, ClassBinder binder) {
  if (row < Binder::count) g_class_binders[(u32)row] = binder;
}
void set_plugin_binder(PluginBinder binder) { g_plugin_binder = binder; }

void add_core_bindings(const CoreBinding* table, u32 count) {
  for (u32 t = 0; t < g_core_table_count; ++t)
    if (g_core_tables[t].table == table) return;
  if (g_core_table_count < sizeof(g_core_tables) / sizeof(g_core_tables[0]))
    g_core_tables[g_core_table_count++] = {table, count};
  else
    spdlog::error("vorn / script / bind / too many core binding tables\n");
}

WrenForeignMethodFn bind_foreign_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                        const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  if (same(module, "random") || same(module, "meta")) return nullptr;
  Binder row = route(module);
  if (row != Binder::count) {
    // A subsystem binder's null is final. A subsystem that is not built yet binds nothing.
    MethodBinder binder = g_method_binders[(u32)row];
    if (binder) return binder(vm, module, class_name, is_static, signature);
    spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module,
                  class_name, is_static, signature);
    return nullptr;
  }
  if (WrenForeignMethodFn fn = find_core(module, class_name, signature)) return fn;
  if (g_plugin_binder)
    if (WrenForeignMethodFn fn = g_plugin_binder(module, class_name, is_static, signature)) return fn;
  spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module,
                class_name, is_static, signature);
  return nullptr;
}

WrenForeignClassMethods bind_foreign_class(WrenVM* vm, const char* module, const char* class_name) {
  WrenForeignClassMethods none{nullptr, nullptr};
  if (!module || !class_name) return none;
  if (same(module, "random")) return none;
  Binder row = Binder::count;
  if (same(module, "vorn/io"))
    row = Binder::io;
  else if (same(module, "vorn: blocks"))
    row = Binder::blocks;
  else if (same(module, "vorn: render"))
    row = Binder::render;
  else if (same(module, "vorn: assets"))
    row = Binder::assets;
  else if (same(module, "vorn: world"))
    row = Binder::world;
  if (row != Binder::count) {
    if (ClassBinder binder = g_class_binders[(u32)row]) return binder(vm, module, class_name);
    spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module,
                  class_name, false, "<allocate>");
    return none;
  }
  if (same(module, "vorn: bytes")) {
    // Floats, Uint32, Uint16 and Bytes come with the bytes module; other classes bind nothing.
    if (ClassBinder binder = g_class_binders[(u32)Binder::bytes]) return binder(vm, module, class_name);
    return none;
  }
  spdlog::error("bind foreign class / module:`{}` class_name:`{}`\n", module, class_name);
  return none;
}

}  // namespace vorn::script
