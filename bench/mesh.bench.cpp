// Mesh files: reading a 50 MB "VORNMESH" file without uploading it beside copying its bytes, in
// the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.mesh.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

vn::Allocator* bench_allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

// One level of elements of 65,536 vertices ("pos", "normal", "uv") and 32-bit indices, until the
// file passes 50 MB.
const std::vector<u8>& bench_mesh() {
  static std::vector<u8> bytes = [] {
    vn::Allocator* a = bench_allocator();
    MeshLevel level(a);
    const u64 verts = 65536;
    std::vector<f32> pos(verts * 4, 1.0f), normal(verts * 3, 0.5f), uv(verts * 4, 0.25f);
    vn::Array<u8> out(a);
    u64 size = 0;
    while (size < 50ull << 20) {
      MeshElement& e = *level.add_element();
      e.index_format = kMeshIndex32;
      for (u32 i = 0; i < verts * 3 / 2; ++i) vn::array::push(e.indices, i % (u32)verts);
      e.count = e.indices.count;
      e.add_attribute(0, 0, kMeshFloat4, pos.data(), pos.size() * 4);
      e.add_attribute(0, 3, kMeshFloat3, normal.data(), normal.size() * 4);
      e.add_attribute(0, 2, kMeshFloat4, uv.data(), uv.size() * 4);
      size += e.count * 4 + (pos.size() + normal.size() + uv.size()) * 4;
    }
    const MeshLevel* levels[] = {&level};
    mesh_write(levels, 1, out);
    return std::vector<u8>(out.items, out.items + out.count);
  }();
  return bytes;
}

void BM_mesh_read(benchmark::State& state) {
  const std::vector<u8>& bytes = bench_mesh();
  vn::Allocator* a = bench_allocator();
  for (auto _ : state) {
    vn::Array<MeshLevel*> levels(a);
    bool ok = mesh_read(bytes.data(), bytes.size(), a, levels);
    benchmark::DoNotOptimize(ok);
    for (MeshLevel* l : levels) VN_DELETE(a, l);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)bytes.size());
}
BENCHMARK(BM_mesh_read)->Unit(benchmark::kMillisecond);

// The reference: copying the file's bytes into a fresh buffer.
void BM_mesh_read_copy_reference(benchmark::State& state) {
  const std::vector<u8>& bytes = bench_mesh();
  for (auto _ : state) {
    std::vector<u8> copy(bytes.size());
    memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)bytes.size());
}
BENCHMARK(BM_mesh_read_copy_reference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
