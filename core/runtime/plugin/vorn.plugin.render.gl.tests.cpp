// Suite "plugin.render.gl": the test plugin clears a named image through a one-layer path of
// the "render" table on a real OpenGL device (Mesa under Xvfb in CTest's job; a SKIP without a
// context) and reads it back through "render_image"; three points show the clear colour.

#include <dlfcn.h>

#include <string>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.render.gl");

namespace vr = vorn::render;
using namespace vorn;

void plugin_clear_case() {
  vr::backend::gl_testing::RealDevice rd("plugin.render.gl", "the plugin's submission clears a target");
  if (!rd.ok) return;
  vr::Renderer* saved = vr::current();
  vr::Renderer* r = vr::init(rd.device);
  vr::set_current(r);
  vr::test::add_builtin_library(r);
  vr::ready(r);
  {
    plugin::ScopedHost host;
    plugin::testing::Project project;
    const u32 id = core::id32("plugin.render.gl");
    plugin::load(project.copy("libvorn_test_plugin.so", "librender_gl.so").c_str(), id, id);
    const plugin::PluginRecord* record = plugin::find(id);
    auto clear = record ? (int (*)(u32, float, float, float, u8*))dlsym(record->handle, "vorn_test_plugin_render_clear")
                        : nullptr;
    u8 pixels[64] = {};
    const int size = clear ? clear(vr::backend::gl_testing::intern("plugin_clear"), 1.0f, 0.5f, 0.0f, pixels) : 0;
    EXPECT("the read-back is 4 x 4 rgba8 (got " + std::to_string(size) + " bytes)", size == 64);
    struct Point {
      int x, y;
    };
    for (const Point& p : {Point{0, 0}, Point{3, 0}, Point{1, 3}}) {
      const u8* px = pixels + 4 * (p.y * 4 + p.x);
      const std::string at = std::to_string(p.x) + "," + std::to_string(p.y);
      EXPECT("the clear colour at " + at + " (got " + std::to_string(px[0]) + " " + std::to_string(px[1]) + " " +
                 std::to_string(px[2]) + " " + std::to_string(px[3]) + ")",
             px[0] == 255 && (px[1] == 127 || px[1] == 128) && px[2] == 0 && px[3] == 255);
    }
  }
  vr::shutdown(r);
  vr::set_current(saved);
}

void register_plugin_render_gl() {
  vorn::test::register_test("plugin.render.gl", "the plugin's submission clears a target", plugin_clear_case);
}
VORN_TEST_REGISTRAR(register_plugin_render_gl);

}}  // namespace VORN_UNIT
