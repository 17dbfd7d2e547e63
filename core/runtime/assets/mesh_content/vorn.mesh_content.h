#pragma once

// Mesh content records: one record per FBX, OBJ, glTF or GLB file, holding the file's whole
// description as one block of "vorn: mesh_content/mesh_content.block" (written by the FBX and
// glTF populators) and the reader's open scene, so embedded texture bytes are handed out
// without copies. Records live in a handle pool on the assets allocator. Main thread only.

#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::mesh {
struct SceneFile;
}
namespace vorn::gltf {
struct File;
}
namespace vorn::render {
struct MeshLevel;
}

namespace vorn::assets {

// Handle of a mesh content record: 21-bit index, 11-bit generation; 0 is never a record.
struct MeshContent {
  u32 id;
  MeshContent() = default;
  constexpr MeshContent(u32 v) : id(v) {}
  constexpr operator u32() const { return id; }
};

}  // namespace vorn::assets

namespace vorn::assets::mesh_content {

constexpr const char* kSchemaName = "vorn: mesh_content/mesh_content.block";
// Names and extras copied from a file are cut to this many bytes (on a UTF-8 boundary).
constexpr u32 kTextMaxBytes = 4096;

constexpr ID32 kFormatFbx = core::id32("fbx");
constexpr ID32 kFormatObj = core::id32("obj");
constexpr ID32 kFormatGltf = core::id32("gltf");
constexpr ID32 kFormatGlb = core::id32("glb");
constexpr ID32 kFormatUnknown = core::id32("unknown");
constexpr ID32 kStatusOk = core::id32("ok");
constexpr ID32 kStatusFailed = core::id32("failed");

// One embedded image; `data` points into the record's open scene and is not owned.
struct EmbeddedTexture {
  ID32 name;
  ID32 mime;  // 0 when unknown
  const u8* data;
  u64 size;
};

struct MeshContentData {
  ID32 path;    // interned as given to create
  ID32 format;  // kFormat*
  mesh::SceneFile* fbx;  // the open FBX/OBJ scene, null until loaded
  gltf::File* gltf;      // the open glTF/GLB file with its buffers, null until loaded
  blocks::BlockStruct block;
  blocks::BlockInstance instance;
  vn::Array<EmbeddedTexture>* textures;
  render::MeshLevel* preview;  // the last geometry preview's level, owned
};

// Sets up the pool and the layout listener; create runs it when there is no pool.
void ready();
// A record of the file at `path`; 0 for a null or empty path, while the schema is undefined
// or when the block cannot be made. A file that does not load still gives a live record whose
// `status` is "failed" with the reason in `warnings`.
MeshContent create(const char* path);
bool valid(MeshContent content);
// The pool exists (from the first create until shutdown).
bool running();
// Releases the preview level, the block, the texture list and the scene; no-op when invalid.
void destroy(MeshContent content);
blocks::BlockStruct block(MeshContent content);
blocks::BlockInstance instance(MeshContent content);
// The bytes of embedded texture `index` (valid until the record goes) with their size in
// `size`; null and 0 when there are none.
const u8* texture_bytes(MeshContent content, i32 index, u64* size);
// Writes embedded texture `index` to `path`. A relative path lies under the project root and
// may not leave it. False, and no file, on any failure.
bool texture_save(MeshContent content, i32 index, const char* path);
// The file a path from outside names, into `target`: a relative path lies under the project
// root and may not leave it (one error line naming `what`); an absolute one is simplified.
// False for a null or empty path or one that leaves.
bool project_path(const char* path, std::string& target, const char* what);
// Releases every record (preview, block, textures, scene) and the pool; runtime destroy.
void shutdown();
// The "vorn.blocks.defined" handler: moves held blocks onto their type's current layout.
void on_blocks_defined();
// The record of a live handle, null otherwise (do not keep it across creates and destroys).
MeshContentData* data(MeshContent content);

// "fbx", "obj", "gltf", "glb" (each all lower or all upper case) or "unknown".
ID32 format_from_path(const char* path);
// "image/jpeg", "image/png", "image/ktx", "image/x-tga" from the extension, 0 otherwise.
ID32 mime_from_extension(const char* path);
// "image/png", "image/jpeg", "image/ktx" from the signature, 0 otherwise.
ID32 mime_from_bytes(const u8* bytes, u64 size);
// Gives each embedded texture the first material element naming it.
void link_embedded_textures(const AssetView& root);

// Previews (vorn.mesh_content.preview.cpp). Geometries of level `level` of a mesh asset's
// settings (the first row of `settings`, its "levels" list), each drawing with `material`: a
// new geo set (tag 3), empty when nothing was built, never 0. The level replaces the record's
// previous preview level; the geometries belong to the caller.
u32 build_preview_geometries(MeshContent content, blocks::BlockStruct settings, i32 level, u32 material);
// A skin over the preview level's bones for `source_skeleton`; 0 without a preview level or bones.
u32 build_skin_preview(MeshContent content, u32 source_skeleton);
// A skeleton of `skeleton_roots[root]` in the renderer's pool; 0 on failure.
u32 build_skeleton_preview(MeshContent content, i32 root);
// A clip of `clips[clip]` made for `target` (a live renderer skeleton); 0 on failure.
u32 build_clip_preview(MeshContent content, i32 clip, u32 target);

// The populators (vorn.mesh_content.fbx.cpp, vorn.mesh_content.gltf.cpp): load the file,
// keep it in the record and write the block; false with a reason in `why` when it does not load.
bool populate_fbx(MeshContentData& record, std::string* why);
bool populate_gltf(MeshContentData& record, std::string* why);

}  // namespace vorn::assets::mesh_content
