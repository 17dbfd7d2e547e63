#pragma once

// The debug console: the hotkey that opens and closes the debug overlay, the two chords that
// switch and move the performance overlay, the per-frame overlay tick (it drives the panel host
// while open and draws the performance overlay always), the console's input-graph node that
// keeps input from the game while it is open, and the log-line highlighter the Log panel draws
// with. Main thread only. See docs/debugvis.md.

#include <string>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime::debugvis {

// Text setting: the console hotkey, alternatives split by ',' and keys by '+'.
constexpr ID32 kConsoleHotkeySetting = core::id32("debug.console.ui");
constexpr const char* kDefaultHotkey = "alt + backquote";
// The console's input-graph node.
constexpr ID32 kConsoleNode = core::id32("debug.console.ui");

// One key chord: modifiers that must be held (SDL3 scancodes) and the key that fires it.
struct Hotkey {
  std::vector<u16> modifiers;
  u16 key = 0;  // 0: never fires
  bool latched = false;
};

// The parsed console hotkey, in the order the alternatives stand in the setting.
extern std::vector<Hotkey> console_hotkeys;

// A copy without the blanks and tabs at both ends.
std::string trim(const std::string& text);
// The scancode of a modifier name ("alt", "rctrl", ...), 0 for any other (case-sensitive).
u16 modifier_scancode(const std::string& name);
// The scancode of a key code usable as the hotkey's key, 0 for the others (digits, most
// punctuation).
u16 key_scancode(i32 key_code);
// The modifier is down; a left-hand one (224-227) also counts while its right-hand twin is.
bool modifier_down(u16 scancode);
// Clears and refills console_hotkeys from a hotkey text (null or empty: none).
void parse_hotkeys(const char* text);
void set_hotkey(const char* text);
// True in the one call in which a console hotkey went down.
bool console_hotkey_pressed();
void set_console_open(bool open);
bool console_open();
// Alt+1 without shift / Alt+Shift+1: true once per press.
bool perfvis_mode_key();
bool perfvis_anchor_key();

// Starts the console once: reads and parses the hotkey, adds the overlay tick to "begin".
void init();
// Closes the console, removes its node and resets the performance overlay.
void shutdown();
bool initialised();
// The per-frame callback (on list of "begin").
void overlay_tick(double dt);
// Keeps the console's node in step: defined while open, blocking the game's input when asked.
void capture_input(bool open, bool block);
ID32 input_node();
// A ticked "game input" checkbox lets input reach the game for this frame.
void let_input_through(bool on);
bool input_let_through();

// A coloured byte range [begin, end) of a log line; colour 0xRRGGBB.
struct HighlightSpan {
  u64 begin;
  u64 end;
  u32 color;
  f32 alpha;
};
// Highlighted bytes of a line at most: the rest is drawn plain.
constexpr u64 kHighlightLimit = 2048;
// Appends the raw spans of the five patterns (prefix, path, quoted, from, location), possibly
// overlapping. A pattern that reaches the engine's work limit stops for the line.
void highlight(const char* text, u64 length, std::vector<HighlightSpan>& out);
// The line's spans sorted and without overlaps (the earlier start wins, then the longer).
void highlight_spans(const char* text, u64 length, std::vector<HighlightSpan>& out);

// A filled, unrotated rectangle through draw::quad.
void draw_rect(u32 ctx, f32 x, f32 y, f32 width, f32 height, f32 depth, const f32 color[4]);

}  // namespace vorn::runtime::debugvis
