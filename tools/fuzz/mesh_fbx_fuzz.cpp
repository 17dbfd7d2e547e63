// libFuzzer entry over the FBX/OBJ importer: the input is written as an FBX file (first byte
// even) or an OBJ file (odd) into a private folder and every entry operation runs on it. Each
// answers without a fault; what imports keeps every index inside its streams, joint indices 0 to
// 255, bone-map entries below the joint limit and weights 0 to 1; imported skeletons and clips
// validate.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "tools/fuzz/fuzz_support.h"
#include "tools/fuzz/mesh_fuzz.h"

using namespace vorn;
using namespace vorn::mesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::init();
  if (!size) return 0;
  const std::string dir = fuzz::mesh_folder("vorn-mesh-fbx-fuzz");
  const std::string path = dir + ((data[0] & 1) ? "/in.obj" : "/in.fbx");
  std::filesystem::remove_all(path + ".assets");
  if (!io::write_file(path.c_str(), data + 1, size - 1)) return 0;
  vn::Allocator* a = vn::default_allocator();

  vn::Array<MeshMaterialParams> materials(a);
  mesh_list_fbx_materials(path.c_str(), materials);
  for (const MeshMaterialParams& set : materials)
    if (set.count > kMeshMaterialMaxParams) __builtin_trap();

  SceneFile scene;
  if (scene_file_read(path.c_str(), scene)) {
    MeshLevelSettings settings(a);
    settings.node = core::id32("<root>");
    render::MeshLevel level(a);
    vn::Hash<ID32> map(a);
    mesh_parse_fbx_scene(scene, level, settings, map);
    fuzz::check_mesh_level(level, false);
    for (const auto& joint : level.bone_map)
      if (joint.value >= render::kMeshMaxJoints) __builtin_trap();
  }

  vn::Array<ID32> roots(a), clips(a), anims(a);
  mesh_list_fbx_skeleton_roots(path.c_str(), roots);
  skeletal::RawSkeleton raw;
  const char* root = roots.count && strings::initialized() ? strings::find(roots[0]) : nullptr;
  skeletal::Skeleton skeleton(a);
  if (root && mesh_import_fbx_skeleton(path.c_str(), root, raw)) {
    if (!raw.validate()) __builtin_trap();
    skeletal::build_skeleton(raw, skeleton);
  }
  mesh_list_fbx_clips(path.c_str(), clips);
  if (clips.count && strings::initialized()) {
    skeletal::RawAnimation anim;
    if (const char* take = strings::find(clips[0]))
      if (mesh_import_fbx_clip(path.c_str(), take, 0.0, -1.0, skeleton, anim) && !anim.validate()) __builtin_trap();
  }
  mesh_list_fbx_node_anims(path.c_str(), anims);
  if (anims.count && strings::initialized())
    if (const char* take = strings::find(anims[0])) mesh_bake_fbx_node_anim(path.c_str(), take, (dir + "/out.anim").c_str());
  return 0;
}

// assimp 5.2 leaks on some malformed files (allocations made and lost inside the library);
// those are not this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }
