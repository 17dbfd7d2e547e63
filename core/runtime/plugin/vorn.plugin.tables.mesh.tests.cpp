// Suite "plugin.tables", the "world_mesh" table on the mesh suites' recording device: generator
// outputs (unknown outputs, indices past the count, element sizes, bounds as min and max),
// plugin generators (their trampolines, the null-callback rule, the built-ins, unregistering and
// the unload), the mesh operations with their write-back flags, and the statistics record.

#include <cstring>
#include <string>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"

namespace vorn::plugin::mesh_table_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
namespace ms = vorn::world::mesh;
using plugin::testing::Project;
using plugin::testing::symbol;
using wo::mesh_testing::MeshStage;
using wo::mesh_testing::sid;

void generator_outputs() {
  const vnWorldMeshTable* t = world_mesh_table(0);
  const vnHandle32 o = t->world_mesh_gen_output_create();
  const u32 never = t->world_mesh_gen_emit(0xfffffu);
  const u32 first = t->world_mesh_gen_emit(o), second = t->world_mesh_gen_emit(o);
  EXPECT("gen_emit: 0xFFFFFFFF for an output never made, then 0 and 1 on a fresh one",
         never == 0xFFFFFFFFu && first == 0 && second == 1 && t->world_mesh_gen_count(o) == 2 && t->world_mesh_gen_count(0xfffffu) == 0);
  const vnFloat4 corners[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const vnFloat3 normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  const u32 triangle[3] = {0, 1, 2};
  const vnRange pos{(void*)corners, 3, 3, 16}, nor{(void*)normals, 3, 3, 12}, ix{(void*)triangle, 3, 3, 4};
  const vnRange wrong{(void*)corners, 4, 4, 12};
  t->world_mesh_gen_set_positions(o, 0, &pos);
  t->world_mesh_gen_set_uvs(o, 0, &pos);
  t->world_mesh_gen_set_colors(o, 0, &pos);
  t->world_mesh_gen_set_normals(o, 0, &nor);
  t->world_mesh_gen_set_indices(o, 0, &ix);
  t->world_mesh_gen_set_positions(o, 2, &pos);
  t->world_mesh_gen_set_positions(o, 0xFFFFFFFFu, &pos);
  t->world_mesh_gen_set_positions(o, 1, &wrong);
  t->world_mesh_gen_set_bounds(o, 0, {-1, -2, -3}, {3, 2, 1});
  t->world_mesh_gen_set_values(o, 1, 4, 2, 77);
  t->world_mesh_gen_set_values(o, 2, 5, 5, 5);
  const ms::GenBuffer* a = ms::gen_buffer_get(o, 0);
  const ms::GenBuffer* b = ms::gen_buffer_get(o, 1);
  EXPECT("the streams of item 0 are replaced; item 0 passes the buffer checks",
         a->mesh.pos.count == 3 && a->mesh.pos[1].x == 1 && a->mesh.uv.count == 3 && a->mesh.color.count == 3 &&
             a->mesh.normal.count == 3 && a->mesh.indices.count == 3 && !ms::gen_buffer_problem(*a));
  EXPECT("bounds cross as min and max: centre (1, 0, -1), half extents (2, 2, 2)",
         a->mesh.bounds_center == glm::vec3(1, 0, -1) && a->mesh.bounds_extents == glm::vec3(2, 2, 2));
  EXPECT("an index at or past the count and another element size change nothing; set_values sets item 1",
         t->world_mesh_gen_count(o) == 2 && b->mesh.pos.count == 0 && b->mesh.primitive == 4 && b->level == 2 && b->material == 77);
  t->world_mesh_gen_output_destroy(o);
  EXPECT("a destroyed output has no items", t->world_mesh_gen_count(o) == 0 && t->world_mesh_gen_emit(o) == 0xFFFFFFFFu);
}

void generators() {
  const vnWorldMeshTable* t = world_mesh_table(0);
  const u32 own = sid("plugin.mesh.generator"), none = sid("plugin.mesh.null");
  {
    vorn::test::LogCapture log;
    EXPECT("a null generator is accepted with one warning, registered as nothing",
           t->world_mesh_register_generator(none, nullptr) && log.has("world_mesh_register_generator: no function") &&
               !t->world_mesh_get_generator(none) && !ms::generator_find(none));
  }
  t->world_mesh_register_builtin_generators();
  const u32 box = sid(ms::kBuiltinGeneratorNames[0]);
  EXPECT("the built-ins are registered, whatever was registered before",
         t->world_mesh_get_generator(box) == (void*)ms::generator_find(box) && ms::generator_find(box) != nullptr &&
             ms::generator_find(sid(ms::kBuiltinGeneratorNames[12])) != nullptr);

  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.mesh");
  load(project.copy("libvorn_test_plugin.so", "libmesh.so").c_str(), id, id);
  auto reg = symbol<bool (*)(u32, void**)>(id, "vorn_test_plugin_mesh");
  void* fn = nullptr;
  const bool taken = reg && reg(own, &fn);
  render::GeneratorOutput baked;
  const bool ran = render::mesh_generators().run && render::mesh_generators().run(own, 0, 0, baked);
  EXPECT("the test plugin registers a generator that emits two items; the compile bridge runs it",
         taken && fn && t->world_mesh_get_generator(own) == fn && ran && baked.size() == 2 && baked[1].indices.size() == 3 &&
             tracked_count(id) >= 1);
  EXPECT("registering again keeps one registration", reg && reg(own, &fn) && t->world_mesh_get_generator(own) == fn);
  unload(id);
  EXPECT("unloading the plugin leaves none of its generators registered",
         !ms::generator_find(own) && !t->world_mesh_get_generator(own));

  load(project.copy("libvorn_test_plugin.so", "libmesh2.so").c_str(), id, id);
  auto again = symbol<bool (*)(u32, void**)>(id, "vorn_test_plugin_mesh");
  const bool second = again && again(own, &fn);
  t->world_mesh_unregister_generator(own);
  EXPECT("unregister_generator removes the plugin's generator and its record",
         second && !ms::generator_find(own) && tracked_count(id) == 0);
  unload(id);
}

void mesh_operations() {
  MeshStage st;
  const vnWorldMeshTable* t = world_mesh_table(0);
  const u32 asset = st.mesh("test: mesh/plugin", {"", ""}, 2);
  const wo::Entity e = wo::entity::create(st.w), bare = wo::entity::create(st.w);
  t->world_mesh_create_with(e, st.mat_a, asset, false);
  st.settle();
  EXPECT("create_with: a mesh of the asset with its levels and the default material",
         t->world_mesh_has(e) && t->world_mesh_get_source_id(e) == asset && t->world_mesh_level_get_count(e) == 2 &&
             t->world_mesh_level_get_element_count(e, 1) == 2 && t->world_mesh_get_default_material(e) == st.mat_a &&
             t->world_mesh_get_asset(e) == ms::get_source(e) && t->world_mesh_get_geometry(e, 0, 1) != 0);
  t->world_mesh_set_instanced_mode(e, ms::kInstancedCustom);
  t->world_mesh_set_instanced_group(e, sid("plugin.mesh.group"));
  t->world_mesh_set_instanced_auto_units(st.w, 12);
  t->world_mesh_set_lod_bias(st.w, 7, 2.75f);
  EXPECT("instancing values; the LOD bias kept per world and key as an integer, none for a dead world",
         t->world_mesh_get_instanced_mode(e) == ms::kInstancedCustom && t->world_mesh_get_instanced_group(e) == sid("plugin.mesh.group") &&
             t->world_mesh_get_instanced_auto_units(st.w) == 12 && t->world_mesh_get_lod_bias(st.w, 7) == 2.0f &&
             t->world_mesh_get_lod_bias(0, 7) == 0.0f);
  t->world_mesh_level_set_active(e, 1, true);
  t->world_mesh_level_set_enabled(e, 0, false);
  EXPECT("levels: active and enabled", t->world_mesh_level_get_active(e) == 1 && !t->world_mesh_level_get_enabled(e, 0) &&
                                           t->world_mesh_level_get_active_in(st.w, e) == 1 &&
                                           t->world_mesh_level_get_active_in(0xdead, e) == 0xFFFFFFFFu);
  const ms::LodMetric entries[2] = {{0.5f, ms::kModeFade, 1.5f, 0.3f, 0.05f}, {0.1f, ms::kModeSnap, 1.5f, 0.3f, 0.05f}};
  const vnRange lod{(void*)entries, 2, 2, sizeof(vnMeshLodEntry)}, wide{(void*)entries, 1, 1, 24};
  t->world_mesh_set_lod(e, &lod);
  const ms::MeshData* m = ms::find(e);
  const bool read = m && m->lod_metrics && m->lod_metrics->count == 2 && (*m->lod_metrics)[0].mode == ms::kModeFade;
  t->world_mesh_set_lod(e, &wide);
  EXPECT("set_lod reads vnMeshLodEntry items; another element size is refused",
         read && m->lod_metrics && m->lod_metrics->count == 2);
  const vnFloat3 tr = t->world_mesh_get_transition(e);
  EXPECT("the transition reads (from, to, t)", tr.x == (f32)m->transition.from && tr.y == (f32)m->transition.to);
  EXPECT("set_world_matrix answers whether the entity has a mesh",
         t->world_mesh_set_world_matrix(e, vnFloat4x4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}}) &&
             !t->world_mesh_set_world_matrix(bare, vnFloat4x4{}) && ms::find(e)->world_matrix[3][0] == 5);
  const u32 listed[1] = {e};
  const vnRange hide{(void*)listed, 1, 1, 4};
  t->world_mesh_set_visible_list(st.w, false, &hide);
  const bool hidden = ms::find(e)->shown == 0;
  t->world_mesh_set_visible_list(st.w, true, &hide);
  EXPECT("set_visible_list is set_hidden with the flag inverted", hidden && ms::find(e)->shown == 1);
  float distance = -1;
  const bool miss = t->world_mesh_obb_intersect_ray(e, {100, 100, 100}, {0, 1, 0}, &distance);
  EXPECT("a ray that misses leaves *distance", !miss && distance == -1);

  const vnMeshStats s = t->world_mesh_get_stats(st.w);
  const ms::MeshStats whole = ms::get_stats(st.w);
  EXPECT("get_stats: the first 112 bytes of the engine's record; word 0 the mesh count, words 6 to 13 per level",
         sizeof s == 112 && memcmp(&s, &whole, sizeof s) == 0 && s.total == 1 && ((const i32*)&s)[0] == whole.total &&
             ((const i32*)&s)[6 + 1] == whole.drawn_levels[1] && s.grid_units == 12);

  t->world_mesh_set_default_material(bare, st.mat_b, true);
  EXPECT("an entity without a mesh: false and 0", !t->world_mesh_has(bare) && t->world_mesh_level_get_count(bare) == 0 &&
                                                      t->world_mesh_get_default_material(bare) == 0 && t->world_mesh_get_geometry(bare, 0, 0) == 0);
  t->world_mesh_destroy(e);
  st.settle();
  EXPECT("destroy detaches the mesh", !t->world_mesh_has(e));
}

void _vorn_test_register_plugin_tables_mesh() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_mesh: generator outputs and their items", generator_outputs);
  register_test("plugin.tables", "world_mesh: plugin generators, the built-ins, the unload", generators);
  register_test("plugin.tables", "world_mesh: mesh operations and the statistics record", mesh_operations);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_mesh);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::mesh_table_test
