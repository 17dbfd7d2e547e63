#pragma once

// The render tick: once per frame, after the "visual" section, it refreshes the gradient
// atlas, takes the drawable size, submits the debug overlay, finishes the previous
// asynchronous submission, swaps the two frame queues and replays the recorded one inline or
// resolves it for the render-submit thread, then flips the per-frame constant slot.
// Main thread only.

#include <glm/glm.hpp>

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

void tick();

// Rows of the colour atlas changed since the last tick re-uploaded into the gradient atlas
// (the whole atlas, grown, when it has fewer rows than the colour atlas).
void refresh_gradient_atlas(Renderer* r);

// IEEE half of a float: round to nearest even, overflow to infinity, NaN kept.
u16 half_from_float(f32 value);
// Four halves, red in the low 16 bits.
u64 pack_half4(const glm::vec4& color);

namespace internal {
// Samples one colour-atlas row into 1024 colours; false when the row has nothing to give.
using AtlasRowSampler = bool (*)(i32 row, glm::vec4* texels);
// The refresh with its inputs given: the changed rows (replaced by every row when the image
// grows), the colour atlas's row count and the sampler. The rows uploaded.
i32 gradient_atlas_upload(Renderer* r, vn::Array<u32>& rows, i32 row_count, AtlasRowSampler sample);
// Registers / removes the frame-begin hook (ready and shutdown).
void tick_hooks_add(Renderer* r);
void tick_hooks_remove(Renderer* r);
}  // namespace internal

}  // namespace vorn::render
