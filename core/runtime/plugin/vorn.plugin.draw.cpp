// The plugin table "draw": immediate-mode draw contexts. The style and point records are the
// engine's byte for byte (their layouts asserted here) and are copied before each call; lists
// come in as ranges of their documented element size, copied into engine arrays after their
// sizes and counts are checked. Per-vertex functions are called during the call only.

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/render/vorn.draw.h"

namespace vorn::plugin {

namespace {

namespace dw = vorn::draw;

static_assert(core::id32("draw") == VN_DRAW_ID);

static_assert(sizeof(vnDrawStyle) == sizeof(dw::PathStyle) && sizeof(vnDrawStyle) == 116 && alignof(vnDrawStyle) == 4);
static_assert(offsetof(vnDrawStyle, thickness) == offsetof(dw::PathStyle, thickness) &&
              offsetof(vnDrawStyle, dash_reset) == offsetof(dw::PathStyle, dash_reset) &&
              offsetof(vnDrawStyle, dash_space) == offsetof(dw::PathStyle, dash_space) &&
              offsetof(vnDrawStyle, cap) == offsetof(dw::PathStyle, cap) &&
              offsetof(vnDrawStyle, thickness_space) == offsetof(dw::PathStyle, thickness_space) &&
              offsetof(vnDrawStyle, normal) == offsetof(dw::PathStyle, normal) && offsetof(vnDrawStyle, normal) == 72 &&
              offsetof(vnDrawStyle, twist) == offsetof(dw::PathStyle, twist) &&
              offsetof(vnDrawStyle, texture) == offsetof(dw::PathStyle, texture) &&
              offsetof(vnDrawStyle, texture_phase) == offsetof(dw::PathStyle, texture_phase) &&
              offsetof(vnDrawStyle, texture_rotated) == offsetof(dw::PathStyle, texture_rotated) &&
              offsetof(vnDrawStyle, texture_debug_solid) == offsetof(dw::PathStyle, texture_debug_solid) &&
              offsetof(vnDrawStyle, texture_debug_solid) == 113 &&
              offsetof(vnDrawStyle, style_flag10) == offsetof(dw::PathStyle, style_flag10));
static_assert(sizeof(vnDrawPathPoint) == sizeof(dw::DetailedPoint) && sizeof(vnDrawPathPoint) == 144 &&
              offsetof(vnDrawPathPoint, style) == offsetof(dw::DetailedPoint, style) &&
              offsetof(vnDrawPathPoint, normal) == offsetof(dw::DetailedPoint, normal) &&
              offsetof(vnDrawPathPoint, twist) == offsetof(dw::DetailedPoint, twist));
static_assert(sizeof(vnDrawPrimitiveStyle) == sizeof(dw::ShapeStyle) && sizeof(vnDrawPrimitiveStyle) == 48 &&
              offsetof(vnDrawPrimitiveStyle, ambient) == offsetof(dw::ShapeStyle, ambient) &&
              offsetof(vnDrawPrimitiveStyle, key_dir) == offsetof(dw::ShapeStyle, key_dir) &&
              offsetof(vnDrawPrimitiveStyle, wireframe) == offsetof(dw::ShapeStyle, wireframe) &&
              offsetof(vnDrawPrimitiveStyle, wire_thickness) == offsetof(dw::ShapeStyle, wire_thickness));
static_assert(sizeof(vnDrawTextStyle) == sizeof(dw::TextStyle) && sizeof(vnDrawTextStyle) == 152 &&
              offsetof(vnDrawTextStyle, color) == offsetof(dw::TextStyle, color) &&
              offsetof(vnDrawTextStyle, style) == offsetof(dw::TextStyle, style) &&
              offsetof(vnDrawTextStyle, palette) == offsetof(dw::TextStyle, palette) &&
              offsetof(vnDrawTextStyle, style_block0) == offsetof(dw::TextStyle, style_block) &&
              offsetof(vnDrawTextStyle, align) == offsetof(dw::TextStyle, align) &&
              offsetof(vnDrawTextStyle, wrap) == offsetof(dw::TextStyle, wrap) &&
              offsetof(vnDrawTextStyle, option) == offsetof(dw::TextStyle, interact) &&
              offsetof(vnDrawTextStyle, markup) == offsetof(dw::TextStyle, markup) &&
              offsetof(vnDrawTextStyle, fit) == offsetof(dw::TextStyle, mode) &&
              offsetof(vnDrawTextStyle, outline) == offsetof(dw::TextStyle, outline) &&
              offsetof(vnDrawTextStyle, outline_color) == offsetof(dw::TextStyle, outline_color) &&
              offsetof(vnDrawTextStyle, outline_offset) == offsetof(dw::TextStyle, outline_extra) &&
              offsetof(vnDrawTextStyle, shadow) == offsetof(dw::TextStyle, shadow) &&
              offsetof(vnDrawTextStyle, shadow_color) == offsetof(dw::TextStyle, shadow_color) &&
              offsetof(vnDrawTextStyle, shadow_offset) == offsetof(dw::TextStyle, shadow_offset));
static_assert(sizeof(vnDrawPoints) == 16);

// Records read once from the caller's pointer (the engine's defaults for null).
template <typename To, typename From>
To record_in(const From* from) {
  return from ? same_bytes<To>(*from) : To{};
}
dw::PathStyle style_in(const vnDrawStyle* s) { return record_in<dw::PathStyle>(s); }
dw::ShapeStyle shape_in(const vnDrawPrimitiveStyle* s) { return record_in<dw::ShapeStyle>(s); }

// --- refused input ------------------------------------------------------------------------------

// One line per entry and calling library: a plugin that repeats a bad call each frame logs once.
void refuse(const char* entry, const void* caller, u64 got, u64 want, const char* what) {
  static std::vector<std::pair<const char*, const void*>> logged;
  Dl_info where{};
  const void* library = caller && dladdr(caller, &where) ? where.dli_fbase : nullptr;
  for (const auto& k : logged)
    if (k.first == entry && k.second == library) return;
  logged.emplace_back(entry, library);
  spdlog::error("vorn / plugin / {}: {} {} where {} is expected, nothing drawn\n", entry, what, got, want);
}

// A range of `T` (element_size sizeof(T)) copied into an engine array; a null or empty range
// is empty. `count` (when not 0) is the element count the entry needs.
template <typename T>
bool list_in(const vnRange* in, vn::Array<T>& to, const char* entry, const void* caller, u64 count = 0) {
  const u64 n = in ? in->count : 0;
  if (count && n != count) return refuse(entry, caller, n, count, "element count"), false;
  if (n == 0) return true;
  if (in->element_size != sizeof(T)) return refuse(entry, caller, in->element_size, sizeof(T), "element_size"), false;
  if (!in->data || n > ((u64)1 << 31)) return refuse(entry, caller, n, (u64)1 << 31, "element count at most"), false;
  vn::array::resize(to, n);
  memcpy((void*)to.items, in->data, n * sizeof(T));
  return true;
}

bool points_in(const vnRange* in, vn::Array<glm::vec3>& to, const char* entry, const void* caller) {
  return list_in(in, to, entry, caller);
}

// --- per-vertex functions -----------------------------------------------------------------------

// The plugin's function and user pointer, for the length of one engine call.
struct Vertex {
  void* user;
  vnDrawVertexFn fn;
  void* engine_user() { return fn ? this : nullptr; }
  dw::VertexCallback engine_fn() const { return fn ? &Vertex::call : nullptr; }
  static void call(glm::vec4& out, void* self, f32 x, f32 y, f32 z) {
    const Vertex* v = (const Vertex*)self;
    out = v4(v->fn(v->user, x, y, z));
  }
};

// --- list entries -------------------------------------------------------------------------------

#define VN_CALLER __builtin_return_address(0)

void get_geometries(vnHandle32 ctx, vnRange* out) {
  vn::Array<dw::Geometry> geometries = temp_array<dw::Geometry>();
  vn::Array<f32> keys = temp_array<f32>();
  dw::get_runs(ctx, geometries, keys);
  append_out(out, geometries, "draw_get_geometries");
}

void path3D(vnHandle32 ctx, const vnDrawPoints* points, const vnDrawStyle* style, bool closed) {
  const vnDrawPoints p = points ? *points : vnDrawPoints{nullptr, 0};
  if (p.length % sizeof(vnFloat3) != 0 || (p.length && !p.points))
    return refuse("draw_path3D", VN_CALLER, p.length, sizeof(vnFloat3), "point bytes not a multiple of");
  const vnRange range{(void*)p.points, p.length / sizeof(vnFloat3), 0, sizeof(vnFloat3)};
  vn::Array<glm::vec3> list = temp_array<glm::vec3>();
  if (points_in(&range, list, "draw_path3D", VN_CALLER)) dw::path3D(ctx, list, style_in(style), closed);
}

void path3D_detailed(vnHandle32 ctx, const vnRange* points, bool closed) {
  vn::Array<dw::DetailedPoint> list = temp_array<dw::DetailedPoint>();
  if (list_in(points, list, "draw_path3D_detailed", VN_CALLER)) dw::path3D_detailed(ctx, list, closed);
}

using ShapedFn = void (*)(dw::Context, const vn::Array<dw::DetailedPoint>&, const vn::Array<f32>&, bool, i32);
void path3D_shaped(ShapedFn fn, const char* entry, const void* caller, vnHandle32 ctx, const vnRange* points,
                   const vnRange* radii, bool closed, int segments) {
  vn::Array<dw::DetailedPoint> list = temp_array<dw::DetailedPoint>();
  vn::Array<f32> values = temp_array<f32>();
  if (list_in(points, list, entry, caller) && list_in(radii, values, entry, caller)) fn(ctx, list, values, closed, segments);
}
void path3D_rounded(vnHandle32 ctx, const vnRange* points, const vnRange* radii, bool closed, int segments) {
  path3D_shaped(dw::path3D_shaped_rounded, "draw_path3D_rounded", VN_CALLER, ctx, points, radii, closed, segments);
}
void path3D_smooth(vnHandle32 ctx, const vnRange* points, const vnRange* radii, bool closed, int segments) {
  path3D_shaped(dw::path3D_shaped_smooth, "draw_path3D_smooth", VN_CALLER, ctx, points, radii, closed, segments);
}

void shape2d_colors(vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnRange* colors) {
  vn::Array<glm::vec4> list = temp_array<glm::vec4>();
  if (list_in(colors, list, "draw_shape2d_colors", VN_CALLER)) dw::shape2D_colors(ctx, shape, v2(scale), z, list);
}

void frustum(vnHandle32 ctx, const vnRange* corners, const vnDrawStyle* style, bool first_face) {
  vn::Array<glm::vec3> list = temp_array<glm::vec3>();
  if (!list_in(corners, list, "draw_frustum", VN_CALLER, 8)) return;
  glm::vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = list.items[i];
  dw::frustum(ctx, c, style_in(style), first_face);
}

void path(vnHandle32 ctx, const vnRange* points, const vnDrawStyle* style, bool closed, void* user, vnDrawVertexFn fn) {
  vn::Array<glm::vec3> list = temp_array<glm::vec3>();
  if (!points_in(points, list, "draw_path", VN_CALLER)) return;
  Vertex v{user, fn};
  dw::path(ctx, list, style_in(style), closed, v.engine_user(), v.engine_fn());
}

// The rounded and smoothed 2D paths and polygons: points, then one value per corner.
using Path2DFn = void (*)(dw::Context, const vn::Array<glm::vec3>&, const vn::Array<f32>&, f32, bool, i32,
                          const dw::PathStyle&);
using Poly2DFn = void (*)(dw::Context, const vn::Array<glm::vec3>&, const vn::Array<f32>&, f32, i32, glm::vec4);

void path_shaped(Path2DFn fn, const char* entry, const void* caller, vnHandle32 ctx, const vnRange* points,
                 const vnRange* radii, float radius, bool closed, int segments, const vnDrawStyle* style) {
  vn::Array<glm::vec3> list = temp_array<glm::vec3>();
  vn::Array<f32> values = temp_array<f32>();
  if (points_in(points, list, entry, caller) && list_in(radii, values, entry, caller))
    fn(ctx, list, values, radius, closed, segments, style_in(style));
}

void poly_shaped(Poly2DFn fn, const char* entry, const void* caller, vnHandle32 ctx, const vnRange* points,
                 const vnRange* radii, float radius, int segments, vnFloat4 color) {
  vn::Array<glm::vec3> list = temp_array<glm::vec3>();
  vn::Array<f32> values = temp_array<f32>();
  if (points_in(points, list, entry, caller) && list_in(radii, values, entry, caller))
    fn(ctx, list, values, radius, segments, v4(color));
}

void path_rounded(vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, bool closed, int segments,
                  const vnDrawStyle* style) {
  path_shaped(dw::path_rounded, "draw_path_rounded", VN_CALLER, ctx, points, radii, radius, closed, segments, style);
}

void path_smooth(vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, bool closed, int segments,
                 const vnDrawStyle* style) {
  path_shaped(dw::path_smooth, "draw_path_smooth", VN_CALLER, ctx, points, radii, radius, closed, segments, style);
}

void poly_rounded_solid(vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, int segments,
                        vnFloat4 color) {
  poly_shaped(dw::poly_rounded_solid, "draw_poly_rounded_solid", VN_CALLER, ctx, points, radii, radius, segments, color);
}

void poly_smooth_solid(vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, int segments,
                       vnFloat4 color) {
  poly_shaped(dw::poly_smooth_solid, "draw_poly_smooth_solid", VN_CALLER, ctx, points, radii, radius, segments, color);
}

#undef VN_CALLER

const char* text_in(const char* text) { return text ? text : ""; }

}  // namespace

const vnDrawTable* draw_table(u32 version) {
  static const vnDrawTable table = {
      [](vnHandle32 set) -> vnHandle32 { return dw::create(set); },
      [](vnHandle32 set, vnID32 solid, vnID32 font, vnID32 line) -> vnHandle32 {
        return dw::create_custom(set, solid, font, line);
      },
      []() -> vnID32 { return dw::default_line_basis(); },
      [](vnHandle32 ctx) { dw::destroy(ctx); },
      [](vnHandle32 ctx) { return dw::valid(ctx); },
      [](vnHandle32 ctx) -> vnHandle32 { return dw::get_geometry(ctx); },
      [](vnHandle32 ctx) -> vnHandle32 { return dw::get_material(ctx); },
      [](vnHandle32 ctx) -> vnHandle32 { return dw::get_text_material(ctx); },
      get_geometries,
      [](vnHandle32 ctx, vnFloat4x4 world) { dw::set_world(ctx, m4(world)); },
      [](vnHandle32 ctx) { return m4_out(dw::get_world(ctx)); },
      [](vnHandle32 ctx) { dw::clear(ctx); },
      [](vnHandle32 ctx) { dw::commit(ctx); },
      [](vnHandle32 ctx, int count) {
        if (count > 0) dw::line_reserve(ctx, (u32)count);
      },
      path3D,
      path3D_detailed,
      path3D_rounded,
      path3D_smooth,
      [](vnHandle32 ctx, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style) {
        dw::line3D(ctx, v3(from), v3(to), style_in(style));
      },
      [](vnHandle32 ctx, vnFloat3 a, vnFloat3 b, vnFloat3 c, const vnDrawStyle* style) {
        dw::triangle3D(ctx, v3(a), v3(b), v3(c), style_in(style));
      },
      [](vnHandle32 ctx, vnFloat3 a, vnFloat3 b, vnFloat3 c, vnFloat4 color) {
        dw::triangle3D_solid(ctx, v3(a), v3(b), v3(c), v4(color));
      },
      [](vnFloat4 facing) { return m4_out(dw::facing_rotation(v4(facing))); },
      []() -> int { return (int)dw::primitive_cache_count(); },
      [](vnHandle32 ctx, vnFloat4x4 t, vnFloat3 size, const vnDrawPrimitiveStyle* s) {
        dw::box(ctx, m4(t), size.x, size.y, size.z, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, int slices, int stacks, const vnDrawPrimitiveStyle* s) {
        dw::sphere(ctx, m4(t), radius, slices, stacks, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, vnFloat2 size, int slices_x, int slices_y, const vnDrawPrimitiveStyle* s) {
        dw::plane(ctx, m4(t), size.x, size.y, slices_x, slices_y, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float height, int segments, const vnDrawPrimitiveStyle* s) {
        dw::cylinder(ctx, m4(t), radius, height, segments, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float height, int segments, const vnDrawPrimitiveStyle* s) {
        dw::cone(ctx, m4(t), radius, height, segments, shape_in(s), 0);
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, int segments, const vnDrawPrimitiveStyle* s) {
        dw::disk(ctx, m4(t), radius, segments, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float thickness, int segments, int sides,
         const vnDrawPrimitiveStyle* s) { dw::torus(ctx, m4(t), radius, thickness, segments, sides, shape_in(s)); },
      // The wall is `thickness` thick: the hole's radius is radius - thickness.
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float height, float thickness, int segments,
         const vnDrawPrimitiveStyle* s) {
        dw::tube(ctx, m4(t), radius, std::max(radius - thickness, 0.0f), height, segments, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, int subdivisions, const vnDrawPrimitiveStyle* s) {
        dw::icosphere(ctx, m4(t), radius, subdivisions, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float height, int segments, int rings,
         const vnDrawPrimitiveStyle* s) { dw::capsule(ctx, m4(t), radius, height, segments, rings, shape_in(s)); },
      [](vnHandle32 ctx, vnFloat4x4 t, float length, float shaft_radius, float head_length, float head_radius,
         int segments, const vnDrawPrimitiveStyle* s) {
        dw::arrow(ctx, m4(t), length, shaft_radius, head_radius, head_length, segments, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, int slices, int stacks, const vnDrawPrimitiveStyle* s) {
        dw::hemisphere(ctx, m4(t), radius, slices, stacks, shape_in(s));
      },
      [](vnHandle32 ctx, vnFloat4x4 t, float radius, float height, int sides, const vnDrawPrimitiveStyle* s) {
        dw::prism(ctx, m4(t), radius, height, sides, shape_in(s));
      },
      [](vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, vnFloat4 color) {
        dw::shape2D_solid(ctx, shape, v2(scale), z, v4(color));
      },
      [](vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnDrawStyle* style) {
        dw::shape2D_outline(ctx, shape, v2(scale), z, style_in(style));
      },
      [](vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnDrawStyle* style) {
        dw::shape2D_triangles(ctx, shape, v2(scale), z, style_in(style));
      },
      shape2d_colors,
      [](vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start, float end, int segments,
         const vnDrawStyle* style) { dw::ring3D(ctx, v3(center), v2(radius), start, end, segments, style_in(style)); },
      frustum,
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, const vnDrawStyle* style, void* user,
         vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::rect(ctx, x, y, z, w, h, angle, style_in(style), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 radii, vnFloat4 segments,
         const vnDrawStyle* style, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::rect_detailed(ctx, x, y, z, w, h, angle, v4(radii), v4(segments), style_in(style), v.engine_user(),
                          v.engine_fn());
      },
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 color, void* user,
         vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::quad(ctx, x, y, z, w, h, angle, v4(color), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 radii, vnFloat4 segments,
         vnFloat4 color, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::quad_detailed(ctx, x, y, z, w, h, angle, v4(radii), v4(segments), v4(color), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, int sides, float angle, const vnDrawStyle* style, void* user,
         vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::ngon(ctx, v3(center), v2(radius), sides, angle, style_in(style), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, int sides, float angle, vnFloat4 color, void* user,
         vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::ngon_solid(ctx, v3(center), v2(radius), sides, angle, v4(color), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, vnFloat3 center, float half_size, const vnDrawStyle* style, void*, void*) {
        dw::plus3D(ctx, v3(center), half_size, style_in(style));
      },
      [](vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start, float end, int segments,
         const vnDrawStyle* style, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::ring(ctx, v3(center), v2(radius), start, end, segments, style_in(style), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start, float end, int segments, vnFloat4 color,
         void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::circle(ctx, v3(center), v2(radius), start, end, segments, v4(color), v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::line(ctx, v3(from), v3(to), style_in(style), v.engine_user(), v.engine_fn());
      },
      path,
      path_rounded,
      path_smooth,
      poly_rounded_solid,
      poly_smooth_solid,
      [](vnHandle32 ctx, vnFloat4 rect, float z, const char* text, const vnDrawTextStyle* style, vnHandle32 existing,
         void*, void*) -> vnHandle32 {
        return dw::text_styled(ctx, v4(rect), z, text_in(text), record_in<dw::TextStyle>(style), existing);
      },
      [](vnHandle32 ctx, vnFloat4 rect, float z, const char* text, float size, vnHandle32 font, vnFloat4 color,
         int align, int align_vertical, vnID32 wrap, int max_visible, uint32_t option, uint32_t style,
         vnHandle32 existing, void*, void*, bool markup) -> vnHandle32 {
        return dw::text(ctx, v4(rect), z, text_in(text), size, font, v4(color), (u32)align, (u32)align_vertical, wrap,
                        max_visible, option, style, existing, markup);
      },
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv,
         vnHandle32 image, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::image(ctx, x, y, z, w, h, angle, v4(color), v4(uv), image, v.engine_user(), v.engine_fn());
      },
      [](vnHandle32 ctx, float x, float y, float z, float w, float h, vnFloat4 color, vnFloat4 uv, vnHandle32 image,
         vnID32 slices, vnFloat2 image_size, void* user, vnDrawVertexFn fn) {
        Vertex v{user, fn};
        dw::image_sliced(ctx, x, y, z, w, h, v4(color), v4(uv), image, slices, v2(image_size), v.engine_user(),
                         v.engine_fn());
      },
      [](vnHandle32 ctx, vnHandle32 set, int max_depth, int leaves_only) {
        dw::renderset_bvh(ctx, set, max_depth, leaves_only != 0);
      },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
