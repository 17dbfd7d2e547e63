// The shared physics module: `flush_presets` re-baking 256 presets over 32 channels with the
// pair table (target: under 0.5 ms), beside a plain loop that ORs the same 256 response masks
// into a 32 x 32 table; `material_map_resolve` against 64 glob rules (target: under 5 us per
// call), beside libc's fnmatch over the same 64 patterns.
#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.world.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ph = vorn::world::physics;

constexpr u32 kChannels = 32;
constexpr u32 kPresets = 256;
constexpr u32 kRules = 64;

// 32 channels and 256 preset rows (each with two overrides), registered once.
struct PresetRows {
  bool ok = false;
  PresetRows() {
    bench::start_world_modules();
    if (!assets::initialized()) assets::init();
    const char* type_name = "vorn: asset/physics_preset.block";
    std::string path = std::string(test::source_root()) + "/modules/vorn/assets/asset/physics_preset.block.vn";
    u64 size = 0;
    u8* text = io::read_file(path.c_str(), &size);
    if (!text) return;
    ID32 type = strings::add(type_name);
    if (!blocks::has_block(type)) blocks::define(type, (const char*)text, size);
    free(text);
    if (!blocks::has_block(type)) return;
    ph::CollisionConfig& c = ph::config();
    std::vector<std::string> channels;
    for (u32 i = 0; i < kChannels; ++i) {
      channels.push_back("bench/channel" + std::to_string(i));
      ph::register_channel(c, strings::add(channels.back().c_str()), false,
                           i % 3 == 0 ? ph::CollisionResponse::ignore : ph::CollisionResponse::block);
    }
    blocks::BlockStruct rows = blocks::create(type);
    for (u32 i = 0; i < kPresets; ++i) {
      std::string name = "bench/preset" + std::to_string(i);
      std::string vn = "channel = \"" + channels[i % kChannels] + "\" default_response = \"inherit\" overrides = [ { channel = \"" +
                       channels[(i * 7) % kChannels] + "\" response = \"overlap\" } { channel = \"" + channels[(i * 13) % kChannels] +
                       "\" response = \"ignore\" } ]";
      ID32 id = strings::add(name.c_str());
      blocks::BlockInstance x = blocks::add(rows, id);
      blocks::parse_fields_vn_text(rows, x, vn.data(), vn.size());
      if (!ph::find_preset(c, id)) vn::array::push(c.presets, ph::CollisionPreset{id, ph::kUnbakedSlot, 0});
    }
    assets::register_asset_block(ph::kPresetAssetType, rows, false);
    ok = true;
  }
};

PresetRows& preset_rows() {
  static PresetRows rows;
  return rows;
}

void BM_FlushPresets256(benchmark::State& state) {
  if (!preset_rows().ok) {
    state.SkipWithError("the preset row type could not be read from the source tree");
    return;
  }
  for (auto _ : state) {
    ph::queue_all_presets();
    benchmark::DoNotOptimize(ph::flush_presets());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)ph::config().presets.count);
}
BENCHMARK(BM_FlushPresets256)->Unit(benchmark::kMicrosecond);

// The floor: the same 256 baked masks ORed into a 32 x 32 table.
void BM_ReferencePairTable256(benchmark::State& state) {
  if (!preset_rows().ok) {
    state.SkipWithError("the preset row type could not be read from the source tree");
    return;
  }
  ph::queue_all_presets();
  ph::flush_presets();
  std::vector<std::pair<u32, u64>> masks;
  for (const ph::CollisionPreset& p : ph::config().presets) masks.push_back({p.channel_slot, p.responses});
  u8 table[kChannels][kChannels];
  for (auto _ : state) {
    memset(table, 0, sizeof(table));
    for (const auto& [slot, mask] : masks)
      for (u32 j = 0; j < kChannels; ++j)
        if ((mask >> (2 * j)) & 3u) table[slot][j] = table[j][slot] = 1;
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)masks.size());
}
BENCHMARK(BM_ReferencePairTable256)->Unit(benchmark::kMicrosecond);

// 64 glob rules of the four kinds and the names resolved against them.
struct GlobRules {
  ph::MaterialMap* map = nullptr;
  std::vector<std::string> patterns;
  std::vector<ID32> names;
  std::vector<std::string> name_texts;
  GlobRules() {
    bench::start_world_modules();
    map = ph::ensure_material_map(strings::add("bench/map"));
    for (u32 i = 0; i < kRules; ++i) {
      std::string p;
      switch (i % 4) {
        case 0: p = "part_" + std::to_string(i) + "_*"; break;
        case 1: p = "*_tail" + std::to_string(i); break;
        case 2: p = "*mid" + std::to_string(i) + "*"; break;
        default: p = "exact_part_" + std::to_string(i); break;
      }
      patterns.push_back(p);
      ID32 pattern = strings::add(p.c_str());
      vn::array::push(*map->by_name, ph::MaterialRule{pattern, strings::add("bench/material"), ph::match_kind_of(p.c_str()),
                                                      (u16)p.size()});
    }
    for (const char* n : {"part_12_wheel_front", "chassis_tail61", "body_mid34_left", "exact_part_63", "no_match_anywhere"}) {
      name_texts.push_back(n);
      names.push_back(strings::add(n));
    }
  }
};

GlobRules& glob_rules() {
  static GlobRules rules;
  return rules;
}

void BM_MaterialMapResolve64(benchmark::State& state) {
  GlobRules& g = glob_rules();
  u32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ph::material_map_resolve(g.map, g.names[i], 0, 0));
    i = (i + 1) % (u32)g.names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MaterialMapResolve64);

// The floor: fnmatch of the same name against the same 64 patterns.
void BM_ReferenceFnmatch64(benchmark::State& state) {
  GlobRules& g = glob_rules();
  u32 i = 0;
  for (auto _ : state) {
    i32 matched = -1;
    for (u32 r = 0; r < kRules; ++r)
      if (fnmatch(g.patterns[r].c_str(), g.name_texts[i].c_str(), 0) == 0) matched = (i32)r;
    benchmark::DoNotOptimize(matched);
    i = (i + 1) % (u32)g.name_texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceFnmatch64);

}}  // namespace VORN_UNIT
