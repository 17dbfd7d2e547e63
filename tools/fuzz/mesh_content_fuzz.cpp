// libFuzzer entry over the mesh content records: the input is written into a private folder as
// an FBX (first byte's low two bits 0), OBJ (1), GLB (2) or glTF file (3) and a record is made of
// it, so the FBX/OBJ or the glTF populator writes the file's description into the record's
// block. A record always comes back, "ok" or "failed"; its references stay inside their lists
// (node parents, primitives' nodes and materials, joints' parents earlier and their skeleton
// roots, the roots' joint counts adding up to the joints, clips' roots, materials' users,
// embedded textures' bytes and owners); the block compiles to bytes that read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/wire/vorn.wire.h"
#include "tools/fuzz/fuzz_support.h"
#include "tools/fuzz/mesh_fuzz.h"

namespace {

using namespace vorn;
using vorn::assets::AssetView;
namespace mc = vorn::assets::mesh_content;

i32 count(const AssetView& v, const char* list) { return mc::write::count(v, list); }
AssetView at(const AssetView& v, const char* list, i32 i) { return v.object(core::id32(list), (u32)i); }
f64 num(const AssetView& v, const char* field) { return mc::write::get_number(v, field, -2); }
// Traps unless the number is a whole one in [lo, hi).
void in_range(f64 v, f64 lo, f64 hi) {
  if (!(v >= lo && v < hi) || v != (f64)(i64)v) __builtin_trap();
}

void check(assets::MeshContent h) {
  const AssetView root(mc::block(h), mc::instance(h));
  if (!root.valid) __builtin_trap();
  const ID32 status = mc::write::get_id(root, "status");
  if (status != mc::kStatusOk && status != mc::kStatusFailed) __builtin_trap();
  const i32 nodes = count(root, "nodes"), materials = count(root, "materials"), roots = count(root, "skeleton_roots"),
            joints = count(root, "joints"), textures = count(root, "embedded_textures");
  for (i32 n = 0; n < nodes; ++n) {
    const AssetView v = at(root, "nodes", n);
    in_range(num(v, "index"), n, n + 1);
    in_range(num(v, "parent"), -1, nodes);
    for (i32 k = 0; k < count(v, "material_slots"); ++k)
      in_range(blocks::field_get<f64>(v.block, v.instance, blocks::get_field_index(v.block, core::id32("material_slots")), k), 0,
               materials);
  }
  for (i32 p = 0; p < count(root, "primitives"); ++p) {
    const AssetView v = at(root, "primitives", p);
    in_range(num(v, "node"), 0, nodes);
    in_range(num(v, "material"), -1, materials);
  }
  for (i32 m = 0; m < materials; ++m) {
    const AssetView v = at(root, "materials", m);
    const i32 f = blocks::get_field_index(v.block, core::id32("used_by_nodes"));
    for (i32 k = 0; k < count(v, "used_by_nodes"); ++k) in_range(blocks::field_get<f64>(v.block, v.instance, f, k), 0, nodes);
    for (i32 e = 0; e < count(v, "elements"); ++e) in_range(num(at(v, "elements", e), "embedded_texture"), -1, textures);
  }
  f64 joint_total = 0;
  for (i32 r = 0; r < roots; ++r) joint_total += num(at(root, "skeleton_roots", r), "joint_count");
  if (joint_total != joints) __builtin_trap();
  for (i32 j = 0; j < joints; ++j) {
    const AssetView v = at(root, "joints", j);
    in_range(num(v, "index"), j, j + 1);
    in_range(num(v, "parent"), -1, j);
    in_range(num(v, "skeleton_root"), 0, roots);
  }
  for (i32 c = 0; c < count(root, "clips"); ++c) in_range(num(at(root, "clips", c), "skeleton_root"), -1, roots);
  for (i32 t = 0; t < textures; ++t) {
    const AssetView v = at(root, "embedded_textures", t);
    u64 size = 0;
    const u8* bytes = mc::texture_bytes(h, t, &size);
    if (!bytes || (f64)size != num(v, "byte_count")) __builtin_trap();
    in_range(num(v, "owning_material"), -1, materials);
  }
  u64 n = 0;
  u8* bytes = blocks::compile_to_bytes(mc::block(h), n);
  if (!bytes) __builtin_trap();
  const blocks::BlockStruct again = blocks::parse(bytes, n);
  blocks::free_bytes(bytes);
  if (!blocks::valid_block(again)) __builtin_trap();
  blocks::destroy(again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  if (!blocks::initialized()) blocks::init();
  wire::init();
  const ID32 schema = strings::add(mc::kSchemaName);
  if (!blocks::has_block(schema)) {
    const std::string path = std::string(VORN_SOURCE_ROOT) + "/modules/vorn/assets/mesh_content/mesh_content.block.vn";
    u64 length = 0;
    u8* text = io::read_file(path.c_str(), &length);
    const bool defined = text && blocks::define(schema, (const char*)text, length);
    free(text);
    if (!defined) {
      fprintf(stderr, "mesh_content_fuzz: cannot define the record schema from %s\n", path.c_str());
      abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"/in.fbx", "/in.obj", "/in.glb", "/in.gltf"};
  const std::string path = vorn::fuzz::mesh_folder("vorn-mesh-content-fuzz") + kNames[data[0] & 3];
  if (!io::write_file(path.c_str(), data + 1, size - 1)) return 0;
  const assets::MeshContent h = mc::create(path.c_str());
  if (!mc::valid(h)) __builtin_trap();
  check(h);
  mc::destroy(h);
  return 0;
}

#ifndef VORN_FUZZ_IN_ENGINE  // the seed program has one (mesh_fbx_fuzz.cpp)
// assimp 5.2 leaks on some malformed files (allocations made and lost inside the library);
// those are not this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }
#endif
