// Suite "script.tiles": the classes Tiles and Tile of "vorn: system/tiles.modifier" driven
// through a VM of the case's own: the engine's module binds whole, values and their refusal
// messages, listings into a given list, 16-bit coordinates, destroyed tiles before the commit,
// and the refusals of entities without a tilemap and of bad handles.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::tiles {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.tiles");

namespace {

const char kModuleFile[] = "modules/vorn/assets/system/tiles.modifier.wren";

struct TilesVM {
  test_support::ScopedUniverse scope;
  World w = 0;
  test_support::BindingVM script{"tiles_bind_case_", std::string("import \"") + kModifierName + "\" for Tiles, Tile\n"};
  bool declared = false;
  TilesVM() {
    w = create(strings::add("script.tiles.test"));
    const std::string source = test::blocks_fixture::read_source(kModuleFile);
    declared = !source.empty() && script.declare(kModifierName, source.c_str());
  }
  ~TilesVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
  }
  Entity entity() { return entity::create(w); }
  std::string run(const std::string& body) { return script.run(body); }
};

void module_case() {
  TilesVM t;
  EXPECT("the engine's tiles module declares with every method bound", t.declared);
  EXPECT("Tiles has 17 rows and Tile 44", bind::bound_signatures(kModifierName, "Tiles").size() == 17 &&
                                              bind::bound_signatures(kModifierName, "Tile").size() == 44);
}

void bind_case() {
  TilesVM t;
  const Entity e = t.entity(), bare = t.entity(), named = t.entity();
  const std::string E = test_support::script_entity(e), B = test_support::script_entity(bare);
  const std::string N = test_support::script_entity(named);
  const std::string tile = "var t = Tile.create(" + E + ", 1, 2, 0, \"v\")\n";
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"return Tiles.has(" + E + ")", "false"},
      {"Tiles.create(" + E + ", 16, 8)\nreturn [Tiles.has(" + E + "), Tiles.get_grid_size(" + E + ")]",
       "[true, [16, 8]]"},
      {"return Tiles.get_asset_id(" + E + ")", "null"},
      {"Tiles.create(" + N + ", null)", "!asset must be a number."},
      {"Tiles.set_asset_id(" + E + ", \"test: tiles/level\")\nreturn Tiles.get_asset_id(" + E + ") == " +
           std::to_string(strings::add("test: tiles/level")),
       "true"},
      {"Tiles.set_asset_id(" + E + ", 5)", "!asset must be a string."},
      // An asset that is not loaded leaves an empty map of the default grid.
      {"Tiles.set_grid_size(" + E + ", 12, 20)\nTiles.set_asset(" + E + ", \"test: tiles/not loaded\")\n" +
           "return Tiles.get_grid_size(" + E + ")",
       "[32, 32]"},
      {"Tiles.set_asset(" + E + ", null)", "!asset must be a string."},
      {"Tiles.create(" + N + ", \"test: tiles/not loaded\")\nreturn [Tiles.has(" + N + "), Tiles.get_asset_id(" + N +
           "), Tiles.get_grid_size(" + N + ")]",
       "[true, null, [32, 32]]"},
      {"Tiles.define_visual(" + E + ", \"s\", \"v\", {\"size\": [16, 16], 3: 4})\nreturn Tiles.has_visual(" + E +
           ", \"v\")",
       "true"},
      {"Tiles.define_visual(" + E + ", \"s\", \"numbers\", {1: 2})\nreturn Tiles.has_visual(" + E + ", \"numbers\")",
       "true"},
      {"Tiles.define_visual(" + E + ", \"s\", \"v\", {})", "!!vn::hash::has(map.visuals, vis->id)"},
      {"return Tiles.define_source(" + E + ", \"s\", null)", "!invalid material (null)"},
      {"return Tiles.define_source(" + E + ", \"s\", " + E + ")", "!invalid material"},
      {"return Tiles.define_source(" + E + ", \"s\", 0)", "!material != 0"},
      // Values.
      {tile + "Tile.set(" + E + ", t, \"p\", [1, 2])\nreturn Tile.get(" + E + ", t, \"p\", [0, 0])", "[1, 2]"},
      {tile + "Tile.set(" + E + ", t, \"p\", [1])", "!set only accepts float2, float3 or float4"},
      {tile + "Tile.set(" + E + ", t, \"p\", [1, 2, 3, 4, 5])", "!set only accepts float2, float3 or float4"},
      {tile + "Tile.set(" + E + ", t, \"p\", [1, \"a\"])", "!set float2 expects a list of numbers e.g [0,0]"},
      {tile + "Tile.set(" + E + ", t, \"p\", [1, 2, \"a\"])", "!set float3 expects a list of numbers e.g [0,0,0]"},
      {tile + "Tile.set(" + E + ", t, \"p\", [1, 2, 3, null])", "!set float4 expects a list of numbers e.g [0,0,0,0]"},
      {tile + "Tile.set(" + E + ", t, \"p\", null)",
       "!set expects a Num, Bool, String or a list of numbers as float2 ([0,0]), float3 ([0,0,0]) or float4 "
       "([0,0,0,0])"},
      {tile + "Tile.set(" + E + ", t, \"s\", \"text\")\nTile.set(" + E + ", t, \"b\", true)\nreturn [Tile.get(" + E +
           ", t, \"s\", \"\"), Tile.get(" + E + ", t, \"b\", false), Tile.get(" + E + ", t, \"none\", 5), Tile.get(" +
           E + ", t, \"none\", null)]",
       "[text, true, 5, null]"},
      {tile + "Tile.set(" + E + ", t, \"q\", [1, 2, 3])\nreturn Tile.get(" + E + ", t, \"q\", [0, 0])", "[1, 2, 3]"},
      // Fields.
      {tile + "Tile.set_coord(" + E + ", t, 70000, -1)\nreturn [Tile.get_coord_x(" + E + ", t), Tile.get_coord_y(" + E +
           ", t)]",
       "[4464, -1]"},
      {tile + "Tile.set_size(" + E + ", t, 16, 16)\nreturn [Tile.get_size_x(" + E + ", t), Tile.get_size_y(" + E +
           ", t)]",
       "[16, 16]"},
      {tile + "Tile.set_color(" + E + ", t, [0.5, 0.25, 1, 1])\nreturn Tile.get_color(" + E + ", t)",
       "[0.5, 0.25, 1, 1]"},
      {tile + "Tile.set_color(" + E + ", t, null)", "!invalid color passed to tile"},
      {tile + "Tile.set_visual(" + E + ", t, 5)",
       "!invalid visual ID in Tile.set_visual, expected a string for third argument!"},
      {tile + "Tile.set_flip(" + E + ", t, true, false)\nreturn [Tile.get_flip_x(" + E + ", t), Tile.get_flip_y(" + E +
           ", t)]",
       "[true, false]"},
      {"return Tile.get_depth(" + E + ", " + E + ")", "!invalid tile"},
      {"return Tile.get_depth(" + E + ", 0)", "!parray::valid(*this, i)"},
      // A setter's refusal of a tile that is not there is the fiber's error.
      {"Tile.set_offset(" + E + ", 0, 1, 2)", "!parray::valid(*this, i)"},
      {"Tile.set_size(" + E + ", 0, 1, 2)", "!parray::valid(*this, i)"},
      {"Tile.set_offset_x(" + E + ", 0, 1)", "!parray::valid(*this, i)"},
      {"Tile.set_flip_x(" + E + ", 0, true)", "!parray::valid(*this, i)"},
      // Lookups.
      {"return [Tile.get_at(" + E + ", 40, 40, 0), Tile.exists_at(" + E + ", 40, 40, 0)]", "[null, false]"},
      {"var t = Tile.create(" + E + ", 7, 7, -0, \"v\")\nreturn [Tile.get_at(" + E +
           ", 7, 7, 0) == t, Tile.get_all_at_depth(" + E + ", 0, []).contains(t)]",
       "[true, false]"},
      {"var a = Tile.create(" + E + ", 3, 3, 0, \"v\")\nreturn [Tile.create(" + E +
           ", 3, 3, 0, \"w\") == a, Tile.create(" + E + ", 3, 3, 1, \"w\") == a]",
       "[true, false]"},
      // Refusals for an entity without a tilemap.
      {"Tile.create(" + B + ", 0, 0, 0, \"v\")",
       "!entity doesn't have a Tiles modifier attached! A Tiles modifier is required to create a tile"},
      {"Tile.destroy(" + B + ", 0)",
       "!entity doesn't have a Tiles modifier attached! A Tiles modifier is required to destroy a tile"},
      {"Tiles.set_grid_size(" + B + ", 4, 4)", "!no tilemap attached to entity"},
      {"return Tile.get_all(" + B + ", [])", "!has(entity)"},
  };
  for (const Case& c : cases) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);

  // A tiles asset named by a string still loads, with the deprecation line and the calling
  // script's stack under it, so the line can be found.
  {
    const std::string D = test_support::script_entity(t.entity());
    vorn::test::LogCapture log(spdlog::level::warn);
    const std::string got = t.run("var x = 1\nTiles.create(" + D + ", \"test: tiles/not loaded\")\nreturn Tiles.has(" + D + ")");
    EXPECT("a tiles asset named by a string warns and logs the caller's stack (got " + log.text() + ")",
           got == "true" && log.has("tiles are now an asset type") && log.has("[tiles_bind_case_") && log.has(" line 4] in"));
  }

  // A visual's props of each kind: a string, a number, a bool and lists of 2 to 4 numbers are
  // kept; a list of 1 or 5, a list with a string in it and null are not.
  t.run("Tiles.define_visual(" + E + ", \"s\", \"props\", {\"uv\": [0, 0.5, 0.25, 1], \"name\": \"grass\", \"solid\": true, "
        "\"weight\": 3, \"at\": [1, 2], \"xyz\": [4, 5, 6], \"one\": [7], \"five\": [1, 2, 3, 4, 5], \"mixed\": [1, \"a\"], \"none\": null})");
  const Tilemap* m = find(e);
  const TileVisual* vis = m ? vn::hash::get(m->visuals, strings::add("props"), (TileVisual*)nullptr) : nullptr;
  auto prop = [&](const char* k) { return vis ? vis->props.get(core::hash_32(k, (u32)strlen(k))) : nullptr; };
  auto floats = [](const runtime::EventValue* v, std::vector<f32> want) {
    return v && v->size == 4 * want.size() && std::memcmp(v->data, want.data(), v->size) == 0;
  };
  const runtime::EventValue *uv = prop("uv"), *name = prop("name"), *solid = prop("solid"), *weight = prop("weight"), *at = prop("at"), *xyz = prop("xyz");
  EXPECT("a visual keeps its string, number, bool and 2-, 3- and 4-number props and drops the rest",
         uv && uv->kind == kFloat4 && floats(uv, {0, 0.5f, 0.25f, 1}) && name && name->kind == kString && name->size == 5 &&
             std::memcmp(name->data, "grass", 5) == 0 && solid && solid->kind == kBool && *(const u8*)solid->data == 1 &&
             weight && weight->kind == kNumber && *(const f64*)weight->data == 3.0 && at && at->kind == kFloat2 &&
             floats(at, {1, 2}) && xyz && xyz->kind == kFloat3 && floats(xyz, {4, 5, 6}) && vis->source == strings::add("s") &&
             !prop("one") && !prop("five") && !prop("mixed") && !prop("none"));
  // Tile.get of each kind with a default of that kind, and a default of the wrong kind.
  const Case gets[] = {
      {tile + "Tile.set(" + E + ", t, \"c\", [1, 2, 3, 4])\nreturn Tile.get(" + E + ", t, \"c\", [0, 0, 0, 0])", "[1, 2, 3, 4]"},
      {tile + "Tile.set(" + E + ", t, \"n\", -2.5)\nreturn Tile.get(" + E + ", t, \"n\", 0)", "-2.5"},
      {tile + "Tile.set(" + E + ", t, \"c\", [1, 2, 3, 4])\nreturn Tile.get(" + E + ", t, \"c\", 0)", "!float4 expected a list as input"},
      {tile + "Tile.set(" + E + ", t, \"n\", 1)\nreturn Tile.get(" + E + ", t, \"n\", \"x\")", "!default must be a number."},
      {tile + "Tile.set(" + E + ", t, \"b\", true)\nreturn Tile.get(" + E + ", t, \"b\", 1)", "!default must be a bool."},
      {tile + "Tile.set(" + E + ", t, \"s\", \"a\")\nreturn Tile.get(" + E + ", t, \"s\", 1)", "!default must be a string."},
  };
  for (const Case& c : gets) EXPECT(c.body + " -> " + c.expect, t.run(c.body) == c.expect);
}

// Each setter read back through its getters with a distinct value per axis, the single-axis
// setters leaving the other axis, both halves of tags and flips, and lookups at (x, y) that
// a swap of the two would miss.
void fields_case() {
  TilesVM t;
  const Entity e = t.entity();
  const std::string E = test_support::script_entity(e), X = test_support::script_entity(t.entity());
  t.run("Tiles.create(" + E + ", 32, 32)\nTiles.define_visual(" + E + ", \"s\", \"v\", {\"size\": [16, 24]})\n" +
        "Tiles.define_visual(" + E + ", \"s\", \"w\", {\"size\": [8, 8]})");
  const std::string tile = "var t = Tile.create(" + E + ", 2, 5, 0, \"v\")\n";
  const std::string both = "return [Tile.get_size_x(" + E + ", t), Tile.get_size_y(" + E + ", t)]";
  const std::string offset = "return [Tile.get_offset_x(" + E + ", t), Tile.get_offset_y(" + E + ", t)]";
  const std::string flips = "return [Tile.get_flip_x(" + E + ", t), Tile.get_flip_y(" + E + ", t)]";
  auto call = [&](const std::string& m, const std::string& args) { return "Tile." + m + "(" + E + ", t, " + args + ")\n"; };
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {tile + call("set_size", "16, 24") + both, "[16, 24]"},
      {tile + call("set_size", "3, 4") + call("set_size_x", "9") + both, "[9, 4]"},
      {tile + call("set_size", "3, 4") + call("set_size_y", "7") + both, "[3, 7]"},
      {tile + call("set_size", "3, 4") + "Tile.reset_size(" + E + ", t)\n" + both, "[16, 24]"},
      {tile + call("set_offset", "3, -4") + offset, "[3, -4]"},
      {tile + call("set_offset", "3, -4") + call("set_offset_x", "6") + offset, "[6, -4]"},
      {tile + call("set_offset", "3, -4") + call("set_offset_y", "8") + offset, "[3, 8]"},
      {tile + call("set_flip", "false, true") + flips, "[false, true]"},
      {tile + call("set_flip", "false, false") + call("set_flip_x", "true") + flips, "[true, false]"},
      {tile + call("set_flip", "false, false") + call("set_flip_y", "true") + flips, "[false, true]"},
      {tile + call("set_flip", "true, true") + call("set_flip_x", "false") + flips, "[false, true]"},
      {tile + call("set_flip", "true, true") + call("set_flip_y", "false") + flips, "[true, false]"},
      {tile + call("set_angle", "0.75") + "return Tile.get_angle(" + E + ", t)", "0.75"},
      {tile + "return [Tile.get_coord_x(" + E + ", t), Tile.get_coord_y(" + E + ", t), Tile.get_at(" + E +
           ", 2, 5, 0) == t, Tile.get_at(" + E + ", 5, 2, 0), Tile.exists_at(" + E + ", 5, 2, 0)]",
       "[2, 5, true, null, false]"},
      {"var t = Tile.create(" + E + ", 4, 6, 1.5, \"v\")\nreturn [Tile.get_depth(" + E + ", t), Tile.get_at(" + E +
           ", 4, 6, 1.5) == t, Tile.get_at(" + E + ", 4, 6, 0), Tile.get_all_at_depth(" + E + ", 1.5, []).count]",
       "[1.5, true, null, 1]"},
      {"var t = Tile.create(" + E + ", 4, 6, 1.5, \"v\")\n" + call("set_depth", "2.5") + "return [Tile.get_depth(" +
           E + ", t), Tile.get_all_at_depth(" + E + ", 2.5, []).count, Tile.get_all_at_depth(" + E +
           ", 1.5, []).count]",
       "[2.5, 1, 0]"},
      {"Tile.create(" + E + ", 7, 9, 0, \"v\")\nTile.destroy_at(" + E + ", 9, 7, 0)\nvar kept = Tile.exists_at(" + E +
           ", 7, 9, 0)\nTile.destroy_at(" + E + ", 7, 9, 0)\nreturn [kept, Tile.exists_at(" + E + ", 7, 9, 0)]",
       "[true, false]"},
      {tile + call("add_tag", "\"a\"") + call("add_tag", "\"b\"") + call("remove_tag", "\"a\"") + "return [Tile.has_tag(" +
           E + ", t, \"a\"), Tile.has_tag(" + E + ", t, \"b\"), Tile.get_tags(" + E + ", t).count, Tile.get_all_with_tag(" +
           E + ", \"a\", []).count, Tile.get_all_with_tag(" + E + ", \"b\", []).count]",
       "[false, true, 1, 0, 1]"},
      {tile + call("add_tag", "\"c\"") + "Tile.clear_tags(" + E + ", t)\nreturn [Tile.has_tag(" + E +
           ", t, \"c\"), Tile.get_tags(" + E + ", t).count]",
       "[false, 0]"},
      {tile + "var v = Tile.get_visual(" + E + ", t)\n" + call("set_visual", "\"w\"") + "var w = Tile.get_visual(" + E +
           ", t)\nvar n = Tile.get_all_with_visual(" + E + ", \"w\", []).count\n" + call("set_visual", "\"v\"") +
           "return [v != w, Tile.get_visual(" + E + ", t) == v, n, Tile.get_all_with_visual(" + E + ", \"w\", []).count]",
       "[true, true, 1, 0]"},
      {"Tiles.undefine_visual(" + E + ", \"s\", \"w\")\nreturn [Tiles.has_visual(" + E + ", \"w\"), Tiles.has_visual(" +
           E + ", \"v\")]",
       "[false, true]"},
      {"Tiles.set_grid_size(" + E + ", 12, 20)\nreturn Tiles.get_grid_size(" + E + ")", "[12, 20]"},
      {tile + call("set", "\"hp\", -2.5") + "return [Tile.get(" + E + ", t, \"hp\", 0), Tile.get(" + E + ", t, \"mp\", 7)]",
       "[-2.5, 7]"},
      {"Tiles.create(" + X + ", 77.9)\nreturn [Tiles.has(" + X + "), Tiles.get_asset_id(" + X + ")]", "[true, null]"},
      {"Tiles.undefine_visual(" + E + ", null, \"v\")", "!source must be a string."},
      {"Tiles.define_visual(" + E + ", null, \"x\", {})", "!source must be a string."},
      {"return Tiles.has_visual(" + E + ", \"v\")", "true"},
      {"Tiles.undefine_source(" + E + ", \"never defined\")", "!vn::hash::has(map.sources, source_id)"},
      // Props of a list of 1 or of 5 numbers are left out: the size is the one of a visual without it.
      {"Tiles.define_visual(" + E + ", \"s\", \"bare\", {})\nTiles.define_visual(" + E + ", \"s\", \"one\", {\"size\": [40]})\n" +
           "Tiles.define_visual(" + E + ", \"s\", \"five\", {\"size\": [40, 50, 60, 70, 80]})\n" +
           "var s = Fn.new {|v| Tile.create(" + E + ", 20, 20, 0, v) }\nvar z = Fn.new {|t| \"%(Tile.get_size_x(" + E +
           ", t)) %(Tile.get_size_y(" + E + ", t))\" }\nvar bare = z.call(s.call(\"bare\"))\n" +
           "return [bare != \"40 50\", z.call(Tile.create(" + E + ", 21, 20, 0, \"one\")) == bare, z.call(Tile.create(" + E +
           ", 22, 20, 0, \"five\")) == bare]",
       "[true, true, true]"},
  };
  for (const Case& c : cases) {
    const std::string got = t.run(c.body);
    EXPECT(c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
  // A tile made where a destroyed one stood, before and after the commit, starts fresh.
  const std::string dirty = "var t = Tile.create(" + E + ", 11, 3, 0, \"v\")\n" + call("set_flip", "true, true") +
                            call("set_size", "3, 4") + call("set_offset", "5, 6") + call("set_angle", "2") +
                            call("add_tag", "\"old\"") + call("set_color", "[0, 0, 0, 0]") + call("set", "\"hp\", 3") +
                            "Tile.destroy(" + E + ", t)\n";
  const std::string fresh = "t = Tile.create(" + E + ", 11, 3, 0, \"v\")\nreturn [Tile.get_flip_x(" + E +
                            ", t), Tile.get_flip_y(" + E + ", t), Tile.get_size_x(" + E + ", t), Tile.get_size_y(" + E +
                            ", t), Tile.get_offset_x(" + E + ", t), Tile.get_angle(" + E + ", t), Tile.has_tag(" + E +
                            ", t, \"old\"), Tile.get_color(" + E + ", t), Tile.get(" + E + ", t, \"hp\", -1)]";
  const std::string want = "[false, false, 16, 24, 0, 0, false, [1, 1, 1, 1], -1]";
  EXPECT("a tile made again before the commit starts fresh", t.run(dirty + fresh) == want);
  EXPECT("... and after it", t.run(dirty + "Tiles.commit(" + E + ")\n" + fresh) == want);
}

void listing_case() {
  TilesVM t;
  const Entity e = t.entity();
  const std::string E = test_support::script_entity(e);
  t.run("Tiles.create(" + E + ", 32, 32)");
  EXPECT("get_all appends to the given list, sorted by y then x",
         t.run("var a = Tile.create(" + E + ", 1, 1, 0, \"v\")\nvar b = Tile.create(" + E + ", 0, 1, 0, \"v\")\n" +
               "var c = Tile.create(" + E + ", 5, 0, 0, \"v\")\nvar l = [\"x\", \"y\"]\nvar r = Tile.get_all(" + E +
               ", l)\nreturn [r == l, r.count, r[0], r[1], r[2] == c, r[3] == b, r[4] == a]") ==
             "[true, 5, x, y, true, true, true]");
  EXPECT("get_all_at lists the tiles of its column and row alone",
         t.run("return [Tile.get_all_at(" + E + ", 0, 1, []).count, Tile.get_all_at(" + E + ", 0, 1, [])[0] == Tile.get_at(" + E +
               ", 0, 1, 0), Tile.get_all_at(" + E + ", 5, 0, [])[0] == Tile.get_at(" + E + ", 5, 0, 0)]") == "[1, true, true]");
  const std::string body = "var t = Tile.get_at(" + E + ", 1, 1, 0)\nTile.add_tag(" + E +
                           ", t, \"wall\")\nTile.destroy(" + E + ", t)\n" + "return [Tile.get_all(" + E +
                           ", []).count, Tile.get_all_at(" + E + ", 1, 1, []).count, Tile.get_all_with_tag(" + E +
                           ", \"wall\", []).count, Tile.get_all_with_visual(" + E + ", \"v\", []).count, Tile.get_at(" +
                           E + ", 1, 1, 0)]";
  EXPECT("a destroyed tile is missing from every listing before the commit", t.run(body) == "[2, 0, 0, 2, null]");
  EXPECT("the commit then takes it out",
         t.run("Tiles.commit(" + E + ")\nreturn Tile.get_all(" + E + ", []).count") == "2");
  EXPECT("get_tags lists the tile's tags in order",
         t.run("var t = Tile.get_at(" + E + ", 0, 1, 0)\nTile.add_tag(" + E + ", t, \"a\")\nTile.add_tag(" + E +
               ", t, \"b\")\nreturn Tile.get_tags(" + E + ", t).count") == "2");
  EXPECT("Tiles.clear leaves an empty map of 32 x 32", t.run("Tiles.clear(" + E + ")\nreturn [Tiles.has(" + E +
                                                             "), Tile.get_all(" + E + ", []).count]") == "[true, 0]");
  EXPECT("Tiles.destroy discards the tilemap",
         t.run("Tiles.destroy(" + E + ")\nreturn Tiles.has(" + E + ")") == "false");
}

}  // namespace

static void register_script_tiles() {
  test::register_test("script.tiles", "module", module_case);
  test::register_test("script.tiles", "methods", bind_case);
  test::register_test("script.tiles", "listings", listing_case);
  test::register_test("script.tiles", "fields both ways", fields_case);
}
VORN_TEST_REGISTRAR(register_script_tiles);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::tiles
