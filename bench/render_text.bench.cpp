// Text content on the null device: set_text_buffer with 10 KB of unchanged bytes (target:
// within 1.1x of a bare FNV-1a-64 loop over the same bytes, beside it), and set_text_buffer of
// a 1,000-character text with 20 markup spans (target: under 100 us, beside markup_parse of the
// same text alone). Layout and glyph geometry of a 10,000-character word-wrapped text in Lato
// (target: under 5 ms, within 3x of bare hb_shape over the same runs, beside it), and an
// unchanged commit of a 1,000-character text with one style block (target: under 5 us, beside
// hashing the same key inputs alone). The layout benchmarks skip without fonts-lato or the font
// libraries.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.render.h"
#include "bench/bench.text.h"
#include "bench/bench.world.h"
#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/vorn.blocks.h"

namespace {

using namespace vorn;
using namespace vorn::render;
using bench::LatoScene;

std::string plain_text(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog. ";
  s.resize(bytes);
  return s;
}

// 1,000 characters shown, 20 spans with a colour, a size and an effect name each.
std::string markup_text() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "[span text " + std::to_string(i % 10) + "](color=#ff8000 size=20 fx=wave) ";
  std::string filler = plain_text(1000 - 20 * 12);
  return s + filler;
}

void BM_TextUnchangedBytes(benchmark::State& state) {
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), {}, core::id32("bench: vertex/none"), 0);
  const std::string bytes = plain_text(10 * 1024);
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  for (auto _ : state) text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  text::destroy(t);
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_TextUnchangedBytes);

void BM_TextUnchangedBytesReference(benchmark::State& state) {
  const std::string bytes = plain_text(10 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::hash_64(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_TextUnchangedBytesReference);

void BM_TextMarkupSpans(benchmark::State& state) {
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), {}, core::id32("bench: vertex/none"), 0);
  const std::string bytes = markup_text();
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  for (auto _ : state) {
    // One set_attr marks the runs dirty, so every call rebuilds.
    text::attr_clear(t);
    text::set_attr_float(t, 0, 1, core::id32("baseline"), 0);
    text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  }
  text::destroy(t);
}
BENCHMARK(BM_TextMarkupSpans)->Unit(benchmark::kMicrosecond);

void BM_TextMarkupSpansReference(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  const std::string bytes = markup_text();
  vn::Array<char> out(vn::default_allocator(), 1);
  vn::Array<strings::MarkupAttr> spans(vn::default_allocator(), 4);
  for (auto _ : state) {
    vn::array::clear(out);
    vn::array::clear(spans);
    benchmark::DoNotOptimize(strings::markup_parse(bytes.data(), (i32)bytes.size(), out, spans));
  }
}
BENCHMARK(BM_TextMarkupSpansReference)->Unit(benchmark::kMicrosecond);

// --- layout and commit -----------------------------------------------------------------------

// Paragraphs of plain words, a line break after every 1,000 characters.
std::string paragraphs(size_t chars) {
  std::string s;
  while (s.size() < chars) {
    std::string p = plain_text(std::min<size_t>(999, chars - s.size() - 1));
    s += p + "\n";
  }
  return s;
}

constexpr size_t kLayoutChars = 10000;

// Each commit lays out again: the colour, part of the layout key, alternates.
void BM_TextLayoutWordWrap10k(benchmark::State& state) {
  LatoScene sc;
  if (!sc.ok()) return state.SkipWithError("fonts-lato or the font libraries are missing");
  Text t = sc.make(paragraphs(kLayoutChars));
  bool flip = false;
  i32 quads = 0, lines = 0;
  for (auto _ : state) {
    flip = !flip;
    text::set_color(t, flip ? glm::vec4(1, 1, 1, 1) : glm::vec4(1, 1, 0, 1));
    if (!text::commit(t)) return state.SkipWithError("the commit did not lay out");
    quads = text::data(t)->glyph_quad_count;
  }
  lines = text::get_row_count(t);
  state.counters["quads"] = quads;
  state.counters["lines"] = lines;
  text::destroy(t);
  state.SetItemsProcessed(state.iterations() * (int64_t)kLayoutChars);
}
BENCHMARK(BM_TextLayoutWordWrap10k)->Unit(benchmark::kMillisecond);

// Reference: hb_shape of each paragraph (the layout's runs) on the same face, size and features.
void BM_TextLayoutWordWrap10kShapeReference(benchmark::State& state) {
  LatoScene sc;
  if (!sc.ok()) return state.SkipWithError("fonts-lato or the font libraries are missing");
  const fontlib::Api* hb = fontlib::api();
  FontRecord* fr = font::record(sc.font);
  FontFaceRecord* face = fr ? font::face_record(fr->face) : nullptr;
  if (!face || !face->font) return state.SkipWithError("the face has no shaping font");
  const std::string s = paragraphs(kLayoutChars);
  std::vector<u32> cps(s.begin(), s.end());
  std::vector<std::pair<u32, u32>> runs;
  for (u32 start = 0, i = 0; i < (u32)cps.size(); ++i)
    if (cps[i] == '\n') {
      runs.push_back({start, i + 1 - start});
      start = i + 1;
    }
  hb_buffer_t* buffer = hb->hb_buffer_create();
  hb_language_t language = hb->hb_language_from_string("en", -1);
  hb_feature_t features[3] = {{HB_TAG('k', 'e', 'r', 'n'), fr->kerning, 0, (unsigned)-1},
                              {HB_TAG('l', 'i', 'g', 'a'), fr->ligatures, 0, (unsigned)-1},
                              {HB_TAG('c', 'l', 'i', 'g'), fr->contextual, 0, (unsigned)-1}};
  u64 glyphs = 0;
  for (auto _ : state) {
    glyphs = 0;
    hb->hb_font_set_ptem(face->font, 14.0f);
    hb->hb_font_set_scale(face->font, 14, 14);
    for (const auto& r : runs) {
      hb->hb_buffer_clear_contents(buffer);
      hb->hb_buffer_add_codepoints(buffer, cps.data(), (int)cps.size(), r.first, (int)r.second);
      hb->hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
      hb->hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
      hb->hb_buffer_set_language(buffer, language);
      hb->hb_shape(face->font, buffer, features, 3);
      unsigned count = 0;
      benchmark::DoNotOptimize(hb->hb_buffer_get_glyph_positions(buffer, &count));
      glyphs += count;
    }
  }
  hb->hb_buffer_destroy(buffer);
  state.counters["glyphs"] = (double)glyphs;
  state.SetItemsProcessed(state.iterations() * (int64_t)kLayoutChars);
}
BENCHMARK(BM_TextLayoutWordWrap10kShapeReference)->Unit(benchmark::kMillisecond);

// A text of 1,000 characters with one style block, laid out once; each commit finds its key
// unchanged.
struct StyledText {
  LatoScene sc;
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  Text t = 0;
  bool ok = false;
  StyledText() {
    bench::start_world_modules();
    if (!sc.ok()) return;
    static const char kType[] =
        "block = { fields = [ { name = \"size\" type = \"number\" default = 18 } "
        "{ name = \"outline_size\" type = \"number\" default = 1 } ] }";
    const ID32 type = strings::add("bench: text.style.block");
    if (!blocks::has_block(type)) blocks::define(type, kType, sizeof(kType) - 1);
    block = blocks::create(type);
    instance = blocks::add(block);
    t = sc.make(plain_text(1000));
    text::set_style_blocks(t, block, instance, 0, 0);
    ok = text::commit(t) && !text::commit(t);
  }
  ~StyledText() {
    if (t) text::destroy(t);
    if (block) blocks::destroy(block);
  }
};

void BM_TextCommitUnchanged(benchmark::State& state) {
  StyledText s;
  if (!s.ok) return state.SkipWithError("fonts-lato, the font libraries or the style block are missing");
  for (auto _ : state)
    if (text::commit(s.t)) return state.SkipWithError("an unchanged commit laid out again");
}
BENCHMARK(BM_TextCommitUnchanged)->Unit(benchmark::kMicrosecond);

// Reference: the key's inputs hashed alone (the text's fields in one run, the style block's row).
void BM_TextCommitUnchangedKeyReference(benchmark::State& state) {
  StyledText s;
  if (!s.ok) return state.SkipWithError("fonts-lato, the font libraries or the style block are missing");
  const TextData* d = text::data(s.t);
  struct KeyInputs {
    u64 content_version;
    f64 size;
    u64 font, style, palette, blocks[2], instances[2];
    glm::vec4 color, bounds;
    u64 align_h, align_v, wrap, fit, interact, material, first_line, line_count, markup, language, palette_default,
        palette_epoch, skip, line_based;
  } in{};
  for (auto _ : state) {
    in.content_version = d->content_version;
    in.size = d->size;
    in.font = d->font;
    in.style = d->style;
    in.palette = d->palette;
    for (int i = 0; i < 2; ++i) {
      in.blocks[i] = d->style_blocks[i];
      in.instances[i] = d->style_instances[i];
    }
    in.color = d->color;
    in.bounds = d->bounds;
    in.align_h = (u64)d->align_h;
    in.align_v = (u64)d->align_v;
    in.wrap = d->wrap;
    in.fit = d->fit;
    in.interact = d->interact;
    in.material = d->material;
    in.first_line = (u64)(u32)d->visible_first_line;
    in.line_count = (u64)(u32)d->visible_line_count;
    in.markup = d->enable_markup;
    u64 key = core::hash_64(&in, sizeof in);
    key ^= blocks::hash_64_instance(s.block, s.instance);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_TextCommitUnchangedKeyReference)->Unit(benchmark::kMicrosecond);

}  // namespace
