// Mesh import: the attribute step (weld, no simplification, the three optimisations) on about
// 1 M flattened triangles beside the same meshoptimizer calls made directly on the same buffers,
// and importing a 1 M-triangle FBX level beside assimp's ReadFile of that file with the same
// flags; reading a 100,352-triangle GLB with our glTF reader (parse, buffers, every position and
// index read) beside assimp's ReadFile of it (no post-processing), and the converting accessor
// read beside a memcpy of the same float bytes; all in the same run.

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.gltf_file.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/core/vn/memory.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::mesh;

vn::Allocator* bench_allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

// A grid of 708 by 708 quads (1,002,528 triangles), one vertex per corner.
constexpr u32 kSide = 708;
struct Flat {
  std::vector<u32> indices;
  std::vector<float> streams[kStreamCount];
};
const Flat& flat_grid() {
  static Flat f = [] {
    Flat out;
    const u32 floats[kStreamCount] = {4, 4, 4, 3, 4, 4};
    auto corner = [&](u32 x, u32 y) {
      const float v[kStreamCount][4] = {{(float)x, (float)y, 0, 1}, {(float)x / kSide, (float)y / kSide, 0, 0},
                                        {1, 1, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
      for (u32 s = 0; s < kStreamCount; ++s) out.streams[s].insert(out.streams[s].end(), v[s], v[s] + floats[s]);
      out.indices.push_back((u32)out.indices.size());
    };
    for (u32 y = 0; y < kSide; ++y)
      for (u32 x = 0; x < kSide; ++x)
        for (auto [cx, cy] : {std::pair{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y}, {x + 1, y + 1}, {x, y + 1}})
          corner(cx, cy);
    return out;
  }();
  return f;
}

void BM_MeshAttributeStep(benchmark::State& state) {
  vn::Allocator* a = bench_allocator();
  const Flat& f = flat_grid();
  for (auto _ : state) {
    state.PauseTiming();
    render::MeshElement e(a);
    MeshElementBuilder b;
    mesh_builder_init(b, &e, f.indices.size());
    vn::array::append(e.indices, f.indices.data(), f.indices.size());
    for (u32 s = 0; s < kStreamCount; ++s) vn::array::append(b.streams[s].values, f.streams[s].data(), f.streams[s].size());
    state.ResumeTiming();
    mesh_builder_reindex(b);
    mesh_builder_simplify(b);
    mesh_builder_finish(b);
    benchmark::DoNotOptimize(e.count);
    state.PauseTiming();
    mesh_builder_release(b);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)(f.indices.size() / 3));
}
BENCHMARK(BM_MeshAttributeStep)->Unit(benchmark::kMillisecond);

// The same calls on plain buffers: weld over six streams, then cache, overdraw and fetch order.
void BM_MeshAttributeStepMeshoptimizer(benchmark::State& state) {
  const Flat& f = flat_grid();
  const u32 floats[kStreamCount] = {4, 4, 4, 3, 4, 4};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<u32> indices = f.indices;
    std::vector<float> streams[kStreamCount];
    for (u32 s = 0; s < kStreamCount; ++s) streams[s] = f.streams[s];
    state.ResumeTiming();
    const size_t m = indices.size();
    std::vector<meshopt_Stream> ms;
    for (u32 s = 0; s < kStreamCount; ++s) ms.push_back({streams[s].data(), floats[s] * 4, floats[s] * 4});
    std::vector<u32> remap(m);
    const size_t n = meshopt_generateVertexRemapMulti(remap.data(), indices.data(), m, m, ms.data(), ms.size());
    meshopt_remapIndexBuffer(indices.data(), indices.data(), m, remap.data());
    for (u32 s = 0; s < kStreamCount; ++s) {
      meshopt_remapVertexBuffer(streams[s].data(), streams[s].data(), m, floats[s] * 4, remap.data());
      streams[s].resize(n * floats[s]);
    }
    meshopt_optimizeVertexCache(indices.data(), indices.data(), m, n);
    meshopt_optimizeOverdraw(indices.data(), indices.data(), m, streams[0].data(), n, 16, 1.05f);
    std::vector<u32> fetch(n);
    meshopt_optimizeVertexFetchRemap(fetch.data(), indices.data(), m, n);
    meshopt_remapIndexBuffer(indices.data(), indices.data(), m, fetch.data());
    for (u32 s = 0; s < kStreamCount; ++s)
      meshopt_remapVertexBuffer(streams[s].data(), streams[s].data(), n, floats[s] * 4, fetch.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)(f.indices.size() / 3));
}
BENCHMARK(BM_MeshAttributeStepMeshoptimizer)->Unit(benchmark::kMillisecond);

// A 1 M-triangle FBX file (one grid mesh of quads) in a folder of its own.
const std::string& fbx_grid_path() {
  static std::string path = [] {
    char dir[] = "/tmp/vorn-bench-fbx-XXXXXX";
    const std::string folder = mkdtemp(dir) ? dir : "/tmp";
    testing::FbxScene s;
    s.unit_cm = 100.0;
    s.models.push_back(testing::fbx_grid("grid", kSide));
    const std::string file = folder + "/grid.fbx";
    const std::string text = testing::fbx_text(s);
    if (FILE* out = fopen(file.c_str(), "wb")) {
      fwrite(text.data(), 1, text.size(), out);
      fclose(out);
    }
    return file;
  }();
  return path;
}

void BM_MeshImportFbxLevel(benchmark::State& state) {
  vn::Allocator* a = bench_allocator();
  const std::string& path = fbx_grid_path();
  auto level_log = spdlog::default_logger()->level();
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    SceneFile scene;
    SceneReadOptions options;
    options.materials = false;
    options.animations = false;
    if (!scene_file_read(path.c_str(), scene, options)) {
      state.SkipWithError("the FBX fixture does not read");
      break;
    }
    MeshLevelSettings settings(a);
    settings.node = core::id32("<root>");
    render::MeshLevel level(a);
    vn::Hash<ID32> materials(a);
    mesh_parse_fbx_scene(scene, level, settings, materials);
    benchmark::DoNotOptimize(level.elements.count);
  }
  spdlog::set_level(level_log);
  state.SetItemsProcessed((i64)state.iterations() * (i64)kSide * kSide * 2);
}
BENCHMARK(BM_MeshImportFbxLevel)->Unit(benchmark::kMillisecond);

void BM_MeshImportAssimpReadFile(benchmark::State& state) {
  const std::string& path = fbx_grid_path();
  for (auto _ : state) {
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    importer.SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
    benchmark::DoNotOptimize(scene);
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)kSide * kSide * 2);
}
BENCHMARK(BM_MeshImportAssimpReadFile)->Unit(benchmark::kMillisecond);

// A 224 by 224 grid of quads (100,352 triangles, u32 indices) as a GLB in a folder of its own.
constexpr u32 kGltfSide = 224;
const std::string& gltf_grid_path() {
  static std::string path = [] {
    char dir[] = "/tmp/vorn-bench-gltf-XXXXXX";
    const std::string folder = mkdtemp(dir) ? dir : "/tmp";
    return testing::gltf_grid(kGltfSide).write_glb(folder, "grid");
  }();
  return path;
}

void BM_GltfReadFile(benchmark::State& state) {
  bench_allocator();
  const std::string& path = gltf_grid_path();
  for (auto _ : state) {
    gltf::File file;
    if (gltf::parse_file(path.c_str(), file) != gltf::kSuccess || gltf::load_buffers(file) != gltf::kSuccess) {
      state.SkipWithError("the glTF fixture does not read");
      break;
    }
    // Every position and index, as the level import reads them.
    const gltf::Primitive& p = file.meshes[0].primitives[0];
    const gltf::Accessor& pos = file.accessors[(u32)p.attributes[0].accessor];
    const gltf::Accessor& idx = file.accessors[(u32)p.indices];
    float sum = 0.0f, v[4];
    for (u64 k = 0; k < pos.count; ++k) {
      gltf::read_floats(file, pos, k, v, 3);
      sum += v[0];
    }
    u32 index = 0, last = 0;
    for (u64 k = 0; k < idx.count; ++k) {
      gltf::read_index(file, idx, k, index);
      last ^= index;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)kGltfSide * kGltfSide * 2);
}
BENCHMARK(BM_GltfReadFile)->Unit(benchmark::kMillisecond);

void BM_GltfAssimpReadFile(benchmark::State& state) {
  const std::string& path = gltf_grid_path();
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mNumMeshes) {
      state.SkipWithError("assimp does not read the glTF fixture");
      break;
    }
    benchmark::DoNotOptimize(scene->mMeshes[0]->mNumVertices);
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)kGltfSide * kGltfSide * 2);
}
BENCHMARK(BM_GltfAssimpReadFile)->Unit(benchmark::kMillisecond);

// The positions accessor of the grid, loaded once.
struct LoadedGrid {
  gltf::File file;
  const gltf::Accessor* pos = nullptr;
};
const LoadedGrid& loaded_grid() {
  static LoadedGrid g = [] {
    LoadedGrid out;
    if (gltf::parse_file(gltf_grid_path().c_str(), out.file) == gltf::kSuccess && gltf::load_buffers(out.file) == gltf::kSuccess)
      out.pos = &out.file.accessors[(u32)out.file.meshes[0].primitives[0].attributes[0].accessor];
    return out;
  }();
  return g;
}

void BM_GltfAccessorRead(benchmark::State& state) {
  bench_allocator();
  const LoadedGrid& g = loaded_grid();
  if (!g.pos) {
    state.SkipWithError("the glTF fixture does not read");
    return;
  }
  std::vector<float> out(g.pos->count * 3);
  for (auto _ : state) {
    for (u64 k = 0; k < g.pos->count; ++k) gltf::read_floats(g.file, *g.pos, k, &out[k * 3], 3);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)(out.size() * 4));
}
BENCHMARK(BM_GltfAccessorRead);

void BM_GltfAccessorMemcpy(benchmark::State& state) {
  const LoadedGrid& g = loaded_grid();
  if (!g.pos) {
    state.SkipWithError("the glTF fixture does not read");
    return;
  }
  const u8* bytes = gltf::view_bytes(g.file, g.pos->view) + g.pos->offset;
  std::vector<float> out(g.pos->count * 3);
  for (auto _ : state) {
    memcpy(out.data(), bytes, out.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)(out.size() * 4));
}
BENCHMARK(BM_GltfAccessorMemcpy);

}}  // namespace VORN_UNIT
