#pragma once

// What the animation suites share: a test animation block type (the fields the anim system reads
// a source from), an anim modifier type whose inline data is of that type, and a one-row block
// of the test type; animation assets as rows of the anim asset block.

#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.anim.h"

namespace vorn::world::anim_fixtures {

constexpr const char* kTestAnimType = "vorn: world/test/anim.block";

// The test animation type has the engine's anim asset layout.
inline constexpr const char* kAnimDefinition = anim::kAnimAssetBlockText;

// `play` first, unlike the engine's own block: the system finds its fields by name.
inline constexpr char kAnimModifierDefinition[] = R"(block = {
  fields = [
    { name = "play" type = "[id32]" }
    { name = "internal" type = "object" tags = [ { name = "reftype" string = "vorn: world/test/anim.block" } ] }
  ]
})";

// Defines the test animation type and the anim modifier over it.
inline void define_anim_blocks() {
  blocks::define(strings::add(kTestAnimType), kAnimDefinition, sizeof(anim::kAnimAssetBlockText) - 1);
  blocks::define(strings::add(anim::kAnimModifier), kAnimModifierDefinition, (i32)sizeof(kAnimModifierDefinition) - 1);
}

// A block of the test anim type whose row 0 holds `fields` (block text).
inline blocks::BlockStruct anim_block(const std::string& fields) {
  blocks::BlockStruct b = blocks::create(strings::add(kTestAnimType));
  blocks::BlockInstance row = blocks::add(b);
  std::string text = "{ " + fields + " }";
  blocks::parse_fields_vn_text(b, row, text.data(), text.size());
  return b;
}

inline blocks::BlockInstance row0(blocks::BlockStruct b) { return blocks::get_instance_at(b, 0); }

// Animation assets for one case: rows in the anim asset block, marked loaded.
struct AnimAssets {
  ID32 type = core::id32(anim::kAnimAssetType);
  blocks::BlockStruct kept = 0, block = 0;
  AnimAssets() {
    kept = assets::get_block(type);
    block = blocks::create(strings::add(kTestAnimType));
    assets::register_asset_block(type, block, false);
  }
  ID32 add(const char* name, const std::string& fields) {
    ID32 asset = strings::add(name);
    blocks::BlockInstance row = blocks::add(block, asset);
    std::string text = "{ " + fields + " }";
    blocks::parse_fields_vn_text(block, row, text.data(), text.size());
    assets::mark_loaded(type, asset);
    return asset;
  }
  ~AnimAssets() {
    assets::register_asset_block(type, kept, false);
    blocks::destroy(block);
  }
};

}  // namespace vorn::world::anim_fixtures
