// The plugins' script table "wren": foreign-method registration into the calling plugin's
// record, the VM's slot interface on the script host's VM, and the binder's method lookup.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"

namespace vorn::plugin {

const PluginRecord* registry_at(u32 index);  // vorn.plugin.cpp
void mark_bound(const PluginRecord* record);

namespace {

char* copy_text(const char* text) {
  if (!text) text = "";
  size_t n = strlen(text) + 1;
  char* out = (char*)malloc(n);
  memcpy(out, text, n);
  return out;
}

void register_in(vnPluginRecord* record, u32 module, const char* class_name, const char* signature, vnWrenForeignFn fn) {
  if (!record) return;
  PluginRecord* r = static_cast<PluginRecord*>(record);
  if (r->method_count >= (i32)kMaxMethods) {
    if (!r->overflow_logged)
      spdlog::error("vorn / plugin / `{}`: no room for method {}.{} (the limit is {} methods)\n", r->path,
                    class_name ? class_name : "", signature ? signature : "", kMaxMethods);
    r->overflow_logged = true;
    return;
  }
  PluginMethod& m = r->methods[r->method_count++];
  m.module = module;
  m.class_name = copy_text(class_name);
  m.signature = copy_text(signature);
  m.fn = fn;
}

// The VM for slots 1 to 26; without one the entry logs and does nothing.
WrenVM* vm_for(const char* entry) {
  WrenVM* v = script::vm();
  if (!v) spdlog::error("vorn / plugin / wren_{}: no script VM\n", entry);
  return v;
}

#define VN_WITH_VM(entry, fallback) \
  WrenVM* v = vm_for(entry);        \
  if (!v) return fallback

vnWrenTable make_table() {
  vnWrenTable t{};
  t.register_method = [](vnPluginRecord* record, const char* class_name, const char* signature, vnWrenForeignFn fn) {
    if (record) register_in(record, static_cast<PluginRecord*>(record)->module, class_name, signature, fn);
  };
  // The engine's whole collection: it finishes a frame cycle under way first (the VM's own
  // collection in the middle of a sliced sweep frees objects still alive).
  t.collect_garbage = [] { VN_WITH_VM("collect_garbage", ); script::gc::collect_whole(v); };
  t.release_handle = [](WrenHandle* h) { VN_WITH_VM("release_handle", ); wrenReleaseHandle(v, h); };
  t.get_slot_count = []() -> int { VN_WITH_VM("get_slot_count", 0); return wrenGetSlotCount(v); };
  t.ensure_slots = [](int n) { VN_WITH_VM("ensure_slots", ); wrenEnsureSlots(v, n); };
  t.get_slot_type = [](int s) -> vnWrenType { VN_WITH_VM("get_slot_type", WREN_TYPE_UNKNOWN); return wrenGetSlotType(v, s); };
  t.get_slot_bool = [](int s) -> bool { VN_WITH_VM("get_slot_bool", false); return wrenGetSlotBool(v, s); };
  t.get_slot_bytes = [](int s, int* n) -> const char* { VN_WITH_VM("get_slot_bytes", nullptr); return wrenGetSlotBytes(v, s, n); };
  t.get_slot_double = [](int s) -> double { VN_WITH_VM("get_slot_double", 0.0); return wrenGetSlotDouble(v, s); };
  t.get_slot_foreign = [](int s) -> void* { VN_WITH_VM("get_slot_foreign", nullptr); return wrenGetSlotForeign(v, s); };
  t.get_slot_string = [](int s) -> const char* { VN_WITH_VM("get_slot_string", nullptr); return wrenGetSlotString(v, s); };
  t.get_slot_handle = [](int s) -> WrenHandle* { VN_WITH_VM("get_slot_handle", nullptr); return wrenGetSlotHandle(v, s); };
  t.set_slot_bool = [](int s, int value) { VN_WITH_VM("set_slot_bool", ); wrenSetSlotBool(v, s, value != 0); };
  t.set_slot_bytes = [](int s, const char* b, size_t n) { VN_WITH_VM("set_slot_bytes", ); wrenSetSlotBytes(v, s, b, n); };
  t.set_slot_double = [](int s, double d) { VN_WITH_VM("set_slot_double", ); wrenSetSlotDouble(v, s, d); };
  t.set_slot_new_foreign = [](int s, int c, size_t n) -> void* { VN_WITH_VM("set_slot_new_foreign", nullptr); return wrenSetSlotNewForeign(v, s, c, n); };
  t.set_slot_new_list = [](int s) { VN_WITH_VM("set_slot_new_list", ); wrenSetSlotNewList(v, s); };
  t.set_slot_null = [](int s) { VN_WITH_VM("set_slot_null", ); wrenSetSlotNull(v, s); };
  t.set_slot_string = [](int s, const char* text) { VN_WITH_VM("set_slot_string", ); wrenSetSlotString(v, s, text); };
  t.set_slot_handle = [](int s, WrenHandle* h) { VN_WITH_VM("set_slot_handle", ); wrenSetSlotHandle(v, s, h); };
  t.get_list_count = [](int s) -> int { VN_WITH_VM("get_list_count", 0); return wrenGetListCount(v, s); };
  t.get_list_element = [](int l, int i, int e) { VN_WITH_VM("get_list_element", ); wrenGetListElement(v, l, i, e); };
  t.insert_in_list = [](int l, int i, int e) { VN_WITH_VM("insert_in_list", ); wrenInsertInList(v, l, i, e); };
  t.get_variable = [](const char* m, const char* n, int s) { VN_WITH_VM("get_variable", ); wrenGetVariable(v, m, n, s); };
  t.abort_fiber = [](int s) { VN_WITH_VM("abort_fiber", ); wrenAbortFiber(v, s); };
  t.call = [](WrenHandle* method) -> vnWrenInterpretResult { return script::call(script::vm(), method, "operator()"); };
  t.make_call_handle = [](const char* sig) -> WrenHandle* { VN_WITH_VM("make_call_handle", nullptr); return wrenMakeCallHandle(v, sig); };
  t.register_method_in_module = [](vnPluginRecord* record, const char* module, const char* class_name,
                                   const char* signature, vnWrenForeignFn fn) {
    if (record) register_in(record, core::id32(module ? module : ""), class_name, signature, fn);
  };
  return t;
}

#undef VN_WITH_VM

}  // namespace

const vnWrenTable* wren_table(u32 version) {
  static const vnWrenTable table = make_table();
  return version == 0 ? &table : nullptr;
}

WrenForeignMethodFn find_method(const char* module, const char* class_name, bool is_static, const char* signature) {
  (void)is_static;
  if (!initialized()) {
    spdlog::error("vorn / plugin / no plugin registry: no method {}.{} for `{}`\n", class_name ? class_name : "",
                  signature ? signature : "", module ? module : "");
    return nullptr;
  }
  if (!module || !class_name || !signature) return nullptr;
  std::string_view name(module);
  u32 whole = core::hash_32(name.data(), name.size());
  u32 prefix = whole;
  if (size_t cut = name.find(": "); cut != std::string_view::npos) {
    std::string_view p = name.substr(0, cut);
    while (!p.empty() && isspace((unsigned char)p.front())) p.remove_prefix(1);
    while (!p.empty() && isspace((unsigned char)p.back())) p.remove_suffix(1);
    prefix = core::hash_32(p.data(), p.size());
  }
  for (u32 i = 0;; ++i) {
    const PluginRecord* r = registry_at(i);
    if (!r) break;
    if (r->plugin_id == 0) continue;
    for (i32 k = 0; k < r->method_count; ++k) {
      const PluginMethod& m = r->methods[k];
      if ((m.module == whole || m.module == prefix) && strcmp(m.class_name, class_name) == 0 &&
          strcmp(m.signature, signature) == 0) {
        mark_bound(r);
        return m.fn;
      }
    }
  }
  return nullptr;
}

}  // namespace vorn::plugin
