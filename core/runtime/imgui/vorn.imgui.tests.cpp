// Suite "render", case "imgui": the ImGui bridge's self-tests. The input group (engine events
// into ImGui's input state, coloured text runs, the log highlighter) needs no renderer; the draw group draws ImGui
// frames through the bridge into a render set, renders it into a 64 x 64 target and checks
// the pixels read back (a real device and the render test project, samples/render_tests:
// its tests library draws the orientation probe); then the inspect and capture groups
// (vorn.imgui.inspect.render.tests.cpp). The case "imgui inspect window" draws an inspector
// window through the bridge and reads its texels back; "debug window" draws the render debug
// window's frame tab over a captured frame and reads its preview back. CTest also runs the case alone as
// "render-imgui": ImGui 1.86 stops the process on a failed assertion.

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.debugvis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::imgui::tests {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

namespace {

using render::float4x4;
namespace backend = render::backend;

const ID32 kImguiBasis = core::id32("vorn: material_basis/imgui");
const ID32 kTestBasis = core::id32("vorn: test/imgui");
const ID32 kTestPass = core::id32("vorn: test/imgui.pass");
constexpr f32 kDelta = 0.016666668f;
constexpr i32 kSize = 64;
constexpr i32 kReadBytes = kSize * kSize * 4;

FrameDesc frame_desc(f32 ox, f32 oy, f32 w, f32 h) { return test::frame_desc((f32)kSize, ox, oy, w, h, kDelta); }

using test::key_event;

input::InputEvent mouse_event(u8 type, u8 button) { return test::mouse_event(type, button, 15, 30); }

input::InputEvent text_event(u8 kind, const char* text) {
  input::InputEvent e;
  e.type = input::text;
  e.text_kind = kind;
  strncpy(e.text, text, sizeof e.text - 1);
  return e;
}

// One frame, the event, then a second frame in which ImGui has applied it and the check runs.
void input_step(Instance* in, const std::function<void()>& apply, const std::function<void()>& check) {
  const FrameDesc f = frame_desc(10, 20, 32, 32);
  begin_frame(in, f);
  ImGui::EndFrame();
  apply();
  begin_frame(in, f);
  check();
  ImGui::EndFrame();
}

}  // namespace

void run_input_tests() {
  Instance* in = create(kImguiBasis);
  const auto post = [in](const input::InputEvent& e) { return [in, e] { process_event(in, e); }; };

  input_step(in, post(key_event(input::key_down, 97, 4, 0)),
             [] { EXPECT("imgui/input/a letter maps by key", ImGui::IsKeyDown(keys::A)); });
  input_step(in, post(key_event(input::key_up, 97, 4, 0)),
             [] { EXPECT("imgui/input/a key up releases", !ImGui::IsKeyDown(keys::A)); });
  input_step(in, post(key_event(input::key_down, 0x40000059, 89, 0)), [] {
    EXPECT("imgui/input/the keypad maps by scan", ImGui::IsKeyDown(keys::Keypad1) && !ImGui::IsKeyDown(keys::Key1));
  });
  input_step(in, post(key_event(input::key_down, 45, 45, 0)),
             [] { EXPECT("imgui/input/punctuation falls back to scan", ImGui::IsKeyDown(keys::Minus)); });
  input_step(in, post(key_event(input::key_down, 0x400000E0, 224, 4)), [] {
    EXPECT("imgui/input/mods follow the event", ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyShift);
  });
  input_step(in, post(key_event(input::key_up, 0x400000E0, 224, 0)),
             [] { EXPECT("imgui/input/mods release with the event", !ImGui::GetIO().KeyCtrl); });
  input_step(in, post(mouse_event(input::mouse_move, 0)), [] {
    const ImVec2 pos = ImGui::GetIO().MousePos;
    EXPECT("imgui/input/mouse is relative to the display origin", pos.x == 5.0f && pos.y == 10.0f);
  });
  input_step(in, post(mouse_event(input::mouse_down, 3)), [] {
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT("imgui/input/the right button is imgui button 1",
           io.MouseDown[ImGuiMouseButton_Right] && !io.MouseDown[ImGuiMouseButton_Left]);
  });
  input_step(in, post(mouse_event(input::mouse_up, 3)), [] {
    EXPECT("imgui/input/a button up releases", !ImGui::GetIO().MouseDown[ImGuiMouseButton_Right]);
  });
  input::InputEvent wheel;
  wheel.type = input::mouse_wheel;
  wheel.wheel_x = 0.0;
  wheel.wheel_y = -1.0;
  input_step(in, post(wheel), [] {
    EXPECT("imgui/input/the wheel scrolls up for negative vorn y", ImGui::GetIO().MouseWheel > 0.0f);
  });
  input_step(in, post(text_event(input::kTextInput, "\xC3\xA9")), [] {
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT("imgui/input/text input arrives as characters",
           io.InputQueueCharacters.Size == 1 && io.InputQueueCharacters[0] == 0xE9);
  });
  input_step(in, post(text_event(input::kTextEdit, "x")), [] {
    EXPECT("imgui/input/text edits are not input", ImGui::GetIO().InputQueueCharacters.Size == 0);
  });

  // Three runs: the second overlaps the first, the third reaches 91 bytes past the text.
  static const char kText[] = "vorn / render / text runs / `tick` done";
  static_assert(sizeof kText - 1 == 39);
  const TextRun runs[3] = {{0, 4, {1, 0, 0, 1}}, {2, 10, {0, 1, 0, 1}}, {30, 100, {0, 0, 1, 1}}};
  begin_frame(in, frame_desc(0, 0, 512, 64));
  ImGui::Begin("text runs", nullptr, 0);
  const f32 drawn = text_runs(kText, 39, runs, 3);
  // The unrounded width: 1.86's CalcTextSize rounds up by adding 0.99999f, which at 273 px is
  // already the next integer in float.
  const f32 whole = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, kText, kText + 39).x;
  ImGui::End();
  EXPECT("imgui/text runs/overlapping and overlong runs still cover the text once",
         drawn > 0.0f && std::fabs(drawn - whole) < 1.0f);
  ImGui::EndFrame();
  destroy(in);

  // The console's log highlighter needs no ImGui state.
  std::vector<runtime::debugvis::HighlightSpan> spans;
  auto spans_of = [&](const char* line) { runtime::debugvis::highlight_spans(line, strlen(line), spans); };
  spans_of("vorn / render / thing / `code` here");
  bool ordered = !spans.empty();
  for (u64 i = 1; i < spans.size(); ++i) ordered = ordered && spans[i].begin >= spans[i - 1].end;
  EXPECT("imgui/log highlight/spans are sorted and do not overlap", ordered);
  spans_of("[game line 97] - vorn / render / thing");
  bool dimmed = !spans.empty() && spans[0].begin == 0 && spans[0].end == 14 && spans[0].alpha < 1.0f;
  for (u64 i = 1; i < spans.size(); ++i) dimmed = dimmed && spans[i].begin >= 14;
  EXPECT("imgui/log highlight/a script line prefix is dimmed on its own", dimmed && spans.size() > 1);
  spans_of("[game: foo line 3] in thing(_)");
  bool none = !spans.empty();
  for (const runtime::debugvis::HighlightSpan& s : spans) none = none && s.alpha >= 1.0f;
  EXPECT("imgui/log highlight/an error location keeps its detailed colours", none);
}

namespace {

float4x4 identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// translate(origin x, 64 - origin y, 0) x scale(1, -1, 1): ImGui's y-down display into the
// target's y-up space with the display's top-left at the frame origin.
RenderDesc render_desc(render::RenderSet set, f32 ox, f32 oy, i32 target = kSize) {
  RenderDesc d;
  d.set = set;
  d.transform = identity();
  d.transform.m[1][1] = -1.0f;
  d.transform.m[3][0] = ox;
  d.transform.m[3][1] = (f32)target - oy;
  d.depth_near = 0.5f;
  d.depth_far = 9.5f;
  return d;
}

struct Rect {
  i32 x, y, w, h;
};

struct Rgb {
  i32 r, g, b;
};

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlack{0, 0, 0}, kWhite{255, 255, 255};

render::Image make_target(render::Renderer* r, i32 size = kSize) {
  return render::suite::make_image(r->device, render::PixelFormat::rgba8Unorm, (u32)size, (u32)size, 5);
}

// The memory row (0 or 63) that holds the top of clip space, or -1: the probe triangle covers
// more of the bottom edge than of the top.
i32 probe_top_row(render::Renderer* r) {
  if (!render::zede_library(render::suite::kTestsLibrary)) return -1;
  backend::RenderStateDesc desc;
  desc.id = core::id32("vorn: test/imgui.probe");
  desc.vertex = {render::suite::kTestsLibrary, core::id32("ImguiProbeV")};
  desc.fragment = {render::suite::kTestsLibrary, core::id32("F")};
  desc.cull = (u32)render::CullMode::none;
  const backend::RenderState state = render::suite::make_state(r, desc, render::VertexFormat{});
  if (!state) return -1;
  const render::Image target = make_target(r);
  render::suite::render_pass(r->device, render::suite::clear_pass(target, 0, 0, 0, 0, 1), [&](backend::CommandBuffer* cb) {
    backend::create(cb, backend::CmdSetRenderState{state});
    backend::CmdDraw draw{};
    draw.primitive = (u32)render::PrimitiveType::triangles;
    draw.count = 3;
    draw.instance_count = 1;
    backend::record_draw(cb, draw);
  });
  i32 size = 0;
  char* bytes = r->device->image_get_bytes(target, &size, 0);
  r->device->destroy_image(target);
  if (!bytes || size < kReadBytes) {
    free(bytes);
    return -1;
  }
  const u8* p = (const u8*)bytes;
  i32 first = 0, last = 0;
  for (i32 x = 0; x < kSize; ++x) {
    first += p[x * 4] >= 200 ? 1 : 0;
    last += p[(kSize - 1) * kSize * 4 + x * 4] >= 200 ? 1 : 0;
  }
  free(bytes);
  if (first == last) return -1;
  return first < last ? 0 : kSize - 1;
}

// The set rendered into a fresh 64 x 64 target cleared to black; its bytes (the caller frees
// them) and their count.
char* read_back(render::Renderer* r, render::RenderSet set, i32* size, i32 target_size = kSize) {
  *size = 0;
  const render::Image target = make_target(r, target_size);
  if (!target) return nullptr;
  render::RenderViewData view = render::default_render_view();
  render::make_ortho(view.projection, 0, (f32)target_size, 0, (f32)target_size, -2000.0f, 2000.0f);
  view.view = identity();
  view.prev_view = view.view;
  view.prev_projection = view.projection;
  view.region[0] = view.region[1] = 0.0f;
  view.region[2] = view.region[3] = 1.0f;
  const render::RenderPath path = render::create_path();
  render::RenderLayerDesc layer{};
  layer.label = strings::initialized() ? strings::add("test imgui") : core::id32("test imgui");
  // Sorted by z as the overlay path's layer is: later commands lie nearer and draw later.
  layer.sort = (u32)render::SortType::sort_by_z;
  layer.dest.region[2] = layer.dest.region[3] = 1;
  layer.dest.color[0].target = target;
  layer.dest.color[0].clear[3] = 1.0f;
  layer.dest.color[0].load_action = (u32)render::LoadAction::clear;
  layer.dest.color[0].store_action = (u32)render::StoreAction::store;
  render::path_add_render_layer(path, core::id32("default"), layer, nullptr, nullptr);
  render::submit_now_with(set, path, &view, 1);
  char* bytes = r->device->image_get_bytes(target, size, 0);
  render::destroy_path(path);
  r->device->destroy_image(target);
  return bytes;
}

bool near_colour(const u8* p, Rgb c) {
  return std::abs((i32)p[0] - c.r) <= 50 && std::abs((i32)p[1] - c.g) <= 50 && std::abs((i32)p[2] - c.b) <= 50;
}

const u8* pixel_at(const char* bytes, i32 top_row, i32 x, i32 y) {
  const i32 row = top_row == 0 ? y : kSize - 1 - y;
  return (const u8*)bytes + (row * kSize + x) * 4;
}

bool enough(const char* bytes, i32 size, const char* name) {
  if (bytes && size >= kReadBytes) return true;
  spdlog::info("  imgui/{}: readback gave {} bytes\n", name, size);
  return false;
}

bool report(const u8* p, i32 x, i32 y, Rgb c, const char* name) {
  spdlog::info("  imgui/{}: pixel ({},{}) from the top is ({},{},{}), expected ({},{},{})\n", name, x, y, p[0], p[1], p[2],
               c.r, c.g, c.b);
  return false;
}

bool check_rect(const char* bytes, i32 size, i32 top_row, Rect rect, Rgb inside, Rgb outside, const char* name) {
  if (!enough(bytes, size, name)) return false;
  for (i32 y = 0; y < kSize; ++y)
    for (i32 x = 0; x < kSize; ++x) {
      const bool in = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
      const Rgb want = in ? inside : outside;
      const u8* p = pixel_at(bytes, top_row, x, y);
      if (!near_colour(p, want)) return report(p, x, y, want, name);
    }
  return true;
}

bool check_pixel(const char* bytes, i32 size, i32 top_row, i32 x, i32 y, Rgb want, const char* name) {
  if (!enough(bytes, size, name)) return false;
  const u8* p = pixel_at(bytes, top_row, x, y);
  return near_colour(p, want) || report(p, x, y, want, name);
}

using DrawFn = std::function<void(ImDrawList*)>;

void render_frame(Instance* in, render::RenderSet set, f32 ox, f32 oy, f32 w, f32 h, const DrawFn& draw) {
  begin_frame(in, frame_desc(ox, oy, w, h));
  draw(ImGui::GetForegroundDrawList());
  end_frame(in, render_desc(set, ox, oy));
}

void frame64(Instance* in, render::RenderSet set, const DrawFn& draw) { render_frame(in, set, 0, 0, 64, 64, draw); }

// Renders the set and checks one rectangle, red on black.
bool rect_lands(render::Renderer* r, render::RenderSet set, i32 top, Rect rect, const char* name) {
  i32 size = 0;
  char* bytes = read_back(r, set, &size);
  const bool ok = check_rect(bytes, size, top, rect, kRed, kBlack, name);
  free(bytes);
  return ok;
}

struct PixelWant {
  i32 x, y;
  Rgb colour;
  const char* name;
};

// Renders the set and checks pixels in order, stopping at the first that fails.
bool pixels_land(render::Renderer* r, render::RenderSet set, i32 top, std::initializer_list<PixelWant> wants) {
  i32 size = 0;
  char* bytes = read_back(r, set, &size);
  bool ok = true;
  for (const PixelWant& w : wants) {
    ok = check_pixel(bytes, size, top, w.x, w.y, w.colour, w.name);
    if (!ok) break;
  }
  free(bytes);
  return ok;
}

bool atlas_is_live_image() {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const u64 id = texture_value(atlas->TexID);
  return atlas->IsBuilt() && id != 0 && !(id & kMaterialTextureBit) &&
         render::image::valid(render::Image((u32)id));
}

void define_test_basis(const render::BasisData& imgui) {
  render::PassDesc pass{};
  pass.name = kTestPass;
  pass.valid = 1;
  pass.primary = 0;
  pass.color_count = 1;
  pass.colors[0] = {(u32)render::PixelFormat::rgba8Unorm, 1};
  for (int i = 1; i < 4; ++i) pass.colors[i] = {0, 1};
  pass.depth = {0, 1};
  pass.stencil = {0, 1};
  render::define_pass(kTestPass, pass);
  backend::RenderStateDesc d;
  render::basis_state_desc(imgui, d);
  d.id = kTestBasis;
  d.replace_count = 0;
  d.alt_count = 0;
  d.origin = 0;
  d.pass_usage_count = 1;
  d.pass_usage[0] = kTestPass;
  render::define_basis_from(kTestBasis, d);
}

void undefine_test_basis() {
  if (render::get_basis(kTestBasis)) render::undefine_basis(kTestBasis);
  render::undefine_pass(kTestPass);
}

void red(ImDrawList* dl, f32 x0, f32 y0, f32 x1, f32 y1) { dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), 0xFF0000FF); }

}  // namespace

void run_draw_tests(render::Renderer* r) {
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, "imgui/draws", render::suite::kDeviceIsNone);
    return;
  }
  const render::MaterialBasis imgui_basis = render::get_basis(kImguiBasis);
  const render::BasisData* imgui_data = render::basis_data(imgui_basis);
  if (!imgui_data) {
    VORN_SKIP(kSuite, "imgui/draws", "basis `vorn: material_basis/imgui` not loaded");
    return;
  }
  const i32 top_row = probe_top_row(r);
  EXPECT("imgui/draw/the ndc top row is found", top_row >= 0);
  if (top_row < 0) return;

  define_test_basis(*imgui_data);
  const render::MaterialBasis test_basis = render::get_basis(kTestBasis);
  const bool built = test_basis && render::basis_ready(test_basis);
  EXPECT("imgui/draw/basis builds", built);
  if (!built) {
    undefine_test_basis();
    return;
  }
  Instance* in = create(kTestBasis);
  render::RenderSet set = 0;
  render::create_set(set);

  // a: the atlas, and a rect where ImGui put it.
  frame64(in, set, [](ImDrawList* dl) { red(dl, 8, 4, 24, 12); });
  EXPECT("imgui/texture/the atlas is created", atlas_is_live_image());
  EXPECT("imgui/draw/a rect lands where imgui put it, y down from the top",
         rect_lands(r, set, top_row, {8, 4, 16, 8}, "draw/rect"));

  // b: a clip rect cuts the draw.
  frame64(in, set, [](ImDrawList* dl) {
    dl->PushClipRect(ImVec2(8, 16), ImVec2(24, 40), false);
    red(dl, 0, 0, 64, 64);
    dl->PopClipRect();
  });
  EXPECT("imgui/draw/a clip rect cuts the draw", rect_lands(r, set, top_row, {8, 16, 16, 24}, "draw/clip"));

  // c: the display origin places and clips the display.
  render_frame(in, set, 32, 16, 32, 48, [](ImDrawList* dl) { red(dl, -8, -8, 8, 8); });
  EXPECT("imgui/draw/the display origin places and clips the display",
         rect_lands(r, set, top_row, {32, 16, 8, 8}, "draw/origin"));

  // d: one geometry per command, later commands over earlier ones.
  frame64(in, set, [](ImDrawList* dl) {
    red(dl, 8, 8, 32, 32);
    dl->PushClipRect(ImVec2(0, 0), ImVec2(48, 48), false);
    dl->AddRectFilled(ImVec2(16, 16), ImVec2(40, 40), 0xFF00FF00);
    dl->PopClipRect();
  });
  EXPECT("imgui/pool/one geometry per command", render::set_get_count(set) == 2);
  EXPECT("imgui/draw/later commands draw over earlier ones",
         pixels_land(r, set, top_row,
                     {{10, 10, kRed, "draw/order first"},
                      {20, 20, kGreen, "draw/order overlap"},
                      {36, 36, kGreen, "draw/order second"}}));

  // e: more than 65,535 vertices in one frame.
  frame64(in, set, [](ImDrawList* dl) {
    for (int i = 0; i < 17000; ++i) dl->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), 0xFF00FF00);
    red(dl, 40, 40, 48, 48);
  });
  EXPECT("imgui/draw/the large frame passes 64k vertices", ImGui::GetDrawData()->TotalVtxCount > 65535);
  EXPECT("imgui/draw/indices past 64k vertices are rebased",
         pixels_land(r, set, top_row,
                     {{44, 44, kRed, "draw/large last"},
                      {0, 0, kGreen, "draw/large first"},
                      {20, 20, kBlack, "draw/large empty"}}));

  // f: a font added at run time is baked into the atlas image and draws (1.86 bakes the whole
  // atlas; there are no per-glyph updates).
  ImFontConfig config;
  config.SizePixels = 57.0f;
  make_current(in);
  ImFont* big = ImGui::GetIO().Fonts->AddFontDefault(&config);
  frame64(in, set, [big](ImDrawList* dl) { dl->AddText(big, 57.0f, ImVec2(0, 0), 0xFFFFFFFF, "Wq"); });
  {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    i32 w = 0, h = 0;
    render::image::get_size(render::Image((u32)texture_value(atlas->TexID)), &w, &h);
    i32 size = 0;
    char* bytes = read_back(r, set, &size);
    i32 white = 0;
    for (i32 y = 0; bytes && size >= kReadBytes && y < kSize; ++y)
      for (i32 x = 0; x < kSize; ++x) white += near_colour(pixel_at(bytes, top_row, x, y), kWhite) ? 1 : 0;
    free(bytes);
    const bool uploaded = atlas_is_live_image() && w == atlas->TexWidth && h == atlas->TexHeight && white > 50;
    if (!uploaded)
      spdlog::info("  imgui/texture/font: atlas {} x {}, image {} x {}, {} white pixels\n", atlas->TexWidth,
                   atlas->TexHeight, w, h, white);
    EXPECT("imgui/texture/new glyphs are uploaded as updates", uploaded);
  }

  // g: fewer commands than last frame leave the spare geometry pooled, out of the set.
  frame64(in, set, [](ImDrawList* dl) {
    dl->PushClipRect(ImVec2(0, 0), ImVec2(16, 16), false);
    red(dl, 0, 0, 8, 8);
    dl->PopClipRect();
    dl->PushClipRect(ImVec2(16, 16), ImVec2(32, 32), false);
    red(dl, 16, 16, 24, 24);
    dl->PopClipRect();
    red(dl, 40, 40, 48, 48);
  });
  const i64 three = render::set_get_count(set);
  frame64(in, set, [](ImDrawList* dl) { red(dl, 0, 0, 8, 8); });
  const i64 one = render::set_get_count(set);
  EXPECT("imgui/pool/unused geometry leaves the set", three == 3 && one == 1);

  // h: hide empties the set.
  hide(in);
  EXPECT("imgui/pool/hide empties the set", render::set_get_count(set) == 0);

  // i: a frame into another set takes the geometry along.
  render::RenderSet other = 0;
  render::create_set(other);
  frame64(in, set, [](ImDrawList* dl) { red(dl, 0, 0, 8, 8); });
  frame64(in, other, [](ImDrawList* dl) { red(dl, 0, 0, 8, 8); });
  EXPECT("imgui/pool/a new set takes the geometry from the old one",
         render::set_get_count(set) == 0 && render::set_get_count(other) == 1);

  // j: destroy removes it.
  destroy(in);
  EXPECT("imgui/pool/destroy removes the geometry from the set", render::set_get_count(other) == 0);

  render::destroy_set(other);
  render::destroy_set(set);
  undefine_test_basis();
}

// The plot layer's demo window drawn through the bridge into a 512 x 512 target: the line, the
// infinite lines and the first and last bars show in their colours.
void run_plot_demo(render::Renderer* r) {
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, "imgui/plot demo", render::suite::kDeviceIsNone);
    return;
  }
  const render::BasisData* imgui_data = render::basis_data(render::get_basis(kImguiBasis));
  if (!imgui_data) {
    VORN_SKIP(kSuite, "imgui/plot demo", "basis `vorn: material_basis/imgui` not loaded");
    return;
  }
  define_test_basis(*imgui_data);
  constexpr i32 kDemo = 512;
  Instance* in = create(kTestBasis);
  render::RenderSet set = 0;
  render::create_set(set);
  bool open = true;
  for (int i = 0; i < 2; ++i) {
    begin_frame(in, test::frame_desc((f32)kDemo, 0, 0, (f32)kDemo, (f32)kDemo, kDelta));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2((f32)kDemo, (f32)kDemo));
    plot::show_demo_window(&open);
    end_frame(in, render_desc(set, 0, 0, kDemo));
  }
  i32 size = 0;
  char* bytes = read_back(r, set, &size, kDemo);
  const struct {
    Rgb colour;
    const char* what;
  } kinds[] = {{{255, 192, 64}, "line"},      {{255, 64, 64}, "vertical lines"}, {{64, 255, 64}, "horizontal line"},
               {{0, 255, 102}, "first bar"}, {{244, 11, 102}, "last bar"}};
  bool all = bytes && size >= kDemo * kDemo * 4;
  const bool read = all;
  for (const auto& k : kinds) {
    i32 n = 0;
    for (i32 p = 0; read && p < kDemo * kDemo; ++p) {
      const u8* px = (const u8*)bytes + p * 4;
      n += std::abs(px[0] - k.colour.r) <= 12 && std::abs(px[1] - k.colour.g) <= 12 && std::abs(px[2] - k.colour.b) <= 12;
    }
    if (n < 10) spdlog::info("  imgui/plot demo: {} pixels of the {}\n", n, k.what);
    all = all && n >= 10;
  }
  free(bytes);
  EXPECT("imgui/plot demo/every item kind draws in its colour", all);
  destroy(in);
  render::destroy_set(set);
  undefine_test_basis();
}

// An inspector window of a 4 x 4 image (rows red, green with one white, green, blue) at zoom 8,
// drawn through the bridge into a 1024 x 1024 target: its texels land in their places.
void run_inspect_window(render::Renderer* r) {
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, "imgui/inspect window", render::suite::kDeviceIsNone);
    return;
  }
  const render::BasisData* imgui_data = render::basis_data(render::get_basis(kImguiBasis));
  if (!imgui_data || !render::basis_data(render::get_basis(inspect::kInspectBasis))) {
    VORN_SKIP(kSuite, "imgui/inspect window", "the imgui and inspect bases are not loaded");
    return;
  }
  const i32 top_row = probe_top_row(r);
  EXPECT("imgui/inspect window/the ndc top row is found", top_row >= 0);
  if (top_row < 0) return;
  define_test_basis(*imgui_data);
  constexpr i32 kTarget = 1024;
  Instance* in = create(kTestBasis);
  render::RenderSet set = 0;
  render::create_set(set);
  const bool was = inspect::started();
  if (was) inspect::shutdown();
  inspect::init();
  const render::Image image = make_rgba8_fixture();
  inspect::open(image);
  texel_view::View* view = nullptr;
  for (int i = 0; i < 3; ++i) {
    begin_frame(in, test::frame_desc((f32)kTarget, 0, 0, (f32)kTarget, (f32)kTarget, kDelta));
    inspect::draw_windows();
    view = texel_view::current_view();
    if (i == 0 && view) texel_view::set_scale(*view, ImVec2(8, 8));
    end_frame(in, render_desc(set, 0, 0, kTarget));
  }
  i32 size = 0;
  char* bytes = view ? read_back(r, set, &size, kTarget) : nullptr;
  bool placed = bytes && size >= kTarget * kTarget * 4 && view->scale.y == 8.0f;
  for (i32 y = 0; placed && y < 4; ++y)
    for (i32 x = 0; placed && x < 4; ++x) {
      const i32 px = (i32)view->view_pos.x + x * 8 + 4, py = (i32)view->view_pos.y + y * 8 + 4;
      const i32 row = top_row == 0 ? py : kTarget - 1 - py;
      const u8* p = (const u8*)bytes + ((i64)row * kTarget + px) * 4;
      const u8* want = rgba8_fixture_texel(x, y);
      const Rgb c{want[0], want[1], want[2]};
      if (!near_colour(p, c)) placed = report(p, px, py, c, "inspect window");
    }
  free(bytes);
  EXPECT("imgui/inspect window/texels land in their places, red top row, blue bottom row", placed);
  inspect::shutdown();
  if (was) inspect::init();
  render::image::destroy(image);
  destroy(in);
  render::destroy_set(set);
  undefine_test_basis();
}

// The render debug window on the real device: 240 frames recorded, the newest decoded, its
// colour target opened in an inspector and selected in the frame tab, the tab drawn through
// the bridge into a target: the image detail's preview shows the target's clear colour.
void run_render_window(render::Renderer* r) {
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, "debug window", render::suite::kDeviceIsNone);
    return;
  }
  const render::BasisData* imgui_data = render::basis_data(render::get_basis(kImguiBasis));
  if (!imgui_data || !render::basis_data(render::get_basis(inspect::kInspectBasis))) {
    VORN_SKIP(kSuite, "debug window", "the imgui and inspect bases are not loaded");
    return;
  }
  namespace dv = render::debugvis;
  namespace capture = render::capture;
  const bool capturing = capture::enabled();
  capture::shutdown();
  render::ImageDesc desc;
  render::suite::make_image_desc(desc, render::PixelFormat::rgba8Unorm, 64, 64, 5);
  desc.id = strings::add("test.debugvis.target");
  render::Image target = 0;
  render::image::create(target, desc);
  capture::set_enabled(true);
  for (int i = 0; i < capture::kCaptureFrames; ++i) {
    runtime::frame_counters_begin();
    render::suite::render_pass(r->device, render::suite::clear_pass(target, 0, 1.0f, 0.0f, 1.0f, 1.0f), nullptr);
    capture::end_frame();
  }
  capture::set_enabled(false);
  capture::FrameHeader newest;
  const bool held = capture::count() == capture::kCaptureFrames && capture::frame_header(capture::count() - 1, &newest);
  if (held) dv::decode_frame(newest.frame);
  const capture::DecodedFrame* f = dv::state().decode_ok ? dv::state().decoded : nullptr;
  EXPECT("debug window/240 frames are held and the newest decodes with the target as its colour attachment",
         held && f && f->passes.count == 1 && f->passes.items[0].pass.color[0].image == target);
  const bool was = inspect::started();
  if (was) inspect::shutdown();
  inspect::init();
  inspect::open(target);
  EXPECT("debug window/the target opens in an inspector",
         inspect::window_count() == 1 && inspect::window_at(0)->image == target);
  define_test_basis(*imgui_data);
  constexpr i32 kTarget = 1024;
  Instance* in = create(kTestBasis);
  render::RenderSet set = 0;
  render::create_set(set);
  dv::select(dv::kSelectImage, -1, -1, target);
  for (int i = 0; i < 3; ++i) {
    begin_frame(in, test::frame_desc((f32)kTarget, 0, 0, (f32)kTarget, (f32)kTarget, kDelta));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2((f32)kTarget, (f32)kTarget));
    ImGui::Begin("render window", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
    dv::frame_tab();
    ImGui::End();
    end_frame(in, render_desc(set, 0, 0, kTarget));
  }
  i32 size = 0;
  char* bytes = read_back(r, set, &size, kTarget);
  i64 magenta = 0;
  for (i64 i = 0; bytes && i + 4 <= size; i += 4) magenta += near_colour((const u8*)bytes + i, Rgb{255, 0, 255}) ? 1 : 0;
  free(bytes);
  // The preview is 256 x 256 points of the 64 x 64 target.
  EXPECT("debug window/the image detail's preview shows the target's clear colour", magenta >= 200 * 200);
  if (magenta < 200 * 200) spdlog::info("  debug window: {} magenta pixels\n", magenta);
  destroy(in);
  render::destroy_set(set);
  undefine_test_basis();
  inspect::shutdown();
  if (was) inspect::init();
  dv::select(dv::kSelectNone, -1, -1, 0);
  capture::shutdown();
  if (capturing) capture::set_enabled(true);
  render::image::destroy(target);
}

namespace {

void register_imgui() {
  vorn::test::register_test("render", "imgui", [] {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    run_input_tests();
    if (vorn::render::Renderer* r = vorn::render::current()) {
      run_draw_tests(r);
      run_inspect_tests(r);
    }
    ImGui::SetCurrentContext(previous);
  });
  vorn::test::register_test("render", "debug window", [] {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    texel_view::Context* views = texel_view::context();
    if (vorn::render::Renderer* r = vorn::render::current()) run_render_window(r);
    texel_view::set_context(views);
    ImGui::SetCurrentContext(previous);
  });
  vorn::test::register_test("render", "imgui inspect window", [] {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    texel_view::Context* views = texel_view::context();
    if (vorn::render::Renderer* r = vorn::render::current()) run_inspect_window(r);
    texel_view::set_context(views);
    ImGui::SetCurrentContext(previous);
  });
  vorn::test::register_test("render", "imgui plot demo", [] {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (vorn::render::Renderer* r = vorn::render::current()) run_plot_demo(r);
    ImGui::SetCurrentContext(previous);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_imgui);

}}  // namespace VORN_UNIT

}  // namespace vorn::imgui::tests
