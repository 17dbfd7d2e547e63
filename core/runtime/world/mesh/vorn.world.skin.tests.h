#pragma once

// The skin modifier's test stage, shared by the world.skin suite and the mesh import suite: a
// recording renderer, a material whose library carries the two skin inputs, and entities with
// the skeleton, mesh and skin modifiers whose mesh records hold geometries on that material.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::skin_test {

using namespace vorn::render;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;
namespace sk = vorn::world::skin;

inline ID32 sid(const char* text) { return strings::add(text); }

inline const char kSkinBlock[] = "block = {\n  fields = [\n    { name = \"skin\" type = \"uint32\" default = 0 tags = [] }\n  ]\n}";
constexpr u32 kMatsInLibrary = 300;  // the bone_mats input holds more matrices than are written

// A library whose material block carries the skin inputs asked for (both by default; an
// unrelated "skin.tint" when neither), a basis and a material of it.
inline std::vector<uint8_t> skin_library_bytes(bool count = true, bool mats = true) {
  emslc::FunctionInput in = render::test::basis_input(
      "skin", "Skin", 0, {{count ? "skin.bone_count" : "skin.tint", count ? "int" : "float4"}});
  if (mats)
    in.resources[emslc::ResourceKind::Uniform].push_back(
        {"skin.bone_mats", "mat4", "skin", "skin", "skin.bone_mats", 0, (int32_t)kMatsInLibrary, 0, -1});
  auto vs = emslc::testing::glsl_function("skin_vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("skin_fs", "void main() {}", {in});
  emslc::NodePtr module = emslc::testing::module_of("#material input Skin { int bone_count, float4x4 bone_mats }\n");
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

struct SkinStage {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  std::map<Entity, std::vector<Geometry>> geometries;
  std::vector<std::vector<u8>> kept;
  Material material = 0;
  World w = 0;

  SkinStage() {
    for (const char* s : {"skin", "Skin", "skin.bone_count", "skin.bone_mats", "skin_vs", "skin_fs", "test: shader/skin",
                          "test: basis/skin", "test: vertex/geo", sk::kModifierName})
      strings::add(s);
    define_vertex_format(render::test::kGeoFormat, render::test::geo_format());
    material = make_material("test: shader/skin", "test: basis/skin", true, true);
    blocks::define(sk::kModifier, kSkinBlock, sizeof(kSkinBlock) - 1);
    w = create(strings::add("skin.test"));
  }
  ~SkinStage() {
    destroy(w);
    process_pending_destroys();
    for (auto& [e, list] : geometries)
      for (Geometry g : list) render::geometry::destroy(g);
  }
  // A material of its own library carrying only the skin inputs asked for.
  Material material_with(const char* tag, bool count, bool mats) {
    return make_material(std::string("test: shader/skin.") + tag, std::string("test: basis/skin.") + tag, count, mats);
  }
  Material make_material(const std::string& shader, const std::string& basis, bool count, bool mats) {
    std::vector<uint8_t> bytes = skin_library_bytes(count, mats);
    define_zede_library(sid(shader.c_str()), bytes.data(), (i32)bytes.size());
    backend::RenderStateDesc d;
    d.vertex_format = render::test::kGeoFormat;
    d.vertex = {sid(shader.c_str()), sid("skin_vs")};
    d.fragment = {sid(shader.c_str()), sid("skin_fs")};
    Material out = 0;
    create_material_from_basis(out, *renderer.r, define_basis_from(sid(basis.c_str()), d));
    return out;
  }
  u32 load(ID32 type, const char* asset, std::vector<u8> bytes) {
    kept.push_back(std::move(bytes));
    return assets::testing::load_bytes(type, sid(asset), kept.back().data(), kept.back().size());
  }
  // A mesh of `elements` elements whose first binds "j1" to joint 1 (inverse bind: identity).
  Mesh mesh(const char* asset, u32 elements) {
    MeshLevel level(vn::default_allocator());
    for (u32 i = 0; i < elements; ++i) {
      MeshElement& e = *level.add_element();
      e.index_format = 0;
      if (i == 0) vn::hash::set(e.bones, sid("j1"), MeshBone{sid("j1"), glm::mat4(1.0f), 1});
    }
    const MeshLevel* levels[] = {&level};
    vn::Array<u8> out(vn::default_allocator());
    mesh_write(levels, 1, out);
    return load(kMeshAssetType, asset, std::vector<u8>(out.items, out.items + out.count));
  }
  // An entity with a skeleton modifier naming the skeleton's asset, a mesh modifier whose
  // record holds `m` and the geometries, and a skin modifier (its "skin" field set).
  Entity entity(const char* name, Skeleton skeleton, Mesh m, u32 elements, u32 geometries, u32 skin_field = 0) {
    Entity e = entity::create_named(w, sid(name));
    const ID32 asset = assets::get_id_from_handle(kSkeletonAssetType, skeleton);
    modifier_create(world::skeleton::kModifier, e, [asset](const ModifierInitInfo& info) {
      blocks::field_set<blocks::BlockAsset>(info.data, info.instance,
                                            blocks::get_field_index(info.data, world::skeleton::kFieldSkeleton), -1,
                                            blocks::BlockAsset{asset, 0, 0});
    });
    // Level 0 holds the first `elements` geometries, level 1 the rest (never drawn).
    world::mesh::create(e);
    test_support::settle_world(w);
    std::vector<Geometry>& list = this->geometries[e];
    for (u32 i = 0; i < geometries; ++i) {
      list.push_back(render::geometry::create(PrimitiveType::triangles, material, 3));
      if (i < elements) world::mesh::set_geometry(e, 0, (i32)i, list.back());
      else world::mesh::set_geometry(e, 1, (i32)(i - elements), list.back());
    }
    world::mesh::set_asset_direct(e, m);
    modifier_create(sk::kModifier, e, [skin_field](const ModifierInitInfo& info) {
      blocks::field_set<u32>(info.data, info.instance, blocks::get_field_index(info.data, sk::kFieldSkin), -1, skin_field);
    });
    test_support::settle_world(w);
    return e;
  }
  void edit_skin(Entity e, u32 value) {
    ModifierView v = modifier::get_view(sk::kModifier, e);
    blocks::field_set<u32>(v.data, v.instance, blocks::get_field_index(v.data, sk::kFieldSkin), -1, value);
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  Geometry geometry(Entity e, u32 i) { return geometries[e][i]; }
  // The bone count and matrices in a geometry's material; -1 and nothing without the inputs.
  i32 bone_count(Geometry g) {
    MaterialInput* in = material::find_input(render::geometry::get_material(g), sid("skin.bone_count"));
    i32 v = -1;
    if (in && in->values) memcpy(&v, in->values, 4);
    return v;
  }
  glm::mat4 bone(Geometry g, u32 j) {
    MaterialInput* in = material::find_input(render::geometry::get_material(g), sid("skin.bone_mats"));
    glm::mat4 m(0.0f);
    if (in && in->values && j < material_input_elements(*in)) memcpy(&m, in->values + j * 64, 64);
    return m;
  }
};

}  // namespace vorn::world::skin_test
