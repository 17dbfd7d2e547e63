// Suite "edit", the layout an edit buffer keeps: after every step of a fixed random script
// (typing, line breaks, deletions across lines, pastes, undo and redo, several cursors,
// compositions, whole replacements) the render text laid out only the edited paragraphs, and
// its boxes, rows, break classes and the five vertex streams equal those of a fresh text laid
// out whole from the same bytes; the same for a table of changes made on a render text
// directly, and after a change of language; a buffer's own hold on its render text (markup, the
// kept layout, one layout per request, column drags over its rows). Texts are laid out in Lato
// on the recording device.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("edit");

using namespace vorn;
using namespace vorn::render;

using render::test::kLatoFile;
const ID32 kFontId = core::id32("test: font/edit lato");

struct LayoutConfig {
  const char* name;
  ID32 wrap;
  f32 width;
  TextAlign h, v;
};

// A recording renderer with Lato loaded (printable ASCII and the section sign).
struct LayoutFixture {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture geo;
  Font font = 0;

  LayoutFixture() {
    static const std::vector<u8> compiled = render::test::compile_font(kLatoFile, {{0x20, 0x7e}, {0xa7, 0xa7}});
    if (compiled.empty() || render::test::face_file(kLatoFile).empty()) return;
    ready(geo.f.r);
    render::test::load_face(kFontId, render::test::face_file(kLatoFile));
    font = render::test::load_font(kFontId, compiled);
  }
  bool ok() const { return font::valid(font); }

  Text make(const LayoutConfig& c) {
    Text t = text::create(geo.plain, 14, font, glm::vec4(1, 1, 1, 1), 0);
    text::set_enable_markup(t, false);
    text::set_wrap(t, c.wrap);
    text::set_align(t, c.h, c.v);
    text::set_bounds(t, glm::vec4(0, 0, c.width, 900));
    return t;
  }

  std::vector<u8> stream(Text t, i32 slot) {
    TextData* d = text::data(t);
    const u64 bytes = geometry::get_vert_count(d->geometry) * 16;
    std::vector<u8> out(bytes);
    if (bytes) geo.f.device.vertex_buffer_get_data(d->vertex_buffers[slot], out.data(), (i32)bytes, 0);
    return out;
  }
};

#define LAYOUT_FIXTURE(name)                                                                 \
  if (!io::exists(kLatoFile)) return VORN_SKIP(kSuite, name, "fonts-lato is not installed"); \
  LayoutFixture f;                                                                           \
  if (!f.ok()) return VORN_SKIP(kSuite, name, "the font libraries or the font compiler are missing");

bool same_bounds(const TextCharBounds& x, const TextCharBounds& y) {
  return x.min == y.min && x.max == y.max && x.line == y.line && x.height == y.height && x.baseline == y.baseline;
}

// "" when the two texts' layouts agree; otherwise what differs first.
std::string compare(LayoutFixture& f, Text kept, Text whole) {
  const TextData* a = text::data(kept);
  const TextData* b = text::data(whole);
  const u64 n = a->codepoints.count;
  if (n != b->codepoints.count || a->character_bounds.count != b->character_bounds.count) return "character count";
  for (u64 i = 0; i < a->character_bounds.count; ++i)
    if (!same_bounds(a->character_bounds.items[i], b->character_bounds.items[i]))
      return "box of character " + std::to_string(i);
  if (n && (memcmp(a->line_breaks.items, b->line_breaks.items, n) || memcmp(a->word_breaks.items, b->word_breaks.items, n)))
    return "break classes";
  if (a->rows.count != b->rows.count || (a->rows.count && memcmp(a->rows.items, b->rows.items, a->rows.count * 4)))
    return "rows";
  // An emptied text keeps the pitch of its last layout (no layout runs for it).
  if (a->row_count != b->row_count || (n > 0 && a->line_pitch != b->line_pitch)) return "row count or pitch (" + std::to_string(a->row_count) + " " + std::to_string(b->row_count) + " " +
           std::to_string(a->line_pitch) + " " + std::to_string(b->line_pitch) + " lines " + std::to_string(a->rows.count) + ")";
  if (a->extents != b->extents) return "extents";
  if (a->glyph_quad_count != b->glyph_quad_count) return "quad count";
  if (geometry::get_vert_count(a->geometry) != geometry::get_vert_count(b->geometry)) return "vertex count";
  for (i32 s = 0; s < 5; ++s)
    if (f.stream(kept, s) != f.stream(whole, s)) return "vertex stream " + std::to_string(s);
  return "";
}

std::string text_of(edit::Buffer b) {
  i32 n = 0;
  const char* s = edit::get_text(b, &n);
  return std::string(s, (size_t)n);
}

// One random step of the script.
void random_step(edit::Buffer b, std::mt19937& rng) {
  static const char* const pieces[] = {"a", " ", "\n", "word", "\xc2\xa7", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\t",
                                       "\r\n", "\r", "x\ny\nz", "\n\n", "long line of words to wrap around", "."};
  const i32 n = (i32)text_of(b).size();
  const auto pos = [&] { return n ? (i32)(rng() % (u32)(n + 1)) : 0; };
  const char* piece = pieces[rng() % (sizeof pieces / sizeof *pieces)];
  switch (rng() % 14) {
    case 0:
    case 1:
      edit::key(b, (edit::Key)"abc \n.Z"[rng() % 7]);
      break;
    case 2:
      edit::key(b, edit::keys::backspace);
      break;
    case 3:
      edit::key(b, edit::keys::delete_forward);
      break;
    case 4:  // a selection across lines, removed or replaced
      edit::set_selection(b, pos(), pos());
      if (rng() % 2)
        edit::key(b, edit::keys::backspace);
      else
        edit::insert_text(b, piece, (i32)strlen(piece));
      break;
    case 5:
      edit::set_selection(b, pos(), pos());
      edit::insert_text(b, piece, (i32)strlen(piece));
      break;
    case 6:
      edit::key(b, edit::keys::undo);
      break;
    case 7:
      edit::key(b, edit::keys::redo);
      break;
    case 8: {  // several cursors type, delete or paste
      edit::set_multi_cursor(b, true);
      for (i32 k = 0, count = 2 + (i32)(rng() % 8); k < count; ++k) edit::add_cursor(b, pos());
      const u32 what = rng() % 3;
      if (what == 0) edit::key(b, (edit::Key)"q\n "[rng() % 3]);
      if (what == 1) edit::key(b, edit::keys::backspace);
      if (what == 2) edit::insert_text(b, piece, (i32)strlen(piece));
      edit::set_multi_cursor(b, false);
      break;
    }
    case 9:
      edit::set_selection(b, pos(), pos());
      edit::composition_update(b, "n", 1);
      edit::composition_update(b, piece, (i32)strlen(piece));
      break;
    case 10:
      if (rng() % 2)
        edit::composition_commit(b, "ni", 2);
      else
        edit::composition_cancel(b);
      break;
    case 11:
      edit::key(b, rng() % 2 ? edit::keys::down : edit::keys::line_end);
      edit::key(b, '\n');
      break;
    case 12:
      edit::set_selection(b, pos(), pos());
      edit::key(b, edit::keys::shift | edit::keys::down);
      edit::key(b, edit::keys::backspace);
      break;
    default:
      if (rng() % 8 == 0) {  // all of it replaced, now and then emptied
        edit::select_all(b);
        if (rng() % 2)
          edit::key(b, edit::keys::backspace);
        else
          edit::insert_text(b, piece, (i32)strlen(piece));
      }
      break;
  }
}

void kept_layout_matches_whole() {
  LAYOUT_FIXTURE("kept layout");
  const LayoutConfig configs[] = {
      {"unwrapped, left and top", core::id32("none"), 4000, TextAlign::left, TextAlign::top},
      {"word-wrapped at 180, centred", core::id32("word"), 180, TextAlign::center, TextAlign::center},
      {"word-wrapped at 300, right and bottom", core::id32("word"), 300, TextAlign::right, TextAlign::bottom},
  };
  std::string start;
  for (i32 i = 0; i < 24; ++i) start += "line " + std::to_string(i) + (i % 5 == 0 ? "" : " of some words here") + "\n";
  for (const LayoutConfig& c : configs) {
    Text kept = f.make(c);
    edit::Buffer b = edit::create(kept);
    edit::set_text(b, start.data(), (i32)start.size());
    std::mt19937 rng(118);
    std::string failure;
    i32 steps = 0, changes = 0;
    const u32 partial_before = text::data(kept)->partial_layouts;
    for (; steps < 400 && failure.empty(); ++steps) {
      render::test::Quiet quiet;  // glyphs outside the compiled ranges warn
      const u32 version = text::data(kept)->layout_version;
      random_step(b, rng);
      text::commit(kept);
      if (text::data(kept)->layout_version != version) ++changes;
      const std::string now = text_of(b);
      Text whole = f.make(c);
      text::set_text_buffer(whole, now.data(), (i32)now.size());
      text::commit(whole);
      const std::string diff = compare(f, kept, whole);
      if (!diff.empty()) {
        failure = "step " + std::to_string(steps) + ": " + diff;
        std::string shown = now;
        for (char& ch : shown) if (ch == '\n') ch = '/'; else if (ch == '\r') ch = '~';
        failure += " in \"" + shown.substr(0, 200) + "\"";
      }
      text::destroy(whole);
    }
    const u32 partial = text::data(kept)->partial_layouts - partial_before;
    EXPECT(std::string(c.name) + ": every step lays out as a whole layout does" +
               (failure.empty() ? std::string() : " (" + failure + ")"),
           failure.empty());
    // Most changes keep paragraphs to reuse (the others empty or replace the whole text).
    EXPECT(std::string(c.name) + ": most changes lay out the edited paragraphs alone",
           changes > 100 && partial * 10 > (u32)changes * 7);
    edit::destroy(b);
    text::destroy(kept);
  }
}

// Changes made straight on a render text that keeps its layout: paragraphs moved, repeated,
// joined and split, line break kinds changed.
void kept_layout_table() {
  LAYOUT_FIXTURE("kept layout table");
  // Texts grown to fill the room of their buffers (64 quads more than the last whole layout's):
  // sixteen lines of four letters after `head`.
  const auto filled = [](std::string head) {
    for (i32 i = 0; i < 16; ++i) head += i < 15 ? "bcde\n" : "bcde";
    return head;
  };
  const std::string grown = filled("a\n");
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"a\nb\nc\n", "a\nb\nc\nd"},         {"a\nb\nc\nd", "a\nb\nc\n"},
      {"first\nsecond", "second\nfirst"},  {"same\nsame\nsame\n", "same\nsame\n"},
      {"same\nsame\n", "same\nsame\nsame\n"}, {"x\r\ny\r\n", "x\ry\r\n"},
      {"x\ry\n", "x\r\ny\n"},              {"one\n\n\ntwo", "one\n\ntwo"},
      {"join\nme", "joinme"},              {"splitme", "split\nme"},
      {"p\nq\nr\ns\nt\nu\nv\nw\nx\ny", "p\nQ\nr\ns\nT\nu\nv\nW\nx\ny"},
      {"\n\n\n", "\n\n"},                  {"tail\n", "tail"},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk", "k\nj\ni\nh\ng\nf\ne\nd\nc\nb\na"},
      {"a\n", grown.c_str()},
  };
  const LayoutConfig config{"", core::id32("word"), 60, TextAlign::center, TextAlign::center};
  for (const auto& c : cases) {
    Text kept = f.make(config);
    text::set_keep_layout(kept, true);
    text::set_text_buffer(kept, c.before, (i32)strlen(c.before));
    text::commit(kept);
    const u32 partial = text::data(kept)->partial_layouts;
    text::set_text_buffer(kept, c.after, (i32)strlen(c.after));
    text::commit(kept);
    Text whole = f.make(config);
    text::set_text_buffer(whole, c.after, (i32)strlen(c.after));
    text::commit(whole);
    const std::string diff = compare(f, kept, whole);
    std::string name = std::string("\"") + c.before + "\" to \"" + c.after + "\"";
    for (char& ch : name)
      if (ch == '\n' || ch == '\r') ch = '/';
    EXPECT(name + " lays out the changed paragraphs alone, as a whole layout" + (diff.empty() ? "" : " (" + diff + ")"),
           diff.empty() && text::data(kept)->partial_layouts == partial + 1);
    text::destroy(whole);
    text::destroy(kept);
  }
  // Two changes before one commit: the second is no first change since the kept layout, so the
  // text lays out whole, as a text given the last bytes does.
  {
    const char* steps[] = {"a\nb\nc\nd", "a\nX\nc\nd", "a\nX\nc\nY"};
    Text kept = f.make(config);
    text::set_keep_layout(kept, true);
    text::set_text_buffer(kept, steps[0], (i32)strlen(steps[0]));
    text::commit(kept);
    for (const char* s : {steps[1], steps[2]}) text::set_text_buffer(kept, s, (i32)strlen(s));
    text::commit(kept);
    Text whole = f.make(config);
    text::set_text_buffer(whole, steps[2], (i32)strlen(steps[2]));
    text::commit(whole);
    const std::string diff = compare(f, kept, whole);
    EXPECT("two changes before a commit lay out as a whole layout" + (diff.empty() ? std::string() : " (" + diff + ")"),
           diff.empty());
    text::destroy(whole);
    text::destroy(kept);
  }
  // A whole layout in between (a new size) replaces the kept lines and the buffers: the edit
  // after it reads the new ones, also one that fills the buffers' room.
  for (const std::string& after : {std::string("a\nB\nc"), filled("a\nB\nc\n")}) {
    Text kept = f.make(config);
    text::set_keep_layout(kept, true);
    text::set_text_buffer(kept, "a\nb\nc", 5);
    text::commit(kept);
    text::set_size(kept, 20);
    text::commit(kept);
    const u32 partial = text::data(kept)->partial_layouts;
    text::set_text_buffer(kept, after.data(), (i32)after.size());
    text::commit(kept);
    Text whole = f.make(config);
    text::set_size(whole, 20);
    text::set_text_buffer(whole, after.data(), (i32)after.size());
    text::commit(whole);
    const std::string diff = compare(f, kept, whole);
    EXPECT("an edit to " + std::to_string(after.size()) + " bytes after a whole layout at a new size lays out as a whole layout" +
               (diff.empty() ? std::string() : " (" + diff + ")"),
           diff.empty() && text::data(kept)->partial_layouts == partial + 1);
    text::destroy(whole);
    text::destroy(kept);
  }
  // Two texts prepared alike, one keeping its layout: that one edited from `before` to `after`
  // lays out once more, and as the other laid out whole with `after`.
  auto edit_like_whole = [&](const std::string& name, auto prepare, const char* before, const char* after) {
    Text kept = f.make(config), whole = f.make(config);
    for (Text t : {kept, whole}) prepare(t);
    text::set_keep_layout(kept, true);
    text::set_text_buffer(kept, before, (i32)strlen(before));
    text::commit(kept);
    const u32 partial = text::data(kept)->partial_layouts;
    text::set_text_buffer(kept, after, (i32)strlen(after));
    text::commit(kept);
    text::set_text_buffer(whole, after, (i32)strlen(after));
    text::commit(whole);
    const std::string diff = compare(f, kept, whole);
    EXPECT(name + " lays out as a whole layout" + (diff.empty() ? std::string() : " (" + diff + ")"),
           diff.empty() && text::data(kept)->partial_layouts == partial + 1);
    text::destroy(whole);
    text::destroy(kept);
  };
  // A style scaled (2, 0.5): a kept paragraph's first line opens with the vertical scale alone.
  {
    TextStyle* scaled = VN_NEW(render::allocator(), TextStyle);
    scaled->scale = glm::vec2(2.0f, 0.5f);
    const TextStyleHandle handle = parray<TextStyle*>::add(render::current()->_text_styles, scaled);
    scaled->handle = (i32)handle;
    edit_like_whole("an edit of lines styled (2, 0.5)", [&](Text t) { text::set_style(t, handle); }, "a\nb\nc\nd",
                    "a\nb\nC\nd");
    parray<TextStyle*>::remove(render::current()->_text_styles, handle, nullptr);
    VN_DELETE(render::allocator(), scaled);
  }
  // Bounds away from the origin, at another x than y: the kept quads keep their place on each axis.
  edit_like_whole("an edit in bounds at (15, 40)", [](Text t) { text::set_bounds(t, glm::vec4(15, 40, 60, 900)); },
                  "a\nb\nc", "a\nB\nc");
}

// The kept paragraphs' key, one input at a time: an input changed beside an edit lays the text
// out whole (the kept lines were made under the old value), as a text made with it does.
void kept_layout_key_inputs() {
  LAYOUT_FIXTURE("kept layout key");
  const LayoutConfig config{"", core::id32("word"), 60, TextAlign::left, TextAlign::top};
  struct Change {
    const char* input;
    void (*fn)(Text);
  };
  const Change changes[] = {
      {"the size", [](Text x) { text::set_size(x, 20); }},
      {"the colour", [](Text x) { text::set_color(x, glm::vec4(1, 0.5f, 0.25f, 1)); }},
      {"the bounds' width", [](Text x) { text::set_bounds(x, glm::vec4(0, 0, 90, 900)); }},
      {"the bounds' height", [](Text x) { text::set_bounds(x, glm::vec4(0, 0, 60, 500)); }},
      {"the wrap", [](Text x) { text::set_wrap(x, core::id32("none")); }},
      {"the horizontal alignment", [](Text x) { text::set_align_horizontal(x, TextAlign::right); }},
      {"the vertical alignment", [](Text x) { text::set_align_vertical(x, TextAlign::bottom); }},
      {"the visible lines", [](Text x) { text::set_visible_lines(x, 1, 2); }},
  };
  const char before[] = "one two\nthree four\nfive six";
  const char after[] = "one two\nthree FOUR\nfive six";
  for (const Change& c : changes) {
    Text kept = f.make(config);
    text::set_keep_layout(kept, true);
    text::set_text_buffer(kept, before, (i32)strlen(before));
    text::commit(kept);
    const u32 partial = text::data(kept)->partial_layouts;
    text::set_text_buffer(kept, after, (i32)strlen(after));
    c.fn(kept);
    text::commit(kept);
    Text whole = f.make(config);
    c.fn(whole);
    text::set_text_buffer(whole, after, (i32)strlen(after));
    text::commit(whole);
    const std::string diff = compare(f, kept, whole);
    EXPECT(std::string("kept layout key: ") + c.input + " changed with an edit lays the text out whole" +
               (diff.empty() ? "" : " (" + diff + ")"),
           diff.empty() && text::data(kept)->partial_layouts == partial);
    text::destroy(whole);
    text::destroy(kept);
  }
}

// Break classes taken over from the old paragraphs were computed for another language: "\xc2\xa7"
// breaks apart from its neighbours in Chinese only.
void kept_layout_language() {
  if (!loc::initialized() || !strings::initialized())
    return VORN_SKIP(kSuite, "kept layout language", "localisation is not running");
  LAYOUT_FIXTURE("kept layout language");
  const ID32 saved = loc::get_language();
  const LayoutConfig config{"", core::id32("word"), 4000, TextAlign::left, TextAlign::top};
  Text kept = f.make(config);
  text::set_keep_layout(kept, true);
  const char before[] = "a\xc2\xa7" "b\nz", after[] = "a\xc2\xa7" "b\nw";
  loc::set_language(strings::add("en"));
  text::set_text_buffer(kept, before, (i32)strlen(before));
  text::commit(kept);
  const std::vector<u8> english(text::data(kept)->line_breaks.items, text::data(kept)->line_breaks.items + 3);
  loc::set_language(strings::add("zh"));
  text::set_text_buffer(kept, after, (i32)strlen(after));
  text::commit(kept);
  Text whole = f.make(config);
  text::set_text_buffer(whole, after, (i32)strlen(after));
  text::commit(whole);
  loc::set_language(saved);
  const TextData* k = text::data(kept);
  const TextData* w = text::data(whole);
  EXPECT("the two languages break the first line apart",
         w->line_breaks.count >= 3 && memcmp(english.data(), w->line_breaks.items, 3) != 0);
  EXPECT("after a change of language every paragraph's break classes are computed again",
         memcmp(k->line_breaks.items, w->line_breaks.items, w->codepoints.count) == 0);
  text::destroy(whole);
  text::destroy(kept);
}

// A buffer over a render text: create turns the text's markup off and keeps its layout,
// destroy lets the layout go; a column drag takes each row without its line end, an empty row
// as a caret and a last row of one character, and an edge at a character's exact middle after it.
void buffer_over_text() {
  LAYOUT_FIXTURE("buffer over a render text");
  const LayoutConfig config{"", core::id32("none"), 4000, TextAlign::left, TextAlign::top};
  Text t = f.make(config);
  text::set_enable_markup(t, true);
  const edit::Buffer b = edit::create(t);
  const bool made = !text::get_enable_markup(t) && text::data(t)->keep_layout;
  // Rows: "ab\r\n" from 0, "cd\r\n" from 4, "\n" at 8, "e" at 9.
  const char bytes[] = "ab\r\ncd\r\n\ne";
  edit::set_text(b, "x\ny", 3);
  const u32 before = text::data(t)->partial_layouts;
  edit::set_text(b, bytes, (i32)strlen(bytes));
  const u32 replaced = text::data(t)->partial_layouts - before;
  EXPECT("a new text is laid out once (got " + std::to_string(replaced) + ")", replaced == 1);
  edit::set_multi_cursor(b, true);
  i32 s0 = 0, c0 = 0, s1 = 0, c1 = 0;
  glm::vec4 r0(0), r1(0);
  const bool rows = text::get_row(t, 0, s0, c0, r0) && text::get_row(t, 1, s1, c1, r1);
  const f32 pitch = r0.y - r1.y;
  auto cursors = [&] {
    std::string out;
    for (i32 i = 0, caret = 0, lo = 0, hi = 0; edit::get_cursor(b, i, caret, lo, hi); ++i)
      out += (out.empty() ? "" : " ") + std::to_string(lo) + "-" + std::to_string(hi);
    return out;
  };
  // Two carets typed at: the render text lays the change out once.
  edit::set_selection(b, 1, 1);
  edit::add_cursor(b, 5);
  const u32 partial = text::data(t)->partial_layouts;
  edit::key(b, 'X');
  const u32 layouts = text::data(t)->partial_layouts - partial;
  edit::key(b, edit::keys::undo);
  EXPECT("a key at two carets lays the text out once (got " + std::to_string(layouts) + ")", layouts == 1);
  // A composition's update, commit and cancel each replace its preview in one layout.
  std::string composed;
  for (i32 step = 0; step < 4; ++step) {
    const u32 at = text::data(t)->partial_layouts;
    if (step == 0) edit::composition_update(b, "n", 1);
    if (step == 1) edit::composition_update(b, "ni", 2);
    if (step == 2) edit::composition_commit(b, "N", 1);
    if (step == 3) {
      edit::composition_update(b, "m", 1);
      edit::composition_cancel(b);
    }
    composed += (step ? " " : "") + std::to_string(text::data(t)->partial_layouts - at);
  }
  edit::key(b, edit::keys::undo);
  EXPECT("a composition's updates, its commit and a cancel after one update lay out 1, 1, 1 and 2 times (got " + composed + ")",
         composed == "1 1 1 2");
  edit::set_selection(b, 1, 1);
  edit::add_cursor(b, 5);
  const u32 before_paste = text::data(t)->partial_layouts;
  const bool pasted = edit::paste_distributed(b, "p\nq", 3);
  const u32 paste_layouts = text::data(t)->partial_layouts - before_paste;
  edit::key(b, edit::keys::undo);
  EXPECT("a paste over two carets lays the text out once (got " + std::to_string(paste_layouts) + ")", pasted && paste_layouts == 1);
  const bool dragged = edit::select_column(b, 0, 0.5f * pitch, 100000, 3.5f * pitch);
  const std::string whole = cursors();
  EXPECT("a column drag over four rows takes each without its line end (got " + whole + ")",
         made && rows && pitch > 0 && dragged && whole == "0-2 4-6 8-8 9-10");
  const glm::vec4 a = text::get_character_bounds(t, 0);
  edit::select_column(b, a.x + a.z / 2, 0.5f * pitch, a.x + a.z / 2, 0.5f * pitch);
  const std::string middle = cursors();
  edit::set_text(b, "a", 1);
  const bool one = edit::select_column(b, 0, 0.5f * pitch, 100000, 0.5f * pitch);
  const std::string single = cursors();
  EXPECT("an edge at a character's exact middle is after it (got " + middle + "); a text of one character has its row (got " + single + ")",
         middle == "1-1" && one && single == "0-1");
  // A drag over 70 rows takes the first 64.
  std::string rows70;
  for (i32 i = 0; i < 70; ++i) rows70 += "row\n";
  edit::set_text(b, rows70.data(), (i32)rows70.size());
  edit::set_multi_cursor(b, true);
  const bool tall = edit::select_column(b, 0, 0.5f * pitch, 100000, 69.5f * pitch);
  i32 caret = 0, lo = 0, hi = 0;
  EXPECT("a column drag over 70 rows makes 64 cursors, the last on row 63",
         tall && edit::cursor_count(b) == 64 && edit::get_cursor(b, 63, caret, lo, hi) && lo == 63 * 4 && hi == 63 * 4 + 3);
  edit::destroy(b);
  EXPECT("the buffer's end lets the text's layout go", !text::data(t)->keep_layout);
  text::destroy(t);
}

void register_edit_layout() {
  vorn::test::register_test("edit", "kept layout", kept_layout_matches_whole);
  vorn::test::register_test("edit", "kept layout table", kept_layout_table);
  vorn::test::register_test("edit", "kept layout key", kept_layout_key_inputs);
  vorn::test::register_test("edit", "kept layout language", kept_layout_language);
  vorn::test::register_test("edit", "buffer over a render text", buffer_over_text);
}
VORN_TEST_REGISTRAR(register_edit_layout);

}  // namespace

}}  // namespace VORN_UNIT
#undef LAYOUT_FIXTURE
