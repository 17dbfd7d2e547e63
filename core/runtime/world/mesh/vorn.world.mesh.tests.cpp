// Suite "world.mesh": the mesh modifier's records and hooks on a recording renderer, meshes
// loaded through the mesh loader, materials registered as material assets, and generated
// meshes from the built-ins and from generators registered by the cases.

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::mesh_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.mesh");

using namespace vorn::render;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;
namespace ms = vorn::world::mesh;
using mesh_testing::MeshStage;
using mesh_testing::sid;

void set_bool(blocks::BlockStruct data, blocks::BlockInstance row, ID32 field, bool value) {
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::boolean;
  v.as.boolean = value;
  blocks::field_set_value(data, row, blocks::get_field_index(data, field), -1, v);
}

// A generator settings block of a type defined from `text`, with one row.
std::pair<blocks::BlockStruct, blocks::BlockInstance> settings_row(const char* type, const char* text) {
  blocks::define(sid(type), text, strlen(text));
  blocks::BlockStruct b = blocks::create(sid(type));
  return {b, blocks::add(b)};
}


// --- asset meshes ---------------------------------------------------------------------------

void asset_binding() {
  MeshStage st;
  ID32 three = st.mesh("test: mesh/three", {"visual", "", "shadow"}, 2);
  Entity e = st.asset_entity("e", three, st.asset_a);
  EXPECT("the pre hook builds every level from the asset, two visual levels of detail",
         ms::has(e) && ms::level_get_count(e) == 3 && ms::lod_get_level_count(e) == 2 && ms::get_source_id(e) == three);
  render::Geometry g0 = ms::get_geometry(e, 0, 0);
  EXPECT("elements hold geometries with the default material; only level 0 is enabled",
         render::geometry::valid(g0) && render::geometry::get_material(g0) == st.mat_a && ms::level_get_element_count(e, 0) == 2 &&
             ms::level_get_enabled(e, 0) && !ms::level_get_enabled(e, 1));
  vn::Array<i32> out(vn::default_allocator());
  EXPECT("tag ranges list the visual levels and the shadow level",
         ms::get_tagged_levels(e, 0, sid("visual"), out) == 2 && out.items[1] == 1 &&
             ms::get_tagged_levels(e, 0, sid("shadow"), out) == 1 && out.items[0] == 2 &&
             ms::level_has_tag(e, 1, sid("visual")) && !ms::level_has_tag(e, 2, sid("visual")));
  vn::array::push(out, 7);
  EXPECT("the run of visual levels from 1 replaces what the list held",
         ms::get_tagged_level_range(e, 1, sid("visual"), out) == 1 && out.count == 1 && out.items[0] == 1);

  {
    LogCapture log(spdlog::level::warn);
    ID32 shadow_first = st.mesh("test: mesh/shadow_first", {"shadow", "visual"}, 1);
    Entity s = st.asset_entity("s", shadow_first, st.asset_a);
    EXPECT("a level 0 without the visual tag turns lod off with the warning",
           ms::level_get_count(s) == 2 && ms::lod_get_level_count(s) == 0 && log.has("has no visual level at 0, lod is off"));
  }
  {
    // Elements naming a material asset draw it; naming one not registered, or the empty name,
    // they draw the mesh's material.
    const ID32 named = st.mesh("test: mesh/named", {"visual"}, 3, {st.asset_b, sid("test: material/unknown"), sid("")});
    Entity n = st.asset_entity("named", named, st.asset_a);
    auto material_of = [&](i32 k) { return render::geometry::get_material(ms::get_geometry(n, 0, k)); };
    EXPECT("an element's own material wins over the mesh's; an unknown or empty one gives the mesh's",
           ms::level_get_element_count(n, 0) == 3 && material_of(0) == st.mat_b && material_of(1) == st.mat_a && material_of(2) == st.mat_a);
    ms::destroy(n);
  }
  Entity direct = entity::create_named(st.w, sid("direct"));
  ms::create(direct, st.mat_b, three);
  test_support::settle_world(st.w);
  EXPECT("create with a source builds from that mesh with that material",
         ms::level_get_count(direct) == 3 && render::geometry::get_material(ms::get_geometry(direct, 0, 0)) == st.mat_b);
  ms::set_own_materials(direct, true, ms::kKindApi);
  ms::set_asset(direct, three, ms::kKindApi);
  const render::Material own = render::geometry::get_material(ms::get_geometry(direct, 0, 0));
  EXPECT("own materials give each geometry a copy of the material",
         render::material::valid(own) && own != st.mat_b && own != render::geometry::get_material(ms::get_geometry(direct, 0, 1)));
  {
    // The copies go with their levels: a rebuild and the mesh's removal destroy them.
    Entity copies = entity::create_named(st.w, sid("copies"));
    ms::create(copies, st.mat_b, three);
    ms::set_own_materials(copies, true, ms::kKindApi);
    ms::set_asset(copies, three, ms::kKindApi);
    const render::Material first = render::geometry::get_material(ms::get_geometry(copies, 0, 0));
    ms::set_asset(copies, three, ms::kKindApi);
    const render::Material second = render::geometry::get_material(ms::get_geometry(copies, 0, 0));
    const bool rebuilt = !render::material::valid(first) && render::material::valid(second);
    ms::destroy(copies);
    test_support::settle_world(st.w);
    EXPECT("a rebuild and the removal destroy the copies the mesh made, not the material it was given",
           rebuilt && !render::material::valid(second) && render::material::valid(st.mat_b));
  }
  ms::level_set_active(direct, 1, true);
  const bool switched = ms::level_get_active(direct) == 1 && !ms::level_get_enabled(direct, 0) && ms::level_get_enabled(direct, 1);
  ms::level_set_active(direct, 2, false);
  EXPECT("the active level moves; disabling the previous one is the caller's choice",
         switched && ms::level_get_active(direct) == 2 && ms::level_get_enabled(direct, 1) && ms::level_get_enabled(direct, 2));
  Entity u = st.asset_entity("u", sid("test: mesh/not_loaded"), st.asset_a);
  EXPECT("an unloaded mesh leaves a record with no levels", ms::has(u) && ms::level_get_count(u) == 0 && ms::get_source_id(u) == 0);

  ms::destroy(e);
  EXPECT("destroy drops the record and the geometries built from the asset", !ms::has(e) && !render::geometry::valid(g0));
}

void writes_and_write_back() {
  MeshStage st;
  ID32 one = st.mesh("test: mesh/one", {"visual"}, 1);
  Entity e = st.asset_entity("e", one, st.asset_a);
  render::Geometry before = ms::get_geometry(e, 0, 0);
  {
    LogCapture log(spdlog::level::debug);
    st.write_asset(e, ms::kFieldMaterial, st.asset_b);
    render::Geometry after = ms::get_geometry(e, 0, 0);
    EXPECT("a script write of material rebuilds the mesh with it",
           log.has("APPLYING (kind=block)") && !render::geometry::valid(before) && render::geometry::get_material(after) == st.mat_b &&
               ms::get_default_material(e) == st.mat_b);
  }
  {
    LogCapture log(spdlog::level::debug);
    render::Geometry g = ms::get_geometry(e, 0, 0);
    ms::set_default_material(e, st.mat_a, ms::kKindApi);
    st.settle();
    ModifierView v = modifier::get_view(ms::kModifier, e);
    ID32 written = blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldMaterial)).as.asset.asset;
    EXPECT("set_default_material writes material back and its change is skipped",
           written == st.asset_a && log.has("SKIPPED (transient writeback)") && ms::get_geometry(e, 0, 0) == g);
  }
  {
    // Bring the row and the record back in step, then write the values in force.
    st.write_asset(e, ms::kFieldMaterial, st.asset_b);
    render::Geometry g = ms::get_geometry(e, 0, 0);
    LogCapture log(spdlog::level::debug);
    st.write_asset(e, ms::kFieldMesh, one);
    EXPECT("writing the values in force logs the idempotent trace and keeps the geometries",
           log.has("mesh/material idempotent, skipping rebuild") && ms::get_geometry(e, 0, 0) == g);
  }
  {
    ID32 two = st.mesh("test: mesh/two", {"visual", "visual"}, 1);
    ms::set_asset(e, two, ms::kKindApi);
    st.settle();
    ModifierView v = modifier::get_view(ms::kModifier, e);
    const blocks::BlockAsset written = blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldMesh)).as.asset;
    EXPECT("set_asset from the API writes the mesh field back, with no live value, and builds its levels",
           written.asset == two && written.word == 0 && written.wide == 0 && ms::get_source_id(e) == two &&
               ms::level_get_count(e) == 2);
  }
  st.write_asset(e, ms::kFieldMesh, sid("test: mesh/gone"));
  EXPECT("a write of an unloaded mesh leaves the record without levels", ms::has(e) && ms::level_get_count(e) == 0);
  st.write_asset(e, ms::kFieldMesh, one);
  const bool back = ms::level_get_count(e) == 1;
  st.write_asset(e, ms::kFieldMesh, 0);
  EXPECT("a write of no mesh clears the levels the last write built", back && ms::has(e) && ms::level_get_count(e) == 0 &&
                                                                          ms::get_source_id(e) == 0);
}

void lod_settings() {
  MeshStage st;
  Entity e = st.asset_entity("e", st.mesh("test: mesh/lod", {"visual"}, 1), st.asset_a);
  struct Case {
    const char* what;
    std::vector<ms::LodMetric> in;
    std::vector<f32> hysteresis;
  };
  auto m = [](f32 t, f32 h, ID32 mode = ms::kModeSnap) { return ms::LodMetric{t, mode, 1.5f, 0.3f, h}; };
  const Case cases[] = {
      {"a gap below the hysteresis narrows both to the gap", {m(0.5f, 0.05f), m(0.48f, 0.05f)}, {0.02f, 0.02f}},
      {"a gap equal to the hysteresis keeps it", {m(0.5f, 0.25f), m(0.25f, 0.25f)}, {0.25f, 0.25f}},
      {"equal thresholds narrow nothing", {m(0.3f, 0.05f), m(0.3f, 0.05f)}, {0.05f, 0.05f}},
      {"unsorted thresholds narrow nothing", {m(0.2f, 0.05f), m(0.21f, 0.05f)}, {0.05f, 0.05f}},
      {"a middle entry takes the smaller gap", {m(0.5f, 0.1f), m(0.45f, 0.1f), m(0.42f, 0.1f)}, {0.05f, 0.03f, 0.03f}},
  };
  for (const Case& c : cases) {
    ms::set_lod(e, c.in.data(), (u32)c.in.size());
    const vn::Array<ms::LodMetric>& got = *ms::find(e)->lod_metrics;
    bool ok = got.count == c.hysteresis.size();
    for (u64 i = 0; ok && i < got.count; ++i) ok = std::abs(got.items[i].hysteresis - c.hysteresis[i]) < 1e-6f;
    EXPECT(c.what, ok);
  }
  ms::LodMetric blend = m(0.5f, 0.05f, ms::kModeBlend);
  ms::set_lod(e, &blend, 1);
  bool listed = st.meshes().blend_entities.count == 1;
  ms::set_asset(e, sid("test: mesh/lod"), ms::kKindApi);
  EXPECT("a new mesh keeps the thresholds and the blend listing",
         ms::level_get_count(e) == 1 && ms::find(e)->lod_metrics && ms::find(e)->lod_metrics->count == 1 &&
             ms::find(e)->lod_metrics->items[0].mode == ms::kModeBlend && st.meshes().blend_entities.count == 1);
  ms::apply_lod_settings(e);
  EXPECT("a blend threshold lists the mesh; an empty lod in the block unlists it",
         listed && st.meshes().blend_entities.count == 0 && ms::find(e)->lod_metrics->count == 0);
  {
    // A level of eight tags, the most a level holds, keeps every one, the last as the first.
    const Entity tagged = st.asset_entity("eight tags", st.mesh("test: mesh/eight tags", {"t0 t1 t2 t3 t4 t5 t6 t7"}, 1), st.asset_a);
    bool every = true;
    for (i32 k = 0; k < 8; ++k) every = every && ms::level_has_tag(tagged, 0, sid(("t" + std::to_string(k)).c_str()));
    EXPECT("a level of eight tags has each of them", every && !ms::level_has_tag(tagged, 0, sid("t8")));
  }
  {
    // Of three listed, the first unlisted: the other two stay listed.
    Entity three[3];
    for (i32 i = 0; i < 3; ++i) {
      three[i] = st.asset_entity(("blend " + std::to_string(i)).c_str(), sid("test: mesh/lod"), st.asset_a);
      ms::set_lod(three[i], &blend, 1);
    }
    ms::set_lod(three[0], nullptr, 0);
    const vn::Array<u32>& list = st.meshes().blend_entities;
    EXPECT("the first of three blending meshes unlisted leaves the other two listed",
           list.count == 2 && vn::array::index_of(list, (u32)three[0]) < 0 && vn::array::index_of(list, (u32)three[1]) >= 0 &&
               vn::array::index_of(list, (u32)three[2]) >= 0);
    for (const Entity x : three) ms::set_lod(x, nullptr, 0);
  }
  EXPECT("the block's defaults give the default fade input and no forced level",
         ms::find(e)->fade_input == ms::kDefaultFadeInput && ms::find(e)->forced_level == -1);

  {
    // The block's rows: an empty mode reads as snap, a fade time past the float range as no
    // fade, a tag minimum without a tag is dropped, the fade input, the debug mark and the
    // forced level (clamped) as written, a band and hysteresis as given; two blend rows list the
    // mesh once.
    Entity listed = st.asset_entity("listed", sid("test: mesh/lod"), st.asset_a);
    const ModifierView v = modifier::get_view(ms::kModifier, listed);
    auto write = [&](const char* text) {
      blocks::parse_fields_vn_text(v.data, v.instance, text, std::strlen(text));
      st.settle();
    };
    write("lod = [ { threshold = 0.5 mode = \"\" fade_time = 1e39 } { threshold = 0.3 mode = \"blend\" band = 0.04 hysteresis = 0.01 }"
          " { threshold = 0.2 mode = \"blend\" } ]"
          " lod_tag_min = [ { tag = \"\" min = 2 } { tag = \"shadow\" min = 3 } ]"
          " lod_fade_input = \"test: fade\" lod_debug = true lod_forced_level = 1e300");
    const ms::MeshData& x = *ms::find(listed);
    EXPECT("rows/the threshold rows as read",
           x.lod_metrics->count == 3 && x.lod_metrics->items[0].mode == ms::kModeSnap && x.lod_metrics->items[0].fade_time == 0.0f &&
               x.lod_metrics->items[1].mode == ms::kModeBlend && st.meshes().blend_entities.count == 1 &&
               x.lod_metrics->items[1].band == 0.04f && x.lod_metrics->items[1].hysteresis == 0.01f);
    EXPECT("rows/tag minimums, fade input, debug mark and forced level as read",
           x.tag_minimums->count == 1 && x.tag_minimums->items[0].tag == sid("shadow") && x.tag_minimums->items[0].min == 3 &&
               x.fade_input == sid("test: fade") && x.lod_debug && st.meshes().lod_debug_entities.count == 1 &&
               x.forced_level == 2147483647);
    write("lod_forced_level = -1e300");
    EXPECT("rows/a forced level far below the range reads as the least", ms::find(listed)->forced_level == -2147483647 - 1);
    blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldLodForcedLevel), -1, NAN);
    st.settle();
    EXPECT("rows/a NaN forced level reads as none", ms::find(listed)->forced_level == -1);
    ms::destroy(listed);
    EXPECT("rows/a destroyed mesh leaves the blend and debug lists",
           st.meshes().blend_entities.count == 0 && st.meshes().lod_debug_entities.count == 0);
  }

  // Presets: rows of the LOD-settings asset type, from the engine's block file.
  const ID32 preset_type = strings::add("vorn: asset/lod_settings.block");
  const std::string definition = vorn::test::blocks_fixture::read_source("modules/vorn/assets/asset/lod_settings.block.vn");
  if (!blocks::has_block(preset_type)) blocks::define(preset_type, definition.data(), definition.size());
  blocks::BlockStruct presets = blocks::create(preset_type);
  EXPECT("the LOD-settings block file defines", blocks::valid_block(presets));
  assets::register_asset_block(ms::kLodSettingsAssetType, presets, false);
  auto set_rows = [&](ID32 id, const char* text) {
    blocks::BlockInstance row = blocks::get_instance(presets, id);
    if (!row) row = blocks::add(presets, id);
    blocks::parse_fields_vn_text(presets, row, text, std::strlen(text));
  };
  auto metrics = [&](Entity x) {
    std::string out;
    for (const ms::LodMetric& l : *ms::find(x)->lod_metrics)
      out += std::to_string((int)std::lround(l.threshold * 100)) + (l.mode == ms::kModeBlend ? "b" : "s") + " ";
    return out;
  };
  const ID32 near = strings::add("test: lod/near");
  set_rows(near, "lod = [ { threshold = 0.6 } { threshold = 0.2 mode = \"blend\" } ]");
  st.write_asset(e, ms::kFieldLodPreset, near);
  EXPECT("an empty lod takes the preset's thresholds with the row defaults (got " + metrics(e) + ")",
         metrics(e) == "60s 20b " && std::abs(ms::find(e)->lod_metrics->items[0].band - 1.5f) < 1e-6f);
  st.write_asset(e, ms::kFieldLodPreset, strings::add("test: lod/missing"));
  EXPECT("a preset without a row gives no thresholds", metrics(e).empty());
  st.write_asset(e, ms::kFieldLodPreset, near);

  assets::testing::define_change_block();
  blocks::BlockStruct changed = blocks::create(strings::add("vorn: asset/change.block"));
  blocks::BlockInstance change_row = blocks::add(changed);
  blocks::field_set<ID32>(changed, change_row, blocks::get_field_index(changed, core::id32("type")), -1, ms::kLodSettingsAssetType);
  auto reload = [&](ID32 id) {
    blocks::field_set<ID32>(changed, change_row, blocks::get_field_index(changed, core::id32("id")), -1, id);
    wire::send(wire::make_id("vorn.assets.change"), 0, changed, 0, 0);
    st.settle();
  };
  set_rows(near, "lod = [ { threshold = 0.7 } ]");
  reload(0);
  EXPECT("a reload of id 0 passes over meshes whose block has the preset field", metrics(e) == "60s 20b ");
  reload(near);
  EXPECT("a reload of the preset reaches the meshes naming it (got " + metrics(e) + ")", metrics(e) == "70s ");
  blocks::destroy(changed);
  blocks::destroy(presets);
}

// Tagged requests (a shadow pass asking for the "shadow" levels): levels 0-2 visual, 3 and 4
// shadow. The request's level a maps onto the shadow levels over [min, 3); below the minimum,
// or for a tag no level has, the request draws a itself. The entity's own `lod_tag_min` row
// for a tag replaces the request's minimum.
void tagged_requests() {
  MeshStage st;
  Entity e = st.asset_entity("e", st.mesh("test: mesh/tagged", {"visual", "visual", "", "shadow", "shadow"}, 1), st.asset_a);
  struct Case {
    const char* what;
    const char* rows;  // the entity's lod_tag_min
    const char* tag;
    i32 request_min;
    i32 want[3];  // for a = 0, 1, 2
  };
  const Case cases[] = {
      {"no tag draws the level asked for", "", "", 0, {0, 1, 2}},
      {"an unknown tag draws the level asked for", "", "test: tag/none", 0, {0, 1, 2}},
      {"shadow from 0", "", "shadow", 0, {3, 3, 4}},
      {"shadow from the request's 2", "", "shadow", 2, {0, 1, 3}},
      {"a request minimum past the levels is the last", "", "shadow", 9, {0, 1, 3}},
      {"the entity's minimum of 1 replaces the request's 0", "{ tag = \"shadow\" min = 1 }", "shadow", 0, {0, 3, 4}},
      {"the entity's minimum of 0 replaces the request's 2", "{ tag = \"shadow\" min = 0 } { tag = \"visual\" min = 2 }", "shadow", 2,
       {3, 3, 4}},
      {"a negative minimum of the entity turns the tag off", "{ tag = \"shadow\" min = -1 }", "shadow", 0, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    ModifierView v = modifier::get_view(ms::kModifier, e);
    const std::string text = std::string("lod_tag_min = [ ") + c.rows + " ]";
    blocks::parse_fields_vn_text(v.data, v.instance, text.data(), text.size());
    ms::apply_lod_settings(e);
    ms::LodRequest r;
    r.tag = *c.tag ? sid(c.tag) : 0;
    r.tag_min = c.request_min;
    std::string got;
    bool ok = ms::find(e)->lod_level_count == 3;
    for (i32 a = 0; a < 3; ++a) {
      const i32 level = ms::lod_request_level(*ms::find(e), a, r);
      got += std::to_string(level) + " ";
      ok = ok && level == c.want[a];
    }
    EXPECT(std::string("tagged requests/") + c.what + " (got " + got + ")", ok);
  }
}

void custom_geometry() {
  MeshStage st;
  Entity e = st.asset_entity("e", st.mesh("test: mesh/c", {"visual"}, 1), st.asset_a);
  ms::clear(e);
  EXPECT("clear keeps the record with no levels", ms::has(e) && ms::level_get_count(e) == 0);
  render::Geometry g = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
  ms::set_geometry(e, 2, 1, g);
  EXPECT("set_geometry on a cleared mesh creates levels 0 to 2 and elements 0 and 1 of level 2",
         ms::level_get_count(e) == 3 && ms::level_get_element_count(e, 0) == 0 && ms::level_get_element_count(e, 2) == 2 &&
             ms::get_geometry(e, 2, 0) == 0 && ms::get_geometry(e, 2, 1) == g && ms::level_get_enabled(e, 1) &&
             ms::get_source_id(e) == 0 && ms::get_source(e) == 0);
  {
    Entity bound = st.asset_entity("bound", sid("test: mesh/c"), st.asset_a);
    const bool had = ms::get_source(bound) != 0 && ms::get_source_id(bound) == sid("test: mesh/c");
    render::Geometry own = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
    ms::set_geometry(bound, 0, 0, own);
    vn::Array<render::Geometry> members(vn::default_allocator());
    auto drawn = [&](render::Geometry x) {
      render::set_get_geometry_all(get_render_set(st.w), members);
      return vn::array::index_of(members, x) >= 0;
    };
    EXPECT("set_geometry on an asset mesh lets go of the asset and draws the geometry",
           had && ms::get_source(bound) == 0 && ms::get_source_id(bound) == 0 && ms::get_geometry(bound, 0, 0) == own && drawn(own));
    ms::set_hidden(st.w, true, &bound, 1);
    render::Geometry later = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
    ms::set_geometry(bound, 0, 0, later);
    const bool hidden_out = !drawn(later);
    ms::set_hidden(st.w, false, &bound, 1);
    EXPECT("a geometry set on a hidden mesh joins the render set only once it is shown", hidden_out && drawn(later));
    ms::destroy(bound);
    render::geometry::destroy(own);
    render::geometry::destroy(later);
  }
  render::Geometry h = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
  ms::set_geometry(e, 2, 1, h);
  ms::destroy(e);
  EXPECT("geometries handed in are not destroyed when replaced or when the mesh goes", render::geometry::valid(g) && render::geometry::valid(h));
  render::geometry::destroy(g);
  render::geometry::destroy(h);

  Entity bare = entity::create_named(st.w, sid("bare"));
  {
    LogCapture log(spdlog::level::err);
    ms::clear(bare);
    ms::level_set_enabled(bare, 0, true);
    ms::element_set_enabled(bare, 0, 0, true);
    EXPECT("calls that need a mesh report once for an entity without one",
           vorn::test::count_problem_lines("no mesh attached to entity?", [&] { ms::level_set_active(bare, 1, true); }) == 0 &&
               log.has("no mesh attached to entity?") && ms::level_get_count(bare) == 0 && ms::level_get_active(bare) == 0);
    EXPECT("an entity of no world is reported on every call",
           vorn::test::count_problem_lines("no mesh attached to entity?", [&] {
             ms::level_set_active(Entity(0), 1, true);
             ms::level_set_active(Entity(0), 1, true);
           }) == 2);
  }
  Entity one = st.asset_entity("one", st.mesh("test: mesh/one", {"visual"}, 1), st.asset_a);
  render::Geometry past = 1;
  const i32 past_lines = vorn::test::count_problem_lines("get geometry asked for `5`", [&] { past = ms::get_geometry(one, 5, 0); });
  render::Geometry past_element = 1, before_element = 1;
  const i32 element_lines = vorn::test::count_problem_lines("element `1` outside [0, 1)", [&] { past_element = ms::get_geometry(one, 0, 1); }) +
                            vorn::test::count_problem_lines("element `-1` outside [0, 1)", [&] { before_element = ms::get_geometry(one, 0, -1); });
  EXPECT("an element past either end of the level is refused with a line",
         element_lines == 2 && past_element == 0 && before_element == 0 && ms::get_geometry(one, 0, 0) != 0);
  EXPECT("a level out of range is refused with a line and changes nothing",
         vorn::test::count_problem_lines("outside [0, 1)", [&] { ms::level_set_active(one, 4, true); }) == 1 &&
             ms::level_get_active(one) == 0 && ms::level_get_enabled(one, 0) && ms::level_get_element_count(one, 0) == 1 &&
             ms::level_get_element_count(one, 1) == 0 && ms::level_get_element_count(one, -1) == 0 &&
             past_lines == 1 && past == 0);
}

// Every call on an entity without a mesh, of a world and of none: the getters answer the empty
// value, the setters make no record and leave the other mesh as it was.
void calls_without_a_mesh() {
  MeshStage st;
  Entity other = st.asset_entity("other", st.mesh("test: mesh/o", {"visual", "visual"}, 1), st.asset_a);
  const render::Geometry other_g = ms::get_geometry(other, 0, 0);
  Entity bare = entity::create_named(st.w, sid("bare"));
  render::Geometry g = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
  render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
  vn::Array<i32> out(vn::default_allocator());
  const ms::LodMetric blend{0.5f, ms::kModeBlend, 1.0f, 0.3f, 0.0f};
  const ms::LodTagMin tag_min{sid("shadow"), 1};
  auto n = [](auto v) { return std::to_string(v); };
  auto none = [](Entity x) { return std::string(ms::find(x) ? "record" : "none"); };
  struct Row {
    const char* call;
    std::function<std::string(Entity)> run;
    const char* want;
  };
  const Row rows[] = {
      {"get_source", [&](Entity x) { return n(ms::get_source(x)); }, "0"},
      {"get_source_id", [&](Entity x) { return n(ms::get_source_id(x)); }, "0"},
      {"get_default_material", [&](Entity x) { return n(ms::get_default_material(x)); }, "0"},
      {"get_instanced_mode and group", [&](Entity x) { return n(ms::get_instanced_mode(x)) + n(ms::get_instanced_group(x)); }, "00"},
      {"level counts", [&](Entity x) { return n(ms::level_get_count(x)) + n(ms::lod_get_level_count(x)) + n(ms::level_get_element_count(x, 0)); }, "000"},
      {"level_has_tag", [&](Entity x) { return n(ms::level_has_tag(x, 0, ms::kTagVisual)); }, "0"},
      {"get_tagged_levels",
       [&](Entity x) {
         vn::array::push(out, 9);
         const i32 got = ms::get_tagged_levels(x, 0, ms::kTagVisual, out);
         return n(got) + n(out.count);
       },
       "00"},
      {"get_tagged_level_range",
       [&](Entity x) {
         vn::array::push(out, 9);
         const i32 got = ms::get_tagged_level_range(x, 0, ms::kTagVisual, out);
         return n(got) + n(out.count);
       },
       "00"},
      {"level_get_enabled and active", [&](Entity x) { return n(ms::level_get_enabled(x, 0)) + n(ms::level_get_active(x)); }, "00"},
      {"get_transition", [&](Entity x) { return n(ms::get_transition(x).from) + n(ms::get_transition(x).to); }, "-1-1"},
      {"get_geometry", [&](Entity x) { return n(ms::get_geometry(x, 0, 0)); }, "0"},
      {"obb_intersect_ray",
       [&](Entity x) {
         f32 d = 5.0f;
         const bool hit = ms::obb_intersect_ray(x, glm::vec3(0, 0, -10), glm::vec3(0, 0, 1), d);
         return n(hit) + " " + n((i32)d);
       },
       "0 5"},
      {"set_asset", [&](Entity x) { ms::set_asset(x, sid("test: mesh/o"), ms::kKindApi); return none(x); }, "none"},
      {"set_asset_direct", [&](Entity x) { ms::set_asset_direct(x, ms::get_source(other)); return none(x) + n(ms::get_source(x)); }, "none0"},
      {"set_default_material", [&](Entity x) { ms::set_default_material(x, st.mat_b, ms::kKindApi); return none(x); }, "none"},
      {"set_own_materials", [&](Entity x) { ms::set_own_materials(x, true, ms::kKindApi); return none(x); }, "none"},
      {"set_instanced_mode", [&](Entity x) { ms::set_instanced_mode(x, ms::kInstancedCustom, ms::kKindApi); return none(x); }, "none"},
      {"set_instanced_group", [&](Entity x) { ms::set_instanced_group(x, sid("g")); return none(x); }, "none"},
      {"set_lod", [&](Entity x) { ms::set_lod(x, &blend, 1); return none(x); }, "none"},
      {"set_lod_tag_min", [&](Entity x) { ms::set_lod_tag_min(x, &tag_min, 1); return none(x); }, "none"},
      {"set_lod_fade_input", [&](Entity x) { ms::set_lod_fade_input(x, sid("fade")); return none(x); }, "none"},
      {"apply_lod_settings", [&](Entity x) { ms::apply_lod_settings(x); return none(x); }, "none"},
      {"set_geometry", [&](Entity x) { ms::set_geometry(x, 0, 0, g); return none(x); }, "none"},
      {"level_set_enabled", [&](Entity x) { ms::level_set_enabled(x, 1, true); return none(x); }, "none"},
      {"element_set_enabled", [&](Entity x) { ms::element_set_enabled(x, 0, 0, false); return none(x); }, "none"},
      {"level_set_active", [&](Entity x) { ms::level_set_active(x, 1, true); return none(x); }, "none"},
      {"clear", [&](Entity x) { ms::clear(x); return none(x); }, "none"},
      {"set_hidden", [&](Entity x) { ms::set_hidden(st.w, true, &x, 1); return none(x); }, "none"},
      {"apply_world_matrix", [&](Entity x) { ms::apply_world_matrix(x, glm::mat4(2.0f)); return none(x); }, "none"},
      {"remove", [&](Entity x) { ms::remove(x); return none(x) + n(ms::has(x)); }, "none0"},
  };
  {
    LogCapture log(spdlog::level::err);
    for (Entity x : {bare, Entity(0)})
      for (const Row& r : rows) {
        const std::string got = r.run(x);
        EXPECT(std::string("without a mesh/") + r.call + (x ? "" : " of no world") + " gives " + r.want + " (got " + got + ")",
               got == r.want);
      }
  }
  vn::Array<render::Geometry> members(vn::default_allocator());
  render::set_get_geometry_all(get_render_set(st.w), members);
  EXPECT("without a mesh/no call made a record or touched the other mesh",
         vn::array::index_of(members, g) < 0 && vn::array::index_of(members, other_g) >= 0 && ms::get_geometry(other, 0, 0) == other_g &&
             ms::level_get_active(other) == 0 && !ms::level_get_enabled(other, 1) && st.meshes().blend_entities.count == 0 &&
             ms::get_instanced_group(other) == 0 && render::geometry::get_world(other_g).m[0][0] == 1.0f);
  // A mesh modifier whose source is not set yet holds no levels: the level calls answer empty.
  Entity empty = entity::create_named(st.w, sid("empty"));
  ms::create(empty);
  test_support::settle_world(st.w);
  {
    f32 d = 5.0f;
    render::Geometry got = 1;
    const i32 lines = vorn::test::count_problem_lines("get geometry asked for `0` but we have `0`", [&] { got = ms::get_geometry(empty, 0, 0); });
    ms::element_set_enabled(empty, 0, 0, true);
    EXPECT("a mesh record with no levels/every level call answers empty",
           ms::has(empty) && ms::level_get_count(empty) == 0 && ms::level_get_element_count(empty, 0) == 0 &&
               !ms::level_has_tag(empty, 0, ms::kTagVisual) && !ms::obb_intersect_ray(empty, glm::vec3(0, 0, -10), glm::vec3(0, 0, 1), d) &&
               d == 5.0f && got == 0 && lines == 1);
  }
  ms::set_instanced_auto_units(0, 4);
  EXPECT("without a mesh/auto units of a dead world read 0 and leave a live world's alone",
         ms::get_instanced_auto_units(0) == 0 && ms::get_instanced_auto_units(st.w) == 0);
  render::geometry::destroy(g);
}

// Level and element indices at both ends, the other half of each switch, and elements with no
// geometry: what the world's render set holds after each call.
void level_and_element_edges() {
  MeshStage st;
  Entity e = st.asset_entity("e", st.mesh("test: mesh/edges", {"visual", "visual", "shadow"}, 2), st.asset_a);
  vn::Array<render::Geometry> members(vn::default_allocator());
  auto drawn = [&](render::Geometry x) {
    vn::array::clear(members);
    render::set_get_geometry_all(get_render_set(st.w), members);
    i32 k = 0;
    for (render::Geometry m : members) k += m == x ? 1 : 0;
    return k;
  };
  const render::Geometry a0 = ms::get_geometry(e, 0, 0), a1 = ms::get_geometry(e, 0, 1), b0 = ms::get_geometry(e, 1, 0);
  EXPECT("edges/level_has_tag answers for a tagged level and a level without the tag",
         ms::level_has_tag(e, 0, ms::kTagVisual) && ms::level_has_tag(e, 2, sid("shadow")) && !ms::level_has_tag(e, 2, ms::kTagVisual) &&
             !ms::level_has_tag(e, -1, ms::kTagVisual) && !ms::level_has_tag(e, 3, sid("shadow")));

  ms::element_set_enabled(e, 0, 1, false);
  const bool off = drawn(a0) == 1 && drawn(a1) == 0;
  ms::element_set_enabled(e, 0, 1, true);
  ms::element_set_enabled(e, 0, 0, false);
  const bool first_off = drawn(a0) == 0 && drawn(a1) == 1;
  ms::element_set_enabled(e, 0, 0, true);
  EXPECT("edges/an element switched off leaves the set, switched on it comes back once (the first and the last)",
         off && first_off && drawn(a0) == 1 && drawn(a1) == 1);
  ms::element_set_enabled(e, 1, 0, true);
  for (i32 element : {-1, 2}) ms::element_set_enabled(e, 0, element, false);
  for (i32 level : {-1, 3}) ms::element_set_enabled(e, level, 0, false);
  EXPECT("edges/an element of a disabled level, or past either end, is not switched",
         drawn(b0) == 0 && drawn(a0) == 1 && drawn(a1) == 1);
  ms::set_hidden(st.w, true, &e, 1);
  ms::element_set_enabled(e, 0, 0, true);
  const bool hidden_stays = drawn(a0) == 0;
  ms::set_hidden(st.w, true, &e, 1);
  ms::set_hidden(st.w, false, &e, 1);
  ms::set_hidden(st.w, false, &e, 1);
  EXPECT("edges/a hidden mesh's element stays out; hiding or showing twice adds each element once",
         hidden_stays && drawn(a0) == 1 && drawn(a1) == 1);

  {
    LogCapture log(spdlog::level::err);
    ms::level_set_enabled(e, -1, true);
    ms::level_set_enabled(e, 3, true);
    const bool past = !ms::level_get_enabled(e, 3) && !ms::level_get_enabled(e, -1);
    EXPECT("edges/levels past either end are refused with a line each",
           past && log.has("`level_set_enabled` on entity `" + std::to_string(e) + "`: level `-1` outside [0, 3)") &&
               log.has("level `3` outside [0, 3)") && log.has("`level_get_enabled` on entity") && drawn(b0) == 0);
    EXPECT("edges/get_geometry of a level before 0 is refused with a line",
           ms::get_geometry(e, -1, 0) == 0 && log.has("get geometry asked for `-1` but we have `3`"));
  }
  ms::level_set_enabled(e, 1, true);
  const bool on = ms::level_get_enabled(e, 1) && drawn(b0) == 1;
  ms::level_set_enabled(e, 1, true);
  const bool once = drawn(b0) == 1;
  ms::level_set_enabled(e, 1, false);
  EXPECT("edges/a level enabled draws its elements once, disabled it draws none",
         on && once && !ms::level_get_enabled(e, 1) && drawn(b0) == 0 && drawn(a0) == 1);
  ms::level_set_active(e, 0, true);
  EXPECT("edges/setting the active level again keeps it enabled", ms::level_get_active(e) == 0 && drawn(a0) == 1);

  // Custom geometry: negative indices refused, a 0 geometry empties the element, the ray
  // passes an element without geometry.
  render::Geometry hit = render::geometry::create(PrimitiveType::triangles, st.mat_a, 3);
  render::geometry::set_aabb(hit, glm::vec3(0.0f), glm::vec3(1.0f));
  render::geometry::set_world(hit, render::test::geo_identity());
  ms::set_geometry(e, -1, 0, hit);
  ms::set_geometry(e, 0, -1, hit);
  EXPECT("edges/set_geometry with a negative level or element changes nothing",
         ms::level_get_count(e) == 3 && ms::get_geometry(e, 0, 0) == a0 && drawn(hit) == 0 && ms::get_source_id(e) != 0);
  ms::set_geometry(e, 0, 0, 0);
  EXPECT("edges/set_geometry with no geometry empties the element and destroys the one it made",
         ms::level_get_element_count(e, 0) == 2 && ms::get_geometry(e, 0, 0) == 0 && !render::geometry::valid(a0) && drawn(a1) == 1);
  ms::set_geometry(e, 0, 1, hit);
  f32 d = 0.0f;
  const bool through = ms::obb_intersect_ray(e, glm::vec3(0, 0, -10), glm::vec3(0, 0, 1), d);
  EXPECT("edges/the ray passes the element without geometry and hits the next", through && std::fabs(d - 9.0f) < 1e-3f);
  drawn(hit);
  const u64 before = members.count;
  ms::element_set_enabled(e, 0, 0, true);
  EXPECT("edges/switching an element without geometry draws nothing more", drawn(hit) == 1 && members.count == before);

  // Switching to auto grouping after a move groups by where the mesh is now.
  ms::set_instanced_auto_units(st.w, 4);
  const ModifierBlocks shared = modifier::get_blocks(st.w, ms::kModifier);
  EXPECT("edges/auto units are written into the shared row",
         blocks::field_get<f64>(shared.shared, blocks::get_instance_at(shared.shared, 0),
                                blocks::get_field_index(shared.shared, ms::kFieldAutoUnits), -1) == 4.0);
  glm::mat4 at(1.0f);
  at[3] = glm::vec4(9.0f, -1.0f, 5.0f, 1.0f);
  ms::apply_world_matrix(e, at);
  const bool ungrouped = ms::get_instanced_group(e) == 0;
  ms::set_instanced_mode(e, ms::kInstancedAuto, ms::kKindApi);
  st.settle();
  const ModifierView row = modifier::get_view(ms::kModifier, e);
  EXPECT("edges/auto grouping chosen after a move groups at once by the mesh's place and is written back",
         ungrouped && ms::get_instanced_group(e) == sid("auto:2,-1,1") &&
             blocks::field_value(row.data, row.instance, blocks::get_field_index(row.data, ms::kFieldInstanced)).as.id_32 ==
                 ms::kInstancedAuto &&
             render::geometry::get_instance_group(ms::get_geometry(e, 0, 1)) == sid("auto:2,-1,1"));
  Entity idle = st.asset_entity("idle", sid("test: mesh/edges"), st.asset_a);
  ms::set_instanced_mode(idle, ms::kInstancedAuto, ms::kKindApi);
  Entity plain = st.asset_entity("plain", sid("test: mesh/edges"), st.asset_a);
  at[3] = glm::vec4(-30.0f, 0.0f, -30.0f, 1.0f);
  ms::apply_world_matrix(plain, at);
  vn::Array<glm::ivec2> cells(vn::default_allocator());
  ms::auto_grid_cells(st.w, cells);
  EXPECT("edges/the auto grid leaves out a mesh never placed and one not grouped automatically",
         cells.count == 1 && cells.items[0] == glm::ivec2(2, 1));
  ms::set_asset(e, 0, ms::kKindApi);
  st.settle();
  ModifierView v = modifier::get_view(ms::kModifier, e);
  // The empty field holds no value at all, so queries and saves see no mesh.
  EXPECT("edges/set_asset of no mesh clears the levels and writes the empty field",
         ms::has(e) && ms::level_get_count(e) == 0 && drawn(hit) == 0 &&
             !blocks::value_is_set(blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldMesh))));
  ms::set_instanced_auto_units(st.w, 0);
  render::geometry::destroy(hit);
}

void transforms_and_grouping() {
  MeshStage st;
  Entity e = st.asset_entity("e", st.mesh("test: mesh/t", {"visual"}, 1), st.asset_a);
  ms::set_instanced_auto_units(st.w, 4);
  ms::set_instanced_mode(e, ms::kInstancedAuto, ms::kKindApi);
  glm::mat4 m(1.0f);
  m[3] = glm::vec4(-0.5f, 3.0f, 9.0f, 1.0f);
  ms::apply_world_matrix(e, m);
  render::Geometry g = ms::get_geometry(e, 0, 0);
  EXPECT("auto units 4 at (-0.5, 3, 9) group the mesh as auto:-1,0,2",
         ms::get_instanced_group(e) == sid("auto:-1,0,2") && render::geometry::get_instance_group(g) == sid("auto:-1,0,2") &&
             render::geometry::get_world(g).m[3][0] == -0.5f);
  ms::set_asset(e, st.mesh("test: mesh/t2", {"visual"}, 1), ms::kKindApi);
  EXPECT("a mesh set later builds its geometries in the group",
         render::geometry::get_instance_group(ms::get_geometry(e, 0, 0)) == sid("auto:-1,0,2"));

  ms::set_instanced_auto_units(st.w, 10);
  glm::mat4 at(1.0f);
  at[3] = glm::vec4(12.0f, 0.0f, -3.0f, 1.0f);
  ms::apply_world_matrix(e, at);
  Entity twin = st.asset_entity("twin", sid("test: mesh/t"), st.asset_a);
  ms::set_instanced_mode(twin, ms::kInstancedAuto, ms::kKindApi);
  at[3] = glm::vec4(19.0f, 40.0f, -1.0f, 1.0f);
  ms::apply_world_matrix(twin, at);
  vn::Array<glm::ivec2> cells(vn::default_allocator());
  ms::auto_grid_cells(st.w, cells);
  EXPECT("the auto grid covers cell (1, -1) once for two meshes in it",
         cells.count == 1 && cells.items[0] == glm::ivec2(1, -1) && ms::get_instanced_group(e) == sid("auto:1,0,-1"));
  // The grid's line vertices of a fresh frame.
  ms::WorldMeshes& wm = *get_data(st.w)->_meshes;
  auto grid_lines = [&](const std::function<void()>& draw_it) -> u64 {
    runtime::frame_counters_begin();
    draw_it();
    const draw::Page* page = wm.debug_draw ? draw::get_page(wm.debug_draw, draw::PageKind::line) : nullptr;
    return page && page->frame == frame::index() ? page->vert_cursor : 0;
  };
  const u64 drawn = grid_lines([&] { ms::draw_auto_grid(st.w); });
  ms::set_instanced_auto_units(st.w, 0);
  ms::auto_grid_cells(st.w, cells);
  ms::draw_auto_grid(st.w);
  EXPECT("auto units 0 cover no cell", cells.count == 0 && ms::get_instanced_auto_units(st.w) == 0);
  if (!render::current() || !draw::initialized()) {
    VORN_SKIP("world.mesh", "the auto grid's drawing", "no renderer with draw contexts");
  } else if (!settings::initialized()) {
    VORN_SKIP("world.mesh", "the auto grid setting", "settings are not initialised in this process");
  } else {
    ms::set_instanced_auto_units(st.w, 10);
    settings::set_bool(ms::kSettingDebugAutoGrid, true, false);
    const u64 ticked = grid_lines([&] { ms::tick(st.w, 0.0); });
    const draw::Context was = wm.debug_draw;
    settings::set_bool(ms::kSettingDebugAutoGrid, false, false);
    ms::tick(st.w, 0.0);
    EXPECT("the grid setting draws the cell's grid each tick; turned off, the tick destroys the drawing",
           drawn > 0 && ticked == drawn && wm.debug_draw == 0 && !draw::valid(was));
    ms::set_instanced_auto_units(st.w, 0);
  }

  Entity moved = entity::create_named(st.w, sid("moved"));
  transform::make(moved);
  modifier_create(ms::kModifier, moved, [&](const ModifierInitInfo& info) {
    st.set_asset_field(info.data, info.instance, ms::kFieldMesh, sid("test: mesh/t"));
    st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
  });
  test_support::settle_world(st.w);
  transform::set_pos(moved, glm::vec3(7, 0, 0));
  const bool before = render::geometry::get_world(ms::get_geometry(moved, 0, 0)).m[3][0] == 0.0f;
  transform::sync_world(st.w);
  EXPECT("a mesh on a moved entity follows at the next transform sync",
         before && render::geometry::get_world(ms::get_geometry(moved, 0, 0)).m[3][0] == 7.0f);
}

// --- generated meshes ---------------------------------------------------------------------------

// What the test generators emit, set by each case.
struct Emit {
  std::vector<i32> levels{0};
  u32 positions = 3;
  u32 uvs = 3;
  u32 normals = 3;
  u32 colors = 0;
  std::vector<u32> indices{0, 1, 2};
};
Emit g_emit;

void test_generator(blocks::BlockStruct, blocks::BlockInstance, u32 out) {
  for (i32 level : g_emit.levels) {
    i32 i = ms::gen_emit_index(out);
    std::vector<glm::vec4> pos(g_emit.positions, glm::vec4(0, 0, 0, 1)), uv(g_emit.uvs, glm::vec4(0));
    for (u32 k = 0; k < g_emit.positions; ++k) pos[k].x = (f32)k;
    std::vector<glm::vec3> normals(g_emit.normals, glm::vec3(0, 1, 0));
    std::vector<glm::vec4> colors(g_emit.colors, glm::vec4(1));
    ms::gen_set_positions(out, i, pos.data(), pos.size());
    ms::gen_set_uvs(out, i, uv.data(), uv.size());
    if (!colors.empty()) ms::gen_set_colors(out, i, colors.data(), colors.size());
    ms::gen_set_normals(out, i, normals.data(), normals.size());
    ms::gen_set_indices(out, i, g_emit.indices.data(), g_emit.indices.size());
    ms::gen_set_info(out, i, 3, level, 0);
  }
}

// Runs the test generator into an entity's mesh under `key`.
void build(Entity e, Material m, u64 key) {
  u32 out = ms::gen_output_create();
  test_generator(0, 0, out);
  ms::apply_generator_buffers(e, out, m, key);
  ms::gen_output_destroy(out);
}

void generator_outputs() {
  MeshStage st;
  EXPECT("an output that is not live gives the discard buffer and counts nothing",
         ms::gen_emit(12345) == ms::gen_buffer_get(0, 0) && ms::gen_buffer_count(12345) == 0 && ms::gen_emit_index(12345) == -1);
  {
    // Each setter given an index past the buffers, a negative one or a dead output writes nowhere.
    const u32 probe = ms::gen_output_create();
    const i32 first = ms::gen_emit_index(probe);
    const glm::vec4 v4(1, 2, 3, 4);
    const glm::vec3 v3(5, 6, 7);
    const u32 ix[3] = {0, 0, 0};
    for (auto [o, i] : {std::pair<u32, i32>{probe, first + 1}, {probe, -1}, {12345u, 0}}) {
      ms::gen_set_positions(o, i, &v4, 1);
      ms::gen_set_uvs(o, i, &v4, 1);
      ms::gen_set_colors(o, i, &v4, 1);
      ms::gen_set_normals(o, i, &v3, 1);
      ms::gen_set_indices(o, i, ix, 3);
      ms::gen_set_info(o, i, 1, 5, st.pos4);
      ms::gen_set_bounds(o, i, v3, v3);
    }
    const ms::GenBuffer* b = ms::gen_buffer_get(probe, first);
    const ms::GenBuffer* discard = ms::gen_buffer_get(0, 0);
    bool untouched = true;
    for (const ms::GenBuffer* x : {b, discard})
      untouched = untouched && x->mesh.pos.count == 0 && x->mesh.uv.count == 0 && x->mesh.color.count == 0 &&
                  x->mesh.normal.count == 0 && x->mesh.indices.count == 0 && x->level == 0 && x->material == 0 &&
                  x->mesh.bounds_center != v3 && x->mesh.bounds_extents != v3;
    EXPECT("generator setters outside the output's buffers write nothing",
           b != discard && untouched && ms::gen_buffer_count(probe) == 1);
    ms::gen_output_destroy(probe);
  }
  Entity e = entity::create_named(st.w, sid("g"));
  ms::create(e);
  test_support::settle_world(st.w);
  g_emit = Emit{};
  g_emit.levels = {0, 2, -1};
  build(e, st.pos4, 11);
  EXPECT("buffers of levels 0 and 2 give three levels, the middle one empty, level -1 ignored",
         ms::level_get_count(e) == 3 && ms::level_get_element_count(e, 0) == 1 && ms::level_get_element_count(e, 1) == 0 &&
             ms::level_get_element_count(e, 2) == 1 && ms::get_source_id(e) == 11u);
  g_emit = Emit{};
  g_emit.uvs = 2;
  build(e, st.pos4, 12);
  ms::GenEntry* entry = vn::hash::get(st.meshes().cache, ms::find(e)->levels->items[0].elements->items[0].generated_key,
                                      (ms::GenEntry*)nullptr);
  EXPECT("a uv count unlike the position count gives no uv buffer and nothing in slot 2",
         entry && entry->uv_buffer == 0 && entry->normal_buffer != 0 &&
             vertices_get_buffer(render::geometry::get_vertices(ms::get_geometry(e, 0, 0)), 2) == 0);
  EXPECT("the old build's cache entries went with it", vn::hash::size(st.meshes().cache) == 1);
  {
    // Colours go to slot 1 only when there is one per position; the build without any leaves it empty.
    const bool none = entry && entry->color_buffer == 0;
    std::string got;
    for (u32 colors : {3u, 2u}) {
      g_emit = Emit{};
      g_emit.colors = colors;
      build(e, st.pos4, 30 + colors);
      const u32 slot = vertices_get_buffer(render::geometry::get_vertices(ms::get_geometry(e, 0, 0)), 1);
      got += std::to_string(colors) + (slot ? ":slot " : ":none ");
    }
    EXPECT("colours, one per position, fill slot 1; fewer colours or none leave it empty (got " + got + ")",
           none && got == "3:slot 2:none ");
    build(e, st.pos4, 12);
  }
  {
    // A buffer naming its own material draws with it, the other with the build's; buffers all
    // kept out of the mesh leave it without levels.
    const Material own = render::test::pos4_material(st.fx);
    g_emit = Emit{};
    g_emit.levels = {0, 0};
    u32 out = ms::gen_output_create();
    test_generator(0, 0, out);
    ms::gen_set_info(out, 0, 3, 0, own);
    ms::apply_generator_buffers(e, out, st.pos4, 21);
    ms::gen_output_destroy(out);
    const bool each = ms::level_get_element_count(e, 0) == 2 && render::geometry::get_material(ms::get_geometry(e, 0, 0)) == own &&
                      render::geometry::get_material(ms::get_geometry(e, 0, 1)) == st.pos4;
    g_emit.levels = {-1, -2};
    build(e, st.pos4, 22);
    EXPECT("a buffer's own material wins over the build's; buffers all kept out leave no level",
           each && ms::level_get_count(e) == 0 && vn::hash::size(st.meshes().cache) == 0);
    material::destroy(own);
    build(e, st.pos4, 12);
  }
  {
    // What an installed build hands the device and the world: the index buffer of the indices,
    // levels enabled, the first buffer's material as the default, each geometry's box and owner;
    // clearing gives the index buffer back. A single position with a degenerate triangle builds.
    const Material own = render::test::pos4_material(st.fx);
    g_emit = Emit{};
    g_emit.levels = {0, 0};
    g_emit.indices = {0, 1, 2, 2, 1, 0};
    u32 out = ms::gen_output_create();
    test_generator(0, 0, out);
    ms::gen_set_info(out, 0, 3, 0, own);
    ms::gen_set_bounds(out, 0, glm::vec3(1, 2, 3), glm::vec3(4, 5, 6));
    ms::apply_generator_buffers(e, out, st.pos4, 41);
    ms::gen_output_destroy(out);
    const ms::GenEntry* first =
        vn::hash::get(st.meshes().cache, ms::find(e)->levels->items[0].elements->items[0].generated_key, (ms::GenEntry*)nullptr);
    const u32 ib = first ? first->index_buffer : 0;
    const render::Bounds box = render::geometry::get_aabb(ms::get_geometry(e, 0, 0));
    bool owned = true;
    for (i32 k = 0; k < 2; ++k) owned = owned && render_get_entity(st.w, ms::get_geometry(e, 0, k)) == e;
    EXPECT("a build uploads its indices, enables its level, takes the first buffer's material as the default",
           ib && render::valid_index_buffer(ib) && render::index_buffer_get_size(ib) == 24 && ms::level_get_enabled(e, 0) &&
               ms::get_default_material(e) == own);
    EXPECT("each generated geometry carries its buffer's box and belongs to the entity",
           owned && box.center[0] == 1 && box.center[1] == 2 && box.center[2] == 3 && box.radius[0] == 4 && box.radius[1] == 5 &&
               box.radius[2] == 6);
    {
      // The device's vertex buffers hold every position, uv and normal of the buffer.
      auto& dev = st.fx.f.device;
      std::vector<glm::vec4> pos(3);
      if (first && dev.vertex_buffer_get_size(first->position_buffer) == 48)
        dev.vertex_buffer_get_data(first->position_buffer, pos.data(), 48, 0);
      EXPECT("a build hands the device 16 bytes a position and uv and 12 a normal, the positions as emitted",
             first && dev.vertex_buffer_get_size(first->uv_buffer) == 48 && dev.vertex_buffer_get_size(first->normal_buffer) == 36 &&
                 pos[0].x == 0 && pos[1].x == 1 && pos[2].x == 2 && pos[2].w == 1);
    }
    ms::clear(e);
    EXPECT("clearing a build releases its index buffer", !render::valid_index_buffer(ib));
    material::destroy(own);
    g_emit = Emit{};
    g_emit.positions = g_emit.uvs = g_emit.normals = 1;
    g_emit.indices = {0, 0, 0};
    build(e, st.pos4, 42);
    EXPECT("a buffer of one position builds", ms::level_get_element_count(e, 0) == 1 && vn::hash::size(st.meshes().cache) == 1);
    build(e, st.pos4, 12);
  }

  {
    LogCapture log(spdlog::level::warn);
    g_emit = Emit{};
    g_emit.positions = 6;
    g_emit.uvs = 6;
    g_emit.indices = {0, 1, 7};
    ms::clear(e);
    u32 buffers = st.fx.f.device.live_vertex_buffers();
    build(e, st.pos4, 13);
    EXPECT("an index at or above the position count is refused and nothing is uploaded",
           log.has("generated buffer refused, nothing uploaded") && ms::level_get_element_count(e, 0) == 0 &&
               vn::hash::size(st.meshes().cache) == 0 && st.fx.f.device.live_vertex_buffers() == buffers);
    g_emit.indices = {7, 1, 2};
    EXPECT("an index past the positions is refused as the first index too",
           vorn::test::count_problem_lines("generated buffer refused, nothing uploaded", [&] { build(e, st.pos4, 16); }) == 1 &&
               vn::hash::size(st.meshes().cache) == 0);
    g_emit.indices = {0, 1, 2, 3};
    build(e, st.pos4, 14);
    EXPECT("a triangle index count that is not a multiple of 3 is refused", log.has("not a multiple of 3") &&
                                                                               vn::hash::size(st.meshes().cache) == 0);
  }
  {
    // Buffers without positions or without indices build nothing, and say so.
    for (auto [positions, indices] : {std::pair<u32, std::vector<u32>>{0, {}}, {3, {}}}) {
      LogCapture log(spdlog::level::warn);
      g_emit = Emit{};
      g_emit.positions = g_emit.uvs = g_emit.normals = positions;
      g_emit.indices = indices;
      build(e, st.pos4, 15);
      EXPECT("a buffer of " + std::to_string(positions) + " positions and no indices installs nothing",
             log.has("installed none of them: 0 skipped for an unresolved material, 1 for a buffer that could not be built") &&
                 ms::level_get_element_count(e, 0) == 0 && vn::hash::size(st.meshes().cache) == 0);
    }
    // Without a key the build is cached under a key of its own, released with the mesh; a
    // normal count unlike the position count gives no normal buffer.
    g_emit = Emit{};
    g_emit.normals = 2;
    g_emit.levels = {0, 0, 0};
    build(e, st.pos4, 0);
    const ms::MeshElement* els = ms::find(e)->levels->items[0].elements->items;
    std::set<ms::GenEntry*> entries;
    for (i32 k = 0; k < 3; ++k) entries.insert(vn::hash::get(st.meshes().cache, els[k].generated_key, (ms::GenEntry*)nullptr));
    const ms::GenEntry* first = *entries.begin();
    EXPECT("a build without a key caches each of its three buffers under a key of its own",
           ms::level_get_element_count(e, 0) == 3 && entries.size() == 3 && !entries.count(nullptr) &&
               vn::hash::size(st.meshes().cache) == 3 && first->normal_buffer == 0 && first->uv_buffer != 0);
    ms::clear(e);
  }
  {
    // One buffer of every stream: its bundle holds 32-bit indices and each stream in its slot
    // (positions 0, colours 1, uvs 2, normals 3), and a second ask for the format finds it again.
    ms::GenBuffer b(vn::default_allocator());
    for (i32 i = 0; i < 3; ++i) {
      vn::array::push(b.mesh.pos, glm::vec4((f32)i, (f32)(i % 2), 0, 1));
      vn::array::push(b.mesh.uv, glm::vec4(0.5f));
      vn::array::push(b.mesh.color, glm::vec4(1));
      vn::array::push(b.mesh.normal, glm::vec3(0, 0, 1));
      vn::array::push(b.mesh.indices, (u32)i);
    }
    ms::GenEntry* entry = ms::gen_entry_for(st.meshes(), b, 0x5eedull);
    const ID32 format = ms::material_vertex_format(st.pos4);
    const render::Vertices vx = entry ? ms::gen_vertices_for(*entry, format) : 0;
    const u32 slots[4] = {entry ? entry->position_buffer : 0, entry ? entry->color_buffer : 0, entry ? entry->uv_buffer : 0,
                          entry ? entry->normal_buffer : 0};
    bool placed = vx && render::vertices_get_index_type(vx) == 2 && render::vertices_get_index_buffer(vx) == entry->index_buffer;
    for (i32 slot = 0; placed && slot < 4; ++slot) placed = slots[slot] && render::vertices_get_buffer(vx, slot) == slots[slot];
    EXPECT("a generated buffer's bundle holds 32-bit indices and each stream in its own slot", placed);
    EXPECT("the bundle of a format is found again, not made twice", vx && ms::gen_vertices_for(*entry, format) == vx);
    ms::gen_cache_release_all(st.meshes());
    EXPECT("clearing the mesh releases the keyless builds", vn::hash::size(st.meshes().cache) == 0);
  }

  const u32 out = ms::gen_output_create();
  g_emit = Emit{};
  g_emit.positions = 4;
  g_emit.uvs = 4;
  g_emit.indices = {0, 1, 2, 0, 2, 3};
  test_generator(0, 0, out);
  auto [s, row] = settings_row("test: generator/settings",
                               "block = { fields = [ { name = \"flip_normals\" type = \"boolean\" default = true } "
                               "{ name = \"flat_shading\" type = \"boolean\" default = false } ] }");
  ms::GenBuffer* b = ms::gen_buffer_get(out, 0);
  // No settings, a dead row or a dead output: nothing is flipped.
  ms::gen_post_process(0, row, out);
  ms::gen_post_process(s, row + 100, out);
  ms::gen_post_process(s, row, 12345);
  EXPECT("post-processing without live settings or output leaves the buffer",
         b->mesh.indices.items[1] == 1 && b->mesh.indices.items[2] == 2 && b->mesh.normal.items[0].y == 1.0f);
  ms::gen_post_process(s, row, out);
  EXPECT("flip swaps the last two indices of each triangle and negates the normals",
         b->mesh.indices.items[1] == 2 && b->mesh.indices.items[2] == 1 && b->mesh.indices.items[4] == 3 &&
             b->mesh.normal.items[0].y == -1.0f);
  {
    // One triangle, the least, flips too.
    const u32 one = ms::gen_output_create();
    g_emit.positions = 3;
    g_emit.uvs = 3;
    g_emit.indices = {0, 1, 2};
    test_generator(0, 0, one);
    ms::gen_post_process(s, row, one);
    const ms::GenBuffer* t = ms::gen_buffer_get(one, 0);
    EXPECT("flip turns a single triangle too", t && t->mesh.indices.count == 3 && t->mesh.indices.items[1] == 2 &&
                                                   t->mesh.indices.items[2] == 1);
    ms::gen_output_destroy(one);
  }
  set_bool(s, row, core::id32("flip_normals"), false);
  set_bool(s, row, core::id32("flat_shading"), true);
  ms::gen_post_process(s, row, out);
  EXPECT("flat shading gives each of the two triangles three vertices of its own", b->mesh.pos.count == 6);
  ms::gen_output_destroy(out);
  blocks::destroy(s);
}

// The built-ins' settings fields as a game's asset writes them: each kind a field reads, the
// wrong kind left at the default, numbers past the float range refused like NaN, counts clamped.
void generator_settings_fields() {
  MeshStage st;
  ms::register_builtin_generators();
  struct Case {
    const char* what;
    i32 generator;      // index in the built-in names
    const char* block;  // the settings fields
    bool built;
    glm::vec3 extents;  // of the one buffer built
  };
  const Case cases[] = {
      {"a box's size along each axis", 0, "{ name = \"size\" type = \"float3\" default = [1, 2, 3] }", true, {0.5f, 1.0f, 1.5f}},
      {"a box of no width is built flat", 0, "{ name = \"size\" type = \"float3\" default = [0, 2, 3] }", true, {0.0f, 1.0f, 1.5f}},
      {"a plane under a unit wide and deep is built", 2, "{ name = \"size\" type = \"float2\" default = [0.5, 0.5] }", true,
       {0.25f, 0.0f, 0.25f}},
      {"a box's size of the wrong kind is the default", 0, "{ name = \"size\" type = \"float4\" default = [4, 4, 4, 4] }", true,
       {0.5f, 0.5f, 0.5f}},
      {"a box's size past the float range is refused", 0, "{ name = \"size\" type = \"float3\" default = [1, 1e39, 1] }", false, {}},
      {"a plane's size past the float range is refused", 2, "{ name = \"size\" type = \"float2\" default = [1e39, 1] }", false, {}},
      {"a plane's size of the wrong kind is the default", 2, "{ name = \"size\" type = \"float3\" default = [2, 4, 6] }", true,
       {0.5f, 0.0f, 0.5f}},
      {"a plane's normal turns it", 2,
       "{ name = \"size\" type = \"float2\" default = [2, 4] } { name = \"normal\" type = \"float3\" default = [1, 0, 0] }", true,
       {0.0f, 2.0f, 1.0f}},
      {"a plane's normal of the wrong kind is the default", 2,
       "{ name = \"size\" type = \"float2\" default = [2, 2] } { name = \"normal\" type = \"string\" default = \"x\" }", true,
       {1.0f, 0.0f, 1.0f}},
      {"a sphere's radius", 1, "{ name = \"radius\" type = \"number\" default = 2 }", true, {2.0f, 2.0f, 2.0f}},
      {"a sphere's radius of the wrong kind is the default", 1, "{ name = \"radius\" type = \"string\" default = \"2\" }", true,
       {0.5f, 0.5f, 0.5f}},
      {"a sphere's radius past the float range is refused", 1, "{ name = \"radius\" type = \"number\" default = 1e39 }", false, {}},
      {"a cylinder's radius and height", 3,
       "{ name = \"radius\" type = \"number\" default = 2 } { name = \"height\" type = \"number\" default = 3 }", true,
       {2.0f, 1.5f, 2.0f}},
  };
  for (const Case& c : cases) {
    const std::string type = std::string("test: generator/fields ") + c.what;
    const std::string text = std::string("block = { fields = [ ") + c.block + " ] }";
    auto [s, row] = settings_row(type.c_str(), text.c_str());
    const u32 out = ms::gen_output_create();
    LogCapture log(spdlog::level::warn);
    ms::generator_find(sid(ms::kBuiltinGeneratorNames[c.generator]))(s, row, out);
    const ms::GenBuffer* b = ms::gen_buffer_count(out) ? ms::gen_buffer_get(out, 0) : nullptr;
    bool ok = c.built ? b && glm::length(b->mesh.bounds_extents - c.extents) < 1e-4f : !b && log.has("refused");
    if (b)
      for (const glm::vec4& p : b->mesh.pos) ok = ok && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    const glm::vec3 got = b ? b->mesh.bounds_extents : glm::vec3(-1.0f);
    EXPECT(std::string("settings fields/") + c.what + " (got " + std::to_string(got.x) + " " + std::to_string(got.y) + " " +
               std::to_string(got.z) + ")",
           ok);
    ms::gen_output_destroy(out);
    blocks::destroy(s);
  }

  // Counts: NaN is the default, far past the range clamps like the least count; a sweep past
  // the float range is the whole turn; a cap flag of the wrong kind is the default (capped).
  const auto counts_row = settings_row("test: generator/sphere counts",
                               "block = { fields = [ { name = \"segments\" type = \"number\" default = 16 }"
                                       " { name = \"sweep_end\" type = \"number\" default = 1 } { name = \"cap_end\" type = \"number\" default = 0 } ] }");
  const blocks::BlockStruct s = counts_row.first;
  const blocks::BlockInstance row = counts_row.second;
  // The vertex count and the bounds of what the generator builds.
  auto shape = [](i32 generator, blocks::BlockStruct b, blocks::BlockInstance r) {
    const u32 out = ms::gen_output_create();
    ms::generator_find(sid(ms::kBuiltinGeneratorNames[generator]))(b, r, out);
    std::string n = "none";
    if (ms::gen_buffer_count(out)) {
      const auto& m = ms::gen_buffer_get(out, 0)->mesh;
      n = std::to_string(m.pos.count) + " " + std::to_string(m.bounds_extents.x) + " " + std::to_string(m.bounds_extents.y) + " " +
          std::to_string(m.bounds_extents.z);
    }
    ms::gen_output_destroy(out);
    return n;
  };
  auto vertices = [&](i32 generator, blocks::BlockStruct b, f64 segments, f64 sweep_end) -> std::string {
    if (b) {
      blocks::field_set<f64>(b, row, blocks::get_field_index(b, core::id32("segments")), -1, segments);
      blocks::field_set<f64>(b, row, blocks::get_field_index(b, core::id32("sweep_end")), -1, sweep_end);
    }
    return shape(generator, b, b ? row : blocks::BlockInstance{});
  };
  const std::string plain = vertices(1, s, 16, 1), least = vertices(1, s, -5, 1);
  EXPECT("settings fields/a NaN count is the default", plain != "none" && vertices(1, s, std::nan(""), 1) == plain);
  EXPECT("settings fields/counts far below the range clamp like the least count",
         vertices(1, s, -1e7, 1) == least && least != "none" && least != plain);
  EXPECT("settings fields/a sweep past the float range is the whole turn, half a turn is not",
         vertices(1, s, 16, 1e39) == plain && vertices(1, s, 16, 0.5) != plain && vertices(1, s, 16, 0.5) != "none");
  EXPECT("settings fields/a cap flag of the wrong kind is the default",
         vertices(3, s, 16, 1) == vertices(3, 0, 0, 0) && vertices(3, s, 16, 1) != "none");
  blocks::destroy(s);

  // A built-in run without settings builds what a row of its documented defaults builds.
  struct DefaultCase {
    i32 generator;
    std::vector<std::pair<const char*, f64>> fields;
  };
  const DefaultCase default_cases[] = {
      {1, {{"radius", 0.5}, {"segments", 16}, {"rings", 12}}},
      {4, {{"radius", 0.5}, {"height", 1}, {"segments", 16}, {"rings", 1}}},
      {6, {{"radius", 0.5}, {"tube_radius", 0.15}, {"segments", 24}, {"rings", 16}}},
      {9, {{"radius", 0.5}, {"height", 1}, {"segments", 16}, {"rings", 8}}},
      {3, {{"radius", 0.5}, {"height", 1}, {"segments", 16}}},
      {5, {{"radius", 0.5}, {"segments", 16}}},
      {7, {{"outer_radius", 0.5}, {"height", 1}, {"segments", 16}}},  // the inner radius and the shaft's
      // radius below change no extent or count
      {8, {{"radius", 0.5}, {"subdivisions", 2}}},
      {10, {{"shaft_length", 0.7}, {"head_length", 0.3}, {"head_radius", 0.15}, {"segments", 16}}},
      {11, {{"radius", 0.5}, {"segments", 16}, {"rings", 8}}},
      {12, {{"radius", 0.5}, {"height", 1}, {"sides", 6}}},
  };
  for (const DefaultCase& c : default_cases) {
    std::string text = "block = { fields = [";
    for (auto [name, value] : c.fields)
      text += std::string(" { name = \"") + name + "\" type = \"number\" default = " + std::to_string(value) + " }";
    text += " ] }";
    const std::string type = std::string("test: generator/defaults ") + ms::kBuiltinGeneratorNames[c.generator];
    auto [b, r] = settings_row(type.c_str(), text.c_str());
    const std::string plain = shape(c.generator, 0, 0), given = shape(c.generator, b, r);
    bool each_read = true;  // every field of the row is read: changing one changes the shape
    for (auto [name, value] : c.fields) {
      const i32 f = blocks::get_field_index(b, core::id32(name));
      blocks::field_set<f64>(b, r, f, -1, value * 2);
      each_read = each_read && shape(c.generator, b, r) != plain;
      blocks::field_set<f64>(b, r, f, -1, value);
    }
    EXPECT(std::string("settings defaults/") + ms::kBuiltinGeneratorNames[c.generator] + " without settings (" + plain + ") is its defaults (" +
               given + ")",
           plain != "none" && plain == given && each_read);
    blocks::destroy(b);
  }
}

// A generator that emits nothing, counting its runs (an empty output builds no level, so no
// cache entry stops a second run).
i32 g_empty_runs = 0;
void empty_generator(blocks::BlockStruct, blocks::BlockInstance, u32) { ++g_empty_runs; }

// A generated mesh created with several fields written runs its generator once for the
// creation: the changes the init wrote were read by that run. A field written later runs it
// again.
void generator_once_per_creation() {
  MeshStage st;
  const ID32 empty = sid("test: generator/empty"), missing = sid("test: generator/missing");
  ms::register_generator(empty, empty_generator);
  struct Row {
    const char* name;
    ID32 generator;
  };
  for (const Row& row : {Row{"empty output", empty}, Row{"no generator registered", missing}}) {
    g_empty_runs = 0;
    Entity e = 0;
    const auto create = [&] {
      e = entity::create_named(st.w, sid(row.name));
      modifier_create(ms::kModifier, e, [&](const ModifierInitInfo& info) {
        blocks::field_set<ID32>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldKind), -1,
                                ms::kKindGenerated);
        st.set_asset_field(info.data, info.instance, ms::kFieldGenerator, row.generator);
        st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
        set_bool(info.data, info.instance, ms::kFieldOwnMaterials, true);
        set_bool(info.data, info.instance, ms::kFieldBuilding, false);
      });
      test_support::settle_world(st.w);
    };
    const std::string warning = "no generator registered for asset `test: generator/missing`";
    const i32 created = vorn::test::count_problem_lines(warning.c_str(), create);
    const i32 runs_created = g_empty_runs;
    const i32 changed = vorn::test::count_problem_lines(warning.c_str(), [&] {
      ModifierView v = modifier::get_view(ms::kModifier, e);
      set_bool(v.data, v.instance, ms::kFieldOwnMaterials, false);
      st.settle();
    });
    const std::string got = " (runs " + std::to_string(runs_created) + " then " + std::to_string(g_empty_runs) +
                            ", warnings " + std::to_string(created) + " then " + std::to_string(changed) + ")";
    if (row.generator == empty)
      EXPECT(std::string(row.name) + ": created with five fields written, the generator runs once; a later write runs it again" + got,
             runs_created == 1 && g_empty_runs == 2);
    else
      EXPECT(std::string(row.name) + ": created with five fields written, one warning; a later write warns again" + got,
             created == 1 && changed == 1);
  }
}

void generator_registry_and_cache() {
  MeshStage st;
  const ID32 box = sid(ms::kBuiltinGeneratorNames[0]);
  const ID32 own = sid("test: generator/own");
  ms::register_generator(own, test_generator);
  ms::register_builtin_generators();
  EXPECT("a generator registered beside the built-ins leaves all thirteen in place",
         ms::generator_find(own) == test_generator && ms::generator_find(box) != nullptr &&
             ms::generator_find(sid(ms::kBuiltinGeneratorNames[12])) != nullptr);

  // Two entities naming the box generator with equal settings.
  auto generated = [&](const char* name, bool building) {
    Entity e = entity::create_named(st.w, sid(name));
    modifier_create(ms::kModifier, e, [&](const ModifierInitInfo& info) {
      blocks::field_set<ID32>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldKind), -1,
                              ms::kKindGenerated);
      set_bool(info.data, info.instance, ms::kFieldBuilding, building);
      st.set_asset_field(info.data, info.instance, ms::kFieldGenerator, box);
      st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
    });
    test_support::settle_world(st.w);
    return e;
  };
  assets::set_handle(ms::kMaterialAssetType, sid("test: material/pos4"), st.pos4);
  Entity a = generated("a", false);
  Entity b = generated("b", false);
  const u64 key = ms::find(a) && ms::find(a)->levels->count ? ms::find(a)->levels->items[0].elements->items[0].generated_key : 0;
  ms::GenEntry* entry = vn::hash::get(st.meshes().cache, key, (ms::GenEntry*)nullptr);
  EXPECT("equal settings share one cache entry", ms::level_get_count(a) == 1 && ms::level_get_count(b) == 1 && entry &&
                                                     entry->use_count == 2 && vn::hash::size(st.meshes().cache) == 1 &&
                                                     entry->index_count == 36);
  ms::destroy(a);
  EXPECT("destroying one user keeps the buffers", vn::hash::get(st.meshes().cache, key, (ms::GenEntry*)nullptr) == entry &&
                                                     entry->use_count == 1);
  ms::destroy(b);
  EXPECT("the last destroy releases the entry", vn::hash::size(st.meshes().cache) == 0);

  Entity c = generated("c", true);
  EXPECT("building defers the build", ms::has(c) && ms::level_get_count(c) == 0);
  {
    Entity none = 0;
    const i32 lines = vorn::test::count_problem_lines("no generator registered for asset `test: generator/none`", [&] {
      none = entity::create_named(st.w, sid("none"));
      modifier_create(ms::kModifier, none, [&](const ModifierInitInfo& info) {
        blocks::field_set<ID32>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldKind), -1, ms::kKindGenerated);
        st.set_asset_field(info.data, info.instance, ms::kFieldGenerator, sid("test: generator/none"));
        st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
      });
      test_support::settle_world(st.w);
    });
    // The create asks for the build (the fields the init wrote were read by it): one line.
    EXPECT("a generator nobody registered is warned about and builds no level", lines >= 1 && ms::has(none) && ms::level_get_count(none) == 0);
  }
  ModifierView v = modifier::get_view(ms::kModifier, c);
  set_bool(v.data, v.instance, ms::kFieldBuilding, false);
  st.settle();
  EXPECT("clearing building builds the mesh", ms::level_get_count(c) == 1 && ms::level_get_element_count(c, 0) == 1);
  {
    // A rebuild is skipped only for the same whole key: a record whose key agrees with the new
    // one in its low half alone (two settings whose 64-bit keys share 32 bits) builds again.
    const auto geometry = [&] { return ms::get_geometry(c, 0, 0); };
    const auto kept = geometry();
    ms::run_generator(c);
    const bool same_key_kept = geometry() == kept;
    ms::detail::record_of(c)->generated_key ^= 1ull << 40;
    ms::run_generator(c);
    EXPECT("the same generator key keeps the mesh, a key alike in its low half alone builds it again",
           same_key_kept && geometry() != kept && ms::level_get_count(c) == 1 && ms::level_get_element_count(c, 0) == 1);
  }
  {
    // A material change on a generated mesh: the fitted material itself, or a copy of its own
    // when the mesh owns its materials (a new copy each change).
    auto material_of = [&]() { return render::geometry::get_material(ms::get_geometry(c, 0, 0)); };
    st.write_asset(c, ms::kFieldMaterial, st.asset_b);
    const render::Material shared = material_of();
    ms::set_own_materials(c, true, ms::kKindApi);
    st.write_asset(c, ms::kFieldMaterial, st.asset_a);
    st.write_asset(c, ms::kFieldMaterial, st.asset_b);
    const render::Material own = material_of();
    EXPECT("a generated mesh that owns its materials draws a copy of the fitted material, else the fitted one",
           shared == st.mat_b && render::material::valid(own) && own != shared && own != st.mat_a && own != st.mat_b);
    st.write_asset(c, ms::kFieldMaterial, st.asset_a);
    const render::Material next = material_of();
    EXPECT("the next change destroys the copy it replaces, not the fitted material",
           !render::material::valid(own) && render::material::valid(next) && render::material::valid(st.mat_b));
    ms::set_own_materials(c, false, ms::kKindApi);
  }
  {
    // The material field holding a live handle (tagged as scripts hold materials, in the live
    // access mode) before its asset id; a destroyed handle or one tagged as another kind is
    // passed over for the asset id.
    auto material_of = [&]() { return render::geometry::get_material(ms::get_geometry(c, 0, 0)); };
    render::Material gone = 0;
    create_material_from_basis(gone, *st.fx.f.r, st.fx.plain_basis);
    render::material::destroy(gone);
    auto write = [&](u64 wide, ID32 asset) {
      ModifierView mv = modifier::get_view(ms::kModifier, c);
      blocks::BlockFieldValue value{};
      value.type = blocks::BlockFieldType::asset;
      value.as.asset = blocks::BlockAsset{asset, 0, wide};
      blocks::field_set_value(mv.data, mv.instance, blocks::get_field_index(mv.data, ms::kFieldMaterial), -1, value);
      st.settle();
    };
    struct Case {
      const char* what;
      u64 wide;
      ID32 asset;
      render::Material expect;
    };
    const Case cases[] = {
        {"a live material handle alone draws that material", core::tag(st.mat_b, core::Tag::mat), 0, st.mat_b},
        {"a live material handle comes before the asset id", core::tag(st.mat_b, core::Tag::mat), st.asset_a, st.mat_b},
        {"an asset id alone draws the material found by it", 0, st.asset_b, st.mat_b},
        {"a destroyed handle beside an asset id is passed over for the id", core::tag(gone, core::Tag::mat), st.asset_b, st.mat_b},
        {"a handle tagged as another kind beside an asset id is passed over for the id", core::tag(st.mat_b, core::Tag::image),
         st.asset_a, st.mat_a},
    };
    EXPECT("a destroyed material is not valid", gone && !render::material::valid(gone) && st.mat_a != st.mat_b);
    for (const Case& k : cases) {
      // From the other material first, so that the case's write is a change.
      write(0, k.expect == st.mat_a ? st.asset_b : st.asset_a);
      const render::Material before = material_of();
      write(k.wide, k.asset);
      EXPECT(std::string("generated/") + k.what, before != k.expect && material_of() == k.expect);
    }
  }
  {
    // A generator whose name is a block type: a mesh without settings is given a row of that
    // type with its defaults, which the generator reads; a row given is kept.
    const ID32 layered = sid("test: generator/layered");
    const char kLayers[] = "block = { fields = [ { name = \"levels\" type = \"number\" default = 2 } ] }";
    blocks::define(layered, kLayers, sizeof(kLayers) - 1);
    ms::register_generator(layered, [](blocks::BlockStruct b, blocks::BlockInstance r, u32 out) {
      f64 n = 1.0;
      if (blocks::valid_block(b)) blocks::scalar_number(blocks::field_value(b, r, blocks::get_field_index(b, core::id32("levels"))), &n);
      g_emit = Emit{};
      g_emit.levels.clear();
      for (i32 l = 0; l < (i32)n; ++l) g_emit.levels.push_back(l);
      test_generator(b, r, out);
    });
    auto layered_entity = [&](const char* name, blocks::BlockStruct settings) {
      Entity x = entity::create_named(st.w, sid(name));
      modifier_create(ms::kModifier, x, [&](const ModifierInitInfo& info) {
        blocks::field_set<ID32>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldKind), -1, ms::kKindGenerated);
        st.set_asset_field(info.data, info.instance, ms::kFieldGenerator, layered);
        st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, sid("test: material/pos4"));
        if (settings) {
          blocks::BlockFieldValue v{};
          v.type = blocks::BlockFieldType::object;
          v.as.object = settings;
          blocks::field_set_value(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldSettings), -1, v);
        }
      });
      test_support::settle_world(st.w);
      return x;
    };
    Entity made = layered_entity("made", 0);
    const ModifierView v = modifier::get_view(ms::kModifier, made);
    const blocks::BlockFieldValue field = blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldSettings));
    EXPECT("settings/a mesh without settings gets a row of the generator's type with its defaults",
           field.type == blocks::BlockFieldType::object && blocks::valid_block(field.as.object) &&
               blocks::get_field_index(field.as.object, core::id32("levels")) >= 0 && ms::level_get_count(made) == 2 &&
               !blocks::get_transient(v.data, v.instance));
    blocks::BlockStruct own = blocks::create(layered);
    const blocks::BlockInstance own_row = blocks::add(own);
    blocks::field_set<f64>(own, own_row, blocks::get_field_index(own, core::id32("levels")), -1, 3.0);
    Entity given = layered_entity("given", own);
    const ModifierView gv = modifier::get_view(ms::kModifier, given);
    EXPECT("settings/a row given is kept and read",
           ms::level_get_count(given) == 3 &&
               blocks::field_value(gv.data, gv.instance, blocks::get_field_index(gv.data, ms::kFieldSettings)).as.object == own);
    ms::destroy(made);
    ms::destroy(given);
    ms::generator_unregister(layered);
  }
  // Settings are asset data: a NaN or negative size refuses the build with one line.
  const auto round_row = settings_row("test: generator/round",
                                      "block = { fields = [ { name = \"radius\" type = \"number\" default = 0.5 } "
                                      "{ name = \"segments\" type = \"number\" default = 16 } ] }");
  const blocks::BlockStruct round = round_row.first;  // named variables: the lambda below captures them
  const blocks::BlockInstance rrow = round_row.second;
  const i32 radius = blocks::get_field_index(round, core::id32("radius"));
  struct SizeCase {
    f64 radius;
    f64 segments;
    u32 buffers;
    i32 lines;
  };
  const SizeCase size_cases[] = {{0.5, 16, 1, 0}, {std::nan(""), 16, 0, 1}, {-1.0, 16, 0, 1}, {0.5, 1e300, 1, 1}};
  bool sizes_ok = true;
  for (const SizeCase& c : size_cases) {
    blocks::field_set<f64>(round, rrow, radius, -1, c.radius);
    blocks::field_set<f64>(round, rrow, blocks::get_field_index(round, core::id32("segments")), -1, c.segments);
    u32 out = ms::gen_output_create();
    i32 lines = vorn::test::count_problem_lines("", [&] { ms::generator_find(sid(ms::kBuiltinGeneratorNames[1]))(round, rrow, out); });
    sizes_ok = sizes_ok && ms::gen_buffer_count(out) == c.buffers && lines == c.lines;
    ms::gen_output_destroy(out);
  }
  EXPECT("a NaN or negative radius refuses the sphere with one line; a huge count is capped with one", sizes_ok);
  blocks::destroy(round);

  render::GeneratorOutput baked;
  const render::MeshGenerators& bridge = render::mesh_generators();
  g_emit = Emit{};
  g_emit.levels = {0, 0};
  g_emit.indices = {0, 1, 2, 2, 1, 3};  // the second buffer's 3 lies past its three positions
  bool ran = bridge.run && bridge.run(own, 0, 0, baked);
  EXPECT("the compile bridge runs registered generators and keeps only buffers that pass the checks",
         ran && baked.size() == 0 && bridge.run(box, 0, 0, baked) && baked.size() == 1 && baked[0].indices.size() == 36 &&
             !bridge.run(sid("test: generator/none"), 0, 0, baked));
  {
    // The compile bridge hands over the whole buffer the generator emitted, not only its indices.
    render::GeneratorOutput whole;
    const u32 direct = ms::gen_output_create();
    ms::generator_find(box)(0, 0, direct);
    const auto& m = ms::gen_buffer_get(direct, 0)->mesh;
    const bool same = bridge.run(box, 0, 0, whole) && whole.size() == 1 && whole[0].vertex_count == m.pos.count &&
                      whole[0].positions == std::vector<glm::vec4>(m.pos.items, m.pos.items + m.pos.count) &&
                      whole[0].uvs == std::vector<glm::vec4>(m.uv.items, m.uv.items + m.uv.count) &&
                      whole[0].normals == std::vector<glm::vec3>(m.normal.items, m.normal.items + m.normal.count) &&
                      whole[0].colors.size() == m.color.count && whole[0].primitive == (u32)m.primitive &&
                      whole[0].center == m.bounds_center && whole[0].extent == m.bounds_extents && m.uv.count == m.pos.count;
    EXPECT("the compile bridge keeps the positions, uvs, normals and bounds of each buffer", same && m.pos.count > 0);
    ms::gen_output_destroy(direct);
  }
  EXPECT("unregistering reports whether an entry went", ms::generator_unregister(own) && !ms::generator_unregister(own));
}

// The statistics of one world: the counters of the mesh records, and the drawn rule (the most
// recently used view slot within the stats window; a free slot 0 stands in with frame 0).
void statistics() {
  MeshStage st;
  const ms::MeshStats dead = ms::get_stats(0xdeadu);
  EXPECT("a dead world: zero counters and the default LOD settings",
         dead.total == 0 && dead.drawn == 0 && dead.decide_budget == 8192 && dead.stale_frames == 4 &&
             dead.decide_intervals[3] == 8 && dead.band_distances[2] == 200.0f);
  Entity e[5];
  for (Entity& x : e) {
    x = entity::create(st.w);
    ms::create(x);
  }
  ms::set_instanced_auto_units(st.w, 5);
  ms::set_instanced_mode(e[0], ms::kInstancedAuto, ms::kKindApi);
  ms::set_instanced_mode(e[1], ms::kInstancedCustom, ms::kKindApi);
  const ms::LodMetric metrics[2] = {};
  ms::set_lod(e[2], metrics, 2);
  // Well past the stats window, so a slot last used at frame 0 is stale.
  for (int i = 0; i < 16; ++i) runtime::frame_counters_begin();
  const u32 frame = (u32)frame::index();
  ms::WorldMeshes& wm = *get_data(st.w)->_meshes;
  auto data = [&](Entity x) -> ms::MeshData& { return wm.meshes[vn::hash::get(wm._items, (u64)x, 0u)]; };
  auto use = [&](Entity x, int slot, u32 view, u32 used, i32 level) {
    ms::LodSlot& s = data(x).slots[slot];
    s.view = view, s.frame_used = used, s.level_active = level;
  };
  data(e[0]).shown = 0;  // no view: its own state at frame 0, stale
  use(e[1], 0, 7, frame, 2);
  data(e[1]).slots[0].transition.from = 1;
  use(e[2], 0, 7, frame - 10, 1);  // stale, and a newer slot
  use(e[2], 2, 9, frame - 1, 3);
  use(e[3], 0, 7, frame, 1);  // a tie: the later slot wins, level 9 is not counted
  use(e[3], 1, 8, frame, 9);
  data(e[3]).forced_level = 1;
  use(e[4], 1, 3, frame - 3, 5);  // slot 0 free: the stand-in at frame 0 loses
  const ms::MeshStats s = ms::get_stats(st.w);
  EXPECT("counters: total, active, with thresholds, forced, grouping and grid units",
         s.total == 5 && s.active == 4 && s.with_thresholds == 1 && s.forced == 1 && s.auto_grouped == 1 && s.custom == 1 &&
             s.grid_units == 5);
  EXPECT("drawn: the most recent slot within the window gives the level; one in transition",
         s.drawn == 4 && s.in_transition == 1 && s.drawn_levels[0] == 0 && s.drawn_levels[1] == 0 && s.drawn_levels[2] == 1 &&
             s.drawn_levels[3] == 1 && s.drawn_levels[5] == 1 && s.drawn_levels[7] == 0);
  use(e[4], 1, 3, frame - 5, 5);
  EXPECT("a slot used one frame past the window no longer counts", ms::get_stats(st.w).drawn == 3);
  // The last slot alone in use, at the last counted level; a level one past the counted ones; the
  use(e[4], 1, 0, 0, 0);
  use(e[4], 3, 3, frame, 7);
  use(e[2], 2, 9, frame - 1, 8);
  // stale mesh moved, its change counter past the frame (the bytes after its slots), not drawn.
  data(e[0]).metrics_dirty = 1;
  data(e[0]).built_change = frame + 1000;
  const ms::MeshStats last = ms::get_stats(st.w);
  EXPECT("drawn: level 7 from the fourth slot counts, level 8 counts under no level, a stale moved mesh is not drawn",
         last.drawn == 4 && last.drawn_levels[7] == 1 && last.drawn_levels[0] == 0 && last.drawn_levels[3] == 0);
}

void reload_and_teardown() {
  MeshStage st;
  ID32 a = st.mesh("test: mesh/a", {"visual"}, 1), b = st.mesh("test: mesh/b", {"visual"}, 1);
  Entity on_a = st.asset_entity("on_a", a, st.asset_a), on_b = st.asset_entity("on_b", b, st.asset_a);
  render::Geometry kept = ms::get_geometry(on_b, 0, 0);
  st.mesh("test: mesh/a", {"visual", "visual"}, 1);  // reloads a with two levels
  assets::testing::define_change_block();
  blocks::BlockStruct changed = blocks::create(strings::add("vorn: asset/change.block"));
  blocks::BlockInstance row = blocks::add(changed);
  blocks::field_set<ID32>(changed, row, blocks::get_field_index(changed, core::id32("id")), -1, a);
  blocks::field_set<ID32>(changed, row, blocks::get_field_index(changed, core::id32("type")), -1, kMeshAssetType);
  {
    LogCapture log;
    wire::send(wire::make_id("vorn.assets.change"), 0, changed, 0, 0);
    st.settle();
    EXPECT("a mesh reload rebuilds only the meshes of that source",
           ms::level_get_count(on_a) == 2 && ms::get_geometry(on_b, 0, 0) == kept &&
               log.has("vorn / world / mesh / reload on " + std::to_string(on_a)) &&
               !log.has("reload on " + std::to_string(on_b)));
  }
  {
    // A change naming mesh id 0 reloads nothing, a meshless record included; a dead block is
    // passed over.
    Entity none = entity::create_named(st.w, sid("none"));
    ms::create(none);
    st.settle();
    blocks::field_set<ID32>(changed, row, blocks::get_field_index(changed, core::id32("id")), -1, 0);
    LogCapture log;
    wire::send(wire::make_id("vorn.assets.change"), 0, changed, 0, 0);
    wire::send(wire::make_id("vorn.assets.change"), 0, 0xdead, 0, 0);
    st.settle();
    EXPECT("a change of mesh id 0, or of a dead block, reloads nothing",
           !log.has("reload on") && ms::level_get_count(on_a) == 2 && ms::get_geometry(on_b, 0, 0) == kept && ms::has(none));
  }
  blocks::destroy(changed);

  // A world torn down with generated and loaded meshes gives back every buffer it uploaded.
  const u32 live = st.fx.f.device.live_vertex_buffers();
  assets::set_handle(ms::kMaterialAssetType, sid("test: material/pos4"), st.pos4);
  World other = create(strings::add("mesh.test.other"));
  Entity box = entity::create_named(other, sid("box"));
  ms::create(box);
  test_support::settle_world(other);
  u32 out = ms::gen_output_create();
  ms::generator_find(sid(ms::kBuiltinGeneratorNames[0]))(0, 0, out);
  ms::apply_generator_buffers(box, out, st.pos4, 77);
  ms::gen_output_destroy(out);
  Entity loaded = entity::create_named(other, sid("loaded"));
  modifier_create(ms::kModifier, loaded, [&](const ModifierInitInfo& info) {
    st.set_asset_field(info.data, info.instance, ms::kFieldMesh, b);
    st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
  });
  test_support::settle_world(other);
  const bool built = ms::level_get_count(box) == 1 && ms::level_get_count(loaded) == 1 &&
                     st.fx.f.device.live_vertex_buffers() > live;
  destroy(other);
  process_pending_destroys();
  EXPECT("destroying a world with generated and loaded meshes releases the generated buffers",
         built && st.fx.f.device.live_vertex_buffers() == live);
}

// The mesh system's registration fills the importer table for both source formats and the
// generator table; each emptied entry is filled again. What was set before is put back after.
void system_registration() {
  const MeshImporter saved_fbx = mesh_importer(kMeshSourceFbx), saved_gltf = mesh_importer(kMeshSourceGltf);
  const MeshGenerators saved_generators = mesh_generators();
  mesh_set_importer(kMeshSourceFbx, MeshImporter{});
  mesh_set_importer(kMeshSourceGltf, MeshImporter{});
  mesh_set_generators(MeshGenerators{});
  ms::register_system();
  auto filled = [](const MeshImporter& m) {
    return m.import_level && m.material_info && m.clip_list && m.node_anim_list && m.skeleton_roots && m.compile_node_anim &&
           m.extract_clip && m.skeleton_from_root;
  };
  const bool fbx = filled(mesh_importer(kMeshSourceFbx)), gltf = filled(mesh_importer(kMeshSourceGltf));
  const bool generators = mesh_generators().run && mesh_generators().ensure;
  mesh_set_importer(kMeshSourceFbx, saved_fbx);
  mesh_set_importer(kMeshSourceGltf, saved_gltf);
  mesh_set_generators(saved_generators);
  EXPECT("registration fills the importers of both formats", fbx && gltf);
  EXPECT("and the generators", generators);
}

static void register_world_mesh() {
  vorn::test::register_test("world.mesh", "asset binding", asset_binding);
  vorn::test::register_test("world.mesh", "system registration", system_registration);
  vorn::test::register_test("world.mesh", "writes and write-back", writes_and_write_back);
  vorn::test::register_test("world.mesh", "lod settings", lod_settings);
  vorn::test::register_test("world.mesh", "tagged requests", tagged_requests);
  vorn::test::register_test("world.mesh", "custom geometry and caller errors", custom_geometry);
  vorn::test::register_test("world.mesh", "calls without a mesh", calls_without_a_mesh);
  vorn::test::register_test("world.mesh", "level and element edges", level_and_element_edges);
  vorn::test::register_test("world.mesh", "transforms and grouping", transforms_and_grouping);
  vorn::test::register_test("world.mesh", "generator outputs", generator_outputs);
  vorn::test::register_test("world.mesh", "generator settings fields", generator_settings_fields);
  vorn::test::register_test("world.mesh", "generator registry and cache", generator_registry_and_cache);
  vorn::test::register_test("world.mesh", "a generator runs once for a creation", generator_once_per_creation);
  vorn::test::register_test("world.mesh", "reload and teardown", reload_and_teardown);
  vorn::test::register_test("world.mesh", "statistics", statistics);
}
VORN_TEST_REGISTRAR(register_world_mesh);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::mesh_test
