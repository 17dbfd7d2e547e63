// The shared physics module: responses and masks, the collision configuration (channels,
// presets, baking, the pair table), the channel and preset loaders, the engine's modifier
// assets of the physics types, and init and shutdown.

#include "core/runtime/world/physics/vorn.world.physics.h"

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.internal.h"

namespace vorn::world::physics {

namespace rows = render::rows;
using assets::AssetView;

namespace detail {

Module g_module;

vn::Allocator* module_allocator() {
  if (!g_module.allocator) g_module.allocator = get_allocator() ? get_allocator() : vn::default_allocator();
  return g_module.allocator;
}

void* set_aside_state() {
  Module* kept = new Module(g_module);
  g_module = Module();
  return kept;
}

void restore_state(void* kept) {
  if (!kept) return;
  g_module = *(Module*)kept;
  delete (Module*)kept;
}

const char* text_of(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

AssetView asset_view(ID32 type, ID32 asset) {
  if (!assets::initialized()) return {};
  blocks::BlockStruct block = assets::get_block(type);
  if (!block || !blocks::valid_block(block)) return {};
  return AssetView(block, blocks::get_instance(block, asset));
}

}  // namespace detail

using detail::asset_view;
using detail::g_module;
using detail::text_of;

namespace {

struct Override {
  ID32 channel;
  CollisionResponse response;
};

// The engine's placements of the physics modifier types, in their sorted order: the
// physics worlds, the bodies, colliders and characters, then joints, vehicles and wheels.
// Within each step 3D comes before 2D. No physics type expects another.
// clang-format off
constexpr PhysicsTypePlacement kPlacements[detail::kPhysicsTypeCount] = {
  {"vorn: system/physics/physics3D.modifier",              "early", "before", 0},
  {"vorn: system/physics/physics2D.modifier",              "early", "before", 1},
  {"vorn: system/physics/body3D.modifier",                 "early", "on",     0},
  {"vorn: system/physics/body2D.modifier",                 "early", "on",     1},
  {"vorn: system/physics/sphere_collider3D.modifier",      "early", "on",     10},
  {"vorn: system/physics/box_collider3D.modifier",         "early", "on",     11},
  {"vorn: system/physics/capsule_collider3D.modifier",     "early", "on",     12},
  {"vorn: system/physics/mesh_collider3D.modifier",        "early", "on",     13},
  {"vorn: system/physics/cylinder_collider3D.modifier",    "early", "on",     14},
  {"vorn: system/physics/convex_hull_collider3D.modifier", "early", "on",     15},
  {"vorn: system/physics/plane_collider3D.modifier",       "early", "on",     16},
  {"vorn: system/physics/character3D.modifier",            "early", "on",     17},
  {"vorn: system/physics/box_collider2D.modifier",         "early", "on",     20},
  {"vorn: system/physics/circle_collider2D.modifier",      "early", "on",     21},
  {"vorn: system/physics/capsule_collider2D.modifier",     "early", "on",     22},
  {"vorn: system/physics/polygon_collider2D.modifier",     "early", "on",     23},
  {"vorn: system/physics/segment_collider2D.modifier",     "early", "on",     24},
  {"vorn: system/physics/chain_collider2D.modifier",       "early", "on",     25},
  {"vorn: system/physics/character2D.modifier",            "early", "on",     26},
  {"vorn: system/physics/joint3D.modifier",                "early", "after",  0},
  {"vorn: system/physics/joint2D.modifier",                "early", "after",  1},
  {"vorn: system/physics/vehicle3D.modifier",              "early", "after",  2},
  {"vorn: system/physics/wheel3D.modifier",                "early", "after",  3},
};

// Rows of the four asset types: "<id>.<subtype>.vn" read onto the engine's row types.
struct RowCompiler {
  const char* compiler;
  const char* subtype;
  const char* output_type;
  const char* row_block;
};
constexpr RowCompiler kRowCompilers[] = {
  {"physics_channel_row",      "channel",          kChannelAssetTypeText,     "vorn: asset/physics_channel.block"},
  {"physics_preset_row",       "preset",           kPresetAssetTypeText,      "vorn: asset/physics_preset.block"},
  {"physics_material_row",     "physics_material", kMaterialAssetTypeText,    "vorn: asset/physics_material.block"},
  {"physics_material_map_row", "material_map",     kMaterialMapAssetTypeText, "vorn: asset/physics_material_map.block"},
};
// clang-format on

void register_row_compilers() {
  for (const RowCompiler& row : kRowCompilers) {
    if (assets::has_compiler(row.compiler)) continue;
    assets::AssetCompiler c;
    c.type = row.compiler;
    c.version = "1";
    c.extensions = "vn";
    c.subtype = row.subtype;
    c.output_type = row.output_type;
    c.row_block = row.row_block;
    assets::register_compiler(std::move(c));
  }
}

void register_loaders() {
  using Loader = void (*)(ID32, const vn::Array<ID32>&);
  const struct {
    ID32 type;
    const char* text;
    Loader fn;
  } loaders[] = {
      {kChannelAssetType, kChannelAssetTypeText, channel_loader},
      {kPresetAssetType, kPresetAssetTypeText, preset_loader},
      {kMaterialAssetType, kMaterialAssetTypeText, material_loader},
      {kMaterialMapAssetType, kMaterialMapAssetTypeText, material_map_loader},
  };
  for (const auto& l : loaders) {
    if (strings::initialized()) strings::add(l.text);
    if (assets::has_loader(l.type)) continue;
    Loader fn = l.fn;
    assets::register_loader(l.type, [fn](ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) { fn(type, rows); });
  }
}

// Sets the engine's modifier asset of every physics type whose handle names no live asset.
void set_engine_modifier_assets() {
  if (!assets::initialized() || !strings::initialized() || !blocks::initialized()) return;
  define_modifier_asset_block();
  const ID32 asset_type = strings::add(kModifierAssetType);
  for (u32 i = 0; i < detail::kPhysicsTypeCount; ++i) {
    const PhysicsTypePlacement& p = kPlacements[i];
    detail::EngineModifierAsset& mine = g_module.modifier_assets[i];
    ID32 type = strings::add(p.type);
    u32 current = assets::get_handle(asset_type, type);
    // Ours from an earlier init, a project's, or one an enclosing universe set: it stays.
    if (current && blocks::valid_block(current)) continue;
    ModifierPlacement placement{strings::add(p.phase), strings::add(p.stage), p.priority};
    blocks::BlockStruct block = make_modifier_asset(&placement, 1, nullptr, 0);
    if (!block) return;
    if (mine.block && blocks::valid_block(mine.block)) blocks::destroy(mine.block);
    mine = {type, block, 0};
    assets::set_handle(asset_type, type, block);
  }
}

void release_engine_modifier_assets() {
  const ID32 asset_type = core::id32(kModifierAssetType);
  for (detail::EngineModifierAsset& mine : g_module.modifier_assets) {
    if (!mine.block) continue;
    if (assets::initialized() && assets::get_handle(asset_type, mine.type) == mine.block)
      assets::set_handle(asset_type, mine.type, mine.previous);
    if (blocks::initialized() && blocks::valid_block(mine.block)) blocks::destroy(mine.block);
    mine = {};
  }
}

// Logs every registered channel with the channels it may meet.
void log_pair_table(const CollisionConfig& c) {
  for (u32 i = 0; i < c.channel_count; ++i) {
    char list[4096];
    u32 used = 0;
    list[0] = 0;
    for (u32 j = 0; j < c.channel_count; ++j) {
      if (c.pairs[i][j] != 1) continue;
      const char* name = text_of(c.channel_ids[j]);
      u32 sep = used ? 2 : 0, n = (u32)strlen(name);
      if (used + sep + n + 1 > sizeof(list)) break;
      if (sep) memcpy(list + used, ", ", 2);
      memcpy(list + used + sep, name, n);
      used += sep + n;
      list[used] = 0;
    }
    spdlog::debug("vorn / world / physics / pair table / `{}` <-> {}\n", text_of(c.channel_ids[i]), used ? list : "(none)");
  }
}

}  // namespace

// --- responses -----------------------------------------------------------------------------

CollisionResponse response_from_id(ID32 id) {
  if (id == core::id32("ignore")) return CollisionResponse::ignore;
  if (id == core::id32("overlap")) return CollisionResponse::overlap;
  if (id == core::id32("inherit")) return CollisionResponse::inherit;
  return CollisionResponse::block;
}

const char* response_name(CollisionResponse r) {
  switch (r) {
    case CollisionResponse::inherit: return "inherit";
    case CollisionResponse::ignore: return "ignore";
    case CollisionResponse::overlap: return "overlap";
    case CollisionResponse::block: return "block";
  }
  return "?";
}

CollisionResponse response_get(u64 mask, u32 slot) {
  if (slot >= kMaxCollisionChannels) return CollisionResponse::ignore;
  return (CollisionResponse)((mask >> (2 * slot)) & 3u);
}

void response_set(u64& mask, u32 slot, CollisionResponse r) {
  if (slot >= kMaxCollisionChannels) return;
  mask = (mask & ~(3ull << (2 * slot))) | ((u64)((u32)r & 3u) << (2 * slot));
}

CollisionResponse response_between(u32 slot_a, u64 mask_a, u32 slot_b, u64 mask_b) {
  return std::min(response_get(mask_a, slot_b), response_get(mask_b, slot_a));
}

u32 channel_bit(u32 slot) { return slot < kMaxCollisionChannels ? 1u << slot : 0u; }

// --- configuration -------------------------------------------------------------------------

CollisionConfig& config() {
  if (!g_module.config) {
    vn::Allocator* a = detail::module_allocator();
    g_module.config = VN_NEW_TAG(a, "config", CollisionConfig, a);
  }
  return *g_module.config;
}

u8 find_channel_slot(const CollisionConfig& c, ID32 channel) {
  for (u32 i = 0; i < c.channel_count; ++i)
    if (c.channel_ids[i] == channel) return (u8)i;
  return kUnbakedSlot;
}

u8 register_channel(CollisionConfig& c, ID32 channel, bool is_trace, CollisionResponse default_response) {
  u8 found = find_channel_slot(c, channel);
  if (found != kUnbakedSlot) return found;
  if (c.channel_count >= kMaxCollisionChannels) {
    spdlog::error(
        "vorn / world / physics / collision channel limit reached ({}/{}), cannot register channel `{}` - remove unused "
        "channels or increase kMaxCollisionChannels\n",
        (u32)c.channel_count, kMaxCollisionChannels, (u32)channel);
    return kUnbakedSlot;
  }
  u8 slot = c.channel_count;
  c.channel_ids[slot] = channel;
  c.channels[slot] = CollisionChannel{channel, is_trace, default_response};
  c.channel_count += 1;
  return slot;
}

CollisionPreset* find_preset(CollisionConfig& c, ID32 preset) {
  for (CollisionPreset& p : c.presets)
    if (p.id == preset) return &p;
  return nullptr;
}

void queue_preset(ID32 preset) {
  CollisionConfig& c = config();
  if (preset && vn::array::index_of(c.pending, preset) < 0) vn::array::push(c.pending, preset);
}

void queue_all_presets() {
  CollisionConfig& c = config();
  for (u64 i = 0; i < c.presets.count; ++i) queue_preset(c.presets.items[i].id);
}

bool bake_preset(const AssetView& view, u8& slot, u64& responses) {
  CollisionConfig& c = config();
  ID32 channel = view.valid ? rows::row_id(view, core::id32("channel"), 0) : 0;
  u8 own = find_channel_slot(c, channel);
  if (own == kUnbakedSlot) {
    spdlog::warn("vorn / world / physics / bake / preset references unknown channel `{}`\n", text_of(channel));
    return false;
  }
  CollisionResponse fallback = response_from_id(rows::row_id(view, core::id32("default_response"), core::id32("inherit")));
  vn::Array<Override> overrides(vn::default_allocator());
  const ID32 key = core::id32("overrides");
  i32 count = rows::row_count(view, key);
  for (i32 i = 0; i < count; ++i) {
    AssetView o = view.object(key, (u32)i);
    if (!o.valid) continue;
    vn::array::push(overrides, Override{rows::row_id(o, core::id32("channel"), 0),
                                        response_from_id(rows::row_id(o, core::id32("response"), core::id32("block")))});
  }
  u64 mask = 0;
  for (u32 i = 0; i < c.channel_count; ++i) {
    CollisionResponse r = fallback;
    for (const Override& o : overrides)
      if (o.channel == c.channel_ids[i]) {
        r = o.response;
        break;
      }
    if (r == CollisionResponse::inherit) r = c.channels[i].default_response;
    response_set(mask, i, r);
  }
  slot = own;
  responses = mask;
  return true;
}

i32 flush_presets() {
  CollisionConfig& c = config();
  if (c.pending.count == 0) return 0;
  i32 baked = 0;
  for (u64 i = 0; i < c.pending.count; ++i) {
    ID32 id = c.pending.items[i];
    CollisionPreset* preset = find_preset(c, id);
    if (!preset) continue;
    AssetView view = asset_view(kPresetAssetType, id);
    if (!view.valid) {
      spdlog::warn("vorn / world / physics / flush / invalid AssetView for preset `{}`, skipping\n", text_of(id));
      continue;
    }
    u8 slot = kUnbakedSlot;
    u64 mask = 0;
    if (!bake_preset(view, slot, mask)) continue;
    preset->channel_slot = slot;
    preset->responses = mask;
    baked += 1;
    spdlog::debug("vorn / world / physics / flush / rebaked preset `{}` on channel slot {}\n", text_of(id), (u32)slot);
  }
  vn::array::clear(c.pending);
  rebuild_pair_table(c);
  if (baked == 0) return 0;
  c.generation += 1;
  spdlog::debug("vorn / world / physics / flush / rebaked {} preset(s), pair table rebuilt (generation={})\n", baked,
                c.generation);
  return baked;
}

void rebuild_pair_table(CollisionConfig& c) {
  const u32 n = c.channel_count;
  c.pairs_stamp += 1;
  for (u32 i = 0; i < kMaxCollisionChannels; ++i)
    for (u32 j = 0; j < kMaxCollisionChannels; ++j)
      c.pairs[i][j] = i < n && j < n && c.channels[i].default_response != CollisionResponse::ignore &&
                              c.channels[j].default_response != CollisionResponse::ignore
                          ? 1
                          : 0;
  for (const CollisionPreset& p : c.presets) {
    if (p.channel_slot >= n) continue;
    for (u32 j = 0; j < n; ++j)
      if (response_get(p.responses, j) != CollisionResponse::ignore) c.pairs[p.channel_slot][j] = c.pairs[j][p.channel_slot] = 1;
  }
}

u8 pair_get(u32 a, u32 b) {
  if (a >= kMaxCollisionChannels || b >= kMaxCollisionChannels) return 0;
  return config().pairs[a][b];
}

u64 pair_mask(u32 slot) {
  if (slot >= kMaxCollisionChannels) return 0;
  const CollisionConfig& c = config();
  u64 mask = 0;
  for (u32 j = 0; j < c.channel_count; ++j)
    if (c.pairs[slot][j]) mask |= 1ull << j;
  return mask;
}

u64 responses_or_pairs(u32 slot, u64 responses, bool own) {
  if (own) return responses;
  u64 paired = 0;
  const u64 pairs = pair_mask(slot);
  for (u32 j = 0; j < kMaxCollisionChannels; ++j)
    if (pairs & (1ull << j)) response_set(paired, j, CollisionResponse::block);
  return paired;
}

void warn_if_no_channels(WorldData& w) {
  if (w._no_channels_warned || config().channel_count) return;
  w._no_channels_warned = 1;
  spdlog::warn("vorn / world / physics / {} steps bodies, but no collision channels are loaded: bodies collide with nothing\n",
               w._name.count ? w._name.items : "<unnamed world>");
}

// --- loaders -------------------------------------------------------------------------------

void channel_loader(ID32 type, const vn::Array<ID32>& ids) {
  spdlog::debug("vorn / world / physics / channel loader / processing {} asset(s)\n", ids.count);
  CollisionConfig& c = config();
  for (ID32 id : ids) {
    AssetView view = asset_view(type, id);
    if (!view.valid) {
      spdlog::warn("vorn / world / physics / channel loader / invalid AssetView for `{}`\n", text_of(id));
      continue;
    }
    bool is_trace = rows::row_bool(view, core::id32("is_trace"), false);
    CollisionResponse r = response_from_id(rows::row_id(view, core::id32("default_response"), core::id32("block")));
    if (r == CollisionResponse::inherit) {
      spdlog::warn(
          "vorn / world / physics / channel loader / channel `{}` has default_response=inherit (not valid on a channel), "
          "clamping to block\n",
          text_of(id));
      r = CollisionResponse::block;
    }
    u8 slot = register_channel(c, id, is_trace, r);
    // Handles count from 1, so that the first channel is not read as missing.
    assets::set_handle(type, id, slot == kUnbakedSlot ? (u32)kUnbakedSlot : slot + 1u);
    spdlog::debug("vorn / world / physics / channel loader / registered `{}` slot={} is_trace={} default_response={}\n",
                  text_of(id), (u32)slot, is_trace ? "true" : "false", response_name(r));
  }
  queue_all_presets();
  u64 queued = c.pending.count;
  flush_presets();
  // With no preset queued the flush leaves the table alone: the new channels' pairs open here.
  if (queued == 0) rebuild_pair_table(c);
  spdlog::debug("vorn / world / physics / channel loader / done ({} channels now registered, {} presets rebaked)\n",
                (u32)c.channel_count, queued);
  log_pair_table(c);
}

void preset_loader(ID32 type, const vn::Array<ID32>& ids) {
  spdlog::info("vorn / world / physics / preset loader / processing {} asset(s)\n", ids.count);
  CollisionConfig& c = config();
  for (ID32 id : ids) {
    if (!find_preset(c, id)) vn::array::push(c.presets, CollisionPreset{id, kUnbakedSlot, 0});
    u32 index = 0;
    while (c.presets.items[index].id != id) ++index;
    assets::set_handle(type, id, index + 1);
    queue_preset(id);
    spdlog::debug("vorn / world / physics / preset loader / registered `{}` (queued for bake)\n", text_of(id));
  }
  flush_presets();
  spdlog::debug("vorn / world / physics / preset loader / done ({} presets now registered, {} channels in table)\n",
                c.presets.count, (u32)c.channel_count);
  log_pair_table(c);
}

// --- module --------------------------------------------------------------------------------

const PhysicsTypePlacement* modifier_placements(u32* count) {
  if (count) *count = detail::kPhysicsTypeCount;
  return kPlacements;
}

void init() {
  spdlog::info("vorn / world / physics / init / registering collision channel + preset + material + material_map asset loaders\n");
  if (assets::initialized()) {
    register_row_compilers();
    register_loaders();
  }
  set_engine_modifier_assets();
}

void shutdown() {
  detail::free_materials();
  if (g_module.config) VN_DELETE(g_module.allocator, g_module.config);
  g_module.config = nullptr;
  release_engine_modifier_assets();
  g_module.allocator = nullptr;
}

}  // namespace vorn::world::physics
