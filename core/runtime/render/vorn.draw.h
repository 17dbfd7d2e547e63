#pragma once

// Immediate-mode drawing. A context draws into a render set: every call appends floats to CPU
// streams (or prepares an image geometry or a text object), and `commit` uploads the frame's
// streams once into ring-buffered geometry pages and publishes shapes, images and texts into
// the set ordered by depth. Contexts are handles; a 0 or dead handle makes every operation a
// no-op returning 0. Main thread only, except the batch copy of commit, spread over the task
// workers.

#include <cstddef>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.draw.style.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::draw {

using Context = u32;
using render::Geometry;
using render::Material;
using render::RenderSet;

constexpr u32 kDrawStreamsMax = 9;
constexpr u32 kPageRing = 4;           // slots, one per frame modulo 4
constexpr u64 kPageMinVerts = 256;     // smallest slot, vertices and indices
constexpr u64 kPageMaxVerts = 1ull << 31;  // a slot never holds more

inline const ID32 kSolidBasis = core::id32("vorn: material_basis/solid");
inline const ID32 kFontBasis = core::id32("vorn: material_basis/font");
inline const ID32 kLineBasis = core::id32("vorn: material_basis/line");
inline const ID32 kSettingDefaultLineBasis = core::id32("engine.render.draw.default_line_basis");

enum SplitMode : u32 { kSplitAutomatic = 0, kSplitDepth = 1 };

// --- geometry pages ------------------------------------------------------------------------

struct PageSlot {
  u32 vertex_buffers[kDrawStreamsMax] = {};
  u32 index_buffer = 0;
  u64 vert_capacity = 0;
  u64 index_capacity = 0;
};

struct RetiredSlot {
  PageSlot slot;
  u64 frame;
};

// Vertex streams (and optionally 32-bit indices) in a ring of four slots; a slot outgrown in a
// frame is replaced by a power-of-two one and kept alive four more frames.
struct Page {
  u32 stream_count = 0;
  u32 stream_stride[kDrawStreamsMax] = {};
  bool indexed = false;
  PageSlot slots[kPageRing];
  vn::Array<RetiredSlot> retired;
  u64 frame = 0;
  bool begun = false;
  u32 slot = 0;
  u64 vert_cursor = 0;
  u64 index_cursor = 0;
};

void page_init(Page& page, u32 stream_count, u32 stride, bool indexed);
// Room for `verts` vertices and `indices` indices in this frame's slot: the vertex base, and
// the index base in `index_base`. -1 (nothing reserved, one error line) when the slot would
// pass kPageMaxVerts.
i64 page_reserve(Page& page, u64 verts, u64 indices, u64* index_base);
void page_write(Page& page, u32 stream, u64 base, const void* data, u64 verts);
void page_write_indices(Page& page, u64 index_base, const u32* data, u64 count);
void page_bind(const Page& page, Geometry geometry);
void page_destroy(Page& page);

// --- module and contexts -------------------------------------------------------------------

void init();
void shutdown();
bool initialized();

// The line basis a context gets for line_basis 0: the setting's name, else kLineBasis.
ID32 default_line_basis();
Context create_custom(RenderSet set, ID32 solid_basis, ID32 font_basis, ID32 line_basis);
Context create(RenderSet set);
void destroy(Context ctx);
bool valid(Context ctx);
void clear(Context ctx);
void commit(Context ctx);
void set_world(Context ctx, const glm::mat4& world);
glm::mat4 get_world(Context ctx);
void set_split(Context ctx, SplitMode mode);
SplitMode get_split(Context ctx);
Geometry get_geometry(Context ctx);
Material get_material(Context ctx);
Material get_text_material(Context ctx);
void get_materials(Context ctx, vn::Array<u32>& out);

// What tests and the debug views read back: the page of each kind and the current run keys.
enum class PageKind : u32 { solid, image, line };
const Page* get_page(Context ctx, PageKind kind);
Geometry get_line_geometry(Context ctx);
// The geometries of the last commit's runs (run 0 is the solid geometry) and their keys.
void get_runs(Context ctx, vn::Array<Geometry>& geometries, vn::Array<f32>& keys);

// --- 2D primitives -------------------------------------------------------------------------

// Writes a vertex's custom value (stream 3) from its position.
using VertexCallback = void (*)(glm::vec4& out, void* user, f32 x, f32 y, f32 z);

void path(Context ctx, const vn::Array<glm::vec3>& points, const PathStyle& style, bool closed, void* user,
          VertexCallback callback);
void line(Context ctx, glm::vec3 from, glm::vec3 to, const PathStyle& style, void* user, VertexCallback callback);
void rect(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const PathStyle& style, void* user,
          VertexCallback callback);
void rect_detailed(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii,
                   glm::vec4 segments, const PathStyle& style, void* user, VertexCallback callback);
void quad(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 color, void* user,
          VertexCallback callback);
void quad_detailed(Context ctx, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii,
                   glm::vec4 segments, glm::vec4 color, void* user, VertexCallback callback);
void ngon(Context ctx, glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, const PathStyle& style, void* user,
          VertexCallback callback);
void ngon_solid(Context ctx, glm::vec3 centre, glm::vec2 radii, i32 sides, f32 angle, glm::vec4 color, void* user,
                VertexCallback callback);
void ring(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, const PathStyle& style,
          void* user, VertexCallback callback);
void circle(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, glm::vec4 color,
            void* user, VertexCallback callback);
// Outline of a rounded rectangle (closing point included), corners walked counter-clockwise from
// the bottom left; a negative radius makes its corner concave. `out` is appended to.
void rounded_rect_outline(f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, glm::vec4 radii, glm::vec4 segments,
                          vn::Array<glm::vec3>& out);

// Corners rounded with a radius per point, or the path replaced by a Hermite spline through the
// points (tensions), in the XY plane; a value list whose length is not the point count gives
// every point the fallback. Stroked as a 2D path, or (the _solid forms) closed, triangulated and
// filled with one batch a triangle.
void path_rounded(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& radii, f32 radius,
                  bool closed, i32 segments, const PathStyle& style);
void path_smooth(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& tensions, f32 tension,
                 bool closed, i32 segments, const PathStyle& style);
void poly_rounded_solid(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& radii, f32 radius,
                        i32 segments, glm::vec4 color);
void poly_smooth_solid(Context ctx, const vn::Array<glm::vec3>& points, const vn::Array<f32>& tensions,
                       f32 tension, i32 segments, glm::vec4 color);
// One filled triangle (batch depth a.z), and a triangle's outline as a closed 3D path.
void triangle3D_solid(Context ctx, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec4 color);
void triangle3D(Context ctx, glm::vec3 a, glm::vec3 b, glm::vec3 c, const PathStyle& style);

// --- 3D lines ------------------------------------------------------------------------------
// Screen-facing ribbons widened by the line basis's vertex program. Every vertex appends one
// float4 to each of the nine line streams: 0 point and dash modifier, 1 next point and
// thickness, 2 previous point and distance along the path, 3 colour, 4 corner code (x, y), cap
// and join, 5 dash size, spacing, phase and the flags word (an integer value), 6 normal and twist
// (radians), 7 the texture's rectangle in the line atlas, 8 tile length, tile_v, tile offset and
// texture phase. Indices are line-vertex numbers since the last commit.

// Flags word bits.
enum LineFlags : u32 {
  kLineFirst = 1u << 0,          // first point of an open path, and a start cap
  kLineLast = 1u << 1,           // last point of an open path, and an end cap
  kLineDashAbsolute = 1u << 2,   // dash lengths are lengths along the path
  kLineDashTypeShift = 3,        // 3 bits of dash_type
  kLineThicknessSpaceShift = 6,  // 2 bits of thickness_space
  kLineTextureRotated = 1u << 8,
  kLineTextureDebugSolid = 1u << 9,
  kLineStyleFlag10 = 1u << 10,
};

// The per-vertex values of a point besides its three positions and the corner code.
struct LineAttributes {
  f32 cap = 0.0f;
  f32 join = 0.0f;
  f32 distance = 0.0f;
  f32 thickness = 1.0f;
  glm::vec4 color{1.0f};
  f32 dash_size = 0.0f;
  f32 dash_spacing = 1.0f;
  f32 phase_in = 0.0f;   // the segment arriving at the point
  f32 phase_out = 0.0f;  // the segment leaving it; joins and caps take this one
  u32 flags = 0;
  f32 dash_modifier = 0.0f;
  glm::vec3 normal{0.0f};
  f32 twist = 0.0f;  // degrees
  glm::vec4 atlas_rect{0.0f};
  glm::vec4 tile{0.0f};
};

// Grows the line streams for `count` more line pieces (16 floats and 6 indices each); a count
// past what a line page holds is refused with an error line.
void line_reserve(Context ctx, u32 count);
void line_vertex(Context ctx, glm::vec3 point, glm::vec3 previous, glm::vec3 next, glm::vec2 code,
                 const LineAttributes& a, f32 phase);
// The six vertices of a point group (codes (0, -1), (0, 1), (-1, -1), (1, -1), (-1, 1), (1, 1)).
void line_emit_point(Context ctx, glm::vec3 point, glm::vec3 previous, glm::vec3 next, const LineAttributes& a);
// The twelve indices joining the point groups starting at vertices a and b.
void line_segment_indices(Context ctx, u32 a, u32 b);
// Join and cap geometry at vertex `base`; each returns the vertex after it.
u32 line_join3(Context ctx, u32 base, glm::vec3 corner, glm::vec3 previous, glm::vec3 next, const LineAttributes& a);
u32 line_join4(Context ctx, u32 base, glm::vec3 corner, glm::vec3 previous, glm::vec3 next, const LineAttributes& a);
u32 line_cap(Context ctx, u32 base, glm::vec3 end, glm::vec3 neighbour, bool start, const LineAttributes& a);

// A 3D polyline in one style. A closed path whose last point repeats the first drops it. A path
// holding NaN or infinity draws nothing (one warning a process).
void path3D(Context ctx, const vn::Array<glm::vec3>& points, const PathStyle& style, bool closed);
void line3D(Context ctx, glm::vec3 from, glm::vec3 to, const PathStyle& style);
void plus3D(Context ctx, glm::vec3 centre, f32 size, const PathStyle& style);
// corners: the near rectangle (0 to 3) and the far one (4 to 7) in the same order.
void frustum(Context ctx, const glm::vec3 (&corners)[8], const PathStyle& style, bool draw_near);
// A 3D polyline whose every point carries its own style.
void path3D_detailed(Context ctx, const vn::Array<DetailedPoint>& points, bool closed);
// Corners rounded by per-point radii, or the path smoothed by per-point tensions (a list whose
// length is not the point count gives every point 0), then drawn as a detailed path; new points
// copy the point they came from (smoothing interpolates colour, thickness, normal and twist).
void path3D_shaped_rounded(Context ctx, const vn::Array<DetailedPoint>& points, const vn::Array<f32>& radii,
                           bool closed, i32 segments);
void path3D_shaped_smooth(Context ctx, const vn::Array<DetailedPoint>& points, const vn::Array<f32>& tensions,
                          bool closed, i32 samples);
// The context's line atlas (0 until a textured line is drawn).
u32 get_line_atlas(Context ctx);

// --- lit 3D shapes -------------------------------------------------------------------------
// A unit mesh per tessellation key, cached for the module (bounded, least recently used out
// first), drawn through world x a per-shape scale and lit on the CPU into the solid streams;
// one batch a shape at the depth of the matrix's translation.

constexpr u32 kPrimitiveCacheMax = 256;             // entries
constexpr u64 kPrimitiveCacheMaxIndices = 1u << 24;  // indices over all entries

void box(Context ctx, const glm::mat4& world, f32 width, f32 height, f32 depth, const ShapeStyle& style);
void sphere(Context ctx, const glm::mat4& world, f32 radius, i32 segments, i32 rings, const ShapeStyle& style);
void plane(Context ctx, const glm::mat4& world, f32 width, f32 height, i32 a, i32 b, const ShapeStyle& style);
void cylinder(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, const ShapeStyle& style);
// anchor 0 centred, apex up; 1 apex at the origin, opening along +Y; other: base on the origin.
void cone(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, const ShapeStyle& style,
          i32 anchor);
void disk(Context ctx, const glm::mat4& world, f32 radius, i32 segments, const ShapeStyle& style);
void torus(Context ctx, const glm::mat4& world, f32 radius, f32 tube_radius, i32 ring_segments, i32 tube_segments,
           const ShapeStyle& style);
void tube(Context ctx, const glm::mat4& world, f32 radius, f32 inner_radius, f32 height, i32 segments,
          const ShapeStyle& style);
void icosphere(Context ctx, const glm::mat4& world, f32 radius, i32 subdivisions, const ShapeStyle& style);
void capsule(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, i32 rings,
             const ShapeStyle& style);
void arrow(Context ctx, const glm::mat4& world, f32 length, f32 shaft_radius, f32 head_radius, f32 head_length,
           i32 segments, const ShapeStyle& style);
void hemisphere(Context ctx, const glm::mat4& world, f32 radius, i32 segments, i32 rings, const ShapeStyle& style);
void prism(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 sides, const ShapeStyle& style);
u32 primitive_cache_count();
// Turns +Y onto the direction (x, y, z) after rolling `facing.w` degrees about +Y.
glm::mat4 facing_rotation(glm::vec4 facing);

// --- debug views ---------------------------------------------------------------------------

// An elliptical arc (closed when it makes a full turn) in the plane z = centre.z.
void ring3D(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 smoothness,
            const PathStyle& style);
// slices + 1 latitude rings of an ellipsoid (radii r, rz) stacked along z; the poles are left out.
// Slices are cut to 128 with a warning.
void sphere3D_slice(Context ctx, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 slices,
                    const PathStyle& style);
void aabb3D(Context ctx, glm::vec3 min, glm::vec3 max, const PathStyle& style);
// Node boxes coloured by depth (0 green, 1 yellow, 2 orange, 3 red, deeper violet); max_depth
// -1 draws every level. The set view covers the set and every set below it.
void renderset_bvh(Context ctx, RenderSet set, i32 max_depth, bool leaves_only);
void bvh(Context ctx, u32 bvh, i32 max_depth, bool leaves_only);
// A shape2D asset scaled into the plane z: filled in one colour, in colours taken in turn, the
// outline of every triangle, or every contour as a closed path.
void shape2D_solid(Context ctx, ID32 shape, glm::vec2 scale, f32 z, glm::vec4 color);
void shape2D_colors(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const vn::Array<glm::vec4>& colors);
void shape2D_triangles(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const PathStyle& style);
void shape2D_outline(Context ctx, ID32 shape, glm::vec2 scale, f32 z, const PathStyle& style);

// --- text and images -----------------------------------------------------------------------

struct TextStyle {
  u32 font = 0;
  f32 size = 16.0f;
  f32 scale = 1.0f;  // of the text's world; 0 or less means 1
  glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  u32 style = 0;
  i32 max_visible = -1;
  u32 palette = 0;
  u32 style_block[4] = {};
  u32 align = 0;
  u32 align_vertical = 0;
  u32 wrap = 0;
  u32 interact = 0;
  u8 markup = 1;
  u8 pad0[3] = {};
  u32 mode = 0;
  u8 outline = 0;
  u8 pad1[3] = {};
  f32 outline_radius = 0.0f;
  f32 outline_softness = 0.0f;
  glm::vec4 outline_color{0.0f, 0.0f, 0.0f, 1.0f};
  f32 outline_extra[2] = {};
  u8 shadow = 0;
  u8 pad2[3] = {};
  f32 shadow_radius = 0.0f;
  f32 shadow_softness = 0.0f;
  glm::vec4 shadow_color{0.0f, 0.0f, 0.0f, 1.0f};
  glm::vec2 shadow_offset{0.0f, 0.0f};
};
static_assert(sizeof(TextStyle) == 152 && alignof(TextStyle) == 4);
static_assert(offsetof(TextStyle, color) == 12 && offsetof(TextStyle, style) == 28 &&
              offsetof(TextStyle, style_block) == 40 && offsetof(TextStyle, align) == 56);
static_assert(offsetof(TextStyle, wrap) == 64 && offsetof(TextStyle, markup) == 72 && offsetof(TextStyle, mode) == 76 &&
              offsetof(TextStyle, outline) == 80 && offsetof(TextStyle, outline_color) == 92);
static_assert(offsetof(TextStyle, outline_extra) == 108 && offsetof(TextStyle, shadow) == 116 &&
              offsetof(TextStyle, shadow_color) == 128 && offsetof(TextStyle, shadow_offset) == 144);

// rect = (x, y, width, height). Returns the text used, 0 when refused. `length` is the
// string's byte count; -1 reads up to its NUL.
u32 text_styled(Context ctx, glm::vec4 rect, f32 depth, const char* string, const TextStyle& style, u32 existing,
                i64 length = -1);
u32 text(Context ctx, glm::vec4 rect, f32 depth, const char* string, f32 size, u32 font, glm::vec4 color, u32 align,
         u32 align_vertical, u32 wrap, i32 max_visible, u32 interact, u32 style, u32 existing, bool markup,
         i64 length = -1);

// uv = (u_left, v_top, u_right, v_bottom).
void image(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 color, glm::vec4 uv,
           Material material, void* user, VertexCallback callback);
void image_detailed(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 radii,
                    glm::vec4 segments, glm::vec4 color, glm::vec4 uv, Material material, void* user,
                    VertexCallback callback);
// The rectangle and uv rectangle cut into the columns and rows of a slice asset
// (geometry::slice_asset), one image quad a cell. `factors` are the texture's size in pixels,
// which (times the asset's scale) gives fixed columns and rows their size. A slice asset that
// is missing or has no valid row draws nothing.
void image_sliced(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, glm::vec4 color, glm::vec4 uv,
                  Material material, ID32 slice, glm::vec2 factors, void* user, VertexCallback callback);

}  // namespace vorn::draw
