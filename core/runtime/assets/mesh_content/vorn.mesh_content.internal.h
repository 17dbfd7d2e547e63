#pragma once

// What the record module and the two populators share: the allocator, the animation target
// sets and the node pass that follows the clips.

#include <unordered_set>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/allocator.h"

namespace vorn::gltf {
struct Image;
}

namespace vorn::assets::mesh_content {

struct MeshContentData;
// Frees the record's preview level and its elements' vertex bundles.
void release_preview(MeshContentData& record);

// The assets allocator (the default one before the assets module is up).
vn::Allocator* detail_alloc();

// Points create at another schema name (tests of an undefined schema); null restores the
// engine's.
void set_schema_name(const char* name);

// Names in first-insertion order, each once.
struct Targets {
  std::vector<ID32> names;  // in the order first added
  std::unordered_set<ID32> seen;
  void add(ID32 name) {
    if (seen.insert(name).second) names.push_back(name);
  }
  bool has(ID32 name) const { return seen.count(name) != 0; }
};

// Appends to each named node's `animated_in_clips` the clips, then the node animations, whose
// `targets` hold its name.
void write_animated_in_clips(const AssetView& root);

// The image's mime type, else one from its URI's or name's extension (jpeg, png), else 0.
ID32 gltf_image_mime(const gltf::Image& image);

}  // namespace vorn::assets::mesh_content
