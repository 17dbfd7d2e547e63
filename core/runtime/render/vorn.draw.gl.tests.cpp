// "render.draw.line": a draw context's 3D line, drawn on a real OpenGL context with the line
// basis's functions from the engine's built-in library, covers the pixels it should (read back
// from a 64 x 64 target). The streams come from a context on the recording device; the draw
// replays them on the GL device (tools/xvfb_suite.sh).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.draw.line");

namespace {

using namespace vorn;
using namespace vorn::render;
namespace gl_testing = vorn::render::backend::gl_testing;

constexpr i32 kSize = 64;

// The nine streams and the indices of what a context drew, copied out before commit.
struct LineDrawing {
  std::vector<f32> streams[draw::kDrawStreamsMax];
  std::vector<u32> indices;
};

// A line of thickness 4 with square caps from `from` to `to`.
LineDrawing draw_line(glm::vec3 from, glm::vec3 to) {
  draw::test::DrawFixture fx;
  draw::PathStyle style;
  style.thickness = 4;
  style.cap = 1;
  style.color = {0, 1, 0, 1};
  draw::line3D(fx.ctx, from, to, style);
  LineDrawing out;
  for (u32 s = 0; s < draw::kDrawStreamsMax; ++s)
    out.streams[s].assign(fx.data().line_streams[s].begin(), fx.data().line_streams[s].end());
  out.indices.assign(fx.data().line_indices.begin(), fx.data().line_indices.end());
  return out;
}

// One line along each axis, off the centre on the other: (-20, 8) to (20, 8) covers a 44 x 4
// unit rectangle, (-12, -20) to (-12, 20) a 4 x 44 one, so a thickness or cap taken along the
// wrong axis shows (rows read from the bottom, as the device stores render targets).
void line_coverage_case() {
  struct Case {
    const char* name;
    glm::vec3 from, to;
    glm::vec2 centre, half;  // of the covered rectangle, in world units from the target's centre
  };
  const Case cases[] = {{"across", {-20, 8, 0}, {20, 8, 0}, {0, 8}, {22, 2}},
                        {"down", {-12, -20, 0}, {-12, 20, 0}, {-12, 0}, {2, 22}}};
  gl_testing::RealDevice rd(kSuite, "a line of thickness 4 covers its pixels");
  if (!rd.ok) return;
  backend::DeviceGL& dev = *rd.device;
  u32 vao = 0;
  gl::fn().GenVertexArrays(1, &vao);
  gl::fn().BindVertexArray(vao);
  const char* const attributes[9] = {"pos", "next", "previous", "color", "corner", "dash", "orient", "atlas", "tile"};
  for (const char* s : attributes) gl_testing::intern(s);
  for (const char* s : {"line_vertex", "line_fragment", "draw", "view", "line", "glsl.450"}) gl_testing::intern(s);
  std::vector<uint8_t> bytes = render::test::builtin_form_bytes("builtin");
  ZEDELibrary* lib = zede_library_read(vn::default_allocator(), kBuiltinLibrary, bytes.data(), (i64)bytes.size()).library;
  VORN_CHECK(kSuite, "the built-in library reads", lib != nullptr);
  if (!lib) return;
  std::vector<std::pair<const char*, u32>> format;
  for (const char* a : attributes) format.push_back({a, 16});
  backend::RenderStateInfo info = gl_testing::state_info(lib->id, "line_vertex", "line_fragment", format);
  for (u32 s = 0; s < 9; ++s) {
    info.format.attributes[s].buffer = s;
    info.format.strides[s] = 16;
  }
  info.desc.id = gl_testing::intern("test: draw line");
  backend::RenderState state = gl_testing::build(dev, info, lib);
  VORN_CHECK(kSuite, "the line functions build", dev.render_state_ready(state));

  // One world unit a pixel: view-projection and projection scale by 2 / 64.
  float4x4 vp = render::test::geo_identity();
  vp.m[0][0] = vp.m[1][1] = 2.0f / kSize;
  const float4x4 world = render::test::geo_identity();
  InputBuffer draw_in = gl_testing::row_buffer(dev, lib, "Draw", "draw");
  InputBuffer view_in = gl_testing::row_buffer(dev, lib, "View", "view");
  VORN_CHECK(kSuite, "Draw and View buffers", draw_in && view_in);
  internal::ViewConstants vc{};
  vc.view_projection = vp;
  vc.projection = vp;
  vc.viewport[2] = vc.viewport[3] = (f32)kSize;
  vc.flags = 0xFFFFFFFFu;
  dev.input_buffer_set_data(view_in, &vc, (i32)sizeof vc, 0);
  dev.input_buffer_set_data(draw_in, &world, (i32)sizeof world, 0);

  for (const Case& c : cases) {
    const LineDrawing drawing = draw_line(c.from, c.to);
    VORN_CHECK(kSuite, std::string(c.name) + ": the context drew a capped line",
               drawing.indices.size() == 24 && drawing.streams[0].size() == 80);
    VertexBuffer vbs[9] = {};
    for (u32 s = 0; s < 9; ++s)
      dev.create_vertex_buffer(&vbs[s], drawing.streams[s].data(), (i32)(drawing.streams[s].size() * 4));
    IndexBuffer ib = 0;
    dev.create_index_buffer(&ib, drawing.indices.data(), (i32)(drawing.indices.size() * 4));
    Image target = 0;
    backend::RenderPassInfo pass = gl_testing::clear_target_pass(dev, kSize, &target);
    const InputBinding bindings[2] = {{draw_in, 0, 0, 0}, {view_in, 1, 0, 0}};
    gl_testing::submit_recorded(dev, [&](backend::CommandBuffer* cb) {
      backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
      backend::create(cb, backend::CmdSetRenderState{state});
      backend::create(cb, backend::CmdSetCull{(u32)CullMode::none});
      backend::record_set_input_buffers(cb, bindings, 2);
      for (u32 s = 0; s < 9; ++s) backend::record_set_vertex_buffer(cb, vbs[s], s, s, backend::BufferKind::vertex);
      backend::CmdDrawIndexed d{};
      d.primitive = 3;
      d.count = drawing.indices.size();
      d.index_type = 2;
      d.index_buffer = ib;
      d.instance_count = 1;
      backend::record_draw_indexed(cb, d);
      backend::end_render_encoder(re);
    });
    i32 size = 0;
    char* px = dev.image_get_bytes(target, &size, 0);
    bool covered = px && size == kSize * kSize * 4, clear = covered;
    i32 drawn = 0;
    for (i32 y = 0; px && y < kSize; ++y)
      for (i32 x = 0; x < kSize; ++x) {
        const u8* p = (const u8*)px + (y * kSize + x) * 4;
        // Pixel centres in world units from the target's centre.
        const f32 cx = (f32)x + 0.5f - kSize / 2, cy = (f32)y + 0.5f - kSize / 2;
        const bool inside = std::fabs(cx - c.centre.x) < c.half.x && std::fabs(cy - c.centre.y) < c.half.y;
        const bool green = p[0] == 0 && p[1] == 255 && p[2] == 0;
        drawn += green ? 1 : 0;
        if (inside)
          covered = covered && green;
        else
          clear = clear && p[0] == 0 && p[1] == 0 && p[2] == 0;
      }
    free(px);
    VORN_CHECK(kSuite, std::string(c.name) + ": the 44 x 4 pixels of the capped line are covered", covered && drawn == 44 * 4);
    VORN_CHECK(kSuite, std::string(c.name) + ": every other pixel keeps the clear colour", clear);
    VORN_CHECK(kSuite, "no GL error", gl_testing::gl_clean());
    dev.destroy_image(target);
    for (VertexBuffer vb : vbs) dev.destroy_vertex_buffer(vb);
    dev.destroy_index_buffer(ib);
  }
  dev.destroy_input_buffer(draw_in);
  dev.destroy_input_buffer(view_in);
  zede_library_free(vn::default_allocator(), lib);
  gl::fn().BindVertexArray(0);
}

void register_draw_gl_tests() {
  vorn::test::register_test("render.draw.line", "a line of thickness 4 on OpenGL", line_coverage_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_draw_gl_tests);

}}  // namespace VORN_UNIT
