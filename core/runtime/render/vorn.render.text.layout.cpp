// Text layout and glyph geometry: the layout key, fitting, the two layout passes (the normal
// one and the line-based one that can skip lines outside the visible window), HarfBuzz shaping
// per run, word wrap at break candidates, line and block alignment, the character boxes, the
// decorations, and the five vertex streams of the text's geometry; for texts that keep their
// layout, the partial layout of the paragraphs an edit changed. Main thread only.

#include <linebreak.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render::text {

namespace {

constexpr ID32 kAttrFontStyle = core::id32("font.style");
constexpr ID32 kCode = core::id32("code");
constexpr ID32 kFold = core::id32("fold");
constexpr ID32 kScramble = core::id32("scramble");
constexpr ID32 kPagesInput = core::id32("pages");
constexpr i32 kMaxPages = 8;

u64 mix(u64 key, u64 value) { return core::hash_64_combine(key, value); }
u64 mix_bytes(u64 key, const void* bytes, u64 count) { return mix(key, core::hash_64(bytes, count)); }

struct ProfileZone {
  explicit ProfileZone(const char* name) { profiler::push(name); }
  ~ProfileZone() { profiler::pop(); }
};

// The attributes of run `index` of a run table.
void run_attrs(const TextData& d, const vn::Array<TextRun>& runs, const vn::Array<i32>& active, i32 index,
               vn::Array<const TextAttr*>& out) {
  vn::array::clear(out);
  if (index < 0) return;
  const TextRun& run = runs.items[index];
  for (i32 i = 0; i < run.active_count; ++i)
    vn::array::push(out, (const TextAttr*)&d.attrs.items[active.items[run.first_active + i]]);
}

struct Candidate {
  bool set = false;
  u64 sizes[3] = {0, 0, 0};
  f32 width = 0;
  u32 glyph = 0;
  i32 character = -1;
};

// Whether a layout can be kept and redone per paragraph: no runs (so one style throughout),
// no fitting, and the normal pass.
bool keepable(const TextData& d, const TextLayoutRequest& request) {
  return !request.line_based && !request.measure_only && !request.forced_breaks && d.attrs.count == 0 &&
         (d.fit == text_names::kNone || d.fit == 0);
}

// Line adjust: the rows from the top, the offsets placing each baseline, the content size
// and the vertical offset of the box.
void place_lines(TextData* d, const vn::Array<TextLine>& lines, vn::Array<glm::vec2>& line_offsets, f32& content_w,
                 f32& content_h, f32& D) {
  ProfileZone zone("line adjust");
  const i32 n = (i32)d->codepoints.count;
  d->row_count = (i32)lines.count - 1 + (d->codepoints.items[n - 1] != 10 ? 1 : 0);
  const TextLine& first = lines.items[0];
  const f32 pitch = first.ascender - first.descender + first.line_gap;
  d->line_pitch = pitch > 0 ? pitch : 0;
  f32 y = 0;
  content_w = 0;
  vn::array::resize(d->rows, lines.count);
  vn::array::resize(line_offsets, lines.count);
  for (u64 i = 0; i < lines.count; ++i) {
    const TextLine& l = lines.items[i];
    d->rows.items[i] = y;
    glm::vec2& off = line_offsets.items[i];
    if (l.hidden) {
      off.y = -y;
    } else {
      const f32 top = y + l.ascender;
      off.y = -top;
      y = top - l.descender + (i + 1 < lines.count ? l.line_gap : 0);
    }
    off.x = d->align_h == TextAlign::center  ? (d->bounds.z - l.width) * 0.5f
            : d->align_h == TextAlign::right ? d->bounds.z - l.width
                                             : 0;
    content_w = std::max(content_w, l.width);
  }
  content_h = y;
  D = d->align_v == TextAlign::center   ? (content_h + d->bounds.w) * 0.5f
      : d->align_v == TextAlign::top    ? d->bounds.w
      : d->align_v == TextAlign::bottom ? content_h
                                        : 0;
}

// The text's character boxes from the raw ones (`raw` may be the text's own array).
// Places the boxes of [from, to) (default: every character) and records that span as the one
// holding bounds.
void place_bounds(TextData* d, const TextCharBounds* raw, const vn::Array<TextLine>& lines,
                  const vn::Array<glm::vec2>& line_offsets, f32 D, i32 from = 0, i32 to = 2147483647) {
  ProfileZone zone("bounds");
  TextCharBounds* out = d->character_bounds.items;
  const i32 count = (i32)d->character_bounds.count;
  from = std::clamp(from, 0, count);
  to = std::clamp(to, from, count);
  d->bounds_from = from;
  d->bounds_to = to;
  for (i32 i = from; i < to; ++i) {
    TextCharBounds b = raw[i];
    if (b.line >= 0 && (u64)b.line < lines.count) {
      const TextLine& l = lines.items[b.line];
      const glm::vec2 off = line_offsets.items[b.line];
      const f32 dx = d->bounds.x + off.x, dy = d->bounds.y + D + off.y;
      const f32 old_max_y = b.max.y;
      b.min += glm::vec2(dx, dy);
      b.max.x += dx;
      b.max.y += dy;
      b.baseline = dy;
      if (!l.hidden) b.max.y = dy + old_max_y + (l.ascender - l.descender);
    }
    out[i] = b;
  }
}

// Where each paragraph's lines and quads are: a paragraph after the first starts on the line
// after its predecessor's line break. False when a layout breaks that order (a line break
// without a box, quads out of character order).
bool index_paragraphs(const TextData* d, const vn::Array<TextCharBounds>& raw, i32 line_count,
                      const vn::Array<TextQuad>& quads, vn::Array<TextParagraphLayout>& out) {
  const vn::Array<TextParagraph>& ps = d->paragraphs;
  vn::array::resize(out, ps.count);
  u64 q = 0;
  for (u64 j = 0; j < ps.count; ++j) {
    const TextParagraph& p = ps.items[j];
    TextParagraphLayout& l = out.items[j];
    l.start = p.start;
    l.count = p.count;
    l.first_line = 0;
    if (j > 0) {
      const i32 prev = raw.items[p.start - 1].line;
      if (prev < 0) return false;
      l.first_line = prev + 1;
    }
    l.first_quad = (i32)q;
    const i32 end = p.start + p.count;
    for (; q < quads.count && quads.items[q].character < end; ++q)
      if (quads.items[q].character < p.start) return false;
    l.quads = (i32)q - l.first_quad;
  }
  for (u64 j = 0; j < ps.count; ++j) {
    TextParagraphLayout& l = out.items[j];
    l.lines = (j + 1 < ps.count ? out.items[j + 1].first_line : line_count) - l.first_line;
    if (l.lines < 1) return false;
  }
  return q == quads.count && ps.count > 0;
}

// One layout pass over a text.
struct Pass {
  Renderer* r;
  TextData* d;
  TextLayoutRequest& request;
  bool line_based;
  const fontlib::Api* hb;
  vn::Allocator* a;
  hb_buffer_t* buffer = nullptr;
  hb_language_t language = nullptr;
  vn::Array<TextLine> lines;
  vn::Array<TextQuad> glyphs, outlines, shadows;
  vn::Array<glm::vec2> line_offsets;
  vn::Array<TextRunEvent> events;
  vn::Array<i32> active;
  vn::Array<TextRun> runs;
  vn::Array<const TextAttr*> scratch;
  TextRunIndex run_index;
  glm::vec2 pen{0, 0};
  Candidate candidate;
  // Style of the glyphs being walked.
  i32 style_run = -2;
  TextStyle style;
  glm::vec4 span_color{1, 1, 1, 1};
  TextStyleEffect outline, shadow;
  bool missing_logged = false;
  // Character boxes before line placement (the text's own boxes, or the kept raw boxes).
  TextCharBounds* raw = nullptr;
  // The span of characters this pass gave boxes.
  i32 touched_from = 2147483647, touched_to = 0;
  void touch(i32 c) {
    touched_from = std::min(touched_from, c);
    touched_to = std::max(touched_to, c + 1);
  }

  Pass(Renderer* renderer, TextData* data, TextLayoutRequest& req, bool by_line, const fontlib::Api* api)
      : r(renderer), d(data), request(req), line_based(by_line), hb(api), a(renderer->_allocator), lines(a),
        glyphs(a), outlines(a), shadows(a), line_offsets(a), events(a), active(a), runs(a), scratch(a) {}

  i32 line() const { return (i32)lines.count - 1; }
  void new_line() { vn::array::push(lines, TextLine{}); }
  void take_metrics(TextLine& l, f32 asc, f32 desc, f32 gap) {
    l.ascender = std::max(l.ascender, asc);
    l.descender = std::min(l.descender, desc);
    l.line_gap = std::max(l.line_gap, gap);
  }

  void resolve_style_at(i32 c) {
    i32 run = run_of(runs, run_index, c);
    if (run == style_run) return;
    style_run = run;
    ProfileZone zone("style attr");
    run_attrs(*d, runs, active, run, scratch);
    apply_style_attrs(scratch, d->interact, d->style, d->palette, d->style_blocks, d->style_instances, d->fit_scale,
                      d->color, style, span_color, outline, shadow);
    // The text's own outline and shadow where no attribute sets them.
    if (!outline.enabled && d->outline.enabled) outline = d->outline;
    if (!shadow.enabled && d->shadow.enabled) shadow = d->shadow;
  }

  bool in_window(i32 l) const {
    if (d->visible_line_count < 0) return true;
    return l >= d->visible_first_line && (i64)l < (i64)d->visible_first_line + d->visible_line_count;
  }

  bool folded(i32 start) const {
    for (const TextAttr& at : d->attrs)
      if (at.name == kFold && (at.length < 0 || (start >= at.start && start < at.start + at.length))) return true;
    return false;
  }

  void effect_quad(const TextQuad& glyph, const TextStyleEffect& e, const FontData& font, f32 size, f32 sx,
                   vn::Array<TextQuad>& out) {
    if (!e.enabled || !(e.color.color.a >= 0)) return;
    f32 rr = font.base_size * sx * (e.radius / size);
    if (font.flag_a) rr = rr < 0 ? -std::round(-rr) : std::round(rr);
    f32 ex = font.base_size * sx > 0 ? rr / (font.base_size * sx) * size : 0;
    TextQuad q = glyph;
    q.pos += glm::vec2(e.offset.x - ex, e.offset.y + ex);
    glm::vec2 grow(2 * ex, 2 * ex);
    glm::vec2 uv_size(glyph.uv.z - glyph.uv.x, glyph.uv.w - glyph.uv.y);
    glm::vec2 per = glm::vec2(glyph.size.x > 0 ? uv_size.x / glyph.size.x : 0, glyph.size.y > 0 ? uv_size.y / glyph.size.y : 0);
    q.size += grow;
    q.uv -= glm::vec4(ex * per.x, ex * per.y, -ex * per.x, -ex * per.y);
    q.sdf_width = font.sdf_radius > 0 ? rr / font.sdf_radius : 0;
    q.softness = e.softness;
    q.base_color = e.color.color;
    q.flag = e.mode != 0;
    vn::array::push(out, q);
  }

  bool must_break(i32 c) const {
    return (u64)c < d->line_breaks.count && d->line_breaks.items[c] == LINEBREAK_MUSTBREAK;
  }

  void close_line_at_candidate() {
    if (candidate.set) lines.items[line()].width = candidate.width;
    new_line();
    pen = glm::vec2(0, 0);
    candidate.set = false;
  }

  void extents_at(FontFaceRecord* face, f64 size, f32& asc, f32& desc, f32& gap) {
    hb->hb_font_set_ptem(face->font, (float)size);
    hb->hb_font_set_scale(face->font, (int)size, (int)size);
    hb_font_extents_t extents{};
    hb->hb_font_get_h_extents(face->font, &extents);
    asc = (f32)extents.ascender, desc = (f32)extents.descender, gap = (f32)extents.line_gap;
  }

  // Opens the line that the hard line break at c opens, with the metrics laying the break
  // gives it; false when its font cannot lay out.
  bool open_after_break(i32 c) {
    Font font = d->font;
    f64 size_in = d->size;
    ID32 wrap = d->wrap;
    TextStyle resolved;
    run_attrs(*d, runs, active, run_of(runs, run_index, c), scratch);
    apply_primary_attrs(scratch, d->style, d->style_blocks, d->style_instances, resolved, font, size_in, wrap);
    const f64 size = std::isfinite(size_in) ? std::clamp(size_in, 0.0, 65536.0) : 0.0;
    FontRecord* fr = font::record(font);
    FontFaceRecord* face = fr ? font::face_record(fr->face) : nullptr;
    if (!fr || !fr->data || !face || !face->font) return false;
    f32 asc, desc, gap;
    extents_at(face, size, asc, desc, gap);
    resolve_style_at(c);
    new_line();
    take_metrics(lines.items[line()], style.scale.y * asc, style.scale.y * desc, style.scale.y * gap);
    return true;
  }

  // Shapes [start, end) with one font, size and wrap mode and walks its glyphs.
  void shape_run(i32 start, i32 end, Font font_handle, f64 size_in, ID32 wrap) {
    // Sizes come from scripts: bounded before any integer conversion.
    const f64 size = std::isfinite(size_in) ? std::clamp(size_in, 0.0, 65536.0) : 0.0;
    FontRecord* fr = font::record(font_handle);
    FontFaceRecord* face = fr ? font::face_record(fr->face) : nullptr;
    if (!fr || !fr->data || !face || !face->font) return;  // unlaid: line -1
    const FontData& fd = *fr->data;
    const u32* cps = d->codepoints.items;
    const bool word = wrap == text_names::kWordWrap;
    const i32 l0 = line();
    const bool ends_line = cps[end - 1] == 10;

    // Fonts in first-use order; pages count on from the fonts before.
    i32 font_slot = -1;
    for (u64 i = 0; i < d->fonts.count; ++i)
      if (d->fonts.items[i] == font_handle) font_slot = (i32)i;
    if (font_slot < 0) {
      font_slot = (i32)d->fonts.count;
      vn::array::push(d->fonts, font_handle);
    }
    f32 page_base = 0;
    for (i32 i = 0; i < font_slot; ++i) {
      FontRecord* before = font::record(d->fonts.items[i]);
      if (before && before->data) page_base += (f32)before->data->pages.count;
    }

    hb_feature_t features[3] = {{HB_TAG('k', 'e', 'r', 'n'), fr->kerning, 0, (unsigned)-1},
                                {HB_TAG('l', 'i', 'g', 'a'), fr->ligatures, 0, (unsigned)-1},
                                {HB_TAG('c', 'l', 'i', 'g'), fr->contextual, 0, (unsigned)-1}};
    f32 asc, desc, gap;
    extents_at(face, size, asc, desc, gap);
    const f32 fsize = (f32)size;
    const f32 J = fd.base_size > 0 ? fsize / fd.base_size : 0;

    if (line_based && wrap != text_names::kWordWrap && (folded(start) || !in_window(l0))) {
      // A folded line takes no room; a line outside the window keeps its height unshaped.
      if (folded(start)) {
        lines.items[l0].hidden = 1;
        for (i32 c = start; c < end; ++c) {
          raw[c] = TextCharBounds{};
          raw[c].line = l0;
        }
      } else {
        resolve_style_at(start);
        take_metrics(lines.items[l0], style.scale.y * asc, style.scale.y * desc, style.scale.y * gap);
      }
      if (ends_line) {
        new_line();
        if (!lines.items[l0].hidden)
          take_metrics(lines.items[line()], style.scale.y * asc, style.scale.y * desc, style.scale.y * gap);
        pen = glm::vec2(0, 0);
      }
      return;
    }

    ProfileZone zone("text run");
    hb->hb_buffer_clear_contents(buffer);
    // Shaping context: the whole text line by line, else the run's paragraph (a hard line
    // break ends it, so each paragraph shapes alike wherever it stands).
    i32 ctx0 = 0, ctx1 = (i32)d->codepoints.count;
    if (!line_based) {
      ctx0 = start, ctx1 = end;
      while (ctx0 > 0 && !must_break(ctx0 - 1)) --ctx0;
      while (ctx1 < (i32)d->codepoints.count && !must_break(ctx1 - 1)) ++ctx1;
    }
    hb->hb_buffer_add_codepoints(buffer, cps + ctx0, ctx1 - ctx0, (unsigned)(start - ctx0), end - start);
    hb->hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb->hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    hb->hb_buffer_set_language(buffer, language);
    hb->hb_shape(face->font, buffer, features, 3);
    unsigned count = 0, position_count = 0;
    hb_glyph_info_t* infos = hb->hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb->hb_buffer_get_glyph_positions(buffer, &position_count);
    count = std::min(count, position_count);
    candidate.set = false;
    i32 forced_at = -1;

    for (u32 i = 0; i < count; ++i) {
      const i32 p = (i32)infos[i].cluster + ctx0;
      if (p < start || p >= end) continue;
      const f32 xa = (f32)positions[i].x_advance, ya = (f32)positions[i].y_advance;
      const f32 xo = (f32)positions[i].x_offset, yo = (f32)positions[i].y_offset;
      const u8 b = d->line_breaks.count > (u64)p ? d->line_breaks.items[p] : (u8)LINEBREAK_NOBREAK;
      TextCharBounds& box = raw[p];
      touch(p);

      if (request.forced_breaks && request.break_before && (u64)p < request.break_before->count &&
          request.break_before->items[p] == 1 && forced_at != p && box.line < 0) {
        forced_at = p;
        close_line_at_candidate();
      }
      resolve_style_at(p);
      const glm::vec2 sc = style.scale;
      if (b == LINEBREAK_MUSTBREAK) {
        box.min = box.max = glm::vec2(pen.x, pen.y + desc);
        box.height = asc - desc;
        box.line = line();
        take_metrics(lines.items[line()], sc.y * asc, sc.y * desc, sc.y * gap);
        new_line();
        take_metrics(lines.items[line()], sc.y * asc, sc.y * desc, sc.y * gap);
        pen = glm::vec2(0, 0);
        candidate.set = false;
        continue;
      }
      const u32 glyph_id = infos[i].codepoint;
      if (glyph_id == 0) {
        // A character the font has no glyph for takes no room, and keeps its place on the line.
        if (box.line < 0) {
          box.min = box.max = glm::vec2(pen.x, pen.y + desc);
          box.height = asc - desc;
          box.line = line();
        }
        continue;
      }

      i32 slot = vn::hash::get(fd.by_glyph_index, (u64)glyph_id, -1);
      if (slot < 0 || (u64)slot >= fd.glyphs.count) {
        if (!missing_logged) spdlog::warn("vorn / render / text / rendering text with missing glyph index `{}`\n", glyph_id);
        missing_logged = true;
        slot = -1;
      }
      const FontGlyph* g = slot >= 0 ? &fd.glyphs.items[slot] : nullptr;
      const f32 gw = g ? (f32)g->width : 0, gh = g ? (f32)g->height : 0;
      const f32 spacing = style.letter_spacing_percent;
      f32 K = sc.x * J * gw;
      if (gw > 0) K = std::max(K, sc.x * spacing * xa);

      if (d->bounds.z > 0 && pen.x + K > d->bounds.z && candidate.set && !request.forced_breaks &&
          candidate.glyph < i) {
        for (u32 k = candidate.glyph + 1; k <= i; ++k) {
          const i32 q = (i32)infos[k].cluster + ctx0;
          if (q >= start && q < end && q != candidate.character) raw[q] = TextCharBounds{};
        }
        glyphs.count = candidate.sizes[0], outlines.count = candidate.sizes[1], shadows.count = candidate.sizes[2];
        i = candidate.glyph;
        close_line_at_candidate();
        continue;
      }

      glm::vec4 uv;
      i32 page = -1;
      glm::vec2 cell;
      if (g && gw > 0 && gh > 0 && font::glyph_rect(&fd, slot, uv, page, cell)) {
        TextQuad q;
        q.pos.x = pen.x + xo + sc.x * J * g->metrics[0];
        q.pos.y = pen.y + yo + sc.y * J * g->metrics[1] + style.baseline * spacing * (asc - desc + gap);
        q.size = glm::vec2(sc.x * J * gw, sc.y * J * gh);
        q.uv = uv;
        q.page = (f32)page + page_base;
        q.base_color = span_color;
        q.line = line();
        q.character = p;
        q.font = font_handle;
        const f32 sx = g->scale_x;
        effect_quad(q, outline, fd, fsize, sx, outlines);
        effect_quad(q, shadow, fd, fsize, sx, shadows);
        vn::array::push(glyphs, q);
      }
      // A break after this glyph keeps its quads; it serves the glyphs after it, so a glyph that
      // overflows the box wraps at the break before it, the text's last glyph too.
      if (word && b == LINEBREAK_ALLOWBREAK) {
        candidate.set = true;
        candidate.sizes[0] = glyphs.count, candidate.sizes[1] = outlines.count, candidate.sizes[2] = shadows.count;
        candidate.width = pen.x;
        candidate.glyph = i;
        candidate.character = p;
      }
      const f32 advance = sc.x * spacing * xa;
      // A negative spacing runs the pen backwards: the box still spans low to high.
      const f32 x0 = std::min(pen.x, pen.x + advance), x1 = std::max(pen.x, pen.x + advance);
      if (box.line < 0) {
        box.min = glm::vec2(x0, pen.y + desc);
        box.max = glm::vec2(x1, pen.y + desc);
        box.height = asc - desc;
        box.line = line();
      } else {
        box.min = glm::min(box.min, glm::vec2(x0, pen.y + desc));
        box.max = glm::max(box.max, glm::vec2(x1, pen.y + desc));
        box.height = std::max(box.height, asc - desc);
      }
      if (candidate.set && candidate.glyph == i && gw > 0) candidate.width = pen.x + advance;
      pen.y += ya;
      pen.x += advance;
      TextLine& cur = lines.items[line()];
      cur.width = std::max(cur.width, pen.x);
      take_metrics(cur, sc.y * asc, sc.y * desc, sc.y * gap);
    }
  }

  void begin() {
    build_runs(d->attrs, (i32)d->codepoints.count, events, active, runs, run_index);
    buffer = hb->hb_buffer_create();
    const ID32 lang = loc::initialized() ? loc::get_language() : 0;
    const char* lang_text = lang && strings::initialized() ? strings::find(lang) : nullptr;
    language = hb->hb_language_from_string(lang_text ? lang_text : "en", -1);
  }

  void end() {
    if (buffer) hb->hb_buffer_destroy(buffer);
    buffer = nullptr;
  }

  // Lays [from, to) in runs of one font, size and wrap mode, cut at every paragraph end (or
  // line end, line by line).
  void lay(i32 from, i32 to) {
    Font font = d->font, run_font = d->font;
    f64 size = d->size, run_size = d->size;
    ID32 wrap = d->wrap ? d->wrap : text_names::kNone, run_wrap = wrap;
    i32 primary = -2, start = from;
    TextStyle resolved;
    // Between one character where something can change and the next (a run's end, the
    // character after a line end, the end) nothing does: after each step the run's font, size
    // and wrap equal the current ones, so the walk jumps there.
    auto line_end_at = [&](i32 k) { return line_based ? d->codepoints.items[k] == 10 : must_break(k); };
    i32 primary_end = -1;
    auto next_stop = [&](i32 c) {
      const i32 stop = primary >= 0 && primary_end > c ? std::min(primary_end, to) : to;
      for (i32 k = c; k < stop; ++k)
        if (line_end_at(k)) return k + 1;
      return stop;
    };
    for (i32 c = from; c <= to;) {
      if (c < to) {
        const i32 pr = c < primary_end ? primary : run_of(runs, run_index, c);
        if (pr >= 0) primary_end = runs.items[pr].end;
        if (pr != primary) {
          ProfileZone zone("primary attr");
          primary = pr;
          font = d->font, size = d->size, wrap = d->wrap ? d->wrap : text_names::kNone;
          run_attrs(*d, runs, active, pr, scratch);
          apply_primary_attrs(scratch, d->style, d->style_blocks, d->style_instances, resolved, font, size, wrap);
        }
      } else {
        font = d->font, size = d->size, wrap = d->wrap ? d->wrap : text_names::kNone;
      }
      if (c == from) {
        run_font = font, run_size = size, run_wrap = wrap;
      } else if (c == to || font != run_font || size != run_size || wrap != run_wrap || line_end_at(c - 1)) {
        shape_run(start, c, run_font, run_size, run_wrap);
        start = c;
        run_font = font, run_size = size, run_wrap = wrap;
      }
      c = c < to ? std::max(c + 1, next_stop(c)) : c + 1;
    }
  }

  // The working state of a pass that starts at a fresh first line.
  void restart() {
    vn::array::clear(lines);
    vn::array::clear(glyphs);
    vn::array::clear(outlines);
    vn::array::clear(shadows);
    pen = glm::vec2(0, 0);
    candidate = Candidate{};
    new_line();
  }

  void run() {
    const i32 n = (i32)d->codepoints.count;
    request.keep = d->keep_layout && keepable(*d, request) ? 1 : 0;
    vn::Array<TextCharBounds>& boxes = d->keep_layout ? d->kept_raw : d->character_bounds;
    if (boxes.count == (u64)n && d->character_bounds.count == (u64)n) {
      // Only the last layout's span can hold boxes (kept or placed): the rest are defaults.
      const i32 lo = std::clamp(d->bounds_from, 0, n), hi = std::clamp(d->bounds_to, lo, n);
      for (i32 i = lo; i < hi; ++i) boxes.items[i] = TextCharBounds{};
      if (d->keep_layout)
        for (i32 i = lo; i < hi; ++i) d->character_bounds.items[i] = TextCharBounds{};
    } else {
      vn::array::resize(boxes, (u64)n);
      for (TextCharBounds& b : boxes) b = TextCharBounds{};
      vn::array::resize(d->character_bounds, (u64)n);
      for (TextCharBounds& b : d->character_bounds) b = TextCharBounds{};
    }
    raw = boxes.items;
    vn::array::clear(d->fonts);
    begin();
    new_line();
    lay(0, n);
    end();

    f32 content_w = 0, content_h = 0, D = 0;
    place_lines(d, lines, line_offsets, content_w, content_h, D);
    // Boxes outside the laid span are defaults in both arrays: only the span is placed.
    if (touched_to < touched_from) touched_from = touched_to = 0;
    place_bounds(d, raw, lines, line_offsets, D, touched_from, touched_to);
    if (request.keep && (outlines.count > 0 || shadows.count > 0)) request.keep = 0;
    if (request.keep) {
      vn::array::clear(d->kept_lines);
      vn::array::append(d->kept_lines, lines);
      vn::array::clear(d->kept_quads);
      vn::array::append(d->kept_quads, glyphs);
      if (!index_paragraphs(d, d->kept_raw, (i32)lines.count, d->kept_quads, d->kept_paragraphs)) request.keep = 0;
    }
    LayoutOutput out{&glyphs, &outlines, &shadows, &lines, &line_offsets, D, glm::vec2(content_w, content_h)};
    build_geometry(r, d, request, out);
  }
};

// Quads and vertices ---------------------------------------------------------------------------

constexpr glm::vec2 kCorners[6] = {{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}};

u16 scale_byte(f32 s) { return (u16)std::trunc(std::clamp(s * 42.0f + 128.5f, 0.0f, 255.0f)); }
u32 unit_byte(f32 v) {
  f32 x = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
  return x < 0 ? 0u : (u32)x;
}

bool is_decoration_run(const TextAttr& a, const DecorationSpec*& spec) {
  if (a.name == kAttrFontStyle && a.type == TextAttrType::string && a.string == kCode) {
    spec = &kDecorationBackground;
    return true;
  }
  for (const DecorationSpec* s : {&kDecorationBackground, &kDecorationStrike, &kDecorationUnderline})
    if (a.name == s->enabled && a.number != 0 && (a.type == TextAttrType::number || a.type == TextAttrType::string)) {
      spec = s;
      return true;
    }
  return false;
}

void write_flags(TextData* d) {
  static constexpr ID32 kHover = core::id32("fx.hover"), kHoverReveal = core::id32("fx.hover.reveal"),
                        kHoverOut = core::id32("fx.hover.out"), kRevealRate = core::id32("reveal.rate"),
                        kRevealWindow = core::id32("reveal.window");
  // A hover rate alone also asks for pointer input.
  static constexpr ID32 kInputKeys[] = {core::id32("press"), core::id32("release"), core::id32("enter"),
                                        core::id32("exit"),  core::id32("click"),   core::id32("link"),
                                        core::id32("fx.hover.rate")};
  d->animated = 0;
  d->wants_input = 0;
  d->scrambled = 0;
  vn::array::clear(d->reveal_spans);
  const i32 n = d->character_count;
  for (const TextAttr& a : d->attrs) {
    if (a.name == text_names::kFx && (a.string == kScramble || text_effect_find(a.string))) d->animated = 1;
    if (a.name == text_names::kFx && a.string == kScramble) d->scrambled = 1;
    // Markup numbers are read as finite or not at all.
    if (a.name == kRevealRate && std::isfinite(a.number)) {
      TextRevealSpan span;
      span.start = a.length < 0 ? 0 : std::clamp(a.start, 0, n);
      span.end = a.length < 0 ? n : (i32)std::clamp<i64>((i64)a.start + a.length, span.start, n);
      span.rate = (f32)a.number;
      vn::array::push(d->reveal_spans, span);
      d->animated = 1;
    }
    if (a.name == kRevealWindow && std::isfinite(a.number)) d->reveal_window = (f32)a.number;
    if (a.name == kHover || a.name == kHoverReveal || a.name == kHoverOut) d->animated = 1, d->wants_input = 1;
    for (ID32 k : kInputKeys)
      if (a.name == k) d->wants_input = 1;
  }
  // Sorted by start; a span starting at or before the previous end merges into it.
  vn::Array<TextRevealSpan>& spans = d->reveal_spans;
  std::stable_sort(spans.items, spans.items + spans.count,
                   [](const TextRevealSpan& x, const TextRevealSpan& y) { return x.start < y.start; });
  u64 kept = 0;
  for (u64 i = 0; i < spans.count; ++i) {
    if (kept > 0 && spans.items[i].start <= spans.items[kept - 1].end) {
      spans.items[kept - 1].end = std::max(spans.items[kept - 1].end, spans.items[i].end);
      continue;
    }
    spans.items[kept++] = spans.items[i];
  }
  spans.count = kept;
}

// A new buffer restarts a span reveal at the first span, with the material's limit off.
void restart_reveal(TextData* d) {
  if (!d->reveal_restart || d->reveal_spans.count == 0) return;
  static constexpr ID32 kRevealRate = core::id32("reveal.rate");
  for (const TextAttr& a : d->attrs)
    if (a.name == kRevealRate && std::isfinite(a.number)) d->reveal_rate = (f32)a.number;
  d->reveal_pos = (f32)d->reveal_spans.items[0].start;
  write_max_visible(d, -1);
  d->reveal_restart = 0;
}

void upload(Renderer* r, TextData* d, const vn::Array<f32>* streams, u64 quads) {
  backend::Device* dev = r->device;
  if (!dev || !d->geometry) return;
  const i32 bytes = (i32)std::min<u64>(quads * 96, 0x7fffffff);
  for (i32 s = 0; s < 5; ++s) {
    const char* data = (const char*)streams[s].items;
    if (!d->vertex_buffers[s]) {
      if (quads == 0) continue;
      dev->create_vertex_buffer(&d->vertex_buffers[s], data, bytes);
      if (d->vertex_buffers[s]) geometry::set_vertex_buffer(d->geometry, s, d->vertex_buffers[s], BufferKind::vertex);
    } else if (quads > 0) {
      ProfileZone zone("vb replace");
      dev->vertex_buffer_replace(d->vertex_buffers[s], data, bytes);
    }
  }
}

// The positions (stream 0) of quad `index`, placed at `origin`.
void write_positions(f32* stream, u64 index, const TextQuad& q, glm::vec2 origin) {
  const f32 x0 = origin.x + q.pos.x, x1 = x0 + q.size.x;
  const f32 y0 = origin.y + q.pos.y, y1 = y0 - q.size.y;
  for (u64 k = 0, v = index * 6; k < 6; ++k, ++v) {
    const glm::vec2 c = kCorners[k];
    f32* p = stream + v * 4;
    p[0] = c.x ? x1 : x0, p[1] = c.y ? y1 : y0, p[2] = c.x ? q.size.x * 0.5f : -q.size.x * 0.5f, p[3] = q.page;
  }
}

// The character index of quad `index` in the effect stream (stream 3).
void write_character(f32* stream, u64 index, const TextQuad& q) {
  for (u64 v = index * 6; v < index * 6 + 6; ++v) stream[v * 4 + 3] = (f32)q.character;
}

// The six vertices of quad `index` in the five streams.
void write_quad(vn::Array<f32>* streams, u64 index, const TextQuad& q, glm::vec2 origin, const u32 identity[4]) {
  write_positions(streams[0].items, index, q, origin);
  for (u64 k = 0, v = index * 6; k < 6; ++k, ++v) {
    const glm::vec2 c = kCorners[k];
    f32* col = streams[1].items + v * 4;
    col[0] = q.base_color.r, col[1] = q.base_color.g, col[2] = q.base_color.b, col[3] = q.base_color.a;
    f32* uv = streams[2].items + v * 4;
    uv[0] = c.x ? q.uv.z : q.uv.x, uv[1] = c.y ? q.uv.w : q.uv.y, uv[2] = 0, uv[3] = 0;
    f32* fx = streams[3].items + v * 4;
    fx[0] = q.sdf_width, fx[1] = q.softness, fx[2] = c.y ? -q.size.y * 0.5f : q.size.y * 0.5f;
    memcpy(streams[4].items + v * 4, identity, 16);
  }
  write_character(streams[3].items, index, q);
}

// The kept streams to the vertex buffers from quad `first` on (the constant stream 4 from
// `first_constant`); buffers too small for `quads` (or `whole`) are replaced with room to grow.
void upload_kept(Renderer* r, TextData* d, i32 first, i32 first_constant, i32 quads, bool whole) {
  backend::Device* dev = r->device;
  if (!dev || !d->geometry) return;
  if (whole || quads > d->kept_capacity) {
    if (quads == 0 && !d->vertex_buffers[0]) return;
    const i32 capacity = quads + quads / 8 + 64;
    for (i32 s = 0; s < 5; ++s) {
      vn::Array<f32>& a = d->kept_streams[s];
      const u64 used = (u64)quads * 24;
      vn::array::resize(a, (u64)capacity * 24);
      memset(a.items + used, 0, (size_t)((u64)capacity * 24 - used) * sizeof(f32));
      const char* data = (const char*)a.items;
      if (!d->vertex_buffers[s]) {
        dev->create_vertex_buffer(&d->vertex_buffers[s], data, capacity * 96);
        if (d->vertex_buffers[s]) geometry::set_vertex_buffer(d->geometry, s, d->vertex_buffers[s], BufferKind::vertex);
      } else {
        dev->vertex_buffer_replace(d->vertex_buffers[s], data, capacity * 96);
      }
    }
    d->kept_capacity = capacity;
    return;
  }
  for (i32 s = 0; s < 5; ++s) {
    const i32 from = s == 4 ? first_constant : first;
    if (d->vertex_buffers[s] && quads > from)
      dev->vertex_buffer_update(d->vertex_buffers[s], (const char*)d->kept_streams[s].items, (quads - from) * 96,
                                from * 96, from * 96);
  }
}

void finish_geometry(TextData* d, glm::vec2 content, f32 vertical_offset);

}  // namespace

void pack_fx_params(const TextEffectParams& p, u32 out[4]) {
  out[0] = (u32)half_from_float(p.offset.x) | (u32)half_from_float(p.offset.y) << 16;
  out[1] = (u32)half_from_float(p.rotation) | (u32)scale_byte(p.scale.x) << 16 | (u32)scale_byte(p.scale.y) << 24;
  u32 c = 0;
  for (i32 i = 0; i < 4; ++i) {
    f32 x = std::clamp(p.color[i], 0.0f, 1.0f) * 255.0f;
    c |= (u32)(x < 0 ? -std::round(-x) : std::round(x)) << (8 * i);
  }
  out[2] = c;
  out[3] = unit_byte(p.pivot.x) | unit_byte(p.pivot.y) << 8 | unit_byte(p.skew.x * 0.5f + 0.5f) << 16 |
           unit_byte(p.skew.y * 0.5f + 0.5f) << 24;
}

void build_geometry(Renderer* r, TextData* d, TextLayoutRequest& request, const LayoutOutput& out) {
  if (request.measure_only) {
    request.measured = out.content;
    return;
  }
  vn::Allocator* a = r->_allocator;
  // Each line's placement: its offsets truncated toward zero, the vertical offset included.
  vn::Array<glm::vec2> placement(a);
  vn::array::resize(placement, out.line_offsets->count);
  for (u64 i = 0; i < placement.count; ++i) {
    const glm::vec2 off = out.line_offsets->items[i];
    placement.items[i] = glm::vec2(std::trunc(off.x), std::trunc(out.vertical_offset + off.y));
  }
  auto placed = [&](i32 line) {
    return line >= 0 && (u64)line < placement.count ? placement.items[line] : glm::vec2(0);
  };
  const glm::vec2 box(d->bounds.x, d->bounds.y);
  // Decorations from the attribute runs, outer and longer first, placed like the glyphs.
  vn::Array<TextQuad> before(a), after(a);
  {
    vn::Array<const TextAttr*> deco(a);
    const DecorationSpec* spec = nullptr;
    for (const TextAttr& at : d->attrs)
      if (is_decoration_run(at, spec)) vn::array::push(deco, &at);
    decoration_sort(deco);
    vn::Array<glm::vec2> origins(a);
    vn::array::resize(origins, placement.count);
    for (u64 i = 0; i < origins.count; ++i) origins.items[i] = box + placement.items[i];
    for (const TextAttr* at : deco) {
      is_decoration_run(*at, spec);
      layout_decoration(*d, *at, *spec, origins, 0, spec == &kDecorationBackground ? before : after);
    }
  }
  const vn::Array<TextQuad>* order[5] = {&before, out.shadows, out.outlines, out.glyphs, &after};
  u64 quads = 0;
  for (const auto* list : order) quads += list->count;
  d->glyph_quad_count = (i32)out.glyphs->count;
  write_flags(d);
  restart_reveal(d);

  vn::array::clear(d->effect_glyphs);
  if (d->animated) {
    for (const auto* list : order)
      for (const TextQuad& q : *list) {
        TextEffectGlyph e;
        e.character = q.character;
        e.line = q.line;
        e.pos = q.pos + placed(q.line);
        e.size = q.size;
        e.uv = q.uv;
        e.page = (i32)q.page;
        e.font = q.font;
        e.base_color = q.base_color;
        e.fill = list == out.glyphs ? 1 : 0;
        e.flag = q.flag;
        vn::array::push(d->effect_glyphs, e);
      }
  }

  vn::Array<f32> streams[5] = {vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a),
                               vn::Array<f32>(a)};
  for (auto& s : streams) vn::array::resize(s, quads * 24);
  u32 identity[4];
  pack_fx_params(TextEffectParams{}, identity);
  bool wide_logged = false;
  {
    ProfileZone zone("glyphs");
    u64 v = 0;
    for (const auto* list : order) {
      for (const TextQuad& q : *list) {
        if ((list == out.shadows || list == out.outlines) && q.sdf_width >= 0.5f && !wide_logged) {
          spdlog::warn("vorn / render / text / rendering text with outlines bigger than supported by font SDF radius!\n");
          wide_logged = true;
        }
        write_quad(streams, v++, q, box + placed(q.line), identity);
      }
    }
  }
  if (d->geometry) geometry::set_vert_count(d->geometry, quads * 6);
  finish_geometry(d, out.content, out.vertical_offset);
  vn::array::clear(d->positions);
  vn::array::clear(d->uvs);
  if (d->animated) vn::array::append(d->positions, streams[0]);
  if (d->animated && d->scrambled) vn::array::append(d->uvs, streams[2]);
  vn::array::clear(d->scramble_cands);
  if (d->scrambled) build_scramble_candidates(r, d, *out.glyphs);
  if (request.keep) {
    for (i32 s = 0; s < 5; ++s) std::swap(d->kept_streams[s], streams[s]);
    std::swap(d->kept_placement, placement);
    upload_kept(r, d, 0, 0, (i32)quads, true);
    return;
  }
  upload(r, d, streams, quads);
}

namespace {

void finish_geometry(TextData* d, glm::vec2 content, f32 vertical_offset) {
  // The pages of the text's fonts, at most eight, in the elements of the pages input.
  if (material::valid(d->material) && material::has_input(d->material, kPagesInput)) {
    Image pages[kMaxPages] = {};
    i32 count = 0;
    for (Font f : d->fonts) {
      FontRecord* fr = font::record(f);
      if (!fr || !fr->data) continue;
      for (const FontPage& p : fr->data->pages)
        if (count < kMaxPages) pages[count++] = p.image;
    }
    if (count > 0) material::set_input_images(d->material, kPagesInput, pages, count);
  }
  // Extents and the geometry's local bounds.
  // Any alignment but center and right places the rows at the left, as the rows themselves.
  f32 x = d->bounds.x;
  if (d->align_h == TextAlign::center)
    x = d->bounds.x + (d->bounds.z - content.x) * 0.5f;
  else if (d->align_h == TextAlign::right)
    x = d->bounds.x + d->bounds.z - content.x;
  const f32 y = vertical_offset + d->bounds.y - content.y;
  d->extents = glm::vec4(x, y, content.x, content.y);
  if (d->geometry)
    geometry::set_aabb(d->geometry, glm::vec3(x + content.x * 0.5f, y + content.y * 0.5f, 0),
                       glm::vec3(content.x * 0.5f, content.y * 0.5f, 0));
}

}  // namespace

// Key, fit, passes ------------------------------------------------------------------------------

namespace {

// The layout key with the content version given.
u64 key_of(const TextData* d, const TextLayoutRequest& request, u32 content_version) {
  u64 key = text_epoch();
  key = mix(key, content_version);
  key = mix_bytes(key, &d->size, 8);
  key = mix(key, d->font);
  key = mix_bytes(key, &d->color, 16);
  key = mix(key, d->style);
  key = mix(key, d->palette);
  for (i32 i = 0; i < 2; ++i) {
    key = mix(key, d->style_blocks[i]);
    key = mix(key, d->style_instances[i]);
  }
  {
    ProfileZone zone("text layout key blocks");
    for (i32 i = 0; i < 2; ++i) {
      const bool live = blocks::valid_block(d->style_blocks[i]) &&
                        blocks::valid_instance(d->style_blocks[i], d->style_instances[i]);
      key = mix(key, live ? blocks::hash_64_instance(d->style_blocks[i], d->style_instances[i]) : 0);
    }
  }
  key = mix_bytes(key, &d->bounds, 16);
  key = mix(key, (u64)d->align_h);
  key = mix(key, (u64)d->align_v);
  key = mix(key, d->wrap);
  key = mix(key, d->fit);
  key = mix(key, d->interact);
  key = mix(key, d->material);
  key = mix(key, (u64)(u32)d->visible_first_line);
  key = mix(key, (u64)(u32)d->visible_line_count);
  key = mix(key, d->enable_markup);
  key = mix(key, loc::initialized() ? loc::get_language() : 0);
  // The default palette matters only to texts without a palette of their own.
  if (d->palette == 0) key = mix(key, palette::initialized() ? palette::get_default() : 0);
  key = mix(key, palette::initialized() ? palette::epoch() : 0);
  key = mix(key, request.skip);
  key = mix(key, request.line_based);
  return key;
}

}  // namespace

u64 layout_key(Text text, const TextLayoutRequest& request) {
  TextData* d = data(text);
  return d ? key_of(d, request, d->content_version) : 0;
}

u64 layout_key(Text text) {
  TextLayoutRequest request;
  request.line_based = settings::initialized() && settings::get_bool(text_names::kSettingLineBased, false);
  return layout_key(text, request);
}

void mark_dirty(Text text) {
  if (TextData* d = data(text)) d->layout_dirty = 1;
}

bool is_dirty(Text text) {
  TextData* d = data(text);
  return d && (d->layout_dirty || !d->layout_key_valid || layout_key(text) != d->layout_key);
}

void fit(Renderer* r, TextData* d, TextLayoutRequest& request) {
  d->fit_scale = glm::vec2(1, 1);
  d->fit_width = 0;
  if (d->fit == text_names::kNone || d->fit == 0) return;
  const glm::vec2 measured = measure_at(r, d, request, glm::vec2(1, 1));
  TextFitLimits limits;
  limits.max_width = d->bounds.z;
  limits.max_height = d->bounds.w;
  // "keep_height" fits the height alone (the width is never fitted), "keep_width" the width alone.
  limits.fit_x = d->bounds.z > 0 && measured.x > 0 && d->fit != text_names::kFitKeepHeight;
  limits.fit_y = d->bounds.w > 0 && measured.y > 0 && d->fit != text_names::kFitKeepWidth;
  if (!limits.fit_x && !limits.fit_y) return;
  if (d->fit == core::id32("contain") || d->fit == text_names::kFitKeepHeight) {
    const f32 s = search_uniform_scale(r, d, request, limits, fit_scale(d->fit, limits, measured).x);
    d->fit_scale = glm::vec2(s, s);
    return;
  }
  // The scale-1 line starts stay frozen for the refinement and the layout that follows.
  if (!request.break_before) return;
  mark_line_breaks(*d, *request.break_before);
  request.forced_breaks = 1;
  glm::vec2 s;
  refine_scale(s, r, d, request, limits, measured);
  d->fit_scale = s;
  d->fit_width = s.x * limits.max_width;
}

void update_lines(Renderer* r, TextData* d, TextLayoutRequest& request) {
  ProfileZone zone("text update lines");
  const char* why = nullptr;
  const fontlib::Api* hb = fontlib::api(&why);
  if (d->codepoints.count == 0 || !hb) {
    if (!hb && !d->layout_failed_logged) {
      spdlog::error("vorn / render / text / no layout without the font libraries: {}\n", why ? why : "unknown");
      d->layout_failed_logged = 1;
    }
    request.measured = glm::vec2(0, 0);
    if (!request.measure_only) {
      if (d->geometry) geometry::set_vert_count(d->geometry, 0);
      vn::array::clear(d->character_bounds);
      vn::array::resize(d->character_bounds, d->codepoints.count);
      for (TextCharBounds& b : d->character_bounds) b = TextCharBounds{};
      vn::array::clear(d->rows);
      d->row_count = 0;
      d->extents = glm::vec4(0);
    }
    return;
  }
  Pass pass(r, d, request, false, hb);
  pass.run();
}

void update_lines_line_based(Renderer* r, TextData* d, TextLayoutRequest& request) {
  ProfileZone zone("text update lines2");
  const fontlib::Api* hb = d->codepoints.count ? fontlib::api() : nullptr;
  if (!hb) return update_lines(r, d, request);
  Pass pass(r, d, request, true, hb);
  pass.run();
}

void layout(Renderer* r, TextData* d, TextLayoutRequest& request) {
  if (request.skip) return;
  if (request.line_based)
    update_lines_line_based(r, d, request);
  else
    update_lines(r, d, request);
}

glm::vec2 measure_at(Renderer* r, TextData* d, TextLayoutRequest& request, glm::vec2 scale) {
  d->fit_scale = scale;
  request.measure_only = 1;
  layout(r, d, request);
  request.measure_only = 0;
  return request.measured;
}

namespace {

// Lays out again only the paragraphs edited since the kept layout; the others take their kept
// lines, raw boxes, quads and vertices, moved to their new places. False when the kept layout
// cannot serve (the kept layout is then untouched).
bool relayout_paragraphs(Renderer* r, TextData* d, TextLayoutRequest& request) {
  ProfileZone zone("text relayout");
  const fontlib::Api* hb = fontlib::api();
  const i32 n = (i32)d->codepoints.count;
  const vn::Array<TextParagraph>& ps = d->paragraphs;
  const vn::Array<TextParagraphLayout>& old = d->kept_paragraphs;
  const i32 m1 = (i32)ps.count;
  if (!hb || n == 0 || m1 == 0) return false;
  vn::Allocator* a = r->_allocator;

  // The kept paragraph each new one takes its layout from (-1: laid out again).
  vn::Array<i32> source(a);
  vn::array::resize(source, (u64)m1);
  i32 i = 0, j = 0;
  auto pair_until = [&](i32 new_end) {
    for (; j < new_end; ++i, ++j) source.items[j] = i;
  };
  for (const TextParagraphEdit& e : d->paragraph_edits) {
    if (e.new_first < j || e.old_first - i != e.new_first - j) return false;
    pair_until(e.new_first);
    for (; j < e.new_end; ++j) source.items[j] = -1;
    i = e.old_end;
  }
  pair_until(m1);
  if (i != (i32)old.count) return false;
  for (i32 k = 0; k < m1; ++k)
    if (source.items[k] >= 0 && old.items[source.items[k]].count != ps.items[k].count) return false;

  vn::Array<TextLine> lines(a);
  vn::Array<TextCharBounds>& raw = d->spare_raw;
  vn::Array<TextQuad>& quads = d->spare_quads;
  vn::array::resize(raw, (u64)n);
  vn::array::clear(quads);
  Pass pass(r, d, request, false, hb);
  pass.raw = raw.items;
  pass.begin();
  // A block of new paragraphs [j0, j1): a paragraph after the first starts on the line its
  // predecessor's line break opens.
  auto lay_block = [&](i32 j0, i32 j1) {
    const i32 from = ps.items[j0].start, to = ps.items[j1 - 1].start + ps.items[j1 - 1].count;
    const bool last = j1 == m1;
    for (i32 c = from; c < to; ++c) raw.items[c] = TextCharBounds{};
    pass.restart();
    i32 skip = 0;
    if (from > 0) {
      if (!pass.open_after_break(from - 1)) return false;
      skip = 1;
    }
    pass.lay(from, to);
    if (pass.outlines.count > 0 || pass.shadows.count > 0) return false;
    // Not last: the line the block's own last line break opened belongs to the next paragraph.
    const i32 count = (i32)pass.lines.count - (last ? 0 : 1);
    if (!last && raw.items[to - 1].line != count - 1) return false;
    const i32 dl = (i32)lines.count - skip;
    vn::array::append(lines, pass.lines.items + skip, (u64)(count - skip));
    for (i32 c = from; c < to; ++c)
      if (raw.items[c].line >= 0) raw.items[c].line += dl;
    for (const TextQuad& q0 : pass.glyphs) {
      TextQuad q = q0;
      q.line += dl;
      vn::array::push(quads, q);
    }
    return true;
  };
  bool ok = true;
  for (j = 0; j < m1 && ok;) {
    if (source.items[j] < 0) {
      i32 j1 = j;
      while (j1 < m1 && source.items[j1] < 0) ++j1;
      ok = lay_block(j, j1);
      j = j1;
      continue;
    }
    const TextParagraphLayout& o = old.items[source.items[j]];
    const TextParagraph& p = ps.items[j];
    const i32 dl = (i32)lines.count - o.first_line, dc = p.start - o.start;
    vn::array::append(lines, d->kept_lines.items + o.first_line, (u64)o.lines);
    for (i32 k = 0; k < p.count; ++k) {
      TextCharBounds b = d->kept_raw.items[o.start + k];
      if (b.line >= 0) b.line += dl;
      raw.items[p.start + k] = b;
    }
    for (i32 k = 0; k < o.quads; ++k) {
      TextQuad q = d->kept_quads.items[o.first_quad + k];
      q.line += dl;
      q.character += dc;
      vn::array::push(quads, q);
    }
    ++j;
  }
  pass.end();
  vn::Array<TextParagraphLayout> layouts(a);
  if (!ok || !index_paragraphs(d, raw, (i32)lines.count, quads, layouts)) return false;

  vn::Array<glm::vec2> offsets(a), placement(a);
  f32 content_w = 0, content_h = 0, D = 0;
  place_lines(d, lines, offsets, content_w, content_h, D);
  vn::array::resize(d->character_bounds, (u64)n);
  place_bounds(d, raw.items, lines, offsets, D);
  vn::array::resize(placement, offsets.count);
  for (u64 k = 0; k < offsets.count; ++k)
    placement.items[k] = glm::vec2(std::trunc(offsets.items[k].x), std::trunc(D + offsets.items[k].y));

  // The streams: kept vertices copied, moved where their line moved, renumbered where their
  // characters moved; vertices of laid paragraphs written. Quads before `dirty` are unchanged.
  const i32 total = (i32)quads.count;
  const glm::vec2 box(d->bounds.x, d->bounds.y);
  u32 identity[4];
  pack_fx_params(TextEffectParams{}, identity);
  // Stream 4 holds the same values for every quad: it stays in place, written where it grows.
  vn::Array<f32>* fresh = d->spare_streams;
  std::swap(fresh[4], d->kept_streams[4]);
  const i32 old_total = (i32)d->kept_quads.count;
  for (i32 s = 0; s < 5; ++s) vn::array::resize(fresh[s], std::max<u64>((u64)total * 24, s == 4 ? fresh[s].count : 0));
  for (i32 q = old_total; q < total; ++q)
    for (i32 v = 0; v < 6; ++v) memcpy(fresh[4].items + ((u64)q * 6 + v) * 4, identity, 16);
  i32 dirty = total;
  for (i32 k = 0; k < m1; ++k) {
    const TextParagraphLayout& l = layouts.items[k];
    if (source.items[k] < 0) {
      for (i32 q = l.first_quad; q < l.first_quad + l.quads; ++q)
        write_quad(fresh, (u64)q, quads.items[q], box + placement.items[quads.items[q].line], identity);
      dirty = std::min(dirty, l.first_quad);
      continue;
    }
    const TextParagraphLayout& o = old.items[source.items[k]];
    for (i32 s = 0; s < 4 && o.quads > 0; ++s)
      memcpy(fresh[s].items + (u64)l.first_quad * 24, d->kept_streams[s].items + (u64)o.first_quad * 24,
             (size_t)o.quads * 24 * sizeof(f32));
    bool moved = false;
    for (i32 line = 0; line < l.lines && !moved; ++line)
      moved = placement.items[l.first_line + line] != d->kept_placement.items[o.first_line + line];
    if (moved)
      for (i32 q = l.first_quad; q < l.first_quad + l.quads; ++q)
        write_positions(fresh[0].items, (u64)q, quads.items[q], box + placement.items[quads.items[q].line]);
    if (l.start != o.start)
      for (i32 q = l.first_quad; q < l.first_quad + l.quads; ++q) write_character(fresh[3].items, (u64)q, quads.items[q]);
    if (moved || l.start != o.start || l.first_quad != o.first_quad) dirty = std::min(dirty, l.first_quad);
  }

  std::swap(d->kept_raw, raw);
  std::swap(d->kept_quads, quads);
  std::swap(d->kept_lines, lines);
  std::swap(d->kept_paragraphs, layouts);
  std::swap(d->kept_placement, placement);
  for (i32 s = 0; s < 5; ++s) std::swap(d->kept_streams[s], fresh[s]);
  d->glyph_quad_count = total;
  write_flags(d);
  restart_reveal(d);
  vn::array::clear(d->effect_glyphs);
  vn::array::clear(d->positions);
  vn::array::clear(d->uvs);
  vn::array::clear(d->scramble_cands);
  if (d->geometry) geometry::set_vert_count(d->geometry, (u64)total * 6);
  finish_geometry(d, glm::vec2(content_w, content_h), D);
  upload_kept(r, d, dirty, std::max(dirty, old_total), total, false);
  return true;
}

}  // namespace

bool commit(Text text) {
  Renderer* r = current();
  TextData* d = data(text);
  if (!r || !d) return false;
  ProfileZone zone("text commit");
  apply_run_sources(text);
  TextLayoutRequest request;
  request.line_based = settings::initialized() && settings::get_bool(text_names::kSettingLineBased, false);
  u64 key;
  {
    ProfileZone key_zone("text layout key");
    key = layout_key(text, request);
  }
  if (d->layout_key_valid && key == d->layout_key && !d->layout_dirty) return false;
  if (d->keep_layout && d->kept_valid && d->edit_state == 1 && !d->layout_dirty && keepable(*d, request) &&
      key_of(d, request, 0) == d->kept_key && relayout_paragraphs(r, d, request)) {
    d->edit_state = 0;
    d->partial_layouts += 1;
    d->layout_key = key;
    d->layout_key_valid = 1;
    d->layout_version += 1;
    return true;
  }
  d->layout_dirty = 0;
  vn::Array<u8> breaks(r->_allocator);
  request.break_before = &breaks;
  fit(r, d, request);
  layout(r, d, request);
  if (d->keep_layout) {
    d->kept_valid = request.keep;
    d->edit_state = request.keep ? 0 : 2;
    d->kept_key = key_of(d, request, 0);
  }
  d->layout_key = key;
  d->layout_key_valid = 1;
  d->layout_version += 1;
  return true;
}

}  // namespace vorn::render::text
