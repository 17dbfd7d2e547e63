#pragma once

// Cascade block instances and the cascade records: the settings a script keeps in plain fields
// ("count", "near", "far", "lambda", "resolution", "radius_quantum", "stabilise", "overlap",
// "split", "manual") and the fitted cascades in ten parallel array fields ("target", "eye",
// "up", "light_dir", "radius", "split_near", "split_far", "depth_near", "depth_far",
// "texel_world"). A field the block does not have keeps its default. Main thread only.

#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/render/vorn.render.cascade.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::world::camera_bind {

struct CascadeBlock {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  bool live = false;  // both the block and the instance are valid
};
CascadeBlock cascade_block(blocks::BlockStruct block, blocks::BlockInstance instance);

// The defaults (4 cascades over 0.1..100, lambda 0.5, 2048 texels, quantum 16, snapped, no
// overlap, blended) overlaid with the instance's fields. "split": "uniform", "logarithmic",
// "manual", any other id blended; "manual" gives at most its first 8 elements.
render::CascadeDesc read_cascade_settings(const CascadeBlock& b);
// Sets every result array to `count` elements and writes cascade i into element i.
void write_cascades(const CascadeBlock& b, const render::CascadeSlice* cascades, i32 count);
// Cascade `index`; the defaults (up (0, 1, 0), light direction (0, -1, 0), the rest 0) for a
// negative index, a dead view, no "target" field or an index past its length.
render::CascadeSlice read_cascade(const CascadeBlock& b, i32 index);
// Element `index` of "depth_near" and "depth_far" from the record.
void write_cascade_depth(const CascadeBlock& b, i32 index, const render::CascadeSlice& s);

// The Camera rows fit_cascades_(_,_,_), apply_cascade_(_,_,_,_), fit_cascade_depth_(_,_,_,_,_).
void cam_fit_cascades(WrenVM* vm);
void cam_apply_cascade(WrenVM* vm);
void cam_fit_cascade_depth(WrenVM* vm);

}  // namespace vorn::world::camera_bind
