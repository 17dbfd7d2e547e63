#include "core/runtime/render/vorn.render.cascade.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

namespace {

bool finite3(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool desc_finite(const CascadeDesc& d) {
  bool ok = std::isfinite(d.near) && std::isfinite(d.far) && std::isfinite(d.lambda) && std::isfinite(d.resolution) &&
            std::isfinite(d.radius_quantum) && std::isfinite(d.overlap);
  for (f32 s : d.manual_splits) ok = ok && std::isfinite(s);
  return ok;
}

struct Range {
  f32 n, f;
};

// The effective range: near at least 1e-4, far beyond it.
Range range_of(const CascadeDesc& d) {
  const f32 n = d.near > 1e-4f ? d.near : 1e-4f;
  return {n, n < d.far ? d.far : n + 1e-4f};
}

}  // namespace

i32 cascade_splits(const CascadeDesc& desc, vn::Array<f32>& out) {
  if (desc.count <= 0 || !desc_finite(desc)) return 0;
  const i32 count = desc.count < kCascadesMax ? desc.count : kCascadesMax;
  const Range r = range_of(desc);
  const f32 range = r.f - r.n, ratio = r.f / r.n;
  for (i32 i = 1; i <= count; ++i) {
    const f32 t = (f32)i / (f32)count;
    const f32 uniform = r.n + range * t, logarithmic = r.n * std::pow(ratio, t);
    f32 s = r.f;
    switch ((CascadeSplit)desc.split) {
      case CascadeSplit::uniform: s = uniform; break;
      case CascadeSplit::logarithmic: s = logarithmic; break;
      case CascadeSplit::blended: s = uniform + desc.lambda * (logarithmic - uniform); break;
      case CascadeSplit::manual: s = desc.manual_splits[i - 1] > 0.0f ? desc.manual_splits[i - 1] : r.f; break;
    }
    s = s < r.n ? r.n : (s > r.f ? r.f : s);
    vn::array::push(out, s);
  }
  out.items[out.count - 1] = r.f;
  return count;
}

float3 cascade_reference_up(float3 direction) {
  return std::fabs(direction.y) > 0.999f ? float3(0.0f, 0.0f, 1.0f) : float3(0.0f, 1.0f, 0.0f);
}

i32 fit_cascades(const float3* corners, float3 direction, const CascadeDesc& desc, vn::Array<CascadeSlice>& out) {
  if (!corners || !finite3(direction) || !desc_finite(desc)) return 0;
  for (int i = 0; i < 8; ++i)
    if (!finite3(corners[i])) return 0;
  const f32 length = glm::length(direction);
  if (!(length > 1e-6f)) return 0;
  const float3 d = direction / length;

  vn::Array<f32> splits(vn::scratch_allocator(), 4);
  const i32 count = cascade_splits(desc, splits);
  if (count == 0) return 0;
  const Range r = range_of(desc);
  const f32 range = r.f - r.n;
  const f32 resolution = desc.resolution > 1.0f ? desc.resolution : 1.0f;

  const float3 up0 = cascade_reference_up(d), forward = -d;
  const float3 right = glm::normalize(glm::cross(forward, up0));
  const float3 up1 = glm::cross(right, forward);

  for (i32 i = 0; i < count; ++i) {
    const f32 prev = i == 0 ? r.n : splits.items[i - 1], cur = splits.items[i];
    f32 t0 = (prev - r.n) / range;
    const f32 t1 = (cur - r.n) / range;
    if (desc.overlap > 0.0f) t0 -= desc.overlap * (t1 - t0);
    t0 = t0 > 0.0f ? t0 : 0.0f;

    float3 points[8];
    for (int j = 0; j < 4; ++j) {
      const float3 edge = corners[j + 4] - corners[j];
      points[j] = corners[j] + t0 * edge;
      points[j + 4] = corners[j] + t1 * edge;
    }
    float3 centre(0.0f);
    for (const float3& p : points) centre += p;
    centre /= 8.0f;
    f32 radius = 0.0f;
    for (const float3& p : points) radius = std::fmax(radius, glm::length(p - centre));
    if (desc.radius_quantum > 0.0f) radius = std::ceil(radius * desc.radius_quantum) / desc.radius_quantum;
    radius = radius > 1e-4f ? radius : 1e-4f;

    const f32 texel = 2.0f * radius / resolution;
    if (texel > 0.0f && desc.stabilise) {
      const f32 a = glm::dot(centre, right), b = glm::dot(centre, up1);
      const f32 sa = texel * std::floor(a / texel), sb = texel * std::floor(b / texel);
      centre += (sa - a) * right + (sb - b) * up1;
    }

    CascadeSlice s;
    s.center = centre;
    s.eye = centre + radius * d;
    s.up = up0;
    s.dir = d;
    s.radius = radius;
    s.split_near = prev;
    s.split_far = cur;
    s.depth_near = 0.0f;
    s.depth_far = 2.0f * radius;
    s.texel_world = texel;
    cascade_slice_update_matrices(s);
    vn::array::push(out, s);
  }
  return count;
}

void fit_cascade_depth(CascadeSlice& slice, float3 caster_min, float3 caster_max) {
  if (!finite3(caster_min) || !finite3(caster_max) || !std::isfinite(slice.radius)) return;
  if (caster_max.z <= caster_min.z) return;
  const f32 extent = 2.0f * slice.radius, step = extent / 32.0f;
  if (!(step > 0.0f)) return;
  const f32 near = caster_max.z < 0.0f ? step * std::floor(-caster_max.z / step) : 0.0f;
  if (extent - near <= 1e-4f) return;
  slice.depth_near = near;
  slice.depth_far = extent;
  cascade_slice_update_matrices(slice);
}

void cascade_slice_update_matrices(CascadeSlice& slice) {
  const float3 f = glm::normalize(slice.center - slice.eye);
  const float3 s = glm::normalize(glm::cross(f, slice.up));
  const float3 u = glm::cross(s, f);
  float4x4& v = slice.view;
  for (int c = 0; c < 3; ++c) {
    v.m[c][0] = s[c];
    v.m[c][1] = u[c];
    v.m[c][2] = -f[c];
    v.m[c][3] = 0.0f;
  }
  v.m[3][0] = -glm::dot(s, slice.eye);
  v.m[3][1] = -glm::dot(u, slice.eye);
  v.m[3][2] = glm::dot(f, slice.eye);
  v.m[3][3] = 1.0f;
  make_ortho(slice.proj, -slice.radius, slice.radius, -slice.radius, slice.radius, slice.depth_near, slice.depth_far);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      f32 sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += slice.proj.m[k][r] * v.m[c][k];
      slice.view_proj.m[c][r] = sum;
    }
}

}  // namespace vorn::render
