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

// The shared material input block through which bases read the gradient atlas: block type
// "GradientAtlas" of the built-in library, one image field. A basis that lists the block in its
// "blocks" binds it; the tick keeps its image on the atlas (a redefined atlas included).
constexpr ID32 kGradientAtlasBlock = core::id32("vorn: block/gradient_atlas");
constexpr ID32 kGradientAtlasBlockType = core::id32("GradientAtlas");
constexpr ID32 kGradientAtlasInput = core::id32("gradient_atlas");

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
// Defines the gradient-atlas block when the built-in library declares its type and the block
// does not exist yet (called when that library is defined). Its image is 0 until a tick.
void define_gradient_atlas_block(Renderer* r);
// Writes the atlas image into the block's image field when the field holds another image.
void sync_gradient_atlas_block(Renderer* r);
// Registers / removes the frame-begin hook (ready and shutdown).
void tick_hooks_add(Renderer* r);
void tick_hooks_remove(Renderer* r);
}  // namespace internal

}  // namespace vorn::render
