#pragma once

// The "UI" debug panel: every UI context of the process as a canvas row (size, render and layout
// modes, nodes, mask regions, the debug-draw switch), and for the selected canvas its control
// tree ("controls", with a text filter) and the pages of its clip-mask atlas with each region
// outlined ("masks"). It reads the UI's records within one frame and keeps only the selected
// canvas's handle, the mask channel and page and the filter between frames; it changes nothing
// but a canvas's debug mode and the UI debug-draw setting. Main thread only.
// See docs/debugvis.md ("UI panel").

#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui::debugvis {

// Bytes of a name or text from game data the panel draws; longer ones are cut at a UTF-8
// character boundary.
constexpr u64 kShownTextMax = 255;
// The size of a layout flag text, terminator included.
constexpr u64 kFlagTextSize = 128;
// Controls listed by a mask region's tooltip before it ends with "...".
constexpr i32 kRegionControlsMax = 12;

// What the last frame drew, for the suites: the canvas rows (with the item rectangle of each
// one's "debug" checkbox), the control rows in order, the region outlines over the mask preview.
struct CanvasRow {
  u32 id = 0;
  Entity entity = 0;
  bool debug = false;  // what the checkbox showed
  ImVec2 debug_min, debug_max;
};
struct ControlRow {
  Control control = 0;
  i32 depth = 0;
  bool open = false;
  bool leaf = false;
};
struct RegionOutline {
  i32 region = 0;
  ImVec2 min, max;
  bool hovered = false;
};
struct Drawn {
  std::vector<CanvasRow> canvases;
  std::vector<ControlRow> controls;
  std::vector<RegionOutline> outlines;
  f32 table_height = 0;        // the canvases table's outer height
  bool views = false;          // the selected canvas's tabs were drawn
  ImVec2 tab_min[2], tab_max[2];  // the "controls" and "masks" tabs
  bool page_slider = false;
  bool previewed = false;      // the mask page went through the image preview
  i32 hovered_region = 0;

  void clear() {
    canvases.clear();
    controls.clear();
    outlines.clear();
    table_height = 0;
    views = page_slider = previewed = false;
    hovered_region = 0;
  }
};

struct State {
  bool initialised = false;
  u32 selected = 0;   // the selected context's handle (0: none)
  i32 channel = -1;   // the mask channel shown: -1 all, 0 r, 1 g, 2 b, 3 a
  i32 page = 0;
  ImGuiTextFilter filter;
  Drawn drawn;
};
State& state();

void init();
void shutdown();
void draw();

// A control's layout flags as words, then the raw value ("row nowrap middle (0x2)"); all bits
// set (unset) gives "unset". `out` holds kFlagTextSize bytes.
void contain_text(char* out, u32 flags);
void behave_text(char* out, u32 flags);
void fit_text(char* out, u32 flags);
// The id's text, "-" for 0.
const char* id_text(ID32 id);
// "-" for 0 or a control that is not live; else its name's text, "<unnamed>" without one.
const char* control_label(Control c);

// The masks tab's channel buttons, and its page slider when there is more than one page; the
// page is then clamped to the pages. Whether the slider was drawn.
bool page_controls(i32 pages);
// Outlines each region of the mask on `page` and the channel (-1: any) over a preview drawn at
// [min, max); with `hovered`, the last region under `mouse` is drawn hot and answered (0: none).
i32 outline_regions(const UIClipMask& mask, ImVec2 min, ImVec2 max, i32 page, i32 channel, bool hovered, ImVec2 mouse,
                    ImDrawList* list);
// The controls tab's tree of a context: the filter, then a row per live root and the open
// descendants (with an active filter only the controls that match or hold a match, opened).
void draw_controls(const UIData& ui);
void draw_masks(const UIData& ui);

}  // namespace vorn::world::ui::debugvis
