// "debugvis.world", the UI part: the "UI" panel headless on the panel frame fixture over UI
// contexts of a universe of the case's own (on a recording renderer): the canvases table's
// height, the selection kept by handle (a removed or destroyed canvas), the "debug" switch and
// the UI debug-draw setting, the filtered control tree, the layout flag texts, the masks tab's
// page slider, clamp and region outlines; and, with the project's renderer, a mask page drawn
// through the image preview with its regions outlined.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.debugvis.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.world");

namespace {

namespace uiv = vorn::world::ui::debugvis;
using Frame = vorn::imgui::test::Frame;

// The panel's kept state emptied for the case and put back after it.
struct PanelScope {
  u32 selected = uiv::state().selected;
  i32 channel = uiv::state().channel, page = uiv::state().page;
  PanelScope() { reset(); }
  ~PanelScope() {
    reset();
    uiv::state().selected = selected;
    uiv::state().channel = channel;
    uiv::state().page = page;
  }
  static void reset() {
    uiv::state().selected = 0;
    uiv::state().channel = -1;
    uiv::state().page = 0;
    uiv::state().filter.Clear();
  }
};

void panel() { uiv::draw(); }

ImVec2 centre(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }

const uiv::CanvasRow* row_of(Entity e) {
  for (const uiv::CanvasRow& r : uiv::state().drawn.canvases)
    if (r.entity == e) return &r;
  return nullptr;
}

ImVec2 debug_cell(Entity e) {
  const uiv::CanvasRow* r = row_of(e);
  return r ? centre(r->debug_min, r->debug_max) : ImVec2(-1, -1);
}

// A click at a place the last frame drew, after a frame that lets the fixed-fit columns settle
// and one with the mouse already there: the item under it is the hovered one, so a widget over
// the row's selectable (the checkbox) or a tab takes the press.
void hover_click(Frame& f, const std::function<ImVec2()>& where) {
  f.frame(panel);
  const ImVec2 at = where();
  f.move(at.x, at.y);
  f.frame(panel);
  f.click(at.x, at.y, panel);
}

// Clicks the checkbox of a canvas's "debug" cell.
void click_debug(Frame& f, Entity e) {
  hover_click(f, [&] { return debug_cell(e); });
}

// Selects a canvas with a click at the left of its row.
void click_canvas(Frame& f, Entity e) {
  hover_click(f, [&] { return ImVec2(20, debug_cell(e).y); });
}

void click_tab(Frame& f, i32 tab) {
  hover_click(f, [&] { return centre(uiv::state().drawn.tab_min[tab], uiv::state().drawn.tab_max[tab]); });
}

ImGuiTable* canvases_table() {
  ImGuiWindow* w = ImGui::FindWindowByName(Frame::kWindow);
  return w ? ImGui::TableFindByID(ImHashStr("##ui.canvases", 0, w->ID)) : nullptr;
}

Control named(Entity ui_entity, Control parent, const char* name) {
  Control c = ui::control_create(ui_entity);
  ui::control_set_name(c, strings::add(name));
  if (parent) ui::control_child_add(parent, c, false);
  return c;
}

// --- canvases ----------------------------------------------------------------------------------

void canvases() {
  UIStage stage;
  PanelScope scope;
  Frame f(1024, ImVec2(900, 700));
  std::vector<Canvas> made;
  for (i32 i = 0; i < 8; ++i) made.push_back(make_canvas(("ui.debugvis.canvas." + std::to_string(i)).c_str(), 0));
  f.frame(panel);
  f.frame(panel);
  const f32 row = ImGui::GetFrameHeightWithSpacing();
  ImGuiTable* t = canvases_table();
  EXPECT("eight canvases: eight rows, a table 7.5 rows of frame height high that scrolls",
         uiv::state().drawn.canvases.size() == 8 && std::fabs(uiv::state().drawn.table_height - 7.5f * row) < 1.0f &&
             t && t->InnerWindow && t->InnerWindow->ScrollMax.y > 0);
  EXPECT("with no selection the first canvas becomes selected",
         uiv::state().selected == uiv::state().drawn.canvases[0].id && uiv::state().drawn.views);

  // A click on a row selects its canvas; removing it selects the first remaining one.
  const Entity third = uiv::state().drawn.canvases[2].entity;
  const Control mark = named(third, 0, "picked");
  click_canvas(f, third);
  EXPECT("a click on a row selects its canvas and shows its controls in that frame",
         uiv::state().selected == ui::find(third)->ui &&
             std::any_of(uiv::state().drawn.controls.begin(), uiv::state().drawn.controls.end(),
                         [&](const uiv::ControlRow& r) { return r.control == mark; }));
  ui::destroy(third);
  f.frame(panel);
  EXPECT("removing the selected canvas selects the first remaining one on the next frame",
         uiv::state().drawn.canvases.size() == 7 && !row_of(third) &&
             uiv::state().selected == uiv::state().drawn.canvases[0].id && uiv::state().drawn.views);

  for (const Canvas& c : made)
    if (ui::find(c.ui) && uiv::state().drawn.canvases.size() > 2 && c.ui != made[0].ui && c.ui != made[7].ui)
      ui::destroy(c.ui);
  f.frame(panel);
  f.frame(panel);
  t = canvases_table();
  EXPECT("two canvases: a table 3.5 rows high that does not scroll",
         uiv::state().drawn.canvases.size() == 2 && std::fabs(uiv::state().drawn.table_height - 3.5f * row) < 1.0f &&
             t && t->InnerWindow && t->InnerWindow->ScrollMax.y == 0);
}

// With the world module set aside there is no universe: the panel draws nothing, not even the
// heading, and keeps its selection.
void no_universe() {
  PanelScope scope;
  uiv::state().selected = 7;
  void* kept = set_aside_module();
  Frame f;
  f.frame(panel);
  const bool empty = !universe() && uiv::state().drawn.canvases.empty() && !uiv::state().drawn.views &&
                     uiv::state().drawn.table_height == 0;
  restore_module(kept);
  EXPECT("without a universe the panel draws no table and no tab, and keeps its selection",
         empty && uiv::state().selected == 7);
}

// --- the debug switch --------------------------------------------------------------------------

void debug_switch() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "debug switch", "settings are not running");
    return;
  }
  UIStage stage;
  PanelScope scope;
  const bool kept = settings::get_bool(ui::kDebugSetting, true);
  Canvas a = make_canvas("ui.debugvis.debug.a", 0);
  Canvas b = make_canvas("ui.debugvis.debug.b", 0);
  ui::set_debug_mode(b.ui, 1);
  settings::set_bool(ui::kDebugSetting, false, false);
  Frame f(1024, ImVec2(900, 700));
  f.frame(panel);
  EXPECT("with the setting off no canvas shows as debugged, even one whose mode is on",
         row_of(a.ui) && row_of(b.ui) && !row_of(a.ui)->debug && !row_of(b.ui)->debug);
  click_debug(f, a.ui);
  f.frame(panel);
  EXPECT("ticking \"debug\" with the setting off switches the setting on and the canvas's mode on",
         settings::get_bool(ui::kDebugSetting, false) && ui::get_debug_mode(a.ui) == 1 && row_of(a.ui)->debug &&
             row_of(b.ui)->debug);
  click_debug(f, a.ui);
  f.frame(panel);
  EXPECT("unticking clears only that canvas's mode: the setting and the other canvas stay on",
         settings::get_bool(ui::kDebugSetting, false) && ui::get_debug_mode(a.ui) == 0 && ui::get_debug_mode(b.ui) == 1 &&
             !row_of(a.ui)->debug && row_of(b.ui)->debug);
  settings::set_bool(ui::kDebugSetting, kept, false);
}

// A canvas destroyed between the press and the release of a click on its checkbox, while it is
// selected: the panel finds it gone and calls nothing on it.
void destroyed_context() {
  UIStage stage;
  PanelScope scope;
  Canvas a = make_canvas("ui.debugvis.gone.a", 0);
  Canvas b = make_canvas("ui.debugvis.gone.b", 0);
  Control root = named(b.ui, 0, "gone.root");
  named(b.ui, root, "gone.child");
  ui::set_debug_mode(a.ui, 0);
  Frame f(1024, ImVec2(900, 700));
  f.frame(panel);
  click_canvas(f, b.ui);
  const u32 gone = ui::find(b.ui)->ui;
  EXPECT("the canvas is selected and its tree drawn",
         uiv::state().selected == gone && !uiv::state().drawn.controls.empty());
  f.frame(panel);
  const ImVec2 at = debug_cell(b.ui);
  f.move(at.x, at.y);
  f.frame(panel);
  f.button(true, 1, at.x, at.y);
  f.frame(panel);
  ui::destroy(b.ui);
  f.button(false, 1, at.x, at.y);
  f.frame(panel);
  bool any_b = false;
  for (const uiv::ControlRow& c : uiv::state().drawn.controls) any_b = any_b || ui::control_context(c.control) == nullptr;
  EXPECT("the next frame lists no row of it and selects the remaining canvas",
         !row_of(b.ui) && uiv::state().selected != gone && uiv::state().selected == ui::find(a.ui)->ui && !any_b);
  EXPECT("the click's release landed on nothing of it: the other canvas's mode is untouched",
         ui::get_debug_mode(a.ui) == 0);
  ui::set_debug_mode(b.ui, 1);
  EXPECT("a debug mode set on the destroyed canvas does nothing", ui::get_debug_mode(b.ui) == 0 && !ui::find(b.ui));
}

// --- controls ----------------------------------------------------------------------------------

std::string text_at(Frame& f, f32 x, f32 y);

void control_tree() {
  UIStage stage;
  PanelScope scope;
  Canvas cv = make_canvas("ui.debugvis.tree", 0);
  ui::UIData& ctx = ui::context_of(cv.ui);
  const Control root = named(cv.ui, 0, "tree.root");
  const Control child = named(cv.ui, root, "tree.child");
  const Control grandchild = named(cv.ui, child, "tree.needle");
  named(cv.ui, child, "tree.sibling");
  const Control other = named(cv.ui, 0, "tree.other");
  named(cv.ui, other, "tree.other.child");
  const Control button = ui::control_create_button(cv.ui);
  ui::control_set_name(button, strings::add("tree.press"));
  ui::control_child_add(other, button, false);
  const Control dead = named(cv.ui, root, "tree.dead.needle");
  ui::control_destroy(dead);
  // A root moved under another is no root any more: it is not drawn as one.
  ui::control_child_add(other, named(cv.ui, 0, "tree.moved"), false);
  Frame f(1024, ImVec2(900, 700));
  f.frame(panel);
  std::vector<Control> shown;
  bool closed = true;
  for (const uiv::ControlRow& r : uiv::state().drawn.controls) {
    shown.push_back(r.control);
    closed = closed && !r.open;
  }
  const std::vector<Control> roots{ctx.debug_control, root, other};
  EXPECT("without a filter: a closed row per live root, in drawing order", shown == roots && closed);
  EXPECT("the controls table reads a cell per column",
         text_at(f, 2, 2).find("\n| control | type | size | state |\n| > debug_vis | vorn: ui/control | 800 x 600 | disabled  |\n") !=
             std::string::npos);

  // Opened with a double click, the root lists its children, but not the one destroyed this tick.
  f32 root_y = -1;
  for (f32 y = 2; y < f.size.y && root_y < 0; y += 3)
    if (text_at(f, 60, y).find("tree.root vorn: ui/control") != std::string::npos) root_y = y;
  f.click(60, root_y, panel);
  f.click(60, root_y, panel);
  f.move(f.size.x - 10, f.size.y - 10);
  f.frame(panel);
  bool opened = false, dead_listed = false, child_listed = false;
  for (const uiv::ControlRow& r : uiv::state().drawn.controls) {
    opened = opened || (r.control == root && r.open);
    child_listed = child_listed || r.control == child;
    dead_listed = dead_listed || r.control == dead;
  }
  EXPECT("opened, a root lists its children but not one destroyed this tick", root_y > 0 && opened && child_listed && !dead_listed);

  strcpy(uiv::state().filter.InputBuf, "needle");
  uiv::state().filter.Build();
  f.frame(panel);
  const std::vector<uiv::ControlRow>& rows = uiv::state().drawn.controls;
  EXPECT("a filter matching only a grandchild shows it under its ancestors, and nothing else",
         rows.size() == 3 && rows[0].control == root && rows[1].control == child && rows[2].control == grandchild &&
             rows[0].depth == 0 && rows[1].depth == 1 && rows[2].depth == 2);
  EXPECT("... with the ancestors opened and the grandchild a leaf",
         rows.size() == 3 && rows[0].open && rows[1].open && rows[2].leaf);
  strcpy(uiv::state().filter.InputBuf, "button.control");
  uiv::state().filter.Build();
  f.frame(panel);
  EXPECT("the filter reads the type's text too: a button's type shows it under its root",
         uiv::state().drawn.controls.size() == 2 && uiv::state().drawn.controls[0].control == other &&
             uiv::state().drawn.controls[1].control == button);
  uiv::state().filter.Clear();

  // Labels: dead, none, unnamed; a name with format and id characters is only text.
  const Control unnamed = ui::control_create(cv.ui);
  const Control tricky = named(cv.ui, 0, "%s%n##x###y");
  EXPECT("labels: \"-\" for 0 and a dead control, \"<unnamed>\" without a name, else the name's text",
         strcmp(uiv::control_label(0), "-") == 0 && strcmp(uiv::control_label(dead), "-") == 0 &&
             strcmp(uiv::control_label(unnamed), "<unnamed>") == 0 &&
             strcmp(uiv::control_label(tricky), "%s%n##x###y") == 0);
  EXPECT("id texts: \"-\" for 0, else the text", strcmp(uiv::id_text(0), "-") == 0 &&
                                                    strcmp(uiv::id_text(strings::add("tree.root")), "tree.root") == 0);
  strcpy(uiv::state().filter.InputBuf, "###y");
  uiv::state().filter.Build();
  f.frame(panel);
  EXPECT("a name holding format and id characters is listed and matched as text",
         uiv::state().drawn.controls.size() == 1 && uiv::state().drawn.controls[0].control == tricky);
  uiv::state().filter.Clear();

  // A name past the shown room is cut to its 255 bytes in the tree.
  named(cv.ui, 0, std::string(300, 'w').c_str());
  const std::string tree = vorn::imgui::test::rendered_text(f, panel);
  size_t longest = 0;
  for (size_t at = tree.find('w'); at != std::string::npos; at = tree.find('w', at)) {
    const size_t end = std::min(tree.find_first_not_of('w', at), tree.size());
    longest = std::max(longest, end - at);
    at = end;
  }
  EXPECT("a 300-byte name shows as its first 255 bytes (" + std::to_string(longest) + ")", longest == uiv::kShownTextMax);

  // The filter reads what a row shows: a long name's first 255 bytes, then the type.
  const Control long_button = ui::control_create_button(cv.ui);
  ui::control_set_name(long_button, strings::add(std::string(600, 'v').c_str()));
  named(cv.ui, 0, (std::string(300, 'x') + "tail").c_str());
  struct Kept {
    const char* filter;
    std::vector<Control> rows;
  };
  for (const Kept& k : {Kept{"button.control", {other, button, long_button}}, Kept{"tail", {}}}) {
    strcpy(uiv::state().filter.InputBuf, k.filter);
    uiv::state().filter.Build();
    f.frame(panel);
    std::vector<Control> kept;
    for (const uiv::ControlRow& r : uiv::state().drawn.controls) kept.push_back(r.control);
    EXPECT(std::string("with long names the filter \"") + k.filter + "\" keeps " + std::to_string(k.rows.size()) +
               " rows, as the rows read",
           kept == k.rows);
  }
  uiv::state().filter.Clear();
}

void flag_texts() {
  struct Row {
    i32 kind;  // 0 contain, 1 behave, 2 fit
    u32 flags;
    const char* want;
  };
  const Row rows[] = {
      {0, 0x2, "row nowrap middle (0x2)"},
      {0, 0x1e, "row wrap justify (0x1e)"},
      {0, 0x3 | 0x8, "column nowrap start (0xb)"},
      {0, 0x0, "free (0x0)"},
      {0, 0x30000 | 0x100, "free hfit vfit +0x100 (0x30100)"},
      {0, 0xffffffffu, "unset"},
      {1, 0xa0, "hfill vcenter (0xa0)"},
      {1, 0x0, "center (0x0)"},
      {1, 0x20 | 0x140 | 0x200, "left vfill break (0x360)"},
      {1, 0x40000 | 0x80000 | 0x1, "center hpercent vpercent +0x1 (0xc0001)"},
      {1, 0xffffffffu, "unset"},
      {2, 0x0, "- (0x0)"},
      {2, 0x30000, "hfit vfit (0x30000)"},
      {2, 0x10004, "vfit +0x4 (0x10004)"},
  };
  for (const Row& r : rows) {
    char out[uiv::kFlagTextSize];
    memset(out, 'x', sizeof out);
    (r.kind == 0 ? uiv::contain_text : r.kind == 1 ? uiv::behave_text : uiv::fit_text)(out, r.flags);
    EXPECT(r.want, strcmp(out, r.want) == 0);
  }
}

// --- masks -------------------------------------------------------------------------------------

void masks_tab() {
  UIStage stage;
  PanelScope scope;
  Canvas cv = make_canvas("ui.debugvis.masks", 0);
  ui::UIData& ctx = ui::context_of(cv.ui);
  ui::UIClipMask& m = ui::render_state(ctx).mask;
  if (!m.pages_image || !render::image::valid(m.pages_image)) {
    VORN_SKIP(kSuite, "masks tab", "the recording renderer made no mask pages");
    return;
  }
  Frame f(1024, ImVec2(900, 900));
  f.frame(panel);
  click_tab(f, 1);
  // The frame's text: the canvases table a cell per column, the channel buttons one each.
  const std::string shown = text_at(f, 2, 2);
  EXPECT("the canvases table and the masks tab's channel buttons read each in its place",
         shown.find("| canvas | size | render | nodes | masks | debug |\n| <unknown> | 800 x 600 | world / none | 0 | 0 regions | [ ] |\n") !=
                 std::string::npos &&
             shown.find("\n(x) all ( ) r ( ) g ( ) b ( ) a [ inspect ]\n") != std::string::npos);
  EXPECT("a one-page atlas shows no page slider", !uiv::state().drawn.page_slider && uiv::state().drawn.previewed);
  {
    // The preview is the square of the room left under the summary line: a lower window, one
    // pixel at a time, leaves less, until the tab refuses the room with nothing drawn below it.
    f32 refused = -1;
    for (f32 height = 200; height > 0 && refused < 0; height -= 1) {
      f.size = ImVec2(900, height);
      f.frame([&] {
        uiv::draw_masks(ctx);
        const ImVec2 room = ImGui::GetContentRegionAvail();
        if (!uiv::state().drawn.previewed) refused = std::min(room.x, room.y);
      });
    }
    f.size = ImVec2(900, 900);
    EXPECT("the page preview is left out only once its room is under 32 pixels (" + std::to_string(refused) + ")",
           refused >= 31 && refused < 32);
  }
  m.page_count = 3;
  ui::mask_create_pages(ctx, true);
  uiv::state().page = 2;
  f.frame(panel);
  EXPECT("three pages show the slider, on page 2", uiv::state().drawn.page_slider && uiv::state().page == 2);
  m.page_count = 1;
  ui::mask_create_pages(ctx, true);
  f.frame(panel);
  EXPECT("after the atlas shrank to one page the page is clamped to 0 and the slider hidden",
         uiv::state().page == 0 && !uiv::state().drawn.page_slider);

  // Regions outlined: those of the shown page and channel.
  const f32 w = (f32)(m.page_width - 1), h = (f32)(m.page_height - 1);
  for (i32 i = 0; i < 4; ++i) ui::mask_region(ctx, 0, 0, w, h);  // one a channel of page 0
  ui::mask_region(ctx, 0, 0, w, h);                                 // falls back: no page
  f.move(2, 2);
  f.frame(panel);
  bool tip = false;
  for (ImGuiWindow* w : GImGui->Windows) tip = tip || (w->Active && strncmp(w->Name, "##Tooltip", 9) == 0);
  EXPECT("every region of page 0 is outlined, the fallen-back one not", uiv::state().drawn.outlines.size() == 4);
  EXPECT("with the pointer off the preview no region is hot and no tooltip shows", uiv::state().drawn.hovered_region == 0 && !tip);
  uiv::state().channel = 2;
  f.frame(panel);
  EXPECT("the channel filter keeps the regions of its channel",
         uiv::state().drawn.outlines.size() == 1 && m.regions[(u64)uiv::state().drawn.outlines[0].region].channel == 2);
  uiv::state().channel = -1;
  ui::destroy(cv.ui);
  f.frame(panel);
  EXPECT("the canvas gone, nothing of its masks is drawn", !uiv::state().drawn.views && uiv::state().drawn.outlines.empty());
}

// The outlines over a 200 x 100 preview of a 400 x 200 page: scaled by half, on the page and
// channel asked, the last region under the mouse hot.
void region_outlines() {
  ui::UIClipMask m(vn::default_allocator());
  m.page_width = 400;
  m.page_height = 200;
  vn::array::push(m.regions, ui::UIClipRegion{0, 0, 0, 0, -1, 0, 0, 0, 0, 0});
  vn::array::push(m.regions, ui::UIClipRegion{0, 0, 10, 10, 0, 0, 0, 0, 100, 100});   // 1
  vn::array::push(m.regions, ui::UIClipRegion{0, 0, 10, 10, 0, 1, 40, 40, 100, 100});  // 2, overlaps 1
  vn::array::push(m.regions, ui::UIClipRegion{0, 0, 10, 10, 1, 0, 0, 0, 100, 100});   // 3, page 1
  vn::array::push(m.regions, ui::UIClipRegion{0, 0, 10, 10, -1, 0, 0, 0, 0, 0});      // 4, fell back
  const ImVec2 a(10, 20), b(210, 120);
  uiv::state().drawn.outlines.clear();
  const i32 hot = uiv::outline_regions(m, a, b, 0, -1, true, ImVec2(10 + 30, 20 + 30), nullptr);
  const std::vector<uiv::RegionOutline> got = uiv::state().drawn.outlines;
  EXPECT("ui: page 0 outlines regions 1 and 2, scaled to the preview",
         got.size() == 2 && got[0].region == 1 && got[1].region == 2 && got[1].min.x == 30 && got[1].min.y == 40 &&
             got[1].max.x == 80 && got[1].max.y == 90);
  EXPECT("ui: the last region under the mouse is the hovered one", hot == 2 && got[0].hovered && got[1].hovered);
  uiv::state().drawn.outlines.clear();
  // Region 2 covers 30..80 x 40..90 of the window, region 1 10..60 x 20..70: a region takes its
  // left and top edges, not its right and bottom ones.
  struct Edge {
    const char* what;
    ImVec2 at;
    i32 hot;
  };
  for (const Edge& e : {Edge{"on region 2's top edge", ImVec2(50, 40), 2}, Edge{"on its left edge", ImVec2(30, 80), 2},
                        Edge{"on its right edge", ImVec2(80, 80), 0}, Edge{"on its bottom edge", ImVec2(50, 90), 0},
                        Edge{"on region 1's bottom edge", ImVec2(20, 70), 0}, Edge{"on its top edge", ImVec2(20, 20), 1}}) {
    EXPECT(std::string("ui: the pointer ") + e.what + " makes region " + std::to_string(e.hot) + " hot",
           uiv::outline_regions(m, a, b, 0, -1, true, e.at, nullptr) == e.hot);
    uiv::state().drawn.outlines.clear();
  }
  EXPECT("ui: not hovered, no region is hot", uiv::outline_regions(m, a, b, 0, -1, false, ImVec2(40, 50), nullptr) == 0);
  uiv::state().drawn.outlines.clear();
  EXPECT("ui: channel 1 of page 0 keeps region 2, page 1 region 3",
         uiv::outline_regions(m, a, b, 0, 1, true, ImVec2(15, 25), nullptr) == 0 &&
             uiv::state().drawn.outlines.size() == 1 && uiv::state().drawn.outlines[0].region == 2);
  uiv::state().drawn.outlines.clear();
  uiv::outline_regions(m, a, b, 1, -1, false, ImVec2(0, 0), nullptr);
  EXPECT("ui: page 1 keeps region 3", uiv::state().drawn.outlines.size() == 1 && uiv::state().drawn.outlines[0].region == 3);
  uiv::state().drawn.outlines.clear();
  // A mask of one region outlines it; a page of no width or no height outlines nothing.
  ui::UIClipMask one(vn::default_allocator());
  vn::array::push(one.regions, m.regions[0]);
  vn::array::push(one.regions, m.regions[1]);
  struct Page {
    i32 width, height;
    u64 outlines;
  };
  for (Page p : {Page{400, 200, 1}, Page{0, 200, 0}, Page{400, 0, 0}}) {
    one.page_width = p.width;
    one.page_height = p.height;
    uiv::outline_regions(one, a, b, 0, -1, false, ImVec2(0, 0), nullptr);
    EXPECT("ui: one region on a " + std::to_string(p.width) + " x " + std::to_string(p.height) + " page: " +
               std::to_string(p.outlines) + " outline(s)",
           uiv::state().drawn.outlines.size() == p.outlines);
    uiv::state().drawn.outlines.clear();
  }
  // A shutdown forgets the masks tab's channel and page.
  const bool started = uiv::state().initialised;
  uiv::state().channel = 2;
  uiv::state().page = 3;
  uiv::shutdown();
  EXPECT("ui: after a shutdown the masks tab shows every channel of page 0", uiv::state().channel == -1 && uiv::state().page == 0);
  if (started) uiv::init();
}

// On the project's renderer: a canvas with clipping controls renders its regions into the mask;
// the masks tab draws the page through the image preview and outlines each region.
void masks_on_renderer() {
  const char* what = "ui: masks tab on the renderer";
  render::Renderer* r = render::current();
  if (!r) {
    VORN_SKIP(kSuite, what, "no renderer");
    return;
  }
  if (!render::has_basis(core::id32(ui::kSolidBasisName)) || !render::has_basis(core::id32(ui::kMaskBasisName)) ||
      !render::basis_data(render::get_basis(imgui::inspect::kInspectArrayBasis))) {
    VORN_SKIP(kSuite, what, "the UI and inspect bases are not loaded");
    return;
  }
  PanelScope scope;
  const bool inspector = imgui::inspect::started();
  if (!inspector) imgui::inspect::init();
  {
    test_support::ScopedUniverse universe;
    Canvas cv = make_canvas("ui.debugvis.masks.renderer", 0);
    ui::UIData& ctx = ui::context_of(cv.ui);
    ui::control_set_visible(ctx.debug_control, false);
    auto clip = [&](Control parent, glm::vec4 abs) {
      Control c = ui::control_create(cv.ui);
      if (parent) ui::control_child_add(parent, c, false);
      ui::control_set_bounds_abs(c, abs);
      ui::control_set_clip(c, true);
      return c;
    };
    const Control outer = clip(0, {20, 20, 300, 200});
    clip(outer, {40, 40, 100, 80});
    clip(outer, {160, 40, 100, 80});
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    ui::render_commit(cv.world);
    const ui::UIClipMask& m = ui::render_state(ctx).mask;
    i32 on_page = 0;
    for (u64 i = 1; i < m.regions.count; ++i) on_page += m.regions[i].page == 0 ? 1 : 0;
    Frame f(1024, ImVec2(900, 900));
    f.frame(panel);
    click_tab(f, 1);
    f.frame(panel);
    const uiv::Drawn& d = uiv::state().drawn;
    EXPECT("ui: the canvas has clip regions on page 0", on_page >= 3);
    EXPECT("ui: the masks tab outlines each region of the page", (i32)d.outlines.size() == on_page && d.previewed);
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    render::Material material = 0;
    for (i32 i = 0; i < imgui::inspect::preview_count(); ++i)
      if (imgui::inspect::preview_at(i)->image == m.pages_image && imgui::inspect::preview_at(i)->layer == 0)
        material = imgui::inspect::preview_at(i)->material;
    bool drawn = false;
    for (i32 l = 0; data && l < data->CmdListsCount; ++l)
      for (const ImDrawCmd& c : data->CmdLists[l]->CmdBuffer)
        drawn = drawn || (material && c.TextureId == imgui::material_texture_id(material));
    EXPECT("ui: the page is drawn through the image preview's material", drawn);
    EXPECT("ui: the outlines are drawn in the region colour",
           imgui::test::drawn_in(Frame::kWindow, ImVec4(246 / 255.0f, 0, 124 / 255.0f, 1)));
    // Under the pointer a region's outline turns to the hot colour.
    const ImVec4 hot_colour(1, 230 / 255.0f, 90 / 255.0f, 1);
    const bool hot_before = imgui::test::drawn_in(Frame::kWindow, hot_colour);
    const ImVec2 over = centre(d.outlines.back().min, d.outlines.back().max);
    f.move(over.x, over.y);
    f.frame(panel);
    f.frame(panel);
    EXPECT("ui: the region under the pointer is outlined in the hot colour",
           !hot_before && uiv::state().drawn.hovered_region > 0 && imgui::test::drawn_in(Frame::kWindow, hot_colour));
    ui::destroy(cv.ui);
    process_pending_destroys();
  }
  if (!inspector) imgui::inspect::shutdown();
}

// --- tooltips ----------------------------------------------------------------------------------

// The text of one frame of the panel with the pointer at (x, y), a tooltip's text included:
// the log goes to the clipboard, which a tooltip's end hands over.
std::string text_at(Frame& f, f32 x, f32 y) {
  f.move(x, y);
  f.clipboard.clear();
  f.frame([] {
    ImGui::LogToClipboard();
    panel();
    ImGui::LogFinish();
  });
  return f.clipboard;
}

// The columns of the tables the last frame drew that hold nothing in their body rows, as
// "<window> column <n>; " words: a cell written into another column, or a column too many,
// leaves one empty.
std::string empty_columns() {
  std::string out;
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
    const ImGuiTable* t = g.Tables.TryGetMapData(n);
    if (!t || t->LastFrameActive != g.FrameCount) continue;
    for (int c = 0; c < t->ColumnsCount; ++c)
      if (t->Columns[c].ContentMaxXUnfrozen <= t->Columns[c].WorkMinX)
        out += std::string(t->OuterWindow ? t->OuterWindow->Name : "?") + " column " + std::to_string(c) + "; ";
  }
  return out;
}

// Moves the pointer down the window at x until a frame's text holds the tooltip heading and
// then the word: the text from the heading on, or "" when no place shows it.
std::string hover_down(Frame& f, f32 x, const std::string& heading, const std::string& word) {
  for (f32 y = 2; y < f.size.y; y += 3) {
    const std::string text = text_at(f, x, y);
    const size_t at = text.find(heading);
    if (at != std::string::npos && text.find(word, at) != std::string::npos) return text.substr(at);
  }
  return "";
}

void tooltips() {
  UIStage stage;
  PanelScope scope;
  Canvas cv = make_canvas("ui.debugvis.tips", 0);
  ui::UIData& ctx = ui::context_of(cv.ui);
  const Control root = named(cv.ui, 0, "tip.root");
  ui::control_set_bounds(root, glm::vec4(12, 24, 36, 48));
  ui::control_set_opacity(root, 0.25f);
  ui::control_set_clip(root, true);
  ui::control_set_percents(root, glm::vec2(30, 70));
  ui::control_set_contain(root, 0x2);
  ui::control_set_behave(root, 0xa0);
  ui::control_set_allow_input(root, true);
  ui::control_set_allow_keys(root, true);
  ui::control_set_allow_tab(root, true);
  ui::control_set_allow_bounds_event(root, true);
  ui::control_set_allow_drag(root, true, strings::add("tip.tag"));
  ui::control_record(root)->hover_value = strings::add("tip.over");
  ui::control_record(root)->drag_state = 1;
  ctx.focused = root;
  ctx.marked = root;
  const Control plain = named(cv.ui, 0, "tip.plain");
  ui::control_set_visible(plain, false);
  ui::control_set_percents(plain, glm::vec2(0, 70));
  ui::commit_now(cv.ui);
  Frame f(1024, ImVec2(900, 900));
  f.frame(panel);
  f.frame(panel);
  const std::string tip = hover_down(f, 60, "tip.root vorn: ui/control    #", "clip region");
  const std::string control_tip_empty = empty_columns();
  struct Want {
    const char* what;
    const char* text;
  };
  const Want wants[] = {
      {"the bounds, x y then width x height", "bounds | 12.0 24.0    36.0 x 48.0"},
      {"the layout bounds on a row of their own", "\n| layout | "},
      {"the opacity", "opacity 0.25"},
      {"the state: visible and clipping", "visible    clips"},
      {"the input switches", "allows input    allows keys    allows tab    allows drag    allows bounds event"},
      {"what the pointer is over", "tip.over"},
      {"a drag with its tag", "active    tag tip.tag"},
      {"the percents, x then y", "percent | 30.0 70.0"},
      {"the contain words", "row nowrap middle (0x2)"},
      {"the behave words", "hfill vcenter (0xa0)"},
      {"the child counts on their labelled row", "\n| children | 0    0 with internal |\n"},
      {"the focus mark on a row of its own", "\n| | focused |\n"},
      {"the mark on a row of its own", "\n| | marked |\n"},
  };
  for (const Want& w : wants)
    EXPECT(std::string("ui: a control's tooltip shows ") + w.what, tip.find(w.text) != std::string::npos);
  EXPECT("ui: ... and no mark it does not carry", !tip.empty() && tip.find("captured") == std::string::npos);
  {
    // The tree row's state column, with the pointer away from every row.
    const std::string panel_text = text_at(f, 890, 890);
    const size_t row = panel_text.find("| > tip.root |");
    const std::string line = row == std::string::npos ? "" : panel_text.substr(row, panel_text.find('\n', row) - row);
    EXPECT("ui: the control's tree row names its state, focus included (" + line + ")",
           line.find("| clip focused  |") != std::string::npos);
  }
  const std::string hidden = hover_down(f, 60, "tip.plain vorn: ui/control    #", "clip region");
  EXPECT("ui: a hidden control's tooltip says hidden, no input, unset flags, a height-only percent, and no drag or marks",
         hidden.find("hidden") != std::string::npos && hidden.find("percent | 0.0 70.0") != std::string::npos &&
             hidden.find("drag") == std::string::npos && hidden.find("focused") == std::string::npos &&
             hidden.find("no input") != std::string::npos && hidden.find("contain | unset") != std::string::npos);

  // The canvases' rows name their render and layout modes; a canvas tooltip's line cuts a
  // long theme name at a character boundary.
  Canvas image = make_canvas("ui.debugvis.tips.image", 1);
  Canvas odd = make_canvas("ui.debugvis.tips.odd", 2);
  ui::set_render_mode(image.ui, 1);
  ui::set_render_mode(odd.ui, 3);
  std::string long_theme;
  for (i32 i = 0; i < 300; ++i) long_theme += "\xc3\xa9";
  ui::set_theme(odd.ui, strings::add(long_theme.c_str()));
  f.frame(panel);
  ui::UIClipMask& odd_mask = ui::render_state(ui::context_of(odd.ui)).mask;
  odd_mask.fell_back = 1;
  // Slot 0 is the mask's own: two regions after it.
  vn::array::clear(odd_mask.regions);
  vn::array::push(odd_mask.regions, ui::UIClipRegion{0, 0, 0, 0, -1, 0, 0, 0, 0, 0});
  vn::array::push(odd_mask.regions, ui::UIClipRegion{0, 0, 10, 10, 0, 0, 0, 0, 100, 100});
  vn::array::push(odd_mask.regions, ui::UIClipRegion{0, 0, 10, 10, 0, 1, 40, 40, 100, 100});
  const std::string rows = text_at(f, 5, 5);
  EXPECT("ui: canvas rows name the modes: world / none, image / flex, and ? / ? for modes it does not know",
         rows.find("| 800 x 600 | world / none |") != std::string::npos && rows.find("| 800 x 600 | image / flex |") != std::string::npos &&
             rows.find("| 800 x 600 | ? / ? |") != std::string::npos);
  EXPECT("ui: the tables' headers name their columns",
         rows.find("| canvas | size | render | nodes | masks | debug |") != std::string::npos &&
             rows.find("| control | type | size | state |") != std::string::npos);
  EXPECT("ui: a canvas's masks cell counts its regions, and says overflow once its mask fell back",
         rows.find("| world / none | 3 | 0 regions | [ ] |") != std::string::npos &&
             rows.find("| ? / ? | 0 | 2 regions  overflow | [ ] |") != std::string::npos);
  // The theme cell of the first canvas tooltip down the rows whose theme starts with `start`.
  std::string canvas_tip;
  auto theme_cell = [&](const char* start) {
    std::string line;
    for (f32 y = 2; y < 200 && line.empty(); y += 3) {
      const std::string text = text_at(f, 20, y);
      const size_t at = text.find(std::string("| theme | ") + start);
      if (at != std::string::npos) line = text.substr(at + 10, text.find('\n', at) - at - 10);
      if (at != std::string::npos) canvas_tip = text;
    }
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0) line.resize(line.size() - 2);
    return line;
  };
  std::string theme_line = theme_cell("\xc3\xa9");
  const std::string canvas_tip_empty = empty_columns();
  bool whole = !theme_line.empty();
  for (size_t i = 0; whole && i + 1 < theme_line.size(); i += 2) whole = theme_line.compare(i, 2, "\xc3\xa9") == 0;
  struct Line {
    const char* what;
    const char* text;
  };
  for (const Line& l : {Line{"its world", "| world | ui.debugvis.tips.odd |"}, Line{"its size and place", "| bounds | 800 x 600    at 0.0 0.0 0.0 |"},
                        Line{"its masks, overflowing", "| masks | 2 regions    pages 801x601 x1    scale 1.00    overflow |"},
                        Line{"no target image", "| target | - |"}, Line{"the mask atlas image", "| mask | "}})
    EXPECT(std::string("ui: a canvas's tooltip shows ") + l.what, canvas_tip.find(l.text) != std::string::npos);
  EXPECT("ui: a theme name past the line's room is cut to whole characters (" + std::to_string(theme_line.size()) + " bytes)",
         whole && theme_line.size() <= 511 && theme_line.size() >= 500 && theme_line.size() % 2 == 0);
  ui::set_theme(odd.ui, strings::add(std::string(600, 'a').c_str()));
  const std::string ascii_line = theme_cell("a");
  EXPECT("ui: a one-byte-character theme fills the line's whole 511 bytes (" + std::to_string(ascii_line.size()) + ")",
         ascii_line == std::string(511, 'a'));
  for (const Line& l : {Line{"a control's tooltip", control_tip_empty.c_str()}, Line{"a canvas's tooltip", canvas_tip_empty.c_str()}})
    EXPECT(std::string("ui: every column of the tables drawn with ") + l.what + " holds text (" + l.text + ")", !*l.text);
  ui::destroy(image.ui);
  ui::destroy(odd.ui);
  f.frame(panel);

  // A region's tooltip: its page, channel and tile, and the controls that clip by it.
  ui::UIClipMask& m = ui::render_state(ctx).mask;
  if (!m.pages_image || !render::image::valid(m.pages_image)) {
    VORN_SKIP(kSuite, "ui: region tooltips", "the recording renderer made no mask pages");
    return;
  }
  click_tab(f, 1);
  const f32 w = (f32)(m.page_width - 1), h = (f32)(m.page_height - 1);
  for (i32 i = 0; i < 4; ++i) ui::mask_region(ctx, 0, 0, w, h);
  std::vector<Control> clipping;
  for (i32 i = 0; i < uiv::kRegionControlsMax + 1; ++i) clipping.push_back(named(cv.ui, 0, ("tip.clip." + std::to_string(i)).c_str()));
  const char* const channels[] = {"channel r", "channel g", "channel b", "channel a"};
  for (i32 c = 0; c < 4; ++c) {
    uiv::state().channel = c;
    f.frame(panel);
    const std::vector<uiv::RegionOutline> outlines = uiv::state().drawn.outlines;
    if (outlines.size() != 1) {
      EXPECT("ui: one region outlined per channel", false);
      continue;
    }
    const i32 region = outlines[0].region;
    const u32 clips = (u32)(c == 0 ? uiv::kRegionControlsMax + 1 : c == 1 ? 1 : 0);
    for (u32 i = 0; i < clipping.size(); ++i) ui::control_record(clipping[i])->clip_mask = i < clips ? (u32)region : 0;
    const ImVec2 at = centre(outlines[0].min, outlines[0].max);
    f.move(at.x, at.y);
    f.frame(panel);
    const std::string text = text_at(f, at.x, at.y);
    const std::string heading = "region " + std::to_string(region);
    EXPECT(std::string("ui: a region's tooltip names it and its ") + channels[c],
           uiv::state().drawn.hovered_region == region && text.find(heading) != std::string::npos &&
               text.find(channels[c]) != std::string::npos && text.find("page 0") != std::string::npos);
    if (c == 0)
      EXPECT("ui: past twelve clipping controls the list ends in ...",
             text.find("tip.clip.11") != std::string::npos && text.find("tip.clip.12") == std::string::npos &&
                 text.find("...") != std::string::npos);
    if (c == 1)
      EXPECT("ui: one clipping control is listed with its type, nothing more",
             text.find("tip.clip.0") != std::string::npos && text.find("tip.clip.1 ") == std::string::npos &&
                 text.find("...") == std::string::npos && text.find("no control clips") == std::string::npos);
    if (c >= 2) EXPECT("ui: a region no control clips by says so", text.find("no control clips by it") != std::string::npos);
  }
  uiv::state().channel = -1;
}

void register_cases() {
  vorn::test::register_test("debugvis.world", "ui: canvases", canvases);
  vorn::test::register_test("debugvis.world", "ui: no universe", no_universe);
  vorn::test::register_test("debugvis.world", "ui: debug switch", debug_switch);
  vorn::test::register_test("debugvis.world", "ui: destroyed context", destroyed_context);
  vorn::test::register_test("debugvis.world", "ui: control tree", control_tree);
  vorn::test::register_test("debugvis.world", "ui: flag texts", flag_texts);
  vorn::test::register_test("debugvis.world", "ui: masks tab", masks_tab);
  vorn::test::register_test("debugvis.world", "ui: region outlines", region_outlines);
  vorn::test::register_test("debugvis.world", "ui: masks on the renderer", masks_on_renderer);
  vorn::test::register_test("debugvis.world", "ui: tooltips", tooltips);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
}  // namespace vorn::world::ui_test
