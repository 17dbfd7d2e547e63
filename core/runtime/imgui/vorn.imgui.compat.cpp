// ImGui 1.86 forms of newer calls: the named-key table, the input queue, bounded text copies and
// the panels' docking, selection, splitter, copy-key and font-size forms.

#include "core/runtime/imgui/vorn.imgui.compat.h"

#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::imgui {

namespace {

// SDL3 key codes: printable keys are their characters, the others 0x40000000 | scan code.
constexpr i32 kScanMask = 0x40000000;
constexpr i32 scan_key(i32 scan) { return kScanMask | scan; }

struct CodeKey {
  i32 code;
  keys::Key key;
};

// Keypad keys by scan code: they come first, so keypad 1 is never the digit 1.
constexpr CodeKey kKeypadScans[] = {
    {84, keys::KeypadDivide}, {85, keys::KeypadMultiply}, {86, keys::KeypadSubtract}, {87, keys::KeypadAdd},
    {88, keys::KeypadEnter},  {89, keys::Keypad1},        {90, keys::Keypad2},        {91, keys::Keypad3},
    {92, keys::Keypad4},      {93, keys::Keypad5},        {94, keys::Keypad6},        {95, keys::Keypad7},
    {96, keys::Keypad8},      {97, keys::Keypad9},        {98, keys::Keypad0},        {99, keys::KeypadDecimal},
    {103, keys::KeypadEqual},
};

// Key codes that are not letters, digits or function keys.
constexpr CodeKey kKeyCodes[] = {
    {9, keys::Tab},
    {13, keys::Enter},
    {27, keys::Escape},
    {8, keys::Backspace},
    {32, keys::Space},
    {127, keys::Delete},
    {scan_key(0x50), keys::LeftArrow},
    {scan_key(0x4F), keys::RightArrow},
    {scan_key(0x52), keys::UpArrow},
    {scan_key(0x51), keys::DownArrow},
    {scan_key(0x4B), keys::PageUp},
    {scan_key(0x4E), keys::PageDown},
    {scan_key(0x4A), keys::Home},
    {scan_key(0x4D), keys::End},
    {scan_key(0x49), keys::Insert},
    {scan_key(0xE0), keys::LeftCtrl},
    {scan_key(0xE1), keys::LeftShift},
    {scan_key(0xE2), keys::LeftAlt},
    {scan_key(0xE3), keys::LeftSuper},
    {scan_key(0xE4), keys::RightCtrl},
    {scan_key(0xE5), keys::RightShift},
    {scan_key(0xE6), keys::RightAlt},
    {scan_key(0xE7), keys::RightSuper},
    {scan_key(0x65), keys::Menu},
    {scan_key(0x39), keys::CapsLock},
    {scan_key(0x47), keys::ScrollLock},
    {scan_key(0x53), keys::NumLock},
    {scan_key(0x46), keys::PrintScreen},
    {scan_key(0x48), keys::Pause},
    {scan_key(0x11A), keys::AppBack},
    {scan_key(0x11B), keys::AppForward},
};

// Punctuation by scan code, whatever character the layout puts there.
constexpr CodeKey kPunctuationScans[] = {
    {53, keys::GraveAccent}, {45, keys::Minus},     {46, keys::Equal},        {47, keys::LeftBracket},
    {48, keys::RightBracket}, {49, keys::Backslash}, {100, keys::NonUsBackslash}, {51, keys::Semicolon},
    {52, keys::Apostrophe},  {54, keys::Comma},     {55, keys::Period},       {56, keys::Slash},
};

template <u64 N>
keys::Key find(const CodeKey (&table)[N], i32 code) {
  for (const CodeKey& row : table)
    if (row.code == code) return row.key;
  return keys::None;
}

bool mods_differ(const ImGuiIO& io, u8 mods) {
  return io.KeyCtrl != ((mods & 1) != 0) || io.KeyShift != ((mods & 2) != 0) || io.KeyAlt != ((mods & 4) != 0) ||
         io.KeySuper != ((mods & 8) != 0);
}

// Bytes of the valid UTF-8 character at s (of n left), or 0 when the byte starts none.
u32 utf8_char_length(const u8* s, u64 n) {
  const u8 c = s[0];
  if (c < 0x80) return 1;
  u32 len = 0;
  u32 cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (u32 i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  constexpr u32 kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

keys::Key key_from_event(i32 key_code, u16 scan_code) {
  if (keys::Key k = find(kKeypadScans, scan_code)) return k;
  if (key_code >= 'a' && key_code <= 'z') return (keys::Key)(keys::A + (key_code - 'a'));
  if (key_code >= '0' && key_code <= '9') return (keys::Key)(keys::Key0 + (key_code - '0'));
  if (key_code >= scan_key(0x3A) && key_code <= scan_key(0x45)) return (keys::Key)(keys::F1 + (key_code - scan_key(0x3A)));
  if (key_code >= scan_key(0x68) && key_code <= scan_key(0x73)) return (keys::Key)(keys::F13 + (key_code - scan_key(0x68)));
  if (keys::Key k = find(kKeyCodes, key_code)) return k;
  return find(kPunctuationScans, scan_code);
}

void set_key_map(ImGuiIO& io) {
  const struct {
    ImGuiKey imgui;
    keys::Key ours;
  } map[] = {
      {ImGuiKey_Tab, keys::Tab},           {ImGuiKey_LeftArrow, keys::LeftArrow}, {ImGuiKey_RightArrow, keys::RightArrow},
      {ImGuiKey_UpArrow, keys::UpArrow},   {ImGuiKey_DownArrow, keys::DownArrow}, {ImGuiKey_PageUp, keys::PageUp},
      {ImGuiKey_PageDown, keys::PageDown}, {ImGuiKey_Home, keys::Home},           {ImGuiKey_End, keys::End},
      {ImGuiKey_Insert, keys::Insert},     {ImGuiKey_Delete, keys::Delete},       {ImGuiKey_Backspace, keys::Backspace},
      {ImGuiKey_Space, keys::Space},       {ImGuiKey_Enter, keys::Enter},         {ImGuiKey_Escape, keys::Escape},
      {ImGuiKey_KeyPadEnter, keys::KeypadEnter}, {ImGuiKey_A, keys::A},           {ImGuiKey_C, keys::C},
      {ImGuiKey_V, keys::V},               {ImGuiKey_X, keys::X},                 {ImGuiKey_Y, keys::Y},
      {ImGuiKey_Z, keys::Z},
  };
  for (const auto& row : map) io.KeyMap[row.imgui] = row.ours;
}

i32 mouse_button_from_event(u8 button) {
  switch (button) {
    case 1: return ImGuiMouseButton_Left;
    case 2: return ImGuiMouseButton_Middle;
    case 3: return ImGuiMouseButton_Right;
    case 4: return 3;
    case 5: return 4;
    default: return -1;
  }
}

void queue_event(InputQueue& queue, const input::InputEvent& e, f32 offset_x, f32 offset_y) {
  InputChange c;
  switch (e.type) {
    case input::key_down:
    case input::key_up: {
      c.kind = InputChange::kKey;
      c.down = e.type == input::key_down;
      c.mods = (u8)(((e.mods & 0x0C) ? 1 : 0) | ((e.mods & 0x03) ? 2 : 0) | ((e.mods & 0x30) ? 4 : 0) |
                    ((e.mods & 0xC0) ? 8 : 0));
      c.key = key_from_event(e.key, e.scancode);
      break;
    }
    case input::text: {
      if (e.text_kind != input::kTextInput) return;
      c.kind = InputChange::kText;
      const u64 n = strnlen(e.text, sizeof e.text);
      memcpy(c.text, e.text, n);
      c.text[n] = 0;
      if (n == 0) return;
      break;
    }
    case input::mouse_down:
    case input::mouse_up: {
      const i32 b = mouse_button_from_event(e.mouse_button);
      if (b < 0) return;
      // The position first, then the button.
      InputChange at;
      at.kind = InputChange::kPosition;
      at.x = (f32)e.mouse_x - offset_x;
      at.y = (f32)e.mouse_y - offset_y;
      vn::array::push(queue.changes, at);
      c.kind = InputChange::kButton;
      c.down = e.type == input::mouse_down;
      c.key = b;
      break;
    }
    case input::mouse_move:
      c.kind = InputChange::kPosition;
      c.x = (f32)e.mouse_x - offset_x;
      c.y = (f32)e.mouse_y - offset_y;
      break;
    case input::mouse_wheel:
      c.kind = InputChange::kWheel;
      c.x = -(f32)e.wheel_x;
      c.y = -(f32)e.wheel_y;
      break;
    default:
      return;
  }
  vn::array::push(queue.changes, c);
}

i32 queue_apply(InputQueue& queue, ImGuiIO& io) {
  bool key_changed[512] = {};
  bool button_changed[5] = {};
  bool mods_changed = false;
  u64 applied = 0;
  for (; applied < queue.changes.count; ++applied) {
    const InputChange& c = queue.changes[applied];
    if (c.kind == InputChange::kKey) {
      const bool mods = mods_differ(io, c.mods);
      const bool key = c.key > 0 && io.KeysDown[c.key] != c.down;
      if ((mods && mods_changed) || (key && key_changed[c.key])) break;
      if (mods) {
        io.KeyCtrl = (c.mods & 1) != 0;
        io.KeyShift = (c.mods & 2) != 0;
        io.KeyAlt = (c.mods & 4) != 0;
        io.KeySuper = (c.mods & 8) != 0;
        mods_changed = true;
      }
      if (key) {
        io.KeysDown[c.key] = c.down;
        key_changed[c.key] = true;
      }
    } else if (c.kind == InputChange::kButton) {
      if (io.MouseDown[c.key] != c.down) {
        if (button_changed[c.key]) break;
        io.MouseDown[c.key] = c.down;
        button_changed[c.key] = true;
      }
    } else if (c.kind == InputChange::kPosition) {
      io.MousePos = ImVec2(c.x, c.y);
    } else if (c.kind == InputChange::kWheel) {
      io.MouseWheelH += c.x;
      io.MouseWheel += c.y;
    } else if (c.kind == InputChange::kText) {
      io.AddInputCharactersUTF8(c.text);
    }
  }
  if (applied > 0) {
    const u64 rest = queue.changes.count - applied;
    if (rest) memmove((void*)queue.changes.items, (const void*)(queue.changes.items + applied), rest * sizeof(InputChange));
    queue.changes.count = rest;
  }
  return (i32)applied;
}

void release_all(InputQueue& queue, ImGuiIO& io) {
  vn::array::clear(queue.changes);
  for (bool& k : io.KeysDown) k = false;
  for (bool& b : io.MouseDown) b = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

u64 write_valid_utf8(const char* text, u64 length, char* out, u64 cap) {
  const u8* s = (const u8*)text;
  u64 w = 0;
  for (u64 i = 0; s && i < length;) {
    const u32 len = utf8_char_length(s + i, length - i);
    const u32 put = len ? len : 3;
    if (w + put > cap) break;
    if (len) {
      memcpy(out + w, s + i, len);
      i += len;
    } else {
      memcpy(out + w, "\xEF\xBF\xBD", 3);
      i += 1;
    }
    w += put;
  }
  out[w] = 0;
  return w;
}

char* copy_valid_utf8(const char* text, u64 cap) {
  if (!text) return nullptr;
  const u64 n = strlen(text);
  // Each invalid byte grows to three; the cap bounds the copy.
  const u64 room = (n * 3 < cap ? n * 3 : cap) + 1;
  char* out = (char*)malloc(room);
  if (!out) return nullptr;
  write_valid_utf8(text, n, out, room - 1);
  return out;
}

// --- forms the panels use ----------------------------------------------------------------

namespace {

// What one context docked: this frame's lists and the last finished frame's, by dock id.
struct DockFrames {
  i32 frame = -1;
  ImGuiID pending = 0;
  std::unordered_map<ImGuiID, std::vector<std::string>> current, last;
};

std::unordered_map<ImGuiContext*, DockFrames>& dock_table() {
  static auto* const table = new std::unordered_map<ImGuiContext*, DockFrames>();
  return *table;
}

// The context's lists, rolled over when a new frame has begun.
DockFrames& docks() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  DockFrames& d = dock_table()[g];
  if (d.frame != g->FrameCount) {
    if (d.frame >= 0) d.last = std::move(d.current);
    d.current.clear();
    d.frame = g->FrameCount;
  }
  return d;
}

std::vector<f32>& font_scales() {
  static auto* const stack = new std::vector<f32>();
  return *stack;
}

}  // namespace

ImGuiID dock_space(const char* id, const ImVec2& size) {
  // The hash of the name alone: the same dock id wherever the dock space is submitted.
  const ImGuiID dock = ImHashStr(id, 0, 0);
  DockFrames& d = docks();
  ImGui::PushID((int)dock);
  if (ImGui::BeginChild("##dockspace", size, true)) {
    auto it = d.last.find(dock);
    if (it != d.last.end() && !it->second.empty() && ImGui::BeginTabBar("##docked")) {
      for (const std::string& name : it->second)
        if (ImGui::TabItemButton(name.c_str())) ImGui::SetWindowFocus(name.c_str());
      ImGui::EndTabBar();
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
  return dock;
}

void set_next_window_dock(ImGuiID dock) { docks().pending = dock; }

bool begin_docked(const char* name, bool* open, ImGuiWindowFlags flags) {
  DockFrames& d = docks();
  if (d.pending) {
    std::vector<std::string>& list = d.current[d.pending];
    bool seen = false;
    for (const std::string& n : list) seen = seen || n == name;
    if (!seen) list.emplace_back(name);
    d.pending = 0;
  }
  return ImGui::Begin(name, open, flags);
}

i32 docked_window_count(ImGuiID dock) {
  DockFrames& d = docks();
  auto it = d.last.find(dock);
  return it == d.last.end() ? 0 : (i32)it->second.size();
}

const char* docked_window(ImGuiID dock, i32 index) {
  DockFrames& d = docks();
  auto it = d.last.find(dock);
  if (it == d.last.end() || index < 0 || index >= (i32)it->second.size()) return nullptr;
  return it->second[(u64)index].c_str();
}

void forget_docks(ImGuiContext* context) { dock_table().erase(context); }

namespace {
ImGuiID selection_key(const Selection& s, i32 index) { return s.key ? s.key(s.user, index) : (ImGuiID)index; }
void selection_set(Selection& s, i32 index, bool on) {
  const ImGuiID k = selection_key(s, index);
  const bool was = s.selected.GetInt(k, 0) != 0;
  if (was == on) return;
  s.selected.SetInt(k, on ? 1 : 0);
  s.size += on ? 1 : -1;
}
}  // namespace

bool is_selected(const Selection& s, i32 index) { return s.selected.GetInt(selection_key(s, index), 0) != 0; }

void selection_click(Selection& s, i32 index, bool ctrl, bool shift) {
  if (index < 0) return;
  if (shift && s.anchor >= 0) {
    if (!ctrl) selection_clear(s);
    const i32 lo = s.anchor < index ? s.anchor : index, hi = s.anchor < index ? index : s.anchor;
    for (i32 i = lo; i <= hi; ++i) selection_set(s, i, true);
    return;
  }
  if (ctrl) {
    selection_set(s, index, !is_selected(s, index));
  } else {
    selection_clear(s);
    selection_set(s, index, true);
  }
  s.anchor = index;
}

void selection_clear(Selection& s) {
  s.selected.Clear();
  s.size = 0;
}

bool selectable_item(Selection& s, i32 index, const char* label) {
  if (!ImGui::Selectable(label, is_selected(s, index))) return false;
  const ImGuiIO& io = ImGui::GetIO();
  selection_click(s, index, io.KeyCtrl, io.KeyShift);
  return true;
}

bool selection_escape(Selection& s) {
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || !ImGui::IsKeyPressed(keys::Escape, false))
    return false;
  selection_clear(s);
  s.anchor = -1;
  return true;
}

bool splitter(const char* id, bool vertical, f32 thickness, f32* size1, f32* size2, f32 min1, f32 min2) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(id);
  const ImVec2 at = window->DC.CursorPos;
  const ImVec2 offset = vertical ? ImVec2(*size1, 0.0f) : ImVec2(0.0f, *size1);
  const ImVec2 extent = vertical ? ImVec2(thickness, ImGui::GetContentRegionAvail().y)
                                 : ImVec2(ImGui::GetContentRegionAvail().x, thickness);
  const ImRect bb(ImVec2(at.x + offset.x, at.y + offset.y), ImVec2(at.x + offset.x + extent.x, at.y + offset.y + extent.y));
  return ImGui::SplitterBehavior(bb, gid, vertical ? ImGuiAxis_X : ImGuiAxis_Y, size1, size2, min1, min2, 0.0f);
}

bool copy_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ImGui::IsKeyPressed(keys::C, false);
}

void push_font_size(f32 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  font_scales().push_back(window->FontWindowScale);
  const f32 base = ImGui::GetCurrentContext()->FontBaseSize;
  ImGui::SetWindowFontScale(base > 0 && size > 0 ? size / base : 1.0f);
}

void pop_font_size() {
  std::vector<f32>& stack = font_scales();
  if (stack.empty()) return;
  ImGui::SetWindowFontScale(stack.back());
  stack.pop_back();
}

}  // namespace vorn::imgui
