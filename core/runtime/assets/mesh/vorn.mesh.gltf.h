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

// Fills the bridge's glTF row (mesh_set_importer; vorn.mesh.rows.cpp).
void mesh_register_gltf_importer();

}  // namespace vorn::mesh
