// The UI text control over a 10,000-line text with the long-text setting on: one frame (its
// render, scrolled by a line each frame, so the window of laid-out rows moves every time;
// target: under 2 ms) beside the edit buffer alone laying out the same windows of rows of the
// same text. Both draw in Lato on a recording renderer with the text layer's line-based layout
// (without it every line is shaped whatever the window); skip without fonts-lato or the font
// libraries.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <string>

#include "bench/bench.text.h"
#include "bench/bench.ui.h"
#include "bench/bench.world.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ui = vorn::world::ui;

constexpr i32 kLines = 10000;
constexpr f32 kWidth = 600.0f, kHeight = 400.0f;
constexpr i32 kFirstRow = 4000, kRowsScrolled = 200;

// The text layer's line-based layout for the scope: only lines inside a text's window of rows
// are shaped (the engine setting "engine.render.text.line_based").
struct LineBased {
  bool was = false;
  LineBased() {
    if (!settings::initialized()) settings::init();
    was = settings::get_bool(render::text_names::kSettingLineBased, false);
    settings::set_bool(render::text_names::kSettingLineBased, true, false);
  }
  ~LineBased() { settings::set_bool(render::text_names::kSettingLineBased, was, false); }
};

std::string lines10k() {
  std::string s;
  for (i32 i = 0; i < kLines; ++i) s += "line " + std::to_string(i) + " the quick brown fox jumps over\n";
  return s;
}

// A UI context whose draw target has the draw layout's bases, Lato loaded as the UI's font,
// and one multi-line text control holding the text with the long-text setting in its override.
struct UITextBench {
  bench::LatoScene scene;
  LineBased line_based;
  bench::QuietLog quiet;
  render::RenderSet set = 0;
  draw::Context target = 0;
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity entity = 0;
  ui::UIData* ctx = nullptr;
  ui::Control text = 0;
  blocks::BlockStruct over = 0;
  std::string bytes = lines10k();

  UITextBench() {
    if (!scene.ok()) return;
    render::test::load_face(core::id32("vorn: font/lato"), bench::lato_bytes().face);
    render::test::load_font(core::id32("vorn: font/lato"), bench::lato_bytes().font);
    bench::start_world_modules();
    draw::test::define_draw_basis(draw::kSolidBasis);
    draw::test::define_draw_basis(draw::kFontBasis);
    draw::init();
    render::create_set(set);
    target = draw::create_custom(set, draw::kSolidBasis, draw::kFontBasis, 0);
    u = bench::init_universe();
    w = world::create(strings::add("bench.ui.text"));
    entity = bench::make_ui_canvas(w, glm::vec2(1920, 1080));
    ctx = ui::find(entity);
    ui::render_state(*ctx).draw_target = target;
    text = ui::control_create_text(entity);
    ui::control_set_bounds(text, glm::vec4(0, 0, kWidth, kHeight));
    ui::commit_now(entity);
    const ui::Row row = ui::data_row(*ui::control_record(text));
    blocks::field_set<bool>(row.block, row.instance, ui::field_of(row, "multi_line"), -1, true);
    const ID32 type = strings::add("bench: ui.text.override");
    const char record[] = "block = {\n  fields = [\n    { name = \"long_text\" type = \"number\" tags = [] }\n  ]\n}\n";
    if (!blocks::has_block(type)) blocks::define(type, record, sizeof(record) - 1);
    over = blocks::create(type);
    blocks::add(over);
    const ui::Row ov = ui::object_view(over);
    blocks::field_set<f64>(ov.block, ov.instance, ui::field_of(ov, "long_text"), -1, 1.0);
    blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "override"), -1, over);
    ui::text_display_string(*ui::control_record(text));
    ui::text_set_text(text, bytes.c_str());
  }
  ~UITextBench() {
    if (!u) return;
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
    blocks::destroy(over);
    draw::shutdown();
    render::destroy_set(set);
  }
  UITextBench(const UITextBench&) = delete;
  UITextBench& operator=(const UITextBench&) = delete;
  bool ok() const { return u && text && ui::control_record(text)->own_text_object; }
  // One frame scrolled to a row: the control's render as the walk runs it.
  void frame(i32 row_index) {
    ui::ControlData& d = *ui::control_record(text);
    const u32 t = d.own_text_object;
    ui::write_vec2(ui::data_row(d), "offset", glm::vec2(0.0f, (f32)row_index * render::text::get_line_pitch(t)));
    d.render_bounds = ui::control_get_bounds_abs(text);
    d.draw_scale = 1.0f;
    ui::ui_control_text_render(*ctx, d);
  }
};

void BM_UIText10kLinesFrame(benchmark::State& state) {
  UITextBench b;
  if (!b.ok()) return state.SkipWithError("fonts-lato or the font libraries are missing");
  b.frame(kFirstRow);
  // The stand-in font basis has no "max_visible" input, which the draw layer sets on the text's
  // material every frame: that one error line a frame is the stand-in's, not the frame's work.
  const spdlog::level::level_enum kept = spdlog::get_level();
  spdlog::set_level(spdlog::level::critical);
  i32 i = 0;
  for (auto _ : state) {
    b.frame(kFirstRow + i++ % kRowsScrolled);
    state.PauseTiming();
    draw::clear(b.target);
    state.ResumeTiming();
  }
  spdlog::set_level(kept);
  const u32 own = ui::control_record(b.text)->own_text_object;
  state.counters["laid_out_rows"] = render::text::get_visible_line_count(own);
  state.SetItemsProcessed(state.iterations() * render::text::get_visible_line_count(own));
}
BENCHMARK(BM_UIText10kLinesFrame)->Unit(benchmark::kMicrosecond);

// Reference: an edit buffer over a render text holding the same text, laying out the same
// windows of rows (the visible-range query, the window, the commit), nothing else.
void BM_UIText10kLinesEditReference(benchmark::State& state) {
  bench::LatoScene scene;
  LineBased line_based;
  if (!scene.ok()) return state.SkipWithError("fonts-lato or the font libraries are missing");
  const std::string bytes = lines10k();
  render::Text t = scene.make(bytes);
  render::text::set_wrap(t, core::id32("none"));
  render::text::set_bounds(t, glm::vec4(0, 0, kWidth - 16.0f, kHeight));
  edit::Buffer b = edit::create(t);
  edit::set_multiline(b, true);
  edit::set_text(b, bytes.data(), (i32)bytes.size());
  render::text::commit(t);
  const f32 lp = render::text::get_line_pitch(t);
  i32 i = 0;
  for (auto _ : state) {
    const f32 y = (f32)(kFirstRow + i++ % kRowsScrolled) * lp;
    i32 first = 0, count = -1;
    render::text::get_visible_range(t, y, kHeight, 24, first, count);
    render::text::set_bounds(t, glm::vec4(0, 0, kWidth - 16.0f, kHeight + 2.0f * y));
    render::text::set_visible_lines(t, first, count);
    render::text::commit(t);
  }
  state.counters["laid_out_rows"] = render::text::get_visible_line_count(t);
  state.SetItemsProcessed(state.iterations() * render::text::get_visible_line_count(t));
  edit::destroy(b);
  render::text::destroy(t);
}
BENCHMARK(BM_UIText10kLinesEditReference)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
