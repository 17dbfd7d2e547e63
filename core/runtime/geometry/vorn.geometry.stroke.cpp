// The path stroker of vorn.geometry.stroke.h: pieces from a corner's incoming half-segment to
// its outgoing one, with the join at the corner, and caps at open ends. Every piece is planned
// once (plan_piece); the counting pass adds up the plan's vertices and the writing pass emits
// them, so both passes agree by construction. The writer's own emit is called directly.

#include "core/runtime/geometry/vorn.geometry.stroke.h"

#include <cmath>
#include <cstring>

#include <glm/glm.hpp>
#include <spdlog/spdlog.h>

namespace vorn::geometry {

namespace {

constexpr f64 kStrokePi = 3.14159265358979323846;

inline void write_one(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a) {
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

// Emitters: through the caller's callback, or straight into the sink.
struct ViaCallback {
  VertexSink& sink;
  EmitVertex emit;
  void operator()(glm::vec2 v, f32 z, const LinePaint& p) { emit(sink, v.x, v.y, z, p.r, p.g, p.b, p.a); }
};
struct Direct {
  VertexSink& sink;
  void operator()(glm::vec2 v, f32 z, const LinePaint& p) { write_one(sink, v.x, v.y, z, p.r, p.g, p.b, p.a); }
};

template <typename Out>
[[gnu::always_inline]] inline void emit_tri(Out& out, glm::vec2 a, glm::vec2 b, glm::vec2 c, f32 z, const LinePaint& p) {
  out(a, z, p);
  out(b, z, p);
  out(c, z, p);
}

glm::vec2 mid(glm::vec3 a, glm::vec3 b) { return glm::vec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }
glm::vec3 mid3(glm::vec3 a, glm::vec3 b, f32 z) {
  glm::vec2 m = mid(a, b);
  return glm::vec3(m.x, m.y, z);
}

bool finite_point(const glm::vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// atan2(y, x) for y >= 0, in [0, pi], within 1e-4 rad (exact at 0, pi/2 and pi): an odd
// polynomial for atan on [0, 1] after folding the octants, several times cheaper than the
// library's. Both passes call it, so they agree exactly.
f32 turn_atan2(f32 y, f32 x) {
  f32 ax = std::fabs(x);
  if (!(y > 0.0f)) return x < 0.0f ? (f32)kStrokePi : 0.0f;
  bool swap = y > ax;
  f32 t = swap ? ax / y : y / ax;
  f32 t2 = t * t;
  f32 a = t * (0.99999934f + t2 * (-0.33326700f + t2 * (0.19903545f + t2 * (-0.13640296f +
                                                                          t2 * (0.08550540f + t2 * (-0.03720566f + t2 * 0.00780843f))))));
  if (swap) a = (f32)(kStrokePi * 0.5) - a;
  if (x < 0.0f) a = (f32)kStrokePi - a;
  return a;
}

// Triangles of a round fan of radius r and sweep w: one per 7 units of arc, plus 8, capped.
i64 fan_segments(f32 sweep, f32 radius) {
  f64 arc = std::fabs((f64)sweep * (f64)radius);
  if (!(arc == arc)) return 0;
  if (arc / 7.0 >= (f64)kMaxFanSegments) return kMaxFanSegments;
  i64 k = (i64)std::floor(arc / 7.0) + 8;
  return k > kMaxFanSegments ? kMaxFanSegments : k;
}

// A fan about c from the offset `from` (its length is the radius), turned k times by step.
template <typename Out>
void emit_fan(Out& out, glm::vec2 c, glm::vec2 from, f32 step, i64 k, f32 z, const LinePaint& paint) {
  f32 cs = std::cos(step), sn = std::sin(step);
  glm::vec2 a = from;
  for (i64 j = 0; j < k; ++j) {
    glm::vec2 b(cs * a.x - sn * a.y, sn * a.x + cs * a.y);
    emit_tri(out, c, c + a, c + b, z, paint);
    a = b;
  }
}

// Everything a piece decides, shared by the counting and the writing pass.
struct PiecePlan {
  glm::vec2 S, B, E, N0, N1, M;
  glm::vec2 d0, d1;  // unit directions S -> B and B -> E ((1, 0) for no length)
  f32 theta;         // angle at B between the segments, 0 .. pi (pi when straight)
  f32 half_sin;      // sin(theta / 2)
  f32 m;             // miter length
  f32 len0, len1;
  bool fan, tip, short_body;
  i64 fan_k;
};

// The decisions of a piece (shared by both passes); finish_plan adds the offsets the writing
// pass needs.
PiecePlan plan_piece(glm::vec3 s3, glm::vec3 b3, glm::vec3 e3, f32 hw, u32 join, f32 miter_limit) {
  PiecePlan p;
  p.S = glm::vec2(s3);
  p.B = glm::vec2(b3);
  p.E = glm::vec2(e3);
  f32 cross = (p.B.x - p.S.x) * (p.E.y - p.S.y) - (p.B.y - p.S.y) * (p.E.x - p.S.x);
  if (cross > 0.0f) std::swap(p.S, p.E);  // the + side is the outside of the turn
  glm::vec2 t0 = p.B - p.S, t1 = p.E - p.B;
  f32 l0 = std::sqrt(t0.x * t0.x + t0.y * t0.y), l1 = std::sqrt(t1.x * t1.x + t1.y * t1.y);
  f32 len0 = l0 + 1e-10f, len1 = l1 + 1e-10f;
  p.d0 = l0 > 0.0f ? t0 * (1.0f / l0) : glm::vec2(1.0f, 0.0f);
  p.d1 = l1 > 0.0f ? t1 * (1.0f / l1) : glm::vec2(1.0f, 0.0f);
  glm::vec2 u = -p.d0, v = p.d1;
  p.theta = turn_atan2(std::fabs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y);
  f32 bend = std::fabs((f32)kStrokePi - p.theta);
  // The half-angle sine from the unit directions: |u - v| = 2 sin(theta / 2).
  glm::vec2 w = u - v;
  p.half_sin = 0.5f * std::sqrt(w.x * w.x + w.y * w.y);
  p.m = hw / p.half_sin;
  p.fan = join == kLineJoinRound && bend >= 1e-6f;
  p.fan_k = p.fan ? fan_segments(p.theta - (f32)kStrokePi, hw) : 0;
  p.tip = join == kLineJoinMiter && p.m / hw < miter_limit && bend >= 1e-6f;
  p.short_body = len0 < p.m || len1 < p.m;
  p.len0 = len0;
  p.len1 = len1;
  return p;
}

void finish_plan(PiecePlan& p, f32 hw) {
  glm::vec2 t0 = p.B - p.S, t1 = p.E - p.B;
  p.N0 = (hw / p.len0) * glm::vec2(-t0.y, t0.x);
  p.N1 = (hw / p.len1) * glm::vec2(-t1.y, t1.x);
  glm::vec2 w = p.d1 - p.d0;  // u + v
  f32 half_cos = 0.5f * std::sqrt(w.x * w.x + w.y * w.y);
  p.M = p.m * glm::vec2(p.d0.x * half_cos - p.d0.y * p.half_sin, p.d0.x * p.half_sin + p.d0.y * half_cos);
}

i64 piece_vertices(const PiecePlan& p, u32 join) {
  i64 tris = p.fan_k + (p.tip ? 1 : 0);
  if (p.short_body) tris += 4 + (join != kLineJoinRound ? 1 : 0);
  else tris += join == kLineJoinRound ? 6 : 5;
  return 3 * tris;
}

template <typename Out>
void emit_piece(Out& out, const PiecePlan& p, f32 hw, f32 z, const LinePaint& paint, u32 join) {
  glm::vec2 Sp = p.S + p.N0, Sm = p.S - p.N0, Ep = p.E + p.N1, Em = p.E - p.N1, B = p.B;
  glm::vec2 B0p = B + p.N0, B0m = B - p.N0, B1p = B + p.N1, B1m = B - p.N1, Bmp = B + p.M, Bmm = B - p.M;
  if (p.fan) {
    glm::vec2 from = hw * glm::vec2(-p.d0.y, p.d0.x);  // at angle a0 + pi/2
    emit_fan(out, B, from, (p.theta - (f32)kStrokePi) / (f32)p.fan_k, p.fan_k, z, paint);
  } else if (p.tip) {
    emit_tri(out, B0p, Bmp, B1p, z, paint);
  }
  if (p.short_body) {
    emit_tri(out, Sm, Sp, B0p, z, paint);
    emit_tri(out, Sm, B0p, B0m, z, paint);
    emit_tri(out, B1p, Ep, Em, z, paint);
    emit_tri(out, B1p, Em, B1m, z, paint);
    if (join != kLineJoinRound) emit_tri(out, B0p, B1p, B, z, paint);
  } else {
    emit_tri(out, Bmm, Sm, Sp, z, paint);
    emit_tri(out, Bmm, Sp, B0p, z, paint);
    if (join == kLineJoinRound) {
      emit_tri(out, B0p, B, Bmm, z, paint);
      emit_tri(out, B, B1p, Bmm, z, paint);
    } else {
      emit_tri(out, B0p, B1p, Bmm, z, paint);
    }
    emit_tri(out, Ep, Bmm, B1p, z, paint);
    emit_tri(out, Ep, Em, Bmm, z, paint);
  }
}

template <typename Out>
void fan_at(Out& out, glm::vec2 c, f32 z, f32 radius, f32 start, f32 sweep, const LinePaint& paint) {
  i64 k = fan_segments(sweep, radius);
  if (k < 1) return;
  emit_fan(out, c, radius * glm::vec2(std::cos(start), std::sin(start)), sweep / (f32)k, k, z, paint);
}

template <typename Out>
void caps(Out& out, const glm::vec3* points, i32 count, f32 hw, u32 cap, const LinePaint& paint) {
  if (count < 2 || (cap != kLineCapRound && cap != kLineCapSquare)) return;
  const glm::vec3 ends[2][2] = {{points[0], points[1]}, {points[count - 1], points[count - 2]}};
  for (const auto& end : ends) {
    glm::vec3 P = end[0], Q = end[1];
    f32 phi = std::atan2(P.y - Q.y, P.x - Q.x);
    if (cap == kLineCapRound) {
      fan_at(out, glm::vec2(P), P.z, hw, phi + 1.5707964f, -(f32)kStrokePi, paint);
    } else {
      glm::vec2 p(P), d = hw * glm::vec2(std::cos(phi), std::sin(phi));
      glm::vec2 n = hw * glm::vec2(std::cos(phi + 1.5707964f), std::sin(phi + 1.5707964f));
      emit_tri(out, p + n, p + n + d, p - n + d, P.z, paint);
      emit_tri(out, p + n, p - n + d, p - n, P.z, paint);
    }
  }
}

// Writes a run of vertices whose room was checked up front, and no more than that run.
struct Unchecked {
  f32* pos;
  i64 pos_step;
  f32* color;
  i64 color_step;
  i64 limit;  // the vertices the room was checked for; never more are written
  i64 written = 0;
  bool overflow = false;
  [[gnu::always_inline]] void operator()(glm::vec2 v, f32 z, const LinePaint& p) {
    if (written == limit) {
      overflow = true;
      return;
    }
    // x and y in one store, the colour in one.
    memcpy(pos, &v, sizeof(f32) * 2);
    pos[2] = z;
    pos += pos_step;
    if (color) {
      memcpy(color, &p, sizeof(LinePaint));
      color += color_step;
    }
    written += 1;
  }
};

// True when the sink's layout is sound and n more vertices fit.
bool room_for(const VertexSink& sink, i64 n) {
  i64 pos_width = (i64)sink.pos_pad + 3;
  if (!sink.pos || sink.pos_pad < 0 || pos_width > sink.size_pos || sink.pos_cursor < 0 || n < 1) return false;
  if (sink.pos_cursor + (n - 1) * pos_width + 3 > sink.pos_capacity) return false;
  if (!sink.color) return true;
  i64 color_width = (i64)sink.color_pad + 4;
  return sink.color_pad >= 0 && color_width <= sink.size_color && sink.color_cursor >= 0 &&
         sink.color_cursor + (n - 1) * color_width + 4 <= sink.color_capacity;
}

// Counts the vertices an emitter would receive.
struct Counter {
  VertexSink& sink;
  void operator()(glm::vec2, f32, const LinePaint&) { sink.count += 1; }
};

}  // namespace

void write_vertex(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a) {
  write_one(sink, x, y, z, r, g, b, a);
}

void count_vertex(VertexSink& sink, f32, f32, f32, f32, f32, f32, f32) { sink.count += 1; }

void round_fan(VertexSink& sink, EmitVertex emit, f32 cx, f32 cy, f32 z, f32 radius, f32 start, f32 sweep,
               const LinePaint& paint) {
  if (emit == write_vertex) {
    Direct out{sink};
    fan_at(out, glm::vec2(cx, cy), z, radius, start, sweep, paint);
  } else if (emit == count_vertex) {
    i64 k = fan_segments(sweep, radius);
    sink.count += k >= 1 ? 3 * k : 0;
  } else {
    ViaCallback out{sink, emit};
    fan_at(out, glm::vec2(cx, cy), z, radius, start, sweep, paint);
  }
}

void line_piece(VertexSink& sink, EmitVertex emit, glm::vec3 s, glm::vec3 b, glm::vec3 e, f32 hw, f32 z,
                const LinePaint& paint, u32 join, f32 miter_limit) {
  PiecePlan p = plan_piece(s, b, e, hw, join, miter_limit);
  if (emit == count_vertex) {
    sink.count += piece_vertices(p, join);
    return;
  }
  finish_plan(p, hw);
  if (emit == write_vertex) {
    i64 need = piece_vertices(p, join);
    if (room_for(sink, need)) {
      Unchecked out{sink.pos + sink.pos_cursor, (i64)sink.pos_pad + 3,
                    sink.color ? sink.color + sink.color_cursor : nullptr, (i64)sink.color_pad + 4, need};
      emit_piece(out, p, hw, z, paint, join);
      sink.pos_cursor += out.written * out.pos_step;
      if (sink.color) sink.color_cursor += out.written * out.color_step;
      sink.count += out.written;
      sink.overflow = sink.overflow || out.overflow;
    } else {
      Direct out{sink};
      emit_piece(out, p, hw, z, paint, join);
    }
  } else {
    ViaCallback out{sink, emit};
    emit_piece(out, p, hw, z, paint, join);
  }
}

void line_caps(VertexSink& sink, EmitVertex emit, const glm::vec3* points, i32 count, f32 hw, u32 cap,
               const LinePaint& paint) {
  if (emit == count_vertex) {
    Counter out{sink};
    caps(out, points, count, hw, cap, paint);
  } else if (emit == write_vertex) {
    Direct out{sink};
    caps(out, points, count, hw, cap, paint);
  } else {
    ViaCallback out{sink, emit};
    caps(out, points, count, hw, cap, paint);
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
  bool round_parts = join == kLineJoinRound || (!closed && (u32)style.cap == kLineCapRound);
  if (!counting && round_parts && fan_segments((f32)kStrokePi, hw) >= kMaxFanSegments)
    spdlog::warn("vorn / geometry / line / the width {} would need more than {} segments in a round fan; fans are "
                 "capped\n",
                 style.thickness, kMaxFanSegments);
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
