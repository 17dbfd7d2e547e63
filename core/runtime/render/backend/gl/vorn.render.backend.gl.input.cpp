// The OpenGL device's input buffers: one uniform or shader-storage GL buffer per input buffer
// behind the shared input-buffer store (field layout, CPU copy, pending byte ranges). Writes
// touch only the CPU copy; input_buffer_sync uploads the pending ranges.

#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace gl_input_detail {

const gl::Functions& igl() { return gl::fn(); }

u32 target_of(const InputBufferGL& b) { return b.storage ? gl::kShaderStorageBuffer : gl::kUniformBuffer; }

i32 round_up(i32 v, i32 m) { return m > 0 ? (i32)(((i64)v + m - 1) / m * m) : v; }

// Makes the GL buffer of one slot: immutable and cleared to zero for a gpu-written buffer
// (glBufferData and an upload of zeros where the driver lacks those calls), dynamic otherwise.
bool make_slot(InputBufferGL& b, InputSlotGL& slot, i32 size) {
  const InputBufferStore<InputSlotGL>& s = b.store;
  const char* label = input_name_text(s.desc[0]);
  u32 target = target_of(b);
  const gl::Functions& f = igl();
  f.GenBuffers(1, &slot.buffer);
  f.BindBuffer(target, slot.buffer);
  if (s.gpu_owned) {
    if (f.BufferStorage)
      f.BufferStorage(target, size, nullptr, gl::kDynamicStorageBit);
    else
      f.BufferData(target, size, nullptr, gl::kStaticDraw);
    if (f.ClearBufferData) {
      u32 zero = 0;
      f.ClearBufferData(target, gl::kR32ui, gl::kRedInteger, gl::kUnsignedInt, &zero);
    } else {
      vn::Allocator* scratch = vn::scratch_allocator();
      void* zeros = VN_ALLOC(scratch, (u64)size, 16);
      memset(zeros, 0, (u64)size);
      f.BufferSubData(target, 0, size, zeros);
      scratch->deallocate(zeros);
    }
  } else {
    f.BufferData(target, size, nullptr, gl::kDynamicDraw);
  }
  if (label && f.ObjectLabel) f.ObjectLabel(gl::kLabelBuffer, slot.buffer, (gl::GLsizei)strlen(label), label);
  f.BindBuffer(target, 0);
  return slot.buffer != 0;
}

void release_slot(InputSlotGL& slot) {
  if (slot.buffer) igl().DeleteBuffers(1, &slot.buffer);
  slot.buffer = 0;
}

void free_images(vn::Allocator* a, InputBufferGL& b) {
  for (InputImage& img : b.store.images)
    if (img.data) {
      a->deallocate(img.data);
      img.data = nullptr;
    }
}

}  // namespace gl_input_detail
using namespace gl_input_detail;

InputBufferGL* DeviceGL::input_buffer(InputBuffer buffer) {
  if (!buffer || !parray<InputBufferGL*>::valid(input_buffers, buffer)) return nullptr;
  return input_buffers[buffer];
}

// Gives the record a GL buffer of count x stride bytes and a defaulted CPU copy (none for a
// gpu-written buffer).
bool DeviceGL::input_storage(InputBufferGL& b) {
  return store_alloc(b.store, 1, [&b](InputSlotGL& slot, i32 size) { return make_slot(b, slot, size); });
}

void DeviceGL::create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) {
  *out = 0;
  if (!block) {
    spdlog::error("vorn / render / backend / error / input buffer create failed, no input block\n");
    return;
  }
  auto* b = VN_NEW_TAG(allocator_, "create_input_buffer", InputBufferGL, allocator_);
  InputBufferStore<InputSlotGL>& s = b->store;
  s.N = (i32)desc.count;
  s.gpu_owned = (desc.usage & BufferUsage::gpu) != 0;
  b->vertex = (desc.usage & BufferUsage::vertex) != 0;
  s.usage_flag = b->vertex;
  s.desc[0] = desc.reserved, s.desc[1] = desc.library, s.desc[2] = desc.block, s.desc[3] = desc.input;
  b->storage = input_wants_storage(*block, desc.usage);
  s.kind = b->storage ? 2 : 1;
  gl::GLint alignment = -1;
  igl().GetIntegerv(b->storage ? gl::kShaderStorageBufferOffsetAlignment : gl::kUniformBufferOffsetAlignment,
                    &alignment);
  if (alignment < 0) alignment = 256;

  auto discard = [&]() {
    store_retire(s, release_slot);
    free_images(allocator_, *b);
    VN_DELETE(allocator_, b);
  };
  const char* name = input_name_text(desc.input);
  const char* block_name = block->name ? block->name : "";
  if (!name) {
    spdlog::error("vorn / render / backend / error / input buffer create failed, missing input name string? `{}`\n",
                  block_name);
    discard();
    return;
  }
  spdlog::trace("vorn / render / backend / input buffer create `{}`\n", block_name);

  store_define_images(s, allocator_, *block, name, core::id32("ImageAndSampler"));
  store_define_images(s, allocator_, *block, name, core::id32("ImageStorage"));
  b->packed_size = store_define_fields(s, *block, name, InputLayoutRule::std140);
  if (b->packed_size > 0) {
    s.stride = alignment == 0 ? b->packed_size : round_up(b->packed_size, alignment);
    if (s.N < 1 || (i64)s.N * s.stride > 0x7fffffff || !input_storage(*b)) {
      spdlog::error("vorn / render / gl / create_input_buffer / failed to allocate `{}`\n", block_name);
      discard();
      return;
    }
    spdlog::trace(" - create {} {} size = {} full size = {}, total = {}, count = {}\n", b->storage ? "SSBO" : "UBO",
                  block_name, b->packed_size, s.stride, (i64)s.N * s.stride, s.N);
  }
  u32 handle = parray<InputBufferGL*>::add(input_buffers, b);
  if (!handle) {
    discard();
    return;
  }
  s.handle = handle;
  *out = handle;
}

void DeviceGL::destroy_input_buffer(InputBuffer buffer) {
  InputBufferGL* b = input_buffer(buffer);
  if (!b) return;
  store_retire(b->store, release_slot);
  free_images(allocator_, *b);
  parray<InputBufferGL*>::remove(input_buffers, buffer, nullptr);
  VN_DELETE(allocator_, b);
}

void DeviceGL::input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) {
  if (InputBufferGL* b = input_buffer(buffer)) store_set_named(b->store, field, value, element);
}

void DeviceGL::input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) {
  if (InputBufferGL* b = input_buffer(buffer)) store_set_data_checked(b->store, "gl", data, bytes, element);
}

bool DeviceGL::input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) {
  InputBufferGL* b = input_buffer(buffer);
  if (!b || !out) return false;
  store_layout(b->store, *out);
  return true;
}

void DeviceGL::input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) {
  if (InputBufferGL* b = input_buffer(buffer)) store_write(b->store, data, bytes, offset);
}

bool DeviceGL::input_buffer_resize(InputBuffer buffer, i32 count) {
  InputBufferGL* b = input_buffer(buffer);
  if (!b || count < 1) return false;
  if ((i64)count * b->store.stride > 0x7fffffff) return false;
  auto make = [b](InputSlotGL& slot, i32 size) { return make_slot(*b, slot, size); };
  return store_resize(b->store, count, 1, make, release_slot);
}

bool DeviceGL::input_buffer_sync(InputBuffer buffer) {
  InputBufferGL* b = input_buffer(buffer);
  if (!b) return false;
  u32 target = target_of(*b);
  bool bound = false;
  bool synced = store_sync(b->store, 0, [&](InputSlotGL& slot, const u8* bytes, u64 offset, u64 length) {
    if (!slot.buffer) return false;
    if (!bound) igl().BindBuffer(target, slot.buffer);
    bound = true;
    igl().BufferSubData(target, (gl::GLintptr)offset, (gl::GLsizeiptr)length, bytes);
    return true;
  });
  if (bound) igl().BindBuffer(target, 0);
  return synced;
}

void DeviceGL::release_input_buffers() {
  for (InputBufferGL*& b : input_buffers) {
    if (!b) continue;
    store_retire(b->store, release_slot);
    free_images(allocator_, *b);
    VN_DELETE(allocator_, b);
    b = nullptr;
  }
}

}  // namespace vorn::render::backend
