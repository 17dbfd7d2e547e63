// Asset database indexing and queries at 10,000 records.
// - BM_AssetsIndexRoot: indexing a root of 100 folders of 100 files, each with its meta file
//   (warm cache: the tree is listed and indexed once before timing). Its reference,
//   BM_AssetsIndexRootReference, does only the file-system work indexing cannot avoid: the
//   same listing, one modification time and one meta file read per entry.
// - BM_AssetsFilter: `filter` with an extension and an id pattern that all 10,000 records pass,
//   results written into the query row. Its reference, BM_AssetsFilterReference, runs the
//   same two tests over a plain vector of the same texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.assets.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"


namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kFolders = 100;
constexpr int kFiles = 100;

// A tree of kFolders x kFiles files with meta files in a temporary folder, removed at exit,
// and a database whose root 0 is that tree, indexed once.
struct Tree {
  std::string root;
  u32 handle = 0;
  Tree() {
    bench::start_asset_modules();
    char pattern[] = "/tmp/vorn-bench-assets-XXXXXX";
    root = mkdtemp(pattern);
    char uuid[64];
    for (int f = 0; f < kFolders; ++f)
      for (int i = 0; i < kFiles; ++i) {
        std::string path = root + "/d" + std::to_string(f) + "/f" + std::to_string(i) + ".png";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        io::write_file(path.c_str(), "x", 1);
        int n = snprintf(uuid, sizeof(uuid), "tags = []\nuuid = \"%08x-0000-4000-8000-%012x\"\n", f + 1, i + 1);
        io::write_file((path + ".meta.vn").c_str(), uuid, (u64)n);
      }
    handle = assets::db::init();
    assets::db::define_root(handle, root.c_str(), "", "");
    assets::db::index_root(handle, 0);
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_AssetsIndexRoot(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    assets::db::index_root(t.handle, 0);
    benchmark::DoNotOptimize(assets::db::data(t.handle)->items.count);
  }
  state.counters["records"] = (double)assets::db::data(t.handle)->items.count;
  state.SetItemsProcessed(state.iterations() * (int64_t)assets::db::data(t.handle)->items.count);
}

void BM_AssetsIndexRootReference(benchmark::State& state) {
  Tree& t = tree();
  u64 bytes = 0;
  for (auto _ : state) {
    vn::Array<io::DirEntry> entries(vn::default_allocator());
    io::list_directory(t.root.c_str(), true, entries, true);
    for (const io::DirEntry& e : entries) {
      bytes += (u64)io::modified_time(e.path);
      std::string meta = std::string(e.path) + (e.is_directory ? "/folder.meta.vn" : ".meta.vn");
      u64 size = 0;
      if (u8* b = io::read_file(meta.c_str(), &size)) {
        bytes += size;
        free(b);
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * (int64_t)assets::db::data(t.handle)->items.count);
}

const char kQuery[] = R"(block = { fields = [
  { name = "ext" type = "string" }
  { name = "id_pattern" type = "string" }
  { name = "results" type = "[id32]" count = 0 default = [] }
] })";

void BM_AssetsFilter(benchmark::State& state) {
  Tree& t = tree();
  ID32 type = strings::add("bench: assets/query.block");
  if (!blocks::has_block(type)) blocks::define(type, kQuery, strlen(kQuery));
  blocks::BlockStruct b = blocks::create(type);
  blocks::BlockInstance row = blocks::add(b);
  blocks::field_set<u32>(b, row, blocks::get_field_index(b, core::id32("ext")), 0, strings::add("png"));
  blocks::field_set<u32>(b, row, blocks::get_field_index(b, core::id32("id_pattern")), 0, strings::add("d*/f*"));
  i32 results = blocks::get_field_index(b, core::id32("results"));
  for (auto _ : state) {
    assets::db::filter(t.handle, b, row);
    benchmark::DoNotOptimize(blocks::field_array_count(b, row, results));
  }
  state.counters["results"] = blocks::field_array_count(b, row, results);
  blocks::destroy(b);
  state.SetItemsProcessed(state.iterations() * (int64_t)assets::db::data(t.handle)->items.count);
}

void BM_AssetsFilterReference(benchmark::State& state) {
  Tree& t = tree();
  struct Row {
    ID32 ext;
    std::string id;
    ID32 asset;
  };
  std::vector<Row> rows;
  for (const assets::DBItem& item : assets::db::data(t.handle)->items)
    rows.push_back(Row{item.ext_key, std::string(item.id, (size_t)item.id_len), item.asset_key});
  ID32 png = core::id32("png");
  std::vector<ID32> out;
  for (auto _ : state) {
    out.clear();
    for (const Row& r : rows)
      if (r.ext == png && assets::db::glob_match("d*/f*", r.id.data(), r.id.size())) out.push_back(r.asset);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["results"] = (double)out.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)rows.size());
}

BENCHMARK(BM_AssetsIndexRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsIndexRootReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetsFilterReference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
