// Text objects from scripts: `Render.text_set_text_buffer` and `Render.text_commit` of a
// 1,000-character text in Lato from Wren, alternating between two texts that differ in one
// character so every commit lays out, beside the same two calls made from C++ on the same
// text. Target: the Wren loop within 1.1x of the C++ one.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.script_render.h"
#include "bench/bench.text.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.text.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace vr = vorn::render;

constexpr size_t kCharacters = 1000;

// The recording renderer of a script fixture with Lato loaded and a script `Loop` whose
// frame(i) sets and commits text i % 2 on the text its make() created.
struct ScriptText {
  const bench::LatoBytes& bytes = bench::lato_bytes();
  bool host = (bench::ensure_host(), true);
  assets::testing::ScopedRegistry registry;  // before the renderer, which registers its loaders
  bench::ScriptLoop s;
  std::string text[2];
  vr::Font font = 0;
  vr::Text script_text = 0;
  WrenHandle* frame = nullptr;
  bool ok = false;

  ScriptText() {
    if (!bytes.ok || !s.t.module_ok) return;
    vr::ready(s.t.renderer.r);
    vr::test::load_face(bench::kBenchFont, bytes.face);
    font = vr::test::load_font(bench::kBenchFont, bytes.font);
    if (!font || !fontlib::api()) return;
    text[0] = text[1] = bench::plain_text(kCharacters);
    text[1][kCharacters / 2] = 'X';
    const std::string material = script::render::testing::tagged(s.t.geo->plain, core::Tag::mat);
    const std::string source = std::string(script::render::testing::kImports) +
                               "class Loop {\n"
                               "  static make() {\n"
                               "    __t = Render.create_text(" + material + ", 14, " + std::to_string(font) +
                               ", [1, 1, 1, 1], 0)\n"
                               "    Render.text_set_align(__t, 0, 3)\n"
                               "    Render.text_set_bounds(__t, 0, 0, 600, 100000)\n"
                               "    __texts = [\"" + text[0] + "\", \"" + text[1] + "\"]\n"
                               "    return __t\n"
                               "  }\n"
                               "  static frame(i) {\n"
                               "    Render.text_set_text_buffer(__t, __texts[i % 2])\n"
                               "    Render.text_commit(__t)\n"
                               "    return i\n"
                               "  }\n"
                               "}\n";
    WrenVM* vm = s.t.script.vm;
    if (!s.load("bench_text", source) || wrenGetSlotType(vm, 0) != WREN_TYPE_NUM) return;
    script_text = (vr::Text)(u32)(u64)wrenGetSlotDouble(vm, 0);
    frame = wrenMakeCallHandle(vm, "frame(_)");
    ok = vr::text::valid(script_text);
  }
  ~ScriptText() {
    if (frame) wrenReleaseHandle(s.t.script.vm, frame);
  }
  u32 layouts(vr::Text t) const { return vr::text::data(t)->layout_version; }
};

void BM_ScriptTextSetAndCommitWren(benchmark::State& state) {
  ScriptText st;
  if (!st.ok) return state.SkipWithError("fonts-lato, the font libraries or the script did not come up");
  const u32 before = st.layouts(st.script_text);
  u64 i = 0;
  for (auto _ : state)
    if (!st.s.call(st.frame, (double)(i++))) return state.SkipWithError("the script loop failed");
  if (st.layouts(st.script_text) - before < i) return state.SkipWithError("a commit did not lay out");
  state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_ScriptTextSetAndCommitWren)->Unit(benchmark::kMicrosecond);

void BM_ScriptTextSetAndCommitNative(benchmark::State& state) {
  ScriptText st;
  if (!st.ok) return state.SkipWithError("fonts-lato, the font libraries or the script did not come up");
  const u32 before = st.layouts(st.script_text);
  u64 i = 0;
  for (auto _ : state) {
    const std::string& s = st.text[i++ % 2];
    vr::text::set_text_buffer(st.script_text, s.data(), (i32)s.size());
    vr::text::commit(st.script_text);
  }
  if (st.layouts(st.script_text) - before < i) return state.SkipWithError("a commit did not lay out");
  state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_ScriptTextSetAndCommitNative)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
