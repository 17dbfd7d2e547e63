// The shared attribute step: streams of one element, welding, simplification on meshoptimizer
// 0.18 (plain with the lock-border option, sloppy, absolute error through its scale), the
// three optimisations and the copy into the element.

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"

#include <meshoptimizer.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.import.h"
#include "core/runtime/assets/vorn.assets.h"

namespace vorn::mesh {

namespace {

struct StreamInfo {
  const char* name;
  u32 slot;
  u32 format;
  u32 floats;
};
// Memory order of the builder's streams.
constexpr StreamInfo kStreams[kStreamCount] = {
    {"pos", 0, render::kMeshFloat4, 4},    {"uv", 2, render::kMeshFloat4, 4},    {"color", 1, render::kMeshFloat4, 4},
    {"normal", 3, render::kMeshFloat3, 3}, {"bones", 4, render::kMeshFloat4, 4}, {"weights", 5, render::kMeshFloat4, 4},
};
// Slot order of the element's attributes.
constexpr u32 kSlotOrder[kStreamCount] = {kStreamPos, kStreamColor, kStreamUv, kStreamNormal, kStreamBones, kStreamWeights};

vn::Allocator* stream_allocator() { return assets::allocator() ? assets::allocator() : vn::default_allocator(); }

}  // namespace

void MeshElementBuilder::add_vertex(const glm::vec3& pos, const float color[4], const float uv[2],
                                    const glm::vec3& normal, const float bones[4], const float bone_weights[4]) {
  const float p[4] = {pos.x, pos.y, pos.z, 1.0f};
  const float t[4] = {uv[0], uv[1], 0.0f, 0.0f};
  const float n[3] = {normal.x, normal.y, normal.z};
  vn::array::append(streams[kStreamPos].values, p, 4);
  vn::array::append(streams[kStreamUv].values, t, 4);
  vn::array::append(streams[kStreamColor].values, color, 4);
  vn::array::append(streams[kStreamNormal].values, n, 3);
  vn::array::append(streams[kStreamBones].values, bones, 4);
  vn::array::append(streams[kStreamWeights].values, bone_weights, 4);
  bounds_min = glm::min(bounds_min, pos);
  bounds_max = glm::max(bounds_max, pos);
}

void mesh_builder_init(MeshElementBuilder& b, render::MeshElement* element, u64 n) {
  b.element = element;
  vn::array::set_capacity(element->indices, std::max<u64>(n, element->indices.capacity));
  for (u32 s = 0; s < kStreamCount; ++s) {
    MeshStream& st = b.streams[s];
    st.name = mesh_id(kStreams[s].name);
    st.slot = kStreams[s].slot;
    st.format = kStreams[s].format;
    st.floats = kStreams[s].floats;
    if (!st.values.allocator) st.values = vn::Array<float>(stream_allocator(), 4);
    vn::array::set_capacity(st.values, std::max<u64>(n * st.floats, st.values.capacity));
  }
  if (!b.source_indices.allocator) b.source_indices = vn::Array<u32>(stream_allocator(), 4);
}

void mesh_builder_remap(MeshElementBuilder& b, u64 index_count, u64 n, const u32* remap) {
  u32* indices = b.element->indices.items;
  if (index_count) meshopt_remapIndexBuffer(indices, indices, index_count, remap);
  for (MeshStream& st : b.streams) {
    if (st.values.count < n * st.floats || !n) continue;
    meshopt_remapVertexBuffer(st.values.items, st.values.items, n, st.floats * sizeof(float), remap);
  }
}

u32 mesh_builder_reindex(MeshElementBuilder& b) {
  const u64 m = b.element->indices.count;
  std::vector<meshopt_Stream> streams;
  for (MeshStream& st : b.streams) {
    const size_t bytes = st.floats * sizeof(float);
    streams.push_back({st.values.items, bytes, bytes});
  }
  std::vector<u32> remap(m);
  const u32 u = (u32)meshopt_generateVertexRemapMulti(remap.data(), b.element->indices.items, m, m, streams.data(),
                                                      streams.size());
  mesh_builder_remap(b, m, m, remap.data());
  for (MeshStream& st : b.streams) vn::array::resize(st.values, (u64)u * st.floats);
  return u;
}

void mesh_builder_simplify(MeshElementBuilder& b) {
  render::MeshElement& e = *b.element;
  u64 m = e.indices.count;
  const u64 n = b.streams[kStreamPos].vertex_count();
  const float* pos = b.streams[kStreamPos].values.items;
  if (b.simplify_ratio > 0.0f && m) {
    vn::array::resize(b.source_indices, 0);
    vn::array::append(b.source_indices, e.indices.items, m);
    const u64 target = (u64)((float)m * b.simplify_ratio);
    float result_error = 0.0f;
    u64 r = 0;
    u8 mode = b.mode;
    if (mode == kSimplifyAttributes) {
      spdlog::warn("vorn / mesh / simplify / attribute-weighted simplification is not available "
                   "(meshopt_simplifyWithAttributes); simplifying by positions\n");
      mode = kSimplifyPlain;
    }
    if (mode == kSimplifySloppy) {
      r = meshopt_simplifySloppy(e.indices.items, b.source_indices.items, m, pos, n, 16, target, b.simplify_error,
                                 &result_error);
    } else {
      float error = b.simplify_error;
      if (b.error_absolute) {
        const float scale = meshopt_simplifyScale(pos, n, 16);
        if (scale > 0.0f) error /= scale;
      }
      if (b.sparse || b.prune || b.regularize || b.permissive)
        spdlog::warn("vorn / mesh / simplify / options sparse, prune, regularize and permissive are not available; "
                     "ignoring them\n");
      r = meshopt_simplify(e.indices.items, b.source_indices.items, m, pos, n, 16, target, error,
                           b.lock_border ? (unsigned)meshopt_SimplifyLockBorder : 0u, &result_error);
    }
    vn::array::resize(e.indices, r);
    spdlog::info("     -> simplify mesh: in `{}` => `{}` out | with `{}` relative err and target count `{}`\n", m, r,
                 result_error, target);
    m = r;
  }
  if (!m || !n) return;
  meshopt_optimizeVertexCache(e.indices.items, e.indices.items, m, n);
  meshopt_optimizeOverdraw(e.indices.items, e.indices.items, m, pos, n, 16, 1.05f);
  std::vector<u32> remap(n);
  meshopt_optimizeVertexFetchRemap(remap.data(), e.indices.items, m, n);
  mesh_builder_remap(b, m, n, remap.data());
}

void mesh_builder_finish(MeshElementBuilder& b) {
  render::MeshElement& e = *b.element;
  for (u32 s : kSlotOrder) {
    const MeshStream& st = b.streams[s];
    e.add_attribute(st.name, st.slot, st.format, st.values.items, st.values.count * sizeof(float));
  }
  if (b.streams[kStreamPos].values.count) {
    e.center = b.bounds_min + (b.bounds_max - b.bounds_min) / 2.0f;
    e.extent = glm::abs(b.bounds_max - b.bounds_min) / 2.0f;
  }
  e.count = e.indices.count;
  e.index_format = e.count < 65536 ? render::kMeshIndex16 : render::kMeshIndex32;
}

void mesh_builder_release(MeshElementBuilder& b) {
  for (MeshStream& st : b.streams) st.values = vn::Array<float>();
  b.source_indices = vn::Array<u32>();
}

}  // namespace vorn::mesh
