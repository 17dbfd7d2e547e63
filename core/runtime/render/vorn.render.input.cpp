// Input buffers of the render core: creation from a shader library's input block, size
// queries, the two bulk writers (one field over rows, whole rows from packed data) and
// resizing. The buffer itself lives on the device; every check runs before the first write.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

using internal::text_of;

backend::Device* device() {
  Renderer* r = current();
  return r ? r->device : nullptr;
}

bool info_of(InputBuffer buffer, InputLayout& out) {
  backend::Device* d = device();
  return d && buffer != 0 && d->input_buffer_get_info(buffer, &out);
}

const InputField* find_field(const InputLayout& info, ID32 name) {
  if (!info.vars) return nullptr;
  for (const InputField& f : *info.vars)
    if (f.full_name == name || f.name == name) return &f;
  return nullptr;
}

bool range_check(const char* op, const InputLayout& info, i32 first, i32 count) {
  if (count <= 0) return false;
  if (first < 0 || (i64)first + count > info.count) {
    spdlog::error(
        "vorn / render / input_buffer / {} asked for elements {}..{} of a buffer that holds {}. resize it first, or "
        "write fewer\n",
        op, first, (i64)first + count - 1, info.count);
    return false;
  }
  return true;
}

// Bytes of one field of one row in the buffer (items at 16-byte steps, 64 for mat4).
i32 field_span(const InputField& f) {
  i32 size = material_input_type_size(f.type);
  if (f.count <= 1) return size;
  return f.type == MaterialInputType::mat4 ? f.count * 64 : (f.count - 1) * 16 + size;
}

i32 packed_size(const InputField& f) { return material_input_type_size(f.type) * (f.count > 1 ? f.count : 1); }

// Copies one field's packed items into a row at 16-byte steps (64 for mat4).
void unpack_field(u8* dst, const u8* src, const InputField& f) {
  i32 size = material_input_type_size(f.type);
  i32 step = f.type == MaterialInputType::mat4 ? 64 : 16;
  i32 n = f.count > 1 ? f.count : 1;
  for (i32 e = 0; e < n; ++e) memcpy(dst + (i64)e * step, src + (i64)e * size, (u64)size);
}

vn::Allocator* staging_allocator() {
  vn::Allocator* a = vn::scratch_allocator();
  return a ? a : vn::default_allocator();
}

}  // namespace

void create_input_buffer(InputBuffer* out, const InputBufferDesc& desc) {
  profiler::push("render.create_input_buffer");
  *out = 0;
  Renderer* r = current();
  ZEDELibrary* lib = r ? vn::hash::get(r->_libs, desc.library, (ZEDELibrary*)nullptr) : nullptr;
  if (!lib) {
    spdlog::error("render / create_input_buffer / failed to find library requested!\n");
    profiler::pop();
    return;
  }
  if (!strings::initialized() || !strings::find(desc.input)) {
    spdlog::error("render / create_input_buffer / failed to find input_name string for requested input buffer!\n");
    profiler::pop();
    return;
  }
  u32 placement = BufferUsage::vertex | BufferUsage::index | BufferUsage::indirect;
  if ((desc.usage & placement) && !(desc.usage & BufferUsage::gpu)) {
    spdlog::error(
        "render / create_input_buffer / `{}` asks for vertex, index or indirect without `gpu`. those only mean "
        "something on a buffer the gpu owns, add `BufferUsage::gpu`\n",
        text_of(desc.block));
    profiler::pop();
    return;
  }
  const ZEDEInputBlock* block = nullptr;
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (b && b->name && core::hash_32(b->name, strlen(b->name)) == desc.block) {
      block = b;
      break;
    }
  if (!block) {
    spdlog::error("render / create_input_buffer / failed to find requested type name `{}` in library `{}`!\n",
                  text_of(desc.block), text_of(desc.library));
    profiler::pop();
    return;
  }
  r->device->create_input_buffer(out, block, desc);
  if (*out) {
    vn::hash::set(r->_input_buffer_usage, *out, desc.usage);
    vn::hash::set(r->_input_buffer_origin, *out, InputOrigin{desc.library, desc.block, desc.input});
  }
  profiler::pop();
}

void create_input_buffer_for(InputBuffer* out, ID32 library, ID32 block, ID32 input, i32 rows, u32 usage) {
  InputBufferDesc desc{0, library, block, input, rows > 0 ? (u32)rows : 0u, usage};
  create_input_buffer(out, desc);
}

void destroy_input_buffer(InputBuffer buffer) {
  Renderer* r = current();
  if (!r) return;
  vn::hash::remove(r->_input_buffer_usage, buffer);
  vn::hash::remove(r->_input_buffer_origin, buffer);
  r->device->destroy_input_buffer(buffer);
}

// A field is named by its full name or its own, as in the size and range calls; the device
// matches full names.
void input_buffer_set(InputBuffer buffer, ID32 field, const void* data, u32 entry) {
  backend::Device* d = device();
  if (!d) return;
  InputLayout info;
  if (info_of(buffer, info))
    if (const InputField* f = find_field(info, field)) field = f->full_name;
  d->input_buffer_set(buffer, field, data, (i32)entry);
}

void input_buffer_set_data(InputBuffer buffer, const void* data, i32 size, u32 row) {
  if (backend::Device* d = device()) d->input_buffer_set_data(buffer, data, size, (i32)row);
}

i32 input_buffer_stride(InputBuffer buffer) {
  InputLayout info;
  return info_of(buffer, info) ? info.stride : 0;
}

i32 input_buffer_element_size(InputBuffer buffer) {
  InputLayout info;
  return info_of(buffer, info) ? info.element_size : 0;
}

i32 input_buffer_count(InputBuffer buffer) {
  InputLayout info;
  return info_of(buffer, info) ? info.count : 0;
}

i32 input_buffer_packed_stride(InputBuffer buffer) {
  InputLayout info;
  return info_of(buffer, info) && info.vars ? input_layout_packed_stride(info) : 0;
}

i32 input_buffer_field_size(InputBuffer buffer, ID32 field) {
  InputLayout info;
  if (!info_of(buffer, info)) return 0;
  const InputField* f = find_field(info, field);
  return f && f->type != MaterialInputType::invalid ? packed_size(*f) : 0;
}

u32 input_buffer_usage(InputBuffer buffer) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_input_buffer_usage, buffer, 0u) : 0u;
}

InputOrigin input_buffer_origin(InputBuffer buffer) {
  Renderer* r = current();
  InputOrigin none{0, 0, 0};
  return r ? vn::hash::get(r->_input_buffer_origin, buffer, none) : none;
}

bool input_buffer_set_range(InputBuffer buffer, ID32 field, const void* data, i32 size, i32 first, i32 count) {
  InputLayout info;
  if (!info_of(buffer, info)) return false;
  if (!range_check("set_range", info, first, count)) return false;
  if (!data || !info.vars) return false;
  const InputField* f = find_field(info, field);
  if (!f || f->type == MaterialInputType::invalid) {
    spdlog::error("vorn / render / input_buffer / set_range / no field `{}` in this buffer\n", text_of(field));
    return false;
  }
  if (f->type == MaterialInputType::image) {
    spdlog::error("vorn / render / input_buffer / set_range / field `{}` is an image, which is not written in bulk\n",
                  text_of(field));
    return false;
  }
  i64 per_row = packed_size(*f);
  i64 required = per_row * count;
  if (size < required) {
    spdlog::error("vorn / render / input_buffer / set_range / field `{}` needs {} bytes for {} elements, was given {}\n",
                  text_of(field), required, count, size);
    return false;
  }
  i32 span = field_span(*f);
  vn::Allocator* a = staging_allocator();
  auto* staging = (u8*)VN_ALLOC(a, (u64)span, 16);
  if (!staging) return false;
  backend::Device* d = device();
  for (i32 row = 0; row < count; ++row) {
    memset(staging, 0, (u64)span);
    unpack_field(staging, (const u8*)data + row * per_row, *f);
    d->input_buffer_write(buffer, staging, span, (first + row) * info.stride + f->offset);
  }
  a->deallocate(staging);
  return true;
}

bool input_buffer_set_elements(InputBuffer buffer, const void* data, i32 size, i32 first, i32 count) {
  InputLayout info;
  if (!info_of(buffer, info)) return false;
  if (!range_check("set_elements", info, first, count)) return false;
  if (!data || !info.vars) return false;
  i32 packed = input_layout_packed_stride(info);
  if (packed <= 0) return false;
  i64 required = (i64)packed * count;
  if (size < required) {
    spdlog::error(
        "vorn / render / input_buffer / set_elements / needs {} bytes for {} elements at a packed stride of {}, was "
        "given {}\n",
        required, count, packed, size);
    return false;
  }
  for (const InputField& f : *info.vars)
    if (f.type == MaterialInputType::image) {
      spdlog::error("vorn / render / input_buffer / set_elements / field `{}` is an image, which is not written in bulk\n",
                    text_of(f.full_name));
      return false;
    }
  u64 bytes = (u64)info.stride * (u64)count;
  vn::Allocator* a = staging_allocator();
  auto* staging = (u8*)VN_ALLOC(a, bytes, 16);
  if (!staging) return false;
  memset(staging, 0, bytes);
  const u8* src = (const u8*)data;
  for (i32 row = 0; row < count; ++row)
    for (const InputField& f : *info.vars) {
      if (f.type == MaterialInputType::invalid) continue;
      if (f.offset >= 0 && (i64)f.offset + field_span(f) <= info.stride)
        unpack_field(staging + (u64)row * info.stride + f.offset, src, f);
      src += packed_size(f);
    }
  device()->input_buffer_write(buffer, staging, (i32)bytes, first * info.stride);
  a->deallocate(staging);
  return true;
}

bool input_buffer_resize(InputBuffer buffer, i32 rows) {
  backend::Device* d = device();
  if (!d) return false;
  if (rows < 1) {
    spdlog::error("vorn / render / input_buffer / resize / a buffer holds at least one element, asked for {}\n", rows);
    return false;
  }
  return d->input_buffer_resize(buffer, rows);
}

}  // namespace vorn::render
