// Block field values as script values and back: numbers, booleans, vectors as lists, ids as
// their texts, UUIDs, child blocks, asset, link and curve values in their access modes.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::blocks {

namespace {

using FT = BlockFieldType;

constexpr ID32 kCurveAssetType = core::id32("vorn: type/curve.asset");

// The host VM's cache of id texts: a map from ids (as numbers) to their texts.
struct IdTextCache {
  WrenVM* vm = nullptr;
  WrenHandle* map = nullptr;
};
IdTextCache g_id_cache;

// Puts the cache map into the slot; false (slot untouched) when the VM gets no cache.
bool fetch_id_cache(WrenVM* vm, int slot) {
  if (!vm || vm != script::vm()) return false;
  if (g_id_cache.map && g_id_cache.vm != vm) {
    // The host made a new VM at some point: the old handle belongs to a freed VM.
    g_id_cache.map = nullptr;
  }
  if (!g_id_cache.map) {
    wrenSetSlotNewMap(vm, slot);
    g_id_cache.map = wrenGetSlotHandle(vm, slot);
    g_id_cache.vm = vm;
    return true;
  }
  wrenSetSlotHandle(vm, slot, g_id_cache.map);
  return true;
}

// Reads up to `wanted` numbers of the list in the slot; elements that are not numbers read
// as 0. Returns the list's length, or -1 when the slot holds no list.
int read_list_numbers(WrenVM* vm, int slot, double* out, int wanted) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) return -1;
  WrenHandle* list = wrenGetSlotHandle(vm, slot);
  int base = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, base + 2);
  wrenSetSlotHandle(vm, base, list);
  int count = wrenGetListCount(vm, base);
  for (int i = 0; i < wanted && i < count; ++i) {
    wrenGetListElement(vm, base, i, base + 1);
    out[i] = wrenGetSlotType(vm, base + 1) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, base + 1) : 0.0;
  }
  wrenReleaseHandle(vm, list);
  return count;
}

bool read_shape(WrenVM* vm, int slot, const VectorShape& shape, double* out) {
  for (int i = 0; i < shape.needed; ++i) out[i] = 0.0;
  int count = read_list_numbers(vm, slot, out, shape.needed);
  if (count < 0) {
    if (shape.needed == 4) out[3] = 1.0;
    abort_fiber(vm, shape.not_list);
    return false;
  }
  if (count < shape.minimum) {
    for (int i = 0; i < shape.needed; ++i) out[i] = 0.0;
    abort_fiber(vm, shape.too_short);
    return false;
  }
  return true;
}

bool read_components(WrenVM* vm, int slot, int n, double* out) {
  return n == 2 ? list_to_float2(vm, slot, out) : n == 3 ? list_to_float3(vm, slot, out) : list_to_float4(vm, slot, out);
}

// A number narrowed to an integer type: the low bits of its 64-bit wrap.
template <typename T>
T narrow(double value) {
  return (T)wrap_integer(value);
}
template <>
f32 narrow<f32>(double value) {
  return (f32)value;
}
template <>
f64 narrow<f64>(double value) {
  return value;
}

double slot_number(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0;
}

// The slot's text as an interned id; 0 when it holds no string.
ID32 slot_text_id(WrenVM* vm, int slot, bool* is_string = nullptr) {
  if (is_string) *is_string = false;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  if (is_string) *is_string = true;
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, slot, &length);
  return length > 0 ? vorn::strings::add(text, (u32)length) : 0;
}

// Booleans, numeric scalars and float vectors, the values variants and tweens take too;
// false (nothing read) for any other type.
bool read_simple_value(WrenVM* vm, int slot, FT type, BlockFieldValue::As& as) {
  double number = slot_number(vm, slot);
  switch (type) {
    case FT::boolean:
      as.boolean = wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot) ? 1 : 0;
      return true;
#define VORN_PLAIN_SCALAR(name, T) \
  case FT::name:                   \
    as.name = narrow<T>(number);   \
    return true;
      VORN_BLOCK_SCALAR_TYPES(VORN_PLAIN_SCALAR)
#undef VORN_PLAIN_SCALAR
    case FT::number:
      as.float64 = number;
      return true;
    case FT::float2:
    case FT::f32vec2:
    case FT::float3:
    case FT::f32vec3:
    case FT::float4:
    case FT::f32vec4:
    case FT::color: {
      int n = type == FT::float2 || type == FT::f32vec2 ? 2 : type == FT::float3 || type == FT::f32vec3 ? 3 : 4;
      double items[4];
      read_components(vm, slot, n, items);
      for (int i = 0; i < n; ++i) as.f32vec4[i] = (f32)items[i];
      return true;
    }
    default:
      return false;
  }
}

void write_uuid(WrenVM* vm, int slot, const core::UUID& u) {
  // Null for the zero UUID only: a UUID with one half zero is a value like any other.
  if (u.hi == 0 && u.lo == 0) {
    wrenSetSlotNull(vm, slot);
    return;
  }
  char text[37];
  core::uuid_to_string(u, text);
  wrenSetSlotString(vm, slot, text);
}

core::UUID slot_uuid(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return core::UUID{0, 0};
  return core::uuid_parse(wrenGetSlotString(vm, slot));
}

template <typename E>
void write_list(WrenVM* vm, const E* items, int n, int target, int scratch) {
  wrenSetSlotNewList(vm, target);
  for (int i = 0; i < n; ++i) {
    wrenSetSlotDouble(vm, scratch, (double)items[i]);
    wrenInsertInList(vm, target, -1, scratch);
  }
}

// True when `child` is `block` or one of the blocks above it.
bool holds_itself(BlockStruct block, BlockStruct child) {
  BlockStruct at = block;
  for (int depth = 0; at != 0 && depth < 4096; ++depth) {
    if (at == child) return true;
    at = vorn::blocks::get_parent(at).block;
  }
  return false;
}

}  // namespace

// --- numbers -------------------------------------------------------------------------------------

u64 wrap_integer(double value) {
  i64 v = 0;
  if (number_to_integer(value, INT64_MIN, INT64_MAX, &v)) return (u64)v;
  if (value >= 9223372036854775808.0 && value < 18446744073709551616.0) return (u64)value;
  return 0;
}

u32 handle_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double value = wrenGetSlotDouble(vm, slot);
  if (!(value >= 0.0)) return 0;
  return (u32)wrap_integer(value);
}

i64 index_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return INT64_MIN;
  i64 v = 0;
  return number_to_integer(wrenGetSlotDouble(vm, slot), INT64_MIN, INT64_MAX, &v) ? v : INT64_MIN;
}

// --- list readers ----------------------------------------------------------------------------------

bool list_to_float2(WrenVM* vm, int slot, double out[2]) { return read_shape(vm, slot, kFloat2Shape, out); }
bool list_to_float3(WrenVM* vm, int slot, double out[3]) { return read_shape(vm, slot, kFloat3Shape, out); }
bool list_to_float4(WrenVM* vm, int slot, double out[4]) { return read_shape(vm, slot, kFloat4Shape, out); }

// --- ids -------------------------------------------------------------------------------------------

void id32_to_wren(WrenVM* vm, int target, int scratch, ID32 id) {
  if (id == 0) {
    wrenSetSlotString(vm, target, "");
    return;
  }
  wrenEnsureSlots(vm, scratch + 3);
  bool cached = fetch_id_cache(vm, scratch);
  if (cached) {
    wrenSetSlotDouble(vm, scratch + 1, (double)id);
    wrenGetMapValue(vm, scratch, scratch + 1, target);
    if (wrenGetSlotType(vm, target) == WREN_TYPE_STRING) return;
  }
  u32 length = 0;
  const char* text = vorn::strings::initialized() ? vorn::strings::find(id, &length) : nullptr;
  if (text) {
    wrenSetSlotBytes(vm, target, text, length);
    if (cached) wrenSetMapValue(vm, scratch, scratch + 1, target);
    return;
  }
  char missing[128];
  snprintf(missing, sizeof(missing), "MISSING STRING `%u`", id);
  wrenSetSlotString(vm, target, missing);
}

void release_id_text_cache() {
  if (g_id_cache.map && g_id_cache.vm && g_id_cache.vm == script::vm()) wrenReleaseHandle(g_id_cache.vm, g_id_cache.map);
  g_id_cache = IdTextCache{};
}

// --- reading -----------------------------------------------------------------------------------------

void field_value_to_wren(WrenVM* vm, const BlockFieldValue& value, u32 mode, int target, int scratch) {
  const BlockFieldValue::As& as = value.as;
  switch (value.type) {
    case FT::boolean:
      wrenSetSlotBool(vm, target, as.boolean != 0);
      return;
#define VORN_READ_SCALAR(name, T)                   \
  case FT::name:                                    \
    wrenSetSlotDouble(vm, target, (double)as.name); \
    return;
      VORN_BLOCK_SCALAR_TYPES(VORN_READ_SCALAR)
#undef VORN_READ_SCALAR
    case FT::number:
      wrenSetSlotDouble(vm, target, as.float64);
      return;
    case FT::id64:
      wrenSetSlotDouble(vm, target, (double)as.id64);
      return;
#define VORN_READ_VECTOR(name, E, n, T)                         \
  case FT::name: {                                              \
    E items[n];                                                 \
    memcpy(items, as.bytes, sizeof(items));                     \
    write_list(vm, items, n, target, scratch);                  \
    return;                                                     \
  }
      VORN_BLOCK_VECTOR_TYPES(VORN_READ_VECTOR)
#undef VORN_READ_VECTOR
    case FT::float2:
      write_list(vm, &as.f32vec2.x, 2, target, scratch);
      return;
    case FT::float3:
      write_list(vm, &as.f32vec3.x, 3, target, scratch);
      return;
    case FT::float4:
    case FT::color:
      write_list(vm, &as.f32vec4.x, 4, target, scratch);
      return;
    case FT::bvec2:
    case FT::bvec3:
    case FT::bvec4: {
      int n = value.type == FT::bvec2 ? 2 : value.type == FT::bvec3 ? 3 : 4;
      i32 items[4];
      memcpy(items, as.bytes, sizeof(items));
      write_list(vm, items, n, target, scratch);
      return;
    }
    case FT::id32:
    case FT::string:
    case FT::option:
      id32_to_wren(vm, target, scratch, as.id_32);
      return;
    case FT::uuid:
      write_uuid(vm, target, as.uuid);
      return;
    case FT::object:
      wrenSetSlotDouble(vm, target, (double)(u32)as.object);
      return;
    case FT::asset:
      if (mode == kModeLive)
        wrenSetSlotDouble(vm, target, (double)as.asset.wide);
      else
        id32_to_wren(vm, target, scratch, as.asset.asset);
      return;
    case FT::link: {
      if (mode == kModeLive) {
        u64 live = 0;
        memcpy(&live, as.bytes + 8, 8);
        wrenSetSlotDouble(vm, target, (double)live);
        return;
      }
      vn::Array<core::UUID> path(vn::scratch_allocator());
      if (as.link.address != 0 && vorn::blocks::address_valid(as.link.address))
        vorn::blocks::address_get_path(as.link.address, path);
      wrenSetSlotNewList(vm, target);
      for (const core::UUID& u : path) {
        char text[37];
        core::uuid_to_string(u, text);
        wrenSetSlotString(vm, scratch, text);
        wrenInsertInList(vm, target, -1, scratch);
      }
      return;
    }
    case FT::curve:
      if (mode == kModeValue)
        wrenSetSlotDouble(vm, target, (double)as.curve.handle);
      else if (mode == kModeLive)
        wrenSetSlotDouble(vm, target, (double)(i32)as.curve.owned);
      else
        id32_to_wren(vm, target, scratch, as.curve.asset);
      return;
    default:
      wrenSetSlotNull(vm, target);
      return;
  }
}

// --- writing -------------------------------------------------------------------------------------------

void wren_to_field(WrenVM* vm, int source, BlockStruct block, BlockInstance instance, i32 field, i32 element, u32 mode) {
  if (!vorn::blocks::valid_block(block) || field < 0 || field >= vorn::blocks::field_count(block)) return;
  FT t = vorn::blocks::field_type(block, field);
  if (!vorn::blocks::field_is_array(block, field)) element = 0;
  BlockFieldValue v = vorn::blocks::zero_value(t);
  BlockFieldValue::As& as = v.as;
  WrenType kind = wrenGetSlotType(vm, source);
  double number = slot_number(vm, source);
  if (read_simple_value(vm, source, t, as)) {
    vorn::blocks::field_set_value(block, instance, field, element, v);
    return;
  }
  switch (t) {
#define VORN_WRITE_VECTOR(name, E, n, T)                    \
  case FT::name: {                                          \
    double items[4];                                        \
    read_components(vm, source, n, items);                  \
    for (int i = 0; i < n; ++i) as.name[i] = narrow<E>(items[i]); \
    break;                                                  \
  }
      VORN_BLOCK_VECTOR_TYPES(VORN_WRITE_VECTOR)
#undef VORN_WRITE_VECTOR
    case FT::bvec2:
    case FT::bvec3:
    case FT::bvec4: {
      int n = t == FT::bvec2 ? 2 : t == FT::bvec3 ? 3 : 4;
      double items[4] = {};
      read_list_numbers(vm, source, items, n);
      for (int i = 0; i < n; ++i) as.bvec4[i] = items[i] != 0.0 ? 1 : 0;
      break;
    }
    case FT::id32:
    case FT::string:
    case FT::option:
      as.id_32 = slot_text_id(vm, source);
      break;
    case FT::id64:
      as.id64 = (u64)slot_text_id(vm, source);
      break;
    case FT::uuid:
      as.uuid = slot_uuid(vm, source);
      break;
    case FT::object: {
      if (kind != WREN_TYPE_NUM && kind != WREN_TYPE_NULL) return;
      BlockStruct child = handle_at(vm, source);
      if (child != 0 && vorn::blocks::valid_block(child)) {
        if (vorn::blocks::instance_count(child) >= 2) {
          abort_fiber(vm,
                      "Block.field_set: Object field assignment requires a single instance block. The given block has "
                      "multiple instances. To store it, grab the specific instance you want (Block.duplicate_from) or "
                      "allocate the field slot via field_array_add and write the fields");
          return;
        }
        if (holds_itself(block, child)) {
          abort_fiber(vm, "Block.field_set: an object field can't hold its own block or a block above it");
          return;
        }
      }
      as.object = child;
      break;
    }
    case FT::asset: {
      v = vorn::blocks::field_value_at(block, instance, field, element);
      if (kind == WREN_TYPE_NUM && mode == kModeLive)
        as.asset.wide = wrap_integer(number);
      else if (kind == WREN_TYPE_STRING)
        as.asset.asset = slot_text_id(vm, source);
      break;
    }
    case FT::link: {
      v = vorn::blocks::field_value_at(block, instance, field, element);
      if (mode == kModeLive) {
        if (kind != WREN_TYPE_NUM) {
          abort_fiber(vm, "expected a handle for the live link field");
          return;
        }
        u64 live = wrap_integer(number);
        memcpy(as.bytes + 8, &live, 8);
        break;
      }
      if (kind != WREN_TYPE_LIST) {
        abort_fiber(vm, "expected a list of string uuids for the link field");
        return;
      }
      WrenHandle* list = wrenGetSlotHandle(vm, source);
      int base = wrenGetSlotCount(vm);
      wrenEnsureSlots(vm, base + 2);
      wrenSetSlotHandle(vm, base, list);
      int count = wrenGetListCount(vm, base);
      vn::Array<core::UUID> path(vn::scratch_allocator());
      bool ok = true;
      for (int i = 0; i < count; ++i) {
        wrenGetListElement(vm, base, i, base + 1);
        if (wrenGetSlotType(vm, base + 1) != WREN_TYPE_STRING) {
          ok = false;
          break;
        }
        vn::array::push(path, slot_uuid(vm, base + 1));
      }
      wrenReleaseHandle(vm, list);
      if (!ok) {
        abort_fiber(vm, "expected a string uuid for the link field");
        return;
      }
      if (path.count > (u64)vorn::blocks::kMaxAddressDepth) {
        abort_fiber(vm, "a link holds at most 64 uuids");
        return;
      }
      as.link.address = path.count ? vorn::blocks::make_address(path) : vorn::blocks::Address(0);
      break;
    }
    case FT::curve: {
      v = vorn::blocks::field_value_at(block, instance, field, element);
      if (mode == kModeId || kind == WREN_TYPE_STRING) {
        int length = 0;
        const char* text = kind == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, source, &length) : nullptr;
        if (length > 0) {
          as.curve.asset = vorn::strings::add(text, (u32)length);
          as.curve.handle = vorn::assets::get_handle(kCurveAssetType, as.curve.asset);
        } else {
          as.curve.asset = 0;
          as.curve.handle = 0;
        }
        as.curve.owned = 0;
      } else if (kind == WREN_TYPE_NUM && mode == kModeValue) {
        as.curve.asset = 0;
        as.curve.handle = (u32)wrap_integer(number);
        as.curve.owned = as.curve.handle != 0 ? 1 : 0;
      } else if (kind == WREN_TYPE_NUM && mode == kModeLive) {
        as.curve.owned = (u32)(i32)wrap_integer(number);
      }
      break;
    }
    default:
      return;
  }
  vorn::blocks::field_set_value(block, instance, field, element, v);
}

void wren_to_value(BlockFieldValue& out, WrenVM* vm, BlockFieldType type) {
  out = BlockFieldValue();
  memset(out.as.bytes, 0, sizeof(out.as.bytes));
  out.type = type;
  if (!read_simple_value(vm, 5, type, out.as)) out.type = FT::invalid;
}

}  // namespace vorn::script::blocks
