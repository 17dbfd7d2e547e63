#pragma once

// Test support for the mesh content suites: the schema defined from the engine module's file,
// reading a record's block through views, small generated source files (a skinned, animated
// glTF rig among them), and a mesh asset row of one whole-scene level for previews.

#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::assets::mesh_content::testing {

// The schema is defined (from modules/vorn/assets/mesh_content/mesh_content.block.vn when no
// module did it); false with a skip when the typed data store is not running.
inline bool schema_ready(const char* suite, const char* what) {
  if (!blocks::initialized() || !strings::initialized()) {
    VORN_SKIP(suite, what, "the typed data store is not running");
    return false;
  }
  return assets::testing::define_once(
      kSchemaName, assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/mesh_content/mesh_content.block.vn")));
}

inline AssetView root_of(MeshContent h) { return AssetView(block(h), instance(h)); }
inline AssetView at(const AssetView& v, const char* list, u32 i) { return v.object(core::id32(list), i); }
inline f64 num(const AssetView& v, const char* field) { return write::get_number(v, field, -12345); }
inline ID32 idf(const AssetView& v, const char* field) { return write::get_id(v, field); }
inline i32 count(const AssetView& v, const char* field) { return write::count(v, field); }
inline bool flag(const AssetView& v, const char* field) {
  const i32 f = v.valid ? blocks::get_field_index(v.block, core::id32(field)) : -1;
  return f >= 0 && blocks::field_get<bool>(v.block, v.instance, f);
}
inline glm::vec3 vec3(const AssetView& v, const char* field) {
  const i32 f = v.valid ? blocks::get_field_index(v.block, core::id32(field)) : -1;
  return f >= 0 ? blocks::field_get<glm::vec3>(v.block, v.instance, f) : glm::vec3(-12345.0f);
}
// The element of a material with that name, an invalid view when none.
inline AssetView element(const AssetView& mat, const char* name) {
  for (i32 e = 0; e < count(mat, "elements"); ++e)
    if (idf(at(mat, "elements", (u32)e), "name") == core::id32(name)) return at(mat, "elements", (u32)e);
  return AssetView();
}

using mesh::testing::fake_png;
// The glTF quad of the mesh fixtures; with `png`, its base colour an image of that many bytes.
inline mesh::testing::GltfFixture gltf_quad(u64 png = 0) { return mesh::testing::gltf_quad(png ? fake_png(png) : ""); }

// A quad skinned to a two-joint chain (hips, spine) with one animation "walk" on the spine.
inline std::string write_rig(const std::string& dir) {
  mesh::testing::GltfFixture g;
  const u32 pos = g.add(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 5126, "VEC3");
  const u32 idx = g.add(std::vector<u16>{0, 1, 2, 0, 2, 3}, 5123, "SCALAR");
  const u32 joints = g.add(std::vector<u16>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5123, "VEC4");
  const u32 weights = g.add(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5126, "VEC4");
  const u32 times = g.add(std::vector<float>{0, 1}, 5126, "SCALAR");
  const u32 moves = g.add(std::vector<float>{0, 1, 0, 0, 2, 0}, 5126, "VEC3");
  g.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) + ", \"JOINTS_0\": " +
              std::to_string(joints) + ", \"WEIGHTS_0\": " + std::to_string(weights) + "}, \"indices\": " + std::to_string(idx) +
              "}]}], \"nodes\": [{\"name\": \"hips\", \"children\": [1]}, {\"name\": \"spine\", \"translation\": [0, 1, 0]}, "
              "{\"name\": \"body\", \"mesh\": 0, \"skin\": 0}], \"skins\": [{\"joints\": [0, 1]}], "
              "\"animations\": [{\"name\": \"walk\", \"samplers\": [{\"input\": " + std::to_string(times) + ", \"output\": " +
              std::to_string(moves) + "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": \"translation\"}}]}]";
  return g.write_glb(dir, "rig");
}

// A mesh asset row whose "levels" list holds one level of the whole scene.
struct Settings {
  blocks::BlockStruct block = 0;
  Settings() {
    const char* name = "vorn: asset/mesh.block";
    assets::testing::define_once(name, assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/mesh.block.vn")));
    if (!blocks::has_block(strings::add(name))) return;
    block = blocks::create(strings::add(name));
    const blocks::BlockInstance row = blocks::add(block, strings::add("test: mesh_content/preview"));
    const std::string vn = "levels = [ { id = \"lod0\" node = \"<root>\" } ]";
    blocks::parse_fields_vn_text(block, row, vn.c_str(), vn.size());
  }
  ~Settings() {
    if (block) blocks::destroy(block);
  }
};

}  // namespace vorn::assets::mesh_content::testing
