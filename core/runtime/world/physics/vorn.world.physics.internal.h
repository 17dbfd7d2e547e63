#pragma once

// The shared physics module's state, shared by its sources.

#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace vorn::world::physics::detail {

// The engine's modifier asset of one physics type, while init's is the one set.
struct EngineModifierAsset {
  ID32 type = 0;
  blocks::BlockStruct block = 0;
  u32 previous = 0;  // the handle it replaced
};

constexpr u32 kPhysicsTypeCount = 23;

struct Module {
  vn::Allocator* allocator = nullptr;  // where every record below came from
  CollisionConfig* config = nullptr;
  vn::Array<PhysicsMaterial*>* materials = nullptr;
  vn::Array<MaterialMap*>* material_maps = nullptr;
  EngineModifierAsset modifier_assets[kPhysicsTypeCount];
};

extern Module g_module;

// The world module's allocator (the default one without a world module), fixed at the first
// record made.
vn::Allocator* module_allocator();
// Frees the maps and materials with their registries.
void free_materials();

// The text of an id for log lines ("<unknown>" when never interned).
const char* text_of(ID32 id);
// The row of an asset in its type's registered block; invalid when either is missing.
assets::AssetView asset_view(ID32 type, ID32 asset);

}  // namespace vorn::world::physics::detail
