// The path stroker of vorn.geometry.stroke.h: pieces from a corner's incoming half-segment to
// its outgoing one, with the join at the corner, and caps at open ends.

#include "core/runtime/render/vorn.geometry.stroke.h"

#include <cmath>

#include <glm/glm.hpp>
#include <spdlog/spdlog.h>

namespace vorn::geometry {

namespace {

constexpr f64 kStrokePi = 3.14159265358979323846;

void emit_tri(VertexSink& sink, EmitVertex emit, glm::vec2 a, glm::vec2 b, glm::vec2 c, f32 z, const LinePaint& p) {
  emit(sink, a.x, a.y, z, p.r, p.g, p.b, p.a);
  emit(sink, b.x, b.y, z, p.r, p.g, p.b, p.a);
  emit(sink, c.x, c.y, z, p.r, p.g, p.b, p.a);
}

glm::vec2 mid(glm::vec3 a, glm::vec3 b) { return glm::vec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }
glm::vec3 mid3(glm::vec3 a, glm::vec3 b, f32 z) {
  glm::vec2 m = mid(a, b);
  return glm::vec3(m.x, m.y, z);
}

bool finite_point(const glm::vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

void write_vertex(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a) {
  i64 pos_width = (i64)sink.pos_pad + 3;
  bool fits = sink.pos && sink.pos_pad >= 0 && pos_width <= sink.size_pos && sink.pos_cursor >= 0 &&
              sink.pos_cursor + 3 <= sink.pos_capacity;
  i64 color_width = (i64)sink.color_pad + 4;
  if (sink.color)
    fits = fits && sink.color_pad >= 0 && color_width <= sink.size_color && sink.color_cursor >= 0 &&
           sink.color_cursor + 4 <= sink.color_capacity;
  if (!fits) {
    sink.overflow = true;
    return;
  }
  f32* p = sink.pos + sink.pos_cursor;
  p[0] = x;
  p[1] = y;
  p[2] = z;
  sink.pos_cursor += pos_width;
  if (sink.color) {
    f32* c = sink.color + sink.color_cursor;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
    sink.color_cursor += color_width;
  }
  sink.count += 1;
}

void count_vertex(VertexSink& sink, f32, f32, f32, f32, f32, f32, f32) { sink.count += 1; }

void round_fan(VertexSink& sink, EmitVertex emit, f32 cx, f32 cy, f32 z, f32 radius, f32 start, f32 sweep,
               const LinePaint& paint) {
  f64 arc = std::fabs((f64)sweep * (f64)radius);
  if (!(arc == arc)) return;
  i64 k = arc / 7.0 >= (f64)kMaxFanSegments ? kMaxFanSegments : (i64)std::floor(arc / 7.0) + 8;
  if (k > kMaxFanSegments) k = kMaxFanSegments;
  if (k < 1) return;
  glm::vec2 c(cx, cy);
  for (i64 j = 0; j < k; ++j) {
    f32 a0 = start + (f32)j * sweep / (f32)k, a1 = start + (f32)(j + 1) * sweep / (f32)k;
    emit_tri(sink, emit, c, c + radius * glm::vec2(std::cos(a0), std::sin(a0)),
             c + radius * glm::vec2(std::cos(a1), std::sin(a1)), z, paint);
  }
}

void line_piece(VertexSink& sink, EmitVertex emit, glm::vec3 s3, glm::vec3 b3, glm::vec3 e3, f32 hw, f32 z,
                const LinePaint& paint, u32 join, f32 miter_limit) {
  glm::vec2 S(s3), B(b3), E(e3);
  f32 cross = (B.x - S.x) * (E.y - S.y) - (B.y - S.y) * (E.x - S.x);
  if (cross > 0.0f) std::swap(S, E);  // the + side is the outside of the turn
  glm::vec2 t0 = B - S, t1 = E - B;
  f32 len0 = std::sqrt(t0.x * t0.x + t0.y * t0.y) + 1e-10f;
  f32 len1 = std::sqrt(t1.x * t1.x + t1.y * t1.y) + 1e-10f;
  glm::vec2 N0 = hw * glm::vec2(-t0.y, t0.x) / len0, N1 = hw * glm::vec2(-t1.y, t1.x) / len1;
  f32 a0 = std::atan2(t0.y, t0.x);
  f64 theta = (f64)std::atan2(-t0.y, -t0.x) - (f64)std::atan2(t1.y, t1.x);
  if (theta > kStrokePi) theta -= 2.0 * kStrokePi;
  if (theta < -kStrokePi) theta += 2.0 * kStrokePi;
  f32 th = (f32)std::fabs(theta);
  f32 bend = std::fabs((f32)kStrokePi - th);
  f32 m = hw / std::sin(th * 0.5f);
  glm::vec2 M = m * glm::vec2(std::cos(a0 + th * 0.5f), std::sin(a0 + th * 0.5f));
  glm::vec2 Sp = S + N0, Sm = S - N0, Ep = E + N1, Em = E - N1;
  glm::vec2 B0p = B + N0, B0m = B - N0, B1p = B + N1, B1m = B - N1, Bmp = B + M, Bmm = B - M;
  if (join == kLineJoinRound && bend >= 1e-6f) {
    round_fan(sink, emit, B.x, B.y, z, hw, a0 + (f32)(kStrokePi * 0.5), th - (f32)kStrokePi, paint);
  } else if (join == kLineJoinMiter && m / hw < miter_limit && bend >= 1e-6f) {
    emit_tri(sink, emit, B0p, Bmp, B1p, z, paint);
  }
  if (len0 < m || len1 < m) {
    emit_tri(sink, emit, Sm, Sp, B0p, z, paint);
    emit_tri(sink, emit, Sm, B0p, B0m, z, paint);
    emit_tri(sink, emit, B1p, Ep, Em, z, paint);
    emit_tri(sink, emit, B1p, Em, B1m, z, paint);
    if (join != kLineJoinRound) emit_tri(sink, emit, B0p, B1p, B, z, paint);
  } else {
    emit_tri(sink, emit, Bmm, Sm, Sp, z, paint);
    emit_tri(sink, emit, Bmm, Sp, B0p, z, paint);
    if (join == kLineJoinRound) {
      emit_tri(sink, emit, B0p, B, Bmm, z, paint);
      emit_tri(sink, emit, B, B1p, Bmm, z, paint);
    } else {
      emit_tri(sink, emit, B0p, B1p, Bmm, z, paint);
    }
    emit_tri(sink, emit, Ep, Bmm, B1p, z, paint);
    emit_tri(sink, emit, Ep, Em, Bmm, z, paint);
  }
}

void line_caps(VertexSink& sink, EmitVertex emit, const glm::vec3* points, i32 count, f32 hw, u32 cap,
               const LinePaint& paint) {
  if (count < 2 || (cap != kLineCapRound && cap != kLineCapSquare)) return;
  const glm::vec3 ends[2][2] = {{points[0], points[1]}, {points[count - 1], points[count - 2]}};
  for (const auto& end : ends) {
    glm::vec3 P = end[0], Q = end[1];
    f32 phi = std::atan2(P.y - Q.y, P.x - Q.x);
    if (cap == kLineCapRound) {
      round_fan(sink, emit, P.x, P.y, P.z, hw, phi + 1.5707964f, -(f32)kStrokePi, paint);
    } else {
      glm::vec2 p(P), d = hw * glm::vec2(std::cos(phi), std::sin(phi));
      glm::vec2 n = hw * glm::vec2(std::cos(phi + 1.5707964f), std::sin(phi + 1.5707964f));
      emit_tri(sink, emit, p + n, p + n + d, p - n + d, P.z, paint);
      emit_tri(sink, emit, p + n, p - n + d, p - n, P.z, paint);
    }
  }
}

void line(VertexSink& sink, EmitVertex emit, const glm::vec3* p, i32 n, const draw::PathStyle& style, bool closed) {
  bool counting = emit == count_vertex;
  if (!p || n <= 1) {
    if (!counting)
      spdlog::warn("vorn / geometry / line / a path needs 2 points at minimum, got {}. drawing nothing\n", p ? n : 0);
    return;
  }
  if (n == 2 && closed) {
    if (!counting) spdlog::warn("vorn / geometry / line / a 2 point path cannot be closed. drawing nothing\n");
    return;
  }
  if (!std::isfinite(style.thickness)) {
    if (!counting)
      spdlog::warn("vorn / geometry / line / the width {} is not finite. drawing nothing\n", style.thickness);
    return;
  }
  for (i32 i = 0; i < n; ++i) {
    if (!finite_point(p[i])) {
      if (!counting)
        spdlog::warn("vorn / geometry / line / point {} of the {} point path is not finite. drawing nothing\n", i, n);
      return;
    }
  }
  if (closed && (std::fabs(p[0].x - p[n - 1].x) >= 1e-4f || std::fabs(p[0].y - p[n - 1].y) >= 1e-4f)) {
    if (!counting)
      spdlog::warn(
          "vorn / geometry / line / closed was requested but the {} point path does not end where it starts, ({}, {}) "
          "to ({}, {}). drawing nothing\n",
          n, p[0].x, p[0].y, p[n - 1].x, p[n - 1].y);
    return;
  }
  f32 hw = style.thickness * 0.5f;
  LinePaint paint{style.color.r, style.color.g, style.color.b, style.color.a};
  u32 join = (u32)style.join;
  f32 limit = style.miter_limit;
  if (!closed && style.cap != kLineCapNone) line_caps(sink, emit, p, n, hw, (u32)style.cap, paint);
  if (n == 2) {
    glm::vec3 m = mid3(p[0], p[1], p[0].z);
    line_piece(sink, emit, p[0], m, p[1], hw, p[0].z, paint, kLineJoinBevel, limit);
    return;
  }
  if (!closed) {
    if (n == 3) {
      line_piece(sink, emit, p[0], p[1], p[2], hw, p[2].z, paint, join, limit);
      return;
    }
    line_piece(sink, emit, p[0], p[1], mid3(p[1], p[2], 0), hw, p[1].z, paint, join, limit);
    for (i32 i = 2; i <= n - 3; ++i)
      line_piece(sink, emit, mid3(p[i - 1], p[i], 0), p[i], mid3(p[i], p[i + 1], 0), hw, p[i].z, paint, join, limit);
    line_piece(sink, emit, mid3(p[n - 3], p[n - 2], 0), p[n - 2], p[n - 1], hw, p[n - 1].z, paint, join, limit);
    return;
  }
  // Closed: every corner once, p1 .. p(n-1); the last corner is the closing one (p(n-1) = p0).
  for (i32 i = 1; i <= n - 2; ++i)
    line_piece(sink, emit, mid3(p[i - 1], p[i], 0), p[i], mid3(p[i], p[i + 1], 0), hw, p[i].z, paint, join, limit);
  line_piece(sink, emit, mid3(p[n - 2], p[n - 1], 0), p[n - 1], mid3(p[0], p[1], 0), hw, p[n - 1].z, paint, join,
             limit);
}

i64 line_count(const glm::vec3* points, i32 count, const draw::PathStyle& style, bool closed) {
  VertexSink sink;
  draw::PathStyle copy = style;
  line(sink, count_vertex, points, count, copy, closed);
  return sink.count;
}

}  // namespace vorn::geometry
