// Suite "script.render.gl": a script draws on a real OpenGL device (Mesa under Xvfb in CTest's
// job; a SKIP without a context): it clears a named image through a one-layer path submitted at
// once, reads the pixels back, round-trips them through a PNG, and takes the spherical
// harmonics of a cube map, compared with the projection called from C++.

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.render.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.render.gl");

namespace {

namespace vr = vorn::render;
using vorn::script::render::testing::kCubeFaceColors;
using vorn::script::render::testing::sh_matches_faces;

constexpr const char* kImports =
    "import \"vorn: render\" for Render, Image, ImageDesc, RenderLayerDesc\n"
    "import \"vorn: bytes\" for Floats, Bytes\n";

std::string half_of(float v) {
  // The half-float bits of the few values the faces use.
  if (v == 1.0f) return "0x3C00";
  if (v == 0.5f) return "0x3800";
  if (v == 0.25f) return "0x3400";
  return "0";
}

void gl_case() {
  vr::backend::gl_testing::RealDevice rd("script.render.gl", "a script draws on the OpenGL device");
  if (!rd.ok) return;
  vorn::test::blocks_fixture::Scope blocks;
  vr::Renderer* saved = vr::current();
  vr::Renderer* r = vr::init(rd.device);
  vr::set_current(r);
  vr::test::add_builtin_library(r);
  vr::ready(r);
  {
    vorn::script::io::testing::ScriptVM script;
    std::string block_source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    std::string render_source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/render.wren");
    bool ok = script.interpret("vorn: blocks", block_source) && script.interpret("vorn: render", render_source);
    EXPECT("the render module compiles", ok);
    int cases = 0;
    auto eval = [&](const std::string& lines) {
      std::string module = "render_gl_case_" + std::to_string(cases++);
      if (!script.interpret(module, kImports + vorn::script::io::testing::eval_source(lines))) return std::string("<compile error>");
      return script.text_of(module, "R");
    };
    const std::string clear =
        "var image = Image.create(ImageDesc.new(\"clear\", 3, 1, 4, 4))\n"
        "Render.define_resource(\"script_clear\", image)\n"
        "var path = Render.create_path()\n"
        "var layer = RenderLayerDesc.new(\"clear\")\n"
        "layer.color(0, \"script_clear\")\n"
        "layer.clear(0, 1, 0, 0, 1)\n"
        "Render.path_add_render_layer(path, \"clear\", layer)\n"
        "var id = Floats.new(16)\n"
        "id.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])\n"
        "Render.submit_now(Render.create_set(), path, \"script_clear\", [0, 0, 1, 1], id, id, null, true)\n"
        "var back = Bytes.new(0)\n"
        "Image.get_bytes(image, back)\n";
    std::string got = eval(clear +
                           "var all = true\n"
                           "for (p in 0...16) all = all && back.get_uint8(4 * p) == 255 && back.get_uint8(4 * p + 1) == 0 && "
                           "back.get_uint8(4 * p + 3) == 255\n"
                           "[back.get_uint8(0), back.get_uint8(1), back.get_uint8(2), back.get_uint8(3), all]");
    EXPECT("the one-layer path clears the named image to red (got " + got + ")", got == "[255, 0, 0, 255, true]");
    got = eval(clear +
               "var copy = Image.from_data(Image.encode(image, 0, \"png\"))\n"
               "var again = Bytes.new(0)\n"
               "Image.get_bytes(copy, again)\n"
               "var same = again.length_() == back.length_()\n"
               "for (i in 0...back.length_()) same = same && again.get_uint8(i) == back.get_uint8(i)\n"
               "[Image.get_width(copy), Image.get_height(copy), same]");
    EXPECT("a PNG of it decodes into the same pixels (got " + got + ")", got == "[4, 4, true]");

    // A 4x4 rgba16Float cube, one colour a face.
    std::string cube =
        "var d = ImageDesc.new(\"cube\", 6, 10, 4, 4)\n"
        "var cube = Image.create(d)\n"
        "var face = Bytes.new(128)\n";
    for (int f = 0; f < 6; ++f) {
      cube += "for (p in 0...16) {\n";
      for (int c = 0; c < 3; ++c) cube += "  face.set_uint16(8 * p + " + std::to_string(2 * c) + ", " + half_of(kCubeFaceColors[f][c]) + ")\n";
      cube += "  face.set_uint16(8 * p + 6, 0x3C00)\n}\n";
      cube += "Image.update(cube, 0, " + std::to_string(f) + ", 0, 0, 4, 4, face)\n";
    }
    got = eval(cube + "var sh = Image.sh_coeffs(cube)\nsh == null ? \"null\" : sh.join(\",\")");
    bool close = sh_matches_faces(got, kCubeFaceColors, 4);
    EXPECT("sh_coeffs of an rgba16Float cube gives what sh_project gives for its faces (got " + got + ")", close);
  }
  vr::shutdown(r);
  vr::set_current(saved);
}

}  // namespace

static void register_script_render_gl() {
  vorn::test::register_test("script.render.gl", "a script draws on the OpenGL device", gl_case);
}
VORN_TEST_REGISTRAR(register_script_render_gl);

}}  // namespace VORN_UNIT
