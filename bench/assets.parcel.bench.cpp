// Reading a release parcel (target: a 100 MB parcel with 10,000 artifacts in under 50 ms,
// loaders excluded).
// - BM_AssetsReleaseParcel: `release_load_parcel` of a parcel holding a 10,000-record database
//   image and one type with 10,000 artifacts of 10 KB each (about 100 MB). No loader is
//   registered for the type; each iteration starts from an empty registry, and the new
//   database and registry are dropped outside the timing.
// - BM_AssetsReleaseParcelReference: the least a zero-copy reader does over the same bytes:
//   one checked walk of the layout that records each artifact's pointer and size in a
//   std::unordered_map by the hash of its id (no database, no interning, no second pass).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench.assets.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"


namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr int kArtifacts = 10000;
constexpr u64 kArtifactBytes = 10 * 1024;

struct Parcel {
  std::vector<u8> bytes;
  Parcel() {
    bench::start_asset_modules();
    // The database of the artifacts' sources.
    u32 source = assets::db::init();
    assets::DBData* d = assets::db::data(source);
    char name[64];
    for (int i = 0; i < kArtifacts; ++i) {
      int n = snprintf(name, sizeof(name), "game: art/d%d/f%d.png", i / 100, i % 100);
      assets::DBItem item;
      item.asset = assets::detail::db_copy_text(name, n);
      item.asset_len = n;
      assets::db::id_parts(item, false);
      item.asset_key = strings::add(name, (u32)n);
      item.uuid = UUID{0x1000000ull + (u64)i, 0x2000000ull + (u64)i};
      vn::array::push(d->items, item);
    }
    vn::Array<u8> image(vn::default_allocator()), out(vn::default_allocator());
    assets::db::compile(source, image);
    assets::db::destroy(source);
    assets::ParcelWriter w{out};
    w.release_head(image, 1);
    w.text("vorn: type/bench_art.asset");
    w.u64_(0);
    w.u64_(kArtifacts);
    std::vector<u8> payload(kArtifactBytes, 0x5a);
    for (int i = 0; i < kArtifacts; ++i) {
      int n = snprintf(name, sizeof(name), "game: art/d%d/f%d", i / 100, i % 100);
      w.text(name, (u64)n);
      w.u64_(kArtifactBytes);
      w.bytes(payload.data(), kArtifactBytes, true);
    }
    w.u64_(0);
    bytes.assign(out.items, out.items + out.count);
  }
};

Parcel& parcel() {
  static Parcel p;
  return p;
}

void BM_AssetsReleaseParcel(benchmark::State& state) {
  Parcel& p = parcel();
  vn::Array<assets::DBData*> before(vn::default_allocator()), after(vn::default_allocator());
  for (auto _ : state) {
    state.PauseTiming();
    assets::detail::Registry* saved =
        assets::detail::swap_registry(assets::detail::create_registry(assets::allocator()));
    assets::db::collect(before);
    state.ResumeTiming();
    ByteReader in(p.bytes.data(), p.bytes.size());
    bool ok = assets::release_load_parcel(in);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    if (!ok) state.SkipWithError("the parcel was refused");
    assets::db::collect(after);
    for (assets::DBData* d : after) {
      bool old = false;
      for (assets::DBData* b : before) old = old || b == d;
      if (!old) assets::db::destroy(d->handle);
    }
    assets::detail::destroy_registry(assets::allocator(), assets::detail::swap_registry(saved));
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.bytes.size());
}
BENCHMARK(BM_AssetsReleaseParcel)->Unit(benchmark::kMillisecond);

void BM_AssetsReleaseParcelReference(benchmark::State& state) {
  Parcel& p = parcel();
  struct Where {
    const u8* bytes;
    u64 size;
  };
  for (auto _ : state) {
    std::unordered_map<u64, Where> index;
    ByteReader in(p.bytes.data(), p.bytes.size());
    const u8* magic = nullptr;
    u64 image = 0, types = 0;
    in.bytes(magic, 8);
    in.u64_(image);
    in.skip((image + 3) / 4 * 4);
    in.count(types, 24, "type");
    for (u64 t = 0; t < types && in.ok(); ++t) {
      std::string_view name;
      i64 block = 0;
      u64 count = 0;
      in.sized_text<u64>(name, 4);
      in.i64_(block);
      if (block > 0) in.skip(((u64)block + 3) / 4 * 4);
      in.count(count, 16, "artifact");
      index.reserve(count);
      for (u64 k = 0; k < count && in.ok(); ++k) {
        std::string_view id;
        u64 length = 0;
        const u8* data = nullptr;
        in.sized_text<u64>(id, 4);
        in.u64_(length);
        in.bytes(data, length);
        in.skip((4 - length % 4) % 4);
        index[core::hash_64(id.data(), id.size())] = Where{data, length};
      }
    }
    if (!in.ok()) state.SkipWithError("the reference walk failed");
    benchmark::DoNotOptimize(index.size());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.bytes.size());
}
BENCHMARK(BM_AssetsReleaseParcelReference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
