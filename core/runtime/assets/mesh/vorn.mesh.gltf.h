#pragma once

// The glTF/GLB importer on our glTF reader: level import (one element per triangle primitive
// and instancing node through the attribute step), the scene-level form the previews call with
// a file they keep open, the texture-coordinate choice and the importer row of the mesh
// compile bridge.

#include "core/runtime/assets/mesh/vorn.gltf_file.h"
#include "core/runtime/assets/mesh/vorn.mesh.import.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace vorn::mesh {

// The text of a reader result code.
const char* mesh_gltf_result_text(i32 result);

// Parses the source, loads its buffers and appends the level's elements; false with the
// error line when either fails or mesh_parse_gltf_data does.
bool mesh_import_gltf_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& settings,
                            const vn::Hash<ID32>& materials);
// Fills the level from a file whose buffers are loaded. Every primitive is checked before
// anything is appended: an index type other than u8/u16/u32, an index at or past the vertex
// count or an attribute shorter than the positions logs its error line and answers false with
// the level unchanged.
bool mesh_parse_gltf_data(const gltf::File& file, render::MeshLevel& level, const assets::AssetView& settings,
                          const vn::Hash<ID32>& materials);
bool mesh_parse_gltf_data(const gltf::File& file, render::MeshLevel& level, const MeshLevelSettings& settings,
                          const vn::Hash<ID32>& materials);
// The TEXCOORD slot of a primitive (0 to 7) for the settings' uv_index, -1 when it has none.
// `slots` holds each set's accessor, -1 when absent.
i32 mesh_gltf_pick_uv_set(const gltf::File& file, const gltf::Primitive& primitive, const i32 slots[8], i32 uv_index,
                          const char* from, const char* display_name);

// Skeletons and clips. A joint is a node some skin lists; a skin's root joint is its `skeleton`
// node, else its first joint whose parent is no joint of the skin.
bool mesh_gltf_is_joint(const gltf::File& file, i32 node);
// The root joints' names of the skins in file order (skins without a named root passed over).
bool mesh_list_gltf_skeleton_roots(const char* path, vn::Array<ID32>& out);
// The joints of the first skin whose root has that name, depth first from the skin's first
// joint whose parent lies outside it, transforms from TRS (a matrix is not read).
bool mesh_import_gltf_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out);
// Names of animations with a channel on a joint ("unnamed" without a name).
bool mesh_list_gltf_clips(const char* path, vn::Array<ID32>& out);
// One track per joint of the skeleton; a cut with start and end lasts end - start (end -1: the
// last key time - start); cubic-spline samplers read the value between the tangents; of keys at
// equal times the first is kept.
bool mesh_import_gltf_clip(const char* path, const char* animation, f64 start, f64 end,
                           const skeletal::Skeleton& skeleton, skeletal::RawAnimation& out);

// Fills the bridge's glTF row (mesh_set_importer; vorn.mesh.rows.cpp).
void mesh_register_gltf_importer();

}  // namespace vorn::mesh
