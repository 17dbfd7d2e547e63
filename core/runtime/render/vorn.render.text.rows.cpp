// Queries on a laid-out text (extents, character boxes, hit tests, rows and the visible-lines
// window, line offsets), the decoration quads laid out per line from attribute runs, the fit
// helpers, the text effect registry and the palette-change recommit. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <glm/glm.hpp>

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

constexpr ID32 kContain = core::id32("contain");
constexpr ID32 kFill = core::id32("fill");

struct EffectEntry {
  ID32 name;
  TextEffectFn fn;
};
// The process-wide registry; emptied by its static destructor.
std::vector<EffectEntry>& effect_registry() {
  static std::vector<EffectEntry> registry;
  return registry;
}
u32 g_effect_generation = 0;

bool covers(const TextAttr& a, i32 c) {
  return a.length < 0 || (c >= a.start && (i64)c < (i64)a.start + a.length);
}

const TextCharBounds* bounds_of(const TextData* d, i32 index) {
  if (!d || index < 0 || (u64)index >= d->character_bounds.count || index >= (i32)d->codepoints.count) return nullptr;
  return &d->character_bounds.items[index];
}

bool windowed(const TextData* d) { return d->visible_line_count >= 0; }

}  // namespace

namespace text {

// ---------------------------------------------------------------------------
// Queries of the last layout

i32 get_character_count(Text text) {
  TextData* d = data(text);
  return d ? (i32)std::min<u64>(d->codepoints.count, d->character_bounds.count) : 0;
}

glm::vec4 get_extents(Text text, i32 first, i32 count) {
  TextData* d = data(text);
  if (!d) return glm::vec4(0);
  const i32 n = get_character_count(text);
  if (first == 0 && count == -1) return d->extents;
  if (n == 0 || count == 0 || first < 0 || first >= n) return glm::vec4(0);
  const i32 end = count < 0 ? n : (i32)std::min<i64>((i64)first + count, n);
  glm::vec2 lo(0), hi(0);
  bool any = false;
  for (i32 i = first; i < end; ++i) {
    const TextCharBounds& b = d->character_bounds.items[i];
    if (b.line < 0) continue;
    lo = any ? glm::min(lo, b.min) : b.min;
    hi = any ? glm::max(hi, b.max) : b.max;
    any = true;
  }
  return any ? glm::vec4(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y) : glm::vec4(0);
}

glm::vec4 get_character_bounds(Text text, i32 index) {
  const TextCharBounds* b = bounds_of(data(text), index);
  return b ? glm::vec4(b->min.x, b->min.y, b->max.x - b->min.x, b->max.y - b->min.y) : glm::vec4(0);
}

glm::vec2 world_to_local(Text text, glm::vec2 world) {
  TextData* d = data(text);
  if (!d || !d->geometry) return world;
  const float4x4 m = geometry::get_world(d->geometry);
  glm::mat4 w;
  memcpy((void*)&w, &m, sizeof w);
  const glm::vec4 local = glm::inverse(w) * glm::vec4(world, 0, 1);
  return glm::vec2(local);
}

i32 character_at_local(Text text, glm::vec2 p) {
  TextData* d = data(text);
  const i32 n = get_character_count(text);
  for (i32 i = 0; i < n; ++i) {
    const TextCharBounds& b = d->character_bounds.items[i];
    if (b.line >= 0 && p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y) return i;
  }
  return -1;
}

i32 character_at(Text text, glm::vec2 world) {
  TextData* d = data(text);
  if (!d) return -1;
  const glm::vec2 p = world_to_local(text, world);
  const i32 n = get_character_count(text);
  for (i32 i = 0; i < n; ++i) {
    const TextCharBounds& b = d->character_bounds.items[i];
    const f32 top = std::max(b.max.y, b.min.y + b.height);
    if (b.line >= 0 && p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= top) return i;
  }
  return -1;
}

i32 set_hover_point(Text text, glm::vec2 world) {
  const i32 c = character_at(text, world);
  set_hover_cluster(text, c);
  return c;
}

void set_hover_cluster(Text text, i32 index) {
  if (TextData* d = data(text)) d->hover_cluster = index;
}

i32 get_hover_cluster(Text text) {
  TextData* d = data(text);
  return d ? d->hover_cluster : -1;
}

bool get_hover_active(Text text) {
  TextData* d = data(text);
  return d && d->hover_start >= 0;
}

ID32 get_attr_string(Text text, i32 index, ID32 name) {
  TextData* d = data(text);
  if (!d || index < 0) return 0;
  for (const TextAttr& a : d->attrs)
    if (a.name == name && covers(a, index)) return a.string;
  return 0;
}

ID32 attr_at(Text text, glm::vec2 world, ID32 name) {
  const i32 c = character_at(text, world);
  return c < 0 ? 0 : get_attr_string(text, c, name);
}

bool contains_point(Text text, glm::vec2 world) {
  TextData* d = data(text);
  if (!d) return false;
  const glm::vec2 p = world_to_local(text, world);
  const glm::vec4 e = d->extents;
  return p.x >= e.x && p.x <= e.x + e.z && p.y >= e.y && p.y <= e.y + e.w;
}

bool get_animated(Text text) {
  TextData* d = data(text);
  return d && d->animated;
}

bool get_wants_input(Text text) {
  TextData* d = data(text);
  return d && d->wants_input;
}

// ---------------------------------------------------------------------------
// Rows

f32 get_line_pitch(Text text) {
  TextData* d = data(text);
  return d ? d->line_pitch : 0;
}

i32 get_visible_line_start(Text text) {
  TextData* d = data(text);
  return d ? d->visible_first_line : 0;
}

i32 get_visible_line_count(Text text) {
  TextData* d = data(text);
  return d ? d->visible_line_count : -1;
}

i32 get_row_count(Text text) {
  TextData* d = data(text);
  const i32 n = get_character_count(text);
  if (!d || n == 0) return 0;
  if (windowed(d)) return d->row_count;
  i32 rows = 1;
  for (i32 i = 1; i < n; ++i)
    if (d->character_bounds.items[i].min.y != d->character_bounds.items[i - 1].min.y) ++rows;
  return rows;
}

bool get_row(Text text, i32 row, i32& first, i32& count, glm::vec4& bounds) {
  TextData* d = data(text);
  const i32 n = get_character_count(text);
  if (!d || row < 0 || n == 0) return false;
  const TextCharBounds* b = d->character_bounds.items;
  i32 start = -1, last = -1;
  if (!windowed(d)) {
    i32 at = 0;
    for (i32 i = 0; i < n; ++i) {
      if (i > 0 && b[i].min.y != b[i - 1].min.y) ++at;
      if (at == row) {
        if (start < 0) start = i;
        last = i;
      } else if (at > row) {
        break;
      }
    }
  } else {
    for (i32 i = 0; i < n; ++i)
      if (b[i].line == row) {
        if (start < 0) start = i;
        last = i;
      }
  }
  if (start < 0) return false;
  first = start;
  count = last - start + 1;
  glm::vec2 lo(0), hi(0);
  bool any = false;
  for (i32 i = start; i <= last; ++i) {
    if (windowed(d) && b[i].line != row) continue;
    lo = any ? glm::min(lo, b[i].min) : b[i].min;
    hi = any ? glm::max(hi, b[i].max) : b[i].max;
    any = true;
  }
  bounds = glm::vec4(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
  return true;
}

i32 get_row_of(Text text, i32 character) {
  TextData* d = data(text);
  const i32 n = get_character_count(text);
  if (!d || character < 0 || character >= n) return -1;
  if (windowed(d)) return d->character_bounds.items[character].line;
  i32 row = 0;
  for (i32 i = 1; i <= character; ++i)
    if (d->character_bounds.items[i].min.y != d->character_bounds.items[i - 1].min.y) ++row;
  return row;
}

bool get_visible_range(Text text, f32 y, f32 height, i32 margin, i32& first, i32& count) {
  TextData* d = data(text);
  const i32 n = d ? (i32)d->rows.count : 0;
  if (n <= 0) return false;
  const f32* off = d->rows.items;
  i32 l = 0;
  for (i32 i = 0; i < n; ++i)
    if (off[i] <= y) l = i;
  i32 j = n - 1;
  for (i32 i = l; i < n; ++i)
    if (off[i] >= y + height) {
      j = i;
      break;
    }
  first = std::max(0, l - margin);
  count = (i32)std::min<i64>((i64)j + margin, n - 1) - first + 1;
  return true;
}

f32 get_line_offset(Text text, i32 line) {
  TextData* d = data(text);
  if (!d || line < 0 || (u64)line >= d->rows.count) return -1.0f;
  return d->rows.items[line];
}

// ---------------------------------------------------------------------------
// Decorations

#define VORN_DECORATION_KEYS(kind)                                                                              \
  core::id32(kind ".enabled"), core::id32(kind ".color"), core::id32(kind ".color_id"),                          \
      core::id32(kind ".color_opacity"), core::id32(kind ".padding"), core::id32(kind ".radius"),                \
      core::id32(kind ".thickness"), core::id32(kind ".baseline"), core::id32(kind ".offset")
const DecorationSpec kDecorationBackground{VORN_DECORATION_KEYS("background"), true, false, 0, 0};
const DecorationSpec kDecorationStrike{VORN_DECORATION_KEYS("strike"), false, true, 0.06f, 0.2f};
const DecorationSpec kDecorationUnderline{VORN_DECORATION_KEYS("underline"), false, true, 0.06f, -0.08f};
#undef VORN_DECORATION_KEYS

void decoration_sort(vn::Array<const TextAttr*>& runs) {
  auto length = [](const TextAttr* a) { return std::min<u32>((u32)a->length, 0x7fffffffu); };
  std::stable_sort(runs.items, runs.items + runs.count, [&](const TextAttr* x, const TextAttr* y) {
    const u32 lx = length(x), ly = length(y);
    return lx != ly ? lx > ly : x->span > y->span;
  });
}

void layout_decoration(const TextData& d, const TextAttr& run, const DecorationSpec& spec,
                       const vn::Array<glm::vec2>& line_origin, f32 shift, vn::Array<TextQuad>& out) {
  const i32 n = (i32)std::min<u64>(d.codepoints.count, d.character_bounds.count);
  const i32 begin = std::max(0, run.start);
  const i32 end = run.length < 0 ? n : (i32)std::min<i64>((i64)run.start + run.length, n);
  if (begin >= end) return;
  const bool code = run.name != spec.enabled;

  // The span's text colour at its first character.
  vn::Array<const TextAttr*> at(d.attrs.allocator);
  attrs_at(begin, d.attrs, n, at);
  TextStyle style;
  glm::vec4 text_color;
  TextStyleEffect outline, shadow;
  apply_style_attrs(at, d.interact, d.style, d.palette, d.style_blocks, d.style_instances, d.fit_scale, d.color, style,
                    text_color, outline, shadow);
  if (text_color.a < 0) text_color = glm::vec4(1);

  const f32 c0 = &spec == &kDecorationBackground ? 0.0f : 1.0f;
  TextStyleColor color{{c0, c0, c0, 1}, 0, 1};
  glm::vec2 padding(0), offset(0);
  f32 radius = 0, thickness = spec.default_thickness, baseline = spec.default_baseline;
  bool explicit_color = false;
  if (code) {
    color = style.colors[kColorCodeBackground];
    padding = style.code_padding;
    radius = style.code_radius;
    explicit_color = true;
  }
  for (const TextAttr& s : d.attrs) {
    if (s.start != run.start || s.length != run.length || s.span != run.span) continue;
    if (s.name == spec.color) {
      color.color = s.float4, color.color_id = 0, explicit_color = true;
    } else if (s.name == spec.color_id && s.type == TextAttrType::string) {
      color.color_id = s.string;
    } else if (s.name == spec.color_opacity && (s.type == TextAttrType::number || s.type == TextAttrType::string)) {
      color.color_opacity = (f32)s.number;
    } else if (s.name == spec.padding) {
      text::attr_pair(padding, s);
    } else if (s.name == spec.radius) {
      radius = (f32)s.number;
    } else if (s.name == spec.thickness) {
      thickness = (f32)s.number;
    } else if (s.name == spec.baseline) {
      baseline = (f32)s.number;
    } else if (s.name == spec.offset) {
      offset = s.float2;
    }
  }
  if (!explicit_color && spec.color_from_text) color.color = text_color;
  glm::vec4 resolved;
  resolve_color(resolved, color, style.palette ? style.palette : d.palette);

  const TextCharBounds* b = d.character_bounds.items;
  const u32* cps = d.codepoints.items;
  for (i32 i = begin; i < end;) {
    if (b[i].line < 0 || cps[i] == 10) {
      ++i;
      continue;
    }
    const i32 line = b[i].line, first = i;
    glm::vec2 lo = b[i].min, hi = b[i].max;
    for (++i; i < end && cps[i] != 10; ++i) {
      if (b[i].line < 0) continue;
      if (b[i].line != line) break;
      lo = glm::min(lo, b[i].min);
      hi = glm::max(hi, b[i].max);
    }
    const f32 h = hi.y - lo.y;
    f32 low = lo.y, high = hi.y;
    if (!spec.box) {
      const f32 centre = b[first].baseline + baseline * h, half = thickness * h * 0.5f;
      low = centre - half, high = centre + half;
    }
    const f32 left = lo.x + (offset.x - padding.x) * h, right = hi.x + (offset.x + padding.x) * h;
    const f32 bottom = low + (offset.y - padding.y) * h, top = high + (offset.y + padding.y) * h;
    glm::vec2 origin = line >= 0 && (u64)line < line_origin.count ? line_origin.items[line] : glm::vec2(0);
    origin.y += shift;
    TextQuad q;
    q.pos = glm::vec2(left, top) - origin;
    q.size = glm::vec2(right - left, top - bottom);
    q.base_color = resolved;
    q.uv = glm::vec4(0, 0, 1, 1);
    q.page = -1;
    q.line = line;
    q.character = first;
    q.radius = radius * h;
    q.fill = 0;
    vn::array::push(out, q);
  }
}

// ---------------------------------------------------------------------------
// Fit helpers

glm::vec2 fit_scale(ID32 mode, const TextFitLimits& limits, glm::vec2 measured) {
  const f32 rx = measured.x > 0 ? limits.max_width / measured.x : 1;
  const f32 ry = measured.y > 0 ? limits.max_height / measured.y : 1;
  if (mode == kFill) return glm::vec2(limits.fit_x ? rx : 1, limits.fit_y ? ry : 1);
  if (limits.fit_x && limits.fit_y) {
    const f32 s = mode == text_names::kFitCover ? std::max(rx, ry) : std::min(rx, ry);
    return glm::vec2(s, s);
  }
  if (limits.fit_x) return glm::vec2(rx, rx);
  if (limits.fit_y) return glm::vec2(ry, ry);
  return glm::vec2(1, 1);
}

bool overflows(const TextFitLimits& limits, glm::vec2 measured) {
  return (limits.fit_y && measured.y > limits.max_height) || (limits.fit_x && measured.x > limits.max_width);
}

f32 search_uniform_scale(Renderer* r, TextData* d, TextLayoutRequest& request, const TextFitLimits& limits, f32 b) {
  auto over = [&](f32 s) { return overflows(limits, measure_at(r, d, request, glm::vec2(s, s))); };
  f32 lo = 0.999f * b, hi = 1.001f * b;
  const bool lo_over = over(lo);
  if (!lo_over && over(hi)) return lo;
  if (lo_over) {
    f32 s = lo;
    for (i32 i = 0; i < 32; ++i) {
      hi = s;
      s *= 0.5f;
      if (!over(s)) break;
    }
    lo = s;
  } else {
    f32 s = hi;
    for (i32 i = 0; i < 32; ++i) {
      lo = s;
      s *= 2;
      if (over(s)) break;
    }
    hi = s;
  }
  for (i32 i = 0; i < 32 && hi - lo > 0.001f * hi; ++i) {
    const f32 mid = (lo + hi) * 0.5f;
    (over(mid) ? hi : lo) = mid;
  }
  return lo;
}

void refine_scale(glm::vec2& out, Renderer* r, TextData* d, TextLayoutRequest& request, const TextFitLimits& limits,
                  glm::vec2 measured) {
  glm::vec2 s = fit_scale(d->fit, limits, measured);
  out = s;
  d->fit_width = s.x * limits.max_width;
  glm::vec2 m = measure_at(r, d, request, s);
  f32 best = INFINITY;
  for (i32 round = 0; round < 4; ++round) {
    if (m.x <= 0 || m.y <= 0) break;
    const glm::vec2 c = fit_scale(d->fit, limits, m);
    const f32 deviation = std::max(std::fabs(c.x - 1), std::fabs(c.y - 1));
    if (deviation < best) {
      best = deviation;
      out = s;
    }
    if (deviation <= 0.001f || round == 3) break;
    s *= c;
    d->fit_width = s.x * limits.max_width;
    m = measure_at(r, d, request, s);
  }
  d->fit_scale = out;
}

void mark_line_breaks(const TextData& d, vn::Array<u8>& out) {
  const u64 n = d.character_bounds.count;
  vn::array::resize(out, n);
  if (n) memset(out.items, 0, n);
  i32 previous = -1;
  for (u64 i = 0; i < n; ++i) {
    const TextCharBounds& b = d.character_bounds.items[i];
    if (b.line < 0) continue;
    if (previous >= 0 && b.line > d.character_bounds.items[previous].line && (u64)previous < d.line_breaks.count &&
        d.line_breaks.items[previous] != 0)
      out.items[i] = 1;
    previous = (i32)i;
  }
}

void attr_pair(glm::vec2& out, const TextAttr& run) {
  const char* text = run.type == TextAttrType::string && run.string && strings::initialized() ? strings::find(run.string)
                                                                                                : nullptr;
  if (text && !strchr(text, ','))
    out = glm::vec2(run.float2.x, run.float2.x);
  else
    out = run.float2;
}

bool glyph_for_codepoint(const FontData* font, u32 codepoint, glm::vec4& uv, i32& page, glm::vec2& size) {
  if (!font) return false;
  return font::glyph_rect(font, vn::hash::get(font->by_codepoint, (u64)codepoint, -1), uv, page, size);
}

// ---------------------------------------------------------------------------
// Effects

void text_effect_register(ID32 name, TextEffectFn fn) {
  auto& registry = effect_registry();
  bool replaced = false;
  for (EffectEntry& e : registry)
    if (e.name == name) e.fn = fn, replaced = true;
  if (!replaced) registry.push_back({name, fn});
  // The text epoch counts the generation (see text_epoch).
  g_effect_generation += 1;
}

u32 text_effect_generation() { return g_effect_generation; }
i32 text_effect_count() { return (i32)effect_registry().size(); }

TextEffectFn text_effect_find(ID32 name) {
  for (const EffectEntry& e : effect_registry())
    if (e.name == name) return e.fn;
  return nullptr;
}

}  // namespace text

namespace internal {

i32 texts_recommit(Renderer* r) {
  i32 committed = 0;
  std::vector<Text> handles;
  for (u32 i = 1; i <= (u32)parray<TextData*>::size(r->_texts); ++i) handles.push_back(r->_texts.handle_at(i));
  for (Text t : handles) {
    TextData* d = text::data(t);
    if (!d || d->layout_version == 0) continue;
    text::commit(t);
    ++committed;
  }
  return committed;
}

}  // namespace internal

}  // namespace vorn::render
