#pragma once

// Directional shadow cascades: the split distances of a camera's view range, one orthographic
// light view fitted around each slice of the camera frustum (a bounding sphere, optionally
// snapped to the shadow texel grid), and a slice's depth range tightened to its casters.
// Stateless maths, callable from any thread.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.float3.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

enum class CascadeSplit : u8 { uniform = 0, logarithmic = 1, blended = 2, manual = 3 };

constexpr i32 kCascadesMax = 8;

struct CascadeDesc {
  i32 count = 0;              // cascades asked for; at most kCascadesMax are made
  f32 near = 0.0f;            // start of the shadowed range
  f32 far = 0.0f;             // end of the shadowed range
  f32 lambda = 0.0f;          // blended: 0 uniform, 1 logarithmic
  u8 split = 0;               // CascadeSplit; any other value puts every split at `far`
  f32 resolution = 1.0f;      // shadow map texels across; below 1 counts as 1
  f32 radius_quantum = 0.0f;  // above 0: radii round up to a multiple of 1 / radius_quantum
  u8 stabilise = 0;           // non-zero: centres snap to the texel grid
  f32 overlap = 0.0f;         // above 0: a slice reaches back by this fraction of its length
  f32 manual_splits[kCascadesMax] = {};  // manual: an entry of 0 or less means `far`
};

struct CascadeSlice {
  float4x4 view;       // look-at from `eye` to `center` with `up`
  float4x4 proj;       // orthographic over -radius..radius, depth_near..depth_far
  float4x4 view_proj;  // proj x view
  float3 center{0.0f};
  float3 eye{0.0f};  // center + radius x dir
  float3 up{0.0f};   // cascade_reference_up(dir)
  float3 dir{0.0f};  // unit, from the scene towards the light
  f32 radius = 0.0f;
  f32 split_near = 0.0f;
  f32 split_far = 0.0f;
  f32 depth_near = 0.0f;
  f32 depth_far = 0.0f;
  f32 texel_world = 0.0f;  // 2 x radius / resolution
};

// Appends the split distances and returns their number (`count` limited to 0..8); the last is
// always the far distance. A description holding a value that is not finite gives 0.
i32 cascade_splits(const CascadeDesc& desc, vn::Array<f32>& out);
// `corners`: the camera frustum's four corners at the near distance (0..3) and the four at the
// far distance (4..7), corner i + 4 straight beyond corner i. Appends one slice per cascade and
// returns their number; 0 with nothing appended for no corners, a direction of length 1e-6 or
// less, no cascades, or a corner, direction or description value that is not finite.
i32 fit_cascades(const float3* corners, float3 direction, const CascadeDesc& desc, vn::Array<CascadeSlice>& out);
// (0, 0, 1) for a direction whose |y| is above 0.999, else (0, 1, 0).
float3 cascade_reference_up(float3 direction);
// Pulls the slice's near depth in to its casters (a box in the slice's view space, which looks
// down -z) in steps of 1/32 of the diameter; the far depth stays at the diameter. An empty or
// not finite box changes nothing.
void fit_cascade_depth(CascadeSlice& slice, float3 caster_min, float3 caster_max);
// Recomputes view, proj and view_proj from the other fields.
void cascade_slice_update_matrices(CascadeSlice& slice);

}  // namespace vorn::render
