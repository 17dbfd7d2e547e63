#pragma once

// Render views and view metrics.
//
// A render view is the camera side of a submission: projection and view with the pair of the
// previous submission, near and far, the output target and region, four rows of free data and
// a flags word, kept in the renderer's view table under 32-bit handles.
//
// A view-metrics record holds a bounding sphere and how large it looked to up to four views.
// Every geometry owns one record (slot 0) and may link up to three shared ones;
// record_view_metrics measures every record a render set's geometries link to, once per view.
// Main thread only (the measuring fans out to the task workers and waits for them).

#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

using RenderView = u32;
using ViewMetrics = u32;

struct RenderViewData {
  float4x4 projection;  // element 15 equal to 1 marks an orthographic projection
  float4x4 view;        // world to view
  float4x4 prev_projection;  // the pair of the last submission
  float4x4 prev_view;
  f32 near_plane;
  f32 far_plane;
  i32 flags;
  ID32 target;     // a named render resource; "screen" is the swapchain
  f32 region[4];   // x, y, width, height as fractions of the target
  f32 data[4][4];  // free rows for shaders and scripts
  RenderView handle;
};

// Identity matrices (all four) and zero everything else.
RenderViewData default_render_view();

// The table lives in the current renderer: without one, create gives 0 and the rest do nothing.
// A new view starts with its previous pair equal to its current one.
RenderView create_render_view(const RenderViewData& data);
void destroy_render_view(RenderView view);
// 0 is never valid.
bool render_view_valid(RenderView view);
// The view's data, or a static default view (see default_render_view) when not valid.
const RenderViewData* get_render_view(RenderView view);
// Replaces the data and keeps the view's handle and previous pair.
void render_view_set(RenderView view, const RenderViewData& data);
void render_view_set_target(RenderView view, ID32 target, glm::vec4 region, i32 flags);
// Rows and components above 3 are ignored (and read as zeros).
void view_set_data(RenderView view, u32 row, glm::vec4 value);
void view_set_data(RenderView view, u32 row, u32 component, f32 value);
glm::vec4 view_get_data(RenderView view, u32 row);
// The pixel height of the view's target (the window's for "screen", else the named image's)
// times the view's region height; 0 when the target is not found.
f32 view_pixel_height(const RenderViewData& view);
// After a submission through the view: the current pair becomes the previous one.
void render_view_submitted(RenderView view);
i32 render_view_count();

// ---------------------------------------------------------------------------
// View metrics

struct ViewMetricsSlot {
  RenderView view;  // 0: empty
  u32 frame;        // low 32 bits of the frame index when written
  f32 screen_size;  // projected radius as a fraction of half the view
  f32 pixel_size;   // screen_size times the view's width in pixels
};

struct ViewMetricsResult {
  u32 frame;
  f32 screen_size;
  f32 pixel_size;
};

struct ViewMetricsData {
  f32 bounds[4];  // world sphere: centre x, y, z, radius
  ViewMetricsSlot slots[4];
};

void view_metrics_set_bounds(ViewMetrics metrics, glm::vec4 sphere);
// The sphere; zeros for an invalid handle.
glm::vec4 view_metrics_get(ViewMetrics metrics);
// The first slot holding the view; zeros when none does.
ViewMetricsResult view_metrics_get_for_view(ViewMetrics metrics, RenderView view);
void view_metrics_set_from_geometry(ViewMetrics metrics, Geometry geometry);
// The merged sphere of the live geometries listed (all zero for none).
void view_metrics_set_from_geometries(ViewMetrics metrics, const vn::Array<Geometry>& geometries);

namespace geometry {
// Links a record into the first slot that holds no live record; true when it is (or already
// was) linked, false for dead handles or when all four slots hold live records.
bool metrics_add(Geometry geometry, ViewMetrics metrics);
// Clears the first slot holding the handle.
void metrics_remove(Geometry geometry, ViewMetrics metrics);
// The geometry's own record (slot 0); 0 for a dead geometry.
ViewMetrics get_view_metrics(Geometry geometry);
ViewMetricsResult get_metrics_for_view(Geometry geometry, RenderView view);
}  // namespace geometry

// Measures, for the view, every record that the set's geometries link to.
void record_view_metrics(RenderView view, RenderSet set);
// The work over a list: the dedupe runs as a job from `dedupe_threshold` geometries, the
// measuring from `dispatch_threshold` records.
void record_view_metrics_for(RenderView view, const vn::Array<Geometry>& geometries, i32 dedupe_threshold,
                             i32 dispatch_threshold);

// The measuring kernel, exposed so the wide and the one-at-a-time paths can be compared:
// fills screen and pixel sizes for `count` spheres (xyzr, 4 floats each). `wide` picks the
// 8- and 4-wide batches; both give the same results.
struct ViewMetricsParams {
  f32 camera[3];
  f32 scale;  // 2 * max(0.5 * P0, 0.5 * P5)
  f32 pixel_width;
  bool orthographic;
};
void view_metrics_measure(const ViewMetricsParams& params, const f32* spheres, u32 count, f32* screen_out,
                          f32* pixel_out, bool wide);
// Writes a view's measure into a record: the view's own slot, else an empty one, else the
// one with the oldest frame (lowest on ties).
void view_metrics_write_slot(ViewMetricsData& record, RenderView view, u32 frame, f32 screen_size, f32 pixel_size);

}  // namespace vorn::render
