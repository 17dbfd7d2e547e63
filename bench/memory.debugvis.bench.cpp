// The memory panels' hot paths, each beside a reference in the same run:
// - one allocation and its free recorded into a capture, the label text already made (target:
//   at most 2x the same sets and removes of the same keys in vn::Hash tables under one mutex);
// - the live rows of 1 M allocations (`collect_live`, target: at most 3x one walk over the same
//   live table copying key and size).

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/imgui/vorn.memory.debugvis.h"

namespace {

using namespace vorn;

const char* const kLabel = "[bench]\x1f" "bench.cpp:12 allocate\x1f" "caller  (bench.cpp:40)\x1f" "main  (bench.cpp:90)";

// As the allocation hook records: the label's text and hash come from its label cache.
void BM_CaptureRecordRelease(benchmark::State& state) {
  memory::Capture c;
  const u64 h = core::hash_64(kLabel, strlen(kLabel));
  u64 p = 0x10000;
  for (auto _ : state) {
    c.record_kept(h, kLabel, 64, p);
    c.release(p);
    p += 16;
  }
  benchmark::DoNotOptimize(c.live_bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureRecordRelease);

// What a record and its release change: four tables set (live labels, pointers, cumulative
// labels, the open frame's labels), two entries removed, each half under the lock.
void BM_HashSetRemoveLocked(benchmark::State& state) {
  std::mutex mutex;
  vn::Allocator* a = vn::system_allocator();
  struct Stats {
    u64 bytes;
    u32 count;
    const char* text;
  };
  struct Record {
    u64 label, size;
    u32 frame;
  };
  vn::Hash<Stats> labels(a), cumulative(a), frame(a);
  vn::Hash<Record> pointers(a);
  const u64 h = core::hash_64(kLabel, strlen(kLabel));
  u64 p = 0x10000;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      vn::hash::set(labels, h, Stats{64, 1, kLabel});
      vn::hash::set(pointers, p, Record{h, 64, 0});
      vn::hash::set(cumulative, h, Stats{64, 1, kLabel});
      vn::hash::set(frame, h, Stats{64, 1, kLabel});
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      vn::hash::remove(labels, h);
      vn::hash::remove(pointers, p);
    }
    p += 16;
  }
  benchmark::DoNotOptimize(labels.entries.count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashSetRemoveLocked);

constexpr u64 kLive = 1u << 20;

// 1 M live allocations over 256 labels.
memory::Capture& live_capture() {
  static memory::Capture* c = [] {
    auto* capture = new memory::Capture();
    char label[64];
    for (u64 i = 0; i < kLive; ++i) {
      snprintf(label, sizeof label, "[bench]\x1f" "site%llu.cpp:1 f", (unsigned long long)(i % 256));
      capture->record(label, 16 + i % 64, 0x100000 + 16 * i);
    }
    return capture;
  }();
  return *c;
}

void BM_CollectLive(benchmark::State& state) {
  memory::Capture& c = live_capture();
  std::vector<memory::debugvis::ViewRow> rows;
  u64 total = 0;
  for (auto _ : state) {
    memory::debugvis::collect_live(c, rows, total, true, 0, 0, false);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)kLive);
}
BENCHMARK(BM_CollectLive)->Unit(benchmark::kMillisecond);

void BM_WalkLiveTable(benchmark::State& state) {
  memory::Capture& c = live_capture();
  struct KeySize {
    u64 key, size;
  };
  std::vector<KeySize> out;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(c.mutex);
    out.clear();
    out.reserve(vn::hash::size(c.pointers));
    for (const auto& e : c.pointers) out.push_back(KeySize{e.value.label, e.value.size});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)kLive);
}
BENCHMARK(BM_WalkLiveTable)->Unit(benchmark::kMillisecond);

}  // namespace
