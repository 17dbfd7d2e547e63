// Input-buffer store: syncing a 64 KiB source through 8 pending spans beside memcpy of the same
// ranges, syncing a clean slot, and 1,000 field writes into distinct elements of a 3-slot store.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

struct BenchSlot {
  u8* bytes;
  i32 size;
};

bool slot_alloc(BenchSlot& slot, i32 size) {
  slot.bytes = new u8[(size_t)size]();
  slot.size = size;
  return true;
}
void slot_free(BenchSlot& slot) {
  delete[] slot.bytes;
  slot.bytes = nullptr;
}
u64 g_upload_calls = 0;
bool slot_upload(BenchSlot& slot, const void* bytes, u64 offset, u64 length) {
  g_upload_calls += 1;
  memcpy(slot.bytes + offset, bytes, length);
  return true;
}

vn::Allocator* allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

constexpr i32 kSource = 64 * 1024;
constexpr i32 kChunk = kSource / 8;
constexpr i32 kGap = 16;  // spans that touch would merge into one

// Eight spans over the source, each a chunk less a small gap.
ring::PendingSpans eight_spans() {
  ring::PendingSpans p{};
  for (i32 i = 0; i < 8; ++i) ring::add_span(p, (u64)i * kChunk, (u64)(i + 1) * kChunk - kGap);
  return p;
}

void BM_store_sync_64k_8_spans(benchmark::State& state) {
  InputBufferStore<BenchSlot> store(allocator());
  store.N = kSource / 64;
  store.stride = 64;
  store.element_size = 64;
  store_alloc(store, kInputBufferSlots, slot_alloc);
  const ring::PendingSpans spans = eight_spans();
  for (auto _ : state) {
    store.ring.pending.items[0] = spans;
    benchmark::DoNotOptimize(store_sync(store, 0, slot_upload));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 8 * (kChunk - kGap));
  store_retire(store, slot_free);
}
BENCHMARK(BM_store_sync_64k_8_spans);

void BM_store_sync_reference_memcpy(benchmark::State& state) {
  std::vector<u8> source(kSource, 1), slot(kSource);
  const ring::PendingSpans spans = eight_spans();
  for (auto _ : state) {
    for (i32 i = 0; i < spans.count; ++i)
      memcpy(slot.data() + spans.spans[i].begin, source.data() + spans.spans[i].begin,
             spans.spans[i].end - spans.spans[i].begin);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 8 * (kChunk - kGap));
}
BENCHMARK(BM_store_sync_reference_memcpy);

void BM_store_sync_clean_slot(benchmark::State& state) {
  InputBufferStore<BenchSlot> store(allocator());
  store.N = 16;
  store.stride = 64;
  store.element_size = 64;
  store_alloc(store, kInputBufferSlots, slot_alloc);
  store_sync(store, 0, slot_upload);
  u64 calls = g_upload_calls;
  for (auto _ : state) benchmark::DoNotOptimize(store_sync(store, 0, slot_upload));
  state.counters["upload_calls"] = (double)(g_upload_calls - calls);
  state.SetItemsProcessed(state.iterations());
  store_retire(store, slot_free);
}
BENCHMARK(BM_store_sync_clean_slot);

// 1,000 float4 writes into distinct elements of slots that start clean, timed per batch of
// 1,000: a block of one float4 (16-byte elements, so each write joins the last span), and the
// same field in 32-byte elements (no two spans touch: every write past the eighth merges the
// two closest spans of each slot).
void store_set_1000(benchmark::State& state, i32 stride) {
  InputBufferStore<BenchSlot> store(allocator());
  const ID32 name = core::id32("b.v");
  vn::array::push(store.vars, InputField{core::id32("v"), name, MaterialInputType::float4, 0, 16, 0});
  store.N = 1000;
  store.stride = stride;
  store.element_size = stride;
  store_alloc(store, kInputBufferSlots, slot_alloc);
  const float v[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    // Each batch starts on slots that have synced (no pending spans), as after a frame's sync.
    for (ring::PendingSpans& p : store.ring.pending) p.count = 0;
    for (i32 i = 0; i < 1000; ++i) store_set(store, name, v, i);
    benchmark::ClobberMemory();
  }
  state.counters["spans_per_slot"] = (double)store.ring.pending.items[0].count;
  store_retire(store, slot_free);
  state.SetItemsProcessed(state.iterations() * 1000);
}
void BM_store_set_1000_float4(benchmark::State& state) { store_set_1000(state, 16); }
void BM_store_set_1000_float4_gapped(benchmark::State& state) { store_set_1000(state, 32); }
BENCHMARK(BM_store_set_1000_float4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_store_set_1000_float4_gapped)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
