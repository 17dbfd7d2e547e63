// Suite "camera.bind": the script classes Camera and Light driven through a VM of the case's
// own: lifetime, projections and their write-back, conversions, argument errors, unit
// conversions and the light queries.

#include <cstring>
#include <string>

#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

VORN_TEST_SUITE("camera.bind");

namespace vorn::world::camera_bind_test {

const char kCameraScriptModule[] =
    "class Camera {\n"
    "  foreign static create(e)\n"
    "  foreign static has(e)\n"
    "  foreign static destroy(e)\n"
    "  foreign static set2D(e, x, y, w, h, n, f)\n"
    "  foreign static set3D(e, fov, aspect, n, f)\n"
    "  foreign static set_zoom2D(e, z)\n"
    "  foreign static get_zoom2D(e)\n"
    "  foreign static get_projection(e)\n"
    "  foreign static get_aspect(e)\n"
    "  foreign static get_default(w)\n"
    "  foreign static set_default_for(w, slot, e)\n"
    "  foreign static get_default_for(w, slot)\n"
    "  foreign static look_at(e, eye, target, up)\n"
    "  foreign static world_point_to_view(e, x, y, z, out)\n"
    "  foreign static world_point_to_screen(e, x, y, z)\n"
    "  foreign static screen_point_to_world(e, x, y)\n"
    "  foreign static get_frustum(e)\n"
    "  foreign static get_view_matrix(e, out)\n"
    "  foreign static set_view_matrix(e, m)\n"
    "}\n";
const char kLightScriptModule[] =
    "class Light {\n"
    "  foreign static units_to_canonical(u, k, v)\n"
    "  foreign static units_from_canonical(u, k, v)\n"
    "  foreign static get_lights_in_sphere(w, c, r, casters, precise)\n"
    "  foreign static count_lights_in_sphere(w, c, r, casters, precise)\n"
    "  foreign static get_directional_lights(w)\n"
    "}\n";

const char kBindCameraBlock[] =
    "block = { fields = [\n"
    "  { name = \"kind\" type = \"id32\" tags = [] }\n"
    "  { name = \"zoom\" type = \"number\" default = 1 tags = [] }\n"
    "  { name = \"offset\" type = \"float2\" default = [0, 0] tags = [] }\n"
    "  { name = \"size\" type = \"float2\" default = [0, 0] tags = [] }\n"
    "] }";
const char kBindLightBlock[] =
    "block = { fields = [\n"
    "  { name = \"light\" type = \"id32\" tags = [] }\n"
    "  { name = \"range\" type = \"number\" default = 2 tags = [] }\n"
    "] }";

void bind_window_size(i32* w, i32* h) {
  *w = 800;
  *h = 600;
}

struct CameraBindVM {
  render::test::RecordingRenderer renderer{false};
  test_support::ScopedUniverse scope;
  camera::WindowHooks saved = camera::window_hooks();
  World w = 0;
  test_support::BindingVM script{"camera_bind_case_", std::string("import \"") + camera::kModifierName +
                                                          "\" for Camera\nimport \"" + light::kModifierName +
                                                          "\" for Light\n"};

  CameraBindVM() {
    camera::set_window_hooks({bind_window_size, nullptr});
    for (const char* s : {camera::kModifierName, light::kModifierName, "2d", "3d", "cull"}) strings::add(s);
    blocks::define(camera::kModifier, kBindCameraBlock, sizeof(kBindCameraBlock) - 1);
    blocks::define(light::kModifier, kBindLightBlock, sizeof(kBindLightBlock) - 1);
    w = create(strings::add("camera.bind.test"));
    script.declare(camera::kModifierName, kCameraScriptModule);
    script.declare(light::kModifierName, kLightScriptModule);
  }
  ~CameraBindVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
    camera::set_window_hooks(saved);
  }
  std::string run(const std::string& body) { return script.run(body); }
};


void camera_bind_cases() {
  CameraBindVM t;
  Entity e = entity::create_named(t.w, strings::add("cam"));
  Entity plain = entity::create_named(t.w, strings::add("plain"));
  std::string E = test_support::script_entity(e), P = test_support::script_entity(plain), W = test_support::script_world(t.w);
  struct BindCase {
    std::string body, expect;
  };
  const BindCase cases[] = {
      {"return Camera.has(" + E + ")", "false"},
      {"return Camera.create(" + E + ") != 0 && Camera.has(" + E + ")", "true"},
      {"return Camera.get_default(" + W + ")", E},
      {"Camera.set2D(" + E + ", 0, 0, 800, 600, -10, 10)\nCamera.set_zoom2D(" + E + ", 2)\nreturn Camera.get_zoom2D(" + E + ")", "2"},
      {"return Camera.world_point_to_screen(" + E + ", 400, 300, 0)[0]", "800"},
      {"var out = [9, 9]\nCamera.world_point_to_view(" + E + ", 1, 2, 3, out)\nreturn out", "[1, 2, 3]"},
      {"Camera.set3D(" + E + ", 90, 1, 1, 10)\nCamera.look_at(" + E + ", [0, 0, 5], [0, 0, 0], [0, 1, 0])\n"
       "var ray = Camera.screen_point_to_world(" + E + ", 400, 300)\nreturn [ray[2].round, ray[5].round]",
       "[4, -1]"},
      {"return [Camera.get_projection(" + E + "), Camera.get_aspect(" + E + ")]", "[1, 1]"},
      {"return Camera.get_frustum(" + E + ").count", "24"},
      {"var m = Camera.get_view_matrix(" + E + ", null)\nm[14] = -7\nCamera.set_view_matrix(" + E + ", m)\nreturn Camera.get_view_matrix(" + E +
           ", null)[14]",
       "-7"},
      {"return Camera.set_view_matrix(" + E + ", [1, 2])", "!matrix must be a list of 16 numbers"},
      {"return Camera.get_zoom2D(" + P + ")", "!entity has no camera"},
      {"Camera.set_default_for(" + W + ", \"cull\", " + P + ")\nreturn Camera.get_default_for(" + W + ", \"cull\")", P},
      {"return Camera.get_default(0)", "!invalid world"},
      {"return Light.units_to_canonical(\"candela\", \"punctual\", 100)", "1256.637061435917"},
      {"return Light.units_from_canonical(\"ev\", \"directional\", 2.5)", "0"},
      {"return Light.units_to_canonical(\"watts\", \"punctual\", 5)", "5"},
      {"return Light.get_lights_in_sphere(0, [0, 0], 1, false, false)", "!invalid world"},
      {"return Light.count_lights_in_sphere(" + W + ", 3, 1, false, false)", "!float3 expected a list as input"},
      {"return Light.count_lights_in_sphere(" + W + ", [0], 1, false, false)", "!float3 arguments require at least 2 elements (x,y,?z)"},
  };
  for (const BindCase& c : cases) {
    std::string got = t.run(c.body);
    EXPECT(c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
  EXPECT("a script setter writes the block", [&] {
    ModifierView v = modifier::get_view(camera::kModifier, e);
    return v.valid && blocks::field_get<ID32>(v.data, v.instance, blocks::get_field_index(v.data, core::id32("kind"))) == core::id32("3d");
  }());

  // Lights: two in reach of the sphere at the origin, one far away.
  for (glm::vec3 p : {glm::vec3(1, 0, 0), glm::vec3(0, 1.5f, 0), glm::vec3(50, 0, 0)}) {
    Entity l = entity::create(t.w);
    transform::make_with(l, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    modifier_create(light::kModifier, l);
  }
  test_support::settle_world(t.w);
  EXPECT("Light.count_lights_in_sphere counts the lights in reach",
         t.run("return Light.count_lights_in_sphere(" + W + ", [0, 0], 1, false, true)") == "2");
  std::string set = t.run("return Light.get_lights_in_sphere(" + W + ", [0, 0, 0], 1, false, false)");
  u32 handle = (u32)std::stoul(set);
  EXPECT("Light.get_lights_in_sphere returns a set of the lights", set::valid(handle) && set::count(handle) == 2);
  set::destroy(handle);
}

void register_camera_bind_tests() { vorn::test::register_test("camera.bind", "classes", camera_bind_cases); }
VORN_TEST_REGISTRAR(register_camera_bind_tests);

}  // namespace vorn::world::camera_bind_test
