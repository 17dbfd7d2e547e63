// Text styles and attribute resolution: the style record and its reader over a blocks row
// (whole or merged), the style pool and its loader, the effect preset and effect definition
// loaders, colour literals, runs over attribute spans and the order they apply in, and the
// primary (font, size, wrap) and style (colour, outline, shadow, scale, ...) attributes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace bk = blocks;
using assets::AssetView;

namespace {

const char* const kColorNames[kTextStyleColors] = {
    "placeholder", "disabled",     "normal",       "hover",  "press",     "bold", "bold_hover",     "bold_press",
    "italic",      "italic_hover", "italic_press", "underline", "strike", "code", "code_background"};
const char* const kSizeNames[kTextStyleSizes] = {"normal", "bold",    "italic",  "code",
                                                 "header1", "header2", "header3", "header4"};

// Attribute names the resolvers read.
constexpr ID32 kAttrFontStyle = core::id32("font.style");
constexpr ID32 kAttrSize = core::id32("size");
constexpr ID32 kAttrFont = core::id32("font");
constexpr ID32 kAttrStyle = core::id32("style");
constexpr ID32 kAttrHeader = core::id32("header");
constexpr ID32 kAttrColor = core::id32("color");
constexpr ID32 kAttrColorId = core::id32("color_id");
constexpr ID32 kAttrColorOpacity = core::id32("color_opacity");
constexpr ID32 kAttrScale = core::id32("scale");
constexpr ID32 kAttrBaseline = core::id32("baseline");
constexpr ID32 kAttrLineSpacing = core::id32("line_spacing");
constexpr ID32 kAttrLetterSpacing = core::id32("letter_spacing");
constexpr ID32 kAttrGradientBlend = core::id32("gradient.blend");

// Row keys of a style record.
constexpr ID32 kStyleKeyFonts = core::id32("fonts");
constexpr ID32 kStyleKeySizes = core::id32("sizes");
constexpr ID32 kStyleKeyColors = core::id32("colors");
constexpr ID32 kStyleKeyOutline = core::id32("outline");
constexpr ID32 kStyleKeyShadow = core::id32("shadow");
constexpr ID32 kStyleKeyCode = core::id32("code");

Renderer* text_renderer() { return current(); }

// A float vector of a row value (float or double lanes); false for another kind.
bool style_value_vec(const bk::BlockFieldValue& v, i32 n, f32* out) {
  switch (v.type) {
    case bk::BlockFieldType::f32vec2:
    case bk::BlockFieldType::float2:
      if (n > 2) return false;
      for (i32 i = 0; i < n; ++i) out[i] = v.as.f32vec2[i];
      return true;
    case bk::BlockFieldType::f32vec3:
    case bk::BlockFieldType::float3:
      if (n > 3) return false;
      for (i32 i = 0; i < n; ++i) out[i] = v.as.f32vec3[i];
      return true;
    case bk::BlockFieldType::f32vec4:
    case bk::BlockFieldType::float4:
    case bk::BlockFieldType::color:
      for (i32 i = 0; i < n; ++i) out[i] = v.as.f32vec4[i];
      return true;
    case bk::BlockFieldType::f64vec2:
      if (n > 2) return false;
      for (i32 i = 0; i < n; ++i) out[i] = (f32)v.as.f64vec2[i];
      return true;
    case bk::BlockFieldType::f64vec4:
      for (i32 i = 0; i < n; ++i) out[i] = (f32)v.as.f64vec4[i];
      return true;
    default:
      return false;
  }
}

// Field readers over one row. `merge` writes only fields the row marks modified; every
// reader notes whether it wrote and whether a present field had the wrong kind.
struct StyleReader {
  bool merge;
  bool applied = false;
  bool bad = false;

  bool wanted(const AssetView& v, const char* key) const {
    if (!v.valid || rows::row_field(v, core::id32(key)) < 0) return false;
    return !merge || v.modified(key);
  }
  void number(const AssetView& v, const char* key, f32& out, f32 def) {
    if (!wanted(v, key)) {
      if (!merge) out = def;
      return;
    }
    f64 n = 0;
    bk::BlockFieldValue value = rows::row_value(v, core::id32(key));
    if (value.type == bk::BlockFieldType::boolean) n = value.as.boolean ? 1 : 0;
    else if (!bk::scalar_number(value, &n)) {
      bad = true;
      if (!merge) out = def;
      return;
    }
    out = (f32)n;
    applied = true;
  }
  void id(const AssetView& v, const char* key, ID32& out, ID32 def) {
    if (!wanted(v, key)) {
      if (!merge) out = def;
      return;
    }
    out = rows::row_id_value(rows::row_value(v, core::id32(key)));
    applied = true;
  }
  void vec2(const AssetView& v, const char* key, glm::vec2& out, glm::vec2 def) {
    if (!wanted(v, key)) {
      if (!merge) out = def;
      return;
    }
    f32 lanes[2];
    if (!style_value_vec(rows::row_value(v, core::id32(key)), 2, lanes)) {
      bad = true;
      if (!merge) out = def;
      return;
    }
    out = {lanes[0], lanes[1]};
    applied = true;
  }
  void color(const AssetView& v, const char* base, TextStyleColor& out, const TextStyleColor& def) {
    char slot[96], opacity[96];
    snprintf(slot, sizeof(slot), "%s_id", base);
    snprintf(opacity, sizeof(opacity), "%s_opacity", base);
    if (!v.valid) {
      if (!merge) out = def;
      return;
    }
    // A colour field of another kind does not read: the triple keeps its default.
    i32 f = rows::row_field(v, core::id32(base));
    if (f >= 0) {
      f32 lanes[4];
      if (!style_value_vec(rows::row_value(v, core::id32(base)), 4, lanes)) {
        bad = true;
        if (!merge) out = def;
        return;
      }
    }
    bool wrote = text::read_style_color(&v, base, slot, opacity, def.color, merge, out);
    if (merge)
      applied = applied || wrote;
    else
      applied = applied || f >= 0 || rows::row_field(v, core::id32(slot)) >= 0 ||
                rows::row_field(v, core::id32(opacity)) >= 0;
  }
  void effect(const AssetView& v, TextStyleEffect& out, const TextStyleEffect& def) {
    f32 enabled = out.enabled ? 1.f : 0.f;
    number(v, "enabled", enabled, def.enabled ? 1.f : 0.f);
    out.enabled = enabled != 0 ? 1 : 0;
    number(v, "radius", out.radius, def.radius);
    number(v, "softness", out.softness, def.softness);
    vec2(v, "offset", out.offset, def.offset);
    color(v, "color", out.color, def.color);
  }
};

bool style_read(const AssetView& record, bool merge, TextStyle& out, bool* bad) {
  const TextStyle def;
  StyleReader r{merge};
  r.number(record, "letter_spacing_percent", out.letter_spacing_percent, def.letter_spacing_percent);
  r.number(record, "line_spacing_percent", out.line_spacing_percent, def.line_spacing_percent);
  r.number(record, "baseline", out.baseline, def.baseline);
  r.number(record, "shear_degrees", out.shear_degrees, def.shear_degrees);
  r.vec2(record, "scale", out.scale, def.scale);
  r.number(record, "indent_left_pt", out.indent_left_pt, def.indent_left_pt);
  r.number(record, "indent_right_pt", out.indent_right_pt, def.indent_right_pt);
  r.number(record, "indent_first_pt", out.indent_first_pt, def.indent_first_pt);
  r.id(record, "wrap", out.wrap, def.wrap);
  r.id(record, "palette", out.palette, def.palette);

  // Fonts: read whole without merge; merged as a whole when the row has any entry.
  i32 fonts = rows::row_count(record, kStyleKeyFonts);
  if (!merge || fonts > 0) {
    out.font_count = std::min(fonts, kTextStyleFonts);
    for (i32 i = 0; i < kTextStyleFonts; ++i) out.fonts[i] = TextStyleFont{};
    for (i32 i = 0; i < out.font_count; ++i) {
      AssetView e = record.object(kStyleKeyFonts, (u32)i);
      if (!e.valid) continue;
      out.fonts[i].tag = rows::row_id(e, core::id32("tag"), text_names::kRegular);
      if (!out.fonts[i].tag) out.fonts[i].tag = text_names::kRegular;
      out.fonts[i].language = rows::row_id(e, core::id32("language"), 0);
      ID32 asset = rows::row_id(e, core::id32("font"), 0);
      out.fonts[i].font = asset && assets::initialized() ? assets::get_handle(kFontAssetType, asset) : 0;
    }
    if (fonts > 0) r.applied = true;
  }

  AssetView sizes = record.object(kStyleKeySizes, 0);
  for (i32 i = 0; i < kTextStyleSizes; ++i) r.number(sizes, kSizeNames[i], out.sizes[i], def.sizes[i]);
  r.effect(record.object(kStyleKeyOutline, 0), out.outline, def.outline);
  r.effect(record.object(kStyleKeyShadow, 0), out.shadow, def.shadow);
  AssetView colors = record.object(kStyleKeyColors, 0);
  for (i32 i = 0; i < kTextStyleColors; ++i) r.color(colors, kColorNames[i], out.colors[i], def.colors[i]);
  AssetView code = record.object(kStyleKeyCode, 0);
  r.vec2(code, "padding", out.code_padding, def.code_padding);
  r.number(code, "radius", out.code_radius, def.code_radius);
  if (bad) *bad = r.bad;
  return r.applied;
}

TextStyleHandle style_handle_of_asset(ID32 asset) {
  if (!asset || !assets::initialized()) return 0;
  return assets::get_handle(kTextStyleAssetType, asset);
}

// Number of a run for the style attributes: number and string runs.
bool attr_number(const TextAttr& a, f64& out) {
  if (a.type != TextAttrType::number && a.type != TextAttrType::string) return false;
  out = a.number;
  return true;
}
bool attr_float2(const TextAttr& a, glm::vec2& out) {
  if (a.type != TextAttrType::float2 && a.type != TextAttrType::string) return false;
  out = a.float2;
  return true;
}
bool attr_color(const TextAttr& a, glm::vec4& out) {
  if (a.type != TextAttrType::float4) return false;
  out = a.float4;
  return true;
}
bool attr_slot(const TextAttr& a, ID32& out) {
  if (a.type != TextAttrType::string) return false;
  out = a.string;
  return true;
}

bool text_color_valid(const glm::vec4& c) { return c.x > -INFINITY; }

// A whole number of a "size" or "header" run; false for NaN or infinity (missing).
bool attr_whole(const TextAttr& a, f64& out) {
  if (a.type != TextAttrType::number || !std::isfinite(a.number)) return false;
  out = std::trunc(std::clamp(a.number, 0.0, 65536.0));
  return true;
}

void apply_effect_attr(TextStyleEffect& e, const char* field, const TextAttr& a) {
  f64 n;
  glm::vec2 pair;
  glm::vec4 c;
  ID32 slot;
  if (!strcmp(field, "enabled")) {
    if (attr_number(a, n)) e.enabled = n != 0 ? 1 : 0;
  } else if (!strcmp(field, "radius")) {
    if (attr_number(a, n)) e.radius = (f32)n;
  } else if (!strcmp(field, "softness")) {
    if (attr_number(a, n)) e.softness = (f32)n;
  } else if (!strcmp(field, "color")) {
    if (attr_color(a, c)) e.color.color = c, e.color.color_id = 0;
  } else if (!strcmp(field, "color_id")) {
    if (attr_slot(a, slot)) e.color.color_id = slot;
  } else if (!strcmp(field, "color_opacity")) {
    if (attr_number(a, n)) e.color.color_opacity = (f32)n;
  } else if (!strcmp(field, "offset")) {
    if (attr_float2(a, pair)) e.offset = pair;
  } else if (!strcmp(field, "mode")) {
    if (attr_number(a, n) && std::isfinite(n)) e.mode = (i32)std::clamp(n, -2147483648.0, 2147483647.0);
  }
}

// The group fields ("outline." / "shadow." and the field) by id, built once.
struct EffectKey {
  ID32 id;
  bool shadow;
  const char* field;
};
const EffectKey* effect_key(ID32 name) {
  static const char* const kFields[] = {"enabled", "radius", "softness", "color", "color_id", "color_opacity", "offset",
                                        "mode"};
  static EffectKey keys[16];
  static bool built = false;
  if (!built) {
    i32 k = 0;
    for (i32 s = 0; s < 2; ++s)
      for (const char* f : kFields) {
        char name_text[64];
        snprintf(name_text, sizeof(name_text), "%s.%s", s ? "shadow" : "outline", f);
        keys[k++] = EffectKey{core::hash_32(name_text, strlen(name_text)), s == 1, f};
      }
    built = true;
  }
  for (const EffectKey& k : keys)
    if (k.id == name) return &k;
  return nullptr;
}

}  // namespace

TextStyle::TextStyle() {
  for (i32 i = 0; i < kTextStyleColors; ++i) colors[i] = TextStyleColor{{1, 1, 1, 1}, 0, 1};
  colors[kColorPlaceholder].color = colors[kColorDisabled].color = {1, 1, 1, 0.35f};
  for (i32 i : {kColorHover, kColorBoldHover, kColorItalicHover}) colors[i].color = {1, 0, 0.487f, 1};
  for (i32 i : {kColorPress, kColorBoldPress, kColorItalicPress}) colors[i].color = {0, 0, 0, 1};
  colors[kColorCodeBackground].color = {0.5f, 0.5f, 0.5f, 0.25f};
}

const char* text_style_color_name(i32 slot) { return slot >= 0 && slot < kTextStyleColors ? kColorNames[slot] : ""; }

bool text_effect_parse_defaults(const char* text, vn::Array<TextAttr>& out) {
  char buffer[1024];
  snprintf(buffer, sizeof(buffer), "[ ](%s)", text ? text : "");
  vn::Allocator* a = out.allocator;
  vn::Array<char> plain(a);
  vn::Array<strings::MarkupAttr> spans(a);
  if (!strings::markup_parse(buffer, (i32)strlen(buffer), plain, spans)) return false;
  bool all = true;
  for (const strings::MarkupAttr& span : spans)
    for (i32 t = 0; t < span.tag_count && t < strings::kMarkupMaxTags; ++t)
      all = text::markup_attr(span.tags[t], 0, 0, out) && all;
  return all;
}

namespace text {

TextAlign align_from_id(ID32 name) {
  switch (name) {
    case core::id32("center"):
      return TextAlign::center;
    case core::id32("right"):
      return TextAlign::right;
    case core::id32("top"):
      return TextAlign::top;
    case core::id32("bottom"):
      return TextAlign::bottom;
    default:
      return TextAlign::left;
  }
}

// ---------------------------------------------------------------------------
// Style records

bool style_valid(TextStyleHandle style) {
  Renderer* r = text_renderer();
  return r && style && parray<TextStyle*>::valid(r->_text_styles, style);
}

TextStyle* style_record(TextStyleHandle style) { return style_valid(style) ? text_renderer()->_text_styles[style] : nullptr; }

// Without only_if_set: colour, slot and opacity from their fields or their defaults (true).
// With it (layering over another style): the colour when its field is set, the slot when the
// colour or the slot is set (0 with only the colour), the opacity when its field is set.
bool read_style_color(const AssetView* record, const char* color_field, const char* slot_field,
                      const char* opacity_field, const glm::vec4& def, bool only_if_set, TextStyleColor& out) {
  const bool live = record && record->valid;
  if (!only_if_set) {
    out.color = def;
    out.color_id = 0;
    out.color_opacity = 1;
    if (live) {
      if (rows::row_field(*record, core::id32(color_field)) >= 0) {
        bk::BlockFieldPath path = bk::field_path_from_cstr(record->block, record->instance, color_field);
        glm::vec4 c;
        if (bk::get_color_at_path(c, record->block, record->instance, path)) out.color = c;
      }
      out.color_id = rows::row_id(*record, core::id32(slot_field), 0);
      out.color_opacity = (f32)rows::row_num(*record, core::id32(opacity_field), 1);
    }
    return true;
  }
  if (!live) return false;
  bool wrote = false;
  const bool color_set = rows::row_field(*record, core::id32(color_field)) >= 0 && record->modified(color_field);
  const bool slot_set = rows::row_field(*record, core::id32(slot_field)) >= 0 && record->modified(slot_field);
  if (color_set) {
    bk::BlockFieldPath path = bk::field_path_from_cstr(record->block, record->instance, color_field);
    glm::vec4 c;
    if (bk::get_color_at_path(c, record->block, record->instance, path)) out.color = c;
    wrote = true;
  }
  if (color_set || slot_set) {
    out.color_id = slot_set ? rows::row_id(*record, core::id32(slot_field), 0) : 0;
    wrote = true;
  }
  if (rows::row_field(*record, core::id32(opacity_field)) >= 0 && record->modified(opacity_field)) {
    out.color_opacity = (f32)rows::row_num(*record, core::id32(opacity_field), 1);
    wrote = true;
  }
  return wrote;
}

bool read_style(const AssetView& record, bool merge, TextStyle& out) { return style_read(record, merge, out, nullptr); }

void resolve_style(TextStyleHandle style, ID32 style_asset, const bk::BlockStruct blocks[2],
                   const bk::BlockInstance instances[2], TextStyle& out) {
  if (TextStyle* s = style_record(style)) out = *s;
  if (style_asset)
    if (TextStyle* s = style_record(style_handle_of_asset(style_asset))) out = *s;
  bool applied = false;
  for (i32 i = 0; blocks && i < 2; ++i) {
    if (!bk::valid_block(blocks[i])) continue;
    AssetView view(blocks[i], instances[i]);
    if (view.valid) applied = read_style(view, true, out) || applied;
  }
  if (applied && out.handle == 0) out.handle = -1;
}

void resolve_color(glm::vec4& out, const TextStyleColor& color, ID32 palette) {
  out = color.color;
  if (color.color_id && palette::initialized()) {
    glm::vec4 found;
    if (palette::get_color(palette, color.color_id, &found))
      out = found;
    else if (palette != palette::get_default() && palette::get_color(color.color_id, &found))
      out = found;
  }
  if (color.color_opacity != 1) out.w *= color.color_opacity;
}

// ---------------------------------------------------------------------------
// Runs and their order

void sort_by_length(vn::Array<const TextAttr*>& attrs) {
  auto length_of = [](const TextAttr* a) -> i64 { return a->length < 0 ? INT64_MAX : a->length; };
  std::stable_sort(attrs.items, attrs.items + attrs.count,
                   [&](const TextAttr* x, const TextAttr* y) { return length_of(x) > length_of(y); });
}

void attrs_at(i32 index, const vn::Array<TextAttr>& attrs, i32 character_count, vn::Array<const TextAttr*>& out) {
  for (const TextAttr& a : attrs) {
    i64 start = std::max(a.start, 0);
    i64 end = a.length < 0 ? character_count : std::min<i64>((i64)a.start + a.length, character_count);
    if (a.length < 0) start = 0;
    if (index >= start && index < end) vn::array::push(out, &a);
  }
}

void build_runs(const vn::Array<TextAttr>& attrs, i32 character_count, vn::Array<TextRunEvent>& events,
                vn::Array<i32>& active, vn::Array<TextRun>& runs, TextRunIndex& index) {
  vn::array::clear(events);
  vn::array::clear(active);
  vn::array::clear(runs);
  index.cursor = 0;
  if (character_count <= 0) return;
  for (u32 i = 0; i < attrs.count; ++i) {
    const TextAttr& a = attrs.items[i];
    i64 start, end;
    if (a.length < 0) {
      start = 0, end = character_count;
    } else {
      start = std::min<i64>(std::max(a.start, 0), character_count);
      end = std::min<i64>(std::max<i64>((i64)a.start + a.length, 0), character_count);
    }
    if (end <= start) continue;
    vn::array::push(events, TextRunEvent{(i32)start, (i32)i, 1});
    vn::array::push(events, TextRunEvent{(i32)end, (i32)i, 0});
  }
  // Closings before openings at one position, so a span ending there is not active after it.
  std::stable_sort(events.items, events.items + events.count, [](const TextRunEvent& x, const TextRunEvent& y) {
    return x.position != y.position ? x.position < y.position : x.open < y.open;
  });
  std::vector<i32> open;
  i32 at = 0;
  u32 e = 0;
  while (at < character_count) {
    for (; e < events.count && events.items[e].position <= at; ++e) {
      const TextRunEvent& ev = events.items[e];
      auto it = std::lower_bound(open.begin(), open.end(), ev.span);
      if (ev.open)
        open.insert(it, ev.span);
      else if (it != open.end() && *it == ev.span)
        open.erase(it);
    }
    i32 next = e < events.count ? std::min(events.items[e].position, character_count) : character_count;
    TextRun run{at, next, (i32)active.count, (i32)open.size()};
    for (i32 s : open) vn::array::push(active, s);
    vn::array::push(runs, run);
    at = next;
  }
}

i32 run_of(const vn::Array<TextRun>& runs, TextRunIndex& index, i32 c) {
  if (runs.count == 0 || c < 0 || c >= runs.items[runs.count - 1].end) return -1;
  i32 i = index.cursor >= 0 && (u32)index.cursor < runs.count ? index.cursor : 0;
  if (runs.items[i].start <= c) {
    while ((u32)i < runs.count && runs.items[i].end <= c) ++i;
    if ((u32)i < runs.count && runs.items[i].start <= c) return index.cursor = i;
  }
  i32 lo = 0, hi = (i32)runs.count - 1;
  while (lo < hi) {
    i32 mid = (lo + hi) / 2;
    if (runs.items[mid].end <= c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return index.cursor = lo;
}

// ---------------------------------------------------------------------------
// Attribute application

void apply_primary_attrs(const vn::Array<const TextAttr*>& attrs, TextStyleHandle style, const bk::BlockStruct blocks[2],
                         const bk::BlockInstance instances[2], TextStyle& scratch, Font& font, f64& size, ID32& wrap) {
  vn::Array<const TextAttr*> sorted(attrs.allocator ? attrs.allocator : allocator());
  vn::array::append(sorted, attrs);
  sort_by_length(sorted);
  ID32 font_style = text_names::kRegular, style_asset = 0;
  bool has_size = false, has_font = false;
  f64 size_attr = 0, header = 0;
  Font font_attr = 0;
  for (const TextAttr* a : sorted) {
    f64 n;
    if (a->name == kAttrFontStyle && a->type == TextAttrType::string)
      font_style = a->string;
    else if (a->name == kAttrSize && attr_whole(*a, n))
      has_size = true, size_attr = n;
    else if (a->name == kAttrFont && a->type == TextAttrType::handle)
      has_font = true, font_attr = a->handle;
    else if (a->name == kAttrStyle && a->type == TextAttrType::string)
      style_asset = a->string;
    else if (a->name == kAttrHeader && attr_whole(*a, n))
      header = n;
  }
  scratch = TextStyle{};
  resolve_style(style, style_asset, blocks, instances, scratch);
  if (scratch.handle != 0) {
    if (!has_font) {
      const ID32 language = loc::initialized() ? loc::get_language() : 0;
      const TextStyleFont* pick = nullptr;
      for (i32 i = 0; !pick && i < scratch.font_count; ++i)
        if (scratch.fonts[i].tag == font_style && scratch.fonts[i].language == language) pick = &scratch.fonts[i];
      for (i32 i = 0; !pick && i < scratch.font_count; ++i)
        if (scratch.fonts[i].tag == font_style && scratch.fonts[i].language == 0) pick = &scratch.fonts[i];
      for (i32 i = 0; !pick && i < scratch.font_count; ++i)
        if (scratch.fonts[i].tag == text_names::kRegular) pick = &scratch.fonts[i];
      if (pick) font = pick->font;
    }
    wrap = scratch.wrap;
    if (!has_size) {
      i32 level = (i32)header;
      i32 slot = level == 1   ? kSizeHeader1
                 : level == 2 ? kSizeHeader2
                 : level == 3 ? kSizeHeader3
                 : level != 0 ? kSizeHeader4
                 : font_style == core::id32("bold")   ? kSizeBold
                 : font_style == core::id32("code")   ? kSizeCode
                 : font_style == core::id32("italic") ? kSizeItalic
                                                      : kSizeNormal;
      size = scratch.sizes[slot];
    }
  }
  if (has_size) size = size_attr;
  if (has_font) font = font_attr;
  if (!wrap) wrap = text_names::kNone;
}

void apply_style_attrs(const vn::Array<const TextAttr*>& attrs, ID32 interact, TextStyleHandle style, ID32 palette,
                       const bk::BlockStruct blocks[2], const bk::BlockInstance instances[2], const glm::vec2& fit_scale,
                       const glm::vec4& text_color, TextStyle& out, glm::vec4& span_color, TextStyleEffect& outline,
                       TextStyleEffect& shadow) {
  vn::Array<const TextAttr*> sorted(attrs.allocator ? attrs.allocator : allocator());
  vn::array::append(sorted, attrs);
  sort_by_length(sorted);
  out = TextStyle{};
  span_color = text_color;
  outline = TextStyleEffect{};
  shadow = TextStyleEffect{};
  ID32 font_style = text_names::kRegular, style_asset = 0;
  for (const TextAttr* a : sorted) {
    if (a->name == kAttrFontStyle && a->type == TextAttrType::string) font_style = a->string;
    if (a->name == kAttrStyle && a->type == TextAttrType::string) style_asset = a->string;
  }
  TextStyle resolved;
  resolve_style(style, style_asset, blocks, instances, resolved);
  ID32 use_palette = palette;
  if (resolved.handle != 0) {
    out = resolved;
    if (resolved.palette) use_palette = resolved.palette;
    i32 slot;
    if (interact == core::id32("placeholder"))
      slot = kColorPlaceholder;
    else if (interact == core::id32("disabled"))
      slot = kColorDisabled;
    else {
      const bool hover = interact == core::id32("hover"), press = interact == core::id32("press");
      const i32 step = hover ? 1 : press ? 2 : 0;
      if (font_style == core::id32("italic"))
        slot = kColorItalic + step;
      else if (font_style == core::id32("code"))
        slot = kColorCode;
      else if (font_style == core::id32("bold"))
        slot = kColorBold + step;
      else
        slot = kColorNormal + step;
    }
    resolve_color(span_color, resolved.colors[slot], use_palette);
    outline = resolved.outline;
    shadow = resolved.shadow;
  }
  ID32 slot_attr = 0;
  f32 opacity_attr = 1;
  for (const TextAttr* a : sorted) {
    f64 n;
    glm::vec2 pair;
    glm::vec4 c;
    if (a->name == kAttrColor) {
      if (attr_color(*a, c)) span_color = c;
    } else if (a->name == kAttrColorId) {
      attr_slot(*a, slot_attr);
    } else if (a->name == kAttrColorOpacity) {
      if (attr_number(*a, n)) opacity_attr = (f32)n;
    } else if (a->name == kAttrScale) {
      if (attr_float2(*a, pair)) out.scale = pair.y == 0 ? glm::vec2(pair.x, pair.x) : pair;
    } else if (a->name == kAttrBaseline) {
      if (attr_number(*a, n)) out.baseline = (f32)n;
    } else if (a->name == kAttrLineSpacing) {
      if (attr_number(*a, n)) out.line_spacing_percent = (f32)n;
    } else if (a->name == kAttrLetterSpacing) {
      if (attr_number(*a, n)) out.letter_spacing_percent = (f32)n;
    } else if (const EffectKey* k = effect_key(a->name)) {
      apply_effect_attr(k->shadow ? shadow : outline, k->field, *a);
    }
  }
  for (TextStyleEffect* e : {&outline, &shadow})
    if (e->color.color_id || e->color.color_opacity != 1) {
      glm::vec4 c;
      resolve_color(c, e->color, use_palette);
      e->color.color = c;
    }
  out.scale *= fit_scale;
  if (slot_attr || opacity_attr != 1) {
    glm::vec4 base = text_color_valid(span_color) ? span_color : glm::vec4(1, 1, 1, 1);
    resolve_color(span_color, TextStyleColor{base, slot_attr, opacity_attr}, use_palette);
  }
  bool blend = false;
  for (const TextAttr* a : attrs)
    if (a->name == kAttrGradientBlend) {
      blend = a->type == TextAttrType::string && a->string == core::id32("mix");
      break;
    }
  for (const TextAttr* a : attrs)
    blend = blend || (a->name == text_names::kFx && a->type == TextAttrType::string && a->string == core::id32("blend"));
  if (blend) {
    f32 alpha = text_color_valid(span_color) ? span_color.w : 1;
    span_color = {1, 1, 1, alpha};
  }
  if (!text_color_valid(span_color)) span_color = {1, 1, 1, 1};
}

// ---------------------------------------------------------------------------
// Loaders

void text_style_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = text_renderer();
  if (!r) return;
  r->_text_epoch += 1;
  bk::BlockStruct block = assets::get_block(type);
  for (ID32 asset : rows_list) {
    TextStyleHandle handle = assets::get_handle(type, asset);
    TextStyle* rec = style_record(handle);
    if (!rec) {
      rec = VN_NEW_TAG(r->_allocator, "text_style_loader", TextStyle);
      handle = parray<TextStyle*>::add(r->_text_styles, rec);
      if (!handle) {
        VN_DELETE(r->_allocator, rec);
        continue;
      }
      assets::set_handle(type, asset, handle);
    }
    // The row reads into a copy: a row with a field of the wrong kind keeps the defaults.
    TextStyle read;
    bool bad = false;
    style_read(AssetView(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0), false, read, &bad);
    if (bad) {
      spdlog::error("vorn / render / text style / `{}` has a field that does not read; the style keeps its defaults\n",
                    internal::text_of(asset));
      read = TextStyle{};
    }
    *rec = read;
    rec->handle = (i32)handle;
    rec->asset = asset;
  }
}

void text_effect_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = text_renderer();
  if (!r) return;
  bk::BlockStruct block = assets::get_block(type);
  bool registered = false;
  for (ID32 asset : rows_list) {
    AssetView row(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0);
    ID32 name = row.valid ? rows::row_id(row, core::id32("name"), 0) : 0;
    if (!name) continue;
    vn::Array<TextAttr>* runs = vn::hash::get(r->_text_effects, name, (vn::Array<TextAttr>*)nullptr);
    if (!runs) {
      runs = VN_NEW_TAG(r->_allocator, "text_effect_loader", vn::Array<TextAttr>, r->_allocator, 8);
      vn::hash::set(r->_text_effects, name, runs);
    }
    vn::array::clear(*runs);
    registered = true;
    ID32 effect = rows::row_id(row, core::id32("effect"), 0);
    const char* text = effect && strings::initialized() ? strings::find(effect) : nullptr;
    if (!text) continue;
    // Every tag must read; a preset with a value that does not is left empty.
    vn::Array<TextAttr> read(r->_allocator);
    if (!text_effect_parse_defaults(text, read)) {
      spdlog::error("vorn / render / text effect / `{}`: the effect `{}` does not read; the preset stays empty\n",
                    internal::text_of(asset), text);
      continue;
    }
    vn::array::append(*runs, read);
  }
  if (registered) r->_text_epoch += 1;
}

void text_effect_def_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = text_renderer();
  if (!r) return;
  bk::BlockStruct block = assets::get_block(type);
  bool registered = false;
  for (ID32 asset : rows_list) {
    AssetView row(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0);
    if (!row.valid) continue;
    ID32 name = rows::row_id(row, core::id32("name"), 0);
    if (!name) continue;
    vn::hash::set(r->_text_effect_defs, name, asset);
    registered = true;
  }
  if (registered) r->_text_epoch += 1;
}

}  // namespace text

}  // namespace vorn::render
