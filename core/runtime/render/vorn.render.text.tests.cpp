// "render.text": text objects on the null device: when set_text_buffer rebuilds, markup into
// runs (colours, numbers, effect defaults, presets), UTF-8 decoding and one break class per
// code point, styles (merging, fonts, span order, header sizes, palette fallback), the colour
// literals, the style and effect loaders, and a thousand texts that leave no allocation.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <linebreak.h>
#include <wordbreak.h>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.palette.testing.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.text");

namespace {

using namespace vorn;
using namespace vorn::render;
using render::test::NullRenderer;

ID32 txt_id(const char* text) { return strings::add(text); }

bool near4(const glm::vec4& a, const glm::vec4& b, f32 eps = 1e-4f) {
  for (i32 i = 0; i < 4; ++i)
    if (!(std::fabs(a[i] - b[i]) < eps)) return false;
  return true;
}

// Runs of a text with this name, in order.
std::vector<const TextAttr*> runs_named(Text t, const char* name) {
  std::vector<const TextAttr*> out;
  TextData* d = text::data(t);
  for (const TextAttr& a : d->attrs)
    if (a.name == core::hash_32(name, strlen(name))) out.push_back(&a);
  return out;
}

void set_text(Text t, const char* s) { text::set_text_buffer(t, s, (i32)strlen(s)); }

// A text style row type from the engine module, and one row of it read from VN text.
struct StyleRows {
  blocks::BlockStruct block = 0;
  StyleRows() {
    const ID32 type = txt_id("vorn: asset/text_style.block");
    assets::testing::define_once(
        "vorn: asset/text_style.block",
        assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/text_style.block.vn")));
    if (blocks::has_block(type)) block = blocks::create(type);
  }
  ~StyleRows() {
    if (block) blocks::destroy(block);
  }
  blocks::BlockInstance row(u32 handle, const char* vn) {
    if (!block) return 0;
    blocks::BlockInstance x = blocks::add(block, handle);
    blocks::parse_fields_vn_text(block, x, vn, strlen(vn));
    return x;
  }
};


// ---------------------------------------------------------------------------

std::string fmt_hex(u32 v) {
  char b[16];
  snprintf(b, sizeof b, "%04X", v);
  return b;
}

void colour_literals() {
  struct Case {
    const char* text;
    bool hex;
    bool ok;
    glm::vec4 want;
  };
  const glm::vec4 kUntouched(9, 9, 9, 9);
  const Case cases[] = {
      {"#ff8000", true, true, {1, 128 / 255.f, 0, 1}},
      {"#f80", true, true, {1, 136 / 255.f, 0, 1}},
      {"#00000080", true, true, {0, 0, 0, 128 / 255.f}},
      // Each channel its own value, in the long, short and alpha forms.
      {"#112233", true, true, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 1}},
      {"#123", true, true, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 1}},
      {"#11223344", true, true, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0x44 / 255.f}},
      {"#ff80", true, false, kUntouched},
      {"ff8000", true, false, kUntouched},
      {"#gg0000", true, false, kUntouched},
      {"#", true, false, kUntouched},
      {"0,0.5,1", false, true, {0, 0.5f, 1, 1}},
      {"0.1,0.2,0.3,0.4", false, true, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"rgb 1,2,3 here", false, true, {1, 2, 3, 1}},
      {"255,0,0", false, true, {255, 0, 0, 1}},
      {"-1,+2.,3", false, true, {-1, 2, 3, 1}},
      {".5,1,1", false, true, {5, 1, 1, 1}},  // the ".5" is not a number: the match starts at "5"
      {"1,.5,1", false, false, kUntouched},
      {"1,2", false, false, kUntouched},
  };
  for (const Case& c : cases) {
    glm::vec4 out = kUntouched;
    bool ok = c.hex ? parse_hex_color(c.text, out) : parse_numeric_color(c.text, out);
    EXPECT(std::string("colour literal \"") + c.text + "\"", ok == c.ok && near4(out, c.want));
  }
  struct Align {
    const char* name;
    TextAlign want;
  };
  const Align aligns[] = {{"center", TextAlign::center}, {"right", TextAlign::right}, {"top", TextAlign::top},
                          {"bottom", TextAlign::bottom}, {"left", TextAlign::left},   {"middle", TextAlign::left}};
  bool all = true;
  for (const Align& a : aligns) all = all && text::align_from_id(core::id32(a.name)) == a.want;
  EXPECT("align names map to their values, any other name to left", all);
}

void content_version() {
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  TextData* d = text::data(t);
  EXPECT("a new text has no text and no runs", d && !d->text && d->content_version == 0 && d->character_count == 0);
  if (!d) return;
  set_text(t, "hello");
  const u32 v1 = d->content_version;
  set_text(t, "hello");
  EXPECT("the same bytes skip the rebuild", v1 == 1 && d->content_version == v1);
  {
    // Same length, one byte apart, and the held plain text of a markup source given as the
    // source: each is new content.
    Text u = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
    TextData* e = text::data(u);
    set_text(u, "hello");
    const u32 before = e ? e->content_version : 0;
    set_text(u, "hellp");
    const bool byte_apart = e && e->content_version == before + 1 && strcmp(e->text, "hellp") == 0;
    text::set_enable_markup(u, true);
    set_text(u, "[hi](color=red)");
    const u32 marked = e ? e->content_version : 0;
    const bool plain_held = e && e->text && strcmp(e->text, "hi") == 0;
    set_text(u, "hi");
    EXPECT("bytes one apart, and a markup text's held plain text given as source, rebuild",
           byte_apart && plain_held && e->content_version == marked + 1);
    text::destroy(u);
  }

  text::attr_clear(t);
  set_text(t, "hello");
  EXPECT("attr_clear without explicit runs leaves the version", d->content_version == v1);

  text::set_attr_float(t, 0, 2, core::id32("baseline"), 0.5);
  set_text(t, "hello");
  const u32 v2 = d->content_version;
  EXPECT("a set_attr rebuilds with the explicit run", v2 == v1 + 1 && runs_named(t, "baseline").size() == 1);
  text::attr_clear(t);
  set_text(t, "hello");
  EXPECT("attr_clear with explicit runs rebuilds without them",
         d->content_version == v2 + 1 && runs_named(t, "baseline").empty());

  const u32 v3 = d->content_version;
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0, 1}, {0, 0});
  set_text(t, "hello");
  EXPECT("an outline enabled with radius 0 adds its five runs",
         d->content_version == v3 + 1 && d->attrs.count == 5 && runs_named(t, "outline.softness").size() == 1 &&
             runs_named(t, "outline.color")[0]->length == -1);
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0, 1}, {0, 0});
  set_text(t, "hello");
  EXPECT("the same outline again changes nothing", d->content_version == v3 + 1);
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0, 1}, {0, NAN});
  set_text(t, "hello");
  EXPECT("a NaN offset counts as a change", d->content_version == v3 + 2);
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0, 1}, {0, 0});
  set_text(t, "hello");
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0.5f, 1}, {0, 0});
  set_text(t, "hello");
  EXPECT("an outline colour changed alone is a change", d->content_version == v3 + 4 &&
                                                            runs_named(t, "outline.color")[0]->float4 == glm::vec4(1, 0, 0.5f, 1));
  const u32 v4 = d->content_version;
  text::set_outline(t, true, 0, 0.5f, {1, 0, 0.5f, 0.25f}, {0, 0});
  set_text(t, "hello");
  EXPECT("an outline alpha changed alone is a change", d->content_version == v4 + 1 &&
                                                          runs_named(t, "outline.color")[0]->float4 == glm::vec4(1, 0, 0.5f, 0.25f));
  text::set_outline(t, false, 0, 0, {0, 0, 0, 1}, {0, 0});
  text::set_shadow(t, true, 0, 1, {0, 0, 0, 1}, {1, 1});
  set_text(t, "hello");
  EXPECT("a shadow of radius 0 adds no runs", d->attrs.count == 0);
  text::set_shadow(t, false, 2, 1, {0, 0, 0, 1}, {1, 1});
  set_text(t, "hello");
  EXPECT("a shadow of radius above 0 adds its five runs, disabled flag included",
         d->attrs.count == 5 && runs_named(t, "shadow.enabled").size() == 1 &&
             runs_named(t, "shadow.enabled")[0]->number == 0 && runs_named(t, "shadow.radius")[0]->number == 2);

  // Markup turned on parses the stored text at once; turned off keeps the shown text.
  text::set_shadow(t, false, 0, 0, {0, 0, 0, 1}, {0, 0});
  text::set_enable_markup(t, false);
  set_text(t, "[ab](color=#ff0000)");
  EXPECT("with markup off the bytes show as they are", d->byte_length == 19 && runs_named(t, "color").empty());
  text::set_enable_markup(t, true);
  EXPECT("turning markup on parses the stored text", std::string(d->text) == "ab" && runs_named(t, "color").size() == 1);

  // Operations on a destroyed handle do nothing and answer zero values.
  text::destroy(t);
  i32 length = 7;
  text::set_text_buffer(t, "x", 1);
  text::set_attr_float(t, 0, 1, core::id32("size"), 3);
  EXPECT("a destroyed text answers 0, false or empty",
         !text::valid(t) && !text::is_external(t) && text::get_text_buffer(t, &length) == nullptr && length == 0 &&
             text::get_size(t) == 0 && !text::commit(t) && text::get_geometry(t) == 0);
}

void commit_key() {
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  set_text(t, "abc");
  TextData* d = text::data(t);
  EXPECT("the first commit lays out, the second does not",
         text::commit(t) && !text::commit(t) && d->layout_version == 1);
  struct Change {
    const char* what;
    void (*fn)(Text);
  };
  const Change changes[] = {
      {"colour", [](Text x) { text::set_color(x, {0, 1, 0, 1}); }},
      {"bounds", [](Text x) { text::set_bounds(x, {0, 0, 100, 20}); }},
      {"size", [](Text x) { text::set_size(x, 20); }},
      {"horizontal alignment", [](Text x) { text::set_align_horizontal(x, TextAlign::center); }},
      {"vertical alignment", [](Text x) { text::set_align_vertical(x, TextAlign::top); }},
      {"wrap", [](Text x) { text::set_wrap(x, text_names::kWordWrap); }},
      {"interaction state", [](Text x) { text::set_interact(x, core::id32("hover")); }},
      {"visible lines", [](Text x) { text::set_visible_lines(x, 1, 2); }},
      {"the first visible line alone", [](Text x) { text::set_visible_lines(x, 0, 2); }},
      {"the visible line count alone", [](Text x) { text::set_visible_lines(x, 0, 3); }},
      // Changes only in a value's last byte: the size's sign, the alpha's and the height's top byte.
      {"a negative size", [](Text x) { text::set_size(x, -20); }},
      {"the colour's alpha 1 to -1", [](Text x) { text::set_color(x, {0, 1, 0, -1}); }},
      {"the bounds' height 20 to 80", [](Text x) { text::set_bounds(x, {0, 0, 100, 80}); }},
      {"the first style block alone", [](Text x) { text::set_style_blocks(x, 5, 0, 0, 0); }},
      {"the first style row alone", [](Text x) { text::set_style_blocks(x, 5, 6, 0, 0); }},
      {"the second style block alone", [](Text x) { text::set_style_blocks(x, 5, 6, 5, 0); }},
      {"the second style row alone", [](Text x) { text::set_style_blocks(x, 5, 6, 5, 6); }},
      {"font", [](Text x) { text::set_font(x, 7); }},
      {"font back", [](Text x) { text::set_font(x, 0); }},
      {"fit", [](Text x) { text::set_fit(x, text_names::kFitKeepWidth); }},
      {"the text epoch", [](Text) { current()->_text_epoch += 1; }},
      {"the content", [](Text x) { set_text(x, "abcd"); }},
  };
  for (const Change& c : changes) {
    u32 before = d->layout_version;
    c.fn(t);
    bool first = text::commit(t), second = text::commit(t);
    EXPECT(std::string("a change of ") + c.what + " lays out once", first && !second && d->layout_version == before + 1);
  }
  u32 before = d->layout_version;
  text::set_max_visible(t, 3);
  text::mark_external(t);
  EXPECT("max_visible and external do not lay out",
         !text::commit(t) && d->layout_version == before && text::get_max_visible(t) == 3);
}

// The layout key's other inputs, each changed alone: the style and its rows (a row's values
// changed in place too), the palette, the default palette for a text without one, a palette
// reload, the material, markup, the language and the request's two flags. What a layout
// does not read (the colour space, the position, the default palette under a text's own)
// leaves the key and the layout as they were.
void layout_key_inputs() {
  assets::testing::ScopedRegistry registry;
  NullRenderer f;
  palette::testing::Scope palettes;
  StyleRows rows;
  const bool own_loc = !loc::initialized();
  if (own_loc) loc::init();
  const ID32 language = loc::get_language(), default_palette = palette::get_default();
  static blocks::BlockStruct row_block;
  static blocks::BlockInstance row_a, row_b;
  static TextStyleHandle style_a, style_b;
  row_block = rows.block;
  row_a = rows.row(11, "sizes = { normal = 18 }");
  row_b = rows.row(12, "sizes = { normal = 22 }");
  for (TextStyleHandle* h : {&style_a, &style_b}) {
    TextStyle* style = VN_NEW(allocator(), TextStyle);
    *h = parray<TextStyle*>::add(current()->_text_styles, style);
    style->handle = (i32)*h;
  }
  const char colours[] = "colors = [\n  { name = \"ink\" color = [1 0 0 1] }\n]\n";
  palette::load_vn(txt_id("test: palette/key-a"), colours, strlen(colours));
  palette::load_vn(txt_id("test: palette/key-b"), colours, strlen(colours));

  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);  // changed through the rows
  Text bare = text::create(0, 16, 0, {1, 1, 1, 1}, 0);  // never given a palette
  set_text(t, "[ab](color=ink) cd");
  set_text(bare, "ab");
  text::set_palette(t, txt_id("test: palette/key-a"));
  text::commit(t);
  text::commit(bare);
  struct Change {
    const char* what;
    Text which;  // 0: the text with its own palette, 1: the bare one
    void (*fn)(Text);
    bool keyed;
  };
  const Change changes[] = {
      {"a style", 0, [](Text x) { text::set_style(x, style_a); }, true},
      {"another style", 0, [](Text x) { text::set_style(x, style_b); }, true},
      {"another palette", 0, [](Text x) { text::set_palette(x, txt_id("test: palette/key-b")); }, true},
      {"a first style row", 0, [](Text x) { text::set_style_blocks(x, row_block, row_a, 0, 0); }, true},
      {"another first style row", 0, [](Text x) { text::set_style_blocks(x, row_block, row_b, 0, 0); }, true},
      {"a second style row", 0, [](Text x) { text::set_style_blocks(x, row_block, row_b, row_block, row_a); }, true},
      {"the second row's values changed in place", 0,
       [](Text) { blocks::parse_fields_vn_text(row_block, row_a, "sizes = { normal = 30 }", 23); }, true},
      {"the first row's values changed in place", 0,
       [](Text) { blocks::parse_fields_vn_text(row_block, row_b, "sizes = { normal = 31 }", 23); }, true},
      {"a material", 0, [](Text x) { text::set_material(x, 9); }, true},
      {"markup off", 0, [](Text x) { text::set_enable_markup(x, false); }, true},
      {"the language", 0, [](Text) { loc::set_language(txt_id("test: language/key")); }, true},
      {"a palette reloaded", 0,
       [](Text) {
         const char c[] = "colors = [\n  { name = \"ink\" color = [0 0 1 1] }\n]\n";
         palette::load_vn(txt_id("test: palette/key-b"), c, strlen(c));
       },
       true},
      {"the default palette, for a text without one", 1,
       [](Text) { palette::set_default(txt_id("test: palette/key-a")); }, true},
      {"the default palette, for a text with its own", 0,
       [](Text) { palette::set_default(txt_id("test: palette/key-b")); }, false},
      {"the colour space", 0, [](Text x) { text::set_color_space(x, core::id32("srgb")); }, false},
      {"the position", 0, [](Text x) { text::set_pos(x, {3, 4, 5}); }, false},
  };
  for (const Change& c : changes) {
    const Text x = c.which ? bare : t;
    TextData* d = text::data(x);
    text::commit(x);
    const u64 key = text::layout_key(x);
    const u32 before = d->layout_version;
    c.fn(x);
    const bool changed = text::layout_key(x) != key;
    text::commit(x);
    const bool laid_out = d->layout_version != before, settled = !text::commit(x);
    EXPECT(std::string(c.what) + (c.keyed ? ": a new key, one layout" : ": the same key, no layout"),
           changed == c.keyed && laid_out == c.keyed && settled);
  }
  TextLayoutRequest plain, skip, lines;
  skip.skip = 1;
  lines.line_based = 1;
  const u64 k = text::layout_key(t, plain);
  EXPECT("a skipping request and a line-based one key apart from a plain one and from each other",
         text::layout_key(t, skip) != k && text::layout_key(t, lines) != k &&
             text::layout_key(t, skip) != text::layout_key(t, lines));
  TextLayoutRequest measure = plain;
  measure.measure_only = 1;
  measure.forced_breaks = 1;
  EXPECT("measuring and forced breaks are not part of the key", text::layout_key(t, measure) == k);
  text::destroy(t);
  text::destroy(bare);
  loc::set_language(language);
  palette::set_default(default_palette);
  if (own_loc) loc::shutdown();
}

// The layout key's inputs that come in parts, each part changed alone: every channel of the
// colour, every edge of the bounds, the first visible line and the line count. The alpha and
// the height move by a power of two, which changes only their top byte.
void layout_key_parts() {
  NullRenderer f;
  struct Change {
    const char* what;
    void (*fn)(Text);
  };
  const Change changes[] = {
      {"the colour's red", [](Text x) { text::set_color(x, {0.9f, 0.4f, 0.6f, 1}); }},
      {"the colour's green", [](Text x) { text::set_color(x, {0.2f, 0.9f, 0.6f, 1}); }},
      {"the colour's blue", [](Text x) { text::set_color(x, {0.2f, 0.4f, 0.9f, 1}); }},
      {"the colour's alpha", [](Text x) { text::set_color(x, {0.2f, 0.4f, 0.6f, 0.25f}); }},
      {"the bounds' x", [](Text x) { text::set_bounds(x, {9, 7, 100, 20}); }},
      {"the bounds' y", [](Text x) { text::set_bounds(x, {5, 9, 100, 20}); }},
      {"the bounds' width", [](Text x) { text::set_bounds(x, {5, 7, 120, 20}); }},
      {"the bounds' height", [](Text x) { text::set_bounds(x, {5, 7, 100, 80}); }},
      {"the first visible line", [](Text x) { text::set_visible_lines(x, 1, 2); }},
      {"the visible line count", [](Text x) { text::set_visible_lines(x, 0, 3); }},
  };
  for (const Change& c : changes) {
    Text t = text::create(0, 16, 0, {0.2f, 0.4f, 0.6f, 1}, 0);
    text::set_bounds(t, {5, 7, 100, 20});
    text::set_visible_lines(t, 0, 2);
    set_text(t, "ab\ncd\nef\ngh");
    TextData* d = text::data(t);
    text::commit(t);
    const u64 key = text::layout_key(t);
    const u32 before = d->layout_version;
    c.fn(t);
    const bool changed = text::layout_key(t) != key;
    text::commit(t);
    EXPECT(std::string(c.what) + " alone: a new key, one layout",
           changed && d->layout_version == before + 1 && !text::commit(t));
    text::destroy(t);
  }
}

// Run sources changed after the text was given (outline, shadow, explicit runs, the markup
// switch) take effect at the next commit, and a markup text keeps its spans through them.
void late_run_sources() {
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  TextData* d = text::data(t);
  const char* source = "[ab](color=#ff0000) cd";
  set_text(t, source);
  text::commit(t);
  auto spans_kept = [&] {
    auto c = runs_named(t, "color");
    return std::string(d->text) == "ab cd" && c.size() == 1 && c[0]->start == 0 && c[0]->length == 2 && c[0]->span == 1;
  };
  EXPECT("the markup text shows plain with its colour span", spans_kept());

  struct Step {
    const char* what;
    void (*change)(Text);
    const char* run;  // a run the commit must have built, or null for none
    bool colour;      // the markup colour span is there after the commit
  };
  const Step steps[] = {
      {"an outline", [](Text x) { text::set_outline(x, true, 2, 0.5f, {0, 0, 0, 1}, {0, 0}); }, "outline.radius", true},
      {"a shadow", [](Text x) { text::set_shadow(x, true, 3, 0.5f, {0, 0, 0, 1}, {1, 1}); }, "shadow.offset", true},
      {"an explicit run", [](Text x) { text::set_attr_float(x, 1, 2, core::id32("baseline"), 0.5); }, "baseline", true},
      {"markup off", [](Text x) { text::set_enable_markup(x, false); }, "outline.radius", false},
      {"an explicit run with markup off", [](Text x) { text::set_attr_float(x, 0, 1, core::id32("weight"), 2); },
       "weight", false},
      {"markup on again", [](Text x) { text::set_enable_markup(x, true); }, "weight", true},
  };
  for (const Step& s : steps) {
    const u32 content = d->content_version, layout = d->layout_version;
    s.change(t);
    text::commit(t);
    const bool built = runs_named(t, s.run).size() == 1 && d->content_version > content && d->layout_version == layout + 1;
    const bool shown = std::string(d->text) == "ab cd" && (s.colour ? spans_kept() : runs_named(t, "color").empty());
    EXPECT(std::string(s.what) + " after the text applies at the next commit", built && shown);
  }
  const u32 layout = d->layout_version;
  EXPECT("a commit with nothing changed since does no work", !text::commit(t) && d->layout_version == layout);
  set_text(t, source);
  EXPECT("the same source again is no change", d->layout_version == layout && !text::commit(t));

  text::attr_clear(t);
  text::set_outline(t, false, 0, 0, {0, 0, 0, 1}, {0, 0});
  text::set_shadow(t, false, 0, 0, {0, 0, 0, 1}, {0, 0});
  text::commit(t);
  EXPECT("runs cleared and effects turned off leave only the markup span", d->attrs.count == 1 && spans_kept());

  // Given while markup is off, a text shows as it is; turned on, those bytes are parsed.
  text::set_enable_markup(t, false);
  set_text(t, "[x](color=#00ff00)");
  text::commit(t);
  const bool raw = std::string(d->text) == "[x](color=#00ff00)" && runs_named(t, "color").empty();
  text::set_enable_markup(t, true);
  EXPECT("a text given with markup off shows raw, and is parsed when markup goes on",
         raw && std::string(d->text) == "x" && runs_named(t, "color").size() == 1);

  // A text that never had bytes keeps its pending runs for the first one.
  Text u = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  text::set_outline(u, true, 1, 0, {0, 0, 0, 1}, {0, 0});
  text::commit(u);
  const bool empty = !text::data(u)->text && text::data(u)->attrs.count == 0;
  set_text(u, "hi");
  EXPECT("before its first text a commit builds nothing; the text then takes the outline",
         empty && runs_named(u, "outline.enabled").size() == 1);
  text::destroy(u);
  text::destroy(t);
}

void markup_runs() {
  assets::testing::ScopedRegistry registry;
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  TextData* d = text::data(t);

  set_text(t, "[ab](color=#ff8000) [cd](outline.color=0,0.5,1) [ef](shadow.color=nope color=red)");
  auto colors = runs_named(t, "color");
  auto outline = runs_named(t, "outline.color");
  EXPECT("a hex and a numeric colour read as float4 runs over their spans",
         std::string(d->text) == "ab cd ef" && colors.size() == 1 && colors[0]->type == TextAttrType::float4 &&
             near4(colors[0]->float4, {1, 128 / 255.f, 0, 1}) && colors[0]->start == 0 && colors[0]->length == 2 &&
             colors[0]->span == 1 && outline.size() == 1 && near4(outline[0]->float4, {0, 0.5f, 1, 1}) &&
             outline[0]->start == 3 && outline[0]->span == 2);
  EXPECT("a colour that reads neither way adds no run", runs_named(t, "shadow.color").empty());
  set_text(t, "[ab](gradient.to=0.25,0.5,0.75,0.5)");
  auto four = runs_named(t, "gradient.to");
  EXPECT("an effect parameter of four numbers reads its four components",
         four.size() == 1 && near4(four[0]->float4, {0.25f, 0.5f, 0.75f, 0.5f}));

  set_text(t, "[a](size=99999999 header=-3) [b](size=nan) [c](gradient.from=#ff8000 gradient.to=0,0.5,1 wave=true)");
  auto sizes = runs_named(t, "size");
  auto header = runs_named(t, "header");
  auto from = runs_named(t, "gradient.from"), to = runs_named(t, "gradient.to"), wave = runs_named(t, "wave");
  EXPECT("sizes and header levels are clamped to [0, 65536]; a NaN reads as no number",
         sizes.size() == 2 && sizes[0]->number == 65536 && header.size() == 1 && header[0]->number == 0 &&
             sizes[1]->number == 0);
  EXPECT("other values keep their id and their number, float4 and float2 readings",
         from.size() == 1 && from[0]->type == TextAttrType::string && from[0]->string == txt_id("#ff8000") &&
             near4(from[0]->float4, {1, 128 / 255.f, 0, 1}) && to.size() == 1 && near4(to[0]->float4, {0, 0.5f, 1, 1}) &&
             to[0]->float2 == glm::vec2(0, 0.5f) && wave.size() == 1 && wave[0]->number == 1);

  // Effect definitions: "rainbow" with a string input "mode" (default "glyph"), a derived input
  // and a colour input.
  const std::string def_type_text =
      assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/text_effect_def.block.vn"));
  assets::testing::define_once("vorn: asset/text_effect_def.block", def_type_text);
  blocks::BlockStruct defs = blocks::create(txt_id("vorn: asset/text_effect_def.block"));
  assets::register_asset_block(kTextEffectDefAssetType, defs, false);
  const ID32 kDef = txt_id("test: text_effect_def/rainbow");
  const char* row =
      "name = \"rainbow\" inputs = [ { name = \"mode\" kind = \"string\" string = \"glyph\" }"
      " { name = \"hue\" kind = \"number\" derived = true number = 3 } { name = \"tint\" kind = \"color\" }"
      " { name = \"spread\" kind = \"number\" number = 0.75 } { name = \"glow\" kind = \"bool\" bool = true } ]";
  blocks::parse_fields_vn_text(defs, blocks::add(defs, kDef), row, strlen(row));
  vn::Array<ID32> list(vn::default_allocator());
  vn::array::push(list, kDef);
  const u32 epoch = text_epoch();
  text::text_effect_def_loader(kTextEffectDefAssetType, list);
  EXPECT("registering an effect definition raises the text epoch", text_epoch() == epoch + 1);

  set_text(t, "[abc](fx=rainbow)");
  auto mode = runs_named(t, "rainbow.mode"), tint = runs_named(t, "rainbow.tint");
  EXPECT("an fx run gets its effect's default inputs after the markup runs, derived inputs left out",
         mode.size() == 1 && mode[0]->type == TextAttrType::string && mode[0]->string == txt_id("glyph") &&
             mode[0]->span == 0 && mode[0]->start == 0 && mode[0]->length == 3 && tint.size() == 1 &&
             near4(tint[0]->float4, {1, 1, 1, 1}) && runs_named(t, "rainbow.hue").empty() &&
             runs_named(t, "fx")[0]->string == txt_id("rainbow"));
  auto spread = runs_named(t, "rainbow.spread"), glow = runs_named(t, "rainbow.glow");
  EXPECT("a number input's default run holds its number, a bool input's 1",
         spread.size() == 1 && spread[0]->type == TextAttrType::number && spread[0]->number == 0.75 && glow.size() == 1 &&
             glow[0]->number == 1);
  set_text(t, "[abc](fx=rainbow rainbow.mode=range)");
  mode = runs_named(t, "rainbow.mode");
  EXPECT("a markup value comes first, so it wins over the default",
         mode.size() == 2 && mode[0]->string == txt_id("range") && mode[0]->span == 1 && mode[1]->span == 0 &&
             mode[1]->string == txt_id("glyph"));
  set_text(t, "[abc](fx=unknown)");
  EXPECT("an fx naming no effect keeps its run and adds nothing", runs_named(t, "fx").size() == 1 && d->attrs.count == 1);

  // A preset over a span: a copy of each of its runs with the span's range and index.
  const std::string preset_type =
      assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/text_effect.block.vn"));
  assets::testing::define_once("vorn: asset/text_effect.block", preset_type);
  blocks::BlockStruct presets = blocks::create(txt_id("vorn: asset/text_effect.block"));
  assets::register_asset_block(kTextEffectAssetType, presets, false);
  const ID32 kPreset = txt_id("test: text_effect/warm"), kBad = txt_id("test: text_effect/bad"),
             kOpen = txt_id("test: text_effect/open");
  const char* preset_row = "name = \"warm\" effect = \"color=#ff0000 wave.amount=2\"";
  const char* bad_row = "name = \"bad\" effect = \"color=#ff0000 outline.color=zzz\"";
  const char* open_row = "name = \"open\" effect = \"color=#ff0000)[wave.amount=2\"";
  blocks::parse_fields_vn_text(presets, blocks::add(presets, kPreset), preset_row, strlen(preset_row));
  blocks::parse_fields_vn_text(presets, blocks::add(presets, kBad), bad_row, strlen(bad_row));
  blocks::parse_fields_vn_text(presets, blocks::add(presets, kOpen), open_row, strlen(open_row));
  vn::array::clear(list);
  vn::array::push(list, kPreset);
  vn::array::push(list, kBad);
  vn::array::push(list, kOpen);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    text::text_effect_loader(kTextEffectAssetType, list);
    struct Refused {
      const char* what;
      const char* name;
      const char* asset;
    };
    const Refused refused[] = {{"a preset whose colour does not read", "bad", "test: text_effect/bad"},
                               {"a preset whose markup leaves a span open", "open", "test: text_effect/open"}};
    for (const Refused& r : refused) {
      auto* runs = vn::hash::get(current()->_text_effects, txt_id(r.name), (vn::Array<TextAttr>*)nullptr);
      EXPECT(std::string(r.what) + " is logged with its asset and stays empty",
             runs && runs->count == 0 && log.has(r.asset));
    }
  }
  text::text_effect_loader(kTextEffectAssetType, list);
  auto* warm = vn::hash::get(current()->_text_effects, txt_id("warm"), (vn::Array<TextAttr>*)nullptr);
  EXPECT("loading a preset again replaces its runs", warm && warm->count == 2);
  set_text(t, "x [yz](fx.preset=warm size=3)");
  colors = runs_named(t, "color");
  auto amount = runs_named(t, "wave.amount");
  EXPECT("a preset's runs are copied over the span with the span's index",
         colors.size() == 1 && colors[0]->start == 2 && colors[0]->length == 2 && colors[0]->span == 1 &&
             near4(colors[0]->float4, {1, 0, 0, 1}) && amount.size() == 1 && amount[0]->number == 2 &&
             amount[0]->span == 1 && runs_named(t, "size").size() == 1);
  set_text(t, "[open](color=#fff");
  EXPECT("markup that does not parse shows the bytes without markup runs",
         std::string(d->text) == "[open](color=#fff" && d->attrs.count == 0);
  blocks::destroy(defs);
  blocks::destroy(presets);
}

void runs_over_spans() {
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  text::set_attr_float(t, 0, -1, core::id32("baseline"), 0.1);  // the whole text
  text::set_attr_float(t, 10, 2, core::id32("baseline"), 0.2);  // clipped to nothing
  text::set_attr_float(t, -5, 6, core::id32("baseline"), 0.3);  // clipped to [0, 1)
  set_text(t, "ab[cd](x=1)ef");
  TextData* d = text::data(t);
  vn::Array<text::TextRunEvent> events(allocator());
  vn::Array<i32> active(allocator());
  vn::Array<text::TextRun> runs(allocator());
  text::TextRunIndex index;
  text::build_runs(d->attrs, d->character_count, events, active, runs, index);
  struct Want {
    i32 start, end;
    std::vector<i32> spans;
  };
  const Want want[] = {{0, 1, {0, 2}}, {1, 2, {0}}, {2, 4, {0, 3}}, {4, 6, {0}}};
  bool same = runs.count == 4 && events.count == 6;
  for (u32 i = 0; same && i < 4; ++i) {
    const text::TextRun& r = runs.items[i];
    std::vector<i32> spans(active.items + r.first_active, active.items + r.first_active + r.active_count);
    same = r.start == want[i].start && r.end == want[i].end && spans == want[i].spans;
  }
  EXPECT("runs cut at every span edge, active spans in index order, empty spans dropped", same);
  const i32 forward = text::run_of(runs, index, 5), back = text::run_of(runs, index, 1), first = text::run_of(runs, index, 0);
  EXPECT("the run index finds runs forward and back; outside the text none",
         forward == 3 && back == 1 && first == 0 && text::run_of(runs, index, 6) == -1 &&
             text::run_of(runs, index, -1) == -1);
}

// A header run takes its level's size from the style, levels 1 to 3 each their own and every
// level past 3 the fourth.
void header_sizes() {
  NullRenderer f;
  const blocks::BlockStruct blocks[2] = {0, 0};
  const blocks::BlockInstance instances[2] = {0, 0};
  TextStyle* style = VN_NEW(allocator(), TextStyle);
  const TextStyleHandle handle = parray<TextStyle*>::add(current()->_text_styles, style);
  style->handle = (i32)handle;
  const f32 sizes[4] = {40, 30, 20, 12};
  for (i32 k = 0; k < 4; ++k) style->sizes[kSizeHeader1 + k] = sizes[k];
  f64 want[5] = {0, 0, 0, 0, 0};
  for (i32 level = 1; level <= 5; ++level) {
    TextAttr a;
    a.name = core::id32("header"), a.type = TextAttrType::number, a.number = level, a.start = 0, a.length = 1;
    vn::Array<const TextAttr*> attrs(vn::default_allocator());
    vn::array::push(attrs, (const TextAttr*)&a);
    TextStyle scratch;
    Font font = 0;
    f64 size = 16;
    ID32 wrap = 0;
    text::apply_primary_attrs(attrs, handle, blocks, instances, scratch, font, size, wrap);
    want[level - 1] = sizes[std::min(level, 4) - 1];
    EXPECT("a header of level " + std::to_string(level) + " takes the size of header " + std::to_string(std::min(level, 4)),
           size == want[level - 1]);
  }
}

// Each line break character ends a paragraph ("\r\n" as one); the characters beside them in
// the code page do not.
void paragraph_ends() {
  struct Row {
    u32 cp;
    bool ends;
  };
  const Row rows[] = {{'\n', true},  {'\r', true},   {0x0B, true},   {0x0C, true},   {0x85, true},
                      {0x2028, true}, {0x2029, true},  {'\t', false}, {0x0E, false},  {0x84, false},
                      {0x86, false},  {0x2027, false}, {0x202A, false}, {' ', false}};
  vn::Array<TextParagraph> out(vn::default_allocator());
  for (const Row& r : rows) {
    const u32 cps[3] = {'a', r.cp, 'b'};
    text::split_paragraphs(cps, 3, out);
    EXPECT("U+" + fmt_hex(r.cp) + (r.ends ? " ends a paragraph" : " ends none"),
           r.ends ? out.count == 2 && out.items[0].count == 2 && out.items[1].start == 2 : out.count == 1);
  }
  const u32 crlf[4] = {'a', '\r', '\n', 'b'};
  text::split_paragraphs(crlf, 4, out);
  EXPECT("\"\\r\\n\" ends one paragraph", out.count == 2 && out.items[0].count == 3);
}

void utf8_and_breaks() {
  NullRenderer f;
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  TextData* d = text::data(t);
  set_text(t, "a\xC2\xA7" "b\n");
  EXPECT("\"a§b\\n\" has 4 characters and 4 classes, the last mandatory",
         d->character_count == 4 && d->codepoints.items[1] == 0xA7 && d->line_breaks.items[3] == LINEBREAK_MUSTBREAK &&
             d->line_breaks.items[0] == LINEBREAK_NOBREAK && d->line_breaks.items[1] == LINEBREAK_NOBREAK);
  set_text(t, "ab");
  EXPECT("\"ab\" ends with an allowed break", d->character_count == 2 && d->line_breaks.items[1] == LINEBREAK_ALLOWBREAK);
  set_text(t, "line 1\nline 2");
  EXPECT("\"line 1\\nline 2\" breaks after the newline and keeps its last character",
         d->character_count == 13 && d->line_breaks.items[6] == LINEBREAK_MUSTBREAK &&
             d->line_breaks.items[12] == LINEBREAK_ALLOWBREAK);
  // Classes follow characters: after "éé " a break is allowed at character 2 (the space).
  set_text(t, "\xC3\xA9\xC3\xA9 ab");
  EXPECT("multi-byte text keeps one class per character",
         d->character_count == 5 && d->line_breaks.items[0] == LINEBREAK_NOBREAK &&
             d->line_breaks.items[1] == LINEBREAK_NOBREAK && d->line_breaks.items[2] == LINEBREAK_ALLOWBREAK &&
             d->line_breaks.items[3] == LINEBREAK_NOBREAK);

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<u32> codepoints;
  };
  const Case cases[] = {
      {"a cut euro sign", "a\xE2\x82", {'a', 0xFFFD}},
      {"a lone continuation byte", "\x80z", {0xFFFD, 'z'}},
      {"bytes 0xF8 and 0xFF", "\xF8\xFF", {0xFFFD, 0xFFFD}},
      {"a 4-byte character", "\xF0\x9F\x98\x80!", {0x1F600, '!'}},
      // Lead bytes whose highest payload bit is set: U+07FF, U+FFFD, U+10FFFF.
      {"2-, 3- and 4-byte characters of full lead bytes", "\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF", {0x7FF, 0xFFFD, 0x10FFFF}},
      {"a 2-byte character past U+0400", "\xD0\xB6", {0x436}},
      {"a lead byte before plain bytes", "\xE2" "ab", {0xFFFD}},
      {"a cut 4-byte character", "\xF0\x9F", {0xFFFD}},
  };
  for (const Case& c : cases) {
    // A copy of exactly the bytes, so any read past them is seen by the sanitizers.
    std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
    std::vector<u32> got(d->codepoints.items, d->codepoints.items + d->codepoints.count);
    EXPECT(std::string(c.what) + " decodes to its code points", d->character_count == (i32)c.codepoints.size() &&
                                                                    got == c.codepoints);
  }
  // U+FFFF is the break library's end mark: the text keeps it and breaks go on past it.
  struct EndMark {
    const char* what;
    std::string bytes;
    i32 characters, mark;
    std::vector<std::pair<i32, u8>> breaks, words;  // character, line-break or word-break class
  };
  const EndMark marks[] = {
      {"\"tick \\uFFFF\"", "tick \xEF\xBF\xBF", 6, 5, {{4, LINEBREAK_ALLOWBREAK}, {5, LINEBREAK_ALLOWBREAK}},
       {{3, WORDBREAK_BREAK}, {4, WORDBREAK_BREAK}}},
      {"U+FFFF first, words after it", "\xEF\xBF\xBF" "ab cd", 6, 0, {{2, LINEBREAK_NOBREAK}, {3, LINEBREAK_ALLOWBREAK}},
       {{0, WORDBREAK_BREAK}, {1, WORDBREAK_NOBREAK}, {2, WORDBREAK_BREAK}, {4, WORDBREAK_NOBREAK}}},
      {"U+FFFF in the second paragraph", "ab\n\xEF\xBF\xBF" "c d", 7, 3,
       {{2, LINEBREAK_MUSTBREAK}, {5, LINEBREAK_ALLOWBREAK}, {6, LINEBREAK_ALLOWBREAK}}, {{0, WORDBREAK_NOBREAK}}},
  };
  for (const EndMark& c : marks) {
    std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
    bool breaks = d->character_count == c.characters && (i32)d->line_breaks.count >= c.characters;
    for (const auto& [at, want] : c.breaks) breaks = breaks && d->line_breaks.items[at] == want;
    for (const auto& [at, want] : c.words) breaks = breaks && d->word_breaks.items[at] == want;
    EXPECT(std::string(c.what) + " keeps its text and code point and breaks past the mark",
           breaks && d->byte_length == (i32)c.bytes.size() && std::string(d->text, (size_t)d->byte_length) == c.bytes &&
               d->codepoints.items[c.mark] == 0xFFFF);
  }
  text::set_text_buffer(t, nullptr, 0);
  EXPECT("an empty text has no characters and empty per-character arrays",
         d->character_count == 0 && d->line_breaks.count == 0 && d->codepoints.count == 0 && d->text && d->text[0] == 0);
}

void styles() {
  assets::testing::ScopedRegistry registry;
  NullRenderer f;
  palette::testing::Scope palettes;
  StyleRows rows;
  EXPECT("the style row type defines", rows.block != 0);
  if (!rows.block) return;

  // Merging: a row that changes only the normal size leaves the rest of the base.
  TextStyle base;
  base.sizes[kSizeBold] = 40;
  base.letter_spacing_percent = 1.5f;
  base.colors[kColorHover].color = {0, 1, 0, 1};
  blocks::BlockInstance only_size = rows.row(1, "sizes = { normal = 18 }");
  TextStyle merged = base;
  bool applied = text::read_style(assets::AssetView(rows.block, only_size), true, merged);
  EXPECT("a merge writes only the modified fields",
         applied && merged.sizes[kSizeNormal] == 18 && merged.sizes[kSizeBold] == 40 &&
             merged.letter_spacing_percent == 1.5f && near4(merged.colors[kColorHover].color, {0, 1, 0, 1}));
  // Palette slots merge alike: a row that sets neither a colour's value nor its slot keeps the
  // base's slot, one that sets the slot alone takes it and keeps the colour.
  {
    TextStyle slotted = base;
    slotted.colors[kColorNormal].color_id = txt_id("test: slot/base");
    slotted.colors[kColorHover].color_id = txt_id("test: slot/base");
    text::read_style(assets::AssetView(rows.block, only_size), true, slotted);
    EXPECT("a merge of a row without colours keeps the base's slots",
           slotted.colors[kColorNormal].color_id == txt_id("test: slot/base") &&
               slotted.colors[kColorHover].color_id == txt_id("test: slot/base"));
    text::read_style(assets::AssetView(rows.block, rows.row(7, "colors = { hover_id = \"test: slot/row\" }")), true,
                     slotted);
    EXPECT("a merge of a row that sets one slot takes it, keeps that colour's value and the other slots",
           slotted.colors[kColorHover].color_id == txt_id("test: slot/row") &&
               near4(slotted.colors[kColorHover].color, {0, 1, 0, 1}) &&
               slotted.colors[kColorNormal].color_id == txt_id("test: slot/base"));
  }
  TextStyle whole = base;
  text::read_style(assets::AssetView(rows.block, only_size), false, whole);
  EXPECT("without merge every field takes the row's value or its default",
         whole.sizes[kSizeNormal] == 18 && whole.sizes[kSizeBold] == 14 && whole.letter_spacing_percent == 1 &&
             near4(whole.colors[kColorHover].color, {1, 0, 0.487f, 1}) && whole.wrap == text_names::kWordWrap);

  std::string fonts = "fonts = [";
  for (i32 i = 0; i < 20; ++i) fonts += " { tag = \"t" + std::to_string(i) + "\" }";
  fonts += " ]";
  TextStyle many;
  text::read_style(assets::AssetView(rows.block, rows.row(2, fonts.c_str())), false, many);
  EXPECT("16 of 20 font entries are kept", many.font_count == 16 && many.fonts[15].tag == core::id32("t15"));

  blocks::BlockInstance colored =
      rows.row(3, "colors = { hover = [0.1 0.2 0.3 1] hover_opacity = 0.5 } outline = { enabled = true radius = 2 }");
  TextStyle layered = base;
  text::read_style(assets::AssetView(rows.block, colored), true, layered);
  EXPECT("a merged colour triple takes the set colour, clears the slot and takes the opacity",
         near4(layered.colors[kColorHover].color, {0.1f, 0.2f, 0.3f, 1}) && layered.colors[kColorHover].color_id == 0 &&
             layered.colors[kColorHover].color_opacity == 0.5f && layered.outline.enabled == 1 &&
             layered.outline.radius == 2 && layered.outline.softness == 1);

  // Pairs keep their two lanes apart: the text's scale, the shadow's offset, the code padding.
  TextStyle pairs;
  text::read_style(assets::AssetView(rows.block, rows.row(5, "scale = [2 3] shadow = { offset = [4 -5] }"
                                                             " code = { padding = [0.25 0.5] }")),
                   false, pairs);
  EXPECT("a style's pairs keep both lanes",
         pairs.scale == glm::vec2(2, 3) && pairs.shadow.offset == glm::vec2(4, -5) &&
             pairs.code_padding == glm::vec2(0.25f, 0.5f));

  // Every name of the colour and size tables reads into its own slot.
  {
    const char* const colors[] = {"placeholder", "disabled", "normal", "hover", "press", "bold", "bold_hover", "bold_press",
                                  "italic", "italic_hover", "italic_press", "underline", "strike", "code", "code_background"};
    const char* const sizes[] = {"normal", "bold", "italic", "code", "header1", "header2", "header3", "header4"};
    static_assert(std::size(colors) == kTextStyleColors && std::size(sizes) == kTextStyleSizes);
    std::string text = "colors = {";
    for (i32 i = 0; i < kTextStyleColors; ++i) text += std::string(" ") + colors[i] + " = [" + std::to_string(0.05 * (i + 1)) + " 0.5 0.25 1]";
    text += " } sizes = {";
    for (i32 i = 0; i < kTextStyleSizes; ++i) text += std::string(" ") + sizes[i] + " = " + std::to_string(10 + i);
    text += " }";
    TextStyle named;
    text::read_style(assets::AssetView(rows.block, rows.row(20, text.c_str())), false, named);
    for (i32 i = 0; i < kTextStyleColors; ++i)
      EXPECT(std::string("the colour named ") + colors[i] + " reads into its slot",
             near4(named.colors[i].color, {0.05f * (f32)(i + 1), 0.5f, 0.25f, 1}));
    for (i32 i = 0; i < kTextStyleSizes; ++i)
      EXPECT(std::string("the size named ") + sizes[i] + " reads into its slot", named.sizes[i] == (f32)(10 + i));
  }

  // Effect flags: a whole read of a row without them leaves both off; a merge turns one off.
  TextStyle lit = base;
  lit.outline.enabled = 1;
  lit.shadow.enabled = 1;
  TextStyle plain = lit;
  text::read_style(assets::AssetView(rows.block, only_size), false, plain);
  EXPECT("a whole read of a row without effects leaves outline and shadow off",
         plain.outline.enabled == 0 && plain.shadow.enabled == 0);
  TextStyle dimmed = lit;
  text::read_style(assets::AssetView(rows.block, rows.row(6, "shadow = { enabled = false }")), true, dimmed);
  EXPECT("a merge that turns the shadow off leaves the outline on",
         dimmed.shadow.enabled == 0 && dimmed.outline.enabled == 1);

  // A merged row with any font entry replaces the whole list, from one entry up.
  for (i32 n = 1; n <= 2; ++n) {
    std::string list = "fonts = [";
    for (i32 i = 0; i < n; ++i) list += " { tag = \"m" + std::to_string(i) + "\" }";
    list += " ]";
    TextStyle over = base;
    over.font_count = 3;
    for (i32 i = 0; i < 3; ++i) over.fonts[i].tag = core::id32("old");
    text::read_style(assets::AssetView(rows.block, rows.row((u32)(6 + n), list.c_str())), true, over);
    EXPECT(std::to_string(n) + " merged font entries replace the list",
           over.font_count == n && over.fonts[0].tag == core::id32("m0") &&
               over.fonts[n - 1].tag == core::id32(n == 1 ? "m0" : "m1") && over.fonts[2].tag == text_names::kRegular);
  }

  // Span order: the narrowest span wins whichever comes first.
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  TextData* d = text::data(t);
  const blocks::BlockStruct no_blocks[2] = {0, 0};
  const blocks::BlockInstance no_instances[2] = {0, 0};
  for (const char* markup : {"[a [b](scale=2)](scale=1.5)", "[[b](scale=2) a](scale=1.5)"}) {
    set_text(t, markup);
    const char* b = strchr(d->text, 'b');
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at((i32)(b - d->text), d->attrs, d->character_count, at);
    TextStyle out;
    glm::vec4 color;
    TextStyleEffect o, s;
    text::apply_style_attrs(at, 0, 0, 0, no_blocks, no_instances, {1, 1}, d->color, out, color, o, s);
    EXPECT(std::string("the narrowest span wins in ") + markup, at.count == 2 && out.scale == glm::vec2(2, 2));
  }

  // Primary attributes with a style object: header 7 takes header4, a size attribute wins.
  TextStyle* style = VN_NEW(allocator(), TextStyle);
  style->sizes[kSizeHeader4] = 19;
  style->sizes[kSizeBold] = 15;
  style->font_count = 2;
  style->fonts[0] = {core::id32("regular"), 0, 11};
  style->fonts[1] = {core::id32("bold"), 0, 12};
  TextStyleHandle sh = parray<TextStyle*>::add(current()->_text_styles, style);
  style->handle = (i32)sh;
  struct Primary {
    const char* markup;
    f64 size;
    Font font;
  };
  const Primary primaries[] = {{"[x](header=7)", 19, 11},
                               {"[x](font.style=bold)", 15, 12},
                               {"[x](font.style=italic)", 14, 11},
                               {"[x](header=7 size=9)", 9, 11}};
  for (const Primary& p : primaries) {
    set_text(t, p.markup);
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at(0, d->attrs, d->character_count, at);
    TextStyle scratch;
    Font font = 5;
    f64 size = 16;
    ID32 wrap = 0;
    text::apply_primary_attrs(at, sh, no_blocks, no_instances, scratch, font, size, wrap);
    EXPECT(std::string("primary attributes of ") + p.markup,
           size == p.size && font == p.font && wrap == text_names::kWordWrap);
  }
  {
    vn::Array<const TextAttr*> none(allocator());
    TextStyle scratch;
    Font font = 5;
    f64 size = 16;
    ID32 wrap = 0;
    text::apply_primary_attrs(none, 0, no_blocks, no_instances, scratch, font, size, wrap);
    EXPECT("without a style the text keeps its font and size; wrap 0 is none",
           font == 5 && size == 16 && wrap == text_names::kNone);
  }

  // Palette slots: the text's palette, else the default palette.
  const ID32 kDefault = txt_id("test: palette/text-default"), kOwn = txt_id("test: palette/text-own");
  const char* def_colors = "colors = [ { name = \"accent\" color = [0 0 1 1] } { name = \"base0\" color = [0 1 0 1] } ]";
  const char* own_colors = "colors = [ { name = \"text0\" color = [1 0 0 1] } ]";
  palette::load_vn(kDefault, def_colors, strlen(def_colors));
  palette::load_vn(kOwn, own_colors, strlen(own_colors));
  const ID32 saved_default = palette::get_default();
  palette::set_default(kDefault);
  glm::vec4 c;
  text::resolve_color(c, TextStyleColor{{1, 1, 1, 1}, txt_id("accent"), 0.5f}, kOwn);
  glm::vec4 own;
  text::resolve_color(own, TextStyleColor{{1, 1, 1, 1}, txt_id("text0"), 1}, kOwn);
  glm::vec4 missing;
  text::resolve_color(missing, TextStyleColor{{0.3f, 0.3f, 0.3f, 1}, txt_id("nowhere"), 1}, kOwn);
  EXPECT("a slot the text's palette lacks comes from the default palette, opacity applied",
         near4(c, {0, 0, 1, 0.5f}) && near4(own, {1, 0, 0, 1}) && near4(missing, {0.3f, 0.3f, 0.3f, 1}));
  // The style attributes of a markup's first character, under a palette and a fit scale.
  struct Styled {
    TextStyle out;
    glm::vec4 color;
    TextStyleEffect o, s;
  };
  auto styled = [&](const char* markup, ID32 own_palette, glm::vec2 fit, Styled& r) {
    set_text(t, markup);
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at(0, d->attrs, d->character_count, at);
    text::apply_style_attrs(at, 0, 0, own_palette, no_blocks, no_instances, fit, d->color, r.out, r.color, r.o, r.s);
  };
  {
    Styled r;
    styled("[abc](outline.color_id=text0 shadow.color_id=base0 shadow.color_opacity=0.5)", kOwn, {1, 1}, r);
    EXPECT("outline and shadow slots resolve through the palettes; the shadow's alpha is halved",
           near4(r.o.color.color, {1, 0, 0, 1}) && near4(r.s.color.color, {0, 1, 0, 0.5f}));
  }
  // Only "mix" blends, or the blend effect: another blend value keeps the span colour, as no blend
  // does.
  struct Blend {
    const char* markup;
    bool white;
  };
  for (const Blend& b : {Blend{"[abc](color=0.2,0.4,0.6 fx=gradient gradient.blend=mix)", true},
                         Blend{"[abc](color=0.2,0.4,0.6 fx=gradient)", false},
                         Blend{"[abc](color=0.2,0.4,0.6 fx=gradient gradient.blend=multiply)", false},
                         Blend{"[abc](color=0.2,0.4,0.6 fx=blend)", true}}) {
    Styled r;
    styled(b.markup, 0, {2, 3}, r);
    EXPECT(std::string("gradient colours of ") + b.markup,
           near4(r.color, b.white ? glm::vec4(1, 1, 1, 1) : glm::vec4(0.2f, 0.4f, 0.6f, 1)) && r.out.scale == glm::vec2(2, 3));
  }
  {
    // The span's scale times the fit scale, each component by its own.
    Styled r;
    styled("[abc](scale=2,0.5)", 0, {3, 4}, r);
    EXPECT("a scale of (2, 0.5) fitted by (3, 4) is (6, 2)", r.out.scale == glm::vec2(6, 2));
  }
  {
    // A style's own palette resolves its slots, over the text's palette.
    TextStyle* tinted = VN_NEW(allocator(), TextStyle);
    tinted->palette = kOwn;
    tinted->colors[kColorNormal].color_id = txt_id("text0");
    tinted->outline.color.color_id = txt_id("text0");
    tinted->outline.enabled = 1;
    tinted->shadow.enabled = 1;
    tinted->shadow.offset = {2, -3};
    const TextStyleHandle tinted_handle = parray<TextStyle*>::add(current()->_text_styles, tinted);
    tinted->handle = (i32)tinted_handle;
    set_text(t, "x");
    vn::Array<const TextAttr*> at(allocator());
    TextStyle out;
    glm::vec4 color;
    TextStyleEffect o, s;
    text::apply_style_attrs(at, 0, tinted_handle, 0, no_blocks, no_instances, {1, 1}, d->color, out, color, o, s);
    EXPECT("a style's palette resolves its text and outline slots; its shadow applies",
           near4(color, {1, 0, 0, 1}) && near4(o.color.color, {1, 0, 0, 1}) && s.enabled != 0 &&
               s.offset == glm::vec2(2, -3));
  }
  palette::set_default(saved_default);

  // Each span attribute lands in its own field, the outline's and the shadow's apart.
  using Style = const TextStyle&;
  using Effect = const TextStyleEffect&;
  struct Field {
    const char* markup;
    bool (*read)(Style, Effect, Effect);
  };
  const Field fields[] = {
      {"[x](baseline=3)", [](Style st, Effect, Effect) {
         return st.baseline == 3 && st.line_spacing_percent == 1 && st.letter_spacing_percent == 1;
       }},
      {"[x](line_spacing=1.5)", [](Style st, Effect, Effect) {
         return st.line_spacing_percent == 1.5f && st.baseline == 0 && st.letter_spacing_percent == 1;
       }},
      {"[x](letter_spacing=2)", [](Style st, Effect, Effect) {
         return st.letter_spacing_percent == 2 && st.line_spacing_percent == 1;
       }},
      {"[x](scale=2,3)", [](Style st, Effect, Effect) {
         return st.scale == glm::vec2(2, 3);
       }},
      {"[x](outline.softness=0.5 outline.radius=3)", [](Style, Effect o, Effect s) {
         return o.softness == 0.5f && o.radius == 3 && s.softness == 1 && s.radius == 1;
       }},
      {"[x](shadow.offset=2,-3 shadow.softness=4)", [](Style, Effect o, Effect s) {
         return s.offset == glm::vec2(2, -3) && s.softness == 4 && o.offset == glm::vec2(0, 0) && o.softness == 1;
       }},
      {"[x](outline.mode=2 shadow.enabled=1)", [](Style, Effect o, Effect s) {
         return o.mode == 2 && s.mode == 0 && s.enabled != 0 && o.enabled == 0;
       }},
      {"[x](shadow.mode=-3 outline.enabled=1)", [](Style, Effect o, Effect s) {
         return s.mode == -3 && o.mode == 0 && o.enabled != 0 && s.enabled == 0;
       }},
      {"[x](shadow.color=0.2,0.4,0.6 outline.color_opacity=0.5)", [](Style, Effect o, Effect s) {
         return near4(s.color.color, {0.2f, 0.4f, 0.6f, 1}) && near4(o.color.color, {0, 0, 0, 0.5f});
       }},
  };
  for (const Field& fd : fields) {
    set_text(t, fd.markup);
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at(0, d->attrs, d->character_count, at);
    TextStyle out;
    glm::vec4 color;
    TextStyleEffect o, s;
    text::apply_style_attrs(at, 0, 0, 0, no_blocks, no_instances, {1, 1}, d->color, out, color, o, s);
    EXPECT(std::string("the span attributes of ") + fd.markup, fd.read(out, o, s));
  }

  // Style blocks over a style object: the text's block merges over the style.
  blocks::BlockInstance block_row = rows.row(4, "sizes = { header4 = 50 }");
  const blocks::BlockStruct with_blocks[2] = {rows.block, 0};
  const blocks::BlockInstance with_instances[2] = {block_row, 0};
  TextStyle resolved;
  text::resolve_style(sh, 0, with_blocks, with_instances, resolved);
  TextStyle from_blocks;
  text::resolve_style(0, 0, with_blocks, with_instances, from_blocks);
  EXPECT("style blocks merge over the style; a style built only from blocks has handle -1",
         resolved.sizes[kSizeHeader4] == 50 && resolved.sizes[kSizeBold] == 15 && resolved.handle == (i32)sh &&
             from_blocks.handle == -1 && from_blocks.sizes[kSizeHeader4] == 50);
  // The second row merges over the first, also alone; a row of colours alone applies.
  const blocks::BlockInstance over_row = rows.row(40, "sizes = { header4 = 60 }");
  const blocks::BlockInstance colour_row = rows.row(41, "colors = { hover = [0.1 0.2 0.3 1] }");
  const blocks::BlockStruct both_blocks[2] = {rows.block, rows.block}, second_block[2] = {0, rows.block};
  const blocks::BlockInstance both_rows[2] = {block_row, over_row}, second_row[2] = {0, over_row},
                              colour_rows[2] = {colour_row, 0};
  TextStyle over, second, coloured;
  text::resolve_style(sh, 0, both_blocks, both_rows, over);
  text::resolve_style(0, 0, second_block, second_row, second);
  text::resolve_style(0, 0, with_blocks, colour_rows, coloured);
  EXPECT("the second style row merges over the first and applies alone; a row of colours alone applies",
         over.sizes[kSizeHeader4] == 60 && over.sizes[kSizeBold] == 15 && second.sizes[kSizeHeader4] == 60 &&
             second.handle == -1 && coloured.handle == -1 &&
             near4(coloured.colors[kColorHover].color, {0.1f, 0.2f, 0.3f, 1}));

  // The colour slot of each font style and state: a style with every slot its own colour, and a
  // style built from blocks alone, which takes the default colours.
  TextStyle* slots = VN_NEW(allocator(), TextStyle);
  for (i32 i = 0; i < kTextStyleColors; ++i) slots->colors[i].color = {0.05f * (f32)(i + 1), 0.5f, 0.25f, 1};
  const TextStyleHandle slots_handle = parray<TextStyle*>::add(current()->_text_styles, slots);
  slots->handle = (i32)slots_handle;
  struct State {
    const char* markup;
    const char* interact;
    i32 slot;
    glm::vec4 fallback;
  };
  const glm::vec4 white(1, 1, 1, 1), faint(1, 1, 1, 0.35f), hover(1, 0, 0.487f, 1), press(0, 0, 0, 1);
  const State states[] = {
      {"x", "", kColorNormal, white},
      {"x", "hover", kColorHover, hover},
      {"x", "press", kColorPress, press},
      {"[x](font.style=bold)", "", kColorBold, white},
      {"[x](font.style=bold)", "hover", kColorBoldHover, hover},
      {"[x](font.style=bold)", "press", kColorBoldPress, press},
      {"[x](font.style=italic)", "", kColorItalic, white},
      {"[x](font.style=italic)", "hover", kColorItalicHover, hover},
      {"[x](font.style=italic)", "press", kColorItalicPress, press},
      {"[x](font.style=code)", "", kColorCode, white},
      {"[x](font.style=code)", "press", kColorCode, white},
      {"[x](font.style=bold)", "placeholder", kColorPlaceholder, faint},
      {"[x](font.style=italic)", "disabled", kColorDisabled, faint},
  };
  for (const State& st : states) {
    set_text(t, st.markup);
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at(0, d->attrs, d->character_count, at);
    const ID32 interact = st.interact[0] ? core::id32(st.interact) : 0;
    TextStyle out;
    glm::vec4 own, fallback;
    TextStyleEffect o, s;
    text::apply_style_attrs(at, interact, slots_handle, 0, no_blocks, no_instances, {1, 1}, d->color, out, own, o, s);
    text::apply_style_attrs(at, interact, 0, 0, with_blocks, with_instances, {1, 1}, d->color, out, fallback, o, s);
    const std::string when = st.interact[0] ? std::string(" on ") + st.interact : std::string(" at rest");
    EXPECT(std::string(st.markup) + when + " takes its colour slot",
           near4(own, slots->colors[st.slot].color) && near4(fallback, st.fallback));
  }

  // The span's opacity, also of none, and a text colour that is no colour (white).
  struct Opacity {
    const char* markup;
    glm::vec4 text_color, want;
  };
  const Opacity opacities[] = {
      {"[x](color=0.2,0.4,0.6 color_opacity=0)", {1, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 0}},
      {"[x](color=0.2,0.4,0.6 color_opacity=0.5)", {1, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 0.5f}},
      {"[x](color_opacity=1)", {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}},
      {"x", {NAN, 0, 0, 1}, {1, 1, 1, 1}},
      {"x", {-INFINITY, 0, 0, 0}, {1, 1, 1, 1}},
      {"[x](color_opacity=0.5)", {NAN, 0, 0, 1}, {1, 1, 1, 0.5f}},
  };
  for (const Opacity& op : opacities) {
    set_text(t, op.markup);
    vn::Array<const TextAttr*> at(allocator());
    text::attrs_at(0, d->attrs, d->character_count, at);
    TextStyle out;
    glm::vec4 color;
    TextStyleEffect o, s;
    text::apply_style_attrs(at, 0, 0, 0, no_blocks, no_instances, {1, 1}, op.text_color, out, color, o, s);
    EXPECT(std::string("the span colour of ") + op.markup + " over its text colour", near4(color, op.want));
  }
}

void style_loader() {
  assets::testing::ScopedRegistry registry;
  NullRenderer f;
  StyleRows rows;
  if (!rows.block) {
    VORN_SKIP(kSuite, "style loader", "the style row type did not define");
    return;
  }
  assets::register_asset_block(kTextStyleAssetType, rows.block, false);
  const ID32 kStyle = txt_id("test: text_style/body");
  rows.row(kStyle, "sizes = { normal = 21 } wrap = \"none\" colors = { normal = [1 0 0 1] }");
  vn::Array<ID32> list(vn::default_allocator());
  const u32 e0 = text_epoch();
  text::text_style_loader(kTextStyleAssetType, list);
  EXPECT("an empty batch raises the text epoch once", text_epoch() == e0 + 1);
  vn::array::push(list, kStyle);
  text::text_style_loader(kTextStyleAssetType, list);
  const TextStyleHandle h = assets::get_handle(kTextStyleAssetType, kStyle);
  const TextStyle* s = text::style_record(h);
  EXPECT("a style row loads once per call, raising the epoch once",
         text_epoch() == e0 + 2 && s && s->handle == (i32)h && s->asset == kStyle && s->sizes[kSizeNormal] == 21 &&
             s->wrap == text_names::kNone && near4(s->colors[kColorNormal].color, {1, 0, 0, 1}));
  assets::mark_loaded(kTextStyleAssetType, kStyle);
  text::text_style_loader(kTextStyleAssetType, list);
  EXPECT("a reload keeps the handle", assets::get_handle(kTextStyleAssetType, kStyle) == h && text::style_valid(h));
  // Through a text: the style's size applies by asset id in a "style" attribute.
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  text::set_attr_string(t, 0, -1, core::id32("style"), kStyle);
  set_text(t, "a");
  TextData* d = text::data(t);
  vn::Array<const TextAttr*> at(allocator());
  text::attrs_at(0, d->attrs, d->character_count, at);
  const blocks::BlockStruct no_blocks[2] = {0, 0};
  const blocks::BlockInstance no_instances[2] = {0, 0};
  TextStyle scratch;
  Font font = 0;
  f64 size = 16;
  ID32 wrap = 0;
  text::apply_primary_attrs(at, 0, no_blocks, no_instances, scratch, font, size, wrap);
  EXPECT("a \"style\" attribute names a loaded style by asset id", size == 21 && wrap == text_names::kNone);

  // A row whose field has another kind keeps every default.
  struct Bad {
    const char* what;
    const char* type;
    const char* def;
    const char* asset;
    const char* row;
  };
  const Bad bads[] = {
      {"a text where a pair belongs", "test: block/text_style_bad",
       "block = { types = [ { name = \"Sizes\" fields = [ { name = \"normal\" type = \"number\" } ] } ]"
       " fields = [ { name = \"scale\" type = \"string\" } { name = \"sizes\" type = \".Sizes\" } ] }",
       "test: text_style/bad", "scale = \"big\" sizes = { normal = 30 }"},
      {"a pair where a colour belongs", "test: block/text_style_bad_colour",
       "block = { types = [ { name = \"Sizes\" fields = [ { name = \"normal\" type = \"number\" } ] }"
       " { name = \"Colors\" fields = [ { name = \"normal\" type = \"float2\" } ] } ]"
       " fields = [ { name = \"colors\" type = \".Colors\" } { name = \"sizes\" type = \".Sizes\" } ] }",
       "test: text_style/bad_colour", "colors = { normal = [0.5 0.5] } sizes = { normal = 30 }"},
      {"three lanes where a colour belongs", "test: block/text_style_float3_colour",
       "block = { types = [ { name = \"Sizes\" fields = [ { name = \"normal\" type = \"number\" } ] }"
       " { name = \"Colors\" fields = [ { name = \"normal\" type = \"float3\" } ] } ]"
       " fields = [ { name = \"colors\" type = \".Colors\" } { name = \"sizes\" type = \".Sizes\" } ] }",
       "test: text_style/float3_colour", "colors = { normal = [0.5 0.5 0.5] } sizes = { normal = 30 }"},
      {"a double pair where a colour belongs", "test: block/text_style_double_colour",
       "block = { types = [ { name = \"Sizes\" fields = [ { name = \"normal\" type = \"number\" } ] }"
       " { name = \"Colors\" fields = [ { name = \"normal\" type = \"f64vec2\" } ] } ]"
       " fields = [ { name = \"colors\" type = \".Colors\" } { name = \"sizes\" type = \".Sizes\" } ] }",
       "test: text_style/double_colour", "colors = { normal = [0.5 0.5] } sizes = { normal = 30 }"},
  };
  for (const Bad& b : bads) {
    const ID32 bad_type = txt_id(b.type);
    if (!blocks::has_block(bad_type)) blocks::define(bad_type, b.def, strlen(b.def));
    blocks::BlockStruct bad_rows = blocks::create(bad_type);
    assets::register_asset_block(kTextStyleAssetType, bad_rows, false);
    const ID32 kBadStyle = txt_id(b.asset);
    blocks::parse_fields_vn_text(bad_rows, blocks::add(bad_rows, kBadStyle), b.row, strlen(b.row));
    vn::array::clear(list);
    vn::array::push(list, kBadStyle);
    vorn::test::LogCapture log(spdlog::level::err);
    text::text_style_loader(kTextStyleAssetType, list);
    const TextStyle* bad = text::style_record(assets::get_handle(kTextStyleAssetType, kBadStyle));
    EXPECT(std::string("a style row with ") + b.what + " is logged with its asset and keeps the defaults",
           bad && bad->sizes[kSizeNormal] == 14 && bad->scale == glm::vec2(1, 1) && bad->asset == kBadStyle &&
               near4(bad->colors[kColorNormal].color, {1, 1, 1, 1}) && log.has(b.asset) &&
               blocks::valid_block(bad_rows));
    blocks::destroy(bad_rows);
  }
  // A pair of doubles reads as a pair.
  const char* doubles = "block = { fields = [ { name = \"scale\" type = \"f64vec2\" } ] }";
  const ID32 doubles_type = txt_id("test: block/text_style_double_scale");
  if (!blocks::has_block(doubles_type)) blocks::define(doubles_type, doubles, strlen(doubles));
  blocks::BlockStruct double_rows = blocks::create(doubles_type);
  const char* scale_row = "scale = [2 3]";
  const blocks::BlockInstance scaled = blocks::add(double_rows, 1);
  blocks::parse_fields_vn_text(double_rows, scaled, scale_row, strlen(scale_row));
  TextStyle by_doubles;
  text::read_style(assets::AssetView(double_rows, scaled), true, by_doubles);
  EXPECT("a scale of two doubles reads as a pair", by_doubles.scale == glm::vec2(2, 3));
  blocks::destroy(double_rows);
}

void no_allocation_left() {
  render::test::RenderLeakWatch watch;
  NullRenderer f;
  auto cycle = [](i32 i) {
    Text t = text::create(0, 12 + i % 5, 0, {1, 1, 1, 1}, 0);
    set_text(t, "[hello](color=#ff0000 size=20) w\xC3\xB6rld\n`code` # head");
    text::set_outline(t, true, 1, 1, {0, 0, 0, 1}, {1, -1});
    text::set_attr_float2(t, 0, -1, core::id32("scale"), {2, 2});
    set_text(t, "[hello](color=#ff0000 size=20) w\xC3\xB6rld\n`code` # head");
    text::commit(t);
    text::destroy(t);
  };
  render::test::Quiet quiet;  // texts without a material say so once each
  cycle(0);                    // pools reach their working size
  const size_t before = watch.live->size();
  for (i32 i = 0; i < 1000; ++i) cycle(i);
  EXPECT("1,000 texts created, changed and destroyed leave no allocation on the render allocator",
         watch.allocations > 0 && watch.live->size() == before);
}

// In the render test project: its ".engine" root holds a style row, which the development
// build compiles and the text style loader loads at start.
void project_style_row() {
  const ID32 kStyle = txt_id("vorn: text_style/test");
  const TextStyle* s = text::style_record(assets::get_handle(kTextStyleAssetType, kStyle));
  VORN_CHECK("render", "the project's style row is loaded at start", s && s->asset == kStyle);
  if (!s) return;
  VORN_CHECK("render", "the row's fields are read and the rest keep their defaults",
         s->sizes[kSizeNormal] == 18 && s->sizes[kSizeBold] == 24 && s->sizes[kSizeHeader1] == 32 &&
             s->wrap == text_names::kNone && near4(s->colors[kColorNormal].color, {0.25f, 0.5f, 0.75f, 1}) &&
             near4(s->colors[kColorHover].color, {1, 0, 0.487f, 1}) && text_epoch() > 0);
}

}  // namespace

static void register_render_text() {
  vorn::test::register_test("render.text", "colour literals and alignment names", colour_literals);
  vorn::test::register_test("render.text", "content version", content_version);
  vorn::test::register_test("render.text", "commit and the layout key", commit_key);
  vorn::test::register_test("render.text", "the layout key's other inputs, one at a time", layout_key_inputs);
  vorn::test::register_test("render.text", "the layout key's parted inputs, each part alone", layout_key_parts);
  vorn::test::register_test("render.text", "run sources changed after the text", late_run_sources);
  vorn::test::register_test("render.text", "markup to runs", markup_runs);
  vorn::test::register_test("render.text", "runs over attribute spans", runs_over_spans);
  vorn::test::register_test("render.text", "UTF-8 and break classes", utf8_and_breaks);
  vorn::test::register_test("render.text", "the characters that end a paragraph", paragraph_ends);
  vorn::test::register_test("render.text", "header sizes", header_sizes);
  vorn::test::register_test("render.text", "styles", styles);
  vorn::test::register_test("render.text", "style loader", style_loader);
  vorn::test::register_test("render.text", "no allocation left", no_allocation_left);
  // Without a renderer (no project) the case reports nothing.
  vorn::test::register_test("render", "text style row", [] {
    if (current() && assets::initialized()) project_style_row();
  });
}
VORN_TEST_REGISTRAR(register_render_text);

}}  // namespace VORN_UNIT
