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

// rect = (x, y, width, height). Returns the text used, 0 when refused.
u32 text_styled(Context ctx, glm::vec4 rect, f32 depth, const char* string, const TextStyle& style, u32 existing);
u32 text(Context ctx, glm::vec4 rect, f32 depth, const char* string, f32 size, u32 font, glm::vec4 color, u32 align,
         u32 align_vertical, u32 wrap, i32 max_visible, u32 interact, u32 style, u32 existing, bool markup);

// uv = (u_left, v_top, u_right, v_bottom).
void image(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 color, glm::vec4 uv,
           Material material, void* user, VertexCallback callback);
void image_detailed(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 radii,
                    glm::vec4 segments, glm::vec4 color, glm::vec4 uv, Material material, void* user,
                    VertexCallback callback);

}  // namespace vorn::draw
