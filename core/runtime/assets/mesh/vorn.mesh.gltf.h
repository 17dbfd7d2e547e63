#pragma once

// The glTF/GLB importer on our glTF reader: level import (one element per triangle primitive
// and instancing node through the attribute step), the scene-level form the previews call with
// a file they keep open, the texture-coordinate choice, material parameter sets with the
// buffer-held images written beside the source, skeletons and clips, the node animation bake
// into anim text and the importer row of the mesh compile bridge.

#include <string>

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

// Materials. Texture slots: "normal", "emission_color", "occlusion", "base_color" and
// "metallic_roughness" (the last two of the metallic-roughness model only).
const gltf::TextureView* mesh_gltf_material_texture(const gltf::Material& material, const char* slot);
// A texture whose image has no URI and lies in a buffer view of a loaded buffer.
bool mesh_gltf_has_buffer_image(const gltf::File& file, i32 texture);
// The file name (without extension) of a buffer-held image: the slot name, or "<slot>_<image
// index>" when the file's materials use more than one buffer-held image in that slot.
std::string mesh_gltf_image_name(const gltf::File& file, i32 texture, const char* slot);
// The folder a source's buffer-held images go to: its normalised path and ".assets".
std::string mesh_gltf_assets_folder(const char* path);
// Logs where a texture's image comes from and writes a buffer-held one to
// "<folder>/<image name><.png|.jpg>", unless a file with the same bytes stands there already.
// Write failures are not reported back.
void mesh_gltf_write_embedded_image(const gltf::File& file, i32 texture, const char* slot, const std::string& folder);
// Adds the image parameter `param` of a texture: its URI as written, or "<record folder>/<image
// name><ext>"; nothing for no texture, a "data:" URI, or neither URI nor MIME type.
void mesh_gltf_texture_param(const gltf::File& file, MeshMaterialParams& set, i32 texture, const char* param,
                             const char* slot, const std::string& record_folder);
// One set per material (name, factors, image parameters named relative to the source's folder
// as "<file name>.assets/...", emission, flags, alpha), appended after writing the buffer-held
// images into mesh_gltf_assets_folder(path); true when the file and its buffers load.
bool mesh_list_gltf_materials(const char* path, vn::Array<MeshMaterialParams>& out);

// Node animations: animations with a channel on a node that is no joint ("unnamed" without a
// name), each once.
bool mesh_list_gltf_node_anims(const char* path, vn::Array<ID32>& out);
// Writes the animation's translation, rotation (degrees) and scale channels on named non-joint
// nodes as anim text to `output` (rate: the animation's last key time, key times divided by
// it); false with nothing written when there is none or the write fails.
bool mesh_bake_gltf_node_anim(const char* path, const char* animation, const char* output);

// Fills the bridge's glTF row (mesh_set_importer; vorn.mesh.rows.cpp).
void mesh_register_gltf_importer();

}  // namespace vorn::mesh
