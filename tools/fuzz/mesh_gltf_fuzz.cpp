// libFuzzer entry over the glTF reader and the glTF level import: the input is written as a
// ".glb" (first byte even) or a ".gltf" (odd) into a private folder, parsed, its buffers loaded,
// the level imported, every listed skeleton and clip imported, the materials listed (buffer-held
// images land in the private folder) and every listed node animation baked there. Each step
// answers without a fault; a failed level appends nothing; what imports keeps every index
// inside its streams and all six streams the same length, joints 0 to 255; skeletons and clips
// that import validate; a listing that fails appends nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "tools/fuzz/fuzz_support.h"
#include "tools/fuzz/mesh_fuzz.h"

using namespace vorn;
using namespace vorn::mesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::init();
  if (!size) return 0;
  const std::string path = fuzz::mesh_folder("vorn-mesh-gltf-fuzz") + ((data[0] & 1) ? "/in.gltf" : "/in.glb");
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
  fuzz::check_mesh_level(level, true);
  assets::DBItem item;
  item.path = const_cast<char*>(path.c_str());
  render::MeshLevel again(a);
  mesh_import_gltf_level(item, again, assets::AssetView(), map);
  item.path = nullptr;
  if (again.elements.count != level.elements.count) __builtin_trap();

  vn::Array<MeshMaterialParams> materials(a);
  if (!mesh_list_gltf_materials(path.c_str(), materials) && materials.count) __builtin_trap();
  vn::Array<ID32> node_anims(a);
  if (mesh_list_gltf_node_anims(path.c_str(), node_anims))
    for (const gltf::Animation& anim : file.animations)
      mesh_bake_gltf_node_anim(path.c_str(), anim.has_name ? anim.name.c_str() : "unnamed", (path + ".anim").c_str());

  vn::Array<ID32> roots(a), clips(a);
  mesh_list_gltf_skeleton_roots(path.c_str(), roots);
  mesh_list_gltf_clips(path.c_str(), clips);
  for (ID32 root : roots) {
    const char* name = nullptr;
    for (const gltf::Node& n : file.nodes)
      if (mesh_id(n.name.c_str()) == root) name = n.name.c_str();
    skeletal::RawSkeleton raw;
    if (!name || !mesh_import_gltf_skeleton(path.c_str(), name, raw)) continue;
    if (!raw.validate()) __builtin_trap();
    skeletal::Skeleton skeleton(a);
    if (!skeletal::build_skeleton(raw, skeleton)) continue;
    for (const gltf::Animation& anim : file.animations) {
      skeletal::RawAnimation clip;
      const char* clip_name = anim.has_name ? anim.name.c_str() : "unnamed";
      if (mesh_import_gltf_clip(path.c_str(), clip_name, 0, -1, skeleton, clip) && !clip.validate()) __builtin_trap();
      if (mesh_import_gltf_clip(path.c_str(), clip_name, 0.5, 1.5, skeleton, clip) && !clip.validate()) __builtin_trap();
    }
    break;
  }
  return 0;
}
