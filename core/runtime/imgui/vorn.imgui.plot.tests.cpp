// "imgui.plot": the plot layer on a bridge instance that never renders: the mapping on linear,
// log and inverted axes, limit and zoom constraints, ticks and their formats, fitting past NaN,
// empty and non-positive log data, the "always" condition, wheel zoom, drag pan, box zoom and
// double-click fit driven by injected events, and the hover queries.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("imgui.plot");

namespace {

using namespace vorn;
namespace plot = vorn::imgui::plot;
namespace fixture = vorn::imgui::test;

constexpr f64 kNaN = NAN;

// The panel frame fixture: one focused window at the origin without a title bar.
using PlotHost = fixture::Frame;

// A plot of 200 x 100 without title, labels or tick labels; `setup` before its items.
bool plain_plot(const char* id, const std::function<void()>& setup) {
  if (!plot::begin(id, ImVec2(200, 100), plot::kPlotNoTitle)) return false;
  plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
  plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
  if (setup) setup();
  return true;
}

struct Limits {
  f64 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

Limits limits() {
  Limits l;
  plot::get_axis_limits(plot::kX, &l.x0, &l.x1);
  plot::get_axis_limits(plot::kY, &l.y0, &l.y1);
  return l;
}

bool near(f64 a, f64 b, f64 eps = 1e-4) { return std::fabs(a - b) <= eps; }

void transforms() {
  PlotHost host;
  bool linear = false, log = false, inverted = false, log_third = false, inverted_edge = false;
  host.frame([&] {
    if (plain_plot("##linear", [] {
          plot::setup_axis_limits(plot::kX, -5, 10);
          plot::setup_axis_limits(plot::kY, 100, 300);
        })) {
      linear = true;
      for (f64 v : {-5.0, 0.0, 3.25, 10.0}) {
        f64 x = 0, y = 0;
        plot::pixels_to_plot(plot::plot_to_pixels(v, 100 + v * 10), &x, &y);
        linear = linear && near(x, v) && near(y, 100 + v * 10);
      }
      plot::end();
    }
    if (plain_plot("##log", [] {
          plot::setup_axis_scale(plot::kY, plot::kLog10);
          plot::setup_axis_limits(plot::kY, 1, 1000);
        })) {
      log = true;
      for (f64 v : {1.0, 2.0, 10.0, 500.0}) {
        f64 y = 0;
        plot::pixels_to_plot(plot::plot_to_pixels(0.5, v), nullptr, &y);
        log = log && near(y / v, 1.0);
      }
      ImVec2 lo, hi;
      plot::get_plot_rect(&lo, &hi);
      log_third = near(plot::plot_to_pixels(0, 10).y, hi.y - (hi.y - lo.y) / 3.0, 1e-3);
      plot::end();
    }
    if (plain_plot("##inverted", [] {
          plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisInvert);
          plot::setup_axis_limits(plot::kX, 0, 4);
        })) {
      inverted = true;
      for (f64 v : {0.0, 1.5, 4.0}) {
        f64 x = 0;
        plot::pixels_to_plot(plot::plot_to_pixels(v, 0.5), &x, nullptr);
        inverted = inverted && near(x, v);
      }
      ImVec2 lo, hi;
      plot::get_plot_rect(&lo, &hi);
      inverted_edge = plot::plot_to_pixels(0, 0).x == hi.x && plot::plot_to_pixels(4, 0).x == lo.x;
      plot::end();
    }
  });
  EXPECT("transform/linear plot to pixel and back", linear);
  EXPECT("transform/log plot to pixel and back, a decade a third of the way", log && log_third);
  EXPECT("transform/inverted plot to pixel and back, the minimum on the right", inverted && inverted_edge);
}

void constraints() {
  PlotHost host;
  Limits clamped, widened, narrowed;
  host.frame([&] {
    if (plain_plot("##limits", [] {
          plot::setup_axis_limits(plot::kX, -10, 20);
          plot::setup_axis_limits_constraints(plot::kX, 0, 10);
        })) {
      clamped = limits();
      plot::end();
    }
    if (plain_plot("##zoom min", [] {
          plot::setup_axis_limits(plot::kX, 4, 4.5);
          plot::setup_axis_zoom_constraints(plot::kX, 2, 100);
        })) {
      widened = limits();
      plot::end();
    }
    if (plain_plot("##zoom max", [] {
          plot::setup_axis_limits(plot::kY, -100, 100);
          plot::setup_axis_zoom_constraints(plot::kY, 1, 50);
        })) {
      narrowed = limits();
      plot::end();
    }
  });
  EXPECT("constraints/limits stay inside their constraint", clamped.x0 == 0 && clamped.x1 == 10);
  EXPECT("constraints/a range below the smallest zoom widens about its centre",
         near(widened.x0, 3.25) && near(widened.x1, 5.25));
  EXPECT("constraints/a range past the largest zoom narrows about its centre",
         near(narrowed.y0, -25) && near(narrowed.y1, 25));
}

i32 hex_label(f64 value, char* buffer, i32 size, void* user) {
  ++*(i32*)user;
  return snprintf(buffer, (size_t)size, "<%x>", (unsigned)value);
}

void ticks() {
  plot::Ticks t;
  plot::compute_ticks(0, 10, 600, plot::kLinear, nullptr, nullptr, nullptr, t);
  bool ones = t.count == 11;
  for (i32 i = 0; ones && i < t.count; ++i) ones = t.values[i] == i && std::to_string(i) == t.labels[i];
  EXPECT("ticks/nice steps over a linear range", ones);
  plot::compute_ticks(0, 1e6, 1e9f, plot::kLinear, nullptr, nullptr, nullptr, t);
  const bool bounded = t.count > 0 && t.count <= plot::kMaxTicks;
  plot::compute_ticks(1e-300, 1e300, 1e9f, plot::kLog10, nullptr, nullptr, nullptr, t);
  EXPECT("ticks/at most 64 an axis, linear and log", bounded && t.count > 0 && t.count <= plot::kMaxTicks);
  plot::compute_ticks(1, 1000, 300, plot::kLog10, nullptr, nullptr, nullptr, t);
  EXPECT("ticks/log ticks at the decades", t.count == 4 && t.values[0] == 1 && t.values[3] == 1000);

  plot::compute_ticks(0, 4, 200, plot::kLinear, "%.1f ms", nullptr, nullptr, t);
  EXPECT("ticks/a format with one floating conversion is used", t.count > 1 && strcmp(t.labels[1], "1.0 ms") == 0);
  const struct {
    const char* format;
    const char* want;
  } rows[] = {{"%.2e", "%.2e"}, {"%5.1f%%", "%5.1f%%"}, {"%s", "%g"},   {"%f %f", "%g"},
              {"%n", "%g"},     {"%*f", "%g"},           {"%Lf", "%g"}, {"plain", "%g"}};
  bool checked = true;
  for (const auto& r : rows) checked = checked && strcmp(plot::checked_format(r.format), r.want) == 0;
  EXPECT("ticks/a format taking anything but one double falls back to %g", checked);
  plot::compute_ticks(0, 1, 100, plot::kLinear, "%.60f", nullptr, nullptr, t);
  EXPECT("ticks/a long label is cut to its buffer", t.count > 0 && strlen(t.labels[0]) == plot::kTickLabelBytes - 1);
  i32 calls = 0;
  plot::compute_ticks(0, 32, 200, plot::kLinear, nullptr, hex_label, &calls, t);
  char want[plot::kTickLabelBytes] = {};
  if (t.count > 1) snprintf(want, sizeof want, "<%x>", (unsigned)t.values[1]);
  EXPECT("ticks/a formatter callback writes the labels", calls == t.count && t.count > 1 && strcmp(t.labels[1], want) == 0);
}

void fitting() {
  PlotHost host;
  static const f64 xs[] = {0, 1, kNaN, 3, INFINITY};
  static const f64 ys[] = {1, kNaN, 2, 5, 9};
  static const f64 logs[] = {-1, 0, 10, 100};
  static const f64 flat[] = {3, 3, 3, 3};
  static const f64 at[] = {0, 1, 2, 3};
  Limits nan, empty, log, zero;
  const auto draw = [&](bool read) {
    if (plain_plot("##nan", [] {
          plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisAutoFit);
          plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisAutoFit);
        })) {
      if (read) nan = limits();
      plot::plot_line("##l", xs, ys, 5);
      plot::end();
    }
    if (plain_plot("##empty", [] {
          plot::setup_axis_limits(plot::kX, 2, 4);
          plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisAutoFit);
        })) {
      if (read) empty = limits();
      plot::plot_line("##none", xs, ys, 0);
      plot::plot_bars("##none", xs, ys, -3, 1.0);
      plot::end();
    }
    if (plain_plot("##log", [] {
          plot::setup_axis_scale(plot::kY, plot::kLog10);
          plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisAutoFit);
        })) {
      if (read) log = limits();
      plot::plot_line("##l", at, logs, 4);
      plot::end();
    }
    if (plain_plot("##flat", [] {
          plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisAutoFit);
        })) {
      if (read) zero = limits();
      plot::plot_line("##l", at, flat, 4);
      plot::end();
    }
  };
  host.frame([&] { draw(false); });
  host.frame([&] { draw(true); });
  EXPECT("fit/NaN and infinite points are left out", nan.x0 == 0 && nan.x1 == 3 && nan.y0 == 1 && nan.y1 == 5);
  EXPECT("fit/an empty series leaves the limits", empty.x0 == 2 && empty.x1 == 4 && empty.y0 == 0 && empty.y1 == 1);
  EXPECT("fit/values at or below 0 stay out of a log fit", log.y0 == 10 && log.y1 == 100);
  EXPECT("fit/a range of zero width is widened by 0.5", zero.y0 == 2.5 && zero.y1 == 3.5);
}

// The plot "##live" of x and y 0 to 10 (x always when `always`), with a line over 2..8 x 1..9.
void live_plot(bool always, Limits* out, ImVec2* lo, ImVec2* hi, bool* hovered = nullptr, f64* mx = nullptr,
               f64* my = nullptr) {
  static const f64 xs[] = {2, 5, 8};
  static const f64 ys[] = {1, 9, 4};
  if (!plain_plot("##live", [always] {
        plot::setup_axis_limits(plot::kX, 0, 10, always ? plot::kAlways : plot::kOnce);
        plot::setup_axis_limits(plot::kY, 0, 10);
      }))
    return;
  plot::plot_line("##l", xs, ys, 3);
  if (out) *out = limits();
  plot::get_plot_rect(lo, hi);
  if (hovered) *hovered = plot::is_plot_hovered();
  if (mx || my) plot::get_plot_mouse_pos(mx, my);
  plot::end();
}

void interaction() {
  ImVec2 lo, hi;
  {
    // Wheel up over the centre zooms in about it; the "always" axis keeps its limits.
    PlotHost host;
    Limits before, after;
    host.frame([&] { live_plot(true, &before, &lo, &hi); });
    const ImVec2 c((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    host.move(c.x, c.y);
    host.frame([&] { live_plot(true, nullptr, &lo, &hi); });
    input::InputEvent wheel;
    wheel.type = input::mouse_wheel;
    wheel.wheel_y = -1.0;
    host.post(wheel);
    host.frame([&] { live_plot(true, nullptr, &lo, &hi); });
    host.frame([&] { live_plot(true, &after, &lo, &hi); });
    f64 cy = 0;
    host.frame([&] {
      if (plain_plot("##live", nullptr)) {
        plot::pixels_to_plot(c, nullptr, &cy);
        plot::end();
      }
    });
    const f64 width = after.y1 - after.y0;
    EXPECT("zoom/the wheel zooms about the mouse", near(width, 9.0, 1e-6) && near((after.y0 + after.y1) / 2, 5.0, 0.06));
    EXPECT("zoom/the always condition overrides a zoom", after.x0 == 0 && after.x1 == 10);
  }
  {
    // A locked axis neither zooms nor pans; the other one does.
    PlotHost host;
    Limits after;
    static const f64 xs[] = {2, 8};
    const auto locked = [&](bool read) {
      if (!plain_plot("##locked", [] {
            plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels | plot::kAxisLock);
            plot::setup_axis_limits(plot::kX, 0, 10);
            plot::setup_axis_limits(plot::kY, 0, 10);
          }))
        return;
      plot::plot_line("##l", xs, xs, 2);
      if (read) after = limits();
      plot::get_plot_rect(&lo, &hi);
      plot::end();
    };
    host.frame([&] { locked(false); });
    const f32 x = (lo.x + hi.x) / 2, y = (lo.y + hi.y) / 2;
    host.move(x, y);
    host.frame([&] { locked(false); });
    input::InputEvent wheel;
    wheel.type = input::mouse_wheel;
    wheel.wheel_y = -2.0;
    host.post(wheel);
    host.frame([&] { locked(false); });
    host.button(true, 1, x, y);
    host.frame([&] { locked(false); });
    host.move(x + 25, y);
    host.frame([&] { locked(false); });
    host.button(false, 1, x + 25, y);
    host.frame([&] { locked(false); });
    host.frame([&] { locked(true); });
    EXPECT("lock/a locked axis neither zooms nor pans", after.x0 == 0 && after.x1 == 10 && after.y1 - after.y0 < 9.0);
  }
  {
    // A left drag of 30 pixels pans by 30 pixels' worth of the range.
    PlotHost host;
    Limits after;
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    const f32 x = lo.x + 50, y = lo.y + 40;
    host.move(x, y);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.button(true, 1, x, y);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.move(x + 30, y);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.button(false, 1, x + 30, y);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.frame([&] { live_plot(false, &after, &lo, &hi); });
    const f64 shift = -30.0 / (hi.x - lo.x) * 10.0;
    EXPECT("pan/a left drag pans by the dragged pixels",
           near(after.x0, shift, 1e-6) && near(after.x1, 10 + shift, 1e-6) && after.y0 == 0 && after.y1 == 10);
  }
  {
    // A right drag boxes a quarter of the plot; it becomes the limits.
    PlotHost host;
    Limits after;
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    const f32 w = hi.x - lo.x, h = hi.y - lo.y;
    host.move(lo.x + w * 0.25f, lo.y + h * 0.25f);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.button(true, 3, lo.x + w * 0.25f, lo.y + h * 0.25f);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.move(lo.x + w * 0.75f, lo.y + h * 0.75f);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.button(false, 3, lo.x + w * 0.75f, lo.y + h * 0.75f);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    host.frame([&] { live_plot(false, &after, &lo, &hi); });
    EXPECT("box/a right drag zooms to the box",
           near(after.x0, 2.5, 0.06) && near(after.x1, 7.5, 0.06) && near(after.y0, 2.5, 0.11) && near(after.y1, 7.5, 0.11));
  }
  {
    // A double-click fits the data: x 2 to 8, y 1 to 9.
    PlotHost host;
    Limits after;
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    const f32 x = lo.x + 20, y = lo.y + 20;
    host.move(x, y);
    host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    for (bool down : {true, false, true, false}) {
      host.button(down, 1, x, y);
      host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
    }
    host.frame([&] { live_plot(false, &after, &lo, &hi); });
    EXPECT("fit/a double-click fits the data", after.x0 == 2 && after.x1 == 8 && after.y0 == 1 && after.y1 == 9);
  }
}

void hover() {
  PlotHost host;
  ImVec2 lo, hi;
  host.frame([&] { live_plot(false, nullptr, &lo, &hi); });
  const f32 w = hi.x - lo.x, h = hi.y - lo.y;
  const struct {
    f32 fx, fy;
    f64 x, y;
  } at[] = {{0.25f, 0.5f, 2.5, 5.0}, {0.75f, 0.25f, 7.5, 7.5}};
  bool inside = true;
  for (const auto& p : at) {
    host.move(lo.x + w * p.fx, lo.y + h * p.fy);
    host.frame([] {});
    bool hovered = false;
    f64 x = 0, y = 0;
    host.frame([&] { live_plot(false, nullptr, &lo, &hi, &hovered, &x, &y); });
    inside = inside && hovered && near(x, p.x, 1e-6) && near(y, p.y, 1e-6);
  }
  EXPECT("hover/the mouse in plot units at two known pixels", inside);
  host.move(hi.x + 40, hi.y + 40);
  host.frame([] {});
  bool outside = true;
  host.frame([&] { live_plot(false, nullptr, &lo, &hi, &outside); });
  EXPECT("hover/outside the plot area it is not hovered", !outside);
}

void demo() {
  PlotHost host;
  bool open = true;
  i32 vertices = 0;
  for (int i = 0; i < 2; ++i)
    host.frame([&] {
      plot::show_demo_window(&open);
      vertices = 0;
      ImGuiContext* g = ImGui::GetCurrentContext();
      for (ImGuiWindow* w : g->Windows)
        if (strcmp(w->Name, "ImPlot Demo") == 0) vertices = w->DrawList->VtxBuffer.Size;
    });
  EXPECT("demo/the demo window draws its plots", open && vertices > 1000);
}

void register_imgui_plot() {
  vorn::test::register_test("imgui.plot", "transforms", transforms);
  vorn::test::register_test("imgui.plot", "constraints", constraints);
  vorn::test::register_test("imgui.plot", "ticks", ticks);
  vorn::test::register_test("imgui.plot", "fitting", fitting);
  vorn::test::register_test("imgui.plot", "interaction", interaction);
  vorn::test::register_test("imgui.plot", "hover", hover);
  vorn::test::register_test("imgui.plot", "demo", demo);
}

}  // namespace

VORN_TEST_REGISTRAR(register_imgui_plot);

}}  // namespace VORN_UNIT
