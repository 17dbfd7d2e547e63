#pragma once

// The debug panel host: the overlay's one ImGui instance, the registered panels, the "Panels"
// menu and the main dock space, the overlay's style and fonts, its ini file
// "debugvis.imgui.ini", input from the console's node while the overlay is shown, and the
// shared "game input" checkbox. Main thread only. See docs/debugvis.md.

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.h"

namespace vorn::debugvis {

using PanelFn = std::function<void()>;

struct Panel {
  std::string name;         // the ImGui window name
  PanelFn draw;             // between the window's begin and end while it is visible
  bool open = true;         // shown; the close button and the "Panels" menu toggle it
  std::string dock_target;  // a dock space another panel hosts ("": the main one)
  std::string hosted_dock;  // the dock space this panel's draw submits ("": none)
};

// Text settings naming the preferences folder the ini file lives in.
constexpr ID32 kPrefsOrganisationSetting = core::id32("engine.debug.prefs.organisation");
constexpr ID32 kPrefsApplicationSetting = core::id32("engine.debug.prefs.application");
constexpr const char* kIniName = "debugvis.imgui.ini";
constexpr ID32 kImguiBasis = core::id32("vorn: material_basis/imgui");

void init();
// Stops the panels and the host, saves the ini file and empties the panel list.
void shutdown();
bool started();
// One overlay frame for a window of w x h points (needs the renderer and its overlay set).
void draw(f32 w, f32 h);
// The frame `draw` begins for w x h points on a drawable of pw x ph pixels (0: none, scale 1).
imgui::FrameDesc frame_desc(f32 w, f32 h, i32 pw, i32 ph, f32 delta);
// What a frame holds between the instance's begin_frame and the end of the ImGui frame: the
// menu bar, the main dock space, the open panels and the demo windows.
void draw_contents(f32 w, f32 h);

void add_panel(const char* name, PanelFn draw, int open, const char* dock_target);
void set_panel_dockspace(const char* name, const char* dock_space);
const std::vector<Panel>& panels();
// The panel of that name, null when none.
Panel* find_panel(const char* name);
// A "game input" checkbox bound to one flag that every panel showing it shares.
void game_input_checkbox();
bool game_input();
// Between two children side by side in a row `row_width` wide: on the first child's line, a
// bar that drags the first child's width (`first`, kept at 80 or more on both sides).
void side_split(const char* id, f32* first, f32 row_width);
// Appends a settings handler to the overlay's context (nothing before start) and feeds it its
// entries of the ini file as last loaded. A handler without a type name, a read-open, a
// read-line or a write function is refused with one error line (ImGui calls them unchecked).
void add_settings_handler(const ImGuiSettingsHandler* handler);

imgui::Instance* instance();
// The overlay's geometry is in the overlay set (a draw this frame, not yet hidden).
bool drawn();
// The after-"begin" check: hides the overlay in a frame it was not drawn in.
void frame_check(double dt);

// The ini file: `set_ini_path` takes a path (null: none) and loads it when it exists; the
// host saves it when ImGui asks and at stop, through a temporary file renamed over it. A load
// reads the file's sound sections (`imgui::checked_ini`), logs one line naming the first
// problem when it left any out or mended a table, and asks for a save that writes it sound.
void set_ini_path(const char* path);
const char* ini_path();
bool load_ini();
bool save_ini();
// How often the ini file was read since start: once per load, however many handlers read it.
u64 ini_file_reads();

// Adds a font asset's face to the atlas at 18 pixels (merged into the previous one with a
// vertical offset for the icon faces); false with one error line when it has no face bytes.
bool add_font(const char* asset_name, bool merge, f32 factor);
void apply_style();

}  // namespace vorn::debugvis
