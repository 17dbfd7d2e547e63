// The plots and assets panels, each beside a reference in the same run:
// - one plots panel frame over 500 series of 60 samples (target: at most 2x building and
//   sorting the same 500 rows without drawing: the clipper draws only the visible rows);
// - rebuilding the assets list of 50,000 items (target: at most 3x copying the same records
//   alone).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "bench/bench.assets.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.debugvis.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/imgui/vorn.plots.debugvis.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::assets;
namespace pd = vorn::plot::debugvis;
namespace ad = vorn::assets::debugvis;

constexpr int kSeries = 500;
constexpr int kSamples = 60;
constexpr int kItems = 50000;

// 500 plots of 60 samples, kinds and units mixed.
void define_plots() {
  static bool done = false;
  if (done) return;
  done = true;
  bench::start_asset_modules();
  if (!plot::initialized()) plot::init();
  const ID32 units[4] = {pd::kUnitBytes, pd::kUnitCount, pd::kUnitMilliseconds, pd::kUnitSeconds};
  for (int i = 0; i < kSeries; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "bench.plots.series.%03d", i);
    plot::define(strings::add(name), i % 7 == 0 ? plot::kCounter : plot::kNormal, kSamples, units[i % 4]);
  }
  vn::Array<ID32> ids(vn::default_allocator());
  plot::list(ids);
  for (int f = 0; f < kSamples + 1; ++f) {
    for (u64 i = 0; i < ids.count; ++i) plot::record(ids.items[i], (f64)((f * 31 + (int)i * 17) % 97));
    runtime::frame_counters_begin();
  }
}

void BM_PlotsPanelFrame(benchmark::State& state) {
  define_plots();
  // The series the panel lists: every plot the module holds.
  vn::Array<ID32> ids(vn::default_allocator());
  plot::list(ids);
  imgui::test::Frame frame(1024, ImVec2(1000, 700));
  auto body = [] { pd::draw(); };
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations() * (i64)ids.count);
}
BENCHMARK(BM_PlotsPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_PlotsPanelRows(benchmark::State& state) {
  define_plots();
  vn::Array<pd::PlotRow> rows(vn::default_allocator());
  for (auto _ : state) {
    pd::build_rows(rows);
    pd::sort_rows(rows, 1, false);
    benchmark::DoNotOptimize(rows.items);
  }
  state.SetItemsProcessed(state.iterations() * (i64)rows.count);
}
BENCHMARK(BM_PlotsPanelRows)->Unit(benchmark::kMicrosecond);

// A database of 50,000 records in shuffled name order, with extensions, folders and paths.
u32 assets_db() {
  static u32 handle = 0;
  if (handle) return handle;
  bench::start_asset_modules();
  handle = db::init();
  DBData& d = *db::data(handle);
  static const char* const exts[] = {"png", "wren", "vn", "ogg", ""};
  for (int i = 0; i < kItems; ++i) {
    const int n = (int)(((u32)i * 2654435761u) % (u32)kItems);
    char asset[96];
    const char* ext = exts[n % 5];
    std::snprintf(asset, sizeof asset, "game: folder%02d/asset%05d%s%s", n % 40, n, ext[0] ? "." : "", ext);
    DBItem& item = assets::testing::push_item(d, asset);
    item.is_folder = ext[0] == 0;
    item.ext_key = core::id32(ext);
    std::string path = std::string("/project/game/") + (asset + 6);
    item.path = strdup(path.c_str());
    item.path_len = (i32)path.size();
    item.uuid = UUID{(u64)i + 1, (u64)n + 1};
  }
  return handle;
}

void BM_AssetsListRebuild(benchmark::State& state) {
  const u32 handle = assets_db();
  ad::state().db = handle;
  for (auto _ : state) {
    ad::rebuild_list();
    benchmark::DoNotOptimize(ad::state().shown.data());
  }
  // The records the list walked: every record of the database it shows.
  const DBData* shown = ad::shown_db();
  state.SetItemsProcessed(state.iterations() * (shown ? (i64)shown->items.count : 0));
}
BENCHMARK(BM_AssetsListRebuild)->Unit(benchmark::kMicrosecond);

void BM_AssetsRecordsCopy(benchmark::State& state) {
  const DBData& d = *db::data(assets_db());
  vn::Array<DBItem> copy(vn::default_allocator());
  for (auto _ : state) {
    vn::array::clear(copy);
    for (const DBItem& item : d.items) vn::array::push(copy, item);
    benchmark::DoNotOptimize(copy.items);
  }
  state.SetItemsProcessed(state.iterations() * (i64)copy.count);
}
BENCHMARK(BM_AssetsRecordsCopy)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
