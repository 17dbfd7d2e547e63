// "debugvis.render": the render debug window headless on the recording device. Frames are
// recorded through the capture, decoded and drawn on the panel frame fixture: the formatters
// and overview lines, the frame bar's rectangles and presses, selections across decodes, the
// pass filter, the detail rows, the buffers, images and input buffers tabs, the instancing and
// triangle breakdowns, and the slot check read and reset while another thread counts.

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.debugvis.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.render");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dv = vorn::render::debugvis;
using Frame = vorn::imgui::test::Frame;
using vorn::imgui::test::rendered_text;

// The window's state and the capture start and end empty.
struct WindowScope {
  WindowScope() {
    capture::shutdown();
    dv::shutdown();
  }
  ~WindowScope() {
    capture::shutdown();
    dv::shutdown();
  }
};

struct PassSpec {
  const char* label;
  std::vector<u64> draws;  // vertex counts
  // Optional: the pass's attachments, and the state commands recorded before its draws.
  std::function<void(RenderPassInfo&)> attach = {};
  std::function<void(CommandBuffer*)> states = {};
};

// One recorded frame of those passes; returns its frame index.
u64 record_frame(Queue* q, const std::vector<PassSpec>& passes) {
  runtime::frame_counters_begin();
  const u64 frame = frame::index();
  CommandBuffer* cb = create_command_buffer(q);
  for (const PassSpec& p : passes) {
    RenderPassInfo pass;
    pass.label = p.label ? strings::add(p.label) : 0;
    if (p.attach) p.attach(pass);
    RenderEncoder* re = create_render_encoder(cb, pass);
    if (p.states) p.states(cb);
    for (u64 count : p.draws) {
      CmdDraw d{};
      d.primitive = (u32)PrimitiveType::triangles;
      d.count = count;
      d.instance_count = 1;
      record_draw(cb, d);
    }
    end_render_encoder(re);
  }
  commit_command_buffer(cb);
  capture::record(q, capture::kFrameQueue);
  queue_submit(current()->device, q);
  capture::end_frame();
  return frame;
}

struct Rect {
  f32 x0, y0, x1, y1;
};

// The filled rectangles of a colour in a draw list (each four vertices in a row).
std::vector<Rect> rects_of(const ImDrawList* dl, ImU32 colour) {
  std::vector<Rect> out;
  for (int i = 0; i + 3 < dl->VtxBuffer.Size;) {
    const ImDrawVert* v = &dl->VtxBuffer[i];
    if (v[0].col != colour) {
      i += 1;
      continue;
    }
    out.push_back(Rect{v[0].pos.x, v[0].pos.y, v[2].pos.x, v[2].pos.y});
    i += 4;
  }
  return out;
}

// The frame bar alone, in a child `width` wide without padding; its draw list and rectangle.
struct BarFrame {
  Frame f{1100, ImVec2(1040, 200)};
  ImDrawList* dl = nullptr;
  ImVec2 min, max;
  ImU32 histogram = 0;
  void draw(f32 width) {
    f.frame([&] {
      ImGui::BeginChild("bar", ImVec2(width, 60), false);
      dv::frame_bar();
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
      dl = ImGui::GetWindowDrawList();
      histogram = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
      ImGui::EndChild();
    });
  }
  void press(f32 x, f32 y, f32 width) {
    f.click(x, y, [&] {
      ImGui::BeginChild("bar", ImVec2(width, 60), false);
      dv::frame_bar();
      ImGui::EndChild();
    });
  }
};

// ---------------------------------------------------------------------------

void formatters() {
  const struct {
    i64 v;
    const char* want;
  } bytes[] = {{1023, "1023 B"}, {1024, "1.0 K"}, {1048576, "1.00 M"}, {1073741824, "1.00 G"}, {-5, "0 B"}, {0, "0 B"}};
  for (const auto& c : bytes) {
    char out[48];
    dv::format_bytes(c.v, out);
    EXPECT(std::string("byte size of ") + std::to_string(c.v) + " is " + c.want, strcmp(out, c.want) == 0);
  }
  const struct {
    i64 v;
    const char* want;
  } counts[] = {{1234567, "1,234,567"}, {-1234, "-1,234"}, {999, "999"}, {0, "0"},
                {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& c : counts) {
    char out[48];
    dv::format_count(out, c.v);
    EXPECT(std::string("count text ") + c.want, strcmp(out, c.want) == 0);
  }
  const struct {
    f64 v;
    const char* want;
  } tris[] = {{999, "999"}, {1000, "1.0 K (1,000)"}, {1500, "1.5 K (1,500)"}, {2500000, "2.50 M (2,500,000)"}};
  for (const auto& c : tris) {
    char out[81];
    dv::format_triangles(out, c.v);
    EXPECT(std::string("triangle text ") + c.want, strcmp(out, c.want) == 0);
  }
  EXPECT("a pool of 262,144 alarms at 196,609 used, not at 196,608",
         dv::descriptors_alarm(196609, 262144) && !dv::descriptors_alarm(196608, 262144));

  GpuMemoryInfo info;
  info.used = 5 << 20;
  char first[256], second[256];
  EXPECT("a budget of 0 gives the allocated line and no percentage",
         dv::memory_lines(info, first, second, sizeof first) == -1 &&
             std::string(first) == "5.00 M allocated by vorn (driver budget not reported)" && !strchr(first, '%'));
  const struct {
    u64 used, budget;
    i32 level;
  } shares[] = {{90, 100, 1}, {91, 100, 2}, {76, 100, 1}, {75, 100, 0}};
  for (const auto& c : shares) {
    info.used = c.used, info.budget = c.budget;
    EXPECT("memory share " + std::to_string(c.used) + "% has level " + std::to_string(c.level),
           dv::memory_lines(info, first, second, sizeof first) == c.level && strstr(first, "budget ("));
  }

  char line[256];
  EXPECT("a world whose cull camera submitted nothing is skipped though its render camera has stats",
         !dv::cull_line("w", dv::CullCamera{true, 0, 0}, dv::CullCamera{true, 10, 5}, line, sizeof line));
  EXPECT("without a cull camera the render camera's stats make the line",
         dv::cull_line("w", dv::CullCamera{}, dv::CullCamera{true, 2000, 500}, line, sizeof line) &&
             std::string(line) == "world `w` via `render`    2,000 submitted    500 visible    1500 culled (75%)");
  EXPECT("a world with neither camera is skipped",
         !dv::cull_line("w", dv::CullCamera{}, dv::CullCamera{}, line, sizeof line));

  render::test::RecordingRenderer rr(false);
  GpuMemoryInfo got;
  EXPECT("the recording device does not report gpu memory", !dv::gpu_memory(&got));
  // The overview's lines, each under its heading.
  Frame fr(1024, ImVec2(1000, 800));
  const std::string overview = rendered_text(fr, [] { dv::overview_tab(); });
  for (const char* part : {" submits    ", " draws    ", " layers    ", " vertex buffer binds    ", " index buffer binds    ",
                           " pipeline binds", "input buffers    ", " synced to slots", " buffers    ", "descriptors "})
    EXPECT(std::string("the overview reads `") + part + "`", overview.find(part) != std::string::npos);
  // The input buffers' line gives the last frame's byte counts.
  char written[48], synced[48];
  dv::format_bytes((i64)plot::latest_before(strings::add("render.input.written.frame"), frame::index()), written);
  dv::format_bytes((i64)plot::latest_before(strings::add("render.input.synced.frame"), frame::index()), synced);
  EXPECT("the input buffers line reads the frame's written and synced bytes",
         overview.find(std::string("input buffers    ") + written + " written    " + synced + " synced to slots") !=
             std::string::npos);

  // A world whose render camera culled: its line under the cull heading, as the cull left it.
  {
    world::test_support::ScopedUniverse universe;
    world::camera::define_block();
    world::transform_test_support::define_transform_block();
    strings::add(world::camera::kModifierName);
    for (const char* s : {"2d", "3d", "render", "cull"}) strings::add(s);
    const world::World w = world::create(strings::add("debugvis.cull"));
    const world::Entity e = world::entity::create(w);
    world::camera::attach(e);
    world::test_support::settle_world(w);
    world::camera::set_default_for(w, world::camera::kRenderSlot, e);
    world::camera::Camera* cam = world::camera::record(e);
    if (cam) cam->cull_stats[0] = 2000, cam->cull_stats[1] = 500;
    const std::string culled = rendered_text(fr, [] { dv::overview_tab(); });
    EXPECT("the overview shows the cull line of a world whose render camera culled",
           cam && culled.find("world `debugvis.cull` via `render`    2,000 submitted    500 visible    1500 culled (75%)") !=
                      std::string::npos &&
               culled.find("no world has a `cull` or `render` camera") == std::string::npos);
    world::destroy(w);
    world::process_pending_destroys();
  }

  capture::DecodedDraw dispatch;
  dispatch.command = CommandKind::dispatch;
  dispatch.groups[0] = 4, dispatch.groups[1] = 5, dispatch.groups[2] = 6;
  dv::draw_label(dispatch, 2, line);
  EXPECT("a dispatch label names its groups in order", std::string(line) == "#2  dispatch 4 x 5 x 6  `<unnamed>`");
}

void frame_bar_case() {
  render::test::RecordingRenderer rr(false);
  WindowScope scope;
  Queue* q = rr.r->_frame_queue;
  capture::set_enabled(true);
  std::vector<u64> frames;
  for (int i = 0; i < 240; ++i) frames.push_back(record_frame(q, {{"main", i == 0 ? std::vector<u64>{} : std::vector<u64>{3}}}));
  BarFrame bar;
  const struct {
    f32 width, step, filled;
  } widths[] = {{480, 2, 2}, {960, 4, 3}};
  for (const auto& c : widths) {
    bar.draw(c.width);
    const std::vector<Rect> r = rects_of(bar.dl, bar.histogram);
    bool sized = r.size() == 240;
    for (size_t i = 0; sized && i < r.size(); ++i)
      sized = r[i].x1 - r[i].x0 == c.filled && r[i].x0 == bar.min.x + c.step * (f32)i;
    EXPECT("240 frames in " + std::to_string((int)c.width) + " px: bars " + std::to_string((int)c.step) +
               " px apart, " + std::to_string((int)c.filled) + " px filled",
           sized);
    EXPECT("a frame with no draws still stands 2 px, a full one 46 px",
           sized && r[0].y1 - r[0].y0 == 2 && r[1].y1 - r[1].y0 == 46 && r[0].y1 == bar.max.y);
  }

  // A press on the bar's left edge decodes the oldest frame.
  bar.draw(480);
  bar.press(bar.min.x, bar.min.y + 40, 480);
  EXPECT("a press on the bar's left edge decodes the oldest frame",
         dv::state().decode_ok && dv::state().decoded_frame == frames[0]);
  dv::shutdown();  // the decode goes with the frames below

  capture::reset();
  std::vector<u64> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(record_frame(q, {{"main", {3}}}));
  bar.draw(480);
  std::vector<Rect> r = rects_of(bar.dl, bar.histogram);
  EXPECT("10 frames take the right-most 10 slots",
         r.size() == 10 && r[0].x0 == bar.max.x - 20 && r[9].x1 == bar.max.x);
  const f32 y = bar.min.y + 40;
  bar.press(bar.min.x + 100, y, 480);
  EXPECT("a press on the empty part decodes nothing", dv::state().decoded == nullptr && !dv::state().decode_ok);
  bar.press(bar.max.x - 1, y, 480);
  EXPECT("a press on the newest bar decodes that frame",
         dv::state().decode_ok && dv::state().decoded_frame == ten[9] && dv::state().decoded->draws.count == 1);
  bar.draw(480);
  const ImU32 caution = ImGui::ColorConvertFloat4ToU32(dv::kCaution);
  r = rects_of(bar.dl, caution);
  EXPECT("the decoded frame's bar is in the caution colour", r.size() == 1 && r[0].x1 == bar.max.x);
}

void selection_and_filter() {
  render::test::RecordingRenderer rr(false);
  WindowScope scope;
  Queue* q = rr.r->_frame_queue;
  capture::set_enabled(true);
  const u64 big = record_frame(q, {{"shadow", {3, 6}}, {"opaque", {9, 12, 15}}, {"post", {3}}});
  const u64 small = record_frame(q, {{"main", {3}}});
  dv::decode_frame(big);
  EXPECT("the three-pass frame decodes", dv::state().decode_ok && dv::state().decoded->passes.count == 3);

  const struct {
    dv::Selection before;
    dv::Selection after;
    const char* what;
  } cases[] = {
      {{dv::kSelectPass, 2, -1, 0}, {dv::kSelectNone, -1, -1, 0}, "a pass past the new frame's passes clears to nothing"},
      {{dv::kSelectDraw, 1, 4, 0}, {dv::kSelectNone, -1, -1, 0}, "a draw past the new frame's draws clears to nothing"},
      {{dv::kSelectPass, 0, -1, 0}, {dv::kSelectPass, 0, -1, 0}, "a pass the new frame holds stays"},
      {{dv::kSelectImage, -1, -1, 7}, {dv::kSelectImage, -1, -1, 7}, "an image selection survives a decode"},
  };
  for (const auto& c : cases) {
    dv::decode_frame(big);
    dv::select(c.before.kind, c.before.pass, c.before.draw, c.before.image);
    dv::decode_frame(small);
    const dv::Selection& s = dv::state().selection;
    EXPECT(c.what, s.kind == c.after.kind && s.pass == c.after.pass && s.draw == c.after.draw && s.image == c.after.image);
  }
  dv::decode_frame(big + 1000);
  EXPECT("a frame not in the ring fails to decode", !dv::state().decode_ok);

  dv::decode_frame(big);
  const capture::DecodedFrame& f = *dv::state().decoded;
  ImGuiTextFilter filter;
  vn::Array<i32> draws(vn::default_allocator());
  bool matched = false;
  strcpy(filter.InputBuf, "12 triangles");
  filter.Build();
  EXPECT("a filter on a draw's label opens its pass with only that draw",
         dv::pass_shown_draws(f, 1, &filter, draws, &matched) && !matched && draws.count == 1 && draws.items[0] == 3);
  EXPECT("a pass with no matching draw is left out", !dv::pass_shown_draws(f, 0, &filter, draws, &matched));
  strcpy(filter.InputBuf, "shadow");
  filter.Build();
  EXPECT("a pass matching by name shows all its draws",
         dv::pass_shown_draws(f, 0, &filter, draws, &matched) && matched && draws.count == 2);
  EXPECT("no filter shows everything; an index past the passes shows nothing",
         dv::pass_shown_draws(f, 1, nullptr, draws, &matched) && draws.count == 3 &&
             !dv::pass_shown_draws(f, 3, nullptr, draws, &matched) && !dv::pass_shown_draws(f, -1, nullptr, draws, &matched));
  char label[256];
  dv::draw_label(f.draws.items[3], 3, label);
  EXPECT("a draw label names index, basis, mesh, count, primitive and instances",
         std::string(label) == "#3  `<unnamed>`  -  12 triangles x1");

  // The frame tab draws the decoded frame with a pass selected and with a draw selected.
  Frame fr(1024, ImVec2(1000, 800));
  dv::select(dv::kSelectPass, 1, -1, 0);
  fr.frame([] { dv::frame_tab(); });
  dv::select(dv::kSelectDraw, 1, 3, 0);
  fr.frame([] { dv::frame_tab(); });
  EXPECT("the frame tab keeps a valid selection while drawing it", dv::state().selection.draw == 3);
  // What the tab reads: every pass in the list, the selected pass's first command line, a
  // draw's outputs table with its headers, an image's detail.
  dv::select(dv::kSelectPass, 2, -1, 0);
  const std::string listed = rendered_text(fr, [] { dv::frame_tab(); });
  EXPECT("the pass list shows every pass, the first too",
         listed.find("shadow") != std::string::npos && listed.find("opaque") != std::string::npos &&
             listed.find("post") != std::string::npos);
  dv::select(dv::kSelectPass, 0, -1, 0);
  const std::string passes = rendered_text(fr, [] { dv::frame_tab(); });
  const capture::DecodedPass& first = f.passes.items[0];
  // The commands table's rows read "| index | text |".
  const std::string first_line = "| " + std::to_string(first.first_line) + " | " + f.lines.items[first.first_line].text + " |";
  EXPECT("the pass detail lists its first command line", passes.find(first_line) != std::string::npos);
  dv::select(dv::kSelectDraw, 1, 3, 0);
  const std::string draw = rendered_text(fr, [] { dv::frame_tab(); });
  const u64 outputs = draw.find("outputs"), target = draw.find("target", outputs), image = draw.find("image", target),
            format = draw.find("format", image), writes = draw.find("writes", format), blend = draw.find("blend", writes);
  EXPECT("a draw's outputs table heads its columns target, image, format, writes, blend",
         outputs != std::string::npos && blend != std::string::npos && target < image && image < format);
  dv::select(dv::kSelectImage, -1, -1, 7);
  const std::string image_tab = rendered_text(fr, [] { dv::frame_tab(); });
  EXPECT("an image selection shows the image's detail", image_tab.find("select a pass, draw or image") == std::string::npos);
  // The record box, the tab's first item, turns the capture off and on again.
  auto tab = [] { dv::frame_tab(); };
  fr.frame(tab);
  const ImVec2 start = ImGui::FindWindowByName(Frame::kWindow)->DC.CursorStartPos;
  const f32 box = ImGui::GetFrameHeight() * 0.5f;
  const bool on_before = capture::enabled();
  fr.click(start.x + box, start.y + box, tab);
  const bool off = !capture::enabled();
  fr.click(start.x + box, start.y + box, tab);
  EXPECT("a click on record turns the capture off, another on", on_before && off && capture::enabled());
}

// Whether a text ends on a whole UTF-8 character.
bool whole_utf8(const char* text) {
  const u64 n = strlen(text);
  u64 i = n;
  while (i > 0 && ((u8)text[i - 1] & 0xC0) == 0x80) --i;
  if (i == 0) return n == 0;
  const u8 lead = (u8)text[i - 1];
  const u64 want = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return n - (i - 1) == want;
}

void frame_detail_rows() {
  {
    // A geometry named with 200 two-byte characters: the label is cut inside 256 bytes, between
    // characters.
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xc3\xa9";
    capture::DecodedDraw d;
    d.geometry = 5;
    d.geometry_names[0] = strings::add(name.c_str());
    d.count = 3;
    char label[256];
    dv::draw_label(d, 10, label);  // an 18-byte prefix: a byte cut at 255 would split a character
    EXPECT("a long captured name is cut inside the label's 256 bytes at a character boundary",
           strlen(label) < 256 && strlen(label) > 200 && whole_utf8(label) && strncmp(label, "#10  `<unnamed>`  ", 18) == 0);
  }
  RenderPassInfo pass;
  pass.color[0].image = 0;
  pass.color[0].resolve = 12;
  pass.color[1].image = 1;
  pass.color[2].image = 20;
  pass.color[2].resolve = 21;
  pass.depth.image = 30;
  dv::AttachmentRow rows[10];
  i32 n = dv::attachment_rows(pass, rows);
  std::string slots;
  for (i32 i = 0; i < n; ++i) slots += std::string(rows[i].slot) + ";";
  EXPECT("the attachment table lists a resolve whose colour image is 0 on its own row",
         slots == "resolve 0;color 1;color 2;resolve 2;depth;");
  n = dv::output_rows(pass, rows);
  slots.clear();
  for (i32 i = 0; i < n; ++i) slots += std::string(rows[i].slot) + ";";
  EXPECT("the outputs table skips colour 0 (image 0) and its resolve with it", slots == "color 1;color 2;resolve 2;depth;");

  const struct {
    u32 mask;
    const char* want;
  } masks[] = {{9, "r__a"}, {15, "rgba"}, {0, "none"}, {6, "_gb_"}};
  for (const auto& c : masks) {
    char out[8];
    EXPECT(std::string("write mask ") + std::to_string(c.mask) + " shows " + c.want,
           strcmp(dv::write_mask_text(c.mask, out), c.want) == 0);
  }

  render::test::RecordingRenderer rr(false);
  WindowScope scope;
  capture::set_enabled(true);
  const u64 frame = record_frame(rr.r->_frame_queue, {{"main", {3, 6}}});
  dv::decode_frame(frame);
  capture::DecodedFrame& f = *dv::state().decoded;
  i32 marker = -1, draw_line = -1;
  for (u64 i = 0; i < f.lines.count; ++i) {
    if (f.lines.items[i].draw < 0 && marker < 0) marker = (i32)i;
    if (f.lines.items[i].draw == 1) draw_line = (i32)i;
  }
  EXPECT("a command of no draw is plain text; a draw's command links to its draw",
         marker >= 0 && dv::command_draw(f, marker) == -1 && draw_line >= 0 && dv::command_draw(f, draw_line) == 1);
  if (draw_line >= 0) f.lines.items[draw_line].draw = 99;
  EXPECT("a command naming a draw past the frame's draws links to nothing; so does a line past the lines",
         dv::command_draw(f, draw_line) == -1 && dv::command_draw(f, (i32)f.lines.count) == -1 && dv::command_draw(f, -1) == -1);

  Image live = 0;
  const u8 pixels[16] = {};
  image::create_from_data(live, pixels, sizeof pixels, 2, 2, PixelFormat::rgba8Unorm, strings::add("test.debugvis.live"));
  Frame fr(512, ImVec2(500, 400));
  u32 screen = 0, cell = 0;
  fr.frame([&] {
    screen = dv::image_cell(1);
    cell = dv::image_cell(live);
  });
  EXPECT("the backbuffer shows screen and backbuffer without link or buttons", screen == dv::kCellScreen);
  EXPECT("a live image gets its link, inspect and list", cell == (dv::kCellLink | dv::kCellInspect | dv::kCellList));

  // A draw after viewport, depth-stencil and stencil reference commands, in a pass with depth
  // and stencil images: the detail rows and the outputs table show what was recorded.
  {
    PassSpec states{"states", {3}};
    states.attach = [live](RenderPassInfo& pass) {
      pass.color[0].image = 1;
      pass.depth.image = live;
      pass.stencil.image = live;
    };
    states.states = [](CommandBuffer* cb) {
      create(cb, CmdSetViewport{{8, 16, 320, 200}});
      CmdSetDepthStencilState ds{};
      ds.state.depth_test = 1;
      ds.state.depth_write = 0;
      ds.state.depth_compare = kLessEqual;
      ds.state.stencil_test = 1;
      create(cb, ds);
      create(cb, CmdSetStencilReference{3, 5});
    };
    dv::decode_frame(record_frame(rr.r->_frame_queue, {states}));
    const std::string text = rendered_text(fr, [] { dv::draw_detail(0); });
    const struct {
      const char* row;
      const char* shown;
    } rows[] = {{"viewport", "8 16 320 200"},
                {"depth", "test on    write off    less equal"},
                {"stencil", "test on    ref front 3 back 5"}};
    for (const auto& c : rows)
      EXPECT(std::string("a recorded draw's ") + c.row + " row reads " + c.shown,
             text.find(std::string(c.row) + " | " + c.shown) != std::string::npos);
    // The outputs table's depth and stencil rows (after the detail rows of those names): writes,
    // then the test.
    const struct {
      const char* row;
      const char* writes_and_test;
    } outputs[] = {{"depth", "| read only | test less equal |"}, {"stencil", "| stencil | ref front 3 back 5 |"}};
    for (const auto& c : outputs) {
      const u64 row = text.rfind(std::string("\n| ") + c.row + " | ");
      const u64 end = row == std::string::npos ? row : text.find('\n', row + 1);
      const std::string line = row == std::string::npos ? "" : text.substr(row + 1, end - row - 1);
      EXPECT(std::string("the outputs table's ") + c.row + " row ends " + c.writes_and_test,
             line.size() > strlen(c.writes_and_test) &&
                 line.compare(line.size() - strlen(c.writes_and_test), std::string::npos, c.writes_and_test) == 0);
    }
  }
  image::destroy(live);
}

void buffers_images_inputs() {
  vn::Array<ResourceEntry> list(vn::default_allocator());
  const ID32 mesh = strings::add("mesh"), a = strings::add("a"), b = strings::add("b");
  for (const ResourceEntry& e : {ResourceEntry{mesh, a, 100, 0}, ResourceEntry{mesh, b, 50, 0}, ResourceEntry{0, a, 10, 0},
                                 ResourceEntry{mesh, a, 999, 1}})
    vn::array::push(list, e);
  vn::Array<dv::BufferGroup> groups(vn::default_allocator());
  dv::group_buffers(list, groups);
  EXPECT("two buffers named alike with different details make one group without detail; images stay out",
         groups.count == 2 && groups.items[0].name == mesh && groups.items[0].count == 2 && groups.items[0].total == 150 &&
             groups.items[0].detail == 0 && groups.items[1].detail == a);

  const struct {
    u32 type, format, width, height, depth, layers;
    i32 want_layers;
    u64 want_bytes;
  } images[] = {
      {(u32)ImageType::image3D, (u32)PixelFormat::rgba8Unorm, 4, 4, 8, 1, 8, 4 * 4 * 4 * 8},
      {(u32)ImageType::image2DArray, (u32)PixelFormat::rgba8Unorm, 4, 4, 1, 6, 6, 4 * 4 * 4 * 6},
      {(u32)ImageType::image2D, (u32)PixelFormat::rgba8Unorm, 4, 4, 1, 1, 1, 64},
      {(u32)ImageType::image2D, (u32)PixelFormat::bc1_rgba, 6, 6, 1, 1, 1, 4 * 8},
  };
  for (const auto& c : images) {
    ImageDesc d;
    d.type = c.type, d.format = c.format, d.width = c.width, d.height = c.height, d.depth = c.depth, d.layers = c.layers;
    EXPECT(std::string("layers and size of a ") + image_type_name(c.type) + " " + pixel_format_name(c.format),
           dv::image_layers(d) == c.want_layers && dv::image_bytes(d) == c.want_bytes);
  }

  CountsReport busy{300, 200};
  vn::array::clear(list);
  for (const ResourceEntry& e : {ResourceEntry{a, 0, 64, 2, 1, &busy}, ResourceEntry{a, 0, 64, 2, 1, &busy},
                                 ResourceEntry{b, 0, 32, 2, 1, nullptr}, ResourceEntry{a, 0, 5, 0}})
    vn::array::push(list, e);
  vn::Array<dv::InputGroup> inputs(vn::default_allocator());
  dv::group_inputs(list, inputs);
  EXPECT("input buffers group by name and source; a group with nothing written or synced is still listed",
         inputs.count == 2 && inputs.items[0].buffers == 2 && inputs.items[0].written == 600 &&
             inputs.items[0].synced == 400 && inputs.items[0].size == 128 && inputs.items[1].written == 0 &&
             inputs.items[1].synced == 0 && inputs.items[1].buffers == 1);

  const SlotCheck saved = slot_check();
  slot_check() = SlotCheck{};
  dv::set_slot_check(true);
  slot_check().syncs = 4, slot_check().mismatched = 2, slot_check().last_handle = 9, slot_check().last_offset = 17;
  dv::set_slot_check(false);
  EXPECT("switching the slot check off keeps its counters",
         !slot_check().enabled && slot_check().syncs == 4 && slot_check().mismatched == 2 &&
             slot_check().last_offset == 17);
  dv::set_slot_check(true);
  EXPECT("switching it on again starts from zero",
         slot_check().enabled && slot_check().syncs == 0 && slot_check().mismatched == 0 && slot_check().last_handle == 0 &&
             slot_check().last_offset == 0);
  slot_check() = saved;

  render::test::RecordingRenderer rr(false);
  WindowScope scope;
  Image img = 0;
  const u8 pixels[16] = {};
  image::create_from_data(img, pixels, sizeof pixels, 2, 2, PixelFormat::rgba8Unorm, strings::add("test.debugvis.listed"));
  Frame fr(1024, ImVec2(1000, 700));
  fr.frame([] { dv::draw(); });
  EXPECT("the window opens on the overview", std::string(dv::state().last_tab) == "overview");
  // A filter that hides the image; "list" must empty it.
  if (!dv::state().images_filter) dv::state().images_filter = new imgui::TextFilter();  // kept as the tab keeps it
  strcpy(dv::state().images_filter->InputBuf, "nothing matches this");
  dv::state().images_filter->Build();
  dv::show_in_images_tab(img);
  fr.frame([] { dv::draw(); });
  EXPECT("the images-tab request is taken by one window frame", !dv::state().images_request);
  fr.frame([] { dv::draw(); });
  EXPECT("list switches to the images tab, selects the image, empties its filter and scrolls once",
         std::string(dv::state().last_tab) == "images" && !dv::state().images_scroll &&
             dv::state().images_selected == img && dv::state().images_filter && !dv::state().images_filter->IsActive());
  image::destroy(img);
}

void instancing_and_triangles() {
  using G = instancing::GroupReport;
  auto group = [](i64 drawn, i32 calls, u32 vertices, Material material, i32 rows) {
    G g;
    g.instances = drawn, g.calls = calls, g.vertices = vertices, g.first_material = material, g.rows = rows;
    g.largest = (i32)drawn;
    g.blocks = 1, g.bytes = 1024;
    return g;
  };
  vn::Array<G> groups(vn::default_allocator());
  for (const G& g : {group(5, 5, 1, 10, 5), group(5, 1, 2, 10, 8), group(0, 0, 3, 11, 4)}) vn::array::push(groups, g);
  dv::InstancingSummary s;
  dv::summarise_groups(groups, s);
  EXPECT("5 in 5 calls is single; 5 in 1 is batched and saves 4; a group that drew nothing is idle",
         s.single == 1 && s.batched == 1 && s.batched_drawn == 5 && s.batched_calls == 1 && s.idle == 1 &&
             s.idle_rows == 4 && s.drawn - s.calls == 4 && s.active == 2);
  EXPECT("the spread counts distinct meshes and materials of the active groups; memory sums every group",
         s.meshes == 2 && s.materials == 1 && s.buffers == 3 && s.bytes == 3072);
  EXPECT("plurals: one mesh, two meshes, one group, two groups",
         std::string("mesh") + dv::plural(1, "es") == "mesh" && std::string("mesh") + dv::plural(2, "es") == "meshes" &&
             std::string("group") + dv::plural(1) == "group" && std::string("group") + dv::plural(2) == "groups");

  // Geometries: 1 and 2 share bundle, range and material; 3 is a line list of 6 elements; 4 has
  // no instance count; 5 is gone; 1 is submitted twice.
  const u32 handles[] = {1, 2, 3, 4, 5, 1};
  dv::TriangleSource src[6];
  src[0] = dv::TriangleSource{true, 7, 0, 30, 2, 40};
  src[1] = dv::TriangleSource{true, 7, 0, 30, 1, 40};
  src[2] = dv::TriangleSource{true, 8, 0, 6, 1, 41};
  src[3] = dv::TriangleSource{true, 9, 0, 9, 0, 41};
  src[4] = dv::TriangleSource{};
  src[5] = src[0];
  vn::Array<dv::TriangleRow> rows(vn::default_allocator());
  dv::TriangleTotals totals;
  dv::triangle_rows(handles, src, 6, rows, totals);
  EXPECT("shared geometries fall in one row named by the first, counted each submit",
         rows.count == 3 && rows.items[0].geometry == 1 && rows.items[0].count == 3 && rows.items[0].total == 20 + 10 + 20 &&
             rows.items[0].each == 10);
  EXPECT("a line list of 6 elements counts 2 triangles; an instance count of 0 counts as 1",
         rows.count == 3 && rows.items[1].total == 2 && rows.items[2].total == 3);
  EXPECT("a gone geometry is counted apart; totals cover the live entries",
         totals.gone == 1 && totals.live == 5 && totals.total == 55);
  dv::TriangleSource other = src[0];
  other.material = 41;
  EXPECT("the key follows the material", dv::triangle_key(other) != dv::triangle_key(src[0]));
}

// The check routine the devices call, run on a second thread while this one reads and resets
// the counters as the window does.
struct CheckSlot {
  u8 data[64];
};

void slot_check_threads() {
  const SlotCheck saved = slot_check();
  slot_check() = SlotCheck{};
  InputBufferStore<CheckSlot> store(vn::default_allocator());
  ring::create(store.ring, vn::default_allocator(), 1, 64);
  store.ring.slots.items[0].data[3] = 1;  // one byte differs from the source
  store.handle = 5;
  auto read = [](CheckSlot& slot, u8* out, u64 bytes) {
    memcpy(out, slot.data, bytes);
    return true;
  };
  constexpr int kChecks = 20000;
  dv::set_slot_check(true);
  std::atomic<bool> go{false};
  std::thread worker([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kChecks; ++i) store_check(store, 0, false, read);
  });
  go.store(true);
  u64 seen = 0;
  for (int i = 0; i < 2000; ++i) seen = std::max<u64>(seen, slot_check().syncs.load());
  worker.join();
  EXPECT("every check the other thread made is counted while this one reads",
         slot_check().syncs == (u64)kChecks && slot_check().mismatched == (u64)kChecks &&
             slot_check().bytes == (u64)kChecks * 64 && seen <= (u64)kChecks);

  std::thread again([&] {
    for (int i = 0; i < kChecks; ++i) store_check(store, 0, false, read);
  });
  for (int i = 0; i < 200; ++i) {
    dv::set_slot_check(false);
    dv::set_slot_check(true);
  }
  again.join();
  EXPECT("resets racing the checks leave no more than were made", slot_check().syncs <= (u64)kChecks);
  dv::set_slot_check(false);
  dv::set_slot_check(true);
  store_check(store, 0, false, read);
  EXPECT("after the threads, a reset and one check count exactly one difference at byte 3 of buffer 5",
         slot_check().syncs == 1 && slot_check().mismatched == 1 && slot_check().last_offset == 3 &&
             slot_check().last_handle == 5);
  slot_check() = saved;
}

void register_cases() {
  vorn::test::register_test("debugvis.render", "formatters and overview lines", formatters);
  vorn::test::register_test("debugvis.render", "frame bar", frame_bar_case);
  vorn::test::register_test("debugvis.render", "selection and filter", selection_and_filter);
  vorn::test::register_test("debugvis.render", "frame detail rows", frame_detail_rows);
  vorn::test::register_test("debugvis.render", "buffers, images and input buffers", buffers_images_inputs);
  vorn::test::register_test("debugvis.render", "instancing and triangles", instancing_and_triangles);
  vorn::test::register_test("debugvis.render", "slot check across threads", slot_check_threads);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
