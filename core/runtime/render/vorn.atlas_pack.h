#pragma once

// Run-time atlases: small rgba8 source images copied into one large atlas image, each
// surrounded by a border of its own edge texels, and handed back as normalised texture
// rectangles. A packer owns a rectangle packer, the atlas image and an atlas record in which
// every packed source is a rect named by its image handle. Sources are packed once and
// remembered. The module lives with the renderer (started at the end of its start-up, ended
// in its shutdown); main thread only.

#include <glm/vec4.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {
struct Renderer;
}

namespace vorn::atlas_pack {

// A packer's handle; 0 is never valid.
using Packer = u32;

// Starts the module for a renderer (the renderer's allocator holds its records).
void init(render::Renderer* renderer);
// Destroys every packer of the current renderer (images and atlases too) and the module.
void shutdown();

// A packer of an empty width x height atlas whose sources get `pad` texels of border; 0 (with
// a log line) for sizes that are not positive, a negative pad or an atlas past 2 GiB. Needs
// the module (an engine assertion otherwise).
Packer create(i32 width, i32 height, i32 pad);
void destroy(Packer packer);
bool valid(Packer packer);
render::Atlas get_atlas(Packer packer);
render::Image get_image(Packer packer);
i32 get_width(Packer packer);
i32 get_height(Packer packer);
// The remembered rectangle of a source: (u_min, v_min, u_max, v_max), (-1, -1, -1, -1) for a
// source that did not fit, (0, 0, 0, 0) when none is remembered.
glm::vec4 get_rect(Packer packer, render::Image source);
// The source's texture rectangle, packed on first use; (0, 0, 0, 0) when it cannot be packed
// (unreadable, not rgba8, or the atlas is full: only that is remembered until a reset).
glm::vec4 pack(Packer packer, render::Image source);
// Empties the atlas: no packed sources or rects, format unset, the image zeroed.
void reset(Packer packer);

}  // namespace vorn::atlas_pack
