#pragma once

// The FBX/OBJ importer: its eight entry operations (materials, a level, skeleton roots, a
// skeleton, clips, a clip, node animations, a node animation bake) on the scene-file reader,
// the scene-level forms the previews call with a scene they keep open, and the importer row of
// the mesh compile bridge.

#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.import.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace vorn::mesh {

// One set per material, appended; true when the file opened. Embedded textures are written
// into "<path>.assets/".
bool mesh_list_fbx_materials(const char* path, vn::Array<MeshMaterialParams>& out);
// Appends the level's elements; false when the file does not open or the level's node is
// missing.
bool mesh_import_fbx_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& settings,
                           const vn::Hash<ID32>& materials);
bool mesh_list_fbx_skeleton_roots(const char* path, vn::Array<ID32>& out);
bool mesh_import_fbx_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out);
bool mesh_list_fbx_clips(const char* path, vn::Array<ID32>& out);
// One track per joint of the skeleton; a cut with start and end lasts end - start (end -1:
// the take's duration - start).
bool mesh_import_fbx_clip(const char* path, const char* take, f64 start, f64 end, const skeletal::Skeleton& skeleton,
                          skeletal::RawAnimation& out);
bool mesh_list_fbx_node_anims(const char* path, vn::Array<ID32>& out);
// Writes the take's non-bone node animation as anim text to `output`; false with nothing
// written when there is none or the write fails.
bool mesh_bake_fbx_node_anim(const char* path, const char* take, const char* output);

// Scene-level forms on a scene read with scene_file_read.
bool mesh_parse_fbx_scene(const SceneFile& scene, render::MeshLevel& level, const assets::AssetView& settings,
                          const vn::Hash<ID32>& materials);
// The same with settings read already.
bool mesh_parse_fbx_scene(const SceneFile& scene, render::MeshLevel& level, const MeshLevelSettings& settings,
                          const vn::Hash<ID32>& materials);
bool mesh_parse_fbx_skeleton(const SceneFile& scene, const char* path, const char* root, skeletal::RawSkeleton& out);
// Root bones of the scene (their names' ids appended); true, also when there are none.
bool mesh_find_fbx_skeleton_roots(const SceneFile& scene, const char* path, vn::Array<ID32>& out);
// The first node whose name's id equals `name`; "<root>" also names the scene's root. -1: none.
i32 mesh_fbx_find_node(const SceneFile& scene, ID32 name);

// Fills the bridge's FBX/OBJ row (mesh_set_importer; vorn.mesh.rows.cpp).
void mesh_register_fbx_importer();

}  // namespace vorn::mesh
