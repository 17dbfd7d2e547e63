// Suite "world.ui.draw", cases "masks", "primitives" and "walk": the clip-mask atlas (four
// channels a page, fall-back and growth, the region cap, table rows), the primitives' flip,
// opacity chain and per-vertex clip data read from a draw context on a recording renderer,
// and the control walk's clipping, culling and unrendered list.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.draw");

namespace {

int infos(const char* text, const std::function<void()>& fn) { return logged(spdlog::level::info, text, fn); }

// The canvas's context drawing into the stage's draw context, its debug control hidden.
ui::UIData& drawing_into(const DrawStage& ds, const Canvas& cv) {
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::control_set_visible(ctx.debug_control, false);
  ui::render_state(ctx).draw_target = ds.ctx;
  return ctx;
}

void masks() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.masks", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::UIClipMask& m = ui::render_state(ctx).mask;
  EXPECT("pages are the canvas in pixels plus one, one page at start",
         m.page_width == 801 && m.page_height == 601 && m.page_count == 1 && m.regions.count == 1);
  // A page over 16 Mi pixels (eight pages of four bytes in 512 MiB) halves both sides until it
  // fits, with a warning; one just under keeps its size.
  {
    struct Sized {
      glm::vec2 canvas;
      i32 w, h;
    };
    const glm::vec2 kept = ctx.size;
    for (Sized k : {Sized{{4000, 4000}, 4001, 4001}, Sized{{4500, 4500}, 2251, 2251}, Sized{{6000, 3000}, 3001, 1501}}) {
      ctx.size = k.canvas;
      vorn::test::LogCapture log(spdlog::level::warn);
      ui::mask_size_pages(ctx);
      const bool warned = log.has("clamped");
      EXPECT(fmt::format("the mask pages of a {} x {} canvas are {} x {} ({} x {})", k.canvas.x, k.canvas.y, k.w, k.h,
                         m.page_width, m.page_height)
                 .c_str(),
             m.page_width == k.w && m.page_height == k.h && warned == (k.w != (i32)k.canvas.x + 1));
    }
    ctx.size = kept;
    ui::mask_size_pages(ctx);
  }

  // Four regions of the largest size a page takes fill the four channels of page 0.
  const f32 W = (f32)(m.page_width - 1), H = (f32)(m.page_height - 1);
  i32 r[5];
  for (i32 i = 0; i < 5; ++i) r[i] = ui::mask_region(ctx, 0, 0, W, H);
  bool channels = true;
  for (i32 i = 0; i < 4; ++i) channels = channels && m.regions[(u64)r[i]].page == 0 && m.regions[(u64)r[i]].channel == i;
  EXPECT("four maximal regions fill the four channels of page 0", channels);
  EXPECT("a fifth falls back (page -1) and is still listed", m.regions[(u64)r[4]].page == -1 && r[4] == 5 && m.fell_back == 1);
  ui::mask_region(ctx, 0, 0, W, H);
  bool grew = false;
  std::string said;
  {
    test::LogCapture log(spdlog::level::info);
    log.sink->set_level(spdlog::level::info);
    grew = ui::mask_commit_state(ctx);
    said = log.text();
  }
  auto once = [&](const std::string& line) { return test::count_of(said, line) == 1; };
  EXPECT("the commit reports once, naming the two fallen back of seven regions and one page of 801 x 601 (" + said + ")",
         once("vorn / ui / clip mask is full, 2 regions fell back to unmasked clipping. 1 pages of 801x601, 7 regions\n"));
  EXPECT("... and grows to two pages", grew && m.page_count == 2 && once("vorn / ui / clip mask growing to 2 pages of 801x601\n"));
  i32 lines = 0;
  ui::render_prepare(ctx);
  for (i32 i = 0; i < 5; ++i) r[i] = ui::mask_region(ctx, 0, 0, W, H);
  EXPECT("the next frame gives the fifth region channel 0 of page 2",
         m.regions[(u64)r[4]].page == 1 && m.regions[(u64)r[4]].channel == 0 && m.fell_back == 0);
  EXPECT("a region wider than the page falls back", ui::mask_region(ctx, 0, 0, 900, 10) > 0 &&
                                                         vn::array::back(m.regions).page == -1 && m.fell_back == 1);

  // The region list holds indices 0 to 5,460.
  ui::render_prepare(ctx);
  i32 last = 0;
  for (i32 i = 1; i < ui::kMaskRegionsMax; ++i) last = ui::mask_region(ctx, 0, 0, 1, 0);
  i32 refused = ui::mask_region(ctx, 0, 0, 1, 0);
  EXPECT("region 5,460 is the last; region 5,461 is refused with 0 and counts a fall-back",
         last == 5460 && refused == 0 && m.regions.count == 5461 && m.fell_back == 5461);

  // The images: one array slice a page, and the table; the upload covers the rows in use.
  ui::render_prepare(ctx);
  for (i32 i = 1; i < 170; ++i) ui::mask_region(ctx, 0, 0, 1, 0);
  const i32 rows170 = ui::mask_upload_table(ctx);
  ui::mask_region(ctx, 0, 0, 1, 0);
  const i32 rows171 = ui::mask_upload_table(ctx);
  EXPECT("the pages and table images exist; 170 regions upload one table row and 171 two",
         m.pages_image != 0 && m.table_image != 0 && m.resource != 0 && rows170 == 1 && rows171 == 2);

  // Table rows: 170 regions use 510 texels (one row), 171 use 513 (two).
  struct Rows {
    u64 regions;
    i32 rows;
  };
  for (Rows c : {Rows{0, 0}, Rows{1, 1}, Rows{170, 1}, Rows{171, 2}, Rows{5461, 32}, Rows{9000, 32}})
    EXPECT(fmt::format("{} regions upload {} table rows", c.regions, c.rows).c_str(), ui::mask_table_rows(c.regions) == c.rows);
  ui::render_prepare(ctx);
  i32 masked = ui::mask_region(ctx, 10, 20, 110, 70);
  vn::Array<glm::vec4> table(vn::default_allocator());
  u64 written = ui::mask_table_fill(m, table);
  const ui::UIClipRegion& g = m.regions[(u64)masked];
  EXPECT("the table holds (x, y, w, h), the pixel rectangle and (page, channel) per region",
         written == 2 && table.count == 512 && table[3] == glm::vec4(10, 20, 100, 50) &&
             table[4] == glm::vec4((f32)g.px, (f32)g.py, 100, 50) && table[5] == glm::vec4(0, 0, 0, 0) &&
             table[2] == glm::vec4(-1, 0, 0, 0));
  // A second region goes where the atlas places it beside the first, at an x other than its y:
  // the same two places asked of an atlas of the page's size.
  {
    ui::UIClipMask shadow(vn::default_allocator());
    ui::mask_reset_atlas(shadow, m.page_width, m.page_height, 1);
    ui::mask_alloc(shadow, 100, 50);
    const ui::MaskAlloc want = ui::mask_alloc(shadow, 30, 10);
    const ui::UIClipRegion& second = m.regions[(u64)ui::mask_region(ctx, 0, 0, 30, 10)];
    EXPECT(fmt::format("a second region of 30 x 10 lies at ({}, {}) in channel {} of page {}, as the atlas places it", second.px,
                       second.py, second.channel, second.page)
               .c_str(),
           want.found && want.x != want.y && second.px == want.x && second.py == want.y && second.page == want.page &&
               second.channel == want.channel && second.pw == 30 && second.ph == 10);
  }

  // The atlas of a frame: its page limit clamped to 0 .. 8; no page for an empty side; a
  // place of no size, or as wide or as tall as a page, is never found; a full page opens the
  // next one while the limit allows.
  {
    ui::UIClipMask a(vn::default_allocator());
    struct Atlas {
      i32 w, h, pages, limit, in_use;
    };
    for (Atlas k : {Atlas{64, 32, -3, 0, 0}, Atlas{64, 32, 99, ui::kMaskPagesMax, 1}, Atlas{0, 32, 2, 2, 0}, Atlas{64, 0, 2, 2, 0},
                    Atlas{64, 1, 2, 2, 1}, Atlas{1, 32, 2, 2, 1}, Atlas{64, 32, 2, 2, 1}}) {
      ui::mask_reset_atlas(a, k.w, k.h, k.pages);
      EXPECT(fmt::format("an atlas of {} x {} pages {} keeps limit {} with {} in use", k.w, k.h, k.pages, k.limit, k.in_use),
             a.page_limit == k.limit && a.pages_in_use == k.in_use && a.page_width == k.w && a.page_height == k.h);
    }
    bool none = true;
    for (glm::ivec2 size : {glm::ivec2(0, 5), glm::ivec2(5, 0), glm::ivec2(-1, 5), glm::ivec2(64, 5), glm::ivec2(5, 32)})
      none = none && !ui::mask_alloc(a, size.x, size.y).found;
    EXPECT("no place of no size, negative, or a page wide or tall, and no page opened for one", none && a.pages_in_use == 1);
    std::vector<ui::MaskAlloc> got;
    for (i32 i = 0; i < 9; ++i) got.push_back(ui::mask_alloc(a, 40, 20));
    EXPECT("places of 40 x 20 fill the four channels of page 0, then of page 1, then there is none",
           got[0].found && got[0].page == 0 && got[0].channel == 0 && got[3].channel == 3 && got[4].page == 1 && got[4].channel == 0 &&
               got[7].page == 1 && got[7].channel == 3 && !got[8].found && a.pages_in_use == 2);
    ui::mask_reset_atlas(a, 64, 32, 1);
    got.clear();
    for (i32 i = 0; i < 5; ++i) got.push_back(ui::mask_alloc(a, 40, 20));
    EXPECT("with a limit of one page the fifth finds no place and no page opens", !got[4].found && got[3].found && a.pages_in_use == 1);
  }

  // After eight pages the mask grows no more and warns once for its page set.
  m.page_count = 8;
  m.warned = false;
  ui::render_prepare(ctx);
  ui::mask_region(ctx, 0, 0, 900, 10);
  lines = infos("vorn / ui / clip mask", [&] {
    ui::mask_commit_state(ctx);
    ui::mask_commit_state(ctx);
  });
  EXPECT("at eight pages the mask stops growing and warns once", m.page_count == 8 && lines == 1);
  ui::set_bounds(cv.ui, glm::vec3(0.0f), glm::vec2(100000.0f, 100000.0f));
  EXPECT("pages follow the canvas, clamped below the largest image side",
         m.page_width <= ui::kImageSideMax && m.page_height <= ui::kImageSideMax && m.page_count == 8 &&
             (i64)m.page_width * m.page_height * 4 * ui::kMaskPagesMax <= ui::kMaskBytesMax);
  // Either side past the largest image side alone is clamped with the line.
  const struct {
    glm::vec2 canvas;
    i32 lines;
  } kSides[] = {{{20000.0f, 10.0f}, 1}, {{10.0f, 20000.0f}, 1}, {{300.0f, 200.0f}, 0}};
  for (const auto& k : kSides) {
    const i32 said_clamped = warnings("clip mask pages of a", [&] { ui::set_bounds(cv.ui, glm::vec3(0.0f), k.canvas); });
    EXPECT(fmt::format("a canvas of {} x {} makes pages of {} x {}, with {} clamping line", k.canvas.x, k.canvas.y, m.page_width,
                       m.page_height, k.lines)
               .c_str(),
           said_clamped == k.lines && m.page_width <= ui::kImageSideMax && m.page_height <= ui::kImageSideMax);
  }
}

void primitives() {
  DrawStage ds;
  Canvas cv = make_canvas("ui.draw.primitives", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::render_state(ctx).draw_target = ds.ctx;
  EXPECT("the recording renderer gives a draw context", draw::valid(ds.ctx));
  if (!draw::valid(ds.ctx)) return;
  Control root = ui::control_create(cv.ui), mid = ui::control_create(cv.ui), leaf = ui::control_create(cv.ui);
  ui::control_child_add(root, mid, false);
  ui::control_child_add(mid, leaf, false);
  ui::control_set_opacity(root, 0.5f);
  ui::control_set_opacity(mid, 0.5f);
  ui::set_opacity(cv.ui, 0.5f);
  ui::control_record(leaf)->clip_mask = 7;
  ds.data();
  u64 before = ds.data().solid_pos.count / 4;
  ui::draw_quad(leaf, 100, 50, 0, 40, 20, 0, glm::vec4(1, 1, 1, 0.8f));
  u64 after = ds.data().solid_pos.count / 4;
  bool flipped = after > before, alpha = after > before, custom = after > before;
  f32 min_y = 1e9f, max_y = -1e9f;
  for (u64 v = before; v < after; ++v) {
    glm::vec4 p = ds.at(ds.data().solid_pos, v), c = ds.at(ds.data().solid_color, v), x = ds.at(ds.data().solid_custom, v);
    min_y = std::fmin(min_y, p.y);
    max_y = std::fmax(max_y, p.y);
    alpha = alpha && std::fabs(c.a - 0.8f * 0.125f) < 1e-5f;
    custom = custom && x.x == 7.0f && std::fabs(x.y - p.x / 800.0f) < 1e-5f && std::fabs(x.z - p.y / 600.0f) < 1e-5f;
  }
  flipped = flipped && std::fabs(min_y - 530.0f) < 1e-3f && std::fabs(max_y - 550.0f) < 1e-3f;
  EXPECT("a quad at canvas y 50, height 20 lands at draw y 530 .. 550 (y up)", flipped);
  EXPECT("opacity 0.5 three times (two parents and the context) gives alpha x 0.125", alpha);
  EXPECT("every vertex carries (clip region, x / width, y / height)", custom);
  // The other boxes a control draws, at x 100 and canvas y 50, 40 x 20: their vertices span
  // x 100 .. 140 and draw y 530 .. 550, a stroke's half width (1) more for the outlines, each
  // in its own colour; the filled one's corners are arcs of radius 4 (in 2 segments each).
  {
    const glm::vec4 radii(4.0f), smooth(2.0f), tint(0.25f, 0.5f, 0.75f, 1.0f);
    draw::PathStyle line;
    line.thickness = 2.0f;
    line.color = tint;
    const struct {
      const char* name;
      std::function<void()> draw;
      f32 margin;
      bool arcs;
    } boxes[] = {
        {"draw_quad_detailed", [&] { ui::draw_quad_detailed(leaf, 100, 50, 0, 40, 20, 0, radii, smooth, tint); }, 0.0f, true},
        {"draw_rect", [&] { ui::draw_rect(leaf, 100, 50, 0, 40, 20, 0, line); }, 1.0f, false},
        {"draw_rect_detailed", [&] { ui::draw_rect_detailed(leaf, 100, 50, 0, 40, 20, 0, radii, smooth, line); }, 1.0f, false},
    };
    for (const auto& box : boxes) {
      before = ds.data().solid_pos.count / 4;
      box.draw();
      after = ds.data().solid_pos.count / 4;
      glm::vec2 lo(1e9f), hi(-1e9f);
      bool coloured = true, round = true;
      for (u64 v = before; v < after; ++v) {
        const glm::vec4 p = ds.at(ds.data().solid_pos, v), c = ds.at(ds.data().solid_color, v);
        lo = glm::min(lo, glm::vec2(p)), hi = glm::max(hi, glm::vec2(p));
        coloured = coloured && same4(glm::vec4(glm::vec3(c), 1.0f), tint.x, tint.y, tint.z, 1.0f);
        // Every point but the fan's centre lies on a corner's arc, 4 from that corner's centre.
        if (!box.arcs || (same1(p.x, 120.0f) && same1(p.y, 540.0f))) continue;
        f32 nearest = 1e9f;
        for (glm::vec2 centre : {glm::vec2(104, 534), glm::vec2(136, 534), glm::vec2(104, 546), glm::vec2(136, 546)})
          nearest = std::fmin(nearest, glm::length(glm::vec2(p) - centre));
        round = round && std::fabs(nearest - 4.0f) < 0.05f;
      }
      const f32 m = box.margin;
      auto at = [](f32 got, f32 want) { return std::fabs(got - want) < 0.05f; };
      EXPECT(fmt::format("{} at (100, 50), 40 x 20 spans x {} .. {} and draw y {} .. {}, in (0.25, 0.5, 0.75){}", box.name, lo.x,
                         hi.x, lo.y, hi.y, box.arcs ? ", its corners of radius 4" : "")
                 .c_str(),
             after > before && coloured && round && at(lo.x, 100 - m) && at(hi.x, 140 + m) && at(lo.y, 530 - m) && at(hi.y, 550 + m));
    }
  }
  ui::control_destroy_now(mid);
  before = ds.data().solid_pos.count;
  ui::draw_quad(leaf, 0, 0, 0, 10, 10, 0, glm::vec4(1));
  EXPECT("a destroyed control draws nothing", ds.data().solid_pos.count == before);
  ui::draw_line(root, 0, 0, 10, 10, 0, draw::PathStyle{});
  EXPECT("a line draws through the same path", ds.data().solid_pos.count > before);

  // A panel without a style draws the default fill and border, faded by the context.
  Control panel = ui::control_create_panel(cv.ui);
  ui::ControlData& pd = *ui::control_record(panel);
  pd.render_bounds = glm::vec4(10, 10, 40, 20);
  before = ds.data().solid_pos.count / 4;
  if (pd.render_fn) pd.render_fn(ctx, pd);
  after = ds.data().solid_pos.count / 4;
  u64 fill = 0, border = 0;
  for (u64 v = before; v < after; ++v) {
    glm::vec4 c = ds.at(ds.data().solid_color, v);
    fill += same4(c, 0.125f, 0.125f, 0.133f, 0.5f) ? 1 : 0;
    border += same4(c, 0.2f, 0.2f, 0.214f, 0.5f) ? 1 : 0;
  }
  EXPECT("a panel without a style draws the default fill and border colours", fill >= 4 && border > 0);

  // A check that is on draws its mark as a path in the accent colour at layer 2.
  Control check = ui::control_create_check(cv.ui);
  ui::ControlData& cd = *ui::control_record(check);
  cd.render_bounds = glm::vec4(100, 100, 32, 16);
  blocks::field_set<bool>(cd.data, blocks::get_instance_at(cd.data, 0), blocks::get_field_index(cd.data, core::id32("state")), -1, true);
  before = ds.data().solid_pos.count / 4;
  if (cd.render_fn) cd.render_fn(ctx, cd);
  after = ds.data().solid_pos.count / 4;
  u64 mark = 0;
  for (u64 v = before; v < after; ++v) mark += same4(ds.at(ds.data().solid_color, v), 1, 1, 1, 0.5f) ? 1 : 0;
  EXPECT("a check that is on draws base, toggle and its mark", after > before && mark > 0);
}

// What a window draws, in draw coordinates (y up over the 600 high canvas): its base box and
// then its header box filled at the control's depth, their borders a tenth above, the close and
// collapse marks three tenths above, the resize grip in the bottom-right corner above all of
// its nodes, and its title in the header beside the buttons, a tenth above, within the padding.
void window_parts() {
  DrawStage ds;
  Canvas cv = make_canvas("ui.draw.window", 0);
  ui::UIData& ctx = drawing_into(ds, cv);
  ui::set_theme(cv.ui, 0);  // the built-in look, whatever theme a started project configures
  struct Case {
    const char* label;
    bool closable, collapsible, collapsed;
    glm::vec4 padding;  // left, top, right, bottom; x < 0 leaves the row's default
    f32 scale;
    glm::vec4 header;  // canvas x, y, width, height
    glm::vec4 title;   // the title's rectangle on the canvas
  };
  // The window lies at (100, 50), 300 x 200; the header is 40 high a unit of scale, each button
  // 0.65 of that, the default padding 8 at either side.
  const Case cases[] = {
      {"both buttons", true, true, false, {-1, 0, 0, 0}, 1, {100, 50, 300, 40}, {160, 50, 284, 40}},
      {"no close button", false, true, false, {-1, 0, 0, 0}, 1, {100, 50, 300, 40}, {134, 50, 284, 40}},
      {"no buttons", false, false, false, {-1, 0, 0, 0}, 1, {100, 50, 300, 40}, {108, 50, 284, 40}},
      {"padding (4, 6, 10, 2)", true, true, false, {4, 6, 10, 2}, 1, {100, 50, 300, 40}, {156, 56, 286, 32}},
      {"at scale 2", true, true, false, {-1, 0, 0, 0}, 2, {100, 50, 300, 80}, {220, 50, 268, 80}},
      {"collapsed (no grip)", true, true, true, {-1, 0, 0, 0}, 1, {100, 50, 300, 40}, {160, 50, 284, 40}},
  };
  ctx.depth_scale = 0.5f;  // layers apart from node counts
  const glm::vec4 fill(0.125f, 0.125f, 0.133f, 1.0f), border(0.2f, 0.2f, 0.214f, 1.0f), grey(0.219f, 0.219f, 0.219f, 1.0f);
  for (const Case& k : cases) {
    const std::string at = std::string(k.label) + ": ";
    Control w = ui::control_create_window(cv.ui);
    ui::control_set_text(w, "Options");
    ui::ControlData& wd = *ui::control_record(w);
    const ui::Row row = ui::data_row(wd);
    ui::write_bool(row, "closable", k.closable);
    ui::write_bool(row, "collapsible", k.collapsible);
    ui::write_bool(row, "collapsed", k.collapsed);
    if (k.padding.x >= 0)
      blocks::field_set<glm::vec4>(row.block, row.instance, ui::field_of(row, ui::kFieldTextPadding), -1, k.padding);
    wd.render_bounds = glm::vec4(100, 50, 300, 200);
    wd.draw_scale = k.scale;
    wd.depth = 2;
    wd.nodes = 3;
    const f32 dd = ctx.depth_scale, base_z = 2 * dd, grip_z = base_z + 3 * dd;
    draw::clear(ds.ctx);
    EXPECT(at + "the window has its render", wd.render_fn != nullptr);
    if (!wd.render_fn) continue;
    wd.render_fn(ctx, wd);

    // Boxes (in draw coordinates: x0, y0, x1, y1) around the vertices of one colour at one depth;
    // fills and borders one box for each run of vertices.
    std::vector<glm::vec4> fills, borders;
    const glm::vec4 none(1e9f, 1e9f, -1e9f, -1e9f);
    glm::vec4 grip = none, marks = none;
    u64 grip_n = 0, mark_n = 0, stray = 0;
    auto grow = [](glm::vec4& box, glm::vec4 p) {
      box = glm::vec4(std::fmin(box.x, p.x), std::fmin(box.y, p.y), std::fmax(box.z, p.x), std::fmax(box.w, p.y));
    };
    i32 last = -1;  // the part of the vertex before
    for (u64 v = 0; v < ds.data().solid_pos.count / 4; ++v) {
      const glm::vec4 p = ds.at(ds.data().solid_pos, v), c = ds.at(ds.data().solid_color, v);
      const bool is_grey = same4(c, grey.x, grey.y, grey.z, grey.w);
      i32 part = 4;
      if (same4(c, fill.x, fill.y, fill.z, fill.w) && same1(p.z, base_z)) {
        if (last != 0) fills.push_back(none);
        grow(fills.back(), p), part = 0;
      } else if (same4(c, border.x, border.y, border.z, border.w) && same1(p.z, base_z + 0.1f * dd)) {
        if (last != 1) borders.push_back(none);
        grow(borders.back(), p), part = 1;
      } else if (is_grey && same1(p.z, grip_z)) {
        grow(grip, p), ++grip_n, part = 2;
      } else if (is_grey && same1(p.z, base_z + 0.3f * dd)) {
        grow(marks, p), ++mark_n, part = 3;
      } else {
        ++stray;
      }
      last = part;
    }
    auto drawn = [](glm::vec4 canvas) { return glm::vec4(canvas.x, 600 - canvas.y - canvas.w, canvas.x + canvas.z, 600 - canvas.y); };
    auto near = [](glm::vec4 a, glm::vec4 b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec4(0.01f))); };
    const f32 s = k.scale;
    EXPECT(at + "every vertex is of a part at its own depth", stray == 0);
    EXPECT(at + "the base box and then the header box are filled at the control's depth",
           fills.size() == 2 && near(fills[0], drawn({100, 50, 300, 200})) && near(fills[1], drawn(k.header)));
    // A border is drawn inset by half its width: its outer edge lies on its box.
    EXPECT(at + "the base box's border and then the header's lie a tenth above, on their boxes",
           borders.size() == 2 && near(borders[0], drawn({100, 50, 300, 200})) && near(borders[1], drawn(k.header)));
    // The grip's two lines, 2 wide a unit of scale: (X - 8, Y - 4) to (X - 4, Y - 4) and
    // (X - 4, Y - 8) to (X - 4, Y - 4) from the bottom-right corner (X, Y) = (400, 250).
    if (k.collapsed)
      EXPECT(at + "no resize grip is drawn", grip_n == 0);
    else
      EXPECT(at + "the resize grip is drawn in the corner above every node",
             grip_n > 0 && near(grip, glm::vec4(400 - 8 * s, 600 - 250 + 3 * s, 400 - 3 * s, 600 - 250 + 8 * s)));
    EXPECT(at + "the marks of the buttons lie three tenths above, in the header",
           (k.closable || k.collapsible) == (mark_n > 0) &&
               (mark_n == 0 || (marks.x >= 100 && marks.z <= 100 + k.header.z && marks.y >= 600 - k.header.y - k.header.w &&
                                marks.w <= 600 - k.header.y)));
    // The title lays out upwards from the bottom-left corner of its rectangle.
    const draw::internal::DrawItem* title = nullptr;
    for (const draw::internal::DrawItem& item : ds.data().items)
      if (item.kind == draw::internal::kItemText) title = &item;
    const u32 text = (u32)ui::read_number(row, ui::kFieldTextObject, 0.0);
    const glm::vec4 bounds = text ? render::text::get_bounds(text) : glm::vec4(-1);
    EXPECT(at + "the title is drawn a tenth above, in its rectangle of the header",
           title && same1(title->depth, base_z + 0.1f * dd) && same1(title->offset.x, k.title.x) &&
               same1(title->offset.y, 600 - k.title.y - k.title.w) && text && same4(bounds, 0, 0, k.title.z, k.title.w));
    // A title of the frame's text pool, in the plain text colour (not the placeholder's): its
    // streams go with the frame, none kept for the pooled text.
    bool pooled = false;
    for (u64 entry : ctx.render->text_streams)
      if ((u32)(entry & 0xffffffffu) == text) pooled = (entry >> 32) == 0;
    const glm::vec4 plain = draw::TextStyle{}.color;
    EXPECT(at + "the title is a pooled text of the frame in the plain colour",
           pooled && text && same4(render::text::get_color(text), plain.x, plain.y, plain.z, plain.w));
    ui::control_destroy_now(w);
  }
}

void resources() {
  DrawStage ds;
  Canvas cv = make_canvas("ui.draw.resources", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::set_material_basis(cv.ui, draw::test::kDrawBasis, draw::test::kDrawBasis);
  ui::UIRender& r = ui::render_state(ctx);
  EXPECT("mode 2 draws into a draw context of its own on the world's set",
         get_render_set(cv.world) != 0 && draw::valid(r.draw_target) && draw::valid(r.draw) && !r.target_image);
  ui::set_bounds(cv.ui, glm::vec3(0.0f), glm::vec2(640, 360));
  ui::set_render_mode(cv.ui, 1);
  EXPECT("mode 1 at 640 x 360 and density 1 makes a 1280 x 720 target",
         r.target_image != 0 && r.target_size == glm::ivec2(1280, 720) && draw::valid(r.draw_target) && r.render_path &&
             r.render_set && r.target_resource);
  const u32 old = r.target_image;
  ui::set_bounds(cv.ui, glm::vec3(0.0f), glm::vec2(800, 600));
  bool retired = false;
  for (const ui::RetiredImage& i : r.retired) retired = retired || (i.image == old && i.frames == 2);
  EXPECT("a new canvas size makes a 1600 x 1200 target and retires the old one with the mask images",
         r.target_size == glm::ivec2(1600, 1200) && r.target_image != old && retired && r.retired.count == 3);
  ui::render_commit(cv.world);
  ui::render_commit(cv.world);
  const bool kept = r.retired.count == 3;
  ui::render_commit(cv.world);
  EXPECT("the old target lives through two commits and goes at the third", kept && r.retired.count == 0);
  glm::ivec2 big(0);
  i32 lines = warnings("render target of a", [&] { big = ui::render_target_size(glm::vec2(100000, 300), 1.0f); });
  EXPECT("a target past the largest image side or the memory cap is clamped with one warning",
         lines == 1 && big.x <= ui::kImageSideMax && (i64)big.x * big.y * 4 <= ui::kTargetBytesMax);
  // At the largest image side exactly nothing is clamped; a pixel past it, on either side or
  // through the density, is clamped with its warning.
  const i32 M = ui::kImageSideMax;
  const struct {
    const char* name;
    glm::vec2 canvas;
    f32 density;
    glm::ivec2 size;
    i32 warned;
  } edges[] = {
      {"a width of the largest side exactly is kept, with no warning", glm::vec2(M / 2, 1), 1.0f, glm::ivec2(M, 2), 0},
      {"a height of the largest side exactly is kept, with no warning", glm::vec2(1, M / 2), 1.0f, glm::ivec2(2, M), 0},
      {"a width a unit past it is clamped with a warning", glm::vec2(M / 2 + 1, 1), 1.0f, glm::ivec2(M, 2), 1},
      {"a height a unit past it is clamped with a warning", glm::vec2(1, M / 2 + 1), 1.0f, glm::ivec2(2, M), 1},
      {"a width past it at density 2 is clamped with a warning", glm::vec2(M / 4 + 1, 1), 2.0f, glm::ivec2(M, 4), 1},
      {"a height past it at density 2 is clamped with a warning", glm::vec2(1, M / 4 + 1), 2.0f, glm::ivec2(4, M), 1},
  };
  // Past the memory cap the sides halve until four bytes a pixel fit: 8200 x 8200 is just past
  // it, 14800 x 14800 needs one halving to 7400 x 7400 and no second.
  const struct {
    glm::vec2 canvas;
    glm::ivec2 size;
  } capped[] = {{glm::vec2(4100, 4100), glm::ivec2(4100, 4100)}, {glm::vec2(7400, 7400), glm::ivec2(7400, 7400)}};
  for (const auto& c : capped) {
    glm::ivec2 got(0);
    lines = warnings("render target of a", [&] { got = ui::render_target_size(c.canvas, 1.0f); });
    EXPECT("a canvas of " + std::to_string((i32)c.canvas.x) + " a side halves once under the memory cap, with a warning",
           lines == 1 && got == c.size);
  }
  for (const auto& e : edges) {
    glm::ivec2 got(0);
    lines = warnings("render target of a", [&] { got = ui::render_target_size(e.canvas, e.density); });
    EXPECT(e.name, lines == e.warned && got == e.size);
  }
  // Two pixels a canvas unit, times the display's density; a density below 1 or NaN reads 1.
  const struct {
    const char* name;
    f32 density;
    glm::ivec2 size;
  } densities[] = {
      {"a density of NaN reads 1", std::nanf(""), glm::ivec2(20, 40)},
      {"a density below 1 reads 1", 0.5f, glm::ivec2(20, 40)},
      {"a density of 2 doubles the target's sides", 2.0f, glm::ivec2(40, 80)},
  };
  for (const auto& d : densities) EXPECT(d.name, ui::render_target_size(glm::vec2(10, 20), d.density) == d.size);

  // A world render draws the UI first and commits it before the submission; a deferred one
  // commits at the deferred finish.
  i32 drawn = 0;
  Control c = ui::control_create(cv.ui);
  ui::control_set_bounds(c, glm::vec4(10, 10, 50, 50));
  ui::control_set_render(c, [&](Entity, Control) { ++drawn; });
  render::RenderPath path = render::create_path();
  const bool now = render(cv.world, cv.camera, path, core::id32("screen"), glm::vec4(0, 0, 1, 1), 0, false);
  const u64 staged = r.retired.count;
  const bool later = render(cv.world, cv.camera, path, core::id32("screen"), glm::vec4(0, 0, 1, 1), 0, true);
  const bool finished = finish_deferred_render();
  EXPECT("a world render, now or deferred, walks the UI and its control renders",
         now && later && finished && drawn == 2 && staged == 0);
  render::destroy_path(path);

  ui::set_render_mode(cv.ui, 3);
  EXPECT("another mode makes nothing", !r.draw_target && !r.target_image && !r.render_set);
}

void walk() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.walk", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::control_set_visible(ctx.debug_control, false);
  auto make = [&](Control parent, glm::vec4 abs, bool clip) {
    Control c = ui::control_create(cv.ui);
    if (parent) ui::control_child_add(parent, c, false);
    ui::control_set_bounds_abs(c, abs);
    ui::control_set_clip(c, clip);
    return c;
  };
  Control outer = make(0, {100, 100, 200, 200}, true);
  Control inner = make(outer, {250, 150, 200, 100}, true);
  Control leaf = make(inner, {260, 160, 10, 10}, false);
  Control culled = make(outer, {500, 500, 20, 20}, false);
  Control edge = make(outer, {300, 120, 10, 10}, false);
  Control hidden = make(outer, {120, 120, 10, 10}, false);
  make(hidden, {122, 122, 4, 4}, false);
  ui::control_set_visible(hidden, false);
  vn::Array<Control> unrendered(vn::default_allocator());
  ui::render(cv.world, unrendered);
  std::vector<Control> seen(unrendered.items, unrendered.items + unrendered.count);
  EXPECT("controls without a render go to the list depth first, parents before children; culled and hidden ones do not",
         (seen == std::vector<Control>{outer, inner, leaf, edge}));
  const ui::UIClipMask& m = ui::render_state(ctx).mask;
  const ui::UIClipRegion& ro = m.regions[ui::control_record(outer)->clip_mask];
  const ui::UIClipRegion& ri = m.regions[ui::control_record(inner)->clip_mask];
  EXPECT("nested clips intersect: the inner region covers only the overlap",
         ro.x == 100 && ro.w == 200 && ri.x == 250 && ri.y == 150 && ri.w == 50 && ri.h == 100);
  EXPECT("each control takes the region of its nearest clipping control",
         ui::control_record(leaf)->clip_mask == ui::control_record(inner)->clip_mask &&
             ui::control_record(edge)->clip_mask == ui::control_record(outer)->clip_mask &&
             ui::control_record(outer)->clip_mask == 1 && ui::control_record(inner)->clip_mask == 2);
  (void)culled;
  // A clipping control whose top lies below its right edge's x still walks its children.
  Control low = make(0, {20, 400, 100, 80}, true);
  Control low_kid = make(low, {30, 410, 20, 20}, false);
  vn::array::clear(unrendered);
  ui::render(cv.world, unrendered);
  EXPECT("a clip from (20, 400) to (120, 480) walks its child",
         std::find(unrendered.items, unrendered.items + unrendered.count, low_kid) != unrendered.items + unrendered.count);
  ui::control_set_visible(low, false);

  // A row of twelve children, one of them of zero width: the walk reads ahead of the sibling it
  // draws and lists each drawn child once, in order.
  Control many = make(0, {0, 400, 800, 100}, false);
  std::vector<Control> kids;
  for (i32 i = 0; i < 12; ++i) kids.push_back(make(many, {(f32)(i * 60), 410, i == 5 ? 0.0f : 50.0f, 50}, false));
  vn::array::clear(unrendered);
  ui::render(cv.world, unrendered);
  std::vector<Control> row_seen;
  for (u64 i = 0; i < unrendered.count; ++i)
    if (ui::control_get_parent(unrendered[i]) == many) row_seen.push_back(unrendered[i]);
  std::vector<Control> drawn_kids = kids;
  drawn_kids.erase(drawn_kids.begin() + 5);
  EXPECT("twelve siblings: each one of non-zero size is walked once, in order; the one of zero width is not", row_seen == drawn_kids);
  EXPECT("a row under no clipping control takes region 0, no mask",
         ui::control_record(many)->clip_mask == 0 && ui::control_record(kids[0])->clip_mask == 0);
  ui::control_destroy_now(many);

  // A reset of the world's contexts gives each the whole canvas as its clip rectangle again.
  Canvas other = make_canvas("ui.draw.walk.other", 0);
  ui::render_state(ctx).clip_rect = glm::vec4(1, 2, 3, 4);
  ui::render_state(*ui::find(other.ui)).clip_rect = glm::vec4(5, 6, 7, 8);
  ui::render_reset(cv.world);
  EXPECT("a world's render reset restores its contexts' clip rectangles and leaves another world's",
         ui::render_state(ctx).clip_rect == glm::vec4(0, 0, 800, 600) &&
             ui::render_state(*ui::find(other.ui)).clip_rect == glm::vec4(5, 6, 7, 8));
  destroy(other.world);

  // Pre-render callbacks run on roots only, before the walk; a world without a UI draws nothing.
  i32 pre = 0;
  ui::control_set_pre_render(outer, [&](Entity, Control) { ++pre; });
  ui::control_set_pre_render(inner, [&](Entity, Control) { pre += 100; });
  vn::array::clear(unrendered);
  ui::render(cv.world, unrendered);
  World empty = create(strings::add("ui.draw.walk.empty"));
  vn::Array<Control> none(vn::default_allocator());
  ui::render(empty, none);
  ui::render(0, none);
  EXPECT("pre-render runs on roots only; a world without a UI, or no world, lists nothing", pre == 1 && none.count == 0);

  // The drag ghost eases by 10 x dt; a 0.2 s hitch lands on the goal instead of passing it.
  const glm::vec4 from(0, 0, 32, 32), goal(100, 50, 64, 16);
  EXPECT("the ghost moves half way in 0.05 s", ui::drag_ghost_step(from, goal, 0.05) == glm::vec4(50, 25, 48, 24));
  EXPECT("a 0.2 s hitch stops at the goal", ui::drag_ghost_step(from, goal, 0.2) == goal);
  for (u64 i = 0; i < ui::kPendingRendersMax; ++i) ui::queue_pending_render(outer, i);
  bool dropped = false;
  i32 lines = warnings("pending overflow, dropping control", [&] { dropped = !ui::queue_pending_render(inner, 7); });
  vn::Array<ui::PendingRender> taken(vn::default_allocator());
  ui::take_pending_renders(taken);
  vn::Array<ui::PendingRender> again(vn::default_allocator());
  ui::take_pending_renders(again);
  EXPECT("pending script renders stop at 1,024 (the next dropped with one warning); take empties the queue",
         dropped && lines == 1 && taken.count == ui::kPendingRendersMax && taken[1023].callable == 1023 && again.count == 0);
  EXPECT("a negative or NaN delta never leaves the segment",
         ui::drag_ghost_step(from, goal, -1.0) == from && ui::drag_ghost_step(from, goal, std::nan("")) == goal);

  // The render transform: a root with render scale 2 around its centre.
  Control scaled = make(0, {10, 10, 100, 100}, false);
  Control child = make(scaled, {20, 20, 20, 20}, false);
  ui::control_set_render_scale(scaled, 2.0f);
  vn::array::clear(unrendered);
  ui::render(cv.world, unrendered);
  EXPECT("a root at (10, 10, 100, 100) with render scale 2 renders at (-40, -40, 200, 200)",
         same4(ui::control_record(scaled)->render_bounds, -40, -40, 200, 200));
  EXPECT("... its child at (20, 20, 20, 20) at (-20, -20, 40, 40), bounds kept",
         same4(ui::control_record(child)->render_bounds, -20, -20, 40, 40) &&
             same4(ui::control_get_bounds_abs(child), 20, 20, 20, 20));

  // Culling by one axis alone, and a child past the left edge that its render scale of 2
  // around (0.25, 0.25) of its size brings back in.
  Control wide = make(0, {0, 0, 800, 600}, false);
  Control right = make(wide, {810, 100, 20, 20}, false);
  Control below = make(wide, {100, 610, 20, 20}, false);
  Control grown = make(wide, {-30, 100, 20, 20}, false);
  ui::control_set_render_scale(grown, 2.0f);
  ui::control_set_render_origin(grown, {0.25f, 0.25f});
  ui::control_set_scale(grown, 1.5f);
  // Scaled the same way at x -40 it stays out (-45 to -5); a render offset of -80 takes a
  // child at x 50 out (-30 to -10).
  Control short_of = make(wide, {-40, 100, 20, 20}, false);
  ui::control_set_render_scale(short_of, 2.0f);
  ui::control_set_render_origin(short_of, {0.25f, 0.25f});
  Control shifted = make(wide, {50, 100, 20, 20}, false);
  ui::control_set_render_offset(shifted, {-80.0f, 0.0f});
  vn::array::clear(unrendered);
  ui::render(cv.world, unrendered);
  auto listed = [&](Control c) { return std::find(unrendered.items, unrendered.items + unrendered.count, c) != unrendered.items + unrendered.count; };
  EXPECT("a child past its parent's right edge or below it, scaled short of it or offset out of it is culled; "
         "one scaled back inside is drawn",
         !listed(right) && !listed(below) && listed(grown) && listed(wide) && !listed(short_of) && !listed(shifted));
  EXPECT("... its scale 1.5 makes it 30 x 30, drawn twice that around its quarter point: (-37.5, 92.5, 60, 60); "
         "its draw scale is render scale x scale x the parent's (3)",
         same4(ui::control_record(grown)->render_bounds, -37.5f, 92.5f, 60, 60) &&
             std::fabs(ui::control_record(grown)->draw_scale - 3.0f) < 1e-5f);
}

// The debug views: the overlay's lines, and the outlines a walk draws only while the debug
// mode is on.
void debug_views() {
  DrawStage ds;
  Canvas cv = make_canvas("ui.draw.debug", 0);
  ui::UIData& ctx = drawing_into(ds, cv);
  Control a = ui::control_create(cv.ui), b = ui::control_create(cv.ui);
  ui::control_set_name(a, strings::add("first"));
  ui::control_set_bounds_abs(a, {10, 20, 30, 40});
  ui::control_set_margin(a, {1, 2, 3, 4});
  ui::control_set_bounds_abs(b, {15, 25, 5, 5});
  ui::ControlData& ad = *ui::control_record(a);
  ad.depth = 3;
  vn::array::clear(ctx.inside);
  vn::array::push(ctx.inside, a);
  std::string text;
  ui::debug_overlay_text(ctx, false, text);
  const std::string head = "handle: [" + std::to_string(ctx.ui) + "](color=#fff)\nnodes: [" + std::to_string(ctx.node_count) +
                           "](color=#fff)\nfocused: [none](color=#fff)\nmarked: [none](color=#fff)\ncaptured: [none](color=#fff)\n"
                           "input inside: 1\n";
  const std::string entry = "   - [first](color=#fff size=14) (" + std::to_string(a) + ") [vorn: ui/control](color=#fff size=14)" +
                            " / (10 20) 10 20 [30 40](color=#fff size=14) @ 3.00 / margin 1 2 3 4\n"
                            "     - input allowed [false](color=#fff) enabled [true](color=#fff)\n     - contain( ";
  EXPECT("the overlay lists the handles, then each control the pointer is inside with its bounds and margin",
         text.rfind(head + entry, 0) == 0);
  ctx.focused = a;
  text.clear();
  ui::debug_overlay_text(ctx, false, text);
  EXPECT("a focused control is named with its handle",
         text.find("focused: [first (" + std::to_string(a) + ")](color=#fff)\n") != std::string::npos);
  ctx.focused = 0;
  ctx.pointer = glm::vec2(16, 26);
  ui::control_record(b)->depth = 1;
  text.clear();
  ui::debug_overlay_text(ctx, true, text);
  const size_t at_a = text.find("(" + std::to_string(a) + ") "), at_b = text.find("(" + std::to_string(b) + ") ");
  EXPECT("with shift every control under the pointer is listed, shallowest first",
         text.find("input inside: 2\n") != std::string::npos && at_b != std::string::npos && at_a != std::string::npos && at_b < at_a);
  // A disabled control that takes input says so; one its clipping parent hides is counted, not listed.
  ui::control_set_allow_input(b, true);
  ui::control_set_disabled(b, true);
  Control clipper = ui::control_create(cv.ui), hidden_child = ui::control_create(cv.ui);
  ui::control_set_bounds_abs(clipper, {300, 300, 20, 20});
  ui::control_set_clip(clipper, true);
  ui::control_child_add(clipper, hidden_child, false);
  ui::control_set_bounds_abs(hidden_child, {400, 400, 10, 10});
  ui::control_set_name(hidden_child, strings::add("clipped away"));
  vn::array::clear(ctx.inside);
  vn::array::push(ctx.inside, b);
  vn::array::push(ctx.inside, hidden_child);
  text.clear();
  ui::debug_overlay_text(ctx, false, text);
  EXPECT("the overlay shows a disabled control that takes input as allowed and not enabled, and skips a clipped one",
         text.find("(" + std::to_string(b) + ") ") != std::string::npos &&
             text.find("input allowed [true](color=#fff) enabled [false](color=#fff)") != std::string::npos &&
             text.find("input inside: 2\n") != std::string::npos && text.find("clipped away") == std::string::npos);
  // The entry's layout words: the contain flags in contain words, the behave flags in behave words.
  ui::control_set_contain(a, 0x20000);
  ui::control_set_behave(a, 32);
  vn::array::clear(ctx.inside);
  vn::array::push(ctx.inside, a);
  text.clear();
  ui::debug_overlay_text(ctx, false, text);
  EXPECT("the entry reads contain hfit and behave left in their own words",
         text.find("     - contain( layout middle hfit )  - behave( left hcenter vcenter center )\n") != std::string::npos);
  // With shift the list is sorted by depth plus depth offset: at one depth the smaller offset comes first.
  ui::control_record(b)->depth = 3;
  ui::control_set_depth_offset(a, 0.5f);
  ui::control_set_depth_offset(b, 0.25f);
  ui::control_set_disabled(b, false);
  ctx.pointer = glm::vec2(16, 26);
  text.clear();
  ui::debug_overlay_text(ctx, true, text);
  const size_t off_a = text.find("(" + std::to_string(a) + ") "), off_b = text.find("(" + std::to_string(b) + ") ");
  EXPECT("at one depth the control of the smaller depth offset is listed first",
         off_a != std::string::npos && off_b != std::string::npos && off_b < off_a);
  ui::control_set_depth_offset(a, 0.0f);
  ui::control_set_depth_offset(b, 0.0f);
  vn::array::clear(ctx.inside);

  auto colours = [&](glm::vec4 want) {
    u64 n = 0;
    for (u64 v = 0; v < ds.data().solid_color.count / 4; ++v) n += same4(ds.at(ds.data().solid_color, v), want.x, want.y, want.z, want.w) ? 1 : 0;
    return n;
  };
  const glm::vec4 outline(1.0f, 0.2f, 0.1f, 1.0f), moved(0.1f, 0.6f, 1.0f, 1.0f);
  vn::Array<Control> unrendered(vn::default_allocator());
  draw::clear(ds.ctx);
  ui::render(cv.world, unrendered);
  EXPECT("without the debug mode no outline is drawn", colours(outline) == 0);
  ui::set_debug_mode(cv.ui, 1);
  draw::clear(ds.ctx);
  ui::render(cv.world, unrendered);
  EXPECT("with it each control shows its outline and no render outline while it is not moved",
         colours(outline) > 0 && colours(moved) == 0);
  ui::control_set_render_offset(a, {5, 0});
  draw::clear(ds.ctx);
  ui::render(cv.world, unrendered);
  EXPECT("a control with a render offset also shows its render outline and the joining line", colours(moved) > 0);
  ui::set_debug_mode(cv.ui, 0);

  // The outlines' geometry, on a canvas of one control: the red one traces its bounds, the blue
  // one its render bounds joined to them by a line, both at the control's depth.
  DrawStage one;
  Canvas single = make_canvas("ui.draw.debug.one", 0);
  ui::UIData& sctx = drawing_into(one, single);
  Control c = ui::control_create(single.ui);
  ui::control_set_bounds_abs(c, {10, 20, 30, 40});
  ui::control_set_depth_offset(c, 0.25f);
  ui::set_debug_mode(single.ui, 1);
  auto bounds_of = [&](glm::vec4 want, f32* depth) {
    const vn::Array<f32>& pos = one.data().solid_pos;
    glm::vec2 lo(1e9f), hi(-1e9f);
    for (u64 v = 0; v < one.data().solid_color.count / 4; ++v) {
      if (!same4(one.at(one.data().solid_color, v), want.x, want.y, want.z, want.w)) continue;
      const glm::vec2 p(pos.items[v * 4], 600.0f - pos.items[v * 4 + 1]);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
      if (depth) *depth = pos.items[v * 4 + 2];
    }
    return glm::vec4(lo, hi - lo);
  };
  draw::clear(one.ctx);
  ui::render(single.world, unrendered);
  const ui::ControlData& cd = *ui::control_record(c);
  f32 depth = -1.0f;
  const glm::vec4 red = bounds_of(outline, &depth);
  EXPECT("the outline traces the control's bounds (10, 20, 30, 40) at its depth plus nodes and offset, 3.25",
         same4(red, 10, 20, 30, 40) && std::fabs(depth - (sctx.depth_scale * (f32)(cd.depth + cd.nodes) + cd.depth_offset)) < 1e-5f &&
             std::fabs(depth - 3.25f) < 1e-5f);
  ui::control_set_render_offset(c, {5, 0});
  draw::clear(one.ctx);
  ui::render(single.world, unrendered);
  const glm::vec4 blue = bounds_of(moved, nullptr);
  EXPECT("moved 5 to the right, the render outline (15, 20, 30, 40) and its line back to (10, 20) span (10, 19.5, 35, 40.5)",
         same4(blue, 10, 19.5f, 35, 40.5f));

  // The overlay beside the pointer: drawn into the context's draw only while the debug views are
  // on, a box 16 wider and taller than its text, the handles' lines read as markup.
  ui_test::TextDraw lato(sctx);
  if (!lato.font) {
    VORN_SKIP(kSuite, "debug views: the overlay box", "fonts-lato or the font compiler is missing, so texts have no glyph layout");
  } else {
    ui::UIRender& rs = ui::render_state(sctx);
    rs.draw = one.ctx;
    const glm::vec4 box_colour(0.1f, 0.1f, 0.1f, 1.0f);
    vn::array::clear(sctx.inside);
    std::string shown;
    ui::debug_overlay_text(sctx, false, shown);
    draw::TextStyle style;
    style.font = lato.font;
    style.size = 12.0f;
    style.markup = 1;
    const u32 probe = draw::text_styled(lato.ctx, glm::vec4(0, 0, 4096, 4096), 0.0f, shown.c_str(), style, 0);
    const glm::vec4 extent = render::text::get_extents(probe, 0, -1);
    for (const u8 mode : {0, 1}) {
      ui::set_debug_mode(single.ui, mode);
      draw::clear(one.ctx);
      ui::render_debug_overlay(sctx);
      f32 z = -1.0f;
      const glm::vec4 box = bounds_of(box_colour, &z);
      if (!mode)
        EXPECT("without the debug mode there is no overlay", box.z < 0.0f);
      else
        EXPECT("with it the overlay box, one above the nodes, is its text's extent plus 16 each way (" + std::to_string(box.z) + " x " +
                   std::to_string(box.w) + ")",
               probe && extent.z > 16.0f && same1(box.z, (f32)(i32)(extent.z + 16.0f)) && same1(box.w, (f32)(i32)(extent.w + 16.0f)) &&
                   same1(z, (f32)sctx.node_count + 1.0f));
    }
    // The overlay's text sits above its box, 8 in from its left edge, in a room of the box's size.
    f32 text_depth = -1.0f;
    glm::vec4 room(-1.0f);
    for (const draw::internal::DrawItem& item : one.data().items)
      if (item.kind == draw::internal::kItemText && item.index < one.data().texts.count) {
        text_depth = item.depth;
        room = render::text::get_bounds(one.data().texts[item.index]);
      }
    const glm::vec4 box = bounds_of(box_colour, nullptr);
    EXPECT("the overlay's text is drawn one above its box, 8 in from its left edge, in a room of the box's size",
           same1(text_depth, (f32)sctx.node_count + 2.0f) && same1(room.x, box.x + 8.0f) && same1(room.z, box.z) && same1(room.w, box.w));
    // Beside the pointer in a window: right of it and above it (the canvas's y is up), turned to
    // its left where the window's right edge is near, and below it near the window's top when
    // there is room below.
    i32 wn = 0, hn = 0;
    runtime::game::bind::window_size(&wn, &hn);
    if (wn <= 0 || hn <= 0) {
      VORN_SKIP(kSuite, "debug views: the overlay beside the pointer", "no window (a project run under a video driver makes one)");
    } else {
      const i32 kept_x = input::mouse_x(), kept_y = input::mouse_y();
      auto box_at = [&](i32 x, i32 y) {
        input::feed_mouse_move(x, y, 0, 0, 0.0, 0);
        draw::clear(one.ctx);
        ui::render_debug_overlay(sctx);
        return bounds_of(box_colour, nullptr);
      };
      const glm::vec4 first = box_at(20, hn - 20);
      const i32 tw = (i32)first.z, th = (i32)first.w;
      struct Spot {
        const char* what;
        i32 x, y;  // in the window, from its top left
        bool left, below;
      };
      const Spot spots[] = {
          {"away from the edges the box starts at the pointer", 20, hn - 20, false, false},
          {"near the right edge it ends at the pointer", wn - 20, hn - 20, true, false},
          {"near the top, with room below, it hangs below the pointer", 20, 10, false, true},
          {"just the box's width from the right edge it still starts at the pointer", wn - tw, hn - 20, false, false},
          {"just the box's height from the top it still stays above the pointer", 20, th, false, false},
      };
      for (const Spot& p : spots) {
        const glm::vec4 at = box_at(p.x, p.y);
        const glm::vec2 c = ui::mouse_to_canvas(sctx.entity, (f32)p.x, (f32)(hn - p.y));
        // the box's lower left corner, y up
        const f32 x = at.x, y = 600.0f - (at.y + at.w);
        const f32 want_x = p.left ? c.x - at.z : c.x, want_y = p.below ? c.y - at.w : c.y;
        EXPECT(std::string(p.what) + " (a " + std::to_string(wn) + " x " + std::to_string(hn) + " window; corner at " +
                   std::to_string(x) + ", " + std::to_string(y) + " for " + std::to_string(want_x) + ", " + std::to_string(want_y) + ")",
               at.z > 16.0f && at.z < (f32)wn - 40.0f && at.w < (f32)hn - 40.0f && same1(x, want_x) && same1(y, want_y));
      }
      input::feed_mouse_move(kept_x, kept_y, 0, 0, 0.0, 0);
    }
    rs.draw = 0;
    // Each outline is labelled from its render bounds' top-left corner, left aligned: "." for a
    // control without an id.
    ui::set_debug_mode(single.ui, 1);
    ui::render(single.world, unrendered);
    const draw::internal::ContextData& labels = *draw::internal::context_of(lato.ctx);
    bool labelled = false;
    for (const draw::internal::DrawItem& item : labels.items) {
      if (item.kind != draw::internal::kItemText || item.index >= labels.texts.count) continue;
      const u32 t = labels.texts[item.index];
      const glm::vec4 room = render::text::get_bounds(t), ink = render::text::get_extents(t, 0, -1);
      labelled = labelled || (same1(item.offset.x, 15) && same1(item.offset.y, 580) && same1(room.z, 29) && same1(room.w, 39) &&
                              ink.z > 0.0f && ink.x < 5.0f);
    }
    EXPECT("the outline's label is laid out in (15, 20, 29, 39), the render bounds less one, from its left edge", labelled);
  }
  ui::set_debug_mode(single.ui, 0);
}

// The drag visuals a player sees while a control is dragged: the ghost starts on the pointer,
// eases towards the control's place under the pointer (or a pointer-sized box once the pointer
// is far from the press), and the drop target under the pointer is outlined.
void drag_visuals() {
  DrawStage ds;
  Canvas cv = make_canvas("ui.draw.drag", 0);
  ui::UIData& ctx = drawing_into(ds, cv);
  const ID32 card = strings::add("ui.draw.drag.card");
  Control dragged = ui::control_create(cv.ui), target = ui::control_create(cv.ui);
  ui::control_set_bounds_abs(dragged, {100, 120, 300, 200});
  ui::control_set_bounds_abs(target, {500, 300, 150, 100});
  ui::control_set_allow_input(target, true);
  ui::control_set_droppable_tags(target, &card, 1);
  ui::commit_now(cv.ui);
  ui::ControlData& d = *ui::control_record(dragged);
  runtime::frame_counters_delta();
  runtime::advance_clock(0.05);
  runtime::frame_counters_delta();
  const f64 dt = frame::delta();
  const glm::vec4 pink(0.964f, 0.0f, 0.482f, 1.0f);
  // The box around the vertices drawn in the drag colour within 3 pixels of a rectangle, in
  // canvas pixels (y down); a negative width when there is none.
  auto drawn = [&](glm::vec4 around) {
    glm::vec4 box(1e9f, 1e9f, -1e9f, -1e9f);
    for (u64 v = 0; v < ds.data().solid_color.count / 4; ++v) {
      if (!same4(ds.at(ds.data().solid_color, v), pink.x, pink.y, pink.z, pink.w)) continue;
      const glm::vec4 p = ds.at(ds.data().solid_pos, v);
      const glm::vec2 at(p.x, 600.0f - p.y);
      if (at.x < around.x - 3 || at.y < around.y - 3 || at.x > around.x + around.z + 3 || at.y > around.y + around.w + 3) continue;
      box = glm::vec4(std::fmin(box.x, at.x), std::fmin(box.y, at.y), std::fmax(box.z, at.x), std::fmax(box.w, at.y));
    }
    return glm::vec4(box.x, box.y, box.z - box.x, box.w - box.y);
  };
  auto near = [](glm::vec4 got, glm::vec4 want) { return glm::all(glm::lessThan(glm::abs(got - want), glm::vec4(2.5f))); };
  auto frame_at = [&](glm::vec2 pointer) {
    ctx.pointer = pointer;
    draw::clear(ds.ctx);
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
  };

  frame_at({140, 150});
  EXPECT("without a drag nothing is drawn in the drag colour", drawn({0, 0, 800, 600}).z < 0.0f && ctx.render->drag_visual == 0);
  ctx.captured = dragged;
  d.drag_state = 1;
  d.drag_tag = card;
  d.drag_start = glm::vec2(110, 130);
  frame_at({140, 150});
  // Near the press the goal is the control's box moved with the pointer: (130, 140, 300, 200).
  const glm::vec4 first = ui::drag_ghost_step(glm::vec4(124, 134, 32, 32), glm::vec4(130, 140, 300, 200), dt);
  EXPECT("the first frame of a drag starts the ghost on the pointer and eases it towards the control's box",
         ui::drag_ghost() == first && ctx.render->drag_visual == 1);
  EXPECT("... and draws it there", near(drawn(first), first));
  frame_at({575, 350});
  // Far from the press the goal is a 32 x 32 box on the pointer.
  const glm::vec4 second = ui::drag_ghost_step(first, glm::vec4(559, 334, 32, 32), dt);
  EXPECT("far from the press the ghost eases from where it was towards a box on the pointer", ui::drag_ghost() == second);
  EXPECT("over a drop target listing the tag, the target is outlined", near(drawn({500, 300, 150, 100}), glm::vec4(500, 300, 150, 100)));
  ui::control_set_droppable_flags(target, 0);
  frame_at({575, 350});
  EXPECT("a target whose flags ask no outline is not outlined", !near(drawn({500, 300, 150, 100}), glm::vec4(500, 300, 150, 100)));
  d.drag_state = 0;
  frame_at({575, 350});
  EXPECT("when the drag ends nothing is drawn and the ghost is forgotten", drawn({0, 0, 800, 600}).z < 0.0f && ctx.render->drag_visual == 0);
  d.drag_state = 1;
  frame_at({300, 400});
  EXPECT("the next drag starts its ghost on the new pointer, not where the last one stopped",
         ui::drag_ghost() == ui::drag_ghost_step(glm::vec4(284, 384, 32, 32), glm::vec4(284, 384, 32, 32), dt));
  d.drag_state = 0;
  ctx.captured = 0;
}

}  // namespace

void register_world_ui_draw_tests() {
  vorn::test::register_test("world.ui.draw", "masks", masks);
  vorn::test::register_test("world.ui.draw", "window parts", window_parts);
  vorn::test::register_test("world.ui.draw", "primitives", primitives);
  vorn::test::register_test("world.ui.draw", "resources", resources);
  vorn::test::register_test("world.ui.draw", "walk", walk);
  vorn::test::register_test("world.ui.draw", "debug views", debug_views);
  vorn::test::register_test("world.ui.draw", "drag visuals", drag_visuals);
}
VORN_TEST_REGISTRAR(register_world_ui_draw_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
