// Named render definitions from scripts (vertex formats, sampler states, computes), compute
// dispatch, raw vertex and index buffers on the device, and block records packed into float
// images. Every size and offset given with a byte container is checked in 64 bits against the
// container (and the buffer) before the device reads or writes.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.pack.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace defines {
namespace {

constexpr const char* kInvalidVb = "invalid vertex buffer";
constexpr const char* kInvalidIb = "invalid index buffer";
constexpr const char* kInvalidImage = "invalid image";
constexpr i64 kMaxDeviceBytes = 0x7fffffff;

vr::backend::Device* device() {
  vr::Renderer* r = vr::current();
  return r ? r->device : nullptr;
}

// A byte size or offset: a number truncated toward zero in [0, 2^31).
bool read_extent(WrenVM* vm, int slot, const char* role, i64* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  if (!number_to_integer(value, 0, kMaxDeviceBytes, out)) {
    char message[128];
    snprintf(message, sizeof(message), "%s must be a byte count from 0 to %" PRId64, role, kMaxDeviceBytes);
    abort_fiber(vm, message);
    return false;
  }
  return true;
}

// offset + size within length, else aborts naming the method and what was left.
bool check_span(WrenVM* vm, const char* method, const char* what, i64 offset, i64 size, u64 length) {
  if ((u64)offset + (u64)size <= length) return true;
  char message[256];
  snprintf(message, sizeof(message), "%s: %" PRId64 " bytes at offset %" PRId64 " leave the %" PRIu64 " bytes of the %s", method,
           size, offset, length, what);
  abort_fiber(vm, message);
  return false;
}

// The bytes of a Floats, Uint32, Uint16 or Bytes container in the slot.
struct Container {
  const u8* data = nullptr;
  u64 length = 0;
};
bool read_floats_bytes(WrenVM* vm, int slot, Container* out) {
  vn::Array<float>* items = read_floats(vm, slot, "data");
  if (!items) return false;
  *out = {(const u8*)items->items, items->count * sizeof(float)};
  return true;
}
bool read_uint16_bytes(WrenVM* vm, int slot, Container* out) {
  BytesData* b = read_uint16(vm, slot, "data");
  if (!b) return false;
  *out = {b->data, b->length};
  return true;
}
bool read_uint32_bytes(WrenVM* vm, int slot, Container* out) {
  vn::Array<u32>* items = read_uint32(vm, slot, "data");
  if (!items) return false;
  *out = {(const u8*)items->items, items->count * sizeof(u32)};
  return true;
}

// --- definitions and compute -------------------------------------------------------------------

// The number element of the list in `list` at `index` through `scratch`, truncated; false
// after aborting the fiber when it is no number.
bool list_int(WrenVM* vm, int list, int index, int scratch, const char* what, i32* out) {
  wrenGetListElement(vm, list, index, scratch);
  if (wrenGetSlotType(vm, scratch) != WREN_TYPE_NUM) {
    char message[128];
    snprintf(message, sizeof(message), "%s: element %d must be a number", what, index);
    abort_fiber(vm, message);
    return false;
  }
  *out = saturate_i32(wrenGetSlotDouble(vm, scratch));
  return true;
}

bool need_list(WrenVM* vm, int slot, const char* what) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_LIST) return true;
  char message[128];
  snprintf(message, sizeof(message), "%s must be a list", what);
  abort_fiber(vm, message);
  return false;
}

void vorn_render_Render_define_vertex_format_(WrenVM* vm) {
  constexpr const char* kWhat = "Render.define_vertex_format";
  ID32 name;
  if (!read_name(vm, 1, "vertex format name", &name) || !need_list(vm, 2, "a vertex format")) return;
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  int length = wrenGetListCount(vm, 2);
  char message[160];
  vr::VertexFormat format;
  memset(&format, 0, sizeof(format));
  i32 n = 0, m = 0;
  if (length < 1 || !list_int(vm, 2, 0, scratch, kWhat, &n)) {
    if (length < 1) abort_fiber(vm, "Render.define_vertex_format: the list must start with the attribute count");
    return;
  }
  if (n < 0 || n > vr::kVertexAttributes) {
    snprintf(message, sizeof(message), "%s: %d attributes, a format holds 0 to %d", kWhat, n, vr::kVertexAttributes);
    return abort_fiber(vm, message);
  }
  if (length < 1 + 4 * n + 1) {
    snprintf(message, sizeof(message), "%s: %d attributes need %d elements up to the slot count, got %d", kWhat, n, 4 * n + 2,
             length);
    return abort_fiber(vm, message);
  }
  for (i32 i = 0; i < n; ++i) {
    int at = 1 + 4 * i;
    wrenGetListElement(vm, 2, at, scratch);
    vr::VertexAttribute& a = format.attributes[i];
    if (!read_name(vm, scratch, "attribute name", &a.name)) return;
    i32 v[3];
    for (int k = 0; k < 3; ++k)
      if (!list_int(vm, 2, at + 1 + k, scratch, kWhat, &v[k])) return;
    a.format = (u32)v[0];
    a.offset = (u32)v[1];
    a.buffer = (u32)v[2];
  }
  int slots_at = 1 + 4 * n;
  if (!list_int(vm, 2, slots_at, scratch, kWhat, &m)) return;
  if (m < 0 || m > vr::kVertexStrides || length < slots_at + 1 + m) {
    snprintf(message, sizeof(message), "%s: %d slot values, a format holds 0 to %d and the list has %d after the count", kWhat, m,
             vr::kVertexStrides, length - slots_at - 1);
    return abort_fiber(vm, message);
  }
  for (i32 i = 0; i < m; ++i) {
    i32 v = 0;
    if (!list_int(vm, 2, slots_at + 1 + i, scratch, kWhat, &v)) return;
    format.strides[i] = (i16)v;
  }
  vr::define_vertex_format(name, format);
}

void vorn_render_Render_undefine_vertex_format(WrenVM* vm) {
  ID32 name;
  if (!hash_name(vm, 1, "vertex format name", &name)) return;
  vr::Renderer* r = vr::current();
  if (r && vn::hash::has(r->_vertex_formats, name)) vr::undefine_vertex_format(name);
}

void vorn_render_Render_define_sampler_state_(WrenVM* vm) {
  constexpr const char* kWhat = "Render.define_sampler_state";
  ID32 name;
  if (!read_name(vm, 1, "sampler state name", &name) || !need_list(vm, 2, "a sampler state")) return;
  int length = wrenGetListCount(vm, 2);
  char message[160];
  if (length < 6) {
    snprintf(message, sizeof(message), "%s: a sampler state needs 6 values (address u, v, w, min, mag, mip), got %d", kWhat,
             length);
    return abort_fiber(vm, message);
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  // Highest value each element takes: address modes 2, filters 1, mip filter 2.
  constexpr i32 kMax[6] = {2, 2, 2, 1, 1, 2};
  i32 v[6];
  for (int i = 0; i < 6; ++i) {
    if (!list_int(vm, 2, i, scratch, kWhat, &v[i])) return;
    if (v[i] < 0 || v[i] > kMax[i]) {
      snprintf(message, sizeof(message), "%s: element %d is %d, outside 0 to %d", kWhat, i, v[i], kMax[i]);
      return abort_fiber(vm, message);
    }
  }
  vr::SamplerStateDesc desc{name, (u32)v[0], (u32)v[1], (u32)v[2], (u32)v[3], (u32)v[4], (u32)v[5], 0, 1};
  if (length > 6) {
    wrenGetListElement(vm, 2, 6, scratch);
    desc.compare = wrenGetSlotType(vm, scratch) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, scratch) ? 1 : 0;
  }
  if (length > 7) {
    i32 f = 0;
    if (!list_int(vm, 2, 7, scratch, kWhat, &f)) return;
    if (f < 0 || f > 7) {
      snprintf(message, sizeof(message), "%s: compare function %d, outside 0 to 7", kWhat, f);
      return abort_fiber(vm, message);
    }
    desc.compare_function = (u32)f;
  }
  vr::define_sampler_state(name, desc);
}

void vorn_render_Render_undefine_sampler_state(WrenVM* vm) {
  ID32 name;
  if (!hash_name(vm, 1, "sampler state name", &name)) return;
  vr::Renderer* r = vr::current();
  if (r && vn::hash::has(r->_sampler_states, name)) vr::undefine_sampler_state(name);
}

void vorn_render_Render_define_compute(WrenVM* vm) {
  ID32 name, library, function;
  if (!read_name(vm, 1, "compute name", &name) || !read_name(vm, 2, "library", &library) ||
      !read_name(vm, 3, "function", &function) || !need_list(vm, 4, "the input blocks"))
    return;
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  vn::Array<vr::MaterialInputBlock> blocks(vn::scratch_allocator());
  int n = wrenGetListCount(vm, 4);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 4, i, scratch);
    ID32 id = 0;
    if (!hash_name(vm, scratch, "input block name", &id)) return;
    vn::array::push(blocks, vr::get_material_input_block(id));
  }
  vr::define_compute(name, ((u64)function << 32) | library, &blocks);
}

void vorn_render_Render_undefine_compute(WrenVM* vm) {
  ID32 name;
  if (hash_name(vm, 1, "compute name", &name) && vr::compute_data(name)) vr::undefine_compute(name);
}

void vorn_render_Render_dispatch(WrenVM* vm) {
  ID32 library, function;
  double x = 0, y = 0, z = 0;
  if (!read_name(vm, 1, "library", &library) || !read_name(vm, 2, "function", &function) || !read_number(vm, 3, "x", &x) ||
      !read_number(vm, 4, "y", &y) || !read_number(vm, 5, "z", &z))
    return;
  if (vr::zede_library(library)) vr::dispatch(library, function, saturate_i32(x), saturate_i32(y), saturate_i32(z));
}

// --- vertex and index buffers ------------------------------------------------------------------

// Which buffer kind a row works on: vertex or index, with the device calls of that kind.
struct BufferKind {
  Tag tag;
  const char* invalid;
  const char* zone;
  bool (vr::backend::Device::*valid)(u32);
  i32 (vr::backend::Device::*size)(u32);
  void (vr::backend::Device::*get_data)(u32, void*, i32, i32);
  void (vr::backend::Device::*replace)(u32, const char*, i32);
  void (vr::backend::Device::*update)(u32, const char*, i32, i32, i32);
  void (vr::backend::Device::*destroy)(u32);
};
const BufferKind kVertex{Tag::vb,
                         kInvalidVb,
                         "vb replace",
                         &vr::backend::Device::valid_vertex_buffer,
                         &vr::backend::Device::vertex_buffer_get_size,
                         &vr::backend::Device::vertex_buffer_get_data,
                         &vr::backend::Device::vertex_buffer_replace,
                         &vr::backend::Device::vertex_buffer_update,
                         &vr::backend::Device::destroy_vertex_buffer};
const BufferKind kIndex{Tag::ib,
                        kInvalidIb,
                        "ib replace",
                        &vr::backend::Device::valid_index_buffer,
                        &vr::backend::Device::index_buffer_get_size,
                        &vr::backend::Device::index_buffer_get_data,
                        &vr::backend::Device::index_buffer_replace,
                        &vr::backend::Device::index_buffer_update,
                        &vr::backend::Device::destroy_index_buffer};

// The live buffer of the slot: false after aborting for a wrong tag, and false quietly (the
// call then does nothing) for a buffer the device does not know.
bool live_buffer(WrenVM* vm, int slot, const BufferKind& kind, u32* out, bool* dead) {
  *dead = false;
  if (!read_tagged(vm, slot, kind.tag, kind.invalid, out)) return false;
  vr::backend::Device* d = device();
  *dead = !d || !(d->*kind.valid)(*out);
  return true;
}

using ContainerReader = bool (*)(WrenVM*, int, Container*);

void create_buffer(WrenVM* vm, ContainerReader read, bool vertex, const char* method) {
  Container c;
  i64 size = 0;
  if (!read(vm, 1, &c) || !read_extent(vm, 2, "size", &size) || !check_span(vm, method, "container", 0, size, c.length))
    return;
  u32 handle = 0;
  if (vertex)
    vr::create_vertex_buffer(&handle, c.data, (i32)size);
  else
    vr::create_index_buffer(&handle, c.data, (i32)size);
  write_handle(vm, vertex ? Tag::vb : Tag::ib, handle);
}

void buffer_size(WrenVM* vm, const BufferKind& kind) {
  u32 b;
  bool dead;
  if (!live_buffer(vm, 1, kind, &b, &dead)) return;
  wrenSetSlotDouble(vm, 0, dead ? 0.0 : (double)(device()->*kind.size)(b));
}

void buffer_get_data(WrenVM* vm, const BufferKind& kind, ContainerReader read, const char* method) {
  u32 b;
  bool dead;
  Container c;
  i64 size = 0, offset = 0;
  if (!live_buffer(vm, 1, kind, &b, &dead) || !read(vm, 2, &c) || !read_extent(vm, 3, "size", &size) ||
      !read_extent(vm, 4, "offset", &offset) || !check_span(vm, method, "container", 0, size, c.length))
    return;
  if (dead) return;
  if (!check_span(vm, method, "buffer", offset, size, (u64)(device()->*kind.size)(b))) return;
  (device()->*kind.get_data)(b, (void*)c.data, (i32)size, (i32)offset);
}

void buffer_replace(WrenVM* vm, const BufferKind& kind, ContainerReader read, const char* method) {
  u32 b;
  bool dead;
  Container c;
  i64 size = 0;
  if (!live_buffer(vm, 1, kind, &b, &dead) || !read(vm, 2, &c) || !read_extent(vm, 3, "size", &size) ||
      !check_span(vm, method, "container", 0, size, c.length) || dead)
    return;
  profiler::push(kind.zone);
  (device()->*kind.replace)(b, (const char*)c.data, (i32)size);
  profiler::pop();
}

void buffer_update(WrenVM* vm, const BufferKind& kind, ContainerReader read, const char* method) {
  u32 b;
  bool dead;
  Container c;
  i64 size = 0, source = 0, destination = 0;
  if (!live_buffer(vm, 1, kind, &b, &dead) || !read(vm, 2, &c) || !read_extent(vm, 3, "size", &size) ||
      !read_extent(vm, 4, "source offset", &source) || !read_extent(vm, 5, "destination offset", &destination) ||
      !check_span(vm, method, "container", source, size, c.length) || dead)
    return;
  if (!check_span(vm, method, "buffer", destination, size, (u64)(device()->*kind.size)(b))) return;
  (device()->*kind.update)(b, (const char*)c.data, (i32)size, (i32)source, (i32)destination);
}

void buffer_destroy(WrenVM* vm, const BufferKind& kind) {
  u32 b;
  bool dead;
  if (live_buffer(vm, 1, kind, &b, &dead) && !dead) (device()->*kind.destroy)(b);
}

void vorn_render_Render_create_vertex_buffer(WrenVM* vm) {
  create_buffer(vm, read_floats_bytes, true, "Render.create_vertex_buffer");
}
void vorn_render_Render_vertex_buffer_get_size(WrenVM* vm) { buffer_size(vm, kVertex); }
void vorn_render_Render_vertex_buffer_get_data(WrenVM* vm) {
  buffer_get_data(vm, kVertex, read_floats_bytes, "Render.vertex_buffer_get_data");
}
void vorn_render_Render_vertex_buffer_replace(WrenVM* vm) {
  buffer_replace(vm, kVertex, read_floats_bytes, "Render.vertex_buffer_replace");
}
void vorn_render_Render_vertex_buffer_update(WrenVM* vm) {
  buffer_update(vm, kVertex, read_floats_bytes, "Render.vertex_buffer_update");
}
void vorn_render_Render_destroy_vertex_buffer(WrenVM* vm) { buffer_destroy(vm, kVertex); }
void vorn_render_Render_create_index_buffer(WrenVM* vm) {
  create_buffer(vm, read_uint16_bytes, false, "Render.create_index_buffer");
}
void vorn_render_Render_create_index_buffer32(WrenVM* vm) {
  create_buffer(vm, read_uint32_bytes, false, "Render.create_index_buffer32");
}
void vorn_render_Render_index_buffer_get_size(WrenVM* vm) { buffer_size(vm, kIndex); }
void vorn_render_Render_index_buffer_get_data(WrenVM* vm) {
  buffer_get_data(vm, kIndex, read_uint16_bytes, "Render.index_buffer_get_data");
}
void vorn_render_Render_index_buffer_replace(WrenVM* vm) {
  buffer_replace(vm, kIndex, read_uint16_bytes, "Render.index_buffer_replace");
}
void vorn_render_Render_index_buffer_update(WrenVM* vm) {
  buffer_update(vm, kIndex, read_uint16_bytes, "Render.index_buffer_update");
}
void vorn_render_Render_destroy_index_buffer(WrenVM* vm) { buffer_destroy(vm, kIndex); }

// --- block packing -----------------------------------------------------------------------------

bool read_image(WrenVM* vm, int slot, vr::Image* out) {
  return read_optional_tagged(vm, slot, Tag::image, nullptr, kInvalidImage, out);
}

void vorn_render_Render_pack_block_(WrenVM* vm) {
  vr::Image image;
  ID32 input, library;
  double first = 0, rows = 0, limit = 0;
  if (!read_image(vm, 2, &image) || !read_name(vm, 3, "shader input", &input) || !read_name(vm, 4, "library", &library) ||
      !read_number(vm, 5, "first row", &first) || !read_number(vm, 6, "row count", &rows) ||
      !read_number(vm, 7, "record limit", &limit))
    return;
  i32 count = saturate_i32(rows), most = saturate_i32(limit);
  i32 result = vr::pack_block(low_bits(vm, 1), image, library, input, saturate_i32(first), count < 0 ? 0 : count,
                              most < 0 ? 0 : most);
  wrenSetSlotDouble(vm, 0, (double)result);
}

void vorn_render_Render_pack_block_rows_(WrenVM* vm) {
  vr::Image image;
  double count = 0;
  if (!read_image(vm, 2, &image) || !read_number(vm, 3, "record count", &count)) return;
  wrenSetSlotDouble(vm, 0, (double)vr::pack_block_rows(low_bits(vm, 1), image, saturate_i32(count)));
}

void vorn_render_Render_pack_batch_begin(WrenVM* vm) {
  vr::Image image;
  if (read_image(vm, 1, &image)) vr::pack_batch_begin(image);
}

void vorn_render_Render_pack_batch_end(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)vr::pack_batch_end()); }

const Entry kEntries[] = {
    {"define_vertex_format_(_,_)", vorn_render_Render_define_vertex_format_},
    {"undefine_vertex_format(_)", vorn_render_Render_undefine_vertex_format},
    {"define_sampler_state_(_,_)", vorn_render_Render_define_sampler_state_},
    {"undefine_sampler_state(_)", vorn_render_Render_undefine_sampler_state},
    {"define_compute(_,_,_,_)", vorn_render_Render_define_compute},
    {"undefine_compute(_)", vorn_render_Render_undefine_compute},
    {"dispatch(_,_,_,_,_)", vorn_render_Render_dispatch},
    {"create_vertex_buffer(_,_)", vorn_render_Render_create_vertex_buffer},
    {"vertex_buffer_get_size(_)", vorn_render_Render_vertex_buffer_get_size},
    {"vertex_buffer_get_data(_,_,_,_)", vorn_render_Render_vertex_buffer_get_data},
    {"vertex_buffer_replace(_,_,_)", vorn_render_Render_vertex_buffer_replace},
    {"vertex_buffer_update(_,_,_,_,_)", vorn_render_Render_vertex_buffer_update},
    {"destroy_vertex_buffer(_)", vorn_render_Render_destroy_vertex_buffer},
    {"create_index_buffer(_,_)", vorn_render_Render_create_index_buffer},
    {"create_index_buffer32(_,_)", vorn_render_Render_create_index_buffer32},
    {"index_buffer_get_size(_)", vorn_render_Render_index_buffer_get_size},
    {"index_buffer_get_data(_,_,_,_)", vorn_render_Render_index_buffer_get_data},
    {"index_buffer_replace(_,_,_)", vorn_render_Render_index_buffer_replace},
    {"index_buffer_update(_,_,_,_,_)", vorn_render_Render_index_buffer_update},
    {"destroy_index_buffer(_)", vorn_render_Render_destroy_index_buffer},
    {"pack_block_(_,_,_,_,_,_,_)", vorn_render_Render_pack_block_},
    {"pack_block_rows_(_,_,_)", vorn_render_Render_pack_block_rows_},
    {"pack_batch_begin(_)", vorn_render_Render_pack_batch_begin},
    {"pack_batch_end()", vorn_render_Render_pack_batch_end},
};

}  // namespace
}  // namespace defines

Table define_entries() { return {defines::kEntries, sizeof(defines::kEntries) / sizeof(defines::kEntries[0])}; }

}  // namespace vorn::script::render
