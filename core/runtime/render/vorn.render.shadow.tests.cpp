// Suite "shadow": the cascade maths on plain numbers (no renderer): split schemes, slices fitted
// to a 16:9 camera frustum (size, texel, eye, depth range, texel-grid stabilisation), the depth
// fit to caster boxes, the reference up, and descriptions that scripts may fill with values
// that are not finite.

#include <cmath>
#include <limits>

#include <glm/fwd.hpp>
#include <glm/geometric.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.cascade.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("shadow");

namespace {

using namespace vorn;
using namespace vorn::render;

bool approx(f32 a, f32 b, f32 eps = 0.001f) { return std::fabs(a - b) < eps; }

bool splits_rise(const vn::Array<f32>& values) {
  for (u64 i = 1; i < values.count; ++i)
    if (!(values[i] > values[i - 1])) return false;
  return true;
}

bool slices_tile(const vn::Array<CascadeSlice>& slices, f32 from, f32 to) {
  if (slices.count == 0) return false;
  bool ok = approx(slices[0].split_near, from) && approx(slices[slices.count - 1].split_far, to);
  for (u64 i = 1; i < slices.count; ++i) ok = ok && approx(slices[i].split_near, slices[i - 1].split_far);
  return ok;
}

bool slice_holds_corners(const CascadeSlice& slice, const float3* corners, f32 a, f32 b) {
  for (int i = 0; i < 4; ++i)
    for (f32 t : {a, b}) {
      const float3 p = corners[i] + t * (corners[i + 4] - corners[i]);
      if (glm::length(p - slice.center) > slice.radius + 0.01f) return false;
    }
  return true;
}

f32 on_grid(const CascadeSlice& slice, const float3& axis) {
  const f32 x = glm::dot(slice.center, axis) / slice.texel_world;
  return std::fabs(x - std::round(x));
}

// A camera at the origin looking down -z: vertical field of view 1 radian, 16:9, near 1, far 101.
void shadow_test_corners(float3* out) {
  const f32 nx = 0.97122f, ny = 0.54630f, fx = 98.09287f, fy = 55.17655f;
  const f32 sx[4] = {-1, 1, 1, -1}, sy[4] = {1, 1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    out[i] = float3(sx[i] * nx, sy[i] * ny, -1.0f);
    out[i + 4] = float3(sx[i] * fx, sy[i] * fy, -101.0f);
  }
}

CascadeDesc describe(i32 count, f32 near, f32 far, CascadeSplit split) {
  CascadeDesc d;
  d.count = count;
  d.near = near;
  d.far = far;
  d.lambda = 0.5f;
  d.split = (u8)split;
  d.resolution = 2048.0f;
  d.radius_quantum = 16.0f;
  d.stabilise = 1;
  d.overlap = 0.0f;
  return d;
}

CascadeSlice fit_one(const float3* corners) {
  vn::Array<CascadeSlice> slices(vn::scratch_allocator(), 4);
  fit_cascades(corners, glm::fvec3(0, 1, 0), describe(1, 1.0f, 101.0f, CascadeSplit::blended), slices);
  return slices.count ? slices[0] : CascadeSlice{};
}

CascadeSlice depth_fitted(const CascadeSlice& fitted, float3 min, float3 max) {
  CascadeSlice s = fitted;
  fit_cascade_depth(s, min, max);
  return s;
}

void shadow_case() {
  float3 corners[8];
  shadow_test_corners(corners);
  {
    CascadeDesc desc = describe(4, 1.0f, 101.0f, CascadeSplit::uniform);
    vn::Array<f32> splits(vn::scratch_allocator(), 4);
    i32 count = cascade_splits(desc, splits);
    EXPECT("uniform splits return one per cascade", count == 4 && vn::array::size(splits) == 4);
    EXPECT("uniform splits are evenly spaced", approx(splits[0], 26.0f) && approx(splits[1], 51.0f) && approx(splits[2], 76.0f));
    EXPECT("the last split is the far plane", approx(splits[3], 101.0f));
    EXPECT("splits rise", splits_rise(splits));
  }
  {
    CascadeDesc desc = describe(4, 1.0f, 100.0f, CascadeSplit::logarithmic);
    vn::Array<f32> splits(vn::scratch_allocator(), 4);
    cascade_splits(desc, splits);
    EXPECT("logarithmic splits rise", splits_rise(splits));
    EXPECT("logarithmic splits are geometric", approx(splits[0], 3.1623f, 1e-2f) && approx(splits[1], 10.0f, 1e-2f));
    EXPECT("logarithmic keeps the near half smaller than uniform", splits[0] < 25.75f);
  }
  {
    CascadeDesc desc = describe(3, 1.0f, 100.0f, CascadeSplit::blended);
    desc.lambda = 0.0f;
    vn::Array<f32> plain(vn::scratch_allocator(), 4), uniform(vn::scratch_allocator(), 4);
    cascade_splits(desc, plain);
    desc.split = (u8)CascadeSplit::uniform;
    cascade_splits(desc, uniform);
    EXPECT("blended at lambda zero is uniform", approx(uniform[0], plain[0]) && approx(uniform[1], plain[1]));
  }
  {
    CascadeDesc desc = describe(2, 1.0f, 100.0f, CascadeSplit::manual);
    desc.manual_splits[0] = 12.0f;
    desc.manual_splits[1] = 60.0f;
    vn::Array<f32> splits(vn::scratch_allocator(), 4);
    cascade_splits(desc, splits);
    EXPECT("manual splits are taken as given", approx(splits[0], 12.0f));
    EXPECT("manual still ends at the far plane", approx(splits[1], 100.0f));
  }
  {
    CascadeDesc desc = describe(0, 0.1f, 100.0f, CascadeSplit::blended);
    vn::Array<f32> splits(vn::scratch_allocator(), 4);
    EXPECT("no cascades produce no splits", cascade_splits(desc, splits) == 0);
  }
  {
    CascadeDesc desc = describe(4, 1.0f, 101.0f, CascadeSplit::blended);
    desc.resolution = 1024.0f;
    vn::Array<CascadeSlice> slices(vn::scratch_allocator(), 4);
    i32 count = fit_cascades(corners, glm::fvec3(0, 1, 0), desc, slices);
    EXPECT("the fit returns one slice per cascade", count == 4 && vn::array::size(slices) == 4);
    if (slices.count == 4) {
      EXPECT("the slices tile the shadow range", slices_tile(slices, 1.0f, 101.0f));
      EXPECT("a slice grows with distance", slices[0].radius < slices[3].radius);
      EXPECT("a texel is the box over the resolution", approx(slices[0].texel_world, (slices[0].radius * 2.0f) / 1024.0f));
      EXPECT("the eye sits back along the light direction", approx(glm::length(slices[0].eye - slices[0].center), slices[0].radius));
      EXPECT("the depth range spans the slice", approx(slices[0].depth_far - slices[0].depth_near, slices[0].radius * 2.0f));
      const f32 from = (slices[2].split_near - 1.0f) / 100.0f, to = (slices[2].split_far - 1.0f) / 100.0f;
      EXPECT("a slice sphere holds its frustum slice", slice_holds_corners(slices[2], corners, from, to));
      const float3 right(-1, 0, 0), up(0, 0, 1);
      EXPECT("a stabilised centre lands on the texel grid", on_grid(slices[1], right) < 1e-2f && on_grid(slices[1], up) < 1e-2f);
    }
  }
  {
    float3 moved_corners[8];
    for (int i = 0; i < 8; ++i) moved_corners[i] = corners[i] + float3(0.01f, 0.0f, 0.0f);
    CascadeDesc desc = describe(1, 1.0f, 101.0f, CascadeSplit::blended);
    desc.stabilise = 0;
    desc.radius_quantum = 0.0f;
    vn::Array<CascadeSlice> before(vn::scratch_allocator(), 1), moved(vn::scratch_allocator(), 1);
    fit_cascades(corners, glm::fvec3(0, 1, 0), desc, before);
    fit_cascades(moved_corners, glm::fvec3(0, 1, 0), desc, moved);
    EXPECT("without stabilising the centre follows the camera", !approx(before[0].center.x, moved[0].center.x, 1e-4f));
    desc.stabilise = 1;
    desc.radius_quantum = 16.0f;
    vn::Array<CascadeSlice> snapped_a(vn::scratch_allocator(), 1), snapped_b(vn::scratch_allocator(), 1);
    fit_cascades(corners, glm::fvec3(0, 1, 0), desc, snapped_a);
    fit_cascades(moved_corners, glm::fvec3(0, 1, 0), desc, snapped_b);
    const f32 moved_by = std::fabs(snapped_b[0].center.x - snapped_a[0].center.x) / snapped_a[0].texel_world;
    EXPECT("stabilising moves the centre in whole texels", approx(moved_by, roundf(moved_by), 1e-3f));
    EXPECT("stabilising never moves more than the camera did", moved_by <= 1.0f);
    EXPECT("stabilising keeps the same radius", approx(snapped_a[0].radius, snapped_b[0].radius));
  }
  {
    const CascadeSlice fitted = fit_one(corners);
    const f32 extent = 2.0f * fitted.radius, step = extent / 32.0f;
    const CascadeSlice inside = depth_fitted(fitted, float3(-1, -1, -20), float3(1, 1, -5));
    EXPECT("casters inside the slice pull the near plane in", approx(inside.depth_near, floorf(5.0f / step) * step));
    EXPECT("the far plane covers every receiver, not every caster", approx(inside.depth_far, extent));
    EXPECT("a depth fit inside the slice leaves the eye alone", approx(glm::length(inside.eye - fitted.eye), 0.0f));
    const CascadeSlice behind = depth_fitted(fitted, float3(-1, -1, -30), float3(1, 1, 10));
    EXPECT("a caster in front of the near plane leaves the eye alone", approx(glm::length(behind.eye - fitted.eye), 0.0f));
    EXPECT("a caster in front of the near plane starts the range at zero", approx(behind.depth_near, 0.0f));
    EXPECT("a caster in front of the near plane does not push the far plane out", approx(behind.depth_far, extent));
    EXPECT("the depth range never exceeds the slice extent", (behind.depth_far - behind.depth_near) <= extent + 0.0001f);
    const CascadeSlice beyond = depth_fitted(fitted, float3(-1, -1, -5000), float3(1, 1, -1));
    EXPECT("casters past the slice do not extend the far plane", approx(beyond.depth_far, extent));
    const CascadeSlice nudged_a = depth_fitted(fitted, float3(-1, -1, -20), float3(1, 1, -5));
    const CascadeSlice nudged_b = depth_fitted(fitted, float3(-1, -1, -20.05f), float3(1, 1, -5.05f));
    EXPECT("a small change in the caster set does not move the range",
           approx(nudged_a.depth_near, nudged_b.depth_near) && approx(nudged_a.depth_far, nudged_b.depth_far));
    const CascadeSlice empty = depth_fitted(fitted, float3(1, 1, 1), float3(-1, -1, -1));
    EXPECT("an empty caster set leaves the fit alone",
           approx(empty.depth_near, fitted.depth_near) && approx(empty.depth_far, fitted.depth_far));
  }
  {
    CascadeDesc desc = describe(4, 0.1f, 100.0f, CascadeSplit::blended);
    vn::Array<CascadeSlice> slices(vn::scratch_allocator(), 4);
    EXPECT("a zero direction fits nothing", fit_cascades(corners, glm::fvec3(0, 0, 0), desc, slices) == 0);
    EXPECT("no corners fit nothing", fit_cascades(nullptr, glm::fvec3(0, 1, 0), desc, slices) == 0);
  }
  EXPECT("a level light takes the world up", approx(cascade_reference_up(glm::fvec3(1, 0, 0)).y, 1.0f));
  EXPECT("a vertical light takes a different up", approx(cascade_reference_up(glm::fvec3(0, 1, 0)).z, 1.0f));

  // Descriptions and directions come from script blocks: a value that is not finite fits
  // nothing, the count is held to 8, and a resolution below 1 counts as 1.
  {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    bool refused = true;
    for (int field = 0; field < 7; ++field) {
      CascadeDesc desc = describe(4, 1.0f, 101.0f, CascadeSplit::manual);
      f32* targets[7] = {&desc.near, &desc.far, &desc.lambda, &desc.resolution, &desc.radius_quantum, &desc.overlap,
                         &desc.manual_splits[3]};
      *targets[field] = field % 2 ? inf : nan;
      vn::Array<CascadeSlice> slices(vn::scratch_allocator(), 4);
      vn::Array<f32> splits(vn::scratch_allocator(), 4);
      refused = refused && fit_cascades(corners, glm::fvec3(0, 1, 0), desc, slices) == 0 && slices.count == 0 &&
                cascade_splits(desc, splits) == 0 && splits.count == 0;
    }
    EXPECT("a description value that is not finite fits nothing", refused);
    CascadeDesc desc = describe(4, 1.0f, 101.0f, CascadeSplit::blended);
    vn::Array<CascadeSlice> slices(vn::scratch_allocator(), 4);
    float3 bad[8];
    for (int i = 0; i < 8; ++i) bad[i] = corners[i];
    bad[5].y = nan;
    EXPECT("a corner or direction that is not finite fits nothing",
           fit_cascades(bad, glm::fvec3(0, 1, 0), desc, slices) == 0 &&
               fit_cascades(corners, glm::fvec3(nan, 1, 0), desc, slices) == 0 &&
               fit_cascades(corners, glm::fvec3(0, inf, 0), desc, slices) == 0 && slices.count == 0);
    desc.count = 1000;
    desc.resolution = 0.0f;
    i32 count = fit_cascades(corners, glm::fvec3(0, 1, 0), desc, slices);
    EXPECT("the count is held to eight and a resolution below one counts as one",
           count == 8 && slices.count == 8 && approx(slices[7].texel_world, 2.0f * slices[7].radius) &&
               approx(slices[7].split_far, 101.0f));
    const CascadeSlice fitted = fit_one(corners);
    const CascadeSlice unmoved = depth_fitted(fitted, float3(-1, -1, -20), float3(1, 1, nan));
    const CascadeSlice unmoved_inf = depth_fitted(fitted, float3(-1, -1, -inf), float3(1, 1, -5));
    EXPECT("a caster box that is not finite leaves the fit alone",
           unmoved.depth_near == fitted.depth_near && unmoved.depth_far == fitted.depth_far &&
               unmoved_inf.depth_near == fitted.depth_near && unmoved_inf.depth_far == fitted.depth_far);
  }
}

void register_shadow_tests() { vorn::test::register_test("shadow", "shadow", shadow_case); }

}  // namespace

VORN_TEST_REGISTRAR(register_shadow_tests);

}}  // namespace VORN_UNIT
