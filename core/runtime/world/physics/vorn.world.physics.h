#pragma once

// The shared physics module: the process-wide collision configuration (channels by slot,
// presets baked into packed response masks, the 32 by 32 pair table and its rebake
// generation), physics materials and material maps, their asset loaders and row compilers,
// and the engine's modifier assets that place every physics modifier type. 2D and 3D
// physics read it; everything here runs on the main thread.
//
// The state belongs to the world module: made on first use from its allocator, set aside
// with it, and freed by `shutdown`, which the world module's shutdown runs after every world
// is gone.

#include <glm/vec3.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::physics {

// --- asset types ---------------------------------------------------------------------------

constexpr const char* kChannelAssetTypeText = "vorn: system/physics/channel.asset";
constexpr const char* kPresetAssetTypeText = "vorn: system/physics/preset.asset";
constexpr const char* kMaterialAssetTypeText = "vorn: system/physics/physics_material.asset";
constexpr const char* kMaterialMapAssetTypeText = "vorn: system/physics/material_map.asset";
constexpr ID32 kChannelAssetType = core::id32(kChannelAssetTypeText);
constexpr ID32 kPresetAssetType = core::id32(kPresetAssetTypeText);
constexpr ID32 kMaterialAssetType = core::id32(kMaterialAssetTypeText);
constexpr ID32 kMaterialMapAssetType = core::id32(kMaterialMapAssetTypeText);

// --- responses -----------------------------------------------------------------------------

// How two channels meet. Inherit (take the channel's default) is valid only inside presets
// and never packed.
enum class CollisionResponse : i32 { inherit = -1, ignore = 0, overlap = 1, block = 2 };

constexpr u32 kMaxCollisionChannels = 32;
// The slot of a preset that is not baked, and of a channel past the limit.
constexpr u8 kUnbakedSlot = 255;

// "ignore" 0, "overlap" 1, "inherit" -1; every other id (unknown texts too) block.
CollisionResponse response_from_id(ID32 id);
// "inherit", "ignore", "overlap", "block"; "?" for anything else.
const char* response_name(CollisionResponse r);

// A response mask: 2 bits per channel slot, slot s in bits 2s and 2s+1. Slots of 32 and
// more read ignore and are never written.
CollisionResponse response_get(u64 mask, u32 slot);
void response_set(u64& mask, u32 slot, CollisionResponse r);
// The response of a pair of objects: the smaller of each side's response toward the other
// (ignore beats overlap beats block).
CollisionResponse response_between(u32 slot_a, u64 mask_a, u32 slot_b, u64 mask_b);
// 1 << slot; 0 for a slot of 32 or more.
u32 channel_bit(u32 slot);

// --- the collision configuration ----------------------------------------------------------

struct CollisionChannel {
  u32 id = 0;  // the channel asset's id
  bool is_trace = false;
  CollisionResponse default_response = CollisionResponse::block;  // never inherit
};

struct CollisionPreset {
  u32 id = 0;  // the preset asset's id
  u8 channel_slot = kUnbakedSlot;
  u64 responses = 0;
};

struct CollisionConfig {
  CollisionChannel channels[kMaxCollisionChannels];
  u8 channel_count = 0;
  u32 channel_ids[kMaxCollisionChannels] = {};
  vn::Array<CollisionPreset> presets;
  u8 pairs[kMaxCollisionChannels][kMaxCollisionChannels] = {};  // 1 where two slots may meet
  vn::Array<ID32> pending;                                       // preset ids queued for baking
  u32 generation = 0;                                            // raised by every flush that bakes
  u32 pairs_stamp = 0;                                           // raised by every pair table rebuild

  explicit CollisionConfig(vn::Allocator* a) : presets(a), pending(a) {}
};

// The one configuration, made on first use.
CollisionConfig& config();

// The slot of a channel; 255 when it has none.
u8 find_channel_slot(const CollisionConfig& c, ID32 channel);
// The channel's slot: its first one when registered before (nothing changes), a new one
// otherwise, 255 with an error line when all 32 are taken.
u8 register_channel(CollisionConfig& c, ID32 channel, bool is_trace, CollisionResponse default_response);
CollisionPreset* find_preset(CollisionConfig& c, ID32 preset);

// Queues a preset for the next flush (not 0, not twice).
void queue_preset(ID32 preset);
void queue_all_presets();
// Bakes the queued presets from their asset rows and rebuilds the pair table; the number
// baked. The generation grows when it is not 0.
i32 flush_presets();
// A preset asset row into its channel slot and response mask; false (outputs untouched) when
// its channel has no slot.
bool bake_preset(const assets::AssetView& view, u8& slot, u64& responses);
void rebuild_pair_table(CollisionConfig& c);
// The pair table entry of two slots, 0 when either is 32 or more.
u8 pair_get(u32 a, u32 b);
// Bit j for every registered slot j paired with `slot`.
u64 pair_mask(u32 slot);
// The responses a body answers with: its own when it has them (a preset, or responses set by a
// script), else block toward every slot the pair table pairs with its slot, ignore elsewhere.
u64 responses_or_pairs(u32 slot, u64 responses, bool own);
// Called by a world about to step bodies: with no channel registered every pair is empty, so
// the world's first such step writes one warn line naming it; later steps write nothing.
void warn_if_no_channels(WorldData& w);

// --- physics materials ---------------------------------------------------------------------

struct PhysicsMaterial {
  u32 id = 0;
  ID32 surface_class = 0;
  f32 friction_override = -1;     // negative: no override
  f32 restitution_override = -1;  // negative: no override
  ID32 extra_id = 0;              // carried, not read by physics
  struct Launch {
    bool enabled = false;
    glm::vec3 velocity{0, 12, 0};
    bool additive = false;
    f32 min_speed = 0;  // minimum approach speed
    f32 cooldown = 0.5f;
    bool cancel_along_direction = true;
  } launch;
  struct Conveyor {
    bool enabled = false;
    glm::vec3 surface_velocity{0, 0, 0};
    bool option = false;  // carried, not read by physics
  } conveyor;
  struct Bounce {
    bool enabled = false;
    f32 magnitude = 1;   // restitution
    f32 damping = 0.9f;  // tangential factor
    f32 min_speed = 0.5f;
    f32 max_speed = 0;
  } bounce;
  struct OneWay {
    bool enabled = false;
    glm::vec3 direction{0, 1, 0};
    f32 tolerance = 0.01f;  // pass-through speed
  } one_way;
};

// A rule's kind, from its pattern text; a lower kind is more specific.
enum class MatchKind : u8 { exact = 0, prefix = 1, suffix = 2, contains = 3 };
MatchKind match_kind_of(const char* pattern);

struct MaterialRule {
  ID32 pattern = 0;
  ID32 material = 0;
  MatchKind match_kind = MatchKind::exact;
  u16 pattern_length = 0;  // 0 when the text is unknown
};

struct MaterialMap {
  u32 id = 0;
  vn::Array<MaterialRule>* by_name = nullptr;
  vn::Array<MaterialRule>* by_asset_id = nullptr;
};

// Patterns longer than this, or with more stars, are dropped when a map loads.
constexpr u32 kMaxPatternBytes = 255;
constexpr u32 kMaxPatternStars = 2;

// Records live until shutdown and are overwritten in place by reloads, so kept pointers see
// the loaded values. Id 0 never makes one.
PhysicsMaterial* find_material(ID32 id);
PhysicsMaterial* ensure_material(ID32 id);
MaterialMap* find_material_map(ID32 id);
MaterialMap* ensure_material_map(ID32 id);
// The material of a part: the best by-name rule for the name, else the best by-asset-id rule
// for the asset id, else the fallback.
ID32 material_map_resolve(const MaterialMap* map, ID32 name, ID32 asset_id, ID32 fallback);

// --- loaders and module --------------------------------------------------------------------

void channel_loader(ID32 type, const vn::Array<ID32>& ids);
void preset_loader(ID32 type, const vn::Array<ID32>& ids);
void material_loader(ID32 type, const vn::Array<ID32>& ids);
void material_map_loader(ID32 type, const vn::Array<ID32>& ids);

// Registers the four loaders (once per registry) and the development build's row compilers,
// and sets the engine's modifier assets of the physics modifier types where no asset of a
// project is set.
void init();
// Frees maps, materials and the configuration, and the engine's modifier assets.
void shutdown();

// The physics modifier types in their sorted order, with the engine's placements.
struct PhysicsTypePlacement {
  const char* type;  // "vorn: system/physics/<name>.modifier"
  const char* phase;
  const char* stage;
  f32 priority;
};
const PhysicsTypePlacement* modifier_placements(u32* count);

namespace detail {
// The module state moves with the world module when a suite sets that aside.
void* set_aside_state();
void restore_state(void* kept);
}  // namespace detail

}  // namespace vorn::world::physics
