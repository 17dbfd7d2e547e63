// Mesh content: creating (and so populating) the record of a 100,352-triangle glTF (GLB) and of
// an FBX file of the same grid, beside assimp's ReadFile of each file with the reader's flags,
// in the same run.

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace mc = vorn::assets::mesh_content;

constexpr u32 kSide = 224;  // 224 x 224 quads: 100,352 triangles

bool start() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  if (!blocks::initialized()) blocks::init();
  const ID32 schema = strings::add(mc::kSchemaName);
  if (!blocks::has_block(schema)) {
    u64 size = 0;
    u8* text = io::read_file("modules/vorn/assets/mesh_content/mesh_content.block.vn", &size);
    if (text) blocks::define(schema, (const char*)text, size);
    free(text);
  }
  return blocks::has_block(schema);
}

const std::string& folder() {
  static std::string f = [] {
    char dir[] = "/tmp/vorn-bench-mesh-content-XXXXXX";
    return std::string(mkdtemp(dir) ? dir : "/tmp");
  }();
  return f;
}

const std::string& glb_path() {
  static std::string path = [] {
    mesh::testing::GltfFixture g = mesh::testing::gltf_grid(kSide);
    return g.write_glb(folder(), "grid");
  }();
  return path;
}

const std::string& fbx_path() {
  static std::string path = [] {
    mesh::testing::FbxScene s;
    s.models.push_back(mesh::testing::fbx_grid("grid", kSide));
    const std::string file = folder() + "/grid.fbx";
    mesh::testing::write_text(file, mesh::testing::fbx_text(s));
    return file;
  }();
  return path;
}

void create_bench(benchmark::State& state, const std::string& path) {
  if (!start()) {
    state.SkipWithError("the mesh content schema did not define");
    return;
  }
  const auto level = spdlog::default_logger()->level();
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    const assets::MeshContent h = mc::create(path.c_str());
    benchmark::DoNotOptimize(h);
    state.PauseTiming();
    const assets::AssetView root(mc::block(h), mc::instance(h));
    const assets::AssetView node = root.object(core::id32("nodes"), 0);
    const i32 tris = node.valid ? blocks::get_field_index(node.block, core::id32("num_tris")) : -1;
    if (!mc::valid(h) || tris < 0 || blocks::field_get<f64>(node.block, node.instance, tris) != 2.0 * kSide * kSide)
      state.SkipWithError("create did not describe the grid");
    mc::destroy(h);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kSide * kSide);
  spdlog::set_level(level);
}

void read_bench(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
    if (!scene || !scene->mNumMeshes || scene->mMeshes[0]->mNumFaces != 2 * kSide * kSide) {
      state.SkipWithError(("assimp did not read the file: " + std::string(importer.GetErrorString())).c_str());
      return;
    }
    benchmark::DoNotOptimize(scene);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kSide * kSide);
}

void BM_MeshContentCreateGlb(benchmark::State& state) { create_bench(state, glb_path()); }
void BM_MeshContentAssimpReadGlb(benchmark::State& state) { read_bench(state, glb_path()); }
void BM_MeshContentCreateFbx(benchmark::State& state) { create_bench(state, fbx_path()); }
void BM_MeshContentAssimpReadFbx(benchmark::State& state) { read_bench(state, fbx_path()); }
BENCHMARK(BM_MeshContentCreateGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshContentAssimpReadGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshContentCreateFbx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshContentAssimpReadFbx)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
