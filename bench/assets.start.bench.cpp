// A project's start-up build at 10,000 and 100,000 files (folders of 1,000 small files, or 100 for
// the smaller tree, each with its meta file, as a project has them from its second start on).
// - BM_AssetsStart/n: one start of the asset database as the runtime makes it: a fresh database
//   over the tree, the development build (every root indexed, the compilers' queries, the commit
//   with the asset list and times, the start-up parcel written and loaded), the database
//   destroyed. Counters: "records", and "peak_MB", the process's peak resident memory over the
//   timed starts above what it held before them (the kernel's high-water mark, reset first).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include "bench/bench.assets.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

// A project folder of n files in a temporary folder (removed at exit), started once so that
// every file has its meta file and the build folder its outputs.
struct StartTree {
  std::string root;
  explicit StartTree(int n) {
    bench::start_asset_modules();
    assets::register_builtin_compilers();
    char pattern[] = "/tmp/vorn-bench-start-XXXXXX";
    root = mkdtemp(pattern);
    const int per_folder = n >= 100000 ? 1000 : 100;
    for (int i = 0; i < n; ++i) {
      const std::string folder = root + "/d" + std::to_string(i / per_folder);
      if (i % per_folder == 0) std::filesystem::create_directories(folder);
      const std::string name = "f" + std::to_string(i % per_folder) + ".txt";
      io::write_file((folder + "/" + name).c_str(), name.data(), name.size());
    }
    start();
  }
  ~StartTree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // One start: its record count.
  u64 start() const {
    const u32 handle = assets::db::init();
    assets::db::define_root(handle, root.c_str(), "", "");
    assets::dev_build(handle, assets::kStartupTag);
    const u64 records = assets::db::data(handle)->items.count;
    assets::db::destroy(handle);
    return records;
  }
};

// One tree per size, made on first use and removed at exit.
StartTree& tree(int n) {
  if (n == 10000) {
    static StartTree small(10000);
    return small;
  }
  static StartTree large(n);
  return large;
}

void BM_AssetsStart(benchmark::State& state) {
  const int n = (int)state.range(0);
  // Quiet: the names of 100,000 records meet in the string table ("duplicate hash" lines).
  const auto level = spdlog::get_level();
  spdlog::set_level(spdlog::level::off);
  StartTree& t = tree(n);
  const i64 before = test::resident_bytes();
  const bool reset = test::reset_resident_peak();
  u64 records = 0;
  for (auto _ : state) {
    records = t.start();
    benchmark::DoNotOptimize(records);
  }
  if (reset) state.counters["peak_MB"] = (double)(test::resident_peak_bytes() - before) / (1024.0 * 1024.0);
  state.counters["records"] = (double)records;
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
  spdlog::set_level(level);
}

BENCHMARK(BM_AssetsStart)->ArgName("n")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
