// Suite "script.scene": the classes Text, Tags, Values and Parallax2D driven through a VM of the
// case's own on the null device: the engine's four modules bind whole; localisation arguments
// are checked whole (count, type, null key) and inserted as written; the refusals of entities
// without a text or tag record; tag order and the world listing; value types, defaults and
// precision; and the parallax getters.

#include <climits>
#include <string>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.text.h"
#include "core/runtime/world/vorn.world.text.tests.h"
#include "core/runtime/world/vorn.world.values.h"

namespace vorn::world::scene_bind_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.scene");

namespace {

using test_support::script_entity;

const ID32 kFontId = core::id32("test: font/script_scene");

using test_support::ModuleFile;
const ModuleFile kModules[] = {
    {text::kModifierName, "modules/vorn/assets/system/text.modifier.wren", "Text", 36},
    {tags::kModifierName, "modules/vorn/assets/system/tags.modifier.wren", "Tags", 8},
    {values::kModifierName, "modules/vorn/assets/system/values.modifier.wren", "Values", 19},
    {parallax2D::kModifierName, "modules/vorn/assets/system/parallax2D.modifier.wren", "Parallax2D", 4},
};

std::string import_lines() { return test_support::import_lines(kModules, sizeof(kModules) / sizeof(kModules[0])); }

// The text fixture's null device, material, font and strings, a world, and a VM that imports
// the four modules.
struct SceneVM {
  text_fixture::TextStage stage{kFontId};
  render::Material material = stage.material;
  render::Font font = stage.font;
  World w = 0;
  test_support::BindingVM script{"scene_bind_case_", import_lines()};
  bool declared = true;
  std::string setup;

  SceneVM() {
    w = create(strings::add("script.scene.test"));
    declared = test_support::declare_modules(script, kModules, sizeof(kModules) / sizeof(kModules[0]));
    setup = "var M = " + test_support::script_handle(material, core::Tag::mat) + "\nvar F = " + std::to_string(font) +
            "\nvar W = " + test_support::script_world(w) + "\n";
  }
  ~SceneVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
  }
  Entity entity() { return entity::create(w); }
  std::string run(const std::string& body) { return script.run(setup + body); }
  // An entity with a created text (empty), its script handle in E.
  std::string with_text(Entity e) {
    return "var E = " + script_entity(e) + "\nText.create(E, M, 16, F, [1, 1, 1, 1])\n";
  }
};

std::string id_number(const char* text) { return std::to_string(core::id32(text)); }

struct Case {
  std::string body, expect;
};

// Each body's answer against its expectation; a failure shows what came back.
void check_cases(SceneVM& t, const Case* cases, u64 count) {
  for (u64 i = 0; i < count; ++i) {
    const std::string got = t.run(cases[i].body);
    EXPECT(cases[i].body + "\n  -> " + got, got == cases[i].expect);
  }
}

void module_case() {
  SceneVM t;
  EXPECT("the four modules declare with every foreign method bound", t.declared);
  for (const ModuleFile& m : kModules)
    EXPECT(std::string(m.class_name) + " has its rows", bind::bound_signatures(m.module, m.class_name).size() == m.rows);
}

void text_case() {
  SceneVM t;
  if (!t.font) {
    VORN_SKIP(kSuite, "text", "the Lato font file is not installed");
    return;
  }
  const Entity e = t.entity(), bare = t.entity();
  const std::string E = t.with_text(e), B = script_entity(bare);
  std::string sixteen = "[", seventeen;
  for (int i = 0; i < 16; ++i) sixteen += std::string(i ? ", " : "") + "\"a" + std::to_string(i) + "\"";
  seventeen = sixteen + ", \"x\"]";
  sixteen += "]";
  const std::string no_material = "!text requires a material instance (i.e from Assets.material())";
  const std::string no_text = "!entity `" + std::to_string(bare) + "` has no text! use Text.create first";
  const Case cases[] = {
      {"Text.create(" + B + ", null, 16, F, [1, 1, 1, 1])", no_material},
      {"Text.create(" + B + ", \"m\", 16, F, [1, 1, 1, 1])", no_material},
      {"return Text.has(" + B + ")", "false"},
      {"Text.create(" + B + ", " + B + ", 16, F, [1, 1, 1, 1])", "!invalid material"},
      {"Text.create(" + B + ", M, 16, 0, [1, 1, 1, 1])", "!invalid font!"},
      {E + "return [Text.has(E), Text.get_text(E) is String, Text.get_text(E), Text.get_size(E)]", "[true, true, , 16]"},
      // Localisation arguments.
      {E + "Text.set_loc_with_args(E, \"game\", \"greet\", " + seventeen + ")",
       "!arguments to the localization key has a max of 16 args!"},
      {E + "Text.set_loc_with_args(E, \"game\", \"greet\", " + sixteen + ")\nreturn Text.get_text(E)", "a0 meets a1"},
      {E + "Text.set_text_buffer(E, \"kept\")\nvar r = Fiber.new { Text.set_loc_with_args(E, \"game\", \"greet\", "
           "[\"a\", 3]) }.try()\nreturn [r, Text.get_text(E)]",
       "[arguments to the localization key must be strings!, kept]"},
      {E + "Text.set_loc_with_args(E, \"game\", null, [\"a\"])", "!invalid usage, use set_loc without args for clearing loc!"},
      {E + "Text.set_loc_with_args(E, \"game\", \"twice\", [\"x\", \"y\"])\nreturn Text.get_text(E)", "x, x and y but not {2}"},
      {E + "Text.set_loc_with_args(E, \"game\", \"greet\", [\"$&\", \"$$\"])\nreturn Text.get_text(E)", "$& meets $$"},
      {E + "Text.set_loc(E, \"game\", \"no such key\")\nreturn Text.get_text(E)", "MISSING.STRING"},
      {E + "Text.set_loc(E, \"game\", \"greet\")\nreturn Text.get_text(E)", "{0} meets {1}"},
      {E + "Text.set_loc(E, \"game\", \"greet\")\nText.set_loc(E, \"game\", null)\nreturn Text.get_text(E)", ""},
      {E + "Text.set_text_buffer(E, 5)", "!required a string argument for set text buffer"},
      // Attributes, alignment.
      {E + "Text.set_attr(E, 0, 3, 7, \"name\", 1)", "!tried to set attr with invalid type"},
      {E + "Text.set_attr(E, 0, 3, 1, \"name\", \"s\")", "!handle needs to be Num"},
      {E + "Text.set_align(E, 2, 3)\nText.set_align(E, 1)\nreturn [Text.get_align(E), Text.get_align_vertical(E)]", "[1, 3]"},
      {E + "Text.set_style(E, 7)\nText.set_max_visible(E, 4.7)\nreturn [Text.get_style(E), Text.get_max_visible(E)]", "[7, 4]"},
      {E + "Text.set_align_vertical(E, 0)\nText.set_align(E, 2)\nreturn [Text.get_align(E), Text.get_align_vertical(E)]", "[2, 0]"},
      {E + "Text.set_align_vertical(E, 9)\nreturn Text.get_align_vertical(E)", "4"},
      // Both ends of the range are kept; one past either end is the default.
      {E + "Text.set_align(E, 4, 3)\nvar kept = [Text.get_align(E), Text.get_align_vertical(E)]\nText.set_align(E, 5, -1)\n"
           "return kept + [Text.get_align(E), Text.get_align_vertical(E)]",
       "[4, 3, 0, 4]"},
      {E + "Text.set_max_visible_rate(E, -2.5)\nText.set_size(E, 21)\nText.set_color(E, [0.25, 0.5, 0.75, 1])\n"
           "return [Text.get_max_visible_rate(E), Text.get_size(E), Text.get_color(E), Text.get_font(E) == F]",
       "[-2.5, 21, [0.25, 0.5, 0.75, 1], true]"},
      {E + "Text.set_bounds(E, 1, 2, 30, 40)\nreturn Text.get_bounds(E)", "[1, 2, 30, 40]"},
      {E + "Text.set_font(E, 0)", "!invalid font!"},
      {E + "Text.set_max_visible_rate(E, \"fast\")", "!argument must be a number."},
      {E + "Text.set_text_buffer(E, \"Hello\")\nText.commit(E)\nvar b = Text.get_extents(E, 0, -1)\n"
           "return [b[2] > 0 && b[3] > 0, Text.contains(E, b[0], b[1]), Text.contains(E, b[0] + b[2], b[1] + b[3]), "
           "Text.contains(E, b[0] - 1, b[1])]",
       "[true, true, true, false]"},
      // No text record: setters refuse, getters answer neutrally.
      {"Text.set_size(" + B + ", 3)", no_text},
      {"Text.set_loc_with_args(" + B + ", \"game\", \"greet\", [\"a\"])", no_text},
      {"return [Text.get_size(" + B + "), Text.get_text(" + B + "), Text.get_render_text(" + B + "), Text.contains(" + B +
           ", 0, 0)]",
       "[0, , null, false]"},
      {"return [Text.get_font(" + B + "), Text.get_color(" + B + "), Text.get_style(" + B + "), Text.get_max_visible(" + B +
           "), Text.get_max_visible_rate(" + B + "), Text.get_align(" + B + "), Text.get_align_vertical(" + B + "), Text.get_bounds(" +
           B + "), Text.get_extents(" + B + ", 0, -1), Text.get_geometry(" + B + ")]",
       "[0, [0, 0, 0, 0], 0, 0, 0, 0, 4, [0, 0, 0, 0], [0, 0, 0, 0], null]"},
      {"Text.set_attr(" + B + ", 0, 1, 3, \"a\", 1)", no_text},
      {"Text.set_max_visible_rate(" + B + ", 1)", no_text},
      {"Text.set_own_material(" + B + ", true)", no_text},
      // The entity's own error stands even when a later argument is wrong too.
      {"Text.set_text_buffer(" + B + ", 5)", no_text},
      {"Text.set_loc_with_args(" + B + ", \"game\", null, [\"a\"])", no_text},
      {"Text.set_attr(" + B + ", 0, 1, 1, \"a\", \"s\")", no_text},
      {"Text.set_font(" + B + ", 0)", no_text},
      {"Text.set_text_buffer(0, 5)", "!invalid or destroyed entity `0` for arg `entity`!"},
      {"Text.get_size(0)", "!invalid or destroyed entity `0` for arg `entity`!"},
  };
  check_cases(t, cases, sizeof(cases) / sizeof(cases[0]));

  {
    // A second font: set_font moves the text to it.
    const ID32 other = core::id32("test: font/script_scene_other");
    render::test::load_face(other, render::test::face_file(render::test::kLatoFile));
    const render::Font g = render::test::load_font(other, render::test::lato_ascii());
    const std::string G = std::to_string(g);
    EXPECT("a second font loads", g && g != t.font);
    EXPECT("Text.set_font moves the text to the font given",
           t.run(E + "Text.set_font(E, " + G + ")\nreturn [Text.get_font(E) == " + G + ", Text.get_font(E) == F]") == "[true, false]");
  }
  const std::string effects = E + "Text.set_outline(E, 2, 0.5, [1, 0.5, 0.25, 0.75], [1, -2])\n"
                                  "Text.set_shadow(E, 3, 1.5, [0.2, 0.4, 0.6, 0.8], [-3, 4])\n";
  t.run(effects);
  const render::TextData* d = render::text::data(text::get_render_text(e));
  EXPECT("a radius turns the outline and the shadow on", d && d->outline.enabled && d->shadow.enabled);
  auto effect_is = [](const render::TextStyleEffect& x, f32 radius, f32 softness, glm::vec4 color, glm::vec2 offset) {
    return x.radius == radius && x.softness == softness && x.color.color == color && x.offset == offset;
  };
  EXPECT("set_outline keeps its radius, softness, colour and offset",
         d && effect_is(d->outline, 2, 0.5f, {1, 0.5f, 0.25f, 0.75f}, {1, -2}));
  EXPECT("set_shadow keeps its radius, softness, colour and offset",
         d && effect_is(d->shadow, 3, 1.5f, {0.2f, 0.4f, 0.6f, 0.8f}, {-3, 4}));
  t.run(E + "Text.set_outline(E, 0, 1, [1, 0, 0, 1], [1, 1])\nText.set_shadow(E, 0, 5, [1, 1, 1, 1], [0, 0])");
  d = render::text::data(text::get_render_text(e));
  EXPECT("radius 0 turns them off whatever the rest", d && !d->outline.enabled && !d->shadow.enabled);

  // Each attribute kind lands as one explicit run of its type over [first, last], its name
  // hashed and its value its own.
  t.run(E + "Text.set_text_buffer(E, \"Hello world\")\nText.attr_clear(E)\n"
            "Text.set_attr(E, 0, 2, 1, \"h\", 77)\nText.set_attr(E, 1, 3, 2, \"h64\", 1099511627776)\n"
            "Text.set_attr(E, 2, 5, 3, \"weight\", 0.75)\nText.set_attr(E, 3, -1, 4, \"face\", \"bold\")\n"
            "Text.set_attr(E, 4, 6, 5, \"tint\", [0.1, 0.2, 0.3, 0.4])\nText.set_attr(E, 5, 9, 6, \"shift\", [2, -3])\n"
            "Text.set_own_material(E, true)\n");
  d = render::text::data(text::get_render_text(e));
  using AT = render::TextAttrType;
  auto run_of = [&](const char* name) -> const render::TextAttr* {
    if (!d) return nullptr;
    for (const render::TextAttr& a : d->explicit_attrs)
      if (a.name == core::hash_32(name, strlen(name))) return &a;
    return nullptr;
  };
  auto spans = [](const render::TextAttr* a, AT type, i32 start, i32 length) {
    return a && a->type == type && a->start == start && a->length == length;
  };
  const render::TextAttr *h = run_of("h"), *h64 = run_of("h64"), *weight = run_of("weight"), *face = run_of("face"),
                         *tint = run_of("tint"), *shift = run_of("shift");
  EXPECT("set_attr kind 1: a handle over characters 0 to 2", spans(h, AT::handle, 0, 3) && h->handle == 77);
  EXPECT("set_attr kind 2: a 64-bit handle", spans(h64, AT::handle64, 1, 3) && h64->handle64 == (1ull << 40));
  EXPECT("set_attr kind 3: a number", spans(weight, AT::number, 2, 4) && weight->number == 0.75);
  EXPECT("set_attr kind 4: a hashed string to the end", spans(face, AT::string, 3, INT_MAX - 3) && face->string == core::hash_32("bold", 4));
  EXPECT("set_attr kind 5: a float4", spans(tint, AT::float4, 4, 3) && tint->float4 == glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT("set_attr kind 6: a float2", spans(shift, AT::float2, 5, 5) && shift->float2 == glm::vec2(2, -3));
  EXPECT("Text.set_own_material gives the text a material of its own", d && d->own_material == 1);
  t.run(E + "Text.attr_clear(E)");
  d = render::text::data(text::get_render_text(e));
  EXPECT("Text.attr_clear drops every run", d && d->explicit_attrs.count == 0);

  EXPECT("get_extents of one character is narrower than the whole text",
         t.run(E + "Text.set_text_buffer(E, \"Hello\")\nText.commit(E)\nvar one = Text.get_extents(E, 0, 0)\n"
                   "return [one[2] > 0, one[2] < Text.get_extents(E, 0, -1)[2]]") == "[true, true]");
  {
    // A range of first to last is get_extents of last - first + 1 characters; a last before
    // first is an empty range.
    struct Range {
      i32 first, last, count;
    };
    const Range ranges[] = {{1, 3, 3}, {2, 2, 1}, {3, 1, 0}};
    for (const Range& r : ranges) {
      const glm::vec4 want = text::get_extents(e, r.first, r.count);
      const std::string got = t.run(E + "return Text.get_extents(E, " + std::to_string(r.first) + ", " + std::to_string(r.last) + ")");
      const std::string expect = t.run("return [" + std::to_string(want.x) + ", " + std::to_string(want.y) + ", " +
                                       std::to_string(want.z) + ", " + std::to_string(want.w) + "]");
      EXPECT("get_extents(E, " + std::to_string(r.first) + ", " + std::to_string(r.last) + ") is the text's extents of " +
                 std::to_string(r.count) + " characters",
             got == expect);
    }
  }
  EXPECT("get_render_text and get_geometry answer the text's own handles",
         t.run(E + "return [Text.get_render_text(E) == " + test_support::script_handle(text::get_render_text(e), core::Tag::text) +
               ", Text.get_geometry(E) == " + test_support::script_handle(text::get_geometry(e), core::Tag::geo) + "]") ==
             "[true, true]");

  EXPECT("Text.destroy drops the record and later setters refuse",
         t.run(E + "Text.destroy(E)\nvar r = Fiber.new { Text.commit(E) }.try()\nreturn [Text.has(E), r != null]") ==
             "[false, true]");
}

void tags_case() {
  SceneVM t;
  const Entity e = t.entity(), bare = t.entity();
  const std::string E = "var E = " + script_entity(e) + "\n", B = script_entity(bare);
  const std::string gone = "!entity `" + std::to_string(e) + "` has no tags (Tags.destroy dropped them)!";
  const Case cases[] = {
      {E + "Tags.create(E)\nTags.add(E, \"a\")\nTags.add(E, \"b\")\nTags.add(E, \"c\")\nTags.remove(E, \"a\")\nreturn Tags.list(E)",
       "[" + id_number("c") + ", " + id_number("b") + "]"},
      {E + "Tags.add(E, \"b\")\nTags.remove(E, \"never\")\nreturn [Tags.list(E).count, Tags.list(W, \"b\").count, Tags.list(W, \"b\")[0] == E]",
       "[2, 1, true]"},
      {"return Tags.list(W, \"nobody\")", "[]"},
      {"return Tags.list(0, \"a\")", "!world `0` is an invalid world?!"},
      {E + "return [Tags.has(E), Tags.has_tag(E, \"c\"), Tags.has_tag(E, \"a\"), Tags.has_tag(" + B + ", \"c\")]",
       "[true, true, false, false]"},
      {"Tags.add(" + B + ", \"c\")", "!missing Tags modifier while calling Tags API!"},
      {"return Tags.list(" + B + ")", "!missing Tags modifier while calling Tags API!"},
      {E + "Tags.destroy(E)\nreturn [Tags.has(E), Tags.has_tag(E, \"c\"), Tags.list(W, \"c\")]", "[false, false, []]"},
      {E + "Tags.add(E, \"d\")", gone},
      {E + "Tags.remove(E, \"c\")", gone},
      {E + "return Tags.list(E)", gone},
      // create again while the modifier stays attached: the record comes back and works
      {E + "Tags.create(E)\nTags.add(E, \"e\")\nreturn [Tags.has(E), Tags.has_tag(E, \"e\"), Tags.list(W, \"e\").count == 1 && Tags.list(W, \"e\")[0] == E]",
       "[true, true, true]"},
  };
  check_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
  const char* text = strings::find(core::id32("c"));
  EXPECT("an added tag's id turns back into its text", text && std::string(text) == "c");
}

void values_case() {
  SceneVM t;
  const Entity e = t.entity(), bare = t.entity(), keyed = t.entity();
  const std::string E = "var E = " + script_entity(e) + "\n", B = script_entity(bare);
  const std::string K = "var K = " + script_entity(keyed) + "\n";
  const Case cases[] = {
      {E + "Values.create(E)\nValues.set_number(E, \"hp\", 3)\nvar a = Values.get_type(E, \"hp\")\nValues.set_bool(E, \"hp\", true)\n"
           "return [a, Values.get_type(E, \"hp\"), Values.get_bool(E, \"hp\", false)]",
       "[2, 1, true]"},
      {E + "return [Values.get_number(E, \"hp\", 7), Values.get_number(E, \"missing\", 7), Values.get_type(E, \"missing\")]",
       "[7, 7, 0]"},
      {E + "return [Values.get_string(E, \"missing\", \"none\"), Values.get_string(E, \"missing\", null)]", "[none, ]"},
      {E + "Values.set_string(E, \"s\", \"long text\", null)\nreturn [Values.get_string(E, \"s\", \"\"), Values.get_bool(E, \"s\", false)]",
       "[long text, false]"},
      {E + "Values.set_number(E, \"n\", 5)\nreturn [Values.get_float4(E, \"n\", [1, 2, 3, 4]), Values.get_float4(E, \"n\", null), "
           "Values.get_float2(E, \"n\", [8, 9])]",
       "[[1, 2, 3, 4], [0, 0, 0, 1], [8, 9]]"},
      {E + "Values.set_float2(E, \"p\", 0.1, 0.2)\nvar v = Values.get_float2(E, \"p\", [0, 0])\nreturn v[0] == 0.1 && v[1] == 0.2",
       "true"},
      {E + "Values.set_float3(E, \"q\", 0.1, 0.2, 0.3)\nvar v = Values.get_float3(E, \"q\", [0, 0])\n"
           "return [v.count, v[0] != 0.1 && (v[0] - 0.1).abs < 1e-7, v[2] != 0.3 && (v[2] - 0.3).abs < 1e-7]",
       "[3, true, true]"},
      {E + "Values.set_float3(E, \"q3\", 1, 2, 3)\nValues.set_float4(E, \"q4\", 5, 6, 7, 8)\n"
           "return [Values.get_float3(E, \"q3\", [0, 0, 0]), Values.get_float4(E, \"q4\", [0, 0, 0, 0])]",
       "[[1, 2, 3], [5, 6, 7, 8]]"},
      {E + "return Values.get_float3(E, \"none\", [1, 2])", "[1, 2, 0]"},
      {E + "return Values.get_float2(E, \"none\", 5)", "!float2 expected a list as input"},
      {E + "return Values.get_float4(E, \"none\", [1, 2])", "!float4 arguments require at least 4 elements (x,y,z,w)"},
      {K + "Values.create(K)\nValues.set_number(K, \"a\", 1)\nValues.set_number(K, \"b\", 2)\n"
           "Values.remove_key(K, \"a\")\nreturn [Values.get_keys(K), Values.has_key(K, \"a\")]",
       "[[" + id_number("b") + "], false]"},
      {E + "Values.destroy(E)\nreturn [Values.has(E), Fiber.new { Values.get_keys(E) }.try()]",
       "[false, missing Values modifier while calling Values API!]"},
      {E + "Values.create(E)\nValues.set_number(E, \"hp\", 9)\nreturn [Values.has(E), Values.get_number(E, \"hp\", 0)]",
       "[true, 9]"},
      {"return Values.get_number(" + B + ", \"a\", 1)", "!missing Values modifier while calling Values API!"},
      {"Values.remove_key(" + B + ", \"a\")\nValues.destroy(" + B + ")\nreturn Values.has(" + B + ")", "false"},
  };
  check_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
}

Entity layer_with(World w, const std::string& fields) {
  Entity e = entity::create(w);
  modifier_create(parallax2D::kModifier, e, [fields](const ModifierInitInfo& info) {
    const std::string text = "{ " + fields + " }";
    blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
  });
  test_support::settle_world(w);
  return e;
}

void parallax_case() {
  SceneVM t;
  const Entity fg = layer_with(t.w, "mode = \"foreground\" distance = 0.5 foreground_ratio = 3");
  const Entity fx = layer_with(t.w, "mode = \"foreground\" distance = 0.5 foreground_ratio = 3 axes = \"x\"");
  const Entity custom = layer_with(t.w, "mode = \"custom\" ratio = [0.2 0.7] zoom = \"custom\" zoom_distance = 0.25");
  const Entity plain = t.entity();
  const auto factor = [](Entity e) { return "Parallax2D.get_factor(" + script_entity(e) + ")"; };
  const Case cases[] = {
      {"return " + factor(fg), "[2, 2]"},
      {"return " + factor(fx), "[2, 1]"},
      {"var f = " + factor(custom) + "\nreturn (f[0] - 0.2).abs < 1e-6 && (f[1] - 0.7).abs < 1e-6", "true"},
      {"return Parallax2D.get_zoom_factor(" + script_entity(custom) + ")", "0.25"},
      {"return Parallax2D.get_zoom_factor(" + script_entity(fg) + ")", "2"},
      {"return [" + factor(plain) + ", Parallax2D.get_zoom_factor(" + script_entity(plain) + "), Parallax2D.get_camera(" +
           script_entity(plain) + ")]",
       "[[1, 1], 1, null]"},
      {"Parallax2D.rebase(" + script_entity(plain) + ")\nreturn Parallax2D.get_camera(" + script_entity(fg) + ")", "null"},
  };
  check_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
  // With a default camera in the world a layer answers that camera.
  const Entity cam = entity::create(t.w);
  camera::create(cam);
  camera::set_default(t.w, cam);
  const Case with_camera[] = {
      {"return Parallax2D.get_camera(" + script_entity(fg) + ") == " + script_entity(cam), "true"},
  };
  check_cases(t, with_camera, 1);
}


// A game headless on the null device gives an entity a localised text with two arguments, tags
// it, stores values and reads them back, and logs the text.
void game_case() {
  using namespace vorn::script::project_testing;
  if (!dev_runtime_runs_projects())
    return VORN_SKIP(kSuite, "a game", "the stored development runtime does not run projects yet");
  vorn::test::TempDir t;
  const std::string project = copy_sample(t);
  put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: render" for Material
import "vorn: assets" for Assets
import "vorn: string" for Loc
import "vorn: system/text.modifier" for Text
import "vorn: system/tags.modifier" for Tags
import "vorn: system/values.modifier" for Values

class Game {
  construct new(handler) {}

  ready() {
    Loc.add("en", "game", "meet", "{0} meets {1}, {0} waves")
    Loc.set_language("en")
    _world = World.create_("scene")
    _e = Entity.create(_world)
    var font = Assets.get_handle("vorn: type/font.asset", "vorn: font/lato")
    _material = Material.create("vorn: material_basis/font")
    Text.create(_e, _material == null ? 0 : _material, 16, font, [1, 1, 1, 1])
    Text.set_loc_with_args(_e, "game", "meet", ["alice", "bob"])
    Tags.create(_e)
    Tags.add(_e, "hero")
    Tags.add(_e, "friend")
    Values.create(_e)
    Values.set_number(_e, "hp", 12)
    Values.set_string(_e, "name", "alice", null)
    Values.set_float2(_e, "spawn", 3, 4)
    Sys.print("scene / text / %(Text.get_text(_e))")
    Sys.print("scene / tags / %(Tags.list(_e).count) %(Tags.list(_world, "hero")[0] == _e) %(Tags.has_tag(_e, "friend"))")
    Sys.print("scene / values / %(Values.get_number(_e, "hp", 0)) %(Values.get_string(_e, "name", null)) %(Values.get_float2(_e, "spawn", [0, 0]))")
  }

  tick(delta) { IO.shutdown() }

  destroy() {
    World.destroy_(_world)
    if (_material != null && _material != 0) Material.destroy(_material)
  }
}
)GAME");
  ChildRun r = run_engine(project, {"run"});
  EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("it ran on the null device", has(r, "using the null device"));
  EXPECT("its text shows both arguments, the first twice", has(r, "scene / text / alice meets bob, alice waves"));
  EXPECT("its tags list it", has(r, "scene / tags / 2 true true"));
  EXPECT("its values read back", has(r, "scene / values / 12 alice [3, 4]"));
  EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
  if (r.exit_code != 0 || !has(r, "scene / text / alice")) spdlog::info("{}\n", r.out);
}

}  // namespace

static void register_script_scene() {
  test::register_test("script.scene", "modules", module_case);
  test::register_test("script.scene", "text", text_case);
  test::register_test("script.scene", "tags", tags_case);
  test::register_test("script.scene", "values", values_case);
  test::register_test("script.scene", "parallax2D", parallax_case);
  test::register_test("script.scene", "game", game_case);
}
VORN_TEST_REGISTRAR(register_script_scene);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::scene_bind_test
