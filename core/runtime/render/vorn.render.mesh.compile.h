#pragma once

// The mesh asset compile bridge: compiles a mesh asset's levels (imported from a source file or
// made by a generator) into a "VORNMESH" file, a skeleton or a clip into the archives of the
// skeletal layer, and answers questions about source files. Importers and generators are not
// part of the render core: each fills its entry of the tables below when it starts; an empty
// entry refuses the work that needs it with one error line.

#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

// Fields of a mesh asset's data, a level object, and the skeleton and clip asset rows.
constexpr ID32 kMeshKeyLevels = core::id32("levels");
constexpr ID32 kMeshKeyColorSpace = core::id32("vertex_color_space");
constexpr ID32 kMeshKeyId = core::id32("id");
constexpr ID32 kMeshKeyTags = core::id32("tags");
constexpr ID32 kMeshKeyFrom = core::id32("from");
constexpr ID32 kMeshKeyMaterials = core::id32("materials");
constexpr ID32 kMeshKeyName = core::id32("name");
constexpr ID32 kMeshKeyMaterial = core::id32("material");
constexpr ID32 kMeshKeyGenerator = core::id32("generator");
constexpr ID32 kMeshKeySettings = core::id32("settings");
constexpr ID32 kMeshKeyScale = core::id32("scale");
constexpr ID32 kMeshKeyNode = core::id32("node");
constexpr ID32 kMeshKeyIncludeChildren = core::id32("include_children");
constexpr ID32 kMeshKeyRoot = core::id32("root");
constexpr ID32 kMeshKeyStart = core::id32("start");
constexpr ID32 kMeshKeyEnd = core::id32("end");
// Colour-space values: "srgb" always decodes, "auto" (the default) decodes FBX and OBJ sources.
constexpr ID32 kMeshColorSrgb = core::id32("srgb");
constexpr ID32 kMeshColorAuto = core::id32("auto");

// One mesh a generator produced: streams with their own counts, u32 indices, bounds.
struct GeneratedMesh {
  u32 vertex_count = 0;
  std::vector<glm::vec4> positions, colors, uvs;
  std::vector<glm::vec3> normals;
  std::vector<u32> indices;
  u32 primitive = (u32)PrimitiveType::triangles;
  glm::vec3 center{0.0f};
  glm::vec3 extent{0.0f};
};
using GeneratorOutput = std::vector<GeneratedMesh>;
// A generator: fills the output from the settings row.
using MeshGeneratorFn = void (*)(blocks::BlockStruct settings, blocks::BlockInstance row, GeneratorOutput& out);

// The generator service: registers the built-in generators on first use, finds one by id, and
// applies the settings' post-processing steps (such as "flip_normals") to every produced mesh.
struct MeshGenerators {
  void (*ensure)() = nullptr;
  MeshGeneratorFn (*find)(ID32 generator) = nullptr;
  void (*post_process)(blocks::BlockStruct settings, blocks::BlockInstance row, GeneratorOutput& out) = nullptr;
  // Runs a generator and its post-processing in one call (used in place of find when set);
  // false when no generator has that id.
  bool (*run)(ID32 generator, blocks::BlockStruct settings, blocks::BlockInstance row, GeneratorOutput& out) = nullptr;
};

struct MeshMaterialProperty {
  std::string name;
  std::string value;  // the value as text
  // The importer's typed value: kind 1 an id (4 bytes), 2 a 64-bit real, 3 to 5 two to four
  // 32-bit reals; 0 when the importer gives only the text.
  u32 kind = 0;
  alignas(8) u8 bytes[16] = {};
};
struct MeshMaterialDesc {
  std::string name;
  std::vector<MeshMaterialProperty> properties;
};

// One importer (by source kind). Every function answers false with its own logged reason.
struct MeshImporter {
  bool (*clip_list)(const char* path, vn::Array<ID32>& out) = nullptr;
  bool (*node_anim_list)(const char* path, vn::Array<ID32>& out) = nullptr;
  bool (*skeleton_roots)(const char* path, vn::Array<ID32>& out) = nullptr;
  bool (*compile_node_anim)(const char* path, const char* take, const char* output) = nullptr;
  bool (*extract_clip)(const char* path, const char* clip, f64 start, f64 end, const skeletal::Skeleton& skeleton,
                       skeletal::RawAnimation& out) = nullptr;
  // Fills the level's elements, joint map and bone bindings; `mapping` is source material name
  // -> engine material asset; `glb` tells a binary glTF file.
  bool (*import_level)(const assets::DBItem& source, MeshLevel& level, const assets::AssetView& level_row,
                       const vn::Hash<ID32>& mapping, bool glb) = nullptr;
  bool (*material_info)(const char* path, std::vector<MeshMaterialDesc>& out) = nullptr;
  bool (*skeleton_from_root)(const char* path, const char* root, skeletal::RawSkeleton& out) = nullptr;
};

// The tables: empty until an importer or the generators fill them; `set_` replaces an entry
// (an empty one clears it). Kinds outside 1 and 2 are ignored.
void mesh_set_generators(const MeshGenerators& generators);
const MeshGenerators& mesh_generators();
void mesh_set_importer(u32 kind, const MeshImporter& importer);
const MeshImporter& mesh_importer(u32 kind);

// Builds every level of the asset's data and writes the file to `output`; true when every
// level was built and the file written. A failed level writes nothing. An invalid block or
// instance writes a mesh without levels.
bool compile_mesh(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, const char* output);
// A skeleton archive from the row's "from" and "root".
bool compile_mesh_skeleton(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, const char* output);
// A clip archive from the row's "from", "name", "start" and "end", sampled against the skeleton
// under `skeleton_root` of `skeleton_source`.
bool compile_mesh_clip(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, ID32 skeleton_source,
                       ID32 skeleton_root, const char* output);
bool compile_mesh_node_anim(const char* path, const char* take, const char* output);

bool get_mesh_materials(const char* path, std::vector<MeshMaterialDesc>& out);
bool get_mesh_clip_list(const char* path, vn::Array<ID32>& out);
bool get_mesh_node_anim_list(const char* path, vn::Array<ID32>& out);
bool get_mesh_skeleton_roots(const char* path, vn::Array<ID32>& out);
bool get_mesh_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out);

}  // namespace vorn::render
