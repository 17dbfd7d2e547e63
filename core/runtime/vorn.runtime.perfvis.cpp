// The performance overlay: its figures, its layout (rectangles and texts) and their drawing.

#include "core/runtime/vorn.runtime.perfvis.h"

#include <algorithm>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::runtime::debugvis {

f32 perfvis_widths[2] = {0, 0};
u32 perfvis_text_slots[kPerfvisSlots] = {};

namespace {

struct Kept {
  i32 mode = 0;
  i32 anchor = -1;
  bool icons = false;
};
Kept g_perf;

enum Slot { kCpuLabel, kCpuAvg, kGpuLabel, kGpuAvg, kCalls, kDraws, kTris, kCull, kIconLayers, kIconSymbol,
            kIconBreakpoint, kIconCamera };

constexpr f32 kPanel[4] = {0.1f, 0.1f, 0.12f, 0.8f};
constexpr f32 kGraph[4] = {0.14f, 0.14f, 0.16f, 0.9f};
constexpr f32 kLine[4] = {0.55f, 0.55f, 0.58f, 1.0f};
constexpr f32 kCpu[4] = {0.95f, 0.45f, 0.55f, 1.0f};
constexpr f32 kGpu[4] = {0.7f, 0.55f, 0.95f, 1.0f};
constexpr f32 kSlow[4] = {0.95f, 0.55f, 0.25f, 1.0f};
constexpr f32 kCounter[4] = {0.9f, 0.9f, 0.92f, 1.0f};
constexpr f64 kBudgetMs = 16.7;

constexpr ID32 kCpuPlot = core::id32("engine.tick.duration");
constexpr ID32 kGpuPlot = core::id32("engine.render.gpu.duration");
constexpr ID32 kLato = core::id32("vorn: font/lato");
constexpr ID32 kCodeIcons = core::id32("vorn: font/code/codeicons");

void rect(PerfLayout& out, f32 x, f32 y, f32 w, f32 h, f32 depth, const f32 c[4]) {
  out.rects.push_back(PerfRect{x, y, w, h, depth, {c[0], c[1], c[2], c[3]}});
}

void text(PerfLayout& out, f32 x, f32 y, f32 w, f32 h, f32 size, u32 align, const f32 c[4], std::string s, i32 slot,
          bool counter, i32 row) {
  out.texts.push_back(PerfText{{x, y, w, h}, size, align, {c[0], c[1], c[2], c[3]}, std::move(s), slot, counter, row});
}

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
  char buffer[192];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// One timing row: label and average texts, and in the expanded mode the graph with its bars.
void timing_row(PerfLayout& out, const PerfFigures& f, f32 y, f32 max_ms, bool cpu) {
  const f32 S = f.scale, x = out.x, W = out.width;
  const bool expanded = f.mode == 1;
  const f64 latest = cpu ? f.cpu_ms : f.gpu_ms, avg = cpu ? f.cpu_avg : f.gpu_avg;
  const f32* bar = cpu ? kCpu : kGpu;
  const f32* color = avg > kBudgetMs ? kSlow : bar;
  std::string label, average;
  if (cpu || latest > 0 || avg > 0) {
    label = printf_text("%s %6.2f", cpu ? "cpu" : "gpu", latest);
    average = printf_text("%6.2f avg", avg);
  } else {
    label = "gpu   --";
    average = "   -- avg";
  }
  const f32 g = expanded ? 28 * S : 0;
  text(out, x + 6 * S, y + g, W - 12 * S, 18 * S, 16 * S, 0, color, label, cpu ? kCpuLabel : kGpuLabel, false, -1);
  text(out, x + 6 * S, y + g, W - 12 * S, 18 * S, 16 * S, 2, color, average, cpu ? kCpuAvg : kGpuAvg, false, -1);
  if (!expanded) return;
  const f32 graph_w = W - 12 * S, graph_h = 28 * S;
  rect(out, x + 6 * S, y, graph_w, graph_h, 1991, kGraph);
  const f32 line_y = y + graph_h * (f32)(kBudgetMs / max_ms);
  if (line_y >= y && line_y <= y + graph_h) rect(out, x + 6 * S, line_y, graph_w, 1, 1992, kLine);
  const std::vector<f64>& h = cpu ? f.cpu_history : f.gpu_history;
  const u64 n = h.size();
  if (n < 2) return;
  const u64 k = (n + 29) / 30;
  for (u64 i = 0; i < 30; ++i) {
    const u64 first = i * k, last = std::min(first + k, n);
    if (first >= last) break;
    f64 G = 0;
    for (u64 j = first; j < last; ++j) G = std::max(G, h[j]);
    if (G <= 0) continue;
    const f32 bh = std::max(1.0f, std::min(graph_h, (f32)(G / max_ms) * graph_h));
    rect(out, x + 6 * S + (f32)i * graph_w / 30, y, graph_w / 30, bh, 1992, bar);
  }
}

// One counter row: two icons and two value texts, every cell 18S high.
void counter_row(PerfLayout& out, f32 S, f32 y, f32 shift, const char* left_icon, i32 left_icon_slot,
                 const char* right_icon, i32 right_icon_slot, std::string left, i32 left_slot, std::string right,
                 i32 right_slot, i32 row) {
  const f32 x = out.x, W = out.width, icon = 19.2f * S, value_w = W - 12 * S - icon - 2 * S;
  text(out, x + 6 * S - shift, y, icon, 18 * S, icon, 1, kCounter, left_icon, left_icon_slot, true, -1);
  text(out, x + W - 6 * S - icon, y, icon, 18 * S, icon, 1, kCounter, right_icon, right_icon_slot, true, -1);
  text(out, x + 6 * S + icon + 2 * S, y, value_w, 18 * S, 12.8f * S, 0, kCounter, std::move(left), left_slot, true, row);
  text(out, x + 6 * S, y, value_w, 18 * S, 12.8f * S, 2, kCounter, std::move(right), right_slot, true, row);
}

}  // namespace

void format_count(char out[32], f64 count) {
  if (count >= 1000000.0)
    snprintf(out, 32, "%.2fM", count / 1000000.0);
  else if (count >= 1000.0)
    snprintf(out, 32, "%.1fk", count / 1000.0);
  else
    snprintf(out, 32, "%lld", (long long)count);
}

void perfvis_layout(const PerfFigures& f, f32 width, f32 height, PerfLayout& out) {
  out = PerfLayout{};
  if (f.mode == 2) return;
  const f32 S = f.scale;
  const bool expanded = f.mode == 1;
  const f32 D = expanded ? 18 * S + 28 * S : 18 * S;
  const f32 W = std::max(S * perfvis_widths[expanded ? 1 : 0] + 12 * S, 160 * S);
  const f32 H = 6 * S + 2 * D + 6 * S + (f.icons ? 2 * 18 * S + 3 * S : 0);
  const i32 anchor = f.anchor >= 0 && f.anchor <= 3 ? f.anchor : 0;
  out.width = W;
  out.height = H;
  out.x = anchor == 1 || anchor == 2 ? 0 : width - W;
  out.y = anchor <= 1 ? height - H - 8 * S : 8 * S;
  f64 max_ms = kBudgetMs;
  for (f64 v : f.cpu_history) max_ms = std::max(max_ms, v);
  for (f64 v : f.gpu_history) max_ms = std::max(max_ms, v);
  rect(out, out.x, out.y, W, H, 1990, kPanel);
  timing_row(out, f, out.y + 6 * S + D, (f32)max_ms, true);
  timing_row(out, f, out.y + 6 * S, (f32)max_ms, false);
  if (!f.icons) return;
  char visible[32], submitted[32], tris[32], calls[32], draws[32];
  std::string cull;
  if (f.submitted < 1) {
    cull = "[none](color=#e6e6eb80)";
  } else {
    format_count(visible, f.visible);
    format_count(submitted, f.submitted);
    cull = printf_text("[%.0f%%](color=#f6f6f680 scale=0.8 baseline=0.4) [%s/%s](color=#e6e6eb80)",
                       (f.submitted - f.visible) * 100.0 / f.submitted, visible, submitted);
  }
  format_count(tris, f.tris);
  format_count(calls, f.calls);
  format_count(draws, f.draws);
  std::string tris_text, calls_text, draws_text, cull_text;
  if (expanded) {
    calls_text = printf_text("calls [%s](color=#e6e6eb80)", calls);
    draws_text = printf_text("[%s](color=#e6e6eb80) draws", draws);
    tris_text = printf_text("tris [%s](color=#e6e6eb80)", tris);
    cull_text = cull + " cull";
  } else {
    calls_text = printf_text("[%s](color=#e6e6eb80)", calls);
    draws_text = printf_text("[%s](color=#e6e6eb80)", draws);
    tris_text = printf_text("[%s](color=#e6e6eb80)", tris);
    cull_text = cull;
  }
  const f32 row = out.y + 6 * S + 2 * D;
  counter_row(out, S, row, 1.5f * S, "[$code.debug-breakpoint-function-unverified](scale=1.25)", kIconBreakpoint,
              "$code.device-camera-video", kIconCamera, tris_text, kTris, cull_text, kCull, 0);
  counter_row(out, S, row + 21 * S, 2 * S, "$code.layers-active", kIconLayers, "$code.symbol-misc", kIconSymbol,
              calls_text, kCalls, draws_text, kDraws, 1);
}

void perfvis_figures(PerfFigures& f) {
  const bool have_settings = settings::initialized();
  f.mode = have_settings ? settings::get_int32(kPerfvisModeSetting, 0) : g_perf.mode;
  if (f.mode < 0 || f.mode > 2) f.mode = 0;
  g_perf.mode = f.mode;
  f.scale = have_settings ? (f32)settings::get_number(kPerfvisScaleSetting, 1.0) : 1.0f;
  if (!(f.scale > 0)) f.scale = 1.0f;
  if (g_perf.anchor < 0) {
    const i32 read = have_settings ? settings::get_int32(kPerfvisAnchorSetting, 0) : 0;
    spdlog::info("vorn / debugvis / perfvis anchor read from settings = {}\n", read);
    g_perf.anchor = read >= 0 && read <= 3 ? read : 0;
  }
  f.anchor = g_perf.anchor;
  if (!g_perf.icons && assets::initialized()) {
    if (u32 h = assets::get_handle(script::kSettingsAssetType, kCodeIcons)) {
      settings::apply(h);
      g_perf.icons = true;
    }
  }
  f.icons = g_perf.icons;
  f.cpu_ms = plot::latest(kCpuPlot) * 1000;
  f.cpu_avg = plot::average(kCpuPlot) * 1000;
  f.gpu_ms = plot::latest(kGpuPlot) * 1000;
  f.gpu_avg = plot::average(kGpuPlot) * 1000;
  vn::Array<plot::Sample> samples(vn::default_allocator());
  plot::history(kCpuPlot, samples);
  f.cpu_history.clear();
  for (const plot::Sample& s : samples) f.cpu_history.push_back(s.value * 1000);
  samples.count = 0;
  plot::history(kGpuPlot, samples);
  f.gpu_history.clear();
  for (const plot::Sample& s : samples) f.gpu_history.push_back(s.value * 1000);
  if (!f.icons) return;
  f.submitted = f.visible = 0;
  vn::Array<world::World> worlds(vn::default_allocator());
  world::list(worlds);
  for (world::World w : worlds) {
    world::Entity e = world::entity::get_named(w, core::id32("cull"));
    if (!e) e = world::entity::get_named(w, core::id32("render"));
    if (!e || !world::camera::has(e)) continue;
    u32 counts[2] = {0, 0};
    world::camera::get_cull_stats(e, counts);
    f.submitted += counts[0];
    f.visible += counts[1];
  }
  const u64 frame = vorn::frame::index();
  f.tris = plot::latest_before(core::id32("render.tris.frame"), frame);
  f.calls = plot::latest_before(core::id32("render.draws.frame"), frame);
  f.draws = plot::latest_before(core::id32("render.geo.frame"), frame);
}

void perfvis_draw(u32 ctx, f32 width, f32 height) {
  PerfFigures f;
  perfvis_figures(f);
  if (f.mode == 2) return;
  PerfLayout layout;
  perfvis_layout(f, width, height, layout);
  for (const PerfRect& r : layout.rects) draw_rect(ctx, r.x, r.y, r.width, r.height, r.depth, r.color);
  const u32 font = assets::initialized() ? assets::get_handle(render::kFontAssetType, kLato) : 0;
  f32 row_width[2] = {0, 0};
  for (const PerfText& t : layout.texts) {
    u32& slot = perfvis_text_slots[t.slot];
    if (slot && !render::text::valid(slot)) slot = 0;
    if (!slot) {
      render::Material material = 0;
      render::material_clone(material, draw::get_text_material(ctx));
      slot = render::text::create(material, t.size, font, glm::vec4(kCounter[0], kCounter[1], kCounter[2], kCounter[3]), 0);
      if (!slot && material) render::material::destroy(material);
      if (slot && t.counter) render::text::set_enable_markup(slot, true);
    }
    if (!slot) continue;
    draw::TextStyle style;
    style.font = font;
    style.size = t.size;
    style.color = glm::vec4(t.color[0], t.color[1], t.color[2], t.color[3]);
    style.align = t.align;
    style.align_vertical = 1;
    style.markup = t.counter ? 1 : 0;
    // Icon references ("$code.name") become their glyphs.
    vn::Array<char> shown(vn::default_allocator());
    strings::icons_apply(t.text.c_str(), (i32)t.text.size(), shown);
    draw::text_styled(ctx, glm::vec4(t.box[0], t.box[1], t.box[2], t.box[3]), 1993, shown.items, style, slot,
                      (i64)shown.count);
    if (t.row >= 0) row_width[t.row] += render::text::get_extents(slot, 0, -1).z;
  }
  if (!f.icons) return;
  const f32 S = f.scale;
  for (f32 values : row_width) {
    const f32 need = (values + 2 * (19.2f * S + 2 * S) + 12 * S) / S;
    f32& kept = perfvis_widths[f.mode == 1 ? 1 : 0];
    if (need > kept) kept = need;
  }
}

i32 perfvis_mode() { return g_perf.mode; }
i32 perfvis_anchor() { return g_perf.anchor; }
void perfvis_set_mode(i32 mode) { g_perf.mode = mode; }
void perfvis_set_anchor(i32 anchor) { g_perf.anchor = anchor; }

void perfvis_reset() {
  for (u32& slot : perfvis_text_slots) {
    if (slot && render::text::valid(slot)) render::text::destroy(slot);
    slot = 0;
  }
  g_perf.icons = false;
  perfvis_widths[0] = perfvis_widths[1] = 0;
}

}  // namespace vorn::runtime::debugvis
