#pragma once

// What the mesh importers share: the level import settings read from a level object, the
// material parameter sets they list, the node animation tracks they bake into anim text, and
// the name id helper. The importers fill the mesh
// records of the renderer (render::MeshLevel, MeshElement, MeshAttribute, MeshBone).

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.mesh.h"

namespace vorn::mesh {

// The id of a name, interned when the string table is up.
ID32 mesh_id(const char* text);
ID32 mesh_id(const char* text, u32 length);
// The interned text of an id, "" when unknown.
const char* mesh_id_text(ID32 id);

// One level's import settings; absent fields and an invalid view give these defaults.
struct MeshLevelSettings {
  ID32 from = 0;
  ID32 node = 0;  // "<root>" names the scene's root
  bool include_children = true;
  double scale = 1.0;
  i32 uv_index = -1;  // negative: automatic
  vn::Array<ID32> excluded;  // exact node or material names
  vn::Array<ID32> ignore;    // glob patterns over node or material names
  float simplify_ratio = 0.0f;
  float simplify_error = 0.1f;
  u8 mode = 0;  // 0 plain, 1 with attributes, 2 sloppy
  u8 lock_border = 1, error_absolute = 0, prune = 0, sparse = 0, regularize = 0, permissive = 0;
  i32 weight_count = 0;
  struct {
    ID32 attribute;
    float weight;
  } weights[4] = {};

  explicit MeshLevelSettings(vn::Allocator* a) : excluded(a, 4), ignore(a, 4) {}
};

struct MeshElementBuilder;

// Reads the settings of a level object.
void mesh_read_level_settings(const assets::AssetView& level, MeshLevelSettings& out);
// True when a part of this node and material is skipped by the settings' lists.
bool mesh_part_skipped(const MeshLevelSettings& settings, ID32 node_name, ID32 material_name);
// Hands the settings' simplification mode, options and weights to a builder.
void mesh_builder_configure(MeshElementBuilder& b, const MeshLevelSettings& settings);

// Material parameter sets.
enum MeshMaterialParamKind : u32 {
  kMaterialParamId = 1,
  kMaterialParamNumber = 2,
  kMaterialParamFloat2 = 3,
  kMaterialParamFloat3 = 4,
  kMaterialParamFloat4 = 5,
};
constexpr u32 kMeshMaterialMaxParams = 256;

struct MeshMaterialParam {
  ID32 name;
  u32 kind;
  alignas(8) u8 value[16];
};
struct MeshMaterialParams {
  u32 count;
  MeshMaterialParam params[kMeshMaterialMaxParams];
};

// Value bytes a kind uses (0 for an unknown kind).
u32 mesh_material_value_size(u32 kind);
// Adds a parameter; false (and nothing added) once the set holds 256.
bool mesh_material_add(MeshMaterialParams& set, ID32 name, u32 kind, const void* value);
// Appends a copy of a set: count and, for every slot, the name, kind and the bytes its kind uses.
void mesh_material_append(vn::Array<MeshMaterialParams>& list, const MeshMaterialParams& set);

// Node animation bakes. One linear key track per node, field ("pos", "rotation", "scale") and
// channel ("x", "y", "z"), driving the transform modifier of the entity named by the node.
struct NodeAnimTrack {
  std::string node, field, channel;
  float range_min = 0.0f, range_max = 0.0f;
  std::vector<std::pair<float, float>> keys;  // (time, value)
};
// Node names in anim text are cut to this many bytes (never inside a UTF-8 character).
constexpr u32 kNodeAnimNameBytes = 255;
// Euler angles in radians (x pitch, y yaw, z roll) of a unit quaternion.
glm::vec3 mesh_fbx_quat_to_euler(float x, float y, float z, float w);
// A node name for anim text: cut to 255 bytes on a character boundary, quote, backslash and
// control characters escaped.
std::string mesh_fbx_anim_name(const std::string& name);
// Appends the x, y and z tracks of one field from keys (time, value) when there are at least
// two keys; each range is its values' span, widened to [v - 1, v + 1] when flat.
void mesh_node_anim_add_tracks(std::vector<NodeAnimTrack>& out, const std::string& node, const char* field,
                               const std::vector<std::pair<float, glm::vec3>>& keys);
// The anim text of the tracks: the rate, "loop = false", one block per track ("trk<n>"),
// keys numbered "k<n>" across the file, numbers as "%g".
std::string mesh_node_anim_text(float rate, const std::vector<NodeAnimTrack>& tracks);

}  // namespace vorn::mesh
