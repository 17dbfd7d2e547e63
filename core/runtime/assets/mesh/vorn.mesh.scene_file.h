#pragma once

// The scene-file reader of the mesh importers: opens an FBX or OBJ scene through an IO system
// confined to the source's folder and hands back its nodes, meshes (triangles, streams, skin
// weights) and material names in plain records. Positions come right-handed, Y up, in metres,
// triangulated, with normals generated where the file has none. No other source sees the
// parser's headers.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::mesh {

// Largest file the reader opens.
constexpr u64 kSceneFileMaxBytes = 1ull << 30;
constexpr u32 kSceneMaxUvSets = 8;

struct SceneNode {
  std::string name;
  i32 parent = -1;  // -1 for the root
  glm::mat4 local{1.0f};
  glm::mat4 world{1.0f};
  std::vector<u32> meshes;
  std::vector<u32> children;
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
  std::vector<u32> indices;               // triangle list, every index below the vertex count
  std::vector<SceneBone> bones;
};

struct SceneMaterial {
  std::string name;
};

struct SceneFile {
  std::vector<SceneNode> nodes;  // nodes[0] is the root
  std::vector<SceneMesh> meshes;
  std::vector<SceneMaterial> materials;
};

struct SceneReadOptions {
  u64 max_bytes = kSceneFileMaxBytes;
};

// Reads a scene file. Every file the parser opens must lie in the source's folder or below it:
// an absolute path or one whose ".." leaves the folder is refused, and so is a file above
// max_bytes; either fails the read. A mesh whose faces name a vertex it lacks or whose weights
// name a vertex it lacks is dropped with one line. Failures log one line and answer false.
bool scene_file_read(const char* path, SceneFile& out, const SceneReadOptions& options = {});

// The index of the first node of that name, -1 when none.
i32 scene_find_node(const SceneFile& scene, const char* name);

}  // namespace vorn::mesh
