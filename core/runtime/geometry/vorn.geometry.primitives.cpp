// Mesh primitives: the parametric shapes and faceting of vorn.geometry.primitives.h.

#include "core/runtime/geometry/vorn.geometry.primitives.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::geometry {

namespace {

constexpr f32 kTwoPi = 6.2831855f;
constexpr f32 kPi = 3.14159265f;
constexpr f32 kMinSize = 1e-6f;

// v raised to lo; NaN becomes lo.
f32 at_least(f32 v, f32 lo) { return v >= lo ? v : lo; }

// A caller's count raised to lo and cut to cap, with one warning when cut.
i32 count_in(const char* what, i32 v, i32 lo, i32 cap) {
  if (v > cap) {
    spdlog::warn("vorn / geometry / primitives: {} {} above the cap {}, using {}\n", what, v, cap, cap);
    return cap;
  }
  return v < lo ? lo : v;
}

void reset(PrimitiveMesh& m) {
  vn::array::clear(m.pos);
  vn::array::clear(m.uv);
  vn::array::clear(m.color);
  vn::array::clear(m.normal);
  vn::array::clear(m.indices);
  m.primitive = 3;
  m.bounds_center = glm::vec3(0.0f);
  m.bounds_extents = glm::vec3(0.0f);
}

u32 vertex(PrimitiveMesh& m, glm::vec3 p, glm::vec3 n, f32 u, f32 v) {
  u32 index = (u32)m.pos.count;
  vn::array::push(m.pos, glm::vec4(p, 1.0f));
  vn::array::push(m.normal, n);
  vn::array::push(m.uv, glm::vec4(u, v, u, v));
  vn::array::push(m.color, glm::vec4(1.0f));
  return index;
}

void triangle(PrimitiveMesh& m, u32 a, u32 b, u32 c) {
  vn::array::push(m.indices, a);
  vn::array::push(m.indices, b);
  vn::array::push(m.indices, c);
}

void quad(PrimitiveMesh& m, u32 a, u32 b, u32 c, u32 d) {
  triangle(m, a, b, c);
  triangle(m, b, d, c);
}

void set_bounds(PrimitiveMesh& m, glm::vec3 center, glm::vec3 extents) {
  m.bounds_center = center;
  m.bounds_extents = extents;
}

void compute_bounds(PrimitiveMesh& m) {
  if (m.pos.count == 0) return set_bounds(m, glm::vec3(0.0f), glm::vec3(0.0f));
  glm::vec3 lo(m.pos[0]), hi(m.pos[0]);
  for (const glm::vec4& p : m.pos) {
    lo = glm::min(lo, glm::vec3(p));
    hi = glm::max(hi, glm::vec3(p));
  }
  set_bounds(m, (lo + hi) * 0.5f, (hi - lo) * 0.5f);
}

// A flat disc at height y facing +y (up) or -y, its rim over the angles from a0 by step.
void cap_ring(PrimitiveMesh& m, f32 y, f32 r, bool up, i32 segments, f32 s_lo = 0.0f, f32 s_hi = 1.0f) {
  glm::vec3 n(0.0f, up ? 1.0f : -1.0f, 0.0f);
  u32 centre = vertex(m, glm::vec3(0.0f, y, 0.0f), n, 0.5f, 0.5f);
  for (i32 k = 0; k <= segments; ++k) {
    f32 theta = kTwoPi * (s_lo + ((f32)k / (f32)segments) * (s_hi - s_lo));
    f32 c = std::cos(theta), s = std::sin(theta);
    vertex(m, glm::vec3(r * c, y, r * s), n, 0.5f + 0.5f * c, 0.5f + 0.5f * s);
  }
  for (i32 k = 0; k < segments; ++k) {
    u32 rim = centre + 1 + (u32)k;
    if (up) triangle(m, centre, rim + 1, rim);
    else triangle(m, centre, rim, rim + 1);
  }
}

glm::vec2 ordered(glm::vec2 v) { return v.x <= v.y ? v : glm::vec2(v.y, v.x); }

glm::vec2 clamped_range(glm::vec2 r) {
  auto c = [](f32 x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; };
  return ordered(glm::vec2(c(r.x), c(r.y)));
}

// Two rings of n + 1 vertices at y_top and y_bottom around the y axis with the side normal
// (sign 1 outward, -1 inward); uv (i/n, 0) on top and (i/n, 1) below. Returns the first index.
u32 wall_rings(PrimitiveMesh& m, f32 r, f32 y_top, f32 y_bottom, i32 n, f32 sign) {
  u32 first = (u32)m.pos.count;
  f32 ys[2] = {y_top, y_bottom};
  for (i32 row = 0; row < 2; ++row) {
    for (i32 i = 0; i <= n; ++i) {
      f32 theta = kTwoPi * (f32)i / (f32)n;
      f32 c = std::cos(theta), s = std::sin(theta);
      vertex(m, glm::vec3(r * c, ys[row], r * s), glm::vec3(sign * c, 0.0f, sign * s), (f32)i / (f32)n, (f32)row);
    }
  }
  return first;
}

}  // namespace

void lathe(i32 kind, f32 a, f32 h, i32 n, i32 rings, const PrimitiveOptions& options, PrimitiveMesh& m) {
  reset(m);
  n = count_in("segments", n, 3, kMaxMeshSegments);
  i32 R = count_in("rings", rings, 1, kMaxMeshRings);
  glm::vec2 range = clamped_range(options.range);
  glm::vec2 sweep = ordered(options.sweep);
  f32 lo = range.x, hi = range.y;
  auto profile = [&](f32 t, f32& r, f32& y, glm::vec2& tangent) {
    if (kind == 0) {
      r = a * std::sin(kPi * t);
      y = a * std::cos(kPi * t);
      tangent = glm::vec2(a * kPi * std::cos(kPi * t), -a * kPi * std::sin(kPi * t));
      if (r < 0.0f) r = 0.0f;
    } else {
      r = a * t;
      y = h * 0.5f - t * h;
      tangent = glm::vec2(a, -h);
    }
  };
  u32 W = (u32)n + 1;
  for (i32 i = 0; i <= R; ++i) {
    f32 t = lo + ((f32)i / (f32)R) * (hi - lo);
    f32 r, y;
    glm::vec2 d;
    profile(t, r, y, d);
    f32 L = std::sqrt(d.x * d.x + d.y * d.y);
    f32 radial = 1.0f, up = 0.0f;
    if (L > 1e-8f) {
      radial = -d.y / L;
      up = d.x / L;
    }
    for (i32 j = 0; j <= n; ++j) {
      f32 s = sweep.x + ((f32)j / (f32)n) * (sweep.y - sweep.x);
      f32 theta = kTwoPi * s;
      f32 c = std::cos(theta), sn = std::sin(theta);
      f32 u = options.remap_uv ? (f32)j / (f32)n : s;
      f32 v = options.remap_uv ? (f32)i / (f32)R : t;
      vertex(m, glm::vec3(r * c, y, r * sn), glm::vec3(radial * c, up, radial * sn), u, v);
    }
  }
  for (i32 i = 0; i < R; ++i)
    for (i32 j = 0; j < n; ++j) {
      u32 q = (u32)i * W + (u32)j;
      quad(m, q, q + 1, q + W, q + W + 1);
    }
  f32 r, y;
  glm::vec2 d;
  if (options.cap_start) {
    profile(lo, r, y, d);
    if (r >= kMinSize) cap_ring(m, y, r, true, n, sweep.x, sweep.y);
  }
  if (options.cap_end) {
    profile(hi, r, y, d);
    if (r >= kMinSize) cap_ring(m, y, r, false, n, sweep.x, sweep.y);
  }
  compute_bounds(m);
}

void sphere(f32 radius, i32 segments, i32 rings, PrimitiveMesh& mesh, const PrimitiveOptions& options) {
  lathe(0, at_least(radius, kMinSize), 0.0f, segments, rings < 2 ? 2 : rings, options, mesh);
}

void cone(f32 radius, f32 height, i32 segments, i32 rings, PrimitiveMesh& mesh, const PrimitiveOptions& options) {
  lathe(1, at_least(radius, kMinSize), at_least(height, 0.0f), segments, rings, options, mesh);
}

void box(f32 width, f32 height, f32 depth, PrimitiveMesh& m) {
  reset(m);
  f32 X = at_least(width, kMinSize) * 0.5f, Y = at_least(height, kMinSize) * 0.5f, Z = at_least(depth, kMinSize) * 0.5f;
  struct Face {
    glm::vec3 n, c[4];
  };
  const Face faces[6] = {
      {{1, 0, 0}, {{X, Y, -Z}, {X, Y, Z}, {X, -Y, -Z}, {X, -Y, Z}}},
      {{-1, 0, 0}, {{-X, Y, Z}, {-X, Y, -Z}, {-X, -Y, Z}, {-X, -Y, -Z}}},
      {{0, 1, 0}, {{X, Y, -Z}, {-X, Y, -Z}, {X, Y, Z}, {-X, Y, Z}}},
      {{0, -1, 0}, {{X, -Y, Z}, {-X, -Y, Z}, {X, -Y, -Z}, {-X, -Y, -Z}}},
      {{0, 0, 1}, {{X, Y, Z}, {-X, Y, Z}, {X, -Y, Z}, {-X, -Y, Z}}},
      {{0, 0, -1}, {{-X, Y, -Z}, {X, Y, -Z}, {-X, -Y, -Z}, {X, -Y, -Z}}},
  };
  const glm::vec2 uvs[4] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  for (const Face& f : faces) {
    u32 b = (u32)m.pos.count;
    for (i32 k = 0; k < 4; ++k) vertex(m, f.c[k], f.n, uvs[k].x, uvs[k].y);
    quad(m, b, b + 1, b + 2, b + 3);
  }
  set_bounds(m, glm::vec3(0.0f), glm::vec3(X, Y, Z));
}

void plane(f32 width, f32 height, i32 subdivisions_x, i32 subdivisions_y, glm::vec3 normal, PrimitiveMesh& m) {
  reset(m);
  width = at_least(width, kMinSize);
  height = at_least(height, kMinSize);
  i32 sx = count_in("subdivisions", subdivisions_x, 1, kMaxMeshSubdivisions);
  i32 sy = count_in("subdivisions", subdivisions_y, 1, kMaxMeshSubdivisions);
  f32 len2 = glm::dot(normal, normal);
  glm::vec3 N = len2 > 1e-12f && std::isfinite(len2) ? normal / std::sqrt(len2) : glm::vec3(0.0f, 1.0f, 0.0f);
  glm::vec3 up = std::fabs(N.y) < 0.999f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
  glm::vec3 T = glm::normalize(glm::cross(up, N));
  glm::vec3 B = glm::cross(T, N);
  for (i32 iy = 0; iy <= sy; ++iy)
    for (i32 ix = 0; ix <= sx; ++ix) {
      f32 fx = (f32)ix / (f32)sx, fy = (f32)iy / (f32)sy;
      f32 x = fx * width - width * 0.5f, y = fy * height - height * 0.5f;
      vertex(m, T * x + B * y, N, fx, fy);
    }
  u32 W = (u32)sx + 1;
  for (i32 iy = 0; iy < sy; ++iy)
    for (i32 ix = 0; ix < sx; ++ix) {
      u32 a = (u32)iy * W + (u32)ix;
      quad(m, a, a + W, a + 1, a + W + 1);
    }
  set_bounds(m, glm::vec3(0.0f), glm::abs(T) * (width * 0.5f) + glm::abs(B) * (height * 0.5f));
}

void cylinder(f32 radius, f32 height, i32 segments, PrimitiveMesh& m, bool cap_top, bool cap_bottom) {
  reset(m);
  f32 r = at_least(radius, kMinSize), h = at_least(height, 0.0f);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  u32 b = wall_rings(m, r, h * 0.5f, -h * 0.5f, n, 1.0f);
  u32 W = (u32)n + 1;
  for (u32 i = 0; i < (u32)n; ++i) quad(m, b + i, b + i + 1, b + i + W, b + i + W + 1);
  if (cap_top) cap_ring(m, h * 0.5f, r, true, n);
  if (cap_bottom) cap_ring(m, -h * 0.5f, r, false, n);
  set_bounds(m, glm::vec3(0.0f), glm::vec3(r, h * 0.5f, r));
}

void disk(f32 radius, i32 segments, PrimitiveMesh& m, const PrimitiveOptions& options) {
  reset(m);
  f32 R = at_least(radius, kMinSize);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  glm::vec2 f = clamped_range(options.range);
  glm::vec2 sweep = ordered(options.sweep);
  const glm::vec3 up(0.0f, 1.0f, 0.0f);
  auto ring = [&](f32 fraction) {
    for (i32 k = 0; k <= n; ++k) {
      f32 theta = kTwoPi * (sweep.x + ((f32)k / (f32)n) * (sweep.y - sweep.x));
      f32 c = std::cos(theta), s = std::sin(theta);
      vertex(m, glm::vec3(R * fraction * c, 0.0f, R * fraction * s), up, 0.5f + 0.5f * fraction * c,
             0.5f + 0.5f * fraction * s);
    }
  };
  u32 W = (u32)n + 1;
  if (R * f.x >= kMinSize) {
    ring(f.x);
    ring(f.y);
    for (u32 k = 0; k < (u32)n; ++k) quad(m, k, k + 1, k + W, k + W + 1);
  } else {
    u32 centre = vertex(m, glm::vec3(0.0f), up, 0.5f, 0.5f);
    ring(f.y);
    for (u32 k = 0; k < (u32)n; ++k) triangle(m, centre, centre + 2 + k, centre + 1 + k);
  }
  compute_bounds(m);
}

void torus(f32 major_radius, f32 minor_radius, i32 segments, i32 sides, PrimitiveMesh& m) {
  reset(m);
  f32 R = at_least(major_radius, kMinSize), r = at_least(minor_radius, kMinSize);
  i32 ns = count_in("segments", segments, 3, kMaxMeshSegments);
  i32 nd = count_in("sides", sides, 3, kMaxMeshSegments);
  for (i32 i = 0; i <= nd; ++i) {
    f32 phi = kTwoPi * (f32)i / (f32)nd;
    f32 cp = std::cos(phi), sp = std::sin(phi);
    for (i32 j = 0; j <= ns; ++j) {
      f32 theta = kTwoPi * (f32)j / (f32)ns;
      f32 ct = std::cos(theta), st = std::sin(theta);
      vertex(m, glm::vec3((R + r * cp) * ct, r * sp, (R + r * cp) * st), glm::vec3(ct * cp, sp, st * cp),
             (f32)j / (f32)ns, (f32)i / (f32)nd);
    }
  }
  u32 W = (u32)ns + 1;
  for (i32 i = 0; i < nd; ++i)
    for (i32 j = 0; j < ns; ++j) {
      u32 a = (u32)i * W + (u32)j;
      quad(m, a, a + W, a + 1, a + W + 1);
    }
  set_bounds(m, glm::vec3(0.0f), glm::vec3(R + r, r, R + r));
}

void tube(f32 outer_radius, f32 inner_radius, f32 height, i32 segments, PrimitiveMesh& m, bool cap_top,
          bool cap_bottom) {
  reset(m);
  f32 ro = at_least(outer_radius, kMinSize);
  f32 ri = std::min(at_least(inner_radius, 0.0f), ro - kMinSize);
  if (ri < 0.0f) ri = 0.0f;
  f32 h = at_least(height, 0.0f);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  u32 W = (u32)n + 1;
  u32 b = wall_rings(m, ro, h * 0.5f, -h * 0.5f, n, 1.0f);
  for (u32 k = 0; k < (u32)n; ++k) quad(m, b + k, b + k + 1, b + k + W, b + k + W + 1);
  b = wall_rings(m, ri, h * 0.5f, -h * 0.5f, n, -1.0f);
  for (u32 k = 0; k < (u32)n; ++k) quad(m, b + k + 1, b + k, b + k + 1 + W, b + k + W);
  for (i32 side = 0; side < 2; ++side) {
    bool top = side == 0;
    if (top ? !cap_top : !cap_bottom) continue;
    f32 y = top ? h * 0.5f : -h * 0.5f;
    glm::vec3 nrm(0.0f, top ? 1.0f : -1.0f, 0.0f);
    b = (u32)m.pos.count;
    for (i32 i = 0; i <= n; ++i) {
      f32 theta = kTwoPi * (f32)i / (f32)n;
      f32 c = std::cos(theta), s = std::sin(theta);
      vertex(m, glm::vec3(ro * c, y, ro * s), nrm, (f32)i / (f32)n, 0.0f);
      vertex(m, glm::vec3(ri * c, y, ri * s), nrm, (f32)i / (f32)n, 1.0f);
    }
    for (u32 k = 0; k < (u32)n; ++k) {
      if (top) quad(m, b + 2 * k, b + 2 * k + 1, b + 2 * k + 2, b + 2 * k + 3);
      else quad(m, b + 2 * k, b + 2 * k + 2, b + 2 * k + 1, b + 2 * k + 3);
    }
  }
  set_bounds(m, glm::vec3(0.0f), glm::vec3(ro, h * 0.5f, ro));
}

void icosphere(f32 radius, i32 subdivisions, PrimitiveMesh& m) {
  reset(m);
  f32 r = at_least(radius, kMinSize);
  i32 levels = subdivisions < 0 ? 0 : std::min(subdivisions, kMaxIcosphereSubdivisions);
  const f32 a = 0.5257311f, b = 0.8506508f;
  vn::Array<glm::vec3> verts(vn::scratch_allocator(), 4);
  const glm::vec3 base[12] = {{-a, b, 0}, {a, b, 0}, {-a, -b, 0}, {a, -b, 0}, {0, -a, b}, {0, a, b},
                              {0, -a, -b}, {0, a, -b}, {b, 0, -a}, {b, 0, a}, {-b, 0, -a}, {-b, 0, a}};
  vn::array::append(verts, base, 12);
  static const u32 kFaces[60] = {0, 11, 5, 0, 5, 1,  0, 1, 7,  0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                 4, 11, 10, 2, 10, 7, 6, 7,  1,  8,  3,  9, 4,  3, 4, 2, 3, 2, 6, 3,
                                 6, 8,  3,  8, 9,  4, 9, 5,  2,  4,  11, 6, 2,  10, 8, 6, 7, 9, 8, 1};
  vn::Array<u32> faces(vn::scratch_allocator(), 4), next(vn::scratch_allocator(), 4);
  vn::array::append(faces, kFaces, 60);
  for (i32 level = 0; level < levels; ++level) {
    vn::Hash<u32> midpoints(vn::scratch_allocator());
    auto mid = [&](u32 i, u32 j) -> u32 {
      u64 key = ((u64)std::min(i, j) << 32) | std::max(i, j);
      if (const u32* found = vn::hash::get_ptr(midpoints, key)) return *found;
      u32 index = (u32)verts.count;
      vn::array::push(verts, glm::normalize((verts[i] + verts[j]) * 0.5f));
      vn::hash::set(midpoints, key, index);
      return index;
    };
    vn::array::clear(next);
    for (u64 f = 0; f + 2 < faces.count; f += 3) {
      u32 va = faces[f], vb = faces[f + 1], vc = faces[f + 2];
      u32 ab = mid(va, vb), bc = mid(vb, vc), ca = mid(vc, va);
      const u32 out[12] = {va, ab, ca, vb, bc, ab, vc, ca, bc, ab, bc, ca};
      vn::array::append(next, out, 12);
    }
    std::swap(faces, next);
  }
  for (const glm::vec3& d : verts)
    vertex(m, d * r, d, 0.5f + std::atan2(d.z, d.x) / 6.2831855f, 0.5f - std::asin(std::clamp(d.y, -1.0f, 1.0f)) / kPi);
  vn::array::append(m.indices, faces.items, faces.count);
  set_bounds(m, glm::vec3(0.0f), glm::vec3(r));
}

void capsule(f32 radius, f32 height, i32 segments, i32 rings, PrimitiveMesh& m) {
  reset(m);
  f32 r = at_least(radius, kMinSize), h = at_least(height, 0.0f);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  i32 R = count_in("rings", rings, 2, kMaxMeshRings);
  for (i32 half = 0; half < 2; ++half) {
    f32 yc = half == 0 ? h * 0.5f : -h * 0.5f;
    for (i32 i = 0; i <= R; ++i) {
      f32 phi = (half == 0 ? 0.0f : kPi * 0.5f) + (kPi * 0.5f) * ((f32)i / (f32)R);
      f32 sp = std::sin(phi), cp = std::cos(phi);
      for (i32 j = 0; j <= n; ++j) {
        f32 theta = kTwoPi * (f32)j / (f32)n;
        f32 ct = std::cos(theta), st = std::sin(theta);
        f32 y = yc + r * cp;
        vertex(m, glm::vec3(r * sp * ct, y, r * sp * st), glm::normalize(glm::vec3(sp * ct, cp, sp * st)),
               (f32)j / (f32)n, 0.5f - y / (h + 2.0f * r));
      }
    }
  }
  u32 W = (u32)n + 1;
  for (u32 row = 0; row < 2 * (u32)R + 1; ++row)
    for (u32 j = 0; j < (u32)n; ++j) {
      u32 a = row * W + j;
      triangle(m, a, a + 1, a + W);
      triangle(m, a + 1, a + W + 1, a + W);
    }
  set_bounds(m, glm::vec3(0.0f), glm::vec3(r, h * 0.5f + r, r));
}

void arrow(f32 shaft_length, f32 shaft_radius, f32 head_length, f32 head_radius, i32 segments, PrimitiveMesh& m) {
  reset(m);
  f32 H = at_least(shaft_length, 0.0f), sr = at_least(shaft_radius, kMinSize);
  f32 A = at_least(head_length, 0.0f), hr = at_least(head_radius, kMinSize);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  u32 W = (u32)n + 1;
  u32 b = wall_rings(m, sr, H, 0.0f, n, 1.0f);
  for (u32 i = 0; i < (u32)n; ++i) quad(m, b + i, b + i + 1, b + i + W, b + i + W + 1);
  cap_ring(m, 0.0f, sr, false, n);
  for (i32 k = 0; k < n; ++k) {
    f32 t0 = kTwoPi * (f32)k / (f32)n, t1 = kTwoPi * (f32)(k + 1) / (f32)n, mid = (t0 + t1) * 0.5f;
    // A head of length 0 is a flat disc facing up, and this normal says so (head radius > 0).
    glm::vec3 nrm = glm::normalize(glm::vec3(A * std::cos(mid), hr, A * std::sin(mid)));
    f32 u0 = (f32)k / (f32)n, u1 = (f32)(k + 1) / (f32)n;
    u32 apex = vertex(m, glm::vec3(0.0f, H + A, 0.0f), nrm, (u0 + u1) * 0.5f, 0.0f);
    u32 second = vertex(m, glm::vec3(hr * std::cos(t0), H, hr * std::sin(t0)), nrm, u0, 1.0f);
    u32 third = vertex(m, glm::vec3(hr * std::cos(t1), H, hr * std::sin(t1)), nrm, u1, 1.0f);
    triangle(m, apex, third, second);
  }
  cap_ring(m, H, hr, false, n);
  f32 L = H + A, widest = std::max(sr, hr);
  set_bounds(m, glm::vec3(0.0f, L * 0.5f, 0.0f), glm::vec3(widest, L * 0.5f, widest));
}

void hemisphere(f32 radius, i32 segments, i32 rings, PrimitiveMesh& m, bool cap) {
  reset(m);
  f32 r = at_least(radius, kMinSize);
  i32 n = count_in("segments", segments, 3, kMaxMeshSegments);
  i32 R = count_in("rings", rings, 2, kMaxMeshRings);
  for (i32 i = 0; i <= R; ++i) {
    f32 phi = (kPi * 0.5f) * ((f32)i / (f32)R);
    f32 sp = std::sin(phi), cp = std::cos(phi);
    for (i32 j = 0; j <= n; ++j) {
      f32 theta = kTwoPi * (f32)j / (f32)n;
      f32 ct = std::cos(theta), st = std::sin(theta);
      glm::vec3 d(sp * ct, cp, sp * st);
      vertex(m, d * r, d, (f32)j / (f32)n, (f32)i / (f32)R);
    }
  }
  u32 W = (u32)n + 1;
  for (u32 i = 0; i < (u32)R; ++i)
    for (u32 j = 0; j < (u32)n; ++j) {
      u32 a = i * W + j;
      quad(m, a, a + 1, a + W, a + W + 1);
    }
  if (cap) cap_ring(m, 0.0f, r, false, n);
  set_bounds(m, glm::vec3(0.0f, r * 0.5f, 0.0f), glm::vec3(r, r * 0.5f, r));
}

void prism(f32 radius, f32 height, i32 sides, PrimitiveMesh& m, bool cap_top, bool cap_bottom) {
  reset(m);
  f32 r = at_least(radius, kMinSize), h = at_least(height, 0.0f);
  i32 n = count_in("sides", sides, 3, kMaxMeshSegments);
  for (i32 k = 0; k < n; ++k) {
    f32 t0 = kTwoPi * (f32)k / (f32)n, t1 = kTwoPi * (f32)(k + 1) / (f32)n, mid = (t0 + t1) * 0.5f;
    glm::vec3 nrm(std::cos(mid), 0.0f, std::sin(mid));
    f32 u0 = (f32)k / (f32)n, u1 = (f32)(k + 1) / (f32)n;
    glm::vec3 e0(r * std::cos(t0), 0.0f, r * std::sin(t0)), e1(r * std::cos(t1), 0.0f, r * std::sin(t1));
    u32 b = vertex(m, e0 + glm::vec3(0, h * 0.5f, 0), nrm, u0, 0.0f);
    vertex(m, e1 + glm::vec3(0, h * 0.5f, 0), nrm, u1, 0.0f);
    vertex(m, e0 - glm::vec3(0, h * 0.5f, 0), nrm, u0, 1.0f);
    vertex(m, e1 - glm::vec3(0, h * 0.5f, 0), nrm, u1, 1.0f);
    quad(m, b, b + 1, b + 2, b + 3);
  }
  if (cap_top) cap_ring(m, h * 0.5f, r, true, n);
  if (cap_bottom) cap_ring(m, -h * 0.5f, r, false, n);
  set_bounds(m, glm::vec3(0.0f), glm::vec3(r, h * 0.5f, r));
}

void facet(PrimitiveMesh& m) {
  if (m.indices.count < 3) return;
  vn::Allocator* alloc = m.pos.allocator;
  PrimitiveMesh flat(alloc);
  flat.pos.alignment = m.pos.alignment;
  bool has_normals = m.normal.count == m.pos.count, has_uv = m.uv.count == m.pos.count,
       has_color = m.color.count == m.pos.count;
  u64 corners = m.indices.count - m.indices.count % 3;
  vn::array::set_capacity(flat.pos, corners);
  vn::array::set_capacity(flat.normal, corners);
  for (u64 t = 0; t < corners; t += 3) {
    u32 idx[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
    bool in_range = idx[0] < m.pos.count && idx[1] < m.pos.count && idx[2] < m.pos.count;
    glm::vec3 p[3];
    for (i32 k = 0; k < 3; ++k) p[k] = in_range ? glm::vec3(m.pos[idx[k]]) : glm::vec3(0.0f);
    glm::vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
    f32 len = glm::length(n);
    if (len > 1e-12f) n /= len;
    else {
      glm::vec3 sum(0.0f);
      if (has_normals && in_range) sum = m.normal[idx[0]] + m.normal[idx[1]] + m.normal[idx[2]];
      f32 sl = glm::length(sum);
      n = sl > 1e-12f ? sum / sl : glm::vec3(0.0f, 1.0f, 0.0f);
    }
    for (i32 k = 0; k < 3; ++k) {
      vn::array::push(flat.pos, glm::vec4(p[k], 1.0f));
      vn::array::push(flat.normal, n);
      if (has_uv) vn::array::push(flat.uv, in_range ? m.uv[idx[k]] : glm::vec4(0.0f));
      if (has_color) vn::array::push(flat.color, in_range ? m.color[idx[k]] : glm::vec4(1.0f));
      vn::array::push(flat.indices, (u32)(t + k));
    }
  }
  std::swap(m.pos, flat.pos);
  std::swap(m.uv, flat.uv);
  std::swap(m.color, flat.color);
  std::swap(m.normal, flat.normal);
  std::swap(m.indices, flat.indices);
}

}  // namespace vorn::geometry
