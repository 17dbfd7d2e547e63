// Suite "render.view": the render view table (handles, the default view, set keeping the
// previous-frame pair) with and without a renderer.

#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/vorn.test.h"

VORN_TEST_SUITE("render.view");

namespace vorn::render::view_test {

bool is_identity(const float4x4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (m.m[c][r] != (c == r ? 1.0f : 0.0f)) return false;
  return true;
}

void render_view_table() {
  Renderer* saved = current();
  set_current(nullptr);
  EXPECT("without a renderer create gives 0 and 0 is not valid",
         create_render_view(default_render_view()) == 0 && !render_view_valid(0));
  set_current(saved);

  render::test::RecordingRenderer fixture(false);
  const RenderViewData* fallback = get_render_view(0);
  EXPECT("an invalid handle reads the default view: four identities, near and far 0",
         is_identity(fallback->projection) && is_identity(fallback->view) && is_identity(fallback->prev_projection) &&
             is_identity(fallback->prev_view) && fallback->near_plane == 0 && fallback->far_plane == 0);
  i32 before = render_view_count();
  RenderView v = create_render_view(default_render_view());
  EXPECT("create gives a valid handle", v != 0 && render_view_valid(v) && render_view_count() == before + 1);

  RenderViewData d = default_render_view();
  d.projection.m[0][0] = 2.0f;
  d.view.m[3][2] = -5.0f;
  d.prev_projection.m[1][1] = 9.0f;
  d.near_plane = 0.1f;
  d.far_plane = 100.0f;
  render_view_set(v, d);
  const RenderViewData* got = get_render_view(v);
  EXPECT("set replaces projection, view, near and far", got->projection.m[0][0] == 2.0f && got->view.m[3][2] == -5.0f &&
                                                            got->near_plane == 0.1f && got->far_plane == 100.0f);
  EXPECT("and keeps the view's previous-frame pair", is_identity(got->prev_projection) && is_identity(got->prev_view));

  destroy_render_view(v);
  EXPECT("destroy frees the handle", !render_view_valid(v) && render_view_count() == before && is_identity(get_render_view(v)->projection));
}

void register_render_view_tests() { vorn::test::register_test("render.view", "table", render_view_table); }
VORN_TEST_REGISTRAR(register_render_view_tests);

}  // namespace vorn::render::view_test
