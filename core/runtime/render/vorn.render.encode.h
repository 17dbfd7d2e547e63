#pragma once

// Layer encoding: the three layer encoders a path's layers call at submission, and what they
// share (a layer's destination resolved into a pass with its sample checks, the view and draw
// constants, material state, and the ordering of a render layer's items). Main thread only.

#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.view.h"

namespace vorn::render {
struct BasisData;
}

namespace vorn::render::internal {

// The CPU side of the built-in block "View"; field order and widths match the block.
struct ViewConstants {
  float4x4 projection;
  float4x4 inverse_projection;
  float4x4 view;
  float4x4 view_projection;
  float4x4 inverse_view;
  float4x4 prev_view;
  float4x4 prev_projection;
  f32 camera_position[4];
  f32 region[4];
  f32 viewport[4];
  f32 fov[2];
  f32 near_far[2];
  f32 data[4][4];
  f32 backbuffer_size[2];
  u32 flags;
};
static_assert(sizeof(ViewConstants) == 588);

// Per-draw constants: world alone, or (full form) mvp, world and the normal matrix.
struct DrawConstantsFull {
  float4x4 mvp;
  float4x4 world;
  float4x4 normal;
};

// Encoders, called in path order by submission.
void submit_render_layer(backend::Queue* queue, PathLayer* layer, const RenderViewData* view);
void submit_pass_layer(backend::Queue* queue, PathLayer* layer, const RenderViewData* view);
void submit_compute_layer(backend::Queue* queue, PathLayer* layer);
// The compute encoder in the layer-function shape (the view is not read).
void submit_compute_layer_fn(backend::Queue* queue, PathLayer* layer, const RenderViewData* view);

// Sorts a render layer's items in place by its description's sort; "none" keeps gather order.
// Stable: items equal under draw_sort_less keep their gather order. A NaN z draws after
// every number in both z orders.
void sort_layer(PathLayer* layer);
// The sort of sort_layer over items[0, count), with `spare` as large for its passes; returns
// the buffer that holds the sorted items (items or spare).
DrawItem* sort_draw_items(DrawItem* items, DrawItem* spare, u64 count, u32 mode);
// True for every sort but front_to_back: items draw strictly in their sorted order.
inline bool sort_is_absolute(u32 sort) { return sort != (u32)SortType::front_to_back; }

// Resolves a destination into `pass` (images, actions, clears) and writes the pass viewport
// in pixels. Drops a depth attachment that is not a depth image; reports sample-count faults.
void set_pass_from_dest(Renderer* r, ID32 target, const PassDest* dest, backend::RenderPassInfo* pass,
                        f32 viewport[4]);
// Fills the view constants from a view, a resolved pass and its viewport.
void build_view_constants(ViewConstants* out, Renderer* r, const RenderViewData* view,
                          const backend::RenderPassInfo* pass, const f32 backbuffer[2], const f32 viewport[4]);
// Writes them into this frame's view ring; the binding of the row written.
void write_view_block(InputBinding* out, Renderer* r, const RenderViewData* view, const backend::RenderPassInfo* pass,
                      const f32 backbuffer[2], const f32 viewport[4]);
// Writes the draw constants of one world matrix into this frame's draw ring.
InputBinding write_draw_block(Renderer* r, const float4x4& view_projection, const float4x4& world);

// Records cull, winding, render state and depth-stencil state of a basis; writes the
// depth-stencil description's back and front references.
const backend::RenderStateInfo& encode_material(Renderer* r, backend::RenderEncoder* re, const BasisData& basis,
                                                u32 stencil[2]);
// Applies a material's stencil overrides (511 keeps the incoming value) and records its
// input buffers when it has any.
void encode_material_instance(Renderer* r, backend::RenderEncoder* re, Material material, u32 stencil[2], bool log);

// Counts one report under `key`; true while fewer than five were made.
bool report_allowed(Renderer* r, u64 key);

}  // namespace vorn::render::internal
