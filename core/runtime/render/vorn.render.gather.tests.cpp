// Suite "render.gather": the dense draw records the gather reads beside the geometry pool.
// After every kind of change a geometry can go through (moved, new bounds, own include and
// exclude lists added and removed, a new material with or without instancing, cloned,
// destroyed so that the pool moves its last record), the gathered items, serially and by
// jobs, must equal items worked out from the geometry records themselves.

#include <climits>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::gather_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gather");

using render::test::geo_id;
using render::test::GeoFixture;

// A ready renderer with a path of two render layers: the bases' own layer and one that only
// geometries including it reach.
struct GatherRecordScene {
  GeoFixture geo;
  RenderPath path = 0;
  ID32 second = 0;
  std::vector<Geometry> made;

  GatherRecordScene() {
    ready(geo.f.r);
    path = create_path();
    second = geo_id("test: layer/gather second");
    for (ID32 id : {geo.layer_main, second}) {
      RenderLayerDesc d{};
      d.label = geo_id("gather test layer");
      d.dest.region[2] = d.dest.region[3] = 1;
      d.dest.color[0].target_name = core::id32("screen");
      path_add_render_layer(path, id, d, nullptr, nullptr);
    }
    for (int i = 0; i < 1200; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, geo.plain, 3);
      geometry::set_world(g, render::test::geo_translation((f32)(i % 29), (f32)(i % 7), -(f32)(i % 53) - 1.0f));
      made.push_back(g);
    }
  }
  ~GatherRecordScene() {
    for (Geometry g : made) geometry::destroy(g);
    destroy_path(path);
  }
  PathLayer* layer(u32 i) { return path_layers(path)->items[i]; }
};

// The item a geometry should give, from its record alone.
DrawItem gather_record_expected(Geometry g, const RenderViewData& v) {
  const GeometryData* d = geometry::data(g);
  DrawItem item{};
  item.depth_key = float_order_key(view_depth(v.view, d->world, d->bounds.center));
  item.basis_index = basis_data(d->basis)->index;
  item.material = d->material;
  item.group = d->instancing && d->instance_count ? d->instancing->group : nullptr;
  item.z = d->world.m[3][2];
  item.geometry = g;
  return item;
}

bool gather_record_same(const vn::Array<DrawItem>& got, const std::vector<DrawItem>& want) {
  if (got.count != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    const DrawItem &a = got.items[i], &b = want[i];
    if (a.depth_key != b.depth_key || a.basis_index != b.basis_index || a.material != b.material ||
        a.group != b.group || a.z != b.z || a.geometry != b.geometry)
      return false;
  }
  return true;
}

float4x4 gather_record_turned(f32 x, f32 z) {
  float4x4 m = render::test::geo_translation(x, 2.0f, z);
  m.m[0][0] = 0.0f;
  m.m[0][2] = -1.0f;
  m.m[2][0] = 1.0f;
  m.m[2][2] = 0.0f;
  return m;
}

// One change, applied to the geometries whose position in `made` is `at` modulo `every`.
struct GatherRecordStep {
  const char* what;
  size_t every, at;
  void (*apply)(GatherRecordScene& s, Geometry g, size_t i);
};

const GatherRecordStep kGatherRecordSteps[] = {
    {"moved and turned", 3, 1,
     [](GatherRecordScene&, Geometry g, size_t i) { geometry::set_world(g, gather_record_turned((f32)i, -(f32)(i % 41) - 3)); }},
    {"bounds with an off-centre middle", 4, 2,
     [](GatherRecordScene&, Geometry g, size_t i) {
       geometry::set_aabb(g, glm::vec3(0.5f, -1.0f, (f32)(i % 9) - 20.0f), glm::vec3(1, 2, 3));
     }},
    {"includes the second layer", 5, 0,
     [](GatherRecordScene& s, Geometry g, size_t) { geometry::layer_include_add(g, s.second); }},
    {"excludes the main layer", 7, 3,
     [](GatherRecordScene& s, Geometry g, size_t) { geometry::layer_exclude_add(g, s.geo.layer_main); }},
    {"own lists emptied again", 10, 0,
     [](GatherRecordScene& s, Geometry g, size_t) {
       geometry::layer_include_remove(g, s.second);
       geometry::layer_exclude_remove(g, s.geo.layer_main);
     }},
    {"an instanced material", 6, 5,
     [](GatherRecordScene& s, Geometry g, size_t) { geometry_set_material(g, s.geo.inst, false); }},
    {"no instances drawn", 12, 5, [](GatherRecordScene&, Geometry g, size_t) { geometry::set_instance_count(g, 0); }},
    {"a plain material again", 18, 11,
     [](GatherRecordScene& s, Geometry g, size_t) { geometry_set_material(g, s.geo.plain, false); }},
    {"no vertices", 13, 4, [](GatherRecordScene&, Geometry g, size_t) { geometry::set_vert_count(g, 0); }},
    {"cloned", 9, 1, [](GatherRecordScene& s, Geometry g, size_t) { s.made.push_back(geometry::clone(g)); }},
    {"moved after cloning", 9, 1,
     [](GatherRecordScene&, Geometry g, size_t i) { geometry::set_world(g, render::test::geo_translation(0, 0, -(f32)i)); }},
    {"destroyed (the pool moves its last records)", 8, 6,
     [](GatherRecordScene&, Geometry g, size_t) { geometry::destroy(g); }},
    {"new geometries in the freed places", 8, 6,
     [](GatherRecordScene& s, Geometry, size_t i) {
       Geometry n = geometry::create(PrimitiveType::triangles, s.geo.inst, 3);
       geometry::set_world(n, gather_record_turned(-(f32)i, -7.0f));
       geometry::layer_include_add(n, s.second);
       s.made.push_back(n);
     }},
};

void gather_records_follow_changes() {
  GatherRecordScene s;
  RenderViewData v = default_render_view();
  v.target = core::id32("screen");
  v.region[2] = v.region[3] = 1;
  make_perspective(v.projection, 60.0f, 1.0f, 0.1f, 100.0f);
  v.view.m[3][0] = 1.5f;  // a view off the origin, so every column of the centre counts
  v.view.m[3][2] = -2.0f;
  bool instanced_seen = false, destroyed_seen = false;
  for (const GatherRecordStep& step : kGatherRecordSteps) {
    const size_t made_before = s.made.size();
    for (size_t i = step.at; i < made_before; i += step.every) step.apply(s, s.made[i], i);

    // The list visits every geometry made so far, dead ones included, several times over.
    std::vector<Geometry> handles;
    for (size_t i = 0; i < 5000; ++i) handles.push_back(s.made[(i * 7919) % s.made.size()]);
    std::vector<DrawItem> want_main, want_second;
    for (Geometry g : handles) {
      const GeometryData* d = geometry::data(g);
      if (!d) {
        destroyed_seen = true;
        continue;
      }
      if (d->vert_count == 0) continue;
      const DrawItem item = gather_record_expected(g, v);
      instanced_seen = instanced_seen || item.group;
      if (geometry::on_layer(g, s.geo.layer_main)) want_main.push_back(item);
      if (geometry::on_layer(g, s.second)) want_second.push_back(item);
    }
    vn::Array<Geometry> list(s.geo.f.r->_allocator);
    vn::array::append(list, handles.data(), handles.size());
    for (const GatherSettings& settings : {GatherSettings{INT_MAX, 512}, GatherSettings{}}) {
      const std::string how = std::string(step.what) + (settings.threshold == INT_MAX ? ", serially" : ", by jobs");
      vn::array::clear(s.layer(0)->items);
      vn::array::clear(s.layer(1)->items);
      {
        render::test::Quiet quiet;  // the dead handles' warnings
        gather(s.path, list, &v, settings);
      }
      EXPECT("main layer items match the geometry records: " + how, gather_record_same(s.layer(0)->items, want_main));
      EXPECT("second layer items match the geometry records: " + how,
             gather_record_same(s.layer(1)->items, want_second));
    }
  }
  EXPECT("the steps reach instanced items and dead handles", instanced_seen && destroyed_seen);
  vn::array::clear(s.layer(0)->items);
  vn::array::clear(s.layer(1)->items);
}

void register_gather_tests() {
  vorn::test::register_test("render.gather", "draw records follow geometry changes", gather_records_follow_changes);
}

VORN_TEST_REGISTRAR(register_gather_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::gather_test
