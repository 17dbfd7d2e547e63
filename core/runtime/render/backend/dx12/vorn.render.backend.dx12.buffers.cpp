// Vertex and index buffers of the Direct3D 12 device, and the buffer helpers its other parts use
// (alloc_default_buffer, alloc_gpu_buffer, release_buffer, read_back_buffer, release_staging).
// Both kinds share one table, so their handles come from one space. A buffer is GPU-local after
// its creation (filled through a staging copy on the upload list) and a mapped upload buffer from
// the pool after its first replace; the old storage goes with the frame's releases. Reads and
// updates check their range against the buffer in 64-bit arithmetic and refuse, with an error
// line, what falls outside it.

#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

namespace dx12_buffer_detail {

// What the two families of operations say about themselves.
struct Family {
  const char* what;    // in error lines
  const char* create;  // the creating operation
  const char* name;    // the resource's debug name, with the handle
  const char* upload;  // the name of the upload buffer a replace takes
};
constexpr Family kVertex{"vertex buffer", "create_vertex_buffer", "VB:%u", "UploadVB:%u"};
constexpr Family kIndex{"index buffer", "create_index_buffer", "IB:%u", "UploadIB:%u"};

bool range_inside(i64 size, i64 bytes, i64 offset) { return bytes >= 0 && offset >= 0 && offset + bytes <= size; }

// A GPU-local buffer of size bytes (8 below 9) holding the caller's bytes of data and zeros
// after them, in generic read or, writable, in unordered access.
bool make_local(DeviceDX12& d, i64 size, const void* data, bool writable, BufferDX12& out, const char* name) {
  if (!d.gpu_allocator) return false;
  const i64 given = size > 0 ? size : 0;
  if (size < 9) size = 8;
  BufferDX12 staging;
  if (!d.create_upload_buffer(size, staging, nullptr)) return false;
  u8* at = (u8*)staging.mapped;
  const i64 copied = data ? given : 0;
  if (copied) memcpy(at, data, (size_t)copied);
  memset(at + copied, 0, (size_t)(size - copied));
  staging.resource->Unmap(0, nullptr);
  staging.mapped = nullptr;

  D3D12_RESOURCE_DESC rd = d3d12::buffer_desc((UINT64)size);
  if (writable) rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_DEFAULT;
  ID3D12Resource* resource = nullptr;
  dx12mem::Allocation* allocation = nullptr;
  HRESULT hr = d.gpu_allocator->CreateResource(ad, rd, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                               IID_ID3D12Resource, (void**)&resource);
  if (FAILED(hr)) {
    d.release_buffer(staging);
    return false;
  }
  const u32 after = writable ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : D3D12_RESOURCE_STATE_GENERIC_READ;
  ID3D12Resource* source = staging.resource;
  d.submit_immediate([&](ID3D12GraphicsCommandList* list) {
    list->CopyBufferRegion(resource, 0, source, 0, (UINT64)size);
    DeviceDX12::transition(list, resource, D3D12_RESOURCE_STATE_COPY_DEST, after);
  });
  d.release_staging(staging);
  out = BufferDX12{resource, allocation, nullptr, size, size, false, after};
  if (name) {
    allocation->SetName(name);
    DeviceDX12::set_debug_name(resource, name);
  }
  return true;
}

void create(DeviceDX12& d, u32* out, const void* data, i32 bytes, const Family& f) {
  *out = 0;
  BufferDX12 r;
  if (!d.buffers || !d.alloc_default_buffer(bytes, data, r, nullptr)) {
    spdlog::error("vorn / render / dx12 / error / {}: allocation failed\n", f.create);
    return;
  }
  u32 handle = parray<BufferDX12>::add(*d.buffers, r);
  if (!handle) {
    // The fill may still be queued in an open upload batch.
    DeviceDX12* device = &d;
    d.defer_release([device, r]() mutable { device->release_buffer(r); });
    return;
  }
  char name[32];
  snprintf(name, sizeof name, f.name, handle);
  r.allocation->SetName(name);
  DeviceDX12::set_debug_name(r.resource, name);
  *out = handle;
}

void destroy(DeviceDX12& d, u32 handle) {
  BufferDX12* r = d.buffer_record(handle);
  if (!r) return;
  if (r->resource) {
    DeviceDX12* device = &d;
    BufferDX12 old = *r;
    d.defer_release([device, old]() mutable { device->release_buffer(old); });
  }
  parray<BufferDX12>::remove(*d.buffers, handle, nullptr);
}

void get(DeviceDX12& d, u32 handle, void* out, i32 bytes, i32 offset, const Family& f) {
  BufferDX12* r = d.buffer_record(handle);
  if (!r || !r->resource || !out) return;
  if (!range_inside(r->size, bytes, offset)) {
    spdlog::error("vorn / render / dx12 / error / {} {} get data: {} bytes at {} is outside its {} bytes\n", f.what,
                  handle, bytes, offset, r->size);
    return;
  }
  if (bytes == 0) return;
  if (r->mapped) {
    memcpy(out, (const u8*)r->mapped + offset, (size_t)bytes);
    return;
  }
  d.read_back_buffer(r->resource, offset, out, bytes);
}

void replace(DeviceDX12& d, u32 handle, const char* data, i32 bytes, const Family& f) {
  BufferDX12* r = d.buffer_record(handle);
  if (!r) return;
  if (r->resource) {
    DeviceDX12* device = &d;
    BufferDX12 old = *r;
    d.defer_release([device, old]() mutable {
      if (old.upload && old.mapped)
        device->release_upload_buffer(old.resource, old.allocation, old.mapped, old.capacity);
      else
        device->release_buffer(old);
    });
  }
  *r = BufferDX12{};
  r->upload = true;
  char name[32];
  snprintf(name, sizeof name, f.upload, handle);
  const i64 size = bytes > 0 ? bytes : 0;
  if (!d.acquire_upload_buffer(size, *r, name)) {
    *r = BufferDX12{};
    r->upload = true;
    spdlog::error("vorn / render / dx12 / error / {} {} replace: no upload buffer of {} bytes\n", f.what, handle, size);
    return;
  }
  if (data && size) memcpy(r->mapped, data, (size_t)size);
}

void update(DeviceDX12& d, u32 handle, const char* data, i32 bytes, i32 src_offset, i32 dst_offset,
            const Family& f) {
  BufferDX12* r = d.buffer_record(handle);
  if (!r || !r->resource) return;
  if (!data || src_offset < 0 || !range_inside(r->size, bytes, dst_offset)) {
    spdlog::error("vorn / render / dx12 / error / {} {} update: {} bytes at {} is outside its {} bytes\n", f.what,
                  handle, bytes, dst_offset, r->size);
    return;
  }
  if (bytes == 0) return;
  const char* from = data + src_offset;
  if (r->upload) {
    memcpy((u8*)r->mapped + dst_offset, from, (size_t)bytes);
    return;
  }
  BufferDX12 staging;
  if (!d.create_upload_buffer(bytes, staging, nullptr)) return;
  memcpy(staging.mapped, from, (size_t)bytes);
  staging.resource->Unmap(0, nullptr);
  staging.mapped = nullptr;
  ID3D12Resource* target = r->resource;
  ID3D12Resource* source = staging.resource;
  d.submit_immediate([&](ID3D12GraphicsCommandList* list) {
    DeviceDX12::transition(list, target, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyBufferRegion(target, (UINT64)dst_offset, source, 0, (UINT64)bytes);
    DeviceDX12::transition(list, target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  });
  d.release_staging(staging);
}

}  // namespace dx12_buffer_detail
using namespace dx12_buffer_detail;

// ---------------------------------------------------------------------------
// Helpers

bool DeviceDX12::alloc_default_buffer(i64 size, const void* data, BufferDX12& out, const char* name) {
  return make_local(*this, size, data, false, out, name);
}

bool DeviceDX12::alloc_gpu_buffer(i64 size, BufferDX12& out, const char* name) {
  return make_local(*this, size, nullptr, true, out, name);
}

void DeviceDX12::release_buffer(BufferDX12& buffer) {
  if (!buffer.resource) return;
  if (buffer.mapped) buffer.resource->Unmap(0, nullptr);
  if (buffer.allocation) buffer.allocation->Release();
  buffer.resource->Release();
  buffer = BufferDX12{};
}

void DeviceDX12::release_staging(BufferDX12& staging) {
  BufferDX12 held = staging;
  staging = BufferDX12{};
  if (upload_open)
    upload_completions.push_back([this, held]() mutable { release_buffer(held); });
  else
    release_buffer(held);
}

void DeviceDX12::read_back_buffer(ID3D12Resource* buffer, i64 offset, void* out, i32 size, u32 state) {
  if (!buffer || !out || size <= 0 || offset < 0 || !gpu_allocator) return;
  // The copy must run before the bytes are read: an open batch goes first.
  if (upload_open) upload_end();
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_READBACK;
  dx12mem::Allocation* allocation = nullptr;
  ID3D12Resource* readback = nullptr;
  HRESULT hr = gpu_allocator->CreateResource(ad, d3d12::buffer_desc((UINT64)size), D3D12_RESOURCE_STATE_COPY_DEST,
                                             nullptr, &allocation, IID_ID3D12Resource, (void**)&readback);
  if (FAILED(hr)) return;
  // Generic read includes the copy-source state; any other state is left for the copy.
  const bool move = (state & D3D12_RESOURCE_STATE_COPY_SOURCE) == 0;
  submit_immediate([&](ID3D12GraphicsCommandList* list) {
    if (move) transition(list, buffer, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->CopyBufferRegion(readback, 0, buffer, (UINT64)offset, (UINT64)size);
    if (move) transition(list, buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  });
  void* mapped = nullptr;
  D3D12_RANGE read{0, (SIZE_T)size};
  hr = readback->Map(0, &read, &mapped);
  if (FAILED(hr) || !mapped) {
    spdlog::error("vorn / render / dx12 / error / readback buffer Map() failed: hr={:#x}\n", (u32)hr);
  } else {
    memcpy(out, mapped, (size_t)size);
    D3D12_RANGE none{0, 0};
    readback->Unmap(0, &none);
  }
  allocation->Release();
  readback->Release();
}

BufferDX12* DeviceDX12::buffer_record(u32 handle) {
  if (!handle || !buffers || !parray<BufferDX12>::valid(*buffers, handle)) return nullptr;
  return &(*buffers)[handle];
}

void DeviceDX12::release_buffers() {
  if (!buffers) return;
  for (BufferDX12& b : *buffers) release_buffer(b);
  parray<BufferDX12>::reset(*buffers);
}

// ---------------------------------------------------------------------------
// Vertex and index buffers

void DeviceDX12::create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) {
  create(*this, out, data, bytes, kVertex);
}

void DeviceDX12::create_empty_vertex_buffer(VertexBuffer* out) {
  *out = 0;
  if (!buffers) return;
  BufferDX12 empty;
  empty.upload = true;
  *out = parray<BufferDX12>::add(*buffers, empty);
}

bool DeviceDX12::valid_vertex_buffer(VertexBuffer buffer) { return buffer_record(buffer) != nullptr; }
void DeviceDX12::destroy_vertex_buffer(VertexBuffer buffer) { destroy(*this, buffer); }

i32 DeviceDX12::vertex_buffer_get_size(VertexBuffer buffer) {
  BufferDX12* r = buffer_record(buffer);
  return r ? (i32)r->size : 0;
}

void DeviceDX12::vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  get(*this, buffer, dst, bytes, offset, kVertex);
}
void DeviceDX12::vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) {
  replace(*this, buffer, data, bytes, kVertex);
}
void DeviceDX12::vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset,
                                      i32 dst_offset) {
  update(*this, buffer, data, bytes, src_offset, dst_offset, kVertex);
}

void DeviceDX12::create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) {
  create(*this, out, data, bytes, kIndex);
}
void DeviceDX12::destroy_index_buffer(IndexBuffer buffer) { destroy(*this, buffer); }
bool DeviceDX12::valid_index_buffer(IndexBuffer buffer) { return buffer_record(buffer) != nullptr; }
i32 DeviceDX12::index_buffer_get_size(IndexBuffer buffer) { return vertex_buffer_get_size(buffer); }
void DeviceDX12::index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  get(*this, buffer, dst, bytes, offset, kIndex);
}
void DeviceDX12::index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) {
  replace(*this, buffer, data, bytes, kIndex);
}
void DeviceDX12::index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset,
                                     i32 dst_offset) {
  update(*this, buffer, data, bytes, src_offset, dst_offset, kIndex);
}

}  // namespace vorn::render::backend
