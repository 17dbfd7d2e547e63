// libFuzzer entry over the glTF reader and the glTF level import: the input is written as a
// ".glb" (first byte even) or a ".gltf" (odd) into a private folder, parsed, its buffers loaded
// and the level imported. Each step answers without a fault; what imports keeps every index
// inside its streams and all six streams the same length.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using namespace vorn;
using namespace vorn::mesh;

std::string folder() {
  static std::string dir = [] {
    char pattern[] = "/tmp/vorn-mesh-gltf-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

void check_level(const render::MeshLevel& level) {
  for (const render::MeshElement* e : level.elements) {
    if (e->attributes.count != 6) __builtin_trap();
    const u64 n = e->attributes[0].size / 16;
    for (const render::MeshAttribute& a : e->attributes)
      if (a.size / (a.value_type == render::kMeshFloat3 ? 12 : 16) != n) __builtin_trap();
    for (u32 i : e->indices)
      if (i >= n) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::init();
  if (!size) return 0;
  const std::string path = folder() + ((data[0] & 1) ? "/in.gltf" : "/in.glb");
  if (!io::write_file(path.c_str(), data + 1, size - 1)) return 0;
  vn::Allocator* a = vn::default_allocator();
  gltf::File file;
  if (gltf::parse_memory(data + 1, size - 1, path.c_str(), file) != gltf::kSuccess) return 0;
  if (gltf::load_buffers(file) != gltf::kSuccess) return 0;
  MeshLevelSettings settings(a);
  render::MeshLevel level(a);
  vn::Hash<ID32> map(a);
  const u64 before = level.elements.count;
  if (!mesh_parse_gltf_data(file, level, settings, map) && level.elements.count != before) __builtin_trap();
  check_level(level);
  assets::DBItem item;
  item.path = const_cast<char*>(path.c_str());
  render::MeshLevel again(a);
  mesh_import_gltf_level(item, again, assets::AssetView(), map);
  item.path = nullptr;
  if (again.elements.count != level.elements.count) __builtin_trap();
  return 0;
}
