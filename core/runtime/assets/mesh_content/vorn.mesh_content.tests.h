#pragma once

// Test support for the mesh content suites: the schema defined from the engine module's file,
// reading a record's block through views, and small generated source files.

#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/assets/vorn.assets.tests.h"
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

}  // namespace vorn::assets::mesh_content::testing
