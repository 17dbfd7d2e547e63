// 3D lines of a draw context: the line-vertex writers (point groups, segment indices, joins,
// caps), one path routine behind path3D and path3D_detailed (dash fitting and phases, texture
// tiling and the line atlas), the shaped paths and the lines built on them.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.atlas_pack.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"

namespace vorn::draw {

using namespace internal;

namespace {

constexpr f32 kCloseEps = 1e-6f;
constexpr f32 kStraightCos = 0.952381f;  // cosine of half the turn above which no join is drawn
constexpr f64 kDegToRad = 0.017453292519943295;

void put4(f32* p, f32 x, f32 y, f32 z, f32 w) {
  p[0] = x;
  p[1] = y;
  p[2] = z;
  p[3] = w;
}

// Appends the `count` vertices of one piece: the positions and attributes shared, a corner code
// (x, codes_y[k]) and a phase a vertex. The nine streams grow once a piece.
void piece(ContextData& c, glm::vec3 point, glm::vec3 previous, glm::vec3 next, const LineAttributes& a, f32 code_x,
           const f32* codes_x, const f32* codes_y, const f32* phases, u32 count) {
  f32* s[kDrawStreamsMax];
  for (u32 k = 0; k < kDrawStreamsMax; ++k) {
    const u64 at = c.line_streams[k].count;
    vn::array::resize(c.line_streams[k], at + 4ull * count);
    s[k] = c.line_streams[k].items + at;
  }
  const f32 twist = (f32)(a.twist * kDegToRad), flags = (f32)a.flags;
  for (u32 v = 0; v < count; ++v) {
    const u32 o = 4 * v;
    put4(s[0] + o, point.x, point.y, point.z, a.dash_modifier);
    put4(s[1] + o, next.x, next.y, next.z, a.thickness);
    put4(s[2] + o, previous.x, previous.y, previous.z, a.distance);
    put4(s[3] + o, a.color.r, a.color.g, a.color.b, a.color.a);
    put4(s[4] + o, codes_x ? codes_x[v] : code_x, codes_y[v], a.cap, a.join);
    put4(s[5] + o, a.dash_size, a.dash_spacing, phases[v], flags);
    put4(s[6] + o, a.normal.x, a.normal.y, a.normal.z, twist);
    put4(s[7] + o, a.atlas_rect.x, a.atlas_rect.y, a.atlas_rect.z, a.atlas_rect.w);
    put4(s[8] + o, a.tile.x, a.tile.y, a.tile.z, a.tile.w);
  }
}

void vertex(ContextData& c, glm::vec3 point, glm::vec3 previous, glm::vec3 next, f32 code_x, f32 code_y,
            const LineAttributes& a, f32 phase) {
  piece(c, point, previous, next, a, code_x, nullptr, &code_y, &phase, 1);
}

void indices(ContextData& c, std::initializer_list<u32> list) { vn::array::append(c.line_indices, list.begin(), list.size()); }

void emit_point(ContextData& c, glm::vec3 point, glm::vec3 previous, glm::vec3 next, const LineAttributes& a) {
  static constexpr f32 kCodesX[6] = {0, 0, -1, 1, -1, 1}, kCodesY[6] = {-1, 1, -1, -1, 1, 1};
  const f32 phases[6] = {a.phase_in, a.phase_out, a.phase_in, a.phase_in, a.phase_out, a.phase_out};
  piece(c, point, previous, next, a, 0.0f, kCodesX, kCodesY, phases, 6);
}

void segment(ContextData& c, u32 a, u32 b) {
  indices(c, {a + 1, a + 4, b + 2, b + 2, b, a + 1, b, b + 3, a + 5, a + 5, a + 1, b});
}

u32 join(ContextData& c, u32 base, glm::vec3 corner, glm::vec3 previous, glm::vec3 next, const LineAttributes& a,
         bool four) {
  const f32 phases[4] = {a.phase_out, a.phase_out, a.phase_out, a.phase_out};
  if (four) {
    static constexpr f32 kCodesY[4] = {0, -1, -2, 1};
    piece(c, corner, previous, next, a, 3.0f, nullptr, kCodesY, phases, 4);
    indices(c, {base, base + 1, base + 2, base, base + 2, base + 3});
    return base + 4;
  }
  static constexpr f32 kCodesY[3] = {0, -1, 1};
  piece(c, corner, previous, next, a, 2.0f, nullptr, kCodesY, phases, 3);
  indices(c, {base, base + 1, base + 2});
  return base + 3;
}

u32 cap(ContextData& c, u32 base, glm::vec3 end, glm::vec3 neighbour, bool start, const LineAttributes& a) {
  LineAttributes k = a;
  k.flags |= start ? kLineFirst : kLineLast;
  const glm::vec3 previous = start ? end : neighbour, next = start ? neighbour : end;
  static constexpr f32 kCodesY[4] = {1, 2, -2, -1};
  const f32 phases[4] = {k.phase_out, k.phase_out, k.phase_out, k.phase_out};
  piece(c, end, previous, next, k, 4.0f, nullptr, kCodesY, phases, 4);
  indices(c, {base, base + 1, base + 2, base + 2, base + 3, base});
  return base + 4;
}

// Nearest integer, halves away from zero.
f32 nearest(f32 v) { return std::round(v); }

// A path's points seen through strides: one style for all (style_stride 0) or one a point, and
// optional per-point normals and twists.
struct PathView {
  const u8* points = nullptr;
  u64 point_stride = sizeof(glm::vec3);
  const u8* styles = nullptr;
  u64 style_stride = 0;
  const u8* normals = nullptr;  // with twists, stride point_stride
  const u8* twists = nullptr;
  u64 count = 0;

  glm::vec3 point(u64 i) const {
    glm::vec3 p;
    memcpy(&p, points + i * point_stride, sizeof p);
    return p;
  }
  const PathStyle& style(u64 i) const { return *(const PathStyle*)(styles + i * style_stride); }
};

// What a point writes besides its positions: everything of LineAttributes but the phases.
struct PointWork {
  LineAttributes a;
  bool phased = false;  // the dash phase restarts here
  f32 phase = 0.0f;
};

bool warned_non_finite = false;

// Draws a path (see path3D_detailed); the one routine of every 3D path.
void draw_path(ContextData& c, const PathView& v, bool closed) {
  u64 n = v.count;
  if (n < 2) return;
  for (u64 i = 0; i < n; ++i) {
    const glm::vec3 p = v.point(i);
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) continue;
    if (!warned_non_finite) {
      warned_non_finite = true;
      spdlog::warn("vorn / draw / path3D / a path holds a point that is not finite, drawing nothing for it\n");
    }
    return;
  }
  if (closed && glm::length(v.point(n - 1) - v.point(0)) <= kCloseEps) {
    --n;
    if (n < 3) return;
  }
  // Vertices: six a point, six for the closing group, at most four a corner, four a cap.
  const u64 most = 10 * n + 14;
  // Vertices written through the plugin writers count as well as the cursor.
  const u64 at = std::max<u64>(c.line_vert_cursor, c.line_streams[0].count / 4);
  if (at + most > kPageMaxVerts) {
    spdlog::error("vorn / draw / path3D / a path of {} points does not fit one line page, drawing nothing\n", n);
    return;
  }
  // Short paths (lines, wireframe edges, boxes) keep their working values on the stack.
  constexpr u64 kInline = 5;
  f32 dist_inline[kInline];
  PointWork work_inline[kInline];
  vn::Array<f32> dist_heap(module_allocator());
  vn::Array<PointWork> work_heap(module_allocator());
  if (n > kInline) {
    vn::array::resize(dist_heap, n);
    vn::array::resize(work_heap, n);
  }
  f32* dist = n > kInline ? dist_heap.items : dist_inline;
  PointWork* work = n > kInline ? work_heap.items : work_inline;
  dist[0] = 0.0f;
  for (u64 i = 1; i < n; ++i) dist[i] = dist[i - 1] + glm::length(v.point(i) - v.point(i - 1));
  f32 total = dist[n - 1];
  if (closed) total += glm::length(v.point(0) - v.point(n - 1));
  f32 thick_max = 0.0f;
  for (u64 i = 0; i < n; ++i) thick_max = std::max(thick_max, v.style(i).thickness);

  for (u64 i = 0; i < n; ++i) {
    const PathStyle& st = v.style(i);
    PointWork& w = work[i];
    w = PointWork{};  // the array's growth leaves its items unset
    LineAttributes& a = w.a;
    f32 s = st.dash_size, g = st.dash_spacing;
    bool absolute = false;
    if (st.dash_space == 2) {
      const f32 period = total > 0.0f ? total / (s > 0.0f ? s : 1.0f) : 0.0f;
      g = period * std::clamp(g, 0.0f, 1.0f);
      s = period - g;
      absolute = true;
    } else if (st.dash_space == 1) {
      absolute = true;
    }
    if (total > 0.0f && st.dash_snap != 0) {
      if (!absolute) {
        s *= thick_max;
        g *= thick_max;
      }
      absolute = true;
      const f32 period = s + g;
      if (period > 0.0f) {
        const f32 ratio = s / period;
        const f32 k = st.dash_snap == 1 ? std::max(nearest(total / period), 1.0f)
                                        : ratio + std::max(nearest((total - s) / period), 1.0f);
        const f32 fitted = total / k;
        s = ratio * fitted;
        g = fitted - s;
      }
    }
    if (!(st.thickness_space != 0 || absolute)) {
      s *= thick_max;
      g *= thick_max;
    }
    a.dash_size = s;
    a.dash_spacing = g;
    a.flags = (absolute || st.thickness_space == 0 ? kLineDashAbsolute : 0u) |
              (((u32)st.dash_type & 7u) << kLineDashTypeShift) |
              (((u32)st.thickness_space & 3u) << kLineThicknessSpaceShift) |
              (st.texture_rotated ? kLineTextureRotated : 0u) | (st.texture_debug_solid ? kLineTextureDebugSolid : 0u) |
              (st.style_flag10 ? kLineStyleFlag10 : 0u);
    glm::vec3 own_normal(0.0f);
    f32 own_twist = 0.0f;
    if (v.normals) {
      memcpy(&own_normal, v.normals + i * v.point_stride, sizeof own_normal);
      memcpy(&own_twist, v.twists + i * v.point_stride, sizeof own_twist);
    }
    a.normal = glm::length(own_normal) > 1e-6f ? own_normal : st.normal;
    a.twist = st.twist + own_twist;
    const bool counted = st.tile_count > 0.0f && total > 1e-6f;
    const f32 tile = counted ? total / st.tile_count : st.tile_world_size;
    const f32 centre = counted ? total * (1.0f - st.tile_count) / (2.0f * st.tile_count) : 0.0f;
    a.tile = {tile, st.tile_v, centre - tile * st.texture_offset, st.texture_phase};
    if (st.texture) {
      if (!c.line_atlas) c.line_atlas = atlas_pack::create(2048, 2048, 2);
      if (c.line_atlas) a.atlas_rect = atlas_pack::pack(c.line_atlas, st.texture);
    }
    a.cap = (f32)st.cap;
    a.join = (f32)st.join;
    a.distance = dist[i];
    a.thickness = st.thickness;
    a.color = st.color;
    a.dash_modifier = st.dash_modifier;
    const f32 period = (s + g) * ((a.flags & kLineDashAbsolute) ? 1.0f : st.thickness);
    w.phased = st.dash_reset && s > 0.0f && period > 0.0f;
    w.phase = w.phased ? st.dash_offset - dist[i] / period : st.dash_offset;
  }
  if (!closed) {
    work[0].a.flags |= kLineFirst;
    work[n - 1].a.flags |= kLineLast;
  }
  for (u64 i = 0; i < n; ++i) {
    const u64 h = i > 0 ? i - 1 : (closed ? n - 1 : 0);
    work[i].a.phase_out = work[i].phase;
    work[i].a.phase_in = work[h].phased ? work[h].phase : v.style(i).dash_offset;
  }

  for (vn::Array<f32>& stream : c.line_streams)
    if (stream.capacity < stream.count + 4 * most) vn::array::set_capacity(stream, std::max(stream.count + 4 * most, 2 * stream.capacity));
  const u32 base = (u32)at;
  for (u64 i = 0; i < n; ++i) {
    const glm::vec3 previous = i > 0 ? v.point(i - 1) : (closed ? v.point(n - 1) : v.point(0));
    const glm::vec3 next = i + 1 < n ? v.point(i + 1) : (closed ? v.point(0) : v.point(n - 1));
    emit_point(c, v.point(i), previous, next, work[i].a);
  }
  if (closed) {
    LineAttributes a = work[n - 1].a;
    const LineAttributes& first = work[0].a;
    a.cap = first.cap;
    a.join = first.join;
    a.thickness = first.thickness;
    a.color = first.color;
    a.distance = total;
    a.phase_in = a.phase_out = first.phase_in;
    emit_point(c, v.point(0), v.point(n - 1), v.point(1), a);
  }
  const u64 segments = closed ? n : n - 1;
  for (u64 j = 0; j < segments; ++j) segment(c, base + 6 * (u32)j, base + 6 * (u32)(j + 1));

  u32 next_base = base + 6 * (u32)n + (closed ? 6 : 0);
  const u64 first_corner = closed ? 0 : 1, end_corner = closed ? n : n - 1;
  for (u64 i = first_corner; i < end_corner; ++i) {
    const PathStyle& st = v.style(i);
    if (st.join != 0 && st.join != 1) continue;
    const glm::vec3 p = v.point(i);
    const glm::vec3 previous = v.point(i > 0 ? i - 1 : n - 1), next = v.point(i + 1 < n ? i + 1 : 0);
    glm::vec3 u = p - previous, w = next - p;
    const f32 lu = glm::length(u), lw = glm::length(w);
    // A segment of no length takes the other's direction, so the corner reads as straight.
    if (lu <= 1e-6f || lw <= 1e-6f) continue;
    u /= lu;
    w /= lw;
    if (std::sqrt(std::max((glm::dot(u, w) + 1.0f) * 0.5f, 0.0f)) > kStraightCos) continue;
    next_base = join(c, next_base, p, previous, next, work[i].a, st.join == 1);
  }
  if (!closed) {
    if (v.style(0).cap != 0) {
      LineAttributes a = work[0].a;
      a.distance = 0.0f;
      next_base = cap(c, next_base, v.point(0), v.point(1), true, a);
    }
    const PathStyle& last = v.style(n - 1);
    if (last.cap != 0) {
      // The point before lends its values, but not its first-point flag.
      LineAttributes a = work[n - 2].a;
      a.flags &= ~kLineFirst;
      const LineAttributes& end = work[n - 1].a;
      a.cap = end.cap;
      a.join = end.join;
      a.thickness = end.thickness;
      a.color = end.color;
      a.distance = end.distance;
      a.phase_out = end.phase_in;
      next_base = cap(c, next_base, v.point(n - 1), v.point(n - 2), false, a);
    }
  }
  c.line_vert_cursor = next_base;
}

PathView view_of(const glm::vec3* points, u64 count, const PathStyle& style) {
  PathView v;
  v.points = (const u8*)points;
  v.styles = (const u8*)&style;
  v.count = count;
  return v;
}

PathView view_of(const DetailedPoint* points, u64 count) {
  PathView v;
  v.points = (const u8*)points + offsetof(DetailedPoint, point);
  v.point_stride = sizeof(DetailedPoint);
  v.styles = (const u8*)points + offsetof(DetailedPoint, style);
  v.style_stride = sizeof(DetailedPoint);
  v.normals = (const u8*)points + offsetof(DetailedPoint, normal);
  v.twists = (const u8*)points + offsetof(DetailedPoint, twist);
  v.count = count;
  return v;
}

}  // namespace

namespace internal {

void path3D_points(ContextData& c, const glm::vec3* points, u64 count, const PathStyle& style, bool closed) {
  draw_path(c, view_of(points, count, style), closed);
}

}  // namespace internal

// --- writers ---------------------------------------------------------------------------------

void line_reserve(Context ctx, u32 count) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  // Four vertices a piece; more than a page holds is not reserved.
  if (c->line_vert_cursor + 4ull * count > kPageMaxVerts) {
    spdlog::error("vorn / draw / line_reserve / {} line pieces do not fit one line page, nothing reserved\n", count);
    return;
  }
  for (vn::Array<f32>& s : c->line_streams)
    if (s.capacity < s.count + 16ull * count) vn::array::set_capacity(s, s.count + 16ull * count);
  if (c->line_indices.capacity < c->line_indices.count + 6ull * count)
    vn::array::set_capacity(c->line_indices, c->line_indices.count + 6ull * count);
}

void line_vertex(Context ctx, glm::vec3 point, glm::vec3 previous, glm::vec3 next, glm::vec2 code,
                 const LineAttributes& a, f32 phase) {
  if (ContextData* c = context_of(ctx)) vertex(*c, point, previous, next, code.x, code.y, a, phase);
}

void line_emit_point(Context ctx, glm::vec3 point, glm::vec3 previous, glm::vec3 next, const LineAttributes& a) {
  if (ContextData* c = context_of(ctx)) emit_point(*c, point, previous, next, a);
}

void line_segment_indices(Context ctx, u32 a, u32 b) {
  if (ContextData* c = context_of(ctx)) segment(*c, a, b);
}

u32 line_join3(Context ctx, u32 base, glm::vec3 corner, glm::vec3 previous, glm::vec3 next, const LineAttributes& a) {
  ContextData* c = context_of(ctx);
  return c ? join(*c, base, corner, previous, next, a, false) : base;
}

u32 line_join4(Context ctx, u32 base, glm::vec3 corner, glm::vec3 previous, glm::vec3 next, const LineAttributes& a) {
  ContextData* c = context_of(ctx);
  return c ? join(*c, base, corner, previous, next, a, true) : base;
}

u32 line_cap(Context ctx, u32 base, glm::vec3 end, glm::vec3 neighbour, bool start, const LineAttributes& a) {
  ContextData* c = context_of(ctx);
  return c ? cap(*c, base, end, neighbour, start, a) : base;
}

// --- paths -----------------------------------------------------------------------------------

void path3D(Context ctx, const vn::Array<glm::vec3>& points, const PathStyle& style, bool closed) {
  if (ContextData* c = context_of(ctx)) path3D_points(*c, points.items, points.count, style, closed);
}

void line3D(Context ctx, glm::vec3 from, glm::vec3 to, const PathStyle& style) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  const glm::vec3 points[2] = {from, to};
  path3D_points(*c, points, 2, style, false);
}

void plus3D(Context ctx, glm::vec3 centre, f32 size, const PathStyle& style) {
  for (i32 axis = 0; axis < 3; ++axis) {
    glm::vec3 from = centre, to = centre;
    from[axis] -= size;
    to[axis] += size;
    line3D(ctx, from, to, style);
  }
}

void frustum(Context ctx, const glm::vec3 (&corners)[8], const PathStyle& style, bool draw_near) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  if (draw_near) {
    const glm::vec3 loop[5] = {corners[0], corners[1], corners[2], corners[3], corners[0]};
    path3D_points(*c, loop, 5, style, true);
  }
  const glm::vec3 far_loop[5] = {corners[4], corners[5], corners[6], corners[7], corners[4]};
  path3D_points(*c, far_loop, 5, style, true);
  static constexpr i32 kEdges[4][2] = {{0, 4}, {1, 5}, {2, 6}, {7, 3}};
  for (const auto& e : kEdges) line3D(ctx, corners[e[0]], corners[e[1]], style);
}

void path3D_detailed(Context ctx, const vn::Array<DetailedPoint>& points, bool closed) {
  if (ContextData* c = context_of(ctx)) draw_path(*c, view_of(points.items, points.count), closed);
}

namespace {

// The per-point values of a shaped path: the list when it has one a point, else 0 for each.
void values_for(const vn::Array<f32>& given, u64 count, f32 fallback, vn::Array<f32>& out) {
  if (given.count == count) {
    vn::array::append(out, given.items, given.count);
    return;
  }
  vn::array::resize(out, count);
  for (f32& x : out) x = fallback;
}

void shaped(Context ctx, const vn::Array<DetailedPoint>& points, const vn::Array<f32>& values, bool closed,
            i32 segments, bool smooth) {
  ContextData* c = context_of(ctx);
  if (!c || points.count < 2 || points.count > (u64)INT32_MAX) return;
  vn::Allocator* alloc = module_allocator();
  vn::Array<glm::vec3> positions(alloc), out(alloc);
  vn::Array<f32> per_point(alloc), fractions(alloc);
  vn::Array<u32> sources(alloc);
  vn::array::resize(positions, points.count);
  for (u64 i = 0; i < points.count; ++i) positions[i] = points[i].point;
  values_for(values, points.count, 0.0f, per_point);
  const i32 n = (i32)points.count;
  if (smooth)
    geometry::path_smooth(positions.items, per_point.items, n, closed, segments, out, &sources, &fractions);
  else
    geometry::path_rounded(positions.items, per_point.items, n, closed, segments, out, &sources, &fractions);
  vn::Array<DetailedPoint> copies(alloc);
  vn::array::resize(copies, out.count);
  for (u64 i = 0; i < out.count; ++i) {
    const u32 k = std::min<u32>(sources[i], (u32)n - 1);
    DetailedPoint p = points[k];
    p.point = out[i];
    const f32 t = fractions[i];
    if (smooth && t != 0.0f) {
      const DetailedPoint& q = points[(k + 1) % (u32)n];
      p.style.color = glm::mix(p.style.color, q.style.color, t);
      p.style.thickness = p.style.thickness + (q.style.thickness - p.style.thickness) * t;
      p.normal = glm::mix(p.normal, q.normal, t);
      p.twist = p.twist + (q.twist - p.twist) * t;
    }
    copies[i] = p;
  }
  draw_path(*c, view_of(copies.items, copies.count), closed);
}

}  // namespace

void path3D_shaped_rounded(Context ctx, const vn::Array<DetailedPoint>& points, const vn::Array<f32>& radii,
                           bool closed, i32 segments) {
  shaped(ctx, points, radii, closed, segments, false);
}

void path3D_shaped_smooth(Context ctx, const vn::Array<DetailedPoint>& points, const vn::Array<f32>& tensions,
                          bool closed, i32 samples) {
  shaped(ctx, points, tensions, closed, samples, true);
}

u32 get_line_atlas(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->line_atlas : 0;
}

}  // namespace vorn::draw
