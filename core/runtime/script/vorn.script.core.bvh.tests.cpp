#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.bvh");

namespace {

using namespace vorn;
using namespace vorn::script::core_tests;

constexpr const char* kModule = "import \"vorn: bvh\" for Bvh\n";

// A seeded scene: 300 boxes from a small generator, ids 1000 + i.
constexpr const char* kScene =
    "var Seed = 12345\n"
    "var Next = Fn.new {\n  Seed = (Seed * 1103515245 + 12345) % 2147483648\n  return Seed / 2147483648\n}\n"
    "var B = Bvh.create()\n"
    "for (i in 0...300) {\n"
    "  var x = Next.call() * 100\nvar y = Next.call() * 100\nvar z = Next.call() * 100\nvar s = 1 + Next.call() * 6\n"
    "  Bvh.add(B, [x, y, z], [x + s, y + s, z + s], 1000 + i, (i % 3 == 0) ? 2 : 1)\n"
    "}\n";

// The "id" numbers of a hit block's rows, in row order; empty for a block that is not there.
std::vector<u64> hit_ids(u32 block) {
  std::vector<u64> out;
  if (!block || !vorn::blocks::valid_block(block)) return out;
  i32 id = vorn::blocks::get_field_index(block, core::id32("id"));
  i32 valid = vorn::blocks::get_field_index(block, core::id32("valid"));
  for (i32 i = 0; i < vorn::blocks::instance_count(block); ++i) {
    vorn::blocks::BlockInstance x = vorn::blocks::get_instance_at(block, i);
    if (!vorn::blocks::field_get<bool>(block, x, valid)) return {};
    out.push_back((u64)vorn::blocks::field_get<f64>(block, x, id));
  }
  return out;
}

void _vorn_test_register_script_bvh() {
  vorn::test::register_test("script.bvh", "items and trees", [] {
    CoreVM vm;
    struct Case {
      const char* name;
      const char* body;
      const char* expect;
    } cases[] = {
        {"add, count and read back",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 2, 3], 77)\n"
         "var r = [Bvh.count(b), Bvh.valid_item(b, i), Bvh.get_id(b, i), Bvh.get_mask(b, i), Bvh.get_box(b, i, [9])]\n"
         "Bvh.destroy(b)\nreturn r",
         "[1, true, 77, 65535, [9, 0, 0, 0, 1, 2, 3]]"},
        {"masks are cut to 32 bits",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 1, 4294967297)\nBvh.set_mask(b, i, 4294967298)\n"
         "return Bvh.get_mask(b, i)",
         "2"},
        {"a removed item keeps the list as it was",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 5)\nvar j = Bvh.add(b, [2, 2, 2], [3, 3, 3], 6)\n"
         "Bvh.remove(b, i)\nreturn [Bvh.get_box(b, i, [1, 2]), Bvh.valid_item(b, j), Bvh.get_id(b, j), Bvh.get_id(b, i)]",
         "[[1, 2], true, 6, 0]"},
        {"ray_closest gives 0 where ray_all gives null",
         "var b = Bvh.create()\nBvh.add(b, [0, 0, 0], [1, 1, 1], 5)\n"
         "return [Bvh.ray_closest_(b, [5, 5, 5], [0, 1, 0], 100, 65535), Bvh.ray_all_(b, [5, 5, 5], [0, 1, 0], 100, 65535), "
         "Bvh.ray_any(b, [5, 5, 5], [0, 1, 0], 100, 65535)]",
         "[0, null, false]"},
        {"bounds, dirty state and nodes",
         "var b = Bvh.create()\nvar empty = Bvh.bounds(b, [])\nBvh.add(b, [0, 0, 0], [1, 1, 1], 1)\nBvh.add(b, [4, 0, 0], [5, 2, 1], 2)\n"
         "var dirty = Bvh.is_dirty(b)\nBvh.sync(b)\n"
         "return [empty, dirty, Bvh.is_dirty(b), Bvh.bounds(b, []), Bvh.get_nodes(b, []).count % 8]",
         "[[], true, false, [0, 0, 0, 5, 2, 1], 0]"},
        {"nodes: the root holds the tree's bounds and the leaves hold every item",
         "var b = Bvh.create()\nBvh.add(b, [0, 0, 0], [1, 1, 1], 1)\nBvh.add(b, [4, 0, 0], [5, 2, 1], 2)\nBvh.sync(b)\n"
         "var n = Bvh.get_nodes(b, [])\nvar items = 0\nfor (k in 0...(n.count / 8)) items = items + n[8 * k + 7]\n"
         "return [n[0..2], n[4..6], items]",
         "[[0, 0, 0], [5, 2, 1], 2]"},
        {"a dead tree reads neutral",
         "var b = Bvh.create()\nBvh.destroy(b)\nBvh.destroy(b)\n"
         "return [Bvh.valid(b), Bvh.count(b), Bvh.add(b, [0, 0, 0], [1, 1, 1], 3), Bvh.query_aabb_(b, [0, 0, 0], [9, 9, 9], 65535), "
         "Bvh.any_sphere(b, [0, 0, 0], 5, 65535)]",
         "[false, 0, 0, null, false]"},
        {"a box that is not a list aborts", "var b = Bvh.create()\nreturn Bvh.add(b, 0, [1, 1, 1], 3)", "!"},
        {"clear empties the tree and its items go stale",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 5)\nBvh.add(b, [2, 2, 2], [3, 3, 3], 6)\nBvh.clear(b)\n"
         "return [Bvh.valid(b), Bvh.count(b), Bvh.valid_item(b, i), Bvh.query_point_(b, [0.5, 0.5, 0.5], 65535)]",
         "[true, 0, false, null]"},
        {"set_box moves an item and set_id renames it",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 5)\nBvh.set_box(b, i, [10, 20, 30], [11, 22, 33])\n"
         "Bvh.set_id(b, i, 4294967297)\nreturn [Bvh.get_box(b, i, []), Bvh.get_id(b, i), "
         "Bvh.any_aabb(b, [0, 0, 0], [2, 2, 2], 65535), Bvh.any_aabb(b, [10.5, 21, 31], [10.6, 21.5, 32], 65535)]",
         "[[10, 20, 30, 11, 22, 33], 4294967297, false, true]"},
        {"without auto sync a query sees the tree of the last sync",
         "var b = Bvh.create()\nBvh.set_auto_sync(b, false)\nBvh.add(b, [0, 0, 0], [1, 1, 1], 5)\n"
         "var before = Bvh.any_sphere(b, [0.5, 0.5, 0.5], 1, 65535)\nBvh.sync(b)\n"
         "var after = Bvh.any_sphere(b, [0.5, 0.5, 0.5], 1, 65535)\nBvh.set_auto_sync(b, true)\n"
         "Bvh.add(b, [8, 8, 8], [9, 9, 9], 6)\nreturn [before, after, Bvh.any_sphere(b, [8.5, 8.5, 8.5], 1, 65535)]",
         "[false, true, true]"},
        {"get_box into no list aborts",
         "var b = Bvh.create()\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 5)\nreturn Bvh.get_box(b, i, 3)", "!list must be a list."},
        {"a sphere radius that is no number aborts", "var b = Bvh.create()\nreturn Bvh.any_sphere(b, [0, 0, 0], \"r\", 65535)", "!"},
        {"a nearest count that is no number aborts",
         "var b = Bvh.create()\nreturn Bvh.nearest_(b, [0, 0, 0], 5, \"n\", 65535)", "!"},
    };
    for (const Case& c : cases) {
      std::string got = vm.eval(c.body, kModule);
      bool ok = std::string(c.expect) == "!" ? got.rfind("!", 0) == 0 : got == c.expect;
      EXPECT(std::string(c.name) + " (got " + got + ")", ok);
    }
  });

  vorn::test::register_test("script.bvh", "every argument is checked", [] {
    CoreVM vm;
    // One tree for every call; each call puts its item back.
    vm.run("bvh_sweep", std::string(kModule) + "var B = Bvh.create()\n");
    const std::string setup = "import \"bvh_sweep\" for B\nvar b = B\nBvh.clear(b)\nvar i = Bvh.add(b, [0, 0, 0], [1, 1, 1], 5)\n";
    const ArgumentSweep calls[] = {
        {"Bvh.valid", {"b"}},
        {"Bvh.clear", {"b"}},
        {"Bvh.count", {"b"}},
        {"Bvh.add", {"b", "[0, 0, 0]", "[1, 1, 1]", "6"}},
        {"Bvh.add", {"b", "[0, 0, 0]", "[1, 1, 1]", "6", "1"}},
        {"Bvh.remove", {"b", "i"}},
        {"Bvh.valid_item", {"b", "i"}},
        {"Bvh.set_box", {"b", "i", "[0, 0, 0]", "[2, 2, 2]"}},
        {"Bvh.set_mask", {"b", "i", "3"}},
        {"Bvh.set_id", {"b", "i", "7"}},
        {"Bvh.get_id", {"b", "i"}},
        {"Bvh.get_mask", {"b", "i"}},
        {"Bvh.get_box", {"b", "i", "[]"}},
        {"Bvh.sync", {"b"}},
        {"Bvh.is_dirty", {"b"}},
        {"Bvh.set_auto_sync", {"b", "false"}},
        {"Bvh.ray_closest_", {"b", "[5, 0.5, 0.5]", "[-1, 0, 0]", "100", "65535"}},
        {"Bvh.ray_all_", {"b", "[5, 0.5, 0.5]", "[-1, 0, 0]", "100", "65535"}},
        {"Bvh.ray_any", {"b", "[5, 0.5, 0.5]", "[-1, 0, 0]", "100", "65535"}},
        {"Bvh.query_aabb_", {"b", "[0, 0, 0]", "[2, 2, 2]", "65535"}},
        {"Bvh.any_aabb", {"b", "[0, 0, 0]", "[2, 2, 2]", "65535"}},
        {"Bvh.query_sphere_", {"b", "[0, 0, 0]", "2", "65535"}},
        {"Bvh.any_sphere", {"b", "[0, 0, 0]", "2", "65535"}},
        {"Bvh.query_point_", {"b", "[0.5, 0.5, 0.5]", "65535"}},
        {"Bvh.query_frustum_", {"b", "0", "65535"}},
        {"Bvh.any_frustum", {"b", "0", "65535"}},
        {"Bvh.nearest_", {"b", "[0, 0, 0]", "10", "3", "65535"}},
        {"Bvh.bounds", {"b", "[]"}},
        {"Bvh.get_nodes", {"b", "[]"}},
    };
    for (const ArgumentSweep& c : calls) {
      std::string good = vm.eval(setup + "return " + sweep_call(c), kModule);
      EXPECT(c.method + " with good arguments runs (got " + good + ")", good.rfind("!", 0) != 0);
      for (const std::string& call : one_bad_argument(c)) {
        std::string got = vm.eval(setup + "return " + call, kModule);
        EXPECT(call + " aborts (got " + got + ")", got.rfind("!", 0) == 0);
      }
    }
    bvh::destroy((u32)vm.number("bvh_sweep", "B"));
  });

  vorn::test::register_test("script.bvh", "queries against a brute-force scan", [] {
    CoreVM vm;
    std::string src = std::string(kModule) + kScene +
                      "var Box = Bvh.query_aabb_(B, [20, 20, 20], [60, 60, 60], 1)\n"
                      "var Ball = Bvh.query_sphere_(B, [50, 50, 50], 25, 65535)\n"
                      "var Point = Bvh.query_point_(B, [40, 40, 40], 65535)\n"
                      "var Near = Bvh.nearest_(B, [50, 50, 50], 1000, 5, 65535)\n"
                      "var Ray = Bvh.ray_closest_(B, [-10, 50, 50], [1, 0, 0], 1000, 65535)\n"
                      "var Rays = Bvh.ray_all_(B, [-10, 50, 50], [1, 0, 0], 1000, 65535)\n"
                      "var AnyBox = Bvh.any_aabb(B, [20, 20, 20], [60, 60, 60], 4)\n";
    EXPECT("the scene script runs", vm.run("bvh_scene", src));
    u32 tree = (u32)vm.number("bvh_scene", "B");
    vn::Array<bvh::Entry> entries(vn::scratch_allocator());
    bvh::get_entries(tree, entries);
    EXPECT("the scene holds 300 boxes", entries.count == 300);
    auto overlaps = [](const bvh::Entry& e, glm::vec3 mn, glm::vec3 mx) {
      return e.min.x <= mx.x && e.max.x >= mn.x && e.min.y <= mx.y && e.max.y >= mn.y && e.min.z <= mx.z && e.max.z >= mn.z;
    };
    std::set<u64> box_truth, point_truth, ball_truth;
    for (const bvh::Entry& e : entries) {
      if ((e.mask & 1) && overlaps(e, glm::vec3(20), glm::vec3(60))) box_truth.insert(e.id);
      if (overlaps(e, glm::vec3(40), glm::vec3(40))) point_truth.insert(e.id);
      glm::vec3 c = glm::clamp(glm::vec3(50), e.min, e.max);
      if (glm::dot(c - glm::vec3(50), c - glm::vec3(50)) <= 625.0f) ball_truth.insert(e.id);
    }
    auto as_set = [](const std::vector<u64>& v) { return std::set<u64>(v.begin(), v.end()); };
    // A query that finds nothing gives null (read as NaN): no block, no rows.
    auto ids_of = [&](const char* var) {
      const double block = vm.number("bvh_scene", var);
      return std::isfinite(block) ? hit_ids((u32)block) : std::vector<u64>{};
    };
    std::vector<u64> box = ids_of("Box");
    EXPECT("box query equals the scan", !box_truth.empty() && as_set(box) == box_truth && box.size() == box_truth.size());
    EXPECT("sphere query equals the scan", !ball_truth.empty() && as_set(ids_of("Ball")) == ball_truth);
    EXPECT("point query equals the scan", as_set(ids_of("Point")) == point_truth);
    EXPECT("no item has mask 4", vm.get("bvh_scene", "AnyBox") == "false");
    std::vector<u64> near = ids_of("Near");
    EXPECT("nearest gives five rows", near.size() == 5);
    std::vector<u64> closest = ids_of("Ray");
    std::vector<u64> all = ids_of("Rays");
    EXPECT("the closest hit is one of all hits", closest.size() == 1 && std::find(all.begin(), all.end(), closest[0]) != all.end());
    // The closest row's distance is the least of all rows.
    u32 rays = (u32)vm.number("bvh_scene", "Rays"), ray = (u32)vm.number("bvh_scene", "Ray");
    i32 df = vorn::blocks::get_field_index(rays, core::id32("distance"));
    f64 least = 1e30;
    for (i32 i = 0; i < vorn::blocks::instance_count(rays); ++i)
      least = std::min(least, vorn::blocks::field_get<f64>(rays, vorn::blocks::get_instance_at(rays, i), df));
    EXPECT("closest is nearest", vorn::blocks::field_get<f64>(ray, vorn::blocks::get_instance_at(ray, 0), df) == least);

    // A frustum (from the renderer's table) around a corner of the scene.
    render::test::RecordingRenderer fixture(false);
    render::Frustum f = render::frustum_create();
    render::float4x4 box_view;
  render::make_ortho(box_view, 0.0f, 30.0f, 0.0f, 30.0f, -200.0f, 200.0f);
  render::frustum_set_matrix(f, box_view);
    std::string fr = vm.eval(fmt::format("return [Bvh.query_frustum_({0}, {1}, 65535) != null, Bvh.any_frustum({0}, {1}, 65535), "
                                         "Bvh.any_frustum({0}, 0, 65535)]",
                                         tree, f),
                             kModule);
    EXPECT("frustum queries (got " + fr + ")", fr == "[true, true, false]");
    // The frustum's rows are the boxes inside the view's x and y range (its depth spans the scene).
    std::set<u64> frustum_truth;
    for (const bvh::Entry& e : entries)
      if (overlaps(e, glm::vec3(0.0f, 0.0f, -200.0f), glm::vec3(30.0f, 30.0f, 200.0f))) frustum_truth.insert(e.id);
    const std::string fb = vm.eval(fmt::format("return Bvh.query_frustum_({0}, {1}, 65535)", tree, f), kModule);
    const std::vector<u64> in_view = hit_ids((u32)std::strtoul(fb.c_str(), nullptr, 10));
    EXPECT("frustum query equals the scan (got " + std::to_string(in_view.size()) + " rows, " +
               std::to_string(frustum_truth.size()) + " expected)",
           !frustum_truth.empty() && as_set(in_view) == frustum_truth && in_view.size() == frustum_truth.size());
    render::frustum_destroy(f);
    bvh::destroy(tree);
  });

  // A query described by a block record: a box query (the type has no kind) whose ids land
  // in the record's results field.
  vorn::test::register_test("script.bvh", "a query a block record describes", [] {
    CoreVM vm;
    const bool own_blocks = !vorn::blocks::initialized();
    if (own_blocks) vorn::blocks::init();
    static const char kType[] = R"(block = { fields = [
  { name = "min" type = "float3" }
  { name = "max" type = "float3" }
  { name = "results" type = "[number]" }
] })";
    const ID32 type = vorn::strings::add("vorn: bvh/test/script_query");
    vorn::blocks::define(type, kType, strlen(kType));
    const vorn::blocks::BlockStruct block = vorn::blocks::create(type);
    const vorn::blocks::BlockInstance row = vorn::blocks::add(block);
    const auto field = [&](const char* name) { return vorn::blocks::get_field_index(block, vorn::strings::add(name)); };
    vorn::blocks::field_set<glm::vec3>(block, row, field("min"), -1, glm::vec3(-1, -1, -1));
    vorn::blocks::field_set<glm::vec3>(block, row, field("max"), -1, glm::vec3(4.5f, 1, 1));
    const std::string got = vm.eval(
        fmt::format("var b = Bvh.create()\nfor (i in 0...4) Bvh.add(b, [i * 2, 0, 0], [i * 2 + 1, 1, 1], 10 + i)\n"
                    "var n = Bvh.query_(b, {0}, {1})\nBvh.destroy(b)\nreturn [n, Bvh.query_(b, {0}, {1})]",
                    block, row),
        kModule);
    std::set<long long> found;
    for (i32 i = 0; i < vorn::blocks::field_array_count(block, row, field("results")); ++i)
      found.insert((long long)vorn::blocks::field_get<double>(block, row, field("results"), i));
    std::string ids;
    for (long long id : found) ids += std::to_string(id) + " ";
    EXPECT("three boxes meet the record's box, a dead tree finds none (got " + got + ")", got == "[3, 0]");
    EXPECT("and the record holds their ids (got " + ids + ")", ids == "10 11 12 ");
    EXPECT("a block that is no handle aborts", vm.eval("return Bvh.query_(Bvh.create(), \"b\", 0)", kModule).rfind("!", 0) == 0);
    vorn::blocks::destroy(block);
    if (own_blocks) vorn::blocks::shutdown();
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_bvh);

}}  // namespace VORN_UNIT
