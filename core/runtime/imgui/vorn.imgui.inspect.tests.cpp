// "debugvis.inspect": the texel view and the image inspector. Headless on the panel frame
// fixture: fitting, grid snapping and centring, wheel zoom steps and limits, the free-pan
// tooltip, one texel fill a frame, value labels and their colours, alpha modes, the refusals of
// images and regions. On a renderer with the inspect bases (the render test project, also on
// the null device): the preview cache (eviction, one material per layer), windows (one per
// image, "gone" after the image, closing) and the draw commands' texture ids.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/imgui/vorn.imgui.texel_view.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.inspect");

namespace {

using namespace vorn;
namespace tv = vorn::imgui::texel_view;
namespace insp = vorn::imgui::inspect;
namespace fixture = vorn::imgui::test;

const ImTextureID kTexture = imgui::texture_id(0x1234);

// A texel view context of the case's own with a fill hook that counts its calls and gives
// texel (x, y) the value (x / 8, y / 8, 0.5, 1).
struct ViewScope {
  static inline i32 fills = 0;
  static inline f32 texels[64 * 64 * 4];
  tv::Context* previous = tv::context();
  tv::Context* context = tv::create_context();
  ViewScope() {
    fills = 0;
    context->fill = [](tv::View*, ImTextureID, i32 x, i32 y, i32 w, i32 h, tv::TexelBuffer* out) {
      ++fills;
      if ((i64)w * h > 64 * 64) return false;
      for (i32 j = 0; j < h; ++j)
        for (i32 i = 0; i < w; ++i) {
          f32* t = texels + (j * w + i) * 4;
          t[0] = (f32)(x + i) / 8, t[1] = (f32)(y + j) / 8, t[2] = 0.5f, t[3] = 1;
        }
      *out = tv::TexelBuffer{};
      out->floats = texels;
      out->stride = 4, out->pitch = w * 4, out->x = x, out->y = y, out->width = w, out->height = h;
      out->channels = 4;
      return true;
    };
  }
  ~ViewScope() {
    tv::destroy_context(context);
    tv::set_context(previous);
  }
};

// One view "##view" of a texture drawn inside the fixture's window.
struct ViewFrame {
  fixture::Frame frame{1024, ImVec2(900, 900)};
  tv::View* view = nullptr;
  void draw(ImVec2 texture_size, u64 flags, ImVec2 size, bool labels = false) {
    frame.frame([&] {
      if (tv::begin_sized("##view", kTexture, texture_size, flags, size)) {
        if (labels) {
          tv::TexelLabels l;
          tv::label_preset(l, 3);
          tv::draw_annotations(l, 0);
        }
      }
      view = tv::current_view();
      tv::end();
    });
  }
  ImVec2 centre() const { return ImVec2(view->view_pos.x + view->view_size.x * 0.5f, view->view_pos.y + view->view_size.y * 0.5f); }
  void wheel(f32 y) {
    input::InputEvent e;
    e.type = input::mouse_wheel;
    e.wheel_y = y;
    frame.post(e);
  }
};

void texel_view_fit() {
  {
    // Destroying the current context leaves none current; destroying another keeps it.
    tv::Context* previous = tv::context();
    tv::Context* a = tv::create_context();
    tv::Context* b = tv::create_context();
    tv::set_context(a);
    tv::destroy_context(b);
    const bool kept = tv::context() == a;
    tv::destroy_context(a);
    EXPECT("destroying another context keeps the current one, destroying the current one leaves none",
           kept && tv::context() == nullptr);
    tv::set_context(previous);
  }
  {
    ViewScope scope;
    ViewFrame v;
    v.draw(ImVec2(16, 16), tv::kFillWidth, ImVec2(600, 600));
    // 600 / 16 = 37.5 lays the view out (one UV across), then the grid snaps the scale to 38.
    EXPECT("a 16 x 16 texture fitted to 600 px snaps from 37.5 to 38 with the grid on",
           v.view && v.view->scale.y == 38.0f && v.view->scale.x == 38.0f && v.view->uv0.x == 0 && v.view->uv1.x == 1 &&
               v.view->options.grid_color[3] == 1.0f && std::fabs(v.view->options.grid_width[1] - 1.0f / 38) < 1e-6f);
  }
  {
    ViewScope scope;
    ViewFrame v;
    v.draw(ImVec2(64, 32), 0, ImVec2(398, 298));
    EXPECT("a 64 x 32 texture at scale 1 in a 400 x 300 px panel is centred at offset (168, 134)",
           v.view && v.view->scale.x == 1.0f && v.view->scale.y == 1.0f && v.view->view_size.x == 64 &&
               v.view->view_size.y == 32 && v.view->view_offset.x == 168 && v.view->view_offset.y == 134 &&
               v.view->uv0.x == 0 && v.view->uv1.x == 1 && v.view->uv0.y == 0 && v.view->uv1.y == 1 &&
               v.view->uv_size.x == 1 && v.view->uv_size.y == 1 && v.view->pan.x == 0.5f && v.view->pan.y == 0.5f && v.view->options.grid_color[3] == 0);
    v.draw(ImVec2(64, 32), 0, ImVec2(398, 298));
    EXPECT("and the next frame keeps it centred, its flags as the first frame set them",
           v.view->view_offset.x == 168 && v.view->view_offset.y == 134 && !(v.view->flags & tv::kFreePan));
  }
}

void texel_view_zoom() {
  ViewScope scope;
  struct Step {
    f32 start;
    f32 wheel;  // engine wheel y: negative zooms in
    f32 after, next;
  } steps[] = {
      {0.8f, -1, 1.0f, 1.0f},  // 1:1 is never skipped
      {4.0f, -1, 5.2f, 5.0f},  // at the threshold: free, then the grid rounds
      {5.0f, -1, 7.0f, 7.0f},  // 6.5 rounded up
      {7.0f, 1, 5.0f, 5.0f},   // 5.38 rounded down
      {500.0f, -1, 500.0f, 500.0f},
      {0.02f, 1, 0.02f, 0.02f},
  };
  for (const Step& s : steps) {
    ViewFrame v;
    const ImVec2 tex(64, 64);
    v.draw(tex, 0, ImVec2(398, 398));
    tv::set_scale(*v.view, ImVec2(s.start, s.start));
    v.frame.move(v.centre().x, v.centre().y);
    v.draw(tex, 0, ImVec2(398, 398));
    v.frame.move(v.centre().x, v.centre().y);
    v.wheel(s.wheel);
    v.draw(tex, 0, ImVec2(398, 398));
    const f32 after = v.view->scale.y;
    v.draw(tex, 0, ImVec2(398, 398));
    const f32 next = v.view->scale.y;
    EXPECT("zoom from " + std::to_string(s.start) + (s.wheel < 0 ? " in" : " out") + " gives " +
               std::to_string(s.after) + ", then " + std::to_string(s.next),
           std::fabs(after - s.after) < 1e-4f && std::fabs(next - s.next) < 1e-4f);
  }
  ViewFrame v;
  v.draw(ImVec2(64, 64), 0, ImVec2(398, 398));
  tv::set_scale(*v.view, ImVec2(1e6f, 1e-6f));
  EXPECT("the scale is kept in [0.02, 500], each axis's grid line a texel of its own scale wide",
         v.view->scale.x == 500.0f && v.view->scale.y == 0.02f && v.view->options.grid_width[0] == 1.0f / 500 &&
             v.view->options.grid_width[1] == 1.0f / 0.02f);
}

void texel_view_tooltip_and_fills() {
  ViewScope scope;
  ViewFrame v;
  const ImVec2 tex(8, 4);
  v.draw(tex, tv::kFreePan, ImVec2(200, 200));
  tv::set_scale(*v.view, ImVec2(10, 10));
  v.draw(tex, tv::kFreePan, ImVec2(200, 200));
  // 200 px at 10 px a texel show 20 texels about the pan 0.5, 2.5 UV across and 5 down:
  // x + 160 is 6 texels right of the centre, UV 1.25; y + 135 is 3.5 texels below it, UV 1.375
  // (past 1 on both axes, so each wraps by its own side).
  v.frame.move(v.view->view_pos.x + 160, v.view->view_pos.y + 135);
  v.draw(tex, tv::kFreePan, ImVec2(200, 200));
  v.draw(tex, tv::kFreePan, ImVec2(200, 200));
  EXPECT("free pan shows UV (-0.75, -2) to (1.75, 3) about the pan 0.5",
         v.view->uv0.x == -0.75f && v.view->uv0.y == -2.0f && v.view->uv1.x == 1.75f && v.view->uv1.y == 3.0f);
  const tv::Hover& h = v.view->hover;
  EXPECT("free pan at UV (1.25, 1.375) of an 8 x 4 texture shows texel (2, 1) and its value",
         h.frame == ImGui::GetFrameCount() && std::fabs(h.uv[0] - 1.25f) < 1e-5f && std::fabs(h.uv[1] - 1.375f) < 1e-5f &&
             h.texel[0] == 2 && h.texel[1] == 1 && h.value[0] == 0.25f && h.value[1] == 0.125f && h.value[3] == 1);

  // Labels and the tooltip in one frame share one fill; a kept buffer needs none next frame.
  ViewScope::fills = 0;
  v.draw(tex, tv::kFreePan, ImVec2(200, 200), true);
  const i32 one_frame = ViewScope::fills;
  tv::set_context(scope.context);
  v.frame.frame([&] {
    tv::set_next_flags(tv::kKeepBuffer, 0);
    tv::begin_sized("##view", kTexture, tex, tv::kFreePan, ImVec2(200, 200));
    tv::end();
  });
  const i32 kept_before = ViewScope::fills;
  v.draw(tex, tv::kFreePan, ImVec2(200, 200), true);
  EXPECT("labels and the tooltip make one fill a frame, a kept buffer none the next",
         one_frame == 1 && ViewScope::fills == kept_before && (v.view->flags & tv::kKeepBuffer));

  // A fill that fails: no tooltip that frame.
  scope.context->fill = [](tv::View*, ImTextureID, i32, i32, i32, i32, tv::TexelBuffer*) { return false; };
  v.frame.frame([&] {
    tv::set_next_flags(0, tv::kKeepBuffer);
    tv::begin_sized("##view", kTexture, tex, tv::kFreePan, ImVec2(200, 200));
    tv::end();
  });
  v.draw(tex, tv::kFreePan, ImVec2(200, 200));
  EXPECT("a failing fill shows no tooltip", v.view->hover.frame < ImGui::GetFrameCount());
}

void texel_view_labels_and_modes() {
  struct Shade {
    f32 value[4];
    bool black;
  } shades[] = {{{0.9f, 0.9f, 0.9f, 1}, true}, {{0.9f, 0.9f, 0.9f, 0.2f}, false}, {{0.1f, 0.2f, 0.1f, 1}, false}};
  bool colours = true;
  for (const Shade& s : shades) colours = colours && tv::label_is_black(s.value) == s.black;
  EXPECT("labels are black over (0.9, 0.9, 0.9, 1) and white over alpha 0.2 or dark texels", colours);

  const f32 nan = std::nanf(""), inf = INFINITY;
  struct Label {
    i32 preset;
    f32 value[4];
    const char* text;
  } labels[] = {
      {0, {1, 0.5f, 0, 1}, "#FF8000FF"},
      {1, {1, 0.5f, 0, 1}, "R:#FF\nG:#80\nB:#00\nA:#FF"},
      {2, {2, -1, nan, 1}, "R:255\nG:  0\nB:  0\nA:255"},
      {3, {0.25f, 1, 0, 1}, "0.250\n1.000\n0.000\n1.000"},
      {3, {nan, inf, -inf, 0.5f}, "nan\ninf\n-inf\n0.500"},
  };
  bool texts = true;
  for (const Label& l : labels) {
    tv::TexelLabels d;
    tv::label_preset(d, l.preset);
    char out[64];
    tv::format_label(d, l.value, out, sizeof out);
    if (strcmp(out, l.text) != 0) texts = false;
  }
  tv::TexelLabels kept;
  tv::label_preset(kept, 0);
  tv::label_preset(kept, 4);
  char small[6];
  tv::TexelLabels floats;
  tv::label_preset(floats, 3);
  const f32 big[4] = {12345.0f, 1, 1, 1};
  tv::format_label(floats, big, small, sizeof small);
  EXPECT("label presets format bytes and floats, non-finite floats as words, within the buffer",
         texts && strcmp(kept.format, "#%02X%02X%02X%02X") == 0 && kept.lines == 1 && strcmp(small, "12345") == 0);

  ViewScope scope;
  ViewFrame v;
  struct Mode {
    i32 mode;
    f32 background[4];
    f32 premultiply, disable_alpha, checkers;
  } modes[] = {{0, {0, 0, 0, 0}, 0, 0, 0},
               {1, {0, 0, 0, 1}, 1, 1, 0},
               {2, {1, 1, 1, 1}, 1, 1, 0},
               {3, {0.25f, 0.5f, 0.75f, 1}, 1, 1, 0},
               {4, {0, 0, 0, 1}, 1, 1, 1}};
  bool all = true;
  v.frame.frame([&] {
    tv::begin_sized("##view", kTexture, ImVec2(8, 8), 0, ImVec2(100, 100));
    const f32 custom[4] = {0.25f, 0.5f, 0.75f, 1};
    tv::set_background_color(custom);
    tv::View* view = tv::current_view();
    for (const Mode& m : modes) {
      tv::set_alpha_mode(m.mode);
      const tv::ViewOptions& o = view->options;
      all = all && memcmp(o.background, m.background, sizeof m.background) == 0 && o.premultiply == m.premultiply &&
            o.disable_alpha == m.disable_alpha && o.checkers == m.checkers;
    }
    const f32 other[4] = {1, 0, 0, 1};
    tv::set_alpha_mode(3);
    tv::set_background_color(other);
    all = all && view->options.background[0] == 1 && view->options.background[1] == 0;
    tv::end();
  });
  EXPECT("alpha modes set background, premultiply, forced alpha and checkers; the custom colour follows in mode 3", all);

  {
    // A context where no view has begun: the setters change nothing and do not fault.
    ViewScope fresh;
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, zero[4] = {};
    tv::set_color_matrix(identity, zero);
    tv::reset_color_matrix();
    tv::set_alpha_mode(2);
    tv::set_flags(1, 0);
    tv::set_background_color(zero);
    tv::set_label_limit(3);
    tv::invalidate_buffer();
    EXPECT("setters before any view do nothing", tv::current_view() == nullptr && tv::current_view_id() == 0);
  }
}

void refusals() {
  using render::ImageType;
  using render::PixelFormat;
  struct Refusal {
    ImageType type;
    PixelFormat format;
    const char* text;
  } rows[] = {
      {ImageType::image2D, PixelFormat::rgba8Uint, "integer formats can't be sampled as float"},
      {ImageType::image2DArray, PixelFormat::r32Sint, "integer formats can't be sampled as float"},
      {ImageType::imageCube, PixelFormat::rgba8Unorm, "only 2d and 2d array images can be viewed"},
      {ImageType::image3D, PixelFormat::rgba8Unorm, "only 2d and 2d array images can be viewed"},
      {ImageType::image2D, PixelFormat::depth24Unorm_stencil8, "stencil formats need a single aspect view to be sampled"},
      {ImageType::image2D, PixelFormat::stencil8, "stencil formats need a single aspect view to be sampled"},
      {ImageType::image2D, PixelFormat::depth32Float, nullptr},
      {ImageType::image2D, PixelFormat::depth16Unorm, nullptr},
      {ImageType::image2DArray, PixelFormat::rgba16Float, nullptr},
  };
  bool texts = true;
  for (const Refusal& r : rows) {
    const char* got = insp::format_refusal(r.type, r.format);
    texts = texts && (r.text ? got && strcmp(got, r.text) == 0 : got == nullptr);
  }
  EXPECT("refusals of integer, cube, 3d and stencil images; depth and float images are viewable", texts);
  const char* invalid = insp::why_not_viewable(0);
  EXPECT("an image that is not valid is refused as such", invalid && strcmp(invalid, "the image is not valid") == 0);

  render::ImageDesc d;
  d.type = (u32)ImageType::image2DArray;
  d.format = (u32)PixelFormat::rgba8Unorm;
  d.width = 1024, d.height = 1024, d.layers = 2;
  struct Region {
    i32 layer, x, y, w, h;
    const char* text;
  } regions[] = {
      {0, 0, 0, 600, 600, "the region holds more than 262144 texels"},
      {0, 0, 0, 512, 512, nullptr},
      {0, 0, 0, 0, 4, "the region is empty"},
      {0, 0, 0, 4, -1, "the region is empty"},
      {0, 1022, 0, 4, 4, "the region leaves the image"},
      {0, -1, 0, 4, 4, "the region leaves the image"},
      {0, 2147483647, 0, 1, 1, "the region leaves the image"},
      {0, 0, 2147483600, 1, 100, "the region leaves the image"},
      {0, 0, 0, 65536, 65536, "the region holds more than 262144 texels"},
      {2, 0, 0, 4, 4, "the layer is not in the image"},
      {1, 1020, 1020, 4, 4, nullptr},
  };
  bool region_texts = true;
  for (const Region& r : regions) {
    const char* got = insp::region_refusal(d, r.layer, r.x, r.y, r.w, r.h);
    region_texts = region_texts && (r.text ? got && strcmp(got, r.text) == 0 : got == nullptr);
  }
  EXPECT("regions that are empty, over 262144 texels, leaving the image or its layers are refused", region_texts);

  // The refusals come before any read-back, on a live image too.
  const u64 before = insp::read_back_count();
  std::vector<f32> out(600 * 600 * 4);
  render::Image image = 0;
  const u8 pixels[16 * 4] = {};
  render::image::create_from_data(image, pixels, sizeof pixels, 4, 4, PixelFormat::rgba8Unorm, core::id32("test.inspect.refused"));
  const bool refused = !insp::read_pixels(image, 0, 0, 0, 600, 600, out.data()) &&
                       !insp::read_pixels(image, 0, 0, 0, 0, 0, out.data()) &&
                       !insp::read_pixels(image, 0, 2, 2, 4, 4, out.data()) &&
                       !insp::read_pixels(image, 1, 0, 0, 1, 1, out.data()) && !insp::read_pixels(0, 0, 0, 0, 1, 1, out.data());
  if (image) render::image::destroy(image);
  EXPECT("refused regions make no read-back", refused && insp::read_back_count() == before);
}

// --- on a renderer ---------------------------------------------------------------------------

// The inspector started afresh for a case, and put back as it was.
struct InspectScope {
  bool was = insp::started();
  InspectScope() {
    if (was) insp::shutdown();
    insp::init();
  }
  ~InspectScope() {
    insp::shutdown();
    if (was) insp::init();
  }
};

render::Renderer* inspect_renderer(const char* what) {
  render::Renderer* r = render::current();
  if (!r) {
    VORN_SKIP(kSuite, what, "no renderer");
    return nullptr;
  }
  for (ID32 b : {insp::kInspectBasis, insp::kInspectArrayBasis})
    if (!render::basis_data(render::get_basis(b))) {
      VORN_SKIP(kSuite, what, "the inspect bases are not loaded");
      return nullptr;
    }
  return r;
}

render::Image make_image(render::ImageType type, u32 layers, const char* id, u32 width = 8, u32 height = 4) {
  render::ImageDesc d;
  render::suite::make_image_desc(d, render::PixelFormat::rgba8Unorm, width, height, 1);
  d.id = core::id32(id);
  d.type = (u32)type;
  d.layers = layers;
  render::Image image = 0;
  render::image::create(image, d);
  return image;
}

i32 preview_index(render::Image image, i32 layer) {
  for (i32 i = 0; i < insp::preview_count(); ++i)
    if (insp::preview_at(i)->image == image && insp::preview_at(i)->layer == layer) return i;
  return -1;
}

void previews() {
  if (!inspect_renderer("previews")) return;
  InspectScope scope;
  fixture::Frame f(512, ImVec2(500, 500));
  std::vector<render::Image> images;
  for (i32 i = 0; i < 33; ++i) images.push_back(make_image(render::ImageType::image2D, 1, "test.inspect.preview"));
  f.frame([&] {
    for (i32 i = 0; i < 32; ++i) insp::preview(images[(u64)i], 16, 0);
  });
  // Image 0 is drawn again: image 1 is now the least recently drawn.
  f.frame([&] {
    insp::preview(images[0], 16, 0);
    insp::preview(images[32], 16, 0);
  });
  EXPECT("a 33rd preview evicts the least recently drawn",
         insp::preview_count() == 32 && preview_index(images[1], 0) < 0 && preview_index(images[0], 0) >= 0 &&
             preview_index(images[2], 0) == 1 && preview_index(images[32], 0) == 31);

  const render::Image array = make_image(render::ImageType::image2DArray, 2, "test.inspect.array");
  render::Material a = 0, b = 0;
  f32 layer_a = -1, layer_b = -1;
  f.frame([&] {
    insp::preview(array, 32, 0);
    insp::preview(array, 32, 1);
  });
  const i32 ia = preview_index(array, 0), ib = preview_index(array, 1);
  if (ia >= 0 && ib >= 0) {
    a = insp::preview_at(ia)->material;
    b = insp::preview_at(ib)->material;
    const render::MaterialInput* in_a = render::material::find_input(a, core::id32("layer"));
    const render::MaterialInput* in_b = render::material::find_input(b, core::id32("layer"));
    if (in_a && in_a->values) memcpy(&layer_a, in_a->values, 4);
    if (in_b && in_b->values) memcpy(&layer_b, in_b->values, 4);
  }
  EXPECT("two layers of one array image preview with two materials, each of its own layer",
         a && b && a != b && layer_a == 0.0f && layer_b == 1.0f);

  const i32 tall_before = insp::preview_count();
  const render::Image tall = make_image(render::ImageType::image2D, 1, "test.inspect.tall", 4, 8);
  ImVec2 size(0, 0);
  f.frame([&] {
    insp::preview(tall, 100, 0);
    size = ImGui::GetItemRectSize();
  });
  EXPECT("a tall image previewed at 100 with aspect 0.5 is drawn 50 x 100", size.x == 50 && size.y == 100 && tall_before > 0);
  for (render::Image i : images) render::image::destroy(i);
  render::image::destroy(array);
  render::image::destroy(tall);
}

void windows() {
  if (!inspect_renderer("windows")) return;
  InspectScope scope;
  fixture::Frame f(1024, ImVec2(200, 200));
  const render::Image image = make_image(render::ImageType::image2D, 1, "test.inspect.window");
  insp::open(image);
  insp::open(image);
  EXPECT("opening the same image twice gives one window", insp::window_count() == 1);
  render::Material previewed = 0;
  f.bare([&] {
    ImGui::Begin("previews");
    insp::preview(image, 64, 0);
    ImGui::End();
    insp::draw_windows();
  });
  const insp::PreviewEntry* pe = insp::preview_count() ? insp::preview_at(0) : nullptr;
  previewed = pe ? pe->material : 0;
  // The frame's draw data: every inspect material's texture id among the commands.
  f.bare([&] {
    ImGui::Begin("previews");
    insp::preview(image, 64, 0);
    ImGui::End();
    insp::draw_windows();
  });
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  const render::Material own = insp::window_count() ? insp::window_at(0)->material : 0;
  bool has_window = false, has_preview = false;
  for (i32 l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& c : data->CmdLists[l]->CmdBuffer) {
      has_window = has_window || (own && c.TextureId == imgui::material_texture_id(own));
      has_preview = has_preview || (previewed && c.TextureId == imgui::material_texture_id(previewed));
    }
  EXPECT("the window's and the preview's draw commands carry their materials' texture ids", has_window && has_preview);

  render::image::destroy(image);
  f.bare([] { insp::draw_windows(); });
  char title[192] = {};
  if (insp::window_count()) insp::window_title(*insp::window_at(0), title, sizeof title);
  char want[64];
  snprintf(want, sizeof want, "inspect `gone` #%u###imgui.inspect.%u", image, image);
  EXPECT("an image destroyed under its window shows gone until closed",
         insp::window_count() == 1 && strcmp(title, want) == 0 && ImGui::FindWindowByName(want) != nullptr);
  insp::window_at(0)->open = false;
  f.bare([] { insp::draw_windows(); });
  EXPECT("a closed window leaves the list and its material is destroyed a frame later",
         insp::window_count() == 0 && render::material::valid(own));
  f.bare([] { insp::draw_windows(); });
  EXPECT("... and is destroyed once that frame is done", !render::material::valid(own));
}

void host_starts_inspector() {
  const bool was = vorn::debugvis::started();
  if (!was) vorn::debugvis::init();
  const bool running = insp::started();
  if (!was) vorn::debugvis::shutdown();
  EXPECT("the panel host starts the inspector and stops it", running && (was || !insp::started()));
}

}  // namespace

void register_inspect_tests() {
  vorn::test::register_test("debugvis.inspect", "texel view fit", texel_view_fit);
  vorn::test::register_test("debugvis.inspect", "texel view zoom", texel_view_zoom);
  vorn::test::register_test("debugvis.inspect", "texel view tooltip and fills", texel_view_tooltip_and_fills);
  vorn::test::register_test("debugvis.inspect", "labels and alpha modes", texel_view_labels_and_modes);
  vorn::test::register_test("debugvis.inspect", "refusals", refusals);
  vorn::test::register_test("debugvis.inspect", "host starts the inspector", host_starts_inspector);
  vorn::test::register_test("debugvis.inspect", "previews", previews);
  vorn::test::register_test("debugvis.inspect", "windows", windows);
}

VORN_TEST_REGISTRAR(register_inspect_tests);

}}  // namespace VORN_UNIT
