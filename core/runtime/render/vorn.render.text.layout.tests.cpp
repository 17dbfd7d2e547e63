// "render.text_layout": texts laid out on the recording device with Lato (fonts-lato) compiled
// in memory: word wrap at break opportunities, runs without a font, the six vertices of a quad
// and the quad order in the streams, packed effect parameters, decoration quads, the visible
// range, the fit helpers, the palette-change recommit of the render tick, the vertex
// buffers a text owns, the animation's rewrites of the streams (effects, reveal, hover,
// scramble, the text's clock) with the palette listener, a text's render set, and the shaping
// features a font record switches.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.palette.testing.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.effects.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.text_layout");

namespace {

using namespace vorn;
using namespace vorn::render;

using render::test::kLatoFile;
const ID32 kTlFont = core::id32("test: font/lato");

bool tl_near(f32 a, f32 b, f32 eps = 1e-3f) { return std::fabs(a - b) <= eps; }
bool tl_near2(glm::vec2 a, glm::vec2 b, f32 eps = 1e-3f) { return tl_near(a.x, b.x, eps) && tl_near(a.y, b.y, eps); }

// The compiled font, made once per process.
struct TlFontBytes {
  std::vector<u8> font;
  bool ok = false;
  TlFontBytes() {
    font = render::test::compile_font(kLatoFile, {{0x20, 0x7e}, {0xa7, 0xa7}});
    ok = !font.empty() && !render::test::face_file(kLatoFile).empty();
  }
};

const TlFontBytes& tl_font_bytes() {
  static TlFontBytes bytes;
  return bytes;
}

// A recording renderer (made ready) with the test font loaded (face and font under one id);
// texts draw with the geometry fixture's plain material.
struct TlFixture {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture geo;
  render::test::RecordingRenderer& fx = geo.f;
  Font font = 0;
  std::vector<Text> texts;

  TlFixture() {
    const TlFontBytes& b = tl_font_bytes();
    if (!b.ok) return;
    ready(fx.r);
    render::test::load_face(kTlFont, render::test::face_file(kLatoFile));
    font = render::test::load_font(kTlFont, b.font);
  }
  ~TlFixture() {
    for (Text t : texts) text::destroy(t);
  }
  bool ok() const { return font::valid(font); }

  // Size 14, white, unwrapped, left and top aligned in a (0, 0, width, 2000) box.
  Text make(const char* s, f32 width = 4000, bool markup = false) {
    Text t = text::create(geo.plain, 14, font, glm::vec4(1, 1, 1, 1), 0);
    texts.push_back(t);
    text::set_enable_markup(t, markup);
    text::set_wrap(t, core::id32("none"));
    text::set_align(t, TextAlign::left, TextAlign::top);
    text::set_bounds(t, glm::vec4(0, 0, width, 2000));
    if (s) set(t, s);
    return t;
  }
  void set(Text t, const char* s) {
    text::set_text_buffer(t, s, (i32)strlen(s));
    text::commit(t);
  }
  // The five streams of a text's geometry, 24 floats (or u32) per quad each.
  std::vector<f32> stream(Text t, i32 slot) {
    TextData* d = text::data(t);
    const u64 verts = geometry::get_vert_count(d->geometry);
    std::vector<f32> out(verts * 4);
    if (verts) fx.device.vertex_buffer_get_data(d->vertex_buffers[slot], out.data(), (i32)(verts * 16), 0);
    return out;
  }
};

#define TL_FIXTURE(name)                                                                 \
  if (!io::exists(kLatoFile)) return VORN_SKIP(kSuite, name, "fonts-lato is not installed"); \
  TlFixture f;                                                                           \
  if (!f.ok()) return VORN_SKIP(kSuite, name, "the font libraries or the font compiler are missing");

glm::vec2 box_lo(Text t, i32 i) { return text::data(t)->character_bounds.items[i].min; }

// Whether a text's geometry bounds are its extents: a flat box, its centre and half sizes.
bool bounds_are_extents(Text t) {
  const Bounds b = geometry::get_aabb(text::get_geometry(t));
  const glm::vec4 e = text::get_extents(t, 0, -1);
  return tl_near(b.center[0], e.x + e.z * 0.5f) && tl_near(b.center[1], e.y + e.w * 0.5f) && b.center[2] == 0 &&
         tl_near(b.radius[0], e.z * 0.5f) && tl_near(b.radius[1], e.w * 0.5f) && b.radius[2] == 0;
}

void word_wrap_and_runs() {
  TL_FIXTURE("word wrap");
  // A box narrower than the whole text: the second word starts the next line at the box's left.
  {
    Text t = f.make("aaaa bbbb");
    const f32 whole = text::get_extents(t, 0, -1).z;
    text::set_bounds(t, glm::vec4(0, 0, whole * 0.75f, 2000));
    text::set_wrap(t, core::id32("word"));
    text::commit(t);
    EXPECT("a word that does not fit starts a new line at x 0",
           whole > 0 && text::get_row_of(t, 3) == 0 && text::get_row_of(t, 5) == 1 && tl_near(box_lo(t, 5).x, 0) &&
               text::get_row_count(t) == 2);
  }
  // A wrapped line is as wide as its own glyphs: the word that moved down counts for neither the
  // extents nor the right-aligned line's start.
  {
    const f32 first = text::get_extents(f.make("bbbb"), 0, -1).z;
    Text t = f.make("bbbb aa");
    const f32 whole = text::get_extents(t, 0, -1).z, width = whole * 0.8f;
    text::set_bounds(t, glm::vec4(0, 0, width, 2000));
    text::set_wrap(t, core::id32("word"));
    text::commit(t);
    const f32 left_x = box_lo(t, 0).x, wrapped = text::get_extents(t, 0, -1).z;
    text::set_align(t, TextAlign::right, TextAlign::top);
    text::commit(t);
    EXPECT("a wrapped line's width leaves out the word that moved to the next line",
           first > 0 && text::get_row_count(t) == 2 && tl_near(wrapped, first) &&
               tl_near(box_lo(t, 0).x - left_x, width - first));
  }
  // The extents start where each horizontal alignment puts the line in a box off the origin,
  // on a fresh text and on one whose alignment changes between layouts.
  {
    Text moved = f.make("abc");
    const f32 w = text::get_extents(moved, 0, -1).z;
    struct Case {
      TextAlign align;
      f32 x;
    };
    bool ok = w > 0;
    std::string seen;
    for (const Case& c : {Case{TextAlign::right, 430 - w}, Case{TextAlign::center, 30 + (400 - w) * 0.5f},
                          Case{TextAlign::left, 30}, Case{TextAlign::center, 30 + (400 - w) * 0.5f},
                          Case{TextAlign::right, 430 - w}}) {
      Text fresh = f.make(nullptr);
      for (Text t : {fresh, moved}) {
        text::set_bounds(t, glm::vec4(30, 0, 400, 2000));
        text::set_align(t, c.align, TextAlign::top);
      }
      f.set(fresh, "abc");
      text::commit(moved);
      for (Text t : {fresh, moved}) {
        const glm::vec4 e = text::get_extents(t, 0, -1);
        seen += std::to_string(e.x) + " ";
        ok = ok && tl_near(e.x, c.x) && tl_near(e.z, w) && tl_near(box_lo(t, 0).x, c.x) && bounds_are_extents(t);
      }
    }
    EXPECT("the extents start at the aligned line's left, fresh and after a change of alignment, and bound the "
           "geometry (" + seen + ")",
           ok);
  }
  // The same for the vertical alignments: the extents' foot where each puts the block of lines
  // in a box off the origin (y up: the top alignment puts the block under the box's top).
  {
    Text moved = f.make("abc\ndef");
    const f32 h = text::get_extents(moved, 0, -1).w;
    struct Case {
      TextAlign align;
      f32 y;
    };
    bool ok = h > 0;
    std::string seen;
    for (const Case& c : {Case{TextAlign::bottom, 20}, Case{TextAlign::center, 20 + (300 - h) * 0.5f},
                          Case{TextAlign::top, 320 - h}, Case{TextAlign::bottom, 20}}) {
      Text fresh = f.make(nullptr);
      for (Text t : {fresh, moved}) {
        text::set_bounds(t, glm::vec4(30, 20, 400, 300));
        text::set_align(t, TextAlign::left, c.align);
      }
      f.set(fresh, "abc\ndef");
      text::commit(moved);
      for (Text t : {fresh, moved}) {
        const glm::vec4 e = text::get_extents(t, 0, -1);
        seen += std::to_string(e.y) + " ";
        ok = ok && tl_near(e.y, c.y) && tl_near(e.w, h) && bounds_are_extents(t);
      }
    }
    EXPECT("the extents' foot at each vertical alignment, fresh and after a change of alignment, and the geometry's "
           "bounds (" + seen + ")",
           ok);
  }
  // No break after "§": the line breaks only at the space, even when "aa§b" overflows.
  for (f32 fraction : {0.9f, 0.3f}) {
    Text t = f.make("aa\xc2\xa7" "b cc");
    const glm::vec4 b_box = text::get_character_bounds(t, 3);
    text::set_bounds(t, glm::vec4(0, 0, (b_box.x + b_box.z) * fraction + 1, 2000));
    text::set_wrap(t, core::id32("word"));
    text::commit(t);
    bool first_line = true;
    for (i32 i = 0; i <= 4; ++i) first_line = first_line && text::get_row_of(t, i) == 0;
    EXPECT("\"aa\xc2\xa7" "b cc\" wraps only at the space",
           first_line && text::get_row_of(t, 5) == 1 && text::get_row_of(t, 6) == 1 && tl_near(box_lo(t, 5).x, 0));
  }
  // Wide letter spacing: a glyph takes its whole advance at the box's edge, and a text exactly
  // as wide as its box stays on one line; also under a scale of (2, 0.5), whose advance is the
  // horizontal one.
  for (const glm::vec2 scale : {glm::vec2(1, 1), glm::vec2(2, 0.5f)}) {
    Text t = f.make(nullptr);
    text::set_attr_float(t, 0, 9, core::id32("letter_spacing"), 2.0);
    if (scale.x != 1) text::set_attr_float2(t, 0, 9, core::id32("scale"), scale);
    f.set(t, "aaaa bbbb");
    const f32 whole = text::get_extents(t, 0, -1).z;
    text::set_wrap(t, core::id32("word"));
    text::set_bounds(t, glm::vec4(0, 0, whole, 2000));
    text::commit(t);
    const i32 rows_at_whole = text::get_row_count(t);
    text::set_bounds(t, glm::vec4(0, 0, whole - 1, 2000));
    text::commit(t);
    EXPECT(std::string("a spaced text") + (scale.x != 1 ? " scaled (2, 0.5)" : "") +
               " as wide as its box keeps one line, one unit less wraps its last word",
           whole > 0 && rows_at_whole == 1 && text::get_row_count(t) == 2 && text::get_row_of(t, 5) == 1 &&
               tl_near(box_lo(t, 5).x, 0));
  }
  // The space after a word that just fits may pass the edge: the line still breaks after it. A
  // zero width is no bound; a box one unit wide puts every word on a line of its own.
  {
    const f32 fits = text::get_extents(f.make("aa bb"), 0, -1).z;
    Text t = f.make("aa bb cc");
    text::set_wrap(t, core::id32("word"));
    struct Case {
      f32 width;
      i32 rows, row_of_b, row_of_c;
    };
    bool ok = fits > 0;
    for (const Case& c : {Case{fits + 1, 2, 0, 1}, Case{0, 1, 0, 0}, Case{1, 3, 1, 2}}) {
      text::set_bounds(t, glm::vec4(0, 0, c.width, 2000));
      text::commit(t);
      ok = ok && text::get_row_count(t) == c.rows && text::get_row_of(t, 3) == c.row_of_b &&
           text::get_row_of(t, 6) == c.row_of_c;
    }
    EXPECT("word wrap at a width one past a line's words, at no bound and at one unit", ok);
  }
  // A break after a hyphen: the hyphen stays at the end of the first line.
  {
    Text t = f.make("aaaa-bbbb");
    const f32 whole = text::get_extents(t, 0, -1).z;
    text::set_wrap(t, core::id32("word"));
    text::set_bounds(t, glm::vec4(0, 0, whole * 0.75f, 2000));
    text::commit(t);
    EXPECT("a line broken after a hyphen keeps the hyphen's glyph on the first line",
           text::get_row_count(t) == 2 && text::data(t)->glyph_quad_count == 9 && text::get_row_of(t, 4) == 0 &&
               text::get_row_of(t, 5) == 1 && tl_near(box_lo(t, 5).x, 0));
  }
  // The line broken after a hyphen is as wide as its glyphs, the hyphen's advance included,
  // also for a hyphen one pixel wide at the font's compile size (the glyph table's entry made
  // so for the case).
  {
    FontRecord* rec = font::record(f.font);
    const i32 hyphen = font::find_glyph(f.font, '-');
    FontGlyph* g = rec && rec->data && hyphen >= 0 ? &rec->data->glyphs.items[hyphen] : nullptr;
    const auto kept = g ? g->width : 0;
    bool ok = g && kept > 1;
    for (i32 width : {(i32)kept, 1}) {
      if (!g) break;
      g->width = width;
      const f32 first = text::get_extents(f.make("bbbb-"), 0, -1).z;
      Text t = f.make("bbbb-aa");
      text::set_wrap(t, core::id32("word"));
      text::set_bounds(t, glm::vec4(0, 0, first + 1, 2000));
      text::commit(t);
      ok = ok && first > 0 && text::get_row_count(t) == 2 && text::get_row_of(t, 5) == 1 &&
           tl_near(text::get_extents(t, 0, -1).z, first);
    }
    if (g) g->width = kept;
    EXPECT("a line broken after a hyphen, wide or one pixel wide, counts the hyphen's advance", ok);
  }
  // A run whose font is 0 is not laid out; the others are.
  {
    Text t = f.make(nullptr);
    text::set_attr_handle(t, 2, 3, core::id32("font"), 0);
    f.set(t, "abcdefg");
    TextData* d = text::data(t);
    bool unlaid = true, laid = true;
    for (i32 i = 0; i < 7; ++i) {
      const bool in_run = i >= 2 && i < 5;
      (in_run ? unlaid : laid) = (in_run ? unlaid : laid) && (d->character_bounds.items[i].line < 0) == in_run;
    }
    EXPECT("a run without a font leaves its characters unlaid (line -1)", unlaid && laid);
    EXPECT("its glyphs make no quads", d->glyph_quad_count == 4);
  }
  // A span that changes only the size inside a line shapes at its own size; a span that changes
  // nothing the shaping reads leaves the word wrap as without it.
  {
    Text plain = f.make("aaaa");
    Text sized = f.make("aa[aa](size=28)", 4000, true);
    const f32 small = text::get_character_bounds(plain, 2).z, big = text::get_character_bounds(sized, 2).z;
    EXPECT("a size span inside a line lays its glyphs at its size",
           small > 0 && tl_near(big, 2 * small, 0.05f * small) &&
               tl_near(text::get_character_bounds(sized, 1).z, small));
    const f32 whole = text::get_extents(f.make("aaaa bbbb"), 0, -1).z;
    bool ok = whole > 0;
    for (const char* s : {"aaaa bbbb", "aaaa [bbbb](background.enabled=1)", "aaaa b[bb](background.enabled=1)b"}) {
      Text t = f.make(nullptr, 4000, true);
      text::set_wrap(t, core::id32("word"));
      text::set_bounds(t, glm::vec4(0, 0, whole * 0.75f, 2000));
      f.set(t, s);
      ok = ok && text::get_row_count(t) == 2 && text::get_row_of(t, 3) == 0 && text::get_row_of(t, 5) == 1 &&
           tl_near(box_lo(t, 5).x, 0);
    }
    EXPECT("a word wraps alike with a span inside it, at its start or none", ok);
  }
  // A character's hit box is the font's height at the text's size, a line break's too, on a
  // line scaled down to half that height.
  {
    const f32 h = text::get_character_bounds(f.make("b"), 0).w;
    Text t = f.make("[\nb](scale=0.5)", 4000, true);
    const glm::vec4 br = text::get_character_bounds(t, 0), b = text::get_character_bounds(t, 1);
    EXPECT("a line break scaled down is hit up to the font's height above its foot",
           h > 0 && tl_near(br.w, 0.5f * h) && text::character_at(t, glm::vec2(br.x, br.y + 0.9f * h)) == 0 &&
               text::character_at(t, glm::vec2(br.x, br.y + 1.1f * h)) == -1 &&
               text::character_at(t, glm::vec2(b.x + 0.5f * b.z, b.y + 0.9f * h)) == 1);
    // Scaled (2, 0.5), the line's height follows the vertical scale alone.
    const glm::vec4 wide = text::get_character_bounds(f.make("[\nb](scale=2,0.5)", 4000, true), 0);
    EXPECT("a line break scaled (2, 0.5) is half the font's height (" + std::to_string(wide.w / h) + ")",
           tl_near(wide.w, 0.5f * h));
    // The line a break opens takes the vertical scale alone as well.
    const f32 tall = text::get_extents(f.make("[a\nb](scale=2,0.5)", 4000, true), 0, -1).w,
              even = text::get_extents(f.make("[a\nb](scale=0.5)", 4000, true), 0, -1).w;
    EXPECT("two lines scaled (2, 0.5) are as tall as two scaled 0.5 (" + std::to_string(tall) + ", " +
               std::to_string(even) + ")",
           even > 0 && tl_near(tall, even));
  }
  // A letter and the combining mark shaped into its cluster: the two glyphs make one box, the
  // letter's own, whatever the mark adds to the pen.
  {
    const glm::vec4 alone = text::get_character_bounds(f.make("xn"), 1);
    Text marked = f.make(nullptr);
    {
      render::test::Quiet quiet;  // the mark's glyph is not in the compiled ranges
      f.set(marked, "xn\xcc\x88");
    }
    const glm::vec4 got = text::get_character_bounds(marked, 1);
    EXPECT("\"n\" with a combining diaeresis has the box of \"n\" (" + std::to_string(got.w) + " tall, " +
               std::to_string(alone.w) + " alone)",
           alone.z > 0 && tl_near(got.x, alone.x) && tl_near(got.y, alone.y) && tl_near(got.z, alone.z) &&
               tl_near(got.w, alone.w));
  }
  // A letter, a joiner and a pictograph shape into one cluster of two spacing glyphs: the box
  // spans both, up to where the next character starts.
  {
    Text joined = f.make(nullptr);
    {
      render::test::Quiet quiet;  // the pictograph's glyph is not in the compiled ranges
      f.set(joined, "a\xe2\x80\x8d\xc2\xa9" "b");
    }
    const glm::vec4 a = text::get_character_bounds(f.make("a"), 0), box = text::get_character_bounds(joined, 0),
                    next = text::get_character_bounds(joined, 3);
    EXPECT("a cluster of two spacing glyphs has one box over both (" + std::to_string(box.z) + " wide, the next at " +
               std::to_string(next.x) + ")",
           a.z > 0 && box.z > a.z * 1.5f && tl_near(box.x, 0) && tl_near(box.x + box.z, next.x));
  }
  // A negative letter spacing runs the pen backwards: each character keeps a box of its own
  // advance's width, the second left of the first.
  {
    const glm::vec4 a = text::get_character_bounds(f.make("ab"), 0), b = text::get_character_bounds(f.make("ab"), 1);
    Text t = f.make(nullptr);
    text::set_attr_float(t, 0, 2, core::id32("letter_spacing"), -1.0);
    f.set(t, "ab");
    const glm::vec4 ra = text::get_character_bounds(t, 0), rb = text::get_character_bounds(t, 1);
    EXPECT("spacing -1: \"a\" spans (" + std::to_string(ra.x) + ", " + std::to_string(ra.z) + " wide), \"b\" (" +
               std::to_string(rb.x) + ", " + std::to_string(rb.z) + " wide)",
           a.z > 0 && b.z > 0 && tl_near(ra.z, a.z) && tl_near(ra.x, -a.z) && tl_near(rb.z, b.z) &&
               tl_near(rb.x, -a.z - b.z));
  }
  // Sizes from scripts: NaN, huge and negative sizes lay out without a fault.
  {
    bool ok = true;
    for (f64 size : {(f64)NAN, 1e300, -5.0}) {
      Text t = f.make(nullptr);
      text::set_size(t, size);
      f.set(t, "abc");
      ok = ok && text::data(t)->layout_version == 1 && text::get_character_count(t) == 3;
    }
    EXPECT("out-of-range sizes lay out without a fault", ok);
  }
  // An empty text has no geometry and no rows; a relayout of the same inputs gives the same boxes.
  {
    Text t = f.make("");
    EXPECT("an empty text draws nothing", geometry::get_vert_count(text::get_geometry(t)) == 0 &&
                                              text::get_row_count(t) == 0 && text::get_extents(t, 0, -1).z == 0);
  }
}

void glyph_vertices() {
  TL_FIXTURE("glyph vertices");
  Text t = f.make("ab");
  TextData* d = text::data(t);
  const std::vector<f32> pos = f.stream(t, 0), uv = f.stream(t, 2), fx = f.stream(t, 3), packed = f.stream(t, 4);
  EXPECT("two glyphs, six vertices each", d->glyph_quad_count == 2 && pos.size() == 2 * 6 * 4);
  if (pos.size() != 48) return;
  // Corners: (x0, y0), (x0, y1), (x1, y0), (x1, y0), (x0, y1), (x1, y1), y0 the top.
  const f32 x0 = pos[0], y0 = pos[1], x1 = pos[8], y1 = pos[5];
  const u8 right[6] = {0, 0, 1, 1, 0, 1}, bottom[6] = {0, 1, 0, 0, 1, 1};
  bool corners = x1 > x0 && y0 > y1, uvs = true, halves = true;
  for (i32 k = 0; k < 6; ++k) {
    const f32* p = &pos[k * 4];
    const f32* u = &uv[k * 4];
    const f32* e = &fx[k * 4];
    corners = corners && p[0] == (right[k] ? x1 : x0) && p[1] == (bottom[k] ? y1 : y0) && p[3] == pos[3] && pos[3] >= 0;
    uvs = uvs && u[0] == (right[k] ? uv[8] : uv[0]) && u[1] == (bottom[k] ? uv[5] : uv[1]) && u[2] == 0 && u[3] == 0;
    halves = halves && tl_near(p[2], (right[k] ? 0.5f : -0.5f) * (x1 - x0)) &&
             tl_near(e[2], (bottom[k] ? -0.5f : 0.5f) * (y0 - y1)) && e[3] == 0;
  }
  EXPECT("the six corners in order", corners);
  EXPECT("uv corners in the same order, u and v growing right and down", uvs && uv[8] > uv[0] && uv[5] > uv[1]);
  EXPECT("signed half sizes and the character index", halves && fx[6 * 4 + 3] == 1);
  u32 identity[4];
  text::pack_fx_params(TextEffectParams{}, identity);
  EXPECT("every vertex carries the identity effect parameters",
         memcmp(&packed[0], identity, 16) == 0 && memcmp(&packed[47 - 3], identity, 16) == 0);
  EXPECT("the geometry's bounds are the extents",
         tl_near(geometry::get_aabb(d->geometry).center[0], d->extents.x + d->extents.z * 0.5f));

  // Buffer order: before decorations, shadows, outlines, glyphs, after decorations.
  Text o = f.make(nullptr, 4000, true);
  text::set_outline(o, true, 1, 0, glm::vec4(0, 1, 0, 1), glm::vec2(0, 0));
  text::set_shadow(o, true, 1, 0, glm::vec4(0, 0, 1, 1), glm::vec2(1, -1));
  f.set(o, "[ab](background.enabled=1 underline.enabled=1)");
  const std::vector<f32> opos = f.stream(o, 0), col = f.stream(o, 1);
  struct Want {
    bool solid;
    glm::vec4 color;
  };
  const Want want[8] = {{true, {0, 0, 0, 1}},  {false, {0, 0, 1, 1}}, {false, {0, 0, 1, 1}}, {false, {0, 1, 0, 1}},
                        {false, {0, 1, 0, 1}}, {false, {1, 1, 1, 1}}, {false, {1, 1, 1, 1}}, {true, {1, 1, 1, 1}}};
  bool order = opos.size() == 8 * 24;
  for (i32 q = 0; order && q < 8; ++q) {
    const f32* p = &opos[q * 24];
    const f32* c = &col[q * 24];
    order = (p[3] < 0) == want[q].solid && glm::vec4(c[0], c[1], c[2], c[3]) == want[q].color;
  }
  EXPECT("background, shadows, outlines, glyphs, underline", order);
  text::set_outline(o, false, 1, 0, glm::vec4(0, 1, 0, 1), glm::vec2(0, 0));
  text::set_shadow(o, false, 1, 0, glm::vec4(0, 0, 1, 1), glm::vec2(1, -1));
  f.set(o, "[ab](background.enabled=1 underline.enabled=1)");
  EXPECT("without outline and shadow the glyph quads alone remain between the decorations",
         geometry::get_vert_count(text::get_geometry(o)) == 4 * 6);

  // An outline quad is its glyph's grown by the radius on every side; a font that asks for whole
  // pixels rounds the radius to the nearest whole pixel of its compile size first.
  {
    FontRecord* rec = font::record(f.font);
    const i32 slot = font::find_glyph(f.font, 'a');
    FontData* fd = rec ? rec->data : nullptr;
    const bool kept = fd ? fd->flag_a : false;
    const f32 k = fd && slot >= 0 ? fd->base_size * fd->glyphs.items[slot].scale_x / 14.0f : 0.0f;
    struct Case {
      bool whole_pixels;
      f32 pixels, grown;  // the radius in compile-size pixels, the growth in them
    };
    bool ok = k > 0, uv_ok = k > 0;
    std::string seen;
    for (const Case& c : {Case{false, 2.3f, 2.3f}, Case{true, 2.3f, 2}, Case{true, 2.6f, 3}, Case{true, 0.4f, 0}}) {
      if (!(k > 0)) break;
      fd->flag_a = c.whole_pixels;
      Text t = f.make(nullptr);
      text::set_outline(t, true, c.pixels / k, 0, glm::vec4(0, 1, 0, 1), glm::vec2(0, 0));
      f.set(t, "a");
      const std::vector<f32> p = f.stream(t, 0);
      if (p.size() != 2 * 24) {
        ok = false;
        break;
      }
      // Quad 0 the outline, quad 1 the glyph; vertex 0 the top left corner, vertex 5 the bottom right.
      const f32 e = c.grown / k;
      seen += std::to_string((p[24] - p[0]) * k) + " ";
      ok = ok && tl_near(p[0], p[24] - e) && tl_near(p[1], p[25] + e) && tl_near(p[20], p[44] + e) &&
           tl_near(p[21], p[45] - e);
      // Its texture rectangle grows by the same amount, in the glyph's texels per unit on each axis.
      const std::vector<f32> uv = f.stream(t, 2);
      const f32 per_u = (uv[44] - uv[24]) / (p[44] - p[24]), per_v = (uv[45] - uv[25]) / (p[25] - p[45]);
      uv_ok = uv_ok && uv.size() == 2 * 24 && std::fabs(per_u - per_v) > 1e-6f && tl_near(uv[0], uv[24] - e * per_u, 1e-6f) &&
              tl_near(uv[1], uv[25] - e * per_v, 1e-6f) && tl_near(uv[20], uv[44] + e * per_u, 1e-6f) &&
              tl_near(uv[21], uv[45] + e * per_v, 1e-6f);
    }
    if (fd) fd->flag_a = kept;
    EXPECT("an outline grows its glyph by its radius, rounded to whole font pixels when the font asks (" + seen + ")", ok);
    EXPECT("... and its texture rectangle by the radius in the glyph's texels per unit, across and down", uv_ok);
  }
}

// Rows count lines without the empty one after a last line feed, on a whole text and on one
// shown through a window of lines; a character without a glyph (a tab, a control character)
// keeps its line and takes no room. A wrapped text keeps one shadow quad or one outline quad per
// glyph, each effect alone: the wrap puts each effect's own count back.
void rows_and_effect_quads() {
  TL_FIXTURE("rows and effect quads");
  struct Rows {
    const char* text;
    const char* shown;
    i32 rows;
  };
  const Rows rows[] = {{"a", "a", 1},         {"a\nb", "a/b", 2},        {"a\nb\n", "a/b/", 2},
                       {"a\n\n", "a//", 2},   {"\n", "/", 1},           {"a\tb", "a tab b", 1},
                       {"a\t", "a tab", 1},   {"a\x14", "a DC4", 1},     {"\ta", "tab a", 1}};
  for (const Rows& r : rows) {
    Text whole = f.make(r.text);
    Text window = f.make(nullptr);
    text::set_visible_lines(window, 0, 100);
    f.set(window, r.text);
    bool placed = true;
    const i32 n = text::get_character_count(whole);
    for (i32 i = 1; i < n; ++i)
      placed = placed && text::data(whole)->character_bounds.items[i].line >= 0 &&
               (r.text[i] == '\n' || r.text[i - 1] == '\n' || box_lo(whole, i).y == box_lo(whole, i - 1).y);
    EXPECT("\"" + std::string(r.shown) + "\" has " + std::to_string(r.rows) + " rows, whole and windowed, each box on its line",
           text::get_row_count(whole) == r.rows && text::get_row_count(window) == r.rows && placed);
  }
  // A text without markup takes its own colour on every vertex of every glyph.
  Text tinted = f.make(nullptr);
  text::set_color(tinted, glm::vec4(0.25f, 0.5f, 0.75f, 1));
  f.set(tinted, "ab");
  const std::vector<f32> colours = f.stream(tinted, 1);
  bool all = colours.size() == 2 * 24;
  for (size_t v = 0; all && v < colours.size(); v += 4)
    all = colours[v] == 0.25f && colours[v + 1] == 0.5f && colours[v + 2] == 0.75f && colours[v + 3] == 1;
  EXPECT("a text without markup coloured (0.25, 0.5, 0.75) has that colour on its 12 vertices", all);
  text::set_pos(tinted, {3, 4, 5});
  const float4x4 w = geometry::get_world(text::data(tinted)->geometry);
  bool placed = w.m[3][0] == 3 && w.m[3][1] == 4 && w.m[3][2] == 5 && w.m[3][3] == 1;
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 4; ++c) placed = placed && w.m[r][c] == (r == c ? 1.0f : 0.0f);
  EXPECT("set_pos moves a text to (3, 4, 5), unturned and unscaled", placed);
  Text gap = f.make("a\tb");
  EXPECT("a tab takes no room: b stands where a ends", tl_near(box_lo(gap, 2).x, box_lo(gap, 1).x) &&
                                                         box_lo(gap, 1).x > box_lo(gap, 0).x);
  for (i32 which = 0; which < 2; ++which) {
    Text t = f.make(nullptr, 60);
    text::set_wrap(t, core::id32("word"));
    if (which == 0) text::set_shadow(t, true, 1, 0, glm::vec4(0, 0, 1, 1), glm::vec2(1, -1));
    if (which == 1) text::set_outline(t, true, 1, 0, glm::vec4(0, 1, 0, 1), glm::vec2(0, 0));
    f.set(t, "aaa bbb ccc ddd");
    const u64 quads = geometry::get_vert_count(text::data(t)->geometry) / 6;
    EXPECT(std::string(which == 0 ? "a shadow" : "an outline") + " alone on 12 glyphs wrapped onto " +
               std::to_string(text::get_row_count(t)) + " rows gives 24 quads (" + std::to_string(quads) + ")",
           text::get_row_count(t) > 1 && quads == 24);
  }
}

void packed_parameters() {
  struct Case {
    const char* what;
    TextEffectParams params;
    u32 want[4];
  };
  TextEffectParams moved, coloured, clamped;
  moved.offset = {1, -2};
  moved.rotation = 0.5f;
  coloured.color = {0.5f, 2, -1, 1};
  coloured.pivot = {0, 1};
  clamped.scale = {-10, 10};
  clamped.skew = {-3, 1};
  TextEffectParams skewed;
  skewed.skew = {0.5f, -0.5f};
  const Case cases[] = {
      {"identity", TextEffectParams{}, {0, 170u << 16 | 170u << 24, 0xffffffffu, 0x80808080u}},
      {"offset and rotation as halves", moved, {0x3c00u | 0xc000u << 16, 0x3800u | 170u << 16 | 170u << 24, 0xffffffffu, 0x80808080u}},
      {"colour bytes clamped, pivot bytes", coloured, {0, 170u << 16 | 170u << 24, 128u | 255u << 8 | 0u << 16 | 255u << 24, 0u | 255u << 8 | 128u << 16 | 128u << 24}},
      {"scale and skew bytes clamped", clamped, {0, 0u << 16 | 255u << 24, 0xffffffffu, 128u | 128u << 8 | 0u << 16 | 255u << 24}},
      {"skew inside the range: half of it past the middle byte", skewed, {0, 170u << 16 | 170u << 24, 0xffffffffu, 128u | 128u << 8 | 191u << 16 | 64u << 24}},
  };
  for (const Case& c : cases) {
    u32 got[4];
    text::pack_fx_params(c.params, got);
    EXPECT(c.what, got[0] == c.want[0] && got[1] == c.want[1] && got[2] == c.want[2] && got[3] == c.want[3]);
  }
}

// The first background run of a text, laid out with its lines at the origin.
std::vector<TextQuad> backgrounds(Text t) {
  TextData* d = text::data(t);
  vn::Array<const TextAttr*> runs(vn::default_allocator());
  for (const TextAttr& a : d->attrs)
    if (a.name == core::id32("background.enabled") && a.number != 0) vn::array::push(runs, &a);
  text::decoration_sort(runs);
  vn::Array<glm::vec2> origins(vn::default_allocator());
  vn::array::resize(origins, 8);
  for (glm::vec2& o : origins) o = glm::vec2(0);
  vn::Array<TextQuad> out(vn::default_allocator());
  for (const TextAttr* a : runs) text::layout_decoration(*d, *a, text::kDecorationBackground, origins, 0, out);
  return std::vector<TextQuad>(out.items, out.items + out.count);
}

void decorations_and_visible_range() {
  TL_FIXTURE("decorations");
  Text plain = f.make("abc");
  const glm::vec4 box = text::get_extents(plain, 0, 3);
  const f32 h = box.w, w = box.z;
  struct Case {
    const char* what;
    const char* markup;
    glm::vec2 pos, size;
  };
  const Case cases[] = {
      {"padding 0.25: half a line taller and wider", "[abc](background.enabled=1 background.padding=0.25)",
       {box.x - 0.25f * h, box.y + 1.25f * h}, {w + 0.5f * h, 1.5f * h}},
      {"padding -0.05,0: the line height, 0.1 narrower", "[abc](background.enabled=1 background.padding=-0.05,0)",
       {box.x + 0.05f * h, box.y + h}, {w - 0.1f * h, h}},
      {"offset 0.1,-0.2 moves it and keeps its size", "[abc](background.enabled=1 background.offset=0.1,-0.2)",
       {box.x + 0.1f * h, box.y + 0.8f * h}, {w, h}},
  };
  for (const Case& c : cases) {
    Text t = f.make(c.markup, 4000, true);
    const std::vector<TextQuad> q = backgrounds(t);
    EXPECT(c.what, h > 0 && q.size() == 1 && tl_near2(q[0].pos, c.pos) && tl_near2(q[0].size, c.size) &&
                       q[0].page == -1 && q[0].fill == 0);
  }
  {
    Text t = f.make("[ab\ncd](background.enabled=1)", 4000, true);
    const std::vector<TextQuad> q = backgrounds(t);
    EXPECT("one quad per line, in line order",
           q.size() == 2 && q[0].line == 0 && q[1].line == 1 && q[0].pos.y > q[1].pos.y &&
               tl_near(q[1].pos.x, box_lo(t, 3).x));
  }
  {
    Text t = f.make("[a[bc](background.enabled=1)d](background.enabled=1)", 4000, true);
    const std::vector<TextQuad> q = backgrounds(t);
    EXPECT("the outer span first", q.size() == 2 && q[0].character == 0 && q[1].character == 1 &&
                                       q[0].size.x > q[1].size.x);
    Text off = f.make("[abc](background.enabled=0)", 4000, true);
    EXPECT("background.enabled=0 draws none", geometry::get_vert_count(text::get_geometry(off)) ==
                                                  (u64)text::data(off)->glyph_quad_count * 6);
  }
  // A run's background on one line is one quad over every box of the line, across a tab or a
  // DC4 (characters without a glyph).
  struct Line {
    const char* what;
    const char* markup;
  };
  for (const Line& l : {Line{"across a tab", "[a\tb](background.enabled=1)"},
                        Line{"across a DC4", "[a\x14" "b](background.enabled=1)"}}) {
    Text t = f.make(l.markup, 4000, true);
    const TextData* d = text::data(t);
    glm::vec2 lo(1e9f), hi(-1e9f);
    for (u64 i = 0; i < d->character_bounds.count; ++i) {
      const TextCharBounds& b = d->character_bounds.items[i];
      if (b.line >= 0) lo = glm::min(lo, b.min), hi = glm::max(hi, b.max);
    }
    const std::vector<TextQuad> q = backgrounds(t);
    EXPECT(std::string("one background quad over every box of its line, ") + l.what,
           hi.y > lo.y && q.size() == 1 && tl_near2(q[0].pos, glm::vec2(lo.x, hi.y)) && tl_near2(q[0].size, hi - lo));
  }
  // Eight lines one pitch apart: the window grows by the margin, within the text's lines.
  {
    Text t = f.make("a\nb\nc\nd\ne\nf\ng\nh");
    const f32 p = text::get_line_offset(t, 1);
    struct Range {
      f32 y, height;
      i32 first, count;
    };
    const Range ranges[] = {{3 * p + 1, 2 * p, 2, 6}, {0, p, 0, 3}, {7 * p, 10 * p, 6, 2}};
    bool ok = p > 0 && tl_near(text::get_line_offset(t, 2), 2 * p, 0.01f) && text::get_line_offset(t, -1) == -1.0f &&
              text::get_line_offset(t, 8) == -1.0f;
    for (const Range& r : ranges) {
      i32 first = -1, count = -1;
      ok = ok && text::get_visible_range(t, r.y, r.height, 1, first, count) && first == r.first && count == r.count;
    }
    EXPECT("visible range with margin 1", ok);
  }
}

// Laid out line by line, a line under a "fold" attribute takes no room and keeps empty boxes; a
// line under another attribute keeps its place.
void folded_lines() {
  TL_FIXTURE("folded lines");
  const bool was = settings::get_bool(text_names::kSettingLineBased, false);
  settings::set_bool(text_names::kSettingLineBased, true, false);
  Text plain = f.make("a\nb\nc");
  const glm::vec4 b_plain = text::get_character_bounds(plain, 2), c_plain = text::get_character_bounds(plain, 4);
  Text folded = f.make("a\n[b\n](fold=1)c", 4000, true);
  const glm::vec4 b_folded = text::get_character_bounds(folded, 2), c_folded = text::get_character_bounds(folded, 4);
  EXPECT("a folded line lays no glyph and the line after it moves up into its place",
         b_plain.w > 0 && !tl_near(c_plain.y, b_plain.y) && b_folded.z == 0 && b_folded.w == 0 &&
             tl_near(c_folded.y, b_plain.y) && text::data(folded)->glyph_quad_count == 2);
  Text other = f.make("a\n[b\n](background.enabled=1)c", 4000, true);
  EXPECT("a line under another attribute keeps its place",
         tl_near(text::get_character_bounds(other, 2).y, b_plain.y) && tl_near(text::get_character_bounds(other, 4).y, c_plain.y));
  f.set(other, "");
  EXPECT("a text laid out line by line and then emptied keeps no row, box or extent",
         text::get_row_count(other) == 0 && text::get_extents(other, 0, -1).z == 0 &&
             geometry::get_vert_count(text::get_geometry(other)) == 0);
  // A window below other lines: the lines outside it keep their height unshaped, and the rows
  // inside it sit where the whole text puts them, with lines scaled down (or scaled (2, 0.5))
  // above the window or in it below a break at full size.
  {
    struct Case {
      const char* text;
      i32 first, count;
      std::vector<i32> inside;
    };
    const Case cases[] = {
        {"[a\nb\n](scale=0.5)c\nd\ne", 2, 3, {4, 6, 8}},
        {"[a\nb\n](scale=2,0.5)c\nd\ne", 2, 3, {4, 6, 8}},
        {"a\n[b\nc\nd](scale=0.25)", 1, 3, {2, 4, 6}},
    };
    for (const Case& c : cases) {
      Text whole = f.make(c.text, 4000, true);
      Text window = f.make(nullptr, 4000, true);
      text::set_visible_lines(window, c.first, c.count);
      f.set(window, c.text);
      bool ok = text::get_row_count(window) == text::get_row_count(whole);
      std::string seen;
      for (i32 i : c.inside) {
        const glm::vec4 a = text::get_character_bounds(whole, i), b = text::get_character_bounds(window, i);
        seen += std::to_string(a.y) + "/" + std::to_string(b.y) + " ";
        ok = ok && a.w > 0 && tl_near(a.y, b.y) && tl_near(a.x, b.x) && tl_near(a.w, b.w);
      }
      std::string shown = c.text;
      for (char& ch : shown)
        if (ch == '\n') ch = '/';
      EXPECT(std::string("a window over rows ") + std::to_string(c.first) + " to " + std::to_string(c.first + c.count - 1) +
                 " of \"" + shown + "\" places them as the whole text does (" + seen + ")",
             ok);
    }
  }
  settings::set_bool(text_names::kSettingLineBased, was, false);
}

void fit_helpers() {
  TextFitLimits both{200, 50, true, true};
  struct Case {
    const char* mode;
    glm::vec2 want;
  };
  const Case cases[] = {{"contain", {0.5f, 0.5f}}, {"cover", {2, 2}}, {"fill", {2, 0.5f}}};
  for (const Case& c : cases)
    EXPECT(c.mode, tl_near2(text::fit_scale(core::id32(c.mode), both, glm::vec2(100, 100)), c.want));
  // One axis fitted: the uniform modes take that axis' ratio, fill scales that axis alone.
  {
    struct Axis {
      const char* mode;
      bool x, y;
      glm::vec2 want;
    };
    const Axis axes[] = {{"contain", true, false, {2, 2}}, {"contain", false, true, {0.5f, 0.5f}},
                         {"cover", true, false, {2, 2}},   {"cover", false, true, {0.5f, 0.5f}},
                         {"fill", true, false, {2, 1}},    {"fill", false, true, {1, 0.5f}}};
    for (const Axis& a : axes) {
      const glm::vec2 got = text::fit_scale(core::id32(a.mode), TextFitLimits{200, 50, a.x, a.y}, glm::vec2(100, 100));
      EXPECT(std::string(a.mode) + " fitting " + (a.x ? "x" : "y") + " alone: (" + std::to_string(got.x) + ", " +
                 std::to_string(got.y) + ")",
             tl_near2(got, a.want));
    }
  }
  EXPECT("a measured size of 0 keeps the scale at 1",
         tl_near2(text::fit_scale(core::id32("contain"), both, glm::vec2(0, 0)), glm::vec2(1, 1)) &&
             tl_near2(text::fit_scale(core::id32("fill"), both, glm::vec2(0, 40)), glm::vec2(1, 1.25f)));

  TL_FIXTURE("fit");
  struct Pair {
    const char* markup;
    glm::vec2 want;
  };
  for (const Pair& p : {Pair{"[a](background.padding=4)", {4, 4}}, Pair{"[a](background.padding=4,2)", {4, 2}}}) {
    Text t = f.make(p.markup, 4000, true);
    glm::vec2 got(-1);
    for (const TextAttr& a : text::data(t)->attrs)
      if (a.name == core::id32("background.padding")) text::attr_pair(got, a);
    EXPECT(p.markup, tl_near2(got, p.want));
  }
  {
    Text t = f.make("fit this text");
    const f32 whole = text::get_extents(t, 0, -1).z;
    text::set_fit(t, core::id32("contain"));
    text::set_bounds(t, glm::vec4(0, 0, whole * 0.5f, 2000));
    text::commit(t);
    const glm::vec2 s = text::get_fit_scale(t);
    EXPECT("contain finds the largest uniform scale that fits",
           s.x == s.y && s.x < 0.52f && s.x > 0.45f && text::get_extents(t, 0, -1).z <= whole * 0.5f + 1e-3f);
    // "keep_width" fits the width alone, under a height bound the text would overflow;
    // "keep_height" the height alone, without a width bound.
    {
      Text tall = f.make("fit this text");
      const f32 height = text::get_extents(tall, 0, -1).w;
      struct Keep {
        const char* mode;
        glm::vec4 bounds;
      };
      for (const Keep& k : {Keep{"keep_width", {0, 0, whole * 0.5f, height * 0.25f}}, Keep{"keep_height", {0, 0, 0, height * 0.5f}}}) {
        Text t = f.make(nullptr);
        text::set_fit(t, core::id32(k.mode));
        text::set_bounds(t, k.bounds);
        f.set(t, "fit this text");
        const glm::vec2 got = text::get_fit_scale(t);
        EXPECT(std::string(k.mode) + " halves a text twice as large as its one bound (" + std::to_string(got.x) + ", " +
                   std::to_string(got.y) + ")",
               height > 0 && got.x == got.y && got.x > 0.45f && got.x < 0.52f);
      }
    }
    // A word-wrapped text that fits by height rewraps as it shrinks (its height is no multiple
    // of the scale): contain finds a scale whose layout stays inside the box on both axes.
    {
      Text t = f.make(nullptr);
      text::set_wrap(t, core::id32("word"));
      text::set_fit(t, core::id32("contain"));
      const f32 line = text::get_extents(f.make("one"), 0, -1).w;
      const glm::vec4 box(0, 0, whole * 0.6f, line * 1.5f);
      text::set_bounds(t, box);
      f.set(t, "fit this text and some more words");
      const glm::vec2 got = text::get_fit_scale(t);
      const glm::vec4 e = text::get_extents(t, 0, -1);
      EXPECT("contain over a wrapped text stays inside its box (" + std::to_string(got.x) + ": " + std::to_string(e.z) +
                 " x " + std::to_string(e.w) + " in " + std::to_string(box.z) + " x " + std::to_string(box.w) + ")",
             got.x == got.y && got.x > 0.1f && got.x < 1 && e.z <= box.z && e.w <= box.w && e.w > box.w * 0.5f);
    }
    // A fit mode of 0 is no fit: a text wider than its box keeps its size.
    Text zero = f.make(nullptr);
    text::set_fit(zero, 0);
    text::set_bounds(zero, glm::vec4(0, 0, whole * 0.5f, 2000));
    f.set(zero, "fit this text");
    EXPECT("fit 0 keeps the scale (1, 1) and the text's width",
           text::get_fit_scale(zero) == glm::vec2(1, 1) && tl_near(text::get_extents(zero, 0, -1).z, whole));
    // "fill" freezes the unscaled line starts and scales each axis to the box.
    Text fill = f.make(nullptr);
    text::set_wrap(fill, core::id32("word"));
    f.set(fill, "one two three four");
    const f32 width = text::get_extents(fill, 0, -1).z * 0.6f;
    text::set_bounds(fill, glm::vec4(0, 0, width, 400));
    text::commit(fill);
    i32 start = -1, count = -1;
    glm::vec4 row(0);
    const bool wrapped = text::get_row_count(fill) == 2 && text::get_row(fill, 1, start, count, row);
    text::set_fit(fill, core::id32("fill"));
    text::commit(fill);
    i32 fill_start = -1;
    text::get_row(fill, 1, fill_start, count, row);
    const glm::vec4 e = text::get_extents(fill, 0, -1);
    EXPECT("fill keeps the unscaled line starts and fills both axes",
           wrapped && text::get_row_count(fill) == 2 && fill_start == start && text::get_fit_scale(fill).y > 1 &&
               std::fabs(e.w - 400) < 4 && std::fabs(e.z - width) < width * 0.01f);
    // A line start frozen at a character of two glyphs, the first one the font lacks (a CJK
    // letter outside the face, a combining mark after it): one line starts there, not two. The
    // box is as wide as "ab " less half the space, so the wrap moves the letter down.
    {
      const f32 ab = text::get_extents(f.make("ab"), 0, -1).z, ab_space = text::get_extents(f.make("ab "), 0, -1).z;
      Text t = f.make(nullptr);
      text::set_wrap(t, core::id32("word"));
      text::set_bounds(t, glm::vec4(0, 0, (ab + ab_space) * 0.5f, 400));
      text::set_fit(t, core::id32("fill"));
      {
        render::test::Quiet quiet;  // the mark's glyph is not in the compiled ranges
        f.set(t, "ab \xe4\xb8\xad\xcc\x81" "cd");
      }
      const TextData* d = text::data(t);
      std::string lines;
      for (const TextCharBounds& b : d->character_bounds) lines += std::to_string(b.line) + " ";
      EXPECT("fill with a line frozen at a two-glyph character the font lacks keeps two lines (" + lines + ")",
             ab_space > ab && d->rows.count == 2 && d->character_bounds.count == 7 &&
                 d->character_bounds.items[2].line == 0 && d->character_bounds.items[3].line == 1 &&
                 d->character_bounds.items[6].line == 1 && text::get_fit_scale(t).y > 1);
    }
    Text empty = f.make(nullptr);
    text::set_fit(empty, core::id32("fill"));
    f.set(empty, "");
    EXPECT("fitting an empty text keeps the scale (1, 1)", text::get_fit_scale(empty) == glm::vec2(1, 1));
  }
}

void palette_recommit_and_buffers() {
  TL_FIXTURE("tick");
  palette::testing::Scope palettes;
  Text laid = f.make("laid out");
  Text never = f.make(nullptr);
  text::set_text_buffer(never, "never", 5);
  tick();
  text::set_color(laid, glm::vec4(1, 0, 0, 1));
  const u32 laid_version = text::data(laid)->layout_version;
  tick();
  EXPECT("a tick without a palette change commits no text", text::data(laid)->layout_version == laid_version);
  const char* colours = "colors = [ { name = \"accent\" color = [1 0 0 1] } ]";
  palette::load_vn(core::id32("test: palette/text"), colours, strlen(colours));
  tick();
  EXPECT("after a palette change each text laid out once commits again",
         text::data(laid)->layout_version == laid_version + 1 && text::data(never)->layout_version == 0);

  // The text owns its five buffers; its geometry only binds them.
  VertexBuffer buffers[5];
  memcpy(buffers, text::data(laid)->vertex_buffers, sizeof buffers);
  const Geometry geo = text::get_geometry(laid);
  bool bound = true;
  for (i32 s = 0; s < 5; ++s) bound = bound && buffers[s] && geometry::get_vertex_buffer(geo, s) == buffers[s];
  f.texts.erase(f.texts.begin());
  text::destroy(laid);
  bool freed = true;
  for (VertexBuffer b : buffers) freed = freed && !f.fx.device.valid_vertex_buffer(b);
  EXPECT("destroy frees each of the text's buffers", bound && freed);
}

// Without HarfBuzz a commit logs the reason once per text and leaves the geometry empty. Run in a
// child: pointing the loader at a missing file drops the table this process uses.
void no_font_library() {
  TL_FIXTURE("no font library");
  Text t = f.make(nullptr);
  vorn::test::ChildResult child = vorn::test::run_child([&] {
    fontlib::set_library_file("harfbuzz", "libvorn-missing-harfbuzz.so.0");
    std::string logged;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      f.set(t, "abc");
      text::set_color(t, glm::vec4(1, 0, 0, 1));
      text::commit(t);
      logged = log.text();
    }
    const char* line = "no layout without the font libraries";
    const size_t first = logged.find(line);
    const bool once = first != std::string::npos && logged.find(line, first + 1) == std::string::npos &&
                      logged.find("libvorn-missing-harfbuzz.so.0") != std::string::npos;
    const bool empty = geometry::get_vert_count(text::get_geometry(t)) == 0 && text::data(t)->layout_version == 2 &&
                       text::data(t)->glyph_quad_count == 0;
    printf("%d %d\n", once, empty);
    fflush(stdout);
    _exit(0);
  }, vorn::test::kChildStdout);
  EXPECT("the child ran to the end", child.exited && child.exit_code == 0);
  EXPECT("the reason is logged once per text and the geometry stays empty",
         child.out.find("1 1\n") != std::string::npos);
}


// A copy of a face file with a feature tag of its substitution table renamed (in every
// feature record, one per script and language): the same lookups under another feature. Empty
// when the file has no such table or tag.
std::vector<u8> feature_renamed(const std::vector<u8>& face, const char* from, const char* to) {
  auto u16_at = [&face](u64 at) { return at + 2 <= face.size() ? (u32)(face[at] << 8 | face[at + 1]) : 0u; };
  auto u32_at = [&](u64 at) { return u16_at(at) << 16 | u16_at(at + 2); };
  std::vector<u8> out = face;
  bool renamed = false;
  for (u32 t = 0, tables = u16_at(4); t < tables; ++t) {
    const u64 record = 12 + 16 * (u64)t;
    if (record + 16 > face.size() || memcmp(&face[record], "GSUB", 4) != 0) continue;
    const u64 list = (u64)u32_at(record + 8) + u16_at(u32_at(record + 8) + 6);
    for (u32 i = 0, n = u16_at(list); i < n; ++i) {
      const u64 tag = list + 2 + 6 * (u64)i;
      if (tag + 4 <= out.size() && memcmp(&out[tag], from, 4) == 0) memcpy(&out[tag], to, 4), renamed = true;
    }
  }
  return renamed ? out : std::vector<u8>();
}

// Each shaping feature follows its switch on the font record: kerning draws "AV" together,
// ligatures join "fi" into one glyph, and contextual ligatures join it in a copy of the face
// whose ligature lookups sit under that feature instead.
void shaping_features() {
  TL_FIXTURE("shaping features");
  static const std::vector<u8> compiled = render::test::compile_font(kLatoFile, {{0x20, 0x7e}, {0xfb01, 0xfb02}});
  static const std::vector<u8> contextual_face = feature_renamed(render::test::face_file(kLatoFile), "liga", "clig");
  const ID32 kPlain = core::id32("test: font/lato ligatures"), kContextual = core::id32("test: font/lato clig");
  render::test::load_face(kPlain, render::test::face_file(kLatoFile));
  render::test::load_face(kContextual, contextual_face);
  const Font plain = render::test::load_font(kPlain, compiled), contextual = render::test::load_font(kContextual, compiled);
  if (!plain || !contextual || contextual_face.empty()) {
    EXPECT("both fonts load, the copy with its ligatures renamed", false);
    return;
  }
  auto laid = [&f](Font font, u32 kerning, u32 ligatures, u32 clig, const char* s) {
    FontRecord* rec = font::record(font);
    rec->kerning = kerning, rec->ligatures = ligatures, rec->contextual = clig;
    Text t = f.make(nullptr);
    text::set_font(t, font);
    f.set(t, s);
    return t;
  };
  struct Case {
    const char* what;
    bool renamed;
    u32 kerning, ligatures, contextual;
    i32 quads;  // of "fi"
  };
  const Case cases[] = {
      {"ligatures off", false, 1, 0, 0, 2},
      {"ligatures on", false, 1, 1, 0, 1},
      {"contextual ligatures alone on", false, 1, 0, 1, 2},
      {"in the copy, ligatures alone on", true, 1, 1, 0, 2},
      {"in the copy, contextual ligatures on", true, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const Text t = laid(c.renamed ? contextual : plain, c.kerning, c.ligatures, c.contextual, "fi");
    EXPECT(std::string("\"fi\", ") + c.what + ": " + std::to_string(c.quads) + " glyphs (" +
               std::to_string(text::data(t)->glyph_quad_count) + ")",
           text::data(t)->glyph_quad_count == c.quads);
  }
  const f32 kerned = text::get_extents(laid(plain, 1, 0, 0, "AV"), 0, -1).z,
            apart = text::get_extents(laid(plain, 0, 0, 0, "AV"), 0, -1).z;
  EXPECT("\"AV\" is narrower with kerning on (" + std::to_string(kerned) + ") than off (" + std::to_string(apart) + ")",
         kerned > 0 && kerned < apart - 0.5f);
  for (Font font : {plain, contextual}) {
    FontRecord* rec = font::record(font);
    rec->kerning = 1, rec->ligatures = 0, rec->contextual = 0;
  }
}

// The colour and packed words of every vertex of quad q.
struct QuadStreams {
  std::vector<f32> colour;
  std::vector<u32> packed;
};
QuadStreams quad_streams(TlFixture& f, Text t, i32 q) {
  const std::vector<f32> c = f.stream(t, 1), p = f.stream(t, 4);
  QuadStreams out;
  if ((u64)(q + 1) * 24 > c.size()) return out;
  out.colour.assign(c.begin() + q * 24, c.begin() + q * 24 + 24);
  out.packed.resize(24);
  memcpy(out.packed.data(), p.data() + q * 24, 96);
  return out;
}

// The quad index of the first glyph of character c.
i32 glyph_quad(Text t, i32 c) {
  const TextData* d = text::data(t);
  for (u64 i = 0; i < d->effect_glyphs.count; ++i)
    if (d->effect_glyphs.items[i].character == c && d->effect_glyphs.items[i].fill) return (i32)i;
  return -1;
}

void animated_streams() {
  TL_FIXTURE("animated streams");
  Renderer* r = f.fx.r;
  u32 identity[4];
  text::pack_fx_params(TextEffectParams{}, identity);
  identity[2] = 0xFFFFFFFFu;

  Text dim = f.make("[abc](fx=dim dim.amount=0.5)", 4000, true);
  text::update_effects(r, text::data(dim), 1.0f);
  bool half = true, words = true;
  for (i32 c = 0; c < 3; ++c) {
    const QuadStreams q = quad_streams(f, dim, glyph_quad(dim, c));
    for (i32 v = 0; v < 6 && !q.colour.empty(); ++v) {
      half = half && tl_near(q.colour[v * 4 + 3], 0.5f) && tl_near(q.colour[v * 4], 1.0f);
      words = words && q.packed[v * 4 + 2] == 0xFFFFFFFFu;
    }
    half = half && !q.colour.empty();
  }
  EXPECT("an effect's colour reaches the colour stream of each vertex", half);
  EXPECT("the packed stream's colour word is all ones", words);

  // A hover gate over other characters, before the effect's span or after it, gates nothing
  // there: with nothing hovered the effect applies in full to its own span alone.
  {
    struct Case {
      const char* markup;
      i32 first;  // the dimmed span's first character
    };
    for (const Case& c : {Case{"[ab](fx.hover=dim)cd[ef](fx=dim dim.amount=0.5)", 4},
                          Case{"[ab](fx=dim dim.amount=0.5)cd[ef](fx.hover=dim)", 0}}) {
      Text t = f.make(c.markup, 4000, true);
      text::update_effects(r, text::data(t), 1.0f);
      bool ok = true;
      for (i32 ch = 0; ch < 6; ++ch) {
        const QuadStreams q = quad_streams(f, t, glyph_quad(t, ch));
        const f32 want = ch >= c.first && ch < c.first + 2 ? 0.5f : 1.0f;
        ok = ok && !q.colour.empty();
        for (i32 v = 0; v < 6 && !q.colour.empty(); ++v) ok = ok && tl_near(q.colour[v * 4 + 3], want);
      }
      EXPECT(std::string("a hover gate on another span leaves the effect ungated: ") + c.markup, ok);
    }
  }

  // A gradient across the run's box, left to right and bottom to top: the run's first corner
  // on the way takes the first colour, its last the second, so the box spans the glyphs on
  // each axis.
  for (const char* dir : {"right", "up"}) {
    const std::string markup = std::string("[abcd](fx=gradient gradient.dir=") + dir + " gradient.from=1,0,0 gradient.to=0,0,1)";
    Text t = f.make(markup.c_str(), 4000, true);
    text::update_effects(r, text::data(t), 0.0f);
    const std::vector<f32> colour = f.stream(t, 1);
    bool from = false, to = false;
    for (u64 v = 0; v + 4 <= colour.size(); v += 4) {
      const glm::vec3 c(colour[v], colour[v + 1], colour[v + 2]);
      from = from || glm::all(glm::lessThan(glm::abs(c - glm::vec3(1, 0, 0)), glm::vec3(2e-3f)));
      to = to || glm::all(glm::lessThan(glm::abs(c - glm::vec3(0, 0, 1)), glm::vec3(2e-3f)));
    }
    EXPECT(std::string("a gradient ") + dir + " over the run reaches its first colour and its last at the box's ends",
           from && to);
  }

  // Parameters that would divide by zero leave every glyph as laid out.
  for (const char* s : {"[abc](fx=bounce bounce.rate=0)", "[abc](fx=bounce bounce.rate=0 bounce.hold=0 bounce.wait=0)",
                        "[abc](fx=sweep sweep.width=0)"}) {
    Text t = f.make(s, 4000, true);
    for (f32 time : {0.0f, 0.5f, 3.0f}) text::update_effects(r, text::data(t), time);
    const std::vector<f32> colour = f.stream(t, 1), packed = f.stream(t, 4);
    bool finite = !colour.empty(), unchanged = !colour.empty();
    for (f32 x : colour) finite = finite && std::isfinite(x), unchanged = unchanged && x == 1.0f;
    for (u64 v = 0; v + 4 <= packed.size(); v += 4) unchanged = unchanged && !memcmp(&packed[v], identity, 16);
    EXPECT(std::string("no NaN and no change in the streams: ") + s, finite && unchanged);
  }

  // Markup numbers as large as a float holds drive every pass without a non-finite value.
  {
    const std::string big = "99999999999999999999999999999999999999";
    const std::string s = "[abcd](reveal.rate=" + big + " reveal.window=" + big + " reveal.speed=" + big +
                          " fx=spin spin.speed=" + big + " fx=wave wave.amount=" + big + " wave.speed=" + big +
                          " fx=gradient gradient.tile=" + big + " fx=bounce bounce.wait=" + big + " bounce.amount=" +
                          big + " fx=scramble scramble.rate=" + big + " scramble.stagger=" + big + ")";
    Text t = f.make(s.c_str(), 4000, true);
    text::set_hover_cluster(t, 0);
    for (i32 i = 0; i < 4; ++i) text::tick(r, 0.05);
    bool finite = text::data(t)->effect_glyphs.count > 0;
    for (i32 slot : {0, 1, 2}) {
      const std::vector<f32> v = f.stream(t, slot);
      finite = finite && !v.empty();
      for (f32 x : v) finite = finite && std::isfinite(x);
    }
    const std::vector<f32> packed = f.stream(t, 4);
    for (u64 i = 0; i + 4 <= packed.size(); i += 4) {
      u32 w[4];
      memcpy(w, &packed[i], 16);
      // No half of the offsets and the turn is an infinity or a NaN (exponent all ones).
      for (u32 h : {w[0] & 0xFFFFu, w[0] >> 16, w[1] & 0xFFFFu}) finite = finite && (h & 0x7C00u) != 0x7C00u;
    }
    EXPECT("markup numbers at the float limit leave every stream finite", finite);
  }

  // A span reveal: each tick advances by at most 0.1 s; the fade follows the head.
  Text rev = f.make("[abcd](reveal.rate=10 reveal.window=1 fx=dim dim.amount=1)", 4000, true);
  TextData* d = text::data(rev);
  EXPECT("a span reveal starts at its first character with the visible count unlimited",
         d->reveal_pos == 0 && d->max_visible == -1 && d->reveal_rate == 10);
  text::tick(r, 0.05);
  text::tick(r, 5.0);
  EXPECT("a tick longer than 0.1 s advances the reveal as 0.1 s does", tl_near(d->reveal_pos, 1.5f, 1e-4f));
  const QuadStreams a = quad_streams(f, rev, glyph_quad(rev, 0)), b = quad_streams(f, rev, glyph_quad(rev, 1)),
                    c = quad_streams(f, rev, glyph_quad(rev, 2));
  EXPECT("the tick's effects fade each glyph by its reveal progress",
         !a.colour.empty() && !c.colour.empty() && tl_near(a.colour[3], 1) && tl_near(b.colour[3], 0.5f) &&
             tl_near(c.colour[3], 0));

  // A whole text revealed at 10 characters a second, no span of its own: it starts with nothing
  // shown, each tick shows the characters the head has reached, a tick longer than 0.1 s moves
  // it as 0.1 s does, and the head stops at the text's end and its window.
  {
    Text t = f.make("abcd");
    TextData* w = text::data(t);
    text::set_max_visible_rate(t, 10);
    bool ok = w->reveal_spans.count == 0 && w->max_visible == 0 && w->reveal_pos == 0;
    struct Step {
      f64 delta;
      f32 pos;
      i32 visible;
    };
    for (const Step& st : {Step{0.05, 0.5f, 1}, Step{0.1, 1.5f, 2}, Step{5.0, 2.5f, 3}, Step{0.1, 3.5f, 4}}) {
      text::tick(r, st.delta);
      ok = ok && tl_near(w->reveal_pos, st.pos, 1e-4f) && w->max_visible == st.visible;
    }
    for (i32 i = 0; i < 40; ++i) text::tick(r, 0.1);
    ok = ok && tl_near(w->reveal_pos, 4 + w->reveal_window, 1e-4f) && w->max_visible == 4;
    EXPECT("a whole text's reveal shows a character more each 0.1 s and stops at its end", ok);
  }

  // Each reveal span moves at its own rate: the first at 10 a second, though the last says 40.
  {
    Text t = f.make("[ab](reveal.rate=10)[cd](reveal.rate=40)", 4000, true);
    text::tick(r, 0.05);
    const f32 half = text::data(t)->reveal_pos;
    text::tick(r, 0.05);
    EXPECT("a reveal span moves at its own rate, not the last span's",
           tl_near(half, 0.5f, 1e-4f) && tl_near(text::data(t)->reveal_pos, 1.0f, 1e-4f));
  }

  // A text's clock is asked for the frame step and for the effect time, each time with the tick's
  // delta and the runtime clock; the reveal moves by the step it answers.
  {
    Text t = f.make("[abcd](reveal.rate=10 reveal.window=1 fx=dim dim.amount=1)", 4000, true);
    struct Call {
      TextTimingScope scope;
      f64 delta, now;
    };
    std::vector<Call> calls;
    text::set_clock(t, [&calls](TextTimingScope scope, double delta, double now) {
      calls.push_back({scope, delta, now});
      return scope == TextTimingScope::frame ? 2 * delta : 7.5;
    });
    const f64 before = runtime::now();
    text::tick(r, 0.03);
    const f64 after = runtime::now();
    text::set_clock(t, TextClock{});
    bool args = calls.size() == 2 && calls[0].scope == TextTimingScope::frame && calls[1].scope == TextTimingScope::reveal;
    for (const Call& call : calls) args = args && call.delta == 0.03 && call.now >= before && call.now <= after;
    EXPECT("the clock gets the frame and the reveal scope, each with the tick's delta and the runtime clock", args);
    EXPECT("the reveal advances by the clock's frame step (0.06 s at 10 a second)",
           tl_near(text::data(t)->reveal_pos, 0.6f, 1e-4f));
  }

  // Reveal spans sorted by start and held inside the text; a span starting inside or at the end
  // of the one before merges into it, the later end kept.
  {
    struct Span {
      i32 start, length;
    };
    struct Range {
      i32 start, end;
    };
    struct Case {
      const char* what;
      std::vector<Span> spans;
      std::vector<Range> merged;
    };
    const Case cases[] = {
        {"overlapping", {{0, 4}, {2, 4}}, {{0, 6}}},
        {"given last first", {{2, 4}, {0, 4}}, {{0, 6}}},
        {"touching", {{0, 3}, {3, 2}}, {{0, 5}}},
        {"inside", {{0, 6}, {1, 2}}, {{0, 6}}},
        {"apart", {{0, 2}, {4, 2}}, {{0, 2}, {4, 6}}},
        {"three into one", {{0, 2}, {1, 3}, {3, 4}}, {{0, 7}}},
        {"empty", {{3, 0}}, {{3, 3}}},
        {"to the end (length -1) from the first character", {{5, -1}}, {{0, 8}}},
        {"past the end", {{6, 10}}, {{6, 8}}},
    };
    for (const Case& c : cases) {
      Text t = f.make(nullptr);
      for (const Span& s : c.spans) text::set_attr_float(t, s.start, s.length, core::id32("reveal.rate"), 10.0);
      f.set(t, "abcdefgh");
      const vn::Array<TextRevealSpan>& got = text::data(t)->reveal_spans;
      bool ok = got.count == c.merged.size();
      for (u64 i = 0; ok && i < c.merged.size(); ++i)
        ok = got.items[i].start == c.merged[i].start && got.items[i].end == c.merged[i].end;
      EXPECT(std::string("reveal spans, ") + c.what, ok);
    }
  }
  // Hover: the blend moves at "fx.hover.rate" toward 1 while hovered and back to 0 after.
  Text hov = f.make("[abc](fx=dim fx.hover.out=dim fx.hover.rate=4)", 4000, true);
  TextData* h = text::data(hov);
  text::set_hover_cluster(hov, 1);
  text::tick(r, 0.05);
  text::tick(r, 0.05);
  EXPECT("hovering blends in at the span's rate and counts hover time",
         tl_near(h->hover_blend, 0.4f, 1e-4f) && tl_near(h->hover_time, 0.1f, 1e-4f) && h->hover_start == 0 &&
             h->hover_length == 3);
  const f32 hovered_alpha = quad_streams(f, hov, glyph_quad(hov, 0)).colour[3];
  text::set_hover_cluster(hov, -1);
  text::tick(r, 0.05);
  EXPECT("leaving, the span keeps the hover while its blend fades, 0.2 after 0.05 s",
         tl_near(h->hover_blend, 0.2f, 1e-4f) && h->hover_start == 0 && h->hover_length == 3);
  for (i32 i = 0; i < 3; ++i) text::tick(r, 0.1);
  EXPECT("leaving blends out and then lets the span go", h->hover_blend == 0 && h->hover_start == -1);
  // dim at 0.5 weighted by 1 - 0.4 over identity: 1 - 0.6 x 0.5.
  EXPECT("the hover-out gate weighs the effect by 1 - blend", tl_near(hovered_alpha, 0.7f, 1e-3f));

  // A gated effect is weighed into each field it sets but the tint: saved x (1 - w) + its own x w.
  // The hover gate's w is the blend, at the default rate (8 a second: 0.4 after 0.05 s), the
  // hover-reveal gate's 4 h (1 - h), the reveal gate's 4 p (1 - p) of the glyph's progress p (0.25
  // for the first character with the head at 1 of a window of 4; 0 for the second). The packed
  // words of every vertex, and for the hover rows every vertex's colour, its corner read from
  // where the vertex stands.
  {
    text::text_effect_register(core::id32("test.blend"), +[](const TextEffectContext&, TextEffectParams& p) {
      p.offset = {10, -20}, p.rotation = 0.25f, p.scale = {2, 0.5f}, p.pivot = {0, 1}, p.skew = {0.5f, -0.5f};
      p.color = {0.5f, 0.25f, 1, 0.5f};
      for (i32 k = 0; k < 4; ++k) p.corners[k] = glm::vec4(0.1f * (f32)(k + 1), 1, 0.5f, 1);
      p.tint = {0, 1, 0}, p.tint_amount = 1;
    });
    struct Case {
      const char* markup;
      bool hover;                // hovered for 0.05 s, else revealed for 0.1 s
      std::vector<f32> weight;   // per character
    };
    const Case cases[] = {
        {"[abc](fx=test.blend fx.hover=test.blend)", true, {0.4f, 0.4f, 0.4f}},
        {"[abc](fx=test.blend fx.hover.reveal=test.blend)", true, {0.96f, 0.96f, 0.96f}},
        {"[abcd](reveal.rate=10 reveal.window=4 fx=test.blend fx.reveal=test.blend)", false, {0.75f, 0}},
    };
    for (const Case& row : cases) {
      Text t = f.make(row.markup, 4000, true);
      if (row.hover) text::set_hover_cluster(t, 1);
      text::tick(r, row.hover ? 0.05 : 0.1);
      const TextData* d = text::data(t);
      const std::vector<f32> pos = f.stream(t, 0);
      bool ok = (row.hover ? tl_near(d->hover_blend, 0.4f, 1e-5f) : tl_near(d->reveal_pos, 1, 1e-5f)) &&
                pos.size() == d->effect_glyphs.count * 24;
      for (i32 ch = 0; ok && ch < (i32)row.weight.size(); ++ch) {
        const f32 w = row.weight[(u64)ch];
        TextEffectParams want;
        auto mix = [w](auto id, auto fx) { return id * (1.0f - w) + fx * w; };
        want.offset = mix(want.offset, glm::vec2(10, -20)), want.rotation = mix(want.rotation, 0.25f);
        want.scale = mix(want.scale, glm::vec2(2, 0.5f)), want.pivot = mix(want.pivot, glm::vec2(0, 1));
        want.skew = mix(want.skew, glm::vec2(0.5f, -0.5f)), want.color = mix(want.color, glm::vec4(0.5f, 0.25f, 1, 0.5f));
        for (i32 k = 0; k < 4; ++k) want.corners[k] = mix(want.corners[k], glm::vec4(0.1f * (f32)(k + 1), 1, 0.5f, 1));
        if (w > 0) want.tint = {0, 1, 0};
        want.tint_amount = w;
        u32 words[4];
        text::pack_fx_params(want, words);
        const i32 q = glyph_quad(t, ch);
        const QuadStreams s = quad_streams(f, t, q);
        ok = q >= 0 && !s.colour.empty();
        if (!ok) break;
        const TextEffectGlyph& e = d->effect_glyphs.items[q];
        const f32* p = &pos[(u64)q * 24];
        glm::vec2 lo(p[0], p[1]), hi = lo;
        for (i32 v = 1; v < 6; ++v) lo = glm::min(lo, glm::vec2(p[v * 4], p[v * 4 + 1])), hi = glm::max(hi, glm::vec2(p[v * 4], p[v * 4 + 1]));
        for (i32 v = 0; v < 6; ++v) {
          ok = ok && s.packed[v * 4] == words[0] && s.packed[v * 4 + 1] == words[1] && s.packed[v * 4 + 3] == words[3];
          if (!row.hover) continue;
          // Corner bits: 1 on the right, 2 at the bottom (the lower y).
          const i32 corner = (p[v * 4] == hi.x ? 1 : 0) | (p[v * 4 + 1] == lo.y ? 2 : 0);
          const glm::vec4 c = text_effect_compose(want, corner, e.base_color, e.fill != 0, e.flag != 0);
          for (i32 i = 0; i < 4; ++i) ok = ok && tl_near(s.colour[v * 4 + i], c[i], 1e-4f);
        }
      }
      EXPECT(std::string("a gated effect is weighed into each field it sets: ") + row.markup, ok);
    }
  }
  // An effect's non-finite fields go back to the identity and its offsets and turn stay within a
  // half's range, every lane of each: the packed words are the identity's but for ±65504 offsets
  // and a turn of 65504, the colours the text's own tinted half way to the identity's tint.
  {
    text::text_effect_register(core::id32("test.wild"), +[](const TextEffectContext&, TextEffectParams& p) {
      const f32 nan = std::nanf(""), inf = std::numeric_limits<f32>::infinity();
      p.offset = {1e30f, -1e30f}, p.rotation = 1e30f, p.scale = {nan, inf}, p.pivot = {-inf, nan}, p.skew = {nan, nan};
      p.color = glm::vec4(nan);
      for (glm::vec4& k : p.corners) k = glm::vec4(nan);
      p.tint = glm::vec3(nan), p.tint_amount = 0.5f;
    });
    Text t = f.make("[ab](fx=test.wild)", 4000, true);
    text::update_effects(r, text::data(t), 0.0f);
    TextEffectParams want;
    want.offset = {65504, -65504}, want.rotation = 65504, want.tint_amount = 0.5f;
    u32 words[4];
    text::pack_fx_params(want, words);
    const TextData* d = text::data(t);
    bool ok = d->effect_glyphs.count == 2;
    for (i32 ch = 0; ok && ch < 2; ++ch) {
      const i32 g = glyph_quad(t, ch);
      const QuadStreams q = quad_streams(f, t, g);
      ok = !q.colour.empty();
      if (!ok) break;
      const TextEffectGlyph& e = d->effect_glyphs.items[g];
      // Half way to the identity's black tint, alike at every corner.
      const glm::vec4 c = text_effect_compose(want, 0, e.base_color, e.fill != 0, e.flag != 0);
      for (i32 v = 0; ok && v < 6; ++v) {
        ok = q.packed[v * 4] == words[0] && q.packed[v * 4 + 1] == words[1] && q.packed[v * 4 + 3] == words[3];
        for (i32 i = 0; i < 4; ++i) ok = ok && q.colour[v * 4 + i] == c[i];
      }
    }
    EXPECT("an effect's non-finite fields read as the identity, its offsets and turn as halves hold them", ok);
  }
  // An effect over a run reads the run's first and last line.
  {
    text::text_effect_register(core::id32("test.lines"), +[](const TextEffectContext& c, TextEffectParams& p) {
      p.offset = {(f32)c.first_line, (f32)c.last_line};
    });
    Text t = f.make("x\n[a\nb\nc](fx=test.lines)", 4000, true);
    text::update_effects(r, text::data(t), 0.0f);
    TextEffectParams want;
    want.offset = {1, 3};
    u32 words[4];
    text::pack_fx_params(want, words);
    const QuadStreams q = quad_streams(f, t, glyph_quad(t, 2));
    EXPECT("an effect over lines 1 to 3 reads its first line 1 and its last 3", !q.packed.empty() && q.packed[0] == words[0]);
  }

  // Scramble: glyphs take the images of the named characters; the candidate table is bounded.
  Text scr = f.make("[AB](fx=scramble scramble.chars=AB)", 4000, true);
  TextData* sd = text::data(scr);
  const i32 qa = glyph_quad(scr, 0), qb = glyph_quad(scr, 1);
  bool matches = sd->scramble_cands.count == 2 && qa >= 0 && qb >= 0;
  for (const TextScrambleCandidate& cand : sd->scramble_cands) {
    const TextEffectGlyph& g = sd->effect_glyphs.items[cand.codepoint == 'A' ? qa : qb];
    matches = matches && cand.page == g.page && cand.uv == g.uv;
  }
  EXPECT("scramble candidates are built for its characters and match their laid-out images", matches);
  bool shows_b = false, only_named = true, sized = sd->positions.count == 2 * 24;
  for (i32 step = 0; step < 40 && qa >= 0 && qb >= 0; ++step) {
    text::update_effects(r, sd, 0.05f * (f32)step);
    const std::vector<f32> uv = f.stream(scr, 2), pos = f.stream(scr, 0);
    const glm::vec4 shown(uv[qa * 24 + 0], uv[qa * 24 + 1], uv[qa * 24 + 8], uv[qa * 24 + 5]);
    const bool is_a = shown == sd->effect_glyphs.items[qa].uv, is_b = shown == sd->effect_glyphs.items[qb].uv;
    shows_b = shows_b || is_b;
    only_named = only_named && (is_a || is_b);
    // The quad takes the shown image's size: its laid-out width and height times the ratios of
    // the image's texture width and height to its own.
    const glm::vec4 own = sd->effect_glyphs.items[qa].uv;
    const f32 rx = (shown.z - shown.x) / (own.z - own.x), ry = (shown.w - shown.y) / (own.w - own.y);
    const f32* laid = sd->positions.items + qa * 24;
    const f32* now = &pos[qa * 24];
    sized = sized && tl_near(now[8] - now[0], (laid[8] - laid[0]) * rx) && tl_near(now[1] - now[5], (laid[1] - laid[5]) * ry);
  }
  EXPECT("a scrambling glyph shows only the named images, changing over time", shows_b && only_named);
  // A glyph outside the scrambling span keeps its laid-out image while the others change.
  Text beside = f.make("[A](fx=scramble scramble.chars=AB)C", 4000, true);
  TextData* bd = text::data(beside);
  const i32 qc = glyph_quad(beside, 1);
  const std::vector<f32> laid_uv = f.stream(beside, 2);
  bool kept = qc >= 0 && laid_uv.size() == 2 * 24;
  for (i32 step = 0; kept && step < 10; ++step) {
    text::update_effects(r, bd, 0.05f * (f32)step);
    const std::vector<f32> uv = f.stream(beside, 2);
    kept = uv.size() == laid_uv.size() && std::equal(uv.begin() + qc * 24, uv.begin() + qc * 24 + 24, laid_uv.begin() + qc * 24);
  }
  EXPECT("a glyph beside a scrambling one keeps its own image", kept);
  EXPECT("... its quad as wide and as tall as the image shown", shows_b && sized);
  // Scrambled to the one image named, a glyph (the second quad) shows that glyph's laid-out quad
  // whole, about its own centre: each vertex's texture place, its place from the centre, its half
  // width and page.
  {
    Text t = f.make(".[A](fx=scramble scramble.chars=.)", 4000, true);
    const i32 qa = glyph_quad(t, 1), qd = glyph_quad(t, 0);
    const std::vector<f32> laid_pos = f.stream(t, 0), laid_uv = f.stream(t, 2);
    text::update_effects(r, text::data(t), 0.5f);
    const std::vector<f32> pos = f.stream(t, 0), uv = f.stream(t, 2);
    auto box = [](const f32* q) {
      glm::vec2 lo(q[0], q[1]), hi = lo;
      for (i32 v = 1; v < 6; ++v) lo = glm::min(lo, glm::vec2(q[v * 4], q[v * 4 + 1])), hi = glm::max(hi, glm::vec2(q[v * 4], q[v * 4 + 1]));
      return glm::vec4(lo, hi);
    };
    bool ok = qa == 1 && qd == 0 && laid_pos.size() == 2 * 24 && pos.size() == 2 * 24 && uv.size() == laid_uv.size();
    if (ok) {
      const f32 *a = &laid_pos[(u64)qa * 24], *dot = &laid_pos[(u64)qd * 24], *now = &pos[(u64)qa * 24];
      const glm::vec4 ba = box(a), bd = box(dot);
      const glm::vec2 ca = (glm::vec2(ba) + glm::vec2(ba.z, ba.w)) * 0.5f, cd = (glm::vec2(bd) + glm::vec2(bd.z, bd.w)) * 0.5f;
      // The two images differ in width and in height, so each ratio shows.
      ok = !tl_near(ba.z - ba.x, bd.z - bd.x, 0.5f) && !tl_near(ba.w - ba.y, bd.w - bd.y, 0.5f);
      for (i32 v = 0; v < 6; ++v) {
        const u64 k = (u64)v * 4;
        ok = ok && tl_near(now[k] - ca.x, dot[k] - cd.x) && tl_near(now[k + 1] - ca.y, dot[k + 1] - cd.y) &&
             tl_near(now[k + 2], dot[k + 2]) && now[k + 3] == a[k + 3];
        const u64 ua = (u64)qa * 24 + k, ud = (u64)qd * 24 + k;
        ok = ok && uv[ua] == laid_uv[ud] && uv[ua + 1] == laid_uv[ud + 1] && uv[ua + 2] == laid_uv[ua + 2] &&
             uv[ua + 3] == laid_uv[ua + 3];
      }
    }
    EXPECT("a glyph scrambled to one image shows that glyph's quad whole about its own centre", ok);
  }
  Text wide = f.make("[AB](fx=scramble scramble.range=0,10FFFF)", 4000, true);
  EXPECT("a code-point range reads at most 4096 code points", text::data(wide)->scramble_cands.count <= 4096 &&
                                                                  text::data(wide)->scramble_cands.count > 50);
  Text letters = f.make("[AB](fx=scramble scramble.range=41,5A)", 4000, true);
  {
    const vn::Array<TextScrambleCandidate>& got = text::data(letters)->scramble_cands;
    bool az = got.count == 26;
    for (u64 i = 0; az && i < got.count; ++i) az = got.items[i].codepoint == 'A' + i;
    EXPECT("a hexadecimal range 41,5A names the 26 letters A to Z", az);
  }
  // The uv stream of the glyphs over 40 steps of 0.05 s, one vector per step.
  auto shown = [&](Text t) {
    std::vector<std::vector<f32>> out;
    for (i32 step = 0; step < 40; ++step) {
      text::update_effects(r, text::data(t), 0.05f * (f32)step);
      out.push_back(f.stream(t, 2));
    }
    return out;
  };
  // The default rate is 20 new images a second: as the rate 20 given, unlike 10.
  {
    const auto plain = shown(f.make("[AB](fx=scramble scramble.chars=AB)", 4000, true));
    const auto twenty = shown(f.make("[AB](fx=scramble scramble.chars=AB scramble.rate=20)", 4000, true));
    const auto ten = shown(f.make("[AB](fx=scramble scramble.chars=AB scramble.rate=10)", 4000, true));
    EXPECT("a scramble without a rate changes its images 20 times a second", plain == twenty && plain != ten);
  }
  // Timed: scrambling 0.1 s, then holding its own image 0.2 s, cycle after cycle.
  {
    Text t = f.make("[AB](fx=scramble scramble.chars=AB scramble.duration=0.1,0.1 scramble.hold=0.2,0.2)", 4000, true);
    const std::vector<f32> laid = f.stream(t, 2);
    bool held = !laid.empty();
    for (f32 time : {0.15f, 0.25f, 0.45f, 0.55f, 0.75f, 1.05f}) {
      text::update_effects(r, text::data(t), time);
      held = held && f.stream(t, 2) == laid;
    }
    bool changed = false;
    for (i32 step = 0; step < 20; ++step) {
      text::update_effects(r, text::data(t), 0.3f + 0.005f * (f32)step);
      changed = changed || f.stream(t, 2) != laid;
    }
    EXPECT("a timed scramble holds the laid-out images in the hold of every cycle, and scrambles between", held && changed);
  }
}

// A text's geometry is a member of its own render set alone: made in one, moved straight to
// another and back, taken out with 0, and destroyed in one.
void render_sets() {
  render::test::GeoFixture geo;
  ready(geo.f.r);
  auto make = [&geo](RenderSet set) { return text::create(geo.plain, 14, 0, {1, 1, 1, 1}, set); };
  const Text t = make(0);
  const Geometry g = text::get_geometry(t);
  // Sets made until two hold other numbers than the text's geometry, which no set then shares.
  std::vector<RenderSet> sets, apart;
  for (i32 i = 0; i < 6; ++i) {
    RenderSet s = 0;
    create_set(s);
    sets.push_back(s);
    if (s && s != g && apart.size() < 2) apart.push_back(s);
  }
  const RenderSet a = apart.size() == 2 ? apart[0] : 0, b = apart.size() == 2 ? apart[1] : 0;
  EXPECT("the text has a geometry and two sets hold other numbers", g && a && b);
  text::set_render_set(t, a);
  EXPECT("a text put in a set is its one member", set_get_count(a) == 1 && set_get_count(b) == 0);
  text::set_render_set(t, b);
  EXPECT("moved to another set it leaves the first", set_get_count(a) == 0 && set_get_count(b) == 1);
  text::set_render_set(t, a);
  EXPECT("and moved back it leaves that one", set_get_count(a) == 1 && set_get_count(b) == 0);
  text::set_render_set(t, 0);
  EXPECT("taken out with 0 it is in neither", set_get_count(a) == 0 && set_get_count(b) == 0);
  text::destroy(t);
  const Text made = make(b);
  EXPECT("a text made in a set is its member", set_get_count(b) == 1 && text::get_geometry(made));
  text::destroy(made);
  EXPECT("destroyed, it leaves its set", set_get_count(b) == 0);
  for (RenderSet s : sets) destroy_set(s);
}

void palette_listener() {
  TL_FIXTURE("palette listener");
  palette::testing::Scope palettes;
  Text shared = f.make("default palette");
  Text own = f.make(nullptr);
  text::set_palette(own, core::id32("test: palette/own"));
  f.set(own, "own palette");
  Text never = f.make(nullptr);
  text::set_text_buffer(never, "never", 5);
  tick();
  const u32 shared_version = text::data(shared)->layout_version, own_version = text::data(own)->layout_version;
  wire::send(wire::make_id("vorn.palette.change"), 0, 0, 0, core::id32("vorn.palette.change"));
  wire::dispatch();
  EXPECT("a palette change marks only the live texts on the default palette",
         text::data(shared)->layout_dirty == 1 && text::data(own)->layout_dirty == 0);
  tick();
  EXPECT("the next tick lays out those", text::data(shared)->layout_version == shared_version + 1 &&
                                             text::data(shared)->layout_dirty == 0);
  EXPECT("a text with its own palette keeps its layout, one never laid out stays so",
         text::data(own)->layout_version == own_version && text::data(never)->layout_version == 0);
  tick();
  EXPECT("a tick after that lays out nothing", text::data(shared)->layout_version == shared_version + 1);
}

}  // namespace

void _vorn_test_register_render_text_layout() {
  vorn::test::register_test("render.text_layout", "without the font libraries", no_font_library);
  vorn::test::register_test("render.text_layout", "word wrap, break rules and unlaid runs", word_wrap_and_runs);
  vorn::test::register_test("render.text_layout", "glyph vertices and quad order", glyph_vertices);
  vorn::test::register_test("render.text_layout", "packed effect parameters", packed_parameters);
  vorn::test::register_test("render.text_layout", "rows and effect quads", rows_and_effect_quads);
  vorn::test::register_test("render.text_layout", "decorations and the visible range", decorations_and_visible_range);
  vorn::test::register_test("render.text_layout", "folded lines", folded_lines);
  vorn::test::register_test("render.text_layout", "fit helpers", fit_helpers);
  vorn::test::register_test("render.text_layout", "palette change and owned buffers", palette_recommit_and_buffers);
  vorn::test::register_test("render.text_layout", "animated streams", animated_streams);
  vorn::test::register_test("render.text_layout", "palette listener", palette_listener);
  vorn::test::register_test("render.text_layout", "render sets", render_sets);
  vorn::test::register_test("render.text_layout", "shaping features", shaping_features);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_text_layout);

}}  // namespace VORN_UNIT
#undef TL_FIXTURE
