// Vertex and index buffers of the Vulkan device: host-visible buffers, persistently mapped,
// filled by plain copies (no staging, no submission). Both kinds share one record table, so
// their handles come from one space. A replace makes a new buffer and retires the old one
// through the deferred releases, so frames in flight keep reading what they were given; a
// destroy keeps the handle valid until its release runs. Reads and in-place updates check
// their range against the buffer and refuse, with an error line, what falls outside it.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

namespace {

constexpr VkBufferUsageFlags kVertexUsage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
constexpr VkBufferUsageFlags kIndexUsage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT;

// Whether [offset, offset + bytes) lies inside a buffer of `size` bytes, in 64-bit arithmetic.
bool range_inside(u64 size, i32 bytes, i32 offset) {
  if (bytes < 0 || offset < 0) return false;
  return (u64)offset + (u64)bytes <= size;
}

// New storage for an empty record, with bytes of data copied in.
void fill_host_buffer(DeviceVK* d, BufferVK& b, const void* data, i32 bytes, VkBufferUsageFlags usage) {
  d->create_host_buffer(b, bytes, usage, nullptr);
  if (!data || bytes <= 0) return;
  memcpy(b.info.mapped, data, (size_t)bytes);
  vkmem::flush(d->memory_allocator, b.allocation, 0, (u64)bytes);
}

}  // namespace

void DeviceVK::create_host_buffer_handle(u32* out, const void* data, i32 bytes, VkBufferUsageFlags usage) {
  auto* r = new BufferVK();
  fill_host_buffer(this, *r, data, bytes, usage);
  *out = buffers->add(r);
}

void DeviceVK::create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) {
  create_host_buffer_handle(out, data, bytes, kVertexUsage);
}

void DeviceVK::create_empty_vertex_buffer(VertexBuffer* out) { *out = buffers->add(new BufferVK()); }

void DeviceVK::create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) {
  create_host_buffer_handle(out, data, bytes, kIndexUsage);
}

void DeviceVK::destroy_host_buffer(u32 handle) {
  if (!handle || !valid_buffer(handle)) return;
  defer_release([this, handle] {
    BufferVK* gone = buffers->remove(handle);
    if (!gone) return;
    destroy_buffer(*gone);
    delete gone;
  });
}

i32 DeviceVK::host_buffer_size(u32 handle) const {
  BufferVK* r = buffer_record(handle);
  return r ? (i32)r->size : 0;
}

void DeviceVK::host_buffer_get(u32 handle, void* out, i32 bytes, i32 offset, const char* kind) {
  BufferVK* r = buffer_record(handle);
  if (!r || !r->buffer || !out) {
    spdlog::error("vorn / render / vulkan / error / {} {} get data: no such buffer or no storage\n", kind, handle);
    return;
  }
  if (!range_inside(r->size, bytes, offset)) {
    spdlog::error("vorn / render / vulkan / error / {} {} get data: {} bytes at {} is outside its {} bytes\n", kind,
                  handle, bytes, offset, r->size);
    return;
  }
  vkmem::invalidate(memory_allocator, r->allocation, (u64)offset, (u64)bytes);
  memcpy(out, (const char*)r->info.mapped + offset, (size_t)bytes);
}

void DeviceVK::host_buffer_replace(u32 handle, const char* data, i32 bytes, VkBufferUsageFlags usage) {
  BufferVK* r = buffer_record(handle);
  if (!r) return;
  u64 old_size = r->size;
  if (r->buffer) {
    BufferVK old = *r;
    defer_release([this, old]() mutable { destroy_buffer(old); });
    *r = BufferVK{};
  }
  fill_host_buffer(this, *r, data, bytes, usage);
  if (usage == kVertexUsage && old_size != r->size) {
    ResizeEntry& e = resize_history[resize_count % kVKResizeHistory];
    e = ResizeEntry{(u32)frame::index(), handle, old_size, r->size};
    resize_count += 1;
  }
}

void DeviceVK::host_buffer_update(u32 handle, const char* data, i32 bytes, i32 src_offset, i32 dst_offset,
                                  const char* kind) {
  BufferVK* r = buffer_record(handle);
  if (!r || !r->buffer || !data) {
    spdlog::error("vorn / render / vulkan / error / {} {} update: no such buffer or no storage\n", kind, handle);
    return;
  }
  if (src_offset < 0 || !range_inside(r->size, bytes, dst_offset)) {
    spdlog::error("vorn / render / vulkan / error / {} {} update: {} bytes at {} is outside its {} bytes\n", kind,
                  handle, bytes, dst_offset, r->size);
    return;
  }
  memcpy((char*)r->info.mapped + dst_offset, data + src_offset, (size_t)bytes);
  vkmem::flush(memory_allocator, r->allocation, (u64)dst_offset, (u64)bytes);
}

void DeviceVK::vertex_buffer_get_data(VertexBuffer buffer, void* out, i32 bytes, i32 offset) {
  host_buffer_get(buffer, out, bytes, offset, "vertex buffer");
}
void DeviceVK::vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) {
  host_buffer_replace(buffer, data, bytes, kVertexUsage);
}
void DeviceVK::vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset,
                                    i32 dst_offset) {
  host_buffer_update(buffer, data, bytes, src_offset, dst_offset, "vertex buffer");
}
void DeviceVK::index_buffer_get_data(IndexBuffer buffer, void* out, i32 bytes, i32 offset) {
  host_buffer_get(buffer, out, bytes, offset, "index buffer");
}
void DeviceVK::index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) {
  host_buffer_replace(buffer, data, bytes, kIndexUsage);
}
void DeviceVK::index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  host_buffer_update(buffer, data, bytes, src_offset, dst_offset, "index buffer");
}

}  // namespace vorn::render::backend
