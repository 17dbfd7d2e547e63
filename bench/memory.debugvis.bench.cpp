// The memory panels' hot paths, each beside a reference in the same run:
// - one allocation and its free recorded into a capture, the label text already made (target:
//   at most 2x the same sets and removes of the same keys in vn::Hash tables under one mutex);
// - the live rows of 1 M allocations (`collect_live`, target: at most 3x one walk over the same
//   live table copying key and size);
// - the sites and allocators views over 10,000 call-site rows, drawn through the clipper
//   (target: at most 1.5x building the same rows without drawing: the sites view's grouping
//   and sort, the allocators view's copy of the call-site report).
// The sizes view draws every row of its open class unclipped (large call sites are few), so it
// has no benchmark of this kind.

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/imgui/vorn.memory.debugvis.h"

namespace { namespace VORN_UNIT {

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
  // The live allocations the collection walked.
  std::lock_guard<std::mutex> lock(c.mutex);
  state.SetItemsProcessed(state.iterations() * (i64)vn::hash::size(c.pointers));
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
  state.SetItemsProcessed(state.iterations() * (i64)out.size());
}
BENCHMARK(BM_WalkLiveTable)->Unit(benchmark::kMillisecond);

// --- call-site views ----------------------------------------------------------------------------

constexpr u32 kViewRows = 10000;
namespace md = memory::debugvis;

// 10,000 rows of one group, sizes descending as the views keep them.
void fill_rows(md::SourceView& view) {
  view.rows.clear();
  char label[96];
  for (u32 i = 0; i < kViewRows; ++i) {
    snprintf(label, sizeof label, "[bench]\x1f" "site%u.cpp:%u alloc\x1f" "caller%u  (bench.cpp:40)", i, i % 500 + 1, i % 97);
    md::ViewRow r;
    r.key = 0x1000 + i;
    r.bytes = 64ull * (kViewRows - i);
    r.count = 1 + i % 7;
    r.live_bytes = r.bytes / 2;
    r.live_count = 1;
    r.oldest_frame = 1;
    r.label = label;
    view.rows.push_back(std::move(r));
  }
}

struct SitesFixture {
  memory::Capture source;
  int begin = -1, end = -1;
  bool live = false, internals = true;
  std::vector<std::string> path;
  md::SourceView view{&source, &begin, &end, &live, &internals, &path};
  SitesFixture() { fill_rows(view); }
};

void BM_SitesViewFrame(benchmark::State& state) {
  SitesFixture fx;
  imgui::test::Frame frame(1024, ImVec2(1000, 700));
  auto body = [&] { md::sites_view(fx.view); };
  frame.frame(body);
  imgui::test::set_table_row_open(imgui::test::Frame::kWindow, "##sites", nullptr, "[bench]", true);
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations() * (i64)fx.view.rows.size());
}
BENCHMARK(BM_SitesViewFrame)->Unit(benchmark::kMicrosecond);

// What the sites view rebuilds every frame: the rows grouped by head and sorted.
void BM_SitesViewRows(benchmark::State& state) {
  SitesFixture fx;
  u64 members = 0;
  for (auto _ : state) {
    const std::vector<md::SiteGroup> groups = md::group_rows(fx.view);
    for (const md::SiteGroup& g : groups) members += g.members.size();
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed((i64)members);
}
BENCHMARK(BM_SitesViewRows)->Unit(benchmark::kMicrosecond);

std::vector<vn::AllocationSite> bench_sites() {
  std::vector<vn::AllocationSite> sites(kViewRows);
  for (u32 i = 0; i < kViewRows; ++i) {
    vn::AllocationSite& s = sites[i];
    s = vn::AllocationSite{};
    s.key = 0x2000 + i;
    s.file = "bench/memory.debugvis.bench.cpp";
    s.function = "bench_sites";
    s.line = 1 + i;
    s.bytes = 32ull * (kViewRows - i);
    s.count = 1 + i % 5;
  }
  return sites;
}

// An open allocator row over 10,000 call sites: tracking off, so the copy made when the row
// opened is drawn, not read again.
void BM_AllocatorsViewFrame(benchmark::State& state) {
  const bool was = vn::is_tracking();
  vn::set_tracking(false);
  vn::Allocator* a = vn::create_scoped("bench.memory.debugvis.allocators", __FILE__, __LINE__);
  {
    imgui::test::Frame frame(1024, ImVec2(1000, 700));
    auto body = [] { md::allocators_view(); };
    frame.frame(body);
    imgui::test::set_table_row_open(imgui::test::Frame::kWindow, "##allocators", a, "##allocator", true);
    md::TrackList& list = md::track_cache()[a];
    list.sites = bench_sites();
    list.frames_open = 1;
    frame.frame(body);
    const u64 shown = md::track_cache().count(a) ? md::track_cache()[a].sites.size() : 0;
    for (auto _ : state) frame.frame(body);
    if (shown != kViewRows) state.SkipWithError("the allocator row did not keep its 10,000 call sites");
    state.SetItemsProcessed(state.iterations() * (i64)shown);
  }
  md::track_cache().erase(a);
  vn::destroy_scoped(a);
  vn::set_tracking(was);
}
BENCHMARK(BM_AllocatorsViewFrame)->Unit(benchmark::kMicrosecond);

// What opening (or refreshing) the row builds: the report copied into the row's list.
void BM_AllocatorsViewRows(benchmark::State& state) {
  const std::vector<vn::AllocationSite> report = bench_sites();
  md::TrackList list;
  for (auto _ : state) {
    list.sites.assign(report.begin(), report.end());
    benchmark::DoNotOptimize(list.sites.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)list.sites.size());
}
BENCHMARK(BM_AllocatorsViewRows)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
