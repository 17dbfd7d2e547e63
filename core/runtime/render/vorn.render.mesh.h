#pragma once

// Meshes: the "VORNMESH" file (levels of detail, each with tags, a bone map and drawable
// elements holding indices, vertex attribute streams, bone bindings and bounds), its bounded
// reader and its writer, the mesh loader that uploads every buffer and keeps the records in the
// renderer's mesh pool behind the asset's handle, and the geometry made from one element.
// Main thread only. The file layout is in docs/mesh.md.

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/render/vorn.render.vertices.h"

namespace vorn::render {

using Mesh = u32;

constexpr ID32 kMeshAssetType = core::id32("vorn: type/mesh.asset");
constexpr char kMeshMagic[8] = {'V', 'O', 'R', 'N', 'M', 'E', 'S', 'H'};
// Tags a level keeps; further tags in a file are read and dropped.
constexpr u32 kMeshMaxTags = 8;
// Joint and bone-map indices lie below this.
constexpr u32 kMeshMaxJoints = 1024;
// Index formats of an element.
enum : u32 { kMeshIndexNone = 0, kMeshIndex16 = 1, kMeshIndex32 = 2 };
// Value types of attribute streams (vertex attribute formats).
enum : u32 { kMeshFloat3 = 15, kMeshFloat4 = 16 };
// Stencil reference of an element that sets none.
constexpr u32 kMeshStencilNotSet = 511;

struct MeshAttribute {
  ID32 name;         // "pos", "color", "uv", "normal", "bones", "weights"
  u32 slot;          // vertex slot the stream binds to
  VertexBuffer buffer;  // 0 until uploaded
  u32 value_type;    // kMeshFloat3 or kMeshFloat4
  u64 size;          // bytes of data
  u8* data;          // owned by the element, on its allocator
};

struct MeshBone {
  ID32 name;
  glm::mat4 inverse_bind;
  i32 joint;  // -1: none
};

struct MeshElement {
  u64 count = 0;  // indices when indexed, else vertices
  u32 primitive = (u32)PrimitiveType::triangles;
  u32 index_format = kMeshIndex16;
  glm::vec3 center{0.0f};
  glm::vec3 extent{0.0f};
  ID32 material = 0;
  u32 stencil_front = kMeshStencilNotSet;
  u32 stencil_back = kMeshStencilNotSet;
  IndexBuffer index_buffer = 0;  // 0 when not indexed or not uploaded
  Vertices vertices = 0;         // a user's cached bundle
  vn::Array<u32> indices;        // always 32-bit
  vn::Array<MeshAttribute> attributes;
  vn::Hash<MeshBone> bones;  // by bone name, in the order first bound
  ID32 source = 0;           // the source object's name ("generated" for generator output)
  ID32 slot = 0;             // the source material's name
  vn::Allocator* allocator;

  explicit MeshElement(vn::Allocator* a) : indices(a, 4), attributes(a, 8), bones(a), allocator(a) {}
  ~MeshElement();
  MeshElement(const MeshElement&) = delete;
  MeshElement& operator=(const MeshElement&) = delete;
  // Appends a stream holding a copy of `bytes`.
  void add_attribute(ID32 name, u32 slot, u32 value_type, const void* bytes, u64 size);
};

struct MeshLevel {
  ID32 name = 0;
  glm::vec3 center{0.0f};
  glm::vec3 extent{0.0f};
  ID32 tags[kMeshMaxTags] = {};
  i32 tag_count = 0;
  vn::Hash<u32> bone_map;  // bone name -> index
  vn::Array<MeshElement*> elements;
  vn::Allocator* allocator;

  explicit MeshLevel(vn::Allocator* a) : bone_map(a), elements(a, 8), allocator(a) {}
  // Frees the elements (not their device buffers: mesh_level_release does both).
  ~MeshLevel();
  MeshLevel(const MeshLevel&) = delete;
  MeshLevel& operator=(const MeshLevel&) = delete;
  MeshElement* add_element();
};

// One loaded mesh asset in the renderer's mesh pool.
struct MeshData {
  Mesh handle = 0;
  ID32 asset = 0;
  u32 skin = 0;  // Skin built from level 0; 0 when no element of level 0 has bones
  vn::Array<MeshLevel*> levels;
  explicit MeshData(vn::Allocator* a) : levels(a, 8) {}
};

// --- the file -----------------------------------------------------------------------------

// Reads a whole "VORNMESH" payload into new levels on `a` (appended to `out`). Every count and
// size is checked against the bytes left before anything is allocated; joint and bone-map
// indices must lie below kMeshMaxJoints, bounds must be finite, and nothing may follow the last
// level. A refusal frees what was read, leaves `out` as it was and gives the reason in `why`.
// Each level's center is the mean of its elements' centers (0 without elements), its extent
// the per-axis maximum of theirs. `label` names the mesh in the debug line of each level.
bool mesh_read(const u8* bytes, u64 size, vn::Allocator* a, vn::Array<MeshLevel*>& out, std::string* why = nullptr,
               const char* label = nullptr);
// Appends the file of `count` levels to `out`. An element whose format is 16-bit but holds an
// index above 65,535 is written with 32-bit indices; at most 8 tags of a level are written.
// With `log`, the compile's progress lines go to the info log.
void mesh_write(const MeshLevel* const* levels, u64 count, vn::Array<u8>& out, bool log = false);
// The largest index of an element (0 without indices).
u32 mesh_max_index(const MeshElement& element);
// Frees a level with its elements, destroying their device buffers when a renderer is up.
void mesh_level_release(MeshLevel* level);
void mesh_levels_release(vn::Array<MeshLevel*>& levels);

// --- the pool -----------------------------------------------------------------------------

// The loader of "vorn: type/mesh.asset": reads each asset of `data`, uploads its buffers inside one device batch and keeps the
// record under the asset's handle. A refused payload logs one error line; on a first load it
// registers no handle, on a reload the old record stays. A reload puts the new record behind
// the old handle and frees the old one once the submit worker is idle.
void mesh_loader(ID32 type, const vn::Array<ID32>& data);
bool mesh_valid(Mesh mesh);
// The record behind a live handle, null otherwise (do not keep it across loads).
const MeshData* mesh_data(Mesh mesh);
u32 mesh_level_count(Mesh mesh);
// Null for a dead handle or a level out of range.
const MeshLevel* mesh_level(Mesh mesh, u32 level);
u32 mesh_get_skin(Mesh mesh);

// --- the compile bridge (vorn.render.mesh.compile.cpp) ------------------------------------

// Source kinds by extension text (case-sensitive): 1 the FBX importer (fbx, FBX, obj, OBJ),
// 2 the glTF importer (gltf, GLTF, glb, GLB), 0 unknown.
enum : u32 { kMeshSourceUnknown = 0, kMeshSourceFbx = 1, kMeshSourceGltf = 2 };
u32 mesh_source_kind(ID32 extension);
// The kind of a path's extension.
u32 mesh_source_kind_of_path(const char* path);
// Decodes the red, green and blue of every float4 of each "color" stream from sRGB to linear
// (clamped below at 0, not above); alpha stays.
void mesh_colors_srgb_to_linear(MeshElement* const* elements, u64 count);
// A geometry drawing one element with `material`: index and vertex buffers made on demand and
// kept in the element, each stream bound at its slot, bounds, stencils and debug names set.
// 0 for a null element.
Geometry mesh_element_geometry(MeshElement* element, Material material);
// A skin with one element per level element holding its bones, for `source_skeleton`; 0 when no
// element has a bone.
u32 skin_from_mesh_level(const MeshLevel& level, u32 source_skeleton);

}  // namespace vorn::render
