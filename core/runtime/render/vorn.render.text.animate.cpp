// Text animation: the per-frame text tick (reveal, hover, then the effects of animated texts),
// the effect pass that rewrites a text's colour and packed streams, the scramble pass that swaps
// glyph images in its position and uv streams, the scramble candidates built after a layout,
// and the hooks the renderer registers for them (the palette listener, the text tick and the
// built-in effects). Main thread only.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.text.effects.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::render {

namespace {

using core::id32;

constexpr ID32 kFxAll = id32("all");
constexpr ID32 kFxScramble = id32("scramble");
constexpr ID32 kFxReveal = id32("fx.reveal");
constexpr ID32 kFxHover = id32("fx.hover");
constexpr ID32 kFxHoverReveal = id32("fx.hover.reveal");
constexpr ID32 kFxHoverOut = id32("fx.hover.out");
constexpr ID32 kFxHoverRate = id32("fx.hover.rate");
constexpr ID32 kRevealSpeed = id32("reveal.speed");
constexpr ID32 kHoverKeys[] = {kFxHover, kFxHoverReveal, kFxHoverOut, id32("click"), id32("link")};
constexpr ID32 kScrambleChars = id32("scramble.chars");
constexpr ID32 kScrambleRange = id32("scramble.range");
constexpr ID32 kScrambleRate = id32("scramble.rate");
constexpr ID32 kScrambleSeed = id32("scramble.seed");
constexpr ID32 kScrambleDuration = id32("scramble.duration");
constexpr ID32 kScrambleHold = id32("scramble.hold");
constexpr ID32 kScrambleStagger = id32("scramble.stagger");
constexpr i32 kMaxScrambleCodepoints = 4096;
constexpr i32 kMaxScrambleFonts = 8;
constexpr i32 kMaxScrambleCycles = 4096;

struct AnimZone {
  explicit AnimZone(const char* name) { profiler::push(name); }
  ~AnimZone() { profiler::pop(); }
};

// [start, end) of a run within the text.
struct CharRange {
  i32 start, end;
  bool overlaps(CharRange o) const { return start < o.end && o.start < end; }
  bool has(i32 c) const { return c >= start && c < end; }
};
CharRange char_range(const TextAttr& a, i32 count) {
  if (a.length < 0) return {0, count};
  const i32 start = std::clamp(a.start, 0, count);
  return {start, (i32)std::clamp<i64>((i64)a.start + a.length, start, count)};
}

// A finite number of the first run of `key` that covers character c.
f32 anim_number_at(const TextData& d, ID32 key, i32 c, f32 def) {
  for (const TextAttr& a : d.attrs)
    if (a.name == key && char_range(a, d.character_count).has(c)) return std::isfinite(a.number) ? (f32)a.number : def;
  return def;
}

// The reveal as effects and the scramble see it.
struct RevealView {
  const TextData& d;
  f32 window, head;
  explicit RevealView(const TextData& text)
      : d(text),
        window(std::max(0.001f, text.reveal_window)),
        head(text.reveal_rate > 0 ? text.reveal_pos : std::max(0.001f, text.reveal_window) + text.character_count) {}
  bool governed(i32 c) const {
    if (d.reveal_spans.count == 0) return true;
    for (const TextRevealSpan& s : d.reveal_spans)
      if (c >= s.start && c < s.end) return true;
    return false;
  }
  f32 progress(i32 c) const { return governed(c) ? std::clamp((head - (f32)c) / window, 0.0f, 1.0f) : 1.0f; }
};

// The character under a reveal position (any float, NaN as 0), kept within [-1, count].
i32 char_under(const TextData& d, f32 x) {
  return x >= 0 ? (i32)std::min(std::trunc(x), (f32)d.character_count) : x < 0 ? -1 : 0;
}

// Characters per second at position x: the rate of the last span starting at or before x (the
// text's rate without spans) times the reveal speed there.
f32 reveal_rate_at(const TextData& d, f32 x) {
  f32 rate = d.reveal_rate;
  if (d.reveal_spans.count > 0) {
    u64 i = 0;
    for (u64 k = 0; k < d.reveal_spans.count; ++k)
      if ((f32)d.reveal_spans.items[k].start <= x) i = k;
    rate = d.reveal_spans.items[i].rate;
  }
  return rate * anim_number_at(d, kRevealSpeed, char_under(d, x), 1.0f);
}

void advance_reveal(TextData& d, f32 step) {
  if (!(d.reveal_rate > 0)) return;
  const vn::Array<TextRevealSpan>& spans = d.reveal_spans;
  if (spans.count > 0) {
    u64 i = 0;
    for (u64 k = 0; k < spans.count; ++k)
      if ((f32)spans.items[k].start <= d.reveal_pos) i = k;
    f32 p = d.reveal_pos + step * reveal_rate_at(d, d.reveal_pos);
    if (p >= d.reveal_window + (f32)spans.items[i].end && i + 1 < spans.count) p = (f32)spans.items[i + 1].start;
    d.reveal_pos = std::min(d.reveal_window + (f32)spans.items[spans.count - 1].end, p);
    return;
  }
  const f32 speed = anim_number_at(d, kRevealSpeed, char_under(d, d.reveal_pos), 1.0f);
  const f32 p = d.reveal_pos + speed * d.reveal_rate * step;
  d.reveal_pos = std::min((f32)d.character_count + d.reveal_window, p);
  if (!std::isfinite(d.reveal_pos)) d.reveal_pos = 0;
  const i32 visible = (i32)std::min((f32)d.character_count, std::ceil(std::max(0.0f, d.reveal_pos)));
  if (visible != d.max_visible) text::write_max_visible(&d, visible);
}

void advance_hover(TextData& d, f32 step) {
  CharRange hovered{-1, -1};
  if (d.hover_cluster >= 0) {
    i32 best = -1;
    for (const TextAttr& a : d.attrs) {
      bool key = false;
      for (ID32 k : kHoverKeys) key = key || a.name == k;
      const CharRange s = char_range(a, d.character_count);
      if (!key || !s.has(d.hover_cluster)) continue;
      if (best < 0 || s.end - s.start < best) best = s.end - s.start, hovered = s;
    }
  }
  const bool current = d.hover_start >= 0;
  const bool same = current && hovered.start == d.hover_start && hovered.end - hovered.start == d.hover_length;
  if (!same && d.hover_blend <= 0) {
    d.hover_start = hovered.start;
    d.hover_length = hovered.start >= 0 ? hovered.end - hovered.start : 0;
    d.hover_time = 0;
  }
  if (d.hover_start < 0) {
    d.hover_blend = 0;
    return;
  }
  d.hover_time += step;
  const CharRange cur{d.hover_start, d.hover_start + d.hover_length};
  const f32 target = hovered.start == cur.start && hovered.end == cur.end ? 1.0f : 0.0f;
  f32 rate = 8;
  for (const TextAttr& a : d.attrs)
    if (a.name == kFxHoverRate && char_range(a, d.character_count).overlaps(cur) && std::isfinite(a.number) &&
        a.number > 0) {
      rate = (f32)a.number;
      break;
    }
  const f32 move = step * rate;
  d.hover_blend = target > d.hover_blend ? std::min(target, d.hover_blend + move) : std::max(target, d.hover_blend - move);
}

// Whether an overlapping gate run of `key` names the effect (or "all").
bool anim_gated(const TextData& d, ID32 key, ID32 effect, CharRange s) {
  for (const TextAttr& a : d.attrs)
    if (a.name == key && (a.string == effect || a.string == kFxAll) && char_range(a, d.character_count).overlaps(s))
      return true;
  return false;
}

ID32 anim_space(const TextData& d) { return (ID32)colors::resolve_space((colors::ColorSpace)d.color_space); }

// Every field but the tint: saved x (1 - w) + fresh x w.
void anim_blend(const TextEffectParams& saved, TextEffectParams& p, f32 w) {
  auto mix = [w](auto a, auto b) { return a * (1.0f - w) + b * w; };
  p.offset = mix(saved.offset, p.offset);
  p.rotation = mix(saved.rotation, p.rotation);
  p.scale = mix(saved.scale, p.scale);
  p.pivot = mix(saved.pivot, p.pivot);
  p.skew = mix(saved.skew, p.skew);
  p.color = mix(saved.color, p.color);
  for (i32 k = 0; k < 4; ++k) p.corners[k] = mix(saved.corners[k], p.corners[k]);
  p.tint_amount = mix(saved.tint_amount, p.tint_amount);
}

// A field an effect left non-finite goes back to its identity value.
void anim_sanitize(TextEffectParams& p) {
  static const TextEffectParams id;
  auto fix = [](f32& v, f32 def) {
    if (!std::isfinite(v)) v = def;
  };
  for (i32 i = 0; i < 2; ++i) {
    fix(p.offset[i], id.offset[i]), fix(p.scale[i], id.scale[i]);
    fix(p.pivot[i], id.pivot[i]), fix(p.skew[i], id.skew[i]);
  }
  fix(p.rotation, id.rotation);
  // Offsets and turns travel as halves: keep them within the half range.
  for (i32 i = 0; i < 2; ++i) p.offset[i] = std::clamp(p.offset[i], -65504.0f, 65504.0f);
  p.rotation = std::clamp(p.rotation, -65504.0f, 65504.0f);
  for (i32 i = 0; i < 4; ++i) {
    fix(p.color[i], id.color[i]);
    for (i32 k = 0; k < 4; ++k) fix(p.corners[k][i], id.corners[k][i]);
  }
  for (i32 i = 0; i < 3; ++i) fix(p.tint[i], id.tint[i]);
  fix(p.tint_amount, id.tint_amount);
}

// The vertex count the text's buffers were made for matches its effect glyphs.
bool anim_streams_match(const TextData& d, u64 quads) {
  return d.geometry && quads > 0 && geometry::get_vert_count(d.geometry) == quads * 6 && d.vertex_buffers[0];
}

void anim_replace(Renderer* r, const TextData& d, i32 slot, const void* data, u64 quads) {
  if (!r->device || !d.vertex_buffers[slot]) return;
  AnimZone zone("vb replace");
  r->device->vertex_buffer_replace(d.vertex_buffers[slot], (const char*)data, (i32)std::min<u64>(quads * 96, 0x7fffffff));
}

// Corner of each of a quad's six vertices (top-left 0, top-right 1, bottom-left 2, bottom-right 3).
constexpr i32 kVertexCorner[6] = {0, 2, 1, 1, 2, 3};

// Code points named by a run's string: every character of "scramble.chars", or the hexadecimal
// range "a,b" of "scramble.range" (each at most 4096).
void anim_codepoints(const TextAttr& a, std::vector<u32>& out) {
  const char* text = a.string && strings::initialized() ? strings::find(a.string) : nullptr;
  if (!text) return;
  const i32 length = (i32)strlen(text);
  if (a.name == kScrambleChars) {
    const i32 n = std::min(text::utf8_count(text, length), kMaxScrambleCodepoints);
    const u64 at = out.size();
    out.resize(at + (u64)n);
    out.resize(at + (u64)text::utf8_decode(text, length, out.data() + at, n));
    return;
  }
  char* end = nullptr;
  const unsigned long lo = strtoul(text, &end, 16);
  if (end == text || *end != ',') return;
  const char* second = end + 1;
  const unsigned long hi = strtoul(second, &end, 16);
  if (end == second || lo > hi || hi > 0x10FFFF) return;
  for (unsigned long c = lo; c <= hi && c - lo < (unsigned long)kMaxScrambleCodepoints; ++c) out.push_back((u32)c);
}

// Page offset of a font among the text's fonts (the layout's page numbering).
i32 anim_page_offset(const TextData& d, Font f) {
  i32 base = 0;
  for (Font g : d.fonts) {
    if (g == f) return base;
    FontRecord* fr = font::record(g);
    if (fr && fr->data) base += (i32)fr->data->pages.count;
  }
  return -1;
}

bool anim_settled(f32 t, u32 seed, glm::vec2 scramble, glm::vec2 hold) {
  f32 at = 0;
  for (u32 m = 0; m < (u32)kMaxScrambleCycles; ++m) {
    const u32 base = core::hash_32_combine(seed, m);
    const f32 u_l = text_effect_unit_hash(base, 20);
    const f32 u_h = text_effect_unit_hash(base, 21);
    const f32 l = scramble.x * (1 - u_l) + scramble.y * u_l, h = hold.x * (1 - u_h) + hold.y * u_h;
    if (!(l + h > 0.0001f)) return false;
    if (t < at + l) return false;
    if (t < at + l + h) return true;
    at += l + h;
  }
  return false;
}

Renderer* g_listening = nullptr;  // the renderer that connected the listener
wire::WireConnection g_palette_connection{};
u32 g_text_tick_hook = 0;
Renderer* g_text_tick_owner = nullptr;  // the renderer whose ready added the hook

}  // namespace

namespace text {

void set_clock(Text text, TextClock clock) {
  if (TextData* d = data(text)) d->clock = std::move(clock);
}

void set_color_space(Text text, ID32 space) {
  if (TextData* d = data(text)) d->color_space = space;
}

ID32 get_color_space(Text text) {
  TextData* d = data(text);
  return d ? d->color_space : 0;
}

void tick(Renderer* r, f64 delta) {
  if (!r) return;
  AnimZone zone("text tick");
  const f64 now = runtime::now();
  for (u32 i = 1; i <= (u32)parray<TextData*>::size(r->_texts); ++i) {
    const Text handle = r->_texts.handle_at(i);
    if (!parray<TextData*>::valid(r->_texts, handle)) continue;
    TextData* d = r->_texts[handle];
    if (!d) continue;
    f64 dt = delta, time = now;
    if (d->clock) {
      dt = d->clock(TextTimingScope::frame, delta, now);
      time = d->clock(TextTimingScope::reveal, delta, now);
    }
    const f32 step = std::isfinite(dt) ? std::clamp((f32)dt, 0.0f, 0.1f) : 0.0f;
    advance_reveal(*d, step);
    advance_hover(*d, step);
    if (d->animated) update_effects(r, d, (f32)time);
  }
}

void update_effects(Renderer* r, TextData* d, f32 time) {
  if (!r || !d) return;
  const u64 quads = d->effect_glyphs.count;
  if (quads == 0) return;
  AnimZone zone("text effects");
  static thread_local std::vector<TextEffectParams> params;
  static thread_local std::vector<f32> colors;
  static thread_local std::vector<u32> packed;
  params.assign(quads, TextEffectParams{});
  const RevealView reveal(*d);
  const ID32 space = anim_space(*d);
  const i32 count = d->character_count;
  const CharRange hover{d->hover_start, d->hover_start + d->hover_length};
  const TextEffectGlyph* glyphs = d->effect_glyphs.items;

  for (const TextAttr& run : d->attrs) {
    if (run.name != text_names::kFx) continue;
    const TextEffectFn fn = text_effect_find(run.string);
    if (!fn) continue;
    const CharRange s = char_range(run, count);
    const bool by_reveal = anim_gated(*d, kFxReveal, run.string, s), by_hover = anim_gated(*d, kFxHover, run.string, s),
               by_hover_reveal = anim_gated(*d, kFxHoverReveal, run.string, s),
               by_hover_out = anim_gated(*d, kFxHoverOut, run.string, s);
    const f32 h = d->hover_start >= 0 && hover.overlaps(s) ? d->hover_blend : 0.0f;
    TextEffectContext c;
    c.attrs = d->attrs.items;
    c.attr_count = (u32)d->attrs.count;
    c.run_count = s.end - s.start;
    c.hover = h;
    c.palette = d->palette;
    c.color_space = space;
    c.warned = &d->warned_colors;
    bool any = false;
    for (u64 g = 0; g < quads; ++g) {
      if (!s.has(glyphs[g].character)) continue;
      const TextEffectGlyph& e = glyphs[g];
      const glm::vec4 box(e.pos.x, e.pos.y - e.size.y, e.pos.x + e.size.x, e.pos.y);
      if (!any) {
        c.run_box = box, c.first_line = c.last_line = e.line, any = true;
        continue;
      }
      c.run_box = glm::vec4(std::min(c.run_box.x, box.x), std::min(c.run_box.y, box.y), std::max(c.run_box.z, box.z),
                            std::max(c.run_box.w, box.w));
      c.first_line = std::min(c.first_line, e.line), c.last_line = std::max(c.last_line, e.line);
    }
    for (u64 g = 0; g < quads; ++g) {
      const TextEffectGlyph& e = glyphs[g];
      if (!s.has(e.character)) continue;
      const bool governed = reveal.governed(e.character);
      f32 t = time;
      if (by_reveal && governed && d->reveal_rate > 0) {
        const f32 rate = reveal_rate_at(*d, (f32)e.character);
        t = rate > 0 ? std::max(0.0f, (reveal.head - (f32)e.character) / rate) : time;
      } else if (by_hover || by_hover_reveal) {
        t = d->hover_time;
      }
      const f32 progress = reveal.progress(e.character);
      f32 b = by_reveal ? 4 * progress * (1 - progress) : 1.0f;
      if (by_hover) b *= h;
      if (by_hover_reveal) b *= 4 * h * (1 - h);
      if (by_hover_out) b *= 1 - h;
      if (!(b > 0)) continue;
      c.time = t;
      c.run_index = e.character - s.start;
      c.index = e.character;
      c.line = e.line;
      c.reveal = progress;
      c.pos = e.pos;
      c.size = e.size;
      if (b >= 1) {
        fn(c, params[g]);
        continue;
      }
      const TextEffectParams saved = params[g];
      fn(c, params[g]);
      anim_blend(saved, params[g], b);
    }
  }

  // The streams are rewritten only where they were made for these glyphs.
  if (!anim_streams_match(*d, quads)) return;
  colors.resize(quads * 24);
  packed.resize(quads * 24);
  for (u64 g = 0; g < quads; ++g) {
    TextEffectParams& p = params[g];
    const TextEffectGlyph& e = glyphs[g];
    if (reveal.governed(e.character))
      p.color.a *= std::clamp((reveal.head - (f32)e.character) / reveal.window, 0.0f, 1.0f);
    anim_sanitize(p);
    u32 word[4];
    text::pack_fx_params(p, word);
    word[2] = 0xFFFFFFFFu;
    for (i32 v = 0; v < 6; ++v) {
      memcpy(&packed[(g * 6 + v) * 4], word, 16);
      const glm::vec4 col = text_effect_compose(p, kVertexCorner[v], e.base_color, e.fill != 0, e.flag != 0);
      memcpy(&colors[(g * 6 + v) * 4], &col, 16);
    }
  }
  anim_replace(r, *d, 4, packed.data(), quads);
  anim_replace(r, *d, 1, colors.data(), quads);
  update_scramble(r, d, time);
}

void update_scramble(Renderer* r, TextData* d, f32 time) {
  if (!r || !d || !d->scrambled) return;
  const u64 quads = d->effect_glyphs.count;
  if (!anim_streams_match(*d, quads) || d->positions.count != quads * 24 || d->uvs.count != quads * 24) return;
  static thread_local std::vector<f32> pos, uv;
  static thread_local std::vector<u32> codepoints;
  static thread_local std::vector<TextScrambleCandidate> cands;
  pos.assign(d->positions.items, d->positions.items + d->positions.count);
  uv.assign(d->uvs.items, d->uvs.items + d->uvs.count);
  const RevealView reveal(*d);
  const i32 count = d->character_count;
  const TextEffectGlyph* glyphs = d->effect_glyphs.items;

  for (const TextAttr& run : d->attrs) {
    if (run.name != text_names::kFx || run.string != kFxScramble) continue;
    const CharRange s = char_range(run, count);
    auto at_start = [&](ID32 key, f32 def) { return anim_number_at(*d, key, s.start, def); };
    auto pair_at = [&](ID32 key, glm::vec2& out) {
      for (const TextAttr& a : d->attrs)
        if (a.name == key && char_range(a, count).overlaps(s) && std::isfinite(a.float2.x) && std::isfinite(a.float2.y)) {
          out = a.float2;
          return true;
        }
      return false;
    };
    const f32 rate = at_start(kScrambleRate, 20), stagger = at_start(kScrambleStagger, 0);
    const u32 seed = (u32)(i32)std::clamp(at_start(kScrambleSeed, 0), -2147483648.0f, 2147483520.0f);
    glm::vec2 scramble_range{0, 0}, hold_range{0, 0};
    const bool timed = pair_at(kScrambleDuration, scramble_range);
    pair_at(kScrambleHold, hold_range);
    const bool by_reveal = anim_gated(*d, kFxReveal, kFxScramble, s);

    // The span's fonts (at most eight) and its candidates, grouped by font.
    Font fonts[kMaxScrambleFonts];
    i32 font_count = 0;
    for (u64 g = 0; g < quads; ++g) {
      const TextEffectGlyph& e = glyphs[g];
      if (!s.has(e.character) || !e.fill || e.page < 0) continue;
      bool seen = false;
      for (i32 k = 0; k < font_count; ++k) seen = seen || fonts[k] == e.font;
      if (!seen && font_count < kMaxScrambleFonts) fonts[font_count++] = e.font;
    }
    codepoints.clear();
    for (const TextAttr& a : d->attrs)
      if ((a.name == kScrambleChars || a.name == kScrambleRange) && char_range(a, count).overlaps(s))
        anim_codepoints(a, codepoints);
    std::sort(codepoints.begin(), codepoints.end());
    cands.clear();
    auto in_span_fonts = [&](Font f) {
      for (i32 k = 0; k < font_count; ++k)
        if (fonts[k] == f) return true;
      return false;
    };
    if (!codepoints.empty()) {
      for (const TextScrambleCandidate& cand : d->scramble_cands)
        if (in_span_fonts(cand.font) && std::binary_search(codepoints.begin(), codepoints.end(), cand.codepoint))
          cands.push_back(cand);
    } else {
      for (u64 g = 0; g < quads; ++g) {
        const TextEffectGlyph& e = glyphs[g];
        if (s.has(e.character) && e.fill && e.page >= 0 && e.size.x > 0 && e.size.y > 0 && in_span_fonts(e.font))
          cands.push_back({e.font, 0, e.page, e.uv});
      }
    }
    if (cands.empty()) continue;
    std::stable_sort(cands.begin(), cands.end(),
                     [](const TextScrambleCandidate& a, const TextScrambleCandidate& b) { return a.font < b.font; });

    for (u64 g = 0; g < quads; ++g) {
      const TextEffectGlyph& e = glyphs[g];
      if (!s.has(e.character) || !e.fill || e.page < 0 || e.size.x == 0 || e.size.y == 0) continue;
      bool settled = false;
      if (by_reveal) {
        settled = !reveal.governed(e.character) || reveal.progress(e.character) >= 1;
      } else if (timed) {
        settled = anim_settled(time - stagger * (f32)(e.character - s.start), seed, scramble_range, hold_range);
      }
      if (settled) continue;
      auto first = std::lower_bound(cands.begin(), cands.end(), e.font,
                                    [](const TextScrambleCandidate& a, Font f) { return a.font < f; });
      auto last = std::upper_bound(cands.begin(), cands.end(), e.font,
                                   [](Font f, const TextScrambleCandidate& a) { return f < a.font; });
      const i64 n = last - first;
      if (n <= 0) continue;
      const f32 ticks = std::floor(time * rate);
      const u32 step = std::isfinite(ticks) ? (u32)(i64)std::clamp(ticks, -2147483648.0f, 2147483520.0f) : 0u;
      const u32 mixed = core::hash_32_combine(core::hash_32_combine((u32)e.character, seed), step);
      const f32 u = text_effect_unit_hash(mixed, 7);
      const TextScrambleCandidate& cand = *(first + std::min<i64>((i64)(u * (f32)n), n - 1));
      if (cand.page != e.page) continue;
      const f32 w0 = e.uv.z - e.uv.x, h0 = e.uv.w - e.uv.y;
      if (w0 == 0 || h0 == 0) continue;
      const f32 rx = (cand.uv.z - cand.uv.x) / w0, ry = (cand.uv.w - cand.uv.y) / h0;
      f32* p = &pos[g * 24];
      const f32 cx = (p[0] + p[8]) * 0.5f, cy = (p[0 + 1] + p[4 + 1]) * 0.5f;
      for (i32 v = 0; v < 6; ++v) {
        f32* q = p + v * 4;
        q[0] = cx + (q[0] - cx) * rx;
        q[1] = cy + (q[1] - cy) * ry;
        q[2] *= rx;
        const i32 corner = kVertexCorner[v];
        f32* t = &uv[g * 24 + v * 4];
        t[0] = (corner & 1) ? cand.uv.z : cand.uv.x;
        t[1] = (corner & 2) ? cand.uv.w : cand.uv.y;
      }
    }
  }
  anim_replace(r, *d, 2, uv.data(), quads);
  anim_replace(r, *d, 0, pos.data(), quads);
}

void build_scramble_candidates(Renderer* r, TextData* d, const vn::Array<TextQuad>& quads) {
  vn::array::clear(d->scramble_cands);
  if (!r) return;
  std::vector<u32> codepoints;
  for (const TextAttr& a : d->attrs) {
    if (a.name != kScrambleChars && a.name != kScrambleRange) continue;
    std::vector<u32> one;
    anim_codepoints(a, one);
    codepoints.insert(codepoints.end(), one.begin(), one.end());
  }
  std::sort(codepoints.begin(), codepoints.end());
  codepoints.erase(std::unique(codepoints.begin(), codepoints.end()), codepoints.end());
  if (codepoints.empty()) return;
  Font fonts[kMaxScrambleFonts];
  i32 font_count = 0;
  for (const TextQuad& q : quads) {
    bool seen = false;
    for (i32 k = 0; k < font_count; ++k) seen = seen || fonts[k] == q.font;
    if (!seen && q.font && font_count < kMaxScrambleFonts) fonts[font_count++] = q.font;
  }
  for (i32 k = 0; k < font_count; ++k) {
    const i32 base = anim_page_offset(*d, fonts[k]);
    if (base < 0) continue;
    for (u32 cp : codepoints) {
      GlyphInfo info;
      if (!font::get_glyph(fonts[k], cp, info)) continue;
      vn::array::push(d->scramble_cands, TextScrambleCandidate{fonts[k], cp, info.page + base, info.uv});
    }
  }
}

}  // namespace text

namespace internal {

i32 texts_mark_default_palette(Renderer* r) {
  if (!r) return 0;
  i32 marked = 0;
  for (u32 i = 1; i <= (u32)parray<TextData*>::size(r->_texts); ++i) {
    const Text handle = r->_texts.handle_at(i);
    if (!parray<TextData*>::valid(r->_texts, handle)) continue;
    TextData* d = r->_texts[handle];
    if (!d || d->palette != 0) continue;
    d->layout_dirty = 1;
    ++marked;
  }
  if (marked) r->_text_palette_marked = 1;
  return marked;
}

void text_palette_listen(Renderer* r) {
  if (!r || g_listening || !wire::running()) return;
  g_palette_connection = wire::connect(wire::make_id("vorn.palette.change"), [](u64, u32, u32) {
    // The renderer in scope when the wire dispatches (tests run renderers of their own).
    texts_mark_default_palette(current());
  });
  if (g_palette_connection.id) g_listening = r;
}

void text_palette_unlisten() {
  if (!g_listening) return;
  wire::disconnect(g_palette_connection);
  g_palette_connection = {};
  g_listening = nullptr;
}

Renderer* text_palette_listener() { return g_listening; }

void text_hooks_add(Renderer* r) {
  if (!g_text_tick_hook && frame::ticks_initialized()) {
    g_text_tick_hook = frame::tick_after(
        frame::kSectionVisual, [](double delta) { text::tick(current(), delta); }, 100.0f);
    g_text_tick_owner = r;
  }
  text_effects_register_builtin();
}

void text_hooks_remove(Renderer* r) {
  if (r != g_text_tick_owner) return;
  if (g_text_tick_hook && frame::ticks_initialized()) frame::tick_off(g_text_tick_hook);
  g_text_tick_hook = 0;
  g_text_tick_owner = nullptr;
}

}  // namespace internal

}  // namespace vorn::render
