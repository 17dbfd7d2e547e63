// Suite "world.ui.render": UI contexts on the project's renderer (tools/render_suite.sh runs it
// on the null device, where the drawing cases skip, and on OpenGL under Xvfb). A mode-1 context
// with a button and a clipped child is rendered into its target and read back, and so are a
// sliced box and a gradient box (the test project's styles); the theme gives a button its
// style and palette colours; the mask pages
// get their passes, the pooled solid materials come back every frame (an image drawn through
// one lands at its place, in its colour and uv), texts carry their clip
// streams (cached, replaced, dropped) and are cut by the mask; a style's gradient drawn by a
// script reaches its pooled material over the whole box or as a turned piece of a reference;
// destroying a context gives back every path, set, geometry, material and text stream it made
// (and, with the renderer's allocator tracked, nothing for its leak report).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.render");

namespace {

constexpr const char* kNeedsProject = "no renderer with the engine's UI bases (needs a started project)";

bool ready(const char* name) {
  if (render::current() && render::has_basis(core::id32(ui::kSolidBasisName)) &&
      render::has_basis(core::id32(ui::kMaskBasisName)))
    return true;
  VORN_SKIP(kSuite, name, kNeedsProject);
  return false;
}

bool device_is_none() {
  render::Renderer* r = render::current();
  return !r->device || r->device->get_id() == core::id32("none");
}

// The same universe and canvas as the other UI suites, on the project's renderer.
struct Stage {
  test_support::ScopedUniverse scope;
  Canvas cv;
  ui::UIData* ctx = nullptr;
  explicit Stage(const char* name) {
    cv = make_canvas(name, 0);
    ctx = ui::find(cv.ui);
    if (ctx) ui::control_set_visible(ctx->debug_control, false);
  }
  ~Stage() { process_pending_destroys(); }
  Control make(Control parent, glm::vec4 abs, bool clip) {
    Control c = ui::control_create(cv.ui);
    if (parent) ui::control_child_add(parent, c, false);
    ui::control_set_bounds_abs(c, abs);
    ui::control_set_clip(c, clip);
    return c;
  }
  void frame() {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    ui::render_commit(cv.world);
  }
};

struct Pixels {
  char* bytes = nullptr;
  i32 w = 0, h = 0;
  ~Pixels() { free(bytes); }
  // The texel under canvas point (x, y) of a canvas of `canvas` units.
  const u8* at(glm::vec2 canvas, f32 x, f32 y) const {
    const i32 px = (i32)(x / canvas.x * (f32)w), py = (i32)(y / canvas.y * (f32)h);
    return (const u8*)bytes + ((i64)py * w + px) * 4;
  }
};

bool read_image(u32 image, Pixels& out) {
  render::backend::Device* device = render::current()->device;
  device->image_get_size(image, &out.w, &out.h);
  i32 size = 0;
  out.bytes = out.w > 0 && out.h > 0 ? device->image_get_bytes(image, &size, 0) : nullptr;
  return out.bytes && size >= out.w * out.h * 4;
}

bool near(const u8* got, glm::vec4 want) {
  for (i32 k = 0; k < 4; ++k)
    if (std::abs((i32)got[k] - (i32)(want[k] * 255.0f + 0.5f)) > 3) return false;
  return true;
}

// Alpha blending over a clear target: the colour times its alpha, and its alpha.
glm::vec4 over_clear(glm::vec4 c) { return glm::vec4(glm::vec3(c) * c.a, c.a); }

// A mode-1 context: a button, and a clipping panel whose child reaches past it on the right and
// below. The points across lie on the canvas' middle row, so they hold for either row order of
// the read; the clip region is not centred on that row, so a mask sampled upside down shows.
// The two down the child's column are read the way the target stores its rows.
void target_case() {
  if (!ready("target")) return;
  if (device_is_none()) {
    VORN_SKIP(kSuite, "target/the button's centre has its style colour", render::suite::kDeviceIsNone);
    return;
  }
  Stage s("ui.render.target");
  ui::set_render_mode(s.cv.ui, 1);
  ui::UIRender& r = ui::render_state(*s.ctx);
  EXPECT("mode 1 makes a target of the canvas times 2 (times the density)",
         r.target_image && r.target_size.x >= 1600 && r.target_size.x * 600 == r.target_size.y * 800);
  EXPECT("the mask has a page with its passes", r.pages.count == 1 && r.pages[0].draw && r.pages[0].path);

  Control button = ui::control_create_button(s.cv.ui);
  ui::control_set_bounds_abs(button, {40, 270, 120, 60});
  Control clipper = s.make(0, {300, 200, 100, 120}, true);
  Control child = s.make(clipper, {350, 270, 200, 60}, false);
  const glm::vec4 green(0.0f, 1.0f, 0.0f, 1.0f);
  ui::control_set_render(child, [&](Entity, Control c) {
    const glm::vec4 b = ui::control_record(c)->render_bounds;
    ui::draw_quad(c, b.x, b.y, ui::draw_depth_of(c, 0), b.z, b.w, 0.0f, green);
  });
  s.frame();
  s.frame();

  ui::ControlData& bd = *ui::control_record(button);
  const glm::vec4 fill = ui::style_box_fill(*s.ctx, bd, ui::sub_view(ui::style_view(*s.ctx, bd), "base"),
                                            ui::sub_view(ui::override_view(bd), "base"),
                                            ui::read_id(ui::data_row(bd), "face", core::id32("none")));
  Pixels px;
  const bool read = read_image(r.target_image, px);
  EXPECT("the target reads back", read);
  if (!read) return;
  const glm::vec2 canvas = s.ctx->size;
  const u8* centre = px.at(canvas, 100, 300);
  EXPECT("the button's centre has its style colour", fill.a > 0.0f && near(centre, over_clear(fill)));
  if (!near(centre, over_clear(fill)))
    spdlog::error("  the button's centre: ({}, {}, {}, {}), its fill ({}, {}, {}, {})\n", centre[0], centre[1], centre[2],
                  centre[3], fill.r, fill.g, fill.b, fill.a);
  const u8* inside = px.at(canvas, 375, 300);
  EXPECT("the child inside its clipping parent is drawn", near(inside, green));
  const u8* cut = px.at(canvas, 475, 300);
  EXPECT("the child past its clipping parent is cut away", cut[3] == 0);
  if (!near(inside, green) || cut[3] != 0)
    spdlog::error("  clipped child: inside ({}, {}, {}, {}), past ({}, {}, {}, {})\n", inside[0], inside[1], inside[2],
                  inside[3], cut[0], cut[1], cut[2], cut[3]);
  const u8* empty = px.at(canvas, 700, 300);
  EXPECT("the canvas away from every control stays clear", empty[3] == 0);
  // Down the child's column: drawn above the clipper's lower edge, cut below it. The two points
  // mirror each other about the middle row, so they are read the way the target stores rows.
  const bool bottom_up = settings::initialized() && settings::get_bool(render::backend::kTargetsBottomUpSetting, false);
  auto at_down = [&](f32 x, f32 y) { return px.at(canvas, x, bottom_up ? canvas.y - y : y); };
  const u8 *above = at_down(375, 275), *below = at_down(375, 325);
  EXPECT("the child is cut along the clipper's lower edge too: drawn above it, cut below it",
         near(above, green) && below[3] == 0);
  if (!near(above, green) || below[3] != 0)
    spdlog::error("  clipped child down its column: above ({}, {}, {}, {}), below ({}, {}, {}, {})\n", above[0], above[1],
                  above[2], above[3], below[0], below[1], below[2], below[3]);

  // Ending the context gives back each mask page's set, path and draw context.
  const ui::MaskPass pass = r.pages[0];
  ui::destroy(s.cv.ui);
  EXPECT("an ended context's mask pass leaves no set, path or draw context",
         !render::valid_set(pass.set) && !render::valid_path(pass.path) && !draw::valid(pass.draw));
}

// The engine's theme in a started project: a button takes "vorn: ui/style/vorn.button", a
// "button" style, and its base fills with the configured palette's slot for each state.
void theme_case() {
  if (!ready("theme")) return;
  Stage s("ui.render.theme");
  Control button = ui::control_create_button(s.cv.ui);
  ui::ControlData& d = *ui::control_record(button);
  EXPECT("a button takes the theme's button style",
         ui::control_style(*s.ctx, d) == core::id32("vorn: ui/style/vorn.button") &&
             ui::style_kind(ui::control_style(*s.ctx, d)) == core::id32("button"));
  EXPECT("get_style_for answers that style's settings block; a plain control, whose type the theme lacks, none",
         ui::get_style_for(button) == ui::style_view(*s.ctx, d).block && ui::get_style_for(button) != 0 &&
             ui::get_style_for(s.make(0, {0, 0, 10, 10}, false)) == 0);
  struct State {
    const char* name;
    bool hovered, pressed, disabled;
    const char* slot;
  };
  const State states[] = {{"the normal base is surface1", false, false, false, "surface1"},
                          {"the hovered base is surface2", true, false, false, "surface2"},
                          {"the pressed base is the accent solid1", true, true, false, "solid1"},
                          {"the disabled base is base2 before the press", true, true, true, "base2"}};
  for (const State& st : states) {
    d.input_inside = st.hovered;
    d.input_pressed = st.pressed;
    d.disabled = st.disabled;
    glm::vec4 want(-1.0f);
    const bool slot = palette::get_color(core::id32("vorn: palette/ui-dark"), core::id32(st.slot), &want);
    const glm::vec4 fill = ui::style_box_fill(*s.ctx, d, ui::sub_view(ui::style_view(*s.ctx, d), "base"),
                                              ui::sub_view(ui::override_view(d), "base"), core::id32("none"));
    EXPECT(st.name, slot && glm::all(glm::lessThan(glm::abs(fill - want), glm::vec4(1e-6f))));
  }
}

// Styled fills read back in a mode-1 target: a box with a slice draws the slice's image and no
// border; a gradient box runs from its curve's first colour to its last, left to right.
void fills_case() {
  if (!ready("fills")) return;
  if (device_is_none()) {
    VORN_SKIP(kSuite, "fills/a sliced box shows its image", render::suite::kDeviceIsNone);
    return;
  }
  Stage s("ui.render.fills");
  ui::set_render_mode(s.cv.ui, 1);
  Control sliced = ui::control_create_panel(s.cv.ui), ramp = ui::control_create_panel(s.cv.ui);
  ui::control_set_bounds_abs(sliced, {40, 250, 120, 100});
  ui::control_set_bounds_abs(ramp, {300, 250, 400, 100});
  ui::set_style_id(sliced, core::id32("vorn: ui/style/test.slice"));
  ui::set_style_id(ramp, core::id32("vorn: ui/style/test.gradient"));
  EXPECT("the test styles are loaded", ui::control_style(*s.ctx, *ui::control_record(sliced)) == core::id32("vorn: ui/style/test.slice") &&
                                           ui::control_style(*s.ctx, *ui::control_record(ramp)) == core::id32("vorn: ui/style/test.gradient"));
  EXPECT("the slice names a live image", ui::slice_image(core::id32("vorn: slice/test")) != 0);
  // The curve's row reaches the gradient atlas as the render tick would take it.
  render::refresh_gradient_atlas(render::current());
  s.frame();
  s.frame();
  Pixels px;
  if (!read_image(ui::render_state(*s.ctx).target_image, px)) {
    EXPECT("the target reads back", false);
    return;
  }
  const glm::vec2 canvas = s.ctx->size;
  const glm::vec4 red(1, 0, 0, 1);
  EXPECT("a sliced box shows its image", near(px.at(canvas, 100, 300), red));
  EXPECT("a sliced box draws no border, across and down",
         near(px.at(canvas, 42, 300), red) && near(px.at(canvas, 157, 300), red) && near(px.at(canvas, 100, 252), red) &&
             near(px.at(canvas, 100, 347), red));
  const u8 *left = px.at(canvas, 304, 300), *mid = px.at(canvas, 500, 300), *right = px.at(canvas, 696, 300);
  // One percent in from either end (the curve blends its stops in its own colour space).
  EXPECT("the gradient starts at the curve's first colour", left[0] > 240 && left[2] < 40 && left[3] > 250);
  EXPECT("the gradient ends at its last colour", right[2] > 240 && right[0] < 40 && right[3] > 250);
  EXPECT("the gradient blends between them", mid[0] > 32 && mid[0] < 224 && mid[2] > 32 && mid[2] < 224);
  // The sliced box alone walks its image and no border stroke, which an opaque image hides in
  // the read-back but a slice with clear texels would show.
  ui::control_set_visible(ramp, false);
  vn::Array<Control> unrendered(vn::default_allocator());
  ui::render(s.cv.world, unrendered);
  const draw::internal::ContextData* walked = draw::internal::context_of(ui::render_state(*s.ctx).draw_target);
  EXPECT("a sliced box walks no solid vertices (no border)", walked && walked->solid_pos.count == 0);
  draw::clear(ui::render_state(*s.ctx).draw_target);
  ui::destroy(s.cv.ui);
  s.ctx = nullptr;
}

// A style's gradient drawn by a script, read from the pooled material it took: over the whole
// box it is the style's own gradient across the texture (0, 0) to (1, 1); a turned piece of a
// reference rectangle continues the reference's gradient, along x and at 30 degrees.
void gradients_case() {
  if (!ready("gradients")) return;
  Stage s("ui.render.gradients");
  ui::UIRender& r = ui::render_state(*s.ctx);
  Control ramp = s.make(0, {300, 250, 400, 100}, false);
  ui::set_style_id(ramp, core::id32("vorn: ui/style/test.gradient"));
  ui::UIGradient ref;
  const bool styled = ui::style_gradient(*s.ctx, ui::style_view(*s.ctx, *ui::control_record(ramp)), glm::vec4(0, 0, 1, 1), ref);
  EXPECT("the test gradient style is loaded, a linear gradient", styled && ref.shape == 0);
  if (!styled) return;
  // The gradient a material was given, from its four inputs.
  auto given = [](u32 material, ui::UIGradient& out) {
    const char* names[4] = {"ui_gradient0", "ui_gradient1", "ui_gradient2", "ui_gradient3"};
    const size_t at[4] = {0, 16, 32, 48}, sizes[4] = {16, 16, 16, 8};
    for (i32 i = 0; i < 4; ++i) {
      const render::MaterialInput* in = material ? render::material::find_input(material, core::id32(names[i])) : nullptr;
      if (!in) return false;
      memcpy((u8*)&out + at[i], in->values, sizes[i]);
    }
    return true;
  };
  const glm::vec4 box(300, 250, 400, 100), piece(320, 270, 60, 40);
  const f32 degrees = 25.0f;
  bool whole = ui::draw_style_gradient(ramp, box.x, box.y, 1, box.z, box.w, glm::vec4(1.0f));
  ui::UIGradient got;
  whole = whole && r.materials_in_use.count > 0 && given(vn::array::back(r.materials_in_use), got);
  // The fourth input carries the phase and the debanding.
  bool same = whole && got.rect == glm::vec4(0, 0, 1, 1) && got.phase == ref.phase && got.deband == ref.deband;
  for (glm::vec2 uv : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(0.3f, 0.7f)})
    same = same && std::fabs(linear_at(got, uv) - linear_at(ref, uv)) < 1e-4f;
  EXPECT("a style gradient over a whole box spans its texture (0, 0) to (1, 1) as the style's gradient", same);
  bool turned = ui::draw_style_gradient(ramp, piece.x, piece.y, 1, piece.z, piece.w, degrees, glm::vec4(1.0f), box);
  turned = turned && r.materials_in_use.count > 0 && given(vn::array::back(r.materials_in_use), got);
  EXPECT("a 60 x 40 piece turned 25 degrees continues its reference box's gradient",
         turned && got.rect == glm::vec4(0, 0, 1, 1) && continues(got, ref, piece, degrees, box));
  // A style gradient at 30 degrees varies along both axes: the piece continues it as well.
  ui::set_style_id(ramp, core::id32("vorn: ui/style/test.gradient.turned"));
  ui::UIGradient slanted;
  bool at_30 = ui::style_gradient(*s.ctx, ui::style_view(*s.ctx, *ui::control_record(ramp)), glm::vec4(0, 0, 1, 1), slanted) &&
               slanted.shape == 0 && std::fabs(slanted.angle - 0.5235988f) < 1e-4f;
  at_30 = at_30 && ui::draw_style_gradient(ramp, piece.x, piece.y, 1, piece.z, piece.w, degrees, glm::vec4(1.0f), box) &&
          r.materials_in_use.count > 0 && given(vn::array::back(r.materials_in_use), got);
  EXPECT("a 60 x 40 piece turned 25 degrees continues its reference box's gradient at 30 degrees",
         at_30 && continues(got, slanted, piece, degrees, box));
}

// The debug views in a project: the overlay's text and box in the context's own draw context,
// each control's outline and id text in the draw target.
void debug_case() {
  if (!ready("debug")) return;
  Stage s("ui.render.debug");
  Control c = s.make(0, {100, 100, 200, 80}, false);
  ui::control_set_name(c, core::id32("probe"));
  ui::set_debug_mode(s.cv.ui, 1);
  vn::Array<Control> unrendered(vn::default_allocator());
  ui::render(s.cv.world, unrendered);
  const ui::UIRender& r = ui::render_state(*s.ctx);
  const draw::internal::ContextData* own = draw::internal::context_of(r.draw);
  const draw::internal::ContextData* target = draw::internal::context_of(r.draw_target);
  // The render commits the own context after the overlay; the target waits for the commit.
  EXPECT("the overlay draws its text into the context's own draw context", own && own->texts_committed.count == 1);
  EXPECT("each control draws its id text beside its outline", target && target->texts.count >= 1);
  ui::render_commit(s.cv.world);
  ui::set_debug_mode(s.cv.ui, 0);
}

// Images drawn through the pool: a steady frame makes no new material, and the pooled
// material carries the mask inputs and the image in the input the flags chose.
void materials_case() {
  if (!ready("materials")) return;
  const u32 white = render::image::white();
  if (!white) {
    VORN_SKIP(kSuite, "materials/two images a frame take two pooled materials", render::suite::kDeviceIsNone);
    return;
  }
  Stage s("ui.render.materials");
  ui::UIRender& r = ui::render_state(*s.ctx);
  EXPECT("a mode-2 context draws with the UI bases", r.draw_target != 0);
  Control pic = s.make(0, {10, 10, 64, 64}, false);
  u32 flags = 0;
  ui::control_set_render(pic, [&](Entity, Control c) {
    ui::draw_image(c, 10, 10, 1, 64, 64, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), white, flags);
    ui::draw_image(c, 80, 10, 1, 64, 64, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), white, flags);
  });
  render::Renderer* rr = render::current();
  s.frame();
  const i32 after_first = parray<render::MaterialData*>::size(rr->_materials);
  s.frame();
  s.frame();
  EXPECT("two images a frame take two pooled materials; steady frames make none",
         r.materials_in_use.count == 2 && parray<render::MaterialData*>::size(rr->_materials) == after_first);
  if (r.materials_in_use.count != 2) return;
  const u32 m = r.materials_in_use[0];
  const f32* textured = nullptr;
  if (render::MaterialInput* in = render::material::find_input(m, core::id32("ui_textured")))
    textured = (const f32*)in->values;
  EXPECT("a pooled material samples its image, in the first image input without flags",
         textured && *textured == 1.0f && render::material::get_input_image(m, core::id32("ui_image")) == white);
  EXPECT("the mask pages and table are bound to it",
         render::material::get_input_image(m, core::id32("ui_mask_pages")) == r.mask.pages_image &&
             render::material::get_input_image(m, core::id32("ui_mask_table")) == r.mask.table_image);
  const render::MaterialInput* sizes = render::material::find_input(m, core::id32("ui_mask_size"));
  const render::MaterialInput* canvas = render::material::find_input(m, core::id32("ui_canvas"));
  const f32* sv = sizes ? (const f32*)sizes->values : nullptr;
  const f32* cv = canvas ? (const f32*)canvas->values : nullptr;
  EXPECT("... with the page's width and height, the table's 512 x 32 and the canvas' width and height",
         sv && cv && sv[0] == (f32)r.mask.page_width && sv[1] == (f32)r.mask.page_height && sv[2] == 512.0f && sv[3] == 32.0f &&
             cv[0] == s.ctx->size.x && cv[1] == s.ctx->size.y && r.mask.page_width != r.mask.page_height);
  EXPECT("... and to the draw target's own solid material",
         render::material::get_input_image(draw::get_material(r.draw_target), core::id32("ui_mask_pages")) ==
             r.mask.pages_image);
  flags = 1;
  s.frame();
  EXPECT("flags bit 0 puts the image in the second image input",
         r.materials_in_use.count == 2 &&
             render::material::get_input_image(r.materials_in_use[0], core::id32("ui_image_flag0")) == white);

  // Materials back in the pool carry what the frame before left: an image in a flag's input
  // and a gradient. Each draw of a frame goes through another flag or the gradient; the next
  // frame's three plain images take the same three materials and must read as new ones.
  const u8 texel[4] = {10, 20, 30, 255};
  render::Image mark = 0;
  render::image::create_from_data(mark, texel, sizeof texel, 1, 1, render::PixelFormat::rgba8Unorm,
                                  core::id32("ui.render.materials.mark"));
  curve::Curve ramp = curve::create();
  curve::set_mode(ramp, curve::CurveMode::gradient);
  if (!mark || curve::get_gradient_row(ramp) < 0) {
    if (mark) render::image::destroy(mark);
    curve::destroy(ramp);
    return EXPECT("an image and a gradient curve are made", false);
  }
  bool plain = false;
  ui::control_set_render(pic, [&](Entity, Control c) {
    if (plain) {
      for (glm::vec2 at : {glm::vec2(10, 10), glm::vec2(80, 10), glm::vec2(80, 80)})
        ui::draw_image(c, at.x, at.y, 1, 64, 64, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), mark, 0);
      return;
    }
    ui::draw_image(c, 10, 10, 1, 64, 64, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), mark, 2);
    ui::draw_gradient(c, 80, 10, 1, 64, 64, 0, glm::vec4(1.0f), ramp.id);
    ui::draw_image(c, 80, 80, 1, 64, 64, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), mark, 1);
  });
  s.frame();
  const i32 before = parray<render::MaterialData*>::size(rr->_materials);
  std::vector<u32> used(r.materials_in_use.items, r.materials_in_use.items + r.materials_in_use.count);
  plain = true;
  s.frame();
  auto value = [](u32 material, const char* name) -> const u8* {
    const render::MaterialInput* in = render::material::find_input(material, core::id32(name));
    return in ? in->values : nullptr;
  };
  const ui::UIGradient none{};
  const u8* none_bytes = (const u8*)&none;
  bool reused = r.materials_in_use.count == 3 && used.size() == 3 &&
                parray<render::MaterialData*>::size(rr->_materials) == before;
  bool fresh = reused;
  for (u32 i = 0; i < r.materials_in_use.count && fresh; ++i) {
    const u32 m2 = r.materials_in_use[i];
    reused = reused && std::find(used.begin(), used.end(), m2) != used.end();
    const u8 *flag0 = value(m2, "ui_flag0"), *flag1 = value(m2, "ui_flag1"), *g0 = value(m2, "ui_gradient0"),
             *g3 = value(m2, "ui_gradient3");
    f32 f0 = 1, f1 = 1;
    if (flag0) memcpy(&f0, flag0, 4);
    if (flag1) memcpy(&f1, flag1, 4);
    fresh = render::material::get_input_image(m2, core::id32("ui_image")) == mark &&
            render::material::get_input_image(m2, core::id32("ui_image_flag0")) == white &&
            render::material::get_input_image(m2, core::id32("ui_image_flag1")) == white && f0 == 0.0f && f1 == 0.0f &&
            g0 && g3 && memcmp(g0, none_bytes, 16) == 0 && memcmp(g3, none_bytes + 48, 8) == 0;
  }
  EXPECT("pooled materials reused after flagged and gradient draws read as new: the image first, no flag, no gradient",
         reused && fresh);

  // A context's texts come from its draw target's pool: one drawn while the context was linear
  // comes back, once the context inherits its world's colour space, inheriting too.
  ui::set_color_space(s.cv.ui, kColorLinear);
  u32 drawn = 0;
  ui::control_set_render(pic, [&](Entity, Control c) {
    drawn = ui::draw_text(c, glm::vec4(10, 10, 100, 20), 1, "a", draw::TextStyle{}, 0, false);
  });
  s.frame();
  const u32 linear = drawn;
  const bool took = linear && render::text::get_color_space(linear) == kColorLinear;
  ui::set_color_space(s.cv.ui, kColorInherit);
  for (i32 i = 0; i < 4 && (i == 0 || drawn != linear); ++i) s.frame();
  EXPECT("a pooled text drawn for a linear context comes back inheriting after the context's change",
         took && drawn == linear && render::text::get_color_space(drawn) == kColorInherit);
  ui::control_set_render(pic, [](Entity, Control) {});
  s.frame();

  // An image at (30, 20), 64 x 40, lands there in the draw (y up from the canvas' foot), in its
  // own colour and over its own uv rectangle.
  {
    const draw::internal::ContextData* into[2] = {draw::internal::context_of(r.draw), draw::internal::context_of(r.draw_target)};
    u64 was[2] = {into[0] ? into[0]->image_streams[0].count : 0, into[1] ? into[1]->image_streams[0].count : 0};
    const glm::vec4 tint(0.25f, 0.5f, 0.75f, 1.0f), uv(0.1f, 0.2f, 0.5f, 0.6f);
    ui::draw_image(pic, 30, 20, 2, 64, 40, 0, tint, uv, white, 0);
    const draw::internal::ContextData* got = nullptr;
    u64 from = 0;
    for (i32 i = 0; i < 2; ++i)
      if (into[i] && into[i]->image_streams[0].count > was[i]) got = into[i], from = was[i];
    glm::vec2 lo(1e9f), hi(-1e9f), uv_lo(1e9f), uv_hi(-1e9f);
    bool coloured = got != nullptr;
    const f32 foot = s.ctx->size.y;
    for (u64 at = from; got && at + 4 <= got->image_streams[0].count; at += 4) {
      const f32* p = got->image_streams[0].items + at;
      lo = glm::min(lo, glm::vec2(p[0], p[1])), hi = glm::max(hi, glm::vec2(p[0], p[1]));
      const u64 v = at / 4;
      const f32* c = got->image_streams[1].items + v * 4;
      coloured = coloured && same4(glm::vec4(c[0], c[1], c[2], c[3]), tint.x, tint.y, tint.z, tint.w);
      const f32* t = got->image_streams[2].items + v * 4;
      uv_lo = glm::min(uv_lo, glm::vec2(t[0], t[1])), uv_hi = glm::max(uv_hi, glm::vec2(t[0], t[1]));
    }
    EXPECT(fmt::format("an image at (30, 20), 64 x 40 spans x {} .. {} and draw y {} .. {} under a foot of {}, uv ({}, {}) .. ({}, {})",
                       lo.x, hi.x, lo.y, hi.y, foot, uv_lo.x, uv_lo.y, uv_hi.x, uv_hi.y),
           got && coloured && same1(lo.x, 30) && same1(hi.x, 94) && same1(lo.y, foot - 60) && same1(hi.y, foot - 20) &&
               same1(uv_lo.x, 0.1f) && same1(uv_lo.y, 0.2f) && same1(uv_hi.x, 0.5f) && same1(uv_hi.y, 0.6f));
    s.frame();
  }
  render::image::destroy(mark);
  curve::destroy(ramp);
}

// Texts through the draw target: clip streams on their geometry, reused by the cache, dropped
// for uncached texts at the next frame, and cut by the mask under OpenGL.
void text_case() {
  if (!ready("text")) return;
  const u32 font = assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0;
  if (device_is_none() || !font) {
    VORN_SKIP(kSuite, "text/a text drawn again the same way uploads nothing", render::suite::kDeviceIsNone);
    return;
  }
  Stage s("ui.render.text");
  ui::set_render_mode(s.cv.ui, 1);
  ui::UIRender& r = ui::render_state(*s.ctx);
  const u64 cached_before = vn::hash::size(r.text_cache);
  const u32 none = ui::draw_text(s.ctx->debug_control, {0, 0, 10, 10}, 1, nullptr, {}, 0, true);
  EXPECT("a null text draws nothing: no text and no cached streams",
         none == 0 && vn::hash::size(r.text_cache) == cached_before);

  // A row of glyphs in a child that reaches past its clipping parent. A clipping control drawn
  // before it, hidden for now, moves the parent's clip region alone once it is shown.
  Control earlier = s.make(0, {700, 500, 40, 40}, true);
  ui::control_set_visible(earlier, false);
  Control clipper = s.make(0, {100, 200, 200, 200}, true);
  Control label = s.make(clipper, {100, 200, 600, 200}, false);
  draw::TextStyle style;
  style.font = font;
  style.size = 96.0f;
  style.color = glm::vec4(1.0f);
  style.markup = 0;
  glm::vec4 rect(100, 200, 600, 200);
  bool cache = true;
  u32 drawn = 0;
  ui::control_set_render(label, [&](Entity, Control c) {
    drawn = ui::draw_text(c, rect, ui::draw_depth_of(c, 0), "MMMMMMMMMM", style, drawn, cache);
  });
  s.frame();
  const u32 first = drawn;
  const render::Geometry g = first ? render::text::get_geometry(first) : 0;
  const u32 stream = g ? render::geometry::get_vertex_buffer(g, 5) : 0;
  EXPECT("a drawn text carries the clip streams", first && stream && render::geometry::get_vertex_buffer(g, 6));
  const u64 uploads = r.text_uploads;
  s.frame();
  EXPECT("a text drawn again the same way uploads nothing",
         drawn == first && r.text_uploads == uploads && render::geometry::get_vertex_buffer(g, 5) == stream);
  rect.y = 210;
  s.frame();
  EXPECT("a moved text replaces its two streams in place",
         r.text_uploads == uploads + 2 && render::geometry::get_vertex_buffer(g, 5) == stream);
  // Each other side of the rect alone misses the cache too.
  struct Change {
    const char* what;
    i32 field;
    f32 value;
  };
  const Change changes[] = {{"its x", 0, 110}, {"its width", 2, 590}, {"its height", 3, 190}};
  for (const Change& c : changes) {
    const u64 before = r.text_uploads;
    rect[c.field] = c.value;
    s.frame();
    EXPECT(std::string("a text drawn with ") + c.what + " changed alone replaces its two streams",
           r.text_uploads == before + 2 && render::geometry::get_vertex_buffer(g, 5) == stream);
  }
  rect = glm::vec4(100, 210, 600, 200);
  s.frame();

  // The canvas, the scale and the clip region, each changed alone, reach both streams: (clip
  // region, x / canvas width, flipped y / canvas height, scale) and (width, height) / scale.
  auto streams_hold = [&](const std::string& what, f32 region, f32 scale) {
    glm::vec4 got5(-1.0f), got6(-1.0f);
    render::backend::Device* device = render::current()->device;
    device->vertex_buffer_get_data(render::geometry::get_vertex_buffer(g, 5), &got5, (i32)sizeof got5, 0);
    device->vertex_buffer_get_data(render::geometry::get_vertex_buffer(g, 6), &got6, (i32)sizeof got6, 0);
    const glm::vec2 canvas = s.ctx->size;
    const glm::vec4 want5(region, rect.x / canvas.x, (canvas.y - rect.y) / canvas.y, scale);
    const glm::vec4 want6(rect.z / scale, rect.w / scale, 0.0f, 0.0f);
    EXPECT(what + ": the streams hold (" + std::to_string(got5.x) + ", " + std::to_string(got5.y) + ", " +
               std::to_string(got5.z) + ", " + std::to_string(got5.w) + ") and (" + std::to_string(got6.x) + ", " +
               std::to_string(got6.y) + ")",
           glm::all(glm::lessThan(glm::abs(got5 - want5), glm::vec4(1e-5f))) &&
               glm::all(glm::lessThan(glm::abs(got6 - want6), glm::vec4(1e-4f))));
  };
  const f32 region = (f32)ui::control_record(label)->clip_mask;
  streams_hold("before the changes", region, 1.0f);
  const glm::vec3 canvas_pos = ui::get_pos(s.cv.ui);
  const glm::vec2 canvas_size = s.ctx->size;
  struct Alone {
    const char* what;
    std::function<void()> change;
    f32 region_step, scale;
  };
  const Alone alone[] = {
      {"the canvas' width alone", [&] { ui::set_bounds(s.cv.ui, canvas_pos, canvas_size + glm::vec2(160.0f, 0.0f)); },
       0.0f, 1.0f},
      {"the scale alone", [&] { style.scale = 2.0f; }, 0.0f, 2.0f},
      {"the clip region alone", [&] { ui::control_set_visible(earlier, true); }, 1.0f, 2.0f},
  };
  for (const Alone& a : alone) {
    const u64 before = r.text_uploads;
    a.change();
    s.frame();
    EXPECT(std::string("a text drawn with ") + a.what + " changed replaces its two streams",
           drawn == first && r.text_uploads == before + 2 && render::geometry::get_vertex_buffer(g, 5) == stream);
    streams_hold(a.what, region + a.region_step, a.scale);
  }
  ui::control_set_visible(earlier, false);
  style.scale = 1.0f;
  ui::set_bounds(s.cv.ui, canvas_pos, canvas_size);

  // Read back under the clip: glyphs inside the parent, nothing past its right edge.
  rect.y = 200;
  s.frame();
  Pixels px;
  const bool read = read_image(r.target_image, px);
  EXPECT("the target reads back", read);
  if (read) {
    i32 inside = 0, past = 0;
    const glm::vec2 canvas = s.ctx->size;
    for (f32 x = 100; x < 700; x += 2)
      for (f32 y = 202; y < 398; y += 4) {
        const u8 a = px.at(canvas, x, y)[3];
        if (x < 300) inside += a > 0;
        if (x > 302) past += a > 0;
      }
    EXPECT("glyphs show inside the clipping parent", inside > 0);
    EXPECT("no glyph shows past the clipping parent", past == 0);
    if (!inside || past) {
      i32 any = 0, minx = 100000, maxx = -1, miny = 100000, maxy = -1;
      for (i32 y = 0; y < px.h; ++y)
        for (i32 x = 0; x < px.w; ++x)
          if (((const u8*)px.bytes)[((i64)y * px.w + x) * 4 + 3] > 0) {
            ++any;
            minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
          }
      spdlog::error("  text clip: {} texels inside, {} past; {} drawn texels in x {}..{}, rows {}..{}\n", inside, past, any,
                    minx, maxx, miny, maxy);
    }
  }
  // Moved down past the parent's lower edge: glyphs above it, nothing below it (rows read the
  // way the target stores them).
  rect.y = 340;
  s.frame();
  Pixels low;
  if (read_image(r.target_image, low)) {
    const bool bottom_up = settings::initialized() && settings::get_bool(render::backend::kTargetsBottomUpSetting, false);
    const glm::vec2 canvas = s.ctx->size;
    i32 above = 0, below = 0;
    for (f32 x = 100; x < 300; x += 2)
      for (f32 y = 342; y < 470; y += 4) {
        const u8 a = low.at(canvas, x, bottom_up ? canvas.y - y : y)[3];
        if (y < 398) above += a > 0;
        if (y > 402) below += a > 0;
      }
    EXPECT("a text moved down past its clipping parent shows above its lower edge, nothing below",
           above > 0 && below == 0);
  }

  // Without the cache the streams are dropped at the next frame's preparation.
  cache = false;
  s.frame();
  const u32 uncached = drawn;
  ui::render_prepare(*s.ctx);
  const render::Geometry ug = uncached ? render::text::get_geometry(uncached) : 0;
  EXPECT("an uncached text loses its streams at the next preparation",
         ug && render::geometry::get_vertex_buffer(ug, 5) == 0 && render::geometry::get_vertex_buffer(ug, 6) == 0);
}

// A mode-1 context on the stage's UI entity that drew shapes, an image and a text, clipped
// twice and grew its mask, then destroyed.
void busy_context(Stage& s, bool check) {
  ui::create_ui(s.cv.ui, glm::vec3(0.0f), glm::vec2(800.0f, 600.0f), s.cv.camera);
  s.ctx = ui::find(s.cv.ui);
  if (!s.ctx) return;
  ui::control_set_visible(s.ctx->debug_control, false);
  ui::set_render_mode(s.cv.ui, 1);
  Control outer = s.make(0, {0, 0, 400, 300}, true);
  s.make(outer, {10, 10, 100, 100}, true);
  const u32 font = assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0;
  u32 text = 0;
  ui::control_set_render(outer, [&](Entity, Control c) {
    ui::draw_quad(c, 0, 0, 1, 50, 50, 0, glm::vec4(1.0f));
    ui::draw_image(c, 0, 0, 1, 50, 50, 0, glm::vec4(1.0f), glm::vec4(0, 0, 1, 1), render::image::white(), 0);
    draw::TextStyle style;
    style.font = font;
    if (font) text = ui::draw_text(c, {0, 0, 200, 40}, 1, "text", style, text, true);
  });
  s.frame();
  // Five regions of a whole page: one falls back and the mask grows to two pages.
  ui::UIClipMask& m = ui::render_state(*s.ctx).mask;
  for (i32 i = 0; i < 5; ++i) ui::mask_region(*s.ctx, 0, 0, (f32)m.page_width - 1.0f, (f32)m.page_height - 1.0f);
  ui::mask_commit(*s.ctx);
  s.frame();
  if (check)
    EXPECT("the grown mask has two pages with their passes", m.page_count == 2 && ui::render_state(*s.ctx).pages.count == 2);
  // The cached text's two clip streams, which the context destroys with itself.
  const render::Geometry g = text && render::text::valid(text) ? render::text::get_geometry(text) : 0;
  const u32 streams[2] = {g ? render::geometry::get_vertex_buffer(g, 5) : 0u, g ? render::geometry::get_vertex_buffer(g, 6) : 0u};
  ui::destroy(s.cv.ui);
  s.ctx = nullptr;
  if (!check) return;
  render::backend::Device* device = render::current()->device;
  if (device_is_none() || !font) {
    VORN_SKIP(kSuite, "teardown/destroying the context destroys its cached text's clip streams", render::suite::kDeviceIsNone);
    return;
  }
  EXPECT("destroying the context destroys its cached text's clip streams",
         streams[0] && streams[1] && !device->valid_vertex_buffer(streams[0]) && !device->valid_vertex_buffer(streams[1]));
}

// Control texts take their state's colour from the resolved text style: with no style asset
// the defaults (placeholder and disabled white at 0.35, hover (1, 0, 0.487)); a plain enabled
// control keeps the style's own colours.
void control_text_case() {
  if (!ready("control text")) return;
  const u32 font = assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0;
  if (device_is_none() || !font) {
    VORN_SKIP(kSuite, "control text/a placeholder text has the placeholder colour", render::suite::kDeviceIsNone);
    return;
  }
  Stage s("ui.render.control_text");
  Control field = s.make(0, {10, 10, 300, 40}, false);
  struct Row {
    const char* name;
    bool disabled, hovered, placeholder;
    glm::vec4 want;
  };
  const Row rows[] = {
      {"a plain text keeps the style's colours", false, false, false, glm::vec4(1.0f)},
      {"a placeholder text has the placeholder colour", false, false, true, glm::vec4(1, 1, 1, 0.35f)},
      {"a disabled control's text has the disabled colour before the placeholder's", true, false, true,
       glm::vec4(1, 1, 1, 0.35f)},
      {"a hovered control's text has the hover colour", false, true, false, glm::vec4(1, 0, 0.487f, 1)},
  };
  for (const Row& row : rows) {
    ui::ControlData& d = *ui::control_record(field);
    d.disabled = row.disabled;
    d.input_inside = row.hovered;
    const u32 t = ui::draw_control_text(field, {10, 10, 300, 40}, 1, "text", row.placeholder, 0, false);
    const glm::vec4 got = t ? render::text::get_color(t) : glm::vec4(-1.0f);
    EXPECT(row.name, t && glm::all(glm::lessThan(glm::abs(got - row.want), glm::vec4(0.002f))));
  }
  EXPECT("a null text draws nothing", ui::draw_control_text(field, {0, 0, 10, 10}, 1, nullptr, false, 0, false) == 0);
}

// Destroying a busy mode-1 context gives back every path, set, geometry and material it made.
// Tracking of the renderer's allocator is turned on here and left on: every allocation from
// then on is named, and the renderer's leak report at shutdown ("vorn / memory / leaks in
// `render`", which tools/render_suite.sh fails on) covers what the contexts made. The world
// stays alive throughout.
void teardown_case() {
  if (!ready("teardown")) return;
  render::Renderer* rr = render::current();
  vn::set_tracking(render::allocator(), true);
  Stage s("ui.render.teardown");
  ui::destroy(s.cv.ui);
  // A first context grows the renderer's pools and tables.
  busy_context(s, false);
  const i32 geos = parray<render::GeometryData*>::size(rr->_geo);
  const i32 materials = parray<render::MaterialData*>::size(rr->_materials);
  const i32 sets = parray<render::SetData*>::size(rr->_sets);
  const i32 paths = parray<render::RenderPathRecord*>::size(rr->_paths);
  busy_context(s, true);
  EXPECT("destroying the context gives back its geometries, materials, sets and paths",
         parray<render::GeometryData*>::size(rr->_geo) == geos &&
             parray<render::MaterialData*>::size(rr->_materials) == materials &&
             parray<render::SetData*>::size(rr->_sets) == sets && parray<render::RenderPathRecord*>::size(rr->_paths) == paths);
}

}  // namespace

void register_ui_render() {
  vorn::test::register_test("world.ui.render", "target", target_case);
  vorn::test::register_test("world.ui.render", "theme", theme_case);
  vorn::test::register_test("world.ui.render", "fills", fills_case);
  vorn::test::register_test("world.ui.render", "debug", debug_case);
  vorn::test::register_test("world.ui.render", "materials", materials_case);
  vorn::test::register_test("world.ui.render", "gradients", gradients_case);
  vorn::test::register_test("world.ui.render", "text", text_case);
  vorn::test::register_test("world.ui.render", "control text", control_text_case);
  vorn::test::register_test("world.ui.render", "teardown", teardown_case);
}

VORN_TEST_REGISTRAR(register_ui_render);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
