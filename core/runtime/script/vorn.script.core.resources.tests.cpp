#include <string>

#include <fmt/format.h>

#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.resources");

namespace {

using namespace vorn;
using namespace vorn::script::core_tests;

constexpr const char* kModules =
    "import \"vorn: palette\" for Palette\n"
    "import \"vorn: curve\" for Curve\n"
    "import \"vorn: toggle\" for Toggle\n";

struct Case {
  const char* name;
  const char* body;  // a fiber body; its result is compared as text
  const char* expect;
};

void run_cases(CoreVM& vm, const Case* cases, size_t count, const std::string& prelude = "") {
  for (size_t i = 0; i < count; ++i) {
    std::string got = vm.eval(cases[i].body, kModules + prelude);
    EXPECT(std::string(cases[i].name) + " (got " + got + ")", got == cases[i].expect);
  }
}

// A row type holding one curve item: its kind and a key or a stop.
constexpr const char kItemBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"kind\" type = \"id32\" }\n"
    "    { name = \"key\" type = \".Key\" }\n"
    "    { name = \"stop\" type = \".Stop\" }\n"
    "  ]\n"
    "  types = [\n"
    "    { name = \"Key\" fields = [ { name = \"time\" type = \"number\" } { name = \"value\" type = \"number\" }\n"
    "      { name = \"slope_in\" type = \"number\" } { name = \"weight_in\" type = \"number\" }\n"
    "      { name = \"slope_out\" type = \"number\" } { name = \"weight_out\" type = \"number\" }\n"
    "      { name = \"interp\" type = \"id32\" } { name = \"tangent_in\" type = \"id32\" }\n"
    "      { name = \"tangent_out\" type = \"id32\" } ] }\n"
    "    { name = \"Stop\" fields = [ { name = \"time\" type = \"number\" } { name = \"value\" type = \"float4\" }\n"
    "      { name = \"mid\" type = \"number\" } { name = \"interp\" type = \"id32\" } ] }\n"
    "  ]\n"
    "}\n";

// A stop row laid out otherwise: the stop first, a colour value, a float32 mid and no time.
constexpr const char kColorStopBlock[] =
    "block = {\n"
    "  fields = [ { name = \"stop\" type = \".Stop\" } { name = \"kind\" type = \"id32\" } ]\n"
    "  types = [ { name = \"Stop\" fields = [ { name = \"value\" type = \"color\" } { name = \"mid\" type = \"float32\" } ] } ]\n"
    "}\n";

void _vorn_test_register_script_resources() {
  vorn::test::register_test("script.resources", "Palette", [] {
    CoreVM vm;
    const Case cases[] = {
        {"create gives white entries", "var p = Palette.create(2)\nreturn [Palette.count(p), Palette.color_at(p, 1)]",
         "[2, [1, 1, 1, 1]]"},
        {"empty name stores none",
         "var p = Palette.create(0)\nvar i = Palette.add_color(p, \"\", [0.5, 0, 0, 1])\n"
         "return [i, Palette.name_at(p, i), Palette.index_of(p, \"\")]",
         "[0, null, -1]"},
        {"named entries are found",
         "var p = Palette.create(1)\nPalette.add_color(p, \"sky\", [0, 0, 1, 1])\nPalette.add_color(p, null, [1, 0, 0, 1])\n"
         "return [Palette.index_of(p, \"sky\"), Palette.name_at(p, 1), Palette.index_of(p, \"sea\")]",
         "[1, sky, -1]"},
        {"remove moves later entries down",
         "var p = Palette.create(0)\nPalette.add_color(p, \"a\", [1, 0, 0, 1])\nPalette.add_color(p, \"b\", [0, 1, 0, 1])\n"
         "Palette.remove_color(p, 0)\nreturn [Palette.count(p), Palette.name_at(p, 0), Palette.color_at(p, 0)]",
         "[1, b, [0, 1, 0, 1]]"},
        {"set outside the range is ignored",
         "var p = Palette.create(1)\nPalette.set_color_at(p, 5, [0, 0, 0, 0])\nPalette.set_color_at(p, 0, [0, 0, 0, 1])\n"
         "Palette.set_name_at(p, 0, \"ink\")\nreturn [Palette.color_at(p, 0), Palette.name_at(p, 0), Palette.color_at(p, 5)]",
         "[[0, 0, 0, 1], ink, [1, 1, 1, 1]]"},
        {"dead handle reads neutral",
         "var p = Palette.create(1)\nPalette.destroy(p)\nPalette.destroy(p)\n"
         "return [Palette.valid(p), Palette.count(p), Palette.add_color(p, \"x\", [0, 0, 0, 1]), Palette.color_at(p, 0), "
         "Palette.name_at(p, 0)]",
         "[false, 0, -1, [1, 1, 1, 1], null]"},
        {"a colour that is not four numbers aborts", "var p = Palette.create(0)\nreturn Palette.add_color(p, \"x\", [1, 2])",
         "!"},
        {"remove of the last entry, outside the range ignored",
         "var p = Palette.create(0)\nPalette.add_color(p, \"a\", [1, 0, 0, 1])\nPalette.add_color(p, \"b\", [0, 1, 0, 1])\n"
         "Palette.remove_color(p, 2)\nPalette.remove_color(p, -1)\nvar n = Palette.count(p)\nPalette.remove_color(p, 1)\n"
         "return [n, Palette.count(p), Palette.name_at(p, 0)]",
         "[2, 1, a]"},
        {"clear empties the palette",
         "var p = Palette.create(3)\nPalette.clear_colors(p)\nvar i = Palette.add_color(p, \"z\", [0, 0, 0, 1])\n"
         "return [i, Palette.count(p), Palette.index_of(p, \"z\")]",
         "[0, 1, 0]"},
    };
    for (const Case& c : cases) {
      std::string got = vm.eval(c.body, kModules);
      bool ok = std::string(c.expect) == "!" ? got.rfind("!", 0) == 0 : got == c.expect;
      EXPECT(std::string(c.name) + " (got " + got + ")", ok);
    }

    // Script edits are the service's data, and the slot of a dead palette is refused with its line.
    vm.run("palette_shared", std::string(kModules) +
                                 "var P = Palette.create(0)\nPalette.add_color(P, \"lamp\", [0.25, 0.5, 0.75, 1])\n");
    u32 handle = (u32)vm.number("palette_shared", "P");
    glm::vec4 c = palette::color_at(palette::Palette{handle}, 0);
    EXPECT("edits reach the palette service",
           palette::index_of(palette::Palette{handle}, strings::add("lamp")) == 0 && c.y == 0.5f && c.z == 0.75f);
    palette::destroy(palette::Palette{handle});
    test::LogCapture log(spdlog::level::warn);
    std::string slot = vm.eval(fmt::format("return Palette.get_slot({})", handle), kModules);
    EXPECT("get_slot of a dead palette", slot == "-1" &&
                                             log.has(fmt::format("vorn / palette / get_slot / invalid palette handle `{}`, "
                                                                 "it reads as white",
                                                                 handle)));
  });

  vorn::test::register_test("script.resources", "Curve keys and settings", [] {
    CoreVM vm;
    const Case cases[] = {
        {"a new curve",
         "var c = Curve.create()\nreturn [Curve.get_pre_wrap(c), Curve.get_post_wrap(c), Curve.get_default_interp(c), "
         "Curve.get_mode(c), Curve.get_easing_shape(c), Curve.get_easing_dir(c), Curve.key_count(c)]",
         "[clamp, clamp, curve, keys, linear, ease_out, 0]"},
        {"a key map round-trips",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 2, \"value\": 3, \"slope_in\": 0.5, \"weight_in\": 0.25, "
         "\"slope_out\": -1, \"weight_out\": 0.75, \"interp\": \"linear\", \"tangent_in\": \"free\", "
         "\"tangent_out\": \"free\"})\nvar k = Curve.get_key(c, 0)\n"
         "return [k[\"time\"], k[\"value\"], k[\"slope_in\"], k[\"weight_in\"], k[\"slope_out\"], k[\"weight_out\"], "
         "k[\"interp\"], k[\"tangent_in\"], k[\"tangent_out\"]]",
         "[2, 3, 0.5, 0.25, -1, 0.75, linear, free, free]"},
        {"tangent texts round-trip",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 0, \"tangent_in\": \"aligned\", \"tangent_out\": \"auto_clamped\"})\n"
         "var k = Curve.get_key(c, 0)\nreturn [k[\"tangent_in\"], k[\"tangent_out\"]]",
         "[aligned, auto_clamped]"},
        {"wrong kinds and missing keys read as defaults",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": \"soon\", \"value\": 4, \"interp\": 7})\nvar k = Curve.get_key(c, 0)\n"
         "return [k[\"time\"], k[\"value\"], k[\"slope_in\"], k[\"interp\"], k[\"tangent_in\"], k[\"tangent_out\"]]",
         "[0, 4, 0, unknown, free, free]"},
        {"add_key keeps time order",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 1, \"value\": 10})\n"
         "var i = Curve.add_key(c, {\"time\": 0, \"value\": 5})\nreturn [i, Curve.get_key(c, 1)[\"value\"]]",
         "[0, 10]"},
        {"set_keys replaces in list order, linear keys evaluate between",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 9, \"value\": 9})\n"
         "Curve.set_keys(c, [{\"time\": 0, \"value\": 0, \"interp\": \"linear\"}, {\"time\": 2, \"value\": 4, \"interp\": \"linear\"}])\n"
         "return [Curve.key_count(c), Curve.evaluate(c, 1), Curve.evaluate(c, 5)]",
         "[2, 2, 4]"},
        {"a key out of range reads as defaults",
         "var c = Curve.create()\nvar k = Curve.get_key(c, 3)\nreturn [k[\"time\"], k[\"interp\"], k[\"tangent_out\"]]",
         "[0, unknown, free]"},
        {"wraps, interp, mode and easing are kept",
         "var c = Curve.create()\nCurve.set_pre_wrap(c, \"loop\")\nCurve.set_post_wrap(c, \"pingpong\")\n"
         "Curve.set_default_interp(c, \"discrete\")\nCurve.set_easing(c, \"bounce\", \"ease_in_out\")\n"
         "var mode = Curve.get_mode(c)\nCurve.set_mode(c, \"gradient\")\n"
         "return [Curve.get_pre_wrap(c), Curve.get_post_wrap(c), Curve.get_default_interp(c), mode, Curve.get_mode(c), "
         "Curve.get_easing_shape(c), Curve.get_easing_dir(c)]",
         "[loop, pingpong, discrete, keys, gradient, bounce, ease_in_out]"},
        {"an unknown wrap text reads as clamp",
         "var c = Curve.create()\nCurve.set_pre_wrap(c, \"sideways\")\nreturn Curve.get_pre_wrap(c)", "clamp"},
        {"clone is a copy, reset clears",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 0, \"value\": 1})\nvar d = Curve.clone(c)\nCurve.reset(c)\n"
         "var r = [Curve.key_count(c), Curve.key_count(d), d != c]\nCurve.destroy(d)\nreturn r",
         "[0, 1, true]"},
        {"easing curves",
         "var c = Curve.create_easing(\"quad\", \"ease_in\")\nvar r = [Curve.get_mode(c), Curve.get_easing_shape(c), "
         "Curve.evaluate(c, 0.5)]\nCurve.bake_easing(c, 8)\nr.add(Curve.key_count(c) > 1)\nreturn r",
         "[easing, quad, 0.25, true]"},
        {"a dead curve reads neutral",
         "var c = Curve.create()\nCurve.destroy(c)\nCurve.destroy(c)\nreturn [Curve.valid(c), Curve.key_count(c), "
         "Curve.evaluate_color(c, 0), Curve.get_gradient_row(c)]",
         "[false, 0, [1, 1, 1, 1], -1]"},
        {"a key that is not a map aborts", "var c = Curve.create()\nreturn Curve.add_key(c, 3)", "!key must be a map."},
        {"count is the live curves",
         "var n = Curve.count()\nvar c = Curve.create()\nvar m = Curve.count()\nCurve.destroy(c)\nreturn [m - n, Curve.count() - n]",
         "[1, 0]"},
        {"remove_key takes the first and the last, outside the range is ignored",
         "var c = Curve.create()\nfor (t in [0, 1, 2, 3]) Curve.add_key(c, {\"time\": t, \"value\": t * 10})\n"
         "Curve.remove_key(c, 4)\nCurve.remove_key(c, -1)\nCurve.remove_key(c, 0)\nCurve.remove_key(c, 2)\n"
         "return [Curve.key_count(c), Curve.get_key(c, 0)[\"value\"], Curve.get_key(c, 1)[\"value\"]]",
         "[2, 10, 20]"},
        {"clear_keys empties, the settings stay",
         "var c = Curve.create()\nCurve.set_pre_wrap(c, \"loop\")\nCurve.add_key(c, {\"time\": 0, \"value\": 1})\n"
         "Curve.clear_keys(c)\nreturn [Curve.key_count(c), Curve.get_pre_wrap(c)]",
         "[0, loop]"},
        {"set_keys of no list aborts", "var c = Curve.create()\nreturn Curve.set_keys(c, 3)", "!keys must be a list of maps."},
        {"set_keys with an element that is no map aborts and keeps the keys",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 0, \"value\": 1})\n"
         "var f = Fiber.new { Curve.set_keys(c, [{\"time\": 1}, 2]) }\nvar e = f.try()\nreturn [e, Curve.key_count(c)]",
         "[key must be a map., 1]"},
    };
    run_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.resources", "Curve items in block rows", [] {
    if (!vorn::blocks::initialized()) {
      EXPECT("the blocks store runs", false);
      return;
    }
    ID32 type = strings::add("vorn: test/curve.item.block");
    if (!vorn::blocks::has_block(type)) vorn::blocks::define(type, kItemBlock, sizeof(kItemBlock) - 1);
    vorn::blocks::BlockStruct b = vorn::blocks::create(type);
    vorn::blocks::BlockInstance row = b ? vorn::blocks::add(b) : 0;
    EXPECT("the item row exists", b && row);
    if (!b || !row) return;
    std::string target = fmt::format("var B = {}\nvar R = {}\n", (u32)b, (u32)row);
    CoreVM vm;
    test::LogCapture log(spdlog::level::warn);
    const Case cases[] = {
        {"a key goes out to the row and back in as a new key",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 1, \"value\": 7, \"interp\": \"linear\", \"tangent_out\": \"aligned\"})\n"
         "var wrote = Curve.get_item(c, 0, B, R)\nvar d = Curve.create()\nvar at = Curve.add_item(d, B, R)\n"
         "var k = Curve.get_key(d, at)\nreturn [wrote, at, k[\"time\"], k[\"value\"], k[\"interp\"], k[\"tangent_out\"]]",
         "[true, 0, 1, 7, linear, aligned]"},
        {"set_item replaces the key",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 1, \"value\": 7})\nCurve.get_item(c, 0, B, R)\n"
         "var d = Curve.create()\nCurve.add_key(d, {\"time\": 1, \"value\": 0})\n"
         "return [Curve.set_item(d, 0, B, R), Curve.get_key(d, 0)[\"value\"]]",
         "[true, 7]"},
        {"get_item outside the range writes nothing", "var c = Curve.create()\nreturn Curve.get_item(c, 0, B, R)", "false"},
        {"a key row refused by a gradient",
         "var c = Curve.create()\nCurve.add_key(c, {\"time\": 0, \"value\": 1})\nCurve.get_item(c, 0, B, R)\n"
         "var g = Curve.create()\nCurve.set_mode(g, \"gradient\")\nreturn [Curve.add_item(g, B, R), Curve.set_item(g, 0, B, R)]",
         "[-1, false]"},
        {"a dead row or curve gives the failure values",
         "var c = Curve.create()\nvar dead = Curve.create()\nCurve.destroy(dead)\n"
         "return [Curve.add_item(c, B, 999999), Curve.get_item(dead, 0, B, R), Curve.add_item(c, 0, R)]",
         "[-1, false, -1]"},
    };
    run_cases(vm, cases, sizeof(cases) / sizeof(cases[0]), target);
    EXPECT("the add_item warning names the kind", log.has("vorn / curve / add_item `key` does not match the curve mode"));
    EXPECT("the set_item warning names the kind", log.has("vorn / curve / set_item `key` does not match the curve mode"));

    // A gradient stop written to the row: its value and mid come back in a new stop.
    ID32 stop_kind = core::id32("stop");
    i32 kind_field = vorn::blocks::get_field_index(b, core::id32("kind"));
    vorn::blocks::field_set<ID32>(b, row, kind_field, -1, stop_kind);
    std::string stop = vm.eval("var g = Curve.create()\nCurve.set_mode(g, \"gradient\")\nvar at = Curve.add_item(g, B, R)\n"
                               "return [at, Curve.stop_count(g), Curve.get_gradient_row(g) >= 0]",
                               kModules + target);
    EXPECT("a stop row adds a stop (got " + stop + ")", stop == "[0, 1, true]");

    // A stop with distinct values goes into a gradient and back out to a fresh row whose stop
    // field holds no row yet.
    i32 stop_field = vorn::blocks::get_field_index(b, core::id32("stop"));
    vorn::blocks::BlockStruct child = vorn::blocks::field_value(b, row, stop_field).as.object;
    vorn::blocks::BlockInstance at = child ? vorn::blocks::get_instance_at(child, 0) : 0;
    EXPECT("the row holds a stop row", vorn::blocks::valid_instance(child, at));
    if (!vorn::blocks::valid_instance(child, at)) return vorn::blocks::destroy(b);
    auto sub = [&](vorn::blocks::BlockStruct s, const char* n) { return vorn::blocks::get_field_index(s, core::id32(n)); };
    vorn::blocks::field_set<f64>(child, at, sub(child, "time"), -1, 0.75);
    vorn::blocks::field_set<glm::vec4>(child, at, sub(child, "value"), -1, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    vorn::blocks::field_set<f64>(child, at, sub(child, "mid"), -1, 0.25);
    vorn::blocks::field_set<ID32>(child, at, sub(child, "interp"), -1, core::id32("linear"));
    vorn::blocks::BlockInstance fresh = vorn::blocks::add(b);
    vorn::blocks::BlockFieldValue none = vorn::blocks::field_value(b, fresh, stop_field);
    none.as.object = 0;
    vorn::blocks::field_set_value(b, fresh, stop_field, -1, none);
    std::string out = vm.eval(fmt::format("var g = Curve.create()\nCurve.set_mode(g, \"gradient\")\n"
                                          "Curve.add_item(g, B, R)\nvar late = Curve.add_item(g, B, R)\n"
                                          "var wrote = Curve.get_item(g, late, B, {})\n"
                                          "var set = Curve.set_item(g, 0, B, {})\nvar n = Curve.stop_count(g)\n"
                                          "Curve.remove_stop(g, 5)\nCurve.remove_stop(g, 0)\nvar left = Curve.stop_count(g)\n"
                                          "Curve.clear_stops(g)\nreturn [late, wrote, set, n, left, Curve.stop_count(g)]",
                                          (u32)fresh, (u32)fresh),
                              kModules + target);
    EXPECT("two stops added, the second read out and set over the first, then removed and cleared (got " + out + ")",
           out == "[1, true, true, 2, 1, 0]");
    vorn::blocks::BlockStruct made = vorn::blocks::field_value(b, fresh, stop_field).as.object;
    vorn::blocks::BlockInstance mi = made ? vorn::blocks::get_instance_at(made, 0) : 0;
    EXPECT("reading a stop out makes the stop row the field lacked", vorn::blocks::valid_instance(made, mi));
    if (vorn::blocks::valid_instance(made, mi)) {
      glm::vec4 v = vorn::blocks::field_value(made, mi, sub(made, "value")).as.f32vec4;
      f64 time = 0, mid = 0;
      vorn::blocks::scalar_number(vorn::blocks::field_value(made, mi, sub(made, "time")), &time);
      vorn::blocks::scalar_number(vorn::blocks::field_value(made, mi, sub(made, "mid")), &mid);
      EXPECT("the stop's time, colour, mid and interpolation reach the row",
             time == 0.75 && v == glm::vec4(0.1f, 0.2f, 0.3f, 0.4f) && mid == 0.25 &&
                 vorn::blocks::field_value(made, mi, sub(made, "interp")).as.id_32 == core::id32("linear") &&
                 vorn::blocks::field_value(b, fresh, kind_field).as.id_32 == stop_kind);
    }

    // The other layout: a stop without a time goes in front of the one at 0.75, and its colour
    // and float32 mid go out to a fresh row.
    ID32 other = strings::add("vorn: test/curve.color_stop.block");
    if (!vorn::blocks::has_block(other)) vorn::blocks::define(other, kColorStopBlock, sizeof(kColorStopBlock) - 1);
    vorn::blocks::BlockStruct o = vorn::blocks::create(other);
    vorn::blocks::BlockInstance given = o ? vorn::blocks::add(o) : 0, back = o ? vorn::blocks::add(o) : 0;
    vorn::blocks::BlockStruct oc = given ? vorn::blocks::field_value(o, given, 0).as.object : vorn::blocks::BlockStruct(0);
    vorn::blocks::BlockInstance oi = oc ? vorn::blocks::get_instance_at(oc, 0) : 0;
    EXPECT("the other layout's rows exist", vorn::blocks::valid_instance(oc, oi) && back);
    if (vorn::blocks::valid_instance(oc, oi) && back) {
      vorn::blocks::field_set<ID32>(o, given, 1, -1, stop_kind);
      vorn::blocks::field_set<ID32>(o, back, 1, -1, stop_kind);
      vorn::blocks::field_set<glm::vec4>(oc, oi, 0, -1, glm::vec4(0.9f, 0.6f, 0.3f, 0.5f));
      vorn::blocks::field_set<f32>(oc, oi, 1, -1, 0.125f);
      std::string got = vm.eval(fmt::format("var g = Curve.create()\nCurve.set_mode(g, \"gradient\")\n"
                                            "Curve.add_item(g, B, R)\nvar at = Curve.add_item(g, {0}, {1})\n"
                                            "return [at, Curve.get_item(g, at, {0}, {2})]",
                                            (u32)o, (u32)given, (u32)back),
                                kModules + target);
      EXPECT("a stop without a time is at 0, in front (got " + got + ")", got == "[0, true]");
      vorn::blocks::BlockStruct bc = vorn::blocks::field_value(o, back, 0).as.object;
      vorn::blocks::BlockInstance bi = bc ? vorn::blocks::get_instance_at(bc, 0) : 0;
      EXPECT("its colour and float32 mid reach the fresh row",
             vorn::blocks::valid_instance(bc, bi) &&
                 vorn::blocks::field_value(bc, bi, 0).as.f32vec4 == glm::vec4(0.9f, 0.6f, 0.3f, 0.5f) &&
                 vorn::blocks::field_value(bc, bi, 1).as.float32 == 0.125f);
    }
    if (o) vorn::blocks::destroy(o);
    vorn::blocks::destroy(b);
  });

  vorn::test::register_test("script.resources", "every argument is checked", [] {
    CoreVM vm;
    // One curve, palette and toggle for every call: palettes take room in a shared image.
    vm.run("resource_sweep", std::string(kModules) +
                                 "var C = Curve.create()\nCurve.add_key(C, {\"time\": 0, \"value\": 1})\n"
                                 "var P = Palette.create(2)\nvar T = Toggle.create()\n");
    const std::string setup = "import \"resource_sweep\" for C, P, T\nvar c = C\nvar p = P\nvar t = T\n";
    const ArgumentSweep calls[] = {
        {"Curve.destroy", {"Curve.create()"}},
        {"Curve.valid", {"c"}},
        {"Curve.destroy", {"Curve.clone(c)"}},
        {"Curve.reset", {"c"}},
        {"Curve.evaluate", {"c", "0.5"}},
        {"Curve.key_count", {"c"}},
        {"Curve.get_key", {"c", "0"}},
        {"Curve.set_key", {"c", "0", "{\"time\": 1}"}},
        {"Curve.add_key", {"c", "{\"time\": 1}"}},
        {"Curve.remove_key", {"c", "0"}},
        {"Curve.clear_keys", {"c"}},
        {"Curve.set_keys", {"c", "[]"}},
        {"Curve.set_pre_wrap", {"c", "\"loop\""}},
        {"Curve.set_post_wrap", {"c", "\"loop\""}},
        {"Curve.get_pre_wrap", {"c"}},
        {"Curve.get_post_wrap", {"c"}},
        {"Curve.set_default_interp", {"c", "\"linear\""}},
        {"Curve.get_default_interp", {"c"}},
        {"Curve.set_mode", {"c", "\"gradient\""}},
        {"Curve.get_mode", {"c"}},
        {"Curve.bake_easing", {"c", "4"}},
        {"Curve.set_easing", {"c", "\"quad\"", "\"ease_in\""}},
        {"Curve.get_easing_shape", {"c"}},
        {"Curve.get_easing_dir", {"c"}},
        {"Curve.destroy", {"Curve.create_easing(\"quad\", \"ease_in\")"}},
        {"Curve.evaluate_color", {"c", "0.5"}},
        {"Curve.stop_count", {"c"}},
        {"Curve.get_gradient_row", {"c"}},
        {"Curve.remove_stop", {"c", "0"}},
        {"Curve.clear_stops", {"c"}},
        {"Curve.get_item", {"c", "0", "1", "1"}},
        {"Curve.set_item", {"c", "0", "1", "1"}},
        {"Curve.add_item", {"c", "1", "1"}},
        {"Palette.destroy", {"Palette.create(2)"}},
        {"Palette.destroy", {"Palette.create(1)"}},
        {"Palette.valid", {"p"}},
        {"Palette.count", {"p"}},
        {"Palette.add_color", {"p", "\"ink\"", "[0, 0, 0, 1]"}},
        {"Palette.remove_color", {"p", "0"}},
        {"Palette.clear_colors", {"p"}},
        {"Palette.color_at", {"p", "0"}},
        {"Palette.set_color_at", {"p", "0", "[0, 0, 0, 1]"}},
        {"Palette.name_at", {"p", "0"}},
        {"Palette.set_name_at", {"p", "0", "\"ink\""}},
        {"Palette.index_of", {"p", "\"ink\""}},
        {"Palette.get_slot", {"p"}},
        {"Toggle.valid", {"t"}},
        {"Toggle.destroy", {"Toggle.create()"}},
        {"Toggle.set", {"t", "1", "true"}},
        {"Toggle.get", {"t", "1"}},
        {"Toggle.get", {"t"}},
        {"Toggle.filter", {"t", "[1]"}},
        {"Toggle.link", {"t", "1", "2"}},
    };
    for (const ArgumentSweep& c : calls) {
      std::string good = vm.eval(setup + "return " + sweep_call(c), kModules);
      EXPECT(sweep_call(c) + " runs (got " + good + ")", good.rfind("!", 0) != 0);
      for (const std::string& call : one_bad_argument(c, "Fn.new { 0 }")) {
        std::string got = vm.eval(setup + "return " + call, kModules);
        EXPECT(call + " aborts (got " + got + ")", got.rfind("!", 0) == 0);
      }
    }
    curve::destroy(curve::Curve{(u32)vm.number("resource_sweep", "C")});
    palette::destroy(palette::Palette{(u32)vm.number("resource_sweep", "P")});
    toggle::destroy((u32)vm.number("resource_sweep", "T"));
  });

  vorn::test::register_test("script.resources", "Toggle", [] {
    CoreVM vm;
    const Case cases[] = {
        {"set and get",
         "var t = Toggle.create()\nToggle.set(t, 3, true)\nToggle.set(t, 4, false)\n"
         "return [Toggle.get(t, 3), Toggle.get(t, 4), Toggle.get(t)]",
         "[true, false, false]"},
        {"every element on", "var t = Toggle.create()\nToggle.set(t, 1, true)\nToggle.set(t, 2, true)\nreturn Toggle.get(t)",
         "true"},
        {"filter keeps list order",
         "var t = Toggle.create()\nToggle.set(t, 5, true)\nToggle.set(t, 2, true)\nToggle.set(t, 9, false)\n"
         "return [Toggle.filter(t, [9, 5, 7, 2]), Toggle.filter(t, [])]",
         "[[5, 2], []]"},
        {"large element ids survive",
         "var t = Toggle.create()\nToggle.set(t, 4503599627370497, true)\nreturn Toggle.filter(t, [4503599627370497])",
         "[4503599627370497]"},
        {"a dead toggle reads off",
         "var t = Toggle.create()\nToggle.destroy(t)\nToggle.destroy(t)\nToggle.set(t, 1, true)\n"
         "return [Toggle.valid(t), Toggle.get(t, 1), Toggle.filter(t, [1])]",
         "[false, false, []]"},
        {"a non-number element aborts", "var t = Toggle.create()\nreturn Toggle.set(t, \"a\", true)", "!"},
    };
    for (const Case& c : cases) {
      std::string got = vm.eval(c.body, kModules);
      bool ok = std::string(c.expect) == "!" ? got.rfind("!", 0) == 0 : got == c.expect;
      EXPECT(std::string(c.name) + " (got " + got + ")", ok);
    }
    // Linked elements follow each other through the service.
    vm.run("toggle_link", std::string(kModules) +
                              "var T = Toggle.create()\nToggle.link(T, 1, 2)\nToggle.set(T, 1, true)\nvar Two = Toggle.get(T, 2)\n");
    u32 t = (u32)vm.number("toggle_link", "T");
    EXPECT("a link is the service's link", vm.get("toggle_link", "Two") == (toggle::get(t, 2) ? "true" : "false") &&
                                               toggle::get(t, 1));
    toggle::destroy(t);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_resources);

}}  // namespace VORN_UNIT
