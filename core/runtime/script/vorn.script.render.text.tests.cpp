// Suite "script.render.text": the text methods of `Render`, `Font` of "vorn: render/font" and
// `Atlas` run from scripts on the recording device, with Lato compiled in memory (printable
// ASCII by code point, "é" only by the face's glyph index, so the face finds it); answers are
// checked against the render core's records. Also: both modules bind every method, and a game
// run headless on the null device makes, styles and submits a text and reads atlas regions.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/script/vorn.script.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.render.text");

namespace {

namespace vr = vorn::render;
using namespace vorn::script::render::testing;
using vorn::core::Tag;
using vorn::test::LogCapture;
using vr::test::kLatoFile;

const vorn::ID32 kFontId = vorn::core::id32("test: font/script_text");
constexpr u32 kEAcute = 0xE9;

// The numbers of a list's text ("[1, 2.5, null]": null as NaN).
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p) {
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
      char* end = nullptr;
      out.push_back(strtod(p, &end));
      p = end;
    } else if (strncmp(p, "null", 4) == 0) {
      out.push_back(NAN);
      p += 4;
    } else {
      ++p;
    }
  }
  return out;
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b)); }

// The render script fixture on a ready renderer with the test font, "vorn: render/font"
// loaded, and `m` (the plain material), `F` (the font) and `s` (a set) in every case.
struct TextScript {
  vorn::assets::testing::ScopedRegistry registry;
  RenderScript t{true};
  vr::Font font = 0;
  bool ok = false;
  std::string setup;

  TextScript() {
    if (!t.module_ok || !vorn::io::exists(kLatoFile)) return;
    vr::ready(t.renderer.r);
    vr::FontFace face = vr::test::load_face(kFontId, vr::test::face_file(kLatoFile));
    static std::vector<u8> compiled;
    const i32 e_acute = vr::test::face_glyph(face, kEAcute);
    if (compiled.empty() && e_acute >= 0) compiled = vr::test::compile_font(kLatoFile, {{0x20, 0x7e}}, {{e_acute, e_acute}});
    if (compiled.empty()) return;
    font = vr::test::load_font(kFontId, compiled);
    std::string source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/render/font.wren");
    ok = font && !source.empty() && t.script.interpret("vorn: render/font", source);
    t.imports += "import \"vorn: render\" for TextAlign, Atlas, AtlasRegion\nimport \"vorn: render/font\" for Font\n";
    setup = "var m = " + tagged(t.geo->plain, Tag::mat) + "\nvar F = " + std::to_string(font) +
            "\nvar s = Render.create_set()\n";
  }
  // A text of "Hello world" (markup given as it stands), left and top in a wide box, committed.
  std::string text(const std::string& content = "Hello world") const {
    return setup + "var t = Render.create_text(m, 14, F, [1, 1, 1, 1], s)\n"
                   "Render.text_set_align(t, TextAlign.left, TextAlign.top)\n"
                   "Render.text_set_bounds(t, 0, 0, 4000, 2000)\n"
                   "Render.text_set_text_buffer(t, \"" + content + "\")\nRender.text_commit(t)\n";
  }
  vr::Text text_of(const std::string& value) const { return (vr::Text)strtoull(value.c_str(), nullptr, 10); }
};

#define TEXT_SCRIPT(name)                                                                      \
  if (!vorn::io::exists(kLatoFile)) return VORN_SKIP(kSuite, name, "fonts-lato is not installed"); \
  TextScript f;                                                                                \
  if (!f.ok) return VORN_SKIP(kSuite, name, "the font libraries or the font compiler are missing");

void binds_every_method() {
  LogCapture log;
  vorn::test::blocks_fixture::Scope blocks;
  vorn::script::bindings_testing::ModuleVM vm(
      {"vorn: blocks", "vorn: render", "vorn: render/font"},
      "import \"vorn: render\" for Render, TextAlign, Atlas, AtlasRegion\nimport \"vorn: render/font\" for Font\n");
  EXPECT("\"vorn: render\" and \"vorn: render/font\" compile with every method bound",
         vm.ok && !log.has("missing bind method") && !log.has("Could not find foreign method"));
  EXPECT("the constants and the region type", vm.eval("[TextAlign.center, TextAlign.bottom, AtlasRegion.type]") ==
                                                   "[1, 4, vorn: render/atlas_region.block]");
  namespace sr = vorn::script::render;
  EXPECT("Font binds in \"vorn: render/font\" only",
         sr::bind_method(nullptr, "vorn: render/font", "Font", true, "get_glyph(_,_)") != nullptr &&
             sr::bind_method(nullptr, "vorn: render", "Font", true, "get_glyph(_,_)") == nullptr &&
             sr::bind_method(nullptr, "vorn: render/fonts", "Font", true, "get_glyph(_,_)") == nullptr);
}

void text_objects() {
  TEXT_SCRIPT("text objects");
  // Markup is parsed: "Hello world" is left, with a colour run over "Hello".
  std::string made = f.t.eval(f.text("[Hello](color=#ff0000) world") +
                              "var g = Render.text_get_geometry(t)\n"
                              "[t, Render.text_get_character_count(t), Render.set_get_geometry(s, []).contains(g), "
                              "Geometry.get_vert_count(g) > 0]");
  vr::Text text = f.text_of(made.substr(1));
  vr::TextData* d = vr::text::data(text);
  EXPECT("the text lists its geometry in the set, laid out from the markup's plain text (got " + made + ")",
         made.find(", 11, true, true]") != std::string::npos && d && d->byte_length == 11 &&
             vr::text::get_geometry(text) && d->geometry == vr::text::get_geometry(text));

  const Case cases[] = {
      {"Render.text_get_max_visible(t)", "-1"},
      {"Render.text_set_max_visible_rate(t, 2.5)\nRender.text_set_max_visible(t, 3)\n"
       "[Render.text_get_max_visible(t), Render.text_get_max_visible_rate(t)]",
       "[3, 2.5]"},
      {"Render.text_get_enable_markup(t)", "true"},
      // Player text goes in by its length: unbalanced markup is shown as it stands; the markup
      // parse ends at a zero byte, while plain text keeps it as a character.
      {"Render.text_set_text_buffer(t, \"b[c](color=\")\nRender.text_commit(t)\nvar unbalanced = Render.text_get_character_count(t)\n"
       "Render.text_set_text_buffer(t, \"a\\0b\")\nRender.text_commit(t)\nvar cut = Render.text_get_character_count(t)\n"
       "Render.text_set_enable_markup(t, false)\nRender.text_set_text_buffer(t, \"a\\0b\")\nRender.text_commit(t)\n"
       "[unbalanced, cut, Render.text_get_character_count(t), Render.text_get_enable_markup(t)]",
       "[11, 1, 3, false]"},
      {"Render.text_set_pos(t, 10, 20, 0)\nRender.text_world_to_local(t, 15, 25)", "[5, 5]"},
      {"var b = Render.text_get_character_bounds(t, 0)\nvar x = b[0] + b[2] / 2\nvar y = b[1] + b[3] / 2\n"
       "[Render.text_character_at(t, x, y), Render.text_character_at(t, -1000, -1000)]",
       "[0, -1]"},
      {"var b = Render.text_get_character_bounds(t, 0)\nRender.text_set_pos(t, 100, 0, 0)\n"
       "Render.text_set_hover_point(t, 100 + b[0] + b[2] / 2, b[1] + b[3] / 2)\nvar on = Render.text_get_hover_cluster(t)\n"
       "Render.text_set_hover_point(t, -500, -500)\n[on, Render.text_get_hover_cluster(t)]",
       "[0, -1]"},
      {"var all = Render.text_get_extents(t, 0, -1)\nvar five = Render.text_get_extents(t, 0, 4)\n"
       "[all[2] > five[2], five[2] > 0, Render.text_get_extents(t, 3, 1), Render.text_get_character_bounds(t, 11)]",
       "[true, true, [0, 0, 0, 0], [0, 0, 0, 0]]"},
      // A one-character range is that character's box; a whole text keeps the empty row after a
      // last newline, which no character's box covers, and any negative last is the whole text.
      {"var one = (0..1).all {|i| \"%(Render.text_get_extents(t, i, i))\" == \"%(Render.text_get_character_bounds(t, i))\" }\n"
       "Render.text_set_text_buffer(t, \"Hello\\n\")\nRender.text_commit(t)\n"
       "var all = Render.text_get_extents(t, 0, -1)\nvar chars = Render.text_get_extents(t, 0, 5)\n"
       "[one, all[3] > chars[3], all[1] < chars[1], Render.text_get_extents(t, 0, -7)[3] == all[3]]",
       "[true, true, true, true]"},
      // Vertical 0 is a value of its own (the rows hang from the origin), not the fallback.
      {"Render.text_set_align(t, TextAlign.left, TextAlign.left)\nRender.text_commit(t)\nvar zero = Render.text_get_character_bounds(t, 0)[1]\n"
       "Render.text_set_align(t, TextAlign.left, 9)\nRender.text_commit(t)\nvar fallback = Render.text_get_character_bounds(t, 0)[1]\n"
       "Render.text_set_align(t, TextAlign.left, TextAlign.bottom)\nRender.text_commit(t)\n"
       "[zero < fallback, fallback == Render.text_get_character_bounds(t, 0)[1]]",
       "[true, true]"},
      // A horizontal top or bottom lays the rows out at the left, and the extents say so too
      // (they kept the box of the alignment before).
      {"Render.text_set_bounds(t, 10, 0, 400, 100)\nRender.text_set_align(t, TextAlign.center, TextAlign.top)\nRender.text_commit(t)\n"
       "var centred = Render.text_get_extents(t, 0, -1)[0] > 10\n"
       "var left = [TextAlign.top, TextAlign.bottom, TextAlign.left].map {|h|\n"
       "  Render.text_set_align(t, h, TextAlign.top)\n  Render.text_commit(t)\n"
       "  return [Render.text_get_extents(t, 0, -1)[0], Render.text_get_character_bounds(t, 0)[0]]\n}.toList\n"
       "[centred] + left",
       "[true, [10, 10], [10, 10], [10, 10]]"},
      {"Render.text_set_attr(t, 0, 1, 0, \"tip\", 1)", "<error: tried to set attr with invalid type>"},
      {"Render.text_set_attr(t, 0, 1, 7, \"tip\", 1)", "<error: tried to set attr with invalid type>"},
      {"Render.text_set_attr(t, 0, 1, 1, \"tip\", \"x\")", "<error: handle needs to be Num>"},
      {"Render.text_set_attr(t, 0, 1, 5, \"tip\", [1])", "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
      {"Render.text_set_attr(t, 0, 1, 6, \"tip\", 3)", "<error: float2 expected a list as input>"},
      {"Render.text_commit(m)", "<error: invalid text>"},
      {"Render.create_text(null, 14, F, [1, 1, 1, 1], 0)", "<error: invalid material (null)>"},
      {"Render.create_text(t, 14, F, [1, 1, 1, 1], 0)", "<error: invalid material>"},
      {"Render.create_text(m, 14, 0, [1, 1, 1, 1], 0)", "<error: invalid font!>"},
      {"Render.create_text(m, 14, 987654, [1, 1, 1, 1], 0)", "<error: invalid font!>"},
      {"Render.create_text(m, 14, F, [1, 1, 1, 1], m)", "<error: invalid render set>"},
      {"var a = Render.create_text(m, 14, F, [1, 1, 1, 1], 0)\nvar b = Render.create_text(0, 14, F, [1, 1, 1, 1], null)\n"
       "[Render.valid_text(a), Render.valid_text(b), Render.set_get_count(s)]",
       "[true, true, 1]"},
      // A dead text answers neutrally and its setters do nothing.
      {"Render.destroy_text(t)\nRender.text_set_text_buffer(t, \"x\")\nRender.text_set_attr(t, 0, 1, 3, \"n\", 1)\n"
       "Render.text_commit(t)\n[Render.valid_text(t), Render.text_get_character_count(t), Render.text_character_at(t, 0, 0), "
       "Render.text_attr_at(t, 0, 0, \"tip\"), Render.text_get_extents(t, 0, -1), Render.text_world_to_local(t, 3, 4), "
       "Render.text_get_geometry(t), Render.text_get_max_visible(t), Render.text_get_attr_string(t, 0, \"tip\")]",
       "[false, 0, -1, null, [0, 0, 0, 0], [0, 0], 0, 0, null]"},
  };
  check_cases(kSuite, f.t, f.text(), cases, sizeof(cases) / sizeof(cases[0]));

  // Every argument of the text methods is checked: one of the wrong kind aborts.
  const vorn::test::ArgumentSweep calls[] = {
      {"Render.text_set_pos", {"t", "1", "2", "3"}},
      {"Render.text_set_align", {"t", "0", "1"}},
      {"Render.text_set_bounds", {"t", "0", "0", "100", "50"}},
      {"Render.text_set_max_visible", {"t", "3"}},
      {"Render.text_set_max_visible_rate", {"t", "2"}},
      {"Render.text_get_extents", {"t", "0", "-1"}},
      {"Render.text_get_character_bounds", {"t", "0"}},
      {"Render.text_character_at", {"t", "0", "0"}},
      {"Render.text_attr_at", {"t", "0", "0", "\"tip\""}},
      {"Render.text_get_attr_string", {"t", "0", "\"tip\""}},
      {"Render.text_world_to_local", {"t", "1", "2"}},
      {"Render.text_set_hover_point", {"t", "1", "2"}},
      {"Render.text_set_hover_cluster", {"t", "2"}},
      {"Render.text_get_hover_cluster", {"t"}},
      {"Render.text_get_max_visible", {"t"}},
      {"Render.text_get_max_visible_rate", {"t"}},
      {"Render.text_get_character_count", {"t"}},
  };
  for (const vorn::test::ArgumentSweep& c : calls) {
    std::string good = f.t.eval(f.text() + vorn::test::sweep_call(c) + "\n\"ok\"");
    EXPECT(vorn::test::sweep_call(c) + " runs (got " + good + ")", good == "ok");
    for (const std::string& call : vorn::test::one_bad_argument(c, "Fn.new { 0 }")) {
      std::string got = f.t.eval(f.text() + call + "\n\"ok\"");
      EXPECT(call + " aborts (got " + got + ")", got.rfind("<error:", 0) == 0);
    }
  }
  const Case read_back[] = {
      {"Render.text_set_hover_cluster(t, 4)\nRender.text_get_hover_cluster(t)", "4"},
      // A reveal rate makes the visible count follow the reveal head, so each is read alone.
      {"Render.text_set_max_visible(t, 3)\n[Render.text_get_max_visible(t), Render.text_get_max_visible_rate(t)]", "[3, 0]"},
      {"Render.text_set_max_visible_rate(t, 2.5)\nRender.text_get_max_visible_rate(t)", "2.5"},
  };
  check_cases(kSuite, f.t, f.text(), read_back, sizeof(read_back) / sizeof(read_back[0]));

  // A refused kind adds no run.
  std::string refused = f.t.eval(f.text() + "Fiber.new { Render.text_set_attr(t, 0, 1, 7, \"tip\", 1) }.try()\nt");
  vr::TextData* r = vr::text::data(f.text_of(refused));
  EXPECT("kind 7 adds nothing", r && r->explicit_attrs.count == 0);

  // Outline and shadow: a width of 0 is off but keeps the colour and offset.
  std::string styled = f.t.eval(f.text() + "Render.text_set_outline(t, 0, 0.5, [1, 0, 0, 1], [2, 3])\n"
                                           "Render.text_set_shadow(t, 2, 0.25, [0, 0, 1, 1], [1, -1])\n"
                                           "Render.text_set_align(t, TextAlign.center, 9)\nt");
  vr::TextData* s = vr::text::data(f.text_of(styled));
  EXPECT("outline width 0 is off with its colour and offset; the shadow is on; an unknown alignment is the default",
         s && s->outline.enabled == 0 && s->outline.color.color == glm::vec4(1, 0, 0, 1) &&
             s->outline.offset == glm::vec2(2, 3) && s->shadow.enabled == 1 && s->shadow.radius == 2 &&
             s->shadow.softness == 0.25f && s->align_h == vr::TextAlign::center && s->align_v == vr::TextAlign::bottom);
}

void text_attributes() {
  TEXT_SCRIPT("text attributes");
  // A value no one interned before: the binding only hashes it, so the queries answer its text
  // once something else interns it.
  const std::string link = "script-text-link-" + std::to_string((u64)(uintptr_t)&f);
  const bool fresh = !vorn::strings::find(vorn::core::hash_32(link.c_str(), link.size()));
  std::string lines = f.text() +
                      "Render.text_set_attr(t, 0, 4, 1, \"k.signed\", -3)\n"
                      "Render.text_set_attr(t, 0, 4, 2, \"k.unsigned\", 1099511627781)\n"
                      "Render.text_set_attr(t, 1, 2, 3, \"k.number\", 0.1)\n"
                      "Render.text_set_attr(t, 0, 4, 4, \"k.link\", \"" + link + "\")\n"
                      "Render.text_set_attr(t, 6, -1, 5, \"k.color\", [1, 0.5, 0, 1])\n"
                      "Render.text_set_attr(t, -5, 3, 6, \"k.vec\", [3, 4])\n"
                      "Render.text_set_attr(t, 2, 1000000, 4, \"k.tip\", \"wide\")\n"
                      "Render.text_set_text_buffer(t, \"Hello world\")\nRender.text_commit(t)\n";
  const std::string before = f.t.eval(lines + "Render.text_get_attr_string(t, 2, \"k.link\")");
  EXPECT("a kind-4 value is hashed, not interned: never interned elsewhere, it reads back as null (got " + before + ")",
         fresh && before == "null" && !vorn::strings::find(vorn::core::hash_32(link.c_str(), link.size())));
  vorn::strings::add(link.c_str());
  vorn::strings::add("wide");
  std::string got = f.t.eval(lines + "var b = Render.text_get_character_bounds(t, 0)\n"
                                     "[t, Render.text_get_attr_string(t, 2, \"k.link\"), Render.text_get_attr_string(t, 7, \"k.link\"), "
                                     "Render.text_attr_at(t, b[0] + b[2] / 2, b[1] + b[3] / 2, \"k.link\"), "
                                     "Render.text_attr_at(t, -1000, -1000, \"k.link\"), Render.text_get_attr_string(t, 10, \"k.tip\"), "
                                     "Render.text_get_attr_string(t, 11, \"k.tip\"), Render.text_get_attr_string(t, -1, \"k.tip\")]");
  vr::TextData* d = vr::text::data(f.text_of(got.substr(1)));
  EXPECT("a kind-4 value reads back as its text at a character and under a glyph; null outside the run, outside every "
         "glyph and outside the characters (got " + got + ")",
         fresh && got.find(", " + link + ", null, " + link + ", null, wide, null, null]") != std::string::npos);
  bool runs = d && d->explicit_attrs.count == 7;
  if (runs) {
    const vr::TextAttr* a = d->explicit_attrs.items;
    auto id = [](const char* s) { return vorn::core::hash_32(s, strlen(s)); };
    runs = a[0].type == vr::TextAttrType::handle && a[0].handle == 0xFFFFFFFDu && a[0].start == 0 && a[0].length == 5 &&
           a[1].type == vr::TextAttrType::handle64 && a[1].handle64 == 1099511627781ull &&
           a[2].type == vr::TextAttrType::number && a[2].number == (double)0.1f && a[2].start == 1 && a[2].length == 2 &&
           a[3].type == vr::TextAttrType::string && a[3].string == vorn::core::hash_32(link.c_str(), link.size()) &&
           a[4].type == vr::TextAttrType::float4 && a[4].float4 == glm::vec4(1, 0.5f, 0, 1) && a[4].start == 6 &&
           a[4].length == INT_MAX - 6 && a[5].type == vr::TextAttrType::float2 && a[5].float2 == glm::vec2(3, 4) &&
           a[5].start == 0 && a[5].length == 4 && a[0].name == id("k.signed");
  }
  EXPECT("kinds 1 to 6 are stored with their values and ranges; names are their hashes", runs);
  std::string cleared = f.t.eval(lines + "Render.text_attr_clear(t)\nRender.text_set_text_buffer(t, \"Hello world\")\n"
                                         "Render.text_get_attr_string(t, 2, \"k.link\")");
  EXPECT("text_attr_clear removes every run", cleared == "null");

  // Runs added after the text, and the markup switch, apply at the next text_commit.
  std::string late = f.t.eval(f.text() + "Render.text_set_text_buffer(t, \"[He](tip=wide)llo\")\nRender.text_commit(t)\n"
                                         "Render.text_set_attr(t, 2, 3, 4, \"k.late\", \"wide\")\nRender.text_commit(t)\n"
                                         "var added = Render.text_get_attr_string(t, 3, \"k.late\")\n"
                                         "Render.text_attr_clear(t)\nRender.text_commit(t)\n"
                                         "var gone = Render.text_get_attr_string(t, 3, \"k.late\")\n"
                                         "Render.text_set_enable_markup(t, false)\nRender.text_set_enable_markup(t, true)\n"
                                         "[added, gone, Render.text_get_attr_string(t, 0, \"tip\")]");
  EXPECT("a run set after the text shows at the next commit, a clear likewise, and markup off and on keeps a span (got " +
             late + ")",
         late == "[wide, null, wide]");
}

void fonts() {
  TEXT_SCRIPT("fonts");
  vr::FontRecord* record = vr::font::record(f.font);
  const vr::FontData* data = record ? record->data : nullptr;
  auto expect_glyph = [&](const char* what, u32 codepoint) {
    std::string got = f.t.eval(f.setup + "Font.get_glyph(F, " + std::to_string(codepoint) + ")");
    std::vector<double> n = numbers_of(got);
    const i32 g = vr::font::find_glyph(f.font, codepoint);
    bool same = data && g >= 0 && n.size() == 7;
    if (same) {
      const vr::FontGlyph& glyph = data->glyphs.items[g];
      same = n[0] == (double)vorn::core::tag(vr::font::get_page_image(f.font, glyph.page), Tag::image) &&
             vr::font::get_page_image(f.font, glyph.page) != 0;
      for (int i = 0; i < 6; ++i) same = same && near(n[1 + i], glyph.metrics[i]);
    }
    EXPECT(std::string(what) + " (got " + got + ")", same);
  };
  expect_glyph("\"A\" gives its page image and the six numbers of its glyph record", 'A');
  EXPECT("\"é\" is not in the font's own table", data && !vn::hash::has(data->by_codepoint, (u64)kEAcute));
  expect_glyph("\"é\" gives the glyph the face draws it with", kEAcute);
  const Case cases[] = {
      {"[Font.get_glyph(F, 0x4E00), Font.get_glyph(F, 32), Font.get_glyph(987654, 65)]", "[null, null, null]"},
      {"[Font.get_sdf_radius(F), Font.get_sdf_radius(987654)]", "[4, 0]"},
      {"[Font.get_page_image(F, -1), Font.get_page_image(F, " + std::to_string(data ? data->pages.count : 0) +
           "), Font.get_page_image(987654, 0)]",
       "[0, 0, 0]"},
      {"Font.get_page_image(F, 0)", data && data->pages.count ? tagged(data->pages.items[0].image, Tag::image) : "?"},
      {"Font.get_glyph(F, \"A\")", "<error: code point must be a number.>"},
  };
  check_cases(kSuite, f.t, f.setup, cases, sizeof(cases) / sizeof(cases[0]));
}

void atlases() {
  TEXT_SCRIPT("atlases");
  const std::string setup = f.setup +
                            "var a = Atlas.create([256, 128], 0)\n"
                            "Atlas.rect_add(a, \"hero\", [0, 0, 0, 0], [10, 20, 32, 64], true)\n"
                            "Atlas.rect_add(a, \"trim\", [2, 3, 40, 50], [0, 0, 30, 40], false)\n"
                            "var Row = Fn.new {|b, names| names.map {|n| Block.field_get(b, Block.get_at(b, 0), "
                            "Block.field_index(b, n)) }.toList }\n"
                            "var All = [\"valid\", \"rotated\", \"has_pivot\", \"uv\", \"bounds\", \"offset\", \"size\", \"pivot\"]\n";
  auto define_region = [](const std::string& fields) {
    return "Block.define(AtlasRegion.type, \"block = { fields = [ " + fields + "] }\")\n";
  };
  auto field = [](const char* name, const char* type) {
    return std::string("{ name = \\\"") + name + "\\\" type = \\\"" + type + "\\\" } ";
  };
  // A region type whose first field is `name`, then "valid"; and the module's own type.
  auto own_region = [&](const char* name, const char* type) { return define_region(field(name, type) + field("valid", "boolean")); };
  const std::string module_region =
      define_region(field("valid", "boolean") + field("rotated", "boolean") + field("has_pivot", "boolean") + field("uv", "float4") +
                    field("bounds", "float2") + field("offset", "float2") + field("size", "float2") + field("pivot", "float2"));
  const Case cases[] = {
      {"[Atlas.valid(a), Atlas.get_size(a), Atlas.get_material(a), Atlas.get_image(a), Atlas.rect_count(a)]",
       "[true, [256, 128], 0, 0, 2]"},
      {"Row.call(Atlas.rect_get_region(a, \"hero\"), All)",
       "[true, true, false, [0.0390625, 0.15625, 0.1640625, 0.65625], [64, 32], [0, 0], [64, 32], [0.5, 0.5]]"},
      {"[Row.call(Atlas.rect_get_region(a, \"trim\", AtlasRegion.full), [\"bounds\", \"offset\", \"size\"]), "
       "Row.call(Atlas.rect_get_region(a, \"trim\", AtlasRegion.trimmed), [\"bounds\", \"offset\", \"size\"])]",
       "[[[40, 50], [2, 3], [30, 40]], [[30, 40], [0, 0], [30, 40]]]"},
      // A project's own region type of other fields and order gets the fields it has, the first
      // one too; the module's type is defined back after.
      {own_region("size", "float2") + "var own = Row.call(Atlas.rect_get_region(a, \"trim\", AtlasRegion.trimmed), [\"size\", \"valid\"])\n" +
           module_region + "[own, Row.call(Atlas.rect_get_region(a, \"hero\"), [\"valid\", \"size\"])]",
       "[[[30, 40], true], [true, [64, 32]]]"},
      {own_region("uv", "float4") + "var own = Row.call(Atlas.rect_get_region(a, \"hero\"), [\"uv\", \"valid\"])\n" + module_region +
           "[own, Row.call(Atlas.rect_get_region(a, \"hero\"), [\"valid\", \"size\"])]",
       "[[[0.0390625, 0.15625, 0.1640625, 0.65625], true], [true, [64, 32]]]"},
      {"[Atlas.rect_get_frame(a, \"trim\"), Atlas.rect_get_rect(a, \"hero\"), Atlas.rect_get_rotated(a, \"hero\"), "
       "Atlas.rect_get_pivot(a, \"hero\")]",
       "[[2, 3, 40, 50], [10, 20, 32, 64], true, [0.5, 0.5, 0, 0]]"},
      {"[Atlas.rect_exists(a, \"none\"), Atlas.rect_get_rect(a, \"none\"), Atlas.rect_get_pivot(a, \"none\"), "
       "Atlas.rect_get_rotated(a, \"none\"), Atlas.rect_remove(a, \"none\"), Row.call(Atlas.rect_get_region(a, \"none\"), All)]",
       "[false, [0, 0, 0, 0], [0, 0, 0, 0], false, false, [false, false, false, [0, 0, 1, 1], [0, 0], [0, 0], [0, 0], "
       "[0.5, 0.5]]]"},
      {"[Atlas.rect_id_at(a, -1), Atlas.rect_id_at(a, 0), Atlas.rect_id_at(a, 1), Atlas.rect_id_at(a, 2), "
       "Atlas.rect_id_at(a, 1e300)]",
       "[null, hero, trim, null, null]"},
      {"[Atlas.rect_remove(a, \"hero\"), Atlas.rect_exists(a, \"hero\"), Atlas.rect_count(a), Atlas.rect_id_at(a, 0)]",
       "[true, false, 1, trim]"},
      // 0 and a dead atlas give zero answers and change nothing.
      {"Atlas.destroy(a)\nAtlas.rect_add(a, \"late\", [0, 0, 0, 0], [0, 0, 1, 1], false)\n"
       "[Atlas.valid(a), Atlas.rect_count(a), Atlas.get_size(a), Atlas.rect_id_at(a, 0), Atlas.valid(0), Atlas.rect_count(0), "
       "Atlas.rect_exists(0, \"hero\"), Row.call(Atlas.rect_get_region(0, \"hero\"), [\"valid\"])]",
       "[false, 0, [0, 0], null, false, 0, false, [false]]"},
      {"Atlas.valid(null)", "<error: invalid atlas (null)>"},
      {"Atlas.rect_count(m)", "<error: invalid atlas>"},
      {"Atlas.create([1, 1], null)", "<error: invalid material (null)>"},
      {"Atlas.create([1, 1], a)", "<error: invalid material>"},
      {"Atlas.create([1], 0)", "<error: float2 arguments require at least 2 elements (x,y)>"},
      {"Atlas.rect_add(a, \"x\", [0, 0, 0, 0], [0, 0], false)", "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
      {"Atlas.get_material(Atlas.create([8, 8], m)) == m", "true"},
  };
  check_cases(kSuite, f.t, setup, cases, sizeof(cases) / sizeof(cases[0]));

  // Destroying an atlas twice, or 0, is quiet: the dead one and none are passed over.
  std::string twice_destroyed;
  const i32 destroy_lines = vorn::test::count_problem_lines("", [&] {
    twice_destroyed = f.t.eval(setup + "var b = Atlas.create([8, 8], 0)\nAtlas.destroy(a)\nAtlas.destroy(a)\nAtlas.destroy(0)\n"
                                       "[Atlas.valid(a), Atlas.valid(b)]");
  });
  EXPECT("a second destroy and a destroy of 0 log nothing and leave other atlases (got " + twice_destroyed + ", " +
             std::to_string(destroy_lines) + " lines)",
         twice_destroyed == "[false, true]" && destroy_lines == 0);

  // A second rect of a name is refused with a log line and leaves the first as it was.
  LogCapture twice;
  std::string got = f.t.eval(setup + "Atlas.rect_add(a, \"hero\", [0, 0, 0, 0], [0, 0, 8, 8], false)\n"
                                     "[Atlas.rect_count(a), Atlas.rect_get_rect(a, \"hero\"), Atlas.rect_get_rotated(a, \"hero\")]");
  EXPECT("a second rect named \"hero\" is refused and logged (got " + got + ")",
         got == "[2, [10, 20, 32, 64], true]" && twice.has("rect `hero` is already in the atlas"));
}

// A game on the null device makes a text with a styled range, adds its geometry to a set and
// submits it, and builds an atlas with two rects whose regions it reads.
void game() {
  using namespace vorn::script::project_testing;
  if (!dev_runtime_runs_projects())
    return VORN_SKIP(kSuite, "a game draws a text", "the stored development runtime does not run projects yet");
  TempDir t;
  std::string project = copy_sample(t);
  put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc, Material, TextAlign, Atlas, AtlasRegion
import "vorn: render/font" for Font
import "vorn: assets" for Assets
import "vorn: blocks" for Block
import "vorn: bytes" for Floats

class Game {
  construct new(handler) {
    _ticks = 0
  }

  ready() {
)GAME" + std::string(kGameScreen) + R"GAME(    var font = Assets.get_handle("vorn: type/font.asset", "vorn: font/lato")
    _material = Material.create("vorn: material_basis/font")
    _text = Render.create_text(_material == null ? 0 : _material, 16, font, [1, 1, 1, 1], _set)
    Render.text_set_align(_text, TextAlign.left, TextAlign.top)
    Render.text_set_bounds(_text, 0, 0, 400, 100)
    Render.text_set_attr(_text, 0, 4, 4, "tip", "greeting")
    Render.text_set_attr(_text, 0, 4, 5, "color", [1, 0, 0, 1])
    Render.text_set_text_buffer(_text, "Hello [world](color=#00ff00)")
    Render.text_commit(_text)
    var geometry = Render.text_get_geometry(_text)
    var listed = Render.set_get_geometry(_set, []).contains(geometry)
    var glyph = Font.get_glyph(font, 65)
    Sys.print("fixture / text / ready %(Render.valid_text(_text)) %(listed) %(Render.text_get_character_count(_text)) %(Render.text_get_attr_string(_text, 1, "tip")) %(glyph != null && glyph.count == 7)")

    _atlas = Atlas.create([128, 64], 0)
    Atlas.rect_add(_atlas, "one", [0, 0, 0, 0], [0, 0, 16, 32], true)
    Atlas.rect_add(_atlas, "two", [1, 2, 20, 20], [16, 0, 18, 16], false)
    var size = Fn.new {|name|
      var b = Atlas.rect_get_region(_atlas, name, AtlasRegion.full)
      return Block.field_get(b, Block.get_at(b, 0), Block.field_index(b, "size"))
    }
    Sys.print("fixture / atlas / regions %(Atlas.rect_count(_atlas)) %(size.call("one")) %(size.call("two"))")
  }

  tick(delta) {
    Render.submit_view(_set, _path, _view)
    _ticks = _ticks + 1
    Sys.print("fixture / text / submitted %(_ticks)")
    if (_ticks >= 2) IO.shutdown()
  }

  destroy() {
    Atlas.destroy(_atlas)
    Render.destroy_text(_text)
    if (_material != null && _material != 0) Material.destroy(_material)
    Render.destroy_set(_set)
    Render.destroy_render_view(_view)
    Render.destroy_path(_path)
  }
}
)GAME");
  ChildRun r = run_engine(project, {"run"});
  EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("its text is live, in the set, laid out from the markup's plain text, with its range styled (a value text never interned reads back null) and a glyph read",
         has(r, "fixture / text / ready true true 11 null true"));
  EXPECT("its atlas holds two rects; the rotated one reports its size turned",
         has(r, "fixture / atlas / regions 2 [32, 16] [18, 16]"));
  EXPECT("it submitted on two ticks", has(r, "fixture / text / submitted 2"));
  EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
  if (r.exit_code != 0 || !has(r, "ready true true 11")) spdlog::info("{}\n", r.out);
}

}  // namespace

static void register_script_render_text() {
  vorn::test::register_test("script.render.text", "every method binds", binds_every_method);
  vorn::test::register_test("script.render.text", "text objects", text_objects);
  vorn::test::register_test("script.render.text", "text attributes", text_attributes);
  vorn::test::register_test("script.render.text", "fonts", fonts);
  vorn::test::register_test("script.render.text", "atlases", atlases);
  vorn::test::register_test("script.render.text", "a game draws a text and reads atlas regions", game);
}
VORN_TEST_REGISTRAR(register_script_render_text);

}}  // namespace VORN_UNIT
#undef TEXT_SCRIPT
