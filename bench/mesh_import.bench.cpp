// Mesh import: the attribute step (weld, no simplification, the three optimisations) on about
// 1 M flattened triangles beside the same meshoptimizer calls made directly on the same buffers,
// and importing a 1 M-triangle FBX level beside assimp's ReadFile of that file with the same
// flags, in the same run.

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/core/vn/memory.h"

namespace {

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

}  // namespace
