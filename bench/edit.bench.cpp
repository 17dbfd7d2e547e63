// Edit buffers over a Lato text of 10 KB in 200 lines (unwrapped): one keystroke with its
// relayout (target: under 1 ms, beside the relayout of the same bytes alone), `down` from the
// first row to the last one key at a time (target: under 200 us a key), and one keystroke that
// reaches 64 cursors (target: under 2 ms; the text reaches the render text once a request).
// Keystrokes alternate a typed character and a backspace, so every one changes the text. Skip
// without fonts-lato or the font libraries.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.text.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/edit/vorn.edit.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

// 200 lines of 50 bytes (a line break included).
std::string lines200() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + " the quick brown fox jumps over";
    line.resize(49, '.');
    s += line + "\n";
  }
  return s;
}

struct EditScene {
  bench::LatoScene scene;
  Text t = 0;
  edit::Buffer b = 0;
  std::string bytes = lines200();
  EditScene() {
    if (!scene.ok()) return;
    t = scene.make(bytes);
    text::set_wrap(t, core::id32("none"));
    b = edit::create(t);
    edit::set_text(b, bytes.data(), (int)bytes.size());
  }
  ~EditScene() {
    edit::destroy(b);
    text::destroy(t);
  }
};

void BM_EditKeystroke10k(benchmark::State& state) {
  EditScene s;
  if (!s.b) return state.SkipWithError("fonts-lato or the font libraries are missing");
  edit::set_selection(s.b, 5000, 5000);
  bool typed = false;
  for (auto _ : state) {
    edit::key(s.b, typed ? edit::keys::backspace : 'x');
    typed = !typed;
  }
  state.counters["layouts"] = (double)text::data(s.t)->layout_version;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditKeystroke10k)->Unit(benchmark::kMicrosecond);

// Reference: the same two texts handed to a render text of the same settings and laid out
// whole, nothing else (the buffer's own render text keeps its layout and lays out only the
// edited paragraph).
void BM_EditKeystroke10kRelayoutReference(benchmark::State& state) {
  EditScene s;
  if (!s.b) return state.SkipWithError("fonts-lato or the font libraries are missing");
  Text whole = s.scene.make(s.bytes);
  text::set_wrap(whole, core::id32("none"));
  text::set_enable_markup(whole, false);
  const std::string plain = s.bytes, typed = s.bytes.substr(0, 5000) + "x" + s.bytes.substr(5000);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const std::string& now = flip ? typed : plain;
    text::set_text_buffer(whole, now.data(), (int)now.size());
    text::commit(whole);
  }
  text::destroy(whole);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditKeystroke10kRelayoutReference)->Unit(benchmark::kMicrosecond);

// One `down` a iteration; from the last row the caret goes back to the first.
void BM_EditDownKey(benchmark::State& state) {
  EditScene s;
  if (!s.b) return state.SkipWithError("fonts-lato or the font libraries are missing");
  const int last_row_start = (int)s.bytes.size() - 50;
  edit::set_selection(s.b, 3, 3);
  for (auto _ : state) {
    edit::key(s.b, edit::keys::down);
    if (edit::cursor(s.b) >= last_row_start) {
      state.PauseTiming();
      edit::set_selection(s.b, 3, 3);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditDownKey)->Unit(benchmark::kMicrosecond);

void BM_EditKeystroke64Cursors(benchmark::State& state) {
  EditScene s;
  if (!s.b) return state.SkipWithError("fonts-lato or the font libraries are missing");
  edit::set_multi_cursor(s.b, true);
  edit::set_selection(s.b, 10, 10);
  for (int i = 1; i < 64; ++i) edit::add_cursor(s.b, i * 150 + 10);
  if (edit::cursor_count(s.b) != 64) return state.SkipWithError("64 cursors were not made");
  bool typed = false;
  for (auto _ : state) {
    edit::key(s.b, typed ? edit::keys::backspace : 'x');
    typed = !typed;
  }
  state.counters["cursors"] = edit::cursor_count(s.b);
  state.SetItemsProcessed(state.iterations() * edit::cursor_count(s.b));
}
BENCHMARK(BM_EditKeystroke64Cursors)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
