// "vorn/io": binder, module state per VM, lifecycle, runtime-event forwarding, and the small
// classes HandleTag, Set, UInt64, Ptr and Handles.

#include "core/runtime/script/vorn.script.io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.io.ply.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.proc.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::script::io {

namespace {

// Module state of one VM: the IO class and the call handles made by IO.internal_init().
struct IoModuleState {
  WrenVM* vm = nullptr;
  WrenHandle* io_class = nullptr;
  WrenHandle* events_call = nullptr;
  WrenHandle* ev_call = nullptr;
  WrenHandle* call1_call = nullptr;
};

// Room for the host, extra VMs and task VMs on every worker; VMs on other threads import
// the module too, so the table is locked.
constexpr int kMaxStates = 64;
IoModuleState g_states[kMaxStates];
std::mutex g_states_lock;
bool g_listening = false;

IoModuleState* state_of(WrenVM* vm, bool create) {
  std::lock_guard<std::mutex> l(g_states_lock);
  for (IoModuleState& s : g_states)
    if (s.vm == vm) return &s;
  if (!create) return nullptr;
  for (IoModuleState& s : g_states)
    if (!s.vm) {
      s.vm = vm;
      return &s;
    }
  return nullptr;
}

bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

constexpr int kMaxSections = 32;
Section g_sections[kMaxSections];
int g_section_count = 0;

// --- IO.internal_init() ------------------------------------------------------------------

void vorn_io_IO_internal_init(WrenVM* vm) {
  IoModuleState* s = state_of(vm, true);
  if (!s) {
    spdlog::error("vorn / io / too many script VMs import vorn/io\n");
    return;
  }
  if (s->io_class) {
    spdlog::debug("vorn / io / ignored init, already inited!\n");
    return;
  }
  s->io_class = wrenGetSlotHandle(vm, 0);
  s->events_call = wrenMakeCallHandle(vm, "internal_events(_)");
  s->ev_call = wrenMakeCallHandle(vm, "internal_ev(_,_)");
}

// --- HandleTag --------------------------------------------------------------------------------

void vorn_io_HandleTag_tag(WrenVM* vm) {
  u32 value = (u32)slot_u64(vm, 1);
  i8 tag = (i8)slot_i32(vm, 2);
  wrenSetSlotDouble(vm, 0, (double)core::tag(value, (core::Tag)tag));
}
void vorn_io_HandleTag_untag(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(u32)slot_u64(vm, 1)); }
void vorn_io_HandleTag_check_tag(WrenVM* vm) {
  wrenSetSlotBool(vm, 0, core::check_tag(slot_u64(vm, 1), (core::Tag)(i8)slot_i32(vm, 2)));
}

// --- Set ----------------------------------------------------------------------------------------

// The set of slot 1: 0 for a non-number or 0; aborts with "invalid set" for another tag.
bool get_set_arg(WrenVM* vm, u32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return true;
  u64 tagged = slot_u64(vm, 1);
  if (tagged == 0) return true;
  if (!core::check_tag(tagged, core::Tag::set)) {
    abort_fiber(vm, "invalid set");
    return false;
  }
  *out = (u32)tagged;
  return true;
}

// A live set from slot 1; false after an abort or for a set that is not live.
bool live_set(WrenVM* vm, u32* out) {
  if (!get_set_arg(vm, out)) return false;
  return *out != 0 && vorn::set::initialized() && vorn::set::valid(*out);
}

void vorn_io_Set_create(WrenVM* vm) {
  if (!vorn::set::initialized()) vorn::set::init();
  u32 s = vorn::set::create((u8)slot_i32(vm, 1));
  wrenSetSlotDouble(vm, 0, (double)core::tag(s, core::Tag::set));
}
void vorn_io_Set_destroy(WrenVM* vm) {
  u32 s;
  if (live_set(vm, &s)) vorn::set::destroy(s);
}
void vorn_io_Set_valid(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  wrenSetSlotDouble(vm, 0, s != 0 && vorn::set::initialized() && vorn::set::valid(s) ? 1.0 : 0.0);
}
void vorn_io_Set_count(WrenVM* vm) {
  u32 s;
  bool live = live_set(vm, &s);
  if (live || wrenGetSlotType(vm, 1) != WREN_TYPE_NUM || slot_u64(vm, 1) == 0 ||
      core::check_tag(slot_u64(vm, 1), core::Tag::set))
    wrenSetSlotDouble(vm, 0, live ? (double)vorn::set::count(s) : 0.0);
}
void vorn_io_Set_get(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  double result = 0.0;
  if (s && vorn::set::initialized() && vorn::set::valid(s)) {
    i64 index = slot_i64(vm, 2);
    if (index >= 0 && index < (i64)vorn::set::count(s)) result = (double)vorn::set::at_tagged(s, (i32)index);
  }
  wrenSetSlotDouble(vm, 0, result);
}
void vorn_io_Set_contains(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  bool live = s && vorn::set::initialized() && vorn::set::valid(s);
  wrenSetSlotBool(vm, 0, live && vorn::set::contains(s, (u32)slot_u64(vm, 2)));
}
void vorn_io_Set_contains_tagged(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  bool live = s && vorn::set::initialized() && vorn::set::valid(s);
  wrenSetSlotBool(vm, 0, live && vorn::set::contains(s, (u32)slot_u64(vm, 2)));
}
void vorn_io_Set_clear(WrenVM* vm) {
  u32 s;
  if (live_set(vm, &s)) vorn::set::clear(s);
}
void vorn_io_Set_reserve(WrenVM* vm) {
  u32 s;
  if (!live_set(vm, &s)) return;
  i64 count = slot_i64(vm, 2);
  if (count > 0 && count <= 0x7fffffff) vorn::set::reserve(s, (i32)count);
}
void vorn_io_Set_add(WrenVM* vm) {
  u32 s;
  if (live_set(vm, &s)) vorn::set::add(s, (u32)slot_u64(vm, 2));
}
void vorn_io_Set_add_tagged(WrenVM* vm) {
  u32 s;
  if (live_set(vm, &s)) vorn::set::add(s, (u32)slot_u64(vm, 2));
}
void vorn_io_Set_remove(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  bool live = s && vorn::set::initialized() && vorn::set::valid(s);
  wrenSetSlotBool(vm, 0, live && vorn::set::remove(s, (u32)slot_u64(vm, 2)));
}
void vorn_io_Set_remove_tagged(WrenVM* vm) {
  u32 s;
  if (!get_set_arg(vm, &s)) return;
  bool live = s && vorn::set::initialized() && vorn::set::valid(s);
  wrenSetSlotBool(vm, 0, live && vorn::set::remove(s, (u32)slot_u64(vm, 2)));
}

// --- UInt64, Ptr, Handles -------------------------------------------------------------------

struct UInt64Data {
  u64 value;
};
struct PtrData {
  void* pointer;
};
using HandleArray = vorn::parray<WrenHandle*>;
struct HandlesData {
  WrenVM* vm;
  HandleArray* handles;
};

void vorn_io_UInt64_toString(WrenVM* vm) {
  auto* data = (UInt64Data*)wrenGetSlotForeign(vm, 0);
  char text[32];
  snprintf(text, sizeof(text), "%llu", (unsigned long long)(data ? data->value : 0));
  wrenSetSlotString(vm, 0, text);
}
void vorn_io_Ptr_valid(WrenVM* vm) {
  auto* data = (PtrData*)wrenGetSlotForeign(vm, 0);
  wrenSetSlotBool(vm, 0, data && data->pointer);
}

HandleArray* handles_of(WrenVM* vm) {
  auto* data = (HandlesData*)wrenGetSlotForeign(vm, 0);
  return data ? data->handles : nullptr;
}
// Slot 1 as a handle of the set; another kind's handle aborts with message (null: 0, no abort).
bool handle_arg(WrenVM* vm, const char* message, u32* out) { return slot_plain(vm, 1, message, out); }

void vorn_io_Handles_add(WrenVM* vm) {
  HandleArray* handles = handles_of(vm);
  if (!handles) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  WrenHandle* value = wrenGetSlotHandle(vm, 1);
  u32 h = HandleArray::add(*handles, value);
  if (!h) wrenReleaseHandle(vm, value);
  wrenSetSlotDouble(vm, 0, (double)h);
}
void vorn_io_Handles_get(WrenVM* vm) {
  HandleArray* handles = handles_of(vm);
  u32 h = 0;
  if (!handle_arg(vm, "invalid handle", &h)) return;
  if (!handles || !HandleArray::valid(*handles, h)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotHandle(vm, 0, (*handles)[h]);
}
void vorn_io_Handles_remove(WrenVM* vm) {
  HandleArray* handles = handles_of(vm);
  u32 h = 0;
  if (!handle_arg(vm, "invalid handle", &h)) return;
  if (!handles || !HandleArray::valid(*handles, h)) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  WrenHandle* value = (*handles)[h];
  HandleArray::remove(*handles, h, nullptr);
  wrenReleaseHandle(vm, value);
  wrenSetSlotBool(vm, 0, true);
}
void vorn_io_Handles_valid(WrenVM* vm) {
  HandleArray* handles = handles_of(vm);
  u32 h = 0;
  wrenSetSlotBool(vm, 0, handle_arg(vm, nullptr, &h) && handles && HandleArray::valid(*handles, h));
}

void allocate_uint64(WrenVM* vm) { ((UInt64Data*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(UInt64Data)))->value = 0; }
void allocate_ptr(WrenVM* vm) { ((PtrData*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(PtrData)))->pointer = nullptr; }
void allocate_handles(WrenVM* vm) {
  auto* data = (HandlesData*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(HandlesData));
  data->vm = vm;
  data->handles = VN_NEW(allocator() ? allocator() : vn::default_allocator(), HandleArray,
                         allocator() ? allocator() : vn::default_allocator());
}
void finalize_handles(void* raw) {
  auto* data = (HandlesData*)raw;
  if (!data->handles) return;
  for (WrenHandle* h : *data->handles)
    if (h && wrenIsHandleLive(data->vm, h)) wrenReleaseHandle(data->vm, h);
  vn::Allocator* a = data->handles->_allocator;
  VN_DELETE(a, data->handles);
  data->handles = nullptr;
}

// --- Ply -----------------------------------------------------------------------------------------

void vorn_io_Ply_parse(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  if (!bytes) {
    abort_fiber(vm, "failed to parse ply!");
    return;
  }
  wrenEnsureSlots(vm, 4);
  WrenHandle* names_list = wrenGetSlotHandle(vm, 2);
  vn::Allocator* a = vn::default_allocator();
  vorn::io::ply::Header header(a);
  bool parsed = vorn::io::ply::parse_header(bytes, (u64)n, header);
  vn::Array<double> values(a);
  if (parsed) {
    spdlog::info("[ply_header] Type: {}\n", header.binary ? "binary" : "ascii");
    for (const char* c : header.comments) spdlog::info("\t[ply_header] Comment: {}\n", c);
    for (const char* c : header.info) spdlog::info("\t[ply_header] Info: {}\n", c);
    for (const vorn::io::ply::Element& e : header.elements) {
      spdlog::info("\t[ply_header] element: {} ({})\n", e.name, e.count);
      for (u32 k = 0; k < e.property_count; ++k) {
        const vorn::io::ply::Property& p = header.properties.items[e.first_property + k];
        if (p.count_type)
          spdlog::info("\t[ply_header] \tproperty: {} (type={}) (list_type={})\n", p.name,
                       vorn::io::ply::type_name(p.type), vorn::io::ply::type_name(p.count_type));
        else
          spdlog::info("\t[ply_header] \tproperty: {} (type={})\n", p.name, vorn::io::ply::type_name(p.type));
      }
    }
    vn::Array<char*> names(a);
    if (wrenGetSlotType(vm, 2) == WREN_TYPE_LIST) {
      int count = wrenGetListCount(vm, 2);
      for (int i = 0; i < count; ++i) {
        wrenGetListElement(vm, 2, i, 3);
        const char* text = slot_text(vm, 3);
        vn::array::push(names, vorn::strings::dup(text ? text : ""));
      }
    }
    parsed = vorn::io::ply::read_properties(bytes, (u64)n, header, "vertex", names.items, (u32)names.count, values);
    for (char* c : names) free(c);
  }
  if (!parsed) spdlog::error("vorn / io / ply / failed to grab data! {}\n", header.error);
  wrenSetSlotNewList(vm, 0);
  for (double v : values) {
    wrenSetSlotDouble(vm, 3, v);
    wrenInsertInList(vm, 0, -1, 3);
  }
  wrenReleaseHandle(vm, names_list);
}

// --- binder tables ----------------------------------------------------------------------------

constexpr Entry kHandleTag[] = {{"tag(_,_)", vorn_io_HandleTag_tag},
                                {"untag(_)", vorn_io_HandleTag_untag},
                                {"check_tag(_,_)", vorn_io_HandleTag_check_tag}};
constexpr Entry kSet[] = {
    {"destroy(_)", vorn_io_Set_destroy},   {"valid(_)", vorn_io_Set_valid},
    {"get(_,_)", vorn_io_Set_get},         {"count(_)", vorn_io_Set_count},
    {"create(_)", vorn_io_Set_create},     {"clear(_)", vorn_io_Set_clear},
    {"reserve(_,_)", vorn_io_Set_reserve}, {"contains(_,_)", vorn_io_Set_contains},
    {"contains_tagged(_,_)", vorn_io_Set_contains_tagged},
    {"add(_,_)", vorn_io_Set_add},         {"add_tagged(_,_)", vorn_io_Set_add_tagged},
    {"remove(_,_)", vorn_io_Set_remove},   {"remove_tagged(_,_)", vorn_io_Set_remove_tagged}};
constexpr Entry kHandles[] = {{"add(_)", vorn_io_Handles_add},
                              {"remove(_)", vorn_io_Handles_remove},
                              {"get(_)", vorn_io_Handles_get},
                              {"valid(_)", vorn_io_Handles_valid}};
constexpr Entry kLifecycle[] = {{"internal_init()", vorn_io_IO_internal_init},
                                {"parse_vn_(_,_,_)", vorn_vn_VN_parse_bytes},
                                {"stringify_vn(_,_,_,_,_)", vorn_io_IO_stringify_vn}};

template <u32 N>
WrenForeignMethodFn find(const Entry (&table)[N], const char* signature) {
  for (const Entry& e : table)
    if (same(e.signature, signature)) return e.fn;
  return nullptr;
}

WrenForeignMethodFn find(const Entry* table, u32 count, const char* signature) {
  for (u32 i = 0; i < count; ++i)
    if (same(table[i].signature, signature)) return table[i].fn;
  return nullptr;
}

WrenForeignMethodFn find_io(const char* signature) {
  if (WrenForeignMethodFn fn = find(kLifecycle, signature)) return fn;
  const Entry* (*parts[])(u32*) = {runtime_entries, file_entries, image_entries, hash_entries};
  for (auto part : parts) {
    u32 count = 0;
    const Entry* table = part(&count);
    if (WrenForeignMethodFn fn = find(table, count, signature)) return fn;
  }
  return nullptr;
}

struct Installer {
  Installer() { install(); }
};
Installer g_installer;

}  // namespace

// --- binding ------------------------------------------------------------------------------------

WrenForeignMethodFn bind_method(WrenVM*, const char* class_name, bool is_static, const char* signature) {
  if (!class_name || !signature) return nullptr;
  if (same(class_name, "HandleTag"))
    if (WrenForeignMethodFn fn = find(kHandleTag, signature)) return fn;
  if (same(class_name, "Set"))
    if (WrenForeignMethodFn fn = find(kSet, signature)) return fn;
  if (same(class_name, "UInt64") && same(signature, "toString")) return vorn_io_UInt64_toString;
  if (same(class_name, "Ptr") && same(signature, "valid()")) return vorn_io_Ptr_valid;
  if (same(class_name, "Ply") && same(signature, "parse(_,_)")) return vorn_io_Ply_parse;
  if (same(class_name, "Handles"))
    if (WrenForeignMethodFn fn = find(kHandles, signature)) return fn;
  if (WrenForeignMethodFn fn = find_io(signature)) return fn;
  u32 count = 0;
  const Entry* source = source_entries(&count);
  if (WrenForeignMethodFn fn = find(source, count, signature)) return fn;
  for (int i = 0; i < g_section_count; ++i)
    if (g_sections[i].method)
      if (WrenForeignMethodFn fn = g_sections[i].method(class_name, is_static, signature)) return fn;
  return nullptr;
}

void add_section(const Section& section) {
  VORN_ASSERT(g_section_count < kMaxSections);
  if (g_section_count < kMaxSections) g_sections[g_section_count++] = section;
}

WrenForeignMethodFn bind_module_method(WrenVM* vm, const char*, const char* class_name, bool is_static,
                                       const char* signature) {
  return bind_method(vm, class_name, is_static, signature);
}

WrenForeignClassMethods bind_class(WrenVM*, const char*, const char* class_name) {
  WrenForeignClassMethods methods{nullptr, nullptr};
  if (!class_name) return methods;
  if (same(class_name, "Source")) {
    methods.allocate = allocate_source;
    methods.finalize = finalize_source;
  }
  if (same(class_name, "UInt64")) methods.allocate = allocate_uint64;
  if (same(class_name, "Ptr")) methods.allocate = allocate_ptr;
  if (same(class_name, "Handles")) {
    methods.allocate = allocate_handles;
    methods.finalize = finalize_handles;
  }
  if (!methods.allocate)
    for (int i = 0; i < g_section_count; ++i)
      if (g_sections[i].klass && g_sections[i].klass(class_name, &methods)) break;
  return methods;
}

void install() {
  set_method_binder(Binder::io, bind_module_method);
  set_class_binder(Binder::io, bind_class);
  // Every VM's records go with the VM, whichever path frees it: a later VM at the same
  // address must find none of them.
  wrenSetFreeVMHook(release_vm);
}

// --- lifecycle -----------------------------------------------------------------------------

bool inited(WrenVM* vm) {
  IoModuleState* s = state_of(vm, false);
  return s && s->io_class;
}

bool event_target(WrenVM* vm, WrenHandle** io_class, WrenHandle** events_call) {
  IoModuleState* s = state_of(vm, false);
  bool ok = vm && s && s->io_class && s->events_call;
  *io_class = ok ? s->io_class : nullptr;
  *events_call = ok ? s->events_call : nullptr;
  return ok;
}

void release_vm(WrenVM* vm) {
  for (int i = 0; i < g_section_count; ++i)
    if (g_sections[i].release_vm) g_sections[i].release_vm(vm);
  IoModuleState* s = state_of(vm, false);
  if (!s) return;
  WrenHandle** handles[] = {&s->io_class, &s->events_call, &s->ev_call, &s->call1_call};
  for (WrenHandle** h : handles) {
    if (*h && vm) wrenReleaseHandle(vm, *h);
    *h = nullptr;
  }
  std::lock_guard<std::mutex> l(g_states_lock);
  s->vm = nullptr;
}

void ready() {
  if (g_listening) return;
  UUID handle = runtime::listen(runtime::kEventBatch,
                                [](ID32 id, runtime::EventData& payload) { forward_runtime_event(id, payload); });
  g_listening = handle.hi != 0 || handle.lo != 0;
}

void destroy() {
  if (WrenVM* host = vm()) release_vm(host);
  // What the host's standard output still holds goes out before the quit goes on.
  stdio_finish();
}

void forward_runtime_event(ID32, runtime::EventData& payload) {
  if (WrenVM* host = vm()) forward_event(host, payload);
}

void forward_event(WrenVM* vm, runtime::EventData& payload) {
  IoModuleState* s = state_of(vm, false);
  if (!vm || !s || !s->io_class || !s->ev_call) return;
  ID32 type = 0;
  if (const runtime::EventValue* t = payload.get(runtime::kEventType))
    if (t->kind == runtime::kEventId && t->size >= 4 && t->data) memcpy(&type, t->data, 4);
  wrenEnsureSlots(vm, 5);
  wrenSetSlotHandle(vm, 0, s->io_class);
  wrenSetSlotDouble(vm, 1, (double)type);
  wrenSetSlotNewList(vm, 2);
  for (const auto& entry : payload.values) {
    const runtime::EventValue& v = entry.value;
    const u8* bytes = (const u8*)v.data;
    switch (v.kind) {
      case 1: {
        bool b = false;
        if (bytes && v.size == 1)
          b = bytes[0] != 0;
        else if (bytes && v.size == 8) {
          double d;
          memcpy(&d, bytes, 8);
          b = d != 0.0;
        }
        wrenSetSlotBool(vm, 3, b);
        break;
      }
      case 2: {
        double d = 0.0;
        if (bytes && v.size == 8) memcpy(&d, bytes, 8);
        wrenSetSlotDouble(vm, 3, d);
        break;
      }
      case 3:
        wrenSetSlotBytes(vm, 3, bytes ? (const char*)bytes : "", bytes ? v.size : 0);
        break;
      case 4: {
        u32 id = 0;
        if (bytes && v.size == 4) memcpy(&id, bytes, 4);
        wrenSetSlotDouble(vm, 3, (double)id);
        break;
      }
      case 5: {
        u64 n = 0;
        if (bytes && v.size == 8) memcpy(&n, bytes, 8);
        wrenSetSlotDouble(vm, 3, (double)n);
        break;
      }
      case 6:
      case 7:
      case 8: {
        u32 components = (u32)v.kind - 4;
        wrenSetSlotNewList(vm, 3);
        for (u32 i = 0; i < components; ++i) {
          float f = 0.0f;
          if (bytes && v.size == components * 4) memcpy(&f, bytes + i * 4, 4);
          wrenSetSlotDouble(vm, 4, f);
          wrenInsertInList(vm, 3, -1, 4);
        }
        break;
      }
      default:
        VORN_ASSERT(false);
        continue;
    }
    wrenSetSlotDouble(vm, 4, (double)(u32)v.key);
    wrenInsertInList(vm, 2, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  call(vm, s->ev_call, "operator()");
}

// --- shared helpers --------------------------------------------------------------------------

const char* slot_bytes(WrenVM* vm, int slot, int* length) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    if (length) *length = 0;
    return nullptr;
  }
  return wrenGetSlotBytes(vm, slot, length);
}

const char* slot_text(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(vm, slot) : nullptr;
}

i64 slot_i64(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  i64 out = 0;
  double d = std::trunc(wrenGetSlotDouble(vm, slot));
  return number_to_integer(d, INT64_MIN, INT64_MAX, &out) ? out : 0;
}

u64 slot_u64(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double d = wrenGetSlotDouble(vm, slot);
  if (!(d >= 0.0) || d >= 18446744073709551616.0) return 0;
  return (u64)d;
}

bool slot_plain(WrenVM* vm, int slot, const char* message, u32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return true;
  double t = std::trunc(wrenGetSlotDouble(vm, slot));
  if (!std::isfinite(t)) return true;
  if (!(t >= 0.0 && t < 4294967296.0)) {
    if (message) abort_fiber(vm, message);
    return false;
  }
  *out = (u32)t;
  return true;
}

WrenForeignMethodFn find_entry(const Entry* table, u32 count, const char* signature) {
  if (!signature) return nullptr;
  for (u32 i = 0; i < count; ++i)
    if (strcmp(table[i].signature, signature) == 0) return table[i].fn;
  return nullptr;
}

i32 slot_i32(WrenVM* vm, int slot) {
  i64 v = slot_i64(vm, slot);
  return (i32)(u32)(u64)v;
}

bool slot_bool(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot);
}

void set_owned_string(WrenVM* vm, int slot, char* text) {
  if (!text) {
    wrenSetSlotNull(vm, slot);
    return;
  }
  wrenSetSlotString(vm, slot, text);
  free(text);
}

}  // namespace vorn::script::io
