// Suite "plugin.draw.gl": the test plugin draws a quad through the "draw" table on the live
// renderer of a started project (Mesa's OpenGL under Xvfb in tools/render_suite.sh's gl run)
// and reads the target back through "render_image": the quad's half is red, the other half the
// clear colour. Without a renderer holding the engine's solid basis, or on the null device, the
// case skips.

#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.draw.gl");

namespace vr = vorn::render;
using namespace vorn;

constexpr const char* kCase = "the plugin's quad read back";

void plugin_draw_case() {
  vr::Renderer* r = vr::current();
  const vr::BasisData* basis = r ? vr::basis_data(vr::get_basis(draw::kSolidBasis)) : nullptr;
  if (!basis) return VORN_SKIP("plugin.draw.gl", kCase, "no renderer with the engine's solid basis (needs a started project)");
  if (!r->device || r->device->get_id() == core::id32("none")) return VORN_SKIP("plugin.draw.gl", kCase, vr::suite::kDeviceIsNone);
  std::vector<ID32> tags(basis->layers.items, basis->layers.items + basis->layers.count);
  const vnRange range{tags.data(), (u64)tags.size(), 0, (u64)sizeof(ID32)};
  plugin::ScopedHost host;
  plugin::testing::Project project;
  const u32 id = core::id32("plugin.draw.gl");
  plugin::load(project.copy("libvorn_test_plugin.so", "libdraw_gl.so").c_str(), id, id);
  auto draw = plugin::testing::symbol<int (*)(u32, const vnRange*, u8*)>(id, "vorn_test_plugin_draw_pixels");
  std::vector<u8> pixels(16 * 16 * 4, 0);
  const int size = draw ? draw(core::id32("plugin_draw_target"), &range, pixels.data()) : 0;
  EXPECT("the read-back is 16 x 16 rgba8 (got " + std::to_string(size) + " bytes)", size == 1024);
  struct Point {
    int x, y;
    bool red;
  };
  for (const Point& p : {Point{2, 3, true}, Point{6, 13, true}, Point{12, 8, false}}) {
    const u8* px = pixels.data() + 4 * (p.y * 16 + p.x);
    const std::string got = std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]) + " " +
                            std::to_string(px[3]);
    EXPECT(std::string(p.red ? "red" : "the clear colour") + " at " + std::to_string(p.x) + "," + std::to_string(p.y) +
               " (got " + got + ")",
           px[0] == (p.red ? 255 : 0) && px[1] == 0 && px[2] == 0 && px[3] == 255);
  }
  plugin::unload(id);
}

void register_plugin_draw_gl() { vorn::test::register_test("plugin.draw.gl", kCase, plugin_draw_case); }
VORN_TEST_REGISTRAR(register_plugin_draw_gl);

}}  // namespace VORN_UNIT
