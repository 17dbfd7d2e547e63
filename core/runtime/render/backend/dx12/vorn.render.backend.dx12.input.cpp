// The Direct3D 12 device's input buffers on the shared input-buffer store, with the
// constant-buffer packing (the store's hlsl rule) for every kind: a CPU-written buffer keeps
// three mapped upload copies, brought up to date by the binding's flush, and a writable storage
// one also a GPU-local copy in unordered access that the flush feeds; a `gpu` buffer keeps one
// zeroed GPU-local copy and no CPU copy. Writes touch only the CPU copy. Copies a resize or a
// destroy leaves behind go with the frame's releases. Also the memory report and the resource
// list.

#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

namespace dx12_input_detail {

i32 round_up(i32 v, i32 m) { return (i32)(((i64)v + m - 1) / m * m); }

// The first "Uniform" member whose type is none of the value types bool1 to mat4: such a
// member has no place in the packing.
const ZEDEBlockField* member_without_layout(const ZEDEInputBlock& block) {
  static vn::Array<ZEDEBlockField*>* const kNone = nullptr;
  vn::Array<ZEDEBlockField*>* members = vn::hash::get(block.fields, core::id32("Uniform"), kNone);
  if (!members) return nullptr;
  for (const ZEDEBlockField* m : *members) {
    if (!m) continue;
    u32 type = m->type ? (u32)material_input_type_from_name(core::hash_32(m->type, strlen(m->type))) : 0;
    if (type < (u32)MaterialInputType::bool1 || type > (u32)MaterialInputType::mat4) return m;
  }
  return nullptr;
}

bool has_meta(const ZEDEInputBlock& block, const char* name) {
  for (const ZEDEMeta& m : block.metas)
    if (m.name && strcmp(m.name, name) == 0) return true;
  return false;
}

// One copy of the store: zeroed GPU-local memory for a `gpu` buffer (named after the buffer's
// id), else a mapped upload buffer.
bool make_copy(DeviceDX12& d, const InputBufferStore<BufferDX12>& s, BufferDX12& slot, i32 size) {
  if (s.gpu_owned) return d.alloc_gpu_buffer(size, slot, input_name_text(s.desc[0]));
  return d.create_upload_buffer(size, slot, nullptr);
}

// Hands a copy to the frame's releases: frames in flight (or an open batch) may still use it.
void retire(DeviceDX12& d, BufferDX12& slot) {
  if (!slot.resource) return;
  BufferDX12 held = slot;
  slot = BufferDX12{};
  DeviceDX12* device = &d;
  d.defer_release([device, held]() mutable { device->release_buffer(held); });
}

// Every copy released, the image values and the record freed, at once.
void free_record(DeviceDX12& d, InputBufferDX12* b) {
  store_retire(b->store, [&d](BufferDX12& slot) { d.release_buffer(slot); });
  d.release_buffer(b->writable);
  for (InputImage& img : b->store.images)
    if (img.data) {
      d.allocator->deallocate(img.data);
      img.data = nullptr;
    }
  VN_DELETE(d.allocator, b);
}

// The copies of count x stride bytes, a defaulted CPU copy pending on every copy, and for a
// writable storage buffer written by the CPU its GPU-local copy.
bool make_storage(DeviceDX12& d, InputBufferDX12& b) {
  InputBufferStore<BufferDX12>& s = b.store;
  if (!store_alloc(s, kInputBufferSlots, [&](BufferDX12& slot, i32 size) { return make_copy(d, s, slot, size); }))
    return false;
  if (s.gpu_owned || s.kind != kInputStorageWritable) return true;
  return d.alloc_gpu_buffer((i64)s.N * s.stride, b.writable, input_name_text(s.desc[0]));
}

}  // namespace dx12_input_detail
using namespace dx12_input_detail;

InputBufferDX12* DeviceDX12::input_buffer(InputBuffer buffer) {
  // Writes come in runs on one buffer: the last record found answers them without the pool.
  if (buffer && buffer == last_input.handle) return last_input.record;
  using Pool = parray<InputBufferDX12*>;
  if (!input_buffers || !Pool::valid(*input_buffers, buffer)) return nullptr;
  InputBufferDX12* b = input_buffers->_items.items[input_buffers->_sparse_to_dense.items[buffer & Pool::kIndexMask]];
  last_input = {buffer, b};
  return b;
}

void DeviceDX12::create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) {
  *out = 0;
  if (!block || !input_buffers) {
    spdlog::error("vorn / render / dx12 / error / input buffer create failed, no input block\n");
    return;
  }
  const char* block_name = block->name ? block->name : "";
  auto* b = VN_NEW(allocator, InputBufferDX12, allocator);
  InputBufferStore<BufferDX12>& s = b->store;
  s.N = (i32)desc.count;
  s.gpu_owned = (desc.usage & BufferUsage::gpu) != 0;
  s.usage_flag = (desc.usage & BufferUsage::vertex) != 0;
  s.desc[0] = desc.reserved, s.desc[1] = desc.library, s.desc[2] = desc.block, s.desc[3] = desc.input;
  // Copies made so far may still be read by an open upload batch.
  auto discard = [this, b] { defer_release([this, b] { free_record(*this, b); }); };

  const char* name = input_name_text(desc.input);
  if (!name) {
    spdlog::error("vorn / render / dx12 / error / input buffer create failed, missing name `{}`\n", block_name);
    discard();
    return;
  }
  spdlog::trace("vorn / render / backend / dx12 / input buffer create `{}`\n", block_name);
  if (const ZEDEBlockField* m = member_without_layout(*block)) {
    spdlog::error("vorn / render / dx12 / error / input buffer `{}`: member `{}` of type `{}` has no layout\n",
                  block_name, m->name ? m->name : "", m->type ? m->type : "");
    discard();
    return;
  }

  for (const char* kind : {"ImageAndSampler", "Image", "ImageStorage"})
    store_define_images(s, allocator, *block, name, core::hash_32(kind, strlen(kind)));
  for (u64 i = 0; i < s.images.count; ++i) vn::array::push(b->descriptor_cache, DescriptorBasesDX12{});
  const bool storage = input_wants_storage(*block, desc.usage);
  s.kind = !storage ? kInputConstant : has_meta(*block, "writable") ? kInputStorageWritable : kInputStorageReadOnly;
  const i32 element = store_define_fields(s, *block, name, InputLayoutRule::hlsl);
  if (element > 0) {
    // Constant-buffer views start on 256 bytes, so every element can be bound as one.
    s.stride = round_up(element, s.kind == kInputConstant ? 256 : 4);
    if (!make_storage(*this, *b)) {
      spdlog::error("vorn / render / dx12 / error / failed to allocate {} buffer\n",
                    s.kind != kInputConstant ? "storage" : "constant");
      discard();
      return;
    }
    spdlog::trace(" - dx12 {} size={} full={} total={} count={}\n", s.kind != kInputConstant ? "SSBO" : "CB", element,
                  s.stride, (i64)s.stride * s.N, s.N);
  }
  u32 handle = parray<InputBufferDX12*>::add(*input_buffers, b);
  if (!handle) {
    discard();
    return;
  }
  s.handle = handle;
  *out = handle;
}

void DeviceDX12::destroy_input_buffer(InputBuffer buffer) {
  InputBufferDX12* b = input_buffer(buffer);
  if (!b) return;
  parray<InputBufferDX12*>::remove(*input_buffers, buffer, nullptr);
  last_input = {};
  defer_release([this, b] { free_record(*this, b); });
}

// The store's write inlined whole: the render core makes this call for every field it sets.
[[gnu::flatten]] void DeviceDX12::input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) {
  if (InputBufferDX12* b = input_buffer(buffer)) store_set_named(b->store, field, value, element);
}

void DeviceDX12::input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) {
  if (InputBufferDX12* b = input_buffer(buffer)) store_set_data_checked(b->store, "dx12", data, bytes, element);
}

bool DeviceDX12::input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) {
  InputBufferDX12* b = input_buffer(buffer);
  if (!b || !out) return false;
  store_layout(b->store, *out);
  return true;
}

void DeviceDX12::input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) {
  if (InputBufferDX12* b = input_buffer(buffer)) store_write(b->store, data, bytes, offset);
}

bool DeviceDX12::input_buffer_resize(InputBuffer buffer, i32 count) {
  InputBufferDX12* b = input_buffer(buffer);
  if (!b || count < 1) return false;
  InputBufferStore<BufferDX12>& s = b->store;
  if (count == s.N) return true;
  if (s.stride <= 0 || (i64)count * s.stride > 0x7fffffff) return false;
  BufferDX12 writable;
  if (b->writable.resource && !alloc_gpu_buffer((i64)count * s.stride, writable, input_name_text(s.desc[0])))
    return false;
  auto make = [&](BufferDX12& slot, i32 size) { return make_copy(*this, s, slot, size); };
  auto release = [this](BufferDX12& slot) { retire(*this, slot); };
  if (!store_resize(s, count, kInputBufferSlots, make, release)) {
    retire(*this, writable);
    return false;
  }
  if (writable.resource) {
    retire(*this, b->writable);
    b->writable = writable;
  }
  return true;
}

bool DeviceDX12::input_buffer_flush(InputBuffer buffer, u64 frame, ID3D12GraphicsCommandList* list) {
  InputBufferDX12* b = input_buffer(buffer);
  if (!b || b->store.gpu_owned) return false;
  InputBufferStore<BufferDX12>& s = b->store;
  ring::Span spans[ring::kPendingSpans];
  i32 n = 0;
  const bool synced = store_sync(s, frame, [&](BufferDX12& copy, const u8* bytes, u64 offset, u64 length) {
    if (!copy.mapped) return false;
    memcpy((u8*)copy.mapped + offset, bytes, (size_t)length);
    if (n < ring::kPendingSpans) spans[n++] = ring::Span{offset, offset + length};
    return true;
  });
  if (ID3D12Resource* writable = b->writable.resource; writable && n > 0) {
    ID3D12Resource* source = store_slot(s, frame)->resource;
    // Back to the state the recorded barriers left it in.
    const u32 rest = b->writable.state;
    auto record = [&](ID3D12GraphicsCommandList* l) {
      transition(l, writable, rest, D3D12_RESOURCE_STATE_COPY_DEST);
      for (i32 i = 0; i < n; ++i)
        l->CopyBufferRegion(writable, spans[i].begin, source, spans[i].begin, spans[i].end - spans[i].begin);
      transition(l, writable, D3D12_RESOURCE_STATE_COPY_DEST, rest);
    };
    if (list)
      record(list);
    else
      submit_immediate(record);
  }
  if (synced && slot_check().enabled)
    store_check(s, frame, true, [](BufferDX12& copy, u8* out, u64 bytes) {
      if (!copy.mapped || (i64)bytes > copy.capacity) return false;
      memcpy(out, copy.mapped, (size_t)bytes);
      return true;
    });
  return synced;
}

void DeviceDX12::release_input_buffers() {
  if (!input_buffers) return;
  for (InputBufferDX12* b : *input_buffers)
    if (b) free_record(*this, b);
  parray<InputBufferDX12*>::reset(*input_buffers);
  last_input = {};
}

// ---------------------------------------------------------------------------
// Reports

bool DeviceDX12::gpu_memory_info(GpuMemoryInfo* out) {
  if (!out) return true;
  if (gpu_allocator)
    for (D3D12_HEAP_TYPE t : {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_TYPE_READBACK}) {
      dx12mem::Budget b = gpu_allocator->GetBudget(t);
      out->used += b.allocation_bytes;
      out->budget += b.budget;
      out->allocations += b.allocation_count;
      out->blocks += b.allocation_count;  // every allocation is a heap of its own
    }
  if (buffers)
    for (const BufferDX12& b : *buffers) out->buffer_bytes += b.size > 0 ? (u64)b.size : 0;
  if (images)
    for (const ImageDX12& im : *images) out->image_bytes += image_report_bytes(im.desc);
  // Without a budget the usage is no figure of the driver's: the bytes asked for stand in.
  if (out->budget == 0 || out->used == 0) out->used = out->buffer_bytes + out->image_bytes;
  return true;
}

void DeviceDX12::list_resources(vn::Array<ResourceEntry>& out) {
  if (buffers)
    for (const BufferDX12& b : *buffers) {
      ResourceEntry e;
      e.kind = 0;
      e.bytes = b.size > 0 ? (u64)b.size : 0;
      vn::array::push(out, e);
    }
  if (images)
    for (const ImageDX12& im : *images) {
      ResourceEntry e;
      e.id = im.desc.id;
      e.kind = 1;
      e.bytes = image_report_bytes(im.desc);
      e.label = image_report_label(im.desc);
      vn::array::push(out, e);
    }
  if (input_buffers)
    for (InputBufferDX12* b : *input_buffers) {
      if (!b) continue;
      // The bytes written and synced in the last finished frame.
      b->listed = counts_report(b->store.counts, frame::index());
      ResourceEntry e;
      e.id = b->store.desc[0];
      e.kind = 2;
      e.bytes = (u64)b->store.N * (u64)(b->store.stride > 0 ? b->store.stride : 0);
      e.count = (u32)b->store.N;
      e.written = &b->listed;
      e.handle = b->store.handle;
      vn::array::push(out, e);
    }
}

}  // namespace vorn::render::backend
