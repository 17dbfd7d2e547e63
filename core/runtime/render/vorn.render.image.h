#pragma once

// Engine images: the table of images made from pixel data and the uploads that replace
// their contents. This layer keeps each image's description and counts its uploads; the
// GPU side is added by the render backends.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.backend.h"

namespace vorn::render {

enum class PixelFormat : u32 { undefined = 0, rgba8Unorm = 1 };

namespace image {

// A 2D image of one level with that id and format, holding the pixels.
bool create_from_data(Image& out, const void* pixels, u64 byte_count, u32 width, u32 height, PixelFormat format,
                      ID32 id);
// Uploads data into a region of a level's slice; refused (and logged) when the data is
// smaller than the region needs or the region lies outside the image.
void replace(Image image, u32 x, u32 y, u32 width, u32 height, u32 level, u32 slice, const void* data, u64 byte_count);
void destroy(Image image);
bool valid(Image image);
// Uploads the image has taken, its creation included; 0 when not live.
u64 revision(Image image);
// The number of live images.
u32 count();

}  // namespace image
}  // namespace vorn::render
