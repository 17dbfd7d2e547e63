// Assets from scripts: Assets.list(db) of a database of 10,000 records called from Wren (every
// record made into its item map), beside the same listing through vorn::assets::db::list from
// C++ in the same run (copies of the records, no script values). The Wren listing runs twice:
// on the host VM before start-up is ready, where every collection is whole and runs inside the
// call that crosses the threshold, and as a running game has it, one listing a frame with the
// host's frame collector stepped between frames (outside the timing).
// Target: the Wren listing under 10 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.assets.h"
#include "bench/bench.wren.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"


namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kFolders = 100;
constexpr u32 kFilesPerFolder = 99;  // with the folders: 10,000 records

void ignore_quit(int) {}

// A database indexed from a temporary tree of 10,000 records, and the host VM holding
// "vorn: blocks" and "vorn: assets" with a function that lists it.
struct Listing {
  std::string root;
  u32 db = 0;
  WrenVM* vm = nullptr;
  WrenHandle* lister = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  Listing() {
    bench::start_asset_modules();
    char tmpl[] = "/tmp/vorn-bench-assets-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    for (u32 f = 0; f < kFolders; ++f) {
      std::string folder = root + "/f" + std::to_string(f);
      io::make_directory(folder.c_str());
      for (u32 i = 0; i < kFilesPerFolder; ++i) {
        std::string file = folder + "/item" + std::to_string(i) + ".png";
        io::write_file(file.c_str(), "x", 1);
      }
    }
    db = assets::db::init();
    assets::db::add_root_path(db, root.c_str(), "", "");
    script::set_quit_fn(ignore_quit);
    if (!script::vm()) script::init("");
    vm = script::vm();
    std::string blocks_module = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    std::string assets_module = test::blocks_fixture::read_source("modules/vorn/assets/assets.wren");
    std::string source = "import \"vorn: assets\" for Assets\n"
                         "class Lister {\n"
                         "  static run(db) { Assets.list(db).count }\n"
                         "}\n";
    ok = bench::interpret_once(vm, "vorn: blocks", blocks_module) && bench::interpret_once(vm, "vorn: assets", assets_module) &&
         wrenInterpret(vm, "bench_script_assets", source.c_str()) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_script_assets", "Lister", 0);
    lister = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run(_)");
  }
  ~Listing() {
    if (run) wrenReleaseHandle(vm, run);
    if (lister) wrenReleaseHandle(vm, lister);
    if (db) assets::db::destroy(db);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  u64 records() const {
    assets::DBData* d = assets::db::data(db);
    return d ? d->items.count : 0;
  }
  // The count Assets.list(db) answers, or -1 after a script error.
  double list_from_wren() {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, lister);
    wrenSetSlotDouble(vm, 1, (double)db);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

Listing& listing() {
  static Listing l;
  return l;
}

void BM_ScriptAssetsListWren(benchmark::State& state) {
  Listing& l = listing();
  if (!l.ok) return state.SkipWithError("the \"vorn: assets\" module did not load");
  if (l.records() != 10000) return state.SkipWithError("the tree did not index to 10,000 records");
  for (auto _ : state) {
    if (l.list_from_wren() != 10000) return state.SkipWithError("the listing answered another count");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScriptAssetsListWren)->Unit(benchmark::kMillisecond);

void BM_ScriptAssetsListWrenFrames(benchmark::State& state) {
  Listing& l = listing();
  if (!l.ok) return state.SkipWithError("the \"vorn: assets\" module did not load");
  if (l.records() != 10000) return state.SkipWithError("the tree did not index to 10,000 records");
  script::gc::set_ready_flag(true);
  for (auto _ : state) {
    if (l.list_from_wren() != 10000) return state.SkipWithError("the listing answered another count");
    state.PauseTiming();
    script::gc::tick(l.vm);
    state.ResumeTiming();
  }
  script::gc::set_ready_flag(false);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScriptAssetsListWrenFrames)->Unit(benchmark::kMillisecond);

void BM_ScriptAssetsListCpp(benchmark::State& state) {
  Listing& l = listing();
  if (l.records() != 10000) return state.SkipWithError("the tree did not index to 10,000 records");
  vn::Array<assets::DBItem> items(vn::default_allocator());
  for (auto _ : state) {
    vn::array::clear(items);
    assets::db::list(l.db, nullptr, nullptr, nullptr, items);
    benchmark::DoNotOptimize(items.items);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScriptAssetsListCpp)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
