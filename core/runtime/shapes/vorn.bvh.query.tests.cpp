// Suite "bvh", the query a block record describes: a test block type with every field the
// query reads and writes, a type without "kind", and one whose fields have the wrong value
// types (ignored with one warning per type, never read through a typed getter); a frustum
// query through a row, on a renderer of the recording device (which holds the frustums).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/shapes/vorn.bvh.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("bvh");

using namespace vorn;
using namespace vorn::bvh;
using vorn::bvh::test::ModuleScope;

namespace {


const char kQueryType[] = R"(block = { fields = [
  { name = "kind" type = "id32" }
  { name = "mask" type = "number" default = 65535 }
  { name = "limit" type = "number" default = 0 }
  { name = "max_dist" type = "number" default = 0 }
  { name = "sort_by_distance" type = "boolean" default = false }
  { name = "center" type = "float3" }
  { name = "radius" type = "number" default = 0 }
  { name = "origin" type = "float3" }
  { name = "direction" type = "float3" }
  { name = "min" type = "float3" }
  { name = "max" type = "float3" }
  { name = "frustum" type = "number" default = 0 }
  { name = "consider" type = "[number]" }
  { name = "exclude" type = "[number]" }
  { name = "results" type = "[number]" }
  { name = "result_items" type = "[number]" }
  { name = "result_distances" type = "[number]" }
  { name = "result_points" type = "[float3]" }
  { name = "result_normals" type = "[float3]" }
  { name = "result_time_ms" type = "number" default = -1 }
] })";

const char kNoKindType[] = R"(block = { fields = [
  { name = "min" type = "float3" }
  { name = "max" type = "float3" }
  { name = "results" type = "[number]" }
] })";

// The other value types each field takes: a text kind, 64-bit float numbers and 32-bit float
// vectors; the normals as numbers, the sort flag as a number and the consider list as vectors
// are of the wrong type (and count as missing).
const char kAlternateType[] = R"(block = { fields = [
  { name = "kind" type = "string" }
  { name = "center" type = "f32vec3" }
  { name = "radius" type = "float64" }
  { name = "results" type = "[float64]" }
  { name = "result_distances" type = "[float64]" }
  { name = "result_points" type = "[f32vec3]" }
  { name = "result_normals" type = "[number]" }
  { name = "sort_by_distance" type = "number" default = 1.1 }
  { name = "consider" type = "[float3]" default = [[3 3 3]] }
] })";

// Scripts can get the value types wrong: a text limit, a number min, a scalar results field,
// an array mask and a number kind.
const char kWrongType[] = R"(block = { fields = [
  { name = "kind" type = "number" default = 5 }
  { name = "limit" type = "string" }
  { name = "mask" type = "[number]" }
  { name = "min" type = "number" default = 3 }
  { name = "max" type = "float3" }
  { name = "results" type = "number" default = 7 }
  { name = "result_distances" type = "[number]" }
] })";

// Starts strings and blocks when the runtime has not, defines the test types, ends what it started.
struct BlocksScope {
  bool own_strings = false, own_blocks = false;
  BlocksScope() {
    if (!strings::initialized()) own_strings = (strings::init(), true);
    if (!blocks::initialized()) own_blocks = (blocks::init(), true);
    blocks::define(strings::add("vorn: bvh/test/query"), kQueryType, strlen(kQueryType));
    blocks::define(strings::add("vorn: bvh/test/query_no_kind"), kNoKindType, strlen(kNoKindType));
    blocks::define(strings::add("vorn: bvh/test/query_wrong"), kWrongType, strlen(kWrongType));
    blocks::define(strings::add("vorn: bvh/test/query_alternates"), kAlternateType, strlen(kAlternateType));
  }
  ~BlocksScope() {
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
};

struct Row {
  blocks::BlockStruct block;
  blocks::BlockInstance row;
  explicit Row(const char* type) {
    block = blocks::create(strings::add(type));
    // Rows before the one queried, so that its handle is not the block's.
    blocks::add(block);
    blocks::add(block);
    row = blocks::add(block);
  }
  ~Row() { blocks::destroy(block); }
  i32 f(const char* name) const { return blocks::get_field_index(block, strings::add(name)); }
  void number(const char* name, double v) { blocks::field_set<double>(block, row, f(name), -1, v); }
  void vec(const char* name, float3 v) { blocks::field_set<glm::vec3>(block, row, f(name), -1, v); }
  void id(const char* name, ID32 v) { blocks::field_set<u32>(block, row, f(name), -1, v); }
  void flag(const char* name, bool v) { blocks::field_set<bool>(block, row, f(name), -1, v); }
  void numbers(const char* name, std::initializer_list<double> values) {
    blocks::field_array_resize(block, row, f(name), (i32)values.size());
    i32 i = 0;
    for (double v : values) blocks::field_set<double>(block, row, f(name), i++, v);
  }
  i32 count(const char* name) const { return blocks::field_array_count(block, row, f(name)); }
  double at(const char* name, i32 i) const { return blocks::field_get<double>(block, row, f(name), i); }
  float3 vec_at(const char* name, i32 i) const { return blocks::field_get<glm::vec3>(block, row, f(name), i); }
  std::string ids() const {
    std::string s;
    for (i32 i = 0; i < count("results"); ++i) s += std::to_string((long long)at("results", i)) + " ";
    return s;
  }
};

void block_query() {
  ModuleScope module;
  BlocksScope scope;
  Bvh b = create();
  // Five unit boxes along x at 0, 2, 4, 6, 8 with ids 1..5.
  Item items[5];
  for (int i = 0; i < 5; ++i) {
    float3 mn, mx;
    bvh::test::unit_at(float3((float)i * 2, 0, 0), mn, mx);
    items[i] = add(b, mn, mx, (u64)i + 1, i == 4 ? 0x10000u : 0xffffu);
  }

  {
    Row r("vorn: bvh/test/query_no_kind");
    r.vec("min", float3(-1, -1, -1));
    r.vec("max", float3(9, 1, 1));
    // The default mask leaves out id 5 (mask 0x10000).
    EXPECT("a record without a kind does a box query", query(b, r.block, r.row) == 4 && r.count("results") == 4);
  }

  struct Case {
    const char* description;
    void (*fill)(Row& r);
    i32 count;
    const char* ids;  // the result ids in order, or null when the order is not fixed
  };
  const Case cases[] = {
      {"a box query writes every result with limit 0",
       [](Row& r) {
         r.id("kind", core::id32("aabb"));
         r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.number("mask", 0x1ffff);
       },
       5, nullptr},
      {"limit 3 of 5 writes 3",
       [](Row& r) {
         r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.number("limit", 3), r.number("mask", 0x1ffff);
       },
       3, nullptr},
      {"the mask field masks entries",
       [](Row& r) { r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)); }, 4, nullptr},
      {"consider keeps only its ids",
       [](Row& r) { r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.numbers("consider", {3}); }, 1, "3 "},
      {"exclude wins over consider",
       [](Row& r) {
         r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.numbers("consider", {3}), r.numbers("exclude", {3});
       },
       0, ""},
      {"exclude drops its ids",
       [](Row& r) { r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.numbers("exclude", {2, 4}); }, 2, nullptr},
      {"an id that is not a number-sized id matches nothing",
       [](Row& r) { r.vec("min", float3(-1)), r.vec("max", float3(9, 1, 1)), r.numbers("consider", {-1}); }, 0, ""},
      {"box results sorted by distance when asked",
       [](Row& r) {
         // Centre (3.55, 0, 0): traversal order is not distance order.
         r.vec("min", float3(-1, -1, -1)), r.vec("max", float3(8.1f, 1, 1)), r.flag("sort_by_distance", true),
             r.number("mask", 0x1ffff);
       },
       5, nullptr},
      // Centres (2.8, 0, 0) and (3.3, 0, 0): the walk takes the higher x first.
      {"two box results sorted by distance",
       [](Row& r) {
         r.vec("min", float3(2.0f, -1, -1)), r.vec("max", float3(3.6f, 1, 1)), r.flag("sort_by_distance", true);
       },
       2, "2 3 "},
      {"three box results sorted by distance",
       [](Row& r) {
         r.vec("min", float3(1.0f, -1, -1)), r.vec("max", float3(5.6f, 1, 1)), r.flag("sort_by_distance", true);
       },
       3, "3 2 4 "},
      {"rays come nearest first",
       [](Row& r) {
         r.id("kind", core::id32("ray")), r.vec("origin", float3(-10, 0, 0)), r.vec("direction", float3(1, 0, 0));
         r.number("mask", 0x1ffff);
       },
       5, "1 2 3 4 5 "},
      {"rays ignore the sort flag and keep nearest first",
       [](Row& r) {
         r.id("kind", core::id32("ray")), r.vec("origin", float3(20, 0, 0)), r.vec("direction", float3(-1, 0, 0));
         r.number("mask", 0x1ffff), r.flag("sort_by_distance", false);
       },
       5, "5 4 3 2 1 "},
      {"a ray with max_dist 0 is not limited",
       [](Row& r) {
         r.id("kind", core::id32("ray")), r.vec("origin", float3(-1e6f, 0, 0)), r.vec("direction", float3(1, 0, 0));
         r.number("max_dist", 0);
       },
       4, "1 2 3 4 "},
      {"a ray max_dist limits it",
       [](Row& r) {
         r.id("kind", core::id32("ray")), r.vec("origin", float3(-10, 0, 0)), r.vec("direction", float3(1, 0, 0));
         r.number("max_dist", 12);
       },
       2, "1 2 "},
      {"a sphere kind",
       [](Row& r) { r.id("kind", core::id32("sphere")), r.vec("center", float3(4, 0, 0)), r.number("radius", 1.6); }, 3,
       nullptr},
      {"a point kind",
       [](Row& r) { r.id("kind", core::id32("point")), r.vec("center", float3(6.2f, 0.1f, 0)); }, 1, "4 "},
      {"the empty text's id is a box query",
       [](Row& r) { r.id("kind", core::id32("")), r.vec("min", float3(1.8f, 0, 0)), r.vec("max", float3(2.2f, 0, 0)); },
       1, "2 "},
      {"a frustum kind with no valid frustum finds nothing",
       [](Row& r) { r.id("kind", core::id32("frustum")), r.number("frustum", 77); }, 0, ""},
      {"an unknown kind gives 0", [](Row& r) { r.id("kind", core::id32("cone")); }, 0, ""},
      {"a kind field left at 0 names no kind", [](Row& r) { r.id("kind", 0); }, 0, ""},
  };
  for (const Case& c : cases) {
    Row r("vorn: bvh/test/query");
    // Stale results that the query must replace.
    r.numbers("results", {9, 9, 9, 9, 9, 9, 9});
    r.numbers("result_items", {9, 9, 9, 9, 9, 9, 9});
    r.numbers("result_distances", {9, 9, 9, 9, 9, 9, 9});
    r.id("kind", core::id32("aabb"));
    c.fill(r);
    i32 n = query(b, r.block, r.row);
    bool arrays = r.count("results") == n && r.count("result_items") == n && r.count("result_distances") == n &&
                  r.count("result_points") == n && r.count("result_normals") == n;
    bool order = !c.ids || r.ids() == c.ids;
    bool sorted = true, handles = true;
    for (i32 i = 0; i < n; ++i) {
      if (i > 0) sorted = sorted && r.at("result_distances", i - 1) <= r.at("result_distances", i);
      Item it{(u32)r.at("result_items", i)};
      handles = handles && valid_item(b, it) && (double)get_id(b, it) == r.at("results", i);
    }
    bool must_sort = strstr(c.description, "sorted") || strstr(c.description, "ray");
    vorn::test::check("bvh", c.description, "query(...) == count, arrays sized, ids in order, items match",
                      n == c.count && arrays && order && handles && (!must_sort || sorted), __FILE__, __LINE__);
  }

  {
    Row r("vorn: bvh/test/query");
    r.id("kind", core::id32("ray"));
    r.vec("origin", float3(-10, 0.2f, 0));
    r.vec("direction", float3(2, 0, 0));
    r.number("limit", 1);
    i32 n = query(b, r.block, r.row);
    EXPECT("a ray record writes distance, point and normal of the entry face",
           n == 1 && r.at("results", 0) == 1 && vorn::test::approx(r.at("result_distances", 0), 9.5, 1e-5) &&
               r.vec_at("result_points", 0) == float3(-0.5f, 0.2f, 0) && r.vec_at("result_normals", 0) == float3(-1, 0, 0) &&
               r.at("result_time_ms", -1) >= 0);
    r.id("kind", core::id32("cone"));
    query(b, r.block, r.row);
    EXPECT("an unknown kind empties the arrays", r.count("results") == 0 && r.count("result_points") == 0);
    r.id("kind", core::id32("ray"));
    EXPECT("an invalid bvh writes nothing",
           query(0, r.block, r.row) == 0 && query(b, blocks::BlockStruct(0), r.row) == 0 && r.count("results") == 0);
    query(b, r.block, r.row);
    Bvh dead = create();
    destroy(dead);
    EXPECT("and leaves the arrays as they were", query(dead, r.block, r.row) == 0 && r.count("results") == 1);
  }

  {
    Row alt("vorn: bvh/test/query_alternates");
    alt.id("kind", strings::add("sphere"));
    alt.vec("center", float3(4.5f, 0, 0));
    alt.number("radius", 1.0);
    vorn::test::LogCapture quiet(spdlog::level::warn);
    const i32 n = query(b, alt.block, alt.row);
    // The same query on the plain type, unsorted: the sort and consider fields of the wrong
    // type count as missing, so the order and the ids are the same.
    Row plain("vorn: bvh/test/query");
    plain.id("kind", core::id32("sphere"));
    plain.vec("center", float3(4.5f, 0, 0));
    plain.number("radius", 1.0);
    query(b, plain.block, plain.row);
    EXPECT("fields of the wrong type among the alternates count as missing", n == 2 && alt.ids() == plain.ids());
    EXPECT("a text kind, 64-bit numbers and 32-bit vectors are read and written",
           n == 2 && alt.count("results") == 2 && alt.count("result_distances") == 2 && alt.count("result_points") == 2 &&
               alt.count("result_normals") == 0 && quiet.has("is not") &&
               !quiet.has("vorn / blocks / field get"));
  }
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    Row r("vorn: bvh/test/query_wrong");
    r.vec("max", float3(9, 1, 1));
    i32 n1 = query(b, r.block, r.row);
    i32 n2 = query(b, r.block, r.row);
    std::string text = log.text();
    size_t first = text.find("vorn / bvh / query / field");
    bool once = first != std::string::npos && text.find("vorn / bvh / query / field", first + 1) == std::string::npos;
    // kind, limit, mask and min count as missing: a box from (0,0,0) to (9,1,1) with mask 0xffff.
    EXPECT("fields of the wrong type count as missing", n1 == 4 && n2 == 4 && r.count("result_distances") == 4);
    EXPECT("the scalar results field is left alone", r.at("results", -1) == 7);
    EXPECT("one warning per block type", once);
    EXPECT("and no typed getter complained", text.find("vorn / blocks / field get") == std::string::npos);
  }
  destroy(b);
}

// A frustum query through a row reads the renderer's frustum table: entries ahead of a camera
// at the origin looking down -z are found, the one off to the side and the one behind are not.
void block_frustum_query() {
  ModuleScope module;
  BlocksScope scope;
  render::test::RecordingRenderer fixture(false);
  Bvh b = create();
  // The frustum must not share the tree's handle, or the two could stand for each other.
  render::Frustum f = render::frustum_create();
  while (f == b) {
    render::frustum_destroy(f);
    f = render::frustum_create();
  }
  render::float4x4 camera;
  render::make_perspective(camera, 60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  render::frustum_set_matrix(f, camera);
  // Ahead, ahead, off to the side, behind, just past the far plane, just inside it.
  const float3 centres[] = {float3(-3, 1, -10),        float3(0.5f, -1, -10),   float3(30, 0, -10),
                            float3(0, 0, 10),          float3(0, 0.5f, -100.7f), float3(-1, 0.5f, -99.2f)};
  for (int i = 0; i < 6; ++i) {
    float3 mn, mx;
    bvh::test::unit_at(centres[i], mn, mx);
    add(b, mn, mx, (u64)i + 1);
  }
  Row r("vorn: bvh/test/query");
  r.id("kind", core::id32("frustum"));
  r.number("frustum", (double)f);
  r.flag("sort_by_distance", true);
  const i32 n = query(b, r.block, r.row);
  std::vector<i32> ids;
  for (i32 i = 0; i < r.count("results"); ++i) ids.push_back((i32)r.at("results", i));
  std::sort(ids.begin(), ids.end());
  EXPECT("a frustum row finds the entries in that frustum", n == 3 && ids == (std::vector<i32>{1, 2, 6}) && r.count("result_items") == 3);
  bool centred = r.count("result_points") == 3;
  for (i32 i = 0; centred && i < 3; ++i) centred = r.vec_at("result_points", i) == centres[(i32)r.at("results", i) - 1];
  EXPECT("and each one's point is its box's centre", centred);
  vn::ArenaAllocator<1024> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  EXPECT("query_frustum answers the count it found", query_frustum(b, f, hits) == 3 && hits.count == 3);
  render::frustum_destroy(f);
  EXPECT("and nothing once the frustum is gone", query(b, r.block, r.row) == 0 && r.count("results") == 0);
  destroy(b);
}

}  // namespace

static void register_bvh_query() {
  vorn::test::register_test("bvh", "block query", block_query);
  vorn::test::register_test("bvh", "block frustum query", block_frustum_query);
}
VORN_TEST_REGISTRAR(register_bvh_query);

}}  // namespace VORN_UNIT
