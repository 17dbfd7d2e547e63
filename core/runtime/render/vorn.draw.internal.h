#pragma once

// The draw context record and the helpers its drawing files share (vorn.draw.cpp holds the
// module, pages and commit; vorn.draw.shapes.cpp the 2D primitives; vorn.draw.media.cpp text
// and images; vorn.draw.lines.cpp 3D lines; vorn.draw.solids.cpp lit 3D shapes;
// vorn.draw.debug.cpp the debug views).

#include "core/runtime/render/vorn.draw.h"

namespace vorn::draw::internal {

struct DrawBatch {
  u32 first;  // first vertex in the solid streams
  u32 count;
  f32 depth;
  u32 sequence;
};

enum DrawItemKind : u32 { kItemImage = 0, kItemText = 1, kItemExternalText = 2 };

struct DrawItem {
  u32 kind;
  u32 index;  // in the frame's list of its kind
  f32 depth;
  u32 sequence;
  f32 key;  // the depth finally given; starts at depth
  glm::vec2 offset;
  f32 scale;
  glm::mat4 world;  // the context world at the draw call
};

struct DrawRun {
  u32 first;  // in the sorted solid streams
  u32 count;
  f32 key;
};

struct TextSlot {
  u32 material;
  u32 text;
};

struct ImageRange {
  u32 first;
  u32 count;
};

struct ContextData {
  vn::Allocator* allocator;
  RenderSet set = 0;
  Material solid_material = 0;
  Material font_material = 0;
  vn::Array<TextSlot> text_pool, text_recycled;
  vn::Array<u32> texts, texts_committed, external_texts, external_texts_committed;
  vn::Array<Geometry> images, images_committed, image_pool;
  vn::Array<ImageRange> image_ranges;
  vn::Array<f32> image_streams[4];
  Page image_page;
  glm::mat4 world{1.0f};
  Geometry solid_geometry = 0;
  Page solid_page;
  vn::Array<f32> solid_pos, solid_color, solid_custom;
  vn::Array<DrawBatch> batches;
  u32 sequence = 0;
  vn::Array<f32> sorted_pos, sorted_color, sorted_custom;
  SplitMode split = kSplitAutomatic;
  vn::Array<DrawItem> items;
  vn::Array<u32> item_order;
  vn::Array<DrawRun> runs;
  vn::Array<Geometry> run_geometries, run_pool;
  Material line_material = 0;
  Geometry line_geometry = 0;
  u64 line_vert_cursor = 0;
  vn::Array<u32> line_indices;
  vn::Array<f32> line_streams[kDrawStreamsMax];
  u32 line_atlas = 0;  // made by the first textured line, destroyed with the context
  u32 line_atlas_bound = 0;  // the atlas image last bound to the line material
  Page line_page;

  explicit ContextData(vn::Allocator* a);
};

// The record of a live context, null for 0 or a dead handle.
ContextData* context_of(Context ctx);
vn::Allocator* module_allocator();

// Appends a batch for the vertices written since `first` (none when nothing was written).
void push_batch(ContextData& c, u64 first, f32 depth);
// Appends `count` custom values for the vertices whose positions start at float `from` of
// `positions` (4 floats a vertex): the callback's output, else `fallback`.
void push_custom(vn::Array<f32>& custom, const f32* positions, u64 count, f32 depth_override, bool use_override,
                 void* user, VertexCallback callback, glm::vec4 fallback);
render::float4x4 to_render(const glm::mat4& m);
// Filled triangle-list points (x, y, z, 1) in one colour with their custom values, one batch.
void fill_points(ContextData& c, const glm::vec3* points, u64 count, glm::vec4 color, f32 depth, void* user,
                 VertexCallback callback);
// A 3D path of `count` points in one style (path3D without the handle).
void path3D_points(ContextData& c, const glm::vec3* points, u64 count, const PathStyle& style, bool closed);
// Whether an arc from start to end (degrees) makes a full turn.
bool closed_angles(f32 start, f32 end);
// The module's cache of lit-shape meshes, made by init and freed by shutdown.
void primitive_cache_init();
void primitive_cache_shutdown();
// Meshes built since init (a cache miss builds one).
u64 primitive_cache_builds();
// (x, y) turned counter-clockwise by `angle` degrees about (cx, cy), in single precision.
glm::vec2 turn(f32 x, f32 y, f32 cx, f32 cy, f32 angle);

}  // namespace vorn::draw::internal
