// "render.instances": instance rows of geometries on the instanced path (automatic mode, add,
// remove, clear, addressing, reserve), instance writers (row limits, nesting, dead writers,
// the field cache, column writes against row writes) and the material, geometry and row
// levels of instanced input values with the element-size rule, and input writes through slots
// (the same bytes as by name, found again on another basis).

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.instances");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

bool inst_collapsed(const float4x4& m) {
  float4x4 want{};
  want.m[3][3] = 1.0f;
  return geo_same_matrix(m, want);
}

std::vector<float> inst_floats(const u8* p, int n) {
  std::vector<float> out((size_t)n, -1.0f);
  if (p) memcpy(out.data(), p, (size_t)n * 4);
  return out;
}

void instances_rows_case() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  EXPECT("a new instanced geometry is in automatic mode with one active row",
         instances::automatic(g) && instances::count(g) == 1 && instances::active(g) == 1 &&
             instances::valid(g, instances::at(g, 0)));
  geometry::set_world(g, geo_translation(1, 2, 3));
  EXPECT("the geometry's world lands on the automatic row",
         geo_same_matrix(instances::get_world(g, instances::at(g, 0)), geo_translation(1, 2, 3)));

  RenderInstance first = instances::add(g);
  EXPECT("add leaves automatic mode: exactly one row afterwards, the automatic row gone",
         first && !instances::automatic(g) && instances::count(g) == 1 && instances::at(g, 0) == first &&
             instances::active(g) == 1);
  RenderInstance second = instances::add(g), third = instances::add(g);
  EXPECT("rows are addressed in store order", instances::count(g) == 3 && instances::index(g, first) == 0 &&
                                                  instances::index(g, second) == 1 && instances::index(g, third) == 2 &&
                                                  instances::active(g) == 3);
  instances::set_world(g, third, geo_translation(9, 9, 9));
  instances::remove(g, first);
  EXPECT("removing a row moves the last one into its place, with its world",
         !instances::valid(g, first) && instances::count(g) == 2 && instances::index(g, third) == 0 &&
             geo_same_matrix(instances::get_world(g, third), geo_translation(9, 9, 9)) && instances::index(g, first) == -1);
  EXPECT("out-of-range addresses give 0", instances::at(g, 2) == 0 && instances::at(g, -1) == 0);
  instances::clear(g);
  EXPECT("clear removes every row", instances::count(g) == 0 && !instances::valid(g, second) && instances::active(g) == 0);

  instances::set_automatic(g, true);
  RenderInstance automatic_row = instances::at(g, 0);
  EXPECT("turning automatic mode on gives one automatic row", instances::automatic(g) && instances::count(g) == 1 &&
                                                                  instances::active(g) == 1 && automatic_row != 0);
  instances::set_world(g, 0, geo_translation(4, 4, 4));
  EXPECT("row 0 addresses the automatic row", geo_same_matrix(instances::get_world(g, automatic_row), geo_translation(4, 4, 4)));
  instances::set_automatic(g, false);
  EXPECT("turning it off keeps the rows", !instances::automatic(g) && instances::count(g) == 1);

  Geometry p = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    RenderInstance none = instances::add(p);
    const std::string logged = log.text();
    char want[128];
    snprintf(want, sizeof want, "vorn / render / instances / add on geometry %#x which is not on the instanced path", p);
    EXPECT("add on a geometry off the instanced path is warned about and gives 0",
           none == 0 && logged.find(want) != std::string::npos);
  }
  EXPECT("and every other row operation gives its zero value",
         instances::count(p) == 0 && instances::active(p) == 0 && instances::index(p, 1) == -1 && !instances::automatic(p) &&
             instances::reserve(p, 4) == 0 && instances::count(0) == 0);
  geometry::destroy(g);
  geometry::destroy(p);
}

void instances_reserve_case() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  instances::clear(g);
  EXPECT("reserving 2 with no rows gives 2 rows, both active", instances::reserve(g, 2) == 2 && instances::count(g) == 2 &&
                                                                   instances::active(g) == 2);
  RenderInstance r0 = instances::at(g, 0), r1 = instances::at(g, 1);
  instances::set_world(g, r0, geo_translation(1, 0, 0));
  instances::set_world(g, r1, geo_translation(2, 0, 0));
  EXPECT("reserving 1 afterwards keeps the rows and makes 1 active", instances::reserve(g, 1) == 1 &&
                                                                        instances::count(g) == 2 && instances::active(g) == 1);
  EXPECT("the row that stopped being active collapses; the active one keeps its world",
         inst_collapsed(instances::get_world(g, r1)) && geo_same_matrix(instances::get_world(g, r0), geo_translation(1, 0, 0)));
  EXPECT("reserving more rows than exist adds them", instances::reserve(g, 5) == 5 && instances::count(g) == 5);
  EXPECT("a negative count counts as 0", instances::reserve(g, -3) == 0 && instances::active(g) == 0 &&
                                             instances::count(g) == 5);
  geometry::destroy(g);
}

// A destroyed geometry's ref waits in the renderer's spares for the next geometry, 16,384 at
// most; one whose id lists grew past their first room is freed instead.
void instances_spare_refs_case() {
  GeoFixture fx;
  const vn::Array<instancing::Ref*>& spare = fx.f.r->_ref_spare;
  Geometry grown = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  for (int i = 0; i < 30; ++i) instances::add(grown);
  geometry::destroy(grown);
  EXPECT("a ref whose id lists grew is freed, not kept", spare.count == 0);
  constexpr u64 kMost = 16384;
  std::vector<Geometry> made(kMost + 1);
  for (Geometry& g : made) g = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  for (u64 i = 0; i + 1 < made.size(); ++i) geometry::destroy(made[i]);
  EXPECT("every destroyed geometry's ref is kept up to the bound", spare.count == kMost);
  geometry::destroy(made.back());
  EXPECT("the one past the bound is freed", spare.count == kMost);
}

void instances_writers_case() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  Geometry other = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  instances::reserve(g, 4);
  const ID32 tint = geo_id("tint"), glow = geo_id("glow");
  const float red[4] = {1, 0, 0, 1};
  int calls = 0;
  InstanceWriter kept;
  instances::write(g, [&](InstanceWriter w) {
    calls += 1;
    kept = w;
    EXPECT("a writer counts the active rows and knows the instanced fields",
           w.count() == 4 && w.has(tint) && w.has(glow) && !w.has(geo_id("base")));
    w.world(2, geo_translation(7, 0, 0));
    EXPECT("set writes the addressed row's field", w.set(1, tint, red, 16));
    float glow_value = 0.5f;
    EXPECT("a field found twice comes from the cache and still writes", w.set(3, glow, &glow_value, 4) && w.has(glow));
    instances::add(g);
    EXPECT("a row index at the row count of the opening writes nothing", !w.set(4, tint, red, 16));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("another element size is refused with a line", !w.set(0, tint, red, 12));
      EXPECT("naming the field and both sizes", log.has("`tint` takes 16 bytes, given 12"));
    }
  });
  EXPECT("the callback ran once", calls == 1);
  EXPECT("world lands only on the addressed row",
         geo_same_matrix(instances::get_world(g, instances::at(g, 2)), geo_translation(7, 0, 0)) &&
             !geo_same_matrix(instances::get_world(g, instances::at(g, 1)), geo_translation(7, 0, 0)) &&
             !geo_same_matrix(instances::get_world(g, instances::at(g, 3)), geo_translation(7, 0, 0)));
  EXPECT("written fields are row overrides of those rows only",
         instances::input_overridden(g, instances::at(g, 1), tint) && !instances::input_overridden(g, instances::at(g, 0), tint) &&
             inst_floats(instances::input_value(g, instances::at(g, 1), tint), 4) == std::vector<float>({1, 0, 0, 1}) &&
             !instances::input_overridden(g, instances::at(g, 4), tint));
  EXPECT("a writer kept past its callback is dead", kept.count() == 0 && !kept.has(tint) && !kept.set(0, tint, red, 16));

  // Nesting: the same state twice is refused, another geometry works.
  int inner_same = 0, inner_other = 0;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    instances::write(g, [&](InstanceWriter) {
      instances::write(g, [&](InstanceWriter) { inner_same += 1; });
      instances::write(other, [&](InstanceWriter w) {
        inner_other += 1;
        w.world(0, geo_translation(3, 3, 3));
      });
    });
    char want[96];
    snprintf(want, sizeof want, "vorn / render / instances / write is already open on geometry %#x", g);
    EXPECT("a second writer on the same geometry is warned about and never called", inner_same == 0 && log.has(want));
  }
  EXPECT("a writer on another geometry inside it works",
         inner_other == 1 && geo_same_matrix(instances::get_world(other, instances::at(other, 0)), geo_translation(3, 3, 3)));

  // Nine nested writers on nine geometries: the ninth is refused.
  std::vector<Geometry> chain;
  for (int i = 0; i < 9; ++i) chain.push_back(geometry::create(PrimitiveType::triangles, fx.inst, 3));
  int deepest = 0;
  std::function<void(int)> open = [&](int level) {
    instances::write(chain[(size_t)level], [&, level](InstanceWriter w) {
      deepest = level + 1;
      EXPECT(std::string("writer ") + std::to_string(level + 1) + " has depth " + std::to_string(level + 1),
             w.depth == level + 1);
      if (level + 1 < 9) open(level + 1);
    });
  };
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    open(0);
    char want[96];
    snprintf(want, sizeof want, "vorn / render / instances / write nested deeper than 8 on geometry %#x", chain[8]);
    EXPECT("the ninth nested writer is refused with a line", deepest == 8 && log.has(want));
  }
  for (Geometry c : chain) geometry::destroy(c);

  // A writer whose geometry dies or leaves the instanced path inside the callback goes dead.
  instances::write(g, [&](InstanceWriter w) {
    geometry_set_material(g, fx.plain, false);
    EXPECT("a writer whose geometry left the instanced path is dead", w.count() == 0 && !w.has(tint));
  });
  instances::write(other, [&](InstanceWriter w) {
    geometry::destroy(other);
    EXPECT("a writer whose geometry died is dead", w.count() == 0 && !w.set(0, tint, red, 16));
  });
  int empty_calls = 0;
  instances::write(g, [&](InstanceWriter) { empty_calls += 1; });
  instances::write(g, InstanceWriteFn());
  EXPECT("writing to a geometry off the instanced path, or with no callback, calls nothing", empty_calls == 0);
  geometry::destroy(g);
}

// The dirty spans of every payload of a geometry's group.
std::vector<std::vector<u64>> inst_group_spans(Geometry g) {
  std::vector<std::vector<u64>> out;
  instancing::Ref* ref = instancing::geometry_ref(current(), g);
  if (!ref || !ref->group) return out;
  for (i32 p = 0; p < instancing::store_payloads(ref->group->store); ++p) {
    const ring::PendingSpans& spans = instancing::store_spans(ref->group->store, p);
    out.emplace_back();
    for (i32 i = 0; i < spans.count; ++i) {
      out.back().push_back(spans.spans[i].begin);
      out.back().push_back(spans.spans[i].end);
    }
  }
  return out;
}

void inst_clear_spans(Geometry g) {
  instancing::Ref* ref = instancing::geometry_ref(current(), g);
  for (i32 p = 0; ref && ref->group && p < instancing::store_payloads(ref->group->store); ++p)
    instancing::store_clear_dirty(ref->group->store, p);
}

// Column writes against the row forms: two groups built alike (a geometry whose rows are
// scattered among a neighbour's and out of dense order), one written row by row and one a
// column at a time, over a range reaching past both ends.
void instances_columns_case() {
  GeoFixture fx;
  const ID32 tint = geo_id("tint"), glow = geo_id("glow");
  Material other_mat = 0;
  material_clone(other_mat, fx.inst);
  struct Side {
    Geometry g = 0, neighbour = 0;
  } rows, columns;
  for (Side* side : {&rows, &columns}) {
    const Material m = side == &rows ? fx.inst : other_mat;
    side->g = geometry::create(PrimitiveType::triangles, m, 3);
    side->neighbour = geometry::create(PrimitiveType::triangles, m, 3);
    for (int i = 0; i < 6; ++i) {
      instances::add(side->g);
      if (i % 2) instances::add(side->neighbour);
    }
    instances::remove(side->g, instances::at(side->g, 1));
    inst_clear_spans(side->g);
  }
  const instancing::Ref* row_ref = instancing::geometry_ref(current(), rows.g);
  const instancing::Ref* column_ref = instancing::geometry_ref(current(), columns.g);
  EXPECT("the two sides sit in two groups",
         row_ref && column_ref && row_ref->group && column_ref->group && row_ref->group != column_ref->group);
  constexpr i32 kFirst = -2, kCount = 10;  // rows -2 .. 7 of 5
  std::vector<float4x4> worlds;
  std::vector<float> tints;
  for (i32 i = 0; i < kCount; ++i) {
    worlds.push_back(geo_translation((float)i, (float)(2 * i), -1));
    for (int k = 0; k < 4; ++k) tints.push_back((float)(10 * i + k));
  }
  instances::write(rows.g, [&](InstanceWriter w) {
    for (i32 i = 0; i < kCount; ++i) {
      w.world(kFirst + i, worlds[(size_t)i]);
      w.set(kFirst + i, tint, &tints[(size_t)i * 4], 16);
    }
  });
  i32 wrote_worlds = -1, wrote_tints = -1;
  instances::write(columns.g, [&](InstanceWriter w) {
    wrote_worlds = w.world_rows(kFirst, kCount, worlds.data());
    wrote_tints = w.set_rows(kFirst, kCount, tint, tints.data(), 16, 16);
  });
  EXPECT("column writes count the rows they reached", wrote_worlds == 5 && wrote_tints == 5);
  bool same = instances::count(rows.g) == 5 && instances::count(columns.g) == 5;
  for (i32 i = 0; i < 5 && same; ++i) {
    const RenderInstance a = instances::at(rows.g, i), b = instances::at(columns.g, i);
    same = geo_same_matrix(instances::get_world(rows.g, a), instances::get_world(columns.g, b)) &&
           geo_same_matrix(instances::get_world(columns.g, b), worlds[(size_t)(i - kFirst)]) &&
           inst_floats(instances::input_value(rows.g, a, tint), 4) ==
               inst_floats(instances::input_value(columns.g, b, tint), 4) &&
           instances::input_overridden(columns.g, b, tint) && !instances::input_overridden(columns.g, b, glow);
  }
  EXPECT("each row holds what the row forms write: world, value and override flag", same);
  bool untouched = true;
  for (i32 i = 0; i < instances::count(columns.neighbour); ++i)
    untouched = untouched && !instances::input_overridden(columns.neighbour, instances::at(columns.neighbour, i), tint);
  EXPECT("the neighbour's rows in the same store are left alone", untouched);
  const auto spans = inst_group_spans(columns.g);
  EXPECT("the rows marked for upload are the ones the row forms mark",
         !spans.empty() && !spans[0].empty() && spans == inst_group_spans(rows.g));

  const float half = 0.5f;
  instances::write(columns.g, [&](InstanceWriter w) {
    EXPECT("a stride of 0 gives every row the same value", w.set_rows(0, 5, glow, &half, 4, 0) == 5);
    instances::add(columns.g);
    EXPECT("rows added after the writer opened are not reached", w.set_rows(0, 9, glow, &half, 4, 0) == 5 &&
                                                                     w.world_rows(3, 9, worlds.data()) == 2);
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("another element size is refused with a line",
           w.set_rows(0, 5, tint, tints.data(), 12, 12) == 0 && log.has("`tint` takes 16 bytes, given 12"));
    EXPECT("an empty or missing range writes nothing",
           w.set_rows(2, 0, glow, &half, 4, 0) == 0 && w.set_rows(5, 3, glow, &half, 4, 0) == 0 &&
               w.world_rows(-4, 3, worlds.data()) == 0 && w.set_rows(0, 5, glow, nullptr, 4, 0) == 0);
  });
  EXPECT("the shared value reached each row",
         inst_floats(instances::input_value(columns.g, instances::at(columns.g, 4), glow), 1) == std::vector<float>{0.5f} &&
             !instances::input_overridden(columns.g, instances::at(columns.g, 5), glow));
  InstanceWriter kept;
  instances::write(columns.g, [&](InstanceWriter w) { kept = w; });
  EXPECT("a dead writer's column writes write nothing",
         kept.world_rows(0, 5, worlds.data()) == 0 && kept.set_rows(0, 5, glow, &half, 4, 0) == 0);
  for (Side* side : {&rows, &columns}) {
    geometry::destroy(side->g);
    geometry::destroy(side->neighbour);
  }
  material::destroy(other_mat);
}

void instances_overrides_case() {
  GeoFixture fx;
  const ID32 tint = geo_id("tint"), glow = geo_id("glow"), base = geo_id("base");
  Material mat = 0;
  material_clone(mat, fx.inst);
  Geometry g = geometry::create(PrimitiveType::triangles, mat, 3);
  instances::reserve(g, 2);
  RenderInstance a = instances::at(g, 0), b = instances::at(g, 1);
  const float m_tint[4] = {0.1f, 0.2f, 0.3f, 0.4f}, g_tint[4] = {5, 6, 7, 8}, r_tint[4] = {9, 9, 9, 9};

  EXPECT("rows start with the material's value", inst_floats(instances::input_value(g, a, tint), 4) == std::vector<float>(4, 0.0f));
  EXPECT("a material-level value reaches every row", material::instanced_input_set(mat, tint, m_tint, 16, false) &&
                                                          material::instanced_input_overridden(mat, tint) &&
                                                          inst_floats(instances::input_value(g, b, tint), 4) ==
                                                              std::vector<float>(m_tint, m_tint + 4));
  EXPECT("a geometry-level value reaches every row it added, each owning it",
         geometry::input_set(g, tint, g_tint, 16, false) && geometry::input_overridden(g, tint) &&
             instances::input_overridden(g, a, tint) && instances::input_overridden(g, b, tint) &&
             inst_floats(instances::input_value(g, a, tint), 4) == std::vector<float>(g_tint, g_tint + 4));
  EXPECT("a later material value leaves owning rows alone",
         material::instanced_input_set(mat, tint, m_tint, 16, false) &&
             inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(g_tint, g_tint + 4));
  EXPECT("a row-level value wins, on that row only",
         instances::input_set(g, b, tint, r_tint, 16, false) &&
             inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(r_tint, r_tint + 4) &&
             inst_floats(instances::input_value(g, a, tint), 4) == std::vector<float>(g_tint, g_tint + 4));
  EXPECT("clearing the row goes back to the material's value; the geometry no longer owns it on every row",
         instances::input_clear(g, b, tint) && !instances::input_overridden(g, b, tint) &&
             inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(m_tint, m_tint + 4) &&
             !geometry::input_overridden(g, tint));
  EXPECT("clearing the geometry gives every row the material's value",
         geometry::input_clear(g, tint) && !geometry::input_overridden(g, tint) && !instances::input_overridden(g, a, tint) &&
             inst_floats(instances::input_value(g, a, tint), 4) == std::vector<float>(m_tint, m_tint + 4));
  EXPECT("clearing the material goes back to its input's value",
         material::instanced_input_clear(mat, tint) && !material::instanced_input_overridden(mat, tint) &&
             inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(4, 0.0f));
  {
    // The last row moves into a removed one's place; the row added next takes the store slot
    // it left, still holding its value and world: it starts as the first row of a new geometry
    // does, and the moved row keeps its own.
    instances::input_set(g, a, tint, g_tint, 16, false);
    instances::set_world(g, a, geo_translation(3, 3, 3));
    instances::input_set(g, b, tint, r_tint, 16, false);
    instances::set_world(g, b, geo_translation(7, 8, 9));
    instances::remove(g, a);
    const RenderInstance c = instances::add(g);
    Geometry fresh = geometry::create(PrimitiveType::triangles, mat, 3);
    const RenderInstance first = instances::add(fresh);
    EXPECT("a row added after a removal starts as a first row does: the material's value, the same world",
           c && first && instances::index(g, c) == 1 && !instances::input_overridden(g, c, tint) &&
               inst_floats(instances::input_value(g, c, tint), 4) == std::vector<float>(4, 0.0f) &&
               geo_same_matrix(instances::get_world(g, c), instances::get_world(fresh, first)));
    geometry::destroy(fresh);
    EXPECT("the row moved into the hole keeps its value and world",
           instances::index(g, b) == 0 && instances::input_overridden(g, b, tint) &&
               inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(r_tint, r_tint + 4) &&
               geo_same_matrix(instances::get_world(g, b), geo_translation(7, 8, 9)));
    instances::remove(g, c);
    instances::input_clear(g, b, tint);
    a = instances::add(g);
    std::swap(a, b);
  }

  struct Refusal {
    const char* what;
    std::function<bool()> call;
    const char* line;  // null: no line at all
  };
  const float one = 1.0f;
  std::vector<Refusal> refusals = {
      {"a row override with another size", [&] { return instances::input_set(g, a, glow, m_tint, 16, false); },
       "vorn / render / instances / set_input / `glow` takes 4 bytes, given 16"},
      {"a geometry override with another size", [&] { return geometry::input_set(g, tint, &one, 4, false); },
       "vorn / render / geometry / input_set / `tint` takes 16 bytes, given 4"},
      {"a material override with another size", [&] { return material::instanced_input_set(mat, glow, m_tint, 8, false); },
       "vorn / render / material / instanced_input_set / `glow` takes 4 bytes, given 8"},
      {"a row override of a field that is not instanced", [&] { return instances::input_set(g, a, base, m_tint, 16, false); },
       nullptr},
      {"a row override of a missing field, allowed", [&] { return instances::input_set(g, a, base, m_tint, 16, true); },
       nullptr},
      {"a geometry override of a field that is not instanced", [&] { return geometry::input_set(g, base, m_tint, 16, false); },
       "vorn / render / instancing / geometry input_set could not find an instanced field named `base`"},
      {"a geometry override of a missing field, allowed", [&] { return geometry::input_set(g, base, m_tint, 16, true); },
       nullptr},
      {"clearing a geometry override of a field that is not instanced", [&] { return geometry::input_clear(g, base); },
       "vorn / render / instancing / geometry input_clear could not find an instanced field named `base`"},
      {"a material override of a field that is not instanced",
       [&] { return material::instanced_input_set(mat, base, m_tint, 16, false); },
       "vorn / render / instancing / material input_set could not find an instanced field named `base`"},
      {"a material override on a material that is not instanced",
       [&] { return material::instanced_input_set(fx.plain, tint, m_tint, 16, false); },
       "vorn / render / instancing / material input_set `tint` on a material that is not instanced, use "
       "Material.set_input for the old path"},
      {"clearing on a material that is not instanced", [&] { return material::instanced_input_clear(fx.plain, tint); },
       "vorn / render / instancing / material input_clear `tint` on a material that is not instanced"},
  };
  char row_line[128];
  snprintf(row_line, sizeof row_line, "vorn / render / instances / set_input `base` is not an instanced field of geometry %#x", g);
  refusals[3].line = row_line;
  for (const Refusal& c : refusals) {
    std::vector<float> before_a = inst_floats(instances::input_value(g, a, glow), 1);
    vorn::test::LogCapture log(spdlog::level::warn);
    bool ok = c.call();
    const std::string logged = log.text();
    EXPECT(std::string(c.what) + ": refused, nothing written",
           !ok && inst_floats(instances::input_value(g, a, glow), 1) == before_a && !geometry::input_overridden(g, tint) &&
               !material::instanced_input_overridden(mat, glow));
    EXPECT(std::string(c.what) + (c.line ? ": with its line" : ": silently"),
           c.line ? logged.find(c.line) != std::string::npos : logged.find("vorn / render") == std::string::npos);
  }
  {
    // The one-look-up write lands as geometry::input_set does: on every row it added (or the
    // automatic row), each then owning it; a size mismatch and a missing field write nothing
    // and print nothing.
    using geometry::InputWrite;
    Geometry solo = geometry::create(PrimitiveType::triangles, mat, 3);
    Geometry plain = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    vorn::test::LogCapture log(spdlog::level::warn);
    const float w_tint[4] = {2, 3, 4, 5};
    EXPECT("input_write on added rows writes each and each owns it",
           geometry::input_write(g, tint, w_tint, 16) == InputWrite::written && geometry::input_overridden(g, tint) &&
               inst_floats(instances::input_value(g, a, tint), 4) == std::vector<float>(w_tint, w_tint + 4) &&
               inst_floats(instances::input_value(g, b, tint), 4) == std::vector<float>(w_tint, w_tint + 4));
    EXPECT("input_write on the automatic row writes it",
           !geometry::input_overridden(solo, glow) &&
               geometry::input_write(solo, glow, &one, 4) == InputWrite::written && geometry::input_overridden(solo, glow));
    EXPECT("input_write refuses another size and a field that is not instanced, quietly",
           geometry::input_write(g, glow, w_tint, 16) == InputWrite::size_mismatch &&
               geometry::input_write(g, base, w_tint, 16) == InputWrite::missing &&
               geometry::input_write(plain, tint, w_tint, 16) == InputWrite::missing && !geometry::input_overridden(g, glow) &&
               log.text().find("vorn / render") == std::string::npos);
    geometry::input_clear(g, tint);
    geometry::destroy(plain);
    geometry::destroy(solo);
  }
  EXPECT("before a plain write the input does not count as overridden", !material::instanced_input_overridden(mat, glow));
  const float plain_glow = 0.75f;
  material::set_input(mat, glow, &plain_glow, 4, false);
  EXPECT("a value written the plain way reaches the instanced variant and the rows",
         inst_floats(instances::input_value(g, a, glow), 1) == std::vector<float>{0.75f});
  EXPECT("an input written the plain way counts as overridden", material::instanced_input_overridden(mat, glow));
  geometry::destroy(g);
  material::destroy(mat);
}

const instancing::InstancedBasis* instancing_of(MaterialBasis basis) {
  const BasisData* b = basis_data(basis);
  return b ? (const instancing::InstancedBasis*)b->instancing : nullptr;
}

// A second instanced basis whose material-rate block holds the same names in another order
// (glow first, then tint, then a field the fixture's lacks), so each lies elsewhere in the row.
MaterialBasis inst_reordered_basis(GeoFixture& fx) {
  const ID32 lib = geo_id("test: shader/geo_reordered");
  for (const char* s : {"geo_r_vs", "geo_r_fs", "Shade", "shade", "only_here", "test: basis/geo_reordered"}) geo_id(s);
  std::vector<emslc::FunctionInput> in = {
      basis_input("shade", "Shade", 0, {{"glow", "float"}, {"only_here", "float"}, {"tint", "float4"}}, {}, 2),
      basis_input("placement", "Placement", 2, {{"world", "mat4"}}, {}, 2),
      basis_input("instance_map", "InstanceMap", 3, {{"rows", "uint"}}, {}, 2)};
  auto vs = emslc::testing::glsl_function("geo_r_vs", "void main() {}", in);
  auto fs = emslc::testing::glsl_function("geo_r_fs", "void main() {}", in);
  emslc::NodePtr module = emslc::testing::module_of(
      "#instanced #material input Shade { float glow, float only_here, float4 tint }\n"
      "#instanced #draw input Placement { mat4 world }\n"
      "#draw input InstanceMap { uint rows }\n");
  std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
  define_zede_library(lib, bytes.data(), (i32)bytes.size());
  backend::RenderStateDesc d = geo_basis_desc(kGeoFormat, "geo_r_vs", "geo_r_fs", fx.layer_main);
  d.vertex.library = lib;
  d.fragment.library = lib;
  return define_basis_from(geo_id("test: basis/geo_reordered"), d);
}

void instances_slot_writes_case() {
  using geometry::InputSlot;
  using geometry::InputWrite;
  GeoFixture fx;
  const ID32 tint = geo_id("tint"), glow = geo_id("glow"), base = geo_id("base");
  const MaterialBasis reordered = inst_reordered_basis(fx);
  Material other = 0;
  create_material_from_basis(other, *fx.f.r, reordered);
  const ID32 only_here = geo_id("only_here");
  Geometry by_name = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  Geometry by_slot = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  Geometry rows = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  Geometry moved = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  Geometry plain = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  instances::reserve(rows, 2);
  const instancing::InstancedBasis* ib = instancing_of(fx.inst_basis);
  const instancing::InstancedBasis* ob = instancing_of(reordered);
  EXPECT("the second basis is instanced and lays tint out elsewhere",
         ib && ob && ib->serial != ob->serial && instancing::basis_find(*ob, only_here, nullptr) &&
             instancing::basis_find(*ib, tint, nullptr)->offset != instancing::basis_find(*ob, tint, nullptr)->offset);
  InputSlot s_tint{tint, {}}, s_glow{glow, {}}, s_only{only_here, {}}, s_base{base, {}};
  const float t1[4] = {1, 2, 3, 4}, t2[4] = {5, 6, 7, 8}, g1 = 0.5f, g2 = 0.25f, o1 = 9.0f;

  EXPECT("a slot write lands as the name write does: the same value, owned",
         geometry::input_write(by_name, tint, t1, 16) == InputWrite::written &&
             geometry::input_write_at(by_slot, s_tint, t1, 16) == InputWrite::written &&
             geometry::input_write(by_name, glow, &g1, 4) == InputWrite::written &&
             geometry::input_write_at(by_slot, s_glow, &g1, 4) == InputWrite::written &&
             memcmp(instances::input_value(by_slot, instances::at(by_slot, 0), tint),
                    instances::input_value(by_name, instances::at(by_name, 0), tint), 16) == 0 &&
             inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), glow), 1) == std::vector<float>{0.5f} &&
             geometry::input_overridden(by_slot, tint) && geometry::input_overridden(by_slot, glow) &&
             s_tint.places[0].serial == ib->serial && s_tint.places[0].size == 16);
  EXPECT("a slot write on added rows writes each, each owning it",
         geometry::input_write_at(rows, s_tint, t2, 16) == InputWrite::written &&
             inst_floats(instances::input_value(rows, instances::at(rows, 0), tint), 4) == std::vector<float>(t2, t2 + 4) &&
             inst_floats(instances::input_value(rows, instances::at(rows, 1), tint), 4) == std::vector<float>(t2, t2 + 4) &&
             instances::input_overridden(rows, instances::at(rows, 1), tint));

  // The same slots on a geometry that moves to the other basis: found again there, never
  // writing the old place.
  EXPECT("a slot writes any geometry of the basis it was found on",
         geometry::input_write_at(moved, s_glow, &g1, 4) == InputWrite::written && s_glow.places[0].serial == ib->serial);
  geometry_set_material(moved, other, false);
  EXPECT("after the geometry's material moves to another basis the slot follows it",
         geometry::input_write_at(moved, s_tint, t2, 16) == InputWrite::written && s_tint.places[0].serial == ob->serial &&
             geometry::input_write_at(moved, s_glow, &g2, 4) == InputWrite::written &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), tint), 4) == std::vector<float>(t2, t2 + 4) &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), glow), 1) == std::vector<float>{0.25f} &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), only_here), 1) == std::vector<float>{0.0f});
  EXPECT("a name only the new basis has is written there and missing on the old one",
         geometry::input_write_at(moved, s_only, &o1, 4) == InputWrite::written &&
             geometry::input_write_at(by_slot, s_only, &o1, 4) == InputWrite::missing &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), only_here), 1) == std::vector<float>{9.0f});
  EXPECT("back on the first basis the slot writes there again, the other geometry's value kept, both places held",
         geometry::input_write_at(by_slot, s_tint, t2, 16) == InputWrite::written &&
             s_tint.places[0].serial == ib->serial && s_tint.places[1].serial == ob->serial &&
             inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), tint), 4) == std::vector<float>(t2, t2 + 4) &&
             inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), glow), 1) == std::vector<float>{0.5f} &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), tint), 4) == std::vector<float>(t2, t2 + 4));

  const std::vector<float> tint_before = inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), tint), 4);
  vorn::test::LogCapture log(spdlog::level::warn);
  EXPECT("another size, a field that is not instanced and a geometry without instancing write nothing, quietly",
         geometry::input_write_at(by_slot, s_tint, &g1, 4) == InputWrite::size_mismatch &&
             geometry::input_write_at(by_slot, s_base, t1, 16) == InputWrite::missing &&
             geometry::input_write_at(plain, s_tint, t1, 16) == InputWrite::missing &&
             geometry::input_write_at(0, s_tint, t1, 16) == InputWrite::missing &&
             inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), tint), 4) == tint_before &&
             log.text().find("vorn / render") == std::string::npos);

  // Writes in one call answer as the single writes do, in order (the last of a name wins), on
  // an own row, on added rows (each written) and on a geometry of the other basis.
  using geometry::SlotWrite;
  Geometry each = geometry::create(PrimitiveType::triangles, fx.inst, 3);
  const float t3[4] = {9, 8, 7, 6};
  const SlotWrite mixed[] = {{&s_tint, t1, 16}, {&s_glow, t1, 16}, {&s_base, t1, 16},
                             {&s_glow, &g2, 4}, {&s_only, &o1, 4}, {&s_tint, t3, 16}};
  InputWrite got[6] = {};
  geometry::input_write_each(each, mixed, 6, got);
  EXPECT("a batch answers each write as input_write_at would and keeps the last value of a name",
         got[0] == InputWrite::written && got[1] == InputWrite::size_mismatch && got[2] == InputWrite::missing &&
             got[3] == InputWrite::written && got[4] == InputWrite::missing && got[5] == InputWrite::written &&
             inst_floats(instances::input_value(each, instances::at(each, 0), tint), 4) == std::vector<float>(t3, t3 + 4) &&
             inst_floats(instances::input_value(each, instances::at(each, 0), glow), 1) == std::vector<float>{0.25f} &&
             geometry::input_overridden(each, tint) && geometry::input_overridden(each, glow));
  inst_clear_spans(each);
  geometry::input_write_each(each, mixed, 6, got);
  const auto batch_spans = inst_group_spans(each);
  inst_clear_spans(each);
  for (const SlotWrite& w : mixed) geometry::input_write_at(each, *w.slot, w.data, w.size);
  EXPECT("a batch marks for upload what its writes one by one mark",
         !batch_spans.empty() && !batch_spans[0].empty() && batch_spans == inst_group_spans(each));
  const SlotWrite on_rows[] = {{&s_glow, &g1, 4}, {&s_tint, t3, 16}};
  geometry::input_write_each(rows, on_rows, 2, got);
  EXPECT("a batch on added rows writes every row",
         got[0] == InputWrite::written && got[1] == InputWrite::written &&
             inst_floats(instances::input_value(rows, instances::at(rows, 0), tint), 4) == std::vector<float>(t3, t3 + 4) &&
             inst_floats(instances::input_value(rows, instances::at(rows, 1), tint), 4) == std::vector<float>(t3, t3 + 4) &&
             inst_floats(instances::input_value(rows, instances::at(rows, 1), glow), 1) == std::vector<float>{0.5f});
  const SlotWrite on_other[] = {{&s_only, &o1, 4}, {&s_tint, t1, 16}};
  geometry::input_write_each(moved, on_other, 2, got);
  EXPECT("a batch on the other basis finds its places there",
         got[0] == InputWrite::written && got[1] == InputWrite::written &&
             inst_floats(instances::input_value(moved, instances::at(moved, 0), tint), 4) == std::vector<float>(t1, t1 + 4) &&
             inst_floats(instances::input_value(by_slot, instances::at(by_slot, 0), tint), 4) == tint_before);
  geometry::input_write_each(plain, on_other, 2, got);
  const bool plain_missing = got[0] == InputWrite::missing && got[1] == InputWrite::missing;
  geometry::input_write_each(0, on_other, 2, got);
  EXPECT("a batch on a geometry without instancing or none is missing throughout",
         plain_missing && got[0] == InputWrite::missing && got[1] == InputWrite::missing);
  geometry::destroy(each);
  geometry::destroy(rows);
  EXPECT("a dead geometry is missing", geometry::input_write_at(rows, s_tint, t1, 16) == InputWrite::missing);
  for (Geometry g : {by_name, by_slot, moved, plain}) geometry::destroy(g);
  material::destroy(other);
}

void register_instances_tests() {
  vorn::test::register_test("render.instances", "rows and automatic mode", instances_rows_case);
  vorn::test::register_test("render.instances", "reserve and collapsed rows", instances_reserve_case);
  vorn::test::register_test("render.instances", "spare refs and their bound", instances_spare_refs_case);
  vorn::test::register_test("render.instances", "instance writers", instances_writers_case);
  vorn::test::register_test("render.instances", "column writes", instances_columns_case);
  vorn::test::register_test("render.instances", "override levels and the size rule", instances_overrides_case);
  vorn::test::register_test("render.instances", "input writes through slots", instances_slot_writes_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_instances_tests);

}}  // namespace VORN_UNIT
