#pragma once

// What the ImGui suites ("imgui", "imgui.plot", "debugvis.console", "debugvis.inspect" and the
// "render" case "imgui") share: engine input events, frame descriptions, the panel frame fixture,
// the text a frame renders, opening table rows and the render groups of the case "imgui".

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/input/vorn.input.h"

namespace vorn::render {
struct Renderer;
}

namespace vorn::imgui::tests {
// The "render" case "imgui"'s inspect group (vorn.imgui.inspect.render.tests.cpp), which runs
// the capture group first; both need a real device.
void run_inspect_tests(render::Renderer* r);
void run_capture_tests(render::Renderer* r);
// The 4 x 4 rgba8Unorm image "test.inspect.rgba8", rows from the top: red; green, green, white,
// green; green; blue. Texel (x, y) of it as four bytes.
u32 make_rgba8_fixture();
const u8* rgba8_fixture_texel(i32 x, i32 y);
}  // namespace vorn::imgui::tests

namespace vorn::imgui::test {

inline input::InputEvent key_event(u8 type, i32 key, u16 scan, i32 mods = 0) {
  input::InputEvent e;
  e.type = type;
  e.key = key;
  e.scancode = scan;
  e.mods = mods;
  return e;
}

// A mouse event at (x, y); button 0 for a move.
inline input::InputEvent mouse_event(u8 type, u8 button, i16 x, i16 y) {
  input::InputEvent e;
  e.type = type;
  e.mouse_button = button;
  e.mouse_x = x;
  e.mouse_y = y;
  return e;
}

// A frame of framebuffer scale 1 whose target is `target` pixels square.
inline FrameDesc frame_desc(f32 target, f32 ox, f32 oy, f32 w, f32 h, f32 delta = 0) {
  FrameDesc d;
  d.target_size[0] = d.target_size[1] = target;
  d.offset[0] = ox;
  d.offset[1] = oy;
  d.display_size[0] = w;
  d.display_size[1] = h;
  d.delta = delta;
  return d;
}

// The panel suites' frame: a bridge instance that never renders (its own, or one it is
// given), frames of `display` points square holding one focused window `kWindow` at (0, 0)
// of `size` without title bar, and a clipboard capture in place of the system clipboard.
struct Frame {
  static constexpr const char* kWindow = "fixture";
  Instance* in;
  bool owned;
  f32 display;
  ImVec2 size;
  std::string clipboard;
  i32 clipboard_sets = 0;
  // Whether each frame focuses the window; off, a popup opened from it stays open (focusing
  // the window closes the popups over it).
  bool focus = true;

  explicit Frame(f32 display_size = 512, ImVec2 window_size = ImVec2(400, 500), Instance* instance = nullptr)
      : in(instance ? instance : create(core::id32("vorn: material_basis/imgui"))),
        owned(instance == nullptr),
        display(display_size),
        size(window_size) {
    make_current(in);
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* user, const char* text) {
      Frame* f = (Frame*)user;
      f->clipboard = text ? text : "";
      f->clipboard_sets += 1;
    };
    io.GetClipboardTextFn = [](void* user) -> const char* { return ((Frame*)user)->clipboard.c_str(); };
  }
  ~Frame() {
    if (owned) destroy(in);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // begin_frame, the body in the fixed window, ImGui::EndFrame.
  void frame(const std::function<void()>& body) {
    bare([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(size);
      if (focus) ImGui::SetNextWindowFocus();
      ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
      body();
      ImGui::End();
    });
  }
  // begin_frame, the body (which opens its own windows), ImGui::EndFrame.
  void bare(const std::function<void()>& body) {
    begin_frame(in, frame_desc(display, 0, 0, display, display));
    body();
    ImGui::EndFrame();
  }
  void post(const input::InputEvent& e) { process_event(in, e); }
  void move(f32 x, f32 y) { post(mouse_event(input::mouse_move, 0, (i16)x, (i16)y)); }
  void button(bool down, u8 b, f32 x, f32 y) {
    post(mouse_event(down ? input::mouse_down : input::mouse_up, b, (i16)x, (i16)y));
  }
  // A left click at (x, y) with the engine modifier bits `mods` held, over two frames of
  // `body` (the press, then the release).
  void click(f32 x, f32 y, const std::function<void()>& body, i32 mods = 0) {
    if (mods) post(key_event(input::key_down, 0, 0, mods));
    move(x, y);
    button(true, 1, x, y);
    frame(body);
    button(false, 1, x, y);
    frame(body);
    if (mods) post(key_event(input::key_up, 0, 0, 0));
  }
};

// Where an item is drawn, found the way a user finds it: the mouse moves from `from` towards
// `to` in steps of `step` points, one frame of `body` at each, until ImGui reports the item `id`
// hovered. (-1, -1) when no point on the way hovers it.
inline ImVec2 find_item(Frame& f, const std::function<void()>& body, ImGuiID id, ImVec2 from, ImVec2 to,
                        f32 step = 2) {
  const f32 dx = to.x - from.x, dy = to.y - from.y, length = std::sqrt(dx * dx + dy * dy);
  const int steps = step > 0 ? (int)(length / step) : 0;
  for (int i = 0; i <= steps; ++i) {
    const f32 t = steps ? (f32)i / (f32)steps : 0;
    const ImVec2 at(from.x + dx * t, from.y + dy * t);
    f.move(at.x, at.y);
    f.frame(body);
    if (GImGui->HoveredId == id) return at;
  }
  return ImVec2(-1, -1);
}

// A right click at (x, y) over frames of `body`: the press, the release (which opens context
// menus), and one more, in which a menu opened by the release gets its size and place.
inline void right_click(Frame& f, f32 x, f32 y, const std::function<void()>& body) {
  f.move(x, y);
  f.button(true, 3, x, y);
  f.frame(body);
  f.button(false, 3, x, y);
  f.frame(body);
  f.frame(body);
}

// The text ImGui renders while `body` draws in the frame's window (its log buffer; a tooltip's
// window ends the log, so the pointer should rest on nothing).
inline std::string rendered_text(Frame& f, const std::function<void()>& body) {
  std::string out;
  f.frame([&] {
    ImGui::LogToBuffer();
    body();
    out = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return out;
}

// The popup window open on top, nullptr when none is.
inline ImGuiWindow* top_popup() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.Size ? g.OpenPopupStack.back().Window : nullptr;
}

// Opens or closes a tree node among a table's rows for the next frame, as a click would: the
// node id under the table's id in `window`, below an optional pushed pointer id.
inline void set_table_row_open(const char* window, const char* table, const void* pushed, const char* node, bool open) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  if (!w) return;
  const ImGuiID tid = ImHashStr(table, 0, w->ID);
  ImGuiTable* t = ImGui::TableFindByID(tid);
  if (!t || !t->InnerWindow) return;
  ImGuiID seed = tid;
  if (pushed) seed = ImHashData(&pushed, sizeof pushed, seed);
  t->InnerWindow->StateStorage.SetInt(ImHashStr(node, 0, seed), open ? 1 : 0);
}

// Whether a draw list has a vertex of the colour.
inline bool has_colour(const ImDrawList* dl, const ImVec4& c) {
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(c);
  for (const ImDrawVert& v : dl->VtxBuffer)
    if (v.col == want) return true;
  return false;
}

// Whether any window of the current context whose name starts with `prefix` (a window and its
// child windows) drew the colour.
inline bool drawn_in(const char* prefix, const ImVec4& c) {
  const size_t n = strlen(prefix);
  for (ImGuiWindow* w : GImGui->Windows)
    if (strncmp(w->Name, prefix, n) == 0 && has_colour(w->DrawList, c)) return true;
  return false;
}

// Engine modifier bits (packed SDL modifiers): shift and ctrl.
constexpr i32 kModShift = 0x01;
constexpr i32 kModCtrl = 0x04;

}  // namespace vorn::imgui::test
