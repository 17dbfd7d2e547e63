// Suite "render.view": the render view table (handles, the default view, set keeping the
// previous-frame pair, targets and data rows) with and without a renderer, and view metrics
// (spheres, the sphere merge, linking records to geometries, measuring with slot replacement,
// the job and wide paths against the inline and one-at-a-time ones).

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::view_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.view");

bool is_identity(const float4x4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (m.m[c][r] != (c == r ? 1.0f : 0.0f)) return false;
  return true;
}

void render_view_table() {
  Renderer* saved = current();
  set_current(nullptr);
  EXPECT("without a renderer create gives 0 and 0 is not valid",
         create_render_view(default_render_view()) == 0 && !render_view_valid(0));
  set_current(saved);

  render::test::RecordingRenderer fixture(false);
  const RenderViewData* fallback = get_render_view(0);
  EXPECT("an invalid handle reads the default view: four identities, near and far 0",
         is_identity(fallback->projection) && is_identity(fallback->view) && is_identity(fallback->prev_projection) &&
             is_identity(fallback->prev_view) && fallback->near_plane == 0 && fallback->far_plane == 0);
  i32 before = render_view_count();
  RenderView v = create_render_view(default_render_view());
  EXPECT("create gives a valid handle", v != 0 && render_view_valid(v) && render_view_count() == before + 1);

  RenderViewData d = default_render_view();
  d.projection.m[0][0] = 2.0f;
  d.view.m[3][2] = -5.0f;
  d.prev_projection.m[1][1] = 9.0f;
  d.near_plane = 0.1f;
  d.far_plane = 100.0f;
  render_view_set(v, d);
  const RenderViewData* got = get_render_view(v);
  EXPECT("set replaces projection, view, near and far", got->projection.m[0][0] == 2.0f && got->view.m[3][2] == -5.0f &&
                                                            got->near_plane == 0.1f && got->far_plane == 100.0f);
  EXPECT("and keeps the view's previous-frame pair", is_identity(got->prev_projection) && is_identity(got->prev_view));

  destroy_render_view(v);
  EXPECT("destroy frees the handle", !render_view_valid(v) && render_view_count() == before && is_identity(get_render_view(v)->projection));
}

float4x4 view_test_matrix(float seed) {
  float4x4 m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m.m[c][r] = seed + (float)(c * 4 + r);
  return m;
}

bool view_same(const float4x4& a, const float4x4& b) { return memcmp(&a, &b, sizeof a) == 0; }

void render_view_fields() {
  render::test::RecordingRenderer fixture(false);
  const RenderViewData* fallback = get_render_view(0);
  bool zero_rest = fallback->flags == 0 && fallback->target == 0 && fallback->handle == 0;
  for (int i = 0; i < 4; ++i) {
    zero_rest = zero_rest && fallback->region[i] == 0;
    for (int j = 0; j < 4; ++j) zero_rest = zero_rest && fallback->data[i][j] == 0;
  }
  EXPECT("the default view has zero flags, target, region, data and handle", zero_rest);

  RenderViewData d = default_render_view();
  d.projection = view_test_matrix(1);
  d.view = view_test_matrix(100);
  d.prev_projection = view_test_matrix(200);
  d.prev_view = view_test_matrix(300);
  d.handle = 12345;
  RenderView v = create_render_view(d);
  const RenderViewData* got = get_render_view(v);
  EXPECT("a new view holds its own handle and starts without motion",
         got->handle == v && view_same(got->prev_projection, d.projection) && view_same(got->prev_view, d.view));

  RenderViewData e = *got;
  e.projection = view_test_matrix(400);
  e.view = view_test_matrix(500);
  e.prev_projection = view_test_matrix(600);
  e.handle = 999;
  e.flags = 7;
  render_view_set(v, e);
  EXPECT("set takes the new pair and flags but keeps handle and previous pair",
         got->handle == v && got->flags == 7 && view_same(got->projection, e.projection) &&
             view_same(got->prev_projection, d.projection) && view_same(got->prev_view, d.view));
  render_view_submitted(v);
  EXPECT("a submission moves the current pair into the previous one",
         view_same(got->prev_projection, e.projection) && view_same(got->prev_view, e.view));

  render_view_set_target(v, core::id32("screen"), glm::vec4(0.25f, 0.5f, 0.5f, 0.25f), 3);
  EXPECT("set_target sets target, region and flags",
         got->target == core::id32("screen") && got->region[0] == 0.25f && got->region[2] == 0.5f &&
             got->region[3] == 0.25f && got->flags == 3);

  struct DataCase {
    const char* what;
    u32 row, component;  // component 9: write the whole row
    float value;
    u32 read_row;
    glm::vec4 expect;
    bool ignored;  // the whole record is left as it was
  } cases[] = {
      {"a whole row", 2, 9, 5.0f, 2, glm::vec4(5.0f, 6.0f, 7.0f, 8.0f), false},
      {"one component of that row", 2, 1, -1.0f, 2, glm::vec4(5.0f, -1.0f, 7.0f, 8.0f), false},
      {"row 3 is the last row", 3, 3, 4.5f, 3, glm::vec4(0, 0, 0, 4.5f), false},
      {"a whole row 3", 3, 9, 1.0f, 3, glm::vec4(1.0f, 2.0f, 3.0f, 4.0f), false},
      {"row 4 is ignored and reads zeros", 4, 9, 1.0f, 4, glm::vec4(0.0f), true},
      {"component 4 is ignored", 2, 4, 9.0f, 2, glm::vec4(5.0f, -1.0f, 7.0f, 8.0f), true},
      {"row 4 with a component is ignored", 4, 0, 9.0f, 0, glm::vec4(0.0f), true},
  };
  for (const DataCase& c : cases) {
    RenderViewData before = *got;
    if (c.component == 9)
      view_set_data(v, c.row, glm::vec4(c.value, c.value + 1, c.value + 2, c.value + 3));
    else
      view_set_data(v, c.row, c.component, c.value);
    EXPECT(c.what, view_get_data(v, c.read_row) == c.expect &&
                       (!c.ignored || memcmp(&before, got, sizeof(before)) == 0));
  }
  RenderView dead = v + 1;
  view_set_data(dead, 0, glm::vec4(1.0f));
  render_view_set_target(dead, 1, glm::vec4(1.0f), 1);
  EXPECT("a dead view reads zeros and leaves the live one alone",
         view_get_data(dead, 2) == glm::vec4(0.0f) && view_get_data(v, 0) == glm::vec4(0.0f) && got->flags == 3);
  destroy_render_view(v);
}

void render_view_metrics_records() {
  render::test::GeoFixture fx;
  ViewMetrics m = view_metrics_create((const u8*)"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0");
  view_metrics_set_bounds(m, glm::vec4(1, 2, 3, 4));
  EXPECT("bounds round-trip", view_metrics_get(m) == glm::vec4(1, 2, 3, 4));
  EXPECT("a dead record reads zeros", view_metrics_get(m + 1) == glm::vec4(0.0f) && view_metrics_get(0) == glm::vec4(0.0f));
  ViewMetricsResult none = view_metrics_get_for_view(m, 5);
  EXPECT("no slot for a view gives zeros", none.frame == 0 && none.screen_size == 0 && none.pixel_size == 0);
  // Every sphere write below leaves the record's view slots as they are.
  ViewMetricsData& record = fx.f.r->_view_metrics[m];
  const ViewMetricsSlot kept[4] = {{5, 9, 0.5f, 64.0f}, {6, 8, 0.25f, 32.0f}, {7, 7, 0.125f, 16.0f}, {8, 6, 1.0f, 128.0f}};
  memcpy(record.slots, kept, sizeof(kept));
  auto slots_kept = [&] { return memcmp(record.slots, kept, sizeof(kept)) == 0; };
  view_metrics_set_bounds(m, glm::vec4(1, 2, 3, 4));
  EXPECT("setting the bounds leaves the view slots", slots_kept());

  auto sphere_geo = [&](glm::vec4 s) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    geometry::set_aabb(g, glm::vec3(s), glm::vec3(s.w, 0, 0));
    return g;
  };
  Geometry a = sphere_geo(glm::vec4(0, 0, 0, 1));
  view_metrics_set_from_geometry(m, a);
  EXPECT("from one geometry: its world sphere, the view slots left", view_metrics_get(m) == glm::vec4(0, 0, 0, 1) && slots_kept());
  view_metrics_set_from_geometry(m, a + 1);
  EXPECT("a dead geometry leaves the bounds", view_metrics_get(m) == glm::vec4(0, 0, 0, 1));

  struct MergeCase {
    const char* what;
    std::vector<glm::vec4> spheres;  // radius -1: a dead geometry handle
    glm::vec4 expect;
  } cases[] = {
      {"an empty list stores an all-zero sphere", {}, glm::vec4(0.0f)},
      {"a sphere inside the first keeps the first", {{0, 0, 0, 5}, {1, 0, 0, 1}}, glm::vec4(0, 0, 0, 5)},
      {"a sphere holding the first replaces it", {{1, 0, 0, 1}, {0, 0, 0, 5}}, glm::vec4(0, 0, 0, 5)},
      {"two apart meet in the middle", {{0, 0, 0, 1}, {4, 0, 0, 1}}, glm::vec4(2, 0, 0, 3)},
      {"dead handles are skipped", {{0, 0, 0, -1}, {0, 0, 0, 1}, {0, 0, 0, -1}, {4, 0, 0, 1}}, glm::vec4(2, 0, 0, 3)},
      {"a zero first sphere is replaced by the next", {{9, 9, 9, 0}, {1, 1, 1, 2}}, glm::vec4(1, 1, 1, 2)},
      {"a later zero sphere is skipped", {{1, 1, 1, 2}, {50, 0, 0, 0}}, glm::vec4(1, 1, 1, 2)},
      {"three in a row", {{0, 0, 0, 1}, {4, 0, 0, 1}, {-4, 0, 0, 1}}, glm::vec4(0, 0, 0, 5)},
      {"a sphere holding one whose z passes its radius replaces it",
       {{0, 0, 3, 1}, {0, 0, 0, 5}},
       glm::vec4(0, 0, 0, 5)},
      {"two apart on a slanted line (2, 3, 6) meet 4/7 of the way", {{1, 2, 3, 1}, {3, 5, 9, 2}},
       glm::vec4(1 + 8 / 7.0f, 2 + 12 / 7.0f, 3 + 24 / 7.0f, 5)},
  };
  for (const MergeCase& c : cases) {
    vn::Array<Geometry> list(vn::default_allocator(), 4);
    std::vector<Geometry> made;
    for (glm::vec4 s : c.spheres) {
      Geometry g = s.w < 0 ? a + 100 : sphere_geo(s);
      if (s.w >= 0) made.push_back(g);
      vn::array::push(list, g);
    }
    view_metrics_set_bounds(m, glm::vec4(7.0f));
    view_metrics_set_from_geometries(m, list);
    glm::vec4 got = view_metrics_get(m);
    bool near = true;
    for (int i = 0; i < 4; ++i) near = near && std::fabs(got[i] - c.expect[i]) < 1e-5f;
    EXPECT(c.what, near && slots_kept());
    for (Geometry g : made) geometry::destroy(g);
  }
  geometry::destroy(a);
  view_metrics_destroy(m);
}

void render_view_metrics_links() {
  render::test::GeoFixture fx;
  const u8 zero[16] = {};
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  ViewMetrics own = geometry::get_view_metrics(g);
  EXPECT("a geometry's own record sits in slot 0", own != 0 && view_metrics_valid(own) && geometry::data(g)->view_metrics[0] == own);
  ViewMetrics shared[4];
  for (ViewMetrics& s : shared) s = view_metrics_create(zero);
  EXPECT("three more records link into slots 1 to 3",
         geometry::metrics_add(g, shared[0]) && geometry::metrics_add(g, shared[1]) && geometry::metrics_add(g, shared[2]) &&
             geometry::data(g)->view_metrics[3] == shared[2]);
  EXPECT("a record already linked is true without a second slot",
         geometry::metrics_add(g, shared[1]) && geometry::data(g)->view_metrics[2] == shared[1] &&
             geometry::data(g)->view_metrics[3] == shared[2]);
  EXPECT("a fifth record does not fit", !geometry::metrics_add(g, shared[3]));
  view_metrics_destroy(shared[1]);
  EXPECT("a slot whose record died takes a new one",
         geometry::metrics_add(g, shared[3]) && geometry::data(g)->view_metrics[2] == shared[3] &&
             geometry::data(g)->view_metrics[1] == shared[0]);
  geometry::metrics_remove(g, shared[0]);
  geometry::metrics_remove(g, shared[0]);
  EXPECT("remove clears the slot that held it", geometry::data(g)->view_metrics[1] == 0 &&
                                                    geometry::data(g)->view_metrics[2] == shared[3]);
  EXPECT("dead geometry or record refuse", !geometry::metrics_add(g + 1, shared[0]) && !geometry::metrics_add(g, shared[1]) &&
                                              !geometry::metrics_add(g, 0) && geometry::get_view_metrics(g + 1) == 0);
  geometry::destroy(g);
  for (ViewMetrics s : shared) view_metrics_destroy(s);
}

// A perspective view at `eye` looking down -z with x and y scales 2 and 1.5; the target is the
// screen over a quarter of its width.
RenderView view_test_perspective(glm::vec3 eye, bool ortho) {
  RenderViewData d = default_render_view();
  d.projection.m[0][0] = 2.0f;
  d.projection.m[1][1] = 1.5f;
  if (!ortho) {
    d.projection.m[2][3] = -1.0f;
    d.projection.m[3][3] = 0.0f;
  }
  d.view.m[3][0] = -eye.x;
  d.view.m[3][1] = -eye.y;
  d.view.m[3][2] = -eye.z;
  d.target = core::id32("screen");
  d.region[2] = 0.25f;
  return create_render_view(d);
}

void render_view_measure() {
  render::test::GeoFixture fx;
  const float width = (float)fx.f.r->device->backbuffer_size()[0] * 0.25f;
  RenderSet set = 0;
  create_set(set);
  auto sphere_geo = [&](glm::vec4 s, u64 verts) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, verts);
    geometry::set_aabb(g, glm::vec3(s), glm::vec3(s.w, 0, 0));
    set_add(set, g);
    return g;
  };
  Geometry near_geo = sphere_geo(glm::vec4(0, 0, -10, 1), 3);
  Geometry far_geo = sphere_geo(glm::vec4(0, 0, -40, 2), 3);
  Geometry empty_geo = sphere_geo(glm::vec4(0, 0, -5, 1), 0);
  Geometry at_eye = sphere_geo(glm::vec4(3, 4, 5, 1), 3);
  const u8 zero[16] = {};
  ViewMetrics shared = view_metrics_create(zero);
  view_metrics_set_bounds(shared, glm::vec4(0, 0, -20, 4));
  geometry::metrics_add(near_geo, shared);
  geometry::metrics_add(far_geo, shared);

  RenderView persp = view_test_perspective(glm::vec3(3, 4, 5), false);
  RenderView ortho = view_test_perspective(glm::vec3(3, 4, 5), true);
  record_view_metrics(persp, set);
  record_view_metrics(ortho, set);
  const float k = 2.0f;  // 2 * max(0.5 * 2, 0.5 * 1.5)
  auto dist = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b); };
  struct MeasureCase {
    const char* what;
    ViewMetrics record;
    RenderView view;
    float screen;
  } cases[] = {
      {"perspective: k r over the distance", geometry::get_view_metrics(near_geo), persp,
       k * 1.0f / dist(glm::vec3(0, 0, -10), glm::vec3(3, 4, 5))},
      {"perspective, a farther sphere", geometry::get_view_metrics(far_geo), persp,
       k * 2.0f / dist(glm::vec3(0, 0, -40), glm::vec3(3, 4, 5))},
      {"a record shared by two geometries is measured", shared, persp, k * 4.0f / dist(glm::vec3(0, 0, -20), glm::vec3(3, 4, 5))},
      {"a camera at the centre sees size 1", geometry::get_view_metrics(at_eye), persp, 1.0f},
      {"orthographic: k r whatever the distance", geometry::get_view_metrics(near_geo), ortho, k * 1.0f},
      {"orthographic, the far one", geometry::get_view_metrics(far_geo), ortho, k * 2.0f},
  };
  for (const MeasureCase& c : cases) {
    ViewMetricsResult r = view_metrics_get_for_view(c.record, c.view);
    EXPECT(c.what, std::fabs(r.screen_size - c.screen) < 1e-5f && std::fabs(r.pixel_size - width * c.screen) < 1e-3f &&
                       r.frame == (u32)frame::index());
  }
  ViewMetricsResult skipped = geometry::get_metrics_for_view(empty_geo, persp);
  EXPECT("a geometry with no vertices is not measured", skipped.screen_size == 0 && skipped.pixel_size == 0);
  ViewMetricsData& rec = fx.f.r->_view_metrics[geometry::get_view_metrics(near_geo)];
  EXPECT("each view keeps its own slot", rec.slots[0].view == persp && rec.slots[1].view == ortho && rec.slots[2].view == 0);

  // Slot replacement: a view already in a slot keeps it, else an empty slot, else the oldest.
  struct SlotCase {
    const char* what;
    u32 frames[4];
    RenderView views[4];
    i32 expect;  // slot the measured view lands in
  } slots[] = {
      {"the view's own slot", {5, 1, 2, 3}, {11, 12, persp, 14}, 2},
      {"the view's own slot, the last one", {5, 1, 2, 3}, {11, 12, 13, persp}, 3},
      {"else the first empty slot", {5, 1, 2, 3}, {11, 0, 13, 0}, 1},
      {"else the first empty slot, the last one", {1, 2, 3, 4}, {11, 12, 13, 0}, 3},
      {"else the oldest frame", {5, 3, 1, 9}, {11, 12, 13, 14}, 2},
      {"else the oldest frame, the last slot", {5, 3, 4, 1}, {11, 12, 13, 14}, 3},
      {"ties go to the lowest slot", {5, 2, 9, 2}, {11, 12, 13, 14}, 1},
  };
  ViewMetrics probe = geometry::get_view_metrics(far_geo);
  ViewMetricsData& prec = fx.f.r->_view_metrics[probe];
  for (const SlotCase& c : slots) {
    for (int i = 0; i < 4; ++i) prec.slots[i] = ViewMetricsSlot{c.views[i], c.frames[i], 0.0f, 0.0f};
    record_view_metrics(persp, set);
    bool only = true;
    for (int i = 0; i < 4; ++i)
      if (i != c.expect) only = only && prec.slots[i].view == c.views[i] && prec.slots[i].frame == c.frames[i];
    EXPECT(c.what, prec.slots[c.expect].view == persp && prec.slots[c.expect].screen_size > 0 && only);
  }

  Geometry hidden = sphere_geo(glm::vec4(0, 0, -15, 1), 3);
  set_geo_visible(set, hidden, false);
  EXPECT("the set counts its visible geometries", set_get_count(set) == 4);
  record_view_metrics(persp, set);
  EXPECT("a hidden geometry is not measured", geometry::get_metrics_for_view(hidden, persp).screen_size == 0);
  geometry::destroy(hidden);

  // The camera is the translation of the inverse view, read whatever the view's turn, scale
  // or last row: each entry of the matrix moves it.
  struct TurnedCase {
    const char* what;
    glm::mat4 view;
  } turned[] = {
      {"a view turned about a slanted axis, scaled and moved",
       glm::translate(glm::scale(glm::rotate(glm::mat4(1), 0.7f, glm::normalize(glm::vec3(1, 2, 3))),
                                 glm::vec3(1.25f, 0.8f, 1.5f)),
                      glm::vec3(-3, 4, -5))},
      {"a view whose every entry differs",
       glm::mat4(2.0f, 0.3f, -0.5f, 0.1f, 0.4f, 1.5f, 0.2f, -0.2f, -0.6f, 0.7f, 1.8f, 0.3f, 1.1f, -2.3f, 3.7f, 1.2f)},
  };
  for (const TurnedCase& c : turned) {
    RenderViewData d = *get_render_view(persp);
    memcpy(&d.view, &c.view, sizeof(d.view));
    RenderView v = create_render_view(d);
    record_view_metrics(v, set);
    const glm::vec3 cam(glm::inverse(c.view)[3]);
    bool sizes_right = true;
    for (auto [g, s] : {std::pair{near_geo, glm::vec4(0, 0, -10, 1)}, std::pair{far_geo, glm::vec4(0, 0, -40, 2)}}) {
      const float want = k * s.w / dist(glm::vec3(s), cam);
      sizes_right = sizes_right && std::fabs(geometry::get_metrics_for_view(g, v).screen_size - want) < 1e-5f * want;
    }
    EXPECT(std::string(c.what) + ": sizes from the inverse view's translation", sizes_right);
    destroy_render_view(v);
  }

  RenderSet dead_set = set + 1;
  ViewMetricsResult before = geometry::get_metrics_for_view(near_geo, persp);
  record_view_metrics(persp, dead_set);
  record_view_metrics(persp + 100, set);
  EXPECT("a dead set or view measures nothing", geometry::get_metrics_for_view(near_geo, persp).screen_size == before.screen_size &&
                                                   geometry::get_metrics_for_view(near_geo, persp + 100).frame == 0);
  destroy_render_view(persp);
  destroy_render_view(ortho);
  for (Geometry g : {near_geo, far_geo, empty_geo, at_eye}) geometry::destroy(g);
  view_metrics_destroy(shared);
  destroy_set(set);
}

void render_view_measure_paths() {
  ViewMetricsParams params{};
  params.camera[0] = 1.5f;
  params.camera[1] = -2.0f;
  params.camera[2] = 7.25f;
  params.scale = 1.7f;
  params.pixel_width = 480.0f;
  std::mt19937 rng(72);
  std::uniform_real_distribution<float> coord(-50.0f, 50.0f), radius(0.0f, 9.0f);
  bool same = true;
  for (bool ortho : {false, true})
    for (u32 count : {0u, 1u, 3u, 4u, 7u, 8u, 12u, 13u, 16u, 21u, 64u}) {
      params.orthographic = ortho;
      std::vector<float> spheres(count * 4);
      for (u32 i = 0; i < count; ++i) {
        spheres[i * 4] = coord(rng);
        spheres[i * 4 + 1] = coord(rng);
        spheres[i * 4 + 2] = coord(rng);
        spheres[i * 4 + 3] = radius(rng);
      }
      if (count > 5) {  // one sphere right at the camera
        memcpy(&spheres[5 * 4], params.camera, 12);
      }
      std::vector<float> s1(count), p1(count), s2(count), p2(count);
      view_metrics_measure(params, spheres.data(), count, s1.data(), p1.data(), true);
      view_metrics_measure(params, spheres.data(), count, s2.data(), p2.data(), false);
      same = same && (count == 0 || (memcmp(s1.data(), s2.data(), count * 4) == 0 && memcmp(p1.data(), p2.data(), count * 4) == 0));
      if (count > 5 && !ortho) same = same && s1[5] == 1.0f;
    }
  EXPECT("the 8- and 4-wide batches give exactly the one-at-a-time results", same);

  // One geometry holding its own record and three shared ones, measured alone: four records
  // from one geometry.
  {
    render::test::GeoFixture fx;
    const u8 zero[16] = {};
    Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
    geometry::set_aabb(g, glm::vec3(1, 2, -3), glm::vec3(1, 0, 0));
    std::vector<ViewMetrics> records{geometry::get_view_metrics(g)};
    for (int i = 0; i < 3; ++i) {
      records.push_back(view_metrics_create(zero));
      view_metrics_set_bounds(records.back(), glm::vec4((float)i, 1.0f, -2.0f - (float)i, 0.5f));
      geometry::metrics_add(g, records.back());
    }
    vn::Array<Geometry> one(vn::default_allocator(), 1);
    vn::array::push(one, g);
    RenderView view = view_test_perspective(glm::vec3(2, 3, 4), false);
    record_view_metrics_for(view, one, 1 << 30, 1 << 30);
    bool measured = records[0] != 0;
    for (ViewMetrics m : records) measured = measured && view_metrics_get_for_view(m, view).screen_size > 0;
    EXPECT("a geometry's own and three shared records, measured alone, are all measured", measured);
    geometry::destroy(g);
    for (size_t i = 1; i < records.size(); ++i) view_metrics_destroy(records[i]);
    destroy_render_view(view);
  }

  // Many geometries sharing few records, each holding its own and three shared (every slot): measured
  // on the workers and inline, the slots agree.
  bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  {
    render::test::GeoFixture fx;
    const u8 zero[16] = {};
    std::vector<ViewMetrics> shared;
    for (int i = 0; i < 37; ++i) {
      shared.push_back(view_metrics_create(zero));
      view_metrics_set_bounds(shared.back(), glm::vec4((float)i, 1.0f, -(float)i, 0.5f + (float)i * 0.1f));
    }
    vn::Array<Geometry> list(vn::default_allocator(), 2000);
    for (int i = 0; i < 2000; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
      geometry::set_aabb(g, glm::vec3((float)(i % 97), (float)(i % 13), -(float)(i % 31)), glm::vec3(1, 0, 0));
      geometry::metrics_add(g, shared[(size_t)i % shared.size()]);
      geometry::metrics_add(g, shared[(size_t)(i * 7) % shared.size()]);
      geometry::metrics_add(g, shared[(size_t)(i * 11 + 5) % shared.size()]);
      vn::array::push(list, g);
    }
    RenderView inline_view = view_test_perspective(glm::vec3(2, 3, 4), false);
    RenderView job_view = view_test_perspective(glm::vec3(2, 3, 4), false);
    record_view_metrics_for(inline_view, list, 1 << 30, 1 << 30);
    record_view_metrics_for(job_view, list, 1, 1);
    bool agree = true, all_measured = true;
    std::vector<ViewMetrics> records(shared);
    for (Geometry g : list) records.push_back(geometry::get_view_metrics(g));
    for (ViewMetrics m : records) {
      ViewMetricsResult a = view_metrics_get_for_view(m, inline_view), b = view_metrics_get_for_view(m, job_view);
      agree = agree && a.screen_size == b.screen_size && a.pixel_size == b.pixel_size;
      all_measured = all_measured && a.screen_size > 0;
    }
    EXPECT("every linked record is measured for both views", all_measured);
    EXPECT("the job path writes what the inline path writes", agree);
    for (Geometry g : list) geometry::destroy(g);
    for (ViewMetrics m : shared) view_metrics_destroy(m);
    destroy_render_view(inline_view);
    destroy_render_view(job_view);
  }
  if (own_tasks) tasks::shutdown();
}

void register_render_view_tests() {
  vorn::test::register_test("render.view", "table", render_view_table);
  vorn::test::register_test("render.view", "fields, targets and data rows", render_view_fields);
  vorn::test::register_test("render.view", "metrics records and the sphere merge", render_view_metrics_records);
  vorn::test::register_test("render.view", "linking records to geometries", render_view_metrics_links);
  vorn::test::register_test("render.view", "measuring a set", render_view_measure);
  vorn::test::register_test("render.view", "job and wide paths agree", render_view_measure_paths);
}
VORN_TEST_REGISTRAR(register_render_view_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::view_test
