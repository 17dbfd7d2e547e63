// Frustum culling of render sets, one set of bodies run two ways: as the cases "frustum cull",
// "frustum cull bvh", "bvh local transform" and "geometry bounds" of suite "render" (the render
// test project's basis "vorn: material_basis/test", the device start-up made) and as suite
// "render.cull" on the recording device (the geometry fixture's materials), with the task
// workers running so that large walks take the worker path.
//
// "frustum cull" pins the planes against the clip-space test and the reference cull;
// "frustum cull bvh" compares the tree cull with the reference over seeded random scenes under
// hiding, exemptions, moves, adds, removes, destroys, transient, child and hidden sets, bounds
// that cannot be trusted, triangle-tree sets and stacked geometry, and the worker walk with the
// inline walk; its timing lines are logged, never checked. The triangle-tree parts read vertices
// back from the device: on the null device they report SKIP. "render.cull" adds "dead handles"
// (dead frusta and sets, dead set handles in a walked list).

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/fwd.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.cull.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.cull");

namespace render_suite_cull {

using namespace vorn;
using namespace vorn::render;

constexpr ID32 kGetsCulled = core::id32("gets_culled");
using vorn::render::test::kUnitQuad;
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

float4x4 to_matrix(const glm::mat4& m) {
  float4x4 out;
  memcpy(out.m, &m[0][0], sizeof out.m);
  return out;
}

glm::mat4 perspective_60(f32 far) {
  float4x4 p;
  make_perspective(p, 60.0f, 1.7777778f, 0.1f, far);
  glm::mat4 out;
  memcpy(&out[0][0], p.m, sizeof p.m);
  return out;
}

glm::mat4 ortho(f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
  float4x4 p;
  make_ortho(p, l, r, b, t, n, f);
  glm::mat4 out;
  memcpy(&out[0][0], p.m, sizeof p.m);
  return out;
}

Frustum frustum_of(const glm::mat4& vp) {
  Frustum f = frustum_create();
  frustum_set_matrix(f, to_matrix(vp));
  return f;
}

void place(Geometry g, glm::vec3 t) { geometry::set_world(g, to_matrix(glm::translate(glm::mat4(1.0f), t))); }

bool cull_point_inside_planes(const FrustumPlanes& planes, glm::vec3 p) {
  for (const auto& pl : planes.planes)
    if (pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3] < 0) return false;
  return true;
}

bool inside_clip(const glm::mat4& vp, glm::vec3 p) {
  const glm::vec4 c = vp * glm::vec4(p, 1.0f);
  return c.w > 0 && -c.w <= c.x && c.x <= c.w && -c.w <= c.y && c.y <= c.w && 0 <= c.z && c.z <= c.w;
}

bool sorted_equal(vn::Array<Geometry>& a, vn::Array<Geometry>& b) {
  std::sort(a.items, a.items + a.count);
  std::sort(b.items, b.items + b.count);
  return a.count == b.count && (a.count == 0 || memcmp(a.items, b.items, a.count * sizeof(Geometry)) == 0);
}

bool hit_less(const SetBVHWalkHit& a, const SetBVHWalkHit& b) {
  return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// What one run of the bodies needs, and the routines their checks name.
struct CullRun {
  Renderer* render;
  Material mat;
  Material quad_mat;  // its basis reads "pos" (float4, stride 16) from slot 0
  const char* suite;
  u32 stream = 625341585u;
  int32_t last_listed = 0;

  f32 draw() {
    stream ^= stream << 13;
    stream ^= stream >> 17;
    stream ^= stream << 5;
    return (f32)(stream & 0xffffff) * (1.0f / 16777216.0f);
  }

  Geometry unit_at(f32 z) {
    Geometry g = geometry::create(PrimitiveType::triangles, mat, 3);
    geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
    place(g, glm::vec3(0.0f, 0.0f, z));
    return g;
  }

  void randomize_world(Geometry g, f32 spread) {
    f32 u[10];
    for (f32& v : u) v = draw();
    const glm::vec3 t(2 * spread * u[0] - spread, 2 * spread * u[1] - spread, 2 * spread * u[2] - spread);
    const f32 angle = 6.2831855f * u[3];
    const glm::vec3 axis = glm::normalize(glm::vec3(2 * u[4] - 1, 2 * u[5] - 1, 0.1f + 0.9f * u[6]));
    const glm::vec3 s(0.2f + 1.8f * u[7], 0.2f + 1.8f * u[8], 0.2f + 1.8f * u[9]);
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), t) * glm::rotate(glm::mat4(1.0f), angle, axis) *
                        glm::scale(glm::mat4(1.0f), s);
    geometry::set_world(g, to_matrix(m));
  }

  void make_scene(int n, f32 spread, vn::Array<Geometry>& list) {
    for (int i = 0; i < n; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, mat, 3);
      f32 u[6];
      for (f32& v : u) v = draw();
      geometry::set_aabb(g, glm::vec3(2 * u[0] - 1, 2 * u[1] - 1, 2 * u[2] - 1),
                         glm::vec3(0.1f + 2.9f * u[3], 0.1f + 2.9f * u[4], 0.1f + 2.9f * u[5]));
      randomize_world(g, spread);
      vn::array::push(list, g);
    }
  }

  bool same_as_brute_force(Frustum frustum, RenderSet set) {
    vn::Array<Geometry> a(vn::default_allocator(), 4), b(vn::default_allocator(), 4);
    const i32 brute = cull_frustum(frustum, set, a);
    const i32 tree = cull_frustum_bvh(frustum, set, b);
    last_listed = (int32_t)b.count;
    const u64 brute_listed = a.count, tree_listed = b.count;
    const bool same = brute == tree && sorted_equal(a, b);
    if (!same)
      spdlog::info("vorn / render / tests / cull_bvh - brute force counted {} and listed {}, bvh counted {} and listed {}\n",
                   brute, brute_listed, tree, tree_listed);
    return same;
  }

  bool walks_agree(RenderSet set, Frustum frustum) {
    vn::Array<RenderSet> tree(vn::default_allocator(), 4);
    set_get_tree(set, true, tree);
    const FrustumPlanes* planes = frustum_get(frustum);
    if (!planes) return false;
    vn::Array<SetBVHWalkHit> inline_hits(vn::default_allocator(), 4), wide_hits(vn::default_allocator(), 4);
    set_bvh_frustum_walk(tree, *planes, 1, INT_MAX, inline_hits);
    set_bvh_frustum_walk(tree, *planes, 1, 0, wide_hits);
    std::sort(inline_hits.items, inline_hits.items + inline_hits.count, hit_less);
    std::sort(wide_hits.items, wide_hits.items + wide_hits.count, hit_less);
    if (inline_hits.count == 0 || inline_hits.count != wide_hits.count) return false;
    for (u64 i = 0; i < inline_hits.count; ++i)
      if (inline_hits[i].first != wide_hits[i].first || inline_hits[i].second != wide_hits[i].second) return false;
    return true;
  }

  bool outside_agrees(RenderSet set) {
    const SetData* d = set_data(set);
    if (!d) return false;
    auto in_tree = [&](Geometry g) { return d->bvh_data && vn::hash::has(d->bvh_data->geo_slot, g); };
    for (const vn::Hash<Geometry>* members : {&d->visible, &d->not_visible})
      for (const auto& e : *members)
        if (in_tree(e.value) == vn::hash::has(d->outside, e.value)) return false;
    for (const auto& e : d->outside)
      if (!vn::hash::has(d->visible, e.value) && !vn::hash::has(d->not_visible, e.value)) return false;
    return true;
  }

  i32 listed(Frustum frustum, RenderSet set, Geometry g) {
    vn::Array<Geometry> list(vn::default_allocator(), 4);
    cull_frustum_bvh(frustum, set, list);
    i32 n = 0;
    for (Geometry h : list) n += h == g ? 1 : 0;
    return n;
  }

  // True when no geometry of the tree cull is in `excluded`.
  bool culled_none_of(Frustum frustum, RenderSet set, const vn::Hash<Geometry>& excluded) {
    vn::Array<Geometry> list(vn::default_allocator(), 4);
    cull_frustum_bvh(frustum, set, list);
    for (Geometry g : list)
      if (vn::hash::has(excluded, g)) return false;
    return true;
  }

  bool reads_back(const char* group) {
    if (render->device && render->device->get_id() != core::id32("none")) return true;
    VORN_SKIP(suite, group, vorn::render::suite::kDeviceIsNone);
    return false;
  }

  void frustum_cull();
  void frustum_cull_bvh();
  void bvh_local_transform();
  void geometry_bounds();
  void dead_handles();

 private:
  void special_bounds(Frustum ahead, Frustum angled, Frustum boxed);
  void child_sets(Frustum ahead);
  void zero_bounds(Frustum ahead);
  void full_tree(Frustum ahead, Frustum angled);
};

#define CULL_CHECK(description, expr) VORN_CHECK(suite, description, expr)

void destroy_valid(const vn::Array<Geometry>& list) {
  for (Geometry g : list)
    if (geometry::valid(g)) geometry::destroy(g);
}

vn::Hash<Geometry> hash_of(const vn::Array<Geometry>& list) {
  vn::Hash<Geometry> h(vn::default_allocator());
  for (Geometry g : list) vn::hash::set(h, g, g);
  return h;
}

void CullRun::frustum_cull() {
  const glm::mat4 vp = perspective_60(100.0f) * glm::mat4(1.0f);
  const glm::mat4 ortho_vp = ortho(-100, 100, -100, 100, 0.1f, 100) * glm::mat4(1.0f);
  FrustumPlanes frustum, ortho_frustum;
  frustum_planes_from_matrix(frustum, to_matrix(vp));
  frustum_planes_from_matrix(ortho_frustum, to_matrix(ortho_vp));
  bool all_agree = true;
  for (int x = -150; x <= 135; x += 15)
    for (int y = -100; y <= 100; y += 20)
      for (int z = -120; z <= 20; z += 10) {
        const glm::vec3 p((f32)x, (f32)y, (f32)z);
        all_agree = all_agree && cull_point_inside_planes(frustum, p) == inside_clip(vp, p);
      }
  CULL_CHECK("cull/frustum_planes_match_clip", all_agree);
  CULL_CHECK("cull/point_in_front_inside", cull_point_inside_planes(frustum, glm::fvec3(0, 0, -10)));
  CULL_CHECK("cull/point_behind_outside", !cull_point_inside_planes(frustum, glm::fvec3(0, 0, 10)));
  CULL_CHECK("cull/point_far_side_outside", !cull_point_inside_planes(frustum, glm::fvec3(500, 0, -10)));
  CULL_CHECK("cull/point_beyond_far_outside", !cull_point_inside_planes(frustum, glm::fvec3(0, 0, -200)));
  CULL_CHECK("cull/point_before_near_outside", !cull_point_inside_planes(frustum, glm::fvec3(0, 0, -0.05f)));
  CULL_CHECK("cull/ortho_wide_point_inside", cull_point_inside_planes(ortho_frustum, glm::fvec3(90, 0, -10)));
  CULL_CHECK("cull/ortho_outside_x", !cull_point_inside_planes(ortho_frustum, glm::fvec3(150, 0, -10)));
  if (!mat) {
    spdlog::info("vorn / render / tests / cull - basis 'vorn: material_basis/test' not loaded, skipping geo cull\n");
    return;
  }

  Geometry in_front = unit_at(-10), behind = unit_at(10), beyond = unit_at(-200);
  Geometry far_side = unit_at(0);
  place(far_side, glm::vec3(500, 0, -10));
  const Geometry four[4] = {in_front, behind, far_side, beyond};
  RenderSet set = 0;
  create_set_from(set, four, 4, 0);
  Frustum handle = frustum_of(vp);
  vn::Array<Geometry> visible(vn::default_allocator(), 4);
  const i32 considered = cull_frustum(handle, set, visible);
  auto contains = [&](Geometry g) { return vn::array::index_of(visible, g) >= 0; };
  Geometry unbounded = unit_at(10);
  geometry::set_aabb(unbounded, glm::vec3(0.0f), glm::vec3(0.0f));
  RenderSet alone = 0;
  create_set_from(alone, &unbounded, 1, 0);
  vn::Array<Geometry> unbounded_visible(vn::default_allocator(), 4);
  cull_frustum(handle, alone, unbounded_visible);
  CULL_CHECK("cull/considered_count", considered == 4);
  CULL_CHECK("cull/keeps_in_front", contains(in_front));
  CULL_CHECK("cull/drops_behind", !contains(behind));
  CULL_CHECK("cull/drops_far_side", !contains(far_side));
  CULL_CHECK("cull/drops_beyond_far", !contains(beyond));
  CULL_CHECK("cull/visible_count", vn::array::size(visible) == 1);
  CULL_CHECK("cull/unbounded_always_kept", vn::array::size(unbounded_visible) == 1);
  // A box with extent along one axis alone is still a box: behind the camera it is culled.
  for (const glm::vec3 half : {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}) {
    Geometry thin = unit_at(10);
    geometry::set_aabb(thin, glm::vec3(0.0f), half);
    RenderSet one = 0;
    create_set_from(one, &thin, 1, 0);
    vn::Array<Geometry> thin_visible(vn::default_allocator(), 4);
    cull_frustum(handle, one, thin_visible);
    CULL_CHECK("cull/a_box_thin_but_for_one_axis_behind_is_dropped", vn::array::size(thin_visible) == 0);
    destroy_set(one);
    geometry::destroy(thin);
  }
  destroy_set(alone);
  geometry::destroy(unbounded);
  frustum_destroy(handle);
  destroy_set(set);
  for (Geometry g : four) geometry::destroy(g);
}

void CullRun::frustum_cull_bvh() {
  const glm::mat4 proj = perspective_60(100.0f);
  Frustum ahead = frustum_of(proj);
  Frustum angled = frustum_of(proj * glm::lookAt(glm::vec3(30, 10, 20), glm::vec3(0, 1, -16), glm::vec3(0, 1, 0)));
  Frustum boxed = frustum_of(ortho(-50, 50, -30, 30, 0.1f, 150));

  vn::Array<Geometry> list(vn::default_allocator(), 4);
  make_scene(3000, 120, list);
  RenderSet set = 0;
  create_set_from(set, list, 0);
  CULL_CHECK("cull_bvh/matches_brute_force_ahead", same_as_brute_force(ahead, set) && last_listed > 0 && last_listed < 3000);
  CULL_CHECK("cull_bvh/matches_brute_force_from_an_angle", same_as_brute_force(angled, set) && last_listed > 0 && last_listed < 3000);
  CULL_CHECK("cull_bvh/matches_brute_force_ortho", same_as_brute_force(boxed, set) && last_listed > 0 && last_listed < 3000);
  CULL_CHECK("cull_bvh/walk_wide_matches_inline", walks_agree(set, ahead) && walks_agree(set, angled));
  {
    vn::Array<RenderSet> tree(vn::default_allocator(), 4);
    set_get_tree(set, true, tree);
    vn::Array<SetBVHWalkHit> with_obb(vn::default_allocator(), 4), boxes(vn::default_allocator(), 4);
    set_bvh_frustum_walk(tree, *frustum_get(angled), 1, INT_MAX, with_obb);
    set_bvh_frustum_walk(tree, *frustum_get(angled), 0, INT_MAX, boxes);
    std::sort(with_obb.items, with_obb.items + with_obb.count, hit_less);
    std::sort(boxes.items, boxes.items + boxes.count, hit_less);
    bool holds = boxes.count >= with_obb.count;
    u64 j = 0;
    for (u64 i = 0; holds && i < with_obb.count; ++i) {
      while (j < boxes.count && hit_less(boxes[j], with_obb[i])) ++j;
      holds = j < boxes.count && !hit_less(with_obb[i], boxes[j]);
    }
    CULL_CHECK("cull_bvh/walk_aabb_holds_every_obb_hit", holds);
  }
  for (u64 i = 0; i < 3000; i += 11) set_geo_visible(set, list[i], false);
  const bool hidden_absent = culled_none_of(ahead, set, set_data(set)->not_visible);
  CULL_CHECK("cull_bvh/hidden_members_match_brute_force", same_as_brute_force(ahead, set) && hidden_absent);

  Geometry kept_behind = unit_at(20), kept_ahead = unit_at(-20);
  for (Geometry g : {kept_behind, kept_ahead}) {
    set_add(set, g);
    vn::array::push(list, g);
    set_geo_state(set, kGetsCulled, g, false);
  }
  for (u64 i = 5; i < 3000; i += 13) set_geo_state(set, kGetsCulled, list[i], false);
  CULL_CHECK("cull_bvh/gets_culled_off_matches_brute_force", same_as_brute_force(ahead, set));
  CULL_CHECK("cull_bvh/gets_culled_off_behind_is_listed_once", listed(ahead, set, kept_behind) == 1);
  CULL_CHECK("cull_bvh/gets_culled_off_ahead_is_listed_once", listed(ahead, set, kept_ahead) == 1);

  for (u64 i = 1; i < 3000; i += 7) randomize_world(list[i], 120);
  CULL_CHECK("cull_bvh/some_moved_in_the_same_frame_matches_brute_force", same_as_brute_force(ahead, set));
  for (u64 i = 0; i < 3000; ++i)
    if (i % 3 != 0) randomize_world(list[i], 120);
  CULL_CHECK("cull_bvh/most_moved_in_the_same_frame_matches_brute_force", same_as_brute_force(ahead, set));

  vn::Array<Geometry> added(vn::default_allocator(), 4);
  make_scene(150, 120, added);
  for (u64 i = 2; i < 3000; i += 17) set_remove(set, list[i]);
  for (Geometry g : added) set_add(set, g);
  CULL_CHECK("cull_bvh/added_and_removed_in_the_same_frame_matches_brute_force",
             same_as_brute_force(ahead, set) && outside_agrees(set));

  vn::Array<Geometry> destroyed(vn::default_allocator(), 4);
  for (u64 i = 3; i < 3000; i += 19) {
    vn::array::push(destroyed, list[i]);
    geometry::destroy(list[i]);
  }
  bool destroyed_absent = culled_none_of(ahead, set, hash_of(destroyed));
  CULL_CHECK("cull_bvh/destroyed_in_the_same_frame_matches_brute_force", same_as_brute_force(ahead, set) && destroyed_absent);

  vn::Array<Geometry> alone(vn::default_allocator(), 4), found(vn::default_allocator(), 4);
  cull_frustum_bvh(ahead, set, alone);
  vn::array::push(found, Geometry(7));
  cull_frustum_bvh(ahead, set, found);
  CULL_CHECK("cull_bvh/appends_to_what_into_holds",
             vn::array::size(alone) > 0 && vn::array::size(found) == vn::array::size(alone) + 1 && found[0] == Geometry(7));
  destroy_set(set);
  destroy_valid(list);
  destroy_valid(added);

  // Too many members for the inline walk.
  {
    const int count = 20000;
    vn::Array<Geometry> wide(vn::default_allocator(), 4);
    make_scene(count, 200, wide);
    create_set_from(set, wide, 0);
    CULL_CHECK("cull_bvh/wide_matches_brute_force", same_as_brute_force(ahead, set) && last_listed > 0 && last_listed < count);
    CULL_CHECK("cull_bvh/wide_matches_brute_force_from_an_angle",
               same_as_brute_force(angled, set) && last_listed > 0 && last_listed < count);

    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point a, clock::time_point b, int runs) {
      return std::chrono::duration<double, std::milli>(b - a).count() / runs;
    };
    const int runs = 20;
    vn::Array<Geometry> result(vn::default_allocator(), 4);
    vn::array::set_capacity(result, (u64)count);
    const clock::time_point t0 = clock::now();
    for (int i = 0; i < runs; ++i) {
      vn::array::clear(result);
      cull_frustum(ahead, set, result);
    }
    const clock::time_point t1 = clock::now();
    for (int i = 0; i < runs; ++i) {
      vn::array::clear(result);
      cull_frustum_bvh(ahead, set, result);
    }
    const clock::time_point t2 = clock::now();
    spdlog::info("vorn / render / tests / cull_bvh - {} geometries, {} listed, brute force {:.3f}ms, bvh {:.3f}ms, average of {} runs\n",
                 count, result.count, ms(t0, t1, runs), ms(t1, t2, runs), runs);
    for (bool transient : {false, true}) {
      const clock::time_point a = clock::now();
      for (int i = 0; i < runs; ++i) {
        RenderSet s = 0;
        if (transient)
          create_set_transient(s, wide, set);
        else
          create_set_from(s, wide, set);
        destroy_set(s);
      }
      const double average = ms(a, clock::now(), runs);
      if (transient)
        spdlog::info("vorn / render / tests / cull_bvh - create_set_transient then destroy_set of {} geometries {:.3f}ms, average of {} runs\n",
                     count, average, runs);
      else
        spdlog::info("vorn / render / tests / cull_bvh - create_set_from then destroy_set of {} geometries {:.3f}ms, average of {} runs\n",
                     count, average, runs);
    }
    destroy_set(set);
    destroy_valid(wide);
  }

  // A transient set made from a culled list.
  {
    vn::Array<Geometry> source(vn::default_allocator(), 4), visible(vn::default_allocator(), 4);
    make_scene(3000, 120, source);
    create_set_from(set, source, 0);
    set_geo_state(set, kGetsCulled, source[4], false);
    cull_frustum_bvh(ahead, set, visible);
    RenderSet transient = 0;
    create_set_transient(transient, visible, set);
    CULL_CHECK("cull_bvh/a_transient_set_matches_brute_force",
               same_as_brute_force(ahead, transient) && last_listed == (int32_t)vn::array::size(visible) && same_as_brute_force(angled, transient));
    vn::array::clear(destroyed);
    for (u64 m = 0; m < visible.count; m += 5) {
      vn::array::push(destroyed, visible[m]);
      geometry::destroy(visible[m]);
    }
    destroyed_absent = culled_none_of(ahead, transient, hash_of(destroyed));
    CULL_CHECK("cull_bvh/a_transient_set_skips_destroyed_members",
               vn::array::size(destroyed) > 0 && destroyed_absent && same_as_brute_force(ahead, transient) && last_listed == (int32_t)(vn::array::size(visible) - vn::array::size(destroyed)) && set_get_count(transient) == (int64_t)vn::array::size(visible));
    destroy_set(transient);
    destroy_set(set);
    destroy_valid(source);
  }

  special_bounds(ahead, angled, boxed);
  child_sets(ahead);
  zero_bounds(ahead);
  full_tree(ahead, angled);

  // Stacked geometry.
  {
    const int count = 400;
    vn::Array<Geometry> stacked(vn::default_allocator(), 4);
    for (int i = 0; i < count; ++i) vn::array::push(stacked, unit_at(-20));
    create_set_from(set, stacked, 0);
    CULL_CHECK("cull_bvh/stacked_geometry_is_all_listed", same_as_brute_force(ahead, set) && last_listed == count);
    destroy_set(set);
    destroy_valid(stacked);
  }
  frustum_destroy(ahead);
  frustum_destroy(angled);
  frustum_destroy(boxed);
}

void CullRun::special_bounds(Frustum ahead, Frustum angled, Frustum boxed) {
  vn::Array<Geometry> list(vn::default_allocator(), 4);
  make_scene(400, 120, list);
  Geometry unbounded = unit_at(-20), behind = unit_at(20);
  for (Geometry g : {unbounded, behind}) {
    geometry::set_aabb(g, glm::vec3(kNaN), glm::vec3(kInf));
    vn::array::push(list, g);
  }
  RenderSet set = 0;
  create_set_from(set, list, 0);
  set_bvh_force_sync(set);
  const SetData* data = render->_sets[set];
  CULL_CHECK("cull_bvh/not_finite_bounds_stay_out_of_the_tree",
             vn::hash::has(data->outside, unbounded) && vn::hash::has(data->outside, behind) && !vn::hash::has(data->bvh_data->geo_slot, unbounded) && !vn::hash::has(data->bvh_data->geo_slot, behind) && render->_geo[unbounded]->bounds_warned && render->_geo[behind]->bounds_warned && outside_agrees(set));
  CULL_CHECK("cull_bvh/not_finite_bounds_are_never_culled",
             listed(ahead, set, unbounded) == 1 && listed(ahead, set, behind) == 1 && listed(angled, set, behind) == 1 && listed(boxed, set, behind) == 1 && same_as_brute_force(ahead, set) && same_as_brute_force(angled, set));
  set_geo_state(set, kGetsCulled, behind, false);
  CULL_CHECK("cull_bvh/an_exempt_geometry_outside_the_tree_is_listed_once",
             listed(ahead, set, behind) == 1 && same_as_brute_force(ahead, set));
  set_geo_state(set, kGetsCulled, behind, true);
  vn::Array<Geometry> visible(vn::default_allocator(), 4);
  cull_frustum_bvh(ahead, set, visible);
  RenderSet transient = 0;
  create_set_transient(transient, visible, set);
  CULL_CHECK("cull_bvh/a_transient_set_never_culls_not_finite_bounds",
             listed(angled, transient, behind) == 1 && vn::hash::has(render->_sets[transient]->outside, behind) && same_as_brute_force(angled, transient));
  destroy_set(transient);
  geometry::set_aabb(unbounded, glm::vec3(0.0f), glm::vec3(1.0f));
  CULL_CHECK("cull_bvh/finite_bounds_again_join_the_tree",
             !vn::hash::has(data->outside, unbounded) && vn::hash::has(data->bvh_data->geo_slot, unbounded) && listed(ahead, set, unbounded) == 1 && same_as_brute_force(ahead, set) && outside_agrees(set));
  place(unbounded, glm::vec3(kNaN, 0, -20));
  CULL_CHECK("cull_bvh/a_world_that_is_not_finite_leaves_the_tree",
             vn::hash::has(data->outside, unbounded) && !vn::hash::has(data->bvh_data->geo_slot, unbounded) && listed(ahead, set, unbounded) == 1 && listed(angled, set, unbounded) == 1 && same_as_brute_force(ahead, set) && outside_agrees(set));
  place(unbounded, glm::vec3(0, 0, -20));
  CULL_CHECK("cull_bvh/a_finite_world_again_joins_the_tree",
             !vn::hash::has(data->outside, unbounded) && vn::hash::has(data->bvh_data->geo_slot, unbounded) && listed(ahead, set, unbounded) == 1 && same_as_brute_force(ahead, set) && outside_agrees(set));
  place(unbounded, glm::vec3(0, 0, 20));
  CULL_CHECK("cull_bvh/finite_again_is_culled_again", listed(ahead, set, unbounded) == 0 && same_as_brute_force(ahead, set));
  destroy_set(set);
  destroy_valid(list);
}

void CullRun::child_sets(Frustum ahead) {
  vn::Array<Geometry> a(vn::default_allocator(), 4), b(vn::default_allocator(), 4), c(vn::default_allocator(), 4);
  make_scene(500, 120, a);
  make_scene(500, 120, b);
  make_scene(200, 120, c);
  RenderSet root = 0, child_a = 0, child_b = 0, child_c = 0;
  create_set(root);
  create_set_from(child_a, a, 0);
  create_set_from(child_b, b, 0);
  create_set_from(child_c, c, 0);
  Geometry shared = unit_at(-20);
  set_add(child_a, shared);
  set_add(child_b, shared);
  for (RenderSet child : {child_a, child_b, child_c}) set_add_child(root, child);
  set_visible(child_c, false);
  CULL_CHECK("cull_bvh/children_match_brute_force", same_as_brute_force(ahead, root) && last_listed > 0);
  CULL_CHECK("cull_bvh/a_geometry_in_two_children_is_listed_twice", listed(ahead, root, shared) == 2);
  const bool hidden_child_absent = culled_none_of(ahead, root, hash_of(c));
  CULL_CHECK("cull_bvh/a_hidden_child_lists_nothing", hidden_child_absent);
  set_visible(root, false);
  vn::Array<Geometry> found(vn::default_allocator(), 4);
  const i32 counted = cull_frustum_bvh(ahead, root, found);
  CULL_CHECK("cull_bvh/a_hidden_root_lists_nothing", counted == 0 && vn::array::size(found) == 0 && same_as_brute_force(ahead, root));
  for (RenderSet s : {root, child_a, child_b, child_c}) destroy_set(s);
  destroy_valid(a);
  destroy_valid(b);
  destroy_valid(c);
  geometry::destroy(shared);
}

void CullRun::zero_bounds(Frustum ahead) {
  vn::Array<Geometry> list(vn::default_allocator(), 4);
  make_scene(300, 120, list);
  Geometry unbounded = unit_at(20);
  geometry::set_aabb(unbounded, glm::vec3(0.0f), glm::vec3(0.0f));
  glm::mat4 flat(0.0f);
  flat[3] = glm::vec4(0, 0, 20, 1);
  Geometry flat_behind = unit_at(20), flat_ahead = unit_at(-20);
  geometry::set_world(flat_behind, to_matrix(flat));
  flat[3] = glm::vec4(0, 0, -20, 1);
  geometry::set_world(flat_ahead, to_matrix(flat));
  for (Geometry g : {unbounded, flat_behind, flat_ahead}) vn::array::push(list, g);
  RenderSet set = 0;
  create_set_from(set, list, 0);
  set_bvh_force_sync(set);
  const SetData* data = render->_sets[set];
  CULL_CHECK("cull_bvh/zero_bounds_are_outside_the_tree",
             vn::hash::has(data->outside, unbounded) && vn::hash::has(data->outside, flat_behind) && vn::hash::has(data->outside, flat_ahead) && vn::hash::size(data->outside) == 3 && outside_agrees(set));
  CULL_CHECK("cull_bvh/zero_bounds_match_brute_force", same_as_brute_force(ahead, set));
  CULL_CHECK("cull_bvh/unbounded_is_listed", listed(ahead, set, unbounded) == 1);
  CULL_CHECK("cull_bvh/zero_scale_is_tested_as_a_point", listed(ahead, set, flat_behind) == 0 && listed(ahead, set, flat_ahead) == 1);
  {
    // Flattened on the one axis they extend along, so kept out of the tree, and culled by their
    // local centre and extent: a box 30 along z from its origin at z = -20 (so at z = 10), a
    // box extending along y alone just behind the camera (z = 0.5), and one along x alone at
    // (20, 20, -115), past the far plane, with no extent along z (an extent of 20 there
    // would reach into view).
    glm::mat4 no_x(1.0f), no_y(1.0f);
    no_x[0] = glm::vec4(0.0f);
    no_x[3] = glm::vec4(0, 0, -20, 1);
    no_y[1] = glm::vec4(0.0f);
    no_y[3] = glm::vec4(0, 0, 0.5f, 1);
    Geometry off_z = unit_at(0), along_y = unit_at(0), past_far = unit_at(0);
    geometry::set_aabb(off_z, glm::vec3(0, 0, 30), glm::vec3(1, 0, 0));
    geometry::set_world(off_z, to_matrix(no_x));
    geometry::set_aabb(along_y, glm::vec3(0.0f), glm::vec3(0, 1, 0));
    geometry::set_world(along_y, to_matrix(no_y));
    no_x[3] = glm::vec4(20, 20, -115, 1);
    geometry::set_aabb(past_far, glm::vec3(0.0f), glm::vec3(1, 0, 0));
    geometry::set_world(past_far, to_matrix(no_x));
    const Geometry three[3] = {off_z, along_y, past_far};
    RenderSet flat = 0;
    create_set_from(flat, three, 3, 0);
    set_bvh_force_sync(flat);
    bool culled = same_as_brute_force(ahead, flat);
    for (Geometry g : three) culled = culled && vn::hash::has(render->_sets[flat]->outside, g) && listed(ahead, flat, g) == 0;
    CULL_CHECK("cull_bvh/flat_members_are_culled_by_their_local_centre_and_extent", culled);
    destroy_set(flat);
    for (Geometry g : three) geometry::destroy(g);
  }
  const Geometry g = list[0];
  geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(0.0f));
  const bool left_tree = vn::hash::has(data->outside, g) && !vn::hash::has(data->bvh_data->geo_slot, g) &&
                         outside_agrees(set) && same_as_brute_force(ahead, set);
  geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(2.0f));
  const bool entered_tree = !vn::hash::has(data->outside, g) && vn::hash::has(data->bvh_data->geo_slot, g) &&
                            outside_agrees(set) && same_as_brute_force(ahead, set);
  geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(0.0f));
  const bool left_again = vn::hash::has(data->outside, g) && !vn::hash::has(data->bvh_data->geo_slot, g) &&
                          outside_agrees(set) && same_as_brute_force(ahead, set);
  CULL_CHECK("cull_bvh/outside_follows_bounds", left_tree && entered_tree && left_again);
  place(flat_ahead, glm::vec3(0, 0, 20));
  CULL_CHECK("cull_bvh/zero_scale_given_size_matches_brute_force", same_as_brute_force(ahead, set) && listed(ahead, set, flat_ahead) == 0);
  set_remove(set, unbounded);
  CULL_CHECK("cull_bvh/removed_leaves_outside", !vn::hash::has(data->outside, unbounded) && outside_agrees(set));
  destroy_set(set);
  destroy_valid(list);
}

void CullRun::full_tree(Frustum ahead, Frustum angled) {
  if (!reads_back("cull_bvh/full_set")) return;
  const u64 quad_count = 1200;
  VertexBuffer buffer = 0;
  create_vertex_buffer(&buffer, kUnitQuad, (i32)sizeof kUnitQuad);
  vn::Array<Geometry> quads(vn::default_allocator(), 4);
  for (u64 i = 0; i < quad_count; ++i) {
    Vertices v = vertices_create(0);
    vertices_set_buffer(v, 0, buffer, false, backend::BufferKind::vertex);
    Geometry q = geometry::create(PrimitiveType::triangles, quad_mat, 6);
    geometry::set_vertices(q, v, true);
    geometry::set_aabb(q, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
    randomize_world(q, 60);
    vn::array::push(quads, q);
  }
  Geometry bare_ahead = unit_at(-20), bare_behind = unit_at(20);
  RenderSet solid = 0;
  create_set(solid);
  set_bvh_set_type(solid, RenderSetBVHType::full);
  for (Geometry q : quads) set_add(solid, q);
  set_add(solid, bare_ahead);
  set_add(solid, bare_behind);
  const SetData* data = render->_sets[solid];
  CULL_CHECK("cull_bvh/full_set_matches_brute_force", same_as_brute_force(ahead, solid) && last_listed > 0 && (u64)last_listed < quad_count + 2);
  CULL_CHECK("cull_bvh/full_set_geometry_without_triangles_is_outside",
             vn::hash::has(data->outside, bare_ahead) && vn::hash::has(data->outside, bare_behind) && outside_agrees(solid));
  CULL_CHECK("cull_bvh/full_set_geometry_without_triangles_is_still_culled",
             listed(ahead, solid, bare_ahead) == 1 && listed(ahead, solid, bare_behind) == 0);
  // A box around every quad: the split ranges must still cover each instance once.
  Frustum whole = frustum_of(ortho(-100, 100, -100, 100, 0.1f, 300) * glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -150)));
  CULL_CHECK("cull_bvh/full_set_walk_wide_matches_inline",
             walks_agree(solid, ahead) && walks_agree(solid, angled) && walks_agree(solid, whole));
  frustum_destroy(whole);
  set_bvh_set_type(solid, RenderSetBVHType::aabb_only);
  CULL_CHECK("cull_bvh/type_flip_to_aabb_matches_brute_force", same_as_brute_force(ahead, solid) && outside_agrees(solid));
  set_bvh_set_type(solid, RenderSetBVHType::full);
  CULL_CHECK("cull_bvh/type_flip_to_full_matches_brute_force", same_as_brute_force(ahead, solid) && outside_agrees(solid));
  destroy_set(solid);
  destroy_valid(quads);
  geometry::destroy(bare_ahead);
  geometry::destroy(bare_behind);
  destroy_vertex_buffer(buffer);
}

void CullRun::bvh_local_transform() {
  if (!reads_back("bvh_local")) return;
  VertexBuffer buffer = 0;
  create_vertex_buffer(&buffer, kUnitQuad, (i32)sizeof kUnitQuad);
  Vertices v = vertices_create(0);
  vertices_set_buffer(v, 0, buffer, false, backend::BufferKind::vertex);
  Geometry geo = geometry::create(PrimitiveType::triangles, quad_mat, 6);
  geometry::set_vertices(geo, v, true);
  geometry::set_aabb(geo, glm::vec3(64, 64, 0), glm::vec3(64, 64, 0));
  place(geo, glm::vec3(100, 100, 0));
  const glm::mat4 scaled = glm::scale(glm::mat4(1.0f), glm::vec3(128, 128, 1));
  geometry::set_local(geo, to_matrix(scaled));
  RenderSet set = 0;
  create_set(set);
  set_bvh_set_type(set, RenderSetBVHType::full);
  set_add(set, geo);
  set_bvh_force_sync(set);
  vn::Array<SetRayHit> hits(vn::default_allocator(), 4);
  RenderSet target = set;
  auto hits_at = [&](f32 x, f32 y) {
    vn::array::clear(hits);
    return set_bvh_ray_all(target, float3(x, y, 10), float3(0, 0, -1), 1000.0f, hits, false) > 0;
  };
  CULL_CHECK("bvh_local/blas_built_from_unit_quad", set_bvh_geo_triangle_count(set, geo) == 2);
  CULL_CHECK("bvh_local/hits_scaled_center", hits_at(164.0f, 164.0f));
  CULL_CHECK("bvh_local/hits_scaled_far_corner", hits_at(220.0f, 220.0f));
  CULL_CHECK("bvh_local/misses_outside_scaled", !hits_at(300.0f, 300.0f));
  vn::Array<SetBVHInstanceInfo> records(vn::default_allocator(), 4);
  const glm::mat4 product = glm::translate(glm::mat4(1.0f), glm::vec3(100, 100, 0)) * scaled;
  const bool composed = set_bvh_get_instances(set, records) == 1 && std::fabs(records[0].transform[0] - product[0][0]) < 0.001f &&
                        std::fabs(records[0].transform[5] - product[1][1]) < 0.001f &&
                        std::fabs(records[0].transform[3] - product[3][0]) < 0.001f &&
                        std::fabs(records[0].transform[7] - product[3][1]) < 0.001f;
  CULL_CHECK("bvh_local/instance_transform_is_world_times_local", composed);
  geometry::set_local(geo, to_matrix(glm::mat4(1.0f)));
  set_bvh_force_sync(set);
  CULL_CHECK("bvh_local/identity_shrinks_to_unit", !hits_at(220.0f, 220.0f));
  CULL_CHECK("bvh_local/identity_hits_unit_footprint", hits_at(100.5f, 100.5f));
  geometry::set_local(geo, to_matrix(scaled));

  Geometry no_blas = geometry::create(PrimitiveType::triangles, mat, 3);
  geometry::set_aabb(no_blas, glm::vec3(64, 64, 0), glm::vec3(64, 64, 0));
  place(no_blas, glm::vec3(100, 100, 0));
  RenderSet mixed = 0;
  create_set(mixed);
  set_bvh_set_type(mixed, RenderSetBVHType::full);
  set_add(mixed, no_blas);
  set_add(mixed, geo);
  set_bvh_force_sync(mixed);
  target = mixed;
  hits_at(164.0f, 164.0f);
  const u64 hit_count = hits.count;
  vn::Array<Geometry> instance_geo(vn::default_allocator(), 4);
  const i32 instance_count = set_bvh_get_instance_geometry(mixed, instance_geo);
  CULL_CHECK("bvh_desync/no_blas_geo_reports_no_triangles", set_bvh_geo_triangle_count(mixed, no_blas) == 0);
  CULL_CHECK("bvh_desync/hit_reports_the_geo_owning_the_blas", hit_count == 1 && hits[0].geometry == geo);
  CULL_CHECK("bvh_desync/instance_geometry_stays_aligned", instance_count == 1 && instance_geo[0] == geo);
  CULL_CHECK("bvh_desync/no_blas_geo_still_has_its_own_triangles", set_bvh_geo_triangle_count(mixed, geo) == 2);
  destroy_set(mixed);
  geometry::destroy(no_blas);

  RenderSet flipped = 0;
  create_set(flipped);
  set_add(flipped, geo);
  set_bvh_set_type(flipped, RenderSetBVHType::full);
  set_bvh_force_sync(flipped);
  target = flipped;
  hits_at(164.0f, 164.0f);
  const u64 flipped_hits = hits.count;
  {
    const u64 hit_count = flipped_hits;
    CULL_CHECK("bvh_desync/type_flip_after_add_builds_instances", set_bvh_geo_triangle_count(flipped, geo) == 2);
    CULL_CHECK("bvh_desync/type_flip_after_add_hits", hit_count == 1 && hits[0].geometry == geo);
  }
  destroy_set(flipped);
  destroy_set(set);
  geometry::destroy(geo);
  destroy_vertex_buffer(buffer);
}

void CullRun::geometry_bounds() {
  Geometry geo = unit_at(0);
  place(geo, glm::vec3(100, 0, 0));
  RenderSet set = 0;
  create_set(set);
  set_add(set, geo);
  set_bvh_force_sync(set);
  Frustum frustum = frustum_of(perspective_60(1000.0f) * glm::translate(glm::mat4(1.0f), glm::vec3(-140, 0, 0)));
  auto overlaps = [&](f32 lo, f32 hi) {
    set_bvh_force_sync(set);
    return set_bvh_any_aabb(set, float3(lo, -1, -1), float3(hi, 1, 1));
  };
  auto culled_in = [&]() {
    set_bvh_force_sync(set);
    vn::Array<Geometry> list(vn::default_allocator(), 4);
    cull_frustum(frustum, set, list);
    return list.count == 1;
  };
  CULL_CHECK("geo_bounds/own_aabb_is_found", overlaps(99.5f, 100.5f));
  CULL_CHECK("geo_bounds/far_region_not_found", !overlaps(140.0f, 160.0f));
  CULL_CHECK("geo_bounds/cull_drops_it_when_narrow", !culled_in());
  geometry::set_aabb(geo, glm::vec3(0.0f), glm::vec3(50.0f));
  set_bvh_force_sync(set);
  CULL_CHECK("geo_bounds/widened_reaches_the_bvh", overlaps(140.0f, 160.0f));
  CULL_CHECK("geo_bounds/widened_reaches_cull_frustum", culled_in());
  place(geo, glm::vec3(300, 0, 0));
  set_bvh_force_sync(set);
  CULL_CHECK("geo_bounds/moves_with_world", overlaps(340.0f, 360.0f));
  CULL_CHECK("geo_bounds/left_the_old_region", !overlaps(140.0f, 160.0f));
  CULL_CHECK("geo_bounds/cull_follows_the_move", !culled_in());
  geometry::set_aabb(geo, glm::vec3(0.0f), glm::vec3(1.0f));
  set_bvh_force_sync(set);
  CULL_CHECK("geo_bounds/narrowed_again", overlaps(299.5f, 300.5f) && !overlaps(340.0f, 360.0f));
  frustum_destroy(frustum);
  destroy_set(set);
  geometry::destroy(geo);
}

// Handles from scripts and plugins: dead frusta and sets list nothing, and a walked list holding
// dead set handles walks the live sets at their own indices.
void CullRun::dead_handles() {
  vn::Array<Geometry> list(vn::default_allocator(), 4);
  make_scene(600, 60, list);
  RenderSet set = 0, gone = 0;
  create_set_from(set, list, 0);
  create_set(gone);
  destroy_set(gone);
  Frustum frustum = frustum_of(perspective_60(100.0f)), dead = frustum_create();
  frustum_destroy(dead);
  vn::Array<Geometry> out(vn::default_allocator(), 4);
  vn::array::push(out, Geometry(7));
  CULL_CHECK("dead/frusta_and_sets_list_nothing",
             cull_frustum_bvh(dead, set, out) == 0 && cull_frustum(dead, set, out) == 0 &&
                 cull_frustum_bvh(frustum, gone, out) == 0 && cull_frustum(frustum, gone, out) == 0 &&
                 cull_frustum_bvh(frustum, 0, out) == 0 && out.count == 1);
  vn::Array<RenderSet> alone(vn::default_allocator(), 4), mixed(vn::default_allocator(), 4);
  vn::array::push(alone, set);
  for (RenderSet s : {gone, set, (RenderSet)0, (RenderSet)0xffffffffu}) vn::array::push(mixed, s);
  bool same = true;
  for (int limit : {INT_MAX, 0}) {
    vn::Array<SetBVHWalkHit> a(vn::default_allocator(), 4), b(vn::default_allocator(), 4);
    set_bvh_frustum_walk(alone, *frustum_get(frustum), 1, limit, a);
    set_bvh_frustum_walk(mixed, *frustum_get(frustum), 1, limit, b);
    std::sort(a.items, a.items + a.count, hit_less);
    std::sort(b.items, b.items + b.count, hit_less);
    same = same && a.count > 0 && a.count == b.count;
    for (u64 i = 0; same && i < a.count; ++i) same = b[i].first == 1 && b[i].second == a[i].second;
  }
  CULL_CHECK("dead/a_walk_skips_dead_sets_and_keeps_indices", same);
  frustum_destroy(frustum);
  destroy_set(set);
  destroy_valid(list);
}

#undef CULL_CHECK

using Body = void (CullRun::*)();

// The unit run: the recording device, the fixture's materials and the task workers (started
// here when the process has not).
void on_the_recording_device(Body body) {
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  bool made = false;
  {
    vorn::render::test::GeoFixture fx;
    CullRun run{fx.f.r, fx.plain, vorn::render::test::pos4_material(fx), kSuite};
    (run.*body)();
    material::destroy(run.quad_mat);
    made = frustum_worker_count() > 0;
    if (made) EXPECT("the worker walk made one state per task thread", frustum_worker_count() == (i32)tasks::thread_count());
  }
  if (made) EXPECT("renderer shutdown frees the walk states", frustum_worker_count() == 0);
  if (own_tasks) tasks::shutdown();
}

// The project run: the basis of the render test project, or the case's skip line without it.
void in_the_project(Renderer* r, Body body, const char* name, bool runs_without_basis) {
  const ID32 basis = strings::add("vorn: material_basis/test");
  Material mat = 0;
  if (has_basis(basis)) material::create(mat, basis, 0);
  if (!mat && !runs_without_basis) {
    spdlog::info("vorn / render / tests / {} - basis 'vorn: material_basis/test' not loaded, skipping\n", name);
    return;
  }
  CullRun run{r, mat, mat, "render"};
  (run.*body)();
  if (mat) material::destroy(mat);
}

}  // namespace render_suite_cull

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void frustum_cull_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  render_suite_cull::in_the_project(r, &render_suite_cull::CullRun::frustum_cull, "cull", true);
}
void frustum_cull_bvh_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  render_suite_cull::in_the_project(r, &render_suite_cull::CullRun::frustum_cull_bvh, "cull_bvh", false);
}
void bvh_local_transform_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  render_suite_cull::in_the_project(r, &render_suite_cull::CullRun::bvh_local_transform, "bvh_local", false);
}
void geometry_bounds_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  render_suite_cull::in_the_project(r, &render_suite_cull::CullRun::geometry_bounds, "geo_bounds", false);
}

}  // namespace vorn::render::suite

namespace { namespace VORN_UNIT {

namespace {
void register_cull_tests() {
  using render_suite_cull::CullRun;
  using render_suite_cull::on_the_recording_device;
  vorn::test::register_test("render.cull", "frustum cull", [] { on_the_recording_device(&CullRun::frustum_cull); });
  vorn::test::register_test("render.cull", "frustum cull bvh", [] { on_the_recording_device(&CullRun::frustum_cull_bvh); });
  vorn::test::register_test("render.cull", "bvh local transform",
                            [] { on_the_recording_device(&CullRun::bvh_local_transform); });
  vorn::test::register_test("render.cull", "geometry bounds", [] { on_the_recording_device(&CullRun::geometry_bounds); });
  vorn::test::register_test("render.cull", "dead handles", [] { on_the_recording_device(&CullRun::dead_handles); });
}
}  // namespace

VORN_TEST_REGISTRAR(register_cull_tests);

}}  // namespace VORN_UNIT
