// The Vulkan device's input buffers behind the shared input-buffer store (field layout, CPU
// copy, pending byte ranges): a CPU-written buffer keeps one host-visible copy per frame slot,
// which the draw path fills from the pending ranges when it binds the copy; a gpu-written one
// keeps one device-local buffer, zeroed at creation, and no CPU copy. Writes touch only the
// CPU copy. Copies a resize or destroy leaves behind go with the deferred releases. Also the
// device's memory report and resource list.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace vk_input_detail {

i32 round_up(i32 v, i64 m) { return m > 0 ? (i32)(((i64)v + m - 1) / m * m) : v; }

ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

}  // namespace vk_input_detail
using namespace vk_input_detail;

InputBufferVK* DeviceVK::input_buffer(InputBuffer buffer) const {
  return buffer && input_buffers ? input_buffers->get(buffer) : nullptr;
}

// Gives the record its GPU copies of count x stride bytes (one zeroed device-local buffer for
// a gpu-written record) and, for a CPU-written one, a defaulted CPU copy pending in every slot.
bool DeviceVK::input_storage(InputBufferVK& b) {
  InputBufferStore<BufferVK>& s = b.store;
  const char* name = input_name_text(s.desc[0]);
  if (!name) name = b.block_name;
  return store_alloc(s, kInputBufferSlots, [&](BufferVK& slot, i32 size) {
    if (s.gpu_owned) {
      create_gpu_buffer(slot, size, b.usage, name);
      fill_buffer(this, slot, 0);
    } else {
      create_host_buffer(slot, size, b.usage, name);
    }
    set_debug_name(VK_OBJECT_TYPE_BUFFER, (u64)slot.buffer, name);
    return slot.buffer != VK_NULL_HANDLE;
  });
}

// The record's GPU copies three frames on: frames in flight may still read them.
void DeviceVK::release_input_copies(InputBufferStore<BufferVK>& s) {
  store_retire(s, [this](BufferVK& slot) {
    if (!slot.buffer) return;
    BufferVK copy = slot;
    slot = BufferVK{};
    defer_release([this, copy]() mutable { destroy_buffer(copy); });
  });
}

void DeviceVK::free_input_record(InputBufferVK* b) {
  for (InputImage& img : b->store.images)
    if (img.data) {
      allocator_->deallocate(img.data);
      img.data = nullptr;
    }
  delete b;
}

void DeviceVK::create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) {
  *out = 0;
  if (!block) {
    spdlog::error("vorn / render / backend / error / input buffer create failed, no input block\n");
    return;
  }
  auto* b = new InputBufferVK(allocator_);
  InputBufferStore<BufferVK>& s = b->store;
  s.N = (i32)desc.count;
  s.gpu_owned = (desc.usage & BufferUsage::gpu) != 0;
  b->vertex = (desc.usage & BufferUsage::vertex) != 0;
  s.usage_flag = b->vertex;
  s.desc[0] = desc.reserved, s.desc[1] = desc.library, s.desc[2] = desc.block, s.desc[3] = desc.input;
  b->block_name = block->name ? block->name : "";
  auto discard = [&]() {
    release_input_copies(s);
    free_input_record(b);
  };
  const char* name = input_name_text(desc.input);
  if (!name) {
    spdlog::error("vorn / render / backend / error / input buffer create failed, missing input name string? `{}`\n",
                  b->block_name);
    discard();
    return;
  }
  spdlog::trace("vorn / render / backend / input buffer create `{}`\n", b->block_name);

  store_define_images(s, allocator_, *block, name, core::id32("ImageAndSampler"));
  store_define_images(s, allocator_, *block, name, core::id32("ImageStorage"));
  b->packed_size = store_define_fields(s, *block, name, InputLayoutRule::std140);
  if (b->packed_size > 0) {
    b->storage = input_wants_storage(*block, desc.usage);
    s.kind = b->storage ? 2 : 1;
    const VkPhysicalDeviceLimits& limits = properties.limits;
    const u64 alignment = b->storage ? limits.minStorageBufferOffsetAlignment : limits.minUniformBufferOffsetAlignment;
    b->usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | (b->storage ? (u32)VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : 0u);
    if (desc.usage & BufferUsage::vertex) b->usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc.usage & BufferUsage::index) b->usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc.usage & BufferUsage::indirect) b->usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    s.stride = alignment == 0 ? b->packed_size : round_up(b->packed_size, (i64)alignment);
    if (s.N < 1 || (i64)s.N * s.stride > 0x7fffffff || !input_storage(*b)) {
      spdlog::error("vorn / render / vulkan / create_input_buffer / failed to allocate `{}`\n", b->block_name);
      discard();
      return;
    }
    spdlog::trace(" - create {} {} size = {} full size = {}, total = {}, count = {}\n", b->storage ? "SSBO" : "UBO",
                  b->block_name, b->packed_size, s.stride, (i64)s.N * s.stride, s.N);
  }
  u32 handle = input_buffers->add(b);
  if (!handle) {
    discard();
    return;
  }
  s.handle = handle;
  *out = handle;
}

void DeviceVK::destroy_input_buffer(InputBuffer buffer) {
  if (!buffer || !input_buffers) return;
  InputBufferVK* b = input_buffers->remove(buffer);
  if (!b) return;
  release_input_copies(b->store);
  free_input_record(b);
}

void DeviceVK::input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) {
  if (InputBufferVK* b = input_buffer(buffer)) store_set_named(b->store, field, value, element);
}

void DeviceVK::input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) {
  if (InputBufferVK* b = input_buffer(buffer)) store_set_data_checked(b->store, "vulkan", data, bytes, element);
}

bool DeviceVK::input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) {
  InputBufferVK* b = input_buffer(buffer);
  if (!b || !out) return false;
  store_layout(b->store, *out);
  return true;
}

void DeviceVK::input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) {
  if (InputBufferVK* b = input_buffer(buffer)) store_write(b->store, data, bytes, offset);
}

bool DeviceVK::input_buffer_resize(InputBuffer buffer, i32 count) {
  InputBufferVK* b = input_buffer(buffer);
  if (!b || count < 1 || b->store.stride <= 0) return false;
  if ((i64)count * b->store.stride > 0x7fffffff) return false;
  const char* name = input_name_text(b->store.desc[0]);
  if (!name) name = "input buffer";
  InputBufferStore<BufferVK>& s = b->store;
  auto make = [&](BufferVK& slot, i32 size) {
    if (s.gpu_owned) {
      create_gpu_buffer(slot, size, b->usage, name);
      fill_buffer(this, slot, 0);
    } else {
      create_host_buffer(slot, size, b->usage, name);
    }
    set_debug_name(VK_OBJECT_TYPE_BUFFER, (u64)slot.buffer, name);
    return slot.buffer != VK_NULL_HANDLE;
  };
  auto release = [this](BufferVK& slot) {
    if (!slot.buffer) return;
    BufferVK copy = slot;
    slot = BufferVK{};
    defer_release([this, copy]() mutable { destroy_buffer(copy); });
  };
  return store_resize(s, count, kInputBufferSlots, make, release);
}

// Copies the pending ranges of one frame slot into its host-visible buffer (what the draw path
// does before it binds that copy); false for a gpu-written buffer or one without storage.
bool DeviceVK::input_buffer_sync(InputBuffer buffer, u64 frame) {
  InputBufferVK* b = input_buffer(buffer);
  if (!b || b->store.gpu_owned) return false;
  return store_sync(b->store, frame, [this](BufferVK& slot, const u8* bytes, u64 offset, u64 length) {
    return write_mapped(slot, bytes, offset, length);
  });
}

void DeviceVK::release_input_buffers() {
  if (!input_buffers) return;
  for (u32 h : input_buffers->handles())
    if (InputBufferVK* b = input_buffers->remove(h)) {
      store_retire(b->store, [this](BufferVK& slot) { destroy_buffer(slot); });
      free_input_record(b);
    }
}

// ---------------------------------------------------------------------------
// Reports

bool DeviceVK::gpu_memory_info(GpuMemoryInfo* out) {
  if (!out) return true;
  if (memory_allocator) {
    vkmem::HeapBudget heaps[VK_MAX_MEMORY_HEAPS];
    vkmem::heap_budgets(memory_allocator, heaps);
    const u32 n = vkmem::heap_count(memory_allocator);
    for (u32 i = 0; i < n && i < 16; ++i) {
      out->used += heaps[i].block_bytes;
      out->budget += heaps[i].budget;
      out->allocations += heaps[i].allocation_count;
      out->blocks += heaps[i].block_count;
    }
  }
  if (buffers)
    for (u32 h : buffers->handles())
      if (const BufferVK* b = buffers->get(h)) out->buffer_bytes += b->size;
  if (images)
    for (u32 h : images->handles())
      if (const ImageVK* im = images->get(h)) out->image_bytes += image_report_bytes(im->desc);
  return true;
}

void DeviceVK::list_resources(vn::Array<ResourceEntry>& out) {
  if (buffers)
    for (u32 h : buffers->handles())
      if (const BufferVK* b = buffers->get(h)) {
        ResourceEntry e;
        e.kind = 0;
        e.bytes = b->size;
        const char* name = b->allocation ? vkmem::name(b->allocation) : nullptr;
        e.id = name && *name ? intern(name) : 0;
        vn::array::push(out, e);
      }
  if (images)
    for (u32 h : images->handles())
      if (const ImageVK* im = images->get(h)) {
        ResourceEntry e;
        e.id = im->desc.id;
        e.kind = 1;
        e.bytes = image_report_bytes(im->desc);
        e.label = image_report_label(im->desc);
        vn::array::push(out, e);
      }
  if (input_buffers)
    for (u32 h : input_buffers->handles())
      if (const InputBufferVK* b = input_buffers->get(h)) {
        char text[32];
        snprintf(text, sizeof(text), "%d slots", (int)b->store.N);
        ResourceEntry e;
        e.id = b->store.desc[0];
        e.label = intern(text);
        e.kind = 2;
        e.bytes = (u64)b->store.N * (u64)(b->store.stride > 0 ? b->store.stride : 0);
        e.count = (u32)b->store.N;
        e.handle = h;
        b->listed = counts_report(b->store.counts, frame::index());
        e.written = &b->listed;
        vn::array::push(out, e);
      }
}

}  // namespace vorn::render::backend
