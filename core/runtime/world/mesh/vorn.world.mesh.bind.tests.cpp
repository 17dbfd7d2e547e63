// Suite "script.mesh": the script class Mesh on a recording renderer (argument errors, tags,
// biases, rays, instancing) and the per-camera lod_for step behind it: levels chosen by
// distance, the sets it answers and their lifetime, views without a camera, request rows.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world::mesh_bind_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.mesh");

using mesh_testing::MeshStage;
using mesh_testing::set_fade_thresholds;
using mesh_testing::set_shared;
using mesh_testing::set_snap_thresholds;
using mesh_testing::sid;
using test_support::script_entity;
using test_support::script_handle;
using test_support::script_world;
namespace ms = vorn::world::mesh;

const char kMeshModuleFile[] = "modules/vorn/assets/system/mesh.modifier.wren";

struct MeshBindStage {
  MeshStage st;
  test_support::BindingVM script{"mesh_bind_case_", std::string("import \"") + ms::kModifierName + "\" for Mesh\n"};
  bool declared = false;
  MeshBindStage() {
    camera::define_block();
    for (const char* s : {"x", "g", "custom", "3d"}) strings::add(s);
    const std::string source = test::blocks_fixture::read_source(kMeshModuleFile);
    declared = !source.empty() && script.declare(ms::kModifierName, source.c_str());
  }
  ~MeshBindStage() { script.close(); }
  std::string run(const std::string& body) { return script.run(body); }
  // A 3D camera at (0, 0, distance) looking down -z.
  Entity make_camera(const char* name, f32 distance) {
    Entity c = entity::create_named(st.w, sid(name));
    camera::create(c);
    camera::set3D(c, 60.0f, 1.0f, 0.1f, 5000.0f, ms::kKindApi);
    place(c, distance);
    return c;
  }
  void place(Entity c, f32 distance) {
    camera::set_view(c, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -distance)));
  }
};

u64 live_sets() {
  render::Renderer* r = render::current();
  return r ? (u64)parray<render::SetData*>::size(r->_sets) : 0;
}

std::vector<u32> geometry_of(render::RenderSet set) {
  vn::Array<render::Geometry> out(vn::default_allocator());
  render::set_get_geometry(set, out);
  return std::vector<u32>(out.items, out.items + out.count);
}

std::vector<u32> level_geometry(Entity e, i32 level) {
  std::vector<u32> out;
  for (i32 k = 0; k < ms::level_get_element_count(e, level); ++k) out.push_back(ms::get_geometry(e, level, k));
  return out;
}

void bindings_case() {
  MeshBindStage t;
  EXPECT("the engine's mesh module declares with every method bound", t.declared);
  const ID32 tagged = t.st.mesh("test: mesh/tagged", {"", "x", "x", "visual", "x"}, 2);
  Entity e = t.st.asset_entity("e", tagged, t.st.asset_a);
  Entity plain = entity::create_named(t.st.w, sid("plain"));
  const std::string E = script_entity(e), P = script_entity(plain), W = script_world(t.st.w);
  struct BindCase {
    std::string body, expect;
  };
  const BindCase cases[] = {
      {"return Mesh.create(" + P + ", 0, \"test: mesh/none\")", "!cannot find mesh source `test: mesh/none`, was it loaded by a parcel?"},
      {"return Mesh.has(" + P + ")", "false"},
      {"return [Mesh.level_get_count(" + P + "), Mesh.lod_get_level_count(" + P + "), Mesh.level_has_tag(" + P + ", 0, \"visual\")]",
       "[0, 0, false]"},
      {"return Mesh.get_source_id(" + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"return Mesh.level_get_active(" + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"return Mesh.level_get_active(" + P + ", " + P + ")", "-1"},
      {"return [Mesh.level_get_count(" + E + "), Mesh.lod_get_level_count(" + E + ")]", "[5, 1]"},
      {"return [Mesh.level_has_tag(" + E + ", 0, \"visual\"), Mesh.level_has_tag(" + E + ", 1, \"visual\"), Mesh.level_has_tag(" + E +
           ", 9, \"x\")]",
       "[true, false, false]"},
      {"return [Mesh.level_get_element_count(" + E + ", 1), Mesh.level_get_element_count(" + E + ", 7)]", "[2, 0]"},
      {"return Mesh.get_tagged_level_range(" + E + ", 1, \"x\")", "[1, 2]"},
      {"return Mesh.get_tagged_levels(" + E + ", 2, \"x\")", "[2, 4]"},
      {"return [Mesh.get_tagged_levels(" + E + ", -3, \"x\"), Mesh.get_tagged_level_range(" + E + ", -3, \"visual\")]",
       "[[1, 2, 4], [0]]"},
      {"return Mesh.get_geometry(" + E + ", 9, 0)", "!level `9` is outside [0, 5) on entity `" + std::to_string(e) + "`"},
      {"return Mesh.get_geometry(" + E + ", 1, 2)", "!element `2` is outside [0, 2) in level `1` of entity `" + std::to_string(e) + "`"},
      {"return Mesh.level_get_enabled(" + E + ", -1)", "!level `-1` is outside [0, 5) on entity `" + std::to_string(e) + "`"},
      {"Mesh.set_lod_bias(" + P + ", 1.9)\nreturn [Mesh.get_lod_bias(" + P + "), Mesh.get_lod_bias(" + E + ")]", "[1, 0]"},
      {"Mesh.set_lod_bias(" + P + ", -3.9)\nreturn Mesh.get_lod_bias(" + P + ")", "-3"},
      {"Mesh.set_lod_bias(" + P + ", 1e300)\nreturn Mesh.get_lod_bias(" + P + ")", "2147483647"},
      {"Mesh.set_lod_bias(" + P + ", -1e300)\nreturn Mesh.get_lod_bias(" + P + ")", "-2147483648"},
      {"Mesh.set_lod_bias(" + P + ", 0/0)\nreturn Mesh.get_lod_bias(" + P + ")", "0"},
      {"return Mesh.set_instanced_auto_units(0, 4)", "!world `0` is an invalid world?!"},
      {"Mesh.set_instanced_auto_units(" + W + ", 4)\nreturn Mesh.get_instanced_auto_units(" + W + ")", "4"},
      {"return Mesh.lod_for(" + E + ", " + E + ")", "!invalid render set"},
      {"return Mesh.get_lod_transition(" + P + ", " + E + ")", "[-1, -1, 0]"},
      {"return Mesh.get_screen_size(" + E + ", " + P + ")", "0"},
      {"return Mesh.get_lod_transition(" + P + ", " + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"Mesh.destroy(" + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"Mesh.clear(" + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"return Mesh.get_default_material(" + P + ")", "!entity `" + std::to_string(plain) + "` has no mesh attached"},
      {"Mesh.level_set_enabled(" + E + ", 7, true)", "!level `7` is outside [0, 5) on entity `" + std::to_string(e) + "`"},
      {"Mesh.level_set_active(" + E + ", -2, true)", "!level `-2` is outside [0, 5) on entity `" + std::to_string(e) + "`"},
      {"Mesh.element_set_enabled(" + E + ", 1, 5, true)", "!element `5` is outside [0, 2) in level `1` of entity `" + std::to_string(e) + "`"},
      {"Mesh.element_set_enabled(" + E + ", 1, -1, false)", "!element `-1` is outside [0, 2) in level `1` of entity `" + std::to_string(e) + "`"},
      {"Mesh.element_set_enabled(" + E + ", 5, 0, false)", "!level `5` is outside [0, 5) on entity `" + std::to_string(e) + "`"},
      {"Mesh.level_set_enabled(" + E + ", 1, true)\nvar on = Mesh.level_get_enabled(" + E + ", 1)\nMesh.level_set_enabled(" + E +
           ", 1, false)\nreturn [on, Mesh.level_get_enabled(" + E + ", 1)]",
       "[true, false]"},
      {"Mesh.level_set_active(" + E + ", 2, true)\nvar was = Mesh.level_get_active(" + E + ")\nMesh.level_set_active(" + E +
           ", 0, true)\nreturn [was, Mesh.level_get_active(" + E + "), Mesh.level_get_enabled(" + E + ", 2)]",
       "[2, 0, false]"},
  };
  for (const BindCase& c : cases) {
    const std::string got = t.run(c.body);
    EXPECT(c.body + " gives " + c.expect + " (got " + got + ")", got == c.expect);
  }

  // A call refused for want of a mesh (or an entity) stops at the fiber error: the mesh module is
  // never asked, so it logs nothing of its own. Each call gets an entity of its own (the module
  // logs once an entity).
  const char* const refused[] = {"Mesh.clear(%)", "Mesh.set_asset(%, \"test: mesh/tagged\")", "Mesh.set_instanced_mode(%, \"custom\")",
                                 "Mesh.set_instanced_group(%, \"g\")", "return Mesh.level_get_active(%)"};
  for (const char* call : refused) {
    const Entity bare = entity::create_named(t.st.w, sid("bare"));
    std::string body = call;
    body.replace(body.find('%'), 1, script_entity(bare));
    vorn::test::LogCapture log(spdlog::level::err);
    const std::string got = t.run(body);
    EXPECT(std::string(call) + " on an entity without a mesh stops at the fiber error (got " + got + ")",
           got == "!entity `" + std::to_string(bare) + "` has no mesh attached" && !log.has("no mesh attached to entity?") &&
               !ms::has(bare));
    // No entity at all stops the same way, at the argument's error.
    body = call;
    body.replace(body.find('%'), 1, "0");
    const std::string none = t.run(body);
    EXPECT(std::string(call) + " on entity 0 stops at the fiber error (got " + none + ")",
           !none.empty() && none[0] == '!' && !log.has("no mesh attached to entity?"));
  }

  // The calls that succeed read back what the entity holds; a created mesh takes its levels
  // once the world settles, and clear and destroy take them away again.
  const ID32 other = t.st.mesh("test: mesh/other", {"", "x"}, 1);
  Entity fresh = entity::create_named(t.st.w, sid("fresh")), emptied = t.st.asset_entity("emptied", tagged, t.st.asset_a);
  const std::string F = script_entity(fresh), C = script_entity(emptied);
  const std::string created = t.run("Mesh.create(" + F + ", " + script_handle(t.st.mat_b, core::Tag::mat) + ", \"test: mesh/tagged\")");
  t.st.settle();
  EXPECT("Mesh.create with a loaded mesh attaches it with its levels and material",
         created == "null" && ms::has(fresh) && ms::level_get_count(fresh) == 5 && ms::get_default_material(fresh) == t.st.mat_b);
  const render::RenderSet world_set = get_render_set(t.st.w);
  auto in_world = [&](render::Geometry g) {
    const std::vector<u32> all = geometry_of(world_set);
    return std::find(all.begin(), all.end(), g) != all.end();
  };
  const render::Geometry second = ms::get_geometry(e, 0, 1);
  const BindCase reads[] = {
      {"return Mesh.get_source_id(" + E + ") == " + std::to_string(tagged), "true"},
      {"return Mesh.set_default_material(" + E + ", \"a\")", "!invalid material"},
      {"return Mesh.get_default_material(" + E + ") == " + script_handle(t.st.mat_a, core::Tag::mat), "true"},
      {"return Mesh.get_geometry(" + E + ", 1, 1) == " + script_handle(ms::get_geometry(e, 1, 1), core::Tag::geo), "true"},
      {"return Mesh.get_geometry(" + F + ", 0, 0) == " + script_handle(ms::get_geometry(fresh, 0, 0), core::Tag::geo), "true"},
      {"Mesh.set_default_material(" + C + ", " + script_handle(t.st.mat_b, core::Tag::mat) + ")\nreturn Mesh.get_default_material(" + C +
           ") == " + script_handle(t.st.mat_b, core::Tag::mat),
       "true"},
      {"Mesh.clear(" + C + ")\nreturn [Mesh.has(" + C + "), Mesh.level_get_count(" + C + ")]", "[true, 0]"},
      {"Mesh.set_asset(" + C + ", \"test: mesh/other\")\nreturn [Mesh.level_get_count(" + C + "), Mesh.get_source_id(" + C +
           ") == " + std::to_string(other) + "]",
       "[2, true]"},
      {"Mesh.set_asset(" + C + ", 7)", "!mesh must be a string."},
      {"Mesh.destroy(" + F + ")\nreturn Mesh.has(" + F + ")", "false"},
  };
  for (const BindCase& c : reads) {
    const std::string got = t.run(c.body);
    EXPECT(c.body + " gives " + c.expect + " (got " + got + ")", got == c.expect);
  }
  t.run("Mesh.set_own_materials(" + E + ", true)");
  const bool own = ms::detail::record_of(e) && ms::detail::record_of(e)->own_materials;
  t.run("Mesh.set_own_materials(" + E + ", false)");
  EXPECT("set_own_materials turns the entity's own materials on and off",
         own && ms::detail::record_of(e) && !ms::detail::record_of(e)->own_materials);
  const bool shown = in_world(second);
  t.run("Mesh.element_set_enabled(" + E + ", 0, 1, false)");
  const bool hidden = !in_world(second) && in_world(ms::get_geometry(e, 0, 0));
  t.run("Mesh.element_set_enabled(" + E + ", 0, 1, true)");
  EXPECT("element_set_enabled takes one element out of the world's set and puts it back",
         shown && hidden && in_world(second));

  // Switching to the instanced mode "none" clears the group of every element geometry.
  const std::string mode = t.run("Mesh.set_instanced_group(" + E + ", \"g\")\nMesh.set_instanced_mode(" + E +
                                 ", \"custom\")\nvar was = Mesh.get_instanced_group(" + E + ")\nMesh.set_instanced_mode(" + E +
                                 ", \"none\")\nreturn [was, Mesh.get_instanced_group(" + E + "), Mesh.get_instanced_mode(" + E + ")]");
  bool cleared = true;
  for (i32 l = 0; l < ms::level_get_count(e); ++l)
    for (u32 g : level_geometry(e, l)) cleared = cleared && render::geometry::get_instance_group(g) == 0;
  EXPECT("the instanced mode none clears every group", mode == "[g, , none]" && cleared);

  // The ray takes the first element in element order that it hits, not the nearest.
  Entity r = entity::create_named(t.st.w, sid("ray"));
  ms::create(r);
  test_support::settle_world(t.st.w);
  render::Geometry far = render::geometry::create(render::PrimitiveType::triangles, t.st.mat_a, 3);
  render::Geometry near = render::geometry::create(render::PrimitiveType::triangles, t.st.mat_a, 3);
  for (render::Geometry g : {far, near}) render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
  render::geometry::set_world(far, render::test::geo_translation(0, 0, 5));
  ms::set_geometry(r, 0, 0, far);
  ms::set_geometry(r, 0, 1, near);
  render::geometry::set_world(far, render::test::geo_translation(0, 0, 5));
  render::geometry::set_world(near, render::test::geo_identity());
  const std::string R = script_entity(r);
  const std::string hit = t.run("return Mesh.obb_intersect_ray(" + R + ", 0, 0, -10, 0, 0, 1)");
  const std::string miss = t.run("return Mesh.obb_intersect_ray(" + R + ", 50, 0, -10, 0, 0, 1)");
  EXPECT("obb_intersect_ray takes the first element hit in element order",
         !hit.empty() && hit[0] != '!' && std::fabs(std::stod(hit) - 14.0) < 1e-3 && miss == "null");
  // A slanted ray from (-10, 2, 5) that enters the far box through its x = -1 face after 9
  // units along x: each of origin y, direction x and direction y read from another argument
  // misses or hits elsewhere.
  const std::string slanted = t.run("return Mesh.obb_intersect_ray(" + R + ", -10, 2, 5, 1, -0.2, 0)");
  EXPECT("obb_intersect_ray reads every coordinate of origin and direction from its own argument (got " + slanted + ")",
         !slanted.empty() && slanted[0] != '!' && slanted != "null" &&
             std::fabs(std::stod(slanted) - 9.0 * std::sqrt(1.04)) < 1e-3);
  // A coordinate that is no number reads as 0: "50" casts the ray that hits.
  EXPECT("obb_intersect_ray reads a non-number coordinate as 0",
         t.run("return Mesh.obb_intersect_ray(" + R + ", \"50\", 0, -10, 0, 0, 1)") == hit);
  // The calls that hand the mesh what it draws: an empty mesh created, a geometry set into a level
  // and element, a render mesh set directly.
  {
    Entity empty = entity::create_named(t.st.w, sid("empty"));
    const std::string made = t.run("Mesh.create(" + script_entity(empty) + ")");
    test_support::settle_world(t.st.w);
    render::Geometry third = render::geometry::create(render::PrimitiveType::triangles, t.st.mat_a, 3);
    const std::string set = t.run("Mesh.set_geometry(" + R + ", 1, 0, " + script_handle(third, core::Tag::geo) + ")");
    const u32 source = assets::get_handle(render::kMeshAssetType, tagged);
    const std::string direct = t.run("Mesh.set_asset_direct(" + script_entity(empty) + ", " + std::to_string(source) + ")");
    EXPECT("Mesh.create of an entity alone attaches an empty mesh; set_geometry and set_asset_direct land on the entity",
           made == "null" && ms::has(empty) && set == "null" &&
               ms::get_geometry(r, 1, 0) == third && ms::get_geometry(r, 0, 0) == far && direct == "null" && source &&
               ms::get_source(empty) == source);
    // A render mesh is a plain number: the same low bits under another kind's tag (an entity's)
    // abort and leave the mesh drawing what it drew.
    const std::string other = t.run("Mesh.set_asset_direct(" + R + ", " + std::to_string(source + ((u64)core::Tag::entity << 32)) + ")");
    EXPECT("set_asset_direct refuses another kind's handle and keeps the mesh's source (got " + other + ")",
           other.find("invalid render mesh") != std::string::npos && ms::get_source(r) != source);
    ms::destroy(empty);
    ms::destroy(r);
    render::geometry::destroy(third);
  }
  render::geometry::destroy(far);
  render::geometry::destroy(near);
}

void lod_for_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 2);
  Entity e = t.st.asset_entity("e", four, t.st.asset_a);
  set_snap_thresholds(e);
  mesh_testing::decide_every_call(t.st.w);
  Entity cam = t.make_camera("cam", 1.5f);
  Entity plain = entity::create_named(t.st.w, sid("plain"));
  const render::RenderSet world_set = get_render_set(t.st.w);
  const std::string C = script_entity(cam), S = script_handle(world_set, core::Tag::render_set);

  const render::RenderSet near = ms::lod_for(t.st.w, cam, world_set);
  EXPECT("a near camera draws level 0", ms::level_get_active_for(cam, e) == 0 && geometry_of(near) == level_geometry(e, 0));
  t.place(cam, 1000.0f);
  const u64 sets_before = live_sets();
  const render::RenderSet far = ms::lod_for(t.st.w, cam, world_set);
  EXPECT("a far camera draws the last level, the mesh's own level stays",
         ms::level_get_active_for(cam, e) == 3 && geometry_of(far) == level_geometry(e, 3) && ms::level_get_active(e) == 0);
  EXPECT("the script reads the far camera's level of the entity",
         t.run("return Mesh.level_get_active(" + C + ", " + script_entity(e) + ")") == "3");
  {
    const f32 want = ms::get_screen_size(e, cam);
    const std::string size = t.run("return Mesh.get_screen_size(" + script_entity(e) + ", " + C + ")");
    EXPECT("the script reads the entity's screen size from that camera (got " + size + ")",
           want > 0 && !size.empty() && size[0] != '!' && std::fabs(std::stod(size) - want) <= 1e-6 * want);
  }
  EXPECT("after a snap the script reads no transition",
         t.run("return Mesh.get_lod_transition(" + C + ", " + script_entity(e) + ")") == "[-1, -1, 0]");
  EXPECT("the next call for the same view and set destroys the set answered before",
         !render::valid_set(near) && render::valid_set(far) && live_sets() == sets_before);
  for (int i = 0; i < 20; ++i) ms::lod_for(t.st.w, cam, world_set);
  EXPECT("repeated calls keep the number of live sets", live_sets() == sets_before);
  // A move marks the mesh; the next call refits its measured level and decides from there.
  ms::apply_world_matrix(e, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 998.5f)));
  const render::RenderSet moved = ms::lod_for(t.st.w, cam, world_set);
  const bool followed = ms::level_get_active_for(cam, e) == 0 && geometry_of(moved) == level_geometry(e, 0) &&
                        !ms::find(e)->metrics_dirty;
  ms::apply_world_matrix(e, glm::mat4(1.0f));
  const render::RenderSet back = ms::lod_for(t.st.w, cam, world_set);
  EXPECT("a moved mesh is refitted by the next call, each time it moves",
         followed && ms::level_get_active_for(cam, e) == 3 && geometry_of(back) == level_geometry(e, 3));

  // The same through the script: lod_for_ with block 0 is lod_for.
  const std::string a = t.run("return Mesh.lod_for(" + C + ", " + S + ")");
  const std::vector<u32> first = geometry_of((u32)(std::stoull(a) & 0xFFFFFFFFu));
  std::string b;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    b = t.run("return Mesh.lod_for_(" + C + ", " + S + ", 0, 0)");
    EXPECT("lod_for_ with block 0 logs no invalid block", !log.has("is not valid"));
  }
  const std::vector<u32> second = geometry_of((u32)(std::stoull(b) & 0xFFFFFFFFu));
  EXPECT("lod_for_ with block 0 answers what lod_for answers", first == second && first == level_geometry(e, 3));

  // A request row: level_forced 1, with a bias field of the wrong type left at its default.
  const char kRequestBlock[] =
      "block = { fields = [\n"
      "  { name = \"level_forced\" type = \"number\" default = -1 tags = [] }\n"
      "  { name = \"bias\" type = \"string\" tags = [] }\n"
      "  { name = \"decide\" type = \"boolean\" default = true tags = [] }\n"
      "] }\n";
  blocks::define(sid("test: mesh/lod_request"), kRequestBlock, sizeof(kRequestBlock) - 1);
  blocks::BlockStruct request = blocks::create(sid("test: mesh/lod_request"));
  blocks::BlockInstance row = blocks::add(request);
  blocks::field_set<f64>(request, row, blocks::get_field_index(request, ms::kRequestLevelForced), -1, 1.0);
  const std::string forced =
      t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(request) + ", " + std::to_string(row) + ")");
  EXPECT("a request row's level_forced picks the level emitted",
         forced[0] != '!' && geometry_of((u32)(std::stoull(forced) & 0xFFFFFFFFu)) == level_geometry(e, 1));
  {
    // The same row, nothing forced, the camera near: a row whose decide is false keeps the level
    // the last deciding call left (3); with decide true (its default), a block without level_min
    // takes level 0.
    blocks::field_set<f64>(request, row, blocks::get_field_index(request, ms::kRequestLevelForced), -1, -1.0);
    const blocks::BlockInstance passive = blocks::add(request);
    blocks::field_set<f64>(request, passive, blocks::get_field_index(request, ms::kRequestLevelForced), -1, -1.0);
    blocks::field_set<bool>(request, passive, blocks::get_field_index(request, ms::kRequestDecide), -1, false);
    t.place(cam, 1.5f);
    const std::string kept =
        t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(request) + ", " + std::to_string(passive) + ")");
    EXPECT("a request row with decide false keeps the level the last deciding call left",
           kept[0] != '!' && geometry_of((u32)(std::stoull(kept) & 0xFFFFFFFFu)) == level_geometry(e, 3));
    const std::string near_row =
        t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(request) + ", " + std::to_string(row) + ")");
    EXPECT("a request row without level_min lets a near camera draw level 0",
           near_row[0] != '!' && geometry_of((u32)(std::stoull(near_row) & 0xFFFFFFFFu)) == level_geometry(e, 0));
    t.place(cam, 1000.0f);
  }
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string dead = t.run("return Mesh.lod_for_(" + C + ", " + S + ", 999999, 0)");
    EXPECT("a dead request block keeps the defaults with one line",
           dead[0] != '!' && geometry_of((u32)(std::stoull(dead) & 0xFFFFFFFFu)) == level_geometry(e, 3) &&
               log.has("is not valid, using the defaults"));
  }
  {
    // A decide field that is no boolean (a number 0) keeps the default: the call decides, and a
    // near camera draws level 0.
    const char kNumberDecideBlock[] = "block = { fields = [ { name = \"decide\" type = \"number\" default = 0 tags = [] } ] }\n";
    blocks::define(sid("test: mesh/lod_number_decide"), kNumberDecideBlock, sizeof(kNumberDecideBlock) - 1);
    blocks::BlockStruct numbered = blocks::create(sid("test: mesh/lod_number_decide"));
    const blocks::BlockInstance numbered_row = blocks::add(numbered);
    t.place(cam, 1.5f);
    const std::string decided =
        t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(numbered) + ", " + std::to_string(numbered_row) + ")");
    EXPECT("a request row whose decide is a number decides: the near camera draws level 0",
           decided[0] != '!' && geometry_of((u32)(std::stoull(decided) & 0xFFFFFFFFu)) == level_geometry(e, 0));
    t.place(cam, 1000.0f);
    blocks::destroy(numbered);
  }
  blocks::destroy(request);

  // Rows of a block with numeric bias and level_min, the camera far (level 3 of its own): a row
  // named by its position when that is no row handle, a bias that is NaN, a row past the end.
  const char kBiasBlock[] =
      "block = { fields = [\n"
      "  { name = \"bias\" type = \"number\" default = 0 tags = [] }\n"
      "  { name = \"level_min\" type = \"number\" default = 0 tags = [] }\n"
      "] }\n";
  blocks::define(sid("test: mesh/lod_bias"), kBiasBlock, sizeof(kBiasBlock) - 1);
  blocks::BlockStruct biased = blocks::create(sid("test: mesh/lod_bias"));
  auto bias_row = [&](f64 bias, f64 level_min) {
    const blocks::BlockInstance r = blocks::add(biased);
    blocks::field_set<f64>(biased, r, blocks::get_field_index(biased, ms::kRequestBias), -1, bias);
    blocks::field_set<f64>(biased, r, blocks::get_field_index(biased, ms::kRequestLevelMin), -1, level_min);
    return r;
  };
  const blocks::BlockInstance back_two = bias_row(-2.0, 0.0), nan_bias = bias_row(NAN, 0.0), floor_two = bias_row(-3.0, 2.0);
  struct RequestRow {
    const char* what;
    u32 instance;
    i32 level;
    bool warned;
  };
  const RequestRow request_rows[] = {
      {"bias -2 from level 3 draws level 1", back_two, 1, false},
      {"a NaN bias keeps the default bias", nan_bias, 3, false},
      {"level_min 2 holds bias -3 at level 2", floor_two, 2, false},
      {"position 0, no row handle, names the first row", 0, 1, false},
      {"a row past the end keeps the defaults with one line", 77, 3, true},
  };
  EXPECT("request rows/no row has the handle 0 or 77", !blocks::valid_instance(biased, 0) && !blocks::valid_instance(biased, 77));
  for (const RequestRow& q : request_rows) {
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string got =
        t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(biased) + ", " + std::to_string(q.instance) + ")");
    EXPECT(std::string("request rows/") + q.what + " (got " + got + ")",
           got[0] != '!' && geometry_of((u32)(std::stoull(got) & 0xFFFFFFFFu)) == level_geometry(e, q.level) &&
               log.has("is not valid, using the defaults") == q.warned);
  }
  blocks::destroy(biased);

  // A threshold row whose fade time is negative reads as 0: the level snaps.
  const ModifierView row_view = modifier::get_view(ms::kModifier, e);
  const char kNegativeFade[] = "lod = [ { threshold = 0.35 mode = \"fade\" fade_time = -2 } ]";
  blocks::parse_fields_vn_text(row_view.data, row_view.instance, kNegativeFade, sizeof(kNegativeFade) - 1);
  test_support::deliver_queued();
  test_support::settle_world(t.st.w);
  const ms::MeshData* rows = ms::find(e);
  EXPECT("a negative fade time in a threshold row reads as 0",
         rows->lod_metrics && rows->lod_metrics->count == 1 && rows->lod_metrics->items[0].mode == ms::kModeFade &&
             rows->lod_metrics->items[0].fade_time == 0.0f);
  set_snap_thresholds(e);

  // Four cameras hold the mesh's four slots; a camera entity without a camera takes none.
  std::vector<Entity> cams = {cam};
  for (const char* name : {"cam1", "cam2", "cam3"}) cams.push_back(t.make_camera(name, 1.5f));
  for (Entity c : cams) ms::lod_for(t.st.w, c, world_set);
  std::vector<u32> views;
  for (Entity c : cams) views.push_back(camera::get_render_view(c));
  const render::RenderSet none = ms::lod_for(t.st.w, plain, world_set);
  const ms::MeshData* m = ms::find(e);
  bool kept = true;
  for (int i = 0; i < 4; ++i) kept = kept && m->slots[i].view == views[(u64)i];
  EXPECT("a view without a camera evicts no slot and draws the mesh's own level",
         kept && geometry_of(none) == level_geometry(e, 0) && ms::level_get_active_for(cam, e) == 3);

  {
    vorn::test::LogCapture log(spdlog::level::err);
    render::RenderSet gone = 0;
    render::create_set(gone);
    render::destroy_set(gone);
    EXPECT("a dead source set answers 0 with one line",
           ms::lod_for(t.st.w, cam, gone) == 0 && log.has("is not a live set"));
  }

  std::vector<render::RenderSet> answered;
  for (Entity c : cams) answered.push_back(ms::lod_for(t.st.w, c, world_set));
  answered.push_back(ms::lod_for(t.st.w, plain, world_set));
  destroy(t.st.w);
  process_pending_destroys();
  bool ended = true;
  for (render::RenderSet s : answered) ended = ended && !render::valid_set(s);
  EXPECT("the world's end destroys the sets still answered", ended);
  t.st.w = create(strings::add("mesh.test.after"));
}

// Sets a field of the world's shared mesh row (the LOD settings).
void fades_and_trace_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1);
  Entity e = t.st.asset_entity("faded", four, t.st.asset_a);
  set_fade_thresholds(t.st.w, e, 1, 1000.0f);  // never ends within the case
  mesh_testing::small_frame_delta();
  Entity a = t.make_camera("a", 1.5f);
  Entity b = t.make_camera("b", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  ms::lod_for(t.st.w, a, world_set);
  t.place(a, 1000.0f);

  blocks::BlockFieldValue on{};
  on.type = blocks::BlockFieldType::boolean;
  on.as.boolean = 1;
  set_shared(t.st.w, ms::kSettingTrace, on);
  std::vector<u32> both;
  {
    vorn::test::LogCapture log(spdlog::level::trace);
    const render::RenderSet faded = ms::lod_for(t.st.w, a, world_set);
    const ms::LodTransition tr = ms::get_lod_transition(a, e);
    both = level_geometry(e, 0);
    for (u32 g : level_geometry(e, 3)) both.push_back(g);
    EXPECT("a fade entry starts a timed fade: the set holds both levels, the slot keeps level 0",
           tr.from == 0 && tr.to == 3 && ms::level_get_active_for(a, e) == 0 && geometry_of(faded) == both);
    const std::string script_tr =
        t.run("return Mesh.get_lod_transition(" + script_entity(a) + ", " + script_entity(e) + ")");
    EXPECT("the script reads that camera's fade (got " + script_tr + ")", script_tr.rfind("[0, 3, ", 0) == 0);
    EXPECT("the trace follows the fade start and the rebuilt set",
           log.has("`faded` view `" + std::to_string(camera::get_render_view(a)) + "` fade start 0 -> 3 rate 0.001") &&
               log.has("set rebuilt - sig"));
    // The wanted weights move with the frame's delta (whatever the frames before left): only
    // the line's shape is checked.
    auto traced_without_input = [&](int level) {
      std::istringstream lines(log.text());
      const std::string head = "fade level " + std::to_string(level) + " - fade want ";
      for (std::string line; std::getline(lines, line);)
        if (line.find(head) != std::string::npos &&
            line.find(" got 9999.000 (no input)  MISMATCH in_set true") != std::string::npos)
          return true;
      return false;
    };
    EXPECT("a geometry without the fade field and a material without the input is traced as got 9999 (no input)",
           traced_without_input(0) && traced_without_input(3));
  }
  const ms::MeshStats started = ms::get_stats(t.st.w);
  EXPECT("the statistics count the fade started and ticked in that call",
         started.lod_new == 1 && started.lod_ticked == 1 && started.lod_meshes == 1);
  {
    vorn::test::LogCapture log(spdlog::level::trace);
    ms::lod_for(t.st.w, a, world_set);
    EXPECT("a steady scene writes no source change line", !log.has("source change") && !log.has("set rebuilt"));
  }
  // The trace leaves out a mesh given no fade input (no fade to compare) and a view without a
  // camera (no slot).
  {
    Entity plain = entity::create_named(t.st.w, sid("plain"));
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("a view without a camera is left out of the trace", ms::lod_for(t.st.w, plain, world_set) && !log.has("`faded` view"));
  }
  ms::set_lod_fade_input(e, 0);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    ms::lod_for(t.st.w, a, world_set);
    EXPECT("a mesh without a fade input is left out of the trace", !log.has("`faded` view"));
  }
  ms::set_lod_fade_input(e, ms::kDefaultFadeInput);
  // A request other than the plain one traces the level it asks for, wanted at full weight
  // when the fade does not hold it; without fades, at the fade's weight when it does.
  {
    struct Wanted {
      const char* what;
      ms::LodRequest request;
      const char* line;
    };
    ms::LodRequest forced, biased, still;
    forced.decide = biased.decide = still.decide = false;
    forced.level_forced = 2;
    biased.bias = 1;
    still.fade = false;
    const Wanted rows[] = {
        {"a forced level", forced, "` wanted level 2 - fade want 1.000 got 9999.000 (no input)  MISMATCH in_set true"},
        {"a bias", biased, "` wanted level 1 - fade want 1.000 got 9999.000 (no input)  MISMATCH in_set true"},
        {"no fades", still, "` wanted level 0 - fade want "},
    };
    for (const Wanted& w : rows) {
      vorn::test::LogCapture log(spdlog::level::warn);
      ms::lod_for_with(t.st.w, a, world_set, w.request);
      const bool other = log.has("wanted level 3") || (w.request.bias || w.request.level_forced >= 0 ? log.has("wanted level 0") : false);
      EXPECT(std::string("trace/") + w.what + " traces the level it asks for alone", log.has(w.line) && !other && !log.has("` fade level"));
    }
  }
  // A running fade waits: camera a moved to where level 2 would be picked decides nothing until
  // the fade ends (a probe camera finds that place by the screen size).
  {
    Entity probe = t.make_camera("probe", 1.5f);
    ms::LodRequest look;
    look.decide = false;
    f32 middle = 0.0f;
    for (f32 d = 2.0f; d < 100.0f && middle == 0.0f; d += 0.25f) {
      t.place(probe, d);
      ms::lod_for_with(t.st.w, probe, world_set, look);
      const f32 size = ms::get_screen_size(e, probe);
      if (size > 0.12f && size < 0.15f) middle = d;  // between the thresholds 0.09 and 0.18: level 2
    }
    t.place(a, middle);
    ms::lod_for(t.st.w, a, world_set);
    const ms::LodTransition running = ms::get_lod_transition(a, e);
    EXPECT("a fade from level 0 keeps its target while it runs (moved to " + std::to_string(middle) + ", to " +
               std::to_string(running.to) + ")",
           middle > 0.0f && running.from == 0 && running.to == 3);
    t.place(a, 1000.0f);
  }
  // A request row's fade, while a fade runs and nothing decides: false emits the slot's level
  // alone, a fade field that is no boolean keeps the default (both levels of the fade).
  {
    const char kFadeBlock[] =
        "block = { fields = [\n"
        "  { name = \"decide\" type = \"boolean\" default = false tags = [] }\n"
        "  { name = \"fade\" type = \"boolean\" default = true tags = [] }\n"
        "] }\n";
    const char kNumberFadeBlock[] =
        "block = { fields = [\n"
        "  { name = \"decide\" type = \"boolean\" default = false tags = [] }\n"
        "  { name = \"fade\" type = \"number\" default = 1 tags = [] }\n"
        "] }\n";
    blocks::define(sid("test: mesh/lod_fade"), kFadeBlock, sizeof(kFadeBlock) - 1);
    blocks::define(sid("test: mesh/lod_number_fade"), kNumberFadeBlock, sizeof(kNumberFadeBlock) - 1);
    blocks::BlockStruct flagged = blocks::create(sid("test: mesh/lod_fade"));
    blocks::BlockStruct numbered = blocks::create(sid("test: mesh/lod_number_fade"));
    const blocks::BlockInstance on_row = blocks::add(flagged), off_row = blocks::add(flagged), number_row = blocks::add(numbered);
    blocks::field_set<bool>(flagged, off_row, blocks::get_field_index(flagged, ms::kRequestFade), -1, false);
    struct FadeRow {
      const char* what;
      blocks::BlockStruct block;
      blocks::BlockInstance row;
      bool both_levels;
    };
    const FadeRow fade_rows[] = {
        {"fade true", flagged, on_row, true},
        {"fade false", flagged, off_row, false},
        {"a fade that is a number", numbered, number_row, true},
    };
    const std::string C = script_entity(a), S = script_handle(world_set, core::Tag::render_set);
    for (const FadeRow& f : fade_rows) {
      const std::string got = t.run("return Mesh.lod_for_(" + C + ", " + S + ", " + std::to_string(f.block) + ", " + std::to_string(f.row) + ")");
      EXPECT(std::string("fade rows/") + f.what + (f.both_levels ? " emits both levels of the running fade" : " emits level 0 alone") +
                 " (got " + got + ")",
             got[0] != '!' && geometry_of((u32)(std::stoull(got) & 0xFFFFFFFFu)) == (f.both_levels ? both : level_geometry(e, 0)));
    }
    EXPECT("fade rows/the fade still runs", ms::get_lod_transition(a, e).from == 0 && ms::get_lod_transition(a, e).to == 3);
    blocks::destroy(flagged);
    blocks::destroy(numbered);
  }
  // Camera a stops calling; camera b's deciding calls settle its fade after 9 idle frames.
  bool held = true;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    for (int i = 0; i < 8; ++i) {
      runtime::frame_counters_begin();
      ms::lod_for(t.st.w, b, world_set);
      held = held && ms::get_lod_transition(a, e).from == 0;
    }
    runtime::frame_counters_begin();
    ms::lod_for(t.st.w, b, world_set);
    EXPECT("an orphaned fade is settled to its target by another view after 9 idle frames",
           held && ms::level_get_active_for(a, e) == 3 && ms::get_lod_transition(a, e).from == -1 &&
               ms::get_lod_transition(a, e).to == -1 && log.has("orphan fade settled 0 -> 3"));
  }

  char text[256];
  ms::LodSlot settled;
  settled.level_active = 1;
  ms::lod_label_text(*ms::find(e), settled, 0.5f, 256.0f, text, sizeof text);
  const std::string plain_label = text;
  ms::LodSlot moving = settled;
  moving.transition = ms::LodTransition{1, 2, 0.25f, 0.0f};
  ms::lod_label_text(*ms::find(e), moving, 0.125f, 64.0f, text, sizeof text);
  EXPECT("labels show the level, the transition and the screen size",
         plain_label == "faded\nlod 1/3\nsize 0.500  256px" && std::string(text) == "faded\nlod 1/3  (1->2 t=0.25)\nsize 0.125  64px");
  ms::LodSlot from_top = settled;
  from_top.transition = ms::LodTransition{0, 3, 0.5f, 0.0f};
  ms::lod_label_text(*ms::find(e), from_top, 0.25f, 32.0f, text, sizeof text);
  EXPECT("a fade out of level 0 is labelled as a transition", std::string(text) == "faded\nlod 1/3  (0->3 t=0.50)\nsize 0.250  32px");
}

// 300 meshes along -z: lod_for in chunks on the task workers (parallel threshold 0) answers
// the same set and levels as inline.
void chunked_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 2);
  std::vector<Entity> meshes;
  for (int i = 0; i < 300; ++i) {
    Entity e = t.st.asset_entity(("m" + std::to_string(i)).c_str(), four, t.st.asset_a);
    set_snap_thresholds(e);
    ms::apply_world_matrix(e, glm::translate(glm::mat4(1.0f), glm::vec3((f32)(i % 10), 0.0f, -(f32)(i / 10) * 2.0f)));
    meshes.push_back(e);
  }
  mesh_testing::decide_every_call(t.st.w);
  Entity inline_cam = t.make_camera("inline", 2.0f), wide_cam = t.make_camera("wide", 2.0f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  const std::vector<u32> inline_set = geometry_of(ms::lod_for(t.st.w, inline_cam, world_set));
  blocks::BlockFieldValue zero{};
  zero.type = blocks::BlockFieldType::float64;
  zero.as.float64 = 0.0;
  set_shared(t.st.w, ms::kSettingParallel, zero);
  const std::vector<u32> wide_set = geometry_of(ms::lod_for(t.st.w, wide_cam, world_set));
  bool same_levels = true;
  std::vector<i32> used(4, 0);
  for (Entity e : meshes) {
    const i32 level = ms::level_get_active_for(inline_cam, e);
    same_levels = same_levels && level == ms::level_get_active_for(wide_cam, e);
    if (level >= 0 && level < 4) used[(u64)level] += 1;
  }
  EXPECT("lod_for in chunks answers the set and levels it answers inline",
         same_levels && inline_set == wide_set && inline_set.size() == 600 && used[0] > 0 && used[3] > 0);

  // A negative or NaN budget reads as 0 (no budget): every mesh is decided.
  const ms::LodSettings& settings = get_data(t.st.w)->_meshes->lod->settings;
  bool no_budget = true;
  for (f64 budget : {-5.0, std::nan("")}) {
    blocks::BlockFieldValue b{};
    b.type = blocks::BlockFieldType::float64;
    b.as.float64 = budget;
    set_shared(t.st.w, ms::kSettingBudget, b);
    ms::lod_for(t.st.w, wide_cam, world_set);
    no_budget = no_budget && settings.budget == 0 && ms::lod_window_for(settings.budget, 300, 3).slices == 1;
  }
  EXPECT("a negative or NaN LOD budget reads as no budget", no_budget);
  blocks::BlockFieldValue huge{};
  huge.type = blocks::BlockFieldType::float64;
  huge.as.float64 = 1e300;
  set_shared(t.st.w, ms::kSettingBudget, huge);
  set_shared(t.st.w, ms::kSettingStatsWindow, huge);
  ms::lod_for(t.st.w, wide_cam, world_set);
  EXPECT("a LOD budget or stats window past the integer range clamps to the largest",
         settings.budget == 2147483647 && settings.stats_window == 2147483647);
}

// A timed fade that starts and ends in one call (its tick steps past t = 1): that call's set
// holds the target level alone, not the pair the decide pass saw.
void fade_ends_in_the_call_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1);
  Entity e = t.st.asset_entity("quick", four, t.st.asset_a);
  set_fade_thresholds(t.st.w, e, 3, 1e-6f);
  Entity a = t.make_camera("a", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  ms::lod_for(t.st.w, a, world_set);
  t.place(a, 1000.0f);
  runtime::frame_counters_begin();
  runtime::frame_counters_delta();
  runtime::advance_clock(0.1);
  runtime::frame_counters_delta();  // 0.1 s: far past the fade's end
  blocks::BlockFieldValue on{};
  on.type = blocks::BlockFieldType::boolean;
  on.as.boolean = 1;
  set_shared(t.st.w, ms::kSettingTrace, on);
  vorn::test::LogCapture log(spdlog::level::debug);
  const render::RenderSet far = ms::lod_for(t.st.w, a, world_set);
  EXPECT("a fade that ends in the call's tick leaves the target level alone in that call's set",
         ms::level_get_active_for(a, e) == 3 && ms::get_lod_transition(a, e).from == -1 &&
             geometry_of(far) == level_geometry(e, 3));
  EXPECT("and that call commits the target level", log.has("`quick` view `" + std::to_string(camera::get_render_view(a)) + "` level 0 -> 3"));
}

// More cameras than the emit caches and the mesh's view slots: each call still answers its own
// camera's level, round after round, as entries are taken over from other views.
void many_cameras_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1);
  Entity e = t.st.asset_entity("e", four, t.st.asset_a);
  set_snap_thresholds(e);
  mesh_testing::decide_every_call(t.st.w);
  const render::RenderSet world_set = get_render_set(t.st.w);
  std::vector<Entity> cams;
  for (int i = 0; i < (int)ms::kLodEmitCacheMax + 2; ++i)
    cams.push_back(t.make_camera(("c" + std::to_string(i)).c_str(), i % 2 ? 1000.0f : 1.5f));
  bool own = true;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < cams.size(); ++i) {
      runtime::frame_counters_begin();
      const std::vector<u32> got = geometry_of(ms::lod_for(t.st.w, cams[i], world_set));
      own = own && got == level_geometry(e, i % 2 ? 3 : 0);
    }
  EXPECT("many cameras: each call answers its own camera's level", own);
  // In one frame every camera's answer stays beside the others' (one kept answer per view and
  // source), also on a source whose set slot was reused 1,024 times (its handle's bit 31 set).
  render::Renderer* r = render::current();
  const std::vector<u32> members = geometry_of(world_set);
  const u32 min_free = r->_sets._min_free;
  r->_sets._min_free = 0;
  render::RenderSet reused = 0;
  // Freed slots are taken oldest first, so the loop runs until the handle's generation is 1,024 or more.
  for (int i = 0; i < 200000 && !(reused & 0x80000000u); ++i) {
    render::destroy_set(reused);
    reused = 0;
    render::create_set_from(reused, members.data(), members.size(), world_set);
  }
  r->_sets._min_free = min_free;
  for (render::RenderSet source : {world_set, reused}) {
    runtime::frame_counters_begin();
    std::vector<render::RenderSet> answers;
    for (Entity c : cams) answers.push_back(ms::lod_for(t.st.w, c, source));
    bool kept = true;
    for (size_t i = 0; i < cams.size(); ++i)
      kept = kept && render::valid_set(answers[i]) && geometry_of(answers[i]) == level_geometry(e, i % 2 ? 3 : 0);
    EXPECT(std::string("many cameras: every answer of one frame stays live and its own, on ") +
               (source == world_set ? "the world's set" : "a set of a slot reused 1,024 times"),
           kept && (source == world_set || (reused & 0x80000000u)));
  }
  render::destroy_set(reused);
  // An answer stays until the next call for its own view: a camera gone, its view slot taken
  // 1,024 generations later (the two view handles differ in bit 31 alone) by a new camera whose
  // call leaves the old answer as it was.
  Entity gone = t.make_camera("gone", 1.5f);
  const u32 gone_view = camera::get_render_view(gone);
  const render::RenderSet kept_answer = ms::lod_for(t.st.w, gone, world_set);
  const u32 views_min_free = r->_views._min_free;
  r->_views._min_free = 0;
  camera::destroy(gone);
  for (u32 k = 0; k < 1023; ++k) render::destroy_render_view(render::create_render_view(render::default_render_view()));
  Entity taker = t.make_camera("taker", 1000.0f);
  r->_views._min_free = views_min_free;
  runtime::frame_counters_begin();
  const std::vector<u32> taker_got = geometry_of(ms::lod_for(t.st.w, taker, world_set));
  EXPECT("many cameras: a gone camera's answer is kept when a new view takes its slot 1,024 generations on",
         camera::get_render_view(taker) == (gone_view ^ 0x80000000u) && render::valid_set(kept_answer) &&
             geometry_of(kept_answer) == level_geometry(e, 0) && taker_got == level_geometry(e, 3));
}

// The labels of meshes marked lod_debug: the default camera's lod_for draws a ring and a dot at
// the mesh's place on screen into the renderer's overlay context (cyan when settled, amber in a
// transition); another camera, an unmarked mesh or the setting off draw none.
void debug_labels_case() {
  MeshBindStage t;
  draw::test::DebugDrawModule module;
  render::Renderer* r = render::current();
  if (!r || !draw::initialized()) {
    VORN_SKIP(kSuite, "debug labels", "no renderer with draw contexts");
    return;
  }
  const draw::Context had = r->_default_draw;
  if (!draw::valid(r->_default_draw)) r->_default_draw = draw::create(r->_default_set);
  const camera::WindowHooks hooks = camera::window_hooks();
  camera::WindowHooks sized;
  sized.size = [](i32* w, i32* h) { *w = 800, *h = 600; };
  camera::set_window_hooks(sized);

  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1);
  Entity e = t.st.asset_entity("labelled", four, t.st.asset_a);
  set_snap_thresholds(e);
  Entity unmarked = t.st.asset_entity("unmarked", four, t.st.asset_a);
  ms::apply_world_matrix(unmarked, glm::translate(glm::mat4(1.0f), glm::vec3(-3.0f, 0.0f, 0.0f)));
  const ModifierView v = modifier::get_view(ms::kModifier, e);
  const char kDebug[] = "lod_debug = true";
  blocks::parse_fields_vn_text(v.data, v.instance, kDebug, sizeof(kDebug) - 1);
  t.st.settle();
  Entity cam = t.make_camera("cam", 4.0f), other = t.make_camera("other", 4.0f);
  camera::set_default(t.st.w, cam);
  const render::RenderSet world_set = get_render_set(t.st.w);

  // The mean place of the overlay's vertices of one colour, and how many there are.
  struct Mark {
    glm::vec2 at{0.0f};
    u64 count = 0;
    f32 ring = 0.0f;  // the mean distance from `at` of the vertices past the dot
  };
  auto marks = [&](Entity c, glm::vec4 colour) {
    draw::clear(r->_default_draw);
    ms::lod_for(t.st.w, c, world_set);
    const draw::internal::ContextData& d = *draw::internal::context_of(r->_default_draw);
    Mark m;
    for (u64 i = 0; i * 4 < d.solid_pos.count; ++i) {
      const glm::vec4 col(d.solid_color.items[i * 4], d.solid_color.items[i * 4 + 1], d.solid_color.items[i * 4 + 2],
                          d.solid_color.items[i * 4 + 3]);
      if (glm::length(col - colour) > 1e-3f) continue;
      m.at += glm::vec2(d.solid_pos.items[i * 4], d.solid_pos.items[i * 4 + 1]);
      ++m.count;
    }
    if (m.count) m.at /= (f32)m.count;
    u64 outer = 0;
    for (u64 i = 0; i * 4 < d.solid_pos.count; ++i) {
      const glm::vec4 col(d.solid_color.items[i * 4], d.solid_color.items[i * 4 + 1], d.solid_color.items[i * 4 + 2],
                          d.solid_color.items[i * 4 + 3]);
      const f32 r = glm::length(glm::vec2(d.solid_pos.items[i * 4], d.solid_pos.items[i * 4 + 1]) - m.at);
      if (glm::length(col - colour) > 1e-3f || r < 5.0f) continue;
      m.ring += r;
      ++outer;
    }
    if (outer) m.ring /= (f32)outer;
    return m;
  };
  const glm::vec4 cyan(0.2f, 0.9f, 1.0f, 1.0f), amber(1.0f, 0.8f, 0.2f, 1.0f);
  const Mark home = marks(cam, cyan);
  EXPECT("labels/the default camera labels the marked mesh alone, inside the window",
         home.count > 0 && home.at.x > 0.0f && home.at.x < 800.0f && home.at.y > 0.0f && home.at.y < 600.0f &&
             marks(cam, amber).count == 0);
  // The ring has the sphere's radius on screen: f r / depth of the half width (60 degrees, aspect 1).
  const glm::vec4 sphere = render::view_metrics_get(ms::find(e)->levels->items[0].metrics);
  const f32 ring = 0.5f * 1.7320508f * sphere.w / (4.0f - sphere.z) * 800.0f;
  EXPECT("labels/the ring has the mesh's radius on screen (" + std::to_string(home.ring) + " for " + std::to_string(ring) + ")",
         ring > 20.0f && std::fabs(home.ring - ring) < 0.05f * ring);
  ms::apply_world_matrix(e, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
  const Mark right = marks(cam, cyan);
  ms::apply_world_matrix(e, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
  const Mark up = marks(cam, cyan);
  ms::apply_world_matrix(e, glm::mat4(1.0f));
  EXPECT("labels/the label follows the mesh along each axis of the screen",
         right.at.x > home.at.x + 20.0f && std::fabs(right.at.y - home.at.y) < 1.0f && up.at.y > home.at.y + 20.0f &&
             std::fabs(up.at.x - home.at.x) < 1.0f);
  // One unit across at the sphere's depth is f / depth of the half window: 400 px wide, 300 high.
  const f32 step = 0.5f * 1.7320508f / (4.0f - sphere.z);
  const glm::vec2 moved(right.at.x - home.at.x, up.at.y - home.at.y);
  EXPECT("labels/a step of one unit moves the label by its projection on each axis (" + std::to_string(moved.x) + ", " +
             std::to_string(moved.y) + " for " + std::to_string(step * 800.0f) + ", " + std::to_string(step * 600.0f) + ")",
         std::fabs(moved.x - step * 800.0f) < 0.02f * step * 800.0f && std::fabs(moved.y - step * 600.0f) < 0.02f * step * 600.0f);
  const glm::vec2 centre(400.0f + step * sphere.x * 800.0f, 300.0f + step * sphere.y * 600.0f);
  EXPECT("labels/the label sits on the sphere's centre in the window (" + std::to_string(home.at.x) + ", " +
             std::to_string(home.at.y) + " for " + std::to_string(centre.x) + ", " + std::to_string(centre.y) + ")",
         glm::length(home.at - centre) < 1.0f);
  EXPECT("labels/another camera draws no label", marks(other, cyan).count == 0);
  blocks::BlockFieldValue off{};
  off.type = blocks::BlockFieldType::boolean;
  off.as.boolean = 0;
  set_shared(t.st.w, ms::kSettingDebugLabels, off);
  const u64 switched_off = marks(cam, cyan).count;
  blocks::BlockFieldValue on = off;
  on.as.boolean = 1;
  set_shared(t.st.w, ms::kSettingDebugLabels, on);
  EXPECT("labels/the setting turned off draws none, back on draws again", switched_off == 0 && marks(cam, cyan).count == home.count);

  // A timed fade: the label turns amber while it runs.
  set_fade_thresholds(t.st.w, e, 1, 1000.0f);
  mesh_testing::small_frame_delta();
  t.place(cam, 1000.0f);
  const Mark fading = marks(cam, amber);
  t.place(cam, 4.0f);
  EXPECT("labels/a mesh in a transition is labelled amber", fading.count > 0 && ms::get_lod_transition(cam, e).from == 0);

  const char kQuiet[] = "lod_debug = false";
  blocks::parse_fields_vn_text(v.data, v.instance, kQuiet, sizeof(kQuiet) - 1);
  t.st.settle();
  EXPECT("labels/a mesh unmarked again is not labelled",
         marks(cam, cyan).count == 0 && marks(cam, amber).count == 0 && t.st.meshes().lod_debug_entities.count == 0);

  camera::set_window_hooks(hooks);
  if (r->_default_draw != had) {
    draw::destroy(r->_default_draw);
    r->_default_draw = had;
  }
}

// Blend thresholds through lod_for: within a threshold's band the set holds both levels and the
// transition's weight moves with the distance; past the band the nearer level is kept.
void blend_band_case() {
  MeshBindStage t;
  const ID32 four = t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1);
  Entity e = t.st.asset_entity("blended", four, t.st.asset_a);
  Entity cam = t.make_camera("cam", 6.0f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  mesh_testing::decide_every_call(t.st.w);
  ms::lod_for(t.st.w, cam, world_set);
  const f32 size = ms::get_screen_size(e, cam);
  // The first threshold's band, 2 units wide, is centred where the mesh has this size: at 6.
  ms::LodMetric metrics[2];
  metrics[0] = ms::LodMetric{size, ms::kModeBlend, 2.0f, 0.0f, 0.0f};
  metrics[1] = ms::LodMetric{size * 0.01f, ms::kModeSnap, 1.5f, 0.0f, 0.0f};
  ms::set_lod(e, metrics, 2);
  std::vector<u32> both = level_geometry(e, 0);
  for (u32 g : level_geometry(e, 1)) both.push_back(g);
  struct Step {
    f32 distance, t;
  };
  const Step steps[] = {{6.0f, 0.5f}, {6.5f, 0.75f}, {5.25f, 0.125f}};
  for (const Step& s : steps) {
    t.place(cam, s.distance);
    const render::RenderSet set = ms::lod_for(t.st.w, cam, world_set);
    const ms::LodTransition tr = ms::get_lod_transition(cam, e);
    std::vector<u32> got = geometry_of(set);
    std::sort(got.begin(), got.end());
    std::vector<u32> want = both;
    std::sort(want.begin(), want.end());
    EXPECT("blend/at " + std::to_string(s.distance) + " the band blends levels 0 and 1 at t " + std::to_string(s.t) + " (got " +
               std::to_string(tr.from) + " " + std::to_string(tr.to) + " " + std::to_string(tr.t) + ")",
           tr.from == 0 && tr.to == 1 && std::fabs(tr.t - s.t) < 1e-3f && got == want);
  }
  // A call that does not decide (a shadow pass) leaves the weight where the last deciding call
  // put it; the next deciding call moves it.
  ms::LodRequest passive;
  passive.decide = false;
  t.place(cam, 6.5f);
  ms::lod_for_with(t.st.w, cam, world_set, passive);
  const f32 held = ms::get_lod_transition(cam, e).t;
  ms::lod_for(t.st.w, cam, world_set);
  EXPECT("blend/a call that does not decide leaves the weight (got " + std::to_string(held) + ")",
         std::fabs(held - 0.125f) < 1e-3f && std::fabs(ms::get_lod_transition(cam, e).t - 0.75f) < 1e-3f);
  // From inside the band straight past the next threshold: that call draws the far level.
  t.place(cam, 1000.0f);
  const render::RenderSet jumped = ms::lod_for(t.st.w, cam, world_set);
  EXPECT("blend/a jump from the band past the next threshold draws that level in the same call",
         ms::level_get_active_for(cam, e) == 2 && ms::get_lod_transition(cam, e).from == -1 &&
             geometry_of(jumped) == level_geometry(e, 2));
  t.place(cam, 4.0f);
  ms::lod_for(t.st.w, cam, world_set);
  EXPECT("blend/leaving the band on the near side keeps level 0",
         ms::get_lod_transition(cam, e).from == -1 && ms::level_get_active_for(cam, e) == 0);
  t.place(cam, 6.5f);
  ms::lod_for(t.st.w, cam, world_set);
  t.place(cam, 7.5f);
  const render::RenderSet past = ms::lod_for(t.st.w, cam, world_set);
  EXPECT("blend/leaving the band on the far side keeps level 1",
         ms::get_lod_transition(cam, e).from == -1 && ms::level_get_active_for(cam, e) == 1 && geometry_of(past) == level_geometry(e, 1));
  ms::destroy(e);
  ms::lod_for(t.st.w, cam, world_set);
  EXPECT("blend/a destroyed mesh leaves the blend list", t.st.meshes().blend_entities.count == 0);
}

// A mesh whose level 0 is not visual has lod off; a forced level, from a request or from the
// entity's row, still draws that level of its levels, clamped to the last.
void forced_without_lod_case() {
  MeshBindStage t;
  Entity e = t.st.asset_entity("off", t.st.mesh("test: mesh/off", {"shadow", "visual", "visual"}, 1), t.st.asset_a);
  mesh_testing::decide_every_call(t.st.w);
  Entity cam = t.make_camera("cam", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  const ModifierView v = modifier::get_view(ms::kModifier, e);
  struct Forced {
    f64 forced;
    i32 level;
  };
  const Forced cases[] = {{1, 1}, {2, 2}, {9, 2}, {0, 0}};
  for (const Forced& c : cases) {
    ms::LodRequest r;
    r.decide = false;
    r.level_forced = (i32)c.forced;
    const std::vector<u32> requested = geometry_of(ms::lod_for_with(t.st.w, cam, world_set, r));
    blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldLodForcedLevel), -1, c.forced);
    t.st.settle();
    const std::vector<u32> drawn = geometry_of(ms::lod_for(t.st.w, cam, world_set));
    EXPECT("lod off/forced level " + std::to_string((int)c.forced) + " draws level " + std::to_string(c.level) +
               " by request and by the row",
           ms::lod_get_level_count(e) == 0 && requested == level_geometry(e, c.level) && drawn == level_geometry(e, c.level) &&
               ms::level_get_active_for(cam, e) == c.level);
  }
  // One visual level before a shadow level: a forced level stays within the visual run.
  Entity one = t.st.asset_entity("one", t.st.mesh("test: mesh/one_visual", {"visual", "shadow"}, 1), t.st.asset_a);
  ms::LodRequest past;
  past.decide = false;
  past.level_forced = 1;
  const std::vector<u32> requested = geometry_of(ms::lod_for_with(t.st.w, cam, world_set, past));
  const std::vector<u32> visual = level_geometry(one, 0), shadow = level_geometry(one, 1);
  const bool has_visual = !visual.empty() && std::find(requested.begin(), requested.end(), visual[0]) != requested.end();
  const bool has_shadow = shadow.empty() || std::find(requested.begin(), requested.end(), shadow[0]) != requested.end();
  EXPECT("lod/a forced level past the visual run draws its last visual level",
         ms::lod_get_level_count(one) == 1 && has_visual && !has_shadow);
}

// A distance band's interval k: a mesh decided on one frame is decided again on the k-th frame
// after it and not before.
void decide_intervals_case() {
  MeshBindStage t;
  Entity e = t.st.asset_entity("e", t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1), t.st.asset_a);
  set_snap_thresholds(e);
  const render::RenderSet world_set = get_render_set(t.st.w);
  for (int k : {2, 3}) {
    blocks::BlockFieldValue every{};
    every.type = blocks::BlockFieldType::f32vec4;
    every.as.f32vec4 = glm::vec4((f32)k);
    set_shared(t.st.w, ms::kSettingIntervals, every);
    Entity cam = t.make_camera(k == 2 ? "two" : "three", 1.5f);
    for (int i = 0; i <= k; ++i) runtime::frame_counters_begin();  // a fresh slot decides on its first call
    ms::lod_for(t.st.w, cam, world_set);
    std::string levels = std::to_string(ms::level_get_active_for(cam, e));
    t.place(cam, 1000.0f);
    for (int i = 1; i <= k; ++i) {
      runtime::frame_counters_begin();
      ms::lod_for(t.st.w, cam, world_set);
      levels += std::to_string(ms::level_get_active_for(cam, e));
    }
    t.place(cam, 1.5f);
    for (int i = 1; i <= k; ++i) {
      runtime::frame_counters_begin();
      ms::lod_for(t.st.w, cam, world_set);
      levels += std::to_string(ms::level_get_active_for(cam, e));
    }
    const std::string want = "0" + std::string((size_t)k - 1, '0') + "3" + std::string((size_t)k - 1, '3') + "0";
    EXPECT("intervals/an interval of " + std::to_string(k) + " frames decides again " + std::to_string(k) +
               " frames after the last decision, not before (got " + levels + ")",
           levels == want);
  }
}

// The shared row and the view: the automatic grouping's grid units (0 or less keeps what the
// world had), and the screen size taken by the larger of the projection's two scales.
void settings_and_views_case() {
  MeshBindStage t;
  Entity e = t.st.asset_entity("e", t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 1), t.st.asset_a);
  set_snap_thresholds(e);
  Entity cam = t.make_camera("cam", 4.0f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  struct Units {
    f64 row;
    i32 want;
  };
  const Units units[] = {{3, 3}, {1, 1}, {0, 1}, {-2, 1}, {5, 5}};
  for (const Units& u : units) {
    blocks::BlockFieldValue n{};
    n.type = blocks::BlockFieldType::float64;
    n.as.float64 = u.row;
    set_shared(t.st.w, ms::kFieldAutoUnits, n);
    ms::lod_for(t.st.w, cam, world_set);
    EXPECT("settings/grid units " + std::to_string((int)u.row) + " in the row give " + std::to_string(u.want),
           ms::get_instanced_auto_units(t.st.w) == u.want);
  }
  {
    // Every member of the decide intervals and band distances taken from the row.
    blocks::BlockFieldValue iv{}, bv{};
    iv.type = blocks::BlockFieldType::float4;
    bv.type = blocks::BlockFieldType::float3;
    iv.as.f32vec4 = glm::vec4(3, 5, 7, 9);
    bv.as.f32vec3 = glm::vec3(11, 13, 17);
    set_shared(t.st.w, ms::kSettingIntervals, iv);
    set_shared(t.st.w, ms::kSettingBands, bv);
    ms::lod_for(t.st.w, cam, world_set);
    const ms::MeshStats s = ms::get_stats(t.st.w);
    EXPECT("settings/the row's intervals and band distances are taken whole",
           s.decide_intervals[0] == 3 && s.decide_intervals[1] == 5 && s.decide_intervals[2] == 7 && s.decide_intervals[3] == 9 &&
               s.band_distances[0] == 11.0f && s.band_distances[1] == 13.0f && s.band_distances[2] == 17.0f);
  }
  const f32 square = ms::get_screen_size(e, cam);
  {
    // A camera 30 to a side of the axis, at the same depth, is some 7 times farther from the
    // mesh than one on the axis, so it measures far smaller.
    Entity on_axis = t.make_camera("on axis", 4.0f);
    const f32 axis = ms::get_screen_size(e, on_axis);
    const glm::vec3 offsets[] = {{30.0f, 0.0f, 4.0f}, {0.0f, 30.0f, 4.0f}, {-30.0f, 0.0f, 4.0f}, {0.0f, -30.0f, 4.0f}};
    for (const glm::vec3& o : offsets) {
      Entity off = t.make_camera("off", 1.0f);
      camera::set_view(off, glm::translate(glm::mat4(1.0f), -o));
      const f32 size = ms::get_screen_size(e, off);
      EXPECT("views/a camera at (" + std::to_string((int)o.x) + ", " + std::to_string((int)o.y) +
                 ", 4) measures under a fifth of one on the axis (" + std::to_string(size) + " for " + std::to_string(axis) + ")",
             axis > 0.0f && size > 0.0f && size < 0.2f * axis);
    }
  }
  struct Aspect {
    f32 aspect, scale;
  };
  const Aspect aspects[] = {{2.0f, 1.0f}, {0.5f, 2.0f}, {4.0f, 1.0f}, {0.25f, 4.0f}};
  for (const Aspect& a : aspects) {
    camera::set3D(cam, 60.0f, a.aspect, 0.1f, 5000.0f, ms::kKindApi);
    const f32 size = ms::get_screen_size(e, cam);
    EXPECT("views/aspect " + std::to_string(a.aspect) + " measures " + std::to_string(a.scale) + " times the square view's size (" +
               std::to_string(size) + " for " + std::to_string(square) + ")",
           square > 0.0f && std::fabs(size - a.scale * square) < 1e-4f * a.scale * square);
  }
}

// A four-level mesh drawn with the instanced material, its fade input "glow", deciding at every call.
Entity instanced_mesh(MeshBindStage& t) {
  const ID32 inst = sid("test: material/inst");
  assets::set_handle(ms::kMaterialAssetType, inst, t.st.fx.inst);
  Entity e = t.st.asset_entity("inst", t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 2), inst);
  set_snap_thresholds(e);
  ms::set_lod_fade_input(e, sid("glow"));
  mesh_testing::decide_every_call(t.st.w);
  return e;
}

// A mesh drawn with an instanced material: each level it commits writes its fade value into
// the fade input of its geometries' instances, 1 for a settled level.
void instance_fade_case() {
  MeshBindStage t;
  Entity e = instanced_mesh(t);
  Entity cam = t.make_camera("cam", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  auto faded = [&](i32 level) {
    std::string out;
    for (render::Geometry g : level_geometry(e, level)) {
      const bool set = render::geometry::has_instanced_input(g, sid("glow")) && render::geometry::input_overridden(g, sid("glow"));
      const u8* value = set ? render::instances::input_value(g, render::instances::at(g, 0), sid("glow")) : nullptr;
      f32 v = -1.0f;
      if (value) memcpy(&v, value, 4);
      out += std::to_string(v) + " ";
    }
    return out;
  };
  const std::string one = std::to_string(1.0f) + " ";
  ms::lod_for(t.st.w, cam, world_set);
  const std::string near = faded(0);
  t.place(cam, 1000.0f);
  ms::lod_for(t.st.w, cam, world_set);
  const std::string far = faded(3);
  EXPECT("instances/a committed level's instances hold fade value 1 (near " + near + ", far " + far + ")",
         near == one + one && far == one + one);
}

// A material of its own library whose instanced material block holds "lod_info" (float4) beside
// "glow"; the caller destroys it.
render::Material lod_info_material(render::test::GeoFixture& fx) {
  using namespace render::test;
  for (const char* s : {"test: shader/geo_lod", "LodTint", "lod_info", "lod_vs", "lod_fs", "test: basis/geo_lod"}) geo_id(s);
  const ID32 lib = geo_id("test: shader/geo_lod");
  std::vector<emslc::FunctionInput> in = {basis_input("tint", "LodTint", 0, {{"glow", "float"}, {"lod_info", "float4"}}, {}, 2),
                                          basis_input("placement", "Placement", 2, {{"world", "mat4"}}, {}, 2),
                                          basis_input("instance_map", "InstanceMap", 3, {{"rows", "uint"}}, {}, 2)};
  auto vs = emslc::testing::glsl_function("lod_vs", "void main() {}", in);
  auto fs = emslc::testing::glsl_function("lod_fs", "void main() {}", in);
  emslc::NodePtr module = emslc::testing::module_of(
      "#instanced #material input LodTint { float glow, float4 lod_info }\n"
      "#instanced #draw input Placement { mat4 world }\n"
      "#draw input InstanceMap { uint rows }\n");
  std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
  render::define_zede_library(lib, bytes.data(), (i32)bytes.size());
  render::backend::RenderStateDesc d = geo_basis_desc(kGeoFormat, "lod_vs", "lod_fs", fx.layer_main);
  d.vertex.library = d.fragment.library = lib;
  render::Material m = 0;
  render::create_material_from_basis(m, *fx.f.r, render::define_basis_from(geo_id("test: basis/geo_lod"), d));
  return m;
}

// Each committed level writes {level, debug colour, visual levels, 0} into "lod_info" of its
// geometries' instances: level 0 near, level 3 far, the debug colour flag once it is set.
void instance_lod_info_case() {
  MeshBindStage t;
  const render::Material mat = lod_info_material(t.st.fx);
  const ID32 asset = sid("test: material/lod info");
  assets::set_handle(ms::kMaterialAssetType, asset, mat);
  Entity e = t.st.asset_entity("info", t.st.mesh("test: mesh/four", {"visual", "visual", "visual", "visual"}, 2), asset);
  set_snap_thresholds(e);
  mesh_testing::decide_every_call(t.st.w);
  Entity cam = t.make_camera("cam", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  auto info = [&](i32 level) {
    std::string out;
    for (render::Geometry g : level_geometry(e, level)) {
      const u8* value = render::instances::input_value(g, render::instances::at(g, 0), sid("lod_info"));
      f32 v[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
      if (value) memcpy(v, value, sizeof v);
      for (f32 x : v) out += std::to_string((int)x);
      out += " ";
    }
    return out;
  };
  ms::lod_for(t.st.w, cam, world_set);
  const std::string near = info(0);
  t.place(cam, 1000.0f);
  ms::lod_for(t.st.w, cam, world_set);
  const std::string far = info(3);
  blocks::BlockFieldValue on{};
  on.type = blocks::BlockFieldType::boolean;
  on.as.boolean = 1;
  set_shared(t.st.w, ms::kSettingDebugColour, on);
  ms::lod_for(t.st.w, cam, world_set);
  const std::string coloured = info(3);
  EXPECT("instances/a committed level's instances hold its level info (near " + near + ", far " + far + ", coloured " +
             coloured + ")",
         near == "0040 0040 " && far == "3040 3040 " && coloured == "3140 3140 ");
  render::material::destroy(mat);
}

// The trace reads a settled level's fade from its geometries' instances: a mesh drawn with an
// instanced material whose committed level holds fade 1 traces no mismatch.
void instance_fade_trace_case() {
  MeshBindStage t;
  instanced_mesh(t);
  Entity cam = t.make_camera("cam", 1.5f);
  const render::RenderSet world_set = get_render_set(t.st.w);
  ms::lod_for(t.st.w, cam, world_set);
  blocks::BlockFieldValue on{};
  on.type = blocks::BlockFieldType::boolean;
  on.as.boolean = 1;
  set_shared(t.st.w, ms::kSettingTrace, on);
  vorn::test::LogCapture log(spdlog::level::warn);
  ms::lod_for(t.st.w, cam, world_set);
  EXPECT("trace/a settled instanced level traces no fade mismatch" + (log.text().empty() ? std::string() : ": " + log.text()),
         !log.has("`inst` view") && !log.has("MISMATCH"));
}

static void register_script_mesh() {
  vorn::test::register_test("script.mesh", "bindings", bindings_case);
  vorn::test::register_test("script.mesh", "lod for", lod_for_case);
  vorn::test::register_test("script.mesh", "fades and trace", fades_and_trace_case);
  vorn::test::register_test("script.mesh", "chunked", chunked_case);
  vorn::test::register_test("script.mesh", "fade ends in the call", fade_ends_in_the_call_case);
  vorn::test::register_test("script.mesh", "many cameras", many_cameras_case);
  vorn::test::register_test("script.mesh", "debug labels", debug_labels_case);
  vorn::test::register_test("script.mesh", "blend bands", blend_band_case);
  vorn::test::register_test("script.mesh", "forced levels with lod off", forced_without_lod_case);
  vorn::test::register_test("script.mesh", "decide intervals", decide_intervals_case);
  vorn::test::register_test("script.mesh", "settings and views", settings_and_views_case);
  vorn::test::register_test("script.mesh", "instance fade values", instance_fade_case);
  vorn::test::register_test("script.mesh", "instance level info", instance_lod_info_case);
  vorn::test::register_test("script.mesh", "instance fade trace", instance_fade_trace_case);
}
VORN_TEST_REGISTRAR(register_script_mesh);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::mesh_bind_test
