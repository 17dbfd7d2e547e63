// Suite "camera.bind": the script classes Camera and Light driven through a VM of the case's
// own: lifetime, projections and their write-back, conversions, argument errors, unit
// conversions and the light queries.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/world/vorn.camera.cascade.bind.h"
#include "core/runtime/world/vorn.camera.froxel.bind.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera_bind_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("camera.bind");

// The engine's module file; declaring a method binds it, so a missing row fails the module.
const char kCameraModuleFile[] = "modules/vorn/assets/system/camera.modifier.wren";
const char kCascadeBlockFile[] = "modules/vorn/assets/system/camera/cascade.block.vn";
constexpr const char* kCascadeBlockName = "vorn: system/camera/cascade.block";
const char kLightModuleFile[] = "modules/vorn/assets/system/render/light.modifier.wren";

void bind_window_size(i32* w, i32* h) {
  *w = 800;
  *h = 600;
}

struct CameraBindVM {
  render::test::GeoFixture geo;
  test_support::ScopedUniverse scope;
  camera::WindowHooks saved = camera::window_hooks();
  World w = 0;
  test_support::BindingVM script{"camera_bind_case_", std::string("import \"") + camera::kModifierName +
                                                          "\" for Camera\nimport \"" + light::kModifierName +
                                                          "\" for Light\nimport \"vorn: bytes\" for Floats, Bytes\n"};
  bool declared = false;

  CameraBindVM() {
    camera::set_window_hooks({bind_window_size, nullptr});
    for (const char* s : {camera::kModifierName, light::kModifierName, "2d", "3d", "cull"}) strings::add(s);
    camera::define_block();
    light::define_block();
    w = create(strings::add("camera.bind.test"));
    std::string source = test::blocks_fixture::read_source(kCameraModuleFile);
    declared = !source.empty() && script.declare(camera::kModifierName, source.c_str());
    const std::string light_source = test::blocks_fixture::read_source(kLightModuleFile);
    declared = declared && !light_source.empty() && script.declare(light::kModifierName, light_source.c_str());
  }
  ~CameraBindVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
    camera::set_window_hooks(saved);
  }
  std::string run(const std::string& body) { return script.run(body); }
  // A camera entity "eye" at the origin looking down -z through Camera.set3D's `lens` ("fov,
  // aspect, near, far"); answers its script handle.
  std::string eye(const std::string& lens) {
    Entity e = entity::create_named(w, strings::add("eye"));
    camera::attach(e);
    const std::string E = test_support::script_entity(e);
    run("Camera.set3D(" + E + ", " + lens + ")\nCamera.look_at(" + E + ", [0, 0, 0], [0, 0, -1], [0, 1, 0])");
    return E;
  }
};


void camera_bind_cases() {
  CameraBindVM t;
  Entity e = entity::create_named(t.w, strings::add("cam"));
  Entity plain = entity::create_named(t.w, strings::add("plain"));
  Entity unnamed = entity::create(t.w);
  std::string E = test_support::script_entity(e), P = test_support::script_entity(plain), W = test_support::script_world(t.w);
  std::string U = test_support::script_entity(unnamed);
  Entity gone = entity::create(t.w);
  entity::destroy(gone);
  process_pending_destroys();
  const std::string D = test_support::script_entity(gone);
  const std::string dead = "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!";
  EXPECT("the engine's camera and light modules declare with every method bound", t.declared);
  struct BindCase {
    std::string body, expect;
  };
  const BindCase cases[] = {
      {"return Camera.has(" + E + ")", "false"},
      {"return Camera.create(" + E + ") == null && Camera.has(" + E + ")", "true"},
      {"return Camera.get_default(" + W + ")", E},
      {"Camera.set2D(" + E + ", 0, 0, 800, 600, -10, 10)\nCamera.set_zoom2D(" + E + ", 2)\nreturn Camera.get_zoom2D(" + E + ")", "2"},
      {"return Camera.world_point_to_screen(" + E + ", 400, 300, 0)[0]", "800"},
      {"var out = [9, 9]\nCamera.world_point_to_view(" + E + ", 1, 2, 3, out)\nreturn out", "[1, 2, 3]"},
      {"Camera.set3D(" + E + ", 90, 1, 1, 10)\nCamera.look_at(" + E + ", [0, 0, 5], [0, 0, 0], [0, 1, 0])\n"
       "var ray = Camera.screen_point_to_world(" + E + ", 400, 300)\nreturn [ray[2].round, ray[5].round]",
       "[4, -1]"},
      {"return [Camera.get_projection(" + E + "), Camera.get_aspect(" + E + ")]", "[1, 1]"},
      {"return Camera.get_frustum(" + E + ").map {|c| c.count }.toList", "[3, 3, 3, 3, 3, 3, 3, 3]"},
      {"return Camera.get_frustum(" + E + ", 1, 2).map {|c| c.count }.toList", "[3, 3, 3, 3, 3, 3, 3, 3]"},
      {"var m = Floats.new(16)\nCamera.get_view_matrix(" + E + ", m)\nm.set(14, -7)\nCamera.set_view_matrix(" + E + ", m)\n"
       "var n = Floats.new(20)\nCamera.get_view_matrix(" + E + ", n)\nreturn [n.get(14), n.get(16)]",
       "[-7, 0]"},
      {"return Camera.get_view_matrix(" + E + ", Floats.new(15))", "!matrix must be a Floats of at least 16 items, this one has 15"},
      {"return Camera.get_projection_matrix(" + E + ", [])", "!matrix must be a Floats."},
      {"return Camera.set_view_matrix(" + E + ", Floats.new(3))", "!matrix must be a Floats of at least 16 items, this one has 3"},
      {"return Camera.get_cull_stats(" + E + ", [9, 9, 9])", "[0, 0, 9]"},
      {"return Camera.get_cull_stats(" + E + ", [9])", "!get_cull_stats expects a list of 2 to fill up with the result!"},
      {"return Camera.get_cull_stats(" + P + ", [9, 9])", "!entity `plain` has no camera attached? expected one!"},
      {"return Camera.get_cull_stats(" + U + ", [9, 9])", "!entity `<unknown>` has no camera attached? expected one!"},
      {"return Camera.get_zoom2D(" + P + ")", "!entity has no camera"},
      {"Camera.set_default_for(" + W + ", \"cull\", " + P + ")\nreturn Camera.get_default_for(" + W + ", \"cull\")", P},
      {"return Camera.get_default(0)", "!world `0` is an invalid world?!"},
      {"return Camera.get_default(" + std::to_string(core::tag(1, core::Tag::entity)) + ")", "!invalid world"},
      {"return Camera.get_default_for(" + W + ", \"nothing\")", "null"},
      {"return Camera.get_debug_camera(" + W + ")", "null"},
      {"return Camera.get_render_view(" + P + ")", "null"},
      {"return (Camera.get_render_view(" + E + ") / 4294967296).floor", "29"},
      {"return Light.units_to_canonical(\"candela\", \"punctual\", 100)", "1256.637061435917"},
      {"return Light.units_from_canonical(\"ev\", \"directional\", 2.5)", "0"},
      {"return Light.units_to_canonical(\"watts\", \"punctual\", 5)", "5"},
      {"return (Light.get_lights_in_sphere(0, [0, 0], 1, false, false) / 4294967296).floor", "25"},
      {"return (Light.get_lights_in_sphere(" + W + ", [0, 0], 1, false, false) / 4294967296).floor", "25"},
      {"return (Light.get_lights_at_point(0, [0, 0], false, false) / 4294967296).floor", "25"},
      {"return (Light.get_nearest_lights(" + W + ", [0, 0], 5, 2, false, false) / 4294967296).floor", "25"},
      {"return (Light.get_directional_lights(0) / 4294967296).floor", "25"},
      {"return (Light.get_shadow_casters(" + W + ") / 4294967296).floor", "25"},
      {"return [Light.count_lights_in_sphere(0, [0, 0], 1, false, false), Light.get_bvh(0)]", "[0, 0]"},
      {"return Light.get_lights_in_sphere(" + E + ", [0, 0], 1, false, false)", "!invalid world"},
      {"Camera.set_default_for(" + W + ", \"render\", null)\nreturn Camera.get_default(" + W + ")", "null"},
      // The default cameras must be live entities; set_default_for takes null or 0 to clear.
      {"return Camera.set_default(" + W + ", " + D + ")", dead},
      {"return Camera.set_default_for(" + W + ", \"cull\", " + D + ")", dead},
      {"Camera.set_default_for(" + W + ", \"cull\", " + P + ")\nCamera.set_default_for(" + W + ", \"cull\", 0)\n"
       "return Camera.get_default_for(" + W + ", \"cull\")", "null"},
      {"Camera.set_default(" + W + ", " + E + ")\nreturn Camera.get_default(" + W + ")", E},
      {"return Light.count_lights_in_sphere(" + W + ", 3, 1, false, false)", "!float3 expected a list as input"},
      {"return Light.count_lights_in_sphere(" + W + ", [0], 1, false, false)", "!float3 arguments require at least 2 elements (x,y,?z)"},
  };
  for (const BindCase& c : cases) {
    std::string got = t.run(c.body);
    EXPECT(c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
  // A camera of its own (made after the cases above, which read the world's default): picking
  // off the centre on both axes through the 800 x 600 window, aspect 4 / 3, the camera five from
  // the origin, where (2, 1, 0) lies at 0.3 of the half width right and 0.2 of the half height up;
  // then a 2D view, the projection and the debug camera.
  const std::string K = test_support::script_entity(entity::create_named(t.w, strings::add("pick")));
  t.run("Camera.create(" + K + ")");
  const std::string look = "Camera.set3D(" + K + ", 90, 4 / 3, 1, 10)\nCamera.look_at(" + K + ", [0, 0, 5], [0, 0, 0], [0, 1, 0])\n";
  const std::string milli = ".map {|v| (v * 1000).round }.toList";
  const BindCase picks[] = {
      {look + "var p = Camera.world_point_to_screen(" + K + ", 2, 1, 0)\nreturn [p[0].round, p[1].round, p[2] > 0 && p[2] < 1]",
       "[520, 240, true]"},
      {look + "var p = Camera.world_point_to_screen(" + K + ", -3, -2, 0)\nreturn [p[0].round, p[1].round]", "[220, 420]"},
      {look + "return Camera.screen_point_to_world(" + K + ", 520, 240)" + milli, "[400, 200, 4000, 365, 183, -913]"},
      {look + "return Camera.screen_point_to_world(" + K + ", 220, 420)" + milli, "[-600, -400, 4000, -487, -324, -811]"},
      {look + "return Camera.view_point_to_world(" + K + ", 1, 2, -3)" + milli, "[1000, 2000, 2000]"},
      {look + "var c = Camera.world_point_to_clip(" + K + ", 2, 1, 0)\nreturn [c[0], c[1]]" + milli, "[1500, 1000]"},
      {look + "var c = Camera.world_point_to_clip(" + K + ", 2, 1, 0)\nreturn Camera.clip_point_to_world(" + K +
           ", c[0] / 5, c[1] / 5, c[2] / 5)" + milli,
       "[2000, 1000, 0]"},
      {look + "return Camera.world_point_to_view(" + K + ", 1, 2, 3, [7])" + milli, "[1000, 2000, -2000]"},
      {look + "var c = Camera.get_frustum(" + K + ")\nreturn c[0]" + milli + " + c[7]" + milli,
       "[-1333, 1000, 4000, -13333, -10000, -5000]"},
      // Near 2 and far 8 given: the near corners first, at distance 2, then the far ones at 8.
      {look + "var c = Camera.get_frustum(" + K + ", 2, 8)\nreturn c[0]" + milli + " + c[7]" + milli,
       "[-2667, 2000, 3000, -10667, -8000, -3000]"},
      // A 2D view from (10, 20) over 800 x 600: its corners are the screen's, y pointing down.
      {"Camera.set2D(" + K + ", 10, 20, 800, 600, -1, 1)\nvar a = Camera.world_point_to_screen(" + K +
           ", 10, 20, 0)\nvar b = Camera.world_point_to_screen(" + K + ", 810, 620, 0)\nreturn [a[0], a[1], b[0], b[1]].map {|v| v.round }.toList",
       "[0, 600, 800, 0]"},
      {look + "Camera.set_fov_vertical(" + K + ", 50)\nreturn Camera.get_fov_vertical(" + K + ")", "50"},
      // The view projection takes (2, 1, 0.5) where world_point_to_clip does.
      {look + "var m = Floats.new(16)\nCamera.get_view_projection_matrix(" + K + ", m)\nvar p = [2, 1, 0.5, 1]\n"
              "var c = Camera.world_point_to_clip(" + K + ", 2, 1, 0.5)\n"
              "return (0..2).map {|i| ((0..3).reduce(0) {|s, j| s + m.get(j * 4 + i) * p[j] } - c[i]).abs < 1e-5 && c[i] != 0 }.toList",
       "[true, true, true]"},
      // Its depth range reads back, near and far apart.
      {"Camera.set2D(" + K + ", 10, 20, 800, 600, -3, 7)\nreturn [Camera.get_near(" + K + "), Camera.get_far(" + K + "), Camera.get_projection(" + K + ")]",
       "[-3, 7, 0]"},
      // A projection written reads back; a refused one leaves it.
      {"var m = Floats.new(16)\nCamera.get_projection_matrix(" + K + ", m)\nm.set(5, 3)\nCamera.set_projection_matrix(" + K +
           ", m)\nvar n = Floats.new(16)\nCamera.get_projection_matrix(" + K + ", n)\nreturn n.get(5)",
       "3"},
      {"Camera.set_projection_matrix(" + K + ", [])", "!matrix must be a Floats."},
      {"var n = Floats.new(16)\nCamera.get_projection_matrix(" + K + ", n)\nreturn n.get(5)", "3"},
      {"Camera.enable_debug(" + W + ", true)\nCamera.debug_activate(" + W + ", true)\nvar a = Camera.debug_active(" + W +
           ")\nCamera.debug_activate(" + W + ", false)\nvar b = Camera.debug_active(" + W + ")\nCamera.enable_debug(" + W +
           ", false)\nreturn [a, b]",
       "[true, false]"},
  };
  for (const BindCase& c : picks) {
    std::string got = t.run(c.body);
    EXPECT(c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
  {
    // The 3D values read back, each distinct so a swap shows; the frustum handle is the camera's.
    const Entity pick = entity::get_named(t.w, strings::add("pick"));
    const std::string got = t.run("Camera.set3D(" + K + ", 70, 2, 0.5, 300)\nreturn [Camera.get_fov_vertical(" + K + "), Camera.get_near(" + K +
                                  "), Camera.get_far(" + K + "), Camera.get_frustum_handle(" + K + ")]");
    const camera::Camera* pc = camera::record(pick);
    EXPECT("set3D 70, 2, 0.5, 300 reads back fov, near and far, and the frustum handle",
           pc && pc->frustum && got == "[70, 0.5, 300, " + std::to_string(pc->frustum) + "]");
    // The debug camera's options: the speed kept within its range, a negative sensitivity 0.
    const camera::DebugCamera* d = camera::debug_state(t.w);
    const f32 speed = d ? (d->speed_min + d->speed_max) / 2 : 0;
    t.run("Camera.debug_set_options(" + W + ", " + std::to_string(speed) + ", 0.25, 7, 2)");
    const bool kept = d && std::fabs(d->speed - speed) < 1e-4f && d->sensitivity == 0.25f && d->toggle_key == 7 && d->toggle_modifier == 2;
    t.run("Camera.debug_set_options(" + W + ", " + std::to_string(d ? d->speed_max * 2 : 0) + ", -1, 9, 1)");
    EXPECT("debug_set_options keeps speed, sensitivity, key and modifier; clamps the speed and a negative sensitivity",
           kept && d->speed == d->speed_max && d->sensitivity == 0.0f && d->toggle_key == 9 && d->toggle_modifier == 1);
    const std::string refused = t.run("Camera.debug_set_options(" + W + ", 1, 1, \"k\", 1)");
    EXPECT("a key that is not a number is refused and changes nothing", refused == "!key must be a number." && d->toggle_key == 9);
  }
  EXPECT("a script setter writes the block", [&] {
    ModifierView v = modifier::get_view(camera::kModifier, e);
    return v.valid && blocks::field_get<ID32>(v.data, v.instance, blocks::get_field_index(v.data, core::id32("kind"))) == core::id32("3d");
  }());
  EXPECT("set2D(0, 0, 800, 600, -1, 1) then zoom 2 spans (0, 0) to (400, 300)",
         t.run("Camera.set2D(" + E + ", 0, 0, 800, 600, -1, 1)\nCamera.set_zoom2D(" + E + ", 2)\n"
               "var a = Camera.world_point_to_clip(" + E + ", 0, 0, 0)\nvar b = Camera.world_point_to_clip(" + E + ", 400, 300, 0)\n"
               "return [a[0], a[1], b[0], b[1]].map {|v| (v * 1e5).round / 1e5 }.toList") == "[-1, -1, 1, 1]");
  {
    test::LogCapture log(spdlog::level::warn);
    t.run("Camera.set_cube_facing(" + E + ", 6)\nCamera.set_cube_facing(" + E + ", -1)");
    std::string text = log.text();
    size_t n = 0;
    for (size_t at = text.find("valid is 0 to 5"); at != std::string::npos; at = text.find("valid is 0 to 5", at + 1)) ++n;
    EXPECT("set_cube_facing 6 and -1 only warn about the face", n == 2 && !log.has("which has no transform"));
  }

  {
    // Each cube face alone turns a camera with a transform so that its forward (-z) runs along
    // +x, -x, +y, -y, -z and +z; a face far outside 0..5 only warns and keeps the rotation.
    Entity cube = entity::create_named(t.w, strings::add("cube"));
    transform::make_with(cube, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    camera::attach(cube);
    const std::string C = test_support::script_entity(cube);
    auto forward = [&] { return transform::get_rotation(cube) * glm::vec3(0, 0, -1); };
    const glm::vec3 facings[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int face = 0; face < 6; ++face) {
      t.run("Camera.set_cube_facing(" + C + ", " + std::to_string(face) + ")");
      EXPECT("set_cube_facing " + std::to_string(face) + " turns the forward to its axis", glm::length(forward() - facings[face]) < 1e-5f);
    }
    for (const char* far_face : {"-1000", "1000"}) {
      test::LogCapture log(spdlog::level::warn);
      t.run("Camera.set_cube_facing(" + C + ", " + far_face + ")");
      EXPECT(std::string("set_cube_facing ") + far_face + " warns and keeps face 5's rotation",
             log.has("valid is 0 to 5") && glm::length(forward() - facings[5]) < 1e-5f);
    }
  }

  // Lights: two in reach of the sphere at the origin (the second casting no shadow), one far
  // away, and one at (9, 9, 12) whose box reaches into the frustum of "pick" and whose sphere
  // does not.
  Entity first_light = 0;
  for (glm::vec3 p : {glm::vec3(1, 0, 0), glm::vec3(0, 1.5f, 0), glm::vec3(50, 0, 0), glm::vec3(9, 9, 12)}) {
    Entity l = entity::create(t.w);
    if (!first_light) first_light = l;
    transform::make_with(l, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    modifier_create(light::kModifier, l);
    if (p.y == 1.5f) {
      const ModifierView v = modifier::get_view(light::kModifier, l);
      blocks::field_set<ID32>(v.data, v.instance, blocks::get_field_index(v.data, light::kFieldShadows), -1, strings::add("none"));
    }
  }
  test_support::settle_world(t.w);
  ModifierView cv = modifier::get_view(camera::kModifier, e), lv = modifier::get_view(light::kModifier, first_light);
  EXPECT("the engine's block types give a camera (set3D written back) and a light (its default range) their fields",
         cv.valid && lv.valid && blocks::field_get<f64>(cv.data, cv.instance, blocks::get_field_index(cv.data, core::id32("far_3d"))) == 10.0 &&
             blocks::field_get<f64>(lv.data, lv.instance, blocks::get_field_index(lv.data, core::id32("range"))) == 10.0);
  EXPECT("Light.count_lights_in_sphere counts the lights in reach",
         t.run("return Light.count_lights_in_sphere(" + W + ", [0, 0], 1, false, true)") == "2");
  std::string set = t.run("return Light.get_lights_in_sphere(" + W + ", [0, 0, 0], 1, false, false)");
  u32 handle = (u32)std::stoul(set);
  EXPECT("Light.get_lights_in_sphere returns a set of the lights", set::valid(handle) && set::count(handle) == 2);
  set::destroy(handle);
  // A box at the corner of both near lights' boxes, outside their spheres: found loose, not
  // precise; the frustum of the camera "pick" (from z 5 towards the origin) holds the near two.
  auto lights_in = [&](const std::string& body, Entity* first_member = nullptr) {
    const std::string out = t.run(body);
    if (out.empty() || out[0] == '!') return -1;
    const u32 h = (u32)std::stoul(out);
    const i32 n = set::valid(h) ? set::count(h) : -1;
    if (first_member && n > 0) *first_member = (Entity)set::at(h, 0);
    if (set::valid(h)) set::destroy(h);
    return n;
  };
  const std::string corner = W + ", [9.5, 9.5, -0.1], [10, 10, 0.1], false";
  EXPECT("get_lights_in_aabb: loose finds both near lights by their boxes, precise none",
         lights_in("return Light.get_lights_in_aabb(" + corner + ")") == 2 && lights_in("return Light.get_lights_in_aabb(" + corner + ", true)") == 0 &&
             lights_in("return Light.get_lights_in_aabb(" + corner + ", false)") == 2);
  t.run(look);
  EXPECT("get_lights_in_frustum of a camera's frustum finds the lights it sees",
         lights_in("return Light.get_lights_in_frustum(" + W + ", Camera.get_frustum_handle(" + K + "), false, true)") == 2);
  const std::string bvh = t.run("return Light.get_bvh(" + W + ")");
  EXPECT("Light.get_bvh of a world with lights answers its tree's handle (" + bvh + ")",
         !bvh.empty() && bvh[0] != '!' && bvh != "0" && std::isdigit((unsigned char)bvh[0]) &&
             std::stoul(bvh) == (unsigned long)light::get_bvh(t.w));
  EXPECT("a light argument of the wrong kind is refused",
         t.run("return Light.get_lights_in_aabb(" + W + ", [0, 0, 0], [1, 1, 1], false, 3)") == "!precise must be a bool." &&
             t.run("return Light.get_lights_in_frustum(" + W + ", \"f\", false, true)") == "!frustum must be a number.");
  {
    // Each query argument alone changes the answer: a box found only whole (not by either corner),
    // casters_only leaving the light without shadows out, precise leaving out lights whose boxes
    // reach and whose spheres do not, the nearest search's distance and limit, and the precise
    // nearest light ordered by its centre (the loose one by its box).
    const std::string F = "Camera.get_frustum_handle(" + K + ")";
    struct QueryCase {
      std::string args;
      i32 found;
    };
    const QueryCase queries[] = {
        {"get_lights_in_aabb(" + W + ", [20, -1, -1], [80, 1, 1], false, true)", 1},
        {"get_lights_in_sphere(" + W + ", [0, 0, 0], 1, true, false)", 1},
        {"get_lights_in_sphere(" + W + ", [9.5, 9.5, 0], 0.2, false, true)", 0},
        {"get_lights_in_sphere(" + W + ", [9.5, 9.5, 0], 0.2, false, false)", 2},
        {"get_lights_in_frustum(" + W + ", " + F + ", false, false)", 3},
        {"get_lights_in_frustum(" + W + ", " + F + ", false, true)", 2},
        {"get_lights_in_frustum(" + W + ", " + F + ", true, false)", 2},
        {"get_lights_in_frustum(" + W + ", " + F + ", true, true)", 1},
        {"get_lights_at_point(" + W + ", [9.5, 9.5, 0], false, true)", 0},
        {"get_lights_at_point(" + W + ", [0.5, 0, 0], true, false)", 1},
        {"get_nearest_lights(" + W + ", [0, 0, 0], 1.2, 3, false, false)", 2},
        {"get_nearest_lights(" + W + ", [0, 0, 0], 5, 1, false, false)", 1},
        {"get_nearest_lights(" + W + ", [0, 0, 0], 5, 3, true, false)", 2},
    };
    for (const QueryCase& q : queries) {
      const i32 n = lights_in("return Light." + q.args);
      EXPECT("Light." + q.args + " finds " + std::to_string(q.found) + " (got " + std::to_string(n) + ")", n == q.found);
    }
    Entity nearest = 0;
    EXPECT("the precise nearest light of (0, 0, 11.5) is the first light, by its centre",
           lights_in("return Light.get_nearest_lights(" + W + ", [0, 0, 11.5], 5, 1, false, true)", &nearest) == 1 && nearest == first_light);
    EXPECT("count_ and any_lights_in_sphere read casters_only and precise",
           t.run("return [Light.count_lights_in_sphere(" + W + ", [0, 0, 0], 1, true, false), Light.count_lights_in_sphere(" + W +
                 ", [9.5, 9.5, 0], 0.2, false, true), Light.any_lights_in_sphere(" + W + ", [9.5, 9.5, 0], 0.2, false, true)]") ==
               "[1, 0, false]");
  }
  {
    // A region row and an affected-lights row read from their own block and row: a box about
    // (1, 0, 0) finds both near lights, and a bounds row there is reached by the casting one.
    const char query_row[] =
        "block = { fields = [\n"
        "  { name = \"min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
        "  { name = \"max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
        "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
        "  { name = \"bounds\" type = \"number\" default = 0 tags = [] }\n"
        "] }";
    const char bounds_row[] =
        "block = { fields = [\n"
        "  { name = \"bounds_min\" type = \"float3\" default = [0.5, -0.5, -0.5] tags = [] }\n"
        "  { name = \"bounds_max\" type = \"float3\" default = [1.5, 0.5, 0.5] tags = [] }\n"
        "  { name = \"prev_bounds_min\" type = \"float3\" default = [0.5, -0.5, -0.5] tags = [] }\n"
        "  { name = \"prev_bounds_max\" type = \"float3\" default = [1.5, 0.5, 0.5] tags = [] }\n"
        "] }";
    const ID32 qt = strings::add("vorn: world/test/camera_bind_light_query.block");
    const ID32 bt = strings::add("vorn: world/test/camera_bind_light_bounds.block");
    blocks::define(qt, query_row, sizeof(query_row) - 1);
    blocks::define(bt, bounds_row, sizeof(bounds_row) - 1);
    blocks::BlockStruct q = blocks::create(qt), bounds = blocks::create(bt);
    blocks::BlockInstance row = blocks::add(q);
    blocks::add(bounds);
    const i32 results = blocks::get_field_index(q, core::id32("results"));
    blocks::field_set<glm::vec3>(q, row, blocks::get_field_index(q, core::id32("min")), -1, glm::vec3(0.5f, -0.5f, -0.5f));
    blocks::field_set<glm::vec3>(q, row, blocks::get_field_index(q, core::id32("max")), -1, glm::vec3(1.5f, 0.5f, 0.5f));
    const std::string args = W + ", " + std::to_string(q) + ", " + std::to_string(row) + ")";
    const std::string region = t.run("return Light.query_region_(" + args);
    const i32 region_results = blocks::field_array_count(q, row, results);
    blocks::field_set<f64>(q, row, blocks::get_field_index(q, core::id32("bounds")), -1, (f64)bounds);
    const std::string affected = t.run("return Light.get_affected_(" + args);
    EXPECT("query_region_ of a row finds 2 lights into its results, get_affected_ 1 (got " + region + ", " + affected + ")",
           region == "2" && region_results == 2 && affected == "1" && blocks::field_array_count(q, row, results) == 1 &&
               (Entity)(u64)blocks::field_get<f64>(q, row, results, 0) == first_light);
    blocks::destroy(q);
    blocks::destroy(bounds);
  }
  EXPECT("query_region_ and get_affected_ of no block answer 0",
         t.run("return [Light.query_region_(" + W + ", 0, 0), Light.get_affected_(" + W + ", 0, 0)]") == "[0, 0]");
  // set_type writes the light's type: the first light is then the world's one directional light.
  auto light_type = [](Entity l) {
    const ModifierView v = modifier::get_view(light::kModifier, l);
    return v.valid ? blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, light::kFieldLight)).as.id_32 : ID32(0);
  };
  const i32 directional_before = lights_in("return Light.get_directional_lights(" + W + ")");
  const std::string set_type = t.run("Light.set_type(" + test_support::script_entity(first_light) +
                                     ", \"vorn: system/render/light/directional.settings\")");
  EXPECT("Light.set_type makes a light directional (" + set_type + ")",
         directional_before == 0 && set_type == "null" && light_type(first_light) == light::kTypeDirectional &&
             lights_in("return Light.get_directional_lights(" + W + ")") == 1);
  // destroy removes the camera once: true, then false, with the entity kept.
  Entity spare = entity::create(t.w);
  camera::attach(spare);
  const std::string S = test_support::script_entity(spare);
  const std::string destroyed = t.run("return [Camera.destroy(" + S + "), Camera.has(" + S + "), Camera.destroy(" + S + ")]");
  EXPECT("Camera.destroy removes the camera once (" + destroyed + ")",
         destroyed == "[true, false, false]" && !camera::record(spare) && entity::valid(spare));
}

std::string num(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.16g", v);
  return text;
}

// The matrix rows against the record, and cull of a set with one geometry ahead and one behind.
void camera_bind_cull() {
  CameraBindVM t;
  Entity e = entity::create_named(t.w, strings::add("eye"));
  camera::attach(e);
  std::string E = test_support::script_entity(e);
  t.run("Camera.set3D(" + E + ", 60, 1, 0.1, 100)\nCamera.look_at(" + E + ", [0, 1, 2], [0, 0, -10], [0, 1, 0])");
  const glm::mat4 view = camera::record(e)->view;
  std::string expect = "[";
  for (int i = 0; i < 16; ++i) expect += (i ? ", " : "") + num((f32)(&view[0][0])[i]);
  EXPECT("get_view_matrix fills a Floats with the camera's view matrix",
         t.run("var m = Floats.new(16)\nCamera.get_view_matrix(" + E + ", m)\nreturn (0...16).map {|i| m.get(i) }.toList") == expect + "]");

  render::Geometry ahead = render::geometry::create(render::PrimitiveType::triangles, t.geo.plain, 3);
  render::Geometry behind = render::geometry::create(render::PrimitiveType::triangles, t.geo.plain, 3);
  render::geometry::set_aabb(ahead, glm::vec3(0.0f, 0.0f, -10.0f), glm::vec3(1.0f));
  render::geometry::set_aabb(behind, glm::vec3(0.0f, 0.0f, 10.0f), glm::vec3(1.0f));
  render::RenderSet set = 0;
  render::create_set(set);
  render::set_add(set, ahead);
  render::set_add(set, behind);
  const std::string S = num((double)core::tag(set, core::Tag::render_set));
  std::string got = t.run("return Camera.cull(" + E + ", " + S + ")");
  render::RenderSet culled = (render::RenderSet)(u32)(std::stoull(got.empty() || got[0] == '!' ? "0" : got) & 0xffffffffu);
  vn::Array<render::Geometry> members(vn::default_allocator());
  render::set_get_geometry(culled, members);
  EXPECT("cull answers a new set holding only the geometry in view (got " + got + ")",
         render::valid_set(culled) && culled != set && members.count == 1 && members[0] == ahead);
  const std::string stats = t.run("return Camera.get_cull_stats(" + E + ", [0, 0])");
  EXPECT("cull keeps its statistics: the geometry it tested, then the geometry in view (got " + stats + ")", stats == "[2, 1]");
  EXPECT("cull refuses a handle of another tag", t.run("return Camera.cull(" + E + ", " + E + ")") == "!invalid render set");

  // A cull's two zones, each closed, and the lane back at its depth.
  {
    vorn::test::LaneWatch watch;
    got = t.run("return Camera.cull(" + E + ", " + S + ")");
    const std::vector<std::string> expected{"cull.test", "cull.build_set"};
    EXPECT("a cull opens cull.test then cull.build_set and closes what it opens",
           watch.balanced() && watch.zones("cull.") == expected);
  }
  if (got.empty() || got[0] != '!') render::destroy_set((render::RenderSet)(u32)(std::stoull(got) & 0xffffffffu));
  got = t.run("Camera.record_view_metrics(" + E + ", " + S + ")\nreturn 1");
  EXPECT("record_view_metrics takes the set (got " + got + ")", got == "1");
  render::destroy_set(culled);
  render::destroy_set(set);
  render::geometry::destroy(ahead);
  render::geometry::destroy(behind);
}

// The cascade block: settings read with their defaults, results written and read back, and the
// script rows fitting and applying a cascade to a camera with a transform.
void camera_bind_cascades() {
  CameraBindVM t;
  namespace cb = camera_bind;
  std::string text = test::blocks_fixture::read_source(kCascadeBlockFile);
  const ID32 type = strings::add(kCascadeBlockName);
  EXPECT("the engine's cascade block defines", !text.empty() && blocks::define(type, text.c_str(), text.size()) != 0);
  blocks::BlockStruct block = blocks::create(type);
  blocks::BlockInstance inst = blocks::add(block);
  cb::CascadeBlock view = cb::cascade_block(block, inst);
  render::CascadeDesc d = cb::read_cascade_settings(view);
  EXPECT("the defaults: 4 blended cascades over 0.1..100 at 2048, snapped",
         view.live && d.count == 4 && d.split == 2 && d.near == 0.1f && d.far == 100.0f && d.lambda == 0.5f && d.resolution == 2048.0f &&
             d.stabilise == 1 && d.radius_quantum == 16.0f);
  const i32 split = blocks::get_field_index(block, core::id32("split"));
  struct SplitCase {
    const char* id;
    u8 mode;
  };
  for (SplitCase c : {SplitCase{"uniform", 0}, SplitCase{"logarithmic", 1}, SplitCase{"manual", 3}, SplitCase{"other", 2}}) {
    blocks::field_set<ID32>(block, inst, split, -1, strings::add(c.id));
    EXPECT(std::string("split \"") + c.id + "\" reads as mode " + std::to_string(c.mode), cb::read_cascade_settings(view).split == c.mode);
  }
  const i32 manual = blocks::get_field_index(block, core::id32("manual"));
  blocks::field_array_resize(block, inst, manual, 10);
  for (i32 i = 0; i < 10; ++i) blocks::field_set<f64>(block, inst, manual, i, 1.0 + i);
  d = cb::read_cascade_settings(view);
  EXPECT("a manual array of 10 gives its first 8", d.manual_splits[0] == 1.0f && d.manual_splits[7] == 8.0f);
  blocks::field_array_resize(block, inst, manual, 3);
  d = cb::read_cascade_settings(view);
  EXPECT("a manual array of 3 gives 3 and zeros", d.manual_splits[2] == 3.0f && d.manual_splits[3] == 0.0f && d.manual_splits[7] == 0.0f);
  EXPECT("a dead view keeps the defaults", cb::read_cascade_settings(cb::cascade_block(block, inst + 99)).count == 4);
  {
    // Every setting away from its default is read.
    blocks::BlockStruct other = blocks::create(type);
    blocks::BlockInstance row = blocks::add(other);
    auto set = [&](const char* n, f64 v) { blocks::field_set<f64>(other, row, blocks::get_field_index(other, core::id32(n)), -1, v); };
    set("count", 3), set("near", 0.5), set("far", 250), set("lambda", 0.8), set("resolution", 1024), set("radius_quantum", 4);
    set("overlap", 0.125);
    blocks::field_set<bool>(other, row, blocks::get_field_index(other, core::id32("stabilise")), -1, false);
    const render::CascadeDesc o = cb::read_cascade_settings(cb::cascade_block(other, row));
    EXPECT("every setting of the block is read: count, near, far, lambda, resolution, quantum, stabilise and overlap",
           o.count == 3 && o.near == 0.5f && o.far == 250.0f && o.lambda == 0.8f && o.resolution == 1024.0f && o.radius_quantum == 4.0f &&
               o.stabilise == 0 && o.overlap == 0.125f);
    blocks::field_set<bool>(other, row, blocks::get_field_index(other, core::id32("stabilise")), -1, true);
    EXPECT("stabilise true reads as 1", cb::read_cascade_settings(cb::cascade_block(other, row)).stabilise == 1);
    blocks::destroy(other);
  }

  render::CascadeSlice slices[3];
  for (int i = 0; i < 3; ++i) {
    slices[i].center = glm::vec3((f32)i, 0.0f, 0.0f);
    slices[i].eye = glm::vec3((f32)i, 5.0f, 0.0f);
    slices[i].up = glm::vec3(0.0f, 0.0f, 1.0f);
    slices[i].dir = glm::vec3(0.0f, 1.0f, 0.0f);
    slices[i].radius = 2.0f + i;
    slices[i].depth_near = 0.5f;
    slices[i].depth_far = 9.0f + i;
  }
  cb::write_cascades(view, slices, 3);
  bool all_three = true;
  for (const char* f : {"target", "eye", "up", "light_dir", "radius", "split_near", "split_far", "depth_near", "depth_far", "texel_world"})
    all_three = all_three && blocks::field_array_count(block, inst, blocks::get_field_index(block, core::id32(f))) == 3;
  EXPECT("three cascades leave every result array at 3", all_three);
  // Each result field, read by its name, holds its own member of the cascade.
  {
    render::CascadeSlice k;
    k.center = {1, 2, 3}, k.eye = {4, 5, 6}, k.up = {0, 0, 1}, k.dir = {0, -1, 0};
    k.radius = 7, k.split_near = 8, k.split_far = 9, k.depth_near = 10, k.depth_far = 11, k.texel_world = 12;
    render::CascadeSlice kept[3] = {slices[0], slices[1], k};
    cb::write_cascades(view, kept, 3);
    const struct {
      const char* field;
      glm::vec3 v;
    } vectors[] = {{"target", k.center}, {"eye", k.eye}, {"up", k.up}, {"light_dir", k.dir}};
    for (const auto& r : vectors) {
      const blocks::BlockFieldValue v = blocks::field_value_at(block, inst, blocks::get_field_index(block, core::id32(r.field)), 2);
      EXPECT(std::string("the result field ") + r.field + " holds its own vector",
             (v.type == blocks::BlockFieldType::float3 || v.type == blocks::BlockFieldType::f32vec3) && v.as.f32vec3 == r.v);
    }
    const struct {
      const char* field;
      f64 v;
    } numbers[] = {{"radius", 7}, {"split_near", 8}, {"split_far", 9}, {"depth_near", 10}, {"depth_far", 11}, {"texel_world", 12}};
    for (const auto& r : numbers) {
      f64 got = -1;
      blocks::scalar_number(blocks::field_value_at(block, inst, blocks::get_field_index(block, core::id32(r.field)), 2), &got);
      EXPECT(std::string("the result field ") + r.field + " holds its own number", got == r.v);
    }
    cb::write_cascades(view, slices, 3);
  }
  render::CascadeSlice back = cb::read_cascade(view, 2);
  EXPECT("a cascade reads back", back.center == slices[2].center && back.eye == slices[2].eye && back.radius == 4.0f && back.depth_far == 11.0f);
  render::CascadeSlice first = cb::read_cascade(view, 0);
  EXPECT("the first cascade reads back", first.center == slices[0].center && first.eye == slices[0].eye && first.up == slices[0].up &&
                                             first.radius == 2.0f && first.depth_far == 9.0f);
  {
    // A block of its own declaring the vectors f32vec3: its cascades read back alike.
    std::string narrow = text;
    for (size_t at = narrow.find("float3"); at != std::string::npos; at = narrow.find("float3", at))
      narrow.replace(at, 6, "f32vec3");
    const ID32 narrow_type = strings::add("vorn: test/camera/cascade_f32vec3.block");
    blocks::define(narrow_type, narrow.c_str(), narrow.size());
    blocks::BlockStruct nb = blocks::create(narrow_type);
    const cb::CascadeBlock nv = cb::cascade_block(nb, blocks::add(nb));
    cb::write_cascades(nv, slices, 3);
    const render::CascadeSlice got = cb::read_cascade(nv, 2);
    EXPECT("a cascade of a block with f32vec3 vectors reads back: target, eye, up and light direction",
           got.center == slices[2].center && got.eye == slices[2].eye && got.up == slices[2].up && got.dir == slices[2].dir &&
               got.radius == 4.0f);
    blocks::destroy(nb);
  }
  render::CascadeSlice past = cb::read_cascade(view, 3);
  EXPECT("an index at the length reads the defaults", past.up == glm::vec3(0, 1, 0) && past.dir == glm::vec3(0, -1, 0) && past.radius == 0.0f);

  // The script rows on a camera with a transform.
  Entity e = entity::create_named(t.w, strings::add("sun"));
  transform::make_with(e, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  camera::attach(e);
  const std::string E = test_support::script_entity(e), B = num(block.id) + ", " + num(inst);
  t.run("Camera.set3D(" + E + ", 60, 1, 0.1, 500)");
  blocks::field_set<ID32>(block, inst, split, -1, strings::add("blended"));
  EXPECT("fit_cascades_ answers the count", t.run("return Camera.fit_cascades_(" + E + ", " + B + ")") == "4");
  EXPECT("fit_cascades_ of a dead instance answers 0", t.run("return Camera.fit_cascades_(" + E + ", " + num(block.id) + ", 999)") == "0");
  EXPECT("the arrays follow the fit", blocks::field_array_count(block, inst, blocks::get_field_index(block, core::id32("eye"))) == 4);
  {
    // The block's light direction is the one fitted.
    const glm::vec3 dir = glm::normalize(glm::vec3(1, -1, 0.5f));
    blocks::field_set<glm::vec3>(block, inst, blocks::get_field_index(block, core::id32("direction")), -1, dir);
    t.run("Camera.fit_cascades_(" + E + ", " + B + ")");
    const glm::vec3 got = cb::read_cascade(view, 0).dir;
    EXPECT("fit_cascades_ fits along the block's direction", glm::length(got - dir) < 1e-4f || glm::length(got + dir) < 1e-4f);
    blocks::field_set<glm::vec3>(block, inst, blocks::get_field_index(block, core::id32("direction")), -1, glm::vec3(0, -1, 0));
    // One cascade is written as one; a fit of nothing (no camera) leaves the arrays as they were.
    const i32 count = blocks::get_field_index(block, core::id32("count")), eye = blocks::get_field_index(block, core::id32("eye"));
    blocks::field_set<f64>(block, inst, count, -1, 1.0);
    const std::string one = t.run("return Camera.fit_cascades_(" + E + ", " + B + ")");
    const i32 ones = blocks::field_array_count(block, inst, eye);
    blocks::field_set<f64>(block, inst, count, -1, 4.0);
    t.run("Camera.fit_cascades_(" + E + ", " + B + ")");
    const std::string P = test_support::script_entity(entity::create_named(t.w, strings::add("no camera")));
    const std::string none = t.run("return Camera.fit_cascades_(" + P + ", " + B + ")");
    EXPECT("a fit of one cascade writes one (got " + one + "), a fit of none keeps the four before (got " + none + ")",
           one == "1" && ones == 1 && none == "0" && blocks::field_array_count(block, inst, eye) == 4);
  }
  render::CascadeSlice c1 = cb::read_cascade(view, 1);
  test_support::settle_world(t.w);
  t.run("Camera.apply_cascade_(" + E + ", " + B + ", 1)");
  const camera::Camera* rec = camera::record(e);
  const f32 r = c1.radius;
  EXPECT("apply_cascade_ moves the transform to the cascade's eye",
         r > 0.0f && glm::length(transform::get_pos_world(e) - c1.eye) <= 1e-3f * std::max(1.0f, glm::length(c1.eye)));
  EXPECT("apply_cascade_ gives the square projection of half-size r",
         rec && rec->kind == camera::kKind2D && rec->left == -r && rec->right == r && rec->bottom == -r && rec->top == r &&
             rec->near == c1.depth_near && rec->far == c1.depth_far);
  // A caster box wholly in front of the light pulls the near depth in to the box's front, r / 2
  // (snapped down in steps of r / 16), and the far depth to the cascade's extent.
  t.run("Camera.fit_cascade_depth_(" + B + ", 1, [-1, -1, " + num(-c1.radius) + "], [1, 1, " + num(-c1.radius * 0.5) + "])");
  render::CascadeSlice refit = cb::read_cascade(view, 1);
  EXPECT("fit_cascade_depth_ writes the refitted depths",
         refit.depth_near > 0.5f * r - r / 16.0f && refit.depth_near <= 0.5f * r && refit.depth_far == 2.0f * r);
  {
    // The first cascade is refitted as well, and the other cascades keep their depths.
    const render::CascadeSlice c0 = cb::read_cascade(view, 0), c2 = cb::read_cascade(view, 2), c3 = cb::read_cascade(view, 3);
    t.run("Camera.fit_cascade_depth_(" + B + ", 0, [-1, -1, " + num(-c0.radius) + "], [1, 1, " + num(-c0.radius * 0.5) + "])");
    const render::CascadeSlice r0 = cb::read_cascade(view, 0), r2 = cb::read_cascade(view, 2);
    EXPECT("fit_cascade_depth_ of cascade 0 writes its depths only",
           c0.radius > 0.0f && r0.depth_far == 2.0f * c0.radius && r0.depth_near > 0.0f &&
               (r0.depth_near != c0.depth_near || r0.depth_far != c0.depth_far) && r2.depth_near == c2.depth_near && r2.depth_far == c2.depth_far);
    // An index at or past the fitted count is no cascade: nothing is written and nothing logged.
    const i32 depth_near = blocks::get_field_index(block, core::id32("depth_near"));
    for (const char* index : {"4", "7"}) {
      const i32 problems = test::count_problem_lines("", [&] {
        t.run(std::string("Camera.fit_cascade_depth_(") + B + ", " + index + ", [-1, -1, -2], [1, 1, -1])");
      });
      const render::CascadeSlice k3 = cb::read_cascade(view, 3);
      EXPECT(std::string("fit_cascade_depth_ of cascade ") + index + " of 4 logs nothing (got " + std::to_string(problems) +
                 " lines) and leaves the four depths",
             problems == 0 && blocks::field_array_count(block, inst, depth_near) == 4 && k3.depth_near == c3.depth_near &&
                 k3.depth_far == c3.depth_far);
    }
  }
  // Each argument of the cascade rows given a value of the wrong kind aborts the fiber with
  // the argument's name, and the cascade is unchanged.
  const std::string I = num(block.id), N = num(inst);
  const std::string bad[][2] = {
      {"Camera.fit_cascades_(" + E + ", \"b\", " + N + ")", "!block must be a number."},
      {"Camera.fit_cascades_(" + E + ", " + I + ", \"i\")", "!instance must be a number."},
      {"Camera.apply_cascade_(" + E + ", \"b\", " + N + ", 1)", "!block must be a number."},
      {"Camera.apply_cascade_(" + E + ", " + B + ", \"x\")", "!index must be a number."},
      {"Camera.fit_cascade_depth_(\"b\", " + N + ", 1, [0, 0, 0], [1, 1, 1])", "!block must be a number."},
      {"Camera.fit_cascade_depth_(" + I + ", null, 1, [0, 0, 0], [1, 1, 1])", "!instance must be a number."},
      {"Camera.fit_cascade_depth_(" + B + ", \"x\", [0, 0, 0], [1, 1, 1])", "!index must be a number."},
      {"Camera.fit_cascade_depth_(" + B + ", 1, 5, [1, 1, 1])", "!float3 expected a list as input"},
      {"Camera.fit_cascade_depth_(" + B + ", 1, [0, 0, 0], null)", "!float3 expected a list as input"},
  };
  for (const auto& row : bad) {
    const std::string got = t.run(row[0]);
    const render::CascadeSlice after = cb::read_cascade(view, 1);
    EXPECT(row[0] + " aborts with " + row[1], got == row[1] && after.depth_near == refit.depth_near && after.depth_far == refit.depth_far);
  }
  blocks::destroy(block);
}

// froxelize on a 4 x 4 x 8 grid seen through a 90 degree camera: nine spheres of type 1 and one
// of type 2 in the cells (1, 1, 3) and (1, 1, 4), and one behind the camera.
void camera_bind_froxelize() {
  EXPECT("slice 1 starts at the split depth and the last slice ends at far",
         std::fabs(camera_bind::sphere_slice_depth(1, 24, 20.0f, 1000.0f) - 20.0f) < 1e-3f &&
             std::fabs(camera_bind::sphere_slice_depth(24, 24, 20.0f, 1000.0f) - 1000.0f) < 1e-2f);
  CameraBindVM t;
  const std::string E = t.eye("90, 1.3333333, 0.1, 1000");
  std::string items = "var items = [";
  auto add_item = [&](glm::vec3 p, int type, int value) {
    Entity l = entity::create(t.w);
    transform::make_with(l, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    items += (items.back() == '[' ? "" : ", ") + std::string("[") + test_support::script_entity(l) + ", 1, " + std::to_string(type) + ", " +
             std::to_string(value) + ", 0, 0, 0, 0, 0, 0]";
  };
  const glm::vec3 in_cell(-50.0f / 3.0f, 12.5f, -50.0f);
  for (int i = 1; i <= 9; ++i) add_item(in_cell, 1, i);
  add_item(in_cell, 2, 77);
  add_item(glm::vec3(0.0f, 0.0f, 50.0f), 1, 99);
  items += "]\n";
  test_support::settle_world(t.w);
  t.run("Camera.set3D(" + E + ", 90, 1.3333333, 0.1, 1000)");
  const std::string call = items + "var cells = Bytes.new(4 * 4 * 8 * 16)\nvar slots = Bytes.new(4 * 4 * 8 * 128)\n";
  const int c = 1 + 4 * (1 + 4 * 3), c4 = 1 + 4 * (1 + 4 * 4);
  const std::string cell_at = std::to_string(c * 16), slot_at = std::to_string(c * 128);
  test::LogCapture log(spdlog::level::warn);
  std::string got = t.run(call + "Camera.froxelize(" + E + ", [4, 4, 8, 10], items, cells, slots)\nreturn [" +
                          "(0...4).map {|i| cells.get_float32(" + cell_at + " + 4 * i) }.toList, " +
                          "(0...4).map {|i| slots.get_float32(" + slot_at + " + 4 * i) }.toList, " +
                          "slots.get_float32(" + slot_at + " + 7 * 16), cells.get_float32(" + std::to_string(c4 * 16 + 4) + "), " +
                          "items[0][4], items[0][3], items[1][4..9]]");
  EXPECT("froxelize fills the cells, shares slots across types, keeps eight and sorts the culled item first (got " + got + ")",
         got == "[[424, 8, 1, 0], [1, 77, 0, 0], 8, 8, -1, 99, [1, 1, 3, 1, 1, 4]]");
  std::string text = log.text();
  size_t first = text.find("insertions dropped");
  EXPECT("the dropped insertions warn once with their number and 8",
         first != std::string::npos && text.find("insertions dropped", first + 1) == std::string::npos &&
             log.has("`2` item to cluster insertions dropped, the cluster was already holding `8`"));
  // A refused call writes nothing: the items keep their cell fields and the bytes stay zero.
  struct Refusal {
    std::string before, args, expect;
  };
  const std::string grid = "[4, 4, 8, 10]";
  const std::string entity_item = "[[" + test_support::script_world(t.w) + ", 1, 1, 0, 0, 0, 0, 0, 0, 0]]";
  const Refusal refusals[] = {
      {"", "[4, 4, 1, 10], items", "froxelize grid (4, 4, 1, 10) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[65, 4, 8, 10], items", "froxelize grid (65, 4, 8, 10) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[4, 0, 8, 10], items", "froxelize grid (4, 0, 8, 10) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[0, 4, 8, 10], items", "froxelize grid (0, 4, 8, 10) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[4, 65, 8, 10], items", "froxelize grid (4, 65, 8, 10) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[4, 4, 8, 0], items", "froxelize grid (4, 4, 8, 0) is outside 1..64 x 1..64 x 2..128 with a split depth above 0"},
      {"", "[4, 4, 8], items", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"", "[4, 4, 9, 10], items", "froxelize needs 2304 cell bytes and 18432 slot bytes for the grid, got 2048 and 16384"},
      {"items[0][2] = 4\n", grid + ", items", "froxelize item 0 has type 4, valid is 1 to 3"},
      {"items[1][2] = 0\n", grid + ", items", "froxelize item 1 has type 0, valid is 1 to 3"},
      {"", grid + ", [[1, 2]]", "froxelize item 0 must be a list of at least 10 numbers"},
      {"items[1] = items[1][0..8]\n", grid + ", items", "froxelize item 1 must be a list of at least 10 numbers"},
      {"", grid + ", 5", "froxelize expects a list of item lists"},
      {"", grid + ", " + entity_item, "invalid entity"},
      {"items[2][0] = 12.5\n", grid + ", items", "invalid entity"},
  };
  const std::string untouched =
      "items.all {|i| i.count < 10 || i[4..9].all {|v| v == 0 } } && (0...512).all {|k| cells.get_float32(4 * k) == 0 } && "
      "(0...4096).all {|k| slots.get_float32(4 * k) == 0 }";
  for (const Refusal& r : refusals) {
    const std::string froxelize = "Camera.froxelize(" + E + ", " + r.args + ", cells, slots)";
    std::string out = t.run(call + r.before + froxelize);
    EXPECT("refused: " + r.expect + " (got " + out + ")", out == "!" + r.expect);
    out = t.run(call + r.before + "var error = Fiber.new { " + froxelize + " }.try()\nreturn [error, " + untouched + "]");
    EXPECT("refused: " + r.expect + ": the items and bytes are left as they were (got " + out + ")", out == "[" + r.expect + ", true]");
  }
  const std::string short_slots = items + "var cells = Bytes.new(4 * 4 * 8 * 16)\nvar slots = Bytes.new(4 * 4 * 8 * 128 - 16)\n";
  const std::string got_short = t.run(short_slots + "Camera.froxelize(" + E + ", [4, 4, 8, 10], items, cells, slots)");
  EXPECT("enough cells but slots 16 bytes short are refused (got " + got_short + ")",
         got_short == "!froxelize needs 2048 cell bytes and 16384 slot bytes for the grid, got 2048 and 16368");
  // Grids at each limit take the same bytes as the 4 x 4 x 8 grid.
  for (const char* taken : {"[4, 4, 2, 10]", "[64, 1, 2, 10]", "[1, 64, 2, 10]", "[1, 1, 128, 10]"}) {
    const std::string got_taken = t.run(call + "Camera.froxelize(" + E + ", " + taken + ", items, cells, slots)\nreturn 1");
    EXPECT(std::string("a grid of ") + taken + " is taken (got " + got_taken + ")", got_taken == "1");
  }
  // The same cells and slots used again hold what one run writes, not the sum of two.
  got = t.run(call + "Camera.froxelize(" + E + ", [4, 4, 8, 10], items, cells, slots)\nCamera.froxelize(" + E +
              ", [4, 4, 8, 10], items, cells, slots)\nreturn (0...4).map {|i| cells.get_float32(" + cell_at + " + 4 * i) }.toList");
  EXPECT("a second run into the same bytes writes the cells of one run (got " + got + ")", got == "[424, 8, 1, 0]");
  {
    vorn::test::LaneWatch watch;
    t.run(call + "Camera.froxelize(" + E + ", [4, 4, 8, 10], items, cells, slots)");
    EXPECT("froxelize draws in a zone of its own and closes every zone it opens",
           watch.balanced() && watch.zones("vorn::script::world::vorn_world_Camera_froxelize").size() == 1);
  }
  // Items come back ordered by first cell: one in slice 3 listed before one in slice 1.
  Entity deep = entity::create(t.w), shallow = entity::create(t.w);
  transform::make_with(deep, in_cell, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::make_with(shallow, glm::vec3(14.0f, 10.5f, -14.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(t.w);
  got = t.run("var list = [[" + test_support::script_entity(deep) + ", 1, 1, 5, 0, 0, 0, 0, 0, 0], [" + test_support::script_entity(shallow) +
              ", 1, 1, 6, 0, 0, 0, 0, 0, 0]]\nvar cells = Bytes.new(4 * 4 * 8 * 16)\nvar slots = Bytes.new(4 * 4 * 8 * 128)\n"
              "Camera.froxelize(" + E + ", [4, 4, 8, 10], list, cells, slots)\n"
              "return [list[0][3], list[0][6], list[1][6], list.map {|i| i[4] + 4 * (i[5] + 4 * i[6]) }.toList]");
  EXPECT("items are ordered by first cell index, the shallower first (got " + got + ")",
         got.rfind("[6, 1, 3, [", 0) == 0);
}

// The froxelize block with its cells and slots children, made from the engine's block files.
struct FroxelBlocks {
  blocks::BlockStruct main = 0, cells = 0, slots = 0;
  blocks::BlockInstance inst = 0;
  ID32 item_type = 0;
  std::vector<blocks::BlockStruct> items;
  bool defined = true;

  static ID32 define_file(const char* name, bool* ok) {
    const ID32 id = strings::add((std::string("vorn: system/camera/froxels/") + name + ".block").c_str());
    std::string text = test::blocks_fixture::read_source((std::string("modules/vorn/assets/system/camera/froxels/") + name + ".block.vn").c_str());
    *ok = *ok && !text.empty() && blocks::define(id, text.c_str(), text.size()) != 0;
    return id;
  }
  FroxelBlocks(const glm::vec4& slices, i32 capacity) {
    const ID32 main_type = define_file("froxelize", &defined), cells_type = define_file("cells", &defined),
               slots_type = define_file("slots", &defined);
    item_type = define_file("item", &defined);
    main = blocks::create(main_type);
    inst = blocks::add(main);
    cells = blocks::create(cells_type);
    slots = blocks::create(slots_type);
    blocks::field_set<blocks::BlockStruct>(main, inst, f("cells"), -1, cells);
    blocks::field_set<blocks::BlockStruct>(main, inst, f("slots"), -1, slots);
    blocks::field_set<glm::vec4>(main, inst, f("slices"), -1, slices);
    blocks::field_set<i32>(main, inst, f("capacity"), -1, capacity);
  }
  ~FroxelBlocks() {
    std::vector<blocks::BlockStruct> all = items;
    all.insert(all.end(), {cells, slots, main});
    for (blocks::BlockStruct b : all)
      if (blocks::valid_block(b)) blocks::destroy(b);
  }
  i32 f(const char* name) const { return blocks::get_field_index(main, core::id32(name)); }
  i32 stat(const char* name) const { return blocks::field_get<i32>(main, inst, f(name)); }
  // A box item of half-size h at p.
  blocks::BlockStruct add_box(const glm::vec3& p, f32 h, i32 type, i32 index) {
    blocks::BlockStruct b = blocks::create(item_type);
    blocks::BlockInstance row = blocks::add(b);
    auto set3 = [&](const char* n, glm::vec3 v) { blocks::field_set<glm::vec3>(b, row, blocks::get_field_index(b, core::id32(n)), -1, v); };
    set3("pos", p);
    set3("axis_x", glm::vec3(h, 0, 0));
    set3("axis_y", glm::vec3(0, h, 0));
    set3("axis_z", glm::vec3(0, 0, h));
    blocks::field_set<i32>(b, row, blocks::get_field_index(b, core::id32("type")), -1, type);
    blocks::field_set<i32>(b, row, blocks::get_field_index(b, core::id32("index")), -1, index);
    const i32 fi = f("items");
    const i32 n = blocks::field_array_count(main, inst, fi);
    blocks::field_array_resize(main, inst, fi, n + 1);
    blocks::field_set<blocks::BlockStruct>(main, inst, fi, n, b);
    items.push_back(b);
    return b;
  }
  // Every value of the cells and slots rows and the statistics, in order.
  std::vector<f32> snapshot() const {
    std::vector<f32> out;
    for (blocks::BlockStruct b : {cells, slots})
      for (i32 r = 0, n = blocks::instance_count(b); r < n; ++r)
        for (i32 k = 0; k < blocks::field_count(b); ++k) out.push_back(blocks::field_get<f32>(b, blocks::get_instance_at(b, r), k));
    for (const char* s : {"overflow", "duplicates", "slots_used", "cells_passed", "cells_rejected"}) out.push_back((f32)stat(s));
    return out;
  }
  std::string call(const std::string& E) const { return "Camera.froxelize_block(" + E + ", " + num(main.id) + ", " + num(inst) + ")"; }
};

f32 item_f3(blocks::BlockStruct b, const char* name, int k) {
  return blocks::field_get<glm::vec3>(b, blocks::get_instance_at(b, 0), blocks::get_field_index(b, core::id32(name)))[k];
}

// An item centred on the view axis at a depth, of a radius (a sphere) or half size (a box), and
// the first and last depth slices it is binned into.
struct DepthSliceCase {
  const char* what;
  f32 depth, size;
  i32 z0, z1;
};

void camera_bind_froxelize_block() {
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  {
    CameraBindVM t;
    Entity e = entity::create_named(t.w, strings::add("eye"));
    camera::attach(e);
    test_support::settle_world(t.w);
    const std::string E = test_support::script_entity(e);
    t.run("Camera.set3D(" + E + ", 90, 1.3333333, 0.1, 100)\nCamera.look_at(" + E + ", [0, 0, 0], [0, 0, -1], [0, 1, 0])");

    // One box ahead, one behind.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      EXPECT("the engine's froxel block files define", fb.defined);
      blocks::BlockStruct ahead = fb.add_box(glm::vec3(0, 0, -10), 1.0f, 1, 42), behind = fb.add_box(glm::vec3(0, 0, 10), 1.0f, 1, 43);
      std::string got = t.run(fb.call(E) + "\nreturn 1");
      EXPECT("froxelize_block runs (got " + got + ")", got == "1");
      const i32 culled = blocks::get_field_index(ahead, core::id32("culled"));
      EXPECT("the box ahead straddles the centre columns and rows and is not culled",
             !blocks::field_get<bool>(ahead, blocks::get_instance_at(ahead, 0), culled) && item_f3(ahead, "begin", 0) <= 1 &&
                 item_f3(ahead, "end", 0) >= 2 && item_f3(ahead, "begin", 1) <= 1 && item_f3(ahead, "end", 1) >= 2);
      EXPECT("the box behind is culled with begin and end at -1",
             blocks::field_get<bool>(behind, blocks::get_instance_at(behind, 0), culled) && item_f3(behind, "begin", 0) == -1 &&
                 item_f3(behind, "end", 2) == -1);
      bool slot_holds = false, any = false;
      for (i32 c = 0; c < 4 * 4 * 8; ++c) {
        blocks::BlockInstance row = blocks::get_instance_at(fb.cells, c);
        if (blocks::field_get<f32>(fb.cells, row, 1) == 0.0f) continue;
        any = true;
        const i32 o = (i32)blocks::field_get<f32>(fb.cells, row, 0);
        slot_holds = (o % 2 == 0) && blocks::field_get<f32>(fb.slots, blocks::get_instance_at(fb.slots, o >> 1), 0) == 42.0f;
        if (!slot_holds) break;
      }
      EXPECT("every cell the box reaches lists its index at its offset", any && slot_holds);
      EXPECT("the statistics count passed cells and slots", fb.stat("cells_passed") > 0 && fb.stat("slots_used") > 0 && fb.stat("overflow") == 0);
    }
    // Cone items (shape "frustum") of range 5 from 2 behind the eye: one pointing into the view
    // is binned about the centre (a box at its apex would be culled), one pointing back is culled.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      auto cone = [&](glm::vec3 apex, glm::vec3 dir, i32 index) {
        blocks::BlockStruct b = fb.add_box(apex, 1.0f, 2, index);
        const blocks::BlockInstance row = blocks::get_instance_at(b, 0);
        auto at = [&](const char* n) { return blocks::get_field_index(b, core::id32(n)); };
        blocks::field_set<ID32>(b, row, at("shape"), -1, core::id32("frustum"));
        blocks::field_set<glm::vec3>(b, row, at("apex"), -1, apex);
        blocks::field_set<glm::vec3>(b, row, at("cone_dir"), -1, dir);
        blocks::field_set<f32>(b, row, at("cone_cos"), -1, 0.9f);
        blocks::field_set<f32>(b, row, at("range"), -1, 5.0f);
        return b;
      };
      blocks::BlockStruct ahead = cone(glm::vec3(0, 0, 2), glm::vec3(0, 0, -1), 77), behind = cone(glm::vec3(0, 0, 2), glm::vec3(0, 0, 1), 78);
      t.run(fb.call(E));
      const i32 culled = blocks::get_field_index(ahead, core::id32("culled"));
      EXPECT("a cone into the view is binned about the centre columns and rows, one pointing back is culled",
             !blocks::field_get<bool>(ahead, blocks::get_instance_at(ahead, 0), culled) && item_f3(ahead, "begin", 0) <= 1 &&
                 item_f3(ahead, "end", 0) >= 2 && item_f3(ahead, "begin", 1) <= 1 && item_f3(ahead, "end", 1) >= 2 &&
                 blocks::field_get<bool>(behind, blocks::get_instance_at(behind, 0), culled) && item_f3(behind, "begin", 0) == -1);
    }
    // The block's far depth in place of the camera's: the same box lies in deeper slices when
    // the slices end at 20 than at the camera's 100.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 2), 8);
      blocks::BlockStruct box = fb.add_box(glm::vec3(0, 0, -10), 1.0f, 1, 9);
      t.run(fb.call(E));
      const f32 camera_far = item_f3(box, "end", 2);
      blocks::field_set<f32>(fb.main, fb.inst, fb.f("far"), -1, 20.0f);
      t.run(fb.call(E));
      EXPECT("a far of 20 in the block puts the box in deeper slices than the camera's far of 100",
             camera_far >= 0 && item_f3(box, "end", 2) > camera_far);
    }
    // A box's slices run from the one holding its nearest depth to the one holding its farthest
    // (not one past as froxelize's spheres do), far clamped to the last slice: a 4 x 2 x 4 grid
    // split at 10 with far 100 has slices from 4.64, 10, 21.54 and 46.42.
    {
      FroxelBlocks fb(glm::vec4(4, 2, 4, 10), 8);
      const DepthSliceCase cases[] = {
          {"inside slice 1", 15.0f, 0.5f, 1, 1},
          {"across the start of slice 2", 20.0f, 3.0f, 1, 2},
          {"inside slice 0", 3.0f, 1.0f, 0, 0},
          {"past far", 60.0f, 45.0f, 1, 3},
      };
      std::vector<blocks::BlockStruct> boxes;
      for (const DepthSliceCase& c : cases) boxes.push_back(fb.add_box(glm::vec3(0.0f, 0.0f, -c.depth), c.size, 1, 1));
      t.run(fb.call(E));
      for (size_t i = 0; i < boxes.size(); ++i) {
        const f32 z0 = item_f3(boxes[i], "begin", 2), z1 = item_f3(boxes[i], "end", 2);
        EXPECT(std::string("froxelize_block slices/") + cases[i].what + " (got " + std::to_string((i32)z0) + ".." + std::to_string((i32)z1) + ")",
               z0 == (f32)cases[i].z0 && z1 == (f32)cases[i].z1);
      }
    }
    // A second run on a smaller grid shrinks the cells and slots to it.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      fb.add_box(glm::vec3(0, 0, -10), 1.0f, 1, 3);
      t.run(fb.call(E));
      const bool big = blocks::instance_count(fb.cells) == 4 * 4 * 8 && blocks::instance_count(fb.slots) == 4 * 4 * 8 * 4;
      blocks::field_set<glm::vec4>(fb.main, fb.inst, fb.f("slices"), -1, glm::vec4(2, 2, 4, 10));
      t.run(fb.call(E));
      EXPECT("a smaller grid on a second run shrinks the cells and slots to it",
             big && blocks::instance_count(fb.cells) == 2 * 2 * 4 && blocks::instance_count(fb.slots) == 2 * 2 * 4 * 4 && fb.stat("slots_used") > 0);
    }
    // Capacity 5 is 6 slots per type: three slot rows per cell.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 5);
      fb.add_box(glm::vec3(0, 0, -10), 1.0f, 2, 7);
      t.run(fb.call(E));
      EXPECT("capacity 5 sizes the slots block for 6 per cell", blocks::instance_count(fb.slots) == 4 * 4 * 8 * 3 &&
                                                                   blocks::instance_count(fb.cells) == 4 * 4 * 8);
    }
    // No items: every cell row 0, the slots sized for the grid.
    {
      FroxelBlocks fb(glm::vec4(2, 2, 4, 10), 8);
      for (int i = 0; i < 16; ++i) blocks::add(fb.cells);
      for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) blocks::field_set<f32>(fb.cells, blocks::get_instance_at(fb.cells, i), k, -1, 7.0f);
      t.run(fb.call(E));
      std::vector<f32> all = fb.snapshot();
      EXPECT("an empty item list zeroes every cell and sizes the slots",
             blocks::instance_count(fb.cells) == 16 && blocks::instance_count(fb.slots) == 64 &&
                 std::all_of(all.begin(), all.begin() + 64, [](f32 v) { return v == 0.0f; }));
    }
    // Nine items of one index in one cell at capacity 8: overflow and duplicates.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      for (int i = 0; i < 9; ++i) fb.add_box(glm::vec3(-3.0f, 2.0f, -30.0f), 0.05f, 1, 5);
      t.run(fb.call(E));
      bool capped = true;
      for (i32 c = 0; c < 4 * 4 * 8; ++c) capped = capped && blocks::field_get<f32>(fb.cells, blocks::get_instance_at(fb.cells, c), 1) <= 8.0f;
      EXPECT("a ninth insertion overflows and repeats count as duplicates",
             capped && fb.stat("overflow") >= 1 && fb.stat("duplicates") >= 7);
    }
    // A box just past the near plane lies in slice 0, and the cells of that slice list it.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      blocks::BlockStruct near_box = fb.add_box(glm::vec3(0, 0, -0.4f), 0.2f, 1, 21);
      t.run(fb.call(E));
      i32 listed = 0;
      for (i32 c = 0; c < 4 * 4; ++c) listed += (i32)blocks::field_get<f32>(fb.cells, blocks::get_instance_at(fb.cells, c), 1);
      EXPECT("a box in the first depth slice is listed by that slice's cells (" + std::to_string(listed) + ")",
             item_f3(near_box, "begin", 2) == 0 && listed > 0);
    }
    // A thin box along the view's diagonal: its screen rectangle holds cells its planes reject.
    // One item tests each cell of its range once, and each cell it passes lists it once.
    {
      FroxelBlocks fb(glm::vec4(8, 8, 8, 10), 8);
      blocks::BlockStruct diag = fb.add_box(glm::vec3(0, 0, -12), 0.1f, 1, 31);
      const blocks::BlockInstance row = blocks::get_instance_at(diag, 0);
      blocks::field_set<glm::vec3>(diag, row, blocks::get_field_index(diag, core::id32("axis_x")), -1, glm::vec3(8, 8, 0));
      blocks::field_set<glm::vec3>(diag, row, blocks::get_field_index(diag, core::id32("axis_y")), -1, glm::vec3(-0.1f, 0.1f, 0));
      t.run(fb.call(E));
      const glm::vec3 b(item_f3(diag, "begin", 0), item_f3(diag, "begin", 1), item_f3(diag, "begin", 2));
      const glm::vec3 en(item_f3(diag, "end", 0), item_f3(diag, "end", 1), item_f3(diag, "end", 2));
      const i32 range = (i32)((en.x - b.x + 1) * (en.y - b.y + 1) * (en.z - b.z + 1));
      i32 listed = 0;
      for (i32 c = 0; c < 8 * 8 * 8; ++c) listed += (i32)blocks::field_get<f32>(fb.cells, blocks::get_instance_at(fb.cells, c), 1);
      // It runs from the lower left to the upper right of the view: the upper right corner of its
      // rectangle holds it, the upper left does not.
      bool upper_right = false, upper_left = false;
      for (i32 z = (i32)b.z; z <= (i32)en.z; ++z) {
        auto count_at = [&](i32 x, i32 y) { return blocks::field_get<f32>(fb.cells, blocks::get_instance_at(fb.cells, x + 8 * (y + 8 * z)), 1); };
        upper_right = upper_right || count_at((i32)en.x, (i32)b.y) > 0.0f;
        upper_left = upper_left || count_at((i32)b.x, (i32)b.y) > 0.0f;
      }
      EXPECT("the diagonal box is listed at its upper right corner cell and not at the upper left", upper_right && !upper_left);
      EXPECT("a thin diagonal box spans most columns, its planes reject some of its rectangle, and every test is counted once (" +
                 std::to_string(fb.stat("cells_passed")) + " + " + std::to_string(fb.stat("cells_rejected")) + " of " + std::to_string(range) + ")",
             en.x - b.x >= 4 && fb.stat("cells_rejected") > 0 && fb.stat("cells_passed") == listed &&
                 fb.stat("cells_passed") + fb.stat("cells_rejected") == range && fb.stat("duplicates") == 0);
      // The same block run again with no items zeroes its statistics, and closes every profiler
      // zone it opens on this thread's lane.
      blocks::field_array_resize(fb.main, fb.inst, fb.f("items"), 0);
      bool balanced = false;
      {
        vorn::test::LaneWatch watch;
        t.run(fb.call(E));
        balanced = watch.balanced() && watch.opened() > 0;
      }
      EXPECT("a later run without items zeroes every statistic",
             fb.stat("cells_passed") == 0 && fb.stat("cells_rejected") == 0 && fb.stat("slots_used") == 0 && fb.stat("overflow") == 0 &&
                 fb.stat("duplicates") == 0);
      EXPECT("and opens the profiler zones it closes", balanced);
    }
    // A box turned 45 degrees in the view is a diamond: the corner cells of its rectangle lie
    // outside it, its centre inside.
    {
      FroxelBlocks fb(glm::vec4(8, 8, 8, 10), 8);
      blocks::BlockStruct diamond = fb.add_box(glm::vec3(0, 0, -12), 1.0f, 1, 32);
      const blocks::BlockInstance row = blocks::get_instance_at(diamond, 0);
      auto axis = [&](const char* n, glm::vec3 v) { blocks::field_set<glm::vec3>(diamond, row, blocks::get_field_index(diamond, core::id32(n)), -1, v); };
      axis("axis_x", glm::vec3(4, 4, 0)), axis("axis_y", glm::vec3(-4, 4, 0)), axis("axis_z", glm::vec3(0, 0, 0.5f));
      t.run(fb.call(E));
      const i32 x0 = (i32)item_f3(diamond, "begin", 0), y0 = (i32)item_f3(diamond, "begin", 1), z0 = (i32)item_f3(diamond, "begin", 2);
      const i32 x1 = (i32)item_f3(diamond, "end", 0), y1 = (i32)item_f3(diamond, "end", 1), z1 = (i32)item_f3(diamond, "end", 2);
      auto listed = [&](i32 x, i32 y) {
        f32 n = 0.0f;
        for (i32 z = z0; z <= z1; ++z) n += blocks::field_get<f32>(fb.cells, blocks::get_instance_at(fb.cells, x + 8 * (y + 8 * z)), 1);
        return n > 0.0f;
      };
      EXPECT("a diamond's rectangle has its corner cells empty and its centre listed",
             x1 - x0 >= 4 && y1 - y0 >= 4 && !listed(x0, y0) && !listed(x1, y0) && !listed(x0, y1) && !listed(x1, y1) &&
                 listed((x0 + x1) / 2, (y0 + y1) / 2));
    }
    // An item whose block has no row is an empty box at the origin: the call runs.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      fb.add_box(glm::vec3(0, 0, -10), 1.0f, 1, 3);
      blocks::BlockStruct empty = fb.add_box(glm::vec3(0, 0, -10), 1.0f, 1, 4);
      blocks::remove(empty, blocks::get_instance_at(empty, 0));
      const std::string got = t.run(fb.call(E) + "\nreturn 1");
      EXPECT("an item block without a row runs as an empty box (got " + got + ")", got == "1" && fb.stat("slots_used") > 0);
    }
    // Refusals.
    {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      fb.add_box(glm::vec3(0, 0, -10), 1.0f, 4, 1);
      EXPECT("an item type outside 1 to 3 is refused", t.run(fb.call(E)) == "!froxelize_block item 0 has type 4, valid is 1 to 3");
      blocks::field_set<blocks::BlockStruct>(fb.main, fb.inst, fb.f("slots"), -1, blocks::BlockStruct(0));
      EXPECT("a block without slots is refused", t.run(fb.call(E)) == "!froxelize_block block has no `cells` and `slots` to bin into");
      EXPECT("a dead block is refused", t.run("Camera.froxelize_block(" + E + ", 0, 0)") ==
                                            "!froxelize_block needs a `vorn: system/camera/froxels/froxelize.block`");
      const std::string P = test_support::script_entity(entity::create_named(t.w, strings::add("plain")));
      EXPECT("an entity without a camera is refused", t.run(fb.call(P)) == "!entity has no camera");
    }
    // The writers' bulk column path and the block-API path write the same blocks; a listener
    // or history on the target keeps the writers on the block API.
    {
      std::vector<f32> runs[2];
      bool views_ok = true;
      for (int api = 0; api < 2; ++api) {
        FroxelBlocks fb(glm::vec4(8, 4, 8, 10), 4);
        u32 seed = 99;
        auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
        for (int i = 0; i < 24; ++i) fb.add_box(glm::vec3(16 * next() - 8, 8 * next() - 4, -2 - 40 * next()), 0.5f + 2 * next(), 1 + i % 3, i + 1);
        u32 listeners[2] = {0, 0};
        if (api) {
          listeners[0] = blocks::listen(fb.cells, [](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) {});
          listeners[1] = blocks::listen(fb.slots, [](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) {});
        }
        t.run(fb.call(E));
        const i32 cell_fields[4] = {0, 1, 2, 3};
        views_ok = views_ok && camera_bind::froxel_columns(fb.cells, cell_fields).usable == (api == 0);
        if (api) {
          blocks::unlisten(fb.cells, listeners[0]);
          blocks::unlisten(fb.slots, listeners[1]);
          blocks::set_record_history(fb.main, true);
          views_ok = views_ok && !camera_bind::froxel_columns(fb.cells, cell_fields).usable;
          blocks::set_record_history(fb.main, false);
          const i32 mixed[4] = {0, 1, 2, fb.f("capacity")};
          views_ok = views_ok && camera_bind::froxel_columns(fb.cells, cell_fields).usable && !camera_bind::froxel_columns(fb.main, mixed).usable;
        }
        runs[api] = fb.snapshot();
      }
      EXPECT("a listener or history keeps the writers off the columns; an integer field makes no view", views_ok);
      EXPECT("the column path and the block API write identical cells and slots",
             runs[0].size() > 2 && runs[0][runs[0].size() - 2] > 0 && runs[0] == runs[1]);
    }
    // Serial and worker binning write the same blocks.
    if (!settings::initialized()) {
      VORN_SKIP("camera.bind", "serial and threaded binning agree", "settings are not initialised in this process");
    } else {
      std::vector<f32> runs[2];
      for (int serial = 0; serial < 2; ++serial) {
        settings::set_bool(camera_bind::kFroxelSerialSetting, serial == 1, false);
        FroxelBlocks fb(glm::vec4(16, 9, 24, 20), 8);
        u32 seed = 12345;
        auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
        for (int i = 0; i < 64; ++i)
          fb.add_box(glm::vec3(40 * next() - 20, 30 * next() - 15, -2 - 80 * next()), 0.5f + 3 * next(), 1 + i % 3, i);
        t.run(fb.call(E));
        runs[serial] = fb.snapshot();
      }
      settings::set_bool(camera_bind::kFroxelSerialSetting, false, false);
      EXPECT("serial and threaded binning write identical blocks", runs[0].size() > 2 && runs[0][runs[0].size() - 2] > 0 && runs[0] == runs[1]);
    }
  }
  if (own_tasks) tasks::shutdown();
}

// The slot writer: a cell at offset 4 with counts 1, 3, 2 fills slot row 2 and the first half of
// row 3; a channel-2 id keeps its low 12 bits, the channel-3 ids go above them in order, and
// list entries past a channel's count are never read.
void camera_bind_froxel_scatter() {
  test_support::ScopedUniverse scope;
  FroxelBlocks fb(glm::vec4(1, 1, 1, 10), 8);
  for (int i = 0; i < 4; ++i) blocks::add(fb.slots);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) blocks::field_set<f32>(fb.slots, blocks::get_instance_at(fb.slots, r), k, -1, 9.0f);
  camera_bind::FroxelTargets tg;
  tg.slots = fb.slots;
  for (int k = 0; k < 4; ++k) tg.slot_fields[k] = k;
  const i32 C = 8;
  std::vector<i32> lists(3 * C, 0);
  lists[0] = 11, lists[1] = 12, lists[2] = 13;
  lists[C] = 4096 + 3, lists[C + 1] = 14, lists[C + 2] = 15;
  lists[2 * C] = 5, lists[2 * C + 1] = 6, lists[2 * C + 2] = 7, lists[2 * C + 3] = 8;
  const i32 counts[3] = {1, 3, 2}, offsets[1] = {4};
  camera_bind::froxel_scatter(tg, lists.data(), C, 1, counts, offsets);
  auto at = [&](int row, int k) { return blocks::field_get<f32>(fb.slots, blocks::get_instance_at(fb.slots, row), k); };
  EXPECT("offset 4 fills row 2: id 11 then none, the channel-2 ids' low 12 bits under the channel-3 ids 5 and 6",
         at(2, 0) == 11.0f && at(2, 1) == (f32)(3 | 5 << 12) && at(2, 2) == 0.0f && at(2, 3) == (f32)(14 | 6 << 12));
  EXPECT("the third slot, in row 3, holds only the third channel-2 id", at(3, 0) == 0.0f && at(3, 1) == 15.0f);
  bool kept = at(3, 2) == 9.0f && at(3, 3) == 9.0f;
  for (int r : {0, 1})
    for (int k = 0; k < 4; ++k) kept = kept && at(r, k) == 9.0f;
  EXPECT("slots outside the range keep what they held", kept);
}

// The cells of spheres on an 8 x 4 x 8 grid (split 10, far 100, 60 degrees, aspect 1.5): the
// columns, rows and first slice found by sampling each ball densely, the last slice one past the
// deepest one the ball reaches (the grid's last at most); inside, at each edge and corner of the
// grid, in its first and last slices, and outside it.
void camera_bind_sphere_cells() {
  camera_bind::FroxelGrid g;
  g.x = 8, g.y = 4, g.z = 8, g.split = 10.0f, g.far = 100.0f, g.fov_vertical = 60.0f, g.aspect = 1.5f;
  struct SphereCase {
    const char* what;
    glm::vec3 centre;
    f32 radius;
    bool touches;
    camera_bind::SphereCells want;
  };
  const SphereCase cases[] = {
      {"centred across slices", {0.0000f, 0.0000f, -30.0000f}, 8.0f, true, {2, 1, 3, 5, 2, 6}},
      {"in column 0 only", {-30.3109f, 5.7735f, -40.0000f}, 1.0f, true, {0, 1, 5, 0, 1, 6}},
      {"in the last column only", {30.3109f, -5.7735f, -40.0000f}, 1.0f, true, {7, 2, 5, 7, 2, 6}},
      {"in the last row only", {4.3301f, -17.3205f, -40.0000f}, 1.0f, true, {4, 3, 5, 4, 3, 6}},
      {"across the left edge", {-33.3109f, 5.7735f, -40.0000f}, 4.0f, true, {0, 1, 4, 0, 1, 6}},
      {"across the top edge", {-4.3301f, 20.3205f, -40.0000f}, 4.0f, true, {3, 0, 4, 3, 0, 6}},
      {"in slice 0 only", {0.3000f, 0.2000f, -4.0000f}, 1.0f, true, {3, 0, 0, 5, 2, 0}},
      {"in the last slice only", {9.7428f, -12.9904f, -90.0000f}, 2.0f, true, {4, 2, 7, 4, 2, 7}},
      {"off the right side", {70.3109f, 0.0000f, -40.0000f}, 2.0f, false, {0, 0, 0, 0, 0, 0}},
      {"off the left side", {-70.3109f, 0.0000f, -40.0000f}, 2.0f, false, {0, 0, 0, 0, 0, 0}},
      {"above the top", {0.0000f, 45.0000f, -40.0000f}, 2.0f, false, {0, 0, 0, 0, 0, 0}},
      {"below the bottom", {0.0000f, -45.0000f, -40.0000f}, 2.0f, false, {0, 0, 0, 0, 0, 0}},
      {"beyond far", {0.0000f, 0.0000f, -120.0000f}, 5.0f, false, {0, 0, 0, 0, 0, 0}},
      {"behind the camera", {0.0000f, 0.0000f, 20.0000f}, 5.0f, false, {0, 0, 0, 0, 0, 0}},
  };
  for (const SphereCase& c : cases) {
    camera_bind::SphereCells got{};
    const bool touches = camera_bind::sphere_cells(c.centre, c.radius, g, &got);
    const camera_bind::SphereCells& w = c.want;
    const std::string text = std::to_string(got.x0) + ".." + std::to_string(got.x1) + " " + std::to_string(got.y0) + ".." + std::to_string(got.y1) +
                             " " + std::to_string(got.z0) + ".." + std::to_string(got.z1);
    EXPECT(std::string("sphere cells/") + c.what + (touches ? " (got " + text + ")" : " (culled)"),
           touches == c.touches && (!touches || (got.x0 == w.x0 && got.x1 == w.x1 && got.y0 == w.y0 && got.y1 == w.y1 &&
                                                  got.z0 == w.z0 && got.z1 == w.z1)));
  }
}

// A game that renders its world through a camera each tick, culls a set, fits and applies a
// cascade and bins 64 light spheres with froxelize_block, run headless as a child engine.
const char kCameraGame[] = R"GAME(import "vorn/io" for IO
import "vorn: world" for World, Entity
import "vorn: blocks" for Block
import "vorn: render" for Render
import "vorn: system/transform.modifier" for Transform
import "vorn: system/camera.modifier" for Camera

class Game {
  construct new(handler) {
    _ticks = 0
  }

  ready() {
    if (!Block.has("vorn: system/transform.modifier")) {
      Block.define("vorn: system/transform.modifier", """block = { fields = [
        { name = "pos" type = "f64vec3" default = [0, 0, 0] }
        { name = "rotation" type = "float3" default = [0, 0, 0] }
        { name = "scale" type = "float3" default = [1, 1, 1] }
        { name = "link" type = "link" }
      ] }""")
    }
    for (name in ["cascade", "froxels/froxelize", "froxels/item", "froxels/cells", "froxels/slots"]) {
      Sys.print("fixture / camera / block %(name) %(Block.has("vorn: system/camera/%(name).block"))")
    }
    _world = World.create_("camera.fixture")
    _eye = Entity.create(_world, "eye")
    Transform.create(_eye)
    Camera.create(_eye)
    Camera.set3D(_eye, 60, 1.5, 0.1, 200)
    _sun = Entity.create(_world, "sun")
    Transform.create(_sun)
    Camera.create(_sun)
    _path = Render.create_path()
    _set = Render.create_set()
    _cascades = Block.create("vorn: system/camera/cascade.block")
    _cascade = Block.add(_cascades, 0)
    _froxels = Block.create("vorn: system/camera/froxels/froxelize.block")
    _froxel = Block.add(_froxels, 0)
    Block.field_set(_froxels, _froxel, Block.field_index(_froxels, "cells"), Block.create("vorn: system/camera/froxels/cells.block"))
    Block.field_set(_froxels, _froxel, Block.field_index(_froxels, "slots"), Block.create("vorn: system/camera/froxels/slots.block"))
    Block.field_array_resize(_froxels, _froxel, Block.field_index(_froxels, "items"), 64)
    for (i in 0...64) {
      var item = Block.create("vorn: system/camera/froxels/item.block")
      var row = Block.add(item, 0)
      var r = 1 + i % 4
      Block.parse_fields_vn(item, row, "{ type = 1 index = %(i) pos = [%(i % 8 * 4 - 14), %(i / 8 * 3 - 10), -30] axis_x = [%(r), 0, 0] axis_y = [0, %(r), 0] axis_z = [0, 0, %(r)] }")
      Block.field_set(_froxels, _froxel, Block.field_index(_froxels, "items"), i, item)
    }
  }

  tick(delta) {
    _ticks = _ticks + 1
    World.render_world_(_world, _eye, _path, _set, "main", [0, 0, 1, 1], 0)
    var culled = Camera.cull(_eye, _set)
    var n = Camera.fit_cascades_(_eye, _cascades, _cascade)
    Camera.apply_cascade_(_sun, _cascades, _cascade, 0)
    Camera.froxelize_block(_eye, _froxels, _froxel)
    if (_ticks == 3) {
      var passed = Block.field_get(_froxels, _froxel, Block.field_index(_froxels, "cells_passed"))
      Sys.print("fixture / camera / cascades %(n) cells passed %(passed > 0) stats %(Camera.get_cull_stats(_eye, [0, 0]))")
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void camera_fixture_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP("camera.bind", "a game renders, culls, fits cascades and bins froxels", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = pt::copy_sample(t);
  pt::put(project + "/game.wren", kCameraGame);
  pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the camera game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("it fitted four cascades and binned its lights",
         pt::has(r, "fixture / camera / cascades 4 cells passed true stats [0, 0]"));
  EXPECT("no method was missing", !pt::has(r, "missing bind method") && !pt::has(r, "Could not find foreign method") && !pt::has(r, "leaks in"));
  if (r.exit_code != 0 || !pt::has(r, "cells passed true")) spdlog::info("{}\n", r.out);
}

// A count that is no finite number keeps the default 4 cascades.
void camera_bind_cascade_count_not_finite() {
  namespace cb = camera_bind;
  std::string text = test::blocks_fixture::read_source(kCascadeBlockFile);
  const ID32 type = strings::add(kCascadeBlockName);
  EXPECT("the engine's cascade block defines", !text.empty() && blocks::define(type, text.c_str(), text.size()) != 0);
  blocks::BlockStruct block = blocks::create(type);
  blocks::BlockInstance inst = blocks::add(block);
  const i32 count = blocks::get_field_index(block, core::id32("count"));
  for (f64 v : {std::numeric_limits<f64>::infinity(), -std::numeric_limits<f64>::infinity(),
                std::numeric_limits<f64>::quiet_NaN()}) {
    blocks::field_set<f64>(block, inst, count, -1, v);
    const render::CascadeDesc d = cb::read_cascade_settings(cb::cascade_block(block, inst));
    EXPECT("a count of " + std::to_string(v) + " reads as 4 (got " + std::to_string(d.count) + ")", d.count == 4);
  }
  blocks::destroy(block);
}

// A froxelize item's radius is its second number: a wide sphere covers more cells than a narrow
// one of the same type at the same place (the call sorts the items: each is found by its radius).
void camera_bind_froxelize_radius() {
  CameraBindVM t;
  const std::string E = t.eye("90, 1.3333333, 0.1, 1000");
  Entity l = entity::create(t.w);
  transform::make_with(l, glm::vec3(-50.0f / 3.0f, 12.5f, -50.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(t.w);
  t.run("Camera.set3D(" + E + ", 90, 1.3333333, 0.1, 1000)");
  const std::string L = test_support::script_entity(l);
  const std::string got = t.run("var items = [[" + L + ", 1, 1, 0, 0, 0, 0, 0, 0, 0], [" + L + ", 30, 1, 0, 0, 0, 0, 0, 0, 0]]\n" +
                                "var cells = Bytes.new(4 * 4 * 8 * 16)\nvar slots = Bytes.new(4 * 4 * 8 * 128)\n" +
                                "Camera.froxelize(" + E + ", [4, 4, 8, 10], items, cells, slots)\n" +
                                "var a = items.where {|i| i[1] == 1 }.toList[0]\nvar b = items.where {|i| i[1] == 30 }.toList[0]\n" +
                                "var covers = (4..6).all {|i| b[i] <= a[i] } && (7..9).all {|i| b[i] >= a[i] }\n" +
                                "var wider = (4..6).any {|i| b[i] < a[i] } || (7..9).any {|i| b[i] > a[i] }\n" +
                                "return [a[4..9], b[4..9], covers && wider]");
  EXPECT("radius 30 covers the cells of radius 1 and more (got " + got + ")",
         got == "[[1, 1, 3, 1, 1, 4], [0, 0, 2, 2, 2, 5], true]");
}

// An item's depth range on a 4 x 2 x 4 grid split at 10 under a camera far of 100 (slices from
// 4.64, 10, 21.54 and 46.42 to 100): from the slice holding its near side to one slice past the
// one holding its far side, the last slice at most. Each sphere is centred on the view axis, so
// it covers columns 1 and 2 and rows 0 and 1: four cells in each slice of its range.
void camera_bind_froxelize_depth_range() {
  CameraBindVM t;
  const std::string E = t.eye("90, 1, 0.1, 100");
  const DepthSliceCase cases[] = {
      {"inside slice 1", 15.0f, 0.5f, 1, 2},
      {"inside slice 1 near its start", 12.0f, 0.1f, 1, 2},
      {"inside slice 2", 30.0f, 0.01f, 2, 3},
      {"inside slice 0", 5.0f, 0.1f, 0, 1},
      {"across the start of slice 2", 20.0f, 3.0f, 1, 3},
      {"inside the last slice", 70.0f, 1.0f, 3, 3},
      {"across far", 99.5f, 1.0f, 3, 3},
      {"in front of slice 0's start", 3.0f, 0.5f, 0, 0},
      {"close to the camera", 1.2f, 0.1f, 0, 0},
  };
  const std::string buffers = "var cells = Bytes.new(512)\nvar slots = Bytes.new(4096)\n";
  const std::string per_slice = "(0...4).map {|z| (0...8).reduce(0) {|a, c| a + cells.get_float32(16 * (8 * z + c) + 4) } }.toList";
  for (const DepthSliceCase& c : cases) {
    Entity l = entity::create(t.w);
    transform::make_with(l, glm::vec3(0.0f, 0.0f, -c.depth), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    test_support::settle_world(t.w);
    const std::string got = t.run(buffers + "var items = [[" + test_support::script_entity(l) + ", " + num(c.size) +
                                  ", 1, 1, 0, 0, 0, 0, 0, 0]]\nCamera.froxelize(" + E + ", [4, 2, 4, 10], items, cells, slots)\n" +
                                  "return [items[0][6], items[0][9], " + per_slice + "]");
    std::string want = "[" + std::to_string(c.z0) + ", " + std::to_string(c.z1) + ", [";
    for (i32 z = 0; z < 4; ++z) want += std::string(z ? ", " : "") + (z >= c.z0 && z <= c.z1 ? "4" : "0");
    want += "]]";
    EXPECT(std::string("froxelize depth range/") + c.what + " gives " + want + " (got " + got + ")", got == want);
    entity::destroy(l);
  }
  // Nine spheres in the same eight cells (two slices of four) drop one insertion in each.
  Entity l = entity::create(t.w);
  transform::make_with(l, glm::vec3(0.0f, 0.0f, -15.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(t.w);
  std::string items = "var items = [";
  for (int i = 1; i <= 9; ++i)
    items += std::string(i > 1 ? ", " : "") + "[" + test_support::script_entity(l) + ", 0.5, 1, " + std::to_string(i) + ", 0, 0, 0, 0, 0, 0]";
  test::LogCapture log(spdlog::level::warn);
  const std::string got = t.run(buffers + items + "]\nCamera.froxelize(" + E + ", [4, 2, 4, 10], items, cells, slots)\nreturn " + per_slice);
  EXPECT("nine spheres fill slices 1 and 2 with eight each (got " + got + ")", got == "[0, 32, 32, 0]");
  EXPECT("and the warning counts the eight insertions dropped",
         log.has("`8` item to cluster insertions dropped, the cluster was already holding `8`"));
}

// Two boxes in the same cells: a repeat of one index counts a duplicate in each cell, two
// distinct indices count none.
void camera_bind_froxelize_block_duplicates() {
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  {
    CameraBindVM t;
    Entity e = entity::create_named(t.w, strings::add("eye"));
    camera::attach(e);
    test_support::settle_world(t.w);
    const std::string E = test_support::script_entity(e);
    t.run("Camera.set3D(" + E + ", 90, 1.3333333, 0.1, 100)\nCamera.look_at(" + E + ", [0, 0, 0], [0, 0, -1], [0, 1, 0])");
    for (const i32 second : {5, 6}) {
      FroxelBlocks fb(glm::vec4(4, 4, 8, 10), 8);
      fb.add_box(glm::vec3(-3.0f, 2.0f, -30.0f), 0.05f, 1, 5);
      fb.add_box(glm::vec3(-3.0f, 2.0f, -30.0f), 0.05f, 1, second);
      t.run(fb.call(E));
      const i32 cells = fb.stat("cells_passed") / 2;
      EXPECT("indices 5 and " + std::to_string(second) + " in the same " + std::to_string(cells) + " cells count " +
                 std::to_string(fb.stat("duplicates")) + " duplicates",
             cells > 0 && fb.stat("duplicates") == (second == 5 ? cells : 0));
    }
  }
  if (own_tasks) tasks::shutdown();
}

void register_camera_bind_tests() {
  vorn::test::register_test("camera.bind", "classes", camera_bind_cases);
  vorn::test::register_test("camera.bind", "cull", camera_bind_cull);
  vorn::test::register_test("camera.bind", "cascades", camera_bind_cascades);
  vorn::test::register_test("camera.bind", "froxelize", camera_bind_froxelize);
  vorn::test::register_test("camera.bind", "froxelize_block", camera_bind_froxelize_block);
  vorn::test::register_test("camera.bind", "froxel scatter", camera_bind_froxel_scatter);
  vorn::test::register_test("camera.bind", "sphere cells", camera_bind_sphere_cells);
  vorn::test::register_test("camera.bind", "fixture game", camera_fixture_game);
  vorn::test::register_test("camera.bind", "cascade count not finite", camera_bind_cascade_count_not_finite);
  vorn::test::register_test("camera.bind", "froxelize radius", camera_bind_froxelize_radius);
  vorn::test::register_test("camera.bind", "froxelize depth range", camera_bind_froxelize_depth_range);
  vorn::test::register_test("camera.bind", "froxelize_block duplicates", camera_bind_froxelize_block_duplicates);
}
VORN_TEST_REGISTRAR(register_camera_bind_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::camera_bind_test
