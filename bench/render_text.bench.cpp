// Text content on the null device: set_text_buffer with 10 KB of unchanged bytes (target:
// within 1.1x of a bare FNV-1a-64 loop over the same bytes, beside it), and set_text_buffer of
// a 1,000-character text with 20 markup spans (target: under 100 us, beside markup_parse of the
// same text alone). Layout and glyph geometry of a 10,000-character word-wrapped text in Lato
// (target: under 5 ms, within 3x of bare hb_shape over the same runs, beside it), and an
// unchanged commit of a 1,000-character text with one style block (target: under 5 us, beside
// hashing the same key inputs alone). The per-frame effects of a 5,000-glyph text under "wave",
// "rainbow" and "gradient" (target: under 1.5 ms, beside writing the same quads unchanged), and
// the text tick over 1,000 texts that are not animated (target: under 50 us, beside a walk of the
// same records). The layout benchmarks skip without fonts-lato or the font libraries.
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
#include "core/runtime/render/vorn.render.text.effects.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using bench::LatoScene;

using bench::plain_text;

// 1,000 characters shown, 20 spans with a colour, a size and an effect name each.
std::string markup_text() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "[span text " + std::to_string(i % 10) + "](color=#ff8000 size=20 fx=wave) ";
  std::string filler = plain_text(1000 - 20 * 12);
  return s + filler;
}

void BM_TextUnchangedBytes(benchmark::State& state) {
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), std::vector<uint8_t>{}, core::id32("bench: vertex/none"), ID32{0});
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
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), std::vector<uint8_t>{}, core::id32("bench: vertex/none"), ID32{0});
  const std::string bytes = markup_text();
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  for (auto _ : state) {
    // One set_attr marks the runs dirty, so every call rebuilds.
    text::attr_clear(t);
    text::set_attr_float(t, 0, 1, core::id32("baseline"), 0);
    text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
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
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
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
  state.SetItemsProcessed(state.iterations());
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
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextCommitUnchangedKeyReference)->Unit(benchmark::kMicrosecond);

// --- animation ---------------------------------------------------------------------------------

constexpr i32 kEffectGlyphs = 5000;

// 5,000 glyphs without blanks under three effects, laid out once on one unwrapped line.
struct EffectText {
  bool started = (bench::start_world_modules(), bench::lato_bytes().ok);  // the modules before the renderer
  LatoScene sc;
  Text t = 0;
  bool ok = false;
  EffectText() {
    if (!sc.ok()) return;
    std::string glyphs;
    while ((i32)glyphs.size() < kEffectGlyphs) glyphs += "abcdefghijklmnopqrstuvwxyz";
    glyphs.resize(kEffectGlyphs);
    t = sc.make("[[[" + glyphs + "](fx=gradient)](fx=rainbow)](fx=wave)");
    text::set_wrap(t, core::id32("none"));
    text::commit(t);
    ok = text::data(t)->animated && text::data(t)->effect_glyphs.count == (u64)kEffectGlyphs;
  }
  ~EffectText() {
    if (t) text::destroy(t);
  }
};

void BM_TextEffects5k(benchmark::State& state) {
  EffectText e;
  if (!e.sc.ok()) return state.SkipWithError("fonts-lato or the font libraries are missing");
  if (!e.ok) return state.SkipWithError("the text is not laid out as 5,000 animated glyphs");
  TextData* d = text::data(e.t);
  f32 time = 0;
  for (auto _ : state) {
    time += 1.0f / 60.0f;
    text::update_effects(e.sc.geo.f.r, d, time);
  }
  state.SetItemsProcessed(state.iterations() * kEffectGlyphs);
}
BENCHMARK(BM_TextEffects5k)->Unit(benchmark::kMillisecond);

// Reference: the same two streams written with the quads' own colours and identity parameters.
void BM_TextEffects5kUnchangedReference(benchmark::State& state) {
  EffectText e;
  if (!e.ok) return state.SkipWithError("fonts-lato or the font libraries are missing");
  TextData* d = text::data(e.t);
  backend::Device* dev = e.sc.geo.f.r->device;
  const u64 quads = d->effect_glyphs.count;
  std::vector<f32> colours(quads * 24);
  std::vector<u32> packed(quads * 24);
  u32 identity[4];
  text::pack_fx_params(TextEffectParams{}, identity);
  for (auto _ : state) {
    for (u64 g = 0; g < quads; ++g) {
      const glm::vec4 c = d->effect_glyphs.items[g].base_color;
      for (i32 v = 0; v < 6; ++v) {
        memcpy(&colours[(g * 6 + v) * 4], &c, 16);
        memcpy(&packed[(g * 6 + v) * 4], identity, 16);
      }
    }
    dev->vertex_buffer_replace(d->vertex_buffers[1], (const char*)colours.data(), (i32)(quads * 96));
    dev->vertex_buffer_replace(d->vertex_buffers[4], (const char*)packed.data(), (i32)(quads * 96));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)quads);
}
BENCHMARK(BM_TextEffects5kUnchangedReference)->Unit(benchmark::kMillisecond);

constexpr i32 kTickTexts = 1000;

// 1,000 short texts laid out once, none animated.
struct StillTexts {
  bool started = (bench::start_world_modules(), bench::lato_bytes().ok);  // the modules before the renderer
  LatoScene sc;
  std::vector<Text> texts;
  bool ok = false;
  StillTexts() {
    if (!sc.ok()) return;
    for (i32 i = 0; i < kTickTexts; ++i) {
      texts.push_back(sc.make("still text " + std::to_string(i)));
      text::commit(texts.back());
    }
    ok = !text::data(texts.front())->animated;
  }
  ~StillTexts() {
    for (Text t : texts) text::destroy(t);
  }
};

void BM_TextTickStill1k(benchmark::State& state) {
  StillTexts s;
  if (!s.ok) return state.SkipWithError("fonts-lato or the font libraries are missing");
  for (auto _ : state) text::tick(s.sc.geo.f.r, 1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * kTickTexts);
}
BENCHMARK(BM_TextTickStill1k)->Unit(benchmark::kMicrosecond);

// Reference: a walk of the same records reading what the tick reads first.
void BM_TextTickStill1kWalkReference(benchmark::State& state) {
  StillTexts s;
  if (!s.ok) return state.SkipWithError("fonts-lato or the font libraries are missing");
  for (auto _ : state) {
    f32 sum = 0;
    for (Text t : s.texts) {
      const TextData* d = text::data(t);
      sum += d->reveal_rate + d->hover_blend + (f32)d->animated;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTickTexts);
}
BENCHMARK(BM_TextTickStill1kWalkReference)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
