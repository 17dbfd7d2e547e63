// Scene data: 10,000 blobs (16 to 48 bytes each, one per entity of a loaded scene) written as
// one region and read back into the scene's emptied context (target: under 10 ms for both);
// beside it, a reference writing the same records into a byte vector and reading them back
// into a hash map keyed like the blobs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.scene.writer.h"
#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kSceneDataBlobs = 10000;

void BM_SceneDataRoundTrip10k(benchmark::State& state) {
  bench::start_world_modules();
  auto level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  world::Universe* u = bench::init_universe();
  world::scene_writer::FileSpec f;
  f.uuid = UUID{3, 3};
  // Random-looking UUIDs, as real files carry (the key's fold mixes weakly: sequential UUIDs
  // collide now and then).
  u64 seed = 0x5eed;
  auto next = [&seed]() {
    u64 z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  for (u32 i = 0; i < kSceneDataBlobs; ++i) f.entities.push_back({"", 1, UUID{next(), next()}, ""});
  std::vector<u8> bytes = world::scene_writer::write(f);
  world::Scene s = world::add_scene(strings::add("bench/data.scene"), bytes.data(), bytes.size());
  world::World w = world::create(strings::add("bench.scene_data"));
  world::Entity root = world::scene::load(w, s);
  vn::Array<world::Entity> all(vn::default_allocator());
  world::entity::list_context_all(root, all);
  if (all.count != kSceneDataBlobs) state.SkipWithError("the scene did not load");
  ID32 key = strings::add(world::scene::kPersistentDataKeyText), tag = strings::add("state");
  u8 payload[48];
  for (u32 i = 0; i < sizeof(payload); ++i) payload[i] = (u8)i;
  for (u32 i = 0; i < kSceneDataBlobs; ++i) world::scene::set_data(root, all.items[i], tag, payload, 16 + (i % 33), key);
  world::WorldData* wd = world::get_data(w);
  world::EntityContext* c = world::find_context(*wd, root);
  vn::Array<u8> region(vn::default_allocator());
  bool round_trips = true;
  for (auto _ : state) {
    vn::array::clear(region);
    u32 written = world::scene::write_data(root, *c, region, 0);
    state.PauseTiming();
    world::scene::release_data(wd->_allocator, *c);
    state.ResumeTiming();
    bool ok = world::scene::read_data_region(wd->_allocator, *c, region.items, region.count, true);
    round_trips = round_trips && written == kSceneDataBlobs && ok && vn::hash::size(c->blobs) == kSceneDataBlobs;
  }
  if (!round_trips) state.SkipWithError("the blobs did not round trip");
  state.SetItemsProcessed(state.iterations() * kSceneDataBlobs);
  world::destroy(w);
  world::before_end();
  world::remove_scene(s);
  bench::shutdown_universe(u);
  spdlog::set_level(level);
}
BENCHMARK(BM_SceneDataRoundTrip10k)->Unit(benchmark::kMillisecond);

void BM_ReferenceSceneData10k(benchmark::State& state) {
  struct ReferenceBlob {
    UUID address;
    u32 tag;
    std::vector<u8> data;
  };
  std::vector<ReferenceBlob> blobs(kSceneDataBlobs);
  for (u32 i = 0; i < kSceneDataBlobs; ++i) blobs[i] = {UUID{0x300 + i, 0x400 + i}, 7, std::vector<u8>(16 + (i % 33), (u8)i)};
  std::vector<u8> out;
  for (auto _ : state) {
    out.clear();
    for (const ReferenceBlob& b : blobs) {
      u64 n = b.data.size();
      out.insert(out.end(), (const u8*)&b.address, (const u8*)&b.address + sizeof(UUID));
      out.insert(out.end(), (const u8*)&b.tag, (const u8*)&b.tag + 4);
      out.insert(out.end(), (const u8*)&n, (const u8*)&n + 8);
      out.insert(out.end(), b.data.begin(), b.data.end());
    }
    std::unordered_map<u64, std::vector<u8>> back;
    back.reserve(kSceneDataBlobs);
    for (u64 at = 0; at < out.size();) {
      UUID a;
      u32 t;
      u64 n;
      memcpy(&a, out.data() + at, sizeof(UUID));
      memcpy(&t, out.data() + at + 16, 4);
      memcpy(&n, out.data() + at + 20, 8);
      back.emplace(core::hash_64_combine(core::uuid_hash(a), t), std::vector<u8>(out.data() + at + 28, out.data() + at + 28 + n));
      at += 28 + n;
    }
    benchmark::DoNotOptimize(back.size());
  }
  state.SetItemsProcessed(state.iterations() * kSceneDataBlobs);
}
BENCHMARK(BM_ReferenceSceneData10k)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
