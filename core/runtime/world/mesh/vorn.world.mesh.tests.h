#pragma once

// The stage of the mesh suites ("world.mesh", "script.mesh"): a recording renderer with two
// materials registered as material assets, a universe and a world of the case's own, and mesh
// assets written through the mesh loader; level-of-detail thresholds and the shared row.

#include <algorithm>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::mesh_testing {

using namespace vorn::render;
using test_support::ScopedUniverse;
namespace ms = vorn::world::mesh;

inline ID32 sid(const char* text) { return strings::add(text); }

struct MeshStage {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture fx;
  ScopedUniverse scope;
  std::vector<std::vector<u8>> kept;
  Material mat_a = 0, mat_b = 0, pos4 = 0;
  ID32 asset_a = 0, asset_b = 0;
  World w = 0;

  MeshStage() {
    strings::add(ms::kModifierName);
    for (const char* s : {"visual", "shadow", "default", "auto", "none", "generated", "asset"}) strings::add(s);
    mat_a = fx.plain;
    create_material_from_basis(mat_b, *fx.f.r, fx.plain_basis);
    pos4 = render::test::pos4_material(fx);
    asset_a = sid("test: material/a");
    asset_b = sid("test: material/b");
    assets::set_handle(ms::kMaterialAssetType, asset_a, mat_a);
    assets::set_handle(ms::kMaterialAssetType, asset_b, mat_b);
    w = create(strings::add("mesh.test"));
  }
  ~MeshStage() {
    destroy(w);
    process_pending_destroys();
    material::destroy(mat_b);
    material::destroy(pos4);
  }
  // A mesh asset: one level per entry of `tags` ("" for an untagged level), `elements`
  // elements each (a triangle of float3 positions), element i naming `materials[i]` if given.
  ID32 mesh(const char* asset, std::vector<std::string> tags, u32 elements, const std::vector<ID32>& materials = {}) {
    std::vector<MeshLevel*> levels;
    for (const std::string& t : tags) {
      MeshLevel* l = new MeshLevel(vn::default_allocator());
      // A level's tags, named apart by blanks.
      for (size_t at = 0; at < t.size() && l->tag_count < 8;) {
        const size_t end = std::min(t.find(' ', at), t.size());
        if (end > at) l->tags[l->tag_count++] = sid(t.substr(at, end - at).c_str());
        at = end + 1;
      }
      for (u32 i = 0; i < elements; ++i) {
        MeshElement& e = *l->add_element();
        const f32 pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const u32 ix[3] = {0, 1, 2};
        e.count = 3;
        e.index_format = kMeshIndex32;
        vn::array::resize(e.indices, 3);
        memcpy(e.indices.items, ix, sizeof ix);
        e.add_attribute(sid("pos"), 0, kMeshFloat3, pos, sizeof pos);
        e.extent = glm::vec3(1.0f);
        if (i < materials.size()) e.material = materials[i];
      }
      levels.push_back(l);
    }
    vn::Array<u8> out(vn::default_allocator());
    mesh_write(levels.data(), levels.size(), out);
    for (MeshLevel* l : levels) delete l;
    kept.emplace_back(out.items, out.items + out.count);
    assets::testing::load_bytes(kMeshAssetType, sid(asset), kept.back().data(), kept.back().size());
    return sid(asset);
  }
  void set_asset_field(blocks::BlockStruct data, blocks::BlockInstance row, ID32 field, ID32 asset) {
    blocks::BlockFieldValue v{};
    v.type = blocks::BlockFieldType::asset;
    v.as.asset = blocks::BlockAsset{asset, 0, 0};
    blocks::field_set_value(data, row, blocks::get_field_index(data, field), -1, v);
  }
  // An entity whose mesh modifier starts with these fields.
  Entity asset_entity(const char* name, ID32 mesh_asset, ID32 material_asset) {
    Entity e = entity::create_named(w, sid(name));
    modifier_create(ms::kModifier, e, [&](const ModifierInitInfo& info) {
      set_asset_field(info.data, info.instance, ms::kFieldMesh, mesh_asset);
      set_asset_field(info.data, info.instance, ms::kFieldMaterial, material_asset);
    });
    test_support::settle_world(w);
    return e;
  }
  // A script-style write of a field of the entity's row, delivered.
  void write_asset(Entity e, ID32 field, ID32 asset) {
    ModifierView v = modifier::get_view(ms::kModifier, e);
    set_asset_field(v.data, v.instance, field, asset);
    settle();
  }
  void settle() {
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  ms::WorldMeshes& meshes() { return *get_data(w)->_meshes; }
};

// Levels of detail: three thresholds (0.35, 0.18, 0.09 of the screen) without hysteresis.
inline void set_snap_thresholds(Entity e) {
  ms::LodMetric metrics[3];
  const f32 sizes[3] = {0.35f, 0.18f, 0.09f};
  for (int i = 0; i < 3; ++i) {
    metrics[i].threshold = sizes[i];
    metrics[i].mode = ms::kModeSnap;
    metrics[i].hysteresis = 0.0f;
  }
  ms::set_lod(e, metrics, 3);
}

// A field of the mesh modifier's shared row of the world.
inline void set_shared(World w, ID32 field, const blocks::BlockFieldValue& value) {
  ModifierBlocks b = modifier::get_blocks(w, ms::kModifier);
  blocks::field_set_value(b.shared, blocks::get_instance_at(b.shared, 0), blocks::get_field_index(b.shared, field), -1, value);
}

// A frame delta of well under a frame: two delta steps back to back. The delta otherwise is
// whatever the last step measured (a suite that moved the clock leaves hundreds of seconds),
// and a timed fade would end in its first tick.
inline void small_frame_delta() {
  runtime::frame_counters_delta();
  runtime::frame_counters_delta();
}

// Every distance band decides on every call (the frame does not move in a case).
inline void decide_every_call(World w) {
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::f32vec4;
  v.as.f32vec4 = glm::vec4(1.0f);
  set_shared(w, ms::kSettingIntervals, v);
}

// The three thresholds of set_snap_thresholds, the first `fading` rows timed fades of
// `fade_time`; every distance band decides on every call.
inline void set_fade_thresholds(World w, Entity e, int fading, f32 fade_time) {
  ms::LodMetric metrics[3];
  const f32 sizes[3] = {0.35f, 0.18f, 0.09f};
  for (int i = 0; i < 3; ++i) {
    metrics[i].threshold = sizes[i];
    metrics[i].mode = i < fading ? ms::kModeFade : ms::kModeSnap;
    metrics[i].fade_time = fade_time;
    metrics[i].hysteresis = 0.0f;
  }
  ms::set_lod(e, metrics, 3);
  decide_every_call(w);
}

}  // namespace vorn::world::mesh_testing
