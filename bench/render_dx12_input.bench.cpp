// The Direct3D 12 device's buffers beside the same work without the device, in the same run:
// 1,000 input_buffer_set writes of a float4 into distinct elements of a storage buffer beside
// store_set on a store of the same layout (input_buffer.bench.cpp's BM_store_set_1000_float4),
// and vertex_buffer_update of 64 KiB into an upload buffer beside memcpy of the same bytes.
// Built with VORN_DX12 only; a run without a Vulkan driver reports the skip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef VORN_DX12
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#include "bench/bench.dx12.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using vorn::bench::dx12_device;

constexpr i32 kElements = 1000;
constexpr i32 kUpdateBytes = 64 * 1024;

ID32 intern(const char* t) { return strings::initialized() ? strings::add(t) : core::hash_32(t, strlen(t)); }

// A storage buffer of 1,000 elements of one float4 (16-byte elements, as the reference's).
struct Float4Buffer {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = nullptr;
  InputBuffer handle = 0;
  DeviceDX12* d = nullptr;
  explicit Float4Buffer(DeviceDX12* device) : d(device) {
    if (!strings::initialized()) strings::init();
    lib = vorn::render::test::new_library(a, intern("bench: dx12/input"));
    ZEDEInputBlock* block = vorn::render::test::add_block(a, lib, "B", {{"float4", "v", 0}});
    d->create_input_buffer(&handle, block,
                           InputBufferDesc{0, lib->id, block->name_id, intern("b"), (u32)kElements, 0x20});
  }
  ~Float4Buffer() {
    d->destroy_input_buffer(handle);
    d->retire_now();
    zede_library_free(a, lib);
  }
};

void clear_pending(InputBufferStore<BufferDX12>& s) {
  for (ring::PendingSpans& p : s.ring.pending) p.count = 0;
}

void BM_DX12InputBufferSet1000Float4(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) return state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
  Float4Buffer b(d);
  InputBufferDX12* rec = d->input_buffer(b.handle);
  if (!rec || rec->store.stride != 16) return state.SkipWithError("the buffer is not made with a stride of 16");
  const ID32 key = intern("b.v");
  const float v[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    // Each batch starts on copies that have synced, as after a frame's flushes.
    clear_pending(rec->store);
    for (i32 i = 0; i < kElements; ++i) d->input_buffer_set(b.handle, key, v, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_DX12InputBufferSet1000Float4)->Unit(benchmark::kMicrosecond);

// The reference: store_set on a store of the same layout, with slots that hold nothing.
void BM_DX12StoreSet1000Float4Reference(benchmark::State& state) {
  InputBufferStore<BufferDX12> store(vn::default_allocator());
  const ID32 key = intern("b.v");
  vn::array::push(store.vars, InputField{intern("v"), key, MaterialInputType::float4, 0, 16, 0});
  store.N = kElements;
  store.stride = 16;
  store.element_size = 16;
  store_alloc(store, kInputBufferSlots, [](BufferDX12&, i32) { return true; });
  const float v[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    clear_pending(store);
    for (i32 i = 0; i < kElements; ++i) store_set(store, key, v, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_DX12StoreSet1000Float4Reference)->Unit(benchmark::kMicrosecond);

std::vector<u8> pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (u8)(i * 131 + 7);
  return v;
}

void BM_DX12VertexBufferUpdate64K(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) return state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
  const std::vector<u8> data = pattern((size_t)kUpdateBytes);
  VertexBuffer vb = 0;
  d->create_empty_vertex_buffer(&vb);
  d->vertex_buffer_replace(vb, (const char*)data.data(), kUpdateBytes);
  if (!d->buffer_record(vb) || !d->buffer_record(vb)->mapped)
    return state.SkipWithError("the replaced buffer is not an upload buffer");
  for (auto _ : state) {
    d->vertex_buffer_update(vb, (const char*)data.data(), kUpdateBytes, 0, 0);
    benchmark::ClobberMemory();
  }
  d->destroy_vertex_buffer(vb);
  d->retire_now();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (i64)kUpdateBytes);
}
BENCHMARK(BM_DX12VertexBufferUpdate64K)->Unit(benchmark::kMicrosecond);

void BM_DX12Memcpy64KReference(benchmark::State& state) {
  const std::vector<u8> data = pattern((size_t)kUpdateBytes);
  // A target 2 KiB off the source's 4 KiB alignment: one at a small distance from it (two 64 KiB
  // vectors made one after the other) makes memcpy many times slower (4K aliasing), which
  // would flatter the device.
  std::vector<u8> room((size_t)kUpdateBytes + 4096);
  const uintptr_t delta = ((uintptr_t)room.data() - (uintptr_t)data.data()) & 4095;
  u8* target = room.data() + ((2048 - delta) & 4095);
  for (auto _ : state) {
    memcpy(target, data.data(), (size_t)kUpdateBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (i64)kUpdateBytes);
}
BENCHMARK(BM_DX12Memcpy64KReference)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
#endif
