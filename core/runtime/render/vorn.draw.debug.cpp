// Debug views of a draw context: 3D rings and sphere slices, boxes, the node boxes of render-set
// and shapes BVHs coloured by depth, and shape2D assets filled, coloured, triangulated or
// outlined.

#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.h"

namespace vorn::draw {

using namespace internal;

namespace {

constexpr i32 kMaxSlices = 128;  // rings of up to 2 x 128 smoothness each

}  // namespace

void ring3D(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness,
            const PathStyle& style) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Array<glm::vec3> points(module_allocator());
  geometry::arc_outline(centre, radii, start, end, smoothness, points);
  path3D_points(*c, points.items, points.count, style, closed_angles(start, end));
}

void sphere3D_slice(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 slices,
                    const PathStyle& style) {
  if (slices <= 0 || !context_of(ctx)) return;
  if (slices > kMaxSlices) {
    spdlog::warn("vorn / draw / sphere3D_slice / {} slices cut to {}\n", slices, kMaxSlices);
    slices = kMaxSlices;
  }
  for (i32 k = 0; k <= slices; ++k) {
    const f64 theta = k * 3.141592653589793 / slices;
    const f32 rho = (f32)std::fabs(radii.x * std::sin(theta));
    if (rho < 0.001f) continue;
    const glm::vec3 at(centre.x, centre.y, centre.z + (f32)(radii.y * std::cos(theta)));
    ring3D(ctx, at, {rho, rho}, start, end, 2 * slices, style);
  }
}

void aabb3D(Context ctx, glm::vec3 min, glm::vec3 max, const PathStyle& style) {
  if (!context_of(ctx)) return;
  const glm::vec3 corner[2] = {min, max};
  for (i32 axis = 0; axis < 3; ++axis) {
    const i32 u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (i32 k = 0; k < 4; ++k) {
      glm::vec3 from;
      from[u] = corner[k & 1][u];
      from[v] = corner[k >> 1][v];
      from[axis] = min[axis];
      glm::vec3 to = from;
      to[axis] = max[axis];
      line3D(ctx, from, to, style);
    }
  }
}

namespace {

constexpr u32 kWalkStack = 128;

glm::vec3 depth_color(u32 depth) {
  static constexpr glm::vec3 kColors[5] = {{0, 1, 0}, {1, 1, 0}, {1, 0.5f, 0}, {1, 0, 0}, {0.5f, 0, 1}};
  return kColors[depth < 4 ? depth : 4];
}

void bvh_nodes(Context ctx, const bvh_kit::Tree& tree, i32 max_depth, bool leaves_only) {
  if (!tree.nodes || tree.used_nodes == 0) return;
  line_reserve(ctx, 12 * tree.used_nodes);
  struct Item {
    u32 node, depth;
  };
  Item stack[kWalkStack];
  u32 top = 0;
  stack[top++] = {0, 0};
  PathStyle style;
  style.thickness = 0.05f;
  while (top > 0) {
    const Item it = stack[--top];
    if (max_depth >= 0 && it.depth > (u32)max_depth) continue;
    if (it.node >= tree.allocated_nodes) continue;
    const bvh_kit::Node& node = tree.nodes[it.node];
    const glm::vec3 lo(node.min[0], node.min[1], node.min[2]), hi(node.max[0], node.max[1], node.max[2]);
    if (lo.x >= hi.x && lo.y >= hi.y && lo.z >= hi.z) continue;
    if (!(leaves_only && !node.leaf())) {
      style.color = glm::vec4(depth_color(it.depth), 1.0f);
      aabb3D(ctx, lo, hi, style);
    }
    // With the stack full (it held 128 entries before this pop), the children are left out.
    if (!node.leaf() && top + 1 < kWalkStack) {
      stack[top++] = {node.left_first, it.depth + 1};
      stack[top++] = {node.left_first + 1, it.depth + 1};
    }
  }
}

}  // namespace

void renderset_bvh(Context ctx, RenderSet set, i32 max_depth, bool leaves_only) {
  if (!context_of(ctx) || !render::set_data(set)) return;
  vn::Array<RenderSet> sets(module_allocator());
  render::set_bvh_internal::gather_synced(set, false, sets);
  for (RenderSet s : sets) {
    const render::SetData* d = render::set_data(s);
    if (!d || !d->bvh_data || d->bvh_data->geo_index.count == 0) continue;
    bvh_nodes(ctx, d->bvh_data->bvh, max_depth, leaves_only);
  }
}

void bvh(Context ctx, u32 handle, i32 max_depth, bool leaves_only) {
  if (!context_of(ctx)) return;
  bvh::Record* record = bvh::get(handle);
  if (!record) return;
  bvh::sync(handle);
  bvh_nodes(ctx, record->tree, max_depth, leaves_only);
}

namespace {

// The shape's contours scaled into the plane z, and (when asked) their triangles.
struct Shape2D {
  vn::Array<glm::vec2> flat;
  vn::Array<u32> starts;
  vn::Array<glm::vec3> points;
  vn::Array<u32> triangles;
  i32 contours = 0;

  Shape2D(ID32 shape, glm::vec2 scale, f32 z, bool triangulate)
      : flat(module_allocator()), starts(module_allocator()), points(module_allocator()), triangles(module_allocator()) {
    contours = geometry::shape2D_paths(shape, flat, starts);
    vn::array::resize(points, flat.count);
    for (u64 i = 0; i < flat.count; ++i) points[i] = {flat[i].x * scale.x, flat[i].y * scale.y, z};
    if (triangulate && contours > 0 && flat.count >= 3 && flat.count <= (u64)INT32_MAX)
      geometry::triangulate_holes(flat.items, (i32)flat.count, starts.items, contours, triangles);
  }
  u64 triangle_count() const { return triangles.count / 3; }
  glm::vec3 corner(u64 t, i32 k) const { return points[triangles[3 * t + k]]; }
};

}  // namespace

void shape2D_solid(Context ctx, ID32 shape, glm::vec2 scale, f32 z, glm::vec4 color) {
  if (!context_of(ctx)) return;
  const Shape2D s(shape, scale, z, true);
  for (u64 t = 0; t < s.triangle_count(); ++t) triangle3D_solid(ctx, s.corner(t, 0), s.corner(t, 1), s.corner(t, 2), color);
}

void shape2D_colors(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const vn::Array<glm::vec4>& colors) {
  if (!context_of(ctx) || colors.count == 0) return;
  const Shape2D s(shape, scale, z, true);
  for (u64 t = 0; t < s.triangle_count(); ++t)
    triangle3D_solid(ctx, s.corner(t, 0), s.corner(t, 1), s.corner(t, 2), colors[t % colors.count]);
}

void shape2D_triangles(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const PathStyle& style) {
  if (!context_of(ctx)) return;
  const Shape2D s(shape, scale, z, true);
  for (u64 t = 0; t < s.triangle_count(); ++t) triangle3D(ctx, s.corner(t, 0), s.corner(t, 1), s.corner(t, 2), style);
}

void shape2D_outline(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const PathStyle& style) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  const Shape2D s(shape, scale, z, false);
  for (i32 k = 0; k < s.contours; ++k) {
    const u32 first = s.starts[k], count = s.starts[k + 1] - first;
    if (count > 1) path3D_points(*c, s.points.items + first, count, style, true);
  }
}

}  // namespace vorn::draw
