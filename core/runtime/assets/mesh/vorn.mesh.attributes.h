#pragma once

// The attribute step shared by the mesh importers: one working record per element holding its
// indices and six vertex streams, welding of identical vertices, optional simplification,
// vertex-cache, overdraw and vertex-fetch optimisation, and the final copy into the element.
// Calling order: init; append indices and vertices (growing the bounds); reindex (optional);
// simplify; finish; release.

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.mesh.h"

namespace vorn::mesh {

// Streams of a builder, in memory order.
enum : u32 { kStreamPos = 0, kStreamUv, kStreamColor, kStreamNormal, kStreamBones, kStreamWeights, kStreamCount };
// Simplification modes.
enum : u8 { kSimplifyPlain = 0, kSimplifyAttributes = 1, kSimplifySloppy = 2 };

struct MeshStream {
  ID32 name = 0;
  u32 slot = 0;
  u32 format = 0;  // render::kMeshFloat3 or kMeshFloat4
  u32 floats = 0;  // floats per vertex
  vn::Array<float> values;
  u64 vertex_count() const { return floats ? values.count / floats : 0; }
};

struct MeshSimplifyWeight {
  ID32 attribute = 0;
  float weight = 1.0f;
};

struct MeshElementBuilder {
  render::MeshElement* element = nullptr;
  glm::vec3 bounds_min{__builtin_inff()};
  glm::vec3 bounds_max{-__builtin_inff()};
  float simplify_ratio = 0.0f;
  float simplify_error = 0.1f;
  u8 mode = kSimplifyPlain;
  u8 lock_border = 1;
  u8 error_absolute = 0;
  u8 prune = 0;
  u8 sparse = 0;
  u8 regularize = 0;
  u8 permissive = 0;
  i32 weight_count = 0;
  MeshSimplifyWeight weights[4];
  MeshStream streams[kStreamCount];
  // The indices before simplification; filled only when simplifying.
  vn::Array<u32> source_indices;

  // Appends one vertex to every stream and grows the bounds by its position.
  void add_vertex(const glm::vec3& pos, const float color[4], const float uv[2], const glm::vec3& normal,
                  const float bones[4], const float bone_weights[4]);
};

// Sets the element, names the streams and reserves the indices and streams for n vertices.
void mesh_builder_init(MeshElementBuilder& b, render::MeshElement* element, u64 n);
// Welds identical vertices of a flattened element (one vertex per index); answers the unique count.
u32 mesh_builder_reindex(MeshElementBuilder& b);
// Optional simplification, then the vertex-cache, overdraw and vertex-fetch optimisations.
void mesh_builder_simplify(MeshElementBuilder& b);
// Applies a vertex remap to the first index_count indices and to n vertices of every stream.
void mesh_builder_remap(MeshElementBuilder& b, u64 index_count, u64 n, const u32* remap);
// Copies the streams into the element (slot order) and sets its bounds, index count and width.
void mesh_builder_finish(MeshElementBuilder& b);
// Frees the stream arrays (not the element).
void mesh_builder_release(MeshElementBuilder& b);

}  // namespace vorn::mesh
