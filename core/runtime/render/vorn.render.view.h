#pragma once

// Render views: what a camera hands the renderer (projection and view with the previous
// frame's pair, near and far), kept in the renderer's view table under 32-bit handles.
// Only the part cameras use lives here so far; targets and submission come with the render
// frames. Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

using RenderView = u32;

struct RenderViewData {
  float4x4 projection;  // current projection, then the current view
  float4x4 view;
  float4x4 prev_projection;  // the pair of the last submission
  float4x4 prev_view;
  f32 near_plane;
  f32 far_plane;
};

// Identity matrices (all four) and zero everything else.
RenderViewData default_render_view();

// The table lives in the current renderer: without one, create gives 0 and the rest do nothing.
RenderView create_render_view(const RenderViewData& data);
void destroy_render_view(RenderView view);
// 0 is never valid.
bool render_view_valid(RenderView view);
// The view's data, or a static default view (see default_render_view) when not valid.
const RenderViewData* get_render_view(RenderView view);
// Replaces the data and keeps the view's previous-frame pair.
void render_view_set(RenderView view, const RenderViewData& data);
i32 render_view_count();

}  // namespace vorn::render
