// Recursive directory listing of a 10,000-entry tree, beside the standard library's
// recursive iterator in the same run. The tree is listed once before timing (warm cache).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"

namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace { namespace VORN_UNIT {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 99;  // 100 folders + 9,900 files = 10,000 entries

std::string g_tree;

void remove_tree() {
  std::error_code ec;
  if (!g_tree.empty()) std::filesystem::remove_all(g_tree, ec);
}

// Allocators (when no other bench set them up) and the tree, made once.
const std::string& tree() {
  if (!g_tree.empty()) return g_tree;
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::io::alloc()) vorn::io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
  char tmpl[] = "/tmp/vorn-io-bench-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_tree = tmpl;
  atexit(remove_tree);
  for (int d = 0; d < kFolders; ++d) {
    std::string dir = g_tree + "/folder_" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      FILE* fp = fopen((dir + "/file_" + std::to_string(f) + ".txt").c_str(), "wb");
      if (!fp) abort();
      fclose(fp);
    }
  }
  vn::Array<vorn::io::DirEntry> warm(vorn::io::alloc());
  vorn::io::list_directory(g_tree.c_str(), true, warm, false);
  if (warm.count != (u64)(kFolders * (kFilesPerFolder + 1))) abort();
  return g_tree;
}

// A new output array per listing: its 10,000 records of 4.6 KB are fresh memory each time.
void BM_io_list_directory_recursive(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) {
    vn::Array<vorn::io::DirEntry> list(vorn::io::alloc());
    bool ok = vorn::io::list_directory(root.c_str(), true, list, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(list.items);
    state.counters["entries"] = (double)list.count;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)state.counters["entries"].value);
}
BENCHMARK(BM_io_list_directory_recursive)->Unit(benchmark::kMillisecond);

// One output array cleared between listings, as a caller that lists often keeps it.
void BM_io_list_directory_recursive_reused(benchmark::State& state) {
  const std::string& root = tree();
  vn::Array<vorn::io::DirEntry> list(vorn::io::alloc());
  for (auto _ : state) {
    vn::array::clear(list);
    bool ok = vorn::io::list_directory(root.c_str(), true, list, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(list.items);
    state.counters["entries"] = (double)list.count;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)list.count);
}
BENCHMARK(BM_io_list_directory_recursive_reused)->Unit(benchmark::kMillisecond);

// The floor that the record size sets: fresh memory for 10,000 records, one write per page.
void BM_fresh_records_touch(benchmark::State& state) {
  tree();
  const u64 n = (u64)(kFolders * (kFilesPerFolder + 1));
  for (auto _ : state) {
    vn::Array<vorn::io::DirEntry> list(vorn::io::alloc());
    vn::array::resize(list, n);
    char* bytes = (char*)list.items;
    for (u64 i = 0; i < n * sizeof(vorn::io::DirEntry); i += 4096) bytes[i] = 1;
    benchmark::DoNotOptimize(list.items);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)(n * sizeof(vorn::io::DirEntry)));
}
BENCHMARK(BM_fresh_records_touch)->Unit(benchmark::kMillisecond);

void BM_std_recursive_directory_iterator(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) {
    std::vector<std::string> paths;
    std::vector<bool> dirs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      paths.push_back(e.path().string());
      dirs.push_back(e.is_directory());
    }
    benchmark::DoNotOptimize(paths.data());
    state.counters["entries"] = (double)paths.size();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)state.counters["entries"].value);
}
BENCHMARK(BM_std_recursive_directory_iterator)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
