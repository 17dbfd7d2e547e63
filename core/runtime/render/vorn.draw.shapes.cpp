// 2D primitives of a draw context: stroked outlines through the path stroker (unturned
// rectangle outlines as the ring the stroker would fill, written directly), and filled quads,
// rounded quads, polygons and pies written straight into the solid streams; rounded and smooth
// paths and polygons, and the filled and outlined 3D triangle.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"

namespace vorn::draw {

using namespace internal;

namespace {

constexpr glm::vec4 kStrokedCustom{0.0f, 0.0f, 0.0f, 1.0f};
constexpr glm::vec4 kFilledCustom{0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

namespace internal {

void fill_points(ContextData& c, const glm::vec3* points, u64 count, glm::vec4 color, f32 depth, void* user,
                 VertexCallback callback) {
  if (count == 0) return;
  const u64 first = c.solid_pos.count / 4;
  const u64 at = c.solid_pos.count;
  vn::array::resize(c.solid_pos, at + count * 4);
  for (u64 i = 0; i < count; ++i) {
    f32* p = c.solid_pos.items + at + i * 4;
    p[0] = points[i].x;
    p[1] = points[i].y;
    p[2] = points[i].z;
    p[3] = 1.0f;
  }
  const u64 color_at = c.solid_color.count;
  vn::array::resize(c.solid_color, color_at + count * 4);
  for (u64 i = 0; i < count; ++i) memcpy(c.solid_color.items + color_at + i * 4, &color, sizeof color);
  push_custom(c.solid_custom, c.solid_pos.items + at, count, 0.0f, false, user, callback, kFilledCustom);
  push_batch(c, first, depth);
}

bool closed_angles(f32 start, f32 end) {
  auto wrap = [](f64 a) { return a - 360.0 * std::floor(a / 360.0); };
  const f64 lo = wrap(std::min(start, end)), hi = wrap(std::max(start, end));
  const f64 d = std::fabs(hi - lo);
  return d >= 359.999 || d <= 0.001;
}

}  // namespace internal

namespace {

void stroke(ContextData& c, const glm::vec3* points, i32 count, const PathStyle& style, bool closed, void* user,
            VertexCallback callback) {
  const f32 depth = count > 0 ? points[0].z : 0.0f;
  const u64 first = c.solid_pos.count / 4;
  const i64 n = geometry::line_count(points, count, style, closed);
  if (n > 0) {
    const u64 pos_at = c.solid_pos.count, color_at = c.solid_color.count;
    vn::array::resize(c.solid_pos, pos_at + (u64)n * 4);
    vn::array::resize(c.solid_color, color_at + (u64)n * 4);
    geometry::VertexSink sink;
    sink.pos = c.solid_pos.items + pos_at;
    sink.size_pos = 4;
    sink.pos_pad = 1;
    sink.pos_capacity = n * 4;
    sink.color = c.solid_color.items + color_at;
    sink.size_color = 4;
    sink.color_capacity = n * 4;
    geometry::line(sink, geometry::write_vertex, points, count, style, closed);
    for (i64 v = 0; v < n; ++v) c.solid_pos.items[pos_at + (u64)v * 4 + 3] = 1.0f;
    push_custom(c.solid_custom, c.solid_pos.items + pos_at, (u64)n, 0.0f, false, user, callback, kStrokedCustom);
  } else {
    // The stroker logs its refusal in the writing pass.
    geometry::VertexSink sink;
    geometry::line(sink, geometry::count_vertex, points, count, style, closed);
  }
  push_batch(c, first, depth);
}

}  // namespace

void path(Context ctx, const vn::Array<glm::vec3>& points, const PathStyle& style, bool closed, void* user,
          VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  stroke(*c, points.items, (i32)std::min<u64>(points.count, INT32_MAX), style, closed, user, callback);
}

void line(Context ctx, glm::vec3 from, glm::vec3 to, const PathStyle& style, void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  const glm::vec3 points[2] = {from, to};
  stroke(*c, points, 2, style, false, user, callback);
}

namespace {

// The outline of an unturned rectangle with bevel or miter joins whose sides are at least three
// half-widths long: the stroker's corner pieces then never overlap and together fill the ring
// between the rectangle grown and shrunk by half the width (a bevel cuts each outer corner from
// one side's edge to the other's). The same ring is written here as four side trapezoids and, for
// bevels, four corner triangles, counter-clockwise. False for any other outline (the stroker's).
bool rect_ring(ContextData& c, f32 x, f32 y, f32 z, f32 width, f32 height, const PathStyle& style, void* user,
               VertexCallback callback) {
  const f32 hw = style.thickness * 0.5f;
  // The stroker adds a miter tip when 1 / sin(45 degrees) (1.41421) is under the limit.
  const bool miter = style.join == (i32)geometry::kLineJoinMiter && style.miter_limit >= 1.42f;
  const bool bevel = style.join == (i32)geometry::kLineJoinBevel ||
                     (style.join == (i32)geometry::kLineJoinMiter && style.miter_limit <= 1.41f);
  if (!(miter || bevel) || !(hw > 0.0f) || !std::isfinite(hw) || !std::isfinite(x) || !std::isfinite(y) ||
      !std::isfinite(z) || !std::isfinite(width) || !std::isfinite(height) || !(std::fmin(width, height) >= 3.0f * hw))
    return false;
  const f32 xr = x + width, yt = y + height;
  const f32 X0 = x - hw, X1 = xr + hw, Y0 = y - hw, Y1 = yt + hw;
  const f32 xa = x + hw, xb = xr - hw, ya = y + hw, yb = yt - hw;
  // Outer points counter-clockwise from the bottom edge's start (each corner's two bevel ends,
  // or twice the miter corner), and the inner corners from the bottom left.
  const glm::vec2 outer[8] = {miter ? glm::vec2(X0, Y0) : glm::vec2(x, Y0),  miter ? glm::vec2(X1, Y0) : glm::vec2(xr, Y0),
                              miter ? glm::vec2(X1, Y0) : glm::vec2(X1, y),  miter ? glm::vec2(X1, Y1) : glm::vec2(X1, yt),
                              miter ? glm::vec2(X1, Y1) : glm::vec2(xr, Y1), miter ? glm::vec2(X0, Y1) : glm::vec2(x, Y1),
                              miter ? glm::vec2(X0, Y1) : glm::vec2(X0, yt), miter ? glm::vec2(X0, Y0) : glm::vec2(X0, y)};
  const glm::vec2 inner[4] = {{xa, ya}, {xb, ya}, {xb, yb}, {xa, yb}};
  const u64 n = miter ? 24 : 36;
  const u64 first = c.solid_pos.count / 4, pos_at = c.solid_pos.count, color_at = c.solid_color.count;
  vn::array::resize(c.solid_pos, pos_at + n * 4);
  vn::array::resize(c.solid_color, color_at + n * 4);
  f32* p = c.solid_pos.items + pos_at;
  auto tri = [&](glm::vec2 a, glm::vec2 b, glm::vec2 d) {
    for (const glm::vec2& v : {a, b, d}) {
      p[0] = v.x;
      p[1] = v.y;
      p[2] = z;
      p[3] = 1.0f;
      p += 4;
    }
  };
  for (i32 s = 0; s < 4; ++s) {
    const glm::vec2 o0 = outer[2 * s], o1 = outer[2 * s + 1], i0 = inner[s], i1 = inner[(s + 1) % 4];
    tri(o0, o1, i1);
    tri(o0, i1, i0);
    if (bevel) tri(outer[(2 * s + 7) % 8], o0, i0);
  }
  for (u64 v = 0; v < n; ++v) memcpy(c.solid_color.items + color_at + v * 4, &style.color, sizeof style.color);
  push_custom(c.solid_custom, c.solid_pos.items + pos_at, n, 0.0f, false, user, callback, kStrokedCustom);
  push_batch(c, first, z);
  return true;
}

}  // namespace

void rect(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const PathStyle& style, void* user,
          VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  if (angle == 0.0f && rect_ring(*c, x, y, z, width, height, style, user, callback)) return;
  glm::vec3 points[5] = {{x, y + height, z}, {x, y, z}, {x + width, y, z}, {x + width, y + height, z}, {x, y + height, z}};
  if (angle != 0.0f) {
    const f32 cx = x + width * 0.5f, cy = y + height * 0.5f;
    for (glm::vec3& p : points) {
      const glm::vec2 t = turn(p.x, p.y, cx, cy, angle);
      p = {t.x, t.y, z};
    }
  }
  stroke(*c, points, 5, style, true, user, callback);
}

void rounded_rect_outline(f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii, glm::vec4 segments,
                          vn::Array<glm::vec3>& out) {
  const f32 cx = x + width * 0.5f, cy = y + height * 0.5f;
  auto at = [&](f32 px, f32 py) {
    if (angle == 0.0f) return glm::vec3(px, py, z);
    const glm::vec2 t = turn(px, py, cx, cy, angle);
    return glm::vec3(t.x, t.y, z);
  };
  const f32 half_w = std::fabs(width) * 0.5f, half_h = std::fabs(height) * 0.5f;
  // Corner, unit direction along the edge it comes from (towards the previous corner) and along
  // the edge it goes to, walked counter-clockwise from the bottom left.
  struct Corner {
    glm::vec2 at, back, ahead;
    f32 convex_from, convex_to, concave_from, concave_to;
  };
  const Corner corners[4] = {
      {{x, y}, {0, 1}, {1, 0}, 180, 270, 90, 0},
      {{x + width, y}, {-1, 0}, {0, 1}, -90, 0, 180, 90},
      {{x + width, y + height}, {0, -1}, {-1, 0}, 0, 90, -90, -180},
      {{x, y + height}, {1, 0}, {0, -1}, 90, 180, 0, -90},
  };
  const u64 first = out.count;
  for (i32 i = 0; i < 4; ++i) {
    const Corner& k = corners[i];
    const f32 r = radii[i], s = segments[i];
    const f32 rho = std::min({std::fabs(r), half_w, half_h});
    const glm::vec2 p_from = k.at + k.back * rho, p_to = k.at + k.ahead * rho;
    if (r != 0.0f && s != 0.0f) {
      const bool concave = r < 0.0f;
      const glm::vec2 centre = concave ? k.at : k.at + (k.back + k.ahead) * rho;
      const f32 a0 = (concave ? k.concave_from : k.convex_from) + angle;
      const f32 a1 = (concave ? k.concave_to : k.convex_to) + angle;
      // The arc turns about the rotated centre; its angles already carry the rotation.
      const glm::vec3 c3 = at(centre.x, centre.y);
      const u64 before = out.count;
      geometry::arc_outline(c3, glm::vec2(rho, rho), a0, a1, (i32)s, out);
      // An arc too small for one step of its smoothness is cut straight between its ends.
      if (out.count > before) continue;
    }
    vn::array::push(out, at(p_from.x, p_from.y));
    vn::array::push(out, at(p_to.x, p_to.y));
  }
  if (out.count > first) {
    const glm::vec3 p0 = out[first];
    vn::array::push(out, p0);
  }
}

void rect_detailed(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii,
                   glm::vec4 segments, const PathStyle& style, void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  // Sharp corners everywhere: the plain rectangle's outline.
  if (radii == glm::vec4(0.0f)) return rect(ctx, x, y, z, width, height, angle, style, user, callback);
  vn::Array<glm::vec3> outline(module_allocator());
  rounded_rect_outline(x, y, z, width, height, angle, radii, segments, outline);
  stroke(*c, outline.items, (i32)outline.count, style, true, user, callback);
}

void quad(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 color, void* user,
          VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  const u64 first = c->solid_pos.count / 4, at = c->solid_pos.count;
  geometry::rect_vertices(x, y, z, 1.0f, angle, width, height, c->solid_pos);
  geometry::quad_colors(color, c->solid_color);
  push_custom(c->solid_custom, c->solid_pos.items + at, 6, 0.0f, false, user, callback, kFilledCustom);
  push_batch(*c, first, z);
}

void quad_detailed(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii,
                   glm::vec4 segments, glm::vec4 color, void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Array<glm::vec3> outline(module_allocator());
  rounded_rect_outline(x, y, z, width, height, angle, radii, segments, outline);
  if (outline.count < 2) return;
  const glm::vec3 centre(x + width * 0.5f, y + height * 0.5f, z);
  vn::Array<glm::vec3> fan(module_allocator());
  vn::array::set_capacity(fan, 3 * (outline.count - 1));
  for (u64 i = 0; i + 1 < outline.count; ++i) {
    const glm::vec3 tri[3] = {centre, outline[i + 1], outline[i]};
    vn::array::append(fan, tri, 3);
  }
  fill_points(*c, fan.items, fan.count, color, z, user, callback);
}

void ngon(Context ctx, glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, const PathStyle& style, void* user,
          VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Array<glm::vec3> points(module_allocator());
  geometry::ngon_outline(centre, radii, sides, angle, points);
  stroke(*c, points.items, (i32)points.count, style, true, user, callback);
}

void ngon_solid(Context ctx, glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, glm::vec4 color, void* user,
                VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Array<glm::vec3> points(module_allocator());
  geometry::ngon_solid(centre, radii, sides, angle, points);
  fill_points(*c, points.items, points.count, color, centre.z, user, callback);
}

void ring(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, const PathStyle& style,
          void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c || segments < 1 || !(radii.x > 0.0f) || !(radii.y > 0.0f)) return;
  vn::Array<glm::vec3> points(module_allocator());
  geometry::arc_outline(centre, radii, start, end, segments, points);
  if (points.count > 1) stroke(*c, points.items, (i32)points.count, style, closed_angles(start, end), user, callback);
}

void circle(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, glm::vec4 color,
            void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Array<glm::vec3> points(module_allocator());
  geometry::arc_solid(centre, radii, start, end, segments, points);
  fill_points(*c, points.items, points.count, color, centre.z, user, callback);
}

}  // namespace vorn::draw

// --- rounded and smooth paths, 3D triangles ----------------------------------------------------

namespace vorn::draw {

using namespace internal;

namespace {

// The outline of a rounded (or smoothed) path; a closed one ends with a copy of its first point.
void shape_outline(const vn::Array<glm::vec3>& points, const vn::Array<f32>& values, f32 fallback, bool closed,
                   i32 segments, bool smooth, vn::Array<glm::vec3>& out) {
  vn::Array<f32> per_point(module_allocator());
  if (values.count == points.count) {
    vn::array::append(per_point, values.items, values.count);
  } else {
    vn::array::resize(per_point, points.count);
    for (f32& v : per_point) v = fallback;
  }
  const i32 n = (i32)points.count;
  if (smooth)
    geometry::path_smooth(points.items, per_point.items, n, closed, segments, out, nullptr, nullptr);
  else
    geometry::path_rounded(points.items, per_point.items, n, closed, segments, out, nullptr, nullptr);
}

void shaped_path(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& values, f32 fallback,
                 bool closed, i32 segments, const PathStyle& style, bool smooth) {
  ContextData* c = context_of(ctx);
  if (!c || points.count < 2 || points.count > (u64)INT32_MAX) return;
  vn::Array<glm::vec3> outline(module_allocator());
  shape_outline(points, values, fallback, closed, segments, smooth, outline);
  stroke(*c, outline.items, (i32)std::min<u64>(outline.count, INT32_MAX), style, closed, nullptr, nullptr);
}

void shaped_solid(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& values, f32 fallback,
                  i32 segments, glm::vec4 color, bool smooth) {
  ContextData* c = context_of(ctx);
  if (!c || points.count < 3 || points.count > (u64)INT32_MAX) return;
  vn::Allocator* alloc = module_allocator();
  vn::Array<glm::vec3> outline(alloc);
  shape_outline(points, values, fallback, true, segments, smooth, outline);
  if (outline.count > 1 && glm::length(outline[outline.count - 1] - outline[0]) <= 1e-5f) vn::array::pop(outline);
  if (outline.count <= 2 || outline.count > (u64)INT32_MAX) return;
  vn::Array<glm::vec2> flat(alloc);
  vn::array::resize(flat, outline.count);
  for (u64 i = 0; i < outline.count; ++i) flat[i] = {outline[i].x, outline[i].y};
  vn::Array<u32> triangles(alloc);
  const i32 count = geometry::triangulate(flat.items, (i32)flat.count, triangles);
  for (i32 t = 0; t < count; ++t) {
    const glm::vec3 corners[3] = {outline[triangles[3 * t]], outline[triangles[3 * t + 1]], outline[triangles[3 * t + 2]]};
    fill_points(*c, corners, 3, color, corners[0].z, nullptr, nullptr);
  }
}

}  // namespace

void path_rounded(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& radii, f32 radius,
                  bool closed, i32 segments, const PathStyle& style) {
  shaped_path(ctx, points, radii, radius, closed, segments, style, false);
}

void path_smooth(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& tensions, f32 tension,
                 bool closed, i32 segments, const PathStyle& style) {
  shaped_path(ctx, points, tensions, tension, closed, segments, style, true);
}

void poly_rounded_solid(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& radii, f32 radius,
                        i32 segments, glm::vec4 color) {
  shaped_solid(ctx, points, radii, radius, segments, color, false);
}

void poly_smooth_solid(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& tensions,
                       f32 tension, i32 segments, glm::vec4 color) {
  shaped_solid(ctx, points, tensions, tension, segments, color, true);
}

void triangle3D_solid(Context ctx, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec4 color) {
  ContextData* d = context_of(ctx);
  if (!d) return;
  const glm::vec3 corners[3] = {a, b, c};
  fill_points(*d, corners, 3, color, a.z, nullptr, nullptr);
}

void triangle3D(Context ctx, glm::vec3 a, glm::vec3 b, glm::vec3 c, const PathStyle& style) {
  ContextData* d = context_of(ctx);
  if (!d) return;
  const glm::vec3 corners[4] = {a, b, c, a};
  path3D_points(*d, corners, 4, style, true);
}

}  // namespace vorn::draw
