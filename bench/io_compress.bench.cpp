// zstd decompression through the io wrapper beside calling the library directly, on the
// same 4 MiB frame in the same run.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"

namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace { namespace VORN_UNIT {

struct Fixture {
  std::string input;
  std::vector<u8> frame;
};

const Fixture& fixture() {
  static Fixture f = [] {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::io::alloc()) vorn::io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
    Fixture r;
    u32 x = 12345;
    while (r.input.size() < (4u << 20)) {
      x = x * 1664525u + 1013904223u;
      if (x >> 29 == 0) r.input.push_back((char)(x >> 8));
      else r.input += "vorn asset payload ";
    }
    r.frame.resize(ZSTD_compressBound(r.input.size()));
    size_t n = ZSTD_compress(r.frame.data(), r.frame.size(), r.input.data(), r.input.size(), 3);
    if (ZSTD_isError(n)) abort();
    r.frame.resize(n);
    return r;
  }();
  return f;
}

void BM_zstd_decompress_wrapper(benchmark::State& state) {
  const Fixture& f = fixture();
  vn::Array<u8> out(vorn::io::alloc());
  for (auto _ : state) {
    vn::array::clear(out);
    int r = vorn::io::zstd_decompress(f.frame.data(), f.frame.size(), out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.items);
  }
  if (out.count != f.input.size()) state.SkipWithError("wrong size");
  state.SetBytesProcessed((i64)state.iterations() * (i64)f.input.size());
}

void BM_zstd_decompress_direct(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<u8> out(f.input.size());
  for (auto _ : state) {
    size_t n = ZSTD_decompress(out.data(), out.size(), f.frame.data(), f.frame.size());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)f.input.size());
}

BENCHMARK(BM_zstd_decompress_wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zstd_decompress_direct)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
