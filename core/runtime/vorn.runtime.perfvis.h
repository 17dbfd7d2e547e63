#pragma once

// The performance overlay: a small panel in a window corner with the CPU and GPU frame times
// (and bar graphs of their histories in the expanded mode) and, once the code-icon names are
// known, two rows of render counters. Drawn every frame by the console's tick into the
// renderer's overlay draw context with the engine's immediate drawing, not ImGui. The layout is
// computed apart from the drawing (`perfvis_layout`), so it can be checked without a renderer.

#include <string>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime::debugvis {

// 0 compact, 1 expanded, 2 hidden; read every frame.
constexpr ID32 kPerfvisModeSetting = core::id32("engine.debug.perfvis.mode");
// The scale of every size (<= 0: 1).
constexpr ID32 kPerfvisScaleSetting = core::id32("engine.debug.perfvis.scale");
// The corner 0-3, read once a process, then changed only by the anchor chord.
constexpr ID32 kPerfvisAnchorSetting = core::id32("engine.debug.perfvis.anchor");
static_assert(kPerfvisModeSetting == 0xB483A2D0u && kPerfvisScaleSetting == 0xEFB17DB7u &&
              kPerfvisAnchorSetting == 0xEEAB96EEu);

// "%.2fM", "%.1fk" or "%lld" of a count.
void format_count(char out[32], f64 count);

// The widest counter row seen, in units of the scale, per mode (index 1 expanded); only grows.
extern f32 perfvis_widths[2];
// The overlay's own text objects: cpu label, cpu average, gpu label, gpu average, calls,
// draws, triangles, cull, then the icons layers, symbol, breakpoint and camera.
constexpr i32 kPerfvisSlots = 12;
extern u32 perfvis_text_slots[kPerfvisSlots];

// What one frame of the overlay shows, read from the settings, plots and worlds.
struct PerfFigures {
  i32 mode = 0;
  f32 scale = 1;
  i32 anchor = 0;
  bool icons = false;
  f64 cpu_ms = 0, cpu_avg = 0, gpu_ms = 0, gpu_avg = 0;
  std::vector<f64> cpu_history, gpu_history;  // ms
  f64 submitted = 0, visible = 0;             // culling, over every world's camera
  f64 tris = 0, calls = 0, draws = 0;
};

struct PerfRect {
  f32 x, y, width, height, depth;
  f32 color[4];
};
// A text in its box (x, y, width, height): align 0 left, 1 centre, 2 right, centred vertically;
// `counter` texts take markup and report their width back into perfvis_widths.
struct PerfText {
  f32 box[4];
  f32 size;
  u32 align;
  f32 color[4];
  std::string text;
  i32 slot;
  bool counter;
  i32 row;  // counter row 0 or 1 (-1: a timing text)
};
struct PerfLayout {
  f32 x = 0, y = 0, width = 0, height = 0;
  std::vector<PerfRect> rects;  // in drawing order, the background first
  std::vector<PerfText> texts;
};

// Lays the panel out in a window of width x height points (y up); nothing for mode 2.
void perfvis_layout(const PerfFigures& figures, f32 width, f32 height, PerfLayout& out);
// Reads the figures, lays out and draws into the draw context.
void perfvis_draw(u32 ctx, f32 width, f32 height);
// The figures perfvis_draw would show now (reads the anchor setting once).
void perfvis_figures(PerfFigures& out);
// The kept mode and anchor (-1 until read); the console's chords change them.
i32 perfvis_mode();
i32 perfvis_anchor();
void perfvis_set_mode(i32 mode);
void perfvis_set_anchor(i32 anchor);
// Forgets the text objects (destroyed), the icons flag, the widths and the kept figures.
void perfvis_reset();

}  // namespace vorn::runtime::debugvis
