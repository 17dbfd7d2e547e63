// Render.make_key: a key text formatted from a pattern with numbered placeholders and one to
// four arguments. On the host's VM the same format and arguments give back the very same string
// object for as long as the key keeps being used: keys live in a map of the collector's current
// cycle, a key found only in the previous cycle's map moves into the current one, and a key
// unused for a whole cycle is dropped. A hit allocates nothing in the VM.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.render.h"

namespace vorn::script::render {

namespace keys {
namespace {

// The maps behind the cache, kept through handles of the VM they belong to.
struct KeyCache {
  WrenVM* vm = nullptr;
  WrenHandle* current = nullptr;
  WrenHandle* previous = nullptr;
  u64 cycle = 0;
};
KeyCache g_keys;

void release(WrenVM* vm, WrenHandle*& h) {
  if (h && vm) wrenReleaseHandle(vm, h);
  h = nullptr;
}

// The VM is going: its maps go with it.
void release_vm(WrenVM* vm) {
  if (g_keys.vm != vm) return;
  release(vm, g_keys.current);
  release(vm, g_keys.previous);
  g_keys.vm = nullptr;
}

WrenForeignMethodFn no_method(const char*, bool, const char*) { return nullptr; }
bool no_class(const char*, WrenForeignClassMethods*) { return false; }
VORN_IO_SECTION(render_keys, "render keys", no_method, no_class, release_vm);

// Puts the current map into `map_slot`, starting a new one when the cycle moved on.
void refresh(WrenVM* vm, int map_slot) {
  KeyCache& c = g_keys;
  if (c.vm != vm) {
    // Maps of another VM died with it (release_vm ran when it was freed).
    c.current = c.previous = nullptr;
    c.vm = vm;
  }
  u64 cycle = gc::cycle_count();
  if (c.current && c.cycle != cycle) {
    release(vm, c.previous);
    c.previous = c.current;
    c.current = nullptr;
    if (cycle - c.cycle >= 2) release(vm, c.previous);
  }
  if (!c.current) {
    wrenSetSlotNewMap(vm, map_slot);
    c.current = wrenGetSlotHandle(vm, map_slot);
    c.cycle = cycle;
    return;
  }
  wrenSetSlotHandle(vm, map_slot, c.current);
}

u64 slot_hash(WrenVM* vm, int slot) {
  WrenType kind = wrenGetSlotType(vm, slot);
  u32 kind_bits = (u32)kind;
  u64 h = core::hash_64(&kind_bits, sizeof(kind_bits));
  switch (kind) {
    case WREN_TYPE_BOOL: {
      u8 b = wrenGetSlotBool(vm, slot) ? 1 : 0;
      return core::hash_64_combine(h, core::hash_64(&b, 1));
    }
    case WREN_TYPE_NUM: {
      double d = wrenGetSlotDouble(vm, slot);
      return core::hash_64_combine(h, core::hash_64(&d, sizeof(d)));
    }
    case WREN_TYPE_STRING: {
      int length = 0;
      const char* text = wrenGetSlotBytes(vm, slot, &length);
      return core::hash_64_combine(h, core::hash_64(text, (u64)length));
    }
    default:
      return core::hash_64_combine(h, core::hash_64("", 0));
  }
}

// Whether the entry list in `entry` holds the format and arguments of slots 1 to n + 1.
bool entry_matches(WrenVM* vm, int entry, int scratch, int n) {
  if (wrenGetSlotType(vm, entry) != WREN_TYPE_LIST || wrenGetListCount(vm, entry) != n + 2) return false;
  for (int i = 1; i <= n + 1; ++i) {
    wrenGetListElement(vm, entry, i, scratch);
    if (!wrenSlotsEqual(vm, scratch, i)) return false;
  }
  return true;
}

// Fixed notation with at most six decimals, trailing zeros and point removed.
int number_text(double v, char* out, int size) {
  if (std::isnan(v)) return snprintf(out, (size_t)size, "%s", std::signbit(v) ? "-nan" : "nan");
  if (std::isinf(v)) return snprintf(out, (size_t)size, "%s", v < 0 ? "-Infinity" : "Infinity");
  int n = snprintf(out, (size_t)size, "%.6f", v);
  if (n <= 0 || n >= size) return 0;
  while (n > 0 && out[n - 1] == '0') --n;
  if (n > 0 && out[n - 1] == '.') --n;
  out[n] = 0;
  return n;
}

// Room for the longest fixed-notation double (309 digits, sign, point and six decimals).
constexpr int kArgText = 336;

struct ArgText {
  char inline_text[kArgText];
  const char* text = inline_text;
  int length = 0;
};

void arg_text(WrenVM* vm, int slot, ArgText& out) {
  switch (wrenGetSlotType(vm, slot)) {
    case WREN_TYPE_BOOL:
      out.text = wrenGetSlotBool(vm, slot) ? "true" : "false";
      out.length = (int)strlen(out.text);
      break;
    case WREN_TYPE_NUM:
      out.length = number_text(wrenGetSlotDouble(vm, slot), out.inline_text, kArgText);
      break;
    case WREN_TYPE_STRING:
      out.text = wrenGetSlotBytes(vm, slot, &out.length);
      break;
    default:
      out.text = "null";
      out.length = 4;
      break;
  }
}

// The format with each "{i}" (i < n) replaced, written as bytes into `target`.
void format_into(WrenVM* vm, int n, int target) {
  ArgText args[4];
  for (int i = 0; i < n; ++i) arg_text(vm, 2 + i, args[i]);
  int length = 0;
  const char* format = wrenGetSlotBytes(vm, 1, &length);
  char inline_buffer[256];
  vn::Array<char> heap(vn::scratch_allocator());
  char* out = inline_buffer;
  u64 used = 0, capacity = sizeof(inline_buffer);
  auto put = [&](const char* bytes, u64 count) {
    if (used + count > capacity) {
      vn::array::resize(heap, (used + count) * 2);
      if (out == inline_buffer) memcpy(heap.items, inline_buffer, used);
      out = heap.items;
      capacity = heap.count;
    }
    memcpy(out + used, bytes, count);
    used += count;
  };
  for (int i = 0; i < length;) {
    if (format[i] == '{') {
      int j = i + 1;
      u64 index = 0;
      while (j < length && j - i <= 9 && format[j] >= '0' && format[j] <= '9') index = index * 10 + (u64)(format[j++] - '0');
      int digits = j - i - 1;
      if (digits >= 1 && digits <= 9 && j < length && format[j] == '}' && index < (u64)n) {
        put(args[index].text, (u64)args[index].length);
        i = j + 1;
        continue;
      }
    }
    put(format + i, 1);
    ++i;
  }
  wrenSetSlotBytes(vm, target, out, used);
}

void make_key(WrenVM* vm, int n) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) return abort_fiber(vm, "Render.make_key / the format must be a String");
  for (int i = 2; i <= n + 1; ++i) {
    WrenType kind = wrenGetSlotType(vm, i);
    if (kind != WREN_TYPE_NUM && kind != WREN_TYPE_STRING && kind != WREN_TYPE_BOOL && kind != WREN_TYPE_NULL)
      return abort_fiber(vm, "Render.make_key / arguments must be Num, String, Bool or null");
  }
  u64 hash = slot_hash(vm, 1);
  for (int i = 2; i <= n + 1; ++i) hash = core::hash_64_combine(hash, slot_hash(vm, i));
  wrenEnsureSlots(vm, n + 6);
  const int map = n + 2, key = n + 3, entry = n + 4, scratch = n + 5;
  if (vm != script::vm()) return format_into(vm, n, 0);
  refresh(vm, map);
  wrenSetSlotDouble(vm, key, (double)(hash & ((1ull << 53) - 1)));
  if (wrenGetMapContainsKey(vm, map, key)) {
    wrenGetMapValue(vm, map, key, entry);
    if (entry_matches(vm, entry, scratch, n)) return wrenGetListElement(vm, entry, 0, 0);
  }
  if (g_keys.previous) {
    wrenSetSlotHandle(vm, scratch, g_keys.previous);
    if (wrenGetMapContainsKey(vm, scratch, key)) {
      wrenGetMapValue(vm, scratch, key, entry);
      if (entry_matches(vm, entry, scratch, n)) {
        wrenSetMapValue(vm, map, key, entry);
        return wrenGetListElement(vm, entry, 0, 0);
      }
    }
  }
  format_into(vm, n, scratch);
  wrenSetSlotNewList(vm, entry);
  wrenInsertInList(vm, entry, -1, scratch);
  for (int i = 1; i <= n + 1; ++i) wrenInsertInList(vm, entry, -1, i);
  wrenSetMapValue(vm, map, key, entry);
  wrenGetListElement(vm, entry, 0, 0);
}

void vorn_render_Render_make_key_1(WrenVM* vm) { make_key(vm, 1); }
void vorn_render_Render_make_key_2(WrenVM* vm) { make_key(vm, 2); }
void vorn_render_Render_make_key_3(WrenVM* vm) { make_key(vm, 3); }
void vorn_render_Render_make_key_4(WrenVM* vm) { make_key(vm, 4); }

const Entry kEntries[] = {
    {"make_key(_,_)", vorn_render_Render_make_key_1},
    {"make_key(_,_,_)", vorn_render_Render_make_key_2},
    {"make_key(_,_,_,_)", vorn_render_Render_make_key_3},
    {"make_key(_,_,_,_,_)", vorn_render_Render_make_key_4},
};

}  // namespace
}  // namespace keys

Table key_entries() { return {keys::kEntries, sizeof(keys::kEntries) / sizeof(keys::kEntries[0])}; }

}  // namespace vorn::script::render
