// Text content: set_text_buffer turns the caller's bytes (with inline markup) into the
// displayed text, its code points and one line-break and word-break class per code point, and
// rebuilds the effective runs from the object-wide outline and shadow, the explicit runs, the
// markup spans (presets expanded in place) and the default inputs of every named effect.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linebreak.h>
#include <wordbreak.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/lib/regex/regex.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace bk = blocks;

// The object-wide outline and shadow start disabled with radius and softness 0.
TextData::TextData(vn::Allocator* a)
    : codepoints(a, 4),
      line_breaks(a, 1),
      word_breaks(a, 1),
      attrs(a, 8),
      explicit_attrs(a, 8),
      markup_source(a, 8),
      character_bounds(a, 4),
      rows(a, 4),
      fonts(a, 4),
      effect_glyphs(a, 8),
      positions(a, 4),
      uvs(a, 4),
      reveal_spans(a, 2),
      scramble_cands(a, 4),
      warned_colors(a, 1),
      paragraphs(a),
      paragraph_edits(a),
      kept_paragraphs(a),
      kept_lines(a),
      kept_raw(a),
      kept_quads(a),
      kept_placement(a),
      kept_streams{vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a)},
      spare_raw(a),
      spare_quads(a),
      spare_streams{vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a)} {
  outline.radius = outline.softness = 0;
  shadow.radius = shadow.softness = 0;
}

namespace {

constexpr u32 kReplacement = 0xFFFD;

// Bytes of the character whose lead byte is `b` (the lead-byte rule).
i32 lead_length(u8 b) {
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xE0) == 0xC0) return 2;
  return 1;
}

// Reads a decimal number at `p` (leading blanks skipped) and moves `p` past it; false, `p`
// kept, when none starts there. strtod's "inf", "nan" and hexadecimal forms are not numbers,
// and a value out of range reads as 0.
bool read_decimal(const char*& p, f64& out) {
  const char* q = p;
  while (*q == ' ' || *q == '\t') ++q;
  const char* s = q;
  if (*s == '+' || *s == '-') ++s;
  if (!((*s >= '0' && *s <= '9') || (*s == '.' && s[1] >= '0' && s[1] <= '9'))) return false;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    out = 0;
    p = s + 1;
    return true;
  }
  char* end = nullptr;
  f64 v = strtod(q, &end);
  if (end == q) return false;
  out = std::isfinite(v) ? v : 0;
  p = end;
  return true;
}

// Fields of a blocks row by key: invalid when the row lacks the key.
bk::BlockFieldValue fx_row_field(bk::BlockStruct b, bk::BlockInstance x, const char* key) {
  i32 f = bk::valid_block(b) ? bk::get_field_index(b, core::id32(key)) : -1;
  return f < 0 ? bk::BlockFieldValue{} : bk::field_value(b, x, f);
}
ID32 fx_row_id(bk::BlockStruct b, bk::BlockInstance x, const char* key) {
  bk::BlockFieldValue v = fx_row_field(b, x, key);
  switch (v.type) {
    case bk::BlockFieldType::id32:
      return v.as.id_32;
    case bk::BlockFieldType::string:
      return v.as.string;
    case bk::BlockFieldType::option:
      return v.as.option;
    default:
      return 0;
  }
}
f64 fx_row_number(bk::BlockStruct b, bk::BlockInstance x, const char* key) {
  bk::BlockFieldValue v = fx_row_field(b, x, key);
  if (v.type == bk::BlockFieldType::boolean) return v.as.boolean ? 1 : 0;
  f64 n = 0;
  return bk::scalar_number(v, &n) ? n : 0;
}

// Float vector fields under any of their keywords.
bool is_value_vec4(bk::BlockFieldType t) {
  return t == bk::BlockFieldType::f32vec4 || t == bk::BlockFieldType::float4 || t == bk::BlockFieldType::color;
}
bool is_value_vec2(bk::BlockFieldType t) { return t == bk::BlockFieldType::f32vec2 || t == bk::BlockFieldType::float2; }

// The leading decimal number of a text, 0 when none.
f64 leading_number(const char* text) {
  f64 v = 0;
  return read_decimal(text, v) ? v : 0;
}

bool is_number_name(ID32 name) { return name == core::id32("size") || name == core::id32("header"); }
bool is_color_name(ID32 name) {
  return name == core::id32("color") || name == text_names::kOutlineColor || name == text_names::kShadowColor;
}

void push_run(vn::Array<TextAttr>& runs, i32 start, i32 length, ID32 name, TextAttrType type, const TextAttr& value) {
  vn::array::push(runs, text::make_attr(start, length, name, type, value));
}

void push_effect_runs(vn::Array<TextAttr>& runs, const TextStyleEffect& e, ID32 enabled, ID32 radius, ID32 softness,
                      ID32 color, ID32 offset) {
  TextAttr v;
  v.number = e.enabled ? 1 : 0;
  push_run(runs, 0, -1, enabled, TextAttrType::number, v);
  v = TextAttr{};
  v.number = e.radius;
  push_run(runs, 0, -1, radius, TextAttrType::number, v);
  v.number = e.softness;
  push_run(runs, 0, -1, softness, TextAttrType::number, v);
  v = TextAttr{};
  v.float4 = e.color.color;
  push_run(runs, 0, -1, color, TextAttrType::float4, v);
  v = TextAttr{};
  v.float2 = e.offset;
  push_run(runs, 0, -1, offset, TextAttrType::float2, v);
}

bool is_line_break(u32 c) { return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

void text::split_paragraphs(const u32* cps, i32 n, vn::Array<TextParagraph>& out) {
  vn::array::clear(out);
  for (i32 start = 0; start < n;) {
    i32 i = start;
    while (i < n && !(is_line_break(cps[i]) && !(cps[i] == '\r' && i + 1 < n && cps[i + 1] == '\n'))) ++i;
    const i32 end = i < n ? i + 1 : n;
    vn::array::push(out, TextParagraph{start, end - start, core::hash_64(cps + start, (u64)(end - start) * 4)});
    start = end;
  }
}

namespace {

// The line-break and word-break classes of one paragraph. Breaking starts afresh after a hard
// line break, so each paragraph is classified on its own; the end of the text is a mandatory
// break only after a line break character.
// libunibreak reads U+FFFF as its end mark (and asserts on it inside the text), so the
// classes are computed on a copy where it is U+FFFE: another noncharacter, of the same line
// and word break classes. The text and its code points keep U+FFFF.
constexpr u32 kBreakEndMark = 0xFFFF;
void fill_paragraph_breaks(TextData* d, const TextParagraph& p, const char* lang) {
  const utf32_t* cps = (const utf32_t*)d->codepoints.items + p.start;
  vn::Array<u32> marked(d->codepoints.allocator);
  for (i32 i = 0; i < p.count; ++i) {
    if (cps[i] != kBreakEndMark) continue;
    vn::array::resize(marked, (u64)p.count);
    for (i32 k = 0; k < p.count; ++k) marked.items[k] = cps[k] == kBreakEndMark ? kBreakEndMark - 1 : cps[k];
    cps = (const utf32_t*)marked.items;
    break;
  }
  set_linebreaks_utf32(cps, (size_t)p.count, lang, (char*)d->line_breaks.items + p.start);
  set_wordbreaks_utf32(cps, (size_t)p.count, lang, (char*)d->word_breaks.items + p.start);
  const i32 last = p.start + p.count - 1;
  if (last == d->character_count - 1 && d->line_breaks.items[last] == LINEBREAK_MUSTBREAK &&
      !is_line_break(d->codepoints.items[last]))
    d->line_breaks.items[last] = LINEBREAK_ALLOWBREAK;
}

bool same_paragraph(const TextParagraph& x, const u32* x_cps, i32 x_index, i32 x_count, const TextParagraph& y,
                    const u32* y_cps, i32 y_index, i32 y_count) {
  // The first and the last paragraph lay out apart from the others (no line before, the
  // trailing line after), so they pair only with their like.
  if ((x_index == 0) != (y_index == 0) || (x_index == x_count - 1) != (y_index == y_count - 1)) return false;
  return x.count == y.count && x.hash == y.hash &&
         memcmp(x_cps + x.start, y_cps + y.start, (size_t)x.count * sizeof(u32)) == 0;
}

// Pairs equal paragraphs of the old and the new text in order and lists the blocks between
// them as edits; a new paragraph outside every pair gets its break classes computed, a paired
// one takes the old ones.
constexpr i32 kSyncWindow = 4;
void diff_paragraphs(TextData* d, const vn::Array<TextParagraph>& old_paras, const vn::Array<u32>& old_cps,
                     const vn::Array<u8>& old_lb, const vn::Array<u8>& old_wb, const char* lang) {
  const vn::Array<TextParagraph>& np = d->paragraphs;
  const i32 m0 = (i32)old_paras.count, m1 = (i32)np.count;
  auto equal = [&](i32 i, i32 j) {
    return same_paragraph(old_paras.items[i], old_cps.items, i, m0, np.items[j], d->codepoints.items, j, m1);
  };
  vn::array::clear(d->paragraph_edits);
  auto changed = [&](i32 i0, i32 i1, i32 j0, i32 j1) {
    if (i0 == i1 && j0 == j1) return;
    vn::array::push(d->paragraph_edits, TextParagraphEdit{i0, i1, j0, j1});
    for (i32 j = j0; j < j1; ++j) fill_paragraph_breaks(d, np.items[j], lang);
  };
  auto take = [&](i32 i, i32 j) {
    const TextParagraph& o = old_paras.items[i];
    memcpy(d->line_breaks.items + np.items[j].start, old_lb.items + o.start, (size_t)o.count);
    memcpy(d->word_breaks.items + np.items[j].start, old_wb.items + o.start, (size_t)o.count);
  };
  i32 i = 0, j = 0;
  while (i < m0 && j < m1) {
    if (equal(i, j)) {
      take(i, j);
      ++i, ++j;
      continue;
    }
    bool found = false;
    for (i32 sum = 1; sum <= 2 * kSyncWindow && !found; ++sum)
      for (i32 di = 0; di <= sum && !found; ++di) {
        const i32 dj = sum - di;
        if (i + di < m0 && j + dj < m1 && equal(i + di, j + dj)) {
          changed(i, i + di, j, j + dj);
          i += di, j += dj;
          found = true;
        }
      }
    if (!found) {
      changed(i, m0, j, m1);
      i = m0, j = m1;
    }
  }
  changed(i, m0, j, m1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour literals

bool parse_hex_color(const char* text, glm::vec4& color) {
  if (!text || text[0] != '#') return false;
  const char* digits = text + 1;
  size_t n = strlen(digits);
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit((unsigned char)digits[i])) return false;
  unsigned v[4] = {0, 0, 0, 255};
  if (n == 8) {
    if (sscanf(digits, "%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  } else if (n == 6) {
    if (sscanf(digits, "%02x%02x%02x", &v[0], &v[1], &v[2]) != 3) return false;
  } else if (n == 3) {
    if (sscanf(digits, "%01x%01x%01x", &v[0], &v[1], &v[2]) != 3) return false;
    for (i32 i = 0; i < 3; ++i) v[i] *= 17;
  } else {
    return false;
  }
  color = glm::vec4(v[0], v[1], v[2], v[3]) * 0.003921569f;
  return true;
}

bool parse_numeric_color(const char* text, glm::vec4& color) {
  if (!text) return false;
  static const char* const kPattern =
      "([+-]?[0-9]+(?:\\.[0-9]*)?),([+-]?[0-9]+(?:\\.[0-9]*)?),([+-]?[0-9]+(?:\\.[0-9]*)?)(?:,([+-]?[0-9]+(?:\\.[0-9]*)?))?";
  const char* error = nullptr;
  RegexProgram* program = regex_compile(kPattern, 0, &error);
  if (!program) return false;
  RegexMatch m;
  bool ok = regex_execute(program, text, &m, 0) == REGEX_MATCH;
  regex_free(program);
  if (!ok) return false;
  f32 c[4] = {0, 0, 0, 1};
  for (i32 g = 1; g <= 4; ++g) {
    if (!m.group[g].start) continue;
    char buffer[64];
    size_t n = std::min<size_t>((size_t)(m.group[g].end - m.group[g].start), sizeof(buffer) - 1);
    memcpy(buffer, m.group[g].start, n);
    buffer[n] = 0;
    c[g - 1] = (f32)strtod(buffer, nullptr);
  }
  color = {c[0], c[1], c[2], c[3]};
  return true;
}


namespace text {

TextAttr make_attr(i32 start, i32 length, ID32 name, TextAttrType type, const TextAttr& value) {
  TextAttr a = value;
  a.start = start;
  a.length = length;
  a.type = type;
  a.name = name;
  a.span = 0;
  return a;
}

i32 utf8_count(const char* bytes, i32 length) {
  i32 count = 0;
  for (i32 i = 0; i < length; ++count) i += std::min(lead_length((u8)bytes[i]), length - i);
  return count;
}

i32 utf8_decode(const char* bytes, i32 length, u32* out, i32 count) {
  i32 i = 0, c = 0;
  for (; c < count && i < length; ++c) {
    const u8 b = (u8)bytes[i];
    const i32 n = lead_length(b);
    if (n == 1) {
      // ASCII; a stray continuation byte and 0xF8-0xFF are one character each.
      out[c] = b < 0x80 ? b : kReplacement;
      i += 1;
      continue;
    }
    if (n > length - i) {
      // Cut by the end of the text: the rest is one character.
      out[c] = kReplacement;
      i = length;
      continue;
    }
    u32 cp = b & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    bool ok = true;
    for (i32 k = 1; k < n; ++k) {
      const u8 t = (u8)bytes[i + k];
      ok = ok && (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    out[c] = ok && cp <= 0x10FFFF ? cp : kReplacement;
    i += n;
  }
  return c;
}

bool markup_attr(const strings::MarkupTag& pair, i32 start, i32 length, vn::Array<TextAttr>& runs) {
  const char* text = pair.value_id && strings::initialized() ? strings::find(pair.value_id) : nullptr;
  const ID32 name = pair.key_id;
  TextAttr v;
  if (is_color_name(name)) {
    if (!text) return false;
    glm::vec4 c;
    if (!parse_hex_color(text, c) && !parse_numeric_color(text, c)) return false;
    v.float4 = c;
    push_run(runs, start, length, name, TextAttrType::float4, v);
    return true;
  }
  if (is_number_name(name)) {
    if (!text) return false;
    // Sizes and header levels from players and localisation stay in [0, 65536].
    v.number = std::clamp(leading_number(text), 0.0, 65536.0);
    push_run(runs, start, length, name, TextAttrType::number, v);
    return true;
  }
  if (name == core::id32("font")) {
    v.handle = pair.value_id && assets::initialized() ? assets::get_handle(kFontAssetType, pair.value_id) : 0;
    push_run(runs, start, length, name, TextAttrType::handle, v);
    return true;
  }
  v.string = pair.value_id;
  v.float4 = {0, 0, 0, 1};
  if (text) {
    if (!strcmp(text, "true"))
      v.number = 1;
    else if (!strcmp(text, "false"))
      v.number = 0;
    else
      v.number = leading_number(text);
    // Up to four comma-separated numbers over (0, 0, 0, 1), then a hex colour when it reads.
    const char* p = text;
    for (i32 k = 0; k < 4 && *p; ++k) {
      f64 n = 0;
      if (!read_decimal(p, n)) break;
      v.float4[k] = (f32)n;
      while (*p == ' ') ++p;
      if (*p != ',') break;
      ++p;
    }
    glm::vec4 hex;
    if (parse_hex_color(text, hex)) v.float4 = hex;
    v.float2 = {v.float4.x, v.float4.y};
  }
  push_run(runs, start, length, name, TextAttrType::string, v);
  return true;
}

ID32 expand_fx_inputs(const vn::Hash<u32>& defs, ID32 effect, i32 start, i32 length, vn::Array<TextAttr>& runs) {
  if (!vn::hash::has(defs, effect)) return 0;
  const ID32 asset = vn::hash::get(defs, effect, 0u);
  bk::BlockStruct block = assets::initialized() ? assets::get_block(kTextEffectDefAssetType) : bk::BlockStruct{};
  bk::BlockInstance instance = bk::valid_block(block) ? bk::get_instance(block, asset) : 0;
  const bool live = bk::valid_block(block) && bk::valid_instance(block, instance);
  ID32 name = live ? fx_row_id(block, instance, "effect") : 0;
  if (!name) name = effect;
  const char* name_text = strings::initialized() ? strings::find(name) : nullptr;
  if (!name_text) return 0;
  if (!live) return name;
  const i32 inputs = bk::get_field_index(block, core::id32("inputs"));
  if (inputs < 0 || !bk::field_is_array(block, inputs) || bk::field_type(block, inputs) != bk::BlockFieldType::object)
    return name;
  for (i32 i = 0, n = bk::field_array_count(block, instance, inputs); i < n; ++i) {
    bk::BlockStruct in = bk::field_get<bk::BlockStruct>(block, instance, inputs, i);
    bk::BlockInstance x = bk::valid_block(in) ? bk::get_instance_at(in, 0) : 0;
    if (!bk::valid_block(in) || !bk::valid_instance(in, x)) continue;
    const ID32 input = fx_row_id(in, x, "name"), kind = fx_row_id(in, x, "kind");
    if (!input || !kind || fx_row_number(in, x, "derived") != 0) continue;
    const char* input_text = strings::find(input);
    if (!input_text) continue;
    char key[256];
    snprintf(key, sizeof(key), "%s.%s", name_text, input_text);
    const ID32 run_name = core::hash_32(key, strlen(key));
    TextAttr v;
    bk::BlockFieldValue value;
    switch (kind) {
      case core::id32("string"):
        v.string = fx_row_id(in, x, "string");
        push_run(runs, start, length, run_name, TextAttrType::string, v);
        break;
      case core::id32("number"):
        v.number = fx_row_number(in, x, "number");
        push_run(runs, start, length, run_name, TextAttrType::number, v);
        break;
      case core::id32("bool"):
        v.number = fx_row_number(in, x, "bool") != 0 ? 1 : 0;
        push_run(runs, start, length, run_name, TextAttrType::number, v);
        break;
      case core::id32("color"):
        value = fx_row_field(in, x, "color");
        v.float4 = is_value_vec4(value.type) ? value.as.f32vec4 : glm::vec4(1, 1, 1, 1);
        push_run(runs, start, length, run_name, TextAttrType::float4, v);
        break;
      case core::id32("float2"):
      case core::id32("range"):
        value = fx_row_field(in, x, kind == core::id32("range") ? "range" : "float2");
        v.float2 = is_value_vec2(value.type) ? value.as.f32vec2 : glm::vec2(0, 0);
        push_run(runs, start, length, run_name, TextAttrType::float2, v);
        break;
      default:
        break;
    }
  }
  return name;
}

void build_content(TextData* d, vn::Allocator* a, const vn::Hash<vn::Array<TextAttr>*>& presets,
                   const vn::Hash<u32>& defs, const char* lang, const char* bytes, i32 length) {
  if (!bytes || length < 0) length = 0;
  // Without markup the text held is the source as given: the same bytes again change nothing,
  // and comparing them costs less than hashing them.
  if (!d->attrs_dirty && !d->enable_markup && d->text && bytes && d->source_length == length &&
      d->byte_length == length && memcmp(d->text, bytes, (size_t)length) == 0)
    return;
  const u64 hash = bytes ? core::hash_64(bytes, (u64)length) : 0;
  if (!d->attrs_dirty && d->text && d->source_length == length && d->source_hash == hash) return;
  d->content_version += 1;
  d->source_hash = hash;
  d->source_length = length;
  d->attrs_dirty = 0;
  d->reveal_restart = 1;

  // A kept layout compares the new paragraphs with the old ones: only a first change since
  // the layout, of a text that had characters, is listed.
  // Kept break classes were computed for the same language.
  const u64 lang_hash = lang ? core::hash_64(lang, strlen(lang)) : 0;
  const bool had_paragraphs = d->keep_layout && d->edit_state == 0 && d->character_count > 0 &&
                              d->paragraphs.count > 0 && d->breaks_language == lang_hash;
  d->breaks_language = lang_hash;
  vn::Array<u32> old_cps(a, 4);
  vn::Array<u8> old_lb(a, 1), old_wb(a, 1);
  vn::Array<TextParagraph> old_paras(a);
  if (had_paragraphs) {
    std::swap(old_cps, d->codepoints);
    std::swap(old_lb, d->line_breaks);
    std::swap(old_wb, d->word_breaks);
    std::swap(old_paras, d->paragraphs);
  }
  if (d->text) a->deallocate(d->text);
  d->text = nullptr;
  d->byte_length = 0;
  d->glyph_quad_count = 0;
  vn::array::clear(d->attrs);
  vn::array::resize(d->line_breaks, 0);
  vn::array::resize(d->word_breaks, 0);
  vn::array::resize(d->character_bounds, 0);

  if (d->outline.enabled)
    push_effect_runs(d->attrs, d->outline, text_names::kOutlineEnabled, text_names::kOutlineRadius,
                     text_names::kOutlineSoftness, text_names::kOutlineColor, text_names::kOutlineOffset);
  if (d->shadow.radius > 0)
    push_effect_runs(d->attrs, d->shadow, text_names::kShadowEnabled, text_names::kShadowRadius,
                     text_names::kShadowSoftness, text_names::kShadowColor, text_names::kShadowOffset);
  vn::array::append(d->attrs, d->explicit_attrs.items, d->explicit_attrs.count);

  vn::Array<char> plain(a, 8);
  vn::Array<strings::MarkupAttr> spans(a, 8);
  const char* shown = bytes;
  i32 shown_length = length;
  if (bytes && d->enable_markup) {
    if (strings::markup_parse(bytes, length, plain, spans)) {
      shown = plain.items;
      shown_length = (i32)plain.count;
    } else {
      vn::array::clear(spans);
    }
  }
  for (u32 s = 0; s < spans.count; ++s) {
    const strings::MarkupAttr& span = spans.items[s];
    const u32 first = d->attrs.count;
    for (i32 t = 0; t < span.tag_count && t < strings::kMarkupMaxTags; ++t) {
      const strings::MarkupTag& pair = span.tags[t];
      if (pair.key_id == text_names::kFxPreset) {
        vn::Array<TextAttr>* preset = vn::hash::get(presets, pair.value_id, (vn::Array<TextAttr>*)nullptr);
        for (u32 k = 0; preset && k < preset->count; ++k) {
          TextAttr copy = preset->items[k];
          copy.start = span.start;
          copy.length = span.count;
          vn::array::push(d->attrs, copy);
        }
      } else {
        markup_attr(pair, span.start, span.count, d->attrs);
      }
    }
    for (u32 k = first; k < d->attrs.count; ++k) d->attrs.items[k].span = (i32)s + 1;
  }
  for (u32 k = 0, n = d->attrs.count; k < n; ++k) {
    if (d->attrs.items[k].name != text_names::kFx) continue;
    const TextAttr fx = d->attrs.items[k];
    ID32 id = expand_fx_inputs(defs, fx.string, fx.start, fx.length, d->attrs);
    if (id) d->attrs.items[k].string = id;
  }

  d->byte_length = shown ? shown_length : 0;
  d->text = (char*)VN_ALLOC(a, (u64)d->byte_length + 1, 8);
  if (d->byte_length > 0) memcpy(d->text, shown, (size_t)d->byte_length);
  d->text[d->byte_length] = 0;
  d->character_count = utf8_count(d->text, d->byte_length);
  const bool diff = had_paragraphs && d->character_count > 0;
  if (d->keep_layout && !diff) d->edit_state = 2;
  if (d->byte_length > 0) {
    vn::array::resize(d->character_bounds, (u64)d->character_count);
    for (TextCharBounds& b : d->character_bounds) b = TextCharBounds{};
    vn::array::resize(d->line_breaks, (u64)d->byte_length);
    vn::array::resize(d->word_breaks, (u64)d->byte_length);
    vn::array::resize(d->codepoints, (u64)d->character_count);
    utf8_decode(d->text, d->byte_length, d->codepoints.items, d->character_count);
    text::split_paragraphs(d->codepoints.items, d->character_count, d->paragraphs);
    profiler::push("breaks");
    if (diff) {
      diff_paragraphs(d, old_paras, old_cps, old_lb, old_wb, lang);
      d->edit_state = 1;
    } else {
      for (const TextParagraph& p : d->paragraphs) fill_paragraph_breaks(d, p, lang);
    }
    profiler::pop();
  } else {
    vn::array::resize(d->codepoints, 0);
    vn::array::clear(d->paragraphs);
  }
}

}  // namespace text

namespace internal {

void text_breaks_init() {
  static bool done = false;
  if (done) return;
  init_linebreak();
  init_wordbreak();
  done = true;
}

}  // namespace internal

}  // namespace vorn::render
