#pragma once

// The nearest ImGui 1.86 form of the newer calls the debug UI makes (Debian packages 1.86: no
// event input, no texture protocol, no docking). Here: the named-key table that indexes
// `io.KeysDown[]`, the engine key and scan codes it maps from, the input queue that applies
// engine input at the start of a frame (one change per key or button per frame, the rest next
// frame), texture ids, the bounded text copies handed to ImGui and a text filter that copies
// safely. See docs/imgui.md.

#include <cstring>

#include <imgui.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/input/vorn.input.h"

namespace vorn::imgui {

// Our named keys: indices into 1.86's `io.KeysDown[512]`. The keypad keys are keys of their
// own, apart from the digits and the punctuation.
namespace keys {
enum Key : i32 {
  None = 0,
  Tab, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete, Backspace,
  Space, Enter, Escape,
  LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift, RightAlt, RightSuper, Menu,
  Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash, RightBracket, GraveAccent,
  NonUsBackslash,
  CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter, KeypadEqual,
  AppBack, AppForward,
  Count
};
}  // namespace keys
static_assert(keys::Count <= 512, "the named keys index io.KeysDown[512]");

// The named key of an engine key event (SDL3 key and scan codes): keypad keys by scan code,
// then the key code (letters, digits, navigation and editing keys, F1-F24, modifiers, locks,
// Print Screen, Pause, Menu, application back and forward), then punctuation by scan code;
// keys::None for anything else.
keys::Key key_from_event(i32 key_code, u16 scan_code);
// Points 1.86's `io.KeyMap[]` (its navigation and shortcut keys) at our named keys.
void set_key_map(ImGuiIO& io);

// Engine mouse buttons 1 left, 2 middle, 3 right, 4 and 5 the extras; ImGui's index, or -1.
i32 mouse_button_from_event(u8 button);

// One engine event turned into what ImGui is given. Kinds: key (mods, then `key` unless
// keys::None), button, position, wheel, text (`text` holds up to 32 bytes, terminated).
struct InputChange {
  enum Kind : u8 { kKey = 1, kButton, kPosition, kWheel, kText };
  u8 kind = 0;
  bool down = false;
  u8 mods = 0;  // bits 0 ctrl, 1 shift, 2 alt, 3 super
  i32 key = 0;  // a named key, or the ImGui mouse button
  f32 x = 0, y = 0;
  char text[input::kInputEventTextLength + 1] = {};
};

// Engine input waiting for the next frame, applied in order at its start.
struct InputQueue {
  vn::Array<InputChange> changes;
};

// Appends what one engine input event gives ImGui; positions are taken relative to (offset x,
// offset y). Unknown kinds, unmapped keys and buttons and text edits add nothing. Text is read
// up to its terminator and never past the record's 32 bytes.
void queue_event(InputQueue& queue, const input::InputEvent& event, f32 offset_x, f32 offset_y);
// Applies the queued changes in order to `io` until one would change a key, modifier or button
// that already changed in this call; that one and the rest stay queued for the next frame (a
// press and a release within one frame reach ImGui in two frames). Returns how many applied.
i32 queue_apply(InputQueue& queue, ImGuiIO& io);
// Releases every key, modifier and mouse button ImGui holds and drops what is queued.
void release_all(InputQueue& queue, ImGuiIO& io);

// ImGui texture ids: an engine image in the low 32 bits, or a material there with bit 32 set.
constexpr u64 kMaterialTextureBit = 1ull << 32;
inline ImTextureID texture_id(u64 value) { return (ImTextureID)(uintptr_t)value; }
inline u64 texture_value(ImTextureID id) { return (u64)(uintptr_t)id; }

// Clipboard text handed to ImGui is capped at this many bytes.
constexpr u64 kClipboardCap = 1ull << 20;
// A malloc'd copy of `text` (null for null) that is valid UTF-8 (each invalid byte becomes
// U+FFFD) and at most `cap` bytes long without its terminator, never cut inside a character.
char* copy_valid_utf8(const char* text, u64 cap);
// The same text written into `out` (room for `cap` bytes and the terminator) without
// allocating; returns the bytes written before the terminator.
u64 write_valid_utf8(const char* text, u64 length, char* out, u64 cap);

// --- forms the panels use ----------------------------------------------------------------

// Newer colour names on 1.86's slots.
constexpr ImGuiCol kColTabSelected = ImGuiCol_TabActive;
constexpr ImGuiCol kColTabDimmed = ImGuiCol_TabUnfocused;
constexpr ImGuiCol kColTabDimmedSelected = ImGuiCol_TabUnfocusedActive;
constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// Docking without docking: windows stay floating; a dock space is a tab bar of the windows that
// were docked into it last frame, and selecting a tab brings its window to the front. Its dock
// id is the hash of its name (ImHashStr, seed 0), wherever it is submitted. Call
// `set_next_window_dock` before `begin_docked` (ImGui::Begin with the dock recorded).
ImGuiID dock_space(const char* id, const ImVec2& size);
void set_next_window_dock(ImGuiID dock);
bool begin_docked(const char* name, bool* open, ImGuiWindowFlags flags);
// The windows docked into `dock` in the last finished frame, in docking order.
i32 docked_window_count(ImGuiID dock);
const char* docked_window(ImGuiID dock, i32 index);
// Drops what the dock forms keep for a context (its instance calls it when destroyed).
void forget_docks(ImGuiContext* context);

// Click, ctrl and shift selection over a list of `count` items (multi-selection without 1.86
// support): a click selects the item alone, ctrl toggles it, shift selects from the anchor to it;
// Escape in a focused window clears (`selection_escape`). Items are stored by `key` of their
// index when set (a list whose rows move under a filter keeps its items), else by index.
struct Selection {
  ImGuiStorage selected;
  i32 anchor = -1;
  i32 size = 0;
  ImGuiID (*key)(void* user, i32 index) = nullptr;
  void* user = nullptr;
};
bool is_selected(const Selection& selection, i32 index);
void selection_click(Selection& selection, i32 index, bool ctrl, bool shift);
void selection_clear(Selection& selection);
// A selectable row that applies clicks with the current modifiers; true when clicked.
bool selectable_item(Selection& selection, i32 index, const char* label);
// Clears on Escape while the current window (or a child) is focused; true when it did.
bool selection_escape(Selection& selection);

// A draggable bar between two bordered children (`size1` before it, `size2` after it, each
// kept at its minimum), over 1.86's SplitterBehavior; true while dragged.
bool splitter(const char* id, bool vertical, f32 thickness, f32* size1, f32* size2, f32 min1, f32 min2);

// Ctrl+C pressed this frame while the current window (or a child) is focused.
bool copy_pressed();

// Text of another size in the current window (1.86 has one size a font): the window's font
// scale set for `size` pixels; pop puts the previous scale back.
void push_font_size(f32 size);
void pop_font_size();

// 1.86's text filter copies its term list with memcpy from a null pointer when it is empty;
// a copy of this one takes the typed text and builds its own terms.
struct TextFilter : ImGuiTextFilter {
  TextFilter() = default;
  TextFilter(const TextFilter& other) : ImGuiTextFilter(other.InputBuf) {}
  TextFilter& operator=(const TextFilter& other) {
    if (this != &other) {
      std::memcpy(InputBuf, other.InputBuf, sizeof InputBuf);
      Build();
    }
    return *this;
  }
};

}  // namespace vorn::imgui
