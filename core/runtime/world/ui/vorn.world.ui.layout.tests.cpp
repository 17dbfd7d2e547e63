// Suite "ui": the box layout engine driven directly, without a UI context. The case "layout"
// pins the rules the UI relies on in thirty small trees: stacking, fills and anchors, fitted
// sizes with margins and padding, limits, percents, shrinking, wrapping, justification and
// cross-axis centring. The other cases cover wrapped lines and columns, link order, the
// refusals that keep hostile trees bounded, and the storage.

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.layout.h"

namespace vorn::layout_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ui.layout");

using namespace vorn::layout;

constexpr lay_scalar MAX = kNoMax;

u32 add_root(Context& c, lay_scalar width, lay_scalar height) {
  reset(c);
  u32 r = add_item(c);
  set_size(c, r, width, height);
  return r;
}

u32 add_child(Context& c, u32 parent) {
  u32 item = add_item(c);
  append(c, parent, item);
  return item;
}

bool feq(lay_scalar a, lay_scalar b) { return std::fabs(a - b) < 0.01f; }

// A 200 x 50 row packed from its start, and unlinked items of the given widths, each 10 high.
u32 start_row(Context& c, std::initializer_list<lay_scalar> widths, u32* items) {
  u32 r = add_root(c, 200, 50);
  set_contain(c, r, kRow | kStart);
  for (lay_scalar w : widths) {
    *items = add_item(c);
    set_size(c, *items++, w, 10);
  }
  return r;
}

void layout_scenarios() {
  Context ctx;
  init(ctx);
  {
    u32 r = add_root(ctx, 200, 0);
    set_contain(ctx, r, kColumn);
    set_behave(ctx, r, kVFit);
    u32 a = add_child(ctx, r);
    set_size(ctx, a, 100, 30);
    set_margins(ctx, a, 0, 4, 0, 7);
    run(ctx);
    Rect rr = ctx.rects[r];
    EXPECT("vfit column includes child top+bottom margins", feq(rr[3], 41.0f));
  }
  EXPECT("lay scalar is float", sizeof(lay_scalar) == sizeof(float));
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_size(ctx, a, 40, 20);
    set_size(ctx, b, 60, 20);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("row child a at x=0", feq(ra[0], 0.0f));
    EXPECT("row child a width 40", feq(ra[2], 40.0f));
    EXPECT("row child b at x=40", feq(rb[0], 40.0f));
    EXPECT("row child b width 60", feq(rb[2], 60.0f));
  }
  {
    u32 r = add_root(ctx, 100, 200);
    set_contain(ctx, r, kColumn | kStart);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_size(ctx, a, 30, 50);
    set_size(ctx, b, 30, 70);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("col child a at y=0", feq(ra[1], 0.0f));
    EXPECT("col child b at y=50", feq(rb[1], 50.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_behave(ctx, a, kHFill);
    set_behave(ctx, b, kHFill);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("hfill a width 100", feq(ra[2], 100.0f));
    EXPECT("hfill b width 100", feq(rb[2], 100.0f));
    EXPECT("hfill b at x=100", feq(rb[0], 100.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    u32 a = add_child(ctx, r);
    set_size(ctx, a, 40, 20);
    set_behave(ctx, a, kRight);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("right-anchored child at x=160", feq(ra[0], 160.0f));
  }
  {
    u32 box = add_child(ctx, add_root(ctx, 100, 200));
    set_contain(ctx, box, kColumn);
    u32 a = add_child(ctx, box), b = add_child(ctx, box);
    set_size(ctx, a, 30, 25);
    set_size(ctx, b, 30, 35);
    run(ctx);
    Rect rbox = ctx.rects[box];
    EXPECT("fit column height 60", feq(rbox[3], 60.0f));
  }
  {
    u32 r = add_root(ctx, 400, 100);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kHFill);
    set_limits(ctx, a, {0, 0}, {150, MAX});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("hfill clamped to max 150", feq(ra[2], 150.0f));
  }
  {
    u32 r = add_root(ctx, 200, 400);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kVFill);
    set_limits(ctx, a, {0, 0}, {MAX, 120});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("vfill cross axis clamped to max 120", feq(ra[3], 120.0f));
  }
  {
    u32 r = add_root(ctx, 100, 100);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kHFill);
    set_limits(ctx, a, {180, 0}, {MAX, MAX});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("min forces width >= 180", feq(ra[2], 180.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow);
    // Four different sides (left 10, top 6, right 14, bottom 4), so a swap of two shows.
    set_padding(ctx, r, 10, 6, 14, 4);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kHFill | kVFill);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("padded child x=10", feq(ra[0], 10.0f));
    EXPECT("padded child y=6", feq(ra[1], 6.0f));
    EXPECT("padded inner width 200 - 24 = 176", feq(ra[2], 176.0f));
    EXPECT("padded inner height 100 - 10 = 90", feq(ra[3], 90.0f));
  }
  {
    u32 box = add_child(ctx, add_root(ctx, 200, 200));
    set_contain(ctx, box, kColumn);
    set_padding(ctx, box, 8, 3, 5, 9);
    u32 a = add_child(ctx, box);
    set_size(ctx, a, 40, 50);
    run(ctx);
    Rect rbox = ctx.rects[box];
    EXPECT("auto box width = 40 + 8 + 5", feq(rbox[2], 53.0f));
    EXPECT("auto box height = 50 + 3 + 9", feq(rbox[3], 62.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r);
    set_percent(ctx, a, 0, 0.25f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent 0.25 of 200 = 50", feq(ra[2], 50.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    u32 a = add_child(ctx, r);
    set_percent(ctx, a, 0, 1.25f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent 1.25 overflows to 250", feq(ra[2], 250.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kHFill);
    set_percent(ctx, a, 0, 0.5f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent beats fill on same axis", feq(ra[2], 100.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow);
    set_padding(ctx, r, 20, 0, 20, 0);
    u32 a = add_child(ctx, r);
    set_percent(ctx, a, 0, 0.5f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent 0.5 of (200-40) = 80", feq(ra[2], 80.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    u32 a = add_child(ctx, r);
    set_percent(ctx, a, 0, 0.9f);
    set_limits(ctx, a, {0, 0}, {120, MAX});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent clamped to max 120", feq(ra[2], 120.0f));
  }
  {
    u32 r = add_root(ctx, 400, 100);
    set_contain(ctx, r, kFree);
    u32 mid = add_child(ctx, r);
    set_contain(ctx, mid, kFree);
    set_percent(ctx, mid, 0, 0.5f);
    u32 leaf = add_child(ctx, mid);
    set_percent(ctx, leaf, 0, 0.5f);
    run(ctx);
    Rect rmid = ctx.rects[mid], rleaf = ctx.rects[leaf];
    EXPECT("nested mid = 200", feq(rmid[2], 200.0f));
    EXPECT("nested leaf = 100", feq(rleaf[2], 100.0f));
  }
  {
    u32 box = add_child(ctx, add_root(ctx, 200, 300));
    set_contain(ctx, box, kColumn);
    u32 a = add_child(ctx, box);
    set_percent(ctx, a, 1, 0.5f);
    run(ctx);
    Rect rbox = ctx.rects[box];
    EXPECT("percent-only child collapses fit parent height", feq(rbox[3], 0.0f));
  }
  {
    u32 r = add_root(ctx, 150, 200);
    set_contain(ctx, r, kRow | kWrap | kStart);
    u32 a = add_child(ctx, r), b = add_child(ctx, r), d = add_child(ctx, r);
    for (u32 i : {a, b, d}) set_size(ctx, i, 60, 30);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b], rd = ctx.rects[d];
    EXPECT("wrap a on line 1 at x=0", feq(ra[0], 0.0f) && feq(ra[1], 0.0f));
    EXPECT("wrap b on line 1 at x=60", feq(rb[0], 60.0f) && feq(rb[1], 0.0f));
    EXPECT("wrap c on line 2 at y=30", feq(rd[0], 0.0f) && feq(rd[1], 30.0f));
  }
  for (bool with_min : {false, true}) {
    u32 r = add_root(ctx, 100, 50);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_contain(ctx, a, kRow);
    set_contain(ctx, b, kRow);
    if (with_min) set_limits(ctx, a, {70, 0}, {MAX, MAX});
    set_size(ctx, add_child(ctx, a), 80, 10);
    set_size(ctx, add_child(ctx, b), 80, 10);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    if (!with_min) {
      EXPECT("squeeze a shrinks to 50", feq(ra[2], 50.0f));
      EXPECT("squeeze b shrinks to 50", feq(rb[2], 50.0f));
    } else {
      EXPECT("squeeze clamped at min 70", feq(ra[2], 70.0f));
    }
  }
  // A stack 40 short along its axis: the child whose size is set along that axis keeps it, and
  // the one whose size there comes from its content (its size set on the other axis) shrinks.
  for (u32 d : {0u, 1u}) {
    u32 r = add_root(ctx, d == 0 ? 100 : 50, d == 0 ? 50 : 100);
    set_contain(ctx, r, (d == 0 ? kRow : kColumn) | kStart);
    u32 set_along = add_child(ctx, r), set_across = add_child(ctx, r);
    set_contain(ctx, set_along, kRow);
    set_contain(ctx, set_across, kRow);
    set_size(ctx, set_along, d == 0 ? 60 : 0, d == 0 ? 0 : 60);
    set_size(ctx, set_across, d == 0 ? 0 : 10, d == 0 ? 10 : 0);
    set_size(ctx, add_child(ctx, set_along), 30, 10);
    set_size(ctx, add_child(ctx, set_across), d == 0 ? 80 : 10, d == 0 ? 10 : 80);
    run(ctx);
    EXPECT(d == 0 ? "a row 40 short keeps its set width of 60 and shrinks the fitted child from 80 to 40"
                  : "a column 40 short keeps its set height of 60 and shrinks the fitted child from 80 to 40",
           feq(ctx.rects[set_along][d + 2], 60.0f) && feq(ctx.rects[set_across][d + 2], 40.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kHFill);
    set_limits(ctx, a, {0, 0}, {120, MAX});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("overlay hfill clamped to max 120", feq(ra[2], 120.0f));
  }
  {
    u32 r = add_root(ctx, 200, 50);
    set_contain(ctx, r, kRow | kEnd);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_size(ctx, a, 40, 10);
    set_size(ctx, b, 60, 10);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("end-justify a at x=100", feq(ra[0], 100.0f));
    EXPECT("end-justify b at x=140", feq(rb[0], 140.0f));
  }
  {
    u32 r = add_root(ctx, 200, 50);
    set_contain(ctx, r, kRow | kJustify);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_size(ctx, a, 40, 10);
    set_size(ctx, b, 60, 10);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("space-between a at x=0", feq(ra[0], 0.0f));
    EXPECT("space-between b at x=140", feq(rb[0], 140.0f));
  }
  {
    u32 r = add_root(ctx, 200, 50);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r), b = add_child(ctx, r);
    set_size(ctx, a, 40, 10);
    set_margins(ctx, a, 10, 0, 5, 0);
    set_size(ctx, b, 60, 10);
    run(ctx);
    Rect ra = ctx.rects[a], rb = ctx.rects[b];
    EXPECT("margin pushes a to x=10", feq(ra[0], 10.0f));
    EXPECT("next child clears a's margins (x=55)", feq(rb[0], 55.0f));
  }
  {
    // A centred child's place with unequal margins: lead + (room - size) / 2 - trail, in a
    // row (across) and in a free parent (both axes).
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r);
    set_size(ctx, a, 40, 20);
    set_margins(ctx, a, 0, 10, 0, 4);
    run(ctx);
    EXPECT("row: centred across with margins 10 and 4 at y=46", feq(ctx.rects[a][1], 46.0f));
    r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    a = add_child(ctx, r);
    set_size(ctx, a, 40, 20);
    set_margins(ctx, a, 6, 10, 20, 4);
    run(ctx);
    EXPECT("free: centred with margins 6/20 at x=66 and 10/4 at y=46",
           feq(ctx.rects[a][0], 66.0f) && feq(ctx.rects[a][1], 46.0f) && feq(ctx.rects[a][2], 40.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kColumn);
    u32 a = add_child(ctx, r);
    set_behave(ctx, a, kLeft | kVFill);
    set_percent(ctx, a, 0, 0.5f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent width 100 in a column", feq(ra[2], 100.0f));
    EXPECT("percent keeps left alignment (x=0)", feq(ra[0], 0.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kFree);
    u32 a = add_child(ctx, r);
    set_percent(ctx, a, 0, 0.5f);
    set_behave(ctx, a, kLeft | kTop);
    set_margins(ctx, a, 20, 0, 0, 0);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent width still 100 with margin", feq(ra[2], 100.0f));
    EXPECT("margin offsets percent item to x=20", feq(ra[0], 20.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r);
    set_size(ctx, a, 30, 10);
    set_percent(ctx, a, 0, 0.5f);
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("percent overrides prior set_size", feq(ra[2], 100.0f));
  }
  {
    u32 r = add_root(ctx, 200, 100);
    set_contain(ctx, r, kRow | kStart);
    u32 a = add_child(ctx, r);
    set_size(ctx, a, 40, 40);
    set_behave(ctx, a, kCenter);
    set_limits(ctx, a, {0, 0}, {MAX, 20});
    run(ctx);
    Rect ra = ctx.rects[a];
    EXPECT("cross centered clamped to max h 20", feq(ra[3], 20.0f));
    EXPECT("cross centered re-centered at y=40", feq(ra[1], 40.0f));
  }
  free(ctx);
}

bool same_rect(const Rect& r, lay_scalar x, lay_scalar y, lay_scalar w, lay_scalar h) {
  return feq(r[0], x) && feq(r[1], y) && feq(r[2], w) && feq(r[3], h);
}

// Lines of a wrapping row and of a wrapping column, and the break flags a run leaves.
void layout_wrapping() {
  Context c;
  init(c);
  {
    // A wrapping row that is not the root: under a column at (0, 20) of padding 20, 150 wide,
    // its three children of 60 x 30 make two lines.
    u32 r = add_root(c, 300, 200);
    set_contain(c, r, kColumn | kStart);
    set_padding(c, r, 20, 20, 0, 0);
    u32 row = add_child(c, r);
    set_contain(c, row, kRow | kWrap | kStart);
    set_behave(c, row, kLeft | kTop);
    set_size(c, row, 150, 0);
    u32 a = add_child(c, row), b = add_child(c, row), d = add_child(c, row);
    for (u32 i : {a, b, d}) set_size(c, i, 60, 30);
    run(c);
    EXPECT("wrap/a wrapping row inside a column puts two children on its first line and the third on the next",
           same_rect(c.rects[row], 20, 20, 150, 60) && same_rect(c.rects[a], 20, 20, 60, 30) && same_rect(c.rects[b], 80, 20, 60, 30) &&
               same_rect(c.rects[d], 20, 50, 60, 30));
  }
  {
    // A row that fits its height: lines stack, each as tall as its tallest child.
    u32 r = add_root(c, 150, 0);
    set_contain(c, r, kRow | kWrap | kStart);
    u32 a = add_child(c, r), b = add_child(c, r), d = add_child(c, r);
    for (u32 i : {a, b, d}) set_size(c, i, 60, 30);
    set_margins(c, d, 0, 5, 0, 0);
    set_behave(c, d, kTop);
    run(c);
    EXPECT("wrap/a fitted row is as high as its lines", feq(c.rects[r][3], 30.0f + 35.0f));
    EXPECT("wrap/the second line starts below the first, plus the top margin", same_rect(c.rects[d], 0, 35, 60, 30));
    EXPECT("wrap/the child that broke the line keeps the break flag", (c.items[d].flags & kBreak) != 0);

    // The flag forces the break on the next run, even with room; clearing it rejoins the line.
    set_size(c, r, 200, 0);
    run(c);
    EXPECT("wrap/a kept break flag still starts a line", feq(c.rects[d][0], 0.0f) && feq(c.rects[r][3], 65.0f));
    clear_break(c, d);
    run(c);
    EXPECT("wrap/with the flag cleared the child rejoins the line",
           same_rect(c.rects[d], 120, 5, 60, 30) && feq(c.rects[r][3], 35.0f));
  }
  {
    // A child wider than the line is cut at the line's end; the next child starts a line.
    u32 r = add_root(c, 100, 100);
    set_contain(c, r, kRow | kWrap | kStart);
    u32 a = add_child(c, r), b = add_child(c, r);
    set_size(c, a, 150, 20);
    set_size(c, b, 30, 20);
    set_margins(c, a, 0, 0, 10, 0);
    run(c);
    EXPECT("wrap/an over-wide child ends at the line's end less its margin", same_rect(c.rects[a], 0, 0, 90, 20));
    EXPECT("wrap/the child after it starts the next line", feq(c.rects[b][0], 0.0f) && feq(c.rects[b][1], 20.0f));
  }
  {
    // A column that wraps: columns side by side, the width their sum plus the left padding.
    u32 r = add_root(c, 0, 100);
    set_contain(c, r, kColumn | kWrap | kStart);
    set_padding(c, r, 10, 0, 10, 0);
    u32 a = add_child(c, r), b = add_child(c, r), d = add_child(c, r);
    for (u32 i : {a, b, d}) set_size(c, i, 40, 40);
    run(c);
    EXPECT("wrap/column lines stack top to bottom", same_rect(c.rects[b], 10, 40, 40, 40));
    EXPECT("wrap/the third child opens the second column", same_rect(c.rects[d], 50, 0, 40, 40));
    EXPECT("wrap/a wrapping column is as wide as its columns plus the left padding", feq(c.rects[r][2], 90.0f));
  }
  {
    u32 r = add_root(c, 0, 100);
    set_contain(c, r, kColumn | kWrap);
    set_padding(c, r, 7, 0, 3, 0);
    run(c);
    EXPECT("wrap/an empty wrapping column is its left padding wide", feq(c.rects[r][2], 7.0f));
  }
  {
    // A wrapping column with no height of its own fits its children in one column.
    u32 r = add_root(c, 0, 0);
    set_contain(c, r, kColumn | kWrap | kStart);
    u32 a = add_child(c, r), b = add_child(c, r), d = add_child(c, r);
    set_size(c, a, 40, 30);
    set_size(c, b, 40, 20);
    set_size(c, d, 40, 30);
    run(c);
    EXPECT("wrap/a fitted wrapping column is as high as its children together",
           same_rect(c.rects[r], 0, 0, 40, 80) && same_rect(c.rects[b], 0, 30, 40, 20) &&
               same_rect(c.rects[d], 0, 50, 40, 30));
  }
  {
    // Spare room on a wrapped line goes where the justify flags say; a line filled exactly
    // keeps its last child.
    struct Case {
      const char* name;
      u32 justify;
      lay_scalar widths[4];
      lay_scalar xs[4], ys[4];
    } cases[] = {
        {"wrap/start", kStart, {30, 30, 30, 50}, {0, 30, 60, 0}, {0, 0, 0, 20}},
        {"wrap/middle", kMiddle, {30, 30, 30, 50}, {5, 35, 65, 25}, {0, 0, 0, 20}},
        {"wrap/end", kEnd, {30, 30, 30, 50}, {10, 40, 70, 50}, {0, 0, 0, 20}},
        {"wrap/justify", kJustify, {30, 30, 30, 50}, {0, 35, 70, 0}, {0, 0, 0, 20}},
        {"wrap/an exact fit stays on one line", kEnd, {50, 50, 60, 40}, {0, 50, 0, 60}, {0, 0, 20, 20}},
    };
    for (const Case& k : cases) {
      u32 r = add_root(c, 100, 60);
      set_contain(c, r, kRow | kWrap | k.justify);
      u32 kids[4];
      for (u32 n = 0; n < 4; ++n) {
        kids[n] = add_child(c, r);
        set_size(c, kids[n], k.widths[n], 20);
        set_behave(c, kids[n], kTop);
      }
      run(c);
      bool placed = true;
      for (u32 n = 0; n < 4; ++n)
        placed = placed && same_rect(c.rects[kids[n]], k.xs[n], k.ys[n], k.widths[n], 20);
      EXPECT(k.name, placed);
    }
  }
  {
    // A wrapping column placed away from its parent's corner: its columns start at its own
    // left edge plus its left padding.
    u32 top = add_root(c, 300, 300);
    u32 r = add_child(c, top);
    set_margins(c, r, 15, 25, 0, 0);
    set_behave(c, r, kLeft | kTop);
    set_contain(c, r, kColumn | kWrap | kStart);
    set_size(c, r, 0, 100);
    set_padding(c, r, 10, 0, 0, 0);
    u32 a = add_child(c, r), b = add_child(c, r), d = add_child(c, r);
    for (u32 i : {a, b, d}) set_size(c, i, 40, 40);
    run(c);
    EXPECT("wrap/an offset wrapping column starts its columns at its left edge",
           same_rect(c.rects[a], 25, 25, 40, 40) && same_rect(c.rects[b], 25, 65, 40, 40) &&
               same_rect(c.rects[d], 65, 25, 40, 40) && same_rect(c.rects[r], 15, 25, 90, 100));
  }
  free(c);
}

// Values the passes must keep finite and ordered: one justified child, NaN sizes, limits
// that contradict each other, and the order prepend and insert_after give.
void layout_edges() {
  Context c;
  init(c);
  {
    u32 r = add_root(c, 200, 50);
    set_contain(c, r, kRow | kJustify);
    u32 a = add_child(c, r);
    set_size(c, a, 40, 10);
    run(c);
    EXPECT("edges/a single justified child sits at the start", same_rect(c.rects[a], 0, 20, 40, 10));
  }
  for (lay_scalar least : {0.0f, 15.0f}) {
    u32 r = add_root(c, 200, 50);
    set_contain(c, r, kRow | kStart);
    u32 a = add_child(c, r), b = add_child(c, r);
    set_size(c, a, NAN, 10);
    set_limits(c, a, {least, 0}, {MAX, MAX});
    set_size(c, b, 40, 10);
    run(c);
    EXPECT("edges/a NaN width fixes the axis and clamps to the minimum",
           (c.items[a].flags & kFixedWidth) && feq(c.rects[a][2], least) && feq(c.rects[b][0], least));
  }
  {
    u32 r = add_root(c, 200, 50);
    set_contain(c, r, kRow | kStart);
    u32 a = add_child(c, r);
    set_size(c, a, 40, 10);
    set_limits(c, a, {50, 0}, {30, MAX});
    run(c);
    EXPECT("edges/when min exceeds max, max wins", feq(c.rects[a][2], 30.0f));
    EXPECT("edges/clamp keeps a value inside the limits", feq(clamp(c.items[a].min, c.items[a].max, 1, 7.0f), 7.0f));
  }
  {
    u32 it[5];
    u32 r = start_row(c, {10, 20, 30, 5, 1}, it);
    u32 a = it[0], b = it[1], d = it[2], e = it[3], f = it[4];
    bool linked = append(c, r, a) && prepend(c, r, b) && insert_after(c, b, d) && insert_after(c, a, e) &&
                  append(c, r, f);
    run(c);
    EXPECT("edges/links succeed", linked);
    EXPECT("edges/prepend, insert_after and append give the order b d a e f",
           feq(c.rects[b][0], 0) && feq(c.rects[d][0], 20) && feq(c.rects[a][0], 50) && feq(c.rects[e][0], 60) &&
               feq(c.rects[f][0], 65));
    EXPECT("edges/insert_after the last child makes it the last", last_child(c, r) == f && c.items[e].next_sibling == f);
  }
  {
    // Inserted in the middle, the item leaves the last child as it was: an append after it
    // links behind the true last one and every child stays in the row (a d b f).
    u32 it[4];
    u32 r = start_row(c, {10, 20, 30, 1}, it);
    u32 a = it[0], b = it[1], d = it[2], f = it[3];
    bool linked = append(c, r, a) && append(c, r, b) && insert_after(c, a, d);
    const bool last_kept = last_child(c, r) == b;
    linked = linked && append(c, r, f);
    run(c);
    EXPECT("edges/insert_after a middle child keeps the last child, and an append then goes behind it",
           linked && last_kept && last_child(c, r) == f && feq(c.rects[a][0], 0) && feq(c.rects[d][0], 10) &&
               feq(c.rects[b][0], 40) && feq(c.rects[f][0], 60));
  }
  {
    // A prepend before two children, then an append: d a b e; a prepend into an empty
    // parent, then an append: f g.
    u32 it[4];
    u32 r = start_row(c, {10, 20, 30, 5}, it);
    u32 a = it[0], b = it[1], d = it[2], e = it[3];
    const bool linked = append(c, r, a) && append(c, r, b) && prepend(c, r, d) && append(c, r, e);
    run(c);
    EXPECT("edges/a prepend before two children, then an append: d a b e",
           linked && feq(c.rects[d][0], 0) && feq(c.rects[a][0], 30) && feq(c.rects[b][0], 40) && feq(c.rects[e][0], 60) &&
               last_child(c, r) == e);
  }
  {
    u32 it[2];
    u32 q = start_row(c, {7, 9}, it);
    u32 f = it[0], g = it[1];
    const bool linked = prepend(c, q, f) && append(c, q, g);
    run(c);
    EXPECT("edges/a prepend into an empty parent, then an append: f g",
           linked && feq(c.rects[f][0], 0) && feq(c.rects[g][0], 7) && last_child(c, q) == g);
  }
  {
    u32 r = add_root(c, 100, 100);
    u32 a = add_child(c, r);
    set_margins(c, a, 1, 2, 3, 4);
    u32 b = add_child(c, r);
    set_margins(c, b, 5, 6, 7, 8);
    bool read = get_margins(c, a) == glm::vec4(1, 2, 3, 4);
    // After a reset the slot past the count still holds the old item's margins.
    add_root(c, 10, 10);
    add_child(c, 0);
    EXPECT("edges/get_margins reads back left, top, right and bottom, and zeros past the count",
           read && get_margins(c, c.count) == glm::vec4(0.0f));
  }
  {
    // A tree as deep as allowed runs: nested free boxes fit a 10 x 10 leaf, each centred.
    u32 r = add_root(c, 100, 100);
    u32 at = r;
    for (u32 level = 1; level < kMaxDepth; ++level) at = add_child(c, at);
    set_size(c, at, 10, 10);
    run(c);
    EXPECT("edges/the deepest allowed leaf is laid out", c.items[r].levels == kMaxDepth && same_rect(c.rects[at], 45, 45, 10, 10));
  }
  free(c);
}

// What a refusal may touch: nothing of the items, rectangles, count or capacity.
struct Snapshot {
  u32 count, capacity;
  std::vector<u8> items, rects;
  explicit Snapshot(const Context& c) : count(c.count), capacity(c.capacity) {
    items.assign((const u8*)c.items, (const u8*)(c.items + c.count));
    rects.assign((const u8*)c.rects, (const u8*)(c.rects + c.count));
  }
  bool operator==(const Snapshot& o) const {
    return count == o.count && capacity == o.capacity && items == o.items && rects == o.rects;
  }
};

// Every refused link or item leaves the context as it was and logs one line.
// Along each axis: a fill's margins come out of the room it fills; a fill on a wrapped line takes
// the line's spare room; a percent child keeps its size while its stack shrinks the others; a size
// set back to 0 lets the item shrink again; and a percent child measures 0 on every run, so a
// parent sized by its children lays out alike twice.
void layout_fills_percents_and_set_sizes() {
  Context ctx;
  init(ctx);
  for (u32 d : {0u, 1u}) {
    const u32 o = 1 - d;
    const std::string axis = d == 0 ? "row: " : "column: ";
    auto sized = [&](u32 item, lay_scalar along, lay_scalar across) {
      lay_scalar s[2];
      s[d] = along, s[o] = across;
      set_size(ctx, item, s[0], s[1]);
    };
    auto root = [&](lay_scalar along, lay_scalar across, u32 flags) {
      lay_scalar s[2];
      s[d] = along, s[o] = across;
      u32 r = add_root(ctx, s[0], s[1]);
      set_contain(ctx, r, (d == 0 ? kRow : kColumn) | flags);
      return r;
    };
    {
      u32 r = root(200, 50, kStart);
      u32 f = add_child(ctx, r), b = add_child(ctx, r);
      set_behave(ctx, f, d == 0 ? kHFill : kVFill);
      set_margins(ctx, f, d == 0 ? 3 : 0, d == 0 ? 0 : 3, d == 0 ? 5 : 0, d == 0 ? 0 : 5);
      sized(b, 60, 10);
      run(ctx);
      EXPECT(axis + "a fill with margins 3 and 5 beside 60 of 200 is 132 long at 3, the next at 140",
             feq(ctx.rects[f][d], 3) && feq(ctx.rects[f][d + 2], 132) && feq(ctx.rects[b][d], 140));
    }
    {
      u32 r = root(200, 50, kWrap | kStart);
      u32 a = add_child(ctx, r), f = add_child(ctx, r), b = add_child(ctx, r);
      sized(a, 120, 10);
      set_behave(ctx, f, d == 0 ? kHFill : kVFill);
      sized(f, 0, 10);
      sized(b, 120, 10);
      run(ctx);
      EXPECT(axis + "a fill after 120 on a wrapped line of 200 takes the 80 left, the next item wraps",
             feq(ctx.rects[f][d], 120) && feq(ctx.rects[f][d + 2], 80) && feq(ctx.rects[b][d], 0) &&
                 feq(ctx.rects[b][o], 10));
    }
    {
      u32 r = root(200, 50, kStart);
      u32 p = add_child(ctx, r), c = add_child(ctx, r);
      set_percent(ctx, p, d, 0.5f);
      sized(p, 0, 10);
      set_contain(ctx, c, kRow);
      sized(add_child(ctx, c), 150, 10);
      run(ctx);
      EXPECT(axis + "half of 200 stays 100 while the fitted 150 beside it shrinks to 100",
             feq(ctx.rects[p][d + 2], 100) && feq(ctx.rects[c][d + 2], 100));
    }
    {
      u32 r = root(100, 50, kStart);
      u32 a = add_child(ctx, r), b = add_child(ctx, r);
      set_contain(ctx, a, kRow);
      sized(a, 60, 10);
      sized(a, 0, 10);
      sized(add_child(ctx, a), 70, 10);
      sized(b, 50, 10);
      run(ctx);
      EXPECT(axis + "a size set to 60 and back to 0 shrinks again: 70 beside a set 50 in 100 is 50",
             feq(ctx.rects[a][d + 2], 50) && feq(ctx.rects[b][d + 2], 50));
    }
    {
      u32 r = root(0, 20, kStart);
      u32 p = add_child(ctx, r), b = add_child(ctx, r);
      set_percent(ctx, p, d, 0.5f);
      sized(p, 0, 10);
      sized(b, 40, 10);
      run(ctx);
      const Rect first_root = ctx.rects[r], first_p = ctx.rects[p];
      run(ctx);
      EXPECT(axis + "a parent sized by a percent child and a set 40 is 40 long, and again on a second run",
             feq(first_root[d + 2], 40) && feq(first_p[d + 2], 20) && feq(ctx.rects[r][d + 2], 40) &&
                 feq(ctx.rects[p][d + 2], 20));
    }
  }
  free(ctx);
}

void layout_refusals() {
  Context c;
  init(c);
  // Root 0 with child a; a top t with child u; a chain from the root kMaxDepth levels deep.
  u32 r = add_root(c, 100, 100);
  u32 a = add_child(c, r);
  u32 t = add_item(c), u = add_item(c), loose = add_item(c);
  append(c, t, u);
  u32 deepest = r;
  for (u32 level = 1; level < kMaxDepth; ++level) deepest = add_child(c, deepest);
  u32 below_cap = c.items[deepest].parent;

  struct Case {
    const char* what;
    std::function<bool()> act;
  };
  const Case cases[] = {
      {"an inserted child is not appended twice", [&] { return append(c, r, a); }},
      {"an inserted child is not prepended elsewhere", [&] { return prepend(c, t, a); }},
      {"an inserted item is not inserted after another", [&] { return insert_after(c, a, u); }},
      {"an item is not appended to itself", [&] { return append(c, t, t); }},
      {"an item is not appended under its own descendant", [&] { return append(c, u, t); }},
      {"an item is not inserted beside its own descendant", [&] { return insert_after(c, u, t); }},
      {"the root is never a child", [&] { return append(c, a, r); }},
      {"a child id past the count is refused", [&] { return append(c, r, c.count); }},
      {"a parent id past the count is refused", [&] { return append(c, c.count + 5, loose); }},
      {"insert_after past the count is refused", [&] { return insert_after(c, a, c.count); }},
      {"insert_after an item without a parent is refused", [&] { return insert_after(c, t, loose); }},
      {"an append past the depth cap is refused", [&] { return append(c, deepest, loose); }},
      {"a two-level subtree past the depth cap is refused", [&] { return append(c, below_cap, t); }},
  };
  for (const Case& k : cases) {
    Snapshot before(c);
    bool linked = true;
    i32 lines = vorn::test::count_problem_lines("vorn / ui / layout / ", [&] { linked = k.act(); });
    EXPECT(std::string("refuse/") + k.what, !linked && lines == 1 && Snapshot(c) == before);
  }
  {
    u32 under = c.items[below_cap].parent;
    EXPECT("refuse/a subtree that reaches the depth cap exactly is accepted",
           append(c, under, t) && c.items[r].levels == kMaxDepth);
  }
  {
    const u32 past = c.count;
    const std::function<void()> setters[] = {
        [&] { set_size(c, past, 1, 1); },          [&] { set_contain(c, past, kRow); },
        [&] { set_behave(c, past, kHFill); },      [&] { set_margins(c, past, 1, 2, 3, 4); },
        [&] { set_padding(c, past, 1, 2, 3, 4); }, [&] { set_limits(c, past, glm::vec2(1), glm::vec2(9)); },
        [&] { set_percent(c, past, 0, 0.5f); },    [&] { clear_break(c, past); },
        [&] { run_item(c, past); },                [&] { set_percent(c, a, 2, 0.5f); },
    };
    for (const std::function<void()>& set : setters) {
      Snapshot before(c);
      i32 lines = vorn::test::count_problem_lines("vorn / ui / layout / ", set);
      EXPECT("refuse/a setter ignores an id past the count, and a percent an axis past 1", lines == 1 && Snapshot(c) == before);
    }
    EXPECT("refuse/reads of an id past the count are 0",
           get_size(c, past) == glm::vec2(0.0f) && get_margins(c, past) == glm::vec4(0.0f));
  }
  free(c);

  // The item cap: growth stops at the limit instead of wrapping the capacity.
  init(c);
  c.limit = 100;
  for (u32 i = 0; i < 100; ++i) add_item(c);
  EXPECT("refuse/growth is clamped to the item limit", c.capacity == 100 && c.count == 100);
  Snapshot before(c);
  u32 id = 0;
  i32 lines = vorn::test::count_problem_lines("vorn / ui / layout / ", [&] { id = add_item(c); });
  EXPECT("refuse/an item past the limit is refused", id == kNone && lines == 1 && Snapshot(c) == before);
  bool reserved = true;
  lines = vorn::test::count_problem_lines("vorn / ui / layout / ", [&] { reserved = reserve(c, 101); });
  EXPECT("refuse/a reserve past the limit is refused", lines == 1 && Snapshot(c) == before);
  EXPECT("refuse/a reserve past the limit answers false", !reserved);
  free(c);
}

// A tree of rows and columns for the storage checks; answers the last item.
u32 build_panel(Context& c) {
  u32 r = add_root(c, 640, 480);
  set_contain(c, r, kColumn | kStart);
  u32 last = r;
  for (u32 row = 0; row < 6; ++row) {
    u32 line = add_child(c, r);
    set_contain(c, line, kRow | kWrap | kStart);
    set_behave(c, line, kHFill);
    for (u32 k = 0; k < 7; ++k) {
      last = add_child(c, line);
      set_size(c, last, 50.0f + (lay_scalar)k, 20);
      set_margins(c, last, 2, 2, 2, 2);
    }
  }
  return last;
}

void layout_storage() {
  vorn::test::CountingAllocator counting;
  Context c;
  init(c, &counting);
  {
    u32 first = add_item(c);
    set_size(c, first, 12, 34);
    run(c);
    EXPECT("storage/the first item takes 32 slots in one block", c.capacity == 32 && counting.alloc_count == 1);
    while (c.count < 33) add_item(c);
    EXPECT("storage/growth is fourfold", c.capacity == 128 && counting.alloc_count == 2 && counting.dealloc_count == 1);
    EXPECT("storage/the count and capacity getters read 33 of 128", item_count(c) == 33 && item_capacity(c) == 128);
    EXPECT("storage/ids keep their items and rectangles across growth",
           get_size(c, first) == glm::vec2(12, 34) && same_rect(c.rects[first], 0, 0, 12, 34));
    EXPECT("storage/the rectangles follow the items in the block", (void*)c.rects == (void*)(c.items + c.capacity));
  }
  bool kept = reserve(c, 64);
  EXPECT("storage/reserving fewer items than held allocates nothing", c.capacity == 128 && counting.alloc_count == 2);
  EXPECT("storage/reserve answers true when the block already holds that many", kept);
  kept = reserve(c, 128);
  EXPECT("storage/reserving exactly the capacity allocates nothing", kept && c.capacity == 128 && counting.alloc_count == 2);
  bool grown = reserve(c, 300);
  EXPECT("storage/reserve sets the capacity", c.capacity == 300 && counting.alloc_count == 3);
  EXPECT("storage/reserve answers true once it has grown the block", grown);

  u32 last = build_panel(c);
  run(c);
  Rect first_run = c.rects[last];
  u32 allocations = counting.alloc_count;
  bool same = true;
  for (i32 i = 0; i < 100; ++i) {
    build_panel(c);
    run(c);
    same = same && memcmp(&c.rects[last], &first_run, sizeof(Rect)) == 0;
  }
  EXPECT("storage/rebuilding and running a reserved context allocates nothing", counting.alloc_count == allocations);
  EXPECT("storage/every run gives the same rectangles", same && first_run[2] > 0);
  free(c);
  EXPECT("storage/free releases the block", counting.alloc_count == counting.dealloc_count && c.items == nullptr);
  EXPECT("storage/a freed context keeps its allocator", c.allocator == &counting && add_item(c) == 0);
  free(c);

  // Without an allocator of its own the block comes from the shared "ui.layout" allocator,
  // which lives while some context holds a block.
  auto listed = [](vn::Allocator* a) {
    vn::Array<vn::ScopedEntry> rows(vn::default_allocator());
    vn::list_scoped(rows);
    for (auto& r : rows)
      if (a && r.allocator == a && strcmp(r.name, "ui.layout") == 0) return true;
    return false;
  };
  Context shared_a, shared_b;
  init(shared_a);
  init(shared_b);
  add_item(shared_a);
  add_item(shared_b);
  vn::Allocator* shared = shared_a.allocator;
  bool while_held = listed(shared) && shared_b.allocator == shared;
  free(shared_a);
  bool after_one = listed(shared);
  free(shared_b);
  EXPECT("storage/the shared allocator \"ui.layout\" lives while a context holds a block",
         while_held && after_one && !listed(shared) && shared_a.allocator == nullptr);
}

void register_ui_layout_tests() {
  vorn::test::register_test("ui", "layout", layout_scenarios);
  vorn::test::register_test("ui", "layout wrapping", layout_wrapping);
  vorn::test::register_test("ui", "layout edges", layout_edges);
  vorn::test::register_test("ui", "layout fills, percents and set sizes", layout_fills_percents_and_set_sizes);
  vorn::test::register_test("ui", "layout refusals", layout_refusals);
  vorn::test::register_test("ui", "layout storage", layout_storage);
}
VORN_TEST_REGISTRAR(register_ui_layout_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::layout_test
