#pragma once

// The scene-file reader of the mesh importers: opens an FBX or OBJ scene through an IO system
// confined to the source's folder and hands back its nodes (bones marked), meshes (triangles,
// streams, skin weights), materials (14 PBR and 6 legacy maps, their texture list), embedded
// textures and takes (keys per node) in plain records. Positions come right-handed, Y up, in metres,
// triangulated, with normals generated where the file has none. No other source sees the
// parser's headers.

#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <glm/ext/vector_double3.hpp>
#include <glm/ext/vector_double4.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::mesh {

// Largest file the reader opens.
constexpr u64 kSceneFileMaxBytes = 1ull << 30;
constexpr u32 kSceneMaxUvSets = 8;

// One metadata property of a node or of the file: kind 'b' bool, 'i' integer, 'n' number,
// 'v' three numbers, 's' text.
struct SceneProp {
  std::string name;
  char kind = 0;
  double value[3] = {};
  std::string text;
};

struct SceneNode {
  std::string name;
  i32 parent = -1;  // -1 for the root
  bool bone = false;  // a skin names it
  glm::mat4 local{1.0f};
  glm::mat4 world{1.0f};
  std::vector<u32> meshes;
  std::vector<u32> children;
  std::vector<SceneProp> props;  // the file's user properties of the node
};

struct SceneBoneWeight {
  u32 vertex;
  float weight;
};
struct SceneBone {
  std::string name;     // the node the bone is
  glm::mat4 offset{1.0f};  // mesh space to bone space
  std::vector<SceneBoneWeight> weights;
};

struct SceneMesh {
  std::string name;
  u32 material = 0;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec4> colors;          // empty when the mesh has none
  std::vector<glm::vec3> uvs[kSceneMaxUvSets];  // empty sets when absent
  std::string uv_names[kSceneMaxUvSets];
  std::vector<u32> indices;               // triangle list, every index below the vertex count
  std::vector<SceneBone> bones;
  std::vector<u32> instances;  // the nodes that instance it, in node order
  u32 morph_targets = 0;       // blend shapes of the mesh (not imported)
  bool has_tangents = false;
  u32 uv_set_count() const;
};

// A texture as a material names it: its path and, for one stored in the file, the index of
// its embedded bytes.
struct SceneTexture {
  std::string path;
  i32 embedded = -1;
};
// One material map: the parameter it gives, an optional texture and a value of 0 to 4 numbers.
struct SceneMaterialMap {
  const char* param = "";
  const char* value_name = nullptr;  // names the value instead of `param` when set
  bool has_texture = false;
  SceneTexture texture;
  u32 components = 0;
  double value[4] = {};
};
constexpr u32 kScenePbrMaps = 14, kSceneLegacyMaps = 6;
enum : u32 { kLegacyBaseColor = 0, kLegacyNormal, kLegacyBump, kLegacyEmission, kLegacyDisplacement, kLegacySpecular };
enum : u32 { kPbrBaseColor = 1, kPbrEmissionColor = 3, kPbrNormal = 6, kPbrDisplacement = 9, kPbrSpecularColor = 11 };

struct SceneMaterial {
  std::string name;
  SceneMaterialMap pbr[kScenePbrMaps];
  SceneMaterialMap legacy[kSceneLegacyMaps];
  // Every texture the material lists, with the property that names it.
  std::vector<std::pair<std::string, SceneTexture>> textures;
  const char* shader_type = "unknown";
  bool double_sided = false, unlit = false;
  // The file's own properties of the material (texture slots left out).
  std::vector<SceneProp> props;
};

struct SceneEmbedded {
  std::string name;   // the file name it was stored under
  std::string bytes;  // the compressed image file
};

struct SceneVecKey {
  double time;  // seconds
  glm::dvec3 value;
};
struct SceneQuatKey {
  double time;
  glm::dvec4 value;  // x, y, z, w
};
struct SceneChannel {
  i32 node = -1;
  std::vector<SceneVecKey> positions, scales;
  std::vector<SceneQuatKey> rotations;
};
struct SceneTake {
  std::string name;
  double duration = 0.0;  // seconds
  std::vector<SceneChannel> channels;
};

struct SceneFile {
  std::string path;
  bool obj = false;
  // The file's own unit and axes (its metadata); positions are converted from them.
  double unit_meters = 1.0;
  bool has_axes = false;
  i32 up_axis = 1, up_sign = 1, coord_axis = 0, coord_sign = 1;
  std::vector<SceneProp> props;  // the file's own metadata
  std::vector<SceneNode> nodes;  // nodes[0] is the root
  // Each node name's first node (scene_file_read fills it; scene_find_node scans `nodes` when
  // it is empty).
  std::unordered_map<std::string, i32> first_node;
  std::vector<SceneMesh> meshes;
  std::vector<SceneMaterial> materials;
  std::vector<SceneEmbedded> embedded;
  std::vector<SceneTake> takes;
};

struct SceneReadOptions {
  u64 max_bytes = kSceneFileMaxBytes;
  bool materials = true;
  bool animations = true;
  // How long a reader in a child process may take (scene_file_set_reader), and the address
  // space it may take beyond what it holds when it starts (0: no bound).
  double child_seconds = 600.0;
  u64 child_memory_bytes = 4ull << 30;
};

// Reads a scene file. Every file the parser opens must lie in the source's folder or below it:
// an absolute path or one whose ".." leaves the folder is refused, and so is a file above
// max_bytes; either fails the read. A mesh whose faces name a vertex it lacks or whose weights
// name a vertex it lacks is dropped with one line. Failures log one line and answer false;
// the parser's own error text comes back in `why`.
bool scene_file_read(const char* path, SceneFile& out, const SceneReadOptions& options = {}, std::string* why = nullptr);

// The read above in this process: what scene_file_read does when no other reader is set.
bool scene_file_read_here(const char* path, SceneFile& out, const SceneReadOptions& options = {},
                          std::string* why = nullptr);

// Sets the reader scene_file_read hands every read to (null: scene_file_read_here); the engine
// sets one that reads in a child process (vorn.mesh.scene_child.h).
using SceneReader = bool (*)(const char* path, SceneFile& out, const SceneReadOptions& options, std::string* why);
void scene_file_set_reader(SceneReader reader);
SceneReader scene_file_reader();

// Names a material's maps as the reader does (their `param` and `value_name`).
void scene_material_name_maps(SceneMaterial& material);

// The index of the first node of that name, -1 when none (a lookup in `first_node` when it
// is filled).
i32 scene_find_node(const SceneFile& scene, const char* name);

}  // namespace vorn::mesh
