// `Instances` and `InputBuffer` of "vorn: render": instance rows of geometries on the instanced
// path (rows, automatic mode, reserving, per-row worlds and instanced values), and GPU input
// buffers laid out by a shader input block (creation, sizes, packed writes from script strings,
// blocks derived from input blocks). Packed bytes from scripts are checked against the buffer
// in 64 bits before the render core sees them.

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.block_input.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace instances {
namespace {

bool read_geo(WrenVM* vm, vr::Geometry* out) { return read_tagged(vm, 1, Tag::geo, "invalid geometry", out); }
i32 int_at(WrenVM* vm, int slot) {
  return saturate_i32(wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0);
}

void vorn_render_Instances_add(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) wrenSetSlotDouble(vm, 0, (double)vr::instances::add(g));
}
void vorn_render_Instances_remove(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) vr::instances::remove(g, low_bits(vm, 2));
}
void vorn_render_Instances_clear(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) vr::instances::clear(g);
}
void vorn_render_Instances_valid(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, &g)) return;
  u32 id = low_bits(vm, 2);
  wrenSetSlotBool(vm, 0, id != 0 && vr::instances::valid(g, id));
}
void vorn_render_Instances_count(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) wrenSetSlotDouble(vm, 0, (double)vr::instances::count(g));
}
void vorn_render_Instances_index(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, &g)) return;
  u32 id = low_bits(vm, 2);
  wrenSetSlotDouble(vm, 0, id ? (double)vr::instances::index(g, id) : -1.0);
}
void vorn_render_Instances_reserve(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) wrenSetSlotDouble(vm, 0, (double)vr::instances::reserve(g, int_at(vm, 2)));
}
void vorn_render_Instances_at(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, &g)) return;
  i32 index = int_at(vm, 2);
  bool inside = index >= 0 && index < vr::instances::count(g);
  wrenSetSlotDouble(vm, 0, inside ? (double)vr::instances::at(g, index) : 0.0);
}
void vorn_render_Instances_active(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, &g)) return;
  i32 active = vr::instances::active(g), rows = vr::instances::count(g);
  wrenSetSlotDouble(vm, 0, (double)(active < rows ? active : rows));
}
void vorn_render_Instances_automatic(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, &g)) wrenSetSlotBool(vm, 0, vr::instances::automatic(g));
}
void vorn_render_Instances_set_automatic(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, &g)) return;
  bool on = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  if (vr::instances::automatic(g) != on) vr::instances::set_automatic(g, on);
}
void vorn_render_Instances_set_world_(WrenVM* vm) {
  vr::Geometry g;
  vr::float4x4 m;
  if (read_geo(vm, &g) && read_mat4(vm, 3, &m)) vr::instances::set_world(g, low_bits(vm, 2), m);
}
void vorn_render_Instances_set_world(WrenVM* vm) {
  vr::Geometry g;
  vr::float4x4 m;
  if (read_geo(vm, &g) && read_transform(vm, 3, 4, 5, &m)) vr::instances::set_world(g, low_bits(vm, 2), m);
}
void vorn_render_Instances_input_set(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (!read_geo(vm, &g) || !read_name(vm, 3, "input name", &name)) return;
  vr::instancing::FieldAt at = vr::instancing::geometry_find_field(vr::current(), g, name);
  if (!at) {
    const char* text = vorn::strings::get(name);
    spdlog::error("vorn / render / instances / input_set could not find an instanced field named `{}`\n",
                  text ? text : "");
    return;
  }
  InstancedValue value(*at.field);
  if (read_instanced_value(vm, 4, *at.field, value.bytes))
    vr::instances::input_set(g, low_bits(vm, 2), name, value.bytes, (i32)value.size, true);
}
void vorn_render_Instances_input_clear(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (read_geo(vm, &g) && read_name(vm, 3, "input name", &name)) vr::instances::input_clear(g, low_bits(vm, 2), name);
}
void vorn_render_Instances_input_overridden(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (read_geo(vm, &g) && read_name(vm, 3, "input name", &name))
    wrenSetSlotBool(vm, 0, vr::instances::input_overridden(g, low_bits(vm, 2), name));
}

const Entry kInstances[] = {
    {"add(_)", vorn_render_Instances_add},
    {"remove(_,_)", vorn_render_Instances_remove},
    {"clear(_)", vorn_render_Instances_clear},
    {"valid(_,_)", vorn_render_Instances_valid},
    {"count(_)", vorn_render_Instances_count},
    {"index(_,_)", vorn_render_Instances_index},
    {"reserve(_,_)", vorn_render_Instances_reserve},
    {"at(_,_)", vorn_render_Instances_at},
    {"active(_)", vorn_render_Instances_active},
    {"automatic(_)", vorn_render_Instances_automatic},
    {"set_automatic(_,_)", vorn_render_Instances_set_automatic},
    {"set_world_(_,_,_)", vorn_render_Instances_set_world_},
    {"set_world(_,_,_,_,_)", vorn_render_Instances_set_world},
    {"input_set(_,_,_,_)", vorn_render_Instances_input_set},
    {"input_clear(_,_,_)", vorn_render_Instances_input_clear},
    {"input_overridden(_,_,_)", vorn_render_Instances_input_overridden},
};

// --- InputBuffer -------------------------------------------------------------------------------

constexpr i64 kMaxI32 = 0x7fffffff;

void vorn_render_InputBuffer_create(WrenVM* vm) {
  ID32 library = 0, block = 0, input = 0;
  if (!read_name(vm, 1, "library", &library) || !read_name(vm, 2, "input block", &block) ||
      !read_name(vm, 3, "input name", &input))
    return;
  vr::InputBuffer buffer = 0;
  vr::create_input_buffer_for(&buffer, library, block, input, int_at(vm, 4), 0);
  wrenSetSlotDouble(vm, 0, (double)buffer);
}

// [name, library, input block, input name, element count, usage flags]
void vorn_render_InputBuffer_create_(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST || wrenGetListCount(vm, 1) < 6) {
    abort_fiber(vm, "an input buffer description is a list of 6: name, library, input block, input, count, usage");
    return;
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  const WrenType kinds[6] = {WREN_TYPE_STRING, WREN_TYPE_STRING, WREN_TYPE_STRING,
                             WREN_TYPE_STRING, WREN_TYPE_NUM,    WREN_TYPE_NUM};
  ID32 ids[4] = {0, 0, 0, 0};
  double numbers[2] = {0, 0};
  u32 usage = 0;
  for (int i = 0; i < 6; ++i) {
    wrenGetListElement(vm, 1, i, scratch);
    if (wrenGetSlotType(vm, scratch) != kinds[i]) {
      abort_fiber(vm, i < 4 ? "input buffer description: elements 0 to 3 must be strings"
                            : "input buffer description: elements 4 and 5 must be numbers");
      return;
    }
    if (i < 4) {
      int n = 0;
      const char* text = wrenGetSlotBytes(vm, scratch, &n);
      ids[i] = n > 0 ? vorn::strings::add(text, (u32)n) : 0;
    } else {
      numbers[i - 4] = wrenGetSlotDouble(vm, scratch);
      if (i == 5) usage = low_bits(vm, scratch);
    }
  }
  vr::InputBufferDesc desc{};
  desc.reserved = ids[0];
  desc.library = ids[1];
  desc.block = ids[2];
  desc.input = ids[3];
  desc.count = (u32)saturate_i32(numbers[0]);
  desc.usage = usage;
  vr::InputBuffer buffer = 0;
  vr::create_input_buffer(&buffer, desc);
  wrenSetSlotDouble(vm, 0, (double)buffer);
}

void vorn_render_InputBuffer_destroy(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  if (buffer && vr::input_buffer_count(buffer) > 0) vr::destroy_input_buffer(buffer);
}

using SizeFn = i32 (*)(vr::InputBuffer);
void size_of(WrenVM* vm, SizeFn fn) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  i32 n = buffer ? fn(buffer) : 0;
  wrenSetSlotDouble(vm, 0, n > 0 ? (double)n : 0.0);
}
void vorn_render_InputBuffer_stride(WrenVM* vm) { size_of(vm, vr::input_buffer_stride); }
void vorn_render_InputBuffer_element_size(WrenVM* vm) { size_of(vm, vr::input_buffer_element_size); }
void vorn_render_InputBuffer_count(WrenVM* vm) { size_of(vm, vr::input_buffer_count); }
void vorn_render_InputBuffer_packed_stride(WrenVM* vm) { size_of(vm, vr::input_buffer_packed_stride); }

void vorn_render_InputBuffer_field_size(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  ID32 name = 0;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING || !buffer) return wrenSetSlotDouble(vm, 0, 0);
  if (!hash_name(vm, 2, "field name", &name)) return;
  i32 n = vr::input_buffer_field_size(buffer, name);
  wrenSetSlotDouble(vm, 0, n > 0 ? (double)n : 0.0);
}

// Packed bytes of a String slot, the first element and the element count, checked in 64 bits:
// the range lies inside the buffer, and the string holds `per_element` bytes for each element
// (0 per element: the render core checks the size). False writes nothing.
struct Packed {
  const char* data = nullptr;
  i32 size = 0;
  i32 first = 0;
  i32 count = 0;
};
bool read_packed(WrenVM* vm, u32 buffer, int data_slot, int first_slot, i64 per_element, Packed* out) {
  if (wrenGetSlotType(vm, data_slot) != WREN_TYPE_STRING) return false;
  int length = 0;
  out->data = wrenGetSlotBytes(vm, data_slot, &length);
  u64 first = 0, count = 0;
  if (!number_bits(vm, first_slot, &first) || !number_bits(vm, first_slot + 1, &count)) {
    spdlog::error("vorn / render / InputBuffer / first and count must be numbers\n");
    return false;
  }
  i64 have = vr::input_buffer_count(buffer);
  if ((i64)first < 0 || (i64)count < 0 || first > (u64)kMaxI32 || count > (u64)kMaxI32 ||
      (i64)(first + count) > have) {
    spdlog::error("vorn / render / InputBuffer / {} elements from {} do not fit the buffer's {}\n", (i64)count,
                  (i64)first, have);
    return false;
  }
  if (per_element > 0 && (i64)length < per_element * (i64)count) {
    spdlog::error("vorn / render / InputBuffer / {} bytes given for {} elements of {} bytes\n", length, count,
                  per_element);
    return false;
  }
  if (per_element * (i64)count > kMaxI32) return false;
  out->size = length;
  out->first = (i32)first;
  out->count = (i32)count;
  return true;
}

void vorn_render_InputBuffer_set_field(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING || !buffer) return wrenSetSlotBool(vm, 0, false);
  ID32 name = 0;
  if (!hash_name(vm, 2, "field name", &name)) return;
  Packed p;
  bool ok = read_packed(vm, buffer, 3, 4, vr::input_buffer_field_size(buffer, name), &p) &&
            vr::input_buffer_set_range(buffer, name, p.data, p.size, p.first, p.count);
  wrenSetSlotBool(vm, 0, ok);
}

void vorn_render_InputBuffer_set_elements(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  Packed p;
  bool ok = buffer && read_packed(vm, buffer, 2, 3, vr::input_buffer_packed_stride(buffer), &p) &&
            vr::input_buffer_set_elements(buffer, p.data, p.size, p.first, p.count);
  wrenSetSlotBool(vm, 0, ok);
}

void vorn_render_InputBuffer_resize(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  wrenSetSlotBool(vm, 0, buffer && vr::input_buffer_resize(buffer, int_at(vm, 2)));
}

void vorn_render_InputBuffer_define_block(WrenVM* vm) {
  ID32 library = 0, input = 0;
  if (!read_name(vm, 1, "library", &library) || !read_name(vm, 2, "input block", &input)) return;
  ID32 type = vr::block_define_from_input(library, input);
  const char* text = type ? vorn::strings::get(type) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_render_InputBuffer_set_from_block(WrenVM* vm) {
  u32 buffer = 0;
  if (!read_input_buffer(vm, 1, &buffer)) return;
  vorn::blocks::BlockStruct block = low_bits(vm, 2);
  double last = wrenGetSlotType(vm, 4) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 4) : -1.0;
  i32 code = vr::input_buffer_from_block(buffer, block, int_at(vm, 3), last < 0 ? -1 : int_at(vm, 4));
  if (code < 0) spdlog::error("vorn / render / InputBuffer.set_from_block / {}\n", vr::block_result_text(code));
  wrenSetSlotDouble(vm, 0, (double)code);
}

const Entry kInputBuffer[] = {
    {"create(_,_,_,_)", vorn_render_InputBuffer_create},
    {"create_(_)", vorn_render_InputBuffer_create_},
    {"destroy(_)", vorn_render_InputBuffer_destroy},
    {"stride(_)", vorn_render_InputBuffer_stride},
    {"element_size(_)", vorn_render_InputBuffer_element_size},
    {"count(_)", vorn_render_InputBuffer_count},
    {"packed_stride(_)", vorn_render_InputBuffer_packed_stride},
    {"field_size(_,_)", vorn_render_InputBuffer_field_size},
    {"set_field(_,_,_,_,_)", vorn_render_InputBuffer_set_field},
    {"set_elements(_,_,_,_)", vorn_render_InputBuffer_set_elements},
    {"resize(_,_)", vorn_render_InputBuffer_resize},
    {"define_block(_,_)", vorn_render_InputBuffer_define_block},
    {"set_from_block(_,_,_,_)", vorn_render_InputBuffer_set_from_block},
};

}  // namespace
}  // namespace instances

Table instances_entries() {
  return {instances::kInstances, sizeof(instances::kInstances) / sizeof(instances::kInstances[0])};
}
Table input_buffer_entries() {
  return {instances::kInputBuffer, sizeof(instances::kInputBuffer) / sizeof(instances::kInputBuffer[0])};
}

}  // namespace vorn::script::render
