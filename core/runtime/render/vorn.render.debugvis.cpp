// The render debug window: its state and lifecycle, the shared formatters and table helpers,
// the window and its overview tab, the frame recorder tab (the frame bar, the pass and image
// lists) and the frame's detail views (pass, draw and image detail, the image cell).
// The buffers, images, input buffers, instancing and triangles tabs are in
// vorn.render.debugvis.tabs.cpp.

#include "core/runtime/render/vorn.render.debugvis.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::render::debugvis {

namespace {

State g_rdv_state;

// Text cut at a UTF-8 boundary into a fixed buffer.
#define RDV_TEXT(buf, ...) strings::format_cut(buf, sizeof buf, __VA_ARGS__)

void rdv_text(const ImVec4* colour, const char* text) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(text);
  if (colour) ImGui::PopStyleColor();
}

void rdv_disabled(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void rdv_separator(const char* label) {
  ImGui::Spacing();
  rdv_text(&kHeading, label);
  ImGui::Separator();
}

// A selectable row or (`link`) a text-sized link; the text is drawn as it is, so a "##" in a
// captured name neither hides part of it nor changes the item's id.
bool rdv_item(const char* text, bool selected, bool link) {
  const ImVec2 size = link ? ImGui::CalcTextSize(text) : ImVec2(0, 0);
  const bool clicked = ImGui::Selectable("##item", selected, ImGuiSelectableFlags_None, size);
  const ImU32 colour = ImGui::GetColorU32(link ? ImGuiCol_ButtonHovered : ImGuiCol_Text);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), colour, text);
  return clicked;
}

bool rdv_link(const char* text) { return rdv_item(text, false, true); }

const char* rdv_enum(u32 value, const char* const* names, u32 count) { return value < count ? names[value] : "?"; }

constexpr const char* kRdvLoad[] = {"dont care", "load", "clear"};
constexpr const char* kRdvStore[] = {"dont care", "store", "resolve", "resolve + keep"};
constexpr const char* kRdvCompare[] = {"never", "less", "equal", "less equal", "greater", "not equal", "greater equal", "always"};
constexpr const char* kRdvFactor[] = {"0",       "1",     "src",      "1-src",     "src.a", "1-src.a", "dst",      "1-dst",
                                      "dst.a",   "1-dst.a", "src.a sat", "const", "1-const", "const.a", "1-const.a"};
constexpr const char* kRdvBlendOp[] = {"add", "sub", "rev sub", "min", "max"};
constexpr const char* kRdvCull[] = {"none", "front", "back"};
constexpr const char* kRdvPrimitive[] = {"points", "lines", "line strip", "triangles", "triangle strip"};

const char* rdv_load(u32 v) { return rdv_enum(v, kRdvLoad, 3); }
const char* rdv_store(u32 v) { return rdv_enum(v, kRdvStore, 4); }
const char* rdv_compare(u32 v) { return rdv_enum(v, kRdvCompare, 8); }
const char* rdv_factor(u32 v) { return rdv_enum(v, kRdvFactor, 15); }
const char* rdv_op(u32 v) { return rdv_enum(v, kRdvBlendOp, 5); }

const capture::DecodedFrame* rdv_frame() {
  const State& s = g_rdv_state;
  return s.decoded && s.decode_ok && s.decoded->decoded ? s.decoded : nullptr;
}

bool rdv_pass_ok(const capture::DecodedFrame& f, i32 pass) { return pass >= 0 && (u64)pass < f.passes.count; }
bool rdv_draw_ok(const capture::DecodedFrame& f, i32 draw) { return draw >= 0 && (u64)draw < f.draws.count; }

// The pass's name text for the lists and links.
const char* rdv_pass_name(const capture::DecodedPass& p) { return name_or_unnamed(p.id); }

imgui::TextFilter& rdv_frame_filter() {
  State& s = g_rdv_state;
  if (!s.frame_filter) s.frame_filter = new imgui::TextFilter();  // kept until exit
  return *s.frame_filter;
}

}  // namespace

State& state() { return g_rdv_state; }

// --- lifecycle ----------------------------------------------------------------------------

void init() {
  State& s = g_rdv_state;
  if (s.started) return;
  s.started = true;
  if (!vorn::debugvis::find_panel(kPanelName)) vorn::debugvis::add_panel(kPanelName, draw, 1, nullptr);
  spdlog::debug("vorn / render / debugvis / init\n");
}

void shutdown() {
  State& s = g_rdv_state;
  s.started = false;
  if (s.decoded) {
    vn::Allocator* a = s.decoded->passes.allocator;
    VN_DELETE(a, s.decoded);
    s.decoded = nullptr;
  }
  s.decode_ok = false;
  s.decoded_frame = 0;
  s.selection = Selection{};
  s.images_request = false;
  s.images_selected = 0;
  s.images_scroll = false;
}

// --- helpers ------------------------------------------------------------------------------

void format_bytes(i64 v, char* out) {
  constexpr i64 kG = 1ll << 30, kM = 1ll << 20, kK = 1024;
  if (v >= kG) snprintf(out, 48, "%.2f G", (f64)v / (f64)kG);
  else if (v >= kM) snprintf(out, 48, "%.2f M", (f64)v / (f64)kM);
  else if (v >= kK) snprintf(out, 48, "%.1f K", (f64)v / (f64)kK);
  else snprintf(out, 48, "%llu B", (unsigned long long)(v < 0 ? 0 : v));
}

void format_count(char* out, i64 value) {
  char digits[24];
  const u64 magnitude = value < 0 ? 0ull - (u64)value : (u64)value;
  const int n = snprintf(digits, sizeof digits, "%llu", (unsigned long long)magnitude);
  u64 at = 0;
  if (value < 0) out[at++] = '-';
  for (int i = 0; i < n && at < 47; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && at < 47) out[at++] = ',';
    if (at < 47) out[at++] = digits[i];
  }
  out[at] = 0;
}

void format_triangles(char* out, f64 count) {
  const i64 n = (i64)count;
  char c[48];
  format_count(c, n);
  if (n >= 1000000) snprintf(out, 81, "%.2f M (%s)", (f64)n / 1000000.0, c);
  else if (n >= 1000) snprintf(out, 81, "%.1f K (%s)", (f64)n / 1000.0, c);
  else snprintf(out, 81, "%s", c);
}

f64 plot_last(const char* name) { return plot::latest_before(strings::add(name), frame::index()); }

void text_right(const char* text) {
  const f32 width = ImGui::CalcTextSize(text).x;
  const f32 room = ImGui::GetContentRegionAvail().x;
  if (width < room) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
  ImGui::TextUnformatted(text);
}

void count_cell(i64 value) {
  char t[48];
  format_count(t, value);
  text_right(t);
}

void bytes_cell(i64 value) {
  char t[48];
  format_bytes(value, t);
  text_right(t);
}

ImGuiTableFlags sorted_table_flags() {
  return ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_SortMulti | ImGuiTableFlags_RowBg |
         ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
}

void setup_sorted_columns(const char* const* headers, i32 count, i32 stretch, i32 descending_first, i32 default_sort) {
  for (i32 i = 0; i < count; ++i) {
    ImGuiTableColumnFlags flags = i == stretch ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed;
    if (i < descending_first) flags |= ImGuiTableColumnFlags_PreferSortDescending;
    if (i == default_sort) flags |= ImGuiTableColumnFlags_DefaultSort;
    ImGui::TableSetupColumn(headers[i], flags);
  }
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
}

const char* name_or_unnamed(ID32 id) {
  const char* t = id ? strings::get(id) : nullptr;
  return t && *t ? t : "<unnamed>";
}

void name_cell(ID32 id, const char* none, bool disabled) {
  if (!id && !none) return;
  char text[256];
  strings::format_cut(text, sizeof text, "%s", id ? name_or_unnamed(id) : none);
  if (disabled) rdv_disabled(text);
  else ImGui::TextUnformatted(text);
}

// --- overview -----------------------------------------------------------------------------

bool descriptors_alarm(i64 used, i64 pool) { return pool * 3 / 4 < used; }

i32 memory_level(f32 percent) { return percent > 90 ? 2 : percent > 75 ? 1 : 0; }

bool cull_line(const char* world, const CullCamera& cull, const CullCamera& render, char* out, u64 size) {
  const CullCamera& cam = cull.exists ? cull : render;
  if (!cam.exists || cam.submitted == 0) return false;
  char sub[48], vis[48];
  format_count(sub, cam.submitted);
  format_count(vis, cam.visible);
  const i64 culled = (i64)cam.submitted - (i64)cam.visible;
  strings::format_cut(out, size, "world `%s` via `%s`    %s submitted    %s visible    %lld culled (%.0f%%)", world,
                      cull.exists ? "cull" : "render", sub, vis, (long long)culled,
                      (f64)culled * 100.0 / (f64)cam.submitted);
  return true;
}

bool gpu_memory(backend::GpuMemoryInfo* out) {
  Renderer* r = current();
  return r && r->device && r->device->gpu_memory_info(out);
}

i32 memory_lines(const backend::GpuMemoryInfo& info, char* first, char* second, u64 size) {
  char used[48], budget[48], buffers[48], images[48];
  format_bytes((i64)info.used, used);
  i32 level = -1;
  if (info.budget < 1) {
    strings::format_cut(first, size, "%s allocated by vorn (driver budget not reported)", used);
  } else {
    format_bytes((i64)info.budget, budget);
    const f32 p = (f32)info.used * 100.0f / (f32)info.budget;
    strings::format_cut(first, size, "%s used / %s budget (%.0f%%)", used, budget, p);
    level = memory_level(p);
  }
  format_bytes((i64)info.buffer_bytes, buffers);
  format_bytes((i64)info.image_bytes, images);
  strings::format_cut(second, size, "%s in buffers    %s in images    %lld allocations in %lld blocks", buffers, images,
                      (long long)info.allocations, (long long)info.blocks);
  return level;
}

namespace {

void rdv_overview_cull() {
  rdv_separator("camera cull (last cull pass)");
  vn::Array<world::World> worlds(vn::default_allocator());
  world::list(worlds);
  bool any = false;
  for (world::World w : worlds) {
    CullCamera cams[2];
    const ID32 slots[2] = {core::id32("cull"), world::camera::kRenderSlot};
    for (int i = 0; i < 2; ++i) {
      const world::Entity e = world::camera::get_default_for(w, slots[i]);
      if (!e) continue;
      // A registered entity that lost its camera skips the world.
      cams[i].exists = true;
      if (!world::camera::has(e)) {
        cams[i].submitted = 0;
        continue;
      }
      u32 counts[2] = {0, 0};
      world::camera::get_cull_stats(e, counts);
      cams[i].submitted = counts[0];
      cams[i].visible = counts[1];
    }
    char line[256];
    if (!cull_line(name_or_unnamed(world::get_id(w)), cams[0], cams[1], line, sizeof line)) continue;
    ImGui::TextUnformatted(line);
    any = true;
  }
  if (!any) rdv_disabled("no world has a `cull` or `render` camera with stats this frame");
}

void rdv_overview_memory() {
  rdv_separator("gpu memory");
  backend::GpuMemoryInfo info;
  if (!gpu_memory(&info)) {
    rdv_disabled("this backend does not report gpu memory yet");
    return;
  }
  char first[256], second[256];
  const i32 level = memory_lines(info, first, second, sizeof first);
  rdv_text(level == 2 ? &kAlarm : level == 1 ? &kCaution : level == 0 ? &kGood : nullptr, first);
  rdv_disabled(second);
}

}  // namespace

void overview_tab() {
  char line[256], a[48], b[48], t[81];
  rdv_separator("frame");
  RDV_TEXT(line, "%d submits    %d passes    %d dispatches", (int)plot_last("render.submits.frame"),
           (int)plot_last("render.passes.frame"), (int)plot_last("render.dispatch.frame"));
  ImGui::TextUnformatted(line);
  format_triangles(t, plot_last("render.tris.frame"));
  RDV_TEXT(line, "%d draws    %d of them instanced    %s triangles", (int)plot_last("render.draws.frame"),
           (int)plot_last("render.instanced.draws.frame"), t);
  ImGui::TextUnformatted(line);
  RDV_TEXT(line, "cpu tick %.2f ms    render tick %.2f ms    gpu %.2f ms",
           1000 * plot::average(strings::add("engine.tick.duration")), 1000 * plot::average(strings::add("render.tick")),
           1000 * plot::average(strings::add("engine.render.gpu.duration")));
  rdv_disabled(line);

  rdv_separator("submitted this frame");
  RDV_TEXT(line, "%d layers    %d geometries    %d materials    %d bases", (int)plot_last("render.layer.frame"),
           (int)plot_last("render.geo.frame"), (int)plot_last("render.mats.frame"), (int)plot_last("render.basis.frame"));
  ImGui::TextUnformatted(line);
  RDV_TEXT(line, "%d vertex buffer binds    %d index buffer binds    %d pipeline binds", (int)plot_last("render.vb.frame"),
           (int)plot_last("render.ib.frame"), (int)plot_last("render.pipeline.frame"));
  rdv_disabled(line);
  format_bytes((i64)plot_last("render.input.written.frame"), a);
  format_bytes((i64)plot_last("render.input.synced.frame"), b);
  RDV_TEXT(line, "input buffers    %s written    %s synced to slots", a, b);
  rdv_disabled(line);

  rdv_separator("resources live");
  format_count(a, (i64)plot_last("render.vb.total"));
  format_count(b, (i64)plot_last("render.image.total"));
  RDV_TEXT(line, "%s buffers    %s images    %d pipelines", a, b, (int)plot_last("render.pipeline.total"));
  ImGui::TextUnformatted(line);
  const i64 used = (i64)plot_last("render.descriptor.used");
  const i64 allocated = (i64)plot_last("render.descriptor.alloc");
  const i64 pool = (i64)backend::vk_descriptor_pool_size();
  RDV_TEXT(line, "descriptors %lld used / %lld pool    %lld allocated from pool", (long long)used, (long long)pool,
           (long long)allocated);
  rdv_text(descriptors_alarm(used, pool) ? &kAlarm : nullptr, line);

  rdv_overview_memory();
  rdv_overview_cull();
}

// --- the window ---------------------------------------------------------------------------

void draw() {
  State& s = g_rdv_state;
  char line[256];
  u64 length = 0;
  const char* device = settings::get_string(runtime::game::bind::kRenderDeviceSetting, nullptr, &length);
  if (device && length) RDV_TEXT(line, "device `%.*s`", (int)std::min<u64>(length, 200), device);
  else RDV_TEXT(line, "device `unknown`");
  rdv_text(&kHeading, line);
  if (ImGui::BeginTabBar("##render.views")) {
    struct Tab {
      const char* name;
      void (*fn)();
    };
    static const Tab tabs[] = {{"overview", overview_tab},   {"frame", frame_tab},           {"buffers", buffers_tab},
                               {"images", images_tab},       {"input buffers", input_buffers_tab},
                               {"instancing", instancing_tab}, {"triangles", triangles_tab}};
    for (const Tab& t : tabs) {
      const bool pick = s.images_request && strcmp(t.name, "images") == 0;
      if (ImGui::BeginTabItem(t.name, nullptr, pick ? ImGuiTabItemFlags_SetSelected : 0)) {
        s.last_tab = t.name;
        t.fn();
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }
  s.images_request = false;
}

// --- frame tab ----------------------------------------------------------------------------

void select(i32 kind, i32 pass, i32 draw, Image image) {
  g_rdv_state.selection = Selection{kind, pass, draw, image};
}

void decode_frame(u64 frame) {
  State& s = g_rdv_state;
  if (!s.decoded) {
    vn::Allocator* a = allocator();
    if (!a) a = vn::default_allocator();
    s.decoded = VN_NEW(a, capture::DecodedFrame, a);
  }
  s.decoded_frame = frame;
  s.decode_ok = capture::decode(frame, s.decoded);
  Selection& sel = s.selection;
  const capture::DecodedFrame& f = *s.decoded;
  if (sel.pass >= 0 && (u64)sel.pass >= f.passes.count) sel.pass = -1;
  if (sel.draw >= 0 && (u64)sel.draw >= f.draws.count) sel.draw = -1;
  if (sel.pass < -1) sel.pass = -1;
  if (sel.draw < -1) sel.draw = -1;
  if ((sel.kind == kSelectPass && sel.pass == -1) || (sel.kind == kSelectDraw && sel.draw == -1)) sel.kind = kSelectNone;
}

void draw_label(const capture::DecodedDraw& d, i32 index, char* out) {
  if (d.command == backend::CommandKind::dispatch) {
    strings::format_cut(out, 256, "#%d  dispatch %d x %d x %d  `%s`", index, d.groups[0], d.groups[1], d.groups[2],
                        name_or_unnamed(d.state_name));
    return;
  }
  char mesh[256];
  if (!d.geometry) strings::format_cut(mesh, sizeof mesh, "-");
  else if (d.geometry_names[0] && strings::get(d.geometry_names[0]))
    strings::format_cut(mesh, sizeof mesh, "%s", strings::get(d.geometry_names[0]));
  else strings::format_cut(mesh, sizeof mesh, "geo #%u", (unsigned)d.geometry);
  strings::format_cut(out, 256, "#%d  `%s`  %s  %lld %s x%lld", index, name_or_unnamed(d.state_name), mesh,
                      (long long)d.count, rdv_enum(d.primitive, kRdvPrimitive, 5), (long long)d.instance_count);
}

bool pass_shown_draws(const capture::DecodedFrame& f, i32 pass, const ImGuiTextFilter* filter, vn::Array<i32>& draws,
                      bool* name_matched) {
  vn::array::clear(draws);
  *name_matched = true;
  if (!rdv_pass_ok(f, pass)) return false;
  const capture::DecodedPass& p = f.passes.items[pass];
  const bool active = filter && filter->IsActive();
  *name_matched = !active || filter->PassFilter(rdv_pass_name(p));
  for (i32 k = 0; k < p.draw_count; ++k) {
    const i32 d = p.first_draw + k;
    if (!rdv_draw_ok(f, d)) break;
    if (!*name_matched) {
      char label[256];
      draw_label(f.draws.items[d], d, label);
      if (!filter->PassFilter(label)) continue;
    }
    vn::array::push(draws, d);
  }
  return *name_matched || draws.count > 0;
}

void frame_bar() {
  State& s = g_rdv_state;
  const f32 width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##frame.bar", ImVec2(width, kBarHeight));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + width, p0.y + kBarHeight);
  dl->AddRectFilled(p0, p1, ImGui::GetColorU32(ImGuiCol_FrameBg));
  const i32 n = capture::count();
  if (n <= 0) return;
  i64 most = 1;
  for (i32 i = 0; i < n; ++i) {
    capture::FrameHeader h;
    if (capture::frame_header(i, &h)) most = std::max<i64>(most, (i64)h.draws + h.dispatches);
  }
  const f32 w = width / (f32)capture::kCaptureFrames;
  const f32 x0 = p1.x - w * (f32)n;
  i32 under = -1;
  if (hovered || held) {
    const f32 at = (ImGui::GetIO().MousePos.x - x0) / w;
    if (at >= 0 && (i32)at < n) under = (i32)at;
  }
  const ImU32 normal = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  const ImU32 hot = ImGui::GetColorU32(ImGuiCol_PlotHistogramHovered);
  const ImU32 chosen = ImGui::ColorConvertFloat4ToU32(kCaution);
  capture::FrameHeader under_header;
  for (i32 i = 0; i < n; ++i) {
    capture::FrameHeader h;
    if (!capture::frame_header(i, &h)) continue;
    if (i == under) under_header = h;
    const f32 bar = 2.0f + 44.0f * (f32)((i64)h.draws + h.dispatches) / (f32)most;
    const f32 x = x0 + w * (f32)i;
    const f32 right = x + w - (w > 3 ? 1.0f : 0.0f);
    const bool decoded = s.decode_ok && s.decoded_frame == h.frame;
    dl->AddRectFilled(ImVec2(x, p1.y - bar), ImVec2(right, p1.y), decoded ? chosen : i == under ? hot : normal);
  }
  if (under < 0) return;
  if (hovered) {
    char bytes[48], tip[256];
    format_bytes((i64)under_header.bytes, bytes);
    RDV_TEXT(tip, "frame %llu\n%d passes    %d draws    %d dispatches\n%d commands    %d buffers    %s",
             (unsigned long long)under_header.frame, (int)under_header.passes, (int)under_header.draws,
             (int)under_header.dispatches, (int)under_header.commands, (int)under_header.buffers, bytes);
    ImGui::SetTooltip("%s", tip);
  }
  if (held && (!s.decode_ok || s.decoded_frame != under_header.frame)) decode_frame(under_header.frame);
}

void pass_list() {
  const capture::DecodedFrame* f = rdv_frame();
  if (!f) return;
  const State& s = g_rdv_state;
  const ImGuiTextFilter& filter = rdv_frame_filter();
  vn::Array<i32> shown(vn::scratch_allocator());
  for (u64 i = 0; i < f->passes.count; ++i) {
    bool matched = true;
    if (!pass_shown_draws(*f, (i32)i, &filter, shown, &matched)) continue;
    const capture::DecodedPass& p = f->passes.items[i];
    ImGui::PushID((int)i);
    const bool selected = s.selection.kind == kSelectPass && s.selection.pass == (i32)i;
    if (filter.IsActive() && !matched) ImGui::SetNextItemOpen(true);
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_OpenOnDoubleClick |
                               ImGuiTreeNodeFlags_SpanAvailWidth;
    if (selected) flags |= ImGuiTreeNodeFlags_Selected;
    if (p.draw_count <= 0) flags |= ImGuiTreeNodeFlags_Leaf;
    char label[160];
    RDV_TEXT(label, "%s `%s`", p.compute ? "compute" : "pass", rdv_pass_name(p));
    const bool open = ImGui::TreeNodeEx("##pass", flags, "%s", label);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemToggledOpen()) select(kSelectPass, (i32)i, -1, 0);
    ImGui::SameLine();
    RDV_TEXT(label, "%d %s%s", p.draw_count, p.compute ? "dispatches" : "draws", p.immediate ? "    immediate" : "");
    rdv_disabled(label);
    if (open) {
      ImGuiListClipper clipper;
      clipper.Begin((int)shown.count);
      while (clipper.Step())
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
          const i32 d = shown.items[k];
          char text[256];
          draw_label(f->draws.items[d], d, text);
          ImGui::PushID(d);
          if (rdv_item(text, s.selection.kind == kSelectDraw && s.selection.draw == d, false))
            select(kSelectDraw, (i32)i, d, 0);
          ImGui::PopID();
        }
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
}

namespace {

const char* rdv_format_of(const capture::DecodedImage& im) {
  if (im.image == 1) return "backbuffer";
  return im.desc_valid ? pixel_format_name(im.desc.format) : "destroyed";
}

int rdv_text_cmp(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }

const char* rdv_id_text(ID32 id) {
  const char* t = id ? strings::get(id) : nullptr;
  return t ? t : "";
}

}  // namespace

void frame_image_list() {
  const capture::DecodedFrame* f = rdv_frame();
  if (!f) return;
  const State& s = g_rdv_state;
  const ImGuiTextFilter& filter = rdv_frame_filter();
  vn::Array<i32> rows(vn::scratch_allocator());
  for (u64 i = 0; i < f->images.count; ++i) {
    const capture::DecodedImage& im = f->images.items[i];
    if (filter.IsActive()) {
      char text[256];
      RDV_TEXT(text, "%s %s", name_or_unnamed(im.desc_valid ? im.desc.id : 0), pixel_format_name(im.desc.format));
      if (!filter.PassFilter(text)) continue;
    }
    vn::array::push(rows, (i32)i);
  }
  if (!ImGui::BeginTable("##frame.images", 4, sorted_table_flags())) return;
  static const char* const headers[] = {"writes", "reads", "image", "format"};
  setup_sorted_columns(headers, 4, 2, 2, 1);
  if (ImGuiTableSortSpecs* spec = ImGui::TableGetSortSpecs()) {
    std::stable_sort(rows.items, rows.items + rows.count, [&](i32 ia, i32 ib) {
      const capture::DecodedImage& a = f->images.items[ia];
      const capture::DecodedImage& b = f->images.items[ib];
      for (int c = 0; c < spec->SpecsCount; ++c) {
        const ImGuiTableColumnSortSpecs& cs = spec->Specs[c];
        int d = 0;
        switch (cs.ColumnIndex) {
          case 0: d = a.writes < b.writes ? -1 : a.writes > b.writes; break;
          case 1: d = a.reads < b.reads ? -1 : a.reads > b.reads; break;
          case 2: d = rdv_text_cmp(rdv_id_text(a.desc.id), rdv_id_text(b.desc.id)); break;
          default: d = rdv_text_cmp(rdv_format_of(a), rdv_format_of(b)); break;
        }
        if (d) return cs.SortDirection == ImGuiSortDirection_Descending ? d > 0 : d < 0;
      }
      return a.reads > b.reads;
    });
  }
  const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
  for (u64 k = 0; k < rows.count; ++k) {
    const capture::DecodedImage& im = f->images.items[rows.items[k]];
    ImGui::TableNextRow();
    if (s.selection.kind == kSelectImage && s.selection.image == im.image)
      ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, header);
    ImGui::PushID((int)k);
    ImGui::TableNextColumn();
    count_cell(im.writes);
    ImGui::TableNextColumn();
    count_cell(im.reads);
    ImGui::TableNextColumn();
    image_cell(im.image);
    ImGui::TableNextColumn();
    rdv_disabled(rdv_format_of(im));
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void frame_tab() {
  State& s = g_rdv_state;
  bool on = capture::enabled();
  if (ImGui::Checkbox("record", &on)) capture::set_enabled(on);
  ImGui::SameLine();
  if (ImGui::SmallButton("clear")) capture::reset();
  ImGui::SameLine();
  char bytes[48], line[256];
  format_bytes((i64)capture::total_bytes(), bytes);
  RDV_TEXT(line, "%d / %d frames    %s", capture::count(), capture::kCaptureFrames, bytes);
  rdv_disabled(line);
  frame_bar();
  const capture::DecodedFrame* f = rdv_frame();
  if (!f) {
    rdv_disabled(capture::count() > 0 ? "pick a frame on the bar" : "turn on record, then pick a frame on the bar");
    return;
  }
  RDV_TEXT(line, "frame %llu", (unsigned long long)f->header.frame);
  rdv_text(&kHeading, line);
  ImGui::SameLine();
  RDV_TEXT(line, "%d passes    %d draws    %d dispatches    %d commands    %d images", (int)f->header.passes,
           (int)f->header.draws, (int)f->header.dispatches, (int)f->header.commands, (int)f->images.count);
  rdv_disabled(line);
  rdv_frame_filter().Draw("filter", 240);
  static f32 list_width = 0;
  const f32 row = ImGui::GetContentRegionAvail().x;
  if (list_width <= 0) list_width = row * 0.45f;
  ImGui::BeginChild("##frame.list", ImVec2(list_width, 0), true);
  if (ImGui::BeginTabBar("##frame.lists")) {
    if (ImGui::BeginTabItem("passes")) {
      pass_list();
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("images")) {
      frame_image_list();
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  ImGui::EndChild();
  vorn::debugvis::side_split("##frame.split", &list_width, row);
  ImGui::BeginChild("##frame.detail", ImVec2(0, 0), true);
  const Selection sel = s.selection;
  if (sel.kind == kSelectPass && rdv_pass_ok(*f, sel.pass)) pass_detail(sel.pass);
  else if (sel.kind == kSelectDraw && rdv_draw_ok(*f, sel.draw)) draw_detail(sel.draw);
  else if (sel.kind == kSelectImage && sel.image != 0) image_detail(sel.image);
  else rdv_disabled("select a pass, draw or image");
  ImGui::EndChild();
}

// --- detail views -------------------------------------------------------------------------

const char* write_mask_text(u32 mask, char* out) {
  if ((mask & 15) == 0) return strcpy(out, "none");
  const char channels[4] = {'r', 'g', 'b', 'a'};
  for (int i = 0; i < 4; ++i) out[i] = (mask & (8u >> i)) ? channels[i] : '_';
  out[4] = 0;
  return out;
}

i32 command_draw(const capture::DecodedFrame& f, i32 line) {
  if (line < 0 || (u64)line >= f.lines.count) return -1;
  const i32 d = f.lines.items[line].draw;
  return rdv_draw_ok(f, d) ? d : -1;
}

i32 attachment_rows(const backend::RenderPassInfo& pass, AttachmentRow* out) {
  static const char* const color[4] = {"color 0", "color 1", "color 2", "color 3"};
  static const char* const resolve[4] = {"resolve 0", "resolve 1", "resolve 2", "resolve 3"};
  i32 n = 0;
  for (i32 i = 0; i < 4; ++i) {
    if (pass.color[i].image) out[n++] = AttachmentRow{color[i], pass.color[i].image, i, false};
    if (pass.color[i].resolve) out[n++] = AttachmentRow{resolve[i], pass.color[i].resolve, i, true};
  }
  if (pass.depth.image) out[n++] = AttachmentRow{"depth", pass.depth.image, 4, false};
  if (pass.stencil.image) out[n++] = AttachmentRow{"stencil", pass.stencil.image, 5, false};
  return n;
}

i32 output_rows(const backend::RenderPassInfo& pass, AttachmentRow* out) {
  AttachmentRow all[10];
  const i32 count = attachment_rows(pass, all);
  i32 n = 0;
  for (i32 i = 0; i < count; ++i)
    if (!all[i].resolve || pass.color[all[i].index].image) out[n++] = all[i];
  return n;
}

void image_tooltip(Image h) {
  ImGui::BeginTooltip();
  char line[256];
  if (image::valid(h)) {
    const ImageDesc d = image::get_desc(h);
    RDV_TEXT(line, "%s #%u", name_or_unnamed(d.id), (unsigned)h);
    ImGui::TextUnformatted(line);
    RDV_TEXT(line, "%ux%u    %s    %s    %u mips    %u layers", d.width, d.height, image_type_name(d.type),
             pixel_format_name(d.format), d.levels, d.layers);
    rdv_disabled(line);
    imgui::inspect::preview(h, 256, 0);
  } else {
    RDV_TEXT(line, "#%u was destroyed", (unsigned)h);
    rdv_disabled(line);
  }
  ImGui::EndTooltip();
}

void show_in_images_tab(Image h) {
  State& s = g_rdv_state;
  s.images_selected = h;
  s.images_request = true;
  s.images_scroll = true;
}

u32 image_cell(Image h) {
  if (h == 1) {
    ImGui::TextUnformatted("screen");
    ImGui::SameLine();
    rdv_disabled("backbuffer");
    return kCellScreen;
  }
  ImGui::PushID((int)h);
  const bool live = image::valid(h);
  char label[160];
  if (live) RDV_TEXT(label, "%s #%u", name_or_unnamed(image::get_desc(h).id), (unsigned)h);
  else RDV_TEXT(label, "#%u (destroyed)", (unsigned)h);
  if (rdv_link(label)) select(kSelectImage, -1, -1, h);
  if (ImGui::IsItemHovered()) image_tooltip(h);
  ImGui::SameLine();
  const char* reason = imgui::inspect::why_not_viewable(h);
  ImGui::BeginDisabled(reason != nullptr);
  if (ImGui::SmallButton("inspect")) imgui::inspect::open(h);
  ImGui::EndDisabled();
  if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason);
  ImGui::SameLine();
  ImGui::BeginDisabled(!live);
  if (ImGui::SmallButton("list")) show_in_images_tab(h);
  ImGui::EndDisabled();
  ImGui::PopID();
  return kCellLink | kCellInspect | kCellList;
}

namespace {

void rdv_detail_row(const char* label, const char* value) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  rdv_disabled(label);
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(value);
}

constexpr ImGuiTableFlags kRdvDetailTable =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;

void rdv_heading(const char* text) {
  ImGui::Spacing();
  rdv_text(&kHeading, text);
}

}  // namespace

void pass_detail(i32 index) {
  const capture::DecodedFrame* f = rdv_frame();
  if (!f || !rdv_pass_ok(*f, index)) return;
  const capture::DecodedPass& p = f->passes.items[index];
  char line[256];
  RDV_TEXT(line, "%s `%s`", p.compute ? "compute" : "pass", rdv_pass_name(p));
  rdv_text(&kHeading, line);
  RDV_TEXT(line, "buffer %u    %d commands    %d %s%s", (unsigned)p.buffer, p.line_count, p.draw_count,
           p.compute ? "dispatches" : "draws", p.immediate ? "    submitted immediately" : "");
  rdv_disabled(line);
  if (!p.compute) {
    const backend::RenderPassInfo& info = p.pass;
    RDV_TEXT(line, "target region %.2f %.2f %.2f %.2f", info.region[0], info.region[1], info.region[2], info.region[3]);
    rdv_disabled(line);
    AttachmentRow rows[10];
    const i32 n = attachment_rows(info, rows);
    if (ImGui::BeginTable("##pass.attachments", 5, kRdvDetailTable)) {
      ImGui::TableSetupColumn("slot");
      ImGui::TableSetupColumn("image", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("load");
      ImGui::TableSetupColumn("store");
      ImGui::TableSetupColumn("clear");
      ImGui::TableHeadersRow();
      for (i32 i = 0; i < n; ++i) {
        const AttachmentRow& r = rows[i];
        u32 load = 0, store = 0;
        char clear[96] = "";
        if (r.index < 4) {
          const backend::PassColor& c = info.color[r.index];
          load = r.resolve ? (u32)LoadAction::dont_care : c.load_action;
          store = c.store_action;
          if (!r.resolve && load == (u32)LoadAction::clear)
            RDV_TEXT(clear, "%.2f %.2f %.2f %.2f", c.clear[0], c.clear[1], c.clear[2], c.clear[3]);
        } else if (r.index == 4) {
          load = info.depth.load_action, store = info.depth.store_action;
          if (load == (u32)LoadAction::clear) RDV_TEXT(clear, "%.4f", info.depth.clear);
        } else {
          load = info.stencil.load_action, store = info.stencil.store_action;
          if (load == (u32)LoadAction::clear) RDV_TEXT(clear, "%u", info.stencil.clear);
        }
        ImGui::PushID(r.slot);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        rdv_disabled(r.slot);
        ImGui::TableNextColumn();
        image_cell(r.image);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(rdv_load(load));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(rdv_store(store));
        ImGui::TableNextColumn();
        rdv_disabled(clear);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  rdv_heading("commands");
  if (!ImGui::BeginTable("##pass.commands", 2, kRdvDetailTable | ImGuiTableFlags_ScrollY)) return;
  ImGui::TableSetupColumn("#");
  ImGui::TableSetupColumn("command", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  const i32 first = std::max(p.first_line, 0);
  const i32 count = (i32)std::min<i64>(std::max(p.line_count, 0), (i64)f->lines.count - first);
  ImGuiListClipper clipper;
  clipper.Begin(std::max(count, 0));
  while (clipper.Step())
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      const i32 li = first + k;
      const capture::DecodedLine& l = f->lines.items[li];
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      RDV_TEXT(line, "%d", li);
      rdv_disabled(line);
      ImGui::TableNextColumn();
      char text[capture::kLineChars + 1];
      strings::format_cut(text, sizeof text, "%.*s", (int)capture::kLineChars, l.text);
      const i32 d = command_draw(*f, li);
      if (d < 0) {
        ImGui::TextUnformatted(text);
        continue;
      }
      ImGui::PushID(li);
      if (rdv_link(text)) select(kSelectDraw, index, d, 0);
      ImGui::PopID();
    }
  ImGui::EndTable();
}

void draw_detail(i32 index) {
  const capture::DecodedFrame* f = rdv_frame();
  if (!f || !rdv_draw_ok(*f, index)) return;
  const capture::DecodedDraw& d = f->draws.items[index];
  const bool dispatch = d.command == backend::CommandKind::dispatch;
  char line[256];
  RDV_TEXT(line, "%s #%d", dispatch ? "dispatch" : "draw", index);
  rdv_text(&kHeading, line);
  const capture::DecodedPass* pass = rdv_pass_ok(*f, d.pass) ? &f->passes.items[d.pass] : nullptr;
  if (pass) {
    ImGui::SameLine();
    rdv_disabled("in");
    ImGui::SameLine();
    RDV_TEXT(line, "%s `%s`", pass->compute ? "compute" : "pass", rdv_pass_name(*pass));
    if (rdv_link(line)) select(kSelectPass, d.pass, -1, 0);
  }
  if (ImGui::BeginTable("##draw.detail", 2, ImGuiTableFlags_SizingFixedFit)) {
    RDV_TEXT(line, "%s", name_or_unnamed(d.state_name));
    rdv_detail_row("basis", line);
    RDV_TEXT(line, "#%u", (unsigned)d.state);
    rdv_detail_row("state", line);
    if (dispatch) {
      RDV_TEXT(line, "%d x %d x %d", d.groups[0], d.groups[1], d.groups[2]);
      rdv_detail_row("groups", line);
    } else {
      const char* geo_name = d.geometry_names[0] ? strings::get(d.geometry_names[0]) : nullptr;
      if (!d.geometry) RDV_TEXT(line, "-");
      else if (geo_name) RDV_TEXT(line, "%s #%u", geo_name, (unsigned)d.geometry);
      else RDV_TEXT(line, "#%u", (unsigned)d.geometry);
      rdv_detail_row("geometry", line);
      if (d.material) {
        RDV_TEXT(line, "#%u", (unsigned)d.material);
        rdv_detail_row("material", line);
      }
      RDV_TEXT(line, "%s    %lld %s from %lld    x%lld", rdv_enum(d.primitive, kRdvPrimitive, 5), (long long)d.count,
               d.indexed ? "indices" : "vertices", (long long)d.first, (long long)d.instance_count);
      rdv_detail_row("primitive", line);
      RDV_TEXT(line, "cull %s    winding %s", rdv_enum(d.cull, kRdvCull, 3), d.winding == (u32)Winding::ccw ? "ccw" : "cw");
      rdv_detail_row("raster", line);
      const backend::DepthStencilState& ds = d.depth_stencil;
      RDV_TEXT(line, "test %s    write %s    %s%s", ds.depth_test ? "on" : "off", ds.depth_write ? "on" : "off",
               rdv_compare(ds.depth_compare), ds.bias_enabled ? "    biased" : "");
      rdv_detail_row("depth", line);
      RDV_TEXT(line, "test %s    ref front %u back %u", ds.stencil_test ? "on" : "off", d.stencil_front, d.stencil_back);
      rdv_detail_row("stencil", line);
      if (!d.scissor_reset) {
        RDV_TEXT(line, "%.0f %.0f %.0f %.0f", d.scissor[0], d.scissor[1], d.scissor[2], d.scissor[3]);
        rdv_detail_row("scissor", line);
      }
      if (d.viewport[2] > 0 || d.viewport[3] > 0) {
        RDV_TEXT(line, "%.0f %.0f %.0f %.0f", d.viewport[0], d.viewport[1], d.viewport[2], d.viewport[3]);
        rdv_detail_row("viewport", line);
      }
    }
    ImGui::EndTable();
  }
  // The draw's bindings, clamped to what the frame holds.
  const u64 b0 = std::min<u64>(d.first_binding, f->bindings.count);
  const u64 b1 = std::min<u64>(b0 + d.binding_count, f->bindings.count);
  rdv_heading("bindings");
  if (ImGui::BeginTable("##draw.bindings", 5, kRdvDetailTable)) {
    ImGui::TableSetupColumn("slot");
    ImGui::TableSetupColumn("input", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("buffer");
    ImGui::TableSetupColumn("index");
    ImGui::TableSetupColumn("count");
    ImGui::TableHeadersRow();
    for (u64 i = b0; i < b1; ++i) {
      const InputBinding& b = f->bindings.items[i];
      const InputOrigin o = input_buffer_origin(b.buffer);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      RDV_TEXT(line, "%u", (unsigned)b.binding);
      ImGui::TextUnformatted(line);
      ImGui::TableNextColumn();
      RDV_TEXT(line, "%s", name_or_unnamed(o.input));
      ImGui::TextUnformatted(line);
      ImGui::SameLine();
      RDV_TEXT(line, "%s / %s", name_or_unnamed(o.library), name_or_unnamed(o.block));
      rdv_disabled(line);
      ImGui::TableNextColumn();
      RDV_TEXT(line, "#%u", (unsigned)b.buffer);
      rdv_disabled(line);
      ImGui::TableNextColumn();
      RDV_TEXT(line, "%u", (unsigned)b.index);
      ImGui::TextUnformatted(line);
      ImGui::TableNextColumn();
      RDV_TEXT(line, "%u", (unsigned)b.count);
      ImGui::TextUnformatted(line);
    }
    ImGui::EndTable();
  }
  rdv_heading("inputs");
  if (ImGui::BeginTable("##draw.images", 2, kRdvDetailTable)) {
    ImGui::TableSetupColumn("input");
    ImGui::TableSetupColumn("image", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    int row = 0;
    for (u64 i = b0; i < b1; ++i)
      for (const capture::SnapshotEntry& e : f->snapshot) {
        if (e.buffer != f->bindings.items[i].buffer) continue;
        ImGui::PushID(row++);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (e.element > 0) RDV_TEXT(line, "%s[%u]", name_or_unnamed(e.field), (unsigned)e.element);
        else RDV_TEXT(line, "%s", name_or_unnamed(e.field));
        ImGui::TextUnformatted(line);
        ImGui::TableNextColumn();
        if (e.live) image_cell(e.binding[0]);
        else {
          rdv_disabled("not bound");
          if (ImGui::IsItemHovered()) {
            if (e.binding[2]) ImGui::SetTooltip("#%u was not a live image when recorded, the backend skips it", e.binding[0]);
            else ImGui::SetTooltip("no image was set on this input, the backend skips it");
          }
        }
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  if (dispatch || !pass) return;
  rdv_heading("outputs");
  if (!ImGui::BeginTable("##draw.outputs", 5, kRdvDetailTable)) return;
  ImGui::TableSetupColumn("target");
  ImGui::TableSetupColumn("image", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("format");
  ImGui::TableSetupColumn("writes");
  ImGui::TableSetupColumn("blend");
  ImGui::TableHeadersRow();
  AttachmentRow rows[10];
  const i32 n = output_rows(pass->pass, rows);
  const backend::DepthStencilState& ds = d.depth_stencil;
  for (i32 i = 0; i < n; ++i) {
    const AttachmentRow& r = rows[i];
    ImGui::PushID(r.slot);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    rdv_disabled(r.slot);
    ImGui::TableNextColumn();
    image_cell(r.image);
    ImGui::TableNextColumn();
    rdv_disabled(r.image == 1 ? "backbuffer" : image::valid(r.image) ? pixel_format_name(image::get_desc(r.image).format)
                                                                      : "destroyed");
    ImGui::TableNextColumn();
    char mask[8];
    if (r.index < 4 && r.resolve) {
      rdv_disabled("resolve");
      ImGui::TableNextColumn();
    } else if (r.index < 4) {
      const backend::ColorTarget& t = d.blends[r.index];
      if (!d.state_live) {
        rdv_disabled("?");
        ImGui::TableNextColumn();
        rdv_disabled("state not live");
      } else {
        if ((t.write_mask & 15) == 0) rdv_disabled("none");
        else ImGui::TextUnformatted(write_mask_text(t.write_mask, mask));
        ImGui::TableNextColumn();
        if (!t.blending) rdv_disabled("off");
        else {
          RDV_TEXT(line, "rgb %s(%s, %s)    a %s(%s, %s)", rdv_op(t.op_rgb), rdv_factor(t.src_rgb), rdv_factor(t.dest_rgb),
                   rdv_op(t.op_alpha), rdv_factor(t.src_alpha), rdv_factor(t.dest_alpha));
          ImGui::TextUnformatted(line);
        }
      }
    } else if (r.index == 4) {
      if (ds.depth_write) ImGui::TextUnformatted("depth");
      else rdv_disabled(ds.depth_test ? "read only" : "none");
      ImGui::TableNextColumn();
      if (ds.depth_test) {
        RDV_TEXT(line, "test %s", rdv_compare(ds.depth_compare));
        ImGui::TextUnformatted(line);
      } else rdv_disabled("test off");
    } else {
      if (ds.stencil_test) ImGui::TextUnformatted("stencil");
      else rdv_disabled("none");
      ImGui::TableNextColumn();
      if (ds.stencil_test) {
        RDV_TEXT(line, "ref front %u back %u", d.stencil_front, d.stencil_back);
        ImGui::TextUnformatted(line);
      } else rdv_disabled("test off");
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void image_detail(Image h) {
  const capture::DecodedFrame* f = rdv_frame();
  image_cell(h);
  char line[256];
  if (image::valid(h)) {
    const ImageDesc d = image::get_desc(h);
    RDV_TEXT(line, "%ux%u    %s    %s    %u mips    %u layers", d.width, d.height, image_type_name(d.type),
             pixel_format_name(d.format), d.levels, d.layers);
    rdv_disabled(line);
    imgui::inspect::preview(h, 256, 0);
  }
  if (!f) return;
  rdv_heading("used in this frame");
  if (!ImGui::BeginTable("##image.sites", 4, kRdvDetailTable)) return;
  ImGui::TableSetupColumn("pass", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("as");
  ImGui::TableSetupColumn("access");
  ImGui::TableSetupColumn("draws");
  ImGui::TableHeadersRow();
  int row = 0;
  for (const capture::DecodedUse& u : f->uses) {
    if (u.image != h) continue;
    ImGui::PushID(row++);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const bool pass_ok = rdv_pass_ok(*f, u.pass);
    RDV_TEXT(line, "#%d `%s`", u.pass, pass_ok ? rdv_pass_name(f->passes.items[u.pass]) : "<unnamed>");
    if (pass_ok) {
      if (rdv_link(line)) {
        if (u.draw == -1 || !rdv_draw_ok(*f, u.draw)) select(kSelectPass, u.pass, -1, 0);
        else select(kSelectDraw, u.pass, u.draw, 0);
      }
    } else ImGui::TextUnformatted(line);
    ImGui::TableNextColumn();
    name_cell(u.name, "<unnamed>");
    ImGui::TableNextColumn();
    rdv_text(u.write ? &kCaution : &kGood, u.write ? "write" : "read");
    ImGui::TableNextColumn();
    if (!u.write) {
      RDV_TEXT(line, "%u", (unsigned)u.count);
      ImGui::TextUnformatted(line);
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

}  // namespace vorn::render::debugvis
