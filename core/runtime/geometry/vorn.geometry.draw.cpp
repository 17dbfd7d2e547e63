// The 2D draw generators of vorn.geometry.draw.h.

#include "core/runtime/geometry/vorn.geometry.draw.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <spdlog/spdlog.h>

namespace vorn::geometry {

namespace {

constexpr f64 kDegToRad = 0.017453292519943295;
constexpr f32 kDrawPi = 3.14159265f;

f32 radians(f32 degrees) { return (f32)(degrees * kDegToRad); }

void push4(vn::Array<f32>& out, f32 a, f32 b, f32 c, f32 d) {
  const f32 v[4] = {a, b, c, d};
  vn::array::append(out, v, 4);
}

// Points on an ellipse by incremental rotation from angle a0 in steps of s.
struct Rotor {
  glm::vec3 centre;
  f32 aspect, X, Y, t, c;
  Rotor(glm::vec3 centre_, glm::vec2 radii, f32 a0, f32 s) : centre(centre_) {
    aspect = radii.y != 0.0f ? radii.x / radii.y : 0.0f;
    if (aspect == 0.0f) aspect = 1e-6f;
    X = radii.x * std::cos(a0);
    Y = radii.x * std::sin(a0);
    t = std::tan(s);
    c = std::cos(s);
  }
  glm::vec3 point() const { return glm::vec3(centre.x + X, centre.y + Y / aspect, centre.z); }
  void advance() {
    f32 x = c * (X - t * Y), y = c * (Y + t * X);
    X = x;
    Y = y;
  }
};

i32 capped(const char* op, const char* what, i64 v, i32 cap) {
  if (v > cap) {
    spdlog::warn("vorn / geometry / {}: {} {} above the cap {}, using {}\n", op, what, v, cap, cap);
    return cap;
  }
  return (i32)v;
}

i32 polygon_sides(const char* op, i32 sides) { return sides < 3 ? 3 : capped(op, "sides", sides, kMaxPolygonSides); }

// round(smoothness * sqrt(max radius)), halves away from zero; 0 for anything not positive.
i32 arc_steps(const char* op, glm::vec2 radii, i32 smoothness) {
  f64 n = std::round((f64)smoothness * std::sqrt((f64)std::max(radii.x, radii.y)));
  if (!(n >= 1.0)) return 0;
  return capped(op, "steps", n >= 2e9 ? (i64)2e9 : (i64)n, kMaxArcSteps);
}

void clear_outputs(vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params) {
  vn::array::clear(out);
  if (sources) vn::array::clear(*sources);
  if (params) vn::array::clear(*params);
}

void emit(vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params, glm::vec3 p, u32 source,
          f32 param) {
  vn::array::push(out, p);
  if (sources) vn::array::push(*sources, source);
  if (params) vn::array::push(*params, param);
}

}  // namespace

void rect_vertices(f32 x, f32 y, f32 z, f32 w, f32 angle, f32 width, f32 height, vn::Array<f32>& out) {
  glm::vec2 P[4] = {{x, y + height}, {x, y}, {x + width, y + height}, {x + width, y}};
  if (angle != 0.0f || angle != angle) {
    f32 a = radians(angle), c = std::cos(a), s = std::sin(a);
    glm::vec2 C(x + width * 0.5f, y + height * 0.5f);
    for (glm::vec2& p : P) {
      glm::vec2 d = p - C;
      p = C + glm::vec2(c * d.x - s * d.y, s * d.x + c * d.y);
    }
  }
  const i32 order[6] = {0, 1, 2, 2, 1, 3};
  for (i32 k : order) push4(out, P[k].x, P[k].y, z, w);
}

void quad_uvs(glm::vec4 uv, vn::Array<f32>& out) {
  const glm::vec2 v[6] = {{uv.x, uv.y}, {uv.x, uv.w}, {uv.z, uv.y}, {uv.z, uv.y}, {uv.x, uv.w}, {uv.z, uv.w}};
  for (const glm::vec2& t : v) push4(out, t.x, t.y, 0.0f, 0.0f);
}

void quad_colors(glm::vec4 color, vn::Array<f32>& out) {
  for (i32 k = 0; k < 6; ++k) push4(out, color.r, color.g, color.b, color.a);
}

void quad_positions(f32 x, f32 y, f32 z, f32 width, f32 height, vn::Array<glm::vec3>& out) {
  const glm::vec3 v[6] = {{x, y, z},         {x, y + height, z}, {x + width, y, z},
                          {x + width, y, z}, {x, y + height, z}, {x + width, y + height, z}};
  vn::array::append(out, v, 6);
}

void ngon_outline(glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, vn::Array<glm::vec3>& out) {
  i32 n = polygon_sides("ngon_outline", sides);
  f32 a0 = radians(angle), s = (radians(angle + 360.0f) - a0) / (f32)n;
  Rotor r(centre, radii, a0, s);
  u64 first = out.count;
  vn::array::set_capacity(out, out.count + (u64)n + 1);
  for (i32 k = 0; k < n; ++k) {
    vn::array::push(out, r.point());
    r.advance();
  }
  glm::vec3 p0 = out[first];
  vn::array::push(out, p0);
}

void ngon_solid(glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, vn::Array<glm::vec3>& out) {
  i32 n = polygon_sides("ngon_solid", sides);
  f32 a0 = radians(angle), s = (radians(angle + 360.0f) - a0) / (f32)n;
  Rotor r(centre, radii, a0, s);
  vn::array::set_capacity(out, out.count + 3 * (u64)n);
  glm::vec3 p0 = r.point(), prev = p0;
  for (i32 k = 1; k <= n; ++k) {
    r.advance();
    glm::vec3 p = k == n ? p0 : r.point();
    const glm::vec3 tri[3] = {centre, prev, p};
    vn::array::append(out, tri, 3);
    prev = p;
  }
}

void arc_outline(glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness, vn::Array<glm::vec3>& out) {
  i32 n = arc_steps("arc_outline", radii, smoothness);
  if (n <= 0) return;
  f32 a0 = radians(start), s = (radians(end) - a0) / (f32)n;
  auto wrap = [](f64 v) { return v - 360.0 * std::floor(v / 360.0); };
  f64 lo = wrap(std::min(start, end)), hi = wrap(std::max(start, end));
  f64 gap = std::fabs(hi - lo);
  bool partial = gap > 0.001 && gap < 359.999;
  Rotor r(centre, radii, a0, s);
  u64 first = out.count;
  vn::array::set_capacity(out, out.count + (u64)n + 1);
  for (i32 k = 0; k < n; ++k) {
    vn::array::push(out, r.point());
    r.advance();
  }
  if (partial) {
    vn::array::push(out, r.point());
  } else {
    glm::vec3 p0 = out[first];
    vn::array::push(out, p0);
  }
}

void arc_solid(glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness, vn::Array<glm::vec3>& out) {
  i32 n = arc_steps("arc_solid", radii, smoothness);
  if (n <= 0) return;
  f32 a0 = radians(start), s = (radians(end) - a0) / (f32)n;
  Rotor r(centre, radii, a0, s);
  vn::array::set_capacity(out, out.count + 3 * (u64)n);
  glm::vec3 prev = r.point();
  for (i32 k = 1; k <= n; ++k) {
    r.advance();
    glm::vec3 p = r.point();
    const glm::vec3 tri[3] = {centre, prev, p};
    vn::array::append(out, tri, 3);
    prev = p;
  }
}

void path_rounded(const glm::vec3* points, const f32* radii, i32 count, bool closed, i32 segments,
                  vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params) {
  clear_outputs(out, sources, params);
  if (!points || count < 2) return;
  if (count == 2) {
    for (i32 i = 0; i < 2; ++i) emit(out, sources, params, points[i], (u32)i, 0.0f);
    return;
  }
  for (i32 i = 0; i < count; ++i) {
    if (!radii) {
      emit(out, sources, params, points[i], (u32)i, 0.0f);
      continue;
    }
    glm::vec3 p = points[i];
    f32 r = radii[i];
    if ((!closed && (i == 0 || i == count - 1)) || !(r > 1e-6f)) {
      emit(out, sources, params, p, (u32)i, 0.0f);
      continue;
    }
    glm::vec3 prev = points[(i + count - 1) % count], next = points[(i + 1) % count];
    f32 l0 = glm::length(prev - p), l1 = glm::length(next - p);
    glm::vec3 u0 = (prev - p) / l0, u1 = (next - p) / l1;
    f32 U = std::acos(std::clamp(glm::dot(u0, u1), -1.0f, 1.0f)) * 0.5f;
    if (!(U > 1e-4f && U < 1.5706964f)) {
      emit(out, sources, params, p, (u32)i, 0.0f);
      continue;
    }
    f32 W = r / std::tan(U), half = std::min(l0, l1) * 0.5f;
    if (W > half) {
      W = half;
      r = W * std::tan(U);
    }
    glm::vec3 C = p + glm::normalize(u0 + u1) * (r / std::sin(U));
    glm::vec3 T0 = p + u0 * W, T1 = p + u1 * W;
    f32 a0 = std::atan2(T0.y - C.y, T0.x - C.x), a1 = std::atan2(T1.y - C.y, T1.x - C.x);
    f32 sweep = a1 - a0;
    if (sweep > kDrawPi) sweep -= 2.0f * kDrawPi;
    if (sweep < -kDrawPi) sweep += 2.0f * kDrawPi;
    i32 n = segments > 0 ? segments : (i32)std::ceil((kDrawPi - 2.0f * U) / 0.2617994f);
    n = std::clamp(n, 2, 32);
    for (i32 j = 0; j <= n; ++j) {
      f32 a = a0 + sweep * (f32)j / (f32)n;
      emit(out, sources, params, glm::vec3(C.x + r * std::cos(a), C.y + r * std::sin(a), p.z), (u32)i, 0.0f);
    }
  }
  if (closed && count >= 3 && out.count > 0) {
    glm::vec3 first = out[0];
    u32 first_source = sources && sources->count ? (*sources)[0] : 0u;
    emit(out, sources, params, first, first_source, 0.0f);
  }
}

void path_smooth(const glm::vec3* points, const f32* tensions, i32 count, bool closed, i32 segments,
                 vn::Array<glm::vec3>& out, vn::Array<u32>* sources, vn::Array<f32>* params) {
  clear_outputs(out, sources, params);
  if (!points || count < 2) return;
  if (count == 2) {
    for (i32 i = 0; i < 2; ++i) emit(out, sources, params, points[i], (u32)i, 0.0f);
    return;
  }
  i32 k = segments > 0 ? capped("path_smooth", "samples", segments, kMaxSmoothSamples) : 12;
  i32 spans = closed ? count : count - 1;
  vn::array::set_capacity(out, (u64)spans * (u64)k + 1);
  auto at = [&](i32 i) { return points[((i % count) + count) % count]; };
  for (i32 i = 0; i < spans; ++i) {
    glm::vec3 P1 = at(i), P2 = at(i + 1), P0, P3;
    if (closed) {
      P0 = at(i - 1);
      P3 = at(i + 2);
    } else {
      P0 = points[std::max(i, 1) - 1];
      P3 = points[std::min(i + 2, count - 1)];
    }
    f32 v = tensions ? tensions[i] : 0.0f;
    f32 w = v <= 1e-6f ? 1.0f : 2.0f * (1.0f - v);
    glm::vec3 m1 = (P2 - P0) * 0.5f * w, m2 = (P3 - P1) * 0.5f * w;
    for (i32 j = 0; j < k; ++j) {
      f32 t = (f32)j / (f32)k, t2 = t * t, t3 = t2 * t;
      glm::vec3 p = (2 * t3 - 3 * t2 + 1) * P1 + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * P2 + (t3 - t2) * m2;
      emit(out, sources, params, p, (u32)i, t);
    }
  }
  i32 last = closed ? 0 : count - 1;
  emit(out, sources, params, points[last], (u32)last, 0.0f);
}

}  // namespace vorn::geometry
