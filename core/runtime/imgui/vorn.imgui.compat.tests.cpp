// "imgui": the bridge's own checks without a renderer: the named-key table, the input queue
// (a press and a release in one frame, hide releasing what ImGui holds, 32-byte text), the
// clipboard copy, text-run pieces, the draw-data checks before upload, and the instance's
// context handling.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("imgui");

namespace {

using namespace vorn;
using namespace vorn::imgui;

void key_table() {
  const struct {
    i32 key;
    u16 scan;
    keys::Key want;
    const char* what;
  } rows[] = {
      {97, 4, keys::A, "a letter by key code"},
      {122, 29, keys::Z, "the last letter"},
      {48, 39, keys::Key0, "a digit"},
      {0x40000059, 89, keys::Keypad1, "keypad 1 by scan"},
      {49, 89, keys::Keypad1, "keypad 1 whatever its key code"},
      {0x40000058, 88, keys::KeypadEnter, "keypad enter, not enter"},
      {45, 45, keys::Minus, "minus by scan"},
      {223, 45, keys::Minus, "another layout's character on the minus key"},
      {59, 51, keys::Semicolon, "semicolon by scan"},
      {13, 40, keys::Enter, "enter by key code"},
      {0x4000003A, 58, keys::F1, "F1"},
      {0x40000073, 115, keys::F24, "F24"},
      {0x400000E4, 228, keys::RightCtrl, "right control"},
      {0x4000011A, 282, keys::AppBack, "application back"},
      {0x40000100, 300, keys::None, "an unknown key"},
  };
  for (const auto& r : rows)
    EXPECT(std::string("keys/") + r.what, key_from_event(r.key, r.scan) == r.want);
  const struct {
    u8 button;
    i32 want;
  } buttons[] = {{1, 0}, {2, 2}, {3, 1}, {4, 3}, {5, 4}, {0, -1}, {6, -1}, {255, -1}};
  bool mapped = true;
  for (const auto& b : buttons) mapped = mapped && mouse_button_from_event(b.button) == b.want;
  EXPECT("buttons/engine buttons 1-5 map, others are dropped", mapped);
}

using vorn::imgui::test::key_event;

FrameDesc frame() { return vorn::imgui::test::frame_desc(64, 0, 0, 64, 64); }

// Starts a frame (the queue applies) and ends it.
void tick(Instance* in) {
  begin_frame(in, frame());
  ImGui::EndFrame();
}

void input_queue() {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  Instance* in = create(core::id32("vorn: material_basis/imgui"));
  EXPECT("instance/create leaves the current context", ImGui::GetCurrentContext() == outer);
  const ImGuiIO& io = in->context->IO;

  // Down and up before one frame: the press reaches ImGui, the release the frame after.
  process_event(in, key_event(input::key_down, 97, 4));
  process_event(in, key_event(input::key_up, 97, 4));
  tick(in);
  const bool pressed = io.KeysDown[keys::A];
  tick(in);
  EXPECT("queue/a press and a release in one frame both reach imgui", pressed && !io.KeysDown[keys::A]);

  // Control and shift change with the key, in the same frame; a second change waits.
  process_event(in, key_event(input::key_down, 0x400000E0, 224, 0x04));
  process_event(in, key_event(input::key_down, 0x400000E1, 225, 0x05));
  tick(in);
  const bool first = io.KeyCtrl && !io.KeyShift && io.KeysDown[keys::LeftCtrl] && !io.KeysDown[keys::LeftShift];
  tick(in);
  EXPECT("queue/one modifier change a frame, the next one frame later",
         first && io.KeyCtrl && io.KeyShift && io.KeysDown[keys::LeftShift]);

  // Held keys, modifiers and buttons, then hide: all released, the queue dropped.
  input::InputEvent down;
  down.type = input::mouse_down;
  down.mouse_button = 3;
  process_event(in, down);
  process_event(in, key_event(input::key_down, 98, 5, 0x05));
  tick(in);
  const bool held = io.MouseDown[ImGuiMouseButton_Right] && io.KeysDown[keys::B] && io.KeyCtrl;
  process_event(in, key_event(input::key_down, 99, 6));
  hide(in);
  tick(in);
  EXPECT("hide/releases every key, modifier and button imgui holds",
         held && !io.MouseDown[ImGuiMouseButton_Right] && !io.KeysDown[keys::B] && !io.KeysDown[keys::LeftCtrl] &&
             !io.KeyCtrl && !io.KeyShift && !io.KeysDown[keys::C] && in->input.changes.count == 0);

  // A text field filled to its 32 bytes without a terminator queues 32 characters, no more.
  input::InputEvent text;
  text.type = input::text;
  text.text_kind = input::kTextInput;
  memset(text.text, 'x', sizeof text.text);
  process_event(in, text);
  begin_frame(in, frame());
  const i32 chars = io.InputQueueCharacters.Size;
  ImGui::EndFrame();
  EXPECT("text/a full 32-byte field is read to its end and no further", chars == 32);

  // Two wheel events of one frame add; positions keep the last.
  input::InputEvent wheel;
  wheel.type = input::mouse_wheel;
  wheel.wheel_x = 1.0;
  wheel.wheel_y = 0.5;
  process_event(in, wheel);
  process_event(in, wheel);
  begin_frame(in, frame());
  const bool wheels = io.MouseWheel == -1.0f && io.MouseWheelH == -2.0f;
  ImGui::EndFrame();
  EXPECT("wheel/deltas of one frame add, both axes negated", wheels);

  destroy(in);
  EXPECT("instance/destroy makes the previous context current again", ImGui::GetCurrentContext() == outer);
  destroy(nullptr);
}

void clipboard_copy() {
  const struct {
    const char* in;
    u64 cap;
    const char* want;
    const char* what;
  } rows[] = {
      {"plain \xC3\xA9 text", kClipboardCap, "plain \xC3\xA9 text", "valid text is kept"},
      {"a\xFF" "b", kClipboardCap, "a\xEF\xBF\xBD" "b", "an invalid byte becomes U+FFFD"},
      {"\xC3", kClipboardCap, "\xEF\xBF\xBD", "a cut character becomes U+FFFD"},
      {"\xC0\xAF", kClipboardCap, "\xEF\xBF\xBD\xEF\xBF\xBD", "an overlong form is refused byte by byte"},
      {"\xED\xA0\x80", kClipboardCap, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "a surrogate is refused"},
      {"a\xC3\xA9\xE2\x82\xAC", 4, "a\xC3\xA9", "the cap never cuts a character"},
  };
  for (const auto& r : rows) {
    char* out = copy_valid_utf8(r.in, r.cap);
    EXPECT(std::string("clipboard/") + r.what, out && strcmp(out, r.want) == 0);
    free(out);
  }
  std::string big(3u << 20, 'y');
  char* out = copy_valid_utf8(big.c_str(), kClipboardCap);
  EXPECT("clipboard/text over 1 MiB is capped at 1 MiB", out && strlen(out) == kClipboardCap);
  free(out);
  EXPECT("clipboard/null stays null", copy_valid_utf8(nullptr, kClipboardCap) == nullptr);
}

std::vector<TextPiece> pieces_of(const char* text, i32 length, std::vector<TextRun> runs) {
  vn::Array<TextPiece> out(vn::default_allocator());
  text_run_pieces(text, length, runs.data(), (i32)runs.size(), out);
  return std::vector<TextPiece>(out.begin(), out.end());
}

bool same(const std::vector<TextPiece>& got, const std::vector<TextPiece>& want) {
  if (got.size() != want.size()) return false;
  for (u64 i = 0; i < got.size(); ++i)
    if (got[i].begin != want[i].begin || got[i].end != want[i].end || got[i].run != want[i].run) return false;
  return true;
}

void text_pieces() {
  const char* line = "vorn / render / text runs / `tick` done";
  EXPECT("runs/overlapping and overlong runs cover each byte once",
         same(pieces_of(line, 39, {{0, 4, {}}, {2, 10, {}}, {30, 100, {}}}),
              {{0, 4, 0}, {4, 12, 1}, {12, 30, -1}, {30, 39, 2}}));
  EXPECT("runs/(0, 4) and (2, 6) over five bytes", same(pieces_of("abcde", 5, {{0, 4, {}}, {2, 6, {}}}), {{0, 4, 0}, {4, 5, 1}}));
  // "a" then U+00E9 (two bytes) then "b": a cut inside the character moves to its start.
  EXPECT("runs/a cut inside a UTF-8 character moves to its start",
         same(pieces_of("a\xC3\xA9" "b", 4, {{0, 2, {}}, {2, 2, {}}}), {{0, 1, 0}, {1, 4, 1}}));
  EXPECT("runs/a negative start and a length past INT_MAX stay in the text",
         same(pieces_of("abc", 3, {{-5, 6, {}}, {1, INT_MAX, {}}}), {{0, 1, 0}, {1, 3, 1}}));
  EXPECT("runs/negative lengths and null text draw nothing of their own",
         same(pieces_of("abc", 3, {{1, -2, {}}}), {{0, 3, -1}}) && pieces_of(nullptr, 5, {{0, 4, {}}}).empty());
}

i32 g_callbacks = 0;
void count_callback(const ImDrawList*, const ImDrawCmd*) { ++g_callbacks; }

ImDrawCmd command(u32 idx_offset, u32 count, ImVec4 clip, u32 vtx_offset = 0) {
  ImDrawCmd c;
  c.ClipRect = clip;
  c.IdxOffset = idx_offset;
  c.ElemCount = count;
  c.VtxOffset = vtx_offset;
  c.TextureId = texture_id(7);
  return c;
}

void add_vertices(ImDrawList& list, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    ImDrawVert v;
    v.pos = ImVec2((f32)i, 0);
    v.uv = ImVec2(0, 0);
    v.col = 0xFFFFFFFFu;
    list.VtxBuffer.push_back(v);
  }
}

void draw_data_checks() {
  const ImVec4 whole(0, 0, 64, 64);
  ImDrawList a(nullptr), b(nullptr);
  a.CmdBuffer.clear();
  b.CmdBuffer.clear();
  add_vertices(a, 4);
  for (ImDrawIdx i : {0, 1, 2, 0, 2, 3}) a.IdxBuffer.push_back(i);
  a.CmdBuffer.push_back(command(0, 6, whole));                    // drawn
  a.CmdBuffer.push_back(command(3, 6, whole));                    // indices 3..9 of 6: skipped
  ImDrawCmd call = command(0, 0, whole);
  call.UserCallback = count_callback;
  a.CmdBuffer.push_back(call);                                    // called, not drawn
  ImDrawCmd reset = command(0, 0, whole);
  reset.UserCallback = ImDrawCallback_ResetRenderState;
  a.CmdBuffer.push_back(reset);                                   // ignored
  add_vertices(b, 3);
  for (ImDrawIdx i : {0, 1, 2, 0, 1, 9, 0, 1, 2, 1, 1, 1}) b.IdxBuffer.push_back(i);
  b.CmdBuffer.push_back(command(0, 3, ImVec4(-10, 30, 20, 100)));  // drawn, clip cut to the display
  b.CmdBuffer.push_back(command(3, 3, whole));                    // index 9 of 3 vertices: skipped
  b.CmdBuffer.push_back(command(6, 3, ImVec4(70, 0, 90, 64)));     // clip outside: skipped
  b.CmdBuffer.push_back(command(9, 3, whole, 2));                 // vertex offset 2: index 1 is vertex 3, past 3
  ImDrawList* lists[2] = {&a, &b};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 2;
  data.TotalVtxCount = 7;
  data.TotalIdxCount = 18;
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(64, 64);

  vn::Array<u8> vertices(vn::default_allocator());
  vn::Array<u32> indices(vn::default_allocator());
  vn::Array<DrawCommand> commands(vn::default_allocator());
  g_callbacks = 0;
  const i32 lines = vorn::test::count_problem_lines("leave", [&] { gather_draw_data(data, 1000, vertices, indices, commands); });
  EXPECT("draw/commands out of their list are skipped with one line each", lines == 3 && commands.count == 2);
  EXPECT("draw/a user callback is called, the reset callback is not", g_callbacks == 1);
  const bool first = commands.count == 2 && commands[0].first_index == 0 && commands[0].count == 6 &&
                     indices[0] == 1000 && indices[1] == 1001 && indices[5] == 1003;
  EXPECT("draw/indices are rebased onto the vertex base", first);
  const bool second = commands.count == 2 && commands[1].first_index == 6 && indices[6] == 1004 && indices[8] == 1006;
  EXPECT("draw/a later list's indices follow its vertices", second);
  EXPECT("draw/a clip rect crossing the display is cut to it",
         commands.count == 2 && commands[1].clip[0] == 0 && commands[1].clip[1] == 30 && commands[1].clip[2] == 20 &&
             commands[1].clip[3] == 64);
  EXPECT("draw/the vertices are copied whole", vertices.count == 7 * 20 && commands[0].texture == 7);
}

void widgets() {
  EXPECT("icon_text/null gives the empty string", strcmp(icon_text(nullptr), "") == 0);
  const char* once = icon_text("plain label###id");
  EXPECT("icon_text/the same label twice gives the same characters",
         once == icon_text("plain label###id") && strcmp(once, "plain label###id") == 0);
  EXPECT("icon_text/an escaped dollar is a dollar", strcmp(icon_text("\\$5"), "$5") == 0);
  EXPECT("texture ids/a material id carries bit 32",
         texture_value(material_texture_id(5)) == (1ull << 32) + 5 && material_for_texture(nullptr, (1ull << 32) + 9) == 9);
}

std::vector<i32> selected_of(const Selection& s, i32 n) {
  std::vector<i32> out;
  for (i32 i = 0; i < n; ++i)
    if (is_selected(s, i)) out.push_back(i);
  return out;
}

void selection_clicks() {
  Selection s;
  selection_click(s, 3, false, false);
  const bool one = selected_of(s, 10) == std::vector<i32>{3};
  selection_click(s, 5, true, false);
  const bool added = selected_of(s, 10) == std::vector<i32>({3, 5});
  selection_click(s, 3, true, false);
  const bool toggled = selected_of(s, 10) == std::vector<i32>{5};
  selection_click(s, 8, false, true);  // the anchor is the last item clicked, 3
  const bool range = selected_of(s, 10) == std::vector<i32>({3, 4, 5, 6, 7, 8}) && s.size == 6;
  selection_click(s, 1, false, false);
  EXPECT("selection/click, ctrl toggles, shift ranges from the anchor, a click selects alone",
         one && added && toggled && range && selected_of(s, 10) == std::vector<i32>{1} && s.size == 1);
}

input::InputEvent mouse(u8 type, i16 x, i16 y) { return vorn::imgui::test::mouse_event(type, type == input::mouse_move ? 0 : 1, x, y); }

FrameDesc big_frame() { return vorn::imgui::test::frame_desc(256, 0, 0, 256, 256); }

// One frame of a focused window "w" at the origin without a title bar, drawing `body`.
template <typename Body>
void window_frame(Instance* in, Body body) {
  begin_frame(in, big_frame());
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(200, 200));
  ImGui::SetNextWindowFocus();
  ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
  body();
  ImGui::End();
  ImGui::EndFrame();
}

void panel_forms() {
  Instance* in = create(core::id32("vorn: material_basis/imgui"));

  // Two windows docked into a dock space show as its tabs the frame after; one not docked does not.
  ImGuiID dock = 0;
  for (int pass = 0; pass < 2; ++pass) {
    begin_frame(in, big_frame());
    ImGui::Begin("host");
    dock = dock_space("main", ImVec2(120, 60));
    ImGui::End();
    for (const char* name : {"A", "B"}) {
      set_next_window_dock(dock);
      begin_docked(name, nullptr, 0);
      ImGui::End();
    }
    begin_docked("C", nullptr, 0);
    ImGui::End();
    ImGui::EndFrame();
  }
  begin_frame(in, big_frame());
  const bool tabs = docked_window_count(dock) == 2 && strcmp(docked_window(dock, 0), "A") == 0 &&
                    strcmp(docked_window(dock, 1), "B") == 0 && docked_window(dock, 2) == nullptr;
  ImGui::EndFrame();
  EXPECT("dock/windows docked last frame are the dock space's tabs", tabs);

  f32 base = 0, sized = 0, back = 0;
  window_frame(in, [&] {
    base = ImGui::GetFontSize();
    push_font_size(26);
    sized = ImGui::GetFontSize();
    pop_font_size();
    back = ImGui::GetFontSize();
  });
  EXPECT("font size/a pushed size draws at that size and pops back", sized == 26.0f && back == base && base > 0);

  // Ctrl+C in a focused window: pressed in the frame it arrives, not the next.
  bool copy_now = false, copy_later = true;
  process_event(in, key_event(input::key_down, 0x400000E0, 224, 0x04));
  process_event(in, key_event(input::key_down, 99, 6, 0x04));
  window_frame(in, [&] { copy_now = copy_pressed(); });
  window_frame(in, [&] { copy_later = copy_pressed(); });
  process_event(in, key_event(input::key_up, 99, 6, 0));
  process_event(in, key_event(input::key_up, 0x400000E0, 224, 0));
  window_frame(in, [] {});
  EXPECT("copy/ctrl+c in a focused window is pressed once", copy_now && !copy_later);

  Selection s;
  selection_click(s, 2, false, false);
  bool cleared = false;
  process_event(in, key_event(input::key_down, 27, 41));
  window_frame(in, [&] { cleared = selection_escape(s); });
  process_event(in, key_event(input::key_up, 27, 41));
  window_frame(in, [] {});
  EXPECT("selection/escape in a focused window clears it", cleared && s.size == 0 && !is_selected(s, 2));

  // A vertical splitter after a 50-pixel child, dragged 20 pixels right.
  f32 left = 50, right = 100;
  const auto split = [&] { splitter("##split", true, 8, &left, &right, 10, 10); };
  process_event(in, mouse(input::mouse_move, 62, 40));
  window_frame(in, split);
  process_event(in, mouse(input::mouse_down, 62, 40));
  window_frame(in, split);
  process_event(in, mouse(input::mouse_move, 82, 40));
  window_frame(in, split);
  process_event(in, mouse(input::mouse_up, 82, 40));
  window_frame(in, split);
  EXPECT("splitter/a drag moves the split and keeps the sum", left == 70.0f && right == 80.0f);
  destroy(in);
}

void register_imgui_bridge() {
  vorn::test::register_test("imgui", "key table", key_table);
  vorn::test::register_test("imgui", "input queue", input_queue);
  vorn::test::register_test("imgui", "clipboard copy", clipboard_copy);
  vorn::test::register_test("imgui", "text run pieces", text_pieces);
  vorn::test::register_test("imgui", "draw data checks", draw_data_checks);
  vorn::test::register_test("imgui", "widgets", widgets);
  vorn::test::register_test("imgui", "selection clicks", selection_clicks);
  vorn::test::register_test("imgui", "panel forms", panel_forms);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imgui_bridge);

}}  // namespace VORN_UNIT
